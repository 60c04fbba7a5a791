// The rotated blit: where the turned source lands (no turn, a quarter turn, a negative scale, odd
// widths), the box it walks, the mirrored draw through the four-corner draw, the draws that draw
// nothing, the row-table guard, and the per-pixel rules of its loops on single pixels.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawRotated.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

constexpr uint32_t kUntouched = 0x00ABCDEFu;

using Where = std::function<std::pair<int, int>(int, int)>;

// The source pixel that destination pixel (x, y) shows inside [left, right] x [top, bottom]:
// at(x - left, y - top); none elsewhere.
Where Inside(int left, int top, int right, int bottom, std::function<std::pair<int, int>(int, int)> at) {
    return [=](int x, int y) { return x >= left && x <= right && y >= top && y <= bottom ? at(x - left, y - top) : std::pair{-1, -1}; };
}

using MemImgDrawRotatedBltTest = kovra_test::EngineTest;

}  // namespace

// Where the turned source lands, centred at (10, 10): every destination pixel is the source
// pixel that the case names, or untouched.
TEST_F(MemImgDrawRotatedBltTest, WhereTheTurnedSourceLands) {
    const float quarter = 3.1415927f / 2.0f;  // as the game computes it in float
    struct Case {
        const char* what;
        int width;
        float angle, scale;
        int areaRight;
        Where where;
    } cases[] = {
        // Pixel (2, 1) on the centre.
        {"no turn: x 8..11, y 9..10", 4, 0.0f, 1.0f, 24, Inside(8, 9, 11, 10, [](int c, int r) { return std::pair{c, r}; })},
        {"3 wide: the middle column on x 10", 3, 0.0f, 1.0f, 24, Inside(9, 9, 11, 10, [](int c, int r) { return std::pair{c, r}; })},
        {"quarter turn: 2 wide, 4 high, the right edge at the bottom", 4, quarter, 1.0f, 24,
         Inside(10, 8, 11, 11, [](int c, int r) { return std::pair{r, 1 - c}; })},
        {"negative scale: a half turn about the centre pixel", 4, 0.0f, -1.0f, 24,
         Inside(9, 10, 12, 11, [](int c, int r) { return std::pair{3 - c, 1 - r}; })},
        {"scale 2, clipped at x 11", 4, 0.0f, 2.0f, 11, Inside(6, 8, 10, 11, [](int c, int r) { return std::pair{c / 2, r / 2}; })},
    };
    for (const Case& c : cases) {
        DrawState state({0, 0, c.areaRight, 20});
        Image src = NumberedSource(c.width, 2);
        Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched);
        MemImgDraw_RotatedBlt(dst.get(), src.get(), 10, 10, c.angle, c.scale, 0, 0, nullptr);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                const auto [sx, sy] = c.where(x, y);
                const uint32_t want = sx >= 0 && sy >= 0 ? Get(src.get(), sx, sy) : kUntouched;
                ASSERT_EQ(Get(dst.get(), x, y), want) << c.what << " at " << x << "," << y << "\n" << Dump(dst.get());
            }
    }
}

// The box walked for the 4 x 2 source at (10, 10): x 6..15, y 7..14, two pixels before the
// corners and three beyond.
TEST_F(MemImgDrawRotatedBltTest, TheBoxReachesPastTheCorners) {
    DrawState state({0, 0, 24, 20});
    Image src = NumberedSource(4, 2);
    Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched);
    MEMIMGDRAW_ROTATION r;
    ASSERT_EQ(MemImgDraw_Rotation_SetUp(dst.get(), src.get(), 10, 10, 0.0f, 1.0f, 0, nullptr, &r), MEMIMGDRAW_ROTATION_WALK);
    EXPECT_EQ(r.box.left, 6);
    EXPECT_EQ(r.box.top, 7);
    EXPECT_EQ(r.box.right, 16);
    EXPECT_EQ(r.box.bottom, 15);
}

// A mirrored draw goes to the four-corner draw with the corners swapped left for right: the 4 x 2
// source at (10, 10) covers x 9..12 (one column right of the unmirrored 8..11, the four-corner
// draw's mirrored coverage), source column 0 on x 12; the transparent flag and the blend image go
// with it, at both levels.
TEST_F(MemImgDrawRotatedBltTest, MirrorDrawsThroughTheFourCornerDraw) {
    const Where mirrored = Inside(9, 9, 12, 10, [](int c, int r) { return std::pair{3 - c, r}; });
    Image src = NumberedSource(4, 2);
    src->body->transparentColor = Get(src.get(), 1, 0);
    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 4, 2);
    for (int level : {MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_REFERENCE}) {
        Level at(level);
        DrawState state({0, 0, 24, 20});
        for (int transparent : {0, 1}) {
            Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched);
            MemImgDraw_RotatedBlt(dst.get(), src.get(), 10, 10, 0.0f, 1.0f, transparent, 1, nullptr);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 24; ++x) {
                    const auto [sx, sy] = mirrored(x, y);
                    const bool drawn = sx >= 0 && !(transparent && sx == 1 && sy == 0);
                    ASSERT_EQ(Get(dst.get(), x, y), drawn ? Get(src.get(), sx, sy) : kUntouched)
                        << "level " << level << " flag " << transparent << " at " << x << "," << y << "\n" << Dump(dst.get());
                }
        }
        // A blend image of weight 0 everywhere leaves every pixel; refused pairs draw nothing.
        Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched);
        MemImgDraw_RotatedBlt(dst.get(), src.get(), 10, 10, 0.0f, 1.0f, 0, 1, blend.get());
        EXPECT_TRUE(SamePixels(dst.get(), FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched).get())) << Dump(dst.get());
        Image wrongKind = FilledImage(MEMIMG_COLOR_KIND_RGB565, 24, 20, 0x1234);
        MemImgDraw_RotatedBlt(wrongKind.get(), src.get(), 10, 10, 0.0f, 1.0f, 0, 1, nullptr);
        EXPECT_TRUE(SamePixels(wrongKind.get(), FilledImage(MEMIMG_COLOR_KIND_RGB565, 24, 20, 0x1234).get()));
    }
}

// Draws that draw nothing: scale 0, a source without width or height, a box outside the draw
// area, unlike colour kinds, a destination with alpha, a source taller than the row tables, a
// blend image smaller than the source, modes 5-9.
TEST_F(MemImgDrawRotatedBltTest, DrawsThatDrawNothing) {
    Image src = NumberedSource(4, 2);
    Image empty = SubView(src, 0, 0, 0, 2), flat = SubView(src, 0, 0, 4, 0);
    Image tall = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 1, MEMIMGDRAW_ROTATED_MAX_ROWS + 1);
    Image smallBlend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 3, 2);
    Image alphaDst;
    MemImg_Create(alphaDst.get(), 24, 20, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 1, 0, nullptr);
    struct Case {
        const char* what;
        MEMIMG* destination;  // null: a fresh 32-bit one
        MEMIMG* source;
        float scale;
        int x;
        MEMIMG* blend;
        uint32_t mode;
    } cases[] = {
        {"scale 0", nullptr, src.get(), 0.0f, 10, nullptr, BLENDING_REPLACE},
        {"width 0", nullptr, empty.get(), 1.0f, 10, nullptr, BLENDING_REPLACE},
        {"height 0", nullptr, flat.get(), 1.0f, 10, nullptr, BLENDING_REPLACE},
        {"outside", nullptr, src.get(), 1.0f, 40, nullptr, BLENDING_REPLACE},
        {"taller than the row tables", nullptr, tall.get(), 1.0f, 10, nullptr, BLENDING_REPLACE},
        {"small blend image", nullptr, src.get(), 1.0f, 10, smallBlend.get(), BLENDING_REPLACE},
        {"mode 5", nullptr, src.get(), 1.0f, 10, nullptr, 5},
        {"mode 9", nullptr, src.get(), 1.0f, 10, nullptr, 9},
        {"mode 12", nullptr, src.get(), 1.0f, 10, nullptr, 12},
    };
    for (const Case& c : cases) {
        DrawState state({0, 0, 24, 20}, c.mode);
        Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched);
        Image before = Copy(dst.get());
        MemImgDraw_RotatedBlt(dst.get(), c.source, c.x, 10, 0.3f, c.scale, 0, 0, c.blend);
        EXPECT_TRUE(SamePixels(dst.get(), before.get())) << c.what << "\n" << Dump(dst.get());
    }
    DrawState state({0, 0, 24, 20});
    Image sixteen = FilledImage(MEMIMG_COLOR_KIND_RGB565, 24, 20, 0x1234);
    MemImgDraw_RotatedBlt(sixteen.get(), src.get(), 10, 10, 0.0f, 1.0f, 0, 0, nullptr);
    EXPECT_EQ(Get(sixteen.get(), 10, 10), 0x1234u);
    std::memset(alphaDst->pixels, 0, static_cast<size_t>(alphaDst->body->pitch) * 20);
    MemImgDraw_RotatedBlt(alphaDst.get(), src.get(), 10, 10, 0.0f, 1.0f, 0, 0, nullptr);
    EXPECT_EQ(Get(alphaDst.get(), 10, 10), 0u);

    // The tallest source the tables hold is drawn.
    Image tallest = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 1, MEMIMGDRAW_ROTATED_MAX_ROWS);
    Set(tallest.get(), 0, MEMIMGDRAW_ROTATED_MAX_ROWS / 2, 0x00123456u);
    Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched);
    MemImgDraw_RotatedBlt(dst.get(), tallest.get(), 10, 10, 0.0f, 1.0f, 0, 0, nullptr);
    EXPECT_EQ(Get(dst.get(), 10, 10), 0x00123456u);
}

// The loops' rules on one pixel: a 1 x 1 source drawn at the centre of a 3 x 3 destination.
TEST_F(MemImgDrawRotatedBltTest, PixelRules) {
    struct Case {
        const char* what;
        int source;  // MEMIMGDRAW_SOURCE_*
        uint32_t pixel;  // stored source pixel (palette sources: index 0 with this entry)
        uint32_t key;
        int transparent;
        uint32_t mode;
        int p;
        uint32_t bright;
        int blendByte;  // -1: no blend image
        uint32_t before, after;
    } cases[] = {
        {"alpha 128, mode 1, flag", MEMIMGDRAW_SOURCE_32_ALPHA, 0x80C8C8C8, 0, 1, BLENDING_ALPHA, 128, 0xFFFFFF, -1, 0, 0x00323232},
        {"alpha 128, mode 1, no flag", MEMIMGDRAW_SOURCE_32_ALPHA, 0x80C8C8C8, 0, 0, BLENDING_ALPHA, 128, 0xFFFFFF, -1, 0, 0x00323232},
        {"alpha 255, mode 1, flag", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFC8C8C8, 0, 1, BLENDING_ALPHA, 128, 0xFFFFFF, -1, 0, 0x00646464},
        {"alpha 255, mode 1, no flag", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFC8C8C8, 0, 0, BLENDING_ALPHA, 128, 0xFFFFFF, -1, 0, 0x00636363},
        {"alpha 255, mode 0, flag: whole word", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFC8C8C8, 0, 1, BLENDING_REPLACE, 255, 0xFFFFFF, -1, 0,
         0xFFC8C8C8},
        {"alpha 255, mode 0, no flag", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFC8C8C8, 0, 0, BLENDING_REPLACE, 255, 0xFFFFFF, -1, 0, 0x00C7C7C7},
        {"alpha 0, mode 4, flag: black", MEMIMGDRAW_SOURCE_32_ALPHA, 0x00FFFFFF, 0, 1, BLENDING_MODULATE, 255, 0xFFFFFF, -1, 0x11223344,
         0x11000000},
        {"16-bit alpha 0, mode 4, flag: black", MEMIMGDRAW_SOURCE_16_ALPHA, 0x0000FFFF, 0, 1, BLENDING_MODULATE, 255, 0xFFFFFF, -1,
         0xFFFF, 0},
        {"alpha 0, mode 1, flag: left", MEMIMGDRAW_SOURCE_32_ALPHA, 0x00FFFFFF, 0, 1, BLENDING_ALPHA, 200, 0xFFFFFF, -1, 0x11223344,
         0x11223344},
        {"T 128, mode 1 at 255", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00C8C8C8, 0, 0, BLENDING_ALPHA, 255, 0xFFFFFF, 128, 0, 0x00646464},
        {"T 128, mode 1 at 254", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00C8C8C8, 0, 0, BLENDING_ALPHA, 254, 0xFFFFFF, 128, 0, 0x00636363},
        {"palette, mode 3 at 0", MEMIMGDRAW_SOURCE_32_PALETTE, 0x00FFFFFF, 0, 0, BLENDING_SUBTRACT, 0, 0xFFFFFF, -1, 0, 0x00010100},
        {"16-bit palette, mode 3 at 0", MEMIMGDRAW_SOURCE_16_PALETTE, 0xFFFF, 0, 0, BLENDING_SUBTRACT, 0, 0xFFFFFF, -1, 0, 0x0800},
        {"direct, mode 3 at 0", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0, 0, BLENDING_SUBTRACT, 0, 0xFFFFFF, -1, 0, 0},
        {"key with byte 3 clear: skipped", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FF0000, 0x00FF0000, 1, BLENDING_REPLACE, 255, 0xFFFFFF, -1,
         kUntouched, kUntouched},
        {"key with byte 3 set: drawn", MEMIMGDRAW_SOURCE_32_DIRECT, 0xFFFF0000, 0x00FF0000, 1, BLENDING_REPLACE, 255, 0xFFFFFF, -1,
         kUntouched, 0xFFFF0000},
        {"palette index of the key: skipped", MEMIMGDRAW_SOURCE_32_PALETTE, 0x00FFFFFF, 0, 1, BLENDING_REPLACE, 255, 0xFFFFFF, -1,
         kUntouched, kUntouched},
        {"bright 128 on 255", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0, 0, BLENDING_REPLACE, 255, 0x808080, -1, 0, 0x00808080},
        {"mode 10 at 255, 0 over 10", MEMIMGDRAW_SOURCE_32_DIRECT, 0, 0, 0, BLENDING_COMPLEMENT_ALPHA, 255, 0xFFFFFF, -1, 0x000A0A0A,
         0x00FEFEFE},
        {"16-bit mode 11 green, 7 and 9", MEMIMGDRAW_SOURCE_16_ALPHA, 0x00FF0000 | 9 << 5, 0, 0, BLENDING_MODULATE_ALPHA, 255, 0xFFFFFF,
         -1, 7 << 5, 1 << 5},
    };
    for (const Case& c : cases) {
        if (!MemImgDraw_ModeTables[MemImgDraw_ModeIndex(c.mode)]) continue;  // a mode not built yet
        const int kind = ColourKindOf(c.source);
        Image src = MakeSource(c.source, 1, 1, c.key);
        if (IsPalette(c.source)) {
            SetPalette(src.get(), 0, c.pixel);
            Set(src.get(), 0, 0, 0);
        } else {
            Set(src.get(), 0, 0, c.pixel);
        }
        Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 1, 1);
        Set(blend.get(), 0, 0, static_cast<uint32_t>(c.blendByte));
        Image dst = FilledImage(kind, 3, 3, c.before);
        for (int level = MEMIMGDRAW_LEVEL_FAST; level <= MEMIMGDRAW_LEVEL_REFERENCE; ++level) {
            Level at(level);
            DrawState state({0, 0, 3, 3}, c.mode, c.p, c.bright);
            Set(dst.get(), 1, 1, c.before);
            MemImgDraw_RotatedBlt(dst.get(), src.get(), 1, 1, 0.0f, 1.0f, c.transparent, 0, c.blendByte >= 0 ? blend.get() : nullptr);
            EXPECT_EQ(Get(dst.get(), 1, 1), c.after) << c.what << " level " << level;
            EXPECT_EQ(Get(dst.get(), 0, 0), c.before) << c.what << " level " << level;
        }
    }
}
