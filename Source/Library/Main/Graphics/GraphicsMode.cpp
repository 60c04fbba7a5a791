// Getting back to a working display: the screen-mode switch (graphics shut down and started
// again, with its fallback modes), the rebuild of the device after a loss, and the restore
// callback that refills every graph's picture.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Font/FontHandle.h"
#include "Main/Log/Log.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Input.h"
#include "Main/System/Fatal.h"
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/Window.h"
#include "Platform/Kernel/Kernel.h"

namespace Kovra {

namespace {

// Two ways back to a working display, both working on the shared g_Graphics state. The mode switch
// shuts the graphics down, stores the wanted mode and starts up again, so the mode has to be
// stored before the start-up reads it. The rebuild keeps the graphics running: it waits for queued
// loads, releases the device, recreates it through the backend's function table and then has the
// pictures refilled. Without an active D3D9 or D3D11 backend, the rebuild restarts the software
// renderer instead.
const GRAPHICS_BACKEND* HardwareBackend() {
    if (!g_Graphics.hardwareActive) return nullptr;
    return g_Graphics.rendererChoice == GRAPHICS_API_D3D9    ? &g_GraphicsBackendD3D9
           : g_Graphics.rendererChoice == GRAPHICS_API_D3D11 ? &g_GraphicsBackendD3D11
                                                              : nullptr;
}

// An entry of the backend table may be null, which means there is nothing to do for that step; the
// operation's result is dropped.
void Call(int (*operation)()) {
    if (operation) operation();
}

struct ScreenMode {
    int width, height, bits, refreshRate;
};

ScreenMode CurrentMode() {
    return {g_Graphics.screenWidth, g_Graphics.screenHeight, g_Graphics.colorBits, g_Graphics.refreshRate};
}

// Memory images follow the colour depth: 32 bits gives XRGB8888, and any other depth, 16 included,
// gives RGB565.
void StoreMode(const ScreenMode& mode) {
    Graphics_SetScreenSizeValues(mode.width, mode.height);
    g_Graphics.refreshRate = mode.refreshRate;
    g_Graphics.colorBits = mode.bits;
    MemImg_SetDefaultKind(mode.bits == 32 ? MEMIMG_COLOR_KIND_XRGB8888 : MEMIMG_COLOR_KIND_RGB565);
}

// The default font's settings, kept across the restart.
struct DefaultFontSettings {
    // Stays false when there was no valid default font to read, and the switch then leaves the
    // font settings alone.
    bool saved = false;
    char16_t name[FONT_NAME_UNITS] = {};
    int size = 0, thickness = 0, type = 0, charSet = 0, edge = 0, italic = 0, spacing = 0;
};

// Has to run before the shutdown, while the font handle can still be read.
DefaultFontSettings SaveDefaultFont() {
    DefaultFontSettings font;
    if (!g_Graphics.initialised || !Font_Handle_IsValid(Font_Default_PeekHandle())) return font;
    if (Font_Handle_GetSettings(font.name, &font.size, &font.thickness, -2, &font.type, &font.charSet, &font.edge,
                                &font.italic) != 0)
        return font;
    font.spacing = Font_Handle_GetSpacing(-2);
    font.saved = true;
    return font;
}

// The start-up in the stored mode, then in each fallback until one starts.
void StartWithFallbacks(const ScreenMode& wanted, const ScreenMode& previous) {
    if (Graphics_StartUp() == 0) return;
    // 320 x 240 gets an extra attempt on a 640 x 480 screen before the general fallbacks.
    if (wanted.width == 320 && wanted.height == 240) {
        Graphics_SetScreenSizeValues(640, 480);
        if (!g_SystemRun.started) {
            g_Graphics.doubling320 = 1;
            ConfigureScreen(320, 240, wanted.bits, wanted.refreshRate);
        }
        if (Graphics_StartUp() == 0) return;
    }
    // For example, when 1920 x 1080 x 32 fails from 800 x 600 x 32, the attempts are 800 x 600 x
    // 32, 640 x 480 x 16 and 640 x 480 x 32. Each is stored first, so g_Graphics describes the
    // mode that finally started. If none starts, the program ends with a fatal message.
    for (const ScreenMode& mode : {previous, ScreenMode{640, 480, 16, 0}, ScreenMode{640, 480, 32, 0}}) {
        StoreMode(mode);
        if (Graphics_StartUp() == 0) return;
    }
    System_Fatal_ExitWithMessage(u"予期せぬ画面モード変更不能現象が起きました2\n");
}

}  // namespace

int Graphics_IsSwitchingScreenMode() { return g_Graphics.switchingScreenMode; }

// A value of -1 keeps the current setting: from 1024 x 768 x 32, the call (-1, -1, 16, 0, -1) asks
// for 1024 x 768 x 16 at the same refresh rate. Without `force`, an unchanged mode returns 0 with
// no restart.
int Graphics_SwitchScreenMode(int width, int height, int colorBits, int force, int refreshRate) {
    // Every return below must clear this again, or Graphics_IsSwitchingScreenMode would go on
    // reporting a switch.
    g_Graphics.switchingScreenMode = 1;
    Graphics_Device_FlushVertices(0);
    const ScreenMode previous = CurrentMode();
    const ScreenMode wanted{width == -1 ? previous.width : width, height == -1 ? previous.height : height,
                            colorBits == -1 ? previous.bits : colorBits,
                            refreshRate == -1 ? previous.refreshRate : refreshRate};
    if (!force && wanted.width == previous.width && wanted.height == previous.height && wanted.bits == previous.bits &&
        wanted.refreshRate == previous.refreshRate) {
        g_Graphics.switchingScreenMode = 0;
        return 0;
    }
    Log_Text_Write(u"画面モード変更処理を開始します\n");
    Log_Indent_Push();
    const DefaultFontSettings font = SaveDefaultFont();
    // Nothing is running yet: the wanted mode is not stored, and the log indent is popped to match
    // the push above.
    if (!g_SystemRun.initialising && !g_SystemRun.started) {
        Log_Indent_Pop();
        g_Graphics.switchingScreenMode = 0;
        return 0;
    }
    if (g_Graphics.initialised) Graphics_ShutDown();

    StoreMode(wanted);
    g_Graphics.scalingMode = g_Graphics.requestedScalingMode;
    // Put back before the start-up, so that the settings are already in place when it runs.
    if (font.saved) {
        Font_Default_SetSettings(font.name, font.size, font.thickness, font.type, font.charSet, font.edge,
                                 font.italic);
        Font_Default_SetSpacing(font.spacing);
    }
    StartWithFallbacks(wanted, previous);

    if (Window_IsWindowed()) Window_Style_ApplyScreenMode(1);
    Log_Indent_Pop();
    Log_Text_Write(u"画面モード変更処理は正常に終了しました\n");
    System_Messages_Pump();

    // The draw target of slot 0 is selected again; the other slots are unbound.
    if (g_Graphics.targetSurfaces[0] == 0) {
        // SelectDrawTarget takes only the graph, so a target with a non-zero surface goes through
        // the slot binding instead.
        SelectDrawTarget(g_Graphics.drawTargets[0]);
    } else if (Graphics_Device_BindRenderTargetSlot(0, g_Graphics.drawTargets[0], g_Graphics.targetSurfaces[0]) >= 0) {
        Graphics_Device_UpdateTargetAlphaFlag();
    }
    for (int slot = 1; slot < std::min(g_Graphics.renderTargetCount, GRAPHICS_RENDER_TARGET_SLOTS); ++slot) {
        // A slot that fails to unbind keeps its recorded target, so the record changes only with
        // the binding.
        if (Graphics_Device_BindRenderTargetSlot(slot, -1, 0) < 0) continue;
        g_Graphics.drawTargets[slot] = -1;
        g_Graphics.targetSurfaces[slot] = 0;
    }
    Window_DropFiles_ApplyAccept();
    g_Graphics.switchingScreenMode = 0;
    return 0;
}

// Asynchronous loading is off by default while the pictures are reloaded, and the previous setting
// comes back afterwards. A registered callback replaces Graphics_ReloadAllGraphs, so it has to
// reload the graphs itself; the fonts are recreated in both cases.
int Graphics_RunRestoreCallback() {
    const int async = System_AsyncDefault_Get();
    System_AsyncDefault_Set(0);
    if (g_Graphics.restoreCallback)
        g_Graphics.restoreCallback();
    else
        Graphics_ReloadAllGraphs();
    Font_Handles_Recreate();
    System_AsyncDefault_Set(async);
    return 0;
}

// The size, depth and refresh rate are used only when modeChange is set. The software path returns
// the renderer's start result, the hardware path 0.
int Graphics_RebuildDisplay(int modeChange, int width, int height, int colorBits, int refreshRate) {
    // No loader may hold device objects while they are released: let the queued jobs finish,
    // running their main-thread requests meanwhile.
    while (Async_Job_Count() > 0) {
        // A job waiting for the main thread could never finish without this, and the loop would
        // not end.
        Async_MainThread_Pump();
        // On a single processor the 2 ms sleep leaves time for the loader threads; otherwise
        // Sleep(0) just gives up the rest of the time slice.
        win::Sleep(g_Window.processorCount <= 1 ? 2 : 0);
    }
    const ScreenMode mode{width, height, colorBits, refreshRate};
    const GRAPHICS_BACKEND* backend = HardwareBackend();
    if (!backend) {
        DDraw7Api_Release();
        if (modeChange) {
            Graphics_SetScreenSizeValues(width, height);
            g_Graphics.colorBits = colorBits;
            g_Graphics.refreshRate = refreshRate;
        }
        g_Graphics.scalingMode = g_Graphics.requestedScalingMode;
        // The vertical-blank object again, the display mode in full screen, the period measured.
        return Graphics_Soft_StartRenderer();
    }

    Graphics_Device_Release();
    if (modeChange) {
        Graphics_SetScreenSizeValues(mode.width, mode.height);
        g_Graphics.colorBits = mode.bits;
        g_Graphics.refreshRate = mode.refreshRate;
        if (g_Graphics.rendererChoice == GRAPHICS_API_D3D9)
            MemImg_SetDefaultKind(mode.bits == 32 ? MEMIMG_COLOR_KIND_XRGB8888 : MEMIMG_COLOR_KIND_RGB565);
    } else {
        Input_Terminate();
        Input_Initialize();
    }
    g_Graphics.scalingMode = g_Graphics.requestedScalingMode;
    // The device comes first, because the handles' objects are created on it.
    Call(backend->RecreateDevice);
    Call(backend->RecreateHandleObjects);
    Mask_RestoreScreen();
    // Selecting the draw target again resets the world matrix too: it is kept with the others.
    const MAT44D world = g_Graphics.world.d, view = g_Graphics.view.d, projection = g_Graphics.projection.d,
                 viewport = g_Graphics.viewport.d;
    BindRenderTarget(0, g_Graphics.drawTargets[0], g_Graphics.targetSurfaces[0]);
    Call(backend->ApplyInitialDeviceState);
    Graphics_DeleteInternalGraphs();
    Graphics_RunRestoreCallback();
    // Runs after the callback, since reloading may itself change device states.
    Call(backend->ReapplyAllStates);
    g_Lights.forceAll = 1;
    // After a mode change the clip area and matrices of the old screen are not put back.
    if (!modeChange) {
        const int* area = g_Graphics.requestedArea;
        SetClipRectangle(area[0], area[1], area[2], area[3]);
        Graphics_SetWorldMatrix(&world);
        Graphics_SetViewMatrix(&view);
        Graphics_SetProjectionFromMatrix(&projection);
        Graphics_SetViewportMatrix(&viewport);
    }
    // Unlike the mode switch, the rebuild binds the other slots to their recorded targets again.
    for (int slot = 1; slot < std::min(g_Graphics.renderTargetCount, GRAPHICS_RENDER_TARGET_SLOTS); ++slot)
        BindRenderTarget(slot, g_Graphics.drawTargets[slot], g_Graphics.targetSurfaces[slot]);
    return 0;
}

// The mode values are ignored here, and the result is 0 whatever the rebuild returns.
int Graphics_ResetDevice() {
    Graphics_RebuildDisplay(0, -1, -1, -1, -1);
    return 0;
}

}  // namespace Kovra
