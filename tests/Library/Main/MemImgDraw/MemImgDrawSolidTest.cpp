// The constant-colour blend rules, pinned to the bit on single pixels of both layouts: the
// parameter shortcuts, the packed add and subtract with their low-bit behaviour, the constant
// tint, the complement taken after it, and the modes that draw nothing.
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

using MemImgDrawSolidTest = kovra_test::EngineTest;

// Rows of the table fill this struct by position, so adding or moving a field means editing them
// all.
struct RuleCase {
    const char* what;
    // 0 gives 16-bit 565 pixels and 1 gives 32-bit ones; d, s and expected must be written in that
    // layout.
    int kind;  // destination colour kind
    uint32_t mode;
    // Its effect depends on the mode: at 0 alpha, add and subtract leave the pixel alone, while
    // replace and modulate still draw.
    int p;
    // Tint multiplied into s before the blend. 0xFFFFFF leaves s exact, but 0xFFFFFE already costs
    // every channel: 255 * 255 / 256 = 254, and blue 255 * 254 / 256 = 253.
    uint32_t bright;
    // Whole pixel words: destination before the draw, colour drawn, destination after. In 32-bit
    // rows byte 3 counts too: replace takes it from s, alpha at p=1 keeps d's.
    uint32_t d, s, expected;
};

TEST_F(MemImgDrawSolidTest, OnePixelPerModeAndLayout) {
    // Products are divided by 256 and rounded down, so full strength falls one short: the
    // complement of black over 10 at p=255 gives 10 + 245 * 255 / 256 = 254. Modulate alpha at
    // p=128 goes halfway to the product: 200 * 128 / 256 = 100, and halfway from 200 is 150, or
    // 0x96. The last row fixes the order: white tinted by 0x80 is 127, its complement 128, drawn
    // as 127; complementing first would leave 0.
    const RuleCase cases[] = {
        {"alpha p=1, 32-bit 100 under black", 1, BLENDING_ALPHA, 1, 0xFFFFFF, 0xAB646464, 0, 0xAB636363},
        {"alpha p=1, 16-bit 20 under black", 0, BLENDING_ALPHA, 1, 0xFFFFFF, Rgb565(20, 20, 20), 0, Rgb565(20, 20, 20)},
        {"alpha p=128, 32-bit 200 under black", 1, BLENDING_ALPHA, 128, 0xFFFFFF, 0x00C8C8C8, 0, 0x00646464},
        {"alpha p=128, 16-bit green 40 under black", 0, BLENDING_ALPHA, 128, 0xFFFFFF, Rgb565(0, 40, 0), 0, Rgb565(0, 20, 0)},
        {"alpha p=128, 16-bit rounds toward zero upward", 0, BLENDING_ALPHA, 128, 0xFFFFFF, 0, Rgb565(31, 63, 31), Rgb565(15, 31, 15)},
        {"alpha p=255 stores the word", 1, BLENDING_ALPHA, 255, 0xFFFFFF, 0x11223344, 0x12345678, 0x12345678},
        {"alpha p=0 draws nothing", 1, BLENDING_ALPHA, 0, 0xFFFFFF, 0x11223344, 0x12345678, 0x11223344},
        {"replace stores byte 3", 1, BLENDING_REPLACE, 0, 0xFFFFFF, 0, 0xFF010203, 0xFF010203},
        {"replace 16-bit", 0, BLENDING_REPLACE, 7, 0xFFFFFF, 0, 0x1234, 0x1234},
        {"complement p=255, 32-bit", 1, BLENDING_COMPLEMENT_ALPHA, 255, 0xFFFFFF, 0x770A0A0A, 0, 0x77FEFEFE},
        {"complement p=0 rewrites unchanged", 1, BLENDING_COMPLEMENT_ALPHA, 0, 0xFFFFFF, 0x770A0B0C, 0, 0x770A0B0C},
        {"complement p=255, 16-bit", 0, BLENDING_COMPLEMENT_ALPHA, 255, 0xFFFFFF, 0, 0, 0xFFFF},
        {"modulate 255 x 255", 1, BLENDING_MODULATE, 0, 0xFFFFFF, 0x55FFFFFF, 0xFFFFFF, 0x55FEFEFE},
        {"modulate 16-bit 31 x 31, 63 x 63", 0, BLENDING_MODULATE, 0, 0xFFFFFF, 0xFFFF, 0xFFFF, Rgb565(30, 62, 30)},
        {"modulate alpha p=128", 1, BLENDING_MODULATE_ALPHA, 128, 0xFFFFFF, 0x00C8C8C8, 0x808080, 0x00969696},
        {"modulate alpha 16-bit p=255", 0, BLENDING_MODULATE_ALPHA, 255, 0xFFFFFF, Rgb565(20, 40, 20), Rgb565(16, 32, 16),
         Rgb565(10, 20, 10)},
        {"add: green 1 + 1 gives 1, blue exact", 1, BLENDING_ADD, 255, 0xFFFFFF, 0x000101, 0x000101, 0x000102},
        {"add: red past 255 without the fourth-byte carry", 1, BLENDING_ADD, 255, 0xFFFFFF, 0xFF0000, 0x010000, 0xFF0000},
        {"add: red halves reach 128, fourth byte 1", 1, BLENDING_ADD, 255, 0xFFFFFF, 0x900000, 0x700000, 0x01FF0000},
        {"add: blue overflow sets green's low bit", 1, BLENDING_ADD, 255, 0xFFFFFF, 0x0000FF, 0x000001, 0x0001FF},
        {"add scales the colour by p", 1, BLENDING_ADD, 128, 0xFFFFFF, 0, 0xFF00FF, 0x800080},
        {"add p=0 draws nothing", 1, BLENDING_ADD, 0, 0xFFFFFF, 0x10, 0xFFFFFF, 0x10},
        {"add 16-bit: green 1 + 1 gives 1, blue saturates", 0, BLENDING_ADD, 255, 0xFFFFFF, Rgb565(0, 1, 30), Rgb565(0, 1, 5),
         Rgb565(0, 1, 31)},
        {"subtract p=1 from black", 1, BLENDING_SUBTRACT, 1, 0xFFFFFF, 0x33000000, 0xFEFEFE, 0x010100},
        {"subtract clamps at 0", 1, BLENDING_SUBTRACT, 255, 0xFFFFFF, 0x102030, 0x203040, 0},
        {"subtract p=0 draws nothing", 1, BLENDING_SUBTRACT, 0, 0xFFFFFF, 0, 0xFFFFFF, 0},
        {"subtract 16-bit white - white", 0, BLENDING_SUBTRACT, 255, 0xFFFFFF, 0xFFFF, 0xFFFF, 0x0800},
        {"tint 0xFFFFFF is exact", 1, BLENDING_REPLACE, 0, 0xFFFFFF, 0, 0x00FFFFFF, 0x00FFFFFF},
        {"tint lowers 255 to 254, blue 254 to 253", 1, BLENDING_REPLACE, 0, 0xFFFFFE, 0, 0x42FFFFFF, 0x42FEFEFD},
        {"tint 16-bit", 0, BLENDING_REPLACE, 0, 0xFFFFFE, 0, 0xFFFF, Rgb565(30, 62, 30)},
        {"tint before the complement", 1, BLENDING_COMPLEMENT_ALPHA, 255, 0x808080, 0, 0xFFFFFF, 0x7F7F7F},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        Image dst = MakeImage(c.kind, 1, 1);
        // The old pixel has to be in place before the fill, since most modes read it.
        Set(dst.get(), 0, 0, c.d);
        DrawState state({0, 0, 1, 1}, c.mode, c.p, c.bright);
        MemImgDraw_FillRect(dst.get(), nullptr, c.s);
        // Compares the full word, so a stray carry into byte 3 or a neighbouring channel fails the
        // case.
        EXPECT_EQ(Get(dst.get(), 0, 0), c.expected) << std::hex << Get(dst.get(), 0, 0);
    }
}

TEST_F(MemImgDrawSolidTest, ModesWithoutRulesLeaveEveryLayoutUnchanged) {
    for (int kind : {0, 1}) {
        // The last value, all bits set, checks a mode far outside the small numbers.
        for (uint32_t mode : {5u, 6u, 7u, 8u, 9u, 12u, 0xFFFFFFFFu}) {
            Image dst = MakeImage(kind, 3, 2);
            // One non-zero pixel among zeros, so clearing the image is noticed as well as drawing
            // on it.
            Set(dst.get(), 1, 1, 0x1234);
            // p is 200 because at 0 some valid modes draw nothing too, which would hide the
            // difference.
            DrawState state({0, 0, 3, 2}, mode, 200);
            // The three shapes share one image without a reset, so the check below covers them
            // together; a failure names the mode but not the shape.
            MemImgDraw_FillRect(dst.get(), nullptr, 0xFFFFFFFF);
            MemImgDraw_Line(dst.get(), 0, 0, 3, 2, 0xFFFFFFFF);
            MemImgDraw_Circle(dst.get(), 1, 1, 1, 0xFFFFFFFF, 1);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x) EXPECT_EQ(Get(dst.get(), x, y), x == 1 && y == 1 ? 0x1234u : 0u) << mode;
        }
    }
}

}  // namespace
