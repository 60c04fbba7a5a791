// Touch input: the fingers SDL reports, handed to the window as WM_TOUCH with a handle to a
// snapshot of every finger, which GetTouchInputInfo copies and CloseTouchInputHandle frees.
#include "Platform/User/UserInternal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace win {
namespace user {
namespace {
struct Finger {
    SDL_TouchID device;
    SDL_FingerID id;
    DWORD touchId;
    LONG x, y;  // desktop pixels × 100
};

// The vector is allocated once and never deleted, so no destructor runs at exit and late callers
// still find it valid. Order is touch-down order, which decides the primary finger.
std::vector<Finger>& Fingers() {
    static auto* fingers = new std::vector<Finger>();
    return *fingers;
}
std::map<uintptr_t, std::vector<TOUCHINPUT>>& Snapshots() {
    static auto* snapshots = new std::map<uintptr_t, std::vector<TOUCHINPUT>>();
    return *snapshots;
}
// Incremented before use, so the first handle is 1 and a stored snapshot does not get the null
// handle.
uintptr_t g_nextHandle = 0;
DWORD g_nextTouchId = 0;

// The caller must already hold Lock(). The snapshot stays in the map until CloseTouchInputHandle
// erases it.
HTOUCHINPUT StoreLocked(std::vector<TOUCHINPUT> inputs) {
    uintptr_t handle = ++g_nextHandle;
    Snapshots()[handle] = std::move(inputs);
    return reinterpret_cast<HTOUCHINPUT>(handle);
}
}  // namespace

void TranslateFingerEventLocked(const SDL_TouchFingerEvent& finger, uint32_t eventType) {
    HWND window = finger.windowID ? FromSdlId(finger.windowID) : nullptr;
    // An event without a known window goes to the first live window; with none left it is dropped.
    if (!window && !LiveWindows().empty()) window = LiveWindows().front();
    if (!window) return;
    auto& fingers = Fingers();
    auto it = std::find_if(fingers.begin(), fingers.end(),
                           [&](const Finger& f) { return f.device == finger.touchId && f.id == finger.fingerId; });
    // SDL gives fractions of the window: with x 100, width 800 and finger.x 0.5, the result is
    // (100 + 400) * 100 = 50000.
    LONG x = static_cast<LONG>((window->x + finger.x * window->width) * 100);
    LONG y = static_cast<LONG>((window->y + finger.y * window->height) * 100);
    if (it == fingers.end()) {
        // A lift for a finger not in the list is ignored, while a motion for one adds it like a
        // touch.
        if (eventType == SDL_FINGERUP) return;
        fingers.push_back({finger.touchId, finger.fingerId, g_nextTouchId++, x, y});
        // push_back may reallocate and invalidate the old iterator, and the loop below compares
        // against this one.
        it = fingers.end() - 1;
    } else {
        it->x = x;
        it->y = y;
    }
    DWORD now = timeGetTime();
    std::vector<TOUCHINPUT> inputs;
    for (const Finger& f : fingers) {
        TOUCHINPUT input{};
        input.x = f.x;
        input.y = f.y;
        input.dwID = f.touchId;
        input.dwTime = now;
        // Fingers other than the one that caused the event are reported as moves, even if they
        // stayed still.
        input.dwFlags = TOUCHEVENTF_INRANGE | TOUCHEVENTF_MOVE;
        if (&f == &*it) {
            if (eventType == SDL_FINGERDOWN) input.dwFlags = TOUCHEVENTF_INRANGE | TOUCHEVENTF_DOWN;
            if (eventType == SDL_FINGERUP) input.dwFlags = TOUCHEVENTF_UP;
        }
        if (&f == &fingers.front()) input.dwFlags |= TOUCHEVENTF_PRIMARY;
        inputs.push_back(input);
    }
    // Erased only after the loop, so the lifted finger appears once more with its UP flag.
    if (eventType == SDL_FINGERUP) fingers.erase(it);
    UINT count = static_cast<UINT>(inputs.size());
    HTOUCHINPUT handle = StoreLocked(std::move(inputs));
    MSG msg{window, WM_TOUCH, count, reinterpret_cast<LPARAM>(handle), now, {x / 100, y / 100}, 0};
    PostLocked(window->ownerThread, msg);
}
}  // namespace user

using namespace user;

BOOL GetTouchInputInfo(HTOUCHINPUT input, UINT count, TOUCHINPUT* inputs, int recordSize) {
    if (!inputs || recordSize != static_cast<int>(sizeof(TOUCHINPUT))) return FALSE;
    std::lock_guard lock(Lock());
    auto it = Snapshots().find(reinterpret_cast<uintptr_t>(input));
    if (it == Snapshots().end()) return FALSE;
    // A count below the stored number copies just the first records and still returns TRUE.
    size_t n = std::min<size_t>(count, it->second.size());
    if (n) memcpy(inputs, it->second.data(), n * sizeof(TOUCHINPUT));
    return TRUE;
}

BOOL CloseTouchInputHandle(HTOUCHINPUT input) {
    std::lock_guard lock(Lock());
    // Closing a handle a second time finds nothing and returns FALSE.
    return Snapshots().erase(reinterpret_cast<uintptr_t>(input)) ? TRUE : FALSE;
}

namespace test {
HTOUCHINPUT MakeTouchInput(const TOUCHINPUT* inputs, UINT count) {
    std::lock_guard lock(Lock());
    return StoreLocked(std::vector<TOUCHINPUT>(inputs, inputs + count));
}
// `down` wins over `up`; with neither set the event is a motion.
void PushFingerEvent(HWND window, int finger, bool down, bool up, float x, float y) {
    SDL_Event e{};
    e.type = down ? SDL_FINGERDOWN : up ? SDL_FINGERUP : SDL_FINGERMOTION;
    {
        std::lock_guard lock(Lock());
        HWND live = FindLive(window);
        e.tfinger.windowID = live ? live->sdlId : 0;
    }
    // The device is fixed, so the finger number alone tells pushed fingers apart.
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = finger;
    e.tfinger.x = x;
    e.tfinger.y = y;
    e.tfinger.pressure = up ? 0.0f : 1.0f;
    SDL_PushEvent(&e);
}

int OpenTouchInputCount() {
    std::lock_guard lock(Lock());
    return static_cast<int>(Snapshots().size());
}
}  // namespace test

}  // namespace win
