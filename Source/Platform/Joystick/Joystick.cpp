/*
 * Answers what a joystick offers by filling the multimedia capability record. joyGetDevCapsW
 * checks the record first, then answers from the fake table if test::SetJoysticks has installed
 * one, and otherwise starts SDL's joystick support and opens the device just long enough to count
 * its axes and buttons. Both paths end in Fill, so fake and real devices give records of the same
 * shape. g_fakeLock guards the fake table and is released before SDL is called.
 */
#include "Platform/Joystick/Joystick.h"

#include "Platform/Kernel/File.h"

#include <SDL.h>

#include <cstring>
#include <mutex>
#include <string>

namespace win {
namespace {

constexpr int kMaxFake = 16;
std::mutex g_fakeLock;
int g_fakeCount = -1;  // -1: the real SDL joysticks
int g_fakeAxes[kMaxFake];

bool StartSdlJoysticks() {
    // Runs once, on the first call. The outcome is kept, so a failed start is not tried again.
    static bool started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    return started;
}

// The name in UTF-16, cut to the record's 31 units without splitting a surrogate pair.
void CopyName(const char* utf8, WCHAR* out, int units) {
    std::u16string name = detail::Utf8ToUtf16(utf8 != nullptr ? utf8 : "");
    size_t n = name.size() < static_cast<size_t>(units - 1) ? name.size() : static_cast<size_t>(units - 1);
    // Only a cut name can end in half a pair. If the 31st unit of a 40-unit name is a high
    // surrogate, n drops from 31 to 30.
    if (n > 0 && n < name.size() && (name[n - 1] & 0xFC00) == 0xD800) --n;
    std::memcpy(out, name.data(), n * sizeof(WCHAR));
    out[n] = 0;
}

void Fill(JOYCAPSW* caps, const char* name, int axes, int buttons) {
    // Clears the minimums, and also wCaps, which the flags below are OR-ed into.
    std::memset(caps, 0, sizeof(*caps));
    CopyName(name, caps->szPname, 32);
    caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
    caps->wNumButtons = static_cast<UINT>(buttons);
    caps->wMaxButtons = 32;
    caps->wPeriodMin = 10;
    caps->wPeriodMax = 1000;
    caps->wMaxAxes = 6;
    caps->wNumAxes = static_cast<UINT>(axes < 6 ? axes : 6);
    // X and Y have no flag. Four axes set HASZ and HASR, giving 0x0003; eight axes set all four
    // flags, with wNumAxes held at 6.
    if (axes >= 3) caps->wCaps |= JOYCAPS_HASZ;
    if (axes >= 4) caps->wCaps |= JOYCAPS_HASR;
    if (axes >= 5) caps->wCaps |= JOYCAPS_HASU;
    if (axes >= 6) caps->wCaps |= JOYCAPS_HASV;
}

}  // namespace

MMRESULT joyGetDevCapsW(uintptr_t id, JOYCAPSW* caps, UINT capsBytes) {
    if (caps == nullptr || capsBytes != sizeof(JOYCAPSW)) return JOYERR_PARMS;
    {
        std::lock_guard<std::mutex> hold(g_fakeLock);
        if (g_fakeCount >= 0) {
            // Must come before g_fakeAxes is indexed. A fake count of 0 refuses every id without
            // falling through to SDL.
            if (id >= static_cast<uintptr_t>(g_fakeCount)) return JOYERR_PARMS;
            Fill(caps, "Test Joystick", g_fakeAxes[id], 4);
            return JOYERR_NOERROR;
        }
    }
    if (!StartSdlJoysticks()) return MMSYSERR_NODRIVER;
    if (id >= static_cast<uintptr_t>(SDL_NumJoysticks())) return JOYERR_PARMS;
    int index = static_cast<int>(id);
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    if (stick == nullptr) return JOYERR_PARMS;
    Fill(caps, SDL_JoystickNameForIndex(index), SDL_JoystickNumAxes(stick), SDL_JoystickNumButtons(stick));
    SDL_JoystickClose(stick);
    return JOYERR_NOERROR;
}

namespace test {
void SetJoysticks(int count, const int* axes) {
    std::lock_guard<std::mutex> hold(g_fakeLock);
    // A count of 20 becomes 16. When given, `axes` must hold at least the clamped count of
    // entries; the unused slots are set to 0.
    g_fakeCount = count < 0 ? -1 : count > kMaxFake ? kMaxFake : count;
    for (int i = 0; i < kMaxFake; ++i) g_fakeAxes[i] = (axes != nullptr && i < g_fakeCount) ? axes[i] : 0;
}
}  // namespace test

}  // namespace win
