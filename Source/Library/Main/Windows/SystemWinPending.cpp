#include "Main/Windows/SystemWinPending.h"


namespace Kovra {
namespace {
test::PendingObserver g_observer = nullptr;

void Observe(const char* operation, int argument) {
    if (g_observer) g_observer(operation, argument);
}
}  // namespace

int Movie_Theora_BuildYuvTables() { return 0; }
int Movie_System_Start() { return 0; }
int Movie_System_End() { return 0; }
int Movie_PauseAll() {
    Observe("Movie_PauseAll", -1);
    return 0;
}
int Movie_ResumeAll() {
    Observe("Movie_ResumeAll", -1);
    return 0;
}

int Network_Terminate() { return 0; }
int Network_Window_PumpMessages(int) { return 0; }
intptr_t Network_Socket_OnNotify(void*, unsigned, uintptr_t, intptr_t) { return 0; }

int Graphics_SwitchScreenMode(int, int, int, int, int) { return 0; }
int Graphics_ResetDevice() { return 0; }
int Graphics_ReloadAllGraphs() { return 0; }
int QueryGdiCompatible() { return 0; }
int SetGdiCompatible(int) { return 0; }


namespace test {
void Pending_SetObserver(PendingObserver observer) { g_observer = observer; }
}  // namespace test

}  // namespace Kovra
