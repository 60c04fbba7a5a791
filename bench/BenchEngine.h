// The engine, started once for every benchmark that needs it: window mode on the game's screen,
// no log file, no vertical-blank wait in presents, the sound output on its manual clock (the
// mixer runs only when a benchmark asks).
#pragma once

#include "BenchReport.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/User/User.h"

#include <SDL.h>

#include <benchmark/benchmark.h>

#include <string>

namespace Kovra {
struct GRAPHICS_STATE;
}

namespace bench {

// True when the engine has started; the first call starts it, on the software renderer, or on
// Direct3D 11 when KOVRA_BENCH_RENDERER is "direct3d11" (scripts/bench.sh runs the Direct3D 11
// rows in a second run of the suite that way).
bool Engine_Started();
// True when the engine has started on Direct3D 11; and whether the run asks for it.
bool Engine_OnDirect3D11();
bool Engine_OnDirect3D11Asked();

// Registers `benchmark` (Google Benchmark takes it) only in the software run, and returns it for
// its settings either way; in the Direct3D 11 run it is kept unregistered until the program ends.
benchmark::internal::Benchmark* Register_SoftwareRun(benchmark::internal::Benchmark* benchmark);

// The SDL video driver a present into `window` (an SDL_Window) runs on, with ", hidden" when the
// window is not shown (an X server then draws nothing): the label of every row that presents.
std::string VideoLabel(void* window);
// The same for the engine's window, with the renderer it runs on.
std::string Engine_VideoLabel();

// An SDL renderer of `driver` ("opengl", "software") on `window`, as a user who lets SDL batch
// gets it: batching on (SDL turns it off when a driver is named unless asked), the driver hint
// put back as it was once the renderer is made. Null (with nothing left made) when SDL made a
// renderer of another name.
SDL_Renderer* Bench_SdlRenderer(SDL_Window* window, const char* driver);

// Under an X server without a window manager every shown window takes the keyboard focus (SDL
// sets it), and the engine, inactive, would wait for its activation at its next sound call. Run
// after every benchmark and right after the bench shows a window of its own: gives the engine's
// window, when it is up and shown, the focus back and lets the engine see its activation.
void Engine_TakeFocusBack();

// A GL 3.3 core context on `window` that shares the current context's objects, made current
// with no swap interval; null (and nothing current changed) when it cannot be made. What the
// other context drew must be finished (glFinish) before this one reads it.
SDL_GLContext Bench_SharedGlContext(SDL_Window* window);

// A peer's own window destroyed and the focus given back to the engine's at once: with the
// repetitions interleaved, the next benchmark to run may be the engine's.
void Peer_DestroyWindow(SDL_Window* window);

// The GL context current when it is made, put back when it goes: a benchmark that works on a GL
// window of its own leaves the engine's context as it was.
struct KeepCurrentContext {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    SDL_GLContext context = SDL_GL_GetCurrentContext();
    ~KeepCurrentContext() {
        if (window && context) SDL_GL_MakeCurrent(window, context);
    }
};

// A shown pop-up window with a GPU-core device on GL of its own, made once per window class name
// (window and device stay for the process): the renderers' devices stand on it, so that what is
// measured is the renderer's own work, not the making of a GL context. Each call makes its context
// current. The device is null where no GL context could be made.
struct GlWindow {
    win::HWND window = nullptr;
    win::gpu::Device* device = nullptr;
    SDL_Window* sdlWindow = nullptr;
    SDL_GLContext context = nullptr;
};
GlWindow& Bench_GlWindow(const char16_t* className, const char16_t* title, int width, int height);

// The engine state the GPU renderers' benchmarks start from: window mode on `window`, width x
// height, 32 bits, no multisampling, no vertical-blank wait in presents, no 320 x 240 doubling;
// Leave() puts the engine's window and graphics state back as they were.
struct BenchScreen {
    win::HWND savedMain = nullptr;
    int savedWindowMode = 1;
    Kovra::GRAPHICS_STATE* savedGraphics = nullptr;
    void Enter(win::HWND window, int width, int height);
    void Leave();
};

}  // namespace bench

// The rows that stand a renderer of their own beside the engine (its device, table and objects
// in the renderers' globals, torn down again after the run) exist only in the software run, as
// the rows of the engine on Direct3D 11 exist only in that run: there the engine's own renderer
// lives in those globals, and the tear-down would leave it an emptied table and released objects.
// The same as BENCHMARK, BENCHMARK_CAPTURE, KOVRA_REPORT_ROW and KOVRA_PAIRED_ROW otherwise.
#define KOVRA_SOFTWARE_RUN_BENCHMARK(function)                                                          \
    [[maybe_unused]] static ::benchmark::internal::Benchmark* KOVRA_REPORT_CONCAT(kovraBenchmark, __COUNTER__) = \
        ::bench::Register_SoftwareRun(new ::benchmark::internal::FunctionBenchmark(#function, &function))
#define KOVRA_SOFTWARE_RUN_CAPTURE(function, caseName, ...)                                             \
    [[maybe_unused]] static ::benchmark::internal::Benchmark* KOVRA_REPORT_CONCAT(kovraBenchmark, __COUNTER__) = \
        ::bench::Register_SoftwareRun(new ::benchmark::internal::FunctionBenchmark(                    \
            #function "/" #caseName, [](::benchmark::State& st) { function(st, __VA_ARGS__); }))
#define KOVRA_SOFTWARE_RUN_ROW(operation, engine, peers, goal)                                  \
    [[maybe_unused]] static const int KOVRA_REPORT_CONCAT(kovraReportRow, __COUNTER__) =        \
        ::bench::Engine_OnDirect3D11Asked() ? 0 : ::bench::Report_AddRow(operation, engine, peers, goal)
#define KOVRA_SOFTWARE_RUN_PAIRED_ROW(operation, benchmark, peer, goal)                         \
    [[maybe_unused]] static const int KOVRA_REPORT_CONCAT(kovraReportRow, __COUNTER__) =        \
        ::bench::Engine_OnDirect3D11Asked() ? 0 : ::bench::Report_AddPairedRow(operation, benchmark, peer, goal)
