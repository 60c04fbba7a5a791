// The main window's procedure and the window settings and activation changes it drives: close
// and destroy, size and minimising, activation with its pause and resume, the window mode,
// caption and icon set before start-up, and the window's size.
//
// Only what start-up, the pump and shut-down rely on is handled here yet; the other messages go
// to DefWindowProcW.
#include "SystemWin.h"
#include "SystemWinPending.h"
#include "Window.h"

#include "Main/ASyncLoad.h"
#include "Main/Base.h"
#include "Main/Char.h"
#include "Main/Log.h"
#include "Main/Memory.h"

#include <cstring>

namespace Kovra {
namespace {
int g_dispatchCount = 0;
}  // namespace

win::LRESULT Window_Procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    ++g_dispatchCount;
    switch (message) {
        case win::WM_DESTROY:
            Log_Text_Write(u"ウインドウが破棄されようとしています\n");
            g_Window.destroyed = 1;
            win::PostQuitMessage(0);
            g_Window.endFlag = 1;
            System_QuitFlag_Set();
            Log_Text_Write(u"ソフトを終了する準備が整いました\n");
            break;
        case win::WM_SIZE:
            win::GetWindowRect(window, &g_Window.windowRect);
            g_Window.minimised = wParam == win::SIZE_MINIMIZED;
            Window_Layout_Apply();
            break;
        case win::WM_ACTIVATE:
            Window_Activation_Post(wParam, reinterpret_cast<win::HWND>(lParam), 0, 0);
            break;
        case win::WM_CLOSE:
            Log_Text_Write(u"ウインドウを閉じようとしています\n");
            win::DestroyWindow(g_Window.mainWindow);
            if (g_Window.endingValue == 0) g_Window.endingValue = 4;
            return 0;
        case win::WM_ACTIVATEAPP:
            if (wParam == 0) Window_Activation_Post(0, reinterpret_cast<win::HWND>(lParam), 1, 0);
            break;
        case win::WM_SYSCHAR:
            return 0;
        default:
            break;
    }
    return win::DefWindowProcW(window, message, wParam, lParam);
}

int Window_Activation_Post(uintptr_t active, win::HWND source, int fromActivateApp, int fromMenuOrMove) {
    if (!g_Window.insidePump || g_Window.creating || g_Window.activationCount == WINDOW_ACTIVATION_QUEUE_SIZE)
        return Window_Activation_Apply(active, source, fromActivateApp, fromMenuOrMove);
    g_Window.activationQueue[g_Window.activationWrite] = {static_cast<int>(active), source, fromActivateApp,
                                                          fromMenuOrMove};
    g_Window.activationWrite = (g_Window.activationWrite + 1) % WINDOW_ACTIVATION_QUEUE_SIZE;
    ++g_Window.activationCount;
    return 0;
}

int Window_Activation_Apply(uintptr_t active, win::HWND, int, int) {
    if (g_Window.creating) {
        g_Window.active = (active & 0xFFFF) != 0;
        return 0;
    }
    int becomesActive = active > 0 && active <= 0xFFFF;
    if (becomesActive == g_Window.active) return 0;
    g_Window.active = becomesActive;
    // Full-screen device release and reset belong to the graphics core; in window mode and until
    // it lands, both modes pause and resume alike.
    if (becomesActive) {
        if (g_Window.windowMode) Graphics_Device_CheckLost();
        Movie_ResumeAll();
        Sound_Handles_PauseAll(0);
        Sound_SoftPlayers_PauseAll(0);
    } else {
        Movie_PauseAll();
        Sound_Handles_PauseAll(1);
        Sound_SoftPlayers_PauseAll(1);
    }
    Input_Devices_Reacquire();
    return 0;
}

double Window_GetDisplayScale(double* x, double* y) {
    if (g_Window.scaleX <= 0) g_Window.scaleX = 1.0;
    if (g_Window.scaleY <= 0) g_Window.scaleY = 1.0;
    double sx = g_Window.windowMode ? g_Window.scaleX : 1.0;
    double sy = g_Window.windowMode ? g_Window.scaleY : 1.0;
    if (x) *x = sx;
    if (y) *y = sy;
    return sx;
}

int Window_GetScreenOrModeSize(int* width, int* height) {
    int w = 640, h = 480;
    Graphics_QueryWindowScreenSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return h;
}

// A desktop point in draw-screen coordinates: in window mode relative to the client area and
// divided by the display scale, in full screen as the graphics core maps it (unchanged when it
// cannot).
int Window_Point_ToDrawCoords(int x, int y, int* outX, int* outY) {
    int rx = x, ry = y;
    if (g_Window.windowMode) {
        double sx, sy;
        Window_GetDisplayScale(&sx, &sy);
        rx = static_cast<int>((x - g_Window.clientRect.left) / sx);
        ry = static_cast<int>((y - g_Window.clientRect.top) / sy);
    } else if (Graphics_DisplayPointToScreen(x, y, &rx, &ry) != 0) {
        rx = x;
        ry = y;
    }
    if (outX) *outX = rx;
    if (outY) *outY = ry;
    return 0;
}

int Window_Layout_Apply() {
    if (!g_Window.mainWindow) return 0;
    int width, height;
    Window_GetScreenOrModeSize(&width, &height);
    double sx, sy;
    Window_GetDisplayScale(&sx, &sy);
    int wantedWidth = static_cast<int>(width * sx), wantedHeight = static_cast<int>(height * sy);
    win::RECT windowRect, client;
    win::GetWindowRect(g_Window.mainWindow, &windowRect);
    if (!win::GetClientRect(g_Window.mainWindow, &client)) return 0;
    g_Window.clientRect.right = g_Window.clientRect.left + client.right;
    g_Window.clientRect.bottom = g_Window.clientRect.top + client.bottom;
    win::RECT next = windowRect;
    next.right = windowRect.right - client.right + wantedWidth;
    next.bottom = windowRect.bottom - client.bottom + wantedHeight;
    if (g_Window.positionSet) {
        next.right += g_Window.positionX - next.left;
        next.bottom += g_Window.positionY - next.top;
        next.left = g_Window.positionX;
        next.top = g_Window.positionY;
        if (!g_SystemRun.initialising && !g_Window.modeSwitching) g_Window.positionSet = 0;
    }
    win::MoveWindow(g_Window.mainWindow, next.left, next.top, next.right - next.left, next.bottom - next.top, win::TRUE);
    return 0;
}

int Window_FullScreen_TrackMenuArea() {
    if (g_Window.windowMode) return 0;
    Window_Cursor_SetVisible(-1);
    return 0;
}

int Window_Mode_Store(int flag) {
    g_Window.windowMode = flag;
    Log_Text_Write(flag ? u"ウインドウモードフラグが立てられました\n" : u"ウインドウモードフラグが倒されました\n");
    return 0;
}

int ChangeWindowMode(int flag) {
    Log_Text_Write(u"ChangeWindowMode実行 \n");
    if (flag == g_Window.windowMode) return 0;
    g_Window.styleApplied = 1;
    Window_Mode_Store(flag);
    if (!g_Window.mainWindow) return 0;
    // Switching the mode of a running window needs the graphics core's screen-mode switch.
    return -1;
}

int SetWindowCaption(const char* text) {
    if (!text) return -1;
    Text_Codes_EnsureDefaults();
    int narrow = Text_Codes_GetNarrow();
    int bytes = Char_String_Convert(text, narrow, nullptr, TEXTCODE_UTF16LE);
    if (bytes <= 0) return -1;
    char16_t* wide = static_cast<char16_t*>(KV_ALLOC(static_cast<size_t>(bytes)));
    if (!wide) return -1;
    Char_String_Convert(text, narrow, wide, TEXTCODE_UTF16LE);
    size_t n = 0;
    while (wide[n] && n + 1 < sizeof(g_Window.caption) / sizeof(char16_t)) {
        g_Window.caption[n] = wide[n];
        ++n;
    }
    g_Window.caption[n] = 0;
    KV_FREE(wide);
    g_Window.captionSet = 1;
    if (g_Window.mainWindow) win::SetWindowTextW(g_Window.mainWindow, g_Window.caption);
    return 0;
}

int SetWindowIconResource(int id) {
    g_Window.iconResourceId = id;
    if (g_Window.mainWindow)
        win::SetClassLongPtrW(g_Window.mainWindow, win::GCL_HICON,
                              reinterpret_cast<uintptr_t>(win::LoadIconW(g_Window.instance,
                                                                         win::MAKEINTRESOURCEW(id ? id : 32512))));
    return 0;
}

win::HWND GetEngineWindowHandle() { return g_Window.mainWindow; }

namespace test {
int Window_DispatchCount() { return g_dispatchCount; }
}  // namespace test

}  // namespace Kovra
