/*
 * Sets up the engine's Direct3D 11 renderer on a device the caller supplies, drawing into an
 * offscreen texture, and takes it down again. StartDevice must succeed before MakeObjects, whose
 * calls work on the global device it fills in. Down ends the run and puts the saved global
 * graphics state back.
 */
#include "BenchD3D11.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"

using namespace Kovra;

namespace bench {

// A null device fails before anything is changed. A later failure leaves the saved state and the
// shared-device setup in place, for Down to undo.
bool D3D11Drawing::StartDevice(win::gpu::Device* device) {
    if (!device) return false;
    savedGraphics = new GRAPHICS_STATE(g_Graphics);
    win::test::Direct3D11Setup setup;
    setup.sharedDevice = device;
    win::test::Direct3D11_Configure(&setup);
    // With 11_0 as the one level offered, creation fails rather than falling back to a lower one.
    const win::UINT levels[1] = {win::D3D_FEATURE_LEVEL_11_0};
    win::UINT level = 0;
    if (win::D3D11CreateDevice(nullptr, win::D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, levels, 1, win::D3D11_SDK_VERSION,
                               &g_D3D11.device, &level, &g_D3D11.context) != win::S_OK)
        return false;
    g_D3D11.featureLevel = static_cast<int>(level);
    return true;
}

bool D3D11Drawing::MakeObjects(int width, int height) {
    Graphics_D3D11_StateCache_Initialize();
    if (Graphics_D3D11_Shaders_CreateBase() != 0 || Graphics_D3D11_CBuffer_CreateStandardSet() != 0 ||
        Graphics_D3D11_InputLayouts_Create() != 0 || Graphics_D3D11_StandardVertexBuffer_Create() != 0)
        return false;
    // Sizes must be positive, since the cast turns -1 into 4294967295.
    win::D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<win::UINT>(width);
    desc.Height = static_cast<win::UINT>(height);
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = win::DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BindFlags = win::D3D11_BIND_RENDER_TARGET | win::D3D11_BIND_SHADER_RESOURCE;
    if (D3D11Api_Device_CreateTexture2D(&desc, nullptr, &target) != win::S_OK ||
        D3D11Api_Device_CreateRenderTargetView(target, nullptr, &targetView) != win::S_OK)
        return false;
    // The backend's flush takes one argument, so the lambda supplies -1 as the first.
    backend.Device_FlushVertices = [](int async) { return Graphics_D3D11_Batch_Flush(-1, async); };
    backend.Device_UpdateDrawColor = Graphics_D3D11_Device_UpdateDrawColor;
    Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
    g_D3D11DrawMode = D3D11_DRAW_MODE{};
    g_D3D11DrawMode.alphaTestMode = -1;
    return Graphics_D3D11_Device_SetInitialState() == 0 &&
           Graphics_D3D11_StateCache_SetRenderTarget(target, targetView, 0) == 0;
}

void D3D11Drawing::Down() {
    // Clearing both pointers keeps a second Down from releasing them twice.
    if (targetView) D3D11Api_RenderTargetView_Release(targetView);
    if (target) D3D11Api_Texture2D_Release(target);
    targetView = nullptr;
    target = nullptr;
    Graphics_D3D11_Shutdown();
    Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
    win::test::Direct3D11_Configure(nullptr);
    g_D3D11AdaptersEnumerated = 0;
    // Copied back after the shutdown and the renderer switch, so that nothing they write to
    // g_Graphics outlasts the run.
    if (savedGraphics) g_Graphics = *savedGraphics;
    delete savedGraphics;
    savedGraphics = nullptr;
    Graphics_D3D11_Batch_Reset();
    g_D3D11StateCache = D3D11_DEVICE_STATE_CACHE{};
    g_D3D11DrawMode = D3D11_DRAW_MODE{};
    g_D3D11DrawMode.alphaTestMode = -1;
}

}  // namespace bench
