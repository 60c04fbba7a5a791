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

// Graphics: the screen the game configured (640 × 480 × 32 until it configures another).
constexpr int SCREEN_BACK = -2;
constexpr int SCREEN_FRONT = -4;
int Graphics_StartUp();
int Graphics_ShutDown();
int Graphics_Device_ReleaseIdlePools();
int Graphics_Device_CheckLost();
int Graphics_IsPresenting();
int Graphics_QueryWindowScreenSize(int* width, int* height);
int QueryColorBits();
int QueryDisplayModeCount();
int QueryDisplayModeEntry(int index, int* width, int* height, int* bits);
int ConfigureScreenMode(int width, int height, int bits, int refreshRate);
int QueryRefreshRate();
int SetDefaultRestoreHandler();
int SelectDrawTarget(int screen);
int QueryDrawTarget();
int PresentScreenFlush();
int QueryScreenFormat(int* width, int* height, int* colorBits);
int QueryFullScreen();
int Graphics_HasRestoreCallback();
int Graphics_Device_IsReady();
int Graphics_Device_Release();
int Graphics_ResetDevice();
void* Graphics_GetDirectDraw();
int Graphics_SwitchScreenMode(int width, int height, int colorBits, int changeFlag, int refreshRate);
int Graphics_DisplayPointToScreen(int x, int y, int* outX, int* outY);  // -1: not mapped
int Graphics_Is320x240Doubling();
// The full-screen display mode the graphics core chose (the screen size until it chooses).
int Graphics_QueryChosenDisplayMode(int* width, int* height);
// Display 0's desktop rectangle and size (the whole desktop at the origin until the display
// information is collected by the graphics core).
int Graphics_QueryDisplayDesktop(int display, int* left, int* top, int* right, int* bottom, int* width, int* height);
int QueryGdiCompatible();
int SetGdiCompatible(int flag);
int Mask_SetUse(int flag);
int Mask_GetUseFlag();

// The on-screen log console.
int Log_Console_Initialize();
int Log_Console_Terminate();

namespace test {
// Observes the pause and resume calls of movies (name and argument, -1 for none), so
// that tests can see when and in which order they run. Null: no observer.
using PendingObserver = void (*)(const char* operation, int argument);
void Pending_SetObserver(PendingObserver observer);
// Removes the restore callback, as a game may before the display changes.
void Pending_SetRestoreCallback(int installed);
}  // namespace test

}  // namespace Kovra
