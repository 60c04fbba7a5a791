// Sprites on the Direct3D 11 renderer (the engine started on it, KOVRA_BENCH_RENDERER=direct3d11)
// against SDL's OpenGL renderer on the same driver: a frame of 1,000 alpha-blended 32 x 32 sprites
// (clear, the draws, present), all of one graph, and alternating between two graphs so that
// every draw changes the texture. Each side checks a sprite's blended pixel before it is timed.
// The floor beside them: the engine's own frame of calls replayed in plain GL (GlReplay.h).
// Many small draws: 4,000 sprites of 2 x 2 pixels alternating two graphs, so that each sprite is a
// draw of its own (an upload of six vertices and a draw) and the frame's time is the CPU's work per
// draw, paired with its calls in plain GL.
// The peer makes its own GL context current while it runs and puts back the engine's.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "GlReplay.h"
#include "Kovra.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

constexpr int kSprites = 1000, kSide = 32;
constexpr int kSmallDraws = 4000, kSmallSide = 2;

using bench::KeepCurrentContext;

// Sprite k's picture: a colour ramp in `base`'s hue, alpha 128 everywhere.
uint32_t SpriteArgb(int k, int x, int y) {
    const uint32_t ramp = static_cast<uint32_t>(x * 8) << 8 | static_cast<uint32_t>(y * 8);
    return 0x80000000u | (k == 0 ? 0xFF0000u : 0x0000FFu) | ramp;
}

// Where sprite i of a frame goes: spread over the 640 x 480 screen.
int SpriteX(int i, int side = kSide) { return (i * 37) % (640 - side); }
int SpriteY(int i, int side = kSide) { return (i * 53) % (480 - side); }

// A blended sprite pixel over black: alpha 128 of the sprite's channel (the blend's rounding may
// differ by one).
bool Blended(uint32_t rgb, uint32_t argb) {
    for (int shift : {0, 8, 16}) {
        const int want = static_cast<int>((argb >> shift & 0xFF) * 128 / 255), got = static_cast<int>(rgb >> shift & 0xFF);
        if (got < want - 2 || got > want + 2) return false;
    }
    return true;
}

struct SpriteGraphs {
    HANDLE_ID graph[2] = {-1, -1};
    bool Make(int side = kSide) {
        for (int k = 0; k < 2; ++k) {
            BaseImage picture{};
            if (BaseImage_CreateARGB8(side, side, &picture) != 0) return false;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const uint32_t p = SpriteArgb(k, x, y);
                    BaseImage_SetPixelRGBA(&picture, x, y, p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, p >> 24);
                }
            graph[k] = Graphics_CreateGraphFromBaseImages(&picture, nullptr, 0);
            BaseImage_Release(&picture);
            if (graph[k] < 0) return false;
        }
        return true;
    }
    ~SpriteGraphs() {
        for (HANDLE_ID g : graph)
            if (g >= 0) ReleaseGraph(g);
    }
};

void BM_D3D11_Sprites1000_BlitGraph(benchmark::State& state, bool alternate) {
    if (!bench::Engine_OnDirect3D11())
        return state.SkipWithError("the engine runs on software (KOVRA_BENCH_RENDERER=direct3d11 starts it on Direct3D 11)");
    SpriteGraphs sprites;
    if (!sprites.Make()) return state.SkipWithError("the sprite graphs could not be made");
    const auto frame = [&] {
        EraseDrawTarget(nullptr);
        for (int i = 0; i < kSprites; ++i) BlitGraph(SpriteX(i), SpriteY(i), sprites.graph[alternate ? i & 1 : 0], 1);
        PresentScreen();
    };
    EraseDrawTarget(nullptr);
    BlitGraph(0, 0, sprites.graph[0], 1);
    BlitGraph(40, 0, sprites.graph[1], 1);
    const uint32_t a = static_cast<uint32_t>(ReadDrawTargetPixel(5, 7)) & 0xFFFFFF;
    const uint32_t b = static_cast<uint32_t>(ReadDrawTargetPixel(45, 7)) & 0xFFFFFF;
    if (!Blended(a, SpriteArgb(0, 5, 7)) || !Blended(b, SpriteArgb(1, 5, 7)))
        return state.SkipWithError("a sprite is not blended over the cleared screen");
    state.SetLabel(bench::Engine_VideoLabel());
    for (auto _ : state) frame();
    state.SetItemsProcessed(state.iterations() * kSprites);
}

// The floor: the same frame's calls recorded from the engine's device and replayed in plain GL on
// the engine's window (its draws, the picture from the draw target straight into the window's
// buffer, the swap). The middle of the last sprite must read as the engine drew it. Paired, the
// engine's frames and the replay are timed in turn (a paired row), and each side's last timed
// frame is checked.
void SpritesGlReplay(benchmark::State& state, int count, int side, bool alternate, bool paired) {
    if (!bench::Engine_OnDirect3D11())
        return state.SkipWithError("the engine runs on software (KOVRA_BENCH_RENDERER=direct3d11 starts it on Direct3D 11)");
    KeepCurrentContext keep;
    SpriteGraphs sprites;
    if (!sprites.Make(side)) return state.SkipWithError("the sprite graphs could not be made");
    const auto frame = [&] {
        EraseDrawTarget(nullptr);
        for (int i = 0; i < count; ++i) BlitGraph(SpriteX(i, side), SpriteY(i, side), sprites.graph[alternate ? i & 1 : 0], 1);
        PresentScreen();
    };
    const int lastX = SpriteX(count - 1, side) + side / 2, lastY = SpriteY(count - 1, side) + side / 2;
    bench::GlReplay replay;
    if (!replay.Record(g_D3D11.device->gpu, frame)) return state.SkipWithError(replay.Error().c_str());
    const uint32_t engine = static_cast<uint32_t>(ReadDrawTargetPixel(lastX, lastY)) & 0xFFFFFF;
    if (!replay.Prepare()) return state.SkipWithError(replay.Error().c_str());
    replay.Replay();
    if (replay.ShownPixel(lastX, lastY) != engine) return state.SkipWithError("the replayed frame differs from the engine's");
    state.SetLabel(bench::Engine_VideoLabel() + ", " + std::to_string(replay.Draws()) + " draws");
    const auto replayed = [&] {
        replay.MakeCurrent();
        replay.Replay();
    };
    if (paired) {
        bench::Paired_Run(
            state,
            [&] {
                replay.Leave();
                frame();
            },
            replayed);
        replay.Leave();
        if ((static_cast<uint32_t>(ReadDrawTargetPixel(lastX, lastY)) & 0xFFFFFF) != engine)
            state.SkipWithError("the engine's timed frame differs");
        replay.MakeCurrent();
    } else {
        for (auto _ : state) replayed();
    }
    if (replay.ShownPixel(lastX, lastY) != engine) state.SkipWithError("the timed replay differs from the engine's frame");
    replay.Leave();
    state.SetItemsProcessed(state.iterations() * count);
}
void BM_D3D11_Sprites1000_GlReplay(benchmark::State& state, bool alternate) {
    SpritesGlReplay(state, kSprites, kSide, alternate, false);
}
void BM_D3D11_Sprites1000_Floor(benchmark::State& state, bool alternate) { SpritesGlReplay(state, kSprites, kSide, alternate, true); }
void BM_D3D11_SmallDraws4000_Floor(benchmark::State& state) { SpritesGlReplay(state, kSmallDraws, kSmallSide, true, true); }

// SDL's OpenGL renderer on a window of its own, batching, the same sprites as blended textures.
void BM_Sprites1000_SdlRenderCopyGl(benchmark::State& state, bool alternate) {
    KeepCurrentContext keep;
    SDL_Window* window = SDL_CreateWindow("sdl-gl", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = bench::Bench_SdlRenderer(window, "opengl");
    SDL_Texture* textures[2] = {};
    for (int k = 0; k < 2 && renderer; ++k) {
        textures[k] = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, kSide, kSide);
        if (!textures[k]) break;
        std::vector<uint32_t> pixels(kSide * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) pixels[static_cast<size_t>(y * kSide + x)] = SpriteArgb(k, x, y);
        SDL_UpdateTexture(textures[k], nullptr, pixels.data(), kSide * 4);
        SDL_SetTextureBlendMode(textures[k], SDL_BLENDMODE_BLEND);
    }
    const auto draw = [&](int i, SDL_Texture* texture) {
        const SDL_Rect to{SpriteX(i), SpriteY(i), kSide, kSide};
        SDL_RenderCopy(renderer, texture, nullptr, &to);
    };
    if (!textures[0] || !textures[1]) {
        state.SkipWithError(SDL_GetError());
    } else {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        const SDL_Rect first{0, 0, kSide, kSide}, second{40, 0, kSide, kSide};
        SDL_RenderCopy(renderer, textures[0], nullptr, &first);
        SDL_RenderCopy(renderer, textures[1], nullptr, &second);
        uint32_t a = 0, b = 0;
        const SDL_Rect pa{5, 7, 1, 1}, pb{45, 7, 1, 1};
        SDL_RenderReadPixels(renderer, &pa, SDL_PIXELFORMAT_ARGB8888, &a, 4);
        SDL_RenderReadPixels(renderer, &pb, SDL_PIXELFORMAT_ARGB8888, &b, 4);
        if (!Blended(a & 0xFFFFFF, SpriteArgb(0, 5, 7)) || !Blended(b & 0xFFFFFF, SpriteArgb(1, 5, 7))) {
            state.SkipWithError("the peer's sprite is not blended over the cleared screen");
        } else {
            state.SetLabel(bench::VideoLabel(window));
            for (auto _ : state) {
                SDL_RenderClear(renderer);
                for (int i = 0; i < kSprites; ++i) draw(i, textures[alternate ? i & 1 : 0]);
                SDL_RenderPresent(renderer);
            }
            state.SetItemsProcessed(state.iterations() * kSprites);
        }
    }
    for (SDL_Texture* texture : textures)
        if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    bench::Peer_DestroyWindow(window);
}
// Only a run on Direct3D 11 has these rows: the software run's engine has no Direct3D 11 to draw on.
const bool kRegistered = [] {
    if (!bench::Engine_OnDirect3D11Asked()) return false;
    benchmark::RegisterBenchmark("BM_D3D11_Sprites1000_BlitGraph/OneGraph", BM_D3D11_Sprites1000_BlitGraph, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_D3D11_Sprites1000_BlitGraph/TwoGraphs", BM_D3D11_Sprites1000_BlitGraph, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Sprites1000_SdlRenderCopyGl/OneTexture", BM_Sprites1000_SdlRenderCopyGl, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Sprites1000_SdlRenderCopyGl/TwoTextures", BM_Sprites1000_SdlRenderCopyGl, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_D3D11_Sprites1000_GlReplay/OneGraph", BM_D3D11_Sprites1000_GlReplay, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_D3D11_Sprites1000_GlReplay/TwoGraphs", BM_D3D11_Sprites1000_GlReplay, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_D3D11_Sprites1000_Floor/OneGraph", BM_D3D11_Sprites1000_Floor, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_D3D11_Sprites1000_Floor/TwoGraphs", BM_D3D11_Sprites1000_Floor, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_D3D11_SmallDraws4000_Floor", BM_D3D11_SmallDraws4000_Floor)->Unit(benchmark::kMicrosecond);
    bench::Report_AddRow("Direct3D 11: 1,000 alpha sprites of one graph (clear, BlitGraph, present)",
                         "BM_D3D11_Sprites1000_BlitGraph/OneGraph", "BM_Sprites1000_SdlRenderCopyGl/OneTexture", 1.0);
    bench::Report_AddRow("Direct3D 11: 1,000 alpha sprites alternating two graphs", "BM_D3D11_Sprites1000_BlitGraph/TwoGraphs",
                         "BM_Sprites1000_SdlRenderCopyGl/TwoTextures", 1.0);
    bench::Report_AddPairedRow("Direct3D 11: 1,000 sprites of one graph against its calls in plain GL (the floor)",
                               "BM_D3D11_Sprites1000_Floor/OneGraph", "its calls in plain GL", 1.05);
    bench::Report_AddPairedRow("Direct3D 11: 1,000 sprites alternating two graphs against its calls in plain GL (the floor)",
                               "BM_D3D11_Sprites1000_Floor/TwoGraphs", "its calls in plain GL", 1.05);
    bench::Report_AddPairedRow("Direct3D 11: 4,000 draws of 2 x 2 sprites alternating two graphs against its calls in plain GL (the floor)",
                               "BM_D3D11_SmallDraws4000_Floor", "its calls in plain GL", 1.1);
    bench::Report_AddRow("Direct3D 11 sprites' floor (one graph) against SDL's batched OpenGL renderer",
                         "BM_D3D11_Sprites1000_GlReplay/OneGraph", "BM_Sprites1000_SdlRenderCopyGl/OneTexture", 0);
    bench::Report_AddRow("Direct3D 11 sprites' floor (two graphs) against SDL's batched OpenGL renderer",
                         "BM_D3D11_Sprites1000_GlReplay/TwoGraphs", "BM_Sprites1000_SdlRenderCopyGl/TwoTextures", 0);
    return true;
}();

}  // namespace
