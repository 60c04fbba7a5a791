// libFuzzer target over the shader container a program hands to CreatePixelShaderFromMemory, up
// to the point where a GL driver would compile its text: the engine on the Direct3D 9 renderer
// over the GPU core's recording back end (whose creation takes no size and reads the container's
// own), and the same bytes through the Direct3D 11 front's creation, which takes the size.
#include "FuzzSupport.h"
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Handle/Handle.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/Recording.h"
#include "Platform/Kernel/Kernel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sanitizer/lsan_interface.h>

using namespace Kovra;

namespace {
win::ID3D11Device* g_device11 = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static win::test::Direct3D9Setup setup9;
    setup9.recording = true;
    win::test::Direct3D9_Configure(&setup9);
    test::Graphics_TryDirect3D11(0);
    test::Graphics_TryDirect3D9(1);
    StartEngineForFuzzing("shader");
    if (g_Graphics.rendererChoice != GRAPHICS_API_D3D9 || !g_Graphics.programmableShaders) {
        std::fprintf(stderr, "the engine did not start on Direct3D 9 with programmable shaders\n");
        std::abort();
    }
    static win::test::Direct3D11Setup setup11;
    setup11.recording = true;
    win::test::Direct3D11_Configure(&setup11);
    const win::UINT level = win::D3D_FEATURE_LEVEL_11_0;
    __lsan_disable();
    const win::HRESULT made = win::D3D11CreateDevice(nullptr, win::D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &level, 1,
                                                     win::D3D11_SDK_VERSION, &g_device11, nullptr, nullptr);
    __lsan_enable();
    if (made != win::S_OK) {
        std::fprintf(stderr, "no Direct3D 11 device on the recording back end\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    const HANDLE_ID shader = CreatePixelShaderFromMemory(data, static_cast<int>(size));
    if (shader != -1) {
        if (SelectPixelShader(shader) != 0) std::abort();
        SelectPixelShader(-1);
        Handle_Entry_Delete(shader);
    }
    win::ID3D11PixelShader* made = nullptr;
    if (g_device11->CreatePixelShader(data, size, nullptr, &made) == win::S_OK && made) made->Release();
    // The recording devices keep a log of their calls; emptied, so that an input keeps nothing.
    win::gpu::Recording_ClearLog(win::gpu::Recording_Of(g_D3D9.device->gpu));
    win::gpu::Recording_ClearLog(win::gpu::Recording_Of(win::test::Direct3D11_LastDevice()));
    return 0;
}
