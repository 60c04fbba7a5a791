// The four-corner draw: which pixels a shape covers and with which texel (scaled, mirrored, the
// extra column), the box early return, the diagonal worked twice, refusals and degenerate
// triangles, the parameter shortcuts, per-mode values on one pixel in every family, and random
// shapes in every mode, variant and family against the two reference triangles.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawTriangle.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

using MemImgDrawQuadBltTest = kovra_test::EngineTest;

// Destinations are filled with this before a draw, so a pixel that still holds it counts as not
// drawn. A source used with it must not contain the same value, or a drawn pixel would pass for an
// untouched one.
constexpr uint32_t kUntouched = 0x00ABCDEFu;
// Serves both as a white 32-bit pixel and as the bright value that means no tint.
constexpr uint32_t kWhite = 0xFFFFFF;

// Maps the loop index 0 to MEMIMGDRAW_MODE_COUNT - 1 to the blending values, which have a gap:
// modes 5 to 9 draw nothing. If the count grew without a new entry here, the language would fill
// the slot with 0 and the random test would silently repeat that mode.
const uint32_t kModes[MEMIMGDRAW_MODE_COUNT] = {BLENDING_REPLACE, BLENDING_ALPHA, BLENDING_ADD, BLENDING_SUBTRACT,
                                                 BLENDING_MODULATE, BLENDING_COMPLEMENT_ALPHA, BLENDING_MODULATE_ALPHA};

// Every destination pixel is the source pixel at(x, y) names, or untouched where it names none.
void ExpectPicture(const MEMIMG* dst, const MEMIMG* src, const std::function<std::pair<int, int>(int, int)>& at, const char* what) {
    for (int y = 0; y < dst->height; ++y)
        for (int x = 0; x < dst->width; ++x) {
            // Only the first number of the pair decides: a negative sx marks the pixel as
            // uncovered, and sy is then ignored.
            const auto [sx, sy] = at(x, y);
            // A failed ASSERT leaves this helper but not the calling test, which goes on with its
            // next shape. Checking untouched pixels as well catches draws that spill over the
            // expected edge.
            ASSERT_EQ(Get(dst, x, y), sx >= 0 ? Get(src, sx, sy) : kUntouched) << what << " at " << x << "," << y << "\n" << Dump(dst);
        }
}

}  // namespace

// Corners are x, y pairs for the source's top left, top right, bottom left and bottom right, in
// that order. Each shape is compared with a texel rule worked out by hand, not with another
// drawing routine.
TEST_F(MemImgDrawQuadBltTest, CoverageAndTexels) {
    DrawState state({0, 0, 16, 12});
    Image src = NumberedSource(4, 3);
    // Three source rows over eight destination rows make a step of 3/8 from y = 1. Row 3 is at
    // 0.75 and still shows source row 0, row 4 is at 1.125 and shows row 1, row 7 is at 2.25 and
    // shows row 2.
    const auto rowOf = [](int y) { return y <= 3 ? 0 : (y <= 6 ? 1 : 2); };  // rows 1-3, 4-6, 7-8

    // 4 x 3 onto x 2..10, y 1..9: columns 2-9 in pairs, rows 1-8.
    Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 16, 12, kUntouched);
    // Eight columns for four texels is a step of 1/2, so x = 9 gives (9 - 2) / 2 = 3, the last
    // texel. Column 10 and row 9 would land one past the source and stay untouched.
    const int32_t upright[8] = {2, 1, 10, 1, 2, 9, 10, 9};
    MemImgDraw_QuadBlt(dst.get(), src.get(), upright, 0, nullptr);
    ExpectPicture(dst.get(), src.get(), [&](int x, int y) {
        return x >= 2 && x <= 9 && y >= 1 && y <= 8 ? std::pair{(x - 2) / 2, rowOf(y)} : std::pair{-1, -1};
    }, "upright");

    // The rotated blit's mirrored order: columns 3-10, source column 0 on column 10.
    dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 16, 12, kUntouched);
    // Swapping left and right corners makes the source run backwards, and the open end moves with
    // it. Column 10 is texel 0 and column 3 is texel 3, while column 2 would be texel 4 and is
    // left out. The covered columns are therefore one further right than in the upright draw over
    // the same two x values.
    const int32_t mirrored[8] = {10, 1, 2, 1, 10, 9, 2, 9};
    MemImgDraw_QuadBlt(dst.get(), src.get(), mirrored, 0, nullptr);
    ExpectPicture(dst.get(), src.get(), [&](int x, int y) {
        return x >= 3 && x <= 10 && y >= 1 && y <= 8 ? std::pair{(10 - x) / 2, rowOf(y)} : std::pair{-1, -1};
    }, "mirrored");

    // A 3-wide source over x 1..8 fills columns 1-8, the last three with column 2; at scale 1 the
    // columns x1..x2-1 exactly.
    Image narrow = NumberedSource(3, 2);
    dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 16, 12, kUntouched);
    // The exact step is 3/7 of a texel. Columns 1 to 7 fall at 0, 0.43, 0.86, 1.29, 1.71, 2.14 and
    // 2.57, and column 8 at exactly 3, past the last texel. The draw still covers column 8 and
    // repeats texel 2 there, and the expected table records that.
    const int32_t stretched[8] = {1, 0, 8, 0, 1, 2, 8, 2};
    MemImgDraw_QuadBlt(dst.get(), narrow.get(), stretched, 0, nullptr);
    // Indexed by x - 1, since the shape begins at column 1.
    const int columnAt[8] = {0, 0, 0, 1, 1, 2, 2, 2};
    ExpectPicture(dst.get(), narrow.get(), [&](int x, int y) {
        return x >= 1 && x <= 8 && y <= 1 ? std::pair{columnAt[x - 1], y} : std::pair{-1, -1};
    }, "3 wide over 1..8");
    // A fresh background is needed for each shape, as pixels left from the one before would hide a
    // missing or surplus draw.
    dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 16, 12, kUntouched);
    // With a step of exactly 1 there is no extra column: x 5 to 8 fills columns 5, 6 and 7 only.
    const int32_t same[8] = {5, 4, 8, 4, 5, 6, 8, 6};
    MemImgDraw_QuadBlt(dst.get(), narrow.get(), same, 0, nullptr);
    ExpectPicture(dst.get(), narrow.get(), [&](int x, int y) {
        return x >= 5 && x <= 7 && y >= 4 && y <= 5 ? std::pair{x - 5, y - 4} : std::pair{-1, -1};
    }, "scale 1");
}

// Shapes whose box (widened by 2 before and 4 beyond) misses the draw area draw nothing; the
// triangles could not have drawn there either, so a shape touching the area draws as usual.
TEST_F(MemImgDrawQuadBltTest, BoxOutsideTheAreaDrawsNothing) {
    Image src = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4, 0x123456);
    // The first four shapes sit exactly on the limit for the area 2..20 by 2..16. The first ends
    // at x = -2, and -2 + 4 = 2 is the area's left edge; the third begins at 22, and 22 - 2 = 20
    // is its right edge. In the last shape, widening by 4 in 32-bit arithmetic would pass
    // INT32_MAX and could wrap round to look as if it touched the area.
    const int32_t shapes[][8] = {
        {-6, 2, -2, 2, -6, 6, -2, 6},        // box right on the area's left
        {4, -6, 8, -6, 4, -2, 8, -2},        // box bottom on the area's top
        {22, 2, 26, 2, 22, 6, 26, 6},        // box left on the area's right
        {4, 18, 8, 18, 4, 22, 8, 22},        // box top on the area's bottom
        {INT32_MAX, 0, INT32_MAX, 4, INT32_MAX - 4, 0, INT32_MAX - 4, 4},  // far out: nothing overflows
    };
    for (const auto& corners : shapes) {
        // The area is smaller than the 24 by 20 destination, so a draw that ignores the area still
        // lands in memory the comparison covers.
        DrawState state({2, 2, 20, 16});
        Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched);
        MemImgDraw_QuadBlt(dst.get(), src.get(), corners, 0, nullptr);
        EXPECT_TRUE(SamePixels(dst.get(), FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 24, 20, kUntouched).get())) << corners[0] << "," << corners[1];
    }
}

// Blending modes work the shared diagonal twice: grey 200 at p = 128 over black gives 100 inside
// and 150 on the diagonal from corner 1 to corner 2.
TEST_F(MemImgDrawQuadBltTest, DiagonalIsBlendedTwice) {
    // At p = 128 the first pass takes black to 100, and the second goes half of the remaining way
    // to 200, which is 150.
    DrawState state({0, 0, 6, 6}, BLENDING_ALPHA, 128);
    Image src = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4, 0xC8C8C8);
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 6, 6);
    // The shared edge runs from (4, 0) to (0, 4). Both ends lie outside the covered square, so the
    // doubled pixels are (1, 3), (2, 2) and (3, 1).
    const int32_t corners[8] = {0, 0, 4, 0, 0, 4, 4, 4};
    MemImgDraw_QuadBlt(dst.get(), src.get(), corners, 0, nullptr);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // The outside test has to come first, because (4, 0) and (0, 4) also satisfy x + y ==
            // 4 but are not drawn.
            const uint32_t want = x >= 4 || y >= 4 ? 0 : (x + y == 4 ? 0x969696u : 0x646464u);
            EXPECT_EQ(Get(dst.get(), x, y), want) << x << "," << y << "\n" << Dump(dst.get());
        }
}

// Refused pairs and degenerate shapes draw nothing; a degenerate triangle skips only itself.
TEST_F(MemImgDrawQuadBltTest, RefusalsAndDegenerateTriangles) {
    const int32_t square[8] = {0, 0, 4, 0, 0, 4, 4, 4};
    Image src32 = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4, kWhite), src16 = FilledImage(MEMIMG_COLOR_KIND_RGB565, 4, 4, 0xFFFF);
    Image alphaDst, paletteDst;
    // The two flags after the colour kind are palette and alpha. Here only alpha is set, in the
    // next image only the palette, so each refusal is tested by itself with colour kinds that
    // match.
    MemImg_Create(alphaDst.get(), 6, 6, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 1, 0, nullptr);
    MemImg_Create(paletteDst.get(), 6, 6, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 1, 0, 0, nullptr);
    // Both images are GRAY8, so this pair is refused for the kind itself and not for a mismatch.
    Image gray = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 4, 4), grayDst = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 6, 6);
    Image sixteen = MakeImage(MEMIMG_COLOR_KIND_RGB565, 6, 6), plain = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 6, 6);
    const struct Case {
        const char* what;
        MEMIMG* dst;
        MEMIMG* src;
    } cases[] = {
        {"32-bit onto 16-bit", sixteen.get(), src32.get()},
        {"16-bit onto 32-bit", plain.get(), src16.get()},
        {"destination with alpha", alphaDst.get(), src32.get()},
        {"destination with a palette", paletteDst.get(), src32.get()},
        {"colour kind 2", grayDst.get(), gray.get()},
    };
    DrawState state({0, 0, 6, 6});
    for (const Case& c : cases) {
        // Clears all six rows by pitch, so the copy taken next starts from known bytes and a white
        // source drawn by mistake would show.
        std::memset(c.dst->pixels, 0, static_cast<size_t>(c.dst->body->pitch) * 6);
        Image before = Copy(c.dst);
        MemImgDraw_QuadBlt(c.dst, c.src, square, 0, nullptr);
        EXPECT_TRUE(SamePixels(c.dst, before.get())) << c.what << "\n" << Dump(c.dst);
    }

    // Four collinear corners draw nothing; with corners 0, 1, 2 collinear only triangle B draws.
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 12, 8);
    // All four points lie on y = x, so both triangles have no area and neither may draw.
    const int32_t line[8] = {0, 0, 2, 2, 4, 4, 6, 6};
    MemImgDraw_QuadBlt(dst.get(), src32.get(), line, 0, nullptr);
    EXPECT_EQ(Checksum(dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 12, 8).get())) << Dump(dst.get());
    // Corners 0, 1 and 2 share y = 0, which leaves the first triangle without area. The second,
    // from corners 1, 2 and 3, still has the point (6, 6) and must be drawn: one empty triangle
    // may not end the whole draw.
    const int32_t halfLine[8] = {0, 0, 4, 0, 8, 0, 6, 6};
    MemImgDraw_QuadBlt(dst.get(), src32.get(), halfLine, 0, nullptr);
    Image onlyB = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 12, 8);
    // Each vertex is x, y and then the source position of its corner. Corner 1 is the source's top
    // right (4, 0), corner 2 its bottom left (0, 4) and corner 3 its bottom right (4, 4).
    const TRIANGLE_VERTEX b[3] = {{4, 0, 4, 0}, {8, 0, 0, 4}, {6, 6, 4, 4}};
    MemImgDraw_Triangle(onlyB.get(), src32.get(), b, 0, nullptr, 0);
    EXPECT_TRUE(SamePixels(dst.get(), onlyB.get())) << Dump(dst.get()) << "want\n" << Dump(onlyB.get());
    // Guards the comparison above, which would also hold if both images had stayed empty.
    EXPECT_NE(Checksum(dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 12, 8).get()));
}

// Mode 1 at 255 is mode 0 in every variant; modes 1 and 2 at 0, modes 5-9 and above 11 draw
// nothing; mode 3 at 0 draws nothing from direct sources but rewrites under palette sources.
TEST_F(MemImgDrawQuadBltTest, ParameterShortcuts) {
    // A slightly skewed shape, so the draws are not limited to the simple upright rectangle.
    const int32_t corners[8] = {1, 1, 9, 2, 0, 7, 8, 8};
    // The fixed seed makes every run use the same pixels, and a failure can be repeated.
    std::mt19937 rng(5);
    for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source) {
        SCOPED_TRACE(SourceName(source));
        Image src = MakeSource(source, 5, 4, 3);
        FillRandom(src.get(), rng);
        Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 5, 4);
        FillRandom(blend.get(), rng);
        // The background is random so that a change of any kind is likely to alter the checksum.
        // Every draw starts from a copy of it, which makes the checksums comparable with each
        // other.
        Image start = MakeImage(ColourKindOf(source), 12, 10);
        FillRandom(start.get(), rng);
        // Draws once on a new copy and returns the checksum. The DrawState lives only inside the
        // call, so each call sets its own mode, parameter and tint.
        const auto draw = [&](uint32_t mode, int p, uint32_t bright, int flag, MEMIMG* b) {
            Image dst = Copy(start.get());
            DrawState state({0, 0, 12, 10}, mode, p, bright);
            MemImgDraw_QuadBlt(dst.get(), src.get(), corners, flag, b);
            return Checksum(dst.get());
        };
        // The variant is a set of bits for tint, transparent flag and blend image, and counting
        // through it tries every combination of the three.
        for (unsigned variant = 0; variant < MEMIMGDRAW_VARIANT_COUNT; ++variant) {
            const uint32_t bright = variant & MEMIMGDRAW_VARIANT_TINT ? 0x8040C0 : kWhite;
            const int flag = variant & MEMIMGDRAW_VARIANT_TRANSPARENT ? 1 : 0;
            MEMIMG* b = variant & MEMIMGDRAW_VARIANT_BLEND ? blend.get() : nullptr;
            // A weight of 255 out of 256 would turn 255 over 0 into 254, so p 255 has to be
            // treated as a plain replace. The 17 shows that replace does not depend on the
            // parameter.
            EXPECT_EQ(draw(BLENDING_ALPHA, 255, bright, flag, b), draw(BLENDING_REPLACE, 17, bright, flag, b)) << variant;
        }
        const uint64_t untouched = Checksum(start.get());
        EXPECT_EQ(draw(BLENDING_ALPHA, 0, kWhite, 0, nullptr), untouched);
        EXPECT_EQ(draw(BLENDING_ADD, 0, kWhite, 0, nullptr), untouched);
        // Includes a value with the top bit set, which must be refused like 12 and not pass a
        // range check as a negative number.
        for (uint32_t mode : {5u, 6u, 7u, 8u, 9u, 12u, 0x80000000u}) EXPECT_EQ(draw(mode, 128, kWhite, 0, nullptr), untouched) << mode;
        // The comparison has to be true for sources without a palette and false for palette
        // sources. Subtracting nothing is not neutral when it is worked: the pixel table has
        // 0xFF808080 becoming 0x818180 under a palette source at p = 0, with red and green one
        // higher and byte 3 cleared.
        EXPECT_EQ(draw(BLENDING_SUBTRACT, 0, kWhite, 0, nullptr) == untouched, !IsPalette(source));
        // Shows that the shape does reach the image; without it, the untouched results above could
        // come from a draw that never covers anything.
        EXPECT_NE(draw(BLENDING_REPLACE, 0, kWhite, 0, nullptr), untouched);
    }
}

namespace {

// Short names keep the case table readable: direct, alpha and palette sources, followed by the
// colour depth.
constexpr int D32 = MEMIMGDRAW_SOURCE_32_DIRECT, A32 = MEMIMGDRAW_SOURCE_32_ALPHA, P32 = MEMIMGDRAW_SOURCE_32_PALETTE;
constexpr int D16 = MEMIMGDRAW_SOURCE_16_DIRECT, A16 = MEMIMGDRAW_SOURCE_16_ALPHA, P16 = MEMIMGDRAW_SOURCE_16_PALETTE;
// W stands in the table both as the untinted bright value and as a white 32-bit pixel. White for
// 16-bit sources is a separate constant, as 0xFFFFFF does not fit them.
constexpr uint32_t W = kWhite, kWhite16 = 0xFFFF;
// Leaves byte 3 at 0, so a row that cares about byte 3 has to add it with an OR. The argument must
// stay within 0 to 255, or it would spill into the next channel.
constexpr uint32_t Grey(uint32_t c) { return c << 16 | c << 8 | c; }

// Drawn by the shape (0, 0), (1, 0), (0, 1), (1, 1), of which only triangle A covers a pixel.
const TexelCase kPixelCases[] = {
    // 32-bit replace and alpha blend.
    {"alpha p=128: 200 over 100", D32, BLENDING_ALPHA, 128, W, 0, -1, Grey(200), Grey(100), Grey(150)},
    {"alpha p=128: 100 over 200", D32, BLENDING_ALPHA, 128, W, 0, -1, Grey(100), Grey(200), Grey(150)},
    {"alpha p=1: 101 over 200 floors", D32, BLENDING_ALPHA, 1, W, 0, -1, Grey(101), Grey(200), Grey(199)},
    {"alpha p=1: 200 over 101", D32, BLENDING_ALPHA, 1, W, 0, -1, Grey(200), Grey(101), Grey(101)},
    {"replace A=255 flag off blends", A32, BLENDING_REPLACE, 0, W, 0, -1, 0xFFFFFFFF, 0, Grey(254)},
    {"replace A=255 flag on copies the word", A32, BLENDING_REPLACE, 0, W, 1, -1, 0xFFFFFFFF, 0, 0xFFFFFFFF},
    {"replace A=0 flag off rewrites", A32, BLENDING_REPLACE, 0, W, 0, -1, 0x00FFFFFF, 0x44123456, 0x44123456},
    {"replace tinted keeps byte 3", D32, BLENDING_REPLACE, 0, Grey(128), 0, -1, 0x11C8C8C8, 0xAB000000, 0xAB000000 | Grey(100)},
    {"replace W=255", D32, BLENDING_REPLACE, 0, W, 0, 255, Grey(255), 0, Grey(254)},
    {"alpha W=0 leaves", D32, BLENDING_ALPHA, 77, W, 0, 0, Grey(255), 0x12345678, 0x12345678},
    // 32-bit add, subtract, modulate.
    {"add onto (240,224,208)", D32, BLENDING_ADD, 255, W, 0, -1, 0x102030, 0xF0E0D0, 0x01FFFFFF},
    {"add onto (16,32,48) clears byte 3", D32, BLENDING_ADD, 255, W, 0, -1, 0x102030, 0xAA102030, 0x00204060},
    {"add p=128 blue 200", D32, BLENDING_ADD, 128, W, 0, -1, 200, 0, 100},
    {"add p=128 blue 200, W=255", D32, BLENDING_ADD, 128, W, 0, 255, 200, 0, 99},
    {"add of zero clears byte 3", D32, BLENDING_ADD, 255, W, 0, -1, 0, 0xAB123456, 0x00123456},
    {"add A=0 flag off clears byte 3", A32, BLENDING_ADD, 255, W, 0, -1, 0x00FFFFFF, 0xAB123456, 0x00123456},
    {"add A=0 flag on skips", A32, BLENDING_ADD, 255, W, 1, -1, 0x00FFFFFF, 0xAB123456, 0xAB123456},
    {"add A=255 flag on", A32, BLENDING_ADD, 255, W, 1, -1, 0xFF0000FF, 0, 255},
    {"add A=255 flag off", A32, BLENDING_ADD, 255, W, 0, -1, 0xFF0000FF, 0, 253},
    {"subtract zero from 128", D32, BLENDING_SUBTRACT, 255, W, 0, -1, 0, Grey(128), 0x818180},
    {"subtract zero from 0", D32, BLENDING_SUBTRACT, 255, W, 0, -1, 0, 0, 0x010100},
    {"subtract clamps", D32, BLENDING_SUBTRACT, 255, W, 0, -1, 0x203040, 0x102030, 0},
    {"subtract (16,32,48) from (64,80,96)", D32, BLENDING_SUBTRACT, 255, W, 0, -1, 0x102030, 0xFF405060, 0x00313130},
    {"subtract A=0 flag off", A32, BLENDING_SUBTRACT, 255, W, 0, -1, 0x00FFFFFF, 0, 0x010100},
    {"modulate white onto 128", D32, BLENDING_MODULATE, 0, W, 0, -1, W, 0xAB808080, 0xAB7F7F7F},
    {"modulate A=0 under the flag is black", A32, BLENDING_MODULATE, 255, W, 1, -1, 0x00FFFFFF, 0x66FFFFFF, 0x66000000},
    // 32-bit complement alpha and modulate alpha.
    {"complement p=255 black over 0", D32, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, 0, 0, Grey(254)},
    {"complement p=255 white over 255", D32, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, W, W, 0},
    {"complement p=128 black over 0", D32, BLENDING_COMPLEMENT_ALPHA, 128, W, 0, -1, 0, 0, Grey(127)},
    {"complement p=0 leaves", D32, BLENDING_COMPLEMENT_ALPHA, 0, W, 0, -1, 0, 0x12345678, 0x12345678},
    {"complement A=255 flag on", A32, BLENDING_COMPLEMENT_ALPHA, 255, W, 1, -1, 0xFF000000, 0, Grey(254)},
    {"complement A=255 flag off", A32, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, 0xFF000000, 0, Grey(253)},
    {"complement A=0 flag on leaves", A32, BLENDING_COMPLEMENT_ALPHA, 255, W, 1, -1, 0x00000000, 0x00102030, 0x00102030},
    {"complement tint 128", D32, BLENDING_COMPLEMENT_ALPHA, 255, Grey(128), 0, -1, 0, 0, Grey(127)},
    {"modulate alpha white over 200", D32, BLENDING_MODULATE_ALPHA, 1, W, 0, -1, W, Grey(200), Grey(199)},
    {"modulate alpha p=255 black over 255", D32, BLENDING_MODULATE_ALPHA, 255, W, 0, -1, 0, W, 0},
    {"modulate alpha p=128 black over 255", D32, BLENDING_MODULATE_ALPHA, 128, W, 0, -1, 0, W, Grey(127)},
    {"modulate alpha p=128 black over 100", D32, BLENDING_MODULATE_ALPHA, 128, W, 0, -1, 0, Grey(100), Grey(50)},
    {"modulate alpha A=255 flag on", A32, BLENDING_MODULATE_ALPHA, 255, W, 1, -1, 0xFF000000, W, 0},
    {"modulate alpha A=255 flag off", A32, BLENDING_MODULATE_ALPHA, 255, W, 0, -1, 0xFF000000, W, Grey(1)},
    {"modulate alpha A=255 W=255 flag on", A32, BLENDING_MODULATE_ALPHA, 255, W, 1, 255, 0xFF000000, W, Grey(1)},
    {"modulate alpha A=255 W=255 flag off", A32, BLENDING_MODULATE_ALPHA, 255, W, 0, 255, 0xFF000000, W, Grey(2)},
    {"modulate alpha tint 128", D32, BLENDING_MODULATE_ALPHA, 255, Grey(128), 0, -1, W, W, Grey(127)},
    {"modulate alpha W=1 lowers 1 to 0", D32, BLENDING_MODULATE_ALPHA, 255, W, 0, 1, W, 0xAB010101, 0xAB000000},
    // 32-bit palette.
    {"palette key above 255 skips nothing", P32, BLENDING_REPLACE, 0, W, 1, -1, 5, 0, 0x00FF00FF, 0x105, 0x00FF00FF},
    {"palette replace copies the entry", P32, BLENDING_REPLACE, 0, W, 0, -1, 5, 0, 0xAB102030, 0, 0xAB102030},
    {"palette replace tinted", P32, BLENDING_REPLACE, 0, Grey(128), 0, -1, 5, 0x77000000, 0x77000000 | Grey(100), 0, Grey(200)},
    {"palette subtract p=0", P32, BLENDING_SUBTRACT, 0, W, 0, -1, 5, 0xFF808080, 0x818180, 0, W},
    {"palette add", P32, BLENDING_ADD, 255, W, 0, -1, 5, 0xF0E0D0, 0x01FFFFFF, 0, 0x102030},
    {"palette modulate W=0 is black", P32, BLENDING_MODULATE, 0, W, 0, 0, 5, 0x44FFFFFF, 0x44000000, 0, W},
    {"palette complement black bright", P32, BLENDING_COMPLEMENT_ALPHA, 128, 0, 0, -1, 5, Grey(200), Grey(100), 0, 0x123456},
    {"palette modulate alpha p=128", P32, BLENDING_MODULATE_ALPHA, 128, W, 0, -1, 5, Grey(200), Grey(199), 0, W},
    // 16-bit replace and alpha blend.
    {"16 replace A=255 flag off", A16, BLENDING_REPLACE, 0, W, 0, -1, 0x00FF0000 | Rgb565(31, 0, 0), 0, Rgb565(30, 0, 0)},
    {"16 replace A=255 flag on", A16, BLENDING_REPLACE, 0, W, 1, -1, 0x00FF0000 | Rgb565(31, 0, 0), 0, Rgb565(31, 0, 0)},
    {"16 alpha s-d=-1 p=128 truncates", D16, BLENDING_ALPHA, 128, W, 0, -1, Rgb565(9, 9, 9), Rgb565(10, 10, 10), Rgb565(10, 10, 10)},
    {"16 alpha s-d=-1 with T floors", D16, BLENDING_ALPHA, 1, W, 0, 1, Rgb565(9, 9, 9), Rgb565(10, 10, 10), Rgb565(9, 9, 9)},
    {"16 alpha s-d=+1 with T", D16, BLENDING_ALPHA, 254, W, 0, 255, Rgb565(11, 11, 11), Rgb565(10, 10, 10), Rgb565(10, 10, 10)},
    {"16 tint 128 green 63", D16, BLENDING_REPLACE, 0, Grey(128), 0, -1, Rgb565(0, 63, 0), 0, Rgb565(0, 31, 0)},
    {"16 tint 128 green 1", D16, BLENDING_REPLACE, 0, Grey(128), 0, -1, Rgb565(0, 1, 0), kWhite16, 0},
    {"16 key with bit 16 never matches", D16, BLENDING_REPLACE, 0, W, 1, -1, 0x1234, 0, 0x1234, 0x11234},
    // 16-bit add, subtract, modulate.
    {"16 add blue carry", D16, BLENDING_ADD, 255, W, 0, -1, 0x0001, 0x001F, 0x003F},
    {"16 add green carry", D16, BLENDING_ADD, 255, W, 0, -1, 0x0040, 0x07C0, 0x0FC0},
    {"16 add red", D16, BLENDING_ADD, 255, W, 0, -1, 0x1000, 0xF000, 0xF800},
    {"16 add white", D16, BLENDING_ADD, 255, W, 0, -1, kWhite16, 0x1234, kWhite16},
    {"16 subtract black from black", D16, BLENDING_SUBTRACT, 255, W, 0, -1, 0, 0, Rgb565(1, 0, 0)},
    {"16 subtract black from white", D16, BLENDING_SUBTRACT, 255, W, 0, -1, 0, kWhite16, Rgb565(31, 62, 31)},
    {"16 subtract white from white", D16, BLENDING_SUBTRACT, 255, W, 0, -1, kWhite16, kWhite16, Rgb565(1, 0, 0)},
    {"16 subtract p=128 white from white", D16, BLENDING_SUBTRACT, 128, W, 0, -1, kWhite16, kWhite16, Rgb565(17, 32, 16)},
    {"16 subtract T=0", D16, BLENDING_SUBTRACT, 255, W, 0, 0, kWhite16, 0x1234, 0x1A14},
    {"16 modulate white over white", D16, BLENDING_MODULATE, 0, W, 0, -1, kWhite16, kWhite16, Rgb565(30, 62, 30)},
    {"16 modulate white over (16,32,16)", D16, BLENDING_MODULATE, 0, W, 0, -1, kWhite16, Rgb565(16, 32, 16), Rgb565(15, 31, 15)},
    {"16 modulate A=0 flag on is black", A16, BLENDING_MODULATE, 0, W, 1, -1, 0x0000FFFF, kWhite16, 0},
    {"16 modulate A=0 flag off is black", A16, BLENDING_MODULATE, 0, W, 0, -1, 0x0000FFFF, kWhite16, 0},
    {"16 modulate A=255 flag on", A16, BLENDING_MODULATE, 0, W, 1, -1, 0x00FFFFFF, kWhite16, Rgb565(30, 62, 30)},
    {"16 modulate A=255 flag off", A16, BLENDING_MODULATE, 0, W, 0, -1, 0x00FFFFFF, kWhite16, Rgb565(29, 61, 29)},
    {"16 modulate T=0 is black", D16, BLENDING_MODULATE, 0, W, 0, 0, kWhite16, kWhite16, 0},
    // 16-bit complement alpha and modulate alpha, with the green worked in place.
    {"16 complement p=255 black", D16, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, 0, 0x1234, kWhite16},
    {"16 complement p=255 white", D16, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, kWhite16, 0x1234, 0},
    {"16 complement p=128 black over 0", D16, BLENDING_COMPLEMENT_ALPHA, 128, W, 0, -1, 0, 0, 0x7BEF},
    {"16 complement T=255", D16, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, 255, 0, 0, Rgb565(30, 62, 30)},
    {"16 complement A=255 flag on", A16, BLENDING_COMPLEMENT_ALPHA, 255, W, 1, -1, 0x00FF0000, 0, kWhite16},
    {"16 complement A=255 flag off", A16, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, 0x00FF0000, 0, Rgb565(30, 62, 30)},
    {"16 complement A=0 flag on skips", A16, BLENDING_COMPLEMENT_ALPHA, 255, W, 1, -1, 0, 0x1234, 0x1234},
    {"16 complement black bright", D16, BLENDING_COMPLEMENT_ALPHA, 255, 0, 0, -1, 0x4321, 0x1234, 0},
    {"16 complement tint 128", D16, BLENDING_COMPLEMENT_ALPHA, 255, Grey(128), 0, -1, 0, 0, 0x7BEF},
    {"16 modulate alpha p=255", D16, BLENDING_MODULATE_ALPHA, 255, W, 0, -1, kWhite16, kWhite16, Rgb565(30, 62, 30)},
    {"16 modulate alpha p=254", D16, BLENDING_MODULATE_ALPHA, 254, W, 0, -1, kWhite16, kWhite16, kWhite16},
    {"16 modulate alpha T=1 p=1", D16, BLENDING_MODULATE_ALPHA, 1, W, 0, 1, kWhite16, kWhite16, Rgb565(30, 62, 30)},
    {"16 modulate alpha black p=128", D16, BLENDING_MODULATE_ALPHA, 128, W, 0, -1, 0, kWhite16, Rgb565(16, 32, 16)},
    {"16 modulate alpha tint 128", D16, BLENDING_MODULATE_ALPHA, 255, Grey(128), 0, -1, kWhite16, kWhite16, Rgb565(14, 30, 14)},
    {"16 modulate alpha A=0 flag on", A16, BLENDING_MODULATE_ALPHA, 255, W, 1, -1, 0x0000FFFF, 0x1234, 0x1234},
    {"green exception", A16, BLENDING_MODULATE_ALPHA, 255, W, 0, -1, 0xFF0120, 0x00E0, 0x0020},
    {"green exception, flag on", A16, BLENDING_MODULATE_ALPHA, 255, W, 1, -1, 0xFF0120, 0x00E0, 0},
    {"green exception, A=254 flag on", A16, BLENDING_MODULATE_ALPHA, 255, W, 1, -1, 0xFE0120, 0x00E0, 0x0020},
    {"green exception, tinted", A16, BLENDING_MODULATE_ALPHA, 255, 0xFFFFFE, 0, -1, 0xFF0120, 0x00E0, 0},
    {"green exception, T=255", A16, BLENDING_MODULATE_ALPHA, 255, W, 0, 255, 0xFF0120, 0x00E0, 0},
    // 16-bit palette.
    {"16 palette key 300 skips nothing", P16, BLENDING_REPLACE, 0, W, 1, -1, 5, 0, 0xF81F, 300, 0xF81F},
    {"16 palette subtract p=0 white", P16, BLENDING_SUBTRACT, 0, W, 0, -1, 5, kWhite16, Rgb565(31, 62, 31), 0, kWhite16},
    {"16 palette subtract p=0 black", P16, BLENDING_SUBTRACT, 0, W, 0, -1, 5, 0, Rgb565(1, 0, 0), 0, kWhite16},
    {"16 palette subtract p=128", P16, BLENDING_SUBTRACT, 128, W, 0, -1, 5, kWhite16, 0x8C10, 0, kWhite16},
    {"16 palette add carry", P16, BLENDING_ADD, 255, W, 0, -1, 5, 0x07C0, 0x0FC0, 0, 0x0040},
    {"16 palette modulate", P16, BLENDING_MODULATE, 0, W, 0, -1, 5, kWhite16, Rgb565(30, 62, 30), 0, kWhite16},
    {"16 palette complement tint 128", P16, BLENDING_COMPLEMENT_ALPHA, 255, Grey(128), 0, -1, 5, 0, 0x7BEF, 0, 0},
    {"16 palette modulate alpha p=100", P16, BLENDING_MODULATE_ALPHA, 100, W, 0, -1, 5, kWhite16, kWhite16, 0, kWhite16},
    {"16 palette subtract T=0", P16, BLENDING_SUBTRACT, 255, W, 0, 0, 5, kWhite16, Rgb565(31, 62, 31), 0, kWhite16},
};

}  // namespace

// The rows pin down rounding as well as formulas. At p = 1, 101 over 200 moves by -99 / 256, which
// floors to -1 and gives 199, while 200 over 101 moves by +99 / 256, which floors to 0 and leaves
// 101.
TEST_F(MemImgDrawQuadBltTest, PerModeValues) {
    // The unit shape covers a single pixel once. A larger shape would have pixels on the shared
    // diagonal, which are blended twice and would not match the single-pass values in the table.
    const int32_t corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    // A row reads: name, source kind, mode, p, bright, flag, blend byte (-1 for none), source
    // pixel, destination, expected pixel, then optionally key and palette entry. For palette
    // sources the source pixel is an index, 5 in this table, and the colour comes from the last
    // column.
    for (const TexelCase& c : kPixelCases) {
        // The draw is passed in as a function, so the table and its checks do not depend on which
        // drawing routine is called.
        const OnePixelResult got = DrawTexel(c, [&](MEMIMG* dst, MEMIMG* src, int flag, MEMIMG* blend) {
            MemImgDraw_QuadBlt(dst, src, corners, flag, blend);
        });
        // The failure text repeats the pixel in hexadecimal because the test library prints the
        // two compared integers in decimal, where channels cannot be read off.
        EXPECT_EQ(got.pixel, c.expected) << c.what << std::hex << " got " << got.pixel;
        EXPECT_EQ(got.others, 0u) << c.what;
    }
}

namespace {

// One random shape (a turned, scaled, possibly mirrored rectangle, or four free corners, reaching
// past every edge of the destination) in one mode, source kind and variant: the four-corner
// draw at the fast level, or the reference triangles (0, 1, 2) and (1, 2, 3). The same seed gives
// the same case both ways.
uint64_t DrawShape(uint32_t seed, bool reference, int source, unsigned variant, uint32_t mode, std::string* what) {
    // The whole case comes from this generator. Every number must be drawn before the branch on
    // reference, and in the same order; a draw added in only one branch, or made to depend on it,
    // would give the two sides different cases.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be above 0.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const int width = 1 + pick(9), height = 1 + pick(8);
    // The key is cut to what the source can hold: 8 bits for a palette index, 16 or 32 for a
    // colour. A wider key could not match a pixel, and the transparent variants would then skip
    // nothing.
    const uint32_t key = static_cast<uint32_t>(rng()) & (IsPalette(source) ? 0xFF : (ColourKindOf(source) ? 0xFFFFFFFF : 0xFFFF));
    Image src = MakeSource(source, width, height, key);
    FillRandom(src.get(), rng, 25);
    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, width, height);
    FillRandom(blend.get(), rng);
    Image dst = MakeImage(ColourKindOf(source), 20, 16);
    FillRandom(dst.get(), rng);
    const uint32_t bright = variant & MEMIMGDRAW_VARIANT_TINT ? static_cast<uint32_t>(rng()) & 0xFFFFFF : kWhite;
    // One time in four p is exactly 0 or 255, the values with shortcuts, which an even pick from
    // 256 would seldom hit.
    const int p = pick(4) == 0 ? 255 * pick(2) : pick(256);
    // The area begins at 0 to 3 and ends at 12 to 20 across and 10 to 16 down, so it is never
    // empty and never passes the 20 by 16 destination.
    DrawState state({pick(4), pick(4), 12 + pick(9), 10 + pick(7)}, mode, p, bright);
    // Set again on each call from the same seed, so the draw and its reference work with the same
    // border values, whatever an earlier case had set.
    MemImg_SetBlendImageBorder(pick(256), pick(256));

    int32_t corners[8];
    // Two cases in three are turned rectangles, as a rotated blit would produce; the others have
    // free corners.
    if (pick(3) != 0) {
        // Whole degrees from 0 to 359 in radians, and a scale from 0.5 to 3.4, which covers both
        // shrinking and stretching.
        const double angle = pick(360) * 3.14159265358979 / 180, scale = 0.5 + pick(30) / 10.0;
        // The centre lies at -4 to 23 across and -4 to 19 down, so shapes hang over the edges or
        // have their centre outside. A mirror of -1 reverses the source's left and right.
        const double cx = -4 + pick(28), cy = -4 + pick(24), mirror = pick(2) ? -1 : 1;
        const double at[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            // Subtracting 0.5 puts the origin in the middle of the rectangle, so that scaling,
            // mirroring and turning happen about its centre.
            const double x = (at[i][0] - 0.5) * width * scale * mirror, y = (at[i][1] - 0.5) * height * scale;
            // The cast drops the fraction towards zero. This bends the rectangle slightly, but
            // both sides receive the same integers, so the comparison is not affected.
            corners[2 * i] = static_cast<int32_t>(cx + x * std::cos(angle) - y * std::sin(angle));
            corners[2 * i + 1] = static_cast<int32_t>(cy + x * std::sin(angle) + y * std::cos(angle));
        }
    } else {
        // Corners from -8 to 27 on each axis, with no relation between them: shapes may fold over
        // themselves, cross or have no area.
        for (int32_t& c : corners) c = -8 + pick(36);
    }
    // Picks 1, 2 or 3 for the transparent variants, because anything but 0 has to switch the flag
    // on.
    const int flag = variant & MEMIMGDRAW_VARIANT_TRANSPARENT ? 1 + pick(3) : 0;
    MEMIMG* b = variant & MEMIMGDRAW_VARIANT_BLEND ? blend.get() : nullptr;
    if (reference) {
        // Source positions are the full width and height, not the last texel's index, in the
        // corner order of the four-corner draw.
        const TRIANGLE_VERTEX v[4] = {{corners[0], corners[1], 0, 0},
                                      {corners[2], corners[3], width, 0},
                                      {corners[4], corners[5], 0, height},
                                      {corners[6], corners[7], width, height}};
        // The pointer to the first vertex selects corners 0, 1, 2 and the one to the second
        // selects 1, 2, 3. The order of the calls matters on the diagonal, where the second
        // triangle blends over the result of the first.
        MemImgDraw_Reference_Triangle(dst.get(), src.get(), &v[0], flag, b, 0);
        MemImgDraw_Reference_Triangle(dst.get(), src.get(), &v[1], flag, b, 0);
    } else {
        MemImgDraw_QuadBlt(dst.get(), src.get(), corners, flag, b);
    }
    // The text is built only on request, since dumping the image for each passing case would be
    // wasted work. It does not change the image, so the checksum is the same with or without it.
    if (what) {
        *what = std::string(SourceName(source)) + " " + std::to_string(width) + "x" + std::to_string(height) + " p " + std::to_string(p) +
                " corners";
        for (int32_t c : corners) *what += " " + std::to_string(c);
        *what += "\n" + Dump(dst.get());
    }
    return Checksum(dst.get());
}

}  // namespace

// Compares checksums for every mode, source kind and variant with twelve shapes each, and spends
// time on readable output only when a pair differs.
TEST_F(MemImgDrawQuadBltTest, RandomShapesMatchTheTwoReferenceTriangles) {
    for (int m = 0; m < MEMIMGDRAW_MODE_COUNT; ++m)
        for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source)
            for (unsigned variant = 0; variant < MEMIMGDRAW_VARIANT_COUNT; ++variant)
                for (uint32_t trial = 0; trial < 12; ++trial) {
                    // The multipliers keep the seeds apart as long as m stays below 11, source *
                    // 11 + m below 97, and the sum without the trial below 6007. For trial 1,
                    // variant 2, source 3 and m 4 the offset is 6007 + 194 + 33 + 4 = 6238.
                    const uint32_t seed = 0x9AD0000u + trial * 6007 + variant * 97 + source * 11 + m;
                    // Equal checksums are taken as equal pictures, and the loop moves on.
                    if (DrawShape(seed, false, source, variant, kModes[m], nullptr) == DrawShape(seed, true, source, variant, kModes[m], nullptr))
                        continue;
                    std::string got, want;
                    // Drawing again from the same seed recreates the failing case exactly, this
                    // time with its description and pixels.
                    DrawShape(seed, false, source, variant, kModes[m], &got);
                    DrawShape(seed, true, source, variant, kModes[m], &want);
                    // Ends the test at the first difference. Mode, variant and seed, with the
                    // source kind named in the text, are what DrawShape needs to draw the case
                    // again.
                    FAIL() << "mode " << kModes[m] << " variant " << variant << " seed " << seed << "\n" << got << "reference:\n" << want;
                }
}
