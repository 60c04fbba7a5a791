// The renderer dispatch layer: the dispatching functions expanded from the operation list, the
// few that are put together by hand, the pick of the table a draw goes through, the table without
// a renderer, the renderer choice with its fallback order, and the front-screen redraw timer.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Log/Log.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Window.h"
#include "Platform/User/User.h"

#include <cstring>

namespace Kovra {

GRAPHICS_BACKEND g_GraphicsBackendD3D9{};
GRAPHICS_BACKEND g_GraphicsBackendD3D11{};

int PresentScreenFlush();
int Graphics_FreeDisplayInfo();

namespace {

// The back end of the current choice, or null for the software renderer.
const GRAPHICS_BACKEND* Backend() {
    switch (g_Graphics.rendererChoice) {
        case GRAPHICS_API_D3D9: return &g_GraphicsBackendD3D9;
        case GRAPHICS_API_D3D11: return &g_GraphicsBackendD3D11;
        default: return nullptr;
    }
}

}  // namespace

const GRAPHICS_BACKEND g_GraphicsTableNone = {
#define KV_NONE_ROW(group, name, params, args, none, ...) .group##_##name = Graphics_Device_Fixed<none>,
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_NONE_ROW)
#undef KV_NONE_ROW
#define KV_NONE_ONLY_ROW(name, ...) .name = Graphics_Device_Fixed<0>,
    KV_GRAPHICS_BACKEND_ONLY(KV_NONE_ONLY_ROW)
#undef KV_NONE_ONLY_ROW
    .textureRecordSize = 0,
    .noFreeVertices = 0,
    .noAlphaTargets = 0,
    .exactSubtract = 0,
};

// A filled back end is required before a hardware choice stands (Graphics_SelectRenderer), so a
// null slot is never reached under choice 1 or 2; it answers like no renderer if it were.
#define KV_DISPATCH_DEFINE(group, name, params, args, none, ...)                 \
    int Graphics_##group##_##name params {                                    \
        const GRAPHICS_BACKEND* backend = Backend();                          \
        if (!backend || !backend->group##_##name) return none;                \
        return backend->group##_##name args;                                  \
    }
KV_GRAPHICS_DEVICE_OPERATIONS(KV_DISPATCH_DEFINE)
#undef KV_DISPATCH_DEFINE

int Graphics_Backend_IsComplete(const GRAPHICS_BACKEND* backend) {
    if (!backend) return 0;
#define KV_CHECK_SLOT(group, name, params, args, none, ...) \
    if (!backend->group##_##name) return 0;
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_CHECK_SLOT)
#undef KV_CHECK_SLOT
#define KV_CHECK_ONLY_SLOT(name, params, args, ...) \
    if (!backend->name) return 0;
    KV_GRAPHICS_BACKEND_ONLY(KV_CHECK_ONLY_SLOT)
#undef KV_CHECK_ONLY_SLOT
    return 1;
}

int Graphics_Device_Release() {
    const GRAPHICS_BACKEND* backend = Backend();
    if (!backend) return 0;
    Mask_ReleaseBuffers();
    if (backend->ReleaseHandleObjects) backend->ReleaseHandleObjects();
    if (backend->ReleaseDeviceObjects) backend->ReleaseDeviceObjects();
    return 0;
}

int Graphics_Device_Terminate() {
    int result = 0;
    const GRAPHICS_BACKEND* backend = Backend();
    if (backend && backend->Terminate) result = backend->Terminate();
    if (g_Graphics.rendererChoice == GRAPHICS_API_D3D9) result = 0;
    // The renderer has ended: nothing may call into it through its table any more (the dialog-box
    // mode reads the Direct3D 9 table whatever renderer runs), as before the first start-up.
    g_GraphicsBackendD3D9 = GRAPHICS_BACKEND{};
    g_GraphicsBackendD3D11 = GRAPHICS_BACKEND{};
    Graphics_FreeDisplayInfo();
    // The full-screen mode was chosen from the display information just freed: a later start-up
    // chooses its own.
    g_Graphics.chosenMode = {};
    return result;
}

int Graphics_Device_ReleasePools() {
    const GRAPHICS_BACKEND* backend = Backend();
    if (!backend || !backend->ReleasePools) return 0;
    return backend->ReleasePools();
}

int Graphics_Device_ReleaseIdlePools() {
    const GRAPHICS_BACKEND* backend = Backend();
    if (backend && backend->ReleaseIdlePools) backend->ReleaseIdlePools();
    return 0;
}

int Graphics_Device_SetDialogBoxMode(int flag) {
    // Always the Direct3D 9 operation, which does nothing without a Direct3D 9 device.
    if (!g_GraphicsBackendD3D9.SetDialogBoxMode) return 0;
    return g_GraphicsBackendD3D9.SetDialogBoxMode(flag);
}

int Graphics_Device_OnDrawTargetChanged(HANDLE_ID target) {
    const GRAPHICS_BACKEND* backend = Backend();
    if (backend && backend->OnDrawTargetChanged) return backend->OnDrawTargetChanged(target);
    return Graphics_FrontScreenRedrawTimer_Start(target == SCREEN_FRONT);
}

int Graphics_Device_PrepareSubBackBuffer(int) {
    // The software renderer's row does nothing.
    const GRAPHICS_BACKEND* backend = Graphics_Renderer_Current();
    if (!backend->CreateSubBackBuffer || Window_IsWindowed()) return 0;
    return backend->CreateSubBackBuffer();
}

void* Graphics_GetDirectDraw() { return DDraw7Api_GetObject(); }

// ---------------------------------------------------------------------------------------------
// Renderer choice

const GRAPHICS_RENDERER g_GraphicsRenderers[3] = {
    {u"software", Graphics_Soft_StartRenderer, Graphics_Soft_StopRenderer, nullptr},
    {u"Direct3D 9", Graphics_D3D9_StartRenderer, Graphics_D3D9_StopRenderer, &g_GraphicsBackendD3D9},
    {u"Direct3D 11", Graphics_D3D11_Startup, Graphics_D3D11_Shutdown, &g_GraphicsBackendD3D11},
};
static_assert(sizeof(g_GraphicsRenderers) / sizeof(g_GraphicsRenderers[0]) == GRAPHICS_API_D3D11 + 1);

namespace {
// Direct3D 11 is tried first; where no GL can be made its device start fails and the choice goes
// on. The test programs turn it off (test::Graphics_TryDirect3D11) to run on the software renderer.
int g_TryDirect3D11 = 1;

// A hardware renderer stands only when it started and its back end is complete.
int TryHardware(int choice) {
    const GRAPHICS_RENDERER& renderer = g_GraphicsRenderers[choice];
    g_Graphics.rendererChoice = choice;
    // The renderer fills its table as it starts; nothing of an earlier start stays in it.
    *renderer.backend = GRAPHICS_BACKEND{};
    if (renderer.start() != 0) return -1;
    if (Graphics_Backend_IsComplete(renderer.backend)) return 0;
    renderer.stop();
    g_Graphics.hardwareActive = 0;
    return -1;
}
}  // namespace

int Graphics_SelectRenderer() {
    if (!g_Graphics.softwareOnly) {
        if (g_TryDirect3D11 && TryHardware(GRAPHICS_API_D3D11) == 0) return 0;
        if (TryHardware(GRAPHICS_API_D3D9) == 0) return 0;
    }
    g_Graphics.rendererChoice = GRAPHICS_API_SOFTWARE;
    g_Graphics.hardwareActive = 0;
    return g_GraphicsRenderers[GRAPHICS_API_SOFTWARE].start();
}

int Graphics_Soft_StartRenderer() {
    if (DDraw7Api_CreateAndInitialize() < 0) return -1;
    if (!Window_IsWindowed() && Graphics_ApplyDisplayMode() != 0) {
        DDraw7Api_Release();
        return -1;
    }
    DDraw7Api_CalibrateVBlankPeriod();
    return 0;
}

int Graphics_Soft_StopRenderer() { return DDraw7Api_Release(); }

// ---------------------------------------------------------------------------------------------
// Front-screen redraw timer

int Graphics_FrontScreenRedrawTimer_ForTarget(HANDLE_ID target) {
    return Graphics_FrontScreenRedrawTimer_Start(target == SCREEN_FRONT);
}

int Graphics_FrontScreenRedrawTimer_Start(int flag) {
    if (flag && g_Window.mainWindow)
        win::SetTimer(g_Window.mainWindow, FRONT_SCREEN_REDRAW_TIMER_ID, FRONT_SCREEN_REDRAW_PERIOD_MS,
                      Graphics_FrontScreenRedrawTimer_Proc);
    return 0;
}

void Graphics_FrontScreenRedrawTimer_Proc(win::HWND, win::UINT, win::UINT_PTR, win::DWORD) {
    win::KillTimer(g_Window.mainWindow, FRONT_SCREEN_REDRAW_TIMER_ID);
    if (g_Graphics.drawTargets[0] != SCREEN_FRONT || g_Graphics.targetSurfaces[0] != 0) return;
    if (Window_IsActive()) PresentScreenFlush();
    win::SetTimer(g_Window.mainWindow, FRONT_SCREEN_REDRAW_TIMER_ID, FRONT_SCREEN_REDRAW_PERIOD_MS,
                  Graphics_FrontScreenRedrawTimer_Proc);
}

namespace test {
void Graphics_TryDirect3D11(int flag) { g_TryDirect3D11 = flag ? 1 : 0; }

void Graphics_SetRenderer(int choice, const GRAPHICS_BACKEND* backend) {
    g_GraphicsBackendD3D9 = GRAPHICS_BACKEND{};
    g_GraphicsBackendD3D11 = GRAPHICS_BACKEND{};
    if (!backend || (choice != GRAPHICS_API_D3D9 && choice != GRAPHICS_API_D3D11)) {
        g_Graphics.rendererChoice = GRAPHICS_API_SOFTWARE;
        g_Graphics.hardwareActive = 0;
        return;
    }
    GRAPHICS_BACKEND& slot = choice == GRAPHICS_API_D3D9 ? g_GraphicsBackendD3D9 : g_GraphicsBackendD3D11;
    slot = *backend;
#define KV_FILL_ROW(group, name, ...) \
    if (!slot.group##_##name) slot.group##_##name = g_GraphicsTableNone.group##_##name;
    KV_GRAPHICS_DEVICE_OPERATIONS(KV_FILL_ROW)
#undef KV_FILL_ROW

    g_Graphics.rendererChoice = choice;
    g_Graphics.hardwareActive = 1;
}
}  // namespace test

}  // namespace Kovra
