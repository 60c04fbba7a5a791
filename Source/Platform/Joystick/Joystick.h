// The multimedia joystick query in the shape the engine's input code calls it, over SDL's
// joysticks: device i of joyGetDevCapsW is SDL's joystick i.
#pragma once

#include "Platform/Kernel/Kernel.h"

namespace win {

using MMRESULT = UINT;

constexpr MMRESULT JOYERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT JOYERR_PARMS = 165;

constexpr UINT JOYCAPS_HASZ = 0x0001;
constexpr UINT JOYCAPS_HASR = 0x0002;
constexpr UINT JOYCAPS_HASU = 0x0004;
constexpr UINT JOYCAPS_HASV = 0x0008;

struct JOYCAPSW {
    WORD wMid;
    WORD wPid;
    WCHAR szPname[32];
    UINT wXmin;
    UINT wXmax;
    UINT wYmin;
    UINT wYmax;
    UINT wZmin;
    UINT wZmax;
    UINT wNumButtons;
    UINT wPeriodMin;
    UINT wPeriodMax;
    UINT wRmin;
    UINT wRmax;
    UINT wUmin;
    UINT wUmax;
    UINT wVmin;
    UINT wVmax;
    UINT wCaps;
    UINT wMaxAxes;
    UINT wNumAxes;
    UINT wMaxButtons;
    WCHAR szRegKey[32];
    WCHAR szOEMVxD[260];
};
static_assert(sizeof(JOYCAPSW) == 728, "the caller passes the system's record size");

// Fills the record for device `id` (0-based): name, axis ranges 0..65535, the axes present and
// the button count. JOYERR_PARMS for an id with no joystick or a wrong record size,
// MMSYSERR_NODRIVER when SDL's joystick support cannot start.
MMRESULT joyGetDevCapsW(uintptr_t id, JOYCAPSW* caps, UINT capsBytes);

namespace test {
// Stands in for SDL's joysticks: `count` devices with the given axis counts (null: none);
// SetJoysticks(-1, nullptr) returns to SDL.
void SetJoysticks(int count, const int* axes);
}  // namespace test

}  // namespace win
