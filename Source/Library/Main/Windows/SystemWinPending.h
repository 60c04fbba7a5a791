// Start, end and per-frame operations of subsystems that are not built yet. Start-up, shut-down
// and the pump call them in their fixed places; until each subsystem lands they do nothing and
// succeed, and the change that builds a subsystem moves its operations out of this file.
#pragma once

#include <cstdint>

#include "Main/BaseImage/BaseImageStream.h"
#include "Main/InputString.h"
#include "Main/Windows/Input.h"

namespace Kovra {

// Movies.
int Movie_Theora_BuildYuvTables();
int Movie_System_Start();
int Movie_System_End();
int Movie_PauseAll();
int Movie_ResumeAll();

// Network.
int Network_Terminate();
int Network_Window_PumpMessages(int flag);
intptr_t Network_Socket_OnNotify(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);


namespace test {
// Observes the pause and resume calls of movies (name and argument, -1 for none), so
// that tests can see when and in which order they run. Null: no observer.
using PendingObserver = void (*)(const char* operation, int argument);
void Pending_SetObserver(PendingObserver observer);
}  // namespace test

}  // namespace Kovra
