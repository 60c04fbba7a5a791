/*
 * Gives the network subsystem's three entry points bodies that do nothing and return 0.
 */
#include "Main/Windows/SystemWinPending.h"

namespace Kovra {
int Network_Terminate() { return 0; }
int Network_Window_PumpMessages(int) { return 0; }
intptr_t Network_Socket_OnNotify(void*, unsigned, uintptr_t, intptr_t) { return 0; }

}  // namespace Kovra
