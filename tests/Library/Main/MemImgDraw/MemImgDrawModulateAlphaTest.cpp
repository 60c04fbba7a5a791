// The modulate-alpha blend's values, the same in every frame: the destination pulled towards its
// product with the source by each rule's weight and rounding, the untinted 16-bit green with
// alpha, byte 3 kept. Each case runs at the fast, the scalar and the reference level.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

// Turns a table of single-pixel cases into draws and checks the one pixel each leaves behind. The
// fixture sets the level from the test parameter. The test body then walks the rows, and for each
// row every frame FramesOf names, with the MMX flag at 0 and at 1. Mode, parameter and tint travel
// through DrawState, the rest through OnePixel, so both scoped objects must be alive when
// DrawOnePixel runs. One expected value serves all those combinations, which is how a path that
// rounds differently shows up.
class ModulateAlphaBlend : public kovra_test::EngineTestWithParam<int> {
protected:
    Level level_{GetParam()};
};

// The test body runs only for the levels listed here, so a further level stays untested until it
// is added.
INSTANTIATE_TEST_SUITE_P(Levels, ModulateAlphaBlend,
                         ::testing::Values(MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR, MEMIMGDRAW_LEVEL_REFERENCE));

}  // namespace

TEST_P(ModulateAlphaBlend, RulesInEveryFrame) {
    constexpr uint32_t kNoTint = 0xFFFFFF;
    // Green 1 times green 63 is 63, and 63 >> 6 is 0, so the ordinary product loses it. The finer
    // green keeps the fraction and ends at 1 after weighting, which is what tells the two apart.
    const uint32_t ones = 0x00FF0000 | Rgb565(1, 1, 0);  // 16-bit alpha 255: red and green 1
    struct Case {
        const char* what;
        int p, source;
        uint32_t src, dst;
        int blendByte;  // -1: none; T = byte
        uint32_t bright;
        int flag;
        // Each weight of 255 falls short of 256, so the factors show in the result. Black over 255
        // gives 255 - 254 = 1 with p and T, since 255 * 255 * 255 / 65536 is just over 253 and
        // rounds away from the destination. With p, T and alpha it gives 2, and 255 to the fourth
        // power no longer fits a signed 32-bit integer.
        uint32_t want;
    } cases[] = {
        {"p 0 leaves every byte", 0, MEMIMGDRAW_SOURCE_32_ALPHA, 0x80FFFFFF, 0x12345678, 255, 0x808080, 0, 0x12345678},
        {"p 255 is the product, byte 3 kept", 255, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x5AFFFFFF, -1, kNoTint, 1, 0x5AFEFEFE},
        {"16-bit white on white", 255, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0xFFFF, -1, kNoTint, 0, Rgb565(30, 62, 30)},
        {"p 128 under black floors", 128, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x00C8C8C8, -1, kNoTint, 0, 0x00646464},
        {"16-bit p 128 truncates", 128, MEMIMGDRAW_SOURCE_16_DIRECT, 0, Rgb565(31, 0, 0), -1, kNoTint, 1, Rgb565(16, 0, 0)},
        {"rule 1 at T 255 stops at 1", 255, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x00FFFFFF, 255, kNoTint, 0, 0x00010101},
        {"rule 2 at T and a 255 stops at 2, past 2^31", 255, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFF000000, 0x00FFFFFF, 255, kNoTint, 0,
         0x00020202},
        {"16-bit rule 1 at T 255 reaches m", 255, MEMIMGDRAW_SOURCE_16_DIRECT, 0, 0xFFFF, 255, kNoTint, 0, 0},
        {"alpha 255 under the flag: rule 3", 255, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFF000000, 0x00FFFFFF, -1, kNoTint, 1, 0},
        {"alpha 255 without the flag: rule 4", 255, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFF000000, 0x00FFFFFF, -1, kNoTint, 0, 0x00010101},
        {"alpha 0 without the flag", 200, MEMIMGDRAW_SOURCE_32_ALPHA, 0x00FFFFFF, 0x11223344, -1, kNoTint, 0, 0x11223344},
        {"16-bit alpha 0 with the flag", 200, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0000FFFF, 0x1234, -1, kNoTint, 1, 0x1234},
        {"T 0 leaves it", 255, MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0x00FFFFFF, 0, kNoTint, 0, 0x00FFFFFF},
        {"bright byte 3 alone is no tint", 255, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00FFFFFF, -1, 0x12FFFFFF, 0, 0x00FEFEFE},
        {"black bright pulls towards black", 128, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00C8C8C8, -1, 0, 0, 0x00646464},
        {"16-bit green from the finer product", 255, MEMIMGDRAW_SOURCE_16_ALPHA, ones, Rgb565(31, 63, 0), -1, kNoTint, 0,
         Rgb565(0, 1, 0)},
        {"16-bit alpha 255 under the flag: green through m", 255, MEMIMGDRAW_SOURCE_16_ALPHA, ones, Rgb565(31, 63, 0), -1, kNoTint, 1,
         0},
        {"a tint ends the finer green", 255, MEMIMGDRAW_SOURCE_16_ALPHA, ones, Rgb565(31, 63, 0), -1, 0xFEFFFF, 0, 0},
        {"16-bit palette", 128, MEMIMGDRAW_SOURCE_16_PALETTE, 7, 0xFFFF, -1, kNoTint, 1, Rgb565(29, 32, 16)},
    };
    for (const Case& c : cases) {
        // The 9 is the colour key; no row has it as source value, so no case is skipped by key.
        // The last value is the palette entry: red 28 * 31 >> 5 = 27, and halfway from 31 to 27 is
        // 29.
        const OnePixel one{c.source, c.src, c.dst, c.flag, c.blendByte, 9, Rgb565(28, 0, 0)};
        for (int frame : FramesOf(one)) {
            for (int mmx = 0; mmx < 2; ++mmx) {
                SCOPED_TRACE(testing::Message() << c.what << ", frame " << frame << ", mmx " << mmx);
                DrawState state(kWhole, BLENDING_MODULATE_ALPHA, c.p, c.bright);
                MmxFlag flag(mmx);
                const OnePixelResult got = DrawOnePixel(one, frame);
                EXPECT_EQ(got.pixel, c.want) << std::hex << got.pixel;
                EXPECT_EQ(got.others, 0u);
            }
        }
    }
}
