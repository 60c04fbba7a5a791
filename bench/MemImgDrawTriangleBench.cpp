// Software triangles beside their peers, on a 640 x 480 screen in replace mode.
// Flat: right triangles of 8, 32 and 256 pixels on a side, beside pixman_composite_triangles of a
// solid source OVER the screen through the triangle's one-bit coverage; each engine triangle is
// first checked against the reference drawing the same triangle from a one-colour texture,
// pixman's against the engine's.
// Textured: the caller's two triangles of a 256 x 256 image at identity, rotated 30 degrees and
// scaled 2x (32-bit direct), and at identity from 16-bit direct and 32-bit palette sources,
// beside pixman's affine composite of the same texels (OVER an opaque nearest-filtered source);
// each engine pair is first checked against the slow reference, pixman's against the engine's.
// SDL's software geometry (SDL_RenderGeometry) is no peer here: its triangles cover other pixels
// than the engine's however the corners are placed, and its textured pair samples other texels
// (one texel off at identity, drifting when scaled).
#include "BenchReport.h"
#include "Main/MemImgDraw/MemImgDrawTriangle.h"
#include "Support/BlitTestSupport.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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


// The engine's flat triangle at place 0 on a black screen, as 0xRRGGBB pixels.
std::vector<uint32_t> EngineFlatTriangle(int side) {
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kW, kH);
    DrawState draw({0, 0, kW, kH});
    const TRIANGLE_VERTEX v[3] = {FlatCorner(0, side, 0), FlatCorner(0, side, 1), FlatCorner(0, side, 2)};
    MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, kColour);
    std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pixels[static_cast<size_t>(y) * kW + x] = Get(dst.get(), x, y) & 0xFFFFFF;
    return pixels;
}

// pixman's triangle as a solid colour OVER the screen through the triangle's one-bit coverage,
// so that only the covered pixels are written; checked equal to the engine's triangle. pixman
// samples pixel centres, top and left edges in, bottom and right edges out; the engine covers the
// pixels whose top-left corner lies in the triangle, its right edge in. So the corners move by half
// a pixel, the right-hand one by a sixteenth of a pixel more.
constexpr pixman_fixed_t kHalf = pixman_fixed_1 / 2, kRightEdge = pixman_fixed_1 / 16;
void BM_FlatTriangle_Pixman(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, pixels.data(), kW * 4);
    const pixman_color_t colour{0x3333, 0x6666, 0x9999, 0xFFFF};
    pixman_image_t* src = pixman_image_create_solid_fill(&colour);
    auto draw = [&](int i) {
        pixman_triangle_t t;
        pixman_point_fixed_t* p[3] = {&t.p1, &t.p2, &t.p3};
        for (int c = 0; c < 3; ++c) {
            const TRIANGLE_VERTEX corner = FlatCorner(i, side, c);
            *p[c] = {pixman_int_to_fixed(corner.x) + kHalf + (c == 1 ? kRightEdge : 0), pixman_int_to_fixed(corner.y) + kHalf};
        }
        pixman_composite_triangles(PIXMAN_OP_OVER, src, dst, PIXMAN_a1, 0, 0, 0, 0, 1, &t);
    };
    draw(0);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    if (pixels != EngineFlatTriangle(side)) state.SkipWithError("pixman's triangle covers other pixels than the engine's");
    int i = 0;
    for (auto _ : state) {
        draw(i);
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

// The source the engine's rows draw from (its texels seeded as theirs), and the engine's pair
// drawn on a black screen, each pixel as stored (32-bit ones without their top byte).
Image PairSource(int source) {
    std::mt19937 rng(256);
    Image src = MakeSource(source, kTex, kTex);
    FillRandom(src.get(), rng, 0);
    return src;
}

std::vector<uint32_t> EnginePair(int source, int placement) {
    Image src = PairSource(source);
    Image dst = MakeImage(ColourKindOf(source), kW, kH);
    DrawState draw({0, 0, kW, kH});
    DrawPair(dst.get(), src.get(), Place(placement));
    const uint32_t mask = Bytes(dst.get()) == 4 ? 0xFFFFFFu : 0xFFFFu;
    std::vector<uint32_t> pixels(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) pixels[static_cast<size_t>(y) * kW + x] = Get(dst.get(), x, y) & mask;
    return pixels;
}

// The source's texels as 32-bit values (palette indices for a palette source).
std::vector<uint32_t> Texels(const MEMIMG* src) {
    std::vector<uint32_t> texels(kTex * kTex);
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x) texels[y * kTex + x] = Get(src, x, y);
    return texels;
}

// The share of a peer's pixels that equal none of the engine's at the same place or one pixel
// away: at a texel edge the two round the sample position to different sides.
double FarShare(const std::vector<uint32_t>& peer, const std::vector<uint32_t>& engine) {
    int far = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t p = peer[static_cast<size_t>(y) * kW + x];
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    near = nx >= 0 && ny >= 0 && nx < kW && ny < kH && engine[static_cast<size_t>(ny) * kW + nx] == p;
                }
            far += !near;
        }
    return far / double(kW * kH);
}

// The peer draws the engine's picture: exactly at identity, within a pixel when scaled, and within
// a pixel but for a few (under 0.5% of the screen, where the rotated pair's sample positions round
// across a texel) when rotated.
bool SamePicture(const std::vector<uint32_t>& peer, const std::vector<uint32_t>& engine, int placement) {
    if (placement == kIdentity) return peer == engine;
    return FarShare(peer, engine) <= (placement == kRotated30 ? 0.005 : 0.0);
}

// A peer's screen of `bytes`-byte pixels, laid out as EnginePair's.
std::vector<uint32_t> ScreenPixels(const void* pixels, int pitch, int bytes) {
    const uint32_t mask = bytes == 4 ? 0xFFFFFFu : 0xFFFFu;
    std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, static_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch + x * bytes, bytes);
            out[static_cast<size_t>(y) * kW + x] = v & mask;
        }
    return out;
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

// pixman: the destination's bounding box of the corners composited from the source through the
// inverse of the placement (nearest filter, nothing outside the image).
void BM_TexturedPair_Pixman(benchmark::State& state, pixman_format_code_t format, int placement) {
    const int bytes = PIXMAN_FORMAT_BPP(format) / 8;
    const int source = format == PIXMAN_r5g6b5 ? MEMIMGDRAW_SOURCE_16_DIRECT
                       : format == PIXMAN_c8   ? MEMIMGDRAW_SOURCE_32_PALETTE
                                               : MEMIMGDRAW_SOURCE_32_DIRECT;
    Image engineSource = PairSource(source);
    const std::vector<uint32_t> values = Texels(engineSource.get());
    // The texels in the source's own layout: rows of `bytes`-byte values, padded to 4 bytes.
    const int pitch = (kTex * bytes + 3) / 4 * 4;
    std::vector<uint32_t> texels(static_cast<size_t>(pitch) / 4 * kTex);
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x)
            std::memcpy(reinterpret_cast<uint8_t*>(texels.data()) + static_cast<ptrdiff_t>(y) * pitch + x * bytes, &values[y * kTex + x], bytes);
    std::vector<uint32_t> screenPixels(static_cast<size_t>(kW) * kH);
    const pixman_format_code_t screenFormat = format == PIXMAN_r5g6b5 ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8;
    pixman_image_t* dst =
        pixman_image_create_bits(screenFormat, kW, kH, screenPixels.data(), kW * (screenFormat == PIXMAN_r5g6b5 ? 2 : 4));
    pixman_image_t* src = pixman_image_create_bits(format, kTex, kTex, texels.data(), pitch);
    pixman_indexed_t palette{};
    if (format == PIXMAN_c8) {
        for (int i = 0; i < 256; ++i) {
            uint32_t entry;
            std::memcpy(&entry, engineSource->body->palette + i * 4, 4);
            palette.rgba[i] = entry | 0xFF000000u;
        }
        pixman_image_set_indexed(src, &palette);
    }
    const Corners c = Place(placement);
    // Destination to source: the inverse of the map the pair's corners give (texel (u, v) at
    // c0 + (c1 - c0) u / 256 + (c2 - c0) v / 256), taken at the pixel's top-left corner as the
    // engine takes it, a 64th of a pixel inside so that pixman's rounding down keeps the texel.
    const double ex = c.x[1] - c.x[0], ey = c.y[1] - c.y[0], fx = c.x[2] - c.x[0], fy = c.y[2] - c.y[0];
    const double det = ex * fy - fx * ey, ox = c.x[0] + 0.5 - 1.0 / 64, oy = c.y[0] + 0.5 - 1.0 / 64;
    const double m[2][3] = {{kTex * fy / det, -kTex * fx / det, -kTex * (fy * ox - fx * oy) / det},
                            {-kTex * ey / det, kTex * ex / det, -kTex * (-ey * ox + ex * oy) / det}};
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) t.matrix[r][k] = pixman_double_to_fixed(m[r][k]);
    pixman_image_set_transform(src, &t);
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    double x0 = kW, y0 = kH, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i) x0 = std::min(x0, c.x[i]), y0 = std::min(y0, c.y[i]), x1 = std::max(x1, c.x[i]), y1 = std::max(y1, c.y[i]);
    auto draw = [&] {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, int(x0), int(y0), 0, 0, int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    };
    draw();
    const int screenBytes = screenFormat == PIXMAN_r5g6b5 ? 2 : 4;
    const std::vector<uint32_t> peer = ScreenPixels(screenPixels.data(), kW * screenBytes, screenBytes), engine = EnginePair(source, placement);
    if (!SamePicture(peer, engine, placement)) state.SkipWithError("pixman's pair differs from the engine's");
    if (placement != kIdentity) {
        char label[64];
        std::snprintf(label, sizeof label, "%.2f%% of pixels more than a pixel off", 100 * FarShare(peer, engine));
        state.SetLabel(label);
    }
    for (auto _ : state) {
        draw();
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

KOVRA_REPORT_ROW("flat triangle, 8 px sides", "BM_FlatTriangle_Kovra/8", "BM_FlatTriangle_Pixman/8", 1.0);
KOVRA_REPORT_ROW("flat triangle, 32 px sides", "BM_FlatTriangle_Kovra/32", "BM_FlatTriangle_Pixman/32", 1.0);
KOVRA_REPORT_ROW("flat triangle, 256 px sides", "BM_FlatTriangle_Kovra/256", "BM_FlatTriangle_Pixman/256", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, identity", "BM_TexturedPair_Kovra/Identity",
                 "BM_TexturedPair_Pixman/Identity", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, rotated 30 degrees", "BM_TexturedPair_Kovra/Rotated30",
                 "BM_TexturedPair_Pixman/Rotated30", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, scaled 2x", "BM_TexturedPair_Kovra/Scaled2",
                 "BM_TexturedPair_Pixman/Scaled2", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, RGB565", "BM_TexturedPair_Kovra/Identity16",
                 "BM_TexturedPair_Pixman/Identity16", 1.0);
KOVRA_REPORT_ROW("textured 256x256 pair, 8-bit palette", "BM_TexturedPair_Kovra/IdentityPalette",
                 "BM_TexturedPair_Pixman/IdentityPalette", 1.0);
