// The main window's state as the platform-independent engine asks it, and the two waits on it;
// the window back end answers.
#pragma once

#include "Platform/User/User.h"

namespace Kovra {

// The pump (PumpWindowMessages is public).
int System_Messages_Pump();
void Window_WaitWhileInactive();

int Window_IsActive();
int Window_IsWindowed();
win::HWND GetEngineWindowHandle();

}  // namespace Kovra
