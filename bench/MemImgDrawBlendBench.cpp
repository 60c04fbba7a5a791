// The plain blit's blend modes on a 640 x 480 32-bit screen against their peers: the cross-fade
// (alpha blend at p = 100 and the halving at p = 128) beside pixman's OVER through a solid mask
// and SDL's alpha-modulated blit, the add at p = 255 and 128 beside pixman's ADD, the modulate
// beside SDL's MOD blend, and one game frame (clear, background, 30 keyed sprites, a text work
// image, a fade) beside memcpy of the same pixel traffic. Every case is first checked against the
// blits' slow reference; the MMX flag is on, as on every x86-64 processor.
#include "BenchReport.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Support/BlitTestSupport.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <vector>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

constexpr int kW = 640, kH = 480;

// A screen-sized 32-bit picture; flip gives a second, different one.
Image Screen(bool flip) {
    Image image = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) Set(image.get(), x, y, flip ? Picture(y, x) : Picture(x, y));
    return image;
}

// The whole-screen plain blit of a second picture in one blend mode, flag 0.
void BlitScreen(benchmark::State& state, uint32_t mode, int p) {
    Image src = Screen(false), dst = Screen(true);
    DrawState draw({0, 0, kW, kH}, mode, p);
    MmxFlag mmx(1);
    auto blit = [&](MEMIMG* d) { MemImgDraw_PlainBlt(d, src.get(), 0, 0, 0, nullptr); };
    if (!MatchesReference(dst.get(), blit)) state.SkipWithError("differs from the reference");
    for (auto _ : state) {
        blit(dst.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}

// The same pictures as pixman images over 32-bit buffers.
struct PixmanScreens {
    std::vector<uint32_t> from, to;
    pixman_image_t *src, *dst;
    PixmanScreens() : from(size_t{kW} * kH), to(size_t{kW} * kH) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                from[size_t{kW} * y + x] = Picture(x, y);
                to[size_t{kW} * y + x] = Picture(y, x);
            }
        src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, from.data(), kW * 4);
        dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, to.data(), kW * 4);
    }
    ~PixmanScreens() {
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    // op with a solid mask of alpha p (none at 255).
    void Run(benchmark::State& state, pixman_op_t op, int p) {
        const pixman_color_t alpha{0, 0, 0, static_cast<uint16_t>(p * 257)};
        pixman_image_t* mask = p == 255 ? nullptr : pixman_image_create_solid_fill(&alpha);
        for (auto _ : state) {
            pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
            benchmark::ClobberMemory();
        }
        if (mask) pixman_image_unref(mask);
        state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
    }
};

// The same pictures as SDL surfaces, blitted in one blend mode with an alpha modulation.
void SdlScreens(benchmark::State& state, SDL_BlendMode mode, int alpha) {
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_XRGB8888);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            static_cast<uint32_t*>(src->pixels)[y * (src->pitch / 4) + x] = Picture(x, y);
            static_cast<uint32_t*>(dst->pixels)[y * (dst->pitch / 4) + x] = Picture(y, x);
        }
    SDL_SetSurfaceBlendMode(src, mode);
    SDL_SetSurfaceAlphaMod(src, static_cast<Uint8>(alpha));
    if (SDL_BlitSurface(src, nullptr, dst, nullptr) != 0) state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        SDL_BlitSurface(src, nullptr, dst, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}

// ---------------------------------------------------------------------------------------------
// Cross-fade, add, modulate

void BM_Blit_CrossFade(benchmark::State& state) { BlitScreen(state, BLENDING_ALPHA, static_cast<int>(state.range(0))); }
BENCHMARK(BM_Blit_CrossFade)->ArgName("p")->Arg(100)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_Pixman_CrossFade(benchmark::State& state) { PixmanScreens().Run(state, PIXMAN_OP_OVER, static_cast<int>(state.range(0))); }
BENCHMARK(BM_Pixman_CrossFade)->ArgName("p")->Arg(100)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_SDL_CrossFade(benchmark::State& state) { SdlScreens(state, SDL_BLENDMODE_BLEND, static_cast<int>(state.range(0))); }
BENCHMARK(BM_SDL_CrossFade)->ArgName("p")->Arg(100)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_Blit_Add(benchmark::State& state) { BlitScreen(state, BLENDING_ADD, static_cast<int>(state.range(0))); }
BENCHMARK(BM_Blit_Add)->ArgName("p")->Arg(255)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_Pixman_Add(benchmark::State& state) { PixmanScreens().Run(state, PIXMAN_OP_ADD, static_cast<int>(state.range(0))); }
BENCHMARK(BM_Pixman_Add)->ArgName("p")->Arg(255)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_Blit_Modulate(benchmark::State& state) { BlitScreen(state, BLENDING_MODULATE, 255); }
BENCHMARK(BM_Blit_Modulate)->Unit(benchmark::kMicrosecond);

void BM_SDL_Modulate(benchmark::State& state) { SdlScreens(state, SDL_BLENDMODE_MOD, 255); }
BENCHMARK(BM_SDL_Modulate)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// One frame: clear, a 640 x 480 background, 30 keyed 64 x 64 sprites (run tables, as loaded),
// a 320 x 24 keyed text work image (per pixel) and a fade fill at p = 128.

constexpr int kSprites = 30, kSpriteSide = 64, kTextW = 320, kTextH = 24;
constexpr uint32_t kKey = 0x00FF0000u;  // pure red, the game's transparent colour

struct Frame {
    Image background = Screen(true);
    Image sprite = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, kSpriteSide, kSpriteSide, kKey);
    Image text = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, kTextW, kTextH, kKey);
    Frame() {
        for (int y = 0; y < kSpriteSide; ++y)
            for (int x = 0; x < kSpriteSide; ++x) {
                const int dx = x - 32, dy = y - 32;
                Set(sprite.get(), x, y, dx * dx + dy * dy > 30 * 30 ? kKey : Picture(x, y));
            }
        BuildRunTable(sprite.get());
        // Glyph-like strokes: about a third of the pixels drawn.
        for (int y = 0; y < kTextH; ++y)
            for (int x = 0; x < kTextW; ++x) Set(text.get(), x, y, (x * 5 + y * 3) % 7 < 2 ? 0x00FFFFFF : kKey);
    }
    void Draw(MEMIMG* screen) {
        MemImg_SetBlendMode(BLENDING_REPLACE, 255);
        MemImgDraw_FillRect(screen, nullptr, 0);
        MemImgDraw_PlainBlt(screen, background.get(), 0, 0, 0, nullptr);
        for (int i = 0; i < kSprites; ++i) MemImgDraw_PlainBlt(screen, sprite.get(), (i % 10) * 60 + 8, (i / 10) * 150 + 20, 1, nullptr);
        MemImgDraw_PlainBlt(screen, text.get(), 160, 440, 1, nullptr);
        MemImg_SetBlendMode(BLENDING_ALPHA, 128);
        MemImgDraw_FillRect(screen, nullptr, 0);
    }
};

void BM_Blit_Frame(benchmark::State& state) {
    Frame frame;
    Image screen = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
    DrawState draw({0, 0, kW, kH});
    MmxFlag mmx(1);
    if (!MatchesReference(screen.get(), [&](MEMIMG* s) { frame.Draw(s); })) state.SkipWithError("differs from the reference");
    for (auto _ : state) {
        frame.Draw(screen.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Blit_Frame)->Unit(benchmark::kMicrosecond);

// The frame's pixel traffic as memset and memcpy of the same rows: the clear, the background, the
// sprites, the text image and the fade (the fade in place).
void BM_Memcpy_FrameTraffic(benchmark::State& state) {
    std::vector<uint8_t> screen(size_t{kW} * kH * 4), background(screen.size(), 0x5A), sprite(kSpriteSide * kSpriteSide * 4, 0x33),
        text(kTextW * kTextH * 4, 0x44);
    const size_t pitch = kW * 4;
    for (auto _ : state) {
        std::memset(screen.data(), 0, screen.size());
        std::memcpy(screen.data(), background.data(), screen.size());
        for (int i = 0; i < kSprites; ++i)
            for (int y = 0; y < kSpriteSide; ++y)
                std::memcpy(screen.data() + ((i / 10) * 150 + 20 + y) * pitch + ((i % 10) * 60 + 8) * 4, sprite.data() + y * kSpriteSide * 4,
                            kSpriteSide * 4);
        for (int y = 0; y < kTextH; ++y) std::memcpy(screen.data() + (440 + y) * pitch + 160 * 4, text.data() + y * kTextW * 4, kTextW * 4);
        std::memcpy(background.data(), screen.data(), screen.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcpy_FrameTraffic)->Unit(benchmark::kMicrosecond);

KOVRA_REPORT_ROW("cross-fade 640x480 p 100", "BM_Blit_CrossFade/p:100", "BM_Pixman_CrossFade/p:100,BM_SDL_CrossFade/p:100", 1.0);
KOVRA_REPORT_ROW("cross-fade 640x480 p 128 (halving)", "BM_Blit_CrossFade/p:128", "BM_Pixman_CrossFade/p:128,BM_SDL_CrossFade/p:128",
                 1.0);
KOVRA_REPORT_ROW("add 640x480 p 255", "BM_Blit_Add/p:255", "BM_Pixman_Add/p:255", 1.0);
KOVRA_REPORT_ROW("add 640x480 p 128", "BM_Blit_Add/p:128", "BM_Pixman_Add/p:128", 1.0);
KOVRA_REPORT_ROW("modulate 640x480", "BM_Blit_Modulate", "BM_SDL_Modulate", 1.0);
KOVRA_REPORT_ROW("frame: clear, background, 30 sprites, text, fade", "BM_Blit_Frame", "BM_Memcpy_FrameTraffic", 3.0);

}  // namespace
