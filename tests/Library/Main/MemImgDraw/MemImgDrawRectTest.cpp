// Filled rectangles and lines: which pixels they cover (corner order, clipping, refusals, the
// 16-bit pair stores), the line's stepping and endpoint clipping, and closed outlines through the
// line list that touch each corner once.
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Main/Base/Simd.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <utility>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

using MemImgDrawFillTest = kovra_test::EngineTest;
using MemImgDrawLineTest = kovra_test::EngineTest;

using Points = std::set<std::pair<int, int>>;

// The pixels that differ from zero.
Points Drawn(const MEMIMG* image) {
    // Callers start from an all-zero image and draw a nonzero colour; a pixel written with 0 would
    // count as untouched here.
    Points out;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (Get(image, x, y) != 0) out.insert({x, y});
    return out;
}

// Right and bottom are exclusive, as in the rectangles passed to the fills: Box(1, 2, 4, 5) holds
// x 1..3 and y 2..4, nine pixels. A box without width or height gives an empty set.
Points Box(int left, int top, int right, int bottom) {
    Points out;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) out.insert({x, y});
    return out;
}

// The SSE2 and AVX2 forms of the 32-bit alpha and complement-alpha fills give the scalar fill's
// bytes, byte 3 kept, for every width (the steps' remainders included) and the parameter's ends.
TEST_F(MemImgDrawFillTest, WideInterpolatingFillsGiveTheScalarBytes) {
    // The fixed seed makes each run use the same trials, so a failure can be repeated.
    std::mt19937 rng(240);
    for (uint32_t mode : {BLENDING_ALPHA, BLENDING_COMPLEMENT_ALPHA})
        for (int trial = 0; trial < 60; ++trial) {
            // The first six trials of each mode take these values in turn, so the ends and the
            // middle are tested whatever the generator yields; later trials draw from 0..255.
            const int special[] = {1, 127, 128, 240, 254, 0};
            const int p = trial < 6 ? special[trial] : static_cast<int>(rng() % 256);
            // With the left edge at 1 and a width of at most 21, the fill ends by column 21 of 24
            // and row 2 of 4. Column 0, the last columns and the last row therefore show any write
            // past the edges.
            const int width = 1 + static_cast<int>(rng() % 21), height = 1 + static_cast<int>(rng() % 3);
            const uint32_t colour = static_cast<uint32_t>(rng()), bright = rng() % 2 ? 0xFFFFFF : static_cast<uint32_t>(rng()) & 0xFFFFFF;
            Image scalar = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 4);
            FillRandom(scalar.get(), rng);
            const win::RECT rect{1, 0, 1 + width, height};
            // Both copies are taken before the scalar fill, because these modes mix with what is
            // already there and all three fills must start from the same pixels.
            Image wide[2] = {Copy(scalar.get()), Copy(scalar.get())};
            DrawState state({0, 0, 24, 4}, mode, p, bright);
            {
                // The block confines the scalar level to this one fill, which supplies the
                // expected bytes.
                Level at(MEMIMGDRAW_LEVEL_SCALAR);
                MemImgDraw_FillRect(scalar.get(), &rect, colour);
            }
            for (int i = 0; i < 2; ++i) {
                const int level = i == 0 ? SIMD_LEVEL_SSE2 : SIMD_LEVEL_AVX2;
                // A level that does not take effect is skipped; otherwise another form would be
                // compared under its name.
                if (Simd_SetLevel(level) != level) continue;
                MemImgDraw_FillRect(wide[i].get(), &rect, colour);
                EXPECT_TRUE(SamePixels(wide[i].get(), scalar.get()))
                    << "mode " << mode << " p " << p << " width " << width << " level " << level << "\nwide:\n"
                    << Dump(wide[i].get()) << "scalar:\n"
                    << Dump(scalar.get());
            }
            // The level is global state that outlives the trial, so the best one is put back for
            // whatever runs next.
            Simd_SetLevel(Simd_GetBestLevel());
        }
}

TEST_F(MemImgDrawFillTest, CoversTheOrderedRectangleInsideTheDrawArea) {
    struct Case {
        const char* what;
        bool null;
        win::RECT rect;
        win::RECT area;
        Points expected;
    };
    // The corners are put in order first, then cut to the area: {-3, -3, 20, 20} in {2, 1, 5, 4}
    // leaves x 2..4 and y 1..3. Equal edges cover nothing, even with a height of 6.
    const Case cases[] = {
        {"plain", false, {1, 2, 4, 5}, {0, 0, 8, 6}, Box(1, 2, 4, 5)},
        {"reversed corners", false, {4, 5, 1, 2}, {0, 0, 8, 6}, Box(1, 2, 4, 5)},
        {"clipped by the area", false, {-3, -3, 20, 20}, {2, 1, 5, 4}, Box(2, 1, 5, 4)},
        {"wholly outside", false, {6, 0, 8, 6}, {0, 0, 5, 6}, {}},
        {"equal left and right", false, {3, 0, 3, 6}, {0, 0, 8, 6}, {}},
        {"null fills the area", true, {}, {1, 1, 7, 5}, Box(1, 1, 7, 5)},
    };
    for (int kind : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Image dst = MakeImage(kind, 8, 6);
            DrawState state(c.area);
            MemImgDraw_FillRect(dst.get(), c.null ? nullptr : &c.rect, 0xABCD);
            EXPECT_EQ(Drawn(dst.get()), c.expected);
            // Drawn only tells zero from nonzero, so the stored value is checked separately.
            // 0xABCD fits in 16 bits and reads back the same from both kinds.
            for (const auto& [x, y] : c.expected) EXPECT_EQ(Get(dst.get(), x, y), 0xABCDu);
        }
    }
}

TEST_F(MemImgDrawFillTest, SixteenBitRowsOfEveryWidthAndOffsetStopAtTheirEdge) {
    // Pair stores from odd and even columns, odd widths ending in a single store, through a
    // sub-view: the guard columns on either side stay untouched.
    for (int left = 0; left < 2; ++left) {
        for (int width = 1; width <= 6; ++width) {
            Image whole = MakeImage(0, 10, 3);
            Image view = SubView(whole, 1, 0, 8, 3);
            DrawState state({0, 0, 8, 3});
            const win::RECT rect{left, 0, left + width, 3};
            MemImgDraw_FillRect(view.get(), &rect, 0xF00F);
            // The view begins at column 1 of the whole image, so expected columns shift by one.
            // Reading the whole image, not the view, brings the guard columns into the comparison.
            EXPECT_EQ(Drawn(whole.get()), Box(left + 1, 0, left + 1 + width, 3)) << left << " " << width;
        }
    }
}

TEST_F(MemImgDrawFillTest, RefusesPaletteAndAlphaDestinations) {
    for (int kind : {MEMIMGDRAW_SOURCE_32_ALPHA, MEMIMGDRAW_SOURCE_32_PALETTE, MEMIMGDRAW_SOURCE_16_ALPHA,
                     MEMIMGDRAW_SOURCE_16_PALETTE}) {
        Image dst = MakeSource(kind, 4, 4);
        DrawState state({0, 0, 4, 4});
        // The null rectangle asks for the full area and the colour has every bit set, so any store
        // at all would show.
        MemImgDraw_FillRect(dst.get(), nullptr, 0xFFFFFFFF);
        EXPECT_TRUE(Drawn(dst.get()).empty()) << SourceName(kind);
    }
}

TEST_F(MemImgDrawLineTest, StepsAndClipsItsEndpoints) {
    struct Case {
        int x1, y1, x2, y2;
        Points expected;
    };
    // The end point is left out, so a line has as many pixels as its longer axis has steps. The
    // other axis rounds down: from (0, 0) to (4, 2), y is x * 2 / 4, giving 0, 0, 1, 1. When the
    // end lies beyond the area, as with x 105, the last column inside, 99, is still drawn.
    const Case cases[] = {
        {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
        {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},
        {5, 5, 5, 5, {}},
        {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {0, 0, 2, 5, {{0, 0}, {0, 1}, {0, 2}, {1, 3}, {1, 4}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {-10, 5, 5, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}}},
        {95, 5, 105, 5, {{95, 5}, {96, 5}, {97, 5}, {98, 5}, {99, 5}}},
        {5, -5, 5, 3, {{5, 0}, {5, 1}, {5, 2}}},
        {-100, 50, 50, -100, {{0, 0}}},       // the box meets the area, the line does not
        {100, 0, 150, 50, {}},                // trivially rejected
        {0, -1, 99, -1, {}},
    };
    for (int kind : {0, 1}) {
        for (const Case& c : cases) {
            Image dst = MakeImage(kind, 100, 100);
            DrawState state({0, 0, 100, 100}, BLENDING_ADD, 255);
            // Adding 1 shows that each pixel was changed once.
            MemImgDraw_Line(dst.get(), c.x1, c.y1, c.x2, c.y2, 1);
            EXPECT_EQ(Drawn(dst.get()), c.expected) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
            for (const auto& [x, y] : c.expected) EXPECT_EQ(Get(dst.get(), x, y), 1u);
        }
    }
}

TEST_F(MemImgDrawLineTest, ExtremeCoordinatesClipWithoutOverflow) {
    Image dst = MakeImage(1, 20, 20);
    DrawState state({0, 0, 20, 20});
    // The distance between these ends does not fit in an int, so the clipping cannot take it in 32
    // bits. The second line also runs upwards, from the large end to the small.
    MemImgDraw_Line(dst.get(), INT_MIN, 7, INT_MAX, 7, 9);
    MemImgDraw_Line(dst.get(), 3, INT_MAX, 3, INT_MIN, 9);
    Points expected = Box(0, 7, 20, 8);
    // Row 7 of this column is already in the set from the horizontal line, and the set keeps it
    // once.
    for (int y = 0; y < 20; ++y) expected.insert({3, y});
    EXPECT_EQ(Drawn(dst.get()), expected);
}

TEST_F(MemImgDrawLineTest, DrawsIntoAlphaImagesAndRefusesPalettes) {
    Image alpha16 = MakeSource(MEMIMGDRAW_SOURCE_16_ALPHA, 4, 2);
    Image alpha32 = MakeSource(MEMIMGDRAW_SOURCE_32_ALPHA, 4, 2);
    Image palette = MakeSource(MEMIMGDRAW_SOURCE_32_PALETTE, 4, 2);
    DrawState state({0, 0, 4, 2});
    // The end at x 4 is outside the area and is the pixel a line omits, so all four columns of row
    // 1 are drawn.
    for (MEMIMG* dst : {alpha16.get(), alpha32.get(), palette.get()}) MemImgDraw_Line(dst, 0, 1, 4, 1, 0x12345678);
    // 16-bit alpha pixels take the colour in their RGB565 half, their alpha byte untouched.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(Get(alpha16.get(), x, 1), 0x5678u);
        EXPECT_EQ(Get(alpha32.get(), x, 1), 0x12345678u);
    }
    EXPECT_EQ(Drawn(alpha16.get()), Box(0, 1, 4, 2));
    EXPECT_TRUE(Drawn(palette.get()).empty());
}

TEST_F(MemImgDrawLineTest, ListOutlineTouchesEachCornerOnce) {
    // The graphics core's one-pixel box outline of (2, 1, 7, 5), drawn adding 1 in blue.
    const int x1 = 2, y1 = 1, x2 = 7, y2 = 5;
    // Each line leaves out its end, which is the start of the next one. The lines give 4, 3, 4 and
    // 3 pixels, 14 in all, the same as the 5 x 4 box less its 3 x 2 inside.
    const MEMIMGDRAW_LINE box[] = {
        {x1, y1, x2 - 1, y1, 1, 255}, {x2 - 1, y1, x2 - 1, y2 - 1, 1, 255},
        {x2 - 1, y2 - 1, x1, y2 - 1, 1, 255}, {x1, y2 - 1, x1, y1, 1, 255}};
    Image dst = MakeImage(1, 10, 8);
    DrawState state({0, 0, 10, 8}, BLENDING_ADD, 255);
    MemImgDraw_LineList(dst.get(), box, 4);
    // A count of zero or below must draw nothing; another pass over the outline would raise its
    // pixels to 2 and fail the last check.
    MemImgDraw_LineList(dst.get(), box, 0);
    MemImgDraw_LineList(dst.get(), box, -1);
    Points frame = Box(x1, y1, x2, y2);
    for (const auto& p : Box(x1 + 1, y1 + 1, x2 - 1, y2 - 1)) frame.erase(p);
    EXPECT_EQ(Drawn(dst.get()), frame);
    for (const auto& [x, y] : frame) EXPECT_EQ(Get(dst.get(), x, y), 1u) << x << "," << y;
}

}  // namespace
