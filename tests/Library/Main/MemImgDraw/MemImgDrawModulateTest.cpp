// The modulate blend's values, the same in every frame: one shift per product, byte 3 kept, the
// parameter and the MMX flag unread, alpha 0 skipped only under the transparent flag. Each case
// runs at the fast, the scalar and the reference level.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

// Checks the modulate blend on one pixel at a time against a table of expected values. The fixture
// holds the level under test, and the body repeats each row for every frame FramesOf returns and
// for both MMX flag values. DrawState supplies mode, parameter and tint, OnePixel the pixels, key,
// flag and blend byte, and DrawOnePixel reports the result. The parameter changes from row to row
// although the result must not depend on it.
class ModulateBlend : public kovra_test::EngineTestWithParam<int> {
protected:
    Level level_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Levels, ModulateBlend,
                         ::testing::Values(MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR, MEMIMGDRAW_LEVEL_REFERENCE));

}  // namespace

TEST_P(ModulateBlend, FormulasInEveryFrame) {
    constexpr uint32_t kNoTint = 0xFFFFFF;
    struct Case {
        const char* what;
        int p, source;
        uint32_t src, dst;
        int blendByte;
        uint32_t bright;
        int flag;
        // Factors are multiplied first and shifted once. White on white is 255 * 255 >> 8 = 254;
        // alpha or T at 255 makes it 255 cubed >> 16 = 253; both together give 255 to the fourth
        // >> 24 = 252. Shifting after each factor could lose more, and the last product needs
        // unsigned 32-bit arithmetic.
        uint32_t want;
    } cases[] = {
        {"white on white M0, byte 3 kept", 0, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x5AFFFFFF, -1, kNoTint, 0, 0x5AFEFEFE},
        {"p has no effect", 255, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x5AFFFFFF, -1, kNoTint, 1, 0x5AFEFEFE},
        {"MA at alpha 255 without the flag", 77, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0x00FFFFFF, -1, kNoTint, 0, 0x00FDFDFD},
        {"alpha 255 with the flag is M0", 77, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0x00FFFFFF, -1, kNoTint, 1, 0x00FEFEFE},
        {"MT at T 255", 77, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00FFFFFF, 255, kNoTint, 0, 0x00FDFDFD},
        {"MTA at 255, past 2^31", 77, MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0x00FFFFFF, 255, kNoTint, 0, 0x00FCFCFC},
        {"T 0 clears", 77, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x11FFFFFF, 0, kNoTint, 0, 0x11000000},
        {"16-bit white on white", 77, MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0xFFFF, -1, kNoTint, 0, Rgb565(30, 62, 30)},
        {"16-bit palette", 77, MEMIMGDRAW_SOURCE_16_PALETTE, 7, 0xFFFF, -1, kNoTint, 1, Rgb565(27, 0, 0)},
        {"alpha 0 without the flag clears", 77, MEMIMGDRAW_SOURCE_16_ALPHA, 0x0000FFFF, 0xFFFF, -1, kNoTint, 0, 0},
        {"alpha 0 with the flag is skipped", 77, MEMIMGDRAW_SOURCE_32_ALPHA, 0x00FFFFFF, 0x00FFFFFF, -1, kNoTint, 1, 0x00FFFFFF},
        {"tint channel 0 clears it", 77, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x00FFFFFF, -1, 0x00FF00, 0, 0x0000FE00},
        {"key differing in byte 3 is drawn", 77, MEMIMGDRAW_SOURCE_32_DIRECT, 0x00000009, 0x00FFFFFF, -1, kNoTint, 1, 0x00000008},
    };
    for (const Case& c : cases) {
        // The key has 1 in byte 3, so the source 0x00000009 matches it only in the low three
        // bytes. That pixel must be drawn, giving 9 * 255 >> 8 = 8. The palette entry with red 28
        // gives 28 * 31 >> 5 = 27 on white.
        const OnePixel one{c.source, c.src, c.dst, c.flag, c.blendByte, 0x01000009, Rgb565(28, 0, 0)};
        for (int frame : FramesOf(one)) {
            for (int mmx = 0; mmx < 2; ++mmx) {
                SCOPED_TRACE(testing::Message() << c.what << ", frame " << frame << ", mmx " << mmx);
                DrawState state(kWhole, BLENDING_MODULATE, c.p, c.bright);
                MmxFlag flag(mmx);
                const OnePixelResult got = DrawOnePixel(one, frame);
                EXPECT_EQ(got.pixel, c.want) << std::hex << got.pixel;
                // Fails the case when the draw touched anything besides its pixel, even if the
                // pixel itself is right.
                EXPECT_EQ(got.others, 0u);
            }
        }
    }
}
