#include "Main/Windows/Input.h"

#include "Main/Graphics/Graphics.h"

#include "Kovra.h"
#include "Main/Windows/Window.h"
#include "Platform/Joystick/Joystick.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/User/User.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace Kovra {
namespace {

class InputStartTest : public kovra_test::EngineTest {
protected:
    // DirectInput is tried only until it has failed once in the process; each test starts as the
    // process's first start (an earlier engine start elsewhere has set the flag).
    void SetUp() override {
        EngineTest::SetUp();
        g_InputBack.noDirectInput = 0;
    }
    void TearDown() override {
        Input_Terminate();
        g_InputBack.noDirectInput = 0;
        win::test::SetJoysticks(-1, nullptr);
        EngineTest::TearDown();
    }
};

// The lines (with their indent tabs) follow each other in the log.
void ExpectLines(const kovra_test::LogCapture& log, const std::u16string& lines) {
    EXPECT_NE(log.unstamped().find(lines), std::u16string::npos);
}

TEST_F(InputStartTest, WithoutDirectInputCountsTheJoysticks) {
    win::test::SetJoysticks(0, nullptr);
    win::CoInitializeEx(nullptr, 2);  // as at start-up, so that the class lookup itself fails
    ASSERT_EQ(Input_Initialize(), 0);
    win::CoUninitialize();
    EXPECT_EQ(g_InputBack.directInput, INPUT_NO_DIRECTINPUT);
    EXPECT_EQ(g_InputBack.padCount, 0);
    ExpectLines(log(),
                u"DirectInput関係初期化処理\r\n"
                u"\tXInput DLL の読み込み中... 失敗、XInputは使用しません\r\n"
                u"\tDirectInput7 の取得中... 取得に失敗。\r\n"
                u"\tエラーコード 0x80040154\r\n"
                u"\tDirectInput8 の取得を試みます...取得に失敗。DirectInput を使用しません。\r\n"
                u"\tパッドの数は 0 個です\r\n"
                u"入力関連の初期化をしました\r\n");
    EXPECT_EQ(Input_Initialize(), 0);  // already started: nothing more
    log().clear();
    EXPECT_EQ(Input_DirectInput_OnEnumDevice(nullptr), 1);  // no device can be made: go on
    ExpectLines(log(), u"入力装置の取得に失敗しました\r\n");
    EXPECT_EQ(g_InputBack.padCount, 0);
    log().clear();
    ASSERT_EQ(Input_Terminate(), 0);
    ExpectLines(log(), u"入力関連の終了処理... 完了\r\n");
    EXPECT_EQ(g_InputStarted, 0);
    EXPECT_EQ(Input_Pads_Initialize(), -1);
}

TEST_F(InputStartTest, SecondStartSkipsTheDirectInputAttempt) {
    const int axes[] = {4, 2, 6};
    win::test::SetJoysticks(3, axes);
    ASSERT_EQ(Input_Initialize(), 0);
    ASSERT_EQ(Input_Terminate(), 0);
    log().clear();
    ASSERT_EQ(Input_Initialize(), 0);
    EXPECT_EQ(log().raw().find(u"DirectInput"), std::u16string::npos);
    ExpectLines(log(), u"パッドの数は 3 個です\r\n");
    EXPECT_EQ(g_InputBack.padCount, 3);
    EXPECT_EQ(g_InputBack.pads[0].axesFlag, 1);
    EXPECT_EQ(g_InputBack.pads[1].axesFlag, 0);
    EXPECT_EQ(g_InputBack.pads[2].deadZone, 22937);
    EXPECT_EQ(Input_Pad_HasMotor(0, 0), 0);  // no vibration without DirectInput
}

TEST_F(InputStartTest, StopVibrationStopsTheChosenMotorsOfAPadCountedFromOne) {
    const int axes[] = {2, 2};
    win::test::SetJoysticks(2, axes);
    ASSERT_EQ(Input_Initialize(), 0);
    INPUT_PAD_SLOT& pad = g_InputBack.pads[1];
    for (INPUT_PAD_MOTOR& m : pad.motor) {
        m.playing = 1;
        m.power = 2500;
    }
    EXPECT_EQ(Input_Pads_StopVibration(0x1000 | 2, 1), 0);  // 0x1000 in the id is ignored
    EXPECT_EQ(pad.motor[0].playing, 1);
    EXPECT_EQ(pad.motor[1].playing, 0);
    EXPECT_EQ(pad.motor[1].power, INPUT_MOTOR_FULL_POWER);
    EXPECT_EQ(Input_Pads_StopVibration(2, -1), 0);
    EXPECT_EQ(pad.motor[0].playing, 0);
    EXPECT_EQ(pad.motor[0].power, INPUT_MOTOR_FULL_POWER);
    for (int id : {0, 3, 0x1000}) EXPECT_EQ(Input_Pads_StopVibration(id, -1), -1) << id;
    EXPECT_EQ(Input_Pads_StopVibration(1, 2), -1);
}

TEST(InputKeyTable, Has109EntriesAndItsEnd) {
    int n = 0;
    while (VK_TO_DIK_TABLE[n].virtualKey != 0xFFFF) ++n;
    EXPECT_EQ(n, 109);
}

TEST(InputKeyTable, SpotRows) {
    struct Row {
        int virtualKey;
        int dik;
    } rows[] = {
        {'A', 0x1E}, {'Z', 0x2C}, {'Q', 0x10}, {'M', 0x32}, {'0', 0x0B}, {'1', 0x02}, {'9', 0x0A},
        {0x25, 0xCB}, {0x28, 0xD0},  // left, down
        {0xBB, 0x27}, {0xBA, 0x92}, {0xC0, 0x91}, {0xDE, 0x90}, {0xDC, 0x7D}, {0xE2, 0x2B},
        {0x60, 0x52}, {0x69, 0x49}, {0x6F, 0xB5},  // numeric pad 0, 9, divide
        {0xA1, 0x36}, {0xA3, 0x9D}, {0xA5, 0xB8},  // right shift, control, alt
        {0xF4, 0x94}, {0xF2, 0x70}, {0x1C, 0x79}, {0x1D, 0x7B},  // kanji, kana, convert, nonconvert
        {0x70, 0x3B}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},  // F1, F10, F11, F12
    };
    for (const Row& r : rows) {
        uint8_t vk[256] = {};
        uint8_t keys[256];
        vk[r.virtualKey] = 0x80;
        Input_KeyState_FromVirtualKeys(vk, keys);
        EXPECT_EQ(keys[r.dik], 0x80) << std::hex << r.virtualKey;
        int down = 0;
        for (uint8_t k : keys) down += k != 0;
        EXPECT_EQ(down, 1) << std::hex << r.virtualKey;
    }
}

TEST(InputKeyTable, EnterDrivesBothEnterCodesAndOldStateIsCleared) {
    uint8_t vk[256] = {};
    uint8_t keys[256];
    std::memset(keys, 0xFF, sizeof(keys));
    vk[0x0D] = 0x81;
    Input_KeyState_FromVirtualKeys(vk, keys);
    EXPECT_EQ(keys[0x1C], 0x81);
    EXPECT_EQ(keys[0x9C], 0x81);
    EXPECT_EQ(keys[0x01], 0);
}

INPUT_TOUCH_RECORD Record(std::initializer_list<INPUT_TOUCH_POINT> points) {
    INPUT_TOUCH_RECORD r = {};
    r.time = 5000;
    for (const INPUT_TOUCH_POINT& p : points) r.points[r.pointCount++] = p;
    return r;
}

TEST(InputTouch, FollowsTheFingerByIdAndFallsBackToTheFirstPoint) {
    INPUT_TOUCH_RECORD r = Record({{0, 0x1A, 7, 10, 20}});
    Input_Touch_Record(&r);
    ASSERT_NE(Input_Touch_Tracked(), nullptr);
    EXPECT_EQ(Input_Touch_Tracked()->x, 10);

    // A second finger comes first in the record with the same flags: the first finger stays.
    r = Record({{0, 0x1A, 9, 300, 400}, {0, 0x1A, 7, 11, 21}});
    Input_Touch_Record(&r);
    EXPECT_EQ(g_InputTouch.trackedIndex, 1);
    EXPECT_EQ(Input_Touch_Tracked()->y, 21);

    // The tracked finger is lifted: the record's first point is followed.
    r = Record({{0, 0x19, 9, 301, 401}});
    Input_Touch_Record(&r);
    EXPECT_EQ(g_InputTouch.trackedId, 9);
    EXPECT_EQ(Input_Touch_Tracked()->x, 301);

    // No points: nothing is tracked.
    r = Record({});
    Input_Touch_Record(&r);
    EXPECT_EQ(Input_Touch_Tracked(), nullptr);
    EXPECT_EQ(g_InputTouch.trackedIndex, -1);
}

TEST(InputDrawCoords, WindowPointsAreRelativeToTheClientAndScaled) {
    WINDOW_STATE saved = g_Window;
    const int savedScaling = g_Graphics.scalingMode;
    const win::RECT savedMonitor = g_Graphics.monitorRect;
    g_Window.clientRect = {100, 50, 740, 530};
    // Full screen at the display's own mode on a monitor at the desktop's origin (an earlier
    // start may have left a letterboxed mode).
    g_Graphics.scalingMode = 0;
    g_Graphics.monitorRect = {0, 0, 640, 480};
    struct Case {
        int windowMode;
        double scale;
        int x, y, wantX, wantY;
    } cases[] = {
        {1, 1.0, 110, 70, 10, 20},
        {1, 2.0, 120, 90, 10, 20},
        {1, 2.0, 97, 47, -1, -1},    // truncated toward zero
        {1, 0.0, 110, 70, 10, 20},   // a scale of 0 counts as 1
        {0, 1.0, 110, 70, 110, 70},  // full screen at the display's mode: unchanged
    };
    for (const Case& c : cases) {
        g_Window.windowMode = c.windowMode;
        g_Window.scaleX = g_Window.scaleY = c.scale;
        int x = 0, y = 0;
        EXPECT_EQ(Window_Point_ToDrawCoords(c.x, c.y, &x, &y), 0);
        EXPECT_EQ(x, c.wantX) << c.x << " scale " << c.scale;
        EXPECT_EQ(y, c.wantY) << c.y << " scale " << c.scale;
    }
    EXPECT_EQ(Window_Point_ToDrawCoords(1, 2, nullptr, nullptr), 0);
    g_Window = saved;
    g_Graphics.scalingMode = savedScaling;
    g_Graphics.monitorRect = savedMonitor;
}

TEST(InputKeyTable, TheKeysTheDesktopReportsAreTheTableKeys) {
    // Every virtual key the window layer makes of a key has a row, and every row's key is made
    // by some key.
    std::set<int> made, rows;
    for (int scancode = 0; scancode < win::test::kScancodeCount; ++scancode)
        if (int vk = win::test::VirtualKeyOfScancode(scancode)) made.insert(vk);
    for (const INPUT_VK_TO_DIK* e = VK_TO_DIK_TABLE; e->virtualKey != 0xFFFF; ++e) rows.insert(e->virtualKey);
    std::vector<int> withoutRow, withoutKey;
    std::set_difference(made.begin(), made.end(), rows.begin(), rows.end(), std::back_inserter(withoutRow));
    std::set_difference(rows.begin(), rows.end(), made.begin(), made.end(), std::back_inserter(withoutKey));
    EXPECT_EQ(withoutRow, std::vector<int>{});
    EXPECT_EQ(withoutKey, std::vector<int>{});
}

// Input pushed as the desktop would send it, read back through the engine's per-frame calls.
// The clock is held still and moved on by hand: the key state is refreshed at most once a tick.
class InputDriveTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ChangeWindowMode(1);
        caption = "Hollowmere" + std::to_string(getpid());
        ASSERT_EQ(SetWindowCaption(caption.c_str()), 0);
        ASSERT_EQ(Kovra_Init(), 0);
        window = GetEngineWindowHandle();
        win::test::SetClock(1'000'000'000'000ull);
        Frame();
    }
    void TearDown() override {
        INPUT_TOUCH_RECORD none = {};
        Input_Touch_Record(&none);
        win::test::UseSystemClock();
        Kovra_Shutdown();
        ChangeWindowMode(0);  // back to the default the other engine tests start from
        EngineTest::TearDown();
    }
    // One frame: the clock moves on a millisecond and the pump runs.
    void Frame() {
        win::test::AdvanceClock(1'000'000);
        EXPECT_EQ(PumpWindowMessages(), 0);
        win::test::AdvanceClock(1'000'000);
    }
    std::string caption;
    win::HWND window = nullptr;
};

constexpr int kSdlButtonLeft = 1, kSdlButtonMiddle = 2, kSdlButtonRight = 3;
constexpr int kSdlScanA = 4, kSdlScanReturn = 40, kSdlScanGrave = 53, kSdlScanKpEnter = 88,
              kSdlScanInternational2 = 136;

TEST_F(InputDriveTest, PointerAtClientOffsetReadsAsDrawCoordinates) {
    win::test::PushMouseMotionEvent(window, 10, 20);
    Frame();
    int x = -1, y = -1;
    EXPECT_EQ(ReadMousePosition(&x, &y), 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    win::test::PushMouseMotionEvent(window, 639, 0);
    Frame();
    EXPECT_EQ(ReadMousePosition(&x, nullptr), 0);
    EXPECT_EQ(ReadMousePosition(nullptr, &y), 0);
    EXPECT_EQ(x, 639);
    EXPECT_EQ(y, 0);
    // The desktop's window manager moves the window (as when it adds its frame): the same client
    // point still reads the same.
    win::POINT origin{0, 0};
    win::ClientToScreen(window, &origin);
    win::test::PushWindowEvent(window, win::test::kWindowEventMoved, origin.x + 1, origin.y + 21);
    win::test::PushMouseMotionEvent(window, 10, 20);
    Frame();
    EXPECT_EQ(ReadMousePosition(&x, &y), 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
}

TEST_F(InputDriveTest, ButtonBitsFollowPressAndReleaseInTheSameFrame) {
    struct Case {
        int sdlButton, bit;
    } cases[] = {{kSdlButtonLeft, 1}, {kSdlButtonRight, 2}, {kSdlButtonMiddle, 4}};
    for (const Case& c : cases) {
        win::test::PushMouseButtonEvent(window, c.sdlButton, true, 5, 6);
        Frame();
        EXPECT_EQ(ReadMouseButtons(), c.bit) << c.sdlButton;
        win::test::PushMouseButtonEvent(window, c.sdlButton, false, 5, 6);
        Frame();
        EXPECT_EQ(ReadMouseButtons(), 0) << c.sdlButton;
    }
    // Pushed and read without a pump of the game's own: the read pumps first.
    win::test::PushMouseButtonEvent(window, kSdlButtonLeft, true, 5, 6);
    win::test::AdvanceClock(1'000'000);
    EXPECT_EQ(ReadMouseButtons(), 1);
    win::test::PushMouseButtonEvent(window, kSdlButtonLeft, false, 5, 6);
    win::test::AdvanceClock(1'000'000);
    EXPECT_EQ(ReadMouseButtons(), 0);
}

TEST_F(InputDriveTest, AFingerTakesThePlaceOfTheMouseUntilLifted) {
    win::test::PushMouseMotionEvent(window, 30, 40);
    Frame();
    INPUT_TOUCH_RECORD r = {};
    r.pointCount = 1;
    r.points[0] = {0, 0x1A, 3, 200, 100};
    Input_Touch_Record(&r);
    int x, y;
    EXPECT_EQ(ReadMouseButtons() & 1, 1);
    ReadMousePosition(&x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    r.pointCount = 0;
    Input_Touch_Record(&r);
    EXPECT_EQ(ReadMouseButtons(), 0);
    ReadMousePosition(&x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
}

TEST_F(InputDriveTest, PushedKeysShowInTheKeyState) {
    struct Case {
        int scancode;
        std::vector<int> codes;
    } cases[] = {{kSdlScanA, {0x1E}},
                 {kSdlScanReturn, {0x1C, 0x9C}},
                 {kSdlScanKpEnter, {0x1C, 0x9C}},
                 {kSdlScanInternational2, {0x70}},  // katakana/hiragana: Kana
                 {kSdlScanGrave, {0x94}}};          // half-width/full-width: Kanji
    for (const Case& c : cases) {
        win::test::PushKeyEvent(window, c.scancode, true);
        Frame();
        for (int code : c.codes) EXPECT_EQ(Input_Key_IsDown(code), 1) << c.scancode << " " << code;
        EXPECT_EQ(Input_Key_IsDown(0x01), 0);
        win::test::PushKeyEvent(window, c.scancode, false);
        Frame();
        for (int code : c.codes) EXPECT_EQ(Input_Key_IsDown(code), 0) << c.scancode << " " << code;
    }
}

TEST_F(InputDriveTest, RefreshesOncePerTickAndOnlyOnTheMainThread) {
    win::test::AdvanceClock(1'000'000);
    EXPECT_EQ(Input_Keyboard_Update(0), 1);
    win::test::PushKeyEvent(window, kSdlScanA, true);
    EXPECT_EQ(Input_Keyboard_Update(1), 0);  // same tick: the old state stays
    EXPECT_EQ(g_InputBack.keys[0x1E] & 0x80, 0);
    win::test::AdvanceClock(1'000'000);
    int fromOtherThread = -1;
    std::thread([&] { fromOtherThread = Input_Keyboard_Update(0); }).join();
    EXPECT_EQ(fromOtherThread, 0);
    EXPECT_EQ(Input_Keyboard_Update(1), 1);
    EXPECT_EQ(g_InputBack.keys[0x1E] & 0x80, 0x80);
    win::test::PushKeyEvent(window, kSdlScanA, false);
    Frame();
}

}  // namespace
}  // namespace Kovra
