// The main window's procedure: keeps the window record in step with what the desktop reports
// (moves, sizes, activation, minimising, closing, destruction), re-presents the picture on
// WM_PAINT, turns keys and characters into text input, feeds touch input, refuses the screen
// saver and monitor power-down, and forwards input-method, MIDI and socket notifications.
#include "Main/Windows/SystemWin.h"
#include "Main/Network/Network.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Movie/Movie.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Window.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/InputString/InputString.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Sound/Sound.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/Input.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"

namespace Kovra {
namespace {
// Window_Procedure takes each message for the main window, keeps a message count and nesting
// depth, and hands the message to the switch in Procedure. Cases that break go on to
// DefWindowProcW, while cases that return settle the message themselves. The results land in
// g_Window, which the pump reads: endFlag ends its loop, minimised holds it, and repaintPending
// with lastRepresentTime asks it for a later present. Ordinary activation changes go through
// Window_Activation_Post, which queues them while the pump is dispatching; a menu or window move
// is applied at once.
int g_dispatchCount = 0;
int g_procedureDepth = 0;

// Editing keys and the control codes they push as text input, ended by a zero key.
constexpr uint8_t kKeyCodes[][2] = {
    {win::VK_DELETE, 0x10}, {win::VK_LEFT, 0x1D}, {win::VK_RIGHT, 0x1C}, {win::VK_UP, 0x1E}, {win::VK_DOWN, 0x1F},
    {win::VK_HOME, 0x1A},   {win::VK_END, 0x19},  {win::VK_PRIOR, 0x17}, {win::VK_NEXT, 0x15}, {0, 0},
};

// Looks the key up in kKeyCodes and pushes the paired code, so VK_LEFT pushes 0x1D. A key that is
// not in the table pushes nothing. The scan ends at the zero key, so new pairs must go before that
// last entry.
void PushKeyCode(win::WPARAM key) {
    for (int i = 0; kKeyCodes[i][0] != 0; ++i) {
        if (kKeyCodes[i][0] == key) {
            Input_String_PushChar(kKeyCodes[i][1]);
            return;
        }
    }
}

// Control characters kept as text input; the others below 32 are dropped (10 becomes 13).
void PushCharacter(win::WPARAM code) {
    if (code == 10) {
        Input_String_PushChar(13);
        return;
    }
    // Codes from 32 up always pass. Below 32 only the listed ones do: 22 (Ctrl+V) is pushed, 2
    // (Ctrl+B) is dropped.
    switch (code) {
        case 1: case 3: case 8: case 9: case 13: case 16: case 22: case 24: case 27:
            break;
        default:
            if (code < 32) return;
    }
    Input_String_PushChar(static_cast<char16_t>(code));
}

// While the cursor is hidden no arrow may reappear over the client area. The display counter
// is brought to -1, not lowered further on every mouse message.
void ApplyCursorRule() {
    if (g_Window.cursorVisible) return;
    win::SetCursor(nullptr);
    // ShowCursor returns the counter after the change. From 0 the first call gives -1 and both
    // loops are skipped; from -1 it gives -2 and the second loop raises it back to -1; from 2 the
    // first loop goes on down through 0 to -1.
    int count = win::ShowCursor(win::FALSE);
    while (count >= 0) count = win::ShowCursor(win::FALSE);
    while (count < -1) count = win::ShowCursor(win::TRUE);
}

// Applies the change directly instead of posting it. Menus and window moves run their own message
// loop inside DefWindowProcW, and a queued entry would wait until that loop had ended, leaving
// movies and sounds running meanwhile. The flag tells the later messages that a reactivation is
// owed.
void DeactivateForMenuOrMove() {
    g_Window.menuOrMoveDeactivated = 1;
    Window_Activation_Apply(0, nullptr, 0, 1);
}

// BeginPaint and EndPaint run in full screen too, because they validate the dirty area; without
// them WM_PAINT would keep coming back.
void Paint(win::HWND window) {
    win::PAINTSTRUCT paint{};
    win::BeginPaint(window, &paint);
    if (g_Window.windowMode) {
        // While this is set Window_Activity_ShouldWait answers 0, so a wait reached from the
        // present below returns instead of pumping messages in the middle of a paint.
        g_Window.inPaint = 1;
        if (g_SystemRun.started) {
            if (QueryDrawTarget() == SCREEN_BACK) {
                win::RECT client{};
                win::GetClientRect(window, &client);
                const win::RECT& dirty = paint.rcPaint;
                int now = GetMillisecondCount();
                // A fully dirty client area is presented at once, while partial ones are held
                // back. With partial paints at 1000, 1050 and 1120 ms, the first marks the repaint
                // pending, the second comes only 50 ms later and restarts the time, and the third
                // comes 70 ms later and presents.
                if (dirty.left == client.left && dirty.top == client.top && dirty.right == client.right &&
                    dirty.bottom == client.bottom) {
                    PresentScreenFlush();
                } else if (g_Window.repaintPending && now - g_Window.lastRepresentTime > 64) {
                    PresentScreenFlush();
                    g_Window.lastRepresentTime = now;
                } else {
                    // The pump re-presents once the window has been quiet a while.
                    g_Window.repaintPending = 1;
                    g_Window.lastRepresentTime = now;
                }
            }
        } else {
            // Before the system has started there is no picture to present, so the dirty area is
            // filled with black.
            win::FillRect(paint.hdc, &paint.rcPaint, win::GetStockObject(win::BLACK_BRUSH));
        }
        g_Window.inPaint = 0;
    }
    win::EndPaint(window, &paint);
}

// Reacts to a desktop mode change made from outside while in window mode. The message carries the
// colour depth in wParam and the width and height in the two words of lParam.
void DisplayChange(win::WPARAM wParam, win::LPARAM lParam) {
    if (!g_Window.windowMode || g_Window.modeSwitching) return;
    int bits = static_cast<int>(wParam);
    int width = win::LOWORD(static_cast<uintptr_t>(lParam)), height = win::HIWORD(static_cast<uintptr_t>(lParam));
    int screenWidth = 0, screenHeight = 0, screenBits = 0;
    QueryScreenFormat(&screenWidth, &screenHeight, &screenBits);
    if (bits == screenBits && width == screenWidth && height == screenHeight) return;
    // The new mode must be at least as large as the screen format in both directions. With a
    // 1920x1080 format, a change to 1280x720 is refused and one to 2560x1440 can pass. A depth of
    // 24 bits is always refused, and 8 bits passes only if the format has 8 too.
    bool refused = !Graphics_HasRestoreCallback() || bits == 24 || (bits == 8 && screenBits != 8) ||
                   width < screenWidth || height < screenHeight;
    if (!refused) {
        Movie_ResumeAll();
        return;
    }
    Log_Text_Write(u"復元関数が登録されていないためか画面が２４ビットカラーに変更されたため終了します\n");
    Log_Text_Write(u"またはスクリーンが小さすぎるためか色ビット数の違いが大きいためか終了します\n");
    // The closing flag lets WM_CLOSE be posted only once. Posting lets this handler finish before
    // the window is destroyed.
    if (!g_Window.closing) {
        g_Window.closing = 1;
        win::PostMessageW(g_Window.mainWindow, win::WM_CLOSE, 0, 0);
    }
}

// Returns false when touch input is not available (the message then goes to the default).
bool Touch(win::WPARAM wParam, win::LPARAM lParam) {
    // The touch functions are called through pointers held in SysLib, so a system that lacks them
    // simply gives false here.
    if (!SysLib.GetTouchInputInfo || !SysLib.CloseTouchInputHandle) return false;
    auto getInfo = reinterpret_cast<decltype(&win::GetTouchInputInfo)>(SysLib.GetTouchInputInfo);
    auto close = reinterpret_cast<decltype(&win::CloseTouchInputHandle)>(SysLib.CloseTouchInputHandle);
    auto handle = reinterpret_cast<win::HTOUCHINPUT>(lParam);
    unsigned count = win::LOWORD(wParam);
    win::TOUCHINPUT stackInputs[INPUT_TOUCH_MAX_POINTS];
    win::TOUCHINPUT* inputs = stackInputs;
    if (count > INPUT_TOUCH_MAX_POINTS) {
        inputs = static_cast<win::TOUCHINPUT*>(KV_ALLOC(count * sizeof(win::TOUCHINPUT)));
        if (!inputs) return true;
    }
    if (count > 0 && getInfo(handle, count, inputs, sizeof(win::TOUCHINPUT))) {
        INPUT_TOUCH_RECORD record{};
        // Milliseconds become microseconds. The value is widened before the multiplication, since
        // 5,000,000 ms times 1000 no longer fits in 32 bits.
        record.time = static_cast<uint64_t>(inputs[0].dwTime) * 1000;
        for (unsigned i = 0; i < count && record.pointCount < INPUT_TOUCH_MAX_POINTS; ++i) {
            const win::TOUCHINPUT& input = inputs[i];
            // Lifted fingers are left out, so the record holds only the contacts still down. When
            // the last one lifts, a record with no points is still passed on.
            if (input.dwFlags & win::TOUCHEVENTF_UP) continue;
            INPUT_TOUCH_POINT& point = record.points[record.pointCount++];
            point.device = 0;
            point.flags = static_cast<int>(input.dwFlags);
            point.id = static_cast<int>(input.dwID);
            // Touch positions come in hundredths of a pixel: 64050 is pixel 640.
            Window_Point_ToDrawCoords(input.x / 100, input.y / 100, &point.x, &point.y);
        }
        Input_Touch_Record(&record);
    }
    close(handle);
    if (inputs != stackInputs) KV_FREE(inputs);
    return true;
}

win::LRESULT Procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    switch (message) {
        case win::WM_DESTROY:
            Log_Text_Write(u"ウインドウが破棄されようとしています\n");
            g_Window.destroyed = 1;
            win::PostQuitMessage(0);
            g_Window.endFlag = 1;
            System_QuitFlag_Set();
            Log_Text_Write(u"ソフトを終了する準備が整いました\n");
            break;
        case win::WM_MOVE:
            win::GetWindowRect(window, &g_Window.windowRect);
            if (g_Window.windowMode && !g_Window.modeSwitching) Window_Client_OnMove(lParam);
            break;
        case win::WM_SIZE:
            win::GetWindowRect(window, &g_Window.windowRect);
            g_Window.minimised = wParam == win::SIZE_MINIMIZED;
            Window_Layout_Apply();
            break;
        case win::WM_ACTIVATE:
            // wParam is passed whole because its high word holds the minimised flag: 1 activates,
            // but 0x00010001 is above 0xFFFF and counts as inactive.
            Window_Activation_Post(wParam, reinterpret_cast<win::HWND>(lParam), 0, 0);
            break;
        case win::WM_PAINT:
            Paint(window);
            break;
        case win::WM_CLOSE:
            Log_Text_Write(u"ウインドウを閉じようとしています\n");
            // DestroyWindow sends WM_DESTROY before it returns, so endFlag is normally set by the
            // next line. An endingValue set earlier is kept.
            win::DestroyWindow(g_Window.mainWindow);
            if (g_Window.endingValue == 0) g_Window.endingValue = 4;
            return 0;
        case win::WM_ACTIVATEAPP:
            // Only the loss of activation is taken from here; gaining it is left to WM_ACTIVATE.
            // If both messages report the same loss, the second changes nothing, since
            // Window_Activation_Apply ignores an unchanged state.
            if (wParam == 0) Window_Activation_Post(0, reinterpret_cast<win::HWND>(lParam), 1, 0);
            break;
        case win::WM_SETCURSOR:
            // This message or the end of the menu or move loop, whichever comes first, clears the
            // flag and reactivates the window; the other then finds nothing to do.
            if (g_Window.menuOrMoveDeactivated) {
                g_Window.menuOrMoveDeactivated = 0;
                Window_Activation_Post(1, nullptr, 0, 1);
            }
            ApplyCursorRule();
            break;
        case win::WM_DISPLAYCHANGE:
            DisplayChange(wParam, lParam);
            break;
        case win::WM_NCHITTEST:
            // In full screen the top eight rows, y 0 to 7, answer as the menu bar.
            if (!g_Window.windowMode && Window_HardwareDevice_IsUp() && win::HIWORD(static_cast<uintptr_t>(lParam)) < 8)
                return win::HTMENU;
            break;
        case win::WM_NCRBUTTONDOWN:
        case win::WM_ENTERMENULOOP:
        case win::WM_ENTERSIZEMOVE:
            // Several of these messages can come for one menu or move; the flag lets only the
            // first deactivate.
            if (g_Window.windowMode && !g_Window.menuOrMoveDeactivated) DeactivateForMenuOrMove();
            break;
        case win::WM_KEYDOWN:
            if (Input_String_HasRoom()) PushKeyCode(wParam);
            break;
        case win::WM_CHAR:
            PushCharacter(wParam);
            break;
        case win::WM_SYSCHAR:
            // Swallowed: Alt+key makes no beep and opens no menu.
            return 0;
        case win::WM_IME_STARTCOMPOSITION:
        case win::WM_IME_ENDCOMPOSITION:
        case win::WM_IME_COMPOSITION:
        case win::WM_IME_SETCONTEXT:
        case win::WM_IME_NOTIFY:
        case win::WM_IME_REQUEST:
            return Input_String_WindowMessage(window, message, wParam, lParam);
        case win::WM_SYSCOMMAND: {
            // The system uses the low four bits itself, so they are masked off: 0xF012, sent for a
            // drag by the title bar, becomes SC_MOVE, 0xF010.
            win::WPARAM command = wParam & 0xFFF0;
            if (command == win::SC_SCREENSAVE || command == win::SC_MONITORPOWER) return 1;
            if (command == win::SC_MOVE && !g_Window.menuOrMoveDeactivated) DeactivateForMenuOrMove();
            break;
        }
        case win::WM_MOUSEMOVE:
        case win::WM_LBUTTONDOWN:
        case win::WM_LBUTTONUP:
        case win::WM_RBUTTONDOWN:
        case win::WM_RBUTTONUP:
        case win::WM_MBUTTONDOWN:
        case win::WM_MBUTTONUP:
            ApplyCursorRule();
            break;
        case win::WM_EXITMENULOOP:
        case win::WM_EXITSIZEMOVE:
            if (g_Window.menuOrMoveDeactivated) {
                g_Window.menuOrMoveDeactivated = 0;
                Window_Activation_Post(1, nullptr, 0, 1);
            }
            break;
        case win::WM_MOVING:
            // Read before the test below, because this current rectangle is what replaces the
            // proposed one in full screen.
            win::GetWindowRect(window, &g_Window.windowRect);
            // In full screen the window cannot be dragged.
            if (!g_Window.windowMode && lParam) *reinterpret_cast<win::RECT*>(lParam) = g_Window.windowRect;
            break;
        case win::WM_TOUCH:
            Touch(wParam, lParam);
            break;
        case win::MM_MCINOTIFY:
            Sound_Midi_OnMciNotify();
            break;
        case win::WM_USER + 0x105:
            return Network_Socket_OnNotify(window, message, wParam, lParam);
        default:
            break;
    }
    return win::DefWindowProcW(window, message, wParam, lParam);
}
}  // namespace

// Calls can nest: DestroyWindow inside WM_CLOSE sends WM_DESTROY, which runs at depth 2. The depth
// is therefore counted up and down, not set and cleared.
win::LRESULT Window_Procedure(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    ++g_dispatchCount;
    ++g_procedureDepth;
    win::LRESULT result = Procedure(window, message, wParam, lParam);
    --g_procedureDepth;
    return result;
}

namespace test {
int Window_DispatchCount() { return g_dispatchCount; }
int Window_ProcedureDepth() { return g_procedureDepth; }
}  // namespace test

}  // namespace Kovra
