// The alpha blend's values in every frame: the parameter shortcuts, the rounding of each formula,
// and the halving and 6-bit-table loops that only the plain blit's per-pixel path runs. Each case
// runs at the fast, the scalar and the reference level.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

class AlphaBlend : public kovra_test::EngineTestWithParam<int> {
protected:
    // Being a fixture member, it is built before the test body and lasts until the body has ended.
    Level level_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Levels, AlphaBlend,
                         ::testing::Values(MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR, MEMIMGDRAW_LEVEL_REFERENCE));

}  // namespace

// One pixel drawn by the plain per-pixel path (want), the run-table path and the scaled blit
// (other; the run-table path only for flagged cases).
TEST_P(AlphaBlend, FormulasInEveryFrame) {
    // White leaves each channel as it is, so it means no tint. A tint of 0xFFFFFFFF counts as the
    // same, as one case below shows.
    constexpr uint32_t kNoTint = 0xFFFFFF;
    // In 32 bits the plain formula is d + ((s - d) x p >> 8), and the shift floors: p 1 from 1 to
    // 0 gives 1 + (-1 >> 8) = 0, while p 254 from 0 to 255 gives 253. The 16-bit fields divide by
    // 255 and truncate instead, so p 1 leaves 0x0841 alone and p 100 takes green 63 to 24.
    struct Case {
        const char* what;
        int p, source;
        // Frames compare keys differently. For pixel 0x5A5A and key 0x5A5A5A5A the halving loop
        // sees only the low 16 bits and skips the pixel, while the other frames compare the whole
        // key and draw it.
        uint32_t src, dst, key;
        // The blend byte and the pixel's alpha are further factors, each with 8 more bits of
        // shift. With p 254, alpha 254 and T 255, white over black is 255 x 254 x 254 x 255 =
        // 4195152900, past 2^31, and >> 24 leaves 0xFA.
        int blendByte;  // -1: none; T = byte
        uint32_t bright;
        int flag;
        // The two values differ where only the pixel path has a special loop. Halving 1 and 1
        // gives 0 + 0 = 0, while the formula keeps 1. The 6-bit table fits a weight of p / 4: p 3
        // draws nothing, p 4 gives green 1 (0x0020), and p 252 is full weight 63.
        uint32_t want, other;
    } cases[] = {
        {"p 0 leaves every byte", 0, MEMIMGDRAW_SOURCE_32_ALPHA, 0x80FFFFFF, 0x12345678, 0, 255, 0x808080, 0, 0x12345678, 0x12345678},
        {"p 255 is mode 0 (raw copy / R4)", 255, MEMIMGDRAW_SOURCE_32_ALPHA, 0x00102030, 0x33445566, 0, -1, kNoTint, 0, 0x00102030,
         0x33445566},
        {"p 1 floors towards minus infinity", 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x77010101, 9, -1, kNoTint, 0, 0x77000000, 0x77000000},
        {"p 1 below the source stays", 1, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x77010101, 9, -1, kNoTint, 0, 0x77010101, 0x77010101},
        {"p 254 up", 254, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x77000000, 9, -1, kNoTint, 0, 0x77FDFDFD, 0x77FDFDFD},
        {"p 254 down", 254, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x77FFFFFF, 9, -1, kNoTint, 0, 0x77010101, 0x77010101},
        {"16-bit p 1 rounds towards d", 1, MEMIMGDRAW_SOURCE_16_DIRECT, 0, 0x0841, 9, -1, kNoTint, 0, 0x0841, 0x0841},
        {"halving 0x01010101 / formula 1", 128, MEMIMGDRAW_SOURCE_32_DIRECT, 0x01010101, 0x01010101, 9, -1, kNoTint, 0, 0, 0x01010101},
        {"bright 0xFFFFFFFF still halves", 128, MEMIMGDRAW_SOURCE_32_DIRECT, 0x01010101, 0x01010101, 9, -1, 0xFFFFFFFF, 0, 0,
         0x01010101},
        {"p 127 no halving", 127, MEMIMGDRAW_SOURCE_32_DIRECT, 0x01010101, 0x01010101, 9, -1, kNoTint, 0, 0x01010101, 0x01010101},
        {"palette halving", 128, MEMIMGDRAW_SOURCE_32_PALETTE, 7, 0x01010101, 9, -1, kNoTint, 1, 0x007F7703, 0x01807704},
        {"16-bit halving ones", 128, MEMIMGDRAW_SOURCE_16_DIRECT, Rgb565(1, 1, 1), Rgb565(1, 1, 1), 9, -1, kNoTint, 0, 0, Rgb565(1, 1, 1)},
        {"16-bit halving white", 128, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0xFFFF, 9, -1, kNoTint, 0, Rgb565(30, 62, 30), 0xFFFF},
        {"6-bit table p 3", 3, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0, 9, -1, kNoTint, 0, 0x0000, 0x0000},
        {"6-bit table p 4", 4, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0, 9, -1, kNoTint, 0, 0x0020, 0x0000},
        {"6-bit table p 252", 252, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0, 9, -1, kNoTint, 0, 0xFFFF, Rgb565(30, 62, 30)},
        {"6-bit table p 100", 100, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0, 9, -1, kNoTint, 1, Rgb565(12, 25, 12), Rgb565(12, 24, 12)},
        {"16-bit palette 6-bit table", 100, MEMIMGDRAW_SOURCE_16_PALETTE, 7, 0, 9, -1, kNoTint, 0, Rgb565(11, 21, 0),
         Rgb565(10, 21, 0)},
        {"alpha 255 without the flag: formula 3", 254, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, 0, -1, kNoTint, 0, 0x00FCFCFC,
         0x00FCFCFC},
        {"alpha 255 with the flag: formula 1", 254, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, 0, -1, kNoTint, 1, 0x00FDFDFD, 0x00FDFDFD},
        {"alpha 0 without the flag", 200, MEMIMGDRAW_SOURCE_32_ALPHA, 0x00FFFFFF, 0x11223344, 0, -1, kNoTint, 0, 0x11223344, 0x11223344},
        {"alpha 0 with the flag", 200, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0000FFFF, 0x1234, 0, -1, kNoTint, 1, 0x1234, 0x1234},
        {"16-bit alpha 128", 128, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0080FFFF, 0, 0, -1, kNoTint, 1, Rgb565(7, 15, 7), Rgb565(7, 15, 7)},
        {"blend T 255", 254, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0, 9, 255, kNoTint, 0, 0x00FCFCFC, 0x00FCFCFC},
        {"blend and alpha (formula 4) past 2^31", 254, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFEFFFFFF, 0, 0, 255, kNoTint, 1, 0x00FAFAFA,
         0x00FAFAFA},
        {"bright 0 at p 128", 128, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x80808080, 9, -1, 0, 0, 0x80404040, 0x80404040},
        {"16-bit tint", 254, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0, 9, -1, 0xFFFFFE, 0, Rgb565(30, 62, 29), Rgb565(30, 62, 29)},
        {"key differing in byte 3 is drawn", 128, MEMIMGDRAW_SOURCE_32_DIRECT, 0x005A5A5A, 0, 0x5A5A5A5A, -1, kNoTint, 1, 0x002D2D2D,
         0x002D2D2D},
        {"16-bit key above 0xFFFF: halving skips", 128, MEMIMGDRAW_SOURCE_16_DIRECT, 0x5A5A, 0, 0x5A5A5A5A, -1, kNoTint, 1, 0,
         Rgb565(5, 9, 13)},
        {"index key above 0xFF: 6-bit table skips", 100, MEMIMGDRAW_SOURCE_16_PALETTE, 7, 0, 0x107, -1, kNoTint, 1, 0,
         Rgb565(10, 21, 0)},
    };
    for (const Case& c : cases) {
        // 32-bit entry: red 255, green 238, blue 7; 16-bit entry: red 28, green 54, blue 0.
        const OnePixel one{c.source, c.src, c.dst, c.flag, c.blendByte, c.key, ColourKindOf(c.source) ? 0xC0FFEE07 : Rgb565(28, 54, 0)};
        for (int frame : FramesOf(one)) {
            SCOPED_TRACE(testing::Message() << c.what << ", frame " << frame);
            // The state is set again for each frame and has to stay alive until DrawOnePixel has
            // drawn with it.
            DrawState state(kWhole, BLENDING_ALPHA, c.p, c.bright);
            const OnePixelResult got = DrawOnePixel(one, frame);
            EXPECT_EQ(got.pixel, frame == FRAME_PIXEL ? c.want : c.other) << std::hex << got.pixel;
            EXPECT_EQ(got.others, 0u);
        }
    }
}

// The halving's pairs: rows of odd width, and a transparent pixel on either side of a pair, give
// each pixel the value it has alone.
TEST_P(AlphaBlend, HalvingPairsEqualSinglePixels) {
    for (int source : {MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMGDRAW_SOURCE_16_PALETTE}) {
        SCOPED_TRACE(SourceName(source));
        const bool wide = ColourKindOf(source) == MEMIMG_COLOR_KIND_XRGB8888;
        // Pixel values n * 0x0842 (palette: index n, entry n * 0x0842); n = 3 is the key.
        const uint32_t white = wide ? 0xFFFFFFFF : 0xFFFF, unit = IsPalette(source) ? 1 : 0x0842;
        DrawState state(kWhole, BLENDING_ALPHA, 128);
        // The source's transparent colour is the value for n = 3: an index for the palette source,
        // a pixel value for the others.
        Image src = MakeSource(source, 7, 1, 3 * unit);
        // The pairs are (3, 1) with the key on the left, (2, 3) with it on the right and (4, 5)
        // with both drawn, and 6 is left over at the end of the odd row.
        const uint32_t pixels[7] = {3, 1, 2, 3, 4, 5, 6};
        for (int x = 0; x < 7; ++x) Set(src.get(), x, 0, pixels[x] * unit);
        if (IsPalette(source))
            for (int i = 0; i < 8; ++i) SetPalette(src.get(), i, static_cast<uint32_t>(i) * 0x0842u);
        // One pixel wider than the source, so that a pair written past the odd end would change
        // the last pixel.
        Image dst = MakeImage(ColourKindOf(source), 8, 1);
        for (int x = 0; x < 8; ++x) Set(dst.get(), x, 0, white);
        // Flag 2 makes the blit skip key pixels, so those must stay white.
        MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, 2, nullptr);
        for (int x = 0; x < 7; ++x) {
            const uint32_t s = pixels[x] * 0x0842u;
            // Both sides are halved before adding. The mask clears the top bit of each field,
            // where the shift drops the low bit of the field above. For n = 1 in 16 bits, 0x0842
            // becomes 0x0421, and adding white's 0x7BEF gives 0x8010.
            const uint32_t want = pixels[x] == 3 ? white : (wide ? (s >> 1 & 0x7F7F7F) + 0x7F7F7F : (s >> 1 & 0x7BEF) + 0x7BEF);
            EXPECT_EQ(Get(dst.get(), x, 0), want) << x;
        }
        EXPECT_EQ(Get(dst.get(), 7, 0), white);
    }
}

// The complement-alpha blend steps towards the complemented source with the same formulas, in
// every frame, without the alpha blend's parameter shortcuts or special loops.
TEST_P(AlphaBlend, ComplementStepsTowardsTheComplement) {
    // The source is inverted first: 0x01 becomes 0xFE, and p 128 from 1 gives 1 + (253 x 128 >> 8)
    // = 127, or 0x7F. At p 255 black over black reaches only 254 in 32 bits. Byte 3 keeps the
    // destination's value.
    struct Case {
        int p, source;
        uint32_t src, dst, bright, want;
    } cases[] = {
        {254, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x77000000, 0xFFFFFF, 0x77FDFDFD},
        {255, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x77000000, 0xFFFFFF, 0x77FEFEFE},  // no replace at 255
        {0, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x77123456, 0xFFFFFF, 0x77123456},
        {128, MEMIMGDRAW_SOURCE_32_DIRECT, 0x01010101, 0x01010101, 0xFFFFFF, 0x017F7F7F},  // no halving
        {128, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x80808080, 0, 0x80404040},  // the tint scales the complement
        {255, MEMIMGDRAW_SOURCE_16_DIRECT, 0, 0, 0xFFFFFF, 0xFFFF},
        {100, MEMIMGDRAW_SOURCE_16_DIRECT, 0, 0, 0xFFFFFF, Rgb565(12, 24, 12)},  // no 6-bit table
    };
    for (const Case& c : cases) {
        // Flag 1 lets the run-table path take part beside the plain and scaled frames, and one
        // expected value has to hold for all of them.
        const OnePixel one{c.source, c.src, c.dst, 1};
        for (int frame : FramesOf(one)) {
            SCOPED_TRACE(testing::Message() << "p " << c.p << ", frame " << frame);
            DrawState state(kWhole, BLENDING_COMPLEMENT_ALPHA, c.p, c.bright);
            const uint32_t got = DrawOnePixel(one, frame).pixel;
            EXPECT_EQ(got, c.want) << std::hex << got;
        }
    }
}
