// Textured triangles: every loop of every mode's triangle table against the slow reference on
// small random triangles and images, a pinned checksum of a seeded run over the whole table, the
// texture mapping of the caller's two triangles, and the per-mode values and gates on one pixel.
#include "Main/MemImgDraw/MemImgDrawTriangle.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <random>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

using MemImgDrawTriangleTexturedTest = kovra_test::EngineTest;

// Entry m has to be the blending value whose loops sit in MemImgDraw_TriangleTables[m], because
// the tests index both with the same m. The index cannot stand in for the mode: there are seven
// entries, and 6 is among the values expected to be refused.
const uint32_t kModes[MEMIMGDRAW_MODE_COUNT] = {BLENDING_REPLACE, BLENDING_ALPHA, BLENDING_ADD, BLENDING_SUBTRACT,
                                                 BLENDING_MODULATE, BLENDING_COMPLEMENT_ALPHA, BLENDING_MODULATE_ALPHA};

// Takes red and blue as 0 to 31 and green as 0 to 63. Nothing is masked, so a larger field would
// spill into its neighbour. Rgb565(1, 62, 0) is 0x0800 + 0x07C0 = 0x0FC0.
constexpr uint32_t Rgb565(uint32_t r, uint32_t g, uint32_t b) { return r << 11 | g << 5 | b; }

// What one generated case leaves behind. Comparisons use the checksum alone.
struct Trial {
    uint64_t checksum;
    std::string what;  // filled only when asked, for a failure message
};

// One random textured triangle that the dispatch sends to (source, variant) of mode, drawn at
// level; the same seed gives the same case at every level.
Trial DrawCase(uint32_t seed, int level, int source, unsigned variant, uint32_t mode, bool describe) {
    // The draws from rng must keep their number and order whatever level and describe are, or two
    // runs of one seed would no longer be the same case. Adding, removing or moving a draw also
    // changes the pinned checksum.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const bool transparent = (variant & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;
    const bool tint = (variant & MEMIMGDRAW_VARIANT_TINT) != 0, blendOn = (variant & MEMIMGDRAW_VARIANT_BLEND) != 0;

    const int width = 1 + pick(12), height = 1 + pick(10);
    // The key is cut to what the source can hold: an index up to 255, 32 bits of colour, or 16
    // bits. A 16-bit source never matches a key above 0xFFFF, so an uncut one would leave the
    // skipping of key texels almost untried.
    const uint32_t key = static_cast<uint32_t>(rng()) & (IsPalette(source) ? 0xFF : (ColourKindOf(source) ? 0xFFFFFFFF : 0xFFFF));
    // About a third of the cases draw from a window at (2, 1) in an image 3 columns and 2 rows
    // larger. This leaves two columns on its left and one on its right, and one row above and
    // below, so a loop that ignores the window's origin or row distance reads wrong texels.
    const bool subView = pick(3) == 0;
    Image body = MakeSource(source, width + (subView ? 3 : 0), height + (subView ? 2 : 0), key);
    FillRandom(body.get(), rng, 25);
    // Without a sub-view body is moved from here, so the code below must use view.
    Image view = subView ? SubView(body, 2, 1, width, height) : std::move(body);
    // Made and filled even for variants that do not pass it on, which keeps the later random draws
    // in step. It is 0 to 2 pixels larger than the source each way and never smaller, since a
    // blend image narrower than the source makes the call draw nothing.
    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, width + pick(3), height + pick(3));
    FillRandom(blend.get(), rng);
    Image dst = MakeImage(ColourKindOf(source), 24, 20);
    FillRandom(dst.get(), rng);

    // An untinted case keeps the low 24 bits white but puts noise in the top byte, which must not
    // turn it into a tinted one.
    const uint32_t bright = tint ? static_cast<uint32_t>(rng()) & 0xFFFFFF : 0xFFFFFF | (static_cast<uint32_t>(rng()) & 0xFF000000);
    const int drawn = pick(256), special[] = {0, 1, 127, 128, 129, 254, 255, 252};
    // A draw below 48, 3 in 16 of them, is swapped for a value at an edge of the weight
    // arithmetic: 10 gives special[2], which is 127. From 48 up the draw itself is p.
    const int p = drawn < 48 ? special[drawn % 8] : drawn;
    // The left edge falls on -2 to 3, the top on -2 to 2, the right on 14 to 27 and the bottom on
    // 12 to 21. The area is thus never empty and can reach past each side of the 24 x 20
    // destination.
    DrawState state({-2 + pick(6), -2 + pick(5), 14 + pick(14), 12 + pick(10)}, mode, p, bright);
    MemImg_SetBlendImageBorder(pick(256), pick(256));
    Level at(level);

    // Corners around and beyond the destination, texture coordinates around and beyond the source;
    // now and then the caller's axis-aligned pair over a scaled or mirrored rectangle.
    TRIANGLE_VERTEX v[3];
    if (pick(4) == 0) {
        // The corners start at -3 to 4 and the rectangle is at most 20 x 16, so it may begin
        // outside the destination but ends at column 24 and row 20 at the latest. The texture runs
        // from 0 to the full width and height over it, which stretches or shrinks the source.
        const int x0 = -3 + pick(8), y0 = -3 + pick(8), x1 = x0 + 1 + pick(20), y1 = y0 + 1 + pick(16);
        const bool second = pick(2) == 1;
        const TRIANGLE_VERTEX tl{x0, y0, 0, 0}, tr{x1, y0, width, 0}, bl{x0, y1, 0, height}, br{x1, y1, width, height};
        v[0] = second ? tr : tl, v[1] = second ? bl : tr, v[2] = second ? br : bl;
    } else {
        // Nothing keeps these corners from falling on one line or one row. Such a case draws
        // nothing, and the levels have to agree on that too.
        for (TRIANGLE_VERTEX& c : v) c = {-6 + pick(34), -6 + pick(30), -2 + pick(width + 4), -2 + pick(height + 4)};
    }
    // Three different non-zero values, because the flag counts as set whenever it is not 0.
    const int flag = transparent ? 1 + pick(3) : 0;
    MemImgDraw_Triangle(dst.get(), view.get(), v, flag, blendOn ? blend.get() : nullptr, 0);
    Trial out{Checksum(dst.get()), {}};
    // The strings are built only on request, as thousands of passing cases would pay for them.
    if (describe) {
        out.what = std::string(SourceName(source)) + " " + std::to_string(width) + "x" + std::to_string(height) + (subView ? " sub-view" : "") +
                   " key " + std::to_string(key) + " p " + std::to_string(p) + " bright " + std::to_string(bright) + " corners";
        for (const TRIANGLE_VERTEX& c : v)
            out.what += " (" + std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.u) + "," + std::to_string(c.v) + ")";
        out.what += "\n" + Dump(dst.get());
    }
    return out;
}

// Every loop at both kernel levels, against the reference.
TEST_F(MemImgDrawTriangleTexturedTest, EveryLoopMatchesTheReference) {
    for (int m = 0; m < MEMIMGDRAW_MODE_COUNT; ++m)
        for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source)
            for (unsigned variant = 0; variant < MEMIMGDRAW_VARIANT_COUNT; ++variant) {
                // A missing loop stops the test here, before a draw could be sent to it.
                ASSERT_NE(MemImgDraw_TriangleTables[m]->kernel[source][variant], nullptr);
                for (uint32_t trial = 0; trial < 30; ++trial) {
                    // The seed depends on all four indices, so each loop gets its own pictures.
                    // The failure text gives the seed, mode, variant and source, which is enough
                    // to call DrawCase again for the same picture.
                    const uint32_t seed = trial * 7919 + variant * 131 + source * 17 + m * 3;
                    // The SIMD steps and the scalar ones in turn.
                    const int level = trial & 1 ? MEMIMGDRAW_LEVEL_SCALAR : MEMIMGDRAW_LEVEL_FAST;
                    const Trial got = DrawCase(seed, level, source, variant, kModes[m], false);
                    const Trial want = DrawCase(seed, MEMIMGDRAW_LEVEL_REFERENCE, source, variant, kModes[m], false);
                    // Only a mismatch runs both draws a second time with describe set. This works
                    // because the seed alone decides the case, so the dumps show the pixels that
                    // differed.
                    if (got.checksum == want.checksum) continue;
                    FAIL() << "mode " << kModes[m] << " variant " << variant << " seed " << seed << "\n"
                           << DrawCase(seed, level, source, variant, kModes[m], true).what << "reference:\n"
                           << DrawCase(seed, MEMIMGDRAW_LEVEL_REFERENCE, source, variant, kModes[m], true).what;
                }
            }
}

// A seeded run over every mode's table folded into one checksum, pinned: a loop that drifts
// from the pixels it gave when pinned fails even if the reference drifts with it.
TEST_F(MemImgDrawTriangleTexturedTest, SeededRunChecksumIsPinned) {
    for (int level : {MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_REFERENCE}) {
        // Each checksum is xored in and the sum then multiplied, so the order of the cases counts
        // as well as their content. Reordering the loops, the mode list or the trials changes h
        // even though no pixel does.
        uint64_t h = 14695981039346656037ull;
        for (int m = 0; m < MEMIMGDRAW_MODE_COUNT; ++m)
            for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source)
                for (unsigned variant = 0; variant < MEMIMGDRAW_VARIANT_COUNT; ++variant)
                    for (uint32_t trial = 0; trial < 6; ++trial) {
                        const uint32_t seed = 0x7A1E0000u + trial * 977 + variant * 61 + source * 13 + m;
                        h = (h ^ DrawCase(seed, level, source, variant, kModes[m], false).checksum) * 1099511628211ull;
                    }
        // Both levels are held to one number. If EveryLoopMatchesTheReference passes while this
        // fails at both levels, either the case generator changed or the loops and the reference
        // moved together.
        EXPECT_EQ(h, 0x14713757f4227b5bull) << "level " << level << std::hex << " got 0x" << h;
    }
}

// The caller's two triangles over a W x H rectangle: each destination pixel of the rectangle
// once, with the texel of its own (scaled) column and row; column W and row H stay out.
void DrawPair(MEMIMG* dst, const MEMIMG* src, int x0, int y0, int x1, int y1) {
    // The two halves share the diagonal from (x1, y0) to (x0, y1). Texture coordinate w belongs to
    // x1, so column x takes texel (x - x0) * w / (x1 - x0): with x0 = 1, x1 = 11 and w = 5, column
    // 4 takes texel 3 * 5 / 10 = 1.
    const int w = src->width, h = src->height;
    const TRIANGLE_VERTEX first[3] = {{x0, y0, 0, 0}, {x1, y0, w, 0}, {x0, y1, 0, h}};
    const TRIANGLE_VERTEX second[3] = {{x1, y0, w, 0}, {x0, y1, 0, h}, {x1, y1, w, h}};
    MemImgDraw_Triangle(dst, src, first, 0, nullptr, 0);
    MemImgDraw_Triangle(dst, src, second, 0, nullptr, 0);
}

TEST_F(MemImgDrawTriangleTexturedTest, AxisAlignedPairMapsEachPixelToItsTexel) {
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 5, 3);
    // The texels are all different and none is 0, so a pixel names the texel it came from and an
    // untouched one stays apart. Row 1 holds 17 to 21 in its low byte.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) Set(src.get(), x, y, 0xFF000000u | (y * 16 + x + 1));
    struct Case {
        int x0, y0, x1, y1, scale;
        win::RECT area;
    } cases[] = {
        {0, 0, 5, 3, 1, {0, 0, 12, 8}},    // identity
        {1, 2, 11, 8, 2, {0, 0, 12, 8}},   // twice the size
        {0, 0, 5, 3, 1, {2, 1, 12, 8}},    // spans that start left of the area keep their texture
    };
    for (const Case& c : cases) {
        Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 12, 8);
        DrawState state(c.area);
        DrawPair(dst.get(), src.get(), c.x0, c.y0, c.x1, c.y1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                // The area only cuts on the left and top here. A cut pixel row still counts its
                // texels from c.x0: in the third case the first pixel drawn, at (2, 1), must show
                // texel (2, 1) and not texel (0, 0).
                const bool inside = x >= std::max<int>(c.x0, c.area.left) && x < c.x1 && y >= std::max<int>(c.y0, c.area.top) && y < c.y1;
                const uint32_t want = inside ? Get(src.get(), (x - c.x0) / c.scale, (y - c.y0) / c.scale) : 0;
                EXPECT_EQ(Get(dst.get(), x, y), want) << x << "," << y << " scale " << c.scale << "\n" << Dump(dst.get());
            }
    }
    // Blending modes work the shared diagonal twice: grey 200 at p = 128 over black.
    Image grey = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) Set(grey.get(), x, y, 0xC8C8C8);
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4);
    DrawState state({0, 0, 4, 4}, BLENDING_ALPHA, 128);
    DrawPair(dst.get(), grey.get(), 0, 0, 4, 4);
    // One pass gives 200 * 128 / 256 = 100, or 0x64. On the diagonal the second triangle blends
    // 200 over that 100 and gives 150, or 0x96. Only (1, 3), (2, 2) and (3, 1) lie there, as its
    // ends fall outside the 4 x 4 image.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Get(dst.get(), x, y), x + y == 4 ? 0x969696u : 0x646464u) << x << "," << y;
}

// At twice the source's width each texel fills two pixels of a row, whichever half of a texel a
// span starts on (the draw area's left edge cuts some spans on an odd pixel) and however long the
// span, at both kernel levels.
TEST_F(MemImgDrawTriangleTexturedTest, PairAtTwiceTheWidthStoresEachTexelTwice) {
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 19, 3);
    // Rows are 32 apart because there are 19 columns. With a step of 16, texel (16, 0) and texel
    // (0, 1) would both be 17.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 19; ++x) Set(src.get(), x, y, 0xFF000000u | (y * 32 + x + 1));
    for (int level : {MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR})
        for (int left : {0, 4, 5, 8}) {
            Level at(level);
            Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 48, 8);
            // The rectangle starts at column 3, so left = 4 and left = 8 start on the second half
            // of texels 0 and 2, left = 5 starts on the first half of texel 1, and left = 0 cuts
            // nothing.
            DrawState state({left, 0, 48, 8});
            DrawPair(dst.get(), src.get(), 3, 1, 41, 7);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 48; ++x) {
                    const bool inside = x >= std::max(3, left) && x < 41 && y >= 1 && y < 7;
                    const uint32_t want = inside ? Get(src.get(), (x - 3) / 2, (y - 1) / 2) : 0;
                    ASSERT_EQ(Get(dst.get(), x, y), want) << x << "," << y << " left " << left << " level " << level << "\n" << Dump(dst.get());
                }
        }
}

// One texel over one pixel, drawn by the first triangle of the pair.
TEST_F(MemImgDrawTriangleTexturedTest, PerModeValuesAndGates) {
    constexpr int D32 = MEMIMGDRAW_SOURCE_32_DIRECT, A32 = MEMIMGDRAW_SOURCE_32_ALPHA, P32 = MEMIMGDRAW_SOURCE_32_PALETTE;
    constexpr int D16 = MEMIMGDRAW_SOURCE_16_DIRECT, A16 = MEMIMGDRAW_SOURCE_16_ALPHA, P16 = MEMIMGDRAW_SOURCE_16_PALETTE;
    constexpr uint32_t W = 0xFFFFFF;
    // A row gives source, mode, p, tint colour, flag, blend value (-1 for no blend image), texel,
    // pixel before and pixel expected, then where needed the key and the palette entry. In the
    // tint row, red 200 times 255 stays 200, green 200 times 128 gives 100 (0x64), blue times 0
    // gives 0, and byte 3 keeps its 77. In the add p=255 row, red 0xFF + 0x34 saturates to 0xFF
    // and its carry leaves 01 in byte 3.
    const TexelCase cases[] = {
        // Replace: the white copy takes byte 3, tinted and weighted forms keep the destination's.
        {"copy", D32, BLENDING_REPLACE, 9, W, 0, -1, 0x12345678, 0xFFFFFFFF, 0x12345678},
        {"tint 255/128/0", D32, BLENDING_REPLACE, 9, 0xFF8000, 0, -1, 0x00C8C8C8, 0x77000000, 0x77C86400},
        {"a bright top byte is ignored", D32, BLENDING_REPLACE, 9, 0x12FFFFFF, 0, -1, 0x12345678, 0, 0x12345678},
        {"key differing in byte 3 is drawn", D32, BLENDING_REPLACE, 9, W, 1, -1, 0x01FF0000, 0, 0x01FF0000, 0x00FF0000},
        {"key skips", D32, BLENDING_REPLACE, 9, W, 1, -1, 0x00FF0000, 0x55, 0x55, 0x00FF0000},
        {"16-bit key above 0xFFFF never matches", D16, BLENDING_REPLACE, 9, W, 1, -1, 0x1234, 0, 0x1234, 0x11234},
        {"palette key is the index", P32, BLENDING_REPLACE, 9, W, 1, -1, 7, 0x55, 0x55, 7, 0x00ABCDEF},
        {"palette without the flag", P32, BLENDING_REPLACE, 9, W, 0, -1, 7, 0x55, 0x00ABCDEF, 7, 0x00ABCDEF},
        {"16-bit palette", P16, BLENDING_REPLACE, 9, W, 0, -1, 3, 0, 0xF81F, 0, 0xF81F},
        {"alpha 0 under the flag skips", A32, BLENDING_REPLACE, 9, W, 1, -1, 0x00FFFFFF, 0x11223344, 0x11223344},
        {"alpha 255 under the flag copies", A32, BLENDING_REPLACE, 9, W, 1, -1, 0xFF123456, 0, 0xFF123456},
        {"alpha 128: 255 over 0", A32, BLENDING_REPLACE, 9, W, 1, -1, 0x80FFFFFF, 0, 0x7F7F7F},
        {"alpha 255 without the flag blends", A32, BLENDING_REPLACE, 9, W, 0, -1, 0xFFFFFFFF, 0x33000000, 0x33FEFEFE},
        {"blend T=255", D32, BLENDING_REPLACE, 9, W, 0, 255, 0xFFFFFF, 0, 0xFEFEFE},
        {"blend T=0", D32, BLENDING_REPLACE, 9, W, 0, 0, 0xFFFFFF, 0x123456, 0x123456},
        {"blend T=128: 0 over 255", D32, BLENDING_REPLACE, 9, W, 0, 128, 0, 0xFFFFFF, 0x7F7F7F},
        {"blend and alpha 255, flag clear", A32, BLENDING_REPLACE, 9, W, 0, 255, 0xFFFFFFFF, 0, 0xFDFDFD},
        {"blend and alpha 255, flag set", A32, BLENDING_REPLACE, 9, W, 1, 255, 0xFFFFFFFF, 0, 0xFEFEFE},
        {"16-bit blend T=128", D16, BLENDING_REPLACE, 9, W, 0, 128, Rgb565(31, 63, 0), Rgb565(0, 0, 31), Rgb565(15, 31, 15)},
        {"16-bit tint 128", D16, BLENDING_REPLACE, 9, 0x808080, 0, -1, 0xFFFF, 0, Rgb565(15, 31, 15)},
        {"16-bit alpha source writes colour only", A16, BLENDING_REPLACE, 9, W, 1, -1, 0xFFFF1234, 0, 0x1234},
        // Alpha.
        {"alpha p=128: 255 over 0", D32, BLENDING_ALPHA, 128, W, 0, -1, 0xFFFFFF, 0x44000000, 0x447F7F7F},
        {"alpha p=128: 0 over 255", D32, BLENDING_ALPHA, 128, W, 0, -1, 0, 0xFFFFFF, 0x7F7F7F},
        {"alpha p=1: 0 over 255", D32, BLENDING_ALPHA, 1, W, 0, -1, 0, 0xFFFFFF, 0xFEFEFE},
        {"alpha p=254, A=255 flag set", A32, BLENDING_ALPHA, 254, W, 1, -1, 0xFFFFFFFF, 0, 0xFDFDFD},
        {"alpha p=254, A=255 flag clear", A32, BLENDING_ALPHA, 254, W, 0, -1, 0xFFFFFFFF, 0, 0xFCFCFC},
        {"alpha p=254, T=255", D32, BLENDING_ALPHA, 254, W, 0, 255, 0xFFFFFF, 0, 0xFCFCFC},
        {"alpha p=255 is replace", D32, BLENDING_ALPHA, 255, W, 0, -1, 0x12345678, 0, 0x12345678},
        {"alpha p=0 draws nothing", D32, BLENDING_ALPHA, 0, W, 0, -1, 0x12345678, 0x9, 0x9},
        {"alpha 16-bit p=128: 0 over 31", D16, BLENDING_ALPHA, 128, W, 0, -1, 0, Rgb565(31, 0, 0), Rgb565(16, 0, 0)},
        {"alpha 16-bit A=255 flag clear, p=254", A16, BLENDING_ALPHA, 254, W, 0, -1, 0xFF001F, Rgb565(31, 0, 0), Rgb565(0, 0, 30)},
        // Add.
        {"add p=255", D32, BLENDING_ADD, 255, W, 0, -1, 0xFF8040, 0x12345678, 0x01FFD6B8},
        {"add p=255, A=255 flag clear", A32, BLENDING_ADD, 255, W, 0, -1, 0xFF0000FF, 0, 0xFD},
        {"add p=0 draws nothing", D32, BLENDING_ADD, 0, W, 0, -1, 0xFFFFFF, 0x12000000, 0x12000000},
        {"add 16-bit green 32 + 32", D16, BLENDING_ADD, 255, W, 0, -1, Rgb565(0, 32, 0), Rgb565(0, 32, 0), Rgb565(1, 62, 0)},
        {"add 16-bit alpha before tint", A16, BLENDING_ADD, 255, 0x808080, 0, -1, 0xC00003, 0, 1},
        {"add 16-bit tint before blend image", A16, BLENDING_ADD, 255, 0x808080, 0, 255, 0xC00003, 0, 0},
        // Subtract.
        {"subtract palette p=0 still rewrites", P32, BLENDING_SUBTRACT, 0, W, 0, -1, 1, 0xFF204060, 0x00214160, 0, 0xFFFFFF},
        {"subtract 16-bit palette p=0", P16, BLENDING_SUBTRACT, 0, W, 0, -1, 1, 0xFFFF, Rgb565(31, 62, 31), 0, 0xFFFF},
        {"subtract direct p=0 draws nothing", D32, BLENDING_SUBTRACT, 0, W, 0, -1, 0, 0xFF204060, 0xFF204060},
        {"subtract p=255 texel equal to the pixel", D32, BLENDING_SUBTRACT, 255, W, 0, -1, 0x123456, 0x77123456, 0x00010100},
        {"subtract 16-bit alpha before tint", A16, BLENDING_SUBTRACT, 255, 0xFFFFC8, 0, -1, 0x800003, 5, Rgb565(1, 0, 5)},
        // Modulate: an alpha-0 texel under the flag is written black.
        {"modulate A=0 under the flag", A32, BLENDING_MODULATE, 9, W, 1, -1, 0x00FFFFFF, 0x66FFFFFF, 0x66000000},
        {"modulate 128 x 200", D32, BLENDING_MODULATE, 9, W, 0, -1, 0x808080, 0xC8C8C8, 0x646464},
        {"modulate 16-bit A=255 flag clear", A16, BLENDING_MODULATE, 9, W, 0, -1, 0xFFF800, 0xF800, Rgb565(29, 0, 0)},
        {"modulate 16-bit A=255 flag set", A16, BLENDING_MODULATE, 9, W, 1, -1, 0xFFF800, 0xF800, Rgb565(30, 0, 0)},
        // Complement alpha: the tint scales the complement.
        {"complement 16-bit p=255 black over black", D16, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, 0, 0, 0xFFFF},
        {"complement A=255 flag set", A32, BLENDING_COMPLEMENT_ALPHA, 255, W, 1, -1, 0xFF000000, 0, 0xFEFEFE},
        {"complement A=255 flag clear", A32, BLENDING_COMPLEMENT_ALPHA, 255, W, 0, -1, 0xFF000000, 0, 0xFDFDFD},
        {"complement 16-bit tint 128", D16, BLENDING_COMPLEMENT_ALPHA, 255, 0x808080, 0, -1, 0, 0, Rgb565(15, 31, 15)},
        // Modulate alpha, with the 16-bit green worked in place.
        {"modulate alpha T=255", D32, BLENDING_MODULATE_ALPHA, 255, W, 0, 255, 0, 0xFFFFFF, 0x010101},
        {"modulate alpha A=255 flag clear", A32, BLENDING_MODULATE_ALPHA, 255, W, 0, -1, 0xFF000000, 0xFFFFFF, 0x010101},
        {"modulate alpha both", A32, BLENDING_MODULATE_ALPHA, 255, W, 0, 255, 0xFF000000, 0xFFFFFF, 0x020202},
        {"modulate alpha green in place", A16, BLENDING_MODULATE_ALPHA, 255, W, 0, -1, 0xFF0020, Rgb565(0, 63, 0), Rgb565(0, 1, 0)},
        {"modulate alpha green opaque", A16, BLENDING_MODULATE_ALPHA, 255, W, 1, -1, 0xFF0020, Rgb565(0, 63, 0), 0},
        {"modulate alpha green tinted", A16, BLENDING_MODULATE_ALPHA, 255, 0xFFFFFE, 0, -1, 0xFF0020, Rgb565(0, 63, 0), 0},
    };
    // With legs of one pixel the triangle covers just (0, 0) and reads just texel (0, 0), so a
    // result follows from the row's values and from no neighbour.
    const TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    for (const TexelCase& c : cases) {
        const OnePixelResult got = DrawTexel(c, [&](MEMIMG* dst, MEMIMG* src, int flag, MEMIMG* blend) {
            MemImgDraw_Triangle(dst, src, v, flag, blend, 0);
        });
        // Pairs of rows that differ only in the flag show how alpha 255 is taken: with the flag
        // the texel is opaque, without it 255 is one more weight and costs a step, as in 0xFE
        // against 0xFD for complement alpha.
        EXPECT_EQ(got.pixel, c.expected) << c.what << std::hex << " got " << got.pixel;
        EXPECT_EQ(got.others, 0u) << c.what;
    }
}

TEST_F(MemImgDrawTriangleTexturedTest, RefusedSourcesAndSmallBlendImagesDrawNothing) {
    const TRIANGLE_VERTEX v[3] = {{0, 0, 0, 0}, {4, 0, 4, 0}, {0, 4, 0, 4}};
    Image src32 = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 4, 4), src16 = MakeSource(MEMIMGDRAW_SOURCE_16_DIRECT, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) Set(src32.get(), x, y, 0xFFFFFF), Set(src16.get(), x, y, 0xFFFF);
    // One column short of the 4 x 4 source. The whole draw is refused, not just the column without
    // a blend value.
    Image small = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 3, 4);
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4);
    DrawState state({0, 0, 4, 4});
    MemImgDraw_Triangle(dst.get(), src16.get(), v, 0, nullptr, 0);  // unlike kinds
    MemImgDraw_Triangle(dst.get(), src32.get(), v, 0, small.get(), 0);
    for (uint32_t mode : {6u, 12u}) {
        // Replaces the mode that state set, while its draw area stays in use.
        MemImg_SetBlendMode(mode, 255);
        MemImgDraw_Triangle(dst.get(), src32.get(), v, 0, nullptr, 0);
    }
    // One comparison serves all four calls: the sources are white and the destination starts at
    // zero, so a pixel written by any of them would still show.
    EXPECT_EQ(Checksum(dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 4, 4).get())) << Dump(dst.get());
}

}  // namespace
