// Activation and deactivation of the main window: device checks and restore, pausing and
// resuming movies and sounds, re-acquiring input. Changes that arrive while the pump dispatches
// messages are queued and applied after its message loop, so that this work never runs inside
// DispatchMessageW.
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Movie/Movie.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Window.h"

#include "Main/Log/Log.h"
#include "Main/Sound/Sound.h"
#include "Main/Windows/Input.h"
#include "Platform/User/User.h"

namespace Kovra {
namespace {
void PauseMoviesAndSounds() {
    Movie_PauseAll();
    Sound_Handles_PauseAll(1);
    Sound_SoftPlayers_PauseAll(1);
}

// Leaving full screen: release the device, give the desktop its mode back, minimise.
int DeactivateFullScreen() {
    Graphics_Device_Release();
    if (g_Window.osCode > 263 || !Window_HardwareDevice_IsUp()) {
        win::ChangeDisplaySettingsA(nullptr, 0);
        win::ShowWindow(g_Window.mainWindow, win::SW_MINIMIZE);
    }
    if (QueryFullScreen() && Graphics_GetDirectDraw()) {
        if (g_Window.dwmDisabledByEngine) Window_Dwm_EnableComposition(1);
        if (!Graphics_HasRestoreCallback()) {
            Log_Text_Write(u"復元関数が登録されていないため終了します\n");
            if (!g_Window.closing) {
                g_Window.closing = 1;
                win::PostMessageW(g_Window.mainWindow, win::WM_CLOSE, 0, 0);
            }
            return -1;
        }
        PauseMoviesAndSounds();
    } else {
        PauseMoviesAndSounds();
        Input_Devices_Reacquire();
    }
    return 0;
}
}  // namespace

int Window_Activation_Post(uintptr_t active, win::HWND source, int fromActivateApp, int fromMenuOrMove) {
    if (!g_Window.insidePump || g_Window.creating || g_Window.activationCount == WINDOW_ACTIVATION_QUEUE_SIZE)
        return Window_Activation_Apply(active, source, fromActivateApp, fromMenuOrMove);
    g_Window.activationQueue[g_Window.activationWrite] = {static_cast<uintptr_t>(active), source, fromActivateApp,
                                                          fromMenuOrMove};
    g_Window.activationWrite = (g_Window.activationWrite + 1) % WINDOW_ACTIVATION_QUEUE_SIZE;
    ++g_Window.activationCount;
    return 0;
}

int Window_Activation_Apply(uintptr_t active, win::HWND, int, int) {
    if (g_Window.creating) {
        g_Window.active = (active & 0xFFFF) != 0;
        return 0;
    }
    // Active: the low word (WA_ACTIVE, WA_CLICKACTIVE, WM_ACTIVATEAPP's TRUE) without the
    // minimised flag in the high word.
    int becomesActive = active > 0 && active <= 0xFFFF;
    if (becomesActive == g_Window.active) return 0;
    g_Window.active = becomesActive;
    if (becomesActive) {
        if (g_Window.windowMode)
            Graphics_Device_CheckLost();
        else if (g_SystemRun.started)
            Graphics_ResetDevice();
        Movie_ResumeAll();
        Sound_Handles_PauseAll(0);
        Sound_SoftPlayers_PauseAll(0);
        Input_Devices_Reacquire();
    } else if (g_Window.windowMode) {
        PauseMoviesAndSounds();
        Input_Devices_Reacquire();
    } else if (DeactivateFullScreen() == -1) {
        return -1;
    }
    Input_Pads_ApplyVibrationIfStarted();
    return 0;
}

}  // namespace Kovra
