// Image filters on a 640 x 480 graph under the Direct3D 9 renderer on llvmpipe: the Gaussian
// blur at strengths 100 and 800, Mono, HSB and the multiply blend, against the engine's software
// filter and (Gauss) pixman's separable Gaussian convolution, as the Direct3D 11 benchmarks run
// them. The renderer's device stands on a GL device of its own beside the software engine, with
// the graphics core switched to it while a benchmark runs; each filter's picture is first checked
// against the software result, and every timed run ends by reading one pixel back.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Windows/GraphicsD3D11Filter.h"
#include "Main/Windows/GraphicsD3D9.h"
#include "Main/Windows/GraphicsD3D9Draw.h"
#include "Main/Windows/GraphicsD3D9DrawMode.h"
#include "Main/Windows/GraphicsD3D9Filter.h"
#include "Main/Windows/GraphicsD3D9StateCache.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D9/Direct3D9.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace Kovra;

namespace {

constexpr int W = 640, H = 480;

std::vector<uint32_t> Noise(uint32_t seed) {
    std::vector<uint32_t> pixels(W * H);
    for (uint32_t& p : pixels) {
        seed = seed * 1664525u + 1013904223u;
        p = seed ^ (seed >> 13);
    }
    return pixels;
}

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

HANDLE_ID MakeGraph(const std::vector<uint32_t>& pixels) {
    const HANDLE_ID graph = CreateDrawableGraph(W, H, 1);
    BaseImage image{};
    if (graph < 0 || BaseImage_CreateARGB8(W, H, &image) != 0) return -1;
    std::memcpy(image.pixels, pixels.data(), pixels.size() * 4);
    const win::RECT whole{0, 0, W, H};
    const int result = Graphics_TransferBaseImageToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    BaseImage_Release(&image);
    return result == 0 ? graph : -1;
}

std::vector<uint32_t> ReadGraph(HANDLE_ID graph) {
    BaseImage image{};
    if (ImageFilter_ReadGraphPixels(graph, &image, nullptr) != 0) return {};
    std::vector<uint32_t> pixels(W * H);
    for (int y = 0; y < H; ++y)
        std::memcpy(pixels.data() + y * W, static_cast<const uint8_t*>(image.pixels) + y * image.pitch, W * 4);
    BaseImage_Release(&image);
    return pixels;
}

// Waits for the device: one pixel of the graph read back.
void Finish(HANDLE_ID graph) {
    BaseImage image{};
    const win::RECT one{0, 0, 1, 1};
    if (ImageFilter_ReadGraphPixels(graph, &image, &one) == 0) BaseImage_Release(&image);
}

// The filter on the device and in software from the same pixels agree within `tolerance`.
bool Agrees(const std::vector<uint32_t>& input, const std::function<int(HANDLE_ID)>& call, int tolerance) {
    const HANDLE_ID graph = MakeGraph(input);
    if (graph < 0 || call(graph) != 0) return false;
    const std::vector<uint32_t> device = ReadGraph(graph);
    GRAPHICS_BACKEND& b = g_GraphicsBackendD3D9;
    const GRAPHICS_BACKEND kept = b;
    b.DeviceFilter_Begin = [](GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) {
        job->passCount = 1;
        job->workTarget = 0;
        return 0;
    };
    b.DeviceFilter_PreparePass = [](GRAPH_FILTER_JOB*, HANDLE_ID*, HANDLE_ID*) { return 0; };
    b.DeviceFilter_CopyResult = [](GRAPH_FILTER_JOB*, HANDLE_ID, int) { return 0; };
    g_Graphics.programmableShaders = 0;
    const HANDLE_ID reference = MakeGraph(input);
    const bool ran = reference >= 0 && call(reference) == 0;
    g_Graphics.programmableShaders = 1;
    b = kept;
    const std::vector<uint32_t> software = ran ? ReadGraph(reference) : std::vector<uint32_t>{};
    ReleaseGraph(graph);
    if (reference >= 0) ReleaseGraph(reference);
    if (device.size() != software.size() || device.empty()) return false;
    for (size_t i = 0; i < device.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>(device[i] >> shift & 0xFF) - static_cast<int>(software[i] >> shift & 0xFF)) >
                tolerance)
                return false;
    return true;
}

void Run(benchmark::State& state, uint32_t seed, int tolerance, const std::function<int(HANDLE_ID)>& call) {
    OnDirect3D9 renderer;
    if (!renderer.up) return state.SkipWithError("no Direct3D 9 renderer");
    const std::vector<uint32_t> input = Noise(seed);
    if (!Agrees(input, call, tolerance)) return state.SkipWithError("the device differs from the software filter");
    const HANDLE_ID graph = MakeGraph(input);
    for (auto _ : state) {
        call(graph);
        Finish(graph);
    }
    ReleaseGraph(graph);
    state.SetItemsProcessed(state.iterations() * W * H);
}

void BM_D3D9_ImageFilter_Gauss(benchmark::State& state) {
    const int strength = static_cast<int>(state.range(0));
    Run(state, 1, 2, [strength](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_GAUSS, 16, strength); });
}
BENCHMARK(BM_D3D9_ImageFilter_Gauss)->Arg(100)->Arg(800)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D9_ImageFilter_Mono(benchmark::State& state) {
    Run(state, 2, 1, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_MONO, 0, 0); });
}
BENCHMARK(BM_D3D9_ImageFilter_Mono)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D9_ImageFilter_Hsb(benchmark::State& state) {
    Run(state, 3, 2, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_HSB, 0, 90, 0, 0); });
}
BENCHMARK(BM_D3D9_ImageFilter_Hsb)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_D3D9_ImageFilter_MultiplyBlend(benchmark::State& state) {
    static HANDLE_ID blend = -1;
    Run(state, 4, 1, [](HANDLE_ID g) {
        if (!Graphics_GetGraphEntry(blend, 0)) blend = MakeGraph(Noise(5));
        return ImageFilter_Run(1, g, blend, g, 255, FILTER_BLEND_MULTIPLE, 0, 0, W, H, 0, 0, 0, 0, 0);
    });
    if (blend >= 0) ReleaseGraph(blend);
    blend = -1;
}
BENCHMARK(BM_D3D9_ImageFilter_MultiplyBlend)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

KOVRA_REPORT_ROW("Gauss filter 640 x 480, strength 100, Direct3D 9 (llvmpipe)", "BM_D3D9_ImageFilter_Gauss/100/real_time",
                 "BM_Pixman_GaussConvolution/100", 0);
KOVRA_REPORT_ROW("Gauss filter 640 x 480, strength 800, Direct3D 9 (llvmpipe)", "BM_D3D9_ImageFilter_Gauss/800/real_time",
                 "BM_Pixman_GaussConvolution/800", 0);
KOVRA_REPORT_ROW("Gauss filter 640 x 480, strength 100, Direct3D 9 / software", "BM_D3D9_ImageFilter_Gauss/100/real_time",
                 "BM_ImageFilter_Gauss/100", 0);
KOVRA_REPORT_ROW("Gauss filter 640 x 480, strength 800, Direct3D 9 / software", "BM_D3D9_ImageFilter_Gauss/800/real_time",
                 "BM_ImageFilter_Gauss/800", 0);
KOVRA_REPORT_ROW("Mono filter 640 x 480, Direct3D 9 / software", "BM_D3D9_ImageFilter_Mono/real_time",
                 "BM_ImageFilter_Mono", 0);
KOVRA_REPORT_ROW("HSB filter 640 x 480, Direct3D 9 / software", "BM_D3D9_ImageFilter_Hsb/real_time",
                 "BM_ImageFilter_Hsb", 0);
KOVRA_REPORT_ROW("Multiply blend 640 x 480, Direct3D 9 / software", "BM_D3D9_ImageFilter_MultiplyBlend/real_time",
                 "BM_ImageFilter_MultiplyBlend", 0);
