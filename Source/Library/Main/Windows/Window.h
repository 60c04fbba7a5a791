// The engine's one main window: its record, the system report, creation and closing, the
// per-frame message pump and the window procedure.
#pragma once

#include "Kovra.h"
#include "Main/System/Cpu.h"
#include "Main/System/WindowState.h"

#include "Platform/User/User.h"

#include <cstdint>
#include <string>

namespace Kovra {

constexpr int WINDOW_ACTIVATION_QUEUE_SIZE = 512;
constexpr int WINDOW_SAVED_DIRECTORY_SIZE = 1536;

struct WINDOW_ACTIVATION {
    uintptr_t active;
    win::HWND source;
    int fromActivateApp;
    int fromMenuOrMove;
};

struct WINDOW_STATE {
    // identity
    win::HINSTANCE instance;
    win::HWND mainWindow;
    uint32_t mainThreadId;
    // settings made before start-up
    int windowMode;  // 1 window, 0 full screen
    int iconResourceId;
    std::u16string caption;  // any length, kept from before start-up to after shut-down
    int captionSet;
    std::u16string className;
    int positionX, positionY, positionSet;
    double scaleX, scaleY;
    // system report
    int processorCount;
    int osCode;
    int hasMmx;
    int cpuMhz;
    char16_t osText[256];
    char16_t cpuBrand[64];
    // run state
    int active;
    int minimised;
    int closing;
    int destroyed;
    int endFlag;
    int endingValue;
    int creating;
    int inPaint;
    int repaintPending;
    int lastRepresentTime;
    int styleApplied;
    int menuOrMoveDeactivated;
    int dwmDisabledByEngine;
    int modeSwitching;
    // geometry
    win::RECT clientRect;
    win::RECT windowRect;
    int frameTop;
    // cursor
    int cursorRequest;
    int cursorVisible;
    // activation queue
    WINDOW_ACTIVATION activationQueue[WINDOW_ACTIVATION_QUEUE_SIZE];
    int activationCount, activationRead, activationWrite;
    int insidePump;
    int textInputReentry;
    // COM
    int comInitialised;
    char16_t savedDirectory[WINDOW_SAVED_DIRECTORY_SIZE];
};
extern WINDOW_STATE g_Window;

// The operating-system codes other parts compare against.
constexpr int OS_CODE_WINDOWS_10 = 268;

// The engine's version text in the system report.
inline constexpr const char16_t* KOVRA_VERSION_TEXT = u"1.0a";

void Window_System_LogInfo();
int Window_System_Startup();
int Window_System_Terminate();
int Window_Cursor_SetVisible(int request);

// The pump and the wait while inactive are declared in Main/System/WindowState.h.
int Window_Activity_ShouldWait();

// The window procedure and the settings and activation it drives.
win::LRESULT Window_Procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
int Window_Activation_Post(uintptr_t active, win::HWND source, int fromActivateApp, int fromMenuOrMove);
int Window_Activation_Apply(uintptr_t active, win::HWND source, int fromActivateApp, int fromMenuOrMove);

// Window settings and layout.
int Window_Caption_Set(const char* text);
int Window_Mode_Store(int flag);
int Window_Style_ApplyScreenMode(int centre);
int Window_Layout_Apply();
int Window_Layout_SetPosition(int x, int y);
double Window_GetDisplayScale(double* x, double* y);
int Window_GetScreenOrModeSize(int* width, int* height);
// Display 0's desktop: its size, its right and bottom edges and its left and top edges.
int Window_Desktop_GetWorkArea(int* width, int* height, int* right, int* bottom, int* left, int* top);
// A desktop point in draw-screen coordinates.
int Window_Point_ToDrawCoords(int x, int y, int* outX, int* outY);
int Window_Client_OnMove(win::LPARAM packedPosition);
int Window_Dwm_EnableComposition(int flag);
int Window_DropFiles_ApplyAccept();
int Window_FullScreen_TrackMenuArea();
// 1 while a hardware renderer runs with its device; 0 with the software renderer (whose device
// check answers -1, which is not a device) or a hardware renderer without device.
int Window_HardwareDevice_IsUp();

int Window_IsClosing();
int Window_GetRunWhenInactiveFlag();
win::HWND Window_GetDrawTargetWindow();

namespace test {
// Counts the messages the main window's procedure has received (for pump tests).
int Window_DispatchCount();
// How deep the window procedure is running now: 0 outside it.
int Window_ProcedureDepth();
// The window class of a start-up given neither a class name nor a caption; null puts back the
// program's own. A test process takes one of its own, so that another copy of the program (or
// of the tests) running for the same user does not count as this one running twice.
void Window_SetDefaultClassName(const char16_t* name);
}  // namespace test

}  // namespace Kovra
