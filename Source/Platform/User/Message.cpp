// Posted-message queues, the translation of SDL events into messages, window timers and the key
// and cursor state.
#include "Platform/User/UserInternal.h"

#include "Platform/Gdi/Gdi.h"
#include "Platform/Imm/Imm.h"
#include "Platform/Kernel/File.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

namespace win {
namespace user {
namespace {
// Gives each thread a message queue and fills it from SDL, from the program's own posts and from
// timers. On the video thread PumpSdl takes events from SDL, translates them under Lock(), and
// sends the urgent ones straight to window procedures after releasing it; the rest wait in the
// owner thread's queue. PeekMessageW then looks at posted messages, the quit flag, pending paints
// and due timers, in that order. Queues, timers, key state, cursor and IME state are shared
// between threads, so functions whose names end in Locked expect the caller to hold Lock().
struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC function;
    DWORD due;
    DWORD thread;
};

// Quit is a flag beside the queue rather than an entry in it, so WM_QUIT comes out only when no
// posted message matches. A second PostQuitMessage before it is taken just replaces the exit code.
struct ThreadQueue {
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
};

// Heap-allocated and not deleted, so the map remains usable while static destructors run at exit.
// Indexing it creates a thread's queue on first use, which lets messages be posted to a thread
// that has not peeked yet.
std::map<DWORD, ThreadQueue>& Queues() {
    static auto* queues = new std::map<DWORD, ThreadQueue>();
    return *queues;
}
std::vector<Timer>& Timers() {
    static auto* timers = new std::vector<Timer>();
    return *timers;
}

// Indexed by virtual key: bit 0x80 means the key is down, bit 0x01 flips with each new press.
BYTE g_keys[256];
POINT g_cursor{0, 0};
ImeState g_ime;

DWORD Modifiers() {
    return ((g_keys[VK_SHIFT] & 0x80) ? MSG_MODIFIER_SHIFT : 0) |
           ((g_keys[VK_CONTROL] & 0x80) ? MSG_MODIFIER_CONTROL : 0) | ((g_keys[VK_MENU] & 0x80) ? MSG_MODIFIER_ALT : 0);
}

// Time, cursor position and modifiers are captured here, when the message is made.
// TranslateMessage can therefore tell whether Ctrl was down at the key press even if it has been
// released since.
MSG Make(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{window, message, wParam, lParam, timeGetTime(), g_cursor, Modifiers()};
    return msg;
}

// Zero for both limits means no filter; equal nonzero limits pick out a single message.
bool InRange(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0) return true;
    return message >= low && message <= high;
}

// A null filter also accepts messages without a window, while HWND_THREAD_MESSAGES accepts nothing
// but those.
bool Matches(const MSG& msg, HWND filter) {
    if (!filter) return true;
    if (filter == HWND_THREAD_MESSAGES) return msg.hwnd == nullptr;
    return msg.hwnd == filter;
}

// Virtual key of a (positional) SDL scancode, as a Japanese 106-key layout reports it.
int VirtualKey(SDL_Scancode code) {
    // These ranges rely on SDL numbering the keys consecutively: C lies two after A, giving 'A' +
    // 2 = 'C'. SDL places 0 after 9 in both digit rows, so the zeros are handled in the switch
    // instead.
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return 'A' + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return '1' + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return 0x70 + (code - SDL_SCANCODE_F1);
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) return 0x61 + (code - SDL_SCANCODE_KP_1);
    switch (code) {
        case SDL_SCANCODE_0: return '0';
        case SDL_SCANCODE_KP_0: return 0x60;
        case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
        case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
        case SDL_SCANCODE_BACKSPACE: return VK_BACK;
        case SDL_SCANCODE_TAB: return VK_TAB;
        case SDL_SCANCODE_SPACE: return VK_SPACE;
        case SDL_SCANCODE_MINUS: return 0xBD;        // VK_OEM_MINUS
        case SDL_SCANCODE_EQUALS: return 0xDE;       // VK_OEM_7 (^ on the JP layout)
        case SDL_SCANCODE_LEFTBRACKET: return 0xC0;  // VK_OEM_3 (@)
        case SDL_SCANCODE_RIGHTBRACKET: return 0xDB; // VK_OEM_4 ([)
        case SDL_SCANCODE_BACKSLASH: case SDL_SCANCODE_NONUSHASH: return 0xDD;  // VK_OEM_6 (])
        case SDL_SCANCODE_SEMICOLON: return 0xBB;    // VK_OEM_PLUS (;)
        case SDL_SCANCODE_APOSTROPHE: return 0xBA;   // VK_OEM_1 (:)
        case SDL_SCANCODE_GRAVE: return 0xF4;        // half-width/full-width (Kanji)
        case SDL_SCANCODE_COMMA: return 0xBC;
        case SDL_SCANCODE_PERIOD: return 0xBE;
        case SDL_SCANCODE_SLASH: return 0xBF;
        case SDL_SCANCODE_INTERNATIONAL1: return 0xE2;  // VK_OEM_102 (\ _)
        case SDL_SCANCODE_INTERNATIONAL2: return 0xF2;  // katakana/hiragana (Kana)
        case SDL_SCANCODE_INTERNATIONAL3: return 0xDC;  // VK_OEM_5 (yen)
        case SDL_SCANCODE_INTERNATIONAL4: return 0x1C;  // VK_CONVERT
        case SDL_SCANCODE_INTERNATIONAL5: return 0x1D;  // VK_NONCONVERT
        case SDL_SCANCODE_CAPSLOCK: return 0x14;
        case SDL_SCANCODE_PRINTSCREEN: return 0x2C;
        case SDL_SCANCODE_SCROLLLOCK: return 0x91;
        case SDL_SCANCODE_PAUSE: return 0x13;
        case SDL_SCANCODE_INSERT: return 0x2D;
        case SDL_SCANCODE_HOME: return VK_HOME;
        case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
        case SDL_SCANCODE_DELETE: return VK_DELETE;
        case SDL_SCANCODE_END: return VK_END;
        case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
        case SDL_SCANCODE_RIGHT: return VK_RIGHT;
        case SDL_SCANCODE_LEFT: return VK_LEFT;
        case SDL_SCANCODE_DOWN: return VK_DOWN;
        case SDL_SCANCODE_UP: return VK_UP;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 0x90;
        case SDL_SCANCODE_KP_DIVIDE: return 0x6F;
        case SDL_SCANCODE_KP_MULTIPLY: return 0x6A;
        case SDL_SCANCODE_KP_MINUS: return 0x6D;
        case SDL_SCANCODE_KP_PLUS: return 0x6B;
        case SDL_SCANCODE_KP_PERIOD: return 0x6E;
        case SDL_SCANCODE_APPLICATION: return 0x5D;
        case SDL_SCANCODE_LCTRL: return VK_LCONTROL;
        case SDL_SCANCODE_RCTRL: return VK_RCONTROL;
        case SDL_SCANCODE_LSHIFT: return VK_LSHIFT;
        case SDL_SCANCODE_RSHIFT: return VK_RSHIFT;
        case SDL_SCANCODE_LALT: return VK_LMENU;
        case SDL_SCANCODE_RALT: return VK_RMENU;
        case SDL_SCANCODE_LGUI: return 0x5B;
        case SDL_SCANCODE_RGUI: return 0x5C;
        default: return 0;
    }
}

// The generic key of a left/right pair, which the window messages carry.
int GenericKey(int vk) {
    switch (vk) {
        case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
        case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
        case VK_LMENU: case VK_RMENU: return VK_MENU;
        default: return vk;
    }
}

// The down bit of the generic key comes from the pair alone, and its toggle bit is kept. With both
// Shift keys held, releasing the left one leaves VK_SHIFT at 0x80 because the right one is still
// down.
void UpdatePairKey(int generic, int left, int right) {
    bool down = (g_keys[left] & 0x80) || (g_keys[right] & 0x80);
    g_keys[generic] = static_cast<BYTE>((g_keys[generic] & 0x01) | (down ? 0x80 : 0));
}

// The message goes to the queue of the thread that owns the window, which need not be the thread
// pumping SDL. A null window is ignored.
void PostToWindowLocked(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window) PostLocked(window->ownerThread, Make(window, message, wParam, lParam));
}

// A message recorded under the lock and delivered by PumpSdl after the lock is released, so that
// window procedures do not run inside it.
struct Sent {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

void ClientPoint(HWND window, int x, int y, LPARAM* lParam) {
    *lParam = MAKELPARAM(x, y);
    // Client coordinates plus the window's position give the screen position: (10, 20) in a window
    // at (100, 50) puts the cursor at (110, 70). Callers do this before testing for a disabled
    // window, so the cursor is tracked there too.
    SetCursorScreenPos(window->x + x, window->y + y);
}

// The desktop may have changed its size or depth: every window hears of the current format
// (windows compare it with what they show).
void PostDisplayChangeLocked() {
    HDC screen = GetDC(nullptr);
    int bits = GetDeviceCaps(screen, BITSPIXEL);
    int width = GetDeviceCaps(screen, HORZRES), height = GetDeviceCaps(screen, VERTRES);
    for (HWND w : LiveWindows())
        PostToWindowLocked(w, WM_DISPLAYCHANGE, static_cast<WPARAM>(bits), MAKELPARAM(width, height));
}

// Turns one SDL event into posted messages (queued at once) and sent ones (returned, to be
// delivered once the lock is released).
void TranslateSdlEventLocked(const SDL_Event& e, std::vector<Sent>* sent) {
    auto windowOf = [](uint32_t id) { return FromSdlId(id); };
    switch (e.type) {
        case SDL_QUIT:
            // The desktop asked the program to end (a signal, the session): close every window.
            for (HWND w : LiveWindows()) PostToWindowLocked(w, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT: {
            HWND w = windowOf(e.window.windowID);
            if (!w) break;
            switch (e.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    // ShowModal disables an owner that was passed to the message box, so a close
                    // request for it is dropped while the box is up.
                    if (!w->disabled) PostToWindowLocked(w, WM_CLOSE, 0, 0);
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    // The application message comes before the window's activation here; on focus
                    // loss the order is reversed.
                    sent->push_back({w, WM_ACTIVATEAPP, 1, 0});
                    sent->push_back({w, WM_ACTIVATE, WA_ACTIVE, 0});
                    sent->push_back({w, WM_IME_SETCONTEXT, 1, 0});
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    sent->push_back({w, WM_ACTIVATE, WA_INACTIVE, 0});
                    sent->push_back({w, WM_ACTIVATEAPP, 0, 0});
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    // The flag makes each transition report once. A repeated minimise event sends
                    // nothing, and neither does a restore or maximise of a window that was not
                    // minimised.
                    if (!w->minimised) {
                        w->minimised = true;
                        sent->push_back({w, WM_SIZE, SIZE_MINIMIZED, 0});
                        // The high word of 1 marks the window as minimised:
                        // MAKEWPARAM(WA_INACTIVE, 1) is 0x10000.
                        sent->push_back({w, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1), 0});
                    }
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    if (w->minimised) {
                        w->minimised = false;
                        sent->push_back({w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->width, w->height)});
                        sent->push_back({w, WM_ACTIVATE, WA_ACTIVE, 0});
                    }
                    break;
                case SDL_WINDOWEVENT_MOVED:
                    // An event that repeats the stored position is silent. The stored values
                    // change before the message is sent, so a handler that reads the window finds
                    // the new ones; the size case below works the same way.
                    if (w->x != e.window.data1 || w->y != e.window.data2) {
                        w->x = e.window.data1;
                        w->y = e.window.data2;
                        sent->push_back({w, WM_MOVE, 0, MAKELPARAM(w->x, w->y)});
                    }
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    if (w->width != e.window.data1 || w->height != e.window.data2) {
                        w->width = e.window.data1;
                        w->height = e.window.data2;
                        sent->push_back({w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->width, w->height)});
                    }
                    break;
                case SDL_WINDOWEVENT_DISPLAY_CHANGED: PostDisplayChangeLocked(); break;
                case SDL_WINDOWEVENT_EXPOSED:
                    // Nothing is posted here. SyntheticLocked produces WM_PAINT from this flag, so
                    // several exposures before the next paint collapse into one message.
                    w->invalid = true;
                    w->invalidRect = {0, 0, w->width, w->height};
                    break;
                default: break;
            }
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            HWND w = windowOf(e.key.windowID);
            int vk = VirtualKey(e.key.keysym.scancode);
            if (!vk) break;
            bool down = e.type == SDL_KEYDOWN;
            // Must be read before SetKeyState overwrites it. It tells an auto-repeat from a first
            // press.
            bool wasDown = (g_keys[vk] & 0x80) != 0;
            // Comes before the window test so that the key state follows the keyboard even when no
            // window, or a disabled one, would receive the message.
            SetKeyState(vk, down);
            if (!w || w->disabled) break;
            bool alt = (g_keys[VK_MENU] & 0x80) != 0;
            int generic = GenericKey(vk);
            // Alt's state was already updated above, so when Alt itself is released alt is false;
            // the VK_MENU test is what still makes that a WM_SYSKEYUP.
            UINT message = down ? (alt || generic == VK_MENU ? WM_SYSKEYDOWN : WM_KEYDOWN)
                                : (alt || generic == VK_MENU ? WM_SYSKEYUP : WM_KEYUP);
            // Repeat count 1, scancode in bits 16 to 23, previous state in bit 30, release in bit
            // 31. For SDL's A key, scancode 4, a first press gives 0x00040001, a repeat 0x40040001
            // and a release 0xC0040001.
            LPARAM lParam = 1 | (static_cast<LPARAM>(e.key.keysym.scancode & 0xFF) << 16);
            if (wasDown) lParam |= 1 << 30;
            if (!down) lParam |= static_cast<LPARAM>(3u << 30);
            PostToWindowLocked(w, message, static_cast<WPARAM>(generic), lParam);
            break;
        }
        case SDL_TEXTINPUT: {
            HWND w = windowOf(e.text.windowID);
            if (!w || w->disabled) break;
            std::u16string text = Utf8ToUtf16(e.text.text);
            // Text that ends a composition is stored as the IME result and announced by
            // WM_IME_COMPOSITION, without WM_CHAR. The state is filled before the messages are
            // posted, because a program reads it only when it handles them.
            if (g_ime.composing) {
                g_ime.composing = false;
                g_ime.composition.clear();
                g_ime.cursor = 0;
                g_ime.result = text;
                PostToWindowLocked(w, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
                PostToWindowLocked(w, WM_IME_ENDCOMPOSITION, 0, 0);
            } else {
                // One message goes out for each UTF-16 unit, so a character outside the basic
                // plane arrives as two WM_CHAR messages.
                for (char16_t unit : text) PostToWindowLocked(w, WM_CHAR, unit, 1);
            }
            break;
        }
        case SDL_TEXTEDITING: {
            HWND w = windowOf(e.edit.windowID);
            if (!w || w->disabled || !g_ime.enabled) break;
            std::u16string text = Utf8ToUtf16(e.edit.text);
            // An empty edit must not start a composition. During one it passes through and reports
            // an empty string, and composing stays set until SDL_TEXTINPUT arrives.
            if (text.empty() && !g_ime.composing) break;
            if (!g_ime.composing) {
                g_ime.composing = true;
                PostToWindowLocked(w, WM_IME_STARTCOMPOSITION, 0, 0);
            }
            g_ime.composition = text;
            g_ime.cursor = e.edit.start;
            PostToWindowLocked(w, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPATTR);
            break;
        }
        case SDL_MOUSEMOTION: {
            HWND w = windowOf(e.motion.windowID);
            if (!w) break;
            LPARAM lParam;
            ClientPoint(w, e.motion.x, e.motion.y, &lParam);
            if (!w->disabled) PostToWindowLocked(w, WM_MOUSEMOVE, 0, lParam);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            HWND w = windowOf(e.button.windowID);
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            int vk;
            UINT message;
            switch (e.button.button) {
                case SDL_BUTTON_LEFT: vk = VK_LBUTTON; message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
                case SDL_BUTTON_RIGHT: vk = VK_RBUTTON; message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
                case SDL_BUTTON_MIDDLE: vk = VK_MBUTTON; message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
                // Other buttons leave without touching the key state, since neither vk nor message
                // has been set for them.
                default: return;
            }
            SetKeyState(vk, down);
            if (!w) break;
            LPARAM lParam;
            ClientPoint(w, e.button.x, e.button.y, &lParam);
            if (!w->disabled) PostToWindowLocked(w, message, 0, lParam);
            break;
        }
        case SDL_DISPLAYEVENT:
            PostDisplayChangeLocked();
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
            TranslateFingerEventLocked(e.tfinger, e.type);
            break;
        case SDL_MOUSEWHEEL: {
            HWND w = windowOf(e.wheel.windowID);
            // One wheel step is 120 units: y = -2 puts -240 in the high word. The position is the
            // last recorded screen position, unlike the client coordinates of the other mouse
            // messages.
            if (w && !w->disabled) PostToWindowLocked(w, WM_MOUSEWHEEL, MAKEWPARAM(0, e.wheel.y * 120), MAKELPARAM(g_cursor.x, g_cursor.y));
            break;
        }
        default: break;
    }
}

// Reads what SDL has (on the video thread only) and delivers the sent messages.
void PumpSdl() {
    // SDL requires events to be pumped on the thread that set up video. Any other thread returns
    // here and works with what is already queued.
    if (!VideoThread() || GetCurrentThreadId() != VideoThread()) return;
    SDL_PumpEvents();
    SDL_Event events[64];
    for (;;) {
        int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            // Events are translated one at a time, and the messages sent for one are delivered
            // before the next is translated. A handler's changes to a window, such as disabling
            // it, thus already count for the following event.
            std::vector<Sent> sent;
            {
                std::lock_guard lock(Lock());
                TranslateSdlEventLocked(events[i], &sent);
            }
            for (const Sent& s : sent) Send(s.window, s.message, s.wParam, s.lParam);
        }
    }
}

// A WM_PAINT for a window of the thread that needs painting (when paint is asked for), or a due
// timer (Lock() held).
bool SyntheticLocked(MSG* msg, HWND filter, UINT low, UINT high, bool remove, bool paint) {
    DWORD thread = GetCurrentThreadId();
    if (paint && InRange(WM_PAINT, low, high)) {
        for (HWND w : LiveWindows()) {
            // Hidden and minimised windows keep their invalid flag, so their paint comes once they
            // are shown again.
            if ( w->ownerThread != thread || !w->invalid || !w->visible || w->minimised) continue;
            if (filter && filter != w) continue;
            *msg = Make(w, WM_PAINT, 0, 0);
            return true;  // stays until the window is validated (BeginPaint or DefWindowProcW)
        }
    }
    if (InRange(WM_TIMER, low, high)) {
        DWORD now = timeGetTime();
        for (Timer& t : Timers()) {
            // The signed difference survives the wrap of the 32-bit millisecond clock. With now at
            // 0xFFFFFFF0 and due at 5, it is -21, so the timer is correctly still pending.
            if (t.thread != thread || static_cast<int32_t>(now - t.due) < 0) continue;
            if (filter == HWND_THREAD_MESSAGES ? t.window != nullptr : (filter && filter != t.window)) continue;
            *msg = Make(t.window, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.function));
            // Rearmed from now rather than from the old due time, so missed ticks collapse. A 50
            // ms timer due at 1000 but taken at 1180 fires once and is next due at 1230. A peek
            // without removal leaves it due.
            if (remove) t.due = now + t.elapse;
            return true;
        }
    }
    return false;
}
}  // namespace

void PostLocked(DWORD threadId, const MSG& msg) { Queues()[threadId].posted.push_back(msg); }

// Drops a window's queued messages and timers from every thread's data, so that none of them is
// handed out later with this handle.
void ForgetWindowLocked(HWND window) {
    for (auto& [thread, queue] : Queues()) {
        (void)thread;
        auto& posted = queue.posted;
        posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
                     posted.end());
    }
    auto& timers = Timers();
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.window == window; }),
                 timers.end());
}

void SetKeyState(int vk, bool down) {
    // Zero is also what VirtualKey returns for an unmapped key, so it must not reach the table.
    if (vk <= 0 || vk > 255) return;
    BYTE& key = g_keys[vk];
    // Only a change from up to down flips the bit; auto-repeat leaves it alone.
    if (down && !(key & 0x80)) key ^= 0x01;  // each press toggles
    key = static_cast<BYTE>((key & 0x01) | (down ? 0x80 : 0));
    UpdatePairKey(VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
    UpdatePairKey(VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
    UpdatePairKey(VK_MENU, VK_LMENU, VK_RMENU);
}

void SetCursorScreenPos(int x, int y) { g_cursor = {x, y}; }

ImeState& Ime() { return g_ime; }

std::u16string Utf8ToUtf16(const char* text) { return detail::Utf8ToUtf16(text ? text : ""); }
}  // namespace user

using namespace user;

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(Lock());
    if (!window) {
        // Without a window the message goes to the calling thread itself. DispatchMessageW does
        // not deliver such messages to a procedure, so the message loop has to handle them.
        PostLocked(GetCurrentThreadId(), Make(nullptr, message, wParam, lParam));
        return TRUE;
    }
    HWND live = FindLive(window);
    if (!live) return FALSE;
    PostLocked(live->ownerThread, Make(live, message, wParam, lParam));
    return TRUE;
}

// The thread id is not checked: for a thread without a queue one is created, and the message waits
// there.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(Lock());
    PostLocked(threadId, Make(nullptr, message, wParam, lParam));
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    std::lock_guard lock(Lock());
    ThreadQueue& queue = Queues()[GetCurrentThreadId()];
    queue.quit = true;
    queue.quitCode = exitCode;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Send(window, message, wParam, lParam);
}

namespace detail {
namespace {
constexpr int kMaxSources = 8;
std::atomic<MessageSource> g_sources[kMaxSources];
std::atomic<int> g_sourceCount{0};
std::mutex g_sourceAddLock;
}  // namespace

// Writers take turns through the mutex, while readers take no lock. Registering the same source
// twice has no effect, and once all eight slots are used further sources are not added.
void AddMessageSource(MessageSource source) {
    std::lock_guard lock(g_sourceAddLock);
    int count = g_sourceCount.load();
    for (int i = 0; i < count; ++i)
        if (g_sources[i].load() == source) return;
    if (count == kMaxSources) return;
    // The slot is filled before the count is raised, so a reader that sees the new count in
    // AskSources also sees the source.
    g_sources[count].store(source);
    g_sourceCount.store(count + 1);
}

static void AskSources(HWND filter) {
    if (filter == HWND_THREAD_MESSAGES) return;
    int count = g_sourceCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) g_sources[i].load(std::memory_order_relaxed)(filter);
}
}  // namespace detail

BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!msg) return FALSE;
    // PM_QS_POSTMESSAGE combines several bits, so the whole mask is compared. Such a peek skips
    // SDL and WM_PAINT, but due timers are still returned.
    const bool postedOnly = (removeFlags & PM_QS_POSTMESSAGE) == PM_QS_POSTMESSAGE;
    if (!postedOnly) PumpSdl();
    // Runs before the lock is taken and before the queue is searched, so a message posted by a
    // source can be found by this same peek.
    detail::AskSources(window);
    bool remove = (removeFlags & PM_REMOVE) != 0;
    std::lock_guard lock(Lock());
    ThreadQueue& queue = Queues()[GetCurrentThreadId()];
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!Matches(*it, window) || !InRange(it->message, filterMin, filterMax)) continue;
        *msg = *it;
        // Erasing invalidates the iterator, so the function has to return without continuing the
        // loop.
        if (remove) queue.posted.erase(it);
        return TRUE;
    }
    if (queue.quit && (!window || window == HWND_THREAD_MESSAGES) && InRange(WM_QUIT, filterMin, filterMax)) {
        *msg = Make(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        // Clearing the flag delivers WM_QUIT once per PostQuitMessage. ShowModal relies on this:
        // it takes the quit, then posts it again for its caller's loop.
        if (remove) queue.quit = false;
        return TRUE;
    }
    return SyntheticLocked(msg, window, filterMin, filterMax, remove, !postedOnly) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    // Control characters: SDL's text input never carries them.
    int vk = static_cast<int>(msg->wParam);
    // Zero stands for no character. Plain letters and digits end up here, as SDL_TEXTINPUT already
    // supplies their WM_CHAR.
    int ch = 0;
    std::lock_guard lock(Lock());
    bool control = (msg->modifiers & MSG_MODIFIER_CONTROL) != 0;
    // The named keys come first, then Ctrl with a letter: Ctrl+C gives 67 - 65 + 1 = 3. For Alt
    // combinations letters become lower case, so F gives 70 + 32 = 102, and digits stay as they
    // are.
    if (vk == VK_BACK) ch = 8;
    else if (vk == VK_TAB) ch = 9;
    else if (vk == VK_RETURN) ch = 13;
    else if (vk == VK_ESCAPE) ch = 27;
    else if (control && vk >= 'A' && vk <= 'Z') ch = vk - 'A' + 1;
    else if (msg->message == WM_SYSKEYDOWN && vk >= 0x30 && vk <= 0x5A) ch = vk + ((vk >= 'A') ? 32 : 0);
    if (!ch || !msg->hwnd) return FALSE;
    HWND live = FindLive(msg->hwnd);
    if (!live) return FALSE;
    UINT message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // The character comes next, ahead of anything posted later.
    auto& posted = Queues()[live->ownerThread].posted;
    posted.push_front(Make(live, message, static_cast<WPARAM>(ch), msg->lParam));
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) return 0;
    // A timer with its own function bypasses the window procedure. This test precedes the one for
    // a null window because timers set without a window arrive with none.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, timeGetTime());
        return 0;
    }
    if (!msg->hwnd) return 0;
    return Send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of wParam are masked off before comparing: 0xF061 still counts as
            // SC_CLOSE, 0xF060.
            if ((wParam & 0xFFF0) == SC_CLOSE) PostMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        case WM_PAINT: {
            std::lock_guard lock(Lock());
            // Without this, a window that leaves WM_PAINT to the default handling would be offered
            // the same paint on each peek.
            if (HWND live = FindLive(window)) live->invalid = false;
            return 0;
        }
        case WM_SETCURSOR: {
            std::lock_guard lock(Lock());
            SetDefaultCursorLocked(window, lParam);
            return 1;
        }
        default:
            return 0;
    }
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC function) {
    std::lock_guard lock(Lock());
    if (window && !FindLive(window)) return 0;
    // Shorter intervals, zero included, are raised to 10 ms.
    if (elapse < 10) elapse = 10;
    DWORD thread = window ? window->ownerThread : GetCurrentThreadId();
    for (Timer& t : Timers())
        if (t.window == window && t.id == id && window) {
            // Setting a window's timer again under the same id restarts it in place instead of
            // adding a second one.
            t.elapse = elapse;
            t.function = function;
            t.due = timeGetTime() + elapse;
            return id;
        }
    if (!window) {
        // A timer without a window ignores the id passed in and gets a fresh one, starting at
        // 0x8001. KillTimer needs that returned id together with a null window.
        static UINT_PTR nextThreadTimer = 0x8000;
        id = ++nextThreadTimer;
    }
    Timers().push_back({window, id, elapse, function, timeGetTime() + elapse, thread});
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    std::lock_guard lock(Lock());
    auto& timers = Timers();
    for (size_t i = 0; i < timers.size(); ++i)
        if (timers[i].window == window && timers[i].id == id) {
            timers.erase(timers.begin() + static_cast<long>(i));
            return TRUE;
        }
    return FALSE;
}

BOOL GetKeyboardState(BYTE keyState[256]) {
    if (!keyState) return FALSE;
    // Pumping first brings the table up to date for a program that polls keys without running a
    // message loop. Off the video thread this does nothing.
    PumpSdl();
    std::lock_guard lock(Lock());
    memcpy(keyState, g_keys, 256);
    return TRUE;
}

SHORT GetAsyncKeyState(int virtualKey) {
    if (virtualKey <= 0 || virtualKey > 255) return 0;
    PumpSdl();
    std::lock_guard lock(Lock());
    // Only the down state is reported, in the sign bit, so a pressed key gives a negative value;
    // the toggle bit is left out.
    return (g_keys[virtualKey] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

// Does not pump SDL, so this is the position recorded by the last translated event or
// SetCursorScreenPos call.
BOOL GetCursorPos(POINT* point) {
    if (!point) return FALSE;
    std::lock_guard lock(Lock());
    *point = g_cursor;
    return TRUE;
}

namespace test {
// Ties the test interface's own constants to SDL's, so that a mismatch stops the build.
static_assert(kScancodeCount == SDL_NUM_SCANCODES);
int VirtualKeyOfScancode(int sdlScancode) {
    if (sdlScancode < 0 || sdlScancode >= kScancodeCount) return 0;
    return VirtualKey(static_cast<SDL_Scancode>(sdlScancode));
}

static_assert(kWindowEventMoved == SDL_WINDOWEVENT_MOVED && kWindowEventMinimized == SDL_WINDOWEVENT_MINIMIZED && kWindowEventRestored == SDL_WINDOWEVENT_RESTORED &&
              kWindowEventFocusGained == SDL_WINDOWEVENT_FOCUS_GAINED &&
              kWindowEventFocusLost == SDL_WINDOWEVENT_FOCUS_LOST && kWindowEventClose == SDL_WINDOWEVENT_CLOSE);

static uint32_t SdlIdOf(HWND window) {
    std::lock_guard lock(Lock());
    HWND live = FindLive(window);
    return live ? live->sdlId : 0;
}

// Goes through SDL's queue and is therefore translated like real input, at the next PumpSdl on the
// video thread rather than during this call. SDL_PushEvent copies the event, so a local one will
// do.
void PushKeyEvent(HWND window, int sdlScancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SdlIdOf(window);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sdlScancode);
    SDL_PushEvent(&e);
}

void PushTextEvent(HWND window, const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SdlIdOf(window);
    // Text longer than the event's fixed array is cut off to fit with its terminator.
    SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
    SDL_PushEvent(&e);
}

void PushMouseButtonEvent(HWND window, int sdlButton, bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SdlIdOf(window);
    e.button.button = static_cast<Uint8>(sdlButton);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

void PushMouseMotionEvent(HWND window, int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SdlIdOf(window);
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
}

void PushMouseWheelEvent(HWND window, int clicks) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SdlIdOf(window);
    e.wheel.y = clicks;
    SDL_PushEvent(&e);
}

void PushTextEditingEvent(HWND window, const char* utf8, int cursor) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = SdlIdOf(window);
    SDL_strlcpy(e.edit.text, utf8, sizeof(e.edit.text));
    e.edit.start = cursor;
    SDL_PushEvent(&e);
}

// The translator looks only at the event type, so this leads to WM_DISPLAYCHANGE for the live
// windows whatever the other fields hold.
void PushDisplayEvent() {
    SDL_Event e{};
    e.type = SDL_DISPLAYEVENT;
    e.display.display = 0;
    e.display.event = SDL_DISPLAYEVENT_CONNECTED;
    SDL_PushEvent(&e);
}

void PushQuitEvent() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

void PushWindowEvent(HWND window, int sdlWindowEvent, int data1, int data2) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SdlIdOf(window);
    e.window.event = static_cast<Uint8>(sdlWindowEvent);
    e.window.data1 = data1;
    e.window.data2 = data2;
    SDL_PushEvent(&e);
}
}  // namespace test

}  // namespace win
