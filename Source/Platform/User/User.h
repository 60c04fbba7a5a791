// Windows, classes, messages, keyboard and mouse state, cursors, icons and message boxes in the
// shape the engine's window code calls them, over SDL2.
//
// The model: a window belongs to the thread that created it; each thread has a posted-message
// queue. Messages that Windows sends (activation, size, move, destroy) are direct calls to the
// window procedure. SDL events are read only on the thread that started SDL video, inside
// PeekMessageW, and become posted or sent messages there.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <cstdint>
#include <string>

namespace win {

struct HWND__;
using HWND = HWND__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
using HBRUSH = void*;
using HGDIOBJ = void*;
using HMENU = void*;
using HDC = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using ATOM = uint16_t;
using UINT_PTR = uintptr_t;
using SHORT = int16_t;
using LPCSTR = const char*;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    // The modifier keys down when the message was made (MSG_MODIFIER_*): TranslateMessage reads
    // these, not the keys as they are when it runs, as the desktop's queue keeps the key state
    // with each message.
    DWORD modifiers;
};
constexpr DWORD MSG_MODIFIER_SHIFT = 0x1;
constexpr DWORD MSG_MODIFIER_CONTROL = 0x2;
constexpr DWORD MSG_MODIFIER_ALT = 0x4;

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

inline WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline LPARAM MAKELPARAM(int low, int high) {
    return static_cast<LPARAM>(static_cast<DWORD>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
inline WPARAM MAKEWPARAM(int low, int high) { return static_cast<WPARAM>(MAKELPARAM(low, high)); }

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_NCHITTEST = 0x0084;
constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_IME_STARTCOMPOSITION = 0x010D;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_MOVING = 0x0216;
constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
constexpr UINT WM_EXITSIZEMOVE = 0x0232;
constexpr UINT WM_TOUCH = 0x0240;
constexpr UINT WM_IME_SETCONTEXT = 0x0281;
constexpr UINT WM_IME_NOTIFY = 0x0282;
constexpr UINT WM_IME_REQUEST = 0x0288;
constexpr UINT MM_MCINOTIFY = 0x03B9;
constexpr UINT WM_USER = 0x0400;

constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_MONITORPOWER = 0xF170;
constexpr LRESULT HTNOWHERE = 0;
constexpr LRESULT HTCLIENT = 1;
constexpr LRESULT HTMENU = 5;

// Styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GCL_HICON = -14;

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOW = 5;
constexpr int SW_RESTORE = 9;

// SetWindowPos.
inline HWND const HWND_TOP = reinterpret_cast<HWND>(0);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// PeekMessageW.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
// Posted messages and timers only: the peek does not read the window system (SDL's events and
// the messages they send) and makes no WM_PAINT.
constexpr UINT PM_QS_POSTMESSAGE = 0x00980000;
// The window filter that means "messages posted to the thread, not to a window".
inline HWND const HWND_THREAD_MESSAGES = reinterpret_cast<HWND>(-1);

// Resources.
inline LPCWSTR MAKEINTRESOURCEW(uintptr_t id) { return reinterpret_cast<LPCWSTR>(id); }
constexpr uintptr_t IDI_APPLICATION = 32512;
constexpr uintptr_t IDC_ARROW = 32512;

// Virtual keys the engine and the game read.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

// Message boxes.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;

// System parameters.
constexpr UINT SPI_SETSCREENSAVEACTIVE = 0x0011;
constexpr UINT SPI_GETFOREGROUNDLOCKTIMEOUT = 0x2000;
constexpr UINT SPI_SETFOREGROUNDLOCKTIMEOUT = 0x2001;
constexpr UINT SPIF_SENDCHANGE = 0x2;

// ---------------------------------------------------------------------------------------------
// Classes and windows.
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
DWORD SetClassLongW(HWND window, int index, LONG value);
// The icon setter in pointer form (GCL_HICON carries a handle).
uintptr_t SetClassLongPtrW(HWND window, int index, uintptr_t value);
// Window sizes are client sizes: our windows have no frame of their own (the desktop's window
// manager draws it), so AdjustWindowRectEx leaves the rectangle as it is.
// With the parent HWND_MESSAGE the window is message-only: it has a procedure and receives posted
// and sent messages on its thread (any thread may make one), but no picture, no size messages and
// no SDL window; ShowWindow and SetWindowPos refuse it.
inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(-3);
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Why no window can be made when it is that no display was found (no desktop to reach and no
// video driver named): the line said on standard error, for the program's log; else null.
LPCWSTR NoDisplayText();
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// Finds a window of the class (the title is not compared when null). A window of this process
// is returned as itself; one held by another process of this user is returned as a handle that
// stands for "a window elsewhere" and refuses every other call.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

BOOL ShowWindow(HWND window, int command);
BOOL UpdateWindow(HWND window);
BOOL BringWindowToTop(HWND window);
HWND SetActiveWindow(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
// The window a GPU device made without a window of its own draws through: the foreground window
// when it carries GL, else the first shown window that does (SDL's offscreen driver gives no
// window the focus); null when none.
HWND GetGlWindow();
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL doAttach);
BOOL IsIconic(HWND window);

BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
LONG SetWindowLongW(HWND window, int index, LONG value);
LONG GetWindowLongW(HWND window, int index);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, WCHAR* text, int maxCount);
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL DragAcceptFiles(HWND window, BOOL accept);

// ---------------------------------------------------------------------------------------------
// Icons and cursors. Icons come from the program's resource table (by id); 32512 is the
// system's default icon, which sets no picture of its own.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
// The display counter: the cursor shows while it is at least 0 (it starts at 0).
int ShowCursor(BOOL show);
BOOL GetCursorPos(POINT* point);

// ---------------------------------------------------------------------------------------------
// Messages.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Filter: null = every message of the thread, HWND_THREAD_MESSAGES = only those posted to the
// thread, a window = only that window's. WM_QUIT comes once nothing else that matches is posted.
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
namespace detail {
// A source of posted messages outside the queue (Winsock's notifications): PeekMessageW first asks
// every source to post what has come due for the calling thread's windows that match its window
// filter (null: every window of the thread; HWND_THREAD_MESSAGES: none), without any lock held.
using MessageSource = void (*)(HWND filter);
// Adds a source once (adding it again does nothing); at most 8.
void AddMessageSource(MessageSource source);
}  // namespace detail
LRESULT DispatchMessageW(const MSG* msg);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC function);
BOOL KillTimer(HWND window, UINT_PTR id);

// Key state by virtual key: bit 7 down, bit 0 toggled; updated as keyboard and mouse events are
// taken from SDL.
BOOL GetKeyboardState(BYTE keyState[256]);
SHORT GetAsyncKeyState(int virtualKey);

// ---------------------------------------------------------------------------------------------
// System parameters: only the screen saver switch and the foreground lock time-out.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* pvParam, UINT winIni);
// The desktop's display mode is never changed: a mode asked for puts the calling thread's shown
// windows over their displays, as full screen (below); none (null) puts every such window back.
LONG ChangeDisplaySettingsA(void* devMode, DWORD flags);

namespace user {
// Full screen as the desktop's graphics interfaces make it (a mode switch, a full-screen swap
// chain or device): the window lies over its display at the display's size, which is then its
// client area, and keeps it while the program moves or sizes it; those requests take effect when
// it leaves full screen (or is given a caption again), which puts it back where they (or it
// before) had it. The window is sent WM_MOVE and WM_SIZE for each change of its place and size.
// FALSE for a window that is not one of ours.
BOOL SetWindowCoversDisplay(HWND window, BOOL cover);
}  // namespace user

// ---------------------------------------------------------------------------------------------
// Displays: one monitor per SDL display, named "\\.\DISPLAY1" and on; its modes are SDL's.
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
constexpr int SM_CMONITORS = 80;
int GetSystemMetrics(int index);  // SM_CMONITORS only
using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);
BOOL EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data);
struct MONITORINFOEXW {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    char16_t szDevice[32];
};
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info);
constexpr DWORD DM_BITSPERPEL = 0x40000;
constexpr DWORD DM_PELSWIDTH = 0x80000;
constexpr DWORD DM_PELSHEIGHT = 0x100000;
constexpr DWORD DM_DISPLAYFREQUENCY = 0x400000;
constexpr DWORD CDS_FULLSCREEN = 0x4;
constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFF;
struct DEVMODEW {
    WORD dmSize;
    DWORD dmFields;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFrequency;
};
// Mode `index` of the named display, or of the primary display when the name is null
// (ENUM_CURRENT_SETTINGS: its desktop mode, of the desktop's depth); FALSE past the last. Bits are
// bytes per pixel x 8.
BOOL EnumDisplaySettingsW(const char16_t* device, DWORD index, DEVMODEW* mode);

// Touch: SDL's finger events become WM_TOUCH messages (wParam's low word the number of inputs,
// lParam the touch-input handle) carrying every finger down at that moment, the lifted one once
// more with TOUCHEVENTF_UP. Positions are desktop pixels × 100.
BOOL RegisterTouchWindow(HWND window, ULONG flags);
BOOL UnregisterTouchWindow(HWND window);
BOOL IsTouchWindow(HWND window, ULONG* flags);

struct HTOUCHINPUT__;
using HTOUCHINPUT = HTOUCHINPUT__*;
constexpr DWORD TOUCHEVENTF_MOVE = 0x0001;
constexpr DWORD TOUCHEVENTF_DOWN = 0x0002;
constexpr DWORD TOUCHEVENTF_UP = 0x0004;
constexpr DWORD TOUCHEVENTF_INRANGE = 0x0008;
constexpr DWORD TOUCHEVENTF_PRIMARY = 0x0010;

struct TOUCHINPUT {
    LONG x;
    LONG y;
    void* hSource;
    DWORD dwID;
    DWORD dwFlags;
    DWORD dwMask;
    DWORD dwTime;
    uintptr_t dwExtraInfo;
    DWORD cxContact;
    DWORD cyContact;
};

// Copies up to `count` inputs of the handle; FALSE for an unknown handle or a wrong record size.
BOOL GetTouchInputInfo(HTOUCHINPUT input, UINT count, TOUCHINPUT* inputs, int recordSize);
BOOL CloseTouchInputHandle(HTOUCHINPUT input);

// Message boxes: the text always goes to the debugger output; a box is shown only on a real
// desktop (not under the offscreen or dummy video drivers). Returns IDOK.
// The box stays above its owner: the window given, else the calling thread's first visible
// window. While it is up the caller's thread keeps dispatching its windows' messages (paints,
// timers, the desktop's pings, input, a close). A window given as owner is disabled meanwhile:
// it takes no input and cannot be closed, as under a modal box; a box without owner disables
// nothing.
int MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
// Narrow texts in the current narrow code (GetOEMCP).
int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT type);

namespace test {
// Input as if the desktop had sent it. Thread-safe; each event is taken by the next
// PeekMessageW on the SDL thread. Codes are SDL's: window events SDL_WINDOWEVENT_*, keys by
// SDL_Scancode, mouse buttons SDL_BUTTON_*.
void PushWindowEvent(HWND window, int sdlWindowEvent, int data1 = 0, int data2 = 0);
void PushKeyEvent(HWND window, int sdlScancode, bool down);
// The virtual key a key event of the SDL scancode sets (0 for none), for codes below
// kScancodeCount, SDL's number of scancodes.
constexpr int kScancodeCount = 512;
int VirtualKeyOfScancode(int sdlScancode);
void PushTextEvent(HWND window, const char* utf8);
void PushMouseButtonEvent(HWND window, int sdlButton, bool down, int x, int y);
// The pointer moved to (x, y) in the window's client area.
void PushMouseMotionEvent(HWND window, int x, int y);
// The wheel turned by `clicks` (positive away from the user).
void PushMouseWheelEvent(HWND window, int clicks);
// The input method's composition text changed (an empty text ends it); `cursor` in characters.
void PushTextEditingEvent(HWND window, const char* utf8, int cursor);
// The desktop's displays changed (each window is then told the desktop's current format).
void PushDisplayEvent();
void PushQuitEvent();
// SDL's numbers for the window events tests push.
constexpr int kWindowEventMoved = 4;  // data1, data2: the client area's new screen position
constexpr int kWindowEventMinimized = 7;
constexpr int kWindowEventRestored = 9;
constexpr int kWindowEventFocusGained = 12;
constexpr int kWindowEventFocusLost = 13;
constexpr int kWindowEventClose = 14;
// The SDL_Window* behind a window, or null.
void* SdlWindowOf(HWND window);
// Whether the window was made with GL (a hardware renderer can start on it).
bool WindowCarriesGl(HWND window);
// Marks part of the client area invalid, as a partial expose would.
void InvalidatePart(HWND window, const RECT& rect);
// The current display counter of ShowCursor and whether SDL shows the cursor.
int CursorCounter();
bool CursorShown();
// A finger touched (down), moved or left (up) the window at (x, y), fractions of its client
// size as SDL gives them.
void PushFingerEvent(HWND window, int finger, bool down, bool up, float x, float y);
// A touch-input handle holding the given inputs, as a WM_TOUCH would carry it.
HTOUCHINPUT MakeTouchInput(const TOUCHINPUT* inputs, UINT count);
// Touch-input handles not yet closed.
int OpenTouchInputCount();
// The abstract socket name (without its leading zero byte) under which a window of the class is
// found by other processes; whoever listens there answers with the class name in UTF-8, ASCII
// letters in lower case, and hangs up.
std::string InstanceSocketName(LPCWSTR className);
// A message box as the layer shows it: the window it stays above (null for none), its caption,
// text and style.
struct MessageBoxShown {
    HWND owner;
    std::u16string caption, text;
    UINT type;
};
// Stands in for the desktop's box wherever a box would be shown (with or without a desktop): it
// runs on a thread of its own while the caller's thread pumps, and returns the button pressed.
// Null: the desktop's box again.
using MessageBoxShower = int (*)(const MessageBoxShown& box);
void SetMessageBoxShower(MessageBoxShower shower);
// Whether the window takes input now (FALSE while a box it owns is up).
BOOL IsWindowEnabled(HWND window);
// SDL windows of windows destroyed while a box is up, kept (hidden) until no box is up.
int SdlWindowsKeptForBoxes();
}  // namespace test

}  // namespace win
