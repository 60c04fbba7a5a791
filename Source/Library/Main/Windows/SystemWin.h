// Engine start-up and shut-down: the fixed order in which every subsystem is started and ended.
#pragma once

#include "Kovra.h"

#include "Platform/User/User.h"

namespace Kovra {

struct SYSTEM_RUN_FLAGS {
    int started;       // from the end of a successful start-up until the shut-down clears it
    int initialising;  // while the start-up body runs
};
extern SYSTEM_RUN_FLAGS g_SystemRun;

// Kovra_Init and Kovra_Shutdown are public (Kovra.h). These are their bodies; the fatal exit
// calls System_Shutdown_Run directly.
int System_Startup_Run();
int System_Shutdown_Run();

int Window_Com_Initialize();
int Window_Com_Terminate();
void Window_Foreground_Force(win::HWND window, int topMost);

}  // namespace Kovra
