// The plain blit and the replace blend: refusals, clipping, the path choice, keys, and the
// replace formulas in every frame (plain per pixel, plain along the run table, scaled). Each test
// runs at the fast, the scalar and the reference level.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

class PlainBlt : public kovra_test::EngineTestWithParam<int> {
protected:
    Level level_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Levels, PlainBlt,
                         ::testing::Values(MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR, MEMIMGDRAW_LEVEL_REFERENCE));

// A w x h source whose pixel (x, y) holds 1 + x + 16 y (indices and 16-bit values alike), with
// an identity-like palette.
Image Numbered(int source, int w, int h, uint32_t key = 0xFFFFFFFF) {
    Image image = MakeSource(source, w, h, key);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Set(image.get(), x, y, static_cast<uint32_t>(1 + x + 16 * y) | (IsAlpha(source) ? 0xFF000000u : 0));
    if (IsPalette(source))
        for (int i = 0; i < 256; ++i) SetPalette(image.get(), i, static_cast<uint32_t>(i) * 0x010101u);
    return image;
}

}  // namespace

TEST_P(PlainBlt, RefusesUnlikeKindsAndDestinationsWithPaletteOrAlpha) {
    DrawState state(kWhole);
    struct Case {
        int source, dstKind, dstPalette, dstAlpha;
    } cases[] = {
        {MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMG_COLOR_KIND_XRGB8888, 0, 0},
        {MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMG_COLOR_KIND_RGB565, 0, 0},
        {MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMG_COLOR_KIND_XRGB8888, 1, 0},
        {MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMG_COLOR_KIND_XRGB8888, 0, 1},
        {MEMIMGDRAW_SOURCE_16_PALETTE, MEMIMG_COLOR_KIND_RGB565, 0, 1},
    };
    for (const Case& c : cases) {
        Image src = Numbered(c.source, 3, 2);
        Image dst;
        MemImg_Create(dst.get(), 8, 4, -1, 0, c.dstKind, c.dstPalette, c.dstAlpha, 0, nullptr);
        std::memset(dst->pixels, 0x5A, static_cast<size_t>(dst->body->pitch) * 4);
        Image before = Copy(dst.get());
        MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, 0, nullptr);
        const win::RECT rect{0, 0, 5, 3};
        MemImgDraw_ScaledBlt(dst.get(), src.get(), &rect, 0, nullptr);
        EXPECT_TRUE(SamePixels(dst.get(), before.get())) << SourceName(c.source) << "\n" << Dump(dst.get());
    }
}

// The area's first column and row show the source column and row cut off before them, with the
// blend byte of the same source pixel; rectangles outside or on an edge draw nothing.
TEST_P(PlainBlt, ClipsToTheDrawAreaKeepingSourceAndBlendAligned) {
    DrawState state({2, 1, 6, 4});
    Image src = Numbered(MEMIMGDRAW_SOURCE_32_DIRECT, 5, 4);
    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) Set(blend.get(), x, y, x == 3 && y == 2 ? 255 : 0);
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 6);
    MemImgDraw_PlainBlt(dst.get(), src.get(), -1, -1, 0, nullptr);
    EXPECT_EQ(Get(dst.get(), 2, 1), 1u + 3 + 16 * 2) << Dump(dst.get());
    EXPECT_EQ(Get(dst.get(), 3, 1), 1u + 4 + 16 * 2);
    EXPECT_EQ(Get(dst.get(), 4, 1), 0u);  // source column 4 was the last
    EXPECT_EQ(Get(dst.get(), 2, 2), 1u + 3 + 16 * 3);
    EXPECT_EQ(Get(dst.get(), 2, 3), 0u);
    EXPECT_EQ(Get(dst.get(), 1, 1) | Get(dst.get(), 2, 0), 0u);

    // With a blend image only source pixel (3, 2) has T = 255: R3 draws 254 / 256 of it there.
    Image blended = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 6);
    MemImgDraw_PlainBlt(blended.get(), src.get(), -1, -1, 0, blend.get());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(Get(blended.get(), x, y), x == 2 && y == 1 ? 36u * 255 / 256 : 0u) << x << "," << y;

    const int outside[][2] = {{-5, 0}, {6, 0}, {0, 4}, {0, -4}, {100000, 0}, {0, 100000}, {INT_MAX - 1, 0},
                              {INT_MIN, INT_MIN}, {-100000, -100000}};
    for (const auto& at : outside) {
        Image none = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 6);
        MemImgDraw_PlainBlt(none.get(), src.get(), at[0], at[1], 0, nullptr);
        MemImgDraw_PlainBlt(none.get(), src.get(), at[0], at[1], 0, blend.get());
        EXPECT_EQ(Checksum(none.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 6).get())) << at[0] << "," << at[1];
    }
}

// A blend image that does not cover the visible part of the source draws nothing (it would be
// read past its end); one that covers only the visible part is enough.
TEST_P(PlainBlt, BlendImageSmallerThanTheVisibleSourceDrawsNothing) {
    DrawState state({0, 0, 3, 8});
    Image src = Numbered(MEMIMGDRAW_SOURCE_32_DIRECT, 5, 2);
    Image small = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 3, 2), tooSmall = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 2, 2);
    std::memset(small->pixels, 255, static_cast<size_t>(small->body->pitch) * 2);
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 4);
    MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, 0, tooSmall.get());
    EXPECT_EQ(Get(dst.get(), 0, 0), 0u);
    MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, 0, small.get());
    EXPECT_EQ(Get(dst.get(), 2, 1), (1u + 2 + 16) * 255 / 256);
}

// Modes without kernels draw nothing on either path.
TEST_P(PlainBlt, ModesWithoutKernelsDrawNothing) {
    Image src = Numbered(MEMIMGDRAW_SOURCE_32_DIRECT, 4, 2);
    BuildRunTable(src.get());
    for (uint32_t mode : {5u, 9u, 12u, 0xFFFFFFFFu}) {
        DrawState state(kWhole, mode, 255);
        Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 4);
        MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, 1, nullptr);  // run-table path
        MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, 0, nullptr);
        const win::RECT rect{0, 0, 8, 4};
        MemImgDraw_ScaledBlt(dst.get(), src.get(), &rect, 0, nullptr);
        EXPECT_EQ(Checksum(dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 4).get())) << mode;
    }
}

// The run-table path runs only for flag 1, a valid table, no clipping and a whole-body view:
// a stale table that marks every pixel transparent shows which path ran.
TEST_P(PlainBlt, RunTablePathOnlyForWholeUnclippedFlagOneDraws) {
    Image body = Numbered(MEMIMGDRAW_SOURCE_32_DIRECT, 4, 3);
    uint8_t* runs = body->body->runTable;
    for (int y = 0; y < 3; ++y) *runs++ = MEMIMG_RUN_TABLE::Run(MEMIMG_RUN_TABLE::TRANSPARENT_RUN, 4), *runs++ = MEMIMG_RUN_TABLE::ROW_END;
    body->body->runTableValid = 1;
    Image view = SubView(body, 1, 1, 2, 2);
    struct Case {
        const MEMIMG* source;
        int x, flag;
        win::RECT area;
        bool drawn;
    } cases[] = {
        {body.get(), 0, 1, kWhole, false},     // the table's runs: nothing
        {body.get(), 0, 2, kWhole, true},      // flag 2: per pixel
        {body.get(), -1, 1, kWhole, true},     // clipped: per pixel
        {body.get(), 0, 1, {0, 0, 3, 8}, true},  // clipped on the right
        {view.get(), 0, 1, kWhole, true},      // a sub-view: per pixel, its own pixels only
    };
    for (const Case& c : cases) {
        DrawState state(c.area);
        Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 4);
        MemImgDraw_PlainBlt(dst.get(), const_cast<MEMIMG*>(c.source), c.x, 0, c.flag, nullptr);
        const int sx = c.x < 0 ? 1 : 0;
        const uint32_t first = c.source == view.get() ? 1 + 1 + 16 : 1 + sx;
        EXPECT_EQ(Get(dst.get(), 0, 0), c.drawn ? first : 0u) << "case x " << c.x << " flag " << c.flag << "\n" << Dump(dst.get());
        if (c.source == view.get()) { EXPECT_EQ(Get(dst.get(), 2, 0) | Get(dst.get(), 0, 2), 0u) << Dump(dst.get()); }
    }
}

// Keys: a 32-bit pixel differing from the key in byte 3 only is drawn; palette key 0 skips index 0
// only; rows of every width through the several-pixels-per-step loops.
TEST_P(PlainBlt, TransparentPixelsAreSkippedAtEveryRowWidth) {
    for (int source : {MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_SOURCE_32_PALETTE, MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMGDRAW_SOURCE_16_PALETTE})
        for (int w = 1; w <= 11; ++w) {
            const uint32_t key = IsPalette(source) ? 0 : (ColourKindOf(source) ? 0x00123456u : 0x1234u);
            Image src = MakeSource(source, w, 2, key);
            for (int x = 0; x < w; ++x) {
                Set(src.get(), x, 0, x % 3 == 1 ? key : (IsPalette(source) ? x : key ^ (ColourKindOf(source) ? 0xFF000000u : 0x0001u)));
                Set(src.get(), x, 1, (x & 1) ? key : (IsPalette(source) ? 200u : 0x0F0Fu));
            }
            if (IsPalette(source))
                for (int i = 0; i < 256; ++i) SetPalette(src.get(), i, 0x00A00000u | static_cast<uint32_t>(i));
            for (int flag : {1, 2}) {
                if (flag == 1) BuildRunTable(src.get());
                DrawState state(kWhole);
                Image dst = MakeImage(ColourKindOf(source), 16, 3);
                std::memset(dst->pixels, 0xEE, static_cast<size_t>(dst->body->pitch) * 3);
                MemImgDraw_PlainBlt(dst.get(), src.get(), 1, 0, flag, nullptr);
                const uint32_t untouched = ColourKindOf(source) ? 0xEEEEEEEEu : 0xEEEEu;
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint32_t raw = Get(src.get(), x, y);
                        uint32_t want = raw == key ? untouched : raw;
                        if (IsPalette(source) && raw != key) want = (0x00A00000u | raw) & (ColourKindOf(source) ? 0xFFFFFFFFu : 0xFFFFu);
                        ASSERT_EQ(Get(dst.get(), x + 1, y), want) << SourceName(source) << " width " << w << " flag " << flag << " at "
                                                                  << x << "," << y << "\n"
                                                                  << Dump(dst.get());
                    }
            }
        }
}

// The replace formulas, one pixel through every frame: plain per pixel (flag as given, 2 for
// "on"), plain along the run table (flag 1, when the flag is on) and the scaled blit (a mirrored
// same-size rectangle). Only the alpha source without flag, tint or blend image differs: the
// plain blit copies raw, the scaled blit uses R4.
TEST_P(PlainBlt, ReplaceFormulasInEveryFrame) {
    struct Case {
        const char* what;
        int source;
        uint32_t src, dst;
        int blendByte;  // -1: none; T = byte
        uint32_t bright;
        int flag;
        uint32_t want, wantScaled;
    } cases[] = {
        {"R1 copies the whole word", MEMIMGDRAW_SOURCE_32_DIRECT, 0xAB123456, 0x11111111, -1, 0xFFFFFF, 0, 0xAB123456, 0xAB123456},
        {"no tint whatever byte 3", MEMIMGDRAW_SOURCE_32_DIRECT, 0xAB123456, 0, -1, 0x55FFFFFF, 0, 0xAB123456, 0xAB123456},
        {"R2 tint 128", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x12000000, -1, 0x808080, 0, 0x12808080, 0x12808080},
        {"R2 black", MEMIMGDRAW_SOURCE_32_DIRECT, 0xFFFFFFFF, 0x12345678, -1, 0, 0, 0x12000000, 0x12000000},
        {"R2 16-bit 128", MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0, -1, 0x808080, 0, 15u << 11 | 31u << 5 | 15u, 15u << 11 | 31u << 5 | 15u},
        {"R3 T 255", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x77000000, 255, 0xFFFFFF, 0, 0x77FEFEFE, 0x77FEFEFE},
        {"R3 T 0", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0x77010203, 0, 0xFFFFFF, 0, 0x77010203, 0x77010203},
        {"R3 16-bit", MEMIMGDRAW_SOURCE_16_DIRECT, 0xFFFF, 0, 255, 0xFFFFFF, 0, 30u << 11 | 62u << 5 | 30u, 30u << 11 | 62u << 5 | 30u},
        {"R3 tinted", MEMIMGDRAW_SOURCE_32_DIRECT, 0x00FFFFFF, 0, 255, 0x808080, 0, 0x007F7F7F, 0x007F7F7F},
        {"R4 a 128", MEMIMGDRAW_SOURCE_32_ALPHA, 0x80FFFFFF, 0x33000000, -1, 0xFFFFFF, 1, 0x337F7F7F, 0x337F7F7F},
        {"a 255 copied whole", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFF102030, 0x33000000, -1, 0xFFFFFF, 1, 0xFF102030, 0xFF102030},
        {"a 0 left alone", MEMIMGDRAW_SOURCE_32_ALPHA, 0x00102030, 0x33445566, -1, 0xFFFFFF, 1, 0x33445566, 0x33445566},
        {"flag 0: raw copy / R4", MEMIMGDRAW_SOURCE_32_ALPHA, 0x00102030, 0x33445566, -1, 0xFFFFFF, 0, 0x00102030, 0x33445566},
        {"flag 0, a 255: raw / 254", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, -1, 0xFFFFFF, 0, 0xFFFFFFFF, 0x00FEFEFE},
        {"flag 0 tinted: R4", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, -1, 0x808080, 0, 0x007F7F7F, 0x007F7F7F},
        {"R5 T a 255", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, 255, 0xFFFFFF, 0, 0x00FDFDFD, 0x00FDFDFD},
        {"a 255 with blend: R3", MEMIMGDRAW_SOURCE_32_ALPHA, 0xFFFFFFFF, 0, 255, 0xFFFFFF, 1, 0x00FEFEFE, 0x00FEFEFE},
        {"16-bit alpha R1 / R4", MEMIMGDRAW_SOURCE_16_ALPHA, 0xABFF1234, 0x0000, -1, 0xFFFFFF, 0, 0x1234, 1u << 11 | 16u << 5 | 19u},
        {"16-bit alpha a 0", MEMIMGDRAW_SOURCE_16_ALPHA, 0x0000FFFF, 0x0841, -1, 0xFFFFFF, 1, 0x0841, 0x0841},
        {"16-bit R4 a 128", MEMIMGDRAW_SOURCE_16_ALPHA, 0x0080FFFF, 0, -1, 0xFFFFFF, 1, 15u << 11 | 31u << 5 | 15u, 15u << 11 | 31u << 5 | 15u},
        {"32-bit palette entry", MEMIMGDRAW_SOURCE_32_PALETTE, 7, 0, -1, 0xFFFFFF, 0, 0xC0FFEE07, 0xC0FFEE07},
        {"16-bit palette entry", MEMIMGDRAW_SOURCE_16_PALETTE, 7, 0, -1, 0xFFFFFF, 0, 0xEE07, 0xEE07},
    };
    for (const Case& c : cases) {
        const OnePixel one{c.source, c.src, c.dst, c.flag, c.blendByte, 0x5A5A5A5A, 0xC0FFEE07};
        for (int frame : FramesOf(one)) {
            SCOPED_TRACE(testing::Message() << c.what << ", frame " << frame);
            DrawState state(kWhole, 0, 77, c.bright);
            const OnePixelResult got = DrawOnePixel(one, frame);
            EXPECT_EQ(got.pixel, frame == FRAME_SCALED ? c.wantScaled : c.want) << std::hex << got.pixel;
            EXPECT_EQ(got.others, 0u);
        }
    }
}
