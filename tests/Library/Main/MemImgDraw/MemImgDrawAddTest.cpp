// The add blend's values in every frame: the scaled source value of each formula, the merged
// packed add, and the plain per-pixel path's p = 255 shortcut (byte-saturating with the MMX flag,
// plain packed without, paired for 16-bit rows). Each case runs at the fast, the scalar and the
// reference level.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

class AddBlend : public kovra_test::EngineTestWithParam<int> {
protected:
    Level level_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Levels, AddBlend, ::testing::Values(MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR, MEMIMGDRAW_LEVEL_REFERENCE));

}  // namespace

// One pixel drawn by the plain per-pixel path (want), the run-table path and the scaled blit
// (other; the run-table path only for flagged cases).
TEST_P(AddBlend, FormulasInEveryFrame) {
    constexpr uint32_t kNoTint = 0xFFFFFF;
    struct Case {
        const char* what;
        int p, mmx, source;
        uint32_t src, dst;
        int blendByte;  // -1: none; T = byte
        uint32_t bright;
        int flag;
        uint32_t want, other;
    } cases[] = {
        {"p 0 leaves every byte", 0, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0x80FFFFFF, 0x12345678, 255, 0x808080, 0, 0x12345678, 0x12345678},
        {"ones: saturating / merged", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00010101, 0x00010101, -1, kNoTint, 1, 0x00020202, 0x00010102},
        {"ones: packed / merged", 255, 0, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00010101, 0x00010101, -1, kNoTint, 1, 0x00000002, 0x00010102},
        {"white: packed / merged", 255, 0, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00FFFFFF, -1, kNoTint, 0, 0x01FFFFFF, 0x01FFFFFF},
        {"white: saturating", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00FFFFFF, -1, kNoTint, 0, 0x00FFFFFF, 0x01FFFFFF},
        {"red 255: packed", 255, 0, MEMIMGDRAW_SOURCE_32_PALETTE, 7, 0, -1, kNoTint, 1, 0x00FE0000, 0x00FF0000},
        {"blue 128 green 1", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00000180, 0x00000180, -1, kNoTint, 0, 0x000002FF, 0x000001FF},
        {"16-bit green 62 + 2", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, Rgb565(0, 62, 0), Rgb565(0, 2, 0), -1, kNoTint, 0, Rgb565(1, 62, 0),
         Rgb565(1, 62, 0)},
        {"16-bit green 63 + 1", 255, 1, MEMIMGDRAW_SOURCE_16_DIRECT, Rgb565(0, 63, 0), Rgb565(0, 1, 0), -1, kNoTint, 0, Rgb565(0, 62, 0),
         Rgb565(0, 63, 0)},
        {"16-bit red 31 + 1", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, Rgb565(31, 0, 0), Rgb565(1, 0, 0), -1, kNoTint, 1, Rgb565(30, 0, 0),
         Rgb565(31, 0, 0)},
        {"p 128 scales through P", 128, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FF8001, 0x00000000, -1, kNoTint, 0, 0x00804000, 0x00804000},
        {"alpha 255 without the flag: formula 3", 255, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, -1, kNoTint, 0, 0x00FDFDFD, 0x00FDFDFD},
        {"alpha 255 with the flag: formula 1", 255, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, -1, kNoTint, 1, 0x00FFFFFF, 0x00FFFFFF},
        {"16-bit alpha 128 (formula 3)", 255, 0, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0080FFFF, 0, -1, kNoTint, 1, Rgb565(15, 31, 15),
         Rgb565(15, 31, 15)},
        {"blend T 255 (formula 5)", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0, 255, kNoTint, 0, 0x00FDFDFD, 0x00FDFDFD},
        {"blend and alpha 255 (formula 7)", 255, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, 255, kNoTint, 0, 0x00FCFCFC, 0x00FCFCFC},
        {"16-bit blend red 31 (formula 5)", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, Rgb565(31, 0, 0), 0, 255, kNoTint, 0, Rgb565(30, 0, 0),
         Rgb565(30, 0, 0)},
        {"alpha 0 without the flag clears byte 3", 200, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0x00FFFFFF, 0x77112233, -1, kNoTint, 0, 0x00112233,
         0x00112233},
        {"16-bit alpha 0 without the flag", 200, 1, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0000FFFF, 0x1234, -1, kNoTint, 0, 0x1234, 0x1234},
        {"tint at p 255 is formula 2", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0, -1, 0xFFFFFE, 0, 0x00FFFFFE, 0x00FFFFFE},
        {"16-bit tint with alpha (formula 4)", 255, 0, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0080FFFF, 0, -1, 0x808080, 1, Rgb565(7, 15, 7),
         Rgb565(7, 15, 7)},
    };
    for (const Case& c : cases) {
        const OnePixel one{c.source, c.src, c.dst, c.flag, c.blendByte, 9, 0x00FF0000};
        for (int frame : FramesOf(one)) {
            SCOPED_TRACE(testing::Message() << c.what << ", frame " << frame);
            DrawState state(kWhole, BLENDING_ADD, c.p, c.bright);
            MmxFlag mmx(c.mmx);
            const OnePixelResult got = DrawOnePixel(one, frame);
            EXPECT_EQ(got.pixel, frame == FRAME_PIXEL ? c.want : c.other) << std::hex << got.pixel;
            EXPECT_EQ(got.others, 0u);
        }
    }
}

// The 16-bit shortcut pairs a row from its first pixel: the first pixel's red overflow reaches
// the second pixel's blue; a pair with a transparent pixel and the odd last pixel add alone.
TEST_P(AddBlend, SixteenBitPairsCarryRedIntoTheNextBlue) {
    const uint32_t red = Rgb565(31, 0, 0), key = Rgb565(1, 1, 1);
    struct Case {
        uint32_t src[5], dst[5];
        int flag;
        uint32_t want[5];
    } cases[] = {
        {{red, 0, red, 0, red}, {red, 0, red, 0, red}, 0, {red, 1, red, 1, red}},
        {{red, key, key, 0, red}, {red, 0, red, 0, red}, 2, {red, 0, red, 0, red}},
        // The lowest bits of green and red are lost; the pair (key, black) carries nothing.
        {{red, key, key, 0, red}, {red, 0, red, 0, red}, 0, {red, 1, Rgb565(30, 0, 1), 0, red}},
    };
    for (const Case& c : cases) {
        DrawState state(kWhole, BLENDING_ADD, 255);
        Image src = MakeSource(MEMIMGDRAW_SOURCE_16_DIRECT, 5, 1, key);
        Image dst = MakeImage(MEMIMG_COLOR_KIND_RGB565, 6, 1);
        for (int x = 0; x < 5; ++x) {
            Set(src.get(), x, 0, c.src[x]);
            Set(dst.get(), x, 0, c.dst[x]);
        }
        MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, c.flag, nullptr);
        for (int x = 0; x < 5; ++x) EXPECT_EQ(Get(dst.get(), x, 0), c.want[x]) << "flag " << c.flag << " pixel " << x;
        EXPECT_EQ(Get(dst.get(), 5, 0), 0u);
    }
}
