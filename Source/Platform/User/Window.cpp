// Window classes and windows over SDL windows: creation, destruction, geometry, styles, text,
// icons and cursors, and the single-instance name that lets another process find a window by
// its class.
#include "Platform/User/UserInternal.h"
#include "Platform/Gpu/GlBackend.h"

#include "Platform/Kernel/Objects.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace win {
namespace user {
namespace {
// Keeps one process-wide table of window classes and one of windows, and maps each ordinary window
// onto a hidden-until-shown SDL window. The window calls follow one pattern: take Lock(), check
// the handle with FindLive, change the record and its SDL window together, copy out what is
// needed, release the lock, then Send the resulting messages. Classes must be registered before
// windows are made, and the first ordinary window starts SDL video, whose thread then makes the
// others. Cursor state is process-wide. A listening socket per class name lets FindWindowW notice
// a window held by another process.
std::vector<WindowClass>& Classes() {
    static auto* classes = new std::vector<WindowClass>();
    return *classes;
}
// Creation order is kept, so searches by class or for a GL window return the oldest match. The
// vector is allocated once and not freed, which keeps it usable by code that still runs while
// static objects are being destroyed.
std::vector<HWND>& Windows() {
    static auto* windows = new std::vector<HWND>();
    return *windows;
}
// Stays 0 until EnsureVideo succeeds; several calls test it before touching SDL, because SDL's
// cursor, focus and event calls need video to be started.
DWORD g_videoThread = 0;
// Set once video was refused for want of a display.
std::atomic<bool> g_noDisplay{false};
// Shared by the one-time stderr line in EnsureVideo and by NoDisplayText, so both give the user
// the same advice.
constexpr const char16_t* kNoDisplay =
    u"No display was found: run the program on a desktop (DISPLAY or WAYLAND_DISPLAY), or name a video driver in "
    u"SDL_VIDEODRIVER.";
// Moved up and down by ShowCursor; the cursor is shown while this is 0 or more.
int g_cursorCounter = 0;
// Null has two meanings, told apart by g_cursorSet: nothing chosen yet, or deliberately no cursor.
HCURSOR g_currentCursor = nullptr;
bool g_cursorSet = false;  // SetCursor was called (before that the class cursor shows)

// Stands for a window that another process holds; every call but FindWindowW refuses it.
HWND__ g_elsewhere;

// The caller holds Lock(). The result points into the class vector, so it is valid only until the
// next registration or removal; do not keep it across an unlock. A null name finds nothing.
WindowClass* FindClass(const char16_t* name) {
    if (!name) return nullptr;
    for (WindowClass& c : Classes())
        if (detail::EqualsIgnoreAsciiCase(c.name.c_str(), name)) return &c;
    return nullptr;
}

// Changes only A to Z, by adding 32: "MainWnd" becomes "mainwnd", while a letter such as U+00C4
// stays as it is. This matches the ASCII-only comparison used inside the process. Null gives an
// empty string.
std::u16string LowerAscii(const char16_t* text) {
    std::u16string out(text ? text : u"");
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
}

// The class name as other processes compare it: UTF-8, ASCII letters in lower case.
std::string FoldedClassName(const char16_t* className) { return detail::Utf16ToUtf8(LowerAscii(className).c_str()); }

// The abstract socket name a window of the class holds: per user, by a 128-bit FNV-1a digest of
// the whole folded class name, so that a name of any length fits the socket address.
std::string InstanceSocketName(const std::string& folded) {
    using u128 = unsigned __int128;
    // Built from two 64-bit halves because the language has no 128-bit integer literal.
    u128 hash = (static_cast<u128>(0x6C62272E07BB0142ULL) << 64) | 0x62B821756295C58DULL;
    const u128 prime = (static_cast<u128>(1) << 88) | 0x13B;
    // The bytes must be read as unsigned: a negative char would be sign-extended and flip the
    // upper bits of the hash for any byte from 0x80 up.
    for (unsigned char c : folded) {
        // XOR comes before the multiplication, as FNV-1a requires. Holder and asker compute the
        // name separately, so any change here stops programs built before and after it from
        // finding each other.
        hash ^= c;
        hash *= prime;
    }
    // 32 hexadecimal digits, zero-padded per half, and the terminating null.
    char digest[33];
    snprintf(digest, sizeof(digest), "%016llx%016llx", static_cast<unsigned long long>(hash >> 64),
             static_cast<unsigned long long>(hash));
    return "kovra." + std::to_string(getuid()) + "." + digest;
}

// Fills in the address and returns its exact length, which bind and connect must be given: an
// abstract name is all the bytes within that length, so trailing zeros would make it a different
// name. For user id 1000 the name has 6 + 4 + 1 + 32 = 43 characters, and the length is the offset
// of sun_path + 1 + 43.
socklen_t InstanceAddress(const std::string& folded, sockaddr_un* address) {
    std::string name = InstanceSocketName(folded);
    *address = {};
    address->sun_family = AF_UNIX;
    // Starts at sun_path[1]; the zero byte left at sun_path[0] marks the name as abstract. Such a
    // name has no file and vanishes with its socket, so a crashed program leaves nothing behind to
    // block the next start.
    memcpy(address->sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// One second for each blocking operation. On Linux the send limit also bounds connect on a Unix
// socket whose listener's queue is full, so HeldElsewhere cannot hang there.
void SetTimeLimits(int fd) {
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}
}  // namespace

// The name a window holds: a listening socket that the window's own thread answers from its
// message pump, telling every process that connects the whole folded class name, then hanging up.
// No thread waits on it: a holder that is not pumping leaves the asker waiting for its time limit,
// after which the asker counts the name as held.
struct InstanceName {
    // Owned by the record: ReleaseInstanceName closes it. It is non-blocking, which lets
    // AnswerInstanceQueries drain it from the message pump.
    int listener = -1;
    // The folded class name, sent as it is to each asker.
    std::string name;
};

namespace {
// A message source: answers whoever connected to the names of the calling thread's windows that
// match the filter since its last look (a peek for another window, the socket window's, costs no
// accept). A name is a few hundred bytes at most, which a new connection's buffer takes in one send.
void AnswerInstanceQueries(HWND filter) {
    // Each thread answers only for windows it owns, so a name's holder appears responsive exactly
    // when its owner thread is pumping messages.
    const DWORD self = GetCurrentThreadId();
    std::lock_guard lock(Lock());
    for (HWND w : Windows()) {
        if (w->ownerThread != self || !w->instanceName || (filter && filter != w)) continue;
        const InstanceName& held = *w->instanceName;
        for (;;) {
            // The listener does not block, so once the queue is empty accept4 fails and the loop
            // ends. An interrupted call is retried, since it says nothing about who is waiting.
            int peer = accept4(held.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (peer < 0 && errno == EINTR) continue;
            if (peer < 0) break;  // nobody else waits
            // MSG_NOSIGNAL matters: an asker that has already hung up would otherwise raise
            // SIGPIPE, which by default ends the process.
            while (send(peer, held.name.data(), held.name.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
            }
            // Closing is what ends the answer: the asker reads until end of stream, and no length
            // is sent.
            close(peer);
        }
    }
}

// Binds the class's name; null when another process (or another window) holds it.
InstanceName* HoldInstanceName(const char16_t* className) {
    std::string folded = FoldedClassName(className);
    sockaddr_un address;
    socklen_t length = InstanceAddress(folded, &address);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // A name that is in use makes bind fail, which is how one holder per name is enforced. Up to
    // about 16 askers can then queue between two looks of the message pump.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return nullptr;
    }
    // Registered only after the socket listens, so the source has something to answer from the
    // start.
    detail::AddMessageSource(AnswerInstanceQueries);
    return new InstanceName{fd, std::move(folded)};
}

// Accepts null, for windows that got no name. The record must already be out of the window table,
// because AnswerInstanceQueries uses the listener of whatever it finds there.
void ReleaseInstanceName(InstanceName* held) {
    if (!held) return;
    close(held->listener);
    delete held;
}

// Whether another process of this user holds a window of the class: a process of this user
// listens under the class's name and tells the same whole class name. A name held by another
// user is not ours (and must not keep our program from starting); a holder of this user that
// does not answer in time counts as holding it.
bool HeldElsewhere(const char16_t* className) {
    std::string folded = FoldedClassName(className);
    sockaddr_un address;
    socklen_t length = InstanceAddress(folded, &address);
    // Blocking, unlike the holder's socket, so that the time limits govern connect and recv.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    SetTimeLimits(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        // ECONNREFUSED means nobody listens under the name. Other failures, such as the time limit
        // running out on a full queue, are taken as a sign of a holder.
        bool busy = errno != ECONNREFUSED;  // a full queue: the holder is there
        close(fd);
        return busy;
    }
    ucred peer{};
    socklen_t size = sizeof(peer);
    // The user id inside the socket name is plain text that any user could bind, so the kernel's
    // record of the peer's user decides.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        close(fd);
        return false;
    }
    std::string told;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return true;  // no answer in time
        }
        // The holder hung up after its answer, so the name is complete.
        if (n == 0) break;
        told.append(buffer, static_cast<size_t>(n));
        // Bounds what is read: once more bytes have come than the expected name has, the
        // comparison below must fail anyway.
        if (told.size() > folded.size()) break;  // a longer name: another class
    }
    close(fd);
    // The whole name is compared because the socket name carries only a digest of it.
    return told == folded;
}

void ApplyIcon(HWND window, const HICON__* icon) {
    // The default icon has no pixels, so choosing it leaves the window's present icon alone.
    // Message-only windows have no SDL window to put an icon on.
    if (!window->sdl || !icon || !icon->argb) return;
    // The surface borrows the icon's pixels without copying them. The pitch is width x 4 bytes, so
    // rows must be packed: a 16-pixel row takes 64 bytes.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon->argb), icon->width,
                                                              icon->height, 32, icon->width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window->sdl, surface);
    SDL_FreeSurface(surface);
}

// Needs style and coversDisplay to be up to date, so callers change those first. A caption gives a
// border except while the window covers its display.
void ApplyBorder(HWND window) {
    if (window->sdl)
        SDL_SetWindowBordered(window->sdl,
                              (window->style & WS_CAPTION) && !window->coversDisplay ? SDL_TRUE : SDL_FALSE);
}
}  // namespace

std::mutex& Lock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// The thread that first succeeds here becomes the video thread for good, so the first call belongs
// on the thread that will pump SDL events. A failure other than a missing display is not
// remembered, and the next call tries again.
bool EnsureVideo() {
    if (g_videoThread) return true;
    const char* asked = getenv("SDL_VIDEODRIVER");
    // An empty variable counts as not set.
    const bool named = asked && *asked;
    if (g_noDisplay && !named) return false;
    // The hints go before start-up because SDL reads some of them while starting. This one stops
    // SDL from raising a quit event when the last window closes.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Touches are delivered as WM_TOUCH; without this SDL would also make mouse events from them,
    // and one tap would arrive twice.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // SDL turns the screen saver off by default; here that is left to SystemParametersInfoW.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Window surfaces (GDI fills) are plain memory, as X11 gives them, never a GL texture.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    // Asked for no driver, SDL falls back to drawing nowhere when it finds no desktop: the
    // program would run on unseen. Refuse instead, so that its start-up fails, and say why once.
    const char* driver = SDL_GetCurrentVideoDriver();
    // The test applies only when no driver was named: SDL_VIDEODRIVER=dummy is a deliberate choice
    // and is accepted.
    if (!named && driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        // exchange returns the earlier value, so just the first refusal prints the message.
        if (!g_noDisplay.exchange(true)) {
            fprintf(stderr, "%s\n", detail::Utf16ToUtf8(kNoDisplay).c_str());
            fflush(stderr);
        }
        return false;
    }
    // Dropped files stay off until DragAcceptFiles asks for them.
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

// Message-only windows are skipped: their sdlId stays 0.
HWND FromSdlId(uint32_t id) {
    for (HWND w : Windows())
        if (w->sdl && w->sdlId == id) return w;
    return nullptr;
}

// The procedure is copied under the lock and called after it is released. The mutex is not
// recursive and procedures call back into these functions, so holding it here would deadlock. A
// window without a procedure falls to DefWindowProcW.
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

// Shows the cursor when the counter is 0 or more and no null cursor was set. Before the first
// choice g_cursorSet is false, so SDL's own default shows. Callers hold Lock(), since the cursor
// variables are read here.
void ApplyCursor() {
    if (!g_videoThread) return;
    bool show = g_cursorCounter >= 0 && (!g_cursorSet || g_currentCursor);
    HCURSOR cursor = g_currentCursor;
    if (show && cursor && cursor->systemCursor >= 0) {
        // The SDL cursor is made on first use and kept in the shared object, so later switches
        // reuse it.
        if (!cursor->sdlCursor)
            cursor->sdlCursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(cursor->systemCursor));
        if (cursor->sdlCursor) SDL_SetCursor(cursor->sdlCursor);
    }
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void SetDefaultCursorLocked(HWND window, LPARAM hitTest) {
    HWND live = FindLive(window);
    if (!live) return;
    // The hit-test code is the low word, read as signed because some codes are negative.
    if (static_cast<short>(LOWORD(static_cast<uintptr_t>(hitTest))) == HTCLIENT) {
        const WindowClass* c = FindClass(live->className.c_str());
        if (c && c->cursor) {
            g_currentCursor = c->cursor;
            g_cursorSet = true;
        }
    } else {
        // LoadCursorW takes no lock, so it can be called here with Lock() held; SetCursor could
        // not.
        g_currentCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
        g_cursorSet = true;
    }
    ApplyCursor();
}
}  // namespace user

using namespace user;

// Returns 0 for a missing or empty name and for a name already registered, where "Main" and "MAIN"
// count as the same. The string is copied, so the caller's buffer may go away.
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
    // Erasing shifts the later classes down, so pointers from an earlier FindClass no longer hold.
    Classes().erase(Classes().begin() + (c - Classes().data()));
    return TRUE;
}

// Supports just GCL_HICON and applies the new icon to every window of the class at once. A 0
// result is ambiguous: it means failure, or that the class had no icon.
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

// A window record of class `c`, hidden until shown, owned by the calling thread.
static HWND NewWindowRecord(const user::WindowClass& c, DWORD exStyle, LPCWSTR windowName, DWORD style) {
    HWND window = new HWND__();
    window->className = c.name;
    window->procedure = c.procedure;
    // WS_VISIBLE is held back so that ShowWindow, called at the end of creation, sees a hidden
    // window and does the whole change, including marking it for painting.
    window->style = style & ~WS_VISIBLE;
    window->exStyle = exStyle;
    window->text = windowName ? windowName : u"";
    window->ownerThread = GetCurrentThreadId();
    return window;
}

// Works in two locked steps: the first checks the class and finishes message-only windows, the
// second starts video and makes the SDL window. The record enters the table before WM_CREATE is
// sent, because Send ignores windows it cannot find there.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE, void*) {
    HWND window;
    const bool messageOnly = parent == HWND_MESSAGE;
    {
        std::lock_guard lock(Lock());
        WindowClass* c = FindClass(className);
        if (!c || width < 0 || height < 0) return nullptr;
        if (messageOnly) {
            // Only a procedure and a queue: no SDL window, no name for other processes, any thread.
            window = NewWindowRecord(*c, exStyle, windowName, style);
            window->messageOnly = true;
            Windows().push_back(window);
        }
    }
    if (messageOnly) {
        Send(window, WM_CREATE, 0, 0);
        return window;
    }
    {
        std::lock_guard lock(Lock());
        // Looked up again because the lock was released in between, and another thread may have
        // removed the class or moved the vector.
        WindowClass* c = FindClass(className);
        if (!c) return nullptr;
        if (!EnsureVideo()) return nullptr;
        // SDL windows are made on the video thread only.
        if (GetCurrentThreadId() != g_videoThread) return nullptr;
        window = NewWindowRecord(*c, exStyle, windowName, style);
        window->x = x;
        window->y = y;
        window->width = width;
        window->height = height;
        window->topmost = (exStyle & WS_EX_TOPMOST) != 0;
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (!(style & WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
        if (window->topmost) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        // A window can carry a GL context where the driver offers GL (not the dummy driver) and
        // GL is wanted; the software present still draws into it through the window surface.
        if (gpu::WindowsCarryGl() && gpu::GlAvailable()) {
            gpu::Gl_SetContextAttributes();
            flags |= SDL_WINDOW_OPENGL;
        }
        // A zero size becomes 1 for SDL, which needs a positive one, while the record keeps the 0
        // that was asked for. GetClientRect then reports 0, not 1.
        window->sdl = SDL_CreateWindow(detail::Utf16ToUtf8(window->text.c_str()).c_str(), x, y, width ? width : 1,
                                       height ? height : 1, flags);
        if (!window->sdl) {
            delete window;
            return nullptr;
        }
        window->sdlId = SDL_GetWindowID(window->sdl);
        window->instanceName = HoldInstanceName(c->name.c_str());
        ApplyIcon(window, c->icon);
        Windows().push_back(window);
    }
    // The order is creation, size, position, then showing, so the procedure knows its geometry
    // before the window is seen.
    Send(window, WM_CREATE, 0, 0);
    Send(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    Send(window, WM_MOVE, 0, MAKELPARAM(x, y));
    if (style & WS_VISIBLE) ShowWindow(window, SW_SHOW);
    return window;
}

// Null again once video runs: g_noDisplay stays set after a refusal, but a later call with a named
// driver may have succeeded.
LPCWSTR NoDisplayText() { return user::g_noDisplay && !user::VideoThread() ? user::kNoDisplay : nullptr; }

BOOL DestroyWindow(HWND window) {
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        // Only the owner thread may destroy a window. The flag makes a second call from within
        // WM_DESTROY return FALSE, which stops recursion and a double delete.
        if (!live || live->destroying || live->ownerThread != GetCurrentThreadId()) return FALSE;
        live->destroying = true;
    }
    // The procedure sees WM_DESTROY while the window still exists.
    Send(window, WM_DESTROY, 0, 0);
    Send(window, WM_NCDESTROY, 0, 0);
    // Taken out of the record before the delete, so it can be released after the lock is dropped.
    InstanceName* held;
    {
        std::lock_guard lock(Lock());
        // Messages and timers go under the same hold of the lock as the table entry, so no other
        // thread sees the window live with its queue already emptied.
        ForgetWindowLocked(window);
        auto& windows = Windows();
        for (size_t i = 0; i < windows.size(); ++i)
            if (windows[i] == window) windows.erase(windows.begin() + static_cast<long>(i));
        if (window->sdl) DestroySdlWindowLocked(window->sdl);
        held = window->instanceName;
        window->magic = 0;
        delete window;
    }
    ReleaseInstanceName(held);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    std::lock_guard lock(Lock());
    return FindLive(window) ? TRUE : FALSE;
}

// Looks at this process first, where windows being destroyed do not count and a title must match
// exactly. Only a search without a title goes on to other processes, and its result can be tested
// for null but used with no other call here. The lock is dropped first because HeldElsewhere may
// wait.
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
    return HeldElsewhere(className) ? &g_elsewhere : nullptr;
}

// Returns 0 for a dead window and then leaves *processId untouched.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live) return 0;
    if (processId) *processId = static_cast<DWORD>(getpid());
    return live->ownerThread;
}

// Returns whether the window was visible before, not whether the call worked. WM_SIZE goes out
// only when the minimised state changes: minimising twice sends it once.
BOOL ShowWindow(HWND window, int command) {
    bool wasVisible;
    WPARAM sizeKind = SIZE_RESTORED;
    bool sendSize = false;
    int width, height;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live || live->messageOnly) return FALSE;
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
                // Read before the flag changes, otherwise the change could not be seen.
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
        // The style bit follows the visible flag, so GetWindowLongW reports the current state.
        if (live->visible)
            live->style |= WS_VISIBLE;
        else
            live->style &= ~WS_VISIBLE;
        // A window that has just appeared needs its whole client area painted, whatever was marked
        // before.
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

// Calls the procedure directly instead of posting, so painting is done when this returns. The
// invalid mark is cleared by BeginPaint, not here.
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
    // Hidden windows are not raised. Message-only windows never become visible, so their null SDL
    // window does not get here.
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
    // Null when no window of the program has the focus. The w->sdl test below then keeps
    // message-only windows, whose pointer is null too, from matching.
    SDL_Window* focus = g_videoThread ? SDL_GetKeyboardFocus() : nullptr;
    for (HWND w : Windows())
        if (w->sdl && w->sdl == focus) return w;
    return nullptr;
}
// Prefers the focused window if it was made with GL, otherwise the oldest visible one that was.
// With neither, the result is null.
HWND GetGlWindow() {
    std::lock_guard lock(Lock());
    SDL_Window* focus = g_videoThread ? SDL_GetKeyboardFocus() : nullptr;
    HWND first = nullptr;
    for (HWND w : Windows()) {
        if (!w->sdl || !(SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_OPENGL)) continue;
        if (w->sdl == focus) return w;
        if (!first && w->visible) first = w;
    }
    return first;
}
BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

BOOL IsIconic(HWND window) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    return live && live->minimised ? TRUE : FALSE;
}

// Changes the geometry under the lock, then shows or hides, then sends WM_MOVE before WM_SIZE.
// Messages are sent only for values that really changed. Of the insertAfter values, just
// HWND_TOPMOST and HWND_NOTOPMOST have an effect.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    bool moved = false, sized = false;
    int newX, newY, newW, newH;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live || live->messageOnly) return FALSE;
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
                live->topmost = insertAfter == HWND_TOPMOST;
                SDL_SetWindowAlwaysOnTop(live->sdl, live->topmost ? SDL_TRUE : SDL_FALSE);
            }
        }
        if (live->coversDisplay) {
            // Over the display until full screen ends: the request is where it goes then.
            RECT& kept = live->windowedRect;
            // Moves the kept rectangle and preserves its size: {100, 100, 900, 700} moved to (50,
            // 60) becomes {50, 60, 850, 660}. No message is sent, since nothing on screen changes
            // yet.
            if (!(flags & SWP_NOMOVE)) kept = {x, y, x + kept.right - kept.left, y + kept.bottom - kept.top};
            if (!(flags & SWP_NOSIZE) && width >= 0 && height >= 0)
                kept = {kept.left, kept.top, kept.left + width, kept.top + height};
        } else if (!(flags & SWP_NOMOVE) && (x != live->x || y != live->y)) {
            // The record is updated here rather than on SDL's event, so GetWindowRect gives the
            // new position at once.
            live->x = x;
            live->y = y;
            SDL_SetWindowPosition(live->sdl, x, y);
            moved = true;
        }
        if (!live->coversDisplay && !(flags & SWP_NOSIZE) && (width != live->width || height != live->height) &&
            width >= 0 && height >= 0) {
            live->width = width;
            live->height = height;
            SDL_SetWindowSize(live->sdl, width ? width : 1, height ? height : 1);
            live->invalid = true;
            live->invalidRect = {0, 0, width, height};
            sized = true;
        }
        // Copied for the messages, because the record may not be read after the lock is released.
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
    // The null insertAfter is ignored because of SWP_NOZORDER, so the topmost state is kept.
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

// Handles GWL_STYLE and GWL_EXSTYLE and returns the old value; another index or a dead window
// gives 0.
LONG SetWindowLongW(HWND window, int index, LONG value) {
    bool show = false, leaveFullScreen = false;
    LONG previous;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live) return 0;
        if (index == GWL_STYLE) {
            // A window given a caption again is a window on the desktop, no longer over the display.
            leaveFullScreen = live->coversDisplay && (static_cast<DWORD>(value) & WS_CAPTION);
            previous = static_cast<LONG>(live->style);
            // The WS_VISIBLE bit is carried over from the old style, not taken from the value. If
            // the value asks for a hidden window to be visible, ShowWindow below sets the bit as
            // part of really showing it.
            live->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
            if (previous & static_cast<LONG>(WS_VISIBLE)) live->style |= WS_VISIBLE;
            show = (value & static_cast<LONG>(WS_VISIBLE)) && !live->visible;
            ApplyBorder(live);
        } else if (index == GWL_EXSTYLE) {
            previous = static_cast<LONG>(live->exStyle);
            live->exStyle = static_cast<DWORD>(value);
            // WS_EX_TOPMOST is another way to the state SetWindowPos changes, so the flag and SDL
            // are kept in step.
            live->topmost = (live->exStyle & WS_EX_TOPMOST) != 0;
            SDL_SetWindowAlwaysOnTop(live->sdl, live->topmost ? SDL_TRUE : SDL_FALSE);
        } else {
            return 0;
        }
    }
    // Runs after the lock is released, since it takes the lock itself. ApplyBorder above still saw
    // coversDisplay set and left the window borderless; this call clears the flag and applies the
    // border again.
    if (leaveFullScreen) user::SetWindowCoversDisplay(window, FALSE);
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

// The frame is not part of the window rectangle here, so client and window sizes are equal and the
// rectangle needs no change.
BOOL AdjustWindowRectEx(RECT* rect, DWORD, BOOL, DWORD) { return rect ? TRUE : FALSE; }

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    if (!live) return FALSE;
    live->text = text ? text : u"";
    SDL_SetWindowTitle(live->sdl, detail::Utf16ToUtf8(live->text.c_str()).c_str());
    return TRUE;
}

// Returns the number of characters copied, without the null. With the text "Hello" and maxCount 4
// it writes "Hel" and a null, and returns 3.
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
    // A null rectangle means the whole client area.
    RECT r = rect ? *rect : RECT{0, 0, live->width, live->height};
    // Several requests are merged into one bounding box: {0, 0, 10, 10} and {50, 50, 60, 60} give
    // {0, 0, 60, 60}, which also covers the space between them.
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
    // Read before the mark is cleared below; a window with nothing to paint gets an empty
    // rectangle.
    paint->rcPaint = live->invalid ? live->invalidRect : RECT{0, 0, 0, 0};
    // The device context is the window handle itself, so there is nothing for EndPaint to release.
    paint->hdc = window;
    // Cleared at the start of painting, so an InvalidateRect made while painting is kept for the
    // next WM_PAINT.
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
        // One shared object without pixels, so ApplyIcon skips it.
        static HICON__ defaultIcon;
        return &defaultIcon;
    }
    if (id > 0xFFFF) return nullptr;  // icons by name are not in our table
    return const_cast<HICON>(FindIconResource(id));
}

// Only the system arrow exists, and only with a null instance. The object is shared and not const,
// because ApplyCursor stores the SDL cursor in it.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (instance || reinterpret_cast<uintptr_t>(name) != IDC_ARROW) return nullptr;
    static HICON__ arrow{0, 0, nullptr, SDL_SYSTEM_CURSOR_ARROW, nullptr};
    return &arrow;
}

// Null hides the cursor, whatever the counter says. The previous cursor is returned so that the
// caller can put it back.
HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard lock(Lock());
    HCURSOR previous = g_currentCursor;
    g_currentCursor = cursor;
    g_cursorSet = true;
    ApplyCursor();
    return previous;
}

// Calls must balance: from 0, two hides lead to -2, and the cursor is back only after two shows.
// The result is the new count.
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
            // Reports no delay before a program may take the foreground.
            if (pvParam) *static_cast<DWORD*>(pvParam) = 0;
            return TRUE;
        case SPI_SETFOREGROUNDLOCKTIMEOUT:
            return TRUE;
        default:
            return FALSE;
    }
}

// Changes no display mode and does not read the values in devMode. With one given, the calling
// thread's visible windows are laid over their displays; with null, every covering window goes
// back, whichever thread owns it.
LONG ChangeDisplaySettingsA(void* devMode, DWORD) {
    // Handles are collected first because SetWindowCoversDisplay takes the lock itself and sends
    // messages. A window that dies in the meantime is refused there by FindLive.
    std::vector<HWND> windows;
    {
        std::lock_guard lock(Lock());
        const DWORD self = GetCurrentThreadId();
        for (HWND w : Windows())
            if (w->sdl && !w->destroying && (devMode ? w->visible && w->ownerThread == self : w->coversDisplay))
                windows.push_back(w);
    }
    for (HWND w : windows) user::SetWindowCoversDisplay(w, devMode ? TRUE : FALSE);
    return 0;
}

// Entering stores the present rectangle and takes the display's; leaving takes the stored one
// back. An 800 x 600 window at (100, 50) on a 1920 x 1080 display at the origin keeps {100, 50,
// 900, 650} and becomes {0, 0, 1920, 1080}.
BOOL user::SetWindowCoversDisplay(HWND window, BOOL cover) {
    bool moved = false, sized = false;
    RECT now{};
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        if (!live || !live->sdl) return FALSE;
        // Stops a repeated request to cover from storing the full-screen rectangle over the one to
        // return to.
        if (live->coversDisplay == (cover != FALSE)) return TRUE;
        RECT target;
        if (cover) {
            // SDL returns a negative index when it cannot tell the display; the first one is used
            // then.
            const int display = std::max(SDL_GetWindowDisplayIndex(live->sdl), 0);
            SDL_Rect bounds{};
            // Leaves before anything in the record has changed, so a failure keeps the window as
            // it was.
            if (SDL_GetDisplayBounds(display, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) return FALSE;
            live->windowedRect = {live->x, live->y, live->x + live->width, live->y + live->height};
            target = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
        } else {
            target = live->windowedRect;
        }
        // Set before ApplyBorder, which reads it to decide on the border.
        live->coversDisplay = cover != FALSE;
        ApplyBorder(live);
        moved = target.left != live->x || target.top != live->y;
        sized = target.right - target.left != live->width || target.bottom - target.top != live->height;
        live->x = target.left;
        live->y = target.top;
        live->width = target.right - target.left;
        live->height = target.bottom - target.top;
        SDL_SetWindowPosition(live->sdl, live->x, live->y);
        SDL_SetWindowSize(live->sdl, live->width ? live->width : 1, live->height ? live->height : 1);
        if (sized) {
            live->invalid = true;
            live->invalidRect = {0, 0, live->width, live->height};
        }
        // Here right and bottom hold the width and height, not edges; WM_SIZE below takes them
        // that way.
        now = {live->x, live->y, live->width, live->height};
    }
    if (moved) Send(window, WM_MOVE, 0, MAKELPARAM(now.left, now.top));
    if (sized) Send(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(now.right, now.bottom));
    return TRUE;
}

BOOL RegisterTouchWindow(HWND window, ULONG) { return IsWindow(window); }
BOOL UnregisterTouchWindow(HWND window) { return IsWindow(window); }
// Clears the flags even for a dead window; any live window counts as a touch window, registered or
// not.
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

bool WindowCarriesGl(HWND window) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    return live && live->sdl && (SDL_GetWindowFlags(live->sdl) & SDL_WINDOW_OPENGL) != 0;
}
void InvalidatePart(HWND window, const RECT& rect) { InvalidateRect(window, &rect, FALSE); }
int CursorCounter() {
    std::lock_guard lock(Lock());
    return g_cursorCounter;
}
// SDL_QUERY asks for the state without changing it.
bool CursorShown() { return VideoThread() && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }
// Gives the name without the leading zero byte that InstanceAddress puts before it.
std::string InstanceSocketName(LPCWSTR className) { return user::InstanceSocketName(FoldedClassName(className)); }
}  // namespace test

}  // namespace win
