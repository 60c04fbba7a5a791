// Image filters on a 640 x 480 graph under the Direct3D 11 renderer on llvmpipe: the Gaussian
// blur at strengths 100 and 800 (against pixman's two 1-D convolutions with the engine's taps and the engine's
// software filter), Mono, HSB and the multiply blend (against the software filter). The renderer
// stands on a GL device of its own beside the software engine, with the graphics core switched
// to it while a benchmark runs; each filter's picture is first checked against the software
// result on the same pixels (within 2 per channel for Gauss and HSB, 1 otherwise), and every
// timed run ends by reading one pixel back, so the device has finished the work.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "ImageFilterGpuBench.h"
#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Device.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/Filter.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/User/User.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace Kovra;

namespace {

constexpr int W = bench::kFilterW, H = bench::kFilterH;


// A shader handle's record keeps its pixel shader first, as the renderer's handle operations
// keep it; used only while the renderer has none of its own.
int CreateShader(HANDLE_ID shader, int, const void* code, int size, int ownFlag, void*) {
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 1);
    win::ID3D11PixelShader* made = nullptr;
    const bool ok = entry && D3D11Api_Device_CreatePixelShader(code, static_cast<win::SIZE_T>(size), nullptr, &made) ==
                                 win::S_OK;
    if (ownFlag) KV_FREE(const_cast<void*>(code));
    if (!ok) return -1;
    *static_cast<void**>(entry->rendererRecord) = made;
    return 0;
}
int ReleaseShader(SHADER_ENTRY* entry) {
    auto*& shader = *reinterpret_cast<win::ID3D11PixelShader**>(entry->rendererRecord);
    if (shader) D3D11Api_PixelShader_Release(shader);
    shader = nullptr;
    return 0;
}

using bench::KeepCurrentContext;

bench::GlWindow& GlCore() { return bench::Bench_GlWindow(u"KovraD3D11FilterBench", u"d3d11 filters", W, H); }
win::HWND BenchWindow() { return GlCore().window; }

// The graphics core on the Direct3D 11 renderer for one benchmark, then back on the software
// renderer with its state as it was.
struct OnDirect3D11 {
    KeepCurrentContext keep;
    GRAPHICS_STATE* saved = nullptr;
    win::HWND savedMain = nullptr;
    GRAPHICS_BACKEND backend{};
    bool up = false;

    OnDirect3D11() {
        if (!bench::Engine_Started() || !BenchWindow() || !GlCore().device) return;
        win::test::Direct3D11Setup setup;
        setup.sharedDevice = GlCore().device;
        win::test::Direct3D11_Configure(&setup);
        saved = new GRAPHICS_STATE(g_Graphics);
        savedMain = g_Window.mainWindow;
        g_Window.mainWindow = BenchWindow();
        g_Graphics.screenMultisampleCount = 1;
        g_Graphics.noVSyncWait = 1;
        Graphics_D3D11_FillBackend(&backend);
        if (!backend.Device_CreateShader) {
            backend.Device_CreateShader = CreateShader;
            backend.Device_ReleaseShader = ReleaseShader;
        }
        if (Graphics_D3D11_ShaderCode_LoadBase() != 1 || Graphics_D3D11_Startup_CreateObjects() != 0) return;
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
        up = Graphics_D3D11_Device_SetInitialState() >= 0 && g_Graphics.programmableShaders;
    }
    ~OnDirect3D11() {
        if (!saved) return;
        // The shaders and work textures go before the device does.
        for (int i = 0; i <= FILTER_CACHE_GAMMA_GRAPH; ++i)
            if (g_FilterDeviceCache[i] >= 0) Handle_Entry_Delete(g_FilterDeviceCache[i]);
        for (auto& kind : g_D3D11FilterWork)
            for (auto& size : kind)
                for (HANDLE_ID& work : size)
                    if (work >= 0) ReleaseGraph(work);
        ImageFilter_ResetShaderTable();
        Graphics_D3D11_Shutdown_ReleaseObjects();
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        win::test::Direct3D11_Configure(nullptr);
        g_D3D11AdaptersEnumerated = 0;
        g_Window.mainWindow = savedMain;
        g_Graphics = *saved;
        delete saved;
    }
};

void Run(benchmark::State& state, uint32_t seed, int tolerance, const bench::FilterCall& call) {
    OnDirect3D11 renderer;
    if (!renderer.up) return state.SkipWithError("no Direct3D 11 renderer");
    bench::FilterLoop(state, g_GraphicsBackendD3D11, seed, tolerance, call);
}

void BM_D3D11_ImageFilter_Gauss(benchmark::State& state) {
    const int strength = static_cast<int>(state.range(0));
    Run(state, 1, 2, [strength](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_GAUSS, 16, strength); });
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_ImageFilter_Gauss)->Arg(100)->Arg(800)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D11_ImageFilter_Mono(benchmark::State& state) {
    Run(state, 2, 1, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_MONO, 0, 0); });
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_ImageFilter_Mono)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D11_ImageFilter_Hsb(benchmark::State& state) {
    Run(state, 3, 2, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_HSB, 0, 90, 0, 0); });
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_ImageFilter_Hsb)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D11_ImageFilter_MultiplyBlend(benchmark::State& state) {
    Run(state, 4, 1, bench::FilterMultiplyBlend);
    bench::ReleaseFilterBlendGraph();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D11_ImageFilter_MultiplyBlend)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 100, Direct3D 11 (llvmpipe)", "BM_D3D11_ImageFilter_Gauss/100/real_time",
                       "BM_Pixman_GaussTwoPasses/100", 1.0);
KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 800, Direct3D 11 (llvmpipe)", "BM_D3D11_ImageFilter_Gauss/800/real_time",
                       "BM_Pixman_GaussTwoPasses/800", 1.0);
KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 100, Direct3D 11 / software", "BM_D3D11_ImageFilter_Gauss/100/real_time",
                       "BM_ImageFilter_Gauss/100", 0);
KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 800, Direct3D 11 / software", "BM_D3D11_ImageFilter_Gauss/800/real_time",
                       "BM_ImageFilter_Gauss/800", 0);
KOVRA_SOFTWARE_RUN_ROW("Mono filter 640 x 480, Direct3D 11 / software", "BM_D3D11_ImageFilter_Mono/real_time",
                       "BM_ImageFilter_Mono", 0);
KOVRA_SOFTWARE_RUN_ROW("HSB filter 640 x 480, Direct3D 11 / software", "BM_D3D11_ImageFilter_Hsb/real_time",
                       "BM_ImageFilter_Hsb", 0);
KOVRA_SOFTWARE_RUN_ROW("Multiply blend 640 x 480, Direct3D 11 / software", "BM_D3D11_ImageFilter_MultiplyBlend/real_time",
                       "BM_ImageFilter_MultiplyBlend", 0);
