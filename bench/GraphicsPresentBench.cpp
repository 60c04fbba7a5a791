// One present of the 640 x 480 back screen into a 640 x 480 and a 1280 x 960 window: the engine's
// software present (the GDI layer's copy onto the SDL window surface, stretched for the larger
// window) beside SDL's streaming texture updated, copied and presented directly. The vertical-blank
// wait is off for both.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Window.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <vector>

using namespace Kovra;

namespace {

constexpr int kWidth = 640, kHeight = 480;

uint32_t BackPixel(int x, int y) {
    const MEMIMG& back = g_Graphics.backScreen;
    return MemImg_Load32(back.pixels + static_cast<ptrdiff_t>(y) * back.body->pitch + x * 4) & 0xFFFFFF;
}

// A picture with something in every row and column.
void PaintBackScreen() {
    SelectDrawTarget(SCREEN_BACK);
    for (int i = 0; i < 16; ++i)
        PaintRectangle(i * 40, i * 30, i * 40 + 40, i * 30 + 30, MakeScreenColor(i * 16, 255 - i * 16, i * 8), 1);
    PaintCircle(320, 240, 100, MakeScreenColor(250, 250, 250), 0, 9);
}

// The window shows the back screen at `scale` (pixel (x, y) at (scale x, scale y)).
bool WindowShowsBackScreen(int scale) {
    std::vector<uint32_t> shown(static_cast<size_t>(kWidth) * scale * kHeight * scale);
    if (!win::test::ReadWindowPixels(Window_GetDrawTargetWindow(), shown.data(), kWidth * scale, kHeight * scale))
        return false;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (shown[static_cast<size_t>(y * scale) * kWidth * scale + x * scale] != BackPixel(x, y)) return false;
    return true;
}

void BM_Present_Kovra(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const int scale = static_cast<int>(state.range(0)) / kWidth;
    SDL_Window* window = static_cast<SDL_Window*>(win::test::SdlWindowOf(Window_GetDrawTargetWindow()));
    if (!window) return state.SkipWithError("no window");
    const int wait = g_Graphics.noVSyncWait;
    g_Graphics.noVSyncWait = 1;
    g_Window.scaleX = g_Window.scaleY = scale;
    SDL_SetWindowSize(window, kWidth * scale, kHeight * scale);
    PaintBackScreen();
    if (PresentScreen() != 0 || !WindowShowsBackScreen(scale)) state.SkipWithError("the window differs from the back screen");
    for (auto _ : state) benchmark::DoNotOptimize(PresentScreen());
    g_Window.scaleX = g_Window.scaleY = 1.0;
    SDL_SetWindowSize(window, kWidth, kHeight);
    g_Graphics.noVSyncWait = wait;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Present_Kovra)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

// The same picture through SDL's renderer: a streaming XRGB texture, updated, copied to the whole
// window and presented.
void BM_Present_SdlStreamingTexture(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const int side = static_cast<int>(state.range(0));
    const int width = side, height = side * kHeight / kWidth;
    PaintBackScreen();
    const MEMIMG& back = g_Graphics.backScreen;
    SDL_Window* window = SDL_CreateWindow("peer", 0, 0, width, height, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight) : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
    } else {
        SDL_RenderSetLogicalSize(renderer, 0, 0);
        auto present = [&] {
            SDL_UpdateTexture(texture, nullptr, back.pixels, back.body->pitch);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        };
        present();
        std::vector<uint32_t> read(static_cast<size_t>(width) * height);
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB888, read.data(), width * 4);
        const int scale = width / kWidth;
        for (int y = 0; y < kHeight && !state.error_occurred(); y += 7)
            for (int x = 0; x < kWidth; x += 5)
                if ((read[static_cast<size_t>(y * scale) * width + x * scale] & 0xFFFFFF) != BackPixel(x, y)) {
                    state.SkipWithError("the peer's picture differs from the back screen");
                    break;
                }
        SDL_RenderPresent(renderer);
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer, &info);
        state.SetLabel(info.name ? info.name : "");
        for (auto _ : state) {
            present();
            SDL_RenderPresent(renderer);
        }
        state.SetItemsProcessed(state.iterations());
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
}
BENCHMARK(BM_Present_SdlStreamingTexture)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

KOVRA_REPORT_ROW("present 640 x 480 into a 640 x 480 window", "BM_Present_Kovra/640", "BM_Present_SdlStreamingTexture/640",
                 1.1);
KOVRA_REPORT_ROW("present 640 x 480 into a 1280 x 960 window", "BM_Present_Kovra/1280",
                 "BM_Present_SdlStreamingTexture/1280", 1.1);

}  // namespace
