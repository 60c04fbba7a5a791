// Software triangles beside their peers, on a 640 x 480 screen in replace mode.
// Flat: right triangles of 8, 32 and 256 pixels on a side, beside SDL_RenderGeometry on a
// software renderer over a surface and pixman_composite_triangles with a solid source; each is
// first checked against the reference drawing the same triangle from a one-colour texture.
// Textured: the caller's two triangles of a 256 x 256 image at identity, rotated 30 degrees and
// scaled 2x (32-bit direct), and at identity from 16-bit direct and 32-bit palette sources,
// beside SDL_RenderGeometry with a nearest-sampled texture and pixman's affine composite (OVER an
// opaque nearest-filtered source); each is first checked against the slow reference.
#include "BenchReport.h"
#include "Main/MemImgDraw/MemImgDrawTriangle.h"
#include "Support/BlitTestSupport.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

constexpr int kW = 640, kH = 480, kTex = 256;
constexpr uint32_t kColour = 0x00336699u;

// ---------------------------------------------------------------------------------------------
// Flat triangles: (x, y), (x + side, y), (x, y + side), moved about the screen per call.

constexpr int kFlatPlaces = 16;

TRIANGLE_VERTEX FlatCorner(int i, int side, int corner) {
    const int x = 20 + (i * 37) % (kW - side - 40), y = 20 + (i * 53) % (kH - side - 40);
    return {x + (corner == 1 ? side : 0), y + (corner == 2 ? side : 0), 0, 0};
}

void BM_FlatTriangle_Kovra(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
    DrawState draw({0, 0, kW, kH});
    {
        // The reference of the same coverage: a one-colour texture mapped one texel per pixel.
        Image solid = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, kW, kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) Set(solid.get(), x, y, kColour);
        Image want = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
        TRIANGLE_VERTEX v[3];
        for (int c = 0; c < 3; ++c) v[c] = FlatCorner(0, side, c), v[c].u = v[c].x, v[c].v = v[c].y;
        {
            Level reference(MEMIMGDRAW_LEVEL_REFERENCE);
            MemImgDraw_Triangle(want.get(), solid.get(), v, 0, nullptr, 0);
        }
        MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, kColour);
        if (!SamePixels(dst.get(), want.get())) return state.SkipWithError("differs from the reference");
    }
    int i = 0;
    for (auto _ : state) {
        const TRIANGLE_VERTEX v[3] = {FlatCorner(i, side, 0), FlatCorner(i, side, 1), FlatCorner(i, side, 2)};
        MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, kColour);
        i = (i + 1) % kFlatPlaces;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side / 2);
}
BENCHMARK(BM_FlatTriangle_Kovra)->Arg(8)->Arg(32)->Arg(256);

// SDL's software renderer over a surface of the screen's format.
struct SdlScreen {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    explicit SdlScreen(uint32_t format = SDL_PIXELFORMAT_XRGB8888) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, SDL_BITSPERPIXEL(format), format);
        renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    }
    ~SdlScreen() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
};

SDL_Vertex SdlVertex(float x, float y, float u, float v, SDL_Color colour = {0x33, 0x66, 0x99, 0xFF}) {
    return {{x, y}, colour, {u, v}};
}

void BM_FlatTriangle_SDL(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    SdlScreen screen;
    if (!screen.renderer) return state.SkipWithError("no software renderer");
    int i = 0;
    for (auto _ : state) {
        SDL_Vertex v[3];
        for (int c = 0; c < 3; ++c) {
            const TRIANGLE_VERTEX t = FlatCorner(i, side, c);
            v[c] = SdlVertex(static_cast<float>(t.x), static_cast<float>(t.y), 0, 0);
        }
        SDL_RenderGeometry(screen.renderer, nullptr, v, 3, nullptr, 0);
        SDL_RenderFlush(screen.renderer);
        i = (i + 1) % kFlatPlaces;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side / 2);
}
BENCHMARK(BM_FlatTriangle_SDL)->Arg(8)->Arg(32)->Arg(256);

void BM_FlatTriangle_Pixman(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, pixels.data(), kW * 4);
    const pixman_color_t colour{0x3333, 0x6666, 0x9999, 0xFFFF};
    pixman_image_t* src = pixman_image_create_solid_fill(&colour);
    int i = 0;
    for (auto _ : state) {
        pixman_triangle_t t;
        pixman_point_fixed_t* p[3] = {&t.p1, &t.p2, &t.p3};
        for (int c = 0; c < 3; ++c) {
            const TRIANGLE_VERTEX corner = FlatCorner(i, side, c);
            *p[c] = {pixman_int_to_fixed(corner.x), pixman_int_to_fixed(corner.y)};
        }
        pixman_composite_triangles(PIXMAN_OP_SRC, src, dst, PIXMAN_a8, 0, 0, 0, 0, 1, &t);
        i = (i + 1) % kFlatPlaces;
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * side * side / 2);
}
BENCHMARK(BM_FlatTriangle_Pixman)->Arg(8)->Arg(32)->Arg(256);

// ---------------------------------------------------------------------------------------------
// Textured pairs: the image's corners placed about the screen's centre.

enum Placement { kIdentity = 0, kRotated30 = 1, kScaled2 = 2 };

struct Corners {
    double x[4], y[4];  // top-left, top-right, bottom-left, bottom-right
};

Corners Place(int placement) {
    const double cx = kW / 2.0, cy = kH / 2.0;
    const double scale = placement == kScaled2 ? 2.0 : 1.0;  // 512 x 512, its top and bottom rows clipped
    const double angle = placement == kRotated30 ? M_PI / 6 : 0.0;
    Corners out;
    const double hx[4] = {-1, 1, -1, 1}, hy[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        const double px = hx[i] * kTex / 2 * scale, py = hy[i] * kTex / 2 * scale;
        out.x[i] = std::round(cx + px * std::cos(angle) - py * std::sin(angle));
        out.y[i] = std::round(cy + px * std::sin(angle) + py * std::cos(angle));
    }
    return out;
}

void DrawPair(MEMIMG* dst, const MEMIMG* src, const Corners& c) {
    auto at = [&](int i, int u, int v) { return TRIANGLE_VERTEX{static_cast<int>(c.x[i]), static_cast<int>(c.y[i]), u, v}; };
    const TRIANGLE_VERTEX first[3] = {at(0, 0, 0), at(1, kTex, 0), at(2, 0, kTex)};
    const TRIANGLE_VERTEX second[3] = {at(1, kTex, 0), at(2, 0, kTex), at(3, kTex, kTex)};
    MemImgDraw_Triangle(dst, src, first, 0, nullptr, 0);
    MemImgDraw_Triangle(dst, src, second, 0, nullptr, 0);
}

void BM_TexturedPair_Kovra(benchmark::State& state, int source, int placement) {
    std::mt19937 rng(256);
    Image src = MakeSource(source, kTex, kTex);
    FillRandom(src.get(), rng, 0);
    Image dst = MakeImage(ColourKindOf(source), kW, kH);
    Image want = MakeImage(ColourKindOf(source), kW, kH);
    DrawState draw({0, 0, kW, kH});
    const Corners corners = Place(placement);
    {
        Level reference(MEMIMGDRAW_LEVEL_REFERENCE);
        DrawPair(want.get(), src.get(), corners);
    }
    DrawPair(dst.get(), src.get(), corners);
    if (!SamePixels(dst.get(), want.get())) return state.SkipWithError("differs from the reference");
    for (auto _ : state) {
        DrawPair(dst.get(), src.get(), corners);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTex * kTex);
}
BENCHMARK_CAPTURE(BM_TexturedPair_Kovra, Identity, MEMIMGDRAW_SOURCE_32_DIRECT, kIdentity);
BENCHMARK_CAPTURE(BM_TexturedPair_Kovra, Rotated30, MEMIMGDRAW_SOURCE_32_DIRECT, kRotated30);
BENCHMARK_CAPTURE(BM_TexturedPair_Kovra, Scaled2, MEMIMGDRAW_SOURCE_32_DIRECT, kScaled2);
BENCHMARK_CAPTURE(BM_TexturedPair_Kovra, Identity16, MEMIMGDRAW_SOURCE_16_DIRECT, kIdentity);
BENCHMARK_CAPTURE(BM_TexturedPair_Kovra, IdentityPalette, MEMIMGDRAW_SOURCE_32_PALETTE, kIdentity);

void BM_TexturedPair_SDL(benchmark::State& state, uint32_t format, int placement) {
    SdlScreen screen(format);
    if (!screen.renderer) return state.SkipWithError("no software renderer");
    SDL_Texture* texture = SDL_CreateTexture(screen.renderer, format, SDL_TEXTUREACCESS_STATIC, kTex, kTex);
    if (!texture) return state.SkipWithError("no texture");
    std::mt19937 rng(256);
    std::vector<uint32_t> pixels(kTex * kTex);
    for (uint32_t& p : pixels) p = static_cast<uint32_t>(rng());
    SDL_UpdateTexture(texture, nullptr, pixels.data(), kTex * SDL_BYTESPERPIXEL(format));
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    const Corners c = Place(placement);
    const SDL_Color white{0xFF, 0xFF, 0xFF, 0xFF};
    const SDL_Vertex v[4] = {SdlVertex(float(c.x[0]), float(c.y[0]), 0, 0, white), SdlVertex(float(c.x[1]), float(c.y[1]), 1, 0, white),
                             SdlVertex(float(c.x[2]), float(c.y[2]), 0, 1, white), SdlVertex(float(c.x[3]), float(c.y[3]), 1, 1, white)};
    const int indices[6] = {0, 1, 2, 1, 2, 3};
    for (auto _ : state) {
        SDL_RenderGeometry(screen.renderer, texture, v, 4, indices, 6);
        SDL_RenderFlush(screen.renderer);
        benchmark::ClobberMemory();
    }
    SDL_DestroyTexture(texture);
    state.SetItemsProcessed(state.iterations() * kTex * kTex);
}
BENCHMARK_CAPTURE(BM_TexturedPair_SDL, Identity, SDL_PIXELFORMAT_XRGB8888, kIdentity);
BENCHMARK_CAPTURE(BM_TexturedPair_SDL, Rotated30, SDL_PIXELFORMAT_XRGB8888, kRotated30);
BENCHMARK_CAPTURE(BM_TexturedPair_SDL, Scaled2, SDL_PIXELFORMAT_XRGB8888, kScaled2);
BENCHMARK_CAPTURE(BM_TexturedPair_SDL, Identity16, SDL_PIXELFORMAT_RGB565, kIdentity);

// pixman: the destination's bounding box of the corners composited from the source through the
// inverse of the placement (nearest filter, nothing outside the image).
void BM_TexturedPair_Pixman(benchmark::State& state, pixman_format_code_t format, int placement) {
    const int bytes = PIXMAN_FORMAT_BPP(format) / 8;
    std::mt19937 rng(256);
    std::vector<uint32_t> texels(kTex * kTex);
    for (uint32_t& p : texels) p = static_cast<uint32_t>(rng());
    std::vector<uint32_t> screenPixels(static_cast<size_t>(kW) * kH);
    const pixman_format_code_t screenFormat = format == PIXMAN_r5g6b5 ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
    pixman_image_t* dst =
        pixman_image_create_bits(screenFormat, kW, kH, screenPixels.data(), kW * (screenFormat == PIXMAN_r5g6b5 ? 2 : 4));
    const int pitch = (kTex * bytes + 3) / 4 * 4;
    pixman_image_t* src = pixman_image_create_bits(format, kTex, kTex, texels.data(), pitch);
    pixman_indexed_t palette{};
    if (format == PIXMAN_c8) {
        for (int i = 0; i < 256; ++i) palette.rgba[i] = static_cast<uint32_t>(rng()) | 0xFF000000u;
        pixman_image_set_indexed(src, &palette);
    }
    const Corners c = Place(placement);
    // Destination to source: undo the scale and rotation about the centre.
    const double scale = placement == kScaled2 ? 2.0 : 1.0, angle = placement == kRotated30 ? M_PI / 6 : 0.0;
    const double a = std::cos(angle) / scale, b = std::sin(angle) / scale;
    pixman_transform_t t;
    const double cx = kW / 2.0, cy = kH / 2.0;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = pixman_double_to_fixed(a), t.matrix[0][1] = pixman_double_to_fixed(b);
    t.matrix[0][2] = pixman_double_to_fixed(kTex / 2.0 - a * cx - b * cy);
    t.matrix[1][0] = pixman_double_to_fixed(-b), t.matrix[1][1] = pixman_double_to_fixed(a);
    t.matrix[1][2] = pixman_double_to_fixed(kTex / 2.0 + b * cx - a * cy);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    double x0 = kW, y0 = kH, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i) x0 = std::min(x0, c.x[i]), y0 = std::min(y0, c.y[i]), x1 = std::max(x1, c.x[i]), y1 = std::max(y1, c.y[i]);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, int(x0), int(y0), 0, 0, int(x0), int(y0), int(x1 - x0), int(y1 - y0));
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * kTex * kTex);
}
BENCHMARK_CAPTURE(BM_TexturedPair_Pixman, Identity, PIXMAN_x8r8g8b8, kIdentity);
BENCHMARK_CAPTURE(BM_TexturedPair_Pixman, Rotated30, PIXMAN_x8r8g8b8, kRotated30);
BENCHMARK_CAPTURE(BM_TexturedPair_Pixman, Scaled2, PIXMAN_x8r8g8b8, kScaled2);
BENCHMARK_CAPTURE(BM_TexturedPair_Pixman, Identity16, PIXMAN_r5g6b5, kIdentity);
BENCHMARK_CAPTURE(BM_TexturedPair_Pixman, IdentityPalette, PIXMAN_c8, kIdentity);

}  // namespace

KOVRA_REPORT_ROW("flat triangle, 8 px sides", "BM_FlatTriangle_Kovra/8", "BM_FlatTriangle_SDL/8,BM_FlatTriangle_Pixman/8", 1.0);
KOVRA_REPORT_ROW("flat triangle, 32 px sides", "BM_FlatTriangle_Kovra/32", "BM_FlatTriangle_SDL/32,BM_FlatTriangle_Pixman/32", 1.0);
KOVRA_REPORT_ROW("flat triangle, 256 px sides", "BM_FlatTriangle_Kovra/256", "BM_FlatTriangle_SDL/256,BM_FlatTriangle_Pixman/256", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, identity", "BM_TexturedPair_Kovra/Identity",
                 "BM_TexturedPair_SDL/Identity,BM_TexturedPair_Pixman/Identity", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, rotated 30 degrees", "BM_TexturedPair_Kovra/Rotated30",
                 "BM_TexturedPair_SDL/Rotated30,BM_TexturedPair_Pixman/Rotated30", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, scaled 2x", "BM_TexturedPair_Kovra/Scaled2",
                 "BM_TexturedPair_SDL/Scaled2,BM_TexturedPair_Pixman/Scaled2", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, RGB565", "BM_TexturedPair_Kovra/Identity16",
                 "BM_TexturedPair_SDL/Identity16,BM_TexturedPair_Pixman/Identity16", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, 8-bit palette", "BM_TexturedPair_Kovra/IdentityPalette",
                 "BM_TexturedPair_Pixman/IdentityPalette", 1.0);
