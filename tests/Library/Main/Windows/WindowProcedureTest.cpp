/*
 * Runs the window procedure of a started engine and checks the state, log lines and calls that
 * follow. Messages reach it by two routes: Send calls Window_Procedure directly, while posted
 * messages and pushed desktop events wait for PumpWindowMessages. Observe gathers the pause and
 * resume calls of sound and movies in g_calls, which tests compare with the lists from Pause and
 * Resume, including whether each call came from inside the procedure. The last tests work on
 * settings alone, without starting the engine.
 */
#include "Kovra.h"
#include "Main/InputString/InputString.h"
#include "Main/Sound/Sound.h"
#include "Main/Windows/Input.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Movie/Movie.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Window.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Imm/Imm.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/User/User.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kovra;

namespace {

// A pause or resume call of sound and movies, and whether the window procedure was running.
struct PendingCall {
    std::string operation;
    // 1 or 0 for the sound calls, which pause and resume through the same function; -1 for the
    // movie calls, which have a function for each.
    int argument;
    bool insideProcedure;
    // Lets EXPECT_EQ compare whole vectors, so the order of the calls and the place they came from
    // count as well as their names.
    bool operator==(const PendingCall& o) const {
        return operation == o.operation && argument == o.argument && insideProcedure == o.insideProcedure;
    }
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the calls when a
// comparison fails.
void PrintTo(const PendingCall& c, std::ostream* os) {
    *os << c.operation << "(" << c.argument << ")" << (c.insideProcedure ? " inside the procedure" : "");
}
// Global because the observers are plain function pointers and carry no context. SetUp empties it
// for each test.
std::vector<PendingCall> g_calls;
// The depth is read at the moment of the call, which is what separates a change applied inside the
// procedure from one held back until the pump's dispatch is over.
void Observe(const char* operation, int argument) {
    g_calls.push_back({operation, argument, test::Window_ProcedureDepth() > 0});
}

// The pause or resume calls, made inside the window procedure or outside it.
std::vector<PendingCall> Pause(bool inside = false) {
    // The order is part of the expectation: movies first, then sound handles, then soft players.
    return {{"Movie_PauseAll", -1, inside}, {"Sound_Handles_PauseAll", 1, inside}, {"Sound_SoftPlayers_PauseAll", 1, inside}};
}
std::vector<PendingCall> Resume(bool inside = false) {
    return {{"Movie_ResumeAll", -1, inside}, {"Sound_Handles_PauseAll", 0, inside}, {"Sound_SoftPlayers_PauseAll", 0, inside}};
}
// The lists for changes that the pump applies after its dispatch, hence outside the procedure.
const std::vector<PendingCall> kPause = Pause();
const std::vector<PendingCall> kResume = Resume();

// Takes a by value, so the caller's list, often kPause, stays as it was.
std::vector<PendingCall> Concat(std::vector<PendingCall> a, const std::vector<PendingCall>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The text-input ring's contents, emptied.
std::u16string TakeText() {
    std::u16string text;
    char16_t units[2];
    // The result is the number of units to append; zero or less ends the loop with the ring empty.
    for (int n; (n = Input_String_GetChar(units, 1)) > 0;) text.append(units, static_cast<size_t>(n));
    return text;
}

// The engine started in window mode, its log captured, the pause and resume calls observed.
class WindowProcedureTest : public kovra_test::EngineTest {
protected:
    // Mode, screen size and caption are set before Kovra_Init, and the window handle exists only
    // after it. Three pumps then work off start-up messages, and the text and log they left are
    // dropped. The observers go in last, so nothing from start-up lands in g_calls.
    void SetUp() override {
        EngineTest::SetUp();
        g_calls.clear();
        ChangeWindowMode(1);
        ASSERT_EQ(ConfigureScreen(640, 480, 32, 60), 0);  // the game's screen
        caption = "Hollowmere" + std::to_string(getpid());
        ASSERT_EQ(SetWindowCaption(caption.c_str()), 0);
        ASSERT_EQ(Kovra_Init(), 0);
        window = GetEngineWindowHandle();
        for (int i = 0; i < 3; ++i) PumpWindowMessages();
        TakeText();
        log().clear();
        test::Movie_SetPauseObserver(&Observe);
        test::Sound_SetPauseObserver(&Observe);
    }
    // The observers come out first, so calls made during shutdown are not recorded. The window
    // mode is reset after shutdown, when it no longer restyles a live window, and the system clock
    // returns because the paint test stops it.
    void TearDown() override {
        test::Movie_SetPauseObserver(nullptr);
        test::Sound_SetPauseObserver(nullptr);
        Kovra_Shutdown();
        ChangeWindowMode(0);
        win::test::UseSystemClock();
        EngineTest::TearDown();
    }
    // Skips the queue and the pump, so effects can be checked as soon as it returns, and calls
    // made meanwhile are recorded as inside the procedure.
    win::LRESULT Send(win::UINT message, win::WPARAM wParam, win::LPARAM lParam = 0) {
        return Window_Procedure(window, message, wParam, lParam);
    }
    // Searches everything logged since the last clear, so a test that expects a line to be absent
    // has to clear the log first.
    bool Logged(const char16_t* line) const { return log().raw().find(line) != std::u16string::npos; }
    // Pumps until the pump reports the end (at most n calls); its last result.
    int PumpUntilEnd(int n = 20) {
        // A return of 0 means that all n pumps ran without reporting the end.
        int result = 0;
        for (int i = 0; i < n && result == 0; ++i) result = PumpWindowMessages();
        return result;
    }
    std::string caption;
    win::HWND window = nullptr;
};

TEST_F(WindowProcedureTest, CharactersAreFilteredAndLineFeedBecomesReturn) {
    // 10 is stored as 13, while 0, 2 and 31 store nothing. The other codes listed come through
    // unchanged.
    struct Case {
        win::WPARAM code;
        std::u16string stored;
    } cases[] = {
        {10, u"\r"}, {2, u""},   {0, u""},   {31, u""},   {1, u"\x01"}, {3, u"\x03"},  {8, u"\b"},
        {9, u"\t"},  {13, u"\r"}, {16, u"\x10"}, {22, u"\x16"}, {24, u"\x18"}, {27, u"\x1b"}, {32, u" "},
        {'a', u"a"}, {0x3042, u"あ"},
    };
    for (const Case& c : cases) {
        Send(win::WM_CHAR, c.code);
        // Taking the text also empties the ring, so no case sees the characters of the one before.
        EXPECT_EQ(TakeText(), c.stored) << c.code;
    }
    // Alt+key is swallowed and stores nothing.
    EXPECT_EQ(Send(win::WM_SYSCHAR, 'x'), 0);
    EXPECT_EQ(TakeText(), u"");
}

TEST_F(WindowProcedureTest, EditingKeysPushTheirControlCodes) {
    // 'A', Return and 0 store nothing on key-down. Return's text comes from WM_CHAR with code 13,
    // so a code pushed here as well would enter it twice.
    struct Case {
        win::WPARAM key;
        std::u16string stored;
    } cases[] = {
        {win::VK_DELETE, u"\x10"}, {win::VK_LEFT, u"\x1d"}, {win::VK_RIGHT, u"\x1c"}, {win::VK_UP, u"\x1e"},
        {win::VK_DOWN, u"\x1f"},   {win::VK_HOME, u"\x1a"}, {win::VK_END, u"\x19"},   {win::VK_PRIOR, u"\x17"},
        {win::VK_NEXT, u"\x15"},   {'A', u""},              {win::VK_RETURN, u""},    {0, u""},
    };
    for (const Case& c : cases) {
        Send(win::WM_KEYDOWN, c.key);
        EXPECT_EQ(TakeText(), c.stored) << c.key;
    }
    // Through the desktop's own path: a pushed Delete key arrives as the same code.
    win::test::PushKeyEvent(window, 76 /* SDL_SCANCODE_DELETE */, true);
    // Press and release together must store one code, not two.
    win::test::PushKeyEvent(window, 76, false);
    PumpWindowMessages();
    EXPECT_EQ(TakeText(), u"\x10");
}

TEST_F(WindowProcedureTest, ScreenSaverAndMonitorPowerAreRefused) {
    // Windows uses the low four bits of a system command for itself, so SC_MONITORPOWER | 2 must
    // be recognised as the same command.
    for (win::WPARAM command : {win::SC_SCREENSAVE, win::SC_MONITORPOWER, win::SC_MONITORPOWER | 2}) {
        EXPECT_EQ(Send(win::WM_SYSCOMMAND, command, 2), 1) << command;
        EXPECT_TRUE(win::IsWindow(window));
    }
    // A command that is not refused returns 0 instead of 1, and with the window already active it
    // causes no pause or resume.
    EXPECT_EQ(Send(win::WM_SYSCOMMAND, 0xF120 /* SC_RESTORE */), 0);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(WindowProcedureTest, CloseDestroysTheWindowLogsThreeLinesAndEndsThePump) {
    // Posted rather than sent, so that the pump itself meets the close and reports the end.
    win::PostMessageW(window, win::WM_CLOSE, 0, 0);
    EXPECT_EQ(PumpUntilEnd(), -1);
    EXPECT_FALSE(win::IsWindow(window));
    EXPECT_EQ(g_Window.endingValue, 4);
    size_t closing = log().raw().find(u"ウインドウを閉じようとしています\r\n");
    size_t destroying = log().raw().find(u"ウインドウが破棄されようとしています\r\n");
    size_t ready = log().raw().find(u"ソフトを終了する準備が整いました\r\n");
    // These checks must come before the order checks: npos is the largest size_t, so a missing
    // later line would still compare as greater.
    ASSERT_NE(closing, std::u16string::npos);
    ASSERT_NE(destroying, std::u16string::npos);
    ASSERT_NE(ready, std::u16string::npos);
    EXPECT_LT(closing, destroying);
    EXPECT_LT(destroying, ready);
    // The end is lasting: a further pump reports it again instead of returning 0.
    EXPECT_EQ(PumpWindowMessages(), -1);
}

TEST_F(WindowProcedureTest, FocusChangesDuringThePumpRunAfterItsDispatchInArrivalOrder) {
    // Both events wait for the same pump. Neither cancels the other: the full pause is followed by
    // the full resume, and both are recorded outside the procedure.
    win::test::PushWindowEvent(window, win::test::kWindowEventFocusLost);
    win::test::PushWindowEvent(window, win::test::kWindowEventFocusGained);
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(g_calls, Concat(kPause, kResume));
    EXPECT_EQ(g_Window.active, 1);

    // Minimised and restored: the pump holds the game until the restore arrives.
    g_calls.clear();
    win::test::PushWindowEvent(window, win::test::kWindowEventMinimized);
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(g_calls, kPause);
    EXPECT_EQ(g_Window.active, 0);
    win::test::PushWindowEvent(window, win::test::kWindowEventRestored);
    EXPECT_EQ(PumpWindowMessages(), 0);
    // g_calls was not cleared after the first pump, so the pause from minimising is still at the
    // front.
    EXPECT_EQ(g_calls, Concat(kPause, kResume));
    EXPECT_EQ(g_Window.active, 1);
}

TEST_F(WindowProcedureTest, ActivationWordsAndTheMinimisedFlag) {
    // Outside the pump each change applies at once, inside the procedure.
    struct Case {
        // The cases build on each other, since each starts from the activity the previous one
        // left. The active column is the state after the message.
        win::UINT message;
        win::WPARAM wParam;
        int active;
    } cases[] = {
        {win::WM_ACTIVATE, win::MAKEWPARAM(win::WA_ACTIVE, 1), 0},  // minimised: deactivation
        {win::WM_ACTIVATE, win::WA_ACTIVE, 1},
        {win::WM_ACTIVATE, win::WA_INACTIVE, 0},
        {win::WM_ACTIVATE, 2 /* WA_CLICKACTIVE */, 1},
        {win::WM_ACTIVATEAPP, 0, 0},
        {win::WM_ACTIVATEAPP, 1, 0},  // only the loss of activation counts here
        {win::WM_ACTIVATE, win::WA_ACTIVE, 1},
    };
    std::vector<PendingCall> expected;
    int active = g_Window.active;
    ASSERT_EQ(active, 1);
    for (const Case& c : cases) {
        Send(c.message, c.wParam);
        EXPECT_EQ(g_Window.active, c.active) << c.message << " " << c.wParam;
        // Calls are expected only where the state flips. From 1 the column runs 0, 1, 0, 1, 0, 0,
        // 1: six flips of three calls each, so 18 calls, and none for the repeated 0.
        if (c.active != active) expected = Concat(expected, c.active ? Resume(true) : Pause(true));
        active = c.active;
    }
    EXPECT_EQ(g_calls, expected);
}

TEST_F(WindowProcedureTest, MenuAndMoveLoopsDeactivateAtOnceAndReactivateAfterThePump) {
    Send(win::WM_ENTERSIZEMOVE, 0);
    EXPECT_EQ(g_Window.active, 0);
    EXPECT_EQ(g_calls, Pause(true));
    Send(win::WM_NCRBUTTONDOWN, 0);  // already deactivated: nothing more
    EXPECT_EQ(g_calls, Pause(true));
    // The end of the loop is posted, so the reactivation happens during a pump and is held until
    // its dispatch is over. That is why the pause is expected inside the procedure and the resume
    // outside it.
    win::PostMessageW(window, win::WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(g_Window.active, 1);
    EXPECT_EQ(g_calls, Concat(Pause(true), kResume));
}

TEST_F(WindowProcedureTest, DisplayChangesThatTheScreenCannotFollowCloseTheWindow) {
    // The screen is 640 × 480 × 32.
    struct Case {
        // The window closes at 8 or 24 bits, when either side is below the screen's (639 or 479 is
        // already too small), or when there is no callback. A larger desktop or 16 bits keeps it
        // open.
        int bits, width, height;
        bool restoreCallback;
        bool closes;
        bool resumes;
    } cases[] = {
        {32, 640, 480, true, false, false},   // nothing changed
        {32, 1920, 1080, true, false, true},  // larger
        {16, 640, 480, true, false, true},    // another depth, not 8 or 24
        {24, 1920, 1080, true, true, false},
        {8, 640, 480, true, true, false},
        {32, 639, 480, true, true, false},
        {32, 640, 479, true, true, false},
        {32, 800, 600, false, true, false},   // no restore callback
    };
    for (const Case& c : cases) {
        log().clear();
        g_calls.clear();
        // Passing null must still leave a callback in place, because the cases marked true stay
        // open after it. Only writing the field directly gives the state without one.
        SetRestoreHandler(nullptr);
        if (!c.restoreCallback) g_Graphics.restoreCallback = nullptr;
        // The low word of lParam carries the width and the high word the height.
        Send(win::WM_DISPLAYCHANGE, static_cast<win::WPARAM>(c.bits), win::MAKELPARAM(c.width, c.height));
        // The change can be sent twice; WM_CLOSE is posted once.
        Send(win::WM_DISPLAYCHANGE, static_cast<win::WPARAM>(c.bits), win::MAKELPARAM(c.width, c.height));
        SCOPED_TRACE(std::to_string(c.bits) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(Logged(u"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\r\n"), c.closes);
        EXPECT_EQ(Logged(u"またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\r\n"), c.closes);
        EXPECT_EQ(g_Window.closing, c.closes ? 1 : 0);
        int posted = 0;
        // Counts the posted closes and removes them too; one left in the queue would destroy the
        // window at the next pump.
        for (win::MSG m; win::PeekMessageW(&m, window, win::WM_CLOSE, win::WM_CLOSE, win::PM_REMOVE);) ++posted;
        EXPECT_EQ(posted, c.closes ? 1 : 0);
        std::vector<PendingCall> resumed;
        // Each of the two messages resumes the movies once, inside the procedure, and makes no
        // sound call.
        if (c.resumes) resumed = {{"Movie_ResumeAll", -1, true}, {"Movie_ResumeAll", -1, true}};
        EXPECT_EQ(g_calls, resumed);
        // The flag stays at 1 after a closing case, and the next case would read that old value.
        g_Window.closing = 0;
    }
    // The last case left the callback null, which alone is enough to close the window, so it is
    // put back before the desktop events.
    SetRestoreHandler(nullptr);

    // From the desktop: a display event with the same format changes nothing; at 24 bits the
    // program ends.
    win::test::PushDisplayEvent();
    EXPECT_EQ(PumpWindowMessages(), 0);
    EXPECT_EQ(g_Window.closing, 0);
    win::test::SetDesktopBitsPerPixel(24);
    win::test::PushDisplayEvent();
    EXPECT_EQ(PumpUntilEnd(), -1);
    win::test::SetDesktopBitsPerPixel(0);
    EXPECT_FALSE(win::IsWindow(window));
    EXPECT_TRUE(Logged(u"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\r\n"));
}

TEST_F(WindowProcedureTest, CompositionThenCommitGivesTheCharactersInOrder) {
    win::WINNLSEnableIME(window, win::TRUE);  // the engine switches it off at start-up
    // Each editing event replaces the whole composition, so only the last text remains, with the
    // cursor at 3, behind its third character, and one attribute for each character.
    win::test::PushTextEditingEvent(window, "に", 1);
    win::test::PushTextEditingEvent(window, "にほ", 2);
    win::test::PushTextEditingEvent(window, "日本語", 3);
    PumpWindowMessages();
    EXPECT_EQ(g_InputString.composing, 1);
    EXPECT_EQ(std::u16string(g_InputString.composition), u"日本語");
    EXPECT_EQ(g_InputString.cursorPosition, 3);
    EXPECT_EQ(g_InputString.attributeCount, 3);
    EXPECT_EQ(TakeText(), u"");  // nothing is input while composing

    // The commit ends the composition, and only now do its characters enter the text ring.
    win::test::PushTextEvent(window, "日本語");
    PumpWindowMessages();
    EXPECT_EQ(g_InputString.composing, 0);
    EXPECT_EQ(g_InputString.compositionBytes, 0);
    EXPECT_EQ(TakeText(), u"日本語");

    // Outside a composition text arrives as characters, and the context message keeps the
    // input method's own windows hidden.
    win::test::PushTextEvent(window, "a");
    PumpWindowMessages();
    EXPECT_EQ(TakeText(), u"a");
    EXPECT_EQ(Send(win::WM_IME_REQUEST, 1), 0);
    EXPECT_EQ(Send(win::WM_IME_NOTIFY, 4 /* IMN_CLOSECANDIDATE */), 0);
    EXPECT_EQ(g_InputString.candidateList, nullptr);
}

TEST_F(WindowProcedureTest, TouchRecordsTheFirstSixteenTouchingInputs) {
    // A client origin away from zero makes the conversion visible. Input 5 has x = 105 * 100 + 99
    // = 10599, which gives 105 and, less 100, 5; its y = 6000 gives 60 and, less 50, 10.
    g_Window.clientRect.left = 100;
    g_Window.clientRect.top = 50;
    std::vector<win::TOUCHINPUT> inputs(20);
    for (int i = 0; i < 20; ++i) {
        inputs[i].x = (100 + i) * 100 + 99;  // hundredths are dropped
        inputs[i].y = (50 + 2 * i) * 100;
        inputs[i].dwID = static_cast<win::DWORD>(i);
        inputs[i].dwFlags = i == 1 ? win::TOUCHEVENTF_UP : win::TOUCHEVENTF_MOVE | win::TOUCHEVENTF_INRANGE;
        inputs[i].dwTime = 1234;
    }
    // Taken before the handle is made, so an equal count afterwards shows that the procedure
    // closed it.
    int before = win::test::OpenTouchInputCount();
    win::HTOUCHINPUT handle = win::test::MakeTouchInput(inputs.data(), 20);
    Send(win::WM_TOUCH, 20, reinterpret_cast<win::LPARAM>(handle));
    EXPECT_EQ(win::test::OpenTouchInputCount(), before);  // closed
    const INPUT_TOUCH_RECORD& r = g_InputTouch.current;
    // The input's time of 1234 is kept multiplied by 1000.
    EXPECT_EQ(r.time, 1234000u);
    ASSERT_EQ(r.pointCount, 16);
    for (int p = 0; p < 16; ++p) {
        // Of 20 inputs 19 are touching, and the record holds 16. Point 0 is input 0, point 1 is
        // input 2, and point 15 is input 16; inputs 17 to 19 find no room.
        int i = p == 0 ? 0 : p + 1;  // the lifted input 1 is left out
        EXPECT_EQ(r.points[p].id, i);
        EXPECT_EQ(r.points[p].x, i);
        EXPECT_EQ(r.points[p].y, 2 * i);
        EXPECT_EQ(r.points[p].flags, static_cast<int>(win::TOUCHEVENTF_MOVE | win::TOUCHEVENTF_INRANGE));
    }
    // A handle that is not known records nothing and breaks nothing.
    Send(win::WM_TOUCH, 3, 12345);
    // The record from the previous message stands; it is not emptied.
    EXPECT_EQ(g_InputTouch.current.pointCount, 16);
    INPUT_TOUCH_RECORD none = {};
    Input_Touch_Record(&none);
}

TEST_F(WindowProcedureTest, FingersFromTheDesktopBecomeTouchRecords) {
    // Finger positions are fractions of the client area: 0.5 * 640 = 320 and 0.25 * 480 = 120 for
    // the first finger, 160 and 240 for the second.
    win::test::PushFingerEvent(window, 7, true, false, 0.5f, 0.25f);
    win::test::PushFingerEvent(window, 8, true, false, 0.25f, 0.5f);
    PumpWindowMessages();
    const INPUT_TOUCH_RECORD& r = g_InputTouch.current;
    ASSERT_EQ(r.pointCount, 2);
    EXPECT_EQ(r.points[0].x, 320);
    EXPECT_EQ(r.points[0].y, 120);
    EXPECT_EQ(r.points[1].x, 160);
    EXPECT_EQ(r.points[1].y, 240);
    EXPECT_NE(r.points[0].id, r.points[1].id);
    win::test::PushFingerEvent(window, 7, false, true, 0.5f, 0.25f);
    PumpWindowMessages();
    ASSERT_EQ(g_InputTouch.current.pointCount, 1);  // the lifted finger is left out
    EXPECT_EQ(g_InputTouch.current.points[0].x, 160);
    // Lifting the last finger has to produce a record with no points, or the finger would seem to
    // stay down.
    win::test::PushFingerEvent(window, 8, false, true, 0.25f, 0.5f);
    PumpWindowMessages();
    EXPECT_EQ(g_InputTouch.current.pointCount, 0);
    EXPECT_EQ(win::test::OpenTouchInputCount(), 0);
}

TEST_F(WindowProcedureTest, PaintRepresentsTheBackScreenAtOnceOrAfter64Ms) {
    // From here time moves only through AdvanceClock, so the interval between two paints is exact.
    win::test::SetClock(1'000'000'000'000ull);
    g_Graphics.noVSyncWait = 1;  // the vertical-blank pace would wait on the stopped clock
    SelectDrawTarget(SCREEN_BACK);
    const int start = test::Graphics_FlushCount();
    // The flush count runs on from start-up, so only the difference from start is meaningful.
    auto presents = [start] { return test::Graphics_FlushCount() - start; };
    win::InvalidateRect(window, nullptr, win::FALSE);  // the whole client area
    Send(win::WM_PAINT, 0);
    EXPECT_EQ(presents(), 1);
    // No time has passed since the last present and only a part is invalid, so this paint sets a
    // flag instead of presenting.
    win::test::InvalidatePart(window, {0, 0, 10, 10});
    Send(win::WM_PAINT, 0);
    EXPECT_EQ(presents(), 1);  // marked for the pump
    EXPECT_EQ(g_Window.repaintPending, 1);
    // The clock counts nanoseconds: 65,000,000 is 65 ms, just over the 64 ms limit, so the same
    // partial paint now presents at once.
    win::test::AdvanceClock(65'000'000);
    win::test::InvalidatePart(window, {0, 0, 10, 10});
    Send(win::WM_PAINT, 0);
    EXPECT_EQ(presents(), 2);
    g_Graphics.noVSyncWait = 0;
    // Drawing to the front screen: the picture is already there.
    SelectDrawTarget(SCREEN_FRONT);
    win::InvalidateRect(window, nullptr, win::FALSE);
    Send(win::WM_PAINT, 0);
    EXPECT_EQ(presents(), 2);
    EXPECT_EQ(g_Window.inPaint, 0);
}

TEST_F(WindowProcedureTest, HiddenCursorStaysHiddenOverMouseMessages) {
    Window_Cursor_SetVisible(0);
    for (win::UINT message : {win::WM_MOUSEMOVE, win::WM_LBUTTONDOWN, win::WM_SETCURSOR, win::WM_MOUSEMOVE}) {
        Send(message, 0);
        // Exactly -1, not merely negative: if each message hid the cursor again the counter would
        // sink further, and the single show below would not bring it back to 0.
        EXPECT_EQ(win::test::CursorCounter(), -1) << message;
    }
    Window_Cursor_SetVisible(1);
    EXPECT_EQ(win::test::CursorCounter(), 0);
    Send(win::WM_MOUSEMOVE, 0);
    EXPECT_EQ(win::test::CursorCounter(), 0);
    // Shown again, the pointer is the class's arrow, not the empty cursor set while hidden.
    PumpWindowMessages();
    EXPECT_TRUE(win::test::CursorShown());
}

TEST_F(WindowProcedureTest, LayoutKeepsTheClientSizeAndTakesAPositionRequest) {
    win::RECT client{};
    win::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_NE(win::GetWindowLongW(window, win::GWL_STYLE) & static_cast<win::LONG>(win::WS_VISIBLE), 0);
    EXPECT_EQ(Window_Layout_SetPosition(30, 40), 0);
    win::RECT rect{};
    win::GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, 40);
    // The window is as wide as its client area here, so the frame adds nothing to the width.
    EXPECT_EQ(rect.right - rect.left, 640);
    EXPECT_EQ(g_Window.positionSet, 0);  // used once
    // The move reached the client rectangle that draw coordinates are taken from.
    int x = 0, y = 0;
    // Screen point (40, 60) less the new origin (30, 40) gives (10, 20).
    Window_Point_ToDrawCoords(40, 60, &x, &y);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(SetWindowCaption("Hollowmere 2"), 0);
    char16_t title[32] = {};
    win::GetWindowTextW(window, title, 32);
    EXPECT_EQ(std::u16string(title), u"Hollowmere 2");
}

TEST_F(WindowProcedureTest, SwitchingModeAfterStartUpRestylesTheWindow) {
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_TRUE(Logged(u"ウインドウスタイルをフルスクリーンモード用に変更します... 完了\r\n"));
    // Visibility is masked out because it is kept in the same style word but does not depend on
    // the mode.
    EXPECT_EQ(static_cast<win::DWORD>(win::GetWindowLongW(window, win::GWL_STYLE)) & ~win::WS_VISIBLE, win::WS_POPUP);
    EXPECT_EQ(static_cast<win::DWORD>(win::GetWindowLongW(window, win::GWL_EXSTYLE)), win::WS_EX_TOPMOST);
    win::RECT rect{};
    win::GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(g_Window.cursorRequest, 0);  // hidden in full screen
    EXPECT_EQ(g_Window.modeSwitching, 0);

    // In full screen the window cannot be dragged.
    win::RECT proposed{5, 5, 6, 6};
    Send(win::WM_MOVING, 0, reinterpret_cast<win::LPARAM>(&proposed));
    EXPECT_EQ(proposed.left, rect.left);
    EXPECT_EQ(proposed.right, rect.right);

    log().clear();
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_TRUE(Logged(u"ウインドウスタイルをウインドウモード用に変更します... 完了\r\n"));
    EXPECT_EQ(static_cast<win::DWORD>(win::GetWindowLongW(window, win::GWL_STYLE)) & ~win::WS_VISIBLE,
              win::WS_POPUP | win::WS_CAPTION | win::WS_SYSMENU | win::WS_MINIMIZEBOX);
    win::RECT client{};
    // The client area is 640 by 480 again, although the style now has a caption.
    win::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_EQ(g_Window.cursorRequest, 1);
}

TEST_F(WindowProcedureTest, FullScreenDeactivationMinimisesAndPauses) {
    // Only the flag changes; the window keeps its windowed style, and no mode switch runs.
    g_Window.windowMode = 0;  // as if started in full screen
    Send(win::WM_ACTIVATE, win::WA_INACTIVE);
    EXPECT_EQ(g_Window.active, 0);
    EXPECT_EQ(g_Window.minimised, 1);  // the desktop gets its mode back
    EXPECT_EQ(g_calls, Pause(true));
    g_calls.clear();
    Send(win::WM_ACTIVATE, win::WA_ACTIVE);
    EXPECT_EQ(g_Window.active, 1);
    EXPECT_EQ(g_calls, Resume(true));
    // Undoes the forced flag and the minimising, so that teardown meets the windowed state that
    // SetUp made.
    g_Window.windowMode = 1;
    win::ShowWindow(window, win::SW_RESTORE);
}

// In full screen on the software renderer (whose device check answers -1) every pump puts the
// hidden cursor back, wherever the pointer is, and the top rows are no menu area.
TEST_F(WindowProcedureTest, FullScreenOnTheSoftwareRendererReappliesTheCursorEveryPump) {
    // The expectations below hold for the software renderer only, so the test stops here if
    // hardware is active.
    ASSERT_EQ(g_Graphics.hardwareActive, 0);
    g_Window.windowMode = 0;  // as if started in full screen
    Window_Cursor_SetVisible(0);
    for (int row : {3, 30, 59, 200}) {
        // ShowCursor returns the new counter, so this raises it until the cursor counts as shown.
        // One pump then has to bring it below zero.
        while (win::ShowCursor(win::TRUE) < 0) {  // something else showed it
        }
        // The event takes client coordinates, so the client area's top is subtracted to put the
        // pointer on the wanted screen row. The check of pointer.y confirms it.
        win::test::PushMouseMotionEvent(window, 10, row - g_Window.clientRect.top);
        PumpWindowMessages();
        win::POINT pointer{};
        win::GetCursorPos(&pointer);
        ASSERT_EQ(pointer.y, row);
        EXPECT_LT(win::test::CursorCounter(), 0) << "pointer on row " << row;
        EXPECT_NE(Send(win::WM_NCHITTEST, 0, win::MAKELPARAM(10, row)), win::HTMENU) << "row " << row;
    }
    g_Window.windowMode = 1;
    Window_Cursor_SetVisible(1);
}

// Settings made before start-up.
class WindowSettingsTest : public kovra_test::EngineTest {
protected:
    // The mode flag is global and outlives the test, so it is cleared here; there is no engine to
    // shut down.
    void TearDown() override {
        ChangeWindowMode(0);
        EngineTest::TearDown();
    }
};

TEST_F(WindowSettingsTest, ChangeWindowModeBeforeStartUpOnlyStoresTheFlag) {
    // Starts from a known flag, whatever was set before, and the log is cleared afterwards so that
    // this call leaves no trace in it.
    ChangeWindowMode(0);
    log().clear();
    EXPECT_EQ(ChangeWindowMode(1), 0);
    // Setting the same value again succeeds but logs only the call, which is why the second line
    // of the expected text has no flag message after it.
    EXPECT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(g_Window.windowMode, 1);
    EXPECT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(g_Window.windowMode, 0);
    EXPECT_EQ(log().unstamped(),
              u"ChangeWindowMode実行 \r\nウインドウモードフラグが立てられました\r\n"
              u"ChangeWindowMode実行 \r\n"
              u"ChangeWindowMode実行 \r\nウインドウモードフラグが倒されました\r\n");
}

TEST_F(WindowSettingsTest, LongCaptionsAreConvertedWhole) {
    std::string text(600, 'k');
    EXPECT_EQ(SetWindowCaption(text.c_str()), 0);  // more than the stack buffer holds
    EXPECT_EQ(g_Window.caption, std::u16string(600, u'k'));
    // Two bytes must become one UTF-16 unit, so the conversion cannot go byte by byte, as the 600
    // single-byte letters above would allow.
    EXPECT_EQ(SetWindowCaption("\x83\x6e"), 0);  // Shift-JIS ハ
    EXPECT_EQ(g_Window.caption, u"ハ");
    EXPECT_EQ(SetWindowCaption(nullptr), -1);
}

}  // namespace
