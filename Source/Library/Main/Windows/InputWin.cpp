#include "Main/Windows/Input.h"

#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Window.h"
#include "Platform/Joystick/Joystick.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/User/User.h"

#include <cstring>

namespace Kovra {

// Each virtual key to the DirectInput code of the same key on the Japanese layout. Enter appears
// twice so that the main and the numeric-pad Enter codes both follow the one Enter state.
const INPUT_VK_TO_DIK VK_TO_DIK_TABLE[INPUT_VK_TO_DIK_COUNT + 1] = {
    {0x41, 0x1E, 0},  // A
    {0x42, 0x30, 0},  // B
    {0x43, 0x2E, 0},  // C
    {0x44, 0x20, 0},  // D
    {0x45, 0x12, 0},  // E
    {0x46, 0x21, 0},  // F
    {0x47, 0x22, 0},  // G
    {0x48, 0x23, 0},  // H
    {0x49, 0x17, 0},  // I
    {0x4A, 0x24, 0},  // J
    {0x4B, 0x25, 0},  // K
    {0x4C, 0x26, 0},  // L
    {0x4D, 0x32, 0},  // M
    {0x4E, 0x31, 0},  // N
    {0x4F, 0x18, 0},  // O
    {0x50, 0x19, 0},  // P
    {0x51, 0x10, 0},  // Q
    {0x52, 0x13, 0},  // R
    {0x53, 0x1F, 0},  // S
    {0x54, 0x14, 0},  // T
    {0x55, 0x16, 0},  // U
    {0x56, 0x2F, 0},  // V
    {0x57, 0x11, 0},  // W
    {0x58, 0x2D, 0},  // X
    {0x59, 0x15, 0},  // Y
    {0x5A, 0x2C, 0},  // Z
    {0x30, 0x0B, 0},  // '0'
    {0x31, 0x02, 0},  // '1'
    {0x32, 0x03, 0},  // '2'
    {0x33, 0x04, 0},  // '3'
    {0x34, 0x05, 0},  // '4'
    {0x35, 0x06, 0},  // '5'
    {0x36, 0x07, 0},  // '6'
    {0x37, 0x08, 0},  // '7'
    {0x38, 0x09, 0},  // '8'
    {0x39, 0x0A, 0},  // '9'
    {0x25, 0xCB, 0},  // VK_LEFT
    {0x26, 0xC8, 0},  // VK_UP
    {0x27, 0xCD, 0},  // VK_RIGHT
    {0x28, 0xD0, 0},  // VK_DOWN
    {0xBB, 0x27, 0},  // VK_OEM_PLUS
    {0xBA, 0x92, 0},  // VK_OEM_1
    {0xDB, 0x1A, 0},  // VK_OEM_4
    {0xDD, 0x1B, 0},  // VK_OEM_6
    {0xC0, 0x91, 0},  // VK_OEM_3
    {0xE2, 0x2B, 0},  // VK_OEM_102
    {0xBC, 0x33, 0},  // VK_OEM_COMMA
    {0xDE, 0x90, 0},  // VK_OEM_7
    {0xBD, 0x0C, 0},  // VK_OEM_MINUS
    {0xDC, 0x7D, 0},  // VK_OEM_5
    {0xBE, 0x34, 0},  // VK_OEM_PERIOD
    {0xBF, 0x35, 0},  // VK_OEM_2
    {0x2E, 0xD3, 0},  // VK_DELETE
    {0x1B, 0x01, 0},  // VK_ESCAPE
    {0x20, 0x39, 0},  // VK_SPACE
    {0x08, 0x0E, 0},  // VK_BACK
    {0x09, 0x0F, 0},  // VK_TAB
    {0x0D, 0x1C, 0},  // VK_RETURN
    {0x90, 0x45, 0},  // VK_NUMLOCK
    {0x60, 0x52, 0},  // VK_NUMPAD0
    {0x61, 0x4F, 0},  // VK_NUMPAD1
    {0x62, 0x50, 0},  // VK_NUMPAD2
    {0x63, 0x51, 0},  // VK_NUMPAD3
    {0x64, 0x4B, 0},  // VK_NUMPAD4
    {0x65, 0x4C, 0},  // VK_NUMPAD5
    {0x66, 0x4D, 0},  // VK_NUMPAD6
    {0x67, 0x47, 0},  // VK_NUMPAD7
    {0x68, 0x48, 0},  // VK_NUMPAD8
    {0x69, 0x49, 0},  // VK_NUMPAD9
    {0x6A, 0x37, 0},  // VK_MULTIPLY
    {0x6B, 0x4E, 0},  // VK_ADD
    {0x6D, 0x4A, 0},  // VK_SUBTRACT
    {0x6E, 0x53, 0},  // VK_DECIMAL
    {0x6F, 0xB5, 0},  // VK_DIVIDE
    {0x0D, 0x9C, 0},  // VK_RETURN
    {0xA0, 0x2A, 0},  // VK_LSHIFT
    {0xA1, 0x36, 0},  // VK_RSHIFT
    {0xA2, 0x1D, 0},  // VK_LCONTROL
    {0xA3, 0x9D, 0},  // VK_RCONTROL
    {0x21, 0xC9, 0},  // VK_PRIOR
    {0x22, 0xD1, 0},  // VK_NEXT
    {0x23, 0xCF, 0},  // VK_END
    {0x24, 0xC7, 0},  // VK_HOME
    {0x2D, 0xD2, 0},  // VK_INSERT
    {0xA4, 0x38, 0},  // VK_LMENU
    {0xA5, 0xB8, 0},  // VK_RMENU
    {0x91, 0x46, 0},  // VK_SCROLL
    {0x5D, 0xDD, 0},  // VK_APPS
    {0x14, 0x3A, 0},  // VK_CAPITAL
    {0x2C, 0xB7, 0},  // VK_SNAPSHOT
    {0x13, 0xC5, 0},  // VK_PAUSE
    {0x5B, 0xDB, 0},  // VK_LWIN
    {0x5C, 0xDC, 0},  // VK_RWIN
    {0xF4, 0x94, 0},  // VK 0xF4
    {0x1C, 0x79, 0},  // VK_CONVERT
    {0x1D, 0x7B, 0},  // VK_NONCONVERT
    {0xF2, 0x70, 0},  // VK 0xF2
    {0x70, 0x3B, 0},  // VK_F1
    {0x71, 0x3C, 0},  // VK_F2
    {0x72, 0x3D, 0},  // VK_F3
    {0x73, 0x3E, 0},  // VK_F4
    {0x74, 0x3F, 0},  // VK_F5
    {0x75, 0x40, 0},  // VK_F6
    {0x76, 0x41, 0},  // VK_F7
    {0x77, 0x42, 0},  // VK_F8
    {0x78, 0x43, 0},  // VK_F9
    {0x79, 0x44, 0},  // VK_F10
    {0x7A, 0x57, 0},  // VK_F11
    {0x7B, 0x58, 0},  // VK_F12
    {0xFFFF, 0, 0},
};

void Input_KeyState_FromVirtualKeys(const uint8_t virtualKeys[256], uint8_t keys[256]) {
    std::memset(keys, 0, 256);
    for (const INPUT_VK_TO_DIK* e = VK_TO_DIK_TABLE; e->virtualKey != 0xFFFF; ++e)
        keys[e->dik] = virtualKeys[e->virtualKey];
}

namespace {

// The XInput libraries tried in order.
const char16_t* const kXInputLibraries[] = {u"xinput1_4.dll", u"xinput1_3.dll", u"xinput9_1_0.dll"};

// The class and interface ids of the two DirectInput versions.
constexpr win::GUID CLSID_DirectInput = {0x25E609E0, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr win::GUID IID_IDirectInput7W = {0x9A4CB685, 0x236D, 0x11D3, {0x8E, 0x9D, 0x00, 0xC0, 0x4F, 0x68, 0x44, 0xAE}};
constexpr win::GUID CLSID_DirectInput8 = {0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr win::GUID IID_IDirectInput8W = {0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
constexpr win::DWORD CLSCTX_INPROC_SERVER = 0x1;

void LogFormat(const char16_t* format, int value) {
    char16_t text[128];
    Char_Format_Print(TEXTCODE_UTF16LE, 1, TEXTCODE_UTF16LE, TEXTCODE_UTF16LE, text, 128, format, value);
    Log_Text_Write(text);
}

void LoadXInput() {
    INPUT_BACK_STATE& s = g_InputBack;
    Log_Text_Write(u"XInput DLL の読み込み中... ");
    for (const char16_t* name : kXInputLibraries) {
        win::HMODULE module = win::LoadLibraryW(name);
        if (module == nullptr) continue;
        Log_Text_Write(u"成功\n");
        s.xinputModule = module;
        s.xinputGetState = win::GetProcAddress(module, "XInputGetState");
        s.xinputSetState = win::GetProcAddress(module, "XInputSetState");
        return;
    }
    Log_Text_Write(u"失敗、XInputは使用しません\n");
}

// Asks the component system for one DirectInput version. Our platform provides neither, so the
// object is released at once should one ever be created: the engine has no use for DirectInput
// devices (keys and mouse buttons come from the system's key state).
bool TryDirectInput(const win::GUID& clsid, const win::GUID& iid, int* result) {
    void* object = nullptr;
    win::HRESULT hr = win::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object);
    *result = hr;
    if (hr >= 0 && object != nullptr) static_cast<win::IUnknown*>(object)->Release();
    return false;
}

// Without DirectInput the pads are the system joysticks, counted until the first that fails.
void CountJoysticks() {
    INPUT_BACK_STATE& s = g_InputBack;
    Log_Indent_Push();
    int i = 0;
    for (; i < INPUT_MAX_PADS; ++i) {
        win::JOYCAPSW caps;
        if (win::joyGetDevCapsW(static_cast<uintptr_t>(i), &caps, sizeof(caps)) != win::JOYERR_NOERROR) break;
        INPUT_PAD_SLOT& pad = s.pads[i];
        pad.axesFlag = (caps.wCaps & (win::JOYCAPS_HASZ | win::JOYCAPS_HASR)) == (win::JOYCAPS_HASZ | win::JOYCAPS_HASR);
        pad.deadZone = INPUT_PAD_DEAD_ZONE;
    }
    s.padCount = i;
    LogFormat(u"パッドの数は %d 個です\n", i);
    Log_Indent_Pop();
    s.directInput = INPUT_NO_DIRECTINPUT;
    Log_Text_Write(u"入力関連の初期化をしました\n");
}

}  // namespace

INPUT_BACK_STATE g_InputBack;

int Input_Back_Initialize() {
    INPUT_BACK_STATE& s = g_InputBack;
    if (s.directInput != nullptr || s.startupRunning) return 0;
    int noDirectInput = s.noDirectInput;
    std::memset(&s, 0, sizeof(s));
    for (INPUT_PAD_SLOT& pad : s.pads) pad.xinputIndex = -1;
    s.noDirectInput = noDirectInput;
    s.startupRunning = 1;
    if (!s.noDirectInput) {
        Log_Text_Write(u"DirectInput関係初期化処理\n");
        Log_Indent_Push();
        LoadXInput();
        int result = 0;
        Log_Text_Write(u"DirectInput7 の取得中... ");
        if (!TryDirectInput(CLSID_DirectInput, IID_IDirectInput7W, &result)) {
            Log_Text_Write(u"取得に失敗。\n");
            LogFormat(u"エラーコード 0x%x\n", result);
        }
        Log_Text_Write(u"DirectInput8 の取得を試みます...");
        if (!TryDirectInput(CLSID_DirectInput8, IID_IDirectInput8W, &result)) Log_Text_Write(u"取得に失敗。");
        Log_Text_Write(u"DirectInput を使用しません。\n");
        Log_Indent_Pop();
        s.noDirectInput = 1;
    }
    CountJoysticks();
    s.startupRunning = 0;
    return 0;
}

int Input_Back_Terminate() {
    INPUT_BACK_STATE& s = g_InputBack;
    if (s.directInput == nullptr) return 0;
    if (s.directInput == INPUT_NO_DIRECTINPUT) {
        Log_Text_Write(u"入力関連の終了処理... 完了\n");
        s.directInput = nullptr;
    }
    if (s.xinputModule != nullptr) {
        win::FreeLibrary(s.xinputModule);
        s.xinputModule = s.xinputGetState = s.xinputSetState = nullptr;
    }
    return 0;
}

// DirectInput pads need the DirectInput object, which this platform never has.
int Input_Pads_Setup() { return -1; }

int Input_DirectInput_OnEnumDevice(const void*) {
    Log_Text_Write(u"入力装置の取得に失敗しました\n");
    return 1;
}

int Input_Pads_ReleaseDevices() {
    INPUT_BACK_STATE& s = g_InputBack;
    for (INPUT_PAD_SLOT& pad : s.pads) {
        std::memset(&pad, 0, sizeof(pad));
        pad.xinputIndex = -1;
    }
    s.padCount = 0;
    return 0;
}

// Only DirectInput devices are re-acquired; without them there is nothing to do.
int Input_Devices_Reacquire() { return 0; }

// Vibration is sent through DirectInput effects or XInput pads, neither of which exists here.
int Input_Pads_ApplyVibration() { return 0; }

namespace {
// Left, right and middle button of the system's key state, each 0 or 1.
void MouseBytesOf(const uint8_t virtualKeys[256], uint8_t bytes[3]) {
    bytes[0] = virtualKeys[win::VK_LBUTTON] >> 7;
    bytes[1] = virtualKeys[win::VK_RBUTTON] >> 7;
    bytes[2] = virtualKeys[win::VK_MBUTTON] >> 7;
}
}  // namespace

// Keys and mouse buttons come from the system's key state through the key table: there is no
// DirectInput keyboard or mouse. Only the main thread refreshes, once per millisecond tick.
int Input_Keyboard_Refresh(int pumpFirst) {
    INPUT_BACK_STATE& s = g_InputBack;
    if (win::GetCurrentThreadId() != g_Window.mainThreadId) return 0;
    uint32_t now = win::timeGetTime();
    if (now == s.lastRefreshMs) return 0;
    s.lastRefreshMs = now;
    if (pumpFirst && System_Messages_Pump() != 0) return 0;
    uint8_t virtualKeys[256];
    win::GetKeyboardState(virtualKeys);
    Input_KeyState_FromVirtualKeys(virtualKeys, s.keys);
    MouseBytesOf(virtualKeys, s.mouseBytes);
    s.mouseBytesValid = 1;
    return 1;
}

int Input_Mouse_ReadButtons() {
    INPUT_BACK_STATE& s = g_InputBack;
    Input_Keyboard_Update(1);
    uint8_t bytes[3];
    if (s.mouseBytesValid) {
        std::memcpy(bytes, s.mouseBytes, 3);
    } else {
        uint8_t virtualKeys[256];
        win::GetKeyboardState(virtualKeys);
        MouseBytesOf(virtualKeys, bytes);
    }
    return bytes[0] | bytes[1] << 1 | bytes[2] << 2;
}

int Input_Key_IsDown(int code) {
    if (!g_Window.active) Window_WaitWhileInactive();
    if (!g_InputStarted) return Input_EnsureStarted();
    if (code < 0 || code > 255) return 0;
    if (!g_InputKeyboardRefreshing) Input_Keyboard_Update(1);
    return g_InputBack.keys[code] >> 7;
}

int Input_Pad_HasMotor(int slot, int motor) {
    if (slot < 0 || slot >= g_InputBack.padCount || motor < 0 || motor > 1) return 0;
    const INPUT_PAD_SLOT& pad = g_InputBack.pads[slot];
    return pad.xinputIndex >= 0 || pad.motor[motor].effect != nullptr ? 1 : 0;
}

}  // namespace Kovra
