// Input: the mouse, touch and keyboard state the engine and the game read, the per-frame
// keyboard and pad steps, and the system back end that fills them.
#pragma once

#include <cstdint>

namespace Kovra {

// ---------------------------------------------------------------------------------------------
// Touch.
constexpr int INPUT_TOUCH_MAX_POINTS = 16;

struct INPUT_TOUCH_POINT {
    int device;  // always 0
    int flags;   // the touch input's flag word
    int id;      // the touch input's contact id, by which a finger is followed
    int x;       // draw-screen coordinates
    int y;
};

struct INPUT_TOUCH_RECORD {
    uint64_t time;  // microseconds
    int pointCount;  // 0..16
    INPUT_TOUCH_POINT points[INPUT_TOUCH_MAX_POINTS];
};

struct INPUT_TOUCH_STATE {
    INPUT_TOUCH_RECORD current;
    // The tracked point: device and contact id, and its index in the current record; all -1
    // when no point is tracked.
    int trackedDevice;
    int trackedId;
    int trackedIndex;
};
extern INPUT_TOUCH_STATE g_InputTouch;

// Keeps the record as the current one and follows the tracked finger into it. 0.
int Input_Touch_Record(const INPUT_TOUCH_RECORD* record);
// The tracked point of the current record, or null.
const INPUT_TOUCH_POINT* Input_Touch_Tracked();

// ---------------------------------------------------------------------------------------------
// Pads.
constexpr int INPUT_MAX_PADS = 16;
constexpr int INPUT_PAD_DEAD_ZONE = 22937;  // 35 % of 65,536
constexpr int INPUT_MOTOR_FULL_POWER = 10000;

struct INPUT_PAD_MOTOR {
    int playing;
    int power;       // 0..10000
    int durationMs;  // -1: no limit
    int elapsedMs;
    int lastTimeMs;
    int appliedPlaying;
    int appliedPower;
    void* effect;  // the device's force-feedback effect; none without DirectInput
};

struct INPUT_PAD_SLOT {
    INPUT_PAD_MOTOR motor[2];
    int deadZone;
    int axesFlag;      // the joystick has both a Z and an R axis
    int xinputIndex;   // 0..3, -1 for a DirectInput pad
    void* device;
    void* event;
    char16_t instanceName[260];
    char16_t productName[260];
};

// The back end's process-wide state.
struct INPUT_BACK_STATE {
    // Null before start-up, the DirectInput object, or INPUT_NO_DIRECTINPUT when input started
    // without it.
    void* directInput;
    int directInput8;
    int noDirectInput;
    int startupRunning;
    void* xinputModule;
    void* xinputGetState;
    void* xinputSetState;
    void* mouseDevice;
    void* keyboardDevice;
    void* keyboardEvent;
    uint8_t keys[256];
    uint32_t lastRefreshMs;
    uint8_t mouseBytes[3];  // left, right, middle: 0 or 1
    int mouseBytesValid;
    int padCount;
    INPUT_PAD_SLOT pads[INPUT_MAX_PADS];
};
extern INPUT_BACK_STATE g_InputBack;
inline void* const INPUT_NO_DIRECTINPUT = reinterpret_cast<void*>(-1);

// Front end.
extern int g_InputStarted;
int Input_Initialize();
int Input_Terminate();
int Input_Pads_TickVibration();
int Input_Pads_ApplyVibrationIfStarted();
int Input_Pads_Initialize();
int Input_Pads_Release();
// Stops a motor (0, 1, or -1 for both) of a pad counted from 1. 0, or -1 for no such pad.
int Input_Pads_StopVibration(int pad, int motor);
// 0 while the window is closing, else Input_Initialize().
int Input_EnsureStarted();
// Refreshes the key state unless a refresh is already running (then 0).
int Input_Keyboard_Update(int pumpFirst);
extern int g_InputKeyboardRefreshing;

// Back end.
int Input_Back_Initialize();
int Input_Back_Terminate();
int Input_Pads_Setup();
// The device enumeration's callback: fills pad slot [count] from one game controller's instance
// record; 1 continues the enumeration, 0 ends it. This platform has no DirectInput, so no device
// can be made from an instance: the failure is logged and the enumeration goes on.
int Input_DirectInput_OnEnumDevice(const void* instance);
int Input_Pads_ReleaseDevices();
int Input_Devices_Reacquire();
int Input_Pads_ApplyVibration();
int Input_Pad_HasMotor(int slot, int motor);
// 1 when the key state was refreshed (at most once per millisecond tick), else 0.
int Input_Keyboard_Refresh(int pumpFirst);
// Bit 0 left, bit 1 right, bit 2 middle.
int Input_Mouse_ReadButtons();
// 1 while the key of the DirectInput code is down.
int Input_Key_IsDown(int code);

// ---------------------------------------------------------------------------------------------
// Keyboard: 256 bytes by DirectInput key code (high bit = down), filled from the system's
// virtual-key state through a table of the Japanese keyboard layout.
struct INPUT_VK_TO_DIK {
    uint16_t virtualKey;
    uint16_t dik;
    uint16_t unused;  // a 0/1 column the key-state refresh does not read
};
constexpr int INPUT_VK_TO_DIK_COUNT = 109;
// 109 entries, ended by a virtual key 0xFFFF.
extern const INPUT_VK_TO_DIK VK_TO_DIK_TABLE[INPUT_VK_TO_DIK_COUNT + 1];

// Clears keys and copies, for every table entry, the virtual key's byte into the entry's code.
void Input_KeyState_FromVirtualKeys(const uint8_t virtualKeys[256], uint8_t keys[256]);

}  // namespace Kovra
