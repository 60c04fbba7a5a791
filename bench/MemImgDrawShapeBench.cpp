// The constant-colour shapes beside their peers. The game's fade: a 640 x 480 fill in the alpha
// blend at p = 240, beside pixman's solid OVER fill and SDL's FillRect followed by an
// alpha-modulated blit; the fill is first checked against the alpha rule worked out per pixel.
// Lines: 1,000 random opaque lines on a 640 x 480 screen, beside SDL2_gfx's lineRGBA on a
// software renderer over a surface; the lines are first checked against the stepping rule worked
// out per pixel.
#include "BenchReport.h"
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Support/BlitTestSupport.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL2_gfxPrimitives.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

constexpr int kW = 640, kH = 480, kP = 240;
constexpr uint32_t kFadeColour = 0x00102030u;


// floor((256 d + p (s - d)) / 256) per channel, byte 3 kept.
uint32_t AlphaRule(uint32_t d, uint32_t s) {
    uint32_t out = d & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const int dc = static_cast<int>(d >> (8 * c) & 0xFF), sc = static_cast<int>(s >> (8 * c) & 0xFF);
        out |= static_cast<uint32_t>((256 * dc + kP * (sc - dc)) >> 8) << (8 * c);
    }
    return out;
}

void BM_Fill_Fade640x480(benchmark::State& state) {
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) Set(dst.get(), x, y, Picture(x, y));
    DrawState draw({0, 0, kW, kH}, BLENDING_ALPHA, kP);
    MemImgDraw_FillRect(dst.get(), nullptr, kFadeColour);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (Get(dst.get(), x, y) != AlphaRule(Picture(x, y), kFadeColour)) {
                state.SkipWithError("differs from the alpha rule");
                return;
            }
    for (auto _ : state) {
        MemImgDraw_FillRect(dst.get(), nullptr, kFadeColour);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_Fill_Fade640x480)->Unit(benchmark::kMicrosecond);

void BM_Pixman_FillOver640x480(benchmark::State& state) {
    std::vector<uint32_t> screen(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) screen[static_cast<size_t>(y) * kW + x] = Picture(x, y);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, screen.data(), kW * 4);
    // Premultiplied: each channel and the alpha scaled by 240 / 255.
    auto premultiplied = [](uint32_t c) { return static_cast<uint16_t>(c * 257 * kP / 255); };
    const pixman_color_t colour{premultiplied(0x10), premultiplied(0x20), premultiplied(0x30), premultiplied(0xFF)};
    const pixman_box32_t box{0, 0, kW, kH};
    for (auto _ : state) {
        pixman_image_fill_boxes(PIXMAN_OP_OVER, dst, &colour, 1, &box);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_Pixman_FillOver640x480)->Unit(benchmark::kMicrosecond);

void BM_SDL_FillAndAlphaBlit640x480(benchmark::State& state) {
    SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* fade = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_XRGB8888);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) static_cast<uint32_t*>(screen->pixels)[y * (screen->pitch / 4) + x] = Picture(x, y);
    SDL_SetSurfaceBlendMode(fade, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceAlphaMod(fade, kP);
    for (auto _ : state) {
        SDL_FillRect(fade, nullptr, kFadeColour);
        SDL_BlitSurface(fade, nullptr, screen, nullptr);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(fade);
    SDL_FreeSurface(screen);
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}
BENCHMARK(BM_SDL_FillAndAlphaBlit640x480)->Unit(benchmark::kMicrosecond);

// 1,000 random lines inside the screen, each with its own colour.
struct Segment {
    int x1, y1, x2, y2;
    uint32_t colour;
};

const std::vector<Segment>& Segments() {
    static const std::vector<Segment> segments = [] {
        std::mt19937 rng(1000);
        std::vector<Segment> out(1000);
        for (Segment& s : out) {
            s.x1 = static_cast<int>(rng() % kW), s.y1 = static_cast<int>(rng() % kH);
            s.x2 = static_cast<int>(rng() % kW), s.y2 = static_cast<int>(rng() % kH);
            s.colour = static_cast<uint32_t>(rng()) & 0xFFFFFF;
        }
        return out;
    }();
    return segments;
}

// The stepping rule: max(|dx|, |dy|) pixels from the first end, one major step each, a minor
// step whenever the error (from 0, plus the minor extent per pixel) reaches the major extent.
void ModelLine(MEMIMG* image, const Segment& s) {
    const int dx = std::abs(s.x2 - s.x1), dy = std::abs(s.y2 - s.y1), sx = s.x2 < s.x1 ? -1 : 1, sy = s.y2 < s.y1 ? -1 : 1;
    const bool xMajor = dx >= dy;
    const int count = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    int x = s.x1, y = s.y1, error = 0;
    for (int i = 0; i < count; ++i) {
        Set(image, x, y, s.colour);
        (xMajor ? x : y) += xMajor ? sx : sy;
        error += minor;
        if (error >= count) {
            (xMajor ? y : x) += xMajor ? sy : sx;
            error -= count;
        }
    }
}

void BM_Lines1000_Kovra(benchmark::State& state) {
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
    Image model = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
    DrawState draw({0, 0, kW, kH});
    for (const Segment& s : Segments()) {
        MemImgDraw_Line(dst.get(), s.x1, s.y1, s.x2, s.y2, s.colour);
        ModelLine(model.get(), s);
    }
    if (!SamePixels(dst.get(), model.get())) return state.SkipWithError("differs from the stepping rule");
    for (auto _ : state) {
        for (const Segment& s : Segments()) MemImgDraw_Line(dst.get(), s.x1, s.y1, s.x2, s.y2, s.colour);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Segments().size()));
}
BENCHMARK(BM_Lines1000_Kovra)->Unit(benchmark::kMicrosecond);

void BM_Lines1000_SDL2gfx(benchmark::State& state) {
    SDL_Surface* screen = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* renderer = screen ? SDL_CreateSoftwareRenderer(screen) : nullptr;
    if (!renderer) {
        if (screen) SDL_FreeSurface(screen);
        return state.SkipWithError("no software renderer");
    }
    for (auto _ : state) {
        for (const Segment& s : Segments())
            lineRGBA(renderer, static_cast<Sint16>(s.x1), static_cast<Sint16>(s.y1), static_cast<Sint16>(s.x2), static_cast<Sint16>(s.y2),
                     static_cast<Uint8>(s.colour >> 16), static_cast<Uint8>(s.colour >> 8), static_cast<Uint8>(s.colour), 255);
        SDL_RenderFlush(renderer);
        benchmark::ClobberMemory();
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(screen);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Segments().size()));
}
BENCHMARK(BM_Lines1000_SDL2gfx)->Unit(benchmark::kMicrosecond);

}  // namespace

KOVRA_REPORT_ROW("fill 640x480, alpha p = 240 (the fade)", "BM_Fill_Fade640x480", "BM_Pixman_FillOver640x480,BM_SDL_FillAndAlphaBlit640x480",
                 1.0);
KOVRA_REPORT_ROW("lines: 1,000 random on 640x480", "BM_Lines1000_Kovra", "BM_Lines1000_SDL2gfx", 1.0);
