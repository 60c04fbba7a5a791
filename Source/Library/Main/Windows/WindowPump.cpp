// The per-frame message pump: dispatches at most five messages per call, holds the game while
// the window is inactive or minimised, applies queued activation changes and runs the engine's
// per-frame housekeeping.
#include "Main/Network/Network.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Window.h"
#include "Main/Windows/WindowApiLock.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Memory/Memory.h"
#include "Main/Sound/Sound.h"
#include "Main/Windows/SystemServices.h"

namespace Kovra {
namespace {
// Runs one frame's worth of messages and then the engine's regular work, holding the caller in the
// loop while the main window is inactive or minimised. PumpWindowMessages wraps
// System_Messages_Pump in the engine lock, and Window_WaitWhileInactive repeats the pump until the
// window is usable or the program ends. Activation changes queued during dispatch end the hold and
// are applied after the loop. The pump answers -1 once endFlag is 1 and otherwise 0.
bool Inactive() { return !g_Window.active || g_Window.minimised; }

// One message of the thread: any window first, then thread messages, then the main window.
bool TakeMessage(win::MSG* msg) {
    if (win::PeekMessageW(msg, nullptr, 0, 0, win::PM_NOREMOVE))
        return win::PeekMessageW(msg, nullptr, 0, 0, win::PM_REMOVE) != 0;
    if (win::PeekMessageW(msg, win::HWND_THREAD_MESSAGES, 0, 0, win::PM_REMOVE)) return true;
    return win::PeekMessageW(msg, g_Window.mainWindow, 0, 0, win::PM_REMOVE) != 0;
}

void SoundWorkOnSingleProcessor() {
    // Called inside the hold as well as at the end of the pump, so that streams are also refilled
    // while the window is inactive.
    if (g_Window.processorCount != 1) return;
    Sound_Streams_RefillAll();
    Sound_SoftPlayers_FeedAll();
    Sound_PlayList_DropStopped();
}
}  // namespace

int PumpWindowMessages() {
    Window_ApiLock_Enter();
    int result = System_Messages_Pump();
    Window_ApiLock_Leave();
    return result;
}

int System_Messages_Pump() {
    // Set around Input_String_Process below. A pump call made from there returns before touching
    // insidePump, which still belongs to the outer call.
    if (g_Window.textInputReentry) return 0;
    g_Window.insidePump = 1;
    if (!g_Window.mainWindow) {
        g_Window.insidePump = 0;
        return g_Window.endFlag == 1 ? -1 : 0;
    }
    bool mainThread = win::GetCurrentThreadId() == g_Window.mainThreadId;
    int messageCount = 0, passCount = 0;
    bool passDone = false;
    for (;;) {
        // A queued activation change lifts the hold, because it is applied only after this loop;
        // without that test a reactivation could never take effect.
        bool pause = !g_Window.closing && g_Window.activationCount == 0 && Inactive();
        if (!pause && (passDone || g_Window.endFlag)) break;
        if (Inactive()) {
            win::Sleep(1);
            int now = GetMillisecondCount();
            // Presents a partial repaint that Paint put off, once more than 64 ms have passed
            // since the last one.
            if (g_Window.repaintPending && now - g_Window.lastRepresentTime > 64) {
                PresentScreenFlush();
                g_Window.lastRepresentTime = now;
                g_Window.repaintPending = 0;
            }
        }
        bool tookAny = false;
        bool leave = false;
        win::MSG msg;
        while (TakeMessage(&msg)) {
            tookAny = true;
            // The active flag is not set from WM_ACTIVATEAPP here: the window procedure's
            // activation change must see the old state, or the pause and resume never run.
            if (g_Window.endFlag) {
                leave = true;
                break;
            }
            if (msg.message == win::WM_QUIT) {
                g_Window.endFlag = 1;
                System_QuitFlag_Set();
            }
            win::TranslateMessage(&msg);
            win::DispatchMessageW(&msg);
            // With seven messages waiting in an active window, five are dispatched and two stay
            // for the next call. With three, a second pass finds none and sets passDone. During a
            // hold the count restarts after every five.
            if (++messageCount == 5) {
                messageCount = 0;
                passDone = true;
                break;
            }
            passDone = false;
        }
        if (leave) break;
        if (!tookAny) passDone = true;
        // The work after the loop is not reached during a hold, so it is done here on each pass.
        // The sleep keeps the waiting thread from using a whole processor.
        if (Inactive()) {
            Memory_Heaps_Tick();
            Network_Window_PumpMessages(1);
            SoundWorkOnSingleProcessor();
            Sound_Handles_DeleteFinished();
            Graphics_Device_ReleaseIdlePools();
            Async_MainThread_Pump();
            win::Sleep(24);
        }
        // A thread other than the main one makes a single pass, even while the window is inactive.
        if (g_Window.endFlag || !mainThread) break;
        ++passCount;
        if (g_Window.endingValue != 0 && passCount >= 10) break;
    }
    if (mainThread) Window_FullScreen_TrackMenuArea();
    if (!g_Window.closing) {
        // Oldest first, with the read index wrapping from 511 to 0. Each entry is removed before
        // it is applied; insidePump is still set, so a change posted meanwhile joins the queue and
        // is handled by this same loop.
        while (g_Window.activationCount > 0) {
            WINDOW_ACTIVATION entry = g_Window.activationQueue[g_Window.activationRead];
            g_Window.activationRead = (g_Window.activationRead + 1) % WINDOW_ACTIVATION_QUEUE_SIZE;
            --g_Window.activationCount;
            Window_Activation_Apply(entry.active, entry.source, entry.fromActivateApp, 0);
        }
    }
    SoundWorkOnSingleProcessor();
    Sound_Handles_DeleteFinished();
    Graphics_Device_ReleaseIdlePools();
    if (!g_Window.endFlag) Async_MainThread_Pump();
    Sound_Music_PollAll();
    Input_Keyboard_Update(0);
    Input_Pads_TickVibration();
    Network_Window_PumpMessages(1);
    Memory_Heaps_Tick();
    g_Window.textInputReentry = 1;
    Input_String_Process();
    g_Window.textInputReentry = 0;
    g_Window.insidePump = 0;
    return g_Window.endFlag == 1 ? -1 : 0;
}

// Answers 0 during a present or paint even if the window is inactive, so that neither is held up
// by a wait.
int Window_Activity_ShouldWait() {
    if (Graphics_IsPresenting() || g_Window.inPaint) return 0;
    return Inactive() ? 1 : 0;
}

void Window_WaitWhileInactive() {
    if (Window_Activity_ShouldWait() != 1 || g_Window.endFlag || !g_Window.mainWindow) return;
    // The pump can return with the window still inactive, for example after applying a queued
    // deactivation, so the state is tested again. A result of -1 ends the wait.
    while (System_Messages_Pump() == 0 && Inactive()) {
    }
}

}  // namespace Kovra
