// The four-corner draw as the rotated blit calls it: a 256 x 256 picture turned by 30 degrees and
// mirrored left for right onto a 640 x 480 screen, in the replace blend, 32- and 16-bit, beside
// pixman's OVER of an opaque-format source through the same mirrored affine turn with the nearest
// filter over the shape's box (pixels outside the picture are left, as ours are). The draw is
// first checked against the slow reference.
#include "BenchPixman.h"
#include "BenchReport.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawRotated.h"
#include "Support/BlitTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

constexpr int kW = 640, kH = 480, kTex = 256, kCx = kW / 2, kCy = kH / 2;
constexpr float kAngle = 30.0f * 3.1415927f / 180.0f;

Image Texture(int source) {
    Image src = MakeSource(source, kTex, kTex);
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x) {
            const uint32_t c = kovra_test::blit::Picture(x, y);
            Set(src.get(), x, y, source == MEMIMGDRAW_SOURCE_16_DIRECT ? (c >> 8 & 0xF800) | (c >> 5 & 0x07E0) | (c >> 3 & 0x1F) : c);
        }
    return src;
}

void Draw(MEMIMG* dst, MEMIMG* src) { MemImgDraw_RotatedBlt(dst, src, kCx, kCy, kAngle, 1.0f, 0, 1, nullptr); }

void BM_MirroredQuad_Kovra(benchmark::State& state, int source) {
    Image src = Texture(source);
    Image dst = MakeImage(ColourKindOf(source), kW, kH), want = MakeImage(ColourKindOf(source), kW, kH);
    DrawState draw({0, 0, kW, kH});
    Draw(dst.get(), src.get());
    {
        Level reference(MEMIMGDRAW_LEVEL_REFERENCE);
        Draw(want.get(), src.get());
    }
    if (!SamePixels(dst.get(), want.get())) return state.SkipWithError("differs from the reference");
    if (Checksum(dst.get()) == Checksum(MakeImage(ColourKindOf(source), kW, kH).get())) return state.SkipWithError("drew nothing");
    for (auto _ : state) {
        Draw(dst.get(), src.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTex * kTex);
}
BENCHMARK_CAPTURE(BM_MirroredQuad_Kovra, XRGB8888, MEMIMGDRAW_SOURCE_32_DIRECT)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MirroredQuad_Kovra, RGB565, MEMIMGDRAW_SOURCE_16_DIRECT)->Unit(benchmark::kMicrosecond);

void BM_MirroredQuad_Pixman(benchmark::State& state, int source) {
    const bool wide = source == MEMIMGDRAW_SOURCE_32_DIRECT;
    const pixman_format_code_t format = wide ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5;
    const int bytes = wide ? 4 : 2;
    Image picture = Texture(source);
    std::vector<uint32_t> texels(static_cast<size_t>(kTex) * kTex), screen(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kTex; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(texels.data()) + static_cast<size_t>(y) * kTex * bytes,
                    picture->pixels + static_cast<ptrdiff_t>(y) * picture->body->pitch, static_cast<size_t>(kTex) * bytes);
    pixman_image_t* src = pixman_image_create_bits(format, kTex, kTex, texels.data(), kTex * bytes);
    pixman_image_t* dst = pixman_image_create_bits(format, kW, kH, screen.data(), kW * bytes);
    // Screen to picture: turned back by the angle about the centre, then mirrored left for right.
    const double c = std::cos(double(kAngle)), s = std::sin(double(kAngle));
    pixman_f_transform_t f{};
    f.m[0][0] = -c, f.m[0][1] = -s, f.m[0][2] = kTex / 2 + c * kCx + s * kCy;
    f.m[1][0] = -s, f.m[1][1] = c, f.m[1][2] = kTex / 2 + s * kCx - c * kCy;
    f.m[2][2] = 1;
    bench::Pixman_SetNearestTransform(src, f);
    // The box of the turned corners.
    Image probe = MakeImage(ColourKindOf(source), kW, kH);
    DrawState draw({0, 0, kW, kH});
    MEMIMGDRAW_ROTATION r;
    MemImgDraw_Rotation_SetUp(probe.get(), picture.get(), kCx, kCy, kAngle, 1.0f, 1, nullptr, &r);
    int x0 = kW, y0 = kH, x1 = 0, y1 = 0;
    for (const auto& corner : r.corner) {
        x0 = std::min(x0, corner[0] / 262144), x1 = std::max(x1, corner[0] / 262144 + 1);
        y0 = std::min(y0, corner[1] / 262144), y1 = std::max(y1, corner[1] / 262144 + 1);
    }
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, x0, y0, 0, 0, x0, y0, x1 - x0, y1 - y0);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * kTex * kTex);
}
BENCHMARK_CAPTURE(BM_MirroredQuad_Pixman, XRGB8888, MEMIMGDRAW_SOURCE_32_DIRECT)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_MirroredQuad_Pixman, RGB565, MEMIMGDRAW_SOURCE_16_DIRECT)->Unit(benchmark::kMicrosecond);

}  // namespace

KOVRA_REPORT_ROW("mirrored rotated quad 256x256, 30 degrees, XRGB8888", "BM_MirroredQuad_Kovra/XRGB8888",
                 "BM_MirroredQuad_Pixman/XRGB8888", 1.0);
KOVRA_REPORT_ROW("mirrored rotated quad 256x256, 30 degrees, RGB565", "BM_MirroredQuad_Kovra/RGB565",
                 "BM_MirroredQuad_Pixman/RGB565", 1.0);
