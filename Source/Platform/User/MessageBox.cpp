// Message boxes: logged to the debugger output, and shown on a real desktop above their owner,
// which keeps answering the desktop while the box is up.
#include "Platform/User/UserInternal.h"

#include "Platform/Kernel/Objects.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <iconv.h>

namespace win {
namespace {
// A desktop that can show a box: a display exists and SDL does not draw off screen.
bool DesktopPresent() {
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return false;
    const char* driver = getenv("SDL_VIDEODRIVER");
    return !(driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0));
}

const char* NarrowCharset() {
    switch (GetOEMCP()) {
        case 936: return "GBK";
        case 949: return "CP949";
        case 950: return "BIG5";
        default: return "CP932";
    }
}

std::u16string FromNarrow(const char* text) {
    if (!text) return u"";
    std::string utf8;
    iconv_t cd = iconv_open("UTF-8", NarrowCharset());
    if (cd == reinterpret_cast<iconv_t>(-1)) return user::Utf8ToUtf16(text);
    size_t inLeft = strlen(text);
    std::string out(inLeft * 4 + 4, '\0');
    char* in = const_cast<char*>(text);
    char* dst = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1)) {
            // An invalid byte: skip it and go on.
            ++in;
            --inLeft;
            if (outLeft) {
                *dst++ = '?';
                --outLeft;
            }
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return user::Utf8ToUtf16(out.c_str());
}
}  // namespace

namespace {
test::MessageBoxShower g_shower = nullptr;
// Boxes up in ShowModal, and the SDL windows destroyed meanwhile (Lock() held for both).
int g_boxesUp = 0;
std::vector<SDL_Window*> g_keptForBoxes;

void BoxesUp(int change) {
    std::lock_guard lock(user::Lock());
    g_boxesUp += change;
    if (g_boxesUp > 0) return;
    for (SDL_Window* window : g_keptForBoxes) SDL_DestroyWindow(window);
    g_keptForBoxes.clear();
}

// A window of the calling thread that the player sees: the one a box without owner stays above.
HWND VisibleWindowOfThread() {
    std::lock_guard lock(user::Lock());
    DWORD thread = GetCurrentThreadId();
    for (HWND w : user::LiveWindows())
        if (w->ownerThread == thread && w->visible && !w->destroying) return w;
    return nullptr;
}

void SetDisabled(HWND window, bool disabled) {
    std::lock_guard lock(user::Lock());
    if (HWND live = user::FindLive(window)) live->disabled = disabled;
}

// The desktop's box, transient for the owner's SDL window. Runs on the box thread.
int ShowOnDesktop(const test::MessageBoxShown& box, SDL_Window* parent) {
    Uint32 flags = (box.type & 0xF0) == MB_ICONERROR     ? SDL_MESSAGEBOX_ERROR
                   : (box.type & 0xF0) == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                                         : SDL_MESSAGEBOX_INFORMATION;
    std::string caption = detail::Utf16ToUtf8(box.caption.c_str());
    std::string text = detail::Utf16ToUtf8(box.text.c_str());
    SDL_MessageBoxButtonData ok{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                                IDOK, "OK"};
    SDL_MessageBoxData data{flags, parent, caption.c_str(), text.c_str(), 1, &ok, nullptr};
    int button = IDOK;
    SDL_ShowMessageBox(&data, &button);
    return IDOK;
}

// Shows the box on a thread of its own while this thread keeps dispatching its windows' messages.
// A box given its owner disables it: the owner takes no input and cannot be closed. A box that
// only stays above the thread's window leaves it enabled, so a close reaches its procedure and
// ends the caller's loop once the box returns.
int ShowModal(const test::MessageBoxShown& box, SDL_Window* parent, bool disableOwner) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    int result = IDOK;
    if (disableOwner) SetDisabled(box.owner, true);
    BoxesUp(1);
    if (parent && !g_shower) {
        // What SDL's box does to the mouse and keyboard before it shows, done here on the video
        // thread so that the box thread leaves SDL's input state alone.
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_ShowCursor(SDL_ENABLE);
        SDL_ResetKeyboard();
    }
    std::thread shower([&] {
        int button = g_shower ? g_shower(box) : ShowOnDesktop(box, parent);
        std::lock_guard guard(lock);
        result = button;
        done = true;
        changed.notify_all();
    });
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::unique_lock guard(lock);
        if (changed.wait_for(guard, std::chrono::milliseconds(10), [&] { return done; })) break;
    }
    shower.join();
    BoxesUp(-1);
    if (disableOwner) SetDisabled(box.owner, false);
    if (parent && !g_shower) {
        std::lock_guard guard(user::Lock());
        user::ApplyCursor();
    }
    if (quit) PostQuitMessage(quitCode);  // the caller's loop ends as it would have
    return result;
}
}  // namespace

int MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::u16string line = u"MessageBox: ";
    line += caption ? caption : u"";
    line += u": ";
    line += text ? text : u"";
    line += u"\n";
    OutputDebugStringW(line.c_str());
    if (!g_shower && !(DesktopPresent() && user::EnsureVideo())) return IDOK;
    test::MessageBoxShown box{window, caption ? caption : u"", text ? text : u"", type};
    const bool ownerGiven = window != nullptr;
    if (!box.owner) box.owner = VisibleWindowOfThread();
    SDL_Window* parent = nullptr;
    bool ownersThread = false;
    {
        std::lock_guard lock(user::Lock());
        if (HWND live = user::FindLive(box.owner)) {
            parent = live->sdl;
            ownersThread = live->ownerThread == GetCurrentThreadId();
        } else {
            box.owner = nullptr;
        }
    }
    // Only the thread that reads SDL's events can keep the owner answering; elsewhere the box
    // simply blocks the caller.
    if (ownersThread && user::VideoThread() == GetCurrentThreadId()) return ShowModal(box, parent, ownerGiven);
    return g_shower ? g_shower(box) : ShowOnDesktop(box, parent);
}

int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT type) {
    std::u16string wideText = FromNarrow(text);
    std::u16string wideCaption = FromNarrow(caption);
    return MessageBoxW(window, wideText.c_str(), wideCaption.c_str(), type);
}

namespace user {
void DestroySdlWindowLocked(SDL_Window* window) {
    if (g_boxesUp == 0) {
        SDL_DestroyWindow(window);
        return;
    }
    SDL_HideWindow(window);
    g_keptForBoxes.push_back(window);
}
}  // namespace user

namespace test {
void SetMessageBoxShower(MessageBoxShower shower) { g_shower = shower; }

int SdlWindowsKeptForBoxes() {
    std::lock_guard lock(user::Lock());
    return static_cast<int>(g_keptForBoxes.size());
}

BOOL IsWindowEnabled(HWND window) {
    std::lock_guard lock(user::Lock());
    HWND live = user::FindLive(window);
    return live && !live->disabled ? TRUE : FALSE;
}
}  // namespace test

}  // namespace win
