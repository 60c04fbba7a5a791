// The triangle's set-up and row walk, pinned by exact coverage sets (one-row triangles, the
// middle vertex on either side, negative tops, edges left of column 0, the draw area), the
// inputs that draw nothing, and the flat-colour rules of every mode on single pixels.
#include "Main/MemImgDraw/MemImgDrawTriangle.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <utility>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

using MemImgDrawTriangleTest = kovra_test::EngineTest;
using Pixels = std::set<std::pair<int, int>>;  // (x, y)

constexpr uint32_t Rgb565(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }

// The pixels a flat replace triangle sets on a zeroed 32-bit destination.
Pixels Covered(TRIANGLE_VERTEX a, TRIANGLE_VERTEX b, TRIANGLE_VERTEX c, win::RECT area = {0, 0, 16, 16}) {
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 16, 16);
    DrawState state(area, BLENDING_REPLACE);
    const TRIANGLE_VERTEX v[3] = {a, b, c};
    MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, 0x00FFFFFF);
    Pixels out;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (Get(dst.get(), x, y) != 0) out.insert({x, y});
    return out;
}

Pixels Row(int y, int x0, int x1) {
    Pixels out;
    for (int x = x0; x <= x1; ++x) out.insert({x, y});
    return out;
}

TEST_F(MemImgDrawTriangleTest, CoverageSets) {
    EXPECT_EQ(Covered({0, 0}, {5, 0}, {0, 1}), Row(0, 0, 5));
    // The middle vertex on the right: the lower right segment starts one unit right of (2, 1) and
    // stops two units short of x = 4 at row 4.
    const Pixels right = {{1, 0}, {2, 1}, {2, 2}, {3, 2}, {3, 3}, {3, 4}};
    EXPECT_EQ(Covered({1, 0}, {2, 1}, {4, 5}), right);
    EXPECT_EQ(Covered({4, 5}, {1, 0}, {2, 1}), right) << "the argument order does not matter";
    // Horizontal top edges are drawn, bottom ones not; the shared diagonal of two halves of a
    // square is drawn by both.
    Pixels square;
    for (int y = 0; y < 4; ++y) square.merge(Row(y, 0, 4));
    Pixels halves = Covered({0, 0}, {4, 0}, {0, 4});
    halves.merge(Covered({4, 0}, {0, 4}, {4, 4}));
    EXPECT_EQ(halves, square);
    // A right edge between x = -1 and 0 ends on column 0.
    EXPECT_EQ(Covered({-5, 0}, {-1, 0}, {-5, 3}), Row(0, 0, 0));
}

TEST_F(MemImgDrawTriangleTest, NegativeTopsDrawOneRowLowAndRestartAtTheMiddleRow) {
    // With a blending colour the row a walk visits twice shows as a second blend.
    auto draw = [](TRIANGLE_VERTEX a, TRIANGLE_VERTEX b, TRIANGLE_VERTEX c) {
        Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 12, 12);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) Set(dst.get(), x, y, 200);
        DrawState state({0, 0, 12, 12}, BLENDING_ALPHA, 128);
        const TRIANGLE_VERTEX v[3] = {a, b, c};
        MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, 0);
        return dst;
    };
    // Middle vertex on the left with y_top < 0 <= y_middle: rows -1..4 on the upper segment, 4..8
    // on the lower one, so row 4 is blended twice (200 -> 100 -> 50) and row 9 is not reached.
    Image left = draw({5, -2}, {1, 4}, {6, 9});
    EXPECT_EQ(Get(left.get(), 5, 0) & 0xFF, 100u);
    EXPECT_EQ(Get(left.get(), 4, 4) & 0xFF, 50u);
    EXPECT_EQ(Get(left.get(), 4, 5) & 0xFF, 100u);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(Get(left.get(), x, 9) & 0xFF, 200u) << x;
    // Middle vertex on the right: the whole triangle one row low, its last row the bottom's own.
    Image right = draw({1, -2}, {8, 4}, {2, 9});
    bool row9 = false;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const uint32_t v = Get(right.get(), x, y) & 0xFF;
            EXPECT_TRUE(v == 200 || v == 100) << x << "," << y;
            row9 |= y == 9 && v == 100;
        }
    EXPECT_TRUE(row9);
}

TEST_F(MemImgDrawTriangleTest, DrawAreaClipsRowsAndColumns) {
    const Pixels all = Covered({0, 0}, {9, 0}, {0, 9});
    Pixels inside;
    for (const auto& p : all)
        if (p.first >= 2 && p.first < 5 && p.second >= 1 && p.second < 7) inside.insert(p);
    EXPECT_EQ(Covered({0, 0}, {9, 0}, {0, 9}, {2, 1, 5, 7}), inside);
    EXPECT_TRUE(Covered({0, 0}, {9, 0}, {0, 9}, {5, 0, 5, 16}).empty());
    EXPECT_TRUE(Covered({0, 0}, {9, 0}, {0, 9}, {6, 0, 3, 16}).empty());
    EXPECT_TRUE(Covered({0, 0}, {9, 0}, {0, 9}, {0, 8, 16, 2}).empty());
    // An area beyond the destination is held to it.
    EXPECT_EQ(Covered({-40, -40}, {100, -40}, {-40, 100}, {-100, -100, 100, 100}).size(), 256u);
}

TEST_F(MemImgDrawTriangleTest, DegenerateAndOutOfRangeTrianglesDrawNothing) {
    const TRIANGLE_VERTEX cases[][3] = {
        {{0, 0}, {5, 0}, {9, 0}},                  // one row
        {{3, 0}, {3, 4}, {3, 9}},                  // one column
        {{0, 0}, {2, 2}, {5, 5}},                  // one line
        {{1, 1}, {1, 1}, {5, 7}},                  // two equal vertices
        {{0, 0}, {8192, 0}, {0, 5}},               // a coordinate past 8191
        {{0, -8193}, {5, 0}, {0, 5}},              // past -8192
        {{-8000, 0}, {500, 0}, {0, 5}},            // a difference past 8191
        {{INT_MIN, 0}, {INT_MAX, 0}, {0, INT_MAX}},  // near the ends of the int range
        {{0, 0, 0, 0}, {9, 0, INT_MAX, 0}, {0, 9, 0, INT_MIN}},
        {{0, 0, 0, 0}, {9, 0, 0, INT_MIN}, {0, 9, INT_MAX, 0}},
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(std::to_string(v[1].x) + "," + std::to_string(v[2].y));
        EXPECT_TRUE(Covered(v[0], v[1], v[2]).empty());
    }
    // At the ends of the range the arithmetic still holds.
    EXPECT_EQ(Covered({-8192, 0}, {-1, 0}, {-8192, 8}), Row(0, 0, 0));
}

TEST_F(MemImgDrawTriangleTest, RefusedDestinationsAndModesLeavePixelsUnchanged) {
    const TRIANGLE_VERTEX v[3] = {{0, 0}, {4, 0}, {0, 4}};
    for (uint32_t mode : {5u, 7u, 9u, 12u, 0xFFFFFFFFu}) {
        Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4);
        DrawState state({0, 0, 4, 4}, mode, 200);
        MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, 0xFFFFFF);
        EXPECT_EQ(Checksum(dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4).get())) << mode;
    }
    // A destination with a palette or alpha, and a gray one, are not drawn.
    for (int source : {MEMIMGDRAW_SOURCE_32_ALPHA, MEMIMGDRAW_SOURCE_32_PALETTE}) {
        Image dst = MakeSource(source, 4, 4);
        DrawState state({0, 0, 4, 4});
        MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, 0xFFFFFFFF);
        EXPECT_EQ(Get(dst.get(), 1, 1), 0u) << SourceName(source);
    }
    Image gray = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 4, 4);
    DrawState state({0, 0, 4, 4});
    MemImgDraw_Triangle(gray.get(), nullptr, v, 0, nullptr, 0xFF);
    EXPECT_EQ(Get(gray.get(), 1, 1), 0u);
}

// The flat rules on one pixel: a 1 x 1 destination holds the draw to (0, 0).
struct FlatCase {
    const char* what;
    int kind;
    uint32_t mode;
    int p;
    uint32_t bright;
    uint32_t d, colour, expected;
};

TEST_F(MemImgDrawTriangleTest, FlatColourRules) {
    const FlatCase cases[] = {
        {"replace copies byte 3", 1, BLENDING_REPLACE, 0, 0xFFFFFF, 0x11223344, 0xAB123456, 0xAB123456},
        {"alpha p=255 is replace", 1, BLENDING_ALPHA, 255, 0xFFFFFF, 0x11223344, 0xAB123456, 0xAB123456},
        {"alpha p=0 draws nothing", 1, BLENDING_ALPHA, 0, 0xFFFFFF, 0x11223344, 0xAB123456, 0x11223344},
        {"alpha p=128, 10 under 0", 1, BLENDING_ALPHA, 128, 0xFFFFFF, 0x770A0A0A, 0, 0x77050505},
        {"alpha p=1 rounds down, 10 under 9", 1, BLENDING_ALPHA, 1, 0xFFFFFF, 0x0A0A0A, 0x090909, 0x090909},
        {"alpha 16-bit p=1 changes nothing", 0, BLENDING_ALPHA, 1, 0xFFFFFF, Rgb565(20, 40, 20), 0, Rgb565(20, 40, 20)},
        {"alpha 16-bit p=128 toward zero", 0, BLENDING_ALPHA, 128, 0xFFFFFF, 0, 0xFFFF, Rgb565(15, 31, 15)},
        {"add: blue exact, green and red OR their low bits", 1, BLENDING_ADD, 255, 0xFFFFFF, 0x818181, 0x010101, 0x818182},
        {"add: blue saturates into green's low bit", 1, BLENDING_ADD, 255, 0xFFFFFF, 0x80, 0x80, 0x01FF},
        {"add: red saturates, byte 3 takes its carry", 1, BLENDING_ADD, 255, 0xFFFFFF, 0x55800000, 0x800000, 0x01FF0000},
        {"add scales by p", 1, BLENDING_ADD, 128, 0xFFFFFF, 0, 0xFF00FF, 0x800080},
        {"add p=0 draws nothing", 1, BLENDING_ADD, 0, 0xFFFFFF, 0x55000010, 0xFFFFFF, 0x55000010},
        {"subtract of black sets green and red low bits, clears byte 3", 1, BLENDING_SUBTRACT, 255, 0xFFFFFF, 0x12345678, 0,
         0x00355778},
        {"subtract 16-bit of black sets red's low bit", 0, BLENDING_SUBTRACT, 255, 0xFFFFFF, 0, 0, 0x0800},
        {"subtract 16-bit of black clears green's low bit", 0, BLENDING_SUBTRACT, 255, 0xFFFFFF, 0xFFFF, 0, 0xFFDF},
        {"subtract p=0 draws nothing", 1, BLENDING_SUBTRACT, 0, 0xFFFFFF, 0x12345678, 0, 0x12345678},
        {"modulate 255 x 255 keeps byte 3", 1, BLENDING_MODULATE, 0, 0xFFFFFF, 0x66FFFFFF, 0xFFFFFF, 0x66FEFEFE},
        {"modulate 16-bit full fields", 0, BLENDING_MODULATE, 0, 0xFFFFFF, 0xFFFF, 0xFFFF, Rgb565(30, 62, 30)},
        {"complement alpha of the tinted colour", 1, BLENDING_COMPLEMENT_ALPHA, 255, 0x808080, 0x33000000, 0xFFFFFF, 0x337E7E7E},
        {"complement alpha 16-bit p=255", 0, BLENDING_COMPLEMENT_ALPHA, 255, 0xFFFFFF, 0, 0, 0xFFFF},
        {"complement alpha p=0 unchanged", 1, BLENDING_COMPLEMENT_ALPHA, 0, 0xFFFFFF, 0x123456, 0, 0x123456},
        {"modulate alpha p=128", 1, BLENDING_MODULATE_ALPHA, 128, 0xFFFFFF, 0xC8C8C8, 0x808080, 0x969696},
        {"modulate alpha 16-bit p=255", 0, BLENDING_MODULATE_ALPHA, 255, 0xFFFFFF, Rgb565(20, 40, 20), Rgb565(16, 32, 16),
         Rgb565(10, 20, 10)},
        {"tint by the product table: 255 stays, blue 254", 1, BLENDING_REPLACE, 0, 0xFFFFFE, 0, 0x42FFFFFF, 0x42FFFFFE},
        {"tint black keeps byte 3", 1, BLENDING_REPLACE, 0, 0, 0, 0xAB123456, 0xAB000000},
        {"tint 16-bit fields stay in their width", 0, BLENDING_REPLACE, 0, 0x808080, 0, 0xFFFF, Rgb565(15, 31, 15)},
        {"16-bit colour bits above 15 are ignored", 0, BLENDING_REPLACE, 0, 0xFFFFFF, 0, 0xFFFF1234, 0x1234},
    };
    const TRIANGLE_VERTEX v[3] = {{0, 0}, {1, 0}, {0, 1}};
    for (const FlatCase& c : cases) {
        SCOPED_TRACE(c.what);
        Image dst = MakeImage(c.kind, 1, 1);
        Set(dst.get(), 0, 0, c.d);
        DrawState state({0, 0, 1, 1}, c.mode, c.p, c.bright);
        MemImgDraw_Triangle(dst.get(), nullptr, v, 0, nullptr, c.colour);
        EXPECT_EQ(Get(dst.get(), 0, 0), c.expected) << std::hex << Get(dst.get(), 0, 0);
    }
}

}  // namespace
