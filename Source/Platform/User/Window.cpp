// Window classes and windows over SDL windows: creation, destruction, geometry, styles, text,
// icons and cursors, and the single-instance name that lets another process find a window by
// its class.
#include "Platform/User/UserInternal.h"

#include "Platform/Kernel/Objects.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace win {
namespace user {
namespace {
std::vector<WindowClass>& Classes() {
    static auto* classes = new std::vector<WindowClass>();
    return *classes;
}
std::vector<HWND>& Windows() {
    static auto* windows = new std::vector<HWND>();
    return *windows;
}
DWORD g_videoThread = 0;
int g_cursorCounter = 0;
HCURSOR g_currentCursor = nullptr;
bool g_cursorSet = false;  // SetCursor was called (before that the class cursor shows)

// Stands for a window that another process holds; every call but FindWindowW refuses it.
HWND__ g_elsewhere;

WindowClass* FindClass(const char16_t* name) {
    if (!name) return nullptr;
    for (WindowClass& c : Classes())
        if (detail::EqualsIgnoreAsciiCase(c.name.c_str(), name)) return &c;
    return nullptr;
}

std::u16string LowerAscii(const char16_t* text) {
    std::u16string out(text ? text : u"");
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

// The abstract socket name a window of the class holds: per user, by class name.
sockaddr_un InstanceAddress(const char16_t* className, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = "kovra." + std::to_string(getuid()) + "." + detail::Utf16ToUtf8(LowerAscii(className).c_str());
    if (name.size() > sizeof(address.sun_path) - 2) name.resize(sizeof(address.sun_path) - 2);
    memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Binds the class's name; -1 when another process (or another window) holds it.
int BindInstanceName(const char16_t* className) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    socklen_t length;
    sockaddr_un address = InstanceAddress(className, &length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void ApplyIcon(HWND window, const HICON__* icon) {
    if (!window->sdl || !icon || !icon->argb) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon->argb), icon->width,
                                                              icon->height, 32, icon->width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window->sdl, surface);
    SDL_FreeSurface(surface);
}

void ApplyBorder(HWND window) {
    if (window->sdl) SDL_SetWindowBordered(window->sdl, (window->style & WS_CAPTION) ? SDL_TRUE : SDL_FALSE);
}
}  // namespace

std::mutex& Lock() {
    static auto* lock = new std::mutex();
    return *lock;
}

bool EnsureVideo() {
    if (g_videoThread) return true;
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Window surfaces (GDI fills) are plain memory, as X11 gives them, never a GL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    g_videoThread = GetCurrentThreadId();
    return true;
}

DWORD VideoThread() { return g_videoThread; }

HWND FindLive(HWND window) {
    if (!window || window == &g_elsewhere) return nullptr;
    for (HWND w : Windows())
        if (w == window) return w;
    return nullptr;
}

const std::vector<HWND>& LiveWindows() { return Windows(); }

HWND FromSdlId(uint32_t id) {
    for (HWND w : Windows())
        if (w->sdlId == id) return w;
    return nullptr;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live) return 0;
        procedure = live->procedure;
    }
    return procedure ? procedure(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

void ApplyCursor() {
    if (!g_videoThread) return;
    bool show = g_cursorCounter >= 0 && (!g_cursorSet || g_currentCursor);
    HCURSOR cursor = g_currentCursor;
    if (show && cursor && cursor->systemCursor >= 0) {
        if (!cursor->sdlCursor)
            cursor->sdlCursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(cursor->systemCursor));
        if (cursor->sdlCursor) SDL_SetCursor(cursor->sdlCursor);
    }
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}
}  // namespace user

using namespace user;

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpszClassName[0]) return 0;
    std::lock_guard lock(Lock());
    if (FindClass(windowClass->lpszClassName)) return 0;  // already registered
    WindowClass c;
    c.name = windowClass->lpszClassName;
    c.style = windowClass->style;
    c.procedure = windowClass->lpfnWndProc;
    c.instance = windowClass->hInstance;
    c.icon = windowClass->hIcon;
    c.cursor = windowClass->hCursor;
    c.background = windowClass->hbrBackground;
    Classes().push_back(c);
    return static_cast<ATOM>(0xC000 + Classes().size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    std::lock_guard lock(Lock());
    WindowClass* c = FindClass(className);
    if (!c) return FALSE;
    // A class with live windows stays registered.
    for (HWND w : Windows())
        if (detail::EqualsIgnoreAsciiCase(w->className.c_str(), className)) return FALSE;
    Classes().erase(Classes().begin() + (c - Classes().data()));
    return TRUE;
}

uintptr_t SetClassLongPtrW(HWND window, int index, uintptr_t value) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live || index != GCL_HICON) return 0;
    WindowClass* c = FindClass(live->className.c_str());
    if (!c) return 0;
    HICON previous = c->icon;
    c->icon = reinterpret_cast<HICON>(value);
    for (HWND w : Windows())
        if (detail::EqualsIgnoreAsciiCase(w->className.c_str(), c->name.c_str())) ApplyIcon(w, c->icon);
    return reinterpret_cast<uintptr_t>(previous);
}

DWORD SetClassLongW(HWND window, int index, LONG value) {
    return static_cast<DWORD>(SetClassLongPtrW(window, index, static_cast<uintptr_t>(static_cast<ULONG>(value))));
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU, HINSTANCE, void*) {
    HWND window;
    {
        std::lock_guard lock(Lock());
        WindowClass* c = FindClass(className);
        if (!c || width < 0 || height < 0) return nullptr;
        if (!EnsureVideo()) return nullptr;
        // SDL windows are made on the video thread only.
        if (GetCurrentThreadId() != g_videoThread) return nullptr;
        window = new HWND__();
        window->className = c->name;
        window->procedure = c->procedure;
        window->style = style & ~WS_VISIBLE;
        window->exStyle = exStyle;
        window->text = windowName ? windowName : u"";
        window->ownerThread = GetCurrentThreadId();
        window->x = x;
        window->y = y;
        window->width = width;
        window->height = height;
        window->topmost = (exStyle & WS_EX_TOPMOST) != 0;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (!(style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
        if (window->topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        window->sdl = SDL_CreateWindow(detail::Utf16ToUtf8(window->text.c_str()).c_str(), x, y, width ? width : 1,
                                       height ? height : 1, flags);
        if (!window->sdl) {
            delete window;
            return nullptr;
        }
        window->sdlId = SDL_GetWindowID(window->sdl);
        window->instanceSocket = BindInstanceName(c->name.c_str());
        ApplyIcon(window, c->icon);
        Windows().push_back(window);
    }
    Send(window, WM_CREATE, 0, 0);
    Send(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    Send(window, WM_MOVE, 0, MAKELPARAM(x, y));
    if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
    return window;
}

BOOL DestroyWindow(HWND window) {
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live || live->destroying || live->ownerThread != GetCurrentThreadId()) return FALSE;
        live->destroying = true;
    }
    // The procedure sees WM_DESTROY while the window still exists.
    Send(window, WM_DESTROY, 0, 0);
    Send(window, WM_NCDESTROY, 0, 0);
    std::lock_guard lock(Lock());
    ForgetWindowLocked(window);
    auto& windows = Windows();
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i] == window) windows.erase(windows.begin() + static_cast<long>(i));
    if (window->sdl) SDL_DestroyWindow(window->sdl);
    if (window->instanceSocket >= 0) close(window->instanceSocket);
    window->magic = 0;
    delete window;
    return TRUE;
}

BOOL IsWindow(HWND window) {
    std::lock_guard lock(Lock());
    return FindLive(window) ? TRUE : FALSE;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
    if (!className) return nullptr;
    {
        std::lock_guard lock(Lock());
        for (HWND w : Windows())
            if (!w->destroying && detail::EqualsIgnoreAsciiCase(w->className.c_str(), className) &&
                (!windowName || w->text == windowName))
                return w;
    }
    if (windowName) return nullptr;  // titles of other processes are not known
    int probe = BindInstanceName(className);
    if (probe >= 0) {
        close(probe);
        return nullptr;
    }
    return &g_elsewhere;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live) return 0;
    if (processId) *processId = static_cast<DWORD>(getpid());
    return live->ownerThread;
}

BOOL ShowWindow(HWND window, int command) {
    bool wasVisible;
    WPARAM sizeKind = SIZE_RESTORED;
    bool sendSize = false;
    int width, height;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live) return FALSE;
        wasVisible = live->visible;
        switch (command) {
            case SW_HIDE:
                SDL_HideWindow(live->sdl);
                live->visible = false;
                break;
            case SW_MINIMIZE:
                SDL_ShowWindow(live->sdl);
                SDL_MinimizeWindow(live->sdl);
                live->visible = true;
                sendSize = !live->minimised;
                live->minimised = true;
                sizeKind = SIZE_MINIMIZED;
                break;
            case SW_RESTORE:
                SDL_ShowWindow(live->sdl);
                SDL_RestoreWindow(live->sdl);
                live->visible = true;
                sendSize = live->minimised;
                live->minimised = false;
                break;
            default:  // SW_SHOW, SW_SHOWNORMAL
                SDL_ShowWindow(live->sdl);
                live->visible = true;
                break;
        }
        if (live->visible)
            live->style |= WS_VISIBLE;
        else
            live->style &= ~WS_VISIBLE;
        if (live->visible && !wasVisible) {
            live->invalid = true;
            live->invalidRect = {0, 0, live->width, live->height};
        }
        width = live->width;
        height = live->height;
    }
    if (sendSize) Send(window, WM_SIZE, sizeKind, sizeKind == SIZE_MINIMIZED ? 0 : MAKELPARAM(width, height));
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
    bool paint;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live) return FALSE;
        paint = live->invalid && live->visible;
    }
    if (paint) Send(window, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL BringWindowToTop(HWND window) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live) return FALSE;
    if (live->visible) SDL_RaiseWindow(live->sdl);
    return TRUE;
}

HWND SetActiveWindow(HWND window) {
    BringWindowToTop(window);
    return nullptr;
}
BOOL SetForegroundWindow(HWND window) { return BringWindowToTop(window); }
HWND GetForegroundWindow() {
    std::lock_guard lock(Lock());
    SDL_Window* focus = g_videoThread ? SDL_GetKeyboardFocus() : nullptr;
    for (HWND w : Windows())
        if (w->sdl == focus) return w;
    return nullptr;
}
BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

BOOL IsIconic(HWND window) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    return live && live->minimised ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    bool moved = false, sized = false;
    int newX, newY, newW, newH;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live) return FALSE;
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
                live->topmost = insertAfter == HWND_TOPMOST;
                SDL_SetWindowAlwaysOnTop(live->sdl, live->topmost ? SDL_TRUE : SDL_FALSE);
            }
        }
        if (!(flags & SWP_NOMOVE) && (x != live->x || y != live->y)) {
            live->x = x;
            live->y = y;
            SDL_SetWindowPosition(live->sdl, x, y);
            moved = true;
        }
        if (!(flags & SWP_NOSIZE) && (width != live->width || height != live->height) && width >= 0 && height >= 0) {
            live->width = width;
            live->height = height;
            SDL_SetWindowSize(live->sdl, width ? width : 1, height ? height : 1);
            live->invalid = true;
            live->invalidRect = {0, 0, width, height};
            sized = true;
        }
        newX = live->x;
        newY = live->y;
        newW = live->width;
        newH = live->height;
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    if (moved) Send(window, WM_MOVE, 0, MAKELPARAM(newX, newY));
    if (sized) Send(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(newW, newH));
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
    bool show = false;
    LONG previous;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live) return 0;
        if (index == GWL_STYLE) {
            previous = static_cast<LONG>(live->style);
            live->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
            if (previous & static_cast<LONG>(WS_VISIBLE)) live->style |= WS_VISIBLE;
            show = (value & static_cast<LONG>(WS_VISIBLE)) && !live->visible;
            ApplyBorder(live);
        } else if (index == GWL_EXSTYLE) {
            previous = static_cast<LONG>(live->exStyle);
            live->exStyle = static_cast<DWORD>(value);
            live->topmost = (live->exStyle & WS_EX_TOPMOST) != 0;
            SDL_SetWindowAlwaysOnTop(live->sdl, live->topmost ? SDL_TRUE : SDL_FALSE);
        } else {
            return 0;
        }
    }
    if (show) ShowWindow(window, SW_SHOW);
    return previous;
}

LONG GetWindowLongW(HWND window, int index) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live) return 0;
    if (index == GWL_STYLE) return static_cast<LONG>(live->style);
    if (index == GWL_EXSTYLE) return static_cast<LONG>(live->exStyle);
    return 0;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live || !rect) return FALSE;
    *rect = {live->x, live->y, live->x + live->width, live->y + live->height};
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live || !rect) return FALSE;
    *rect = {0, 0, live->width, live->height};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live || !point) return FALSE;
    point->x += live->x;
    point->y += live->y;
    return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD, BOOL, DWORD) { return rect ? TRUE : FALSE; }

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live) return FALSE;
    live->text = text ? text : u"";
    SDL_SetWindowTitle(live->sdl, detail::Utf16ToUtf8(live->text.c_str()).c_str());
    return TRUE;
}

int GetWindowTextW(HWND window, WCHAR* text, int maxCount) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live || !text || maxCount <= 0) return 0;
    int n = static_cast<int>(live->text.size());
    if (n > maxCount - 1) n = maxCount - 1;
    memcpy(text, live->text.data(), static_cast<size_t>(n) * sizeof(WCHAR));
    text[n] = 0;
    return n;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live) return FALSE;
    RECT r = rect ? *rect : RECT{0, 0, live->width, live->height};
    if (live->invalid) {
        live->invalidRect.left = std::min(live->invalidRect.left, r.left);
        live->invalidRect.top = std::min(live->invalidRect.top, r.top);
        live->invalidRect.right = std::max(live->invalidRect.right, r.right);
        live->invalidRect.bottom = std::max(live->invalidRect.bottom, r.bottom);
    } else {
        live->invalidRect = r;
    }
    live->invalid = true;
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live || !paint) return nullptr;
    memset(paint, 0, sizeof(*paint));
    paint->rcPaint = live->invalid ? live->invalidRect : RECT{0, 0, 0, 0};
    paint->hdc = window;
    live->invalid = false;
    return window;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }

BOOL DragAcceptFiles(HWND, BOOL accept) {
    if (VideoThread()) SDL_EventState(SDL_DROPFILE, accept ? SDL_ENABLE : SDL_DISABLE);
    return TRUE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    if (id == IDI_APPLICATION) {
        static HICON__ defaultIcon;
        return &defaultIcon;
    }
    if (id > 0xFFFF) return nullptr;  // icons by name are not in our table
    return const_cast<HICON>(FindIconResource(id));
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (instance || reinterpret_cast<uintptr_t>(name) != IDC_ARROW) return nullptr;
    static HICON__ arrow{0, 0, nullptr, SDL_SYSTEM_CURSOR_ARROW, nullptr};
    return &arrow;
}

HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard lock(Lock());
    HCURSOR previous = g_currentCursor;
    g_currentCursor = cursor;
    g_cursorSet = true;
    ApplyCursor();
    return previous;
}

int ShowCursor(BOOL show) {
    std::lock_guard lock(Lock());
    g_cursorCounter += show ? 1 : -1;
    ApplyCursor();
    return g_cursorCounter;
}

BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT) {
    switch (action) {
        case SPI_SETSCREENSAVEACTIVE:
            if (!VideoThread()) return TRUE;
            if (uiParam)
                SDL_EnableScreenSaver();
            else
                SDL_DisableScreenSaver();
            return TRUE;
        case SPI_GETFOREGROUNDLOCKTIMEOUT:
            if (pvParam) *static_cast<DWORD*>(pvParam) = 0;
            return TRUE;
        case SPI_SETFOREGROUNDLOCKTIMEOUT:
            return TRUE;
        default:
            return FALSE;
    }
}

LONG ChangeDisplaySettingsA(void*, DWORD) {
    std::lock_guard lock(Lock());
    for (HWND w : Windows()) SDL_SetWindowFullscreen(w->sdl, 0);
    return 0;
}

BOOL RegisterTouchWindow(HWND window, ULONG) { return IsWindow(window); }
BOOL UnregisterTouchWindow(HWND window) { return IsWindow(window); }
BOOL IsTouchWindow(HWND window, ULONG* flags) {
    if (flags) *flags = 0;
    return IsWindow(window);
}

namespace test {
void* SdlWindowOf(HWND window) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    return live ? live->sdl : nullptr;
}
void InvalidatePart(HWND window, const RECT& rect) { InvalidateRect(window, &rect, FALSE); }
int CursorCounter() {
    std::lock_guard lock(Lock());
    return g_cursorCounter;
}
bool CursorShown() { return VideoThread() && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }
}  // namespace test

}  // namespace win
