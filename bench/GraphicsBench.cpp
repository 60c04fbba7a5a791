// The graphics core's own cost on the software renderer: creating and releasing 1,000 64 x 64
// graphs against creating and freeing the same MEMIMGs directly (the handle and state overhead),
// a draw-target change with a clip rectangle and a draw-state save and restore, and the virtual
// vertical blank's pace (60 waits should take about one second; 3 in the smoke run).
#include "BenchEngine.h"
#include "Kovra.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Platform/DirectDraw/DirectDraw.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;

namespace {

constexpr int kGraphs = 1000;
constexpr int kSide = 64;


// A graph's picture is the MEMIMG the direct path makes.
bool SameAsDirect(HANDLE_ID graph) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    if (!entry) return false;
    MEMIMG direct{};
    if (MemImg_Create(&direct, kSide, kSide, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr) != 0) return false;
    const MEMIMG_BODY* a = entry->image->picture.body;
    const bool same = entry->softwareView.width == kSide && entry->softwareView.height == kSide &&
                      a->pitch == direct.body->pitch && a->colorKind == direct.body->colorKind &&
                      a->format == direct.body->format && entry->softwareView.pixels == entry->image->picture.pixels;
    MemImg_Release(&direct);
    return same;
}

void BM_GraphCreateRelease1000(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const HANDLE_ID probe = CreateDrawableGraph(kSide, kSide, 0);
    if (!SameAsDirect(probe)) state.SkipWithError("the graph's picture differs from the direct MEMIMG");
    ReleaseGraph(probe);
    std::vector<HANDLE_ID> graphs(kGraphs);
    for (auto _ : state) {
        for (HANDLE_ID& graph : graphs) graph = CreateDrawableGraph(kSide, kSide, 0);
        for (HANDLE_ID graph : graphs) ReleaseGraph(graph);
        benchmark::DoNotOptimize(graphs.data());
    }
    state.SetItemsProcessed(state.iterations() * kGraphs);
}
BENCHMARK(BM_GraphCreateRelease1000)->Unit(benchmark::kMicrosecond);

void BM_MemImgCreateRelease1000(benchmark::State& state) {
    std::vector<MEMIMG> images(kGraphs);
    for (auto _ : state) {
        for (MEMIMG& image : images) {
            image = MEMIMG{};
            MemImg_Create(&image, kSide, kSide, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr);
        }
        for (MEMIMG& image : images) MemImg_Release(&image);
        benchmark::DoNotOptimize(images.data());
    }
    state.SetItemsProcessed(state.iterations() * kGraphs);
}
BENCHMARK(BM_MemImgCreateRelease1000)->Unit(benchmark::kMicrosecond);

// SelectDrawTarget + SetClipRectangle + a save and restore of the draw state, alternating
// between two graphs of different sizes.
void BM_DrawTargetCycle(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const HANDLE_ID graphs[2] = {CreateDrawableGraph(256, 256, 0), CreateDrawableGraph(320, 200, 0)};
    DRAW_STATE_SNAPSHOT snapshot;
    int turn = 0;
    auto cycle = [&] {
        SelectDrawTarget(graphs[turn]);
        SetClipRectangle(8, 8, 120, 100);
        Graphics_SaveDrawState(&snapshot);
        Graphics_RestoreDrawState(&snapshot);
        turn ^= 1;
    };
    cycle();
    if (QueryDrawTarget() != graphs[0] || g_Graphics.drawArea.right != 120 || g_Graphics.targetWidth != 256)
        state.SkipWithError("the cycle left another draw state");
    for (auto _ : state) cycle();
    state.SetItemsProcessed(state.iterations());
    SelectDrawTarget(SCREEN_BACK);
    ReleaseGraph(graphs[0]);
    ReleaseGraph(graphs[1]);
}
BENCHMARK(BM_DrawTargetCycle);

// The per-draw cost of the public draw calls on the software renderer, where the pixels are few:
// 1,000 plain blits of an 8 x 8 graph and 1,000 filled 4 x 4 rectangles into the back screen
// (validation, the renderer's table and one blitter call each).
void BM_DrawGraph_SmallDraws1000(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const HANDLE_ID graph = CreateDrawableGraph(8, 8, 0);
    SelectDrawTarget(graph);
    PaintRectangle(0, 0, 8, 8, MakeScreenColor(255, 0, 0), 1);
    SelectDrawTarget(SCREEN_BACK);
    SetClipRectangle(0, 0, 640, 480);
    ChangeBlendMode(BLENDING_REPLACE, 0);
    BlitGraph(0, 0, graph, 0);
    PaintRectangle(10, 0, 14, 4, MakeScreenColor(0, 0, 255), 1);
    const MEMIMG& back = g_Graphics.backScreen;
    const auto pixel = [&](int x, int y) {
        return MemImg_Load32(back.pixels + static_cast<ptrdiff_t>(y) * back.body->pitch + x * 4) & 0xFFFFFF;
    };
    if (pixel(7, 7) != 0xFF0000u || pixel(13, 3) != 0x0000FFu) state.SkipWithError("the draws left other pixels");
    const uint32_t blue = static_cast<uint32_t>(MakeScreenColor(0, 0, 255));
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            BlitGraph((i * 8) % 632, (i / 79) * 8 % 472, graph, 0);
            PaintRectangle((i * 4) % 636, (i / 159) * 4 % 476, (i * 4) % 636 + 4, (i / 159) * 4 % 476 + 4, blue, 1);
        }
        benchmark::DoNotOptimize(back.pixels);
    }
    state.SetItemsProcessed(state.iterations() * 2000);
    ReleaseGraph(graph);
}
BENCHMARK(BM_DrawGraph_SmallDraws1000)->Unit(benchmark::kMicrosecond);

// Wall time of `waits` virtual vertical blanks (about waits / 60 s at 60 Hz).
void BM_VirtualVerticalBlank(benchmark::State& state) {
    const int waits = std::getenv("KOVRA_BENCH_SMOKE") ? 3 : 60;
    void* object = nullptr;
    win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
    if (win::CoCreateInstance(win::CLSID_DirectDraw7, nullptr, win::CLSCTX_ALL, win::IID_IDirectDraw7, &object) < 0)
        return state.SkipWithError("no DirectDraw object");
    auto* directDraw = static_cast<win::IDirectDraw7*>(object);
    directDraw->Initialize(nullptr);
    win::DWORD hertz = 0;
    directDraw->GetMonitorFrequency(&hertz);
    for (auto _ : state) {
        for (int i = 0; i < waits; ++i) directDraw->WaitForVerticalBlank(win::DDWAITVB_BLOCKBEGIN, nullptr);
    }
    state.counters["hertz"] = hertz;
    state.counters["waits"] = waits;
    directDraw->Release();
    win::CoUninitialize();
}
BENCHMARK(BM_VirtualVerticalBlank)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
