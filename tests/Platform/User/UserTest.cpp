#include "Platform/Gdi/Gdi.h"
#include "Platform/Imm/Imm.h"
#include "Platform/User/User.h"

#include "Support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace win;

namespace {

// SDL scancodes used below.
constexpr int kScanA = 4;
constexpr int kScanReturn = 40;
constexpr int kScanKpEnter = 88;
constexpr int kScanLeftCtrl = 224;
constexpr int kButtonLeft = 1;

struct Received {
    UINT message;
    WPARAM wParam;
    bool sent;  // arrived as a direct call, not through DispatchMessageW
};
std::vector<Received> g_received;
bool g_dispatching = false;
// What a box's thread waits for: paints and the window's end, under the lock with the messages.
std::mutex g_procedureLock;
std::condition_variable g_procedureChanged;
int g_paints = 0;
bool g_destroyed = false;
bool g_quitOnDestroy = false;  // the window's end ends the thread's loop, as a program's main window's does

LRESULT CALLBACK_Record(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard lock(g_procedureLock);
        if (message == WM_PAINT) ++g_paints;
        if (message == WM_DESTROY) g_destroyed = true;
        g_received.push_back({message, wParam, !g_dispatching});
    }
    g_procedureChanged.notify_all();
    if (message == WM_DESTROY && g_quitOnDestroy) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

class UserTest : public ::testing::Test {
protected:
    static constexpr const char16_t* kClass = u"KovraUserTest";

    void SetUp() override {
        WNDCLASSEXW c{};
        c.cbSize = sizeof(c);
        c.lpfnWndProc = CALLBACK_Record;
        c.lpszClassName = kClass;
        c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
        ASSERT_NE(RegisterClassExW(&c), 0);
        window = CreateWindowExW(0, kClass, u"test", WS_POPUP | WS_CAPTION, 10, 20, 320, 240, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        Drain();
        g_received.clear();
        g_destroyed = false;
        g_quitOnDestroy = false;
    }
    void TearDown() override {
        if (IsWindow(window)) DestroyWindow(window);
        Drain();
        EXPECT_TRUE(UnregisterClassW(kClass, nullptr));
    }

    // Takes every pending message, dispatching it; returns the messages taken.
    std::vector<MSG> Drain() {
        std::vector<MSG> taken;
        MSG msg;
        for (int guard = 0; guard < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++guard) {
            taken.push_back(msg);
            TranslateMessage(&msg);
            g_dispatching = true;
            DispatchMessageW(&msg);
            g_dispatching = false;
        }
        return taken;
    }

    HWND window = nullptr;
};

TEST_F(UserTest, QueueFiltersRemovalAndQuitLast) {
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessageW(window, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 1, 2, 0));  // a thread message

    MSG msg;
    // A window filter sees only that window's message; the thread filter only the thread's.
    ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageW(&msg, HWND_THREAD_MESSAGES, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    EXPECT_EQ(msg.hwnd, nullptr);

    // Without removal the same message comes again; WM_QUIT waits until nothing else is posted.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE) == FALSE || msg.message != WM_QUIT);
    ASSERT_TRUE(PeekMessageW(&msg, HWND_THREAD_MESSAGES, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(UserTest, CloseIsPostedWhileActivationAndDestroyAreSent) {
    test::PushWindowEvent(window, test::kWindowEventFocusLost);
    test::PushWindowEvent(window, test::kWindowEventClose);
    std::vector<MSG> taken = Drain();

    // Activation was delivered as direct calls, never taken from the queue.
    for (const MSG& m : taken) {
        EXPECT_NE(m.message, WM_ACTIVATE);
        EXPECT_NE(m.message, WM_ACTIVATEAPP);
    }
    std::vector<std::pair<UINT, bool>> order;
    for (const Received& r : g_received)
        if (r.message == WM_ACTIVATE || r.message == WM_ACTIVATEAPP || r.message == WM_CLOSE ||
            r.message == WM_DESTROY)
            order.push_back({r.message, r.sent});
    // WM_DESTROY is called directly from inside the dispatch of WM_CLOSE.
    std::vector<std::pair<UINT, bool>> expected = {
        {WM_ACTIVATE, true}, {WM_ACTIVATEAPP, true}, {WM_CLOSE, false}, {WM_DESTROY, false}};
    EXPECT_EQ(order, expected);
    // DefWindowProcW's WM_CLOSE destroyed the window.
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(UserTest, MinimiseAndRestoreSendSizeAndActivation) {
    test::PushWindowEvent(window, test::kWindowEventMinimized);
    Drain();
    EXPECT_TRUE(IsIconic(window));
    test::PushWindowEvent(window, test::kWindowEventRestored);
    Drain();
    EXPECT_FALSE(IsIconic(window));
    std::vector<std::pair<UINT, WPARAM>> seen;
    for (const Received& r : g_received)
        if (r.message == WM_SIZE || r.message == WM_ACTIVATE) seen.push_back({r.message, r.wParam});
    std::vector<std::pair<UINT, WPARAM>> expected = {{WM_SIZE, SIZE_MINIMIZED},
                                                     {WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 1)},
                                                     {WM_SIZE, SIZE_RESTORED},
                                                     {WM_ACTIVATE, WA_ACTIVE}};
    EXPECT_EQ(seen, expected);
}

TEST_F(UserTest, KeysSetStateAndTranslateToCharacters) {
    test::PushKeyEvent(window, kScanKpEnter, true);
    std::vector<MSG> taken = Drain();
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    EXPECT_TRUE(keys[VK_RETURN] & 0x80);
    EXPECT_EQ(GetAsyncKeyState(VK_RETURN), static_cast<SHORT>(0x8000));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, WM_KEYDOWN);
    EXPECT_EQ(taken[1].message, WM_CHAR);
    EXPECT_EQ(taken[1].wParam, 13u);
    test::PushKeyEvent(window, kScanKpEnter, false);
    Drain();
    EXPECT_EQ(GetAsyncKeyState(VK_RETURN), 0);

    // Ctrl+A makes character 1; the generic and the left control key are both down meanwhile.
    test::PushKeyEvent(window, kScanLeftCtrl, true);
    test::PushKeyEvent(window, kScanA, true);
    taken = Drain();
    ASSERT_TRUE(GetKeyboardState(keys));
    EXPECT_TRUE(keys[VK_CONTROL] & 0x80);
    EXPECT_TRUE(keys[VK_LCONTROL] & 0x80);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().message, WM_CHAR);
    EXPECT_EQ(taken.back().wParam, 1u);
    test::PushKeyEvent(window, kScanA, false);
    test::PushKeyEvent(window, kScanLeftCtrl, false);
    test::PushKeyEvent(window, kScanReturn, false);
    Drain();
    ASSERT_TRUE(GetKeyboardState(keys));
    EXPECT_FALSE(keys[VK_CONTROL] & 0x80);
}

TEST_F(UserTest, ControlCharactersFollowTheControlKeyAsEachKeyWentDown) {
    // All the key changes of a case are read in one pass, before any is translated.
    const struct {
        std::vector<std::pair<int, bool>> keys;
        std::vector<WPARAM> characters;
    } cases[] = {
        {{{kScanLeftCtrl, true}, {kScanA, true}, {kScanLeftCtrl, false}, {kScanA, false}}, {1}},
        {{{kScanA, true}, {kScanLeftCtrl, true}}, {}},
        {{{kScanLeftCtrl, true}, {kScanA, true}, {kScanA, false}, {kScanLeftCtrl, false}, {kScanA, true}}, {1}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (auto [scancode, down] : cases[i].keys) test::PushKeyEvent(window, scancode, down);
        std::vector<WPARAM> characters;
        for (const MSG& m : Drain())
            if (m.message == WM_CHAR) characters.push_back(m.wParam);
        EXPECT_EQ(characters, cases[i].characters) << "case " << i;
        test::PushKeyEvent(window, kScanA, false);
        test::PushKeyEvent(window, kScanLeftCtrl, false);
        Drain();
    }
}

TEST_F(UserTest, TextArrivesAsOneCharacterPerUtf16Unit) {
    test::PushTextEvent(window, "a\xE3\x81\x82\xF0\x9F\x98\x80");  // "a", HIRAGANA A, an emoji
    std::vector<WPARAM> units;
    for (const MSG& m : Drain())
        if (m.message == WM_CHAR) units.push_back(m.wParam);
    std::vector<WPARAM> expected = {u'a', 0x3042, 0xD83D, 0xDE00};
    EXPECT_EQ(units, expected);
}

TEST_F(UserTest, MouseButtonsAndCursorPositionInScreenCoordinates) {
    test::PushMouseButtonEvent(window, kButtonLeft, true, 30, 40);
    std::vector<MSG> taken = Drain();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, WM_LBUTTONDOWN);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), static_cast<SHORT>(0x8000));
    POINT p;
    ASSERT_TRUE(GetCursorPos(&p));
    POINT client{30, 40};
    ASSERT_TRUE(ClientToScreen(window, &client));
    EXPECT_EQ(p.x, client.x);
    EXPECT_EQ(p.y, client.y);
    test::PushMouseButtonEvent(window, kButtonLeft, false, 30, 40);
    Drain();
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
}

TEST_F(UserTest, PushedMotionWheelAndCompositionBecomeMessages) {
    test::PushMouseMotionEvent(window, 7, 9);
    test::PushMouseWheelEvent(window, -2);
    std::vector<MSG> taken = Drain();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(taken[0].lParam, MAKELPARAM(7, 9));
    EXPECT_EQ(taken[1].message, WM_MOUSEWHEEL);
    EXPECT_EQ(static_cast<int16_t>(HIWORD(taken[1].wParam)), -240);
    POINT p, client{7, 9};
    ASSERT_TRUE(GetCursorPos(&p));
    ASSERT_TRUE(ClientToScreen(window, &client));
    EXPECT_EQ(p.x, client.x);
    EXPECT_EQ(p.y, client.y);

    // A composition, then its commit through the text event.
    HIMC context = ImmGetContext(window);
    test::PushTextEditingEvent(window, "\xE3\x81\x8B\xE3\x81\xAA", 2);  // "かな"
    taken = Drain();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, WM_IME_STARTCOMPOSITION);
    EXPECT_EQ(taken[1].message, WM_IME_COMPOSITION);
    char16_t text[8] = {};
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, text, sizeof(text)), 4);
    EXPECT_EQ(std::u16string(text, 2), u"かな");
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0), 2);
    test::PushTextEvent(window, "\xE4\xBB\xAE\xE5\x90\x8D");  // "仮名"
    taken = Drain();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, WM_IME_COMPOSITION);
    EXPECT_EQ(taken[0].lParam, static_cast<LPARAM>(GCS_RESULTSTR));
    EXPECT_EQ(taken[1].message, WM_IME_ENDCOMPOSITION);
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_RESULTSTR, text, sizeof(text)), 4);
    EXPECT_EQ(std::u16string(text, 2), u"仮名");
    ImmReleaseContext(window, context);
}

TEST_F(UserTest, GeometryCallsSendMoveAndSize) {
    ASSERT_TRUE(SetWindowPos(window, HWND_TOP, 50, 60, 400, 300, 0));
    RECT r;
    ASSERT_TRUE(GetWindowRect(window, &r));
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.bottom, 360);
    ASSERT_TRUE(GetClientRect(window, &r));
    EXPECT_EQ(r.right, 400);
    int moves = 0, sizes = 0;
    for (const Received& rec : g_received) {
        moves += rec.message == WM_MOVE && rec.sent;
        sizes += rec.message == WM_SIZE && rec.sent;
    }
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(sizes, 1);
    // No change, no message.
    g_received.clear();
    ASSERT_TRUE(MoveWindow(window, 50, 60, 400, 300, TRUE));
    EXPECT_TRUE(g_received.empty());
    ASSERT_TRUE(SetWindowTextW(window, u"Hollowmere"));
    char16_t text[32];
    EXPECT_EQ(GetWindowTextW(window, text, 32), 10);
    EXPECT_EQ(std::u16string(text), u"Hollowmere");
}

TEST_F(UserTest, TimersFireFromThePumpAndPaintWaitsForValidation) {
    static int fired;
    fired = 0;
    ASSERT_EQ(SetTimer(window, 7, 10, nullptr), 7u);
    UINT_PTR threadTimer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) { ++fired; });
    ASSERT_NE(threadTimer, 0u);
    usleep(30000);
    Drain();
    bool windowTimer = false;
    for (const Received& r : g_received) windowTimer |= r.message == WM_TIMER && r.wParam == 7;
    EXPECT_TRUE(windowTimer);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(KillTimer(window, 7));
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));

    ShowWindow(window, SW_SHOW);
    test::InvalidatePart(window, {1, 2, 3, 4});
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, window, WM_PAINT, WM_PAINT, PM_REMOVE));
    PAINTSTRUCT ps;
    ASSERT_NE(BeginPaint(window, &ps), nullptr);
    EXPECT_EQ(ps.rcPaint.right, 320);  // showing invalidated the whole client area first
    EndPaint(window, &ps);
    EXPECT_FALSE(PeekMessageW(&msg, window, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(UserTest, CursorCounterAndDesktopDepth) {
    // The arrow set and the counter at 0, whatever an earlier window left.
    HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
    SetCursor(arrow);
    while (ShowCursor(TRUE) < 0) {
    }
    while (ShowCursor(FALSE) > 0) {
    }
    ASSERT_EQ(test::CursorCounter(), 0);
    EXPECT_TRUE(test::CursorShown());
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_FALSE(test::CursorShown());
    EXPECT_EQ(ShowCursor(TRUE), 0);
    EXPECT_TRUE(test::CursorShown());

    // No cursor set hides it; the default procedure's WM_SETCURSOR puts the class cursor back
    // over the client area and the arrow elsewhere.
    for (LPARAM hitTest : {HTCLIENT, HTNOWHERE}) {
        EXPECT_EQ(SetCursor(nullptr), arrow);
        EXPECT_FALSE(test::CursorShown());
        LPARAM where = MAKELPARAM(static_cast<int>(hitTest), WM_MOUSEMOVE);
        EXPECT_EQ(DefWindowProcW(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), where), 1);
        EXPECT_TRUE(test::CursorShown()) << hitTest;
    }

    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    // 32-bit desktop pixels count as 32 bits, not SDL's 24 bits of colour.
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES), 32);
    // A forced depth is the desktop's for every caller: the current display settings agree.
    test::SetDesktopBitsPerPixel(24);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 24);
    DEVMODEW current{};
    current.dmSize = sizeof(current);
    ASSERT_TRUE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", ENUM_CURRENT_SETTINGS, &current));
    EXPECT_EQ(current.dmBitsPerPel, 24u);
    test::SetDesktopBitsPerPixel(0);
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current));  // the primary display
    EXPECT_EQ(current.dmBitsPerPel, 32u);
    ReleaseDC(nullptr, screen);
}

TEST_F(UserTest, IconsComeFromTheResourceTable) {
    EXPECT_NE(LoadIconW(nullptr, MAKEINTRESOURCEW(102)), nullptr);
    EXPECT_NE(LoadIconW(nullptr, MAKEINTRESOURCEW(IDI_APPLICATION)), nullptr);
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(4711)), nullptr);
    EXPECT_EQ(SetClassLongPtrW(window, GCL_HICON, reinterpret_cast<uintptr_t>(LoadIconW(nullptr, MAKEINTRESOURCEW(102)))),
              0u);
}

TEST_F(UserTest, ImeCompositionIsDroppedWhileDisabled) {
    HIMC context = ImmGetContext(window);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ImmGetCandidateListW(context, 0, nullptr, 0), 0u);
    EXPECT_TRUE(WINNLSEnableIME(window, FALSE));
    EXPECT_FALSE(ImmGetOpenStatus(context));
    EXPECT_FALSE(WINNLSEnableIME(window, TRUE));
    ImmReleaseContext(window, context);
}

TEST_F(UserTest, MessageBoxIsLoggedToTheDebuggerOutput) {
    static std::u16string captured;
    captured.clear();
    test::SetDebugOutputSink([](const char16_t* text, void*) { captured += text; }, nullptr, true);
    EXPECT_EQ(MessageBoxA(nullptr, "Kovra_Init() error", "\x83\x47\x83\x89\x81\x5B", MB_OK | MB_ICONERROR), IDOK);
    test::SetDebugOutputSink(nullptr, nullptr, false);
    EXPECT_NE(captured.find(u"エラー"), std::u16string::npos);
    EXPECT_NE(captured.find(u"Kovra_Init() error"), std::u16string::npos);
}

// While a box is up: what the box saw, and what the desktop did to the window under it.
struct BoxRun {
    HWND owner = nullptr;
    std::u16string text;
    bool ownerEnabled = true;
    bool painted = false;  // the window was repainted while the box was up
    bool closed = false;   // the window was closed while the box was up
    int keptSdlWindows = 0;  // SDL windows kept for the box after the close
    std::vector<UINT> during;  // the window's messages while the box was up
};
BoxRun g_box;

int Paints() {
    std::lock_guard lock(g_procedureLock);
    return g_paints;
}

// Waits (at most 5 s) until the window procedure, on the test's thread, has made `done` true.
template <class Done>
bool WaitForProcedure(Done done) {
    std::unique_lock lock(g_procedureLock);
    return g_procedureChanged.wait_for(lock, std::chrono::seconds(5), done);
}

// The box's thread: the player clicks into the window and types, the window is uncovered, then
// the player clicks the window's close button. The box closes once the window is gone, or, when
// it stays, once it has been repainted again (so the close was taken).
int PlayerAtTheBox(const test::MessageBoxShown& box) {
    g_box.owner = box.owner;
    g_box.text = box.text;
    g_box.ownerEnabled = test::IsWindowEnabled(box.owner) != FALSE;
    test::PushMouseButtonEvent(box.owner, kButtonLeft, true, 5, 5);
    test::PushMouseButtonEvent(box.owner, kButtonLeft, false, 5, 5);
    test::PushKeyEvent(box.owner, kScanA, true);
    test::PushKeyEvent(box.owner, kScanA, false);
    int before = Paints();
    test::InvalidatePart(box.owner, {0, 0, 8, 8});
    g_box.painted = WaitForProcedure([&] { return g_paints != before; });
    before = Paints();
    test::PushWindowEvent(box.owner, test::kWindowEventClose);
    test::InvalidatePart(box.owner, {0, 0, 8, 8});
    g_box.closed = WaitForProcedure([&] { return g_destroyed || g_paints != before; }) && g_destroyed;
    // WM_DESTROY reaches the procedure before DestroyWindow lets go of the window and its SDL
    // window, on the thread that pumps: wait for the end of the destroy before counting.
    for (int i = 0; g_box.closed && IsWindow(box.owner) && i < 500; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    g_box.keptSdlWindows = test::SdlWindowsKeptForBoxes();
    std::lock_guard lock(g_procedureLock);
    for (const Received& r : g_received) g_box.during.push_back(r.message);
    return IDOK;
}

bool Has(const std::vector<UINT>& messages, UINT message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// A box without owner stays above the thread's visible window and disables nothing: while it is
// up the window is repainted, takes input and is closed by the desktop's close, and the caller's
// loop ends at its first look at the queue after the box returns.
TEST_F(UserTest, ABoxWithoutOwnerStaysAboveTheWindowWhichKeepsInputAndClosing) {
    ShowWindow(window, SW_SHOW);
    Drain();
    g_received.clear();
    g_box = {};
    g_quitOnDestroy = true;

    test::SetMessageBoxShower(&PlayerAtTheBox);
    EXPECT_EQ(MessageBoxA(nullptr, "\x8A\x4B\x92\x69", nullptr, MB_OK), IDOK);  // "階段"
    test::SetMessageBoxShower(nullptr);

    EXPECT_EQ(g_box.owner, window);
    EXPECT_EQ(g_box.text, u"階段");
    EXPECT_TRUE(g_box.ownerEnabled);
    EXPECT_TRUE(g_box.painted);
    EXPECT_TRUE(g_box.closed);
    EXPECT_TRUE(Has(g_box.during, WM_LBUTTONDOWN));
    EXPECT_TRUE(Has(g_box.during, WM_KEYDOWN));
    EXPECT_TRUE(Has(g_box.during, WM_CLOSE));
    EXPECT_FALSE(IsWindow(window));
    // The closed window's SDL window lived on (hidden) while the box was up: the desktop's box
    // raises the window that had the focus when it closes.
    EXPECT_EQ(g_box.keptSdlWindows, 1);
    EXPECT_EQ(test::SdlWindowsKeptForBoxes(), 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
}

// A box given its owner disables it: the owner is repainted but neither closes nor takes input,
// and afterwards it takes both again.
TEST_F(UserTest, ABoxDisablesTheOwnerItIsGiven) {
    ShowWindow(window, SW_SHOW);
    Drain();
    g_received.clear();
    g_box = {};

    test::SetMessageBoxShower(&PlayerAtTheBox);
    EXPECT_EQ(MessageBoxW(window, u"text", nullptr, MB_OK), IDOK);
    test::SetMessageBoxShower(nullptr);

    EXPECT_EQ(g_box.owner, window);
    EXPECT_FALSE(g_box.ownerEnabled);
    EXPECT_TRUE(g_box.painted);
    EXPECT_FALSE(g_box.closed);
    EXPECT_TRUE(IsWindow(window));
    Drain();
    for (UINT message : {WM_CLOSE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_KEYDOWN}) {
        for (const Received& r : g_received) EXPECT_NE(r.message, message);
    }
    EXPECT_TRUE(test::IsWindowEnabled(window));
    g_received.clear();
    test::PushMouseButtonEvent(window, kButtonLeft, true, 5, 5);
    test::PushMouseButtonEvent(window, kButtonLeft, false, 5, 5);  // no button left held for later tests
    test::PushWindowEvent(window, test::kWindowEventClose);
    Drain();
    bool click = false;
    for (const Received& r : g_received) click |= r.message == WM_LBUTTONDOWN;
    EXPECT_TRUE(click);
    EXPECT_FALSE(IsWindow(window));  // closed by the default procedure
}

// Without a visible window of the thread the box has no owner and simply waits.
TEST_F(UserTest, ABoxWithoutVisibleWindowHasNoOwner) {
    g_box = {};
    g_box.owner = window;
    test::SetMessageBoxShower([](const test::MessageBoxShown& box) {
        g_box.owner = box.owner;
        return IDOK;
    });
    EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", MB_OK), IDOK);
    test::SetMessageBoxShower(nullptr);
    EXPECT_EQ(g_box.owner, nullptr);
}

// With no driver named and no desktop to reach, video is refused and the program told once why,
// however often it asks; the process goes on, and starts video once a driver is named.
TEST(UserNoDisplayDeathTest, NoDisplayIsRefusedAndSaidOnceUntilADriverIsNamed) {
    if (access("/dev/dri", F_OK) == 0) GTEST_SKIP() << "a display device may give SDL a screen here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: video not yet started
    EXPECT_EXIT(
        {
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            // What is said on stderr meanwhile, kept in a pipe.
            int said[2];
            if (pipe(said) != 0) _exit(2);
            const int standardError = dup(2);
            dup2(said[1], 2);
            WNDCLASSEXW c{};
            c.cbSize = sizeof(c);
            c.lpfnWndProc = DefWindowProcW;
            c.lpszClassName = u"KovraNoDisplayTest";
            const bool refused = GetDC(nullptr) == nullptr && GetDC(nullptr) == nullptr &&
                                 GetSystemMetrics(SM_CMONITORS) == 0 && RegisterClassExW(&c) != 0 &&
                                 CreateWindowExW(0, c.lpszClassName, u"", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                                                 nullptr, nullptr) == nullptr;
            const bool reason = NoDisplayText() != nullptr;
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            const bool started = GetDC(nullptr) != nullptr && NoDisplayText() == nullptr;
            dup2(standardError, 2);
            close(said[1]);
            std::string text;
            char buffer[512];
            for (ssize_t n; (n = read(said[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, size_t(n));
            size_t times = 0;
            for (size_t at = 0; (at = text.find("No display was found", at)) != std::string::npos; ++at) ++times;
            fprintf(stderr, "refused=%d reason=%d started=%d said %zu times: %s", refused, reason, started, times,
                    text.c_str());
            _exit(refused && reason && started && times == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "refused=1 reason=1 started=1 said 1 times: .*No display was found: run the program");
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Class names longer than a socket address holds, alike but for their last letter; of one test
// process (the child's parent), as other test runs on the machine hold names of their own.
std::u16string LongClass(pid_t testProcess, char16_t last) {
    return std::u16string(40, u'ホ') + u"KovraSecondCopyTest" + Ascii(std::to_string(testProcess)) + last;
}

size_t ThreadCount() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

// The second process of the test below: holds a window of the long class, pumping its messages,
// until killed. Holding the name starts no thread: the pump answers those who ask for it.
TEST(UserInstanceTest, HoldWindowChild) {
    if (kovra_test::ChildRole() != "hold-window") GTEST_SKIP() << "runs only as a child process";
    WNDCLASSEXW c{};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"KovraSecondCopyTestFirst";
    ASSERT_NE(RegisterClassExW(&c), 0);
    ASSERT_NE(CreateWindowExW(0, c.lpszClassName, u"", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr),
              nullptr);  // video and its threads start with the first window
    const size_t threads = ThreadCount();
    std::u16string name = LongClass(getppid(), u'A');
    c.lpszClassName = name.c_str();
    ASSERT_NE(RegisterClassExW(&c), 0);
    ASSERT_NE(CreateWindowExW(0, c.lpszClassName, u"", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    printf("%s\n", ThreadCount() == threads ? "ready" : "a-thread-started");
    fflush(stdout);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        usleep(2000);
    }
}

TEST(UserInstanceTest, AnotherProcessWindowIsFoundByItsWholeClassUntilItDies) {
    if (!kovra_test::ChildRole().empty()) GTEST_SKIP();
    const std::u16string held = LongClass(getpid(), u'A'), other = LongClass(getpid(), u'B');
    EXPECT_EQ(FindWindowW(held.c_str(), nullptr), nullptr);
    int out;
    pid_t child = kovra_test::StartChild("UserInstanceTest.HoldWindowChild", "hold-window", &out);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(kovra_test::WaitForWord(out, "ready"));
    std::u16string lower = held;
    for (char16_t& ch : lower)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch + 32);
    HWND elsewhere = FindWindowW(lower.c_str(), nullptr);  // class names ignore case
    EXPECT_NE(elsewhere, nullptr);
    EXPECT_FALSE(IsWindow(elsewhere));
    EXPECT_FALSE(DestroyWindow(elsewhere));
    EXPECT_EQ(FindWindowW(other.c_str(), nullptr), nullptr);  // another program, however long the shared part
    kill(child, SIGKILL);
    kovra_test::WaitChild(child);
    close(out);
    EXPECT_EQ(FindWindowW(held.c_str(), nullptr), nullptr);
}

// Another process that asks for a held name is told it when the holder's thread next peeks at
// its messages, and not before.
TEST(UserInstanceTest, TheHoldersPumpTellsTheName) {
    const std::string pid = std::to_string(getpid());
    const std::u16string classText = u"KovraPumpAnswerTest" + Ascii(pid);
    WNDCLASSEXW c{};
    c.cbSize = sizeof(c);
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = classText.c_str();
    ASSERT_NE(RegisterClassExW(&c), 0);
    HWND window = CreateWindowExW(0, c.lpszClassName, u"", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const std::string name = test::InstanceSocketName(c.lpszClassName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int asker = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(asker, 0);
    ASSERT_EQ(connect(asker, reinterpret_cast<sockaddr*>(&address), length), 0);
    char told[256];
    EXPECT_LT(recv(asker, told, sizeof(told), MSG_DONTWAIT), 0);  // nobody has answered yet
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    const ssize_t got = recv(asker, told, sizeof(told), MSG_DONTWAIT);
    EXPECT_EQ(std::string(told, got > 0 ? static_cast<size_t>(got) : 0), "kovrapumpanswertest" + pid);
    EXPECT_EQ(recv(asker, told, sizeof(told), MSG_DONTWAIT), 0);  // and hung up
    close(asker);
    EXPECT_TRUE(DestroyWindow(window));
    UnregisterClassW(c.lpszClassName, nullptr);
}

TEST(UserInstanceTest, AListenerIsAWindowOfTheClassOnlyWhenItTellsTheWholeName) {
    const std::string pid = std::to_string(getpid());
    const std::u16string classText = u"KovraInstanceAnswerTest" + Ascii(pid);
    const char16_t* className = classText.c_str();
    std::string name = test::InstanceSocketName(className);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(name.size() + 1, sizeof(address.sun_path));
    memcpy(address.sun_path + 1, name.data(), name.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
              0);
    ASSERT_EQ(listen(listener, 4), 0);
    const struct {
        std::string told;
        bool found;
    } cases[] = {
        {"kovrainstanceanswertest" + pid, true},
        {"kovrainstanceanswertest" + pid + "2", false},  // a name whose digest happened to match
        {"kovrainstanceanswertest" + pid.substr(0, pid.size() - 1), false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::thread answer([&] {
            int peer = accept(listener, nullptr, nullptr);
            if (peer < 0) return;
            if (!c.told.empty()) send(peer, c.told.data(), c.told.size(), MSG_NOSIGNAL);
            close(peer);
        });
        EXPECT_EQ(FindWindowW(className, nullptr) != nullptr, c.found) << c.told;
        answer.join();
    }
    close(listener);
    EXPECT_EQ(FindWindowW(className, nullptr), nullptr);  // nobody listens
}

}  // namespace
