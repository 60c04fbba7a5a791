/*
 * Guards the input back end with one started flag and adds to it timed pad vibration, touch
 * tracking and a keyboard refresh that cannot nest. Mouse reads combine two sources: a tracked
 * finger counts as the left button and replaces the cursor position. Input_Touch_Record must run
 * for each new touch record, since readers see only the point it last chose.
 */
#include "Main/Windows/Input.h"

#include "Main/Log/Log.h"
#include "Main/Windows/SystemServices.h"
#include "Main/Windows/Window.h"
#include "Platform/User/User.h"

#include <cstring>

namespace Kovra {

INPUT_TOUCH_STATE g_InputTouch = {{}, -1, -1, -1};
int g_InputStarted = 0;
int g_InputKeyboardRefreshing = 0;

namespace {

// Switches a motor off, its power back to full for the next start.
void StopMotor(INPUT_PAD_SLOT& pad, int motor) {
    pad.motor[motor].playing = 0;
    pad.motor[motor].power = INPUT_MOTOR_FULL_POWER;
}

}  // namespace

int Input_Initialize() {
    if (g_InputStarted) return 0;
    // Set before the back end starts, so a nested call returns 0 at once; cleared again on
    // failure, so a later call can retry.
    g_InputStarted = 1;
    if (Input_Back_Initialize() != 0) {
        g_InputStarted = 0;
        return -1;
    }
    return 0;
}

int Input_Terminate() {
    if (!g_InputStarted) return 0;
    // On failure the flag stays set, and termination can be tried again.
    if (Input_Back_Terminate() != 0) return -1;
    g_InputStarted = 0;
    return 0;
}

int Input_Pads_TickVibration() {
    if (!g_InputStarted) return 0;
    int now = GetMillisecondCount();
    for (int i = 0; i < g_InputBack.padCount; ++i) {
        INPUT_PAD_SLOT& pad = g_InputBack.pads[i];
        for (int m = 0; m < 2; ++m) {
            INPUT_PAD_MOTOR& motor = pad.motor[m];
            if (!Input_Pad_HasMotor(i, m) || !motor.playing || motor.durationMs < 0) continue;
            // If the clock has gone backwards, this step adds zero instead of a negative time.
            if (now < motor.lastTimeMs) motor.lastTimeMs = now;
            // With duration 500, elapsed 490 and last time 1000, a tick at 1016 gives 506 and
            // stops the motor.
            motor.elapsedMs += now - motor.lastTimeMs;
            motor.lastTimeMs = now;
            if (motor.elapsedMs >= motor.durationMs) StopMotor(pad, m);
        }
    }
    return Input_Pads_ApplyVibration();
}

int Input_Pads_ApplyVibrationIfStarted() {
    if (g_InputStarted) Input_Pads_ApplyVibration();
    return 0;
}

int Input_Pads_Initialize() {
    if (!g_InputStarted || Input_Pads_Setup() != 0) return -1;
    Log_Text_Write(u"ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int Input_Pads_Release() { return g_InputStarted ? Input_Pads_ReleaseDevices() : -1; }

int Input_Pads_StopVibration(int pad, int motor) {
    Window_WaitWhileInactive();
    if (!g_InputStarted) return Input_EnsureStarted();
    // Bit 0x1000 is ignored: 0x1001 and 1 both give slot 0, while 0 gives -1 and is refused below.
    int slot = (pad & ~0x1000) - 1;
    if (slot < 0 || slot >= g_InputBack.padCount || motor < -1 || motor > 1) return -1;
    INPUT_PAD_SLOT& p = g_InputBack.pads[slot];
    for (int m = 0; m < 2; ++m)
        if ((motor == -1 || motor == m) && p.motor[m].playing) StopMotor(p, m);
    Input_Pads_ApplyVibration();
    return 0;
}

// A 0 while closing does not mean that input has started.
int Input_EnsureStarted() { return g_Window.closing ? 0 : Input_Initialize(); }

// The refresh may pump messages, and the pump refreshes the keys: the guard stops the nesting.
int Input_Keyboard_Update(int pumpFirst) {
    if (g_InputKeyboardRefreshing) return 0;
    g_InputKeyboardRefreshing = 1;
    int result = Input_Keyboard_Refresh(pumpFirst);
    g_InputKeyboardRefreshing = 0;
    return result;
}

int ReadMouseButtons() {
    int mask = Input_Mouse_ReadButtons();
    if (Input_Touch_Tracked() != nullptr) mask |= 1;
    return mask;
}

// The cast drops the sign extension: a held key's high bit reads as 0x8000, not as a negative
// number.
int GetAsyncKeyState(int virtualKey) { return static_cast<uint16_t>(win::GetAsyncKeyState(virtualKey)); }

int ReadMousePosition(int* x, int* y) {
    if (const INPUT_TOUCH_POINT* point = Input_Touch_Tracked()) {
        if (x) *x = point->x;
        if (y) *y = point->y;
        return 0;
    }
    win::POINT cursor{0, 0};
    win::GetCursorPos(&cursor);
    Window_Point_ToDrawCoords(cursor.x, cursor.y, x, y);
    return 0;
}

// Fingers are followed by their contact id: the flag word is shared by every finger that moves,
// so following it would let the position jump between fingers.
int Input_Touch_Record(const INPUT_TOUCH_RECORD* record) {
    INPUT_TOUCH_STATE& t = g_InputTouch;
    std::memcpy(&t.current, record, sizeof(t.current));
    if (t.current.pointCount > INPUT_TOUCH_MAX_POINTS) t.current.pointCount = INPUT_TOUCH_MAX_POINTS;
    if (t.current.pointCount <= 0) {
        t.current.pointCount = 0;
        t.trackedDevice = t.trackedId = t.trackedIndex = -1;
        return 0;
    }
    // A finger's index may change between records: with id 7 tracked and ids 4, 7 arriving, the
    // index becomes 1. If 7 is gone, tracking moves to the first point.
    for (int i = 0; i < t.current.pointCount; ++i) {
        const INPUT_TOUCH_POINT& p = t.current.points[i];
        if (p.device == t.trackedDevice && p.id == t.trackedId) {
            t.trackedIndex = i;
            return 0;
        }
    }
    t.trackedDevice = t.current.points[0].device;
    t.trackedId = t.current.points[0].id;
    t.trackedIndex = 0;
    return 0;
}

const INPUT_TOUCH_POINT* Input_Touch_Tracked() {
    const INPUT_TOUCH_STATE& t = g_InputTouch;
    if (t.current.pointCount <= 0 || t.trackedIndex < 0) return nullptr;
    // Points into the shared state, so the next record overwrites what it refers to.
    return &t.current.points[t.trackedIndex];
}

}  // namespace Kovra
