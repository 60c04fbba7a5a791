// The window settings a game makes (screen mode, caption, icon), the main window's style, size
// and position in window mode and full screen, and the mapping of desktop points into
// draw-screen coordinates.
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Window.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Base/WideScratch.h"
#include "Platform/User/User.h"

#include <cstring>

namespace Kovra {
using win::DWORD;

// Keeps the game's choices of mode, caption, icon and position in the shared g_Window and passes
// them on to the main window if there is one, so they can be set before it exists.
// Window_Style_ApplyScreenMode rebuilds style, size and place for the stored mode, while
// Window_Layout_Apply resizes the window around its client area. Both take the size from
// Window_GetScreenOrModeSize and the factor from Window_GetDisplayScale. A mode switch must store
// the mode first, because these helpers read it back. The client rectangle, kept up to date by
// moves and layout, is what Window_Point_ToDrawCoords subtracts from desktop points.
int ChangeWindowMode(int flag) {
    Log_Text_Write(u"ChangeWindowMode実行 \n");
    if (flag == g_Window.windowMode) return 0;
    // The value 1 makes Window_Style_ApplyScreenMode add WS_VISIBLE, and it stops
    // Window_Layout_Apply from applying the style again on its own.
    g_Window.styleApplied = 1;
    Window_Mode_Store(flag);
    if (!g_Window.mainWindow) return 0;
    // The procedure ignores moves and desktop changes while the mode switches.
    g_Window.modeSwitching = 1;
    Window_Style_ApplyScreenMode(1);
    int result = Graphics_SwitchScreenMode(-1, -1, -1, 1, -1);
    g_Window.modeSwitching = 0;
    return result;
}

int Window_Mode_Store(int flag) {
    g_Window.windowMode = flag;
    Log_Text_Write(flag ? u"ウインドウモードフラグが立てられました\n" : u"ウインドウモードフラグが倒されました\n");
    return 0;
}

int SetWindowCaption(const char* text) { return Window_Caption_Set(text); }

// The converted text stays in g_Window.caption even when there is no window yet. A null text or a
// failed scratch buffer returns -1 and leaves the earlier caption in place.
int Window_Caption_Set(const char* text) {
    if (!text) return -1;
    Text_Codes_EnsureDefaults();
    size_t length = strlen(text);
    WideScratch scratch(length);
    char16_t* wide = scratch.data();
    if (!wide) return -1;
    Char_String_ConvertBounded(text, Text_Codes_GetNarrow(), wide, scratch.bytes(), TEXTCODE_UTF16LE);
    // Ends the text in the last unit of the buffer, so the assignment below stops inside it even
    // if the conversion filled it completely.
    wide[scratch.units() - 1] = 0;
    g_Window.caption = wide;
    g_Window.captionSet = 1;
    if (g_Window.mainWindow) win::SetWindowTextW(g_Window.mainWindow, g_Window.caption.c_str());
    return 0;
}

// The icon belongs to the window class, so the change reaches every window of that class. An id of
// 0 is stored as it is but loads resource 32512.
int SetWindowIconResource(int id) {
    g_Window.iconResourceId = id;
    if (g_Window.mainWindow)
        win::SetClassLongPtrW(g_Window.mainWindow, win::GCL_HICON,
                              reinterpret_cast<uintptr_t>(win::LoadIconW(g_Window.instance,
                                                                         win::MAKEINTRESOURCEW(id ? id : 32512))));
    return 0;
}

win::HWND GetEngineWindowHandle() { return g_Window.mainWindow; }

int ShowMessageBox(const char* text, const char* caption, int errorIcon) {
    return win::MessageBoxA(nullptr, text ? text : "", caption, errorIcon ? win::MB_ICONERROR : win::MB_OK);
}

// Repairs a stored scale of zero or less to 1.0, which also keeps the divisions in
// Window_Point_ToDrawCoords away from zero. Full screen reports 1.0 whatever is stored, and the
// stored factors come back with window mode.
double Window_GetDisplayScale(double* x, double* y) {
    if (g_Window.scaleX <= 0) g_Window.scaleX = 1.0;
    if (g_Window.scaleY <= 0) g_Window.scaleY = 1.0;
    double sx = g_Window.windowMode ? g_Window.scaleX : 1.0;
    double sy = g_Window.windowMode ? g_Window.scaleY : 1.0;
    if (x) *x = sx;
    if (y) *y = sy;
    return sx;
}

// The starting 640 x 480 is the answer in window mode while 320 x 240 doubling is on, since
// neither query runs then. Either pointer may be null, and the height is also the return value.
int Window_GetScreenOrModeSize(int* width, int* height) {
    int w = 640, h = 480;
    if (!g_Window.windowMode)
        Graphics_QueryChosenDisplayMode(&w, &h);
    else if (!Graphics_Is320x240Doubling())
        Graphics_QueryWindowScreenSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
    return h;
}

// The edges come first in the graphics call and the size comes first here, so the arguments change
// order on the way through.
int Window_Desktop_GetWorkArea(int* width, int* height, int* right, int* bottom, int* left, int* top) {
    return Graphics_QueryDisplayDesktop(0, left, top, right, bottom, width, height);
}

int Window_Style_ApplyScreenMode(int centre) {
    win::HWND window = g_Window.mainWindow;
    if (!window) return 0;
    win::RECT windowRect{}, client{};
    win::GetWindowRect(window, &windowRect);
    win::GetClientRect(window, &client);
    int width, height;
    Window_GetScreenOrModeSize(&width, &height);

    if (g_Window.windowMode) {
        Log_Text_Write(u"ウインドウスタイルをウインドウモード用に変更します... ");
        DWORD exStyle = win::WS_EX_WINDOWEDGE | win::WS_EX_CLIENTEDGE;
        DWORD style = win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::WS_MINIMIZEBOX;
        if (g_Window.styleApplied == 1) style |= win::WS_VISIBLE;
        win::SetWindowLongW(window, win::GWL_EXSTYLE, static_cast<win::LONG>(exStyle));
        win::SetWindowLongW(window, win::GWL_STYLE, static_cast<win::LONG>(style));
        double sx, sy;
        Window_GetDisplayScale(&sx, &sy);
        // The scaled size is that of the client area, and AdjustWindowRectEx then adds the frame
        // for this style. A 640 x 480 screen at scale 1.5 asks for a client area of 960 x 720.
        win::RECT rect{0, 0, static_cast<int>(width * sx), static_cast<int>(height * sy)};
        win::AdjustWindowRectEx(&rect, style, win::FALSE, exStyle);
        int windowWidth = rect.right - rect.left, windowHeight = rect.bottom - rect.top;
        int x = windowRect.left, y = windowRect.top;
        if (centre) {
            int desktopWidth = 0, desktopHeight = 0, desktopLeft = 0, desktopTop = 0;
            Window_Desktop_GetWorkArea(&desktopWidth, &desktopHeight, nullptr, nullptr, &desktopLeft, &desktopTop);
            x = desktopLeft + (desktopWidth - windowWidth) / 2 + rect.left;
            y = desktopTop + (desktopHeight - windowHeight) / 2 + rect.top;
        }
        // A position the game has set wins over both the centring and the window's current place.
        if (g_Window.positionSet) {
            x = g_Window.positionX;
            y = g_Window.positionY;
        }
        // HWND_NOTOPMOST takes away the topmost state that full screen gave the window. HWND_TOP
        // then raises it among the ordinary windows, which would not clear that state by itself.
        win::SetWindowPos(window, win::HWND_NOTOPMOST, x, y, windowWidth, windowHeight, 0);
        win::SetWindowPos(window, win::HWND_TOP, x, y, windowWidth, windowHeight, 0);
        // The client area starts on the screen.
        win::POINT origin{0, 0};
        win::ClientToScreen(window, &origin);
        // A client origin at y = -20 moves the window down by 20, so its first client row lands on
        // row 0 of the desktop. The size stays the same.
        if (origin.x < 0 || origin.y < 0) {
            if (origin.x < 0) x -= origin.x;
            if (origin.y < 0) y -= origin.y;
            win::SetWindowPos(window, win::HWND_TOP, x, y, windowWidth, windowHeight, 0);
        }
        Window_Cursor_SetVisible(1);
    } else {
        Log_Text_Write(u"ウインドウスタイルをフルスクリーンモード用に変更します... ");
        win::SetWindowLongW(window, win::GWL_EXSTYLE, static_cast<win::LONG>(win::WS_EX_TOPMOST));
        win::SetWindowLongW(window, win::GWL_STYLE, static_cast<win::LONG>(win::WS_POPUP));
        // In full screen the client area is the whole display mode and starts at 0,0, so the
        // rectangle is written directly instead of being measured.
        g_Window.clientRect = {0, 0, width, height};
        win::ShowWindow(window, win::SW_SHOW);
        win::UpdateWindow(window);
        win::SetWindowPos(window, win::HWND_TOPMOST, 0, 0, width, height, win::SWP_NOREDRAW);
        Window_Cursor_SetVisible(0);
    }
    Log_Text_Write(u"完了\n");
    win::SetActiveWindow(window);
    // Posted, not sent, so the window procedure looks at the cursor again once the message loop
    // runs, after the visibility change above.
    win::PostMessageW(window, win::WM_SETCURSOR, reinterpret_cast<win::WPARAM>(window), 0);
    return 0;
}

int Window_Layout_Apply() {
    win::HWND window = g_Window.mainWindow;
    if (!window) return 0;
    int width, height;
    Window_GetScreenOrModeSize(&width, &height);
    double sx, sy;
    Window_GetDisplayScale(&sx, &sy);
    int wantedWidth = static_cast<int>(width * sx), wantedHeight = static_cast<int>(height * sy);
    win::RECT windowRect{}, client{};
    win::GetWindowRect(window, &windowRect);
    if (!win::GetClientRect(window, &client)) return 0;
    g_Window.clientRect.right = g_Window.clientRect.left + client.right;
    g_Window.clientRect.bottom = g_Window.clientRect.top + client.bottom;
    win::RECT next = windowRect;
    // Outer size minus client size is the frame, which is kept while the client area changes. A
    // window 656 wide with a 640 client and a wanted width of 960 becomes 976 wide.
    next.right = windowRect.right - client.right + wantedWidth;
    next.bottom = windowRect.bottom - client.bottom + wantedHeight;
    if (g_Window.positionSet) {
        // Right and bottom shift by the distance moved, so they must be computed before left and
        // top are overwritten. Otherwise the distance would be zero and the size would change.
        next.right += g_Window.positionX - next.left;
        next.bottom += g_Window.positionY - next.top;
        next.left = g_Window.positionX;
        next.top = g_Window.positionY;
        // The position is used up by one layout, after which the user's own moves count. During
        // start-up and mode switches it is kept, because Window_Style_ApplyScreenMode and later
        // layouts still need it.
        if (!g_SystemRun.initialising && !g_Window.modeSwitching) g_Window.positionSet = 0;
    }
    win::MoveWindow(window, next.left, next.top, next.right - next.left, next.bottom - next.top, win::TRUE);
    // Runs the window-mode style once, if nothing has applied it yet. The flag is set before the
    // call so that the style includes WS_VISIBLE.
    if (g_Window.windowMode && g_Window.styleApplied == 0) {
        g_Window.styleApplied = 1;
        Window_Style_ApplyScreenMode(1);
    }
    return 0;
}

int Window_Layout_SetPosition(int x, int y) {
    g_Window.positionX = x;
    g_Window.positionY = y;
    g_Window.positionSet = 1;
    return Window_Layout_Apply();
}

// Window mode removes the client origin and then the scale: with the client at x = 100 and scale
// 2, desktop x = 300 becomes 100. In full screen the graphics side maps the point, and the input
// is returned unchanged if that call reports failure.
int Window_Point_ToDrawCoords(int x, int y, int* outX, int* outY) {
    int drawX = x, drawY = y;
    if (g_Window.windowMode) {
        double sx, sy;
        Window_GetDisplayScale(&sx, &sy);
        drawX = static_cast<int>((x - g_Window.clientRect.left) / sx);
        drawY = static_cast<int>((y - g_Window.clientRect.top) / sy);
    } else {
        int mappedX = x, mappedY = y;
        if (Graphics_DisplayPointToScreen(x, y, &mappedX, &mappedY) == 0) {
            drawX = mappedX;
            drawY = mappedY;
        }
    }
    if (outX) *outX = drawX;
    if (outY) *outY = drawY;
    return 0;
}

int Window_Client_OnMove(win::LPARAM packedPosition) {
    win::RECT& client = g_Window.clientRect;
    int width = client.right - client.left, height = client.bottom - client.top;
    // The casts to int16_t keep the sign, as a desktop left of or above the main one has negative
    // coordinates: 0xFFF8 becomes -8, not 65528. The size is carried over, since a move does not
    // change it.
    client.left = static_cast<int16_t>(win::LOWORD(static_cast<uintptr_t>(packedPosition)));
    client.top = static_cast<int16_t>(win::HIWORD(static_cast<uintptr_t>(packedPosition)));
    client.right = client.left + width;
    client.bottom = client.top + height;
    // Drawing straight to the front screen goes through the mask at the window's new place.
    if (QueryDrawTarget() == SCREEN_FRONT) {
        int previous = Mask_GetUseFlag();
        Mask_SetUse(0);
        Mask_SetUse(previous);
    }
    return 0;
}

// The state is remembered in g_Window, so a repeated request makes no system call. Any non-zero
// flag counts as on, and the function pointer is tested because the library may not supply it.
int Window_Dwm_EnableComposition(int flag) {
    int enabled = g_Window.dwmDisabledByEngine ? 0 : 1;
    if ((flag != 0 ? 1 : 0) == enabled) return 0;
    if (SysLib.DwmEnableComposition) SysLib.DwmEnableComposition(flag ? 1u : 0u);
    g_Window.dwmDisabledByEngine = flag ? 0 : 1;
    return 0;
}

int Window_DropFiles_ApplyAccept() {
    win::DragAcceptFiles(g_Window.mainWindow, win::FALSE);
    return 0;
}

int Window_FullScreen_TrackMenuArea() {
    if (g_Window.windowMode) return 0;
    win::POINT pointer{0, 0};
    win::GetCursorPos(&pointer);
    if (!Window_HardwareDevice_IsUp()) {
        SetGdiCompatible(QueryGdiCompatible());
        Window_Cursor_SetVisible(-1);
    } else if (pointer.y >= 60) {
        // With a hardware device running, the cursor call is made when the pointer is at row 60 or
        // lower on the screen. Above that row nothing is changed.
        Window_Cursor_SetVisible(-1);
    }
    return 0;
}

int Window_HardwareDevice_IsUp() { return g_Graphics.hardwareActive && Graphics_Device_IsReady() > 0 ? 1 : 0; }

int Window_IsActive() { return g_Window.active; }
int Window_IsWindowed() { return g_Window.windowMode; }
int Window_IsClosing() { return g_Window.closing; }
int Window_GetRunWhenInactiveFlag() { return 0; }
win::HWND Window_GetDrawTargetWindow() { return g_Window.mainWindow; }

}  // namespace Kovra
