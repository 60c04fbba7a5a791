// The subtract blend's values in every frame: the packed subtract and its guard bits, the p = 0
// rule, and the p = 255 shortcut (byte-saturating with the MMX flag in the plain per-pixel path
// and the scaled blit, paired 16-bit rows in the plain blit). Each case runs at the fast, the
// scalar and the reference level.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

class SubtractBlend : public kovra_test::EngineTestWithParam<int> {
protected:
    Level level_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Levels, SubtractBlend,
                         ::testing::Values(MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR, MEMIMGDRAW_LEVEL_REFERENCE));

}  // namespace

// One pixel drawn by the plain per-pixel path, the run-table path (flagged cases only) and the
// scaled blit.
TEST_P(SubtractBlend, FormulasInEveryFrame) {
    constexpr uint32_t kNoTint = 0xFFFFFF;
    struct Case {
        const char* what;
        int p, mmx, source;
        uint32_t src, dst;
        int blendByte;  // -1: none; T = byte
        uint32_t bright;
        int flag;
        uint32_t want[3];  // plain per pixel, run table, scaled
    } cases[] = {
        {"p 0 direct leaves every byte", 0, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0x80FFFFFF, 0x12345678, 255, 0x808080, 0,
         {0x12345678, 0x12345678, 0x12345678}},
        {"p 0 palette still runs", 0, 0, MEMIMGDRAW_SOURCE_32_PALETTE, 7, 0x12345678, -1, kNoTint, 1, {0x00355778, 0x00355778, 0x00355778}},
        {"16-bit palette p 0", 0, 0, MEMIMGDRAW_SOURCE_16_PALETTE, 7, 0xFFFF, -1, kNoTint, 0, {0xFFDF, 0xFFDF, 0xFFDF}},
        {"ones on grey, packed", 255, 0, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00010101, 0x00808080, -1, kNoTint, 1,
         {0x0081817F, 0x0081817F, 0x0081817F}},
        {"ones on grey, saturating", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00010101, 0x00808080, -1, kNoTint, 1,
         {0x007F7F7F, 0x0081817F, 0x007F7F7F}},
        {"black, packed", 255, 0, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x12345678, -1, kNoTint, 1, {0x00355778, 0x00355778, 0x00355778}},
        {"black, saturating", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x12345678, -1, kNoTint, 1, {0x12345678, 0x00355778, 0x12345678}},
        {"white on white, saturating keeps byte 3", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x40FFFFFF, -1, kNoTint, 1,
         {0x40000000, 0x00010100, 0x40000000}},
        {"green borrow guard", 255, 0, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00000500, 0x0000040A, -1, kNoTint, 0,
         {0x0001010A, 0x0001010A, 0x0001010A}},
        {"blue borrow guard", 255, 0, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00000001, 0x00000100, -1, kNoTint, 0,
         {0x00010000, 0x00010000, 0x00010000}},
        {"16-bit black on white", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, 0, 0xFFFF, -1, kNoTint, 0, {0xFFDF, 0xFFDF, 0xFFDF}},
        {"16-bit black on black", 255, 1, MEMIMGDRAW_SOURCE_16_DIRECT, 0, 0, -1, kNoTint, 1, {0x0800, 0x0800, 0x0800}},
        {"16-bit white on white", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0xFFFF, -1, kNoTint, 0, {0x0800, 0x0800, 0x0800}},
        {"16-bit red 31 - 1", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, Rgb565(1, 0, 0), Rgb565(31, 0, 0), -1, kNoTint, 0,
         {Rgb565(31, 0, 0), Rgb565(31, 0, 0), Rgb565(31, 0, 0)}},
        {"16-bit blue 31 - 1", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, 1, 31, -1, kNoTint, 0, {0x081E, 0x081E, 0x081E}},
        {"alpha 255 without the flag: formula 3", 255, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0x00FFFFFF, -1, kNoTint, 0,
         {0x00030302, 0x00030302, 0x00030302}},
        {"alpha 255 with the flag: formula 1", 255, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0x00FFFFFF, -1, kNoTint, 1,
         {0x00010100, 0x00010100, 0x00010100}},
        {"alpha 0 without the flag still writes", 200, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0x00FFFFFF, 0x12345678, -1, kNoTint, 0,
         {0x00355778, 0x00355778, 0x00355778}},
        {"16-bit alpha 0 without the flag", 200, 1, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0000FFFF, 0xFFFF, -1, kNoTint, 0, {0xFFDF, 0xFFDF, 0xFFDF}},
        {"blend T 255 (formula 5)", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00FFFFFF, 255, kNoTint, 0,
         {0x00030302, 0x00030302, 0x00030302}},
        {"blend and alpha 255 (formula 7)", 255, 1, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0x00FFFFFF, 255, kNoTint, 0,
         {0x00030303, 0x00030303, 0x00030303}},
        {"16-bit blend red 31 (formula 5)", 255, 0, MEMIMGDRAW_SOURCE_16_DIRECT, Rgb565(31, 0, 0), Rgb565(31, 0, 0), 255, kNoTint, 0,
         {0x0800, 0x0800, 0x0800}},
        {"tint at p 255 is formula 2", 255, 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00FFFFFF, -1, 0xFFFFFE, 0,
         {0x00010101, 0x00010101, 0x00010101}},
    };
    for (const Case& c : cases) {
        const OnePixel one{c.source, c.src, c.dst, c.flag, c.blendByte, 9, 0x00FF0000};
        for (int frame : FramesOf(one)) {
            SCOPED_TRACE(testing::Message() << c.what << ", frame " << frame);
            DrawState state(kWhole, BLENDING_SUBTRACT, c.p, c.bright);
            MmxFlag mmx(c.mmx);
            const OnePixelResult got = DrawOnePixel(one, frame);
            EXPECT_EQ(got.pixel, c.want[frame]) << std::hex << got.pixel;
            EXPECT_EQ(got.others, 0u);
        }
    }
}

// The plain blit's 16-bit shortcut pairs a row from its first pixel: the second pixel's blue
// takes the first's red guard; the odd last pixel, and the run-table path, subtract alone.
TEST_P(SubtractBlend, SixteenBitPairsPassTheRedGuard) {
    DrawState state(kWhole, BLENDING_SUBTRACT, 255);
    Image src = MakeSource(MEMIMGDRAW_SOURCE_16_DIRECT, 3, 1, 0x1234);
    BuildRunTable(src.get());
    for (int flag : {2, 1}) {
        Image dst = MakeImage(MEMIMG_COLOR_KIND_RGB565, 4, 1);
        MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, flag, nullptr);
        const uint32_t second = flag == 2 ? 0x0801 : 0x0800;
        EXPECT_EQ(Get(dst.get(), 0, 0), 0x0800u) << flag;
        EXPECT_EQ(Get(dst.get(), 1, 0), second) << flag;
        EXPECT_EQ(Get(dst.get(), 2, 0), 0x0800u) << flag;
        EXPECT_EQ(Get(dst.get(), 3, 0), 0u) << flag;
    }
}
