// The plain and scaled blits in the replace blend against their peers: a 640 x 480 block copy
// against memcpy of the same rows; a 256 x 256 keyed sprite (run-table path, per-pixel path,
// 16-bit and palette sources) against SDL_BlitSurface with a colour key (the run-table path
// against SDL's run-length colour-key blit); a 256 x 256 alpha sprite
// beside pixman's OVER; the scaled blit against
// SDL_BlitScaled and pixman's nearest-filter scaling. Each case is first checked against the
// blits' slow reference.
#include "BenchReport.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Support/BlitTestSupport.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

constexpr int kScreenW = 640, kScreenH = 480, kSprite = 256;
constexpr uint32_t kKey32 = 0x00FF0000u;  // pure red, the game's transparent colour
constexpr uint32_t kKey16 = 0xF800u;
constexpr uint32_t kKeyIndex = 0;

// About 30 % of a sprite is transparent: the corners around a disc.
bool Transparent(int x, int y) {
    const int dx = x - kSprite / 2, dy = y - kSprite / 2;
    return dx * dx + dy * dy > 121 * 121;
}

// ---------------------------------------------------------------------------------------------
// Block copy

// The block copy against memcpy of the same rows, the two timed in turn (a paired row).
void BM_Blit_Copy640x480(benchmark::State& state) {
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, kScreenW, kScreenH);
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x) Set(src.get(), x, y, Picture(x, y));
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreenW, kScreenH);
    DrawState draw({0, 0, kScreenW, kScreenH});
    auto blit = [&](MEMIMG* d) { MemImgDraw_PlainBlt(d, src.get(), 0, 0, 0, nullptr); };
    if (!MatchesReference(dst.get(), blit)) {
        state.SkipWithError("differs from the reference");
        return;
    }
    Image rowsSrc = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreenW, kScreenH), rowsDst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreenW, kScreenH);
    std::memset(rowsSrc->pixels, 0x5A, static_cast<size_t>(rowsSrc->body->pitch) * kScreenH);
    auto rows = [&] {
        for (int y = 0; y < kScreenH; ++y)
            std::memcpy(rowsDst->pixels + y * rowsDst->body->pitch, rowsSrc->pixels + y * rowsSrc->body->pitch, kScreenW * 4);
        benchmark::ClobberMemory();
    };
    rows();
    if (!SamePixels(rowsSrc.get(), rowsDst.get())) {
        state.SkipWithError("memcpy");
        return;
    }
    bench::Paired_Run(
        state,
        [&] {
            blit(dst.get());
            benchmark::ClobberMemory();
        },
        rows);
}
BENCHMARK(BM_Blit_Copy640x480)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Keyed sprite: 0 run-table path, 1 per-pixel path (32-bit), 2 16-bit per pixel, 3 palette per
// pixel (onto a 32-bit screen).

enum SpriteCase { kRuns, kPixels, k16Bit, kPalette };

int SpriteSource(int which) {
    return which == k16Bit ? MEMIMGDRAW_SOURCE_16_DIRECT : (which == kPalette ? MEMIMGDRAW_SOURCE_32_PALETTE : MEMIMGDRAW_SOURCE_32_DIRECT);
}

uint32_t To565(uint32_t c) { return (c >> 19 & 0x1F) << 11 | (c >> 10 & 0x3F) << 5 | (c >> 3 & 0x1F); }

// The engine's sprite of the case, with its run table in the run-table case.
Image KeyedSpriteSource(int which) {
    const int source = SpriteSource(which);
    const uint32_t key = which == k16Bit ? kKey16 : (which == kPalette ? kKeyIndex : kKey32);
    Image src = MakeSource(source, kSprite, kSprite, key);
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            const uint32_t c = which == k16Bit ? To565(Picture(x, y)) : (which == kPalette ? 1 + (x + y) % 255 : Picture(x, y));
            Set(src.get(), x, y, Transparent(x, y) ? key : (c == key ? c ^ 1 : c));
        }
    if (which == kPalette)
        for (int i = 0; i < 256; ++i) SetPalette(src.get(), i, Picture(i, 3 * i));
    if (which == kRuns) BuildRunTable(src.get());
    return src;
}

void KeyedSpriteBlit(MEMIMG* dst, MEMIMG* src, int which) { MemImgDraw_PlainBlt(dst, src, 100, 100, which == kRuns ? 1 : 2, nullptr); }

void BM_Blit_KeyedSprite(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    Image src = KeyedSpriteSource(which);
    Image dst = MakeImage(ColourKindOf(SpriteSource(which)), kScreenW, kScreenH);
    DrawState draw({0, 0, kScreenW, kScreenH});
    auto blit = [&](MEMIMG* d) { KeyedSpriteBlit(d, src.get(), which); };
    if (!MatchesReference(dst.get(), blit)) state.SkipWithError("differs from the reference");
    for (auto _ : state) {
        blit(dst.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprite * kSprite);
}
BENCHMARK(BM_Blit_KeyedSprite)->ArgName("case")->DenseRange(kPixels, kPalette)->Unit(benchmark::kMicrosecond);

// The same sprites as SDL surfaces with a colour key: 32-bit (for both the run-table and the
// per-pixel case), 16-bit, and 8-bit indexed onto a 32-bit screen; the caller frees both.
std::pair<SDL_Surface*, SDL_Surface*> SdlKeyedSprite(int which) {
    const Uint32 srcFormat = which == k16Bit ? SDL_PIXELFORMAT_RGB565 : (which == kPalette ? SDL_PIXELFORMAT_INDEX8 : SDL_PIXELFORMAT_XRGB8888);
    const Uint32 dstFormat = which == k16Bit ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_XRGB8888;
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, kSprite, kSprite, SDL_BITSPERPIXEL(srcFormat), srcFormat);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, kScreenW, kScreenH, SDL_BITSPERPIXEL(dstFormat), dstFormat);
    const uint32_t key = which == k16Bit ? kKey16 : (which == kPalette ? kKeyIndex : kKey32);
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            uint8_t* p = static_cast<uint8_t*>(src->pixels) + y * src->pitch;
            const uint32_t c = which == k16Bit ? To565(Picture(x, y)) : (which == kPalette ? 1 + (x + y) % 255 : Picture(x, y));
            const uint32_t v = Transparent(x, y) ? key : (c == key ? c ^ 1 : c);
            if (which == k16Bit) reinterpret_cast<uint16_t*>(p)[x] = static_cast<uint16_t>(v);
            else if (which == kPalette) p[x] = static_cast<uint8_t>(v);
            else reinterpret_cast<uint32_t*>(p)[x] = v;
        }
    if (which == kPalette) {
        SDL_Color colours[256];
        for (int i = 0; i < 256; ++i) {
            const uint32_t c = Picture(i, 3 * i);
            colours[i] = {static_cast<Uint8>(c >> 16), static_cast<Uint8>(c >> 8), static_cast<Uint8>(c), 255};
        }
        SDL_SetPaletteColors(src->format->palette, colours, 0, 256);
    }
    SDL_SetColorKey(src, SDL_TRUE, key);
    return {src, dst};
}

void BM_SDL_KeyedSprite(benchmark::State& state) {
    auto [src, dst] = SdlKeyedSprite(static_cast<int>(state.range(0)));
    SDL_Rect at{100, 100, kSprite, kSprite};
    if (SDL_BlitSurface(src, nullptr, dst, &at) != 0) state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        SDL_Rect r = at;
        SDL_BlitSurface(src, nullptr, dst, &r);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprite * kSprite);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}
BENCHMARK(BM_SDL_KeyedSprite)->ArgName("case")->DenseRange(kPixels, kPalette)->Unit(benchmark::kMicrosecond);

// The run-table path's like-for-like peer: SDL's run-length colour-key blit of the 32-bit sprite
// (SDL_SetSurfaceRLE; the runs are made at the first blit, outside the timing). Null, or what
// keeps it from being a peer: its output is checked equal to the engine's.
const char* SdlRleSprite(SDL_Surface* src, SDL_Surface* dst) {
    SDL_SetSurfaceRLE(src, 1);
    SDL_Rect at{100, 100, kSprite, kSprite};
    if (SDL_BlitSurface(src, nullptr, dst, &at) != 0) return SDL_GetError();
    if (!(src->flags & SDL_RLEACCEL)) return "SDL did not run-length encode the sprite";
    Image sprite = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, kSprite, kSprite, kKey32);
    SDL_LockSurface(src);
    for (int y = 0; y < kSprite; ++y)
        std::memcpy(sprite->pixels + y * sprite->body->pitch, static_cast<uint8_t*>(src->pixels) + y * src->pitch, kSprite * 4);
    SDL_UnlockSurface(src);
    BuildRunTable(sprite.get());
    Image screen = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreenW, kScreenH);
    DrawState draw({0, 0, kScreenW, kScreenH});
    MemImgDraw_PlainBlt(screen.get(), sprite.get(), 100, 100, 1, nullptr);
    for (int y = 0; y < kScreenH; ++y)
        if (std::memcmp(screen->pixels + y * screen->body->pitch, static_cast<uint8_t*>(dst->pixels) + y * dst->pitch, kScreenW * 4) != 0)
            return "SDL's run-length blit differs from the engine's";
    return nullptr;
}

// The run-table sprite's floor: the same copies from the sprite where its pixels lie (the
// engine's source keeps its transparent pixels in place; SDL's run-length copy packs the opaque
// ones together), one memcpy per row's opaque span found beforehand, with no runs to walk.
struct SpriteSpan {
    int y, x, n;
};
std::vector<SpriteSpan> OpaqueSpans() {
    std::vector<SpriteSpan> spans;
    for (int y = 0; y < kSprite; ++y) {
        int x = 0;
        while (x < kSprite && Transparent(x, y)) ++x;
        int end = x;
        while (end < kSprite && !Transparent(end, y)) ++end;
        if (end > x) spans.push_back({y, x, end - x});
    }
    return spans;
}

// The run-table path against SDL's run-length blit (peer 0) and against its floor (peer 1), the
// two timed in turn (paired rows).
void BM_KeyedSpriteRuns(benchmark::State& state) {
    Image src = KeyedSpriteSource(kRuns);
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreenW, kScreenH);
    DrawState draw({0, 0, kScreenW, kScreenH});
    auto blit = [&](MEMIMG* d) { KeyedSpriteBlit(d, src.get(), kRuns); };
    if (!MatchesReference(dst.get(), blit)) {
        state.SkipWithError("differs from the reference");
        return;
    }
    auto engine = [&] {
        blit(dst.get());
        benchmark::ClobberMemory();
    };
    if (state.range(0) == 0) {
        auto [sdlSrc, sdlDst] = SdlKeyedSprite(kRuns);
        if (const char* error = SdlRleSprite(sdlSrc, sdlDst)) {
            state.SkipWithError(error);
        } else {
            bench::Paired_Run(state, engine, [src = sdlSrc, dst = sdlDst] {
                SDL_Rect r{100, 100, kSprite, kSprite};
                SDL_BlitSurface(src, nullptr, dst, &r);
                benchmark::ClobberMemory();
            });
        }
        SDL_FreeSurface(sdlSrc);
        SDL_FreeSurface(sdlDst);
    } else {
        Image spanSrc = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, kSprite, kSprite, kKey32);
        for (int y = 0; y < kSprite; ++y)
            for (int x = 0; x < kSprite; ++x) Set(spanSrc.get(), x, y, Transparent(x, y) ? kKey32 : Picture(x, y));
        Image spanDst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreenW, kScreenH);
        const std::vector<SpriteSpan> spans = OpaqueSpans();
        const int at = 100;
        bench::Paired_Run(state, engine, [&] {
            for (const SpriteSpan& s : spans)
                std::memcpy(spanDst->pixels + (at + s.y) * spanDst->body->pitch + (at + s.x) * 4,
                            spanSrc->pixels + s.y * spanSrc->body->pitch + s.x * 4, static_cast<size_t>(s.n) * 4);
            benchmark::ClobberMemory();
        });
    }
}
BENCHMARK(BM_KeyedSpriteRuns)->ArgName("peer")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Alpha sprite: a 256 x 256 disc with a soft rim (alpha 0, 1..254 and 255) in the replace blend
// with the transparent flag, per pixel (0) and along the run table (1), beside pixman's OVER of
// the premultiplied picture (its rounding differs; throughput only).

uint32_t SpriteAlpha(int x, int y) {
    const int dx = x - kSprite / 2, dy = y - kSprite / 2, d2 = dx * dx + dy * dy;
    return d2 < 100 * 100 ? 255 : (d2 < 124 * 124 ? static_cast<uint32_t>(255 - (d2 - 10000) * 255 / 5376) : 0);
}

void BM_Blit_AlphaSprite(benchmark::State& state) {
    const bool runs = state.range(0) == 1;
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_ALPHA, kSprite, kSprite);
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) Set(src.get(), x, y, SpriteAlpha(x, y) << 24 | Picture(x, y));
    if (runs) BuildRunTable(src.get());
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreenW, kScreenH);
    for (int y = 0; y < kScreenH; ++y)
        for (int x = 0; x < kScreenW; ++x) Set(dst.get(), x, y, Picture(y, x));
    DrawState draw({0, 0, kScreenW, kScreenH});
    auto blit = [&](MEMIMG* d) { MemImgDraw_PlainBlt(d, src.get(), 100, 100, runs ? 1 : 2, nullptr); };
    if (!MatchesReference(dst.get(), blit)) state.SkipWithError("differs from the reference");
    for (auto _ : state) {
        blit(dst.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprite * kSprite);
}
BENCHMARK(BM_Blit_AlphaSprite)->ArgName("runs")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_Pixman_AlphaSprite(benchmark::State& state) {
    std::vector<uint32_t> sprite(size_t{kSprite} * kSprite), screen(size_t{kScreenW} * kScreenH);
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) {
            const uint32_t a = SpriteAlpha(x, y), c = Picture(x, y);
            auto pre = [&](int shift) { return (c >> shift & 0xFF) * a / 255 << shift; };
            sprite[size_t{kSprite} * y + x] = a << 24 | pre(16) | pre(8) | pre(0);
        }
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSprite, kSprite, sprite.data(), kSprite * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kScreenW, kScreenH, screen.data(), kScreenW * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 100, 100, kSprite, kSprite);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprite * kSprite);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(BM_Pixman_AlphaSprite)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Scaled: 640 x 480 to 1280 x 960 and to 800 x 600, 256 x 256 to 100 x 100 (32-bit, replace).

struct ScaleCase {
    int sw, sh, dw, dh;
};
constexpr ScaleCase kScales[] = {{640, 480, 1280, 960}, {640, 480, 800, 600}, {256, 256, 100, 100}};

// The engine's scaled blit of one case, its picture checked against the reference blit.
struct EngineScale {
    ScaleCase c;
    Image src, dst;
    DrawState draw;
    win::RECT rect;
    bool matches;
    explicit EngineScale(const ScaleCase& scale)
        : c(scale), src(MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, c.sw, c.sh)), dst(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, c.dw, c.dh)),
          draw({0, 0, c.dw, c.dh}), rect{0, 0, c.dw, c.dh} {
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < c.sw; ++x) Set(src.get(), x, y, Picture(x, y));
        matches = MatchesReference(dst.get(), [&](MEMIMG* d) { Blit(d); });
    }
    void Blit(MEMIMG* d) { MemImgDraw_ScaledBlt(d, src.get(), &rect, 0, nullptr); }
    void operator()() {
        Blit(dst.get());
        benchmark::ClobberMemory();
    }
};

void BM_Blit_Scaled(benchmark::State& state) {
    EngineScale blit(kScales[state.range(0)]);
    if (!blit.matches) state.SkipWithError("differs from the reference");
    for (auto _ : state) blit();
    state.SetItemsProcessed(state.iterations() * blit.c.dw * blit.c.dh);
}
BENCHMARK(BM_Blit_Scaled)->ArgName("size")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_SDL_Scaled(benchmark::State& state) {
    const ScaleCase c = kScales[state.range(0)];
    SDL_Surface* src = SDL_CreateRGBSurfaceWithFormat(0, c.sw, c.sh, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_Surface* dst = SDL_CreateRGBSurfaceWithFormat(0, c.dw, c.dh, 32, SDL_PIXELFORMAT_XRGB8888);
    for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(src->pixels) + y * src->pitch)[x] = Picture(x, y);
    SDL_Rect r{0, 0, c.dw, c.dh};
    if (SDL_BlitScaled(src, nullptr, dst, &r) != 0) state.SkipWithError(SDL_GetError());
    for (auto _ : state) {
        SDL_Rect to = r;
        SDL_BlitScaled(src, nullptr, dst, &to);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * c.dw * c.dh);
    SDL_FreeSurface(src);
    SDL_FreeSurface(dst);
}
BENCHMARK(BM_SDL_Scaled)->ArgName("size")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The engine's scaled blit and pixman's nearest-filter scaling (the faster peer), the two timed in
// turn (a paired row).
void BM_Blit_ScaledPaired(benchmark::State& state) {
    EngineScale blit(kScales[state.range(0)]);
    if (!blit.matches) return state.SkipWithError("differs from the reference");
    const ScaleCase c = blit.c;
    std::vector<uint32_t> from(static_cast<size_t>(c.sw) * c.sh), to(static_cast<size_t>(c.dw) * c.dh);
    for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x) from[static_cast<size_t>(y) * c.sw + x] = Picture(x, y);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, c.sw, c.sh, from.data(), c.sw * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, c.dw, c.dh, to.data(), c.dw * 4);
    pixman_transform_t scale;
    pixman_transform_init_scale(&scale, pixman_double_to_fixed(double(c.sw) / c.dw), pixman_double_to_fixed(double(c.sh) / c.dh));
    pixman_image_set_transform(src, &scale);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    auto pixman = [&] {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, c.dw, c.dh);
        benchmark::ClobberMemory();
    };
    pixman();
    if (std::count(to.begin(), to.end(), 0u) == static_cast<ptrdiff_t>(to.size()))
        state.SkipWithError("pixman drew nothing");
    else
        bench::Paired_Run(state, [&] { blit(); }, pixman);
    pixman_image_unref(src);
    pixman_image_unref(dst);
}
BENCHMARK(BM_Blit_ScaledPaired)->ArgName("size")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

KOVRA_PAIRED_ROW("blit copy 640x480 32-bit", "BM_Blit_Copy640x480", "memcpy of its rows", 1.1);
KOVRA_PAIRED_ROW("keyed sprite 256x256, run table (SDL RLE)", "BM_KeyedSpriteRuns/peer:0", "SDL's run-length blit", 1.0);
KOVRA_PAIRED_ROW("keyed sprite 256x256, run table (against its floor: memcpy of its spans in place)", "BM_KeyedSpriteRuns/peer:1",
                 "memcpy of the opaque spans", 1.1);
KOVRA_REPORT_ROW("keyed sprite 256x256, per pixel", "BM_Blit_KeyedSprite/case:1", "BM_SDL_KeyedSprite/case:1", 1.0);
KOVRA_REPORT_ROW("keyed sprite 256x256, 16-bit", "BM_Blit_KeyedSprite/case:2", "BM_SDL_KeyedSprite/case:2", 1.0);
KOVRA_REPORT_ROW("keyed sprite 256x256, palette", "BM_Blit_KeyedSprite/case:3", "BM_SDL_KeyedSprite/case:3", 1.0);
KOVRA_REPORT_ROW("alpha sprite 256x256, per pixel", "BM_Blit_AlphaSprite/runs:0", "BM_Pixman_AlphaSprite", 1.0);
KOVRA_REPORT_ROW("alpha sprite 256x256, run table", "BM_Blit_AlphaSprite/runs:1", "BM_Pixman_AlphaSprite", 1.0);
KOVRA_PAIRED_ROW("scaled blit 640x480 -> 1280x960", "BM_Blit_ScaledPaired/size:0", "pixman, nearest filter", 1.0);
KOVRA_REPORT_ROW("scaled blit 640x480 -> 1280x960 (SDL_BlitScaled)", "BM_Blit_Scaled/size:0", "BM_SDL_Scaled/size:0", 0);
KOVRA_PAIRED_ROW("scaled blit 640x480 -> 800x600", "BM_Blit_ScaledPaired/size:1", "pixman, nearest filter", 1.0);
KOVRA_REPORT_ROW("scaled blit 640x480 -> 800x600 (SDL_BlitScaled)", "BM_Blit_Scaled/size:1", "BM_SDL_Scaled/size:1", 0);
KOVRA_PAIRED_ROW("scaled blit 256x256 -> 100x100", "BM_Blit_ScaledPaired/size:2", "pixman, nearest filter", 1.0);
KOVRA_REPORT_ROW("scaled blit 256x256 -> 100x100 (SDL_BlitScaled)", "BM_Blit_Scaled/size:2", "BM_SDL_Scaled/size:2", 0);

}  // namespace
