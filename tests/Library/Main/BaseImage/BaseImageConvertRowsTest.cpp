// The fast paths' SSE2 and AVX2 row kernels against the plain ones on random rows, and the fast
// paths that stand in for the general path against its rule, at every kernel level.
#include "Main/BaseImage/BaseImage.h"
#include "Main/BaseImage/BaseImageConvertRows.h"
#include "Main/Base/Simd.h"
#include "Support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Kovra;

namespace {

struct RowKind {
    int kind, srcBytes, dstBytes;
};
const RowKind kKinds[] = {
    {CONVERT_ROW_RGB888_TO_XRGB8888, 3, 4}, {CONVERT_ROW_RGB565_TO_XRGB8888, 2, 4}, {CONVERT_ROW_PALETTE_TO_32, 1, 4},
    {CONVERT_ROW_RGB555_TO_XRGB8888, 2, 4}, {CONVERT_ROW_XRGB8888_TO_RGB888, 4, 3}, {CONVERT_ROW_XRGB8888_TO_RGB565, 4, 2},
    {CONVERT_ROW_XRGB8888_TO_RGB555, 4, 2},
};
static_assert(sizeof kKinds / sizeof kKinds[0] == CONVERT_ROW_KIND_COUNT, "every kernel kind is tested");

// Restores the best level after each test.
class ConvertRowsTest : public ::testing::Test {
protected:
    void TearDown() override { Simd_SetLevel(Simd_GetBestLevel()); }
};

}  // namespace

TEST_F(ConvertRowsTest, EveryLevelGivesThePlainKernelsBytes) {
    std::mt19937 rng(17);
    uint32_t lut[256];
    for (auto& e : lut) e = rng();
    constexpr int kGuard = 40;
    for (const RowKind& k : kKinds) {
        for (int level = SIMD_LEVEL_SSE2; level <= Simd_GetBestLevel(); ++level) {
            for (int trial = 0; trial < 300; ++trial) {
                // Short rows around the wide steps, a few long ones, at any byte alignment.
                const int n = trial < 250 ? trial % 50 : 500 + int(rng() % 700);
                const int srcAt = int(rng() % 4), dstAt = int(rng() % 4);
                const uint32_t orBits = trial % 2 ? 0 : (k.dstBytes == 4 ? 0xFF000000u : 0x8000u);
                std::vector<uint8_t> src(size_t(srcAt + n * k.srcBytes));
                for (auto& b : src) b = uint8_t(rng());
                // The source ends where the row ends (a wide kernel that reads past it shows up
                // under AddressSanitizer); bytes written past the row show up in the comparison.
                std::vector<uint8_t> want(size_t(dstAt + n * k.dstBytes + kGuard), 0xA5), got(want);
                ConvertRow_Get(k.kind, SIMD_LEVEL_SCALAR)(want.data() + dstAt, src.data() + srcAt, n, lut, orBits);
                ConvertRow_Get(k.kind, level)(got.data() + dstAt, src.data() + srcAt, n, lut, orBits);
                ASSERT_EQ(got, want) << "kind " << k.kind << " level " << level << " width " << n;
            }
        }
    }
}

namespace {

using kovra_test::Built;
using kovra_test::Fixed;

uint32_t Widen5(uint32_t v) { return (v << 3) + v * 7 / 31; }
uint32_t Get(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    std::memcpy(&v, p, size_t(bytes));
    return v;
}

}  // namespace

// ARGB1555 and XRGB1555 into XRGB8888, XRGB/ARGB8888 into RGB888 and into the 1555 layouts have
// fast paths that must give the general path's values: 5-bit channels widened as v << 3 plus
// 7v / 31, the spare bits set, a 1-bit alpha set from a source without alpha.
TEST_F(ConvertRowsTest, FastPathsGiveTheGeneralPathsValues) {
    const PIXEL_FORMAT xrgb = Fixed(PixelFormat_SetXRGB8), argb = Fixed(PixelFormat_SetARGB8), rgb888 = Fixed(PixelFormat_SetRGB8);
    const PIXEL_FORMAT a555 = Built(16, 0x7C00, 0x03E0, 0x001F, 0x8000), x555 = Built(16, 0x7C00, 0x03E0, 0x001F, 0);
    struct Pair {
        const PIXEL_FORMAT *from, *to;
        uint32_t (*rule)(uint32_t);
    };
    const Pair pairs[] = {
        {&a555, &xrgb, [](uint32_t p) { return 0xFF000000u | Widen5(p >> 10 & 31) << 16 | Widen5(p >> 5 & 31) << 8 | Widen5(p & 31); }},
        {&x555, &xrgb, [](uint32_t p) { return 0xFF000000u | Widen5(p >> 10 & 31) << 16 | Widen5(p >> 5 & 31) << 8 | Widen5(p & 31); }},
        {&xrgb, &rgb888, [](uint32_t p) { return p & 0xFFFFFFu; }},
        {&argb, &rgb888, [](uint32_t p) { return p & 0xFFFFFFu; }},
        {&xrgb, &a555, [](uint32_t p) { return 0x8000u | (p >> 19 & 31) << 10 | (p >> 11 & 31) << 5 | (p >> 3 & 31); }},
        {&xrgb, &x555, [](uint32_t p) { return 0x8000u | (p >> 19 & 31) << 10 | (p >> 11 & 31) << 5 | (p >> 3 & 31); }},
    };
    std::mt19937 rng(3);
    for (int level = SIMD_LEVEL_SCALAR; level <= Simd_GetBestLevel(); ++level) {
        ASSERT_EQ(Simd_SetLevel(level), level);
        for (const Pair& pair : pairs) {
            const int sb = pair.from->bytesPerPixel, db = pair.to->bytesPerPixel;
            // Rows packed one after another (one run over the block) and rows with padding.
            for (const int pad : {0, 12}) {
                const int w = 37, h = 5, sp = w * sb + pad, dp = w * db + pad;
                std::vector<uint8_t> src(size_t(sp) * h), dst(size_t(dp) * h);
                for (auto& b : src) b = uint8_t(rng());
                const RECT_I r{0, 0, w, h};
                ASSERT_EQ(BaseImage_ConvertBlt(dst.data(), dp, pair.to, src.data(), sp, pair.from, nullptr, 0, nullptr, 0, 0, &r, {}), 0);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(Get(&dst[size_t(y) * dp + x * db], db), pair.rule(Get(&src[size_t(y) * sp + x * sb], sb)))
                            << "level " << level << " pixel " << x << "," << y;
            }
        }
    }
}
