// Internal to the window layer: the window and class records, the shared lock, SDL start-up and
// the queues.
#pragma once

#include "Platform/User/User.h"

#include <SDL2/SDL.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace win::user {

constexpr uint32_t kWindowMagic = 0x4B57494E;  // "KWIN"

struct InstanceName;  // the name a window holds for other processes (Window.cpp)

struct WindowClass {
    std::u16string name;  // compared without regard to ASCII case
    UINT style = 0;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

}  // namespace win::user

struct win::HWND__ {
    uint32_t magic = user::kWindowMagic;
    std::u16string className;
    WNDPROC procedure = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::u16string text;
    DWORD ownerThread = 0;
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    // Client area in screen coordinates (the window rectangle is the same: no frame of ours).
    int x = 0, y = 0, width = 0, height = 0;
    bool visible = false;
    bool minimised = false;
    bool topmost = false;
    bool invalid = false;
    RECT invalidRect{};
    user::InstanceName* instanceName = nullptr;  // the class name other processes find, while it lives
    bool destroying = false;
    bool messageOnly = false;  // made with the parent HWND_MESSAGE: no SDL window
    bool disabled = false;  // a box it owns is up: no input, no closing
    // Full screen: the window lies over its display, borderless, at the display's size; the
    // geometry asked for meanwhile is kept here for when it leaves full screen.
    bool coversDisplay = false;
    RECT windowedRect{};
};

// The icon and cursor objects behind HICON and HCURSOR.
struct win::HICON__ {
    int width = 0, height = 0;
    const uint32_t* argb = nullptr;  // null: the default picture (nothing is set)
    int systemCursor = -1;           // for cursors: an SDL_SystemCursor
    SDL_Cursor* sdlCursor = nullptr;
};

namespace win::user {

// Guards the window and class tables and every queue. Never held while a window procedure runs.
std::mutex& Lock();

// Starts SDL video on the calling thread the first time; false when it cannot start. When no
// driver was named (SDL_VIDEODRIVER) and SDL finds only its offscreen or dummy one, there is no
// display: video is not started, the program is told so once on stderr, and every later call
// refuses at once until a driver is named.
bool EnsureVideo();
// The thread that started SDL video (0 before), the only one that reads SDL events.
DWORD VideoThread();

// The depth the desktop (display 0) reports to every caller, GetDeviceCaps and the current
// display settings alike: the forced one when a test forced it, else the display's bytes per
// pixel x 8 (32 without a display mode).
int DesktopBitsPerPixel();
void ForceDesktopBitsPerPixel(int bits);  // 0: the display's own again

// A live window of this process, or null (the handle is checked, not followed).
HWND FindLive(HWND window);  // Lock() held
HWND FromSdlId(uint32_t id);  // Lock() held
const std::vector<HWND>& LiveWindows();  // Lock() held
// Calls the window's procedure (no lock held); 0 for a dead window.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Destroys a window's SDL window, or, while a message box is up, hides it and keeps it until no
// box is up: SDL's box raises the window that had the focus when it began once it closes
// (Lock() held).
void DestroySdlWindowLocked(SDL_Window* window);

// Posts to a thread's queue (Lock() held).
void PostLocked(DWORD threadId, const MSG& msg);
// Drops every posted message and timer of a window that goes away (Lock() held).
void ForgetWindowLocked(HWND window);

// Key state updates from the translated SDL events.
void SetKeyState(int virtualKey, bool down);
void SetCursorScreenPos(int x, int y);

// Cursor display: re-evaluates what SDL shows.
void ApplyCursor();
// What the default procedure does for WM_SETCURSOR: over the client area the class cursor (when
// the class has one), elsewhere the arrow; then re-evaluates what SDL shows (Lock() held).
void SetDefaultCursorLocked(HWND window, LPARAM hitTest);

// The IME state the Imm calls read; set when SDL text-editing events are translated.
struct ImeState {
    bool enabled = true;
    bool composing = false;
    std::u16string composition;
    LONG cursor = 0;
    std::u16string result;
};
ImeState& Ime();  // Lock() held

std::u16string Utf8ToUtf16(const char* text);

// Turns an SDL finger event into a posted WM_TOUCH (Lock() held).
void TranslateFingerEventLocked(const SDL_TouchFingerEvent& finger, uint32_t eventType);

// Icon pictures compiled into the program, by resource id.
const HICON__* FindIconResource(uintptr_t id);

}  // namespace win::user
