// One present of the 640 x 480 back screen into a 640 x 480 and a 1280 x 960 window: the engine's
// software present (the GDI layer's copy onto the SDL window surface, stretched for the larger
// window) beside the same window-surface update done directly with SDL (a blit, or a scaled blit,
// of the back screen onto the window surface, then SDL_UpdateWindowSurface) and SDL's software
// renderer presenting a streaming texture. Every window is shown. Each row's label names the SDL
// video driver it ran on: under the offscreen driver a window surface is plain memory and an update
// does nothing, so only an X server (scripts/bench.sh starts Xvfb) times a real present. Each
// picture is read back and checked against the back screen first. The vertical-blank wait is off.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Window.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstring>
#include <string>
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

// Every 5th column of every 7th row of a picture of `width` shows the back screen at width / 640.
template <class Pixel>
bool ShowsBackScreen(int width, Pixel pixel) {
    const int scale = width / kWidth;
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 5)
            if ((pixel(x * scale, y * scale) & 0xFFFFFF) != BackPixel(x, y)) return false;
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
    state.SetLabel(bench::Engine_VideoLabel());
    for (auto _ : state) benchmark::DoNotOptimize(PresentScreen());
    g_Window.scaleX = g_Window.scaleY = 1.0;
    SDL_SetWindowSize(window, kWidth, kHeight);
    g_Graphics.noVSyncWait = wait;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Present_Kovra)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

// A shown window of the present's size for a peer, destroyed with it.
struct PeerWindow {
    SDL_Window* window;
    int width, height;
    explicit PeerWindow(int side) : width(side), height(side * kHeight / kWidth) {
        window = SDL_CreateWindow("peer", 0, 0, width, height, SDL_WINDOW_SHOWN);
    }
    ~PeerWindow() {
        bench::Peer_DestroyWindow(window);
    }
};

// The engine's present written directly: the back screen blitted (scaled for the larger window)
// onto the window surface, which is then updated.
void BM_Present_SdlWindowSurface(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    PaintBackScreen();
    const MEMIMG& back = g_Graphics.backScreen;
    PeerWindow peer(static_cast<int>(state.range(0)));
    SDL_Surface* screen = peer.window ? SDL_GetWindowSurface(peer.window) : nullptr;
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(back.pixels, kWidth, kHeight, 32, back.body->pitch, SDL_PIXELFORMAT_RGB888);
    if (!screen || !source) {
        state.SkipWithError(SDL_GetError());
    } else {
        SDL_Rect to{0, 0, peer.width, peer.height};
        auto present = [&] {
            if (peer.width == kWidth)
                SDL_BlitSurface(source, nullptr, screen, nullptr);
            else
                SDL_BlitScaled(source, nullptr, screen, &to);
            return SDL_UpdateWindowSurface(peer.window);
        };
        const auto* pixels = static_cast<const uint8_t*>(screen->pixels);
        const bool shown = present() == 0 && screen->format->BytesPerPixel == 4 && ShowsBackScreen(peer.width, [&](int x, int y) {
            uint32_t p;
            std::memcpy(&p, pixels + static_cast<ptrdiff_t>(y) * screen->pitch + x * 4, 4);
            Uint8 r, g, b;
            SDL_GetRGB(p, screen->format, &r, &g, &b);
            return static_cast<uint32_t>(r) << 16 | g << 8 | b;
        });
        if (!shown) state.SkipWithError("the peer's window differs from the back screen");
        state.SetLabel(bench::VideoLabel(peer.window));
        for (auto _ : state) benchmark::DoNotOptimize(present());
        state.SetItemsProcessed(state.iterations());
    }
    if (source) SDL_FreeSurface(source);
}
BENCHMARK(BM_Present_SdlWindowSurface)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

// SDL's software renderer (made by name and checked by it): a streaming XRGB texture, updated,
// copied to the whole window and presented.
void BM_Present_SdlSoftwareRenderer(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    PaintBackScreen();
    const MEMIMG& back = g_Graphics.backScreen;
    PeerWindow peer(static_cast<int>(state.range(0)));
    SDL_Renderer* renderer = bench::Bench_SdlRenderer(peer.window, "software");
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight) : nullptr;
    if (!texture) {
        state.SkipWithError(SDL_GetError());
    } else {
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
        auto present = [&] {
            SDL_UpdateTexture(texture, nullptr, back.pixels, back.body->pitch);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        };
        present();
        std::vector<uint32_t> read(static_cast<size_t>(peer.width) * peer.height);
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB888, read.data(), peer.width * 4);
        if (!ShowsBackScreen(peer.width, [&](int x, int y) { return read[static_cast<size_t>(y) * peer.width + x]; }))
            state.SkipWithError("the peer's picture differs from the back screen");
        SDL_RenderPresent(renderer);
        state.SetLabel(bench::VideoLabel(peer.window));
        for (auto _ : state) {
            present();
            SDL_RenderPresent(renderer);
        }
        state.SetItemsProcessed(state.iterations());
    }
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
}
BENCHMARK(BM_Present_SdlSoftwareRenderer)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

KOVRA_REPORT_ROW("present 640 x 480 into a 640 x 480 window", "BM_Present_Kovra/640",
                 "BM_Present_SdlWindowSurface/640,BM_Present_SdlSoftwareRenderer/640", 1.1);
KOVRA_REPORT_ROW("present 640 x 480 into a 1280 x 960 window", "BM_Present_Kovra/1280",
                 "BM_Present_SdlWindowSurface/1280,BM_Present_SdlSoftwareRenderer/1280", 1.1);

}  // namespace
