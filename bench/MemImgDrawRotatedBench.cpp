// The rotated blit beside pixman: a 64 x 64 sprite turned by 30 degrees and scaled 1.5 times into
// a 256 x 256 screen, in the replace blend, against pixman's OVER of an opaque-format source
// through the same affine turn with the nearest filter over the same box (pixels outside the
// source are left, as ours are). The draw is first checked against the rotated blit's slow
// reference.
#include "BenchPixman.h"
#include "BenchReport.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawRotated.h"
#include "Support/BlitTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

constexpr int kScreen = 256, kSprite = 64, kCentre = 128;
constexpr float kAngle = 30.0f * 3.1415927f / 180.0f, kScale = 1.5f;

Image Sprite() {
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, kSprite, kSprite);
    std::mt19937 rng(64);
    FillRandom(src.get(), rng, 0);
    return src;
}

void BM_Rotated_Kovra(benchmark::State& state) {
    Image src = Sprite();
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreen, kScreen);
    Image want = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreen, kScreen);
    DrawState draw({0, 0, kScreen, kScreen});
    MemImgDraw_RotatedBlt(dst.get(), src.get(), kCentre, kCentre, kAngle, kScale, 0, 0, nullptr);
    {
        Level reference(MEMIMGDRAW_LEVEL_REFERENCE);
        MemImgDraw_RotatedBlt(want.get(), src.get(), kCentre, kCentre, kAngle, kScale, 0, 0, nullptr);
    }
    if (!SamePixels(dst.get(), want.get())) return state.SkipWithError("differs from the reference");
    for (auto _ : state) {
        MemImgDraw_RotatedBlt(dst.get(), src.get(), kCentre, kCentre, kAngle, kScale, 0, 0, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSprite * kSprite);
}
BENCHMARK(BM_Rotated_Kovra)->Unit(benchmark::kMicrosecond);

void BM_Rotated_Pixman(benchmark::State& state) {
    Image sprite = Sprite();
    std::vector<uint32_t> pixels(static_cast<size_t>(kSprite) * kSprite), screen(static_cast<size_t>(kScreen) * kScreen);
    for (int y = 0; y < kSprite; ++y)
        for (int x = 0; x < kSprite; ++x) pixels[static_cast<size_t>(y) * kSprite + x] = Get(sprite.get(), x, y);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSprite, kSprite, pixels.data(), kSprite * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kScreen, kScreen, screen.data(), kScreen * 4);
    // Screen to sprite: turned back by the angle, divided by the scale, about both centres.
    const double c = std::cos(double(kAngle)), s = std::sin(double(kAngle)), k = kScale;
    pixman_f_transform_t f{};
    f.m[0][0] = c / k, f.m[0][1] = s / k, f.m[0][2] = kSprite / 2 - (c * kCentre + s * kCentre) / k;
    f.m[1][0] = -s / k, f.m[1][1] = c / k, f.m[1][2] = kSprite / 2 - (-s * kCentre + c * kCentre) / k;
    f.m[2][2] = 1;
    bench::Pixman_SetNearestTransform(src, f);
    // The box our draw walks.
    Image probeDst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, kScreen, kScreen);
    DrawState draw({0, 0, kScreen, kScreen});
    MEMIMGDRAW_ROTATION r;
    MemImgDraw_Rotation_SetUp(probeDst.get(), sprite.get(), kCentre, kCentre, kAngle, kScale, 0, nullptr, &r);
    const int bx = r.box.left, by = r.box.top, bw = r.box.right - r.box.left, bh = r.box.bottom - r.box.top;
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, bx, by, 0, 0, bx, by, bw, bh);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * kSprite * kSprite);
}
BENCHMARK(BM_Rotated_Pixman)->Unit(benchmark::kMicrosecond);

}  // namespace

KOVRA_REPORT_ROW("rotated sprite 64x64, 30 degrees, scale 1.5", "BM_Rotated_Kovra", "BM_Rotated_Pixman", 1.0);
