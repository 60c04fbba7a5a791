// Image filters on a 640 x 480 graph under the Direct3D 9 renderer on llvmpipe: the Gaussian
// blur at strengths 100 and 800, Mono, HSB and the multiply blend, against the engine's software
// filter and (Gauss) pixman's two 1-D convolutions with the engine's taps, as the Direct3D 11 benchmarks run
// them. The renderer's device stands on a GL device of its own beside the software engine, with
// the graphics core switched to it while a benchmark runs; each filter's picture is first checked
// against the software result, and every timed run ends by reading one pixel back.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "ImageFilterGpuBench.h"
#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Windows/Direct3D11/Filter.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Filter.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D9/Direct3D9.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace Kovra;

namespace {

constexpr int W = bench::kFilterW, H = bench::kFilterH;


using bench::KeepCurrentContext;

bench::GlWindow& GlCore() { return bench::Bench_GlWindow(u"KovraD3D9FilterBench", u"d3d9 filters", W, H); }

// The graphics core on the Direct3D 9 renderer for one benchmark, then back on the software
// renderer with its state as it was.
struct OnDirect3D9 {
    KeepCurrentContext keep;
    GRAPHICS_STATE* saved = nullptr;
    win::HWND savedMain = nullptr;
    bool up = false;
    OnDirect3D9() {
        if (!bench::Engine_Started() || !GlCore().window || !GlCore().device) return;
        win::test::Direct3D9Setup setup;
        setup.sharedDevice = GlCore().device;
        setup.vertexShaderVersion = setup.pixelShaderVersion = 0x300;
        win::test::Direct3D9_Configure(&setup);
        saved = new GRAPHICS_STATE(g_Graphics);
        savedMain = g_Window.mainWindow;
        g_Window.mainWindow = GlCore().window;
        g_Graphics.screenWidth = g_Graphics.targetWidth = W;
        g_Graphics.screenHeight = g_Graphics.targetHeight = H;
        if (Graphics_D3D9_CreateDeviceObjects() != 0) return;
        GRAPHICS_BACKEND backend{};
        Graphics_D3D9_FillBackend(&backend);
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_D3D9, &backend);
        Graphics_D3D9_Device_SetInitialState();
        Graphics_D3D9_Device_UpdateDrawColor();
        // The filters run on the shader road, which the renderer reports once its base shaders exist.
        g_Graphics.programmableShaders = 1;
        up = true;
    }
    ~OnDirect3D9() {
        if (!saved) return;
        // The shaders and work screens go before the device does.
        for (int i = 0; i <= FILTER_CACHE_GAMMA_GRAPH; ++i)
            if (g_FilterDeviceCache[i] >= 0) Handle_Entry_Delete(g_FilterDeviceCache[i]);
        for (auto& kind : g_D3D9FilterWork)
            for (auto& size : kind)
                for (HANDLE_ID& work : size)
                    if (work >= 0) ReleaseGraph(work);
        ImageFilter_ResetShaderTable();
        Graphics_D3D9_Pools_ReleaseAll();
        Graphics_D3D9_ReleaseDeviceObjects();
        Graphics_D3D9_StateCache_Reset();
        Graphics_D3D9_DrawMode_Reset();
        Kovra::test::Graphics_SetRenderer(GRAPHICS_API_SOFTWARE, nullptr);
        win::test::Direct3D9_Configure(nullptr);
        g_Window.mainWindow = savedMain;
        g_Graphics = *saved;
        delete saved;
    }
};

void Run(benchmark::State& state, uint32_t seed, int tolerance, const bench::FilterCall& call) {
    OnDirect3D9 renderer;
    if (!renderer.up) return state.SkipWithError("no Direct3D 9 renderer");
    bench::FilterLoop(state, g_GraphicsBackendD3D9, seed, tolerance, call);
}

void BM_D3D9_ImageFilter_Gauss(benchmark::State& state) {
    const int strength = static_cast<int>(state.range(0));
    Run(state, 1, 2, [strength](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_GAUSS, 16, strength); });
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_ImageFilter_Gauss)->Arg(100)->Arg(800)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D9_ImageFilter_Mono(benchmark::State& state) {
    Run(state, 2, 1, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_MONO, 0, 0); });
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_ImageFilter_Mono)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D9_ImageFilter_Hsb(benchmark::State& state) {
    Run(state, 3, 2, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_HSB, 0, 90, 0, 0); });
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_ImageFilter_Hsb)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D9_ImageFilter_MultiplyBlend(benchmark::State& state) {
    Run(state, 4, 1, bench::FilterMultiplyBlend);
    bench::ReleaseFilterBlendGraph();
}
KOVRA_SOFTWARE_RUN_BENCHMARK(BM_D3D9_ImageFilter_MultiplyBlend)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 100, Direct3D 9 (llvmpipe)", "BM_D3D9_ImageFilter_Gauss/100/real_time",
                       "BM_Pixman_GaussTwoPasses/100", 0);
KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 800, Direct3D 9 (llvmpipe)", "BM_D3D9_ImageFilter_Gauss/800/real_time",
                       "BM_Pixman_GaussTwoPasses/800", 0);
KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 100, Direct3D 9 / software", "BM_D3D9_ImageFilter_Gauss/100/real_time",
                       "BM_ImageFilter_Gauss/100", 0);
KOVRA_SOFTWARE_RUN_ROW("Gauss filter 640 x 480, strength 800, Direct3D 9 / software", "BM_D3D9_ImageFilter_Gauss/800/real_time",
                       "BM_ImageFilter_Gauss/800", 0);
KOVRA_SOFTWARE_RUN_ROW("Mono filter 640 x 480, Direct3D 9 / software", "BM_D3D9_ImageFilter_Mono/real_time",
                       "BM_ImageFilter_Mono", 0);
KOVRA_SOFTWARE_RUN_ROW("HSB filter 640 x 480, Direct3D 9 / software", "BM_D3D9_ImageFilter_Hsb/real_time",
                       "BM_ImageFilter_Hsb", 0);
KOVRA_SOFTWARE_RUN_ROW("Multiply blend 640 x 480, Direct3D 9 / software", "BM_D3D9_ImageFilter_MultiplyBlend/real_time",
                       "BM_ImageFilter_MultiplyBlend", 0);
