/*
 * Pixel formats are built from masks or fixed setters, then used to pack and unpack colours,
 * search palettes, and convert screen colours and half floats. A PIXEL_FORMAT describes each
 * channel by its mask, the shift of the mask's lowest bit and its width in bits, and packing and
 * unpacking depend on these agreeing. Bits that no channel claims form the spare mask. The screen
 * colour mode is state kept between calls, so the order of the calls in that test matters.
 */
#include "Support/ImageTestSupport.h"
#include "Support/EngineTest.h"
#include "Main/BaseImage/BaseImage.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kovra;

namespace {

using kovra_test::Built;
using kovra_test::Fixed;

}  // namespace

using PixelFormatTest = kovra_test::EngineTest;

TEST_F(PixelFormatTest, BuildFromMasks) {
    PIXEL_FORMAT f = Built(16, 0xF800, 0x07E0, 0x001F, 0);
    EXPECT_EQ(f.bytesPerPixel, 2);
    EXPECT_EQ(f.redWidth, 5);
    EXPECT_EQ(f.greenWidth, 6);
    EXPECT_EQ(f.blueWidth, 5);
    EXPECT_EQ(f.alphaWidth, 0);
    EXPECT_EQ(f.redShift, 11);
    // 0x07E0 covers bits 5 to 10, hence shift 5 and width 6.
    EXPECT_EQ(f.greenShift, 5);
    EXPECT_EQ(f.blueShift, 0);
    EXPECT_EQ(f.spareMask, 0u);

    f = Built(16, 0x7C00, 0x03E0, 0x001F, 0);
    // The three masks together cover 0x7FFF, which leaves only bit 15 spare.
    EXPECT_EQ(f.spareMask, 0x8000u);
    EXPECT_EQ(f.spareShift, 15);
    EXPECT_EQ(f.spareWidth, 1);

    f = Built(32, 0xFF0000, 0xFF00, 0xFF, 0);
    EXPECT_EQ(f.spareMask, 0xFF000000u);
    EXPECT_EQ(f.spareShift, 24);
    EXPECT_EQ(f.spareWidth, 8);

    // A mask with a gap counts only its lowest run.
    f = Built(16, 0x0F0F, 0, 0, 0);
    EXPECT_EQ(f.redShift, 0);
    EXPECT_EQ(f.redWidth, 4);

    // When a channel count and width are given, the masks are ignored: 4 channels of 16 bits make
    // 8 bytes, and bitsPerPixel stays 0.
    PixelFormat_Build(&f, 32, 0xFF, 0xFF, 0xFF, 0xFF, 4, 16, 1);
    EXPECT_EQ(f.bytesPerPixel, 8);
    EXPECT_EQ(f.bitsPerPixel, 0);
    EXPECT_EQ(f.redMask, 0u);
    EXPECT_EQ(f.floatFlag, 1);
}

TEST_F(PixelFormatTest, FixedSetters) {
    PIXEL_FORMAT f = Fixed(PixelFormat_SetXRGB8);
    EXPECT_EQ(f.spareMask, 0xFF000000u);
    EXPECT_EQ(f.spareShift, 24);
    EXPECT_EQ(f.spareWidth, 8);
    EXPECT_EQ(f.alphaWidth, 0);

    // The ARGB8888 setter leaves the spare shift and width as they were.
    f.spareShift = 3;
    PixelFormat_SetARGB8(&f);
    EXPECT_EQ(f.spareShift, 3);
    EXPECT_EQ(f.spareMask, 0u);
    EXPECT_EQ(f.alphaMask, 0xFF000000u);

    f = Fixed(PixelFormat_SetGray8);
    EXPECT_EQ(f.highestPaletteIndex, 255);
    // The grey palette is a ramp in which entry n holds the level n, so an index is also its
    // brightness.
    EXPECT_EQ(f.palette[77].red, 77);
    EXPECT_EQ(f.palette[77].blue, 77);
    EXPECT_EQ(f.palette[77].spare, 0);

    f = Fixed(PixelFormat_SetRGB8);
    EXPECT_EQ(f.bytesPerPixel, 3);
    EXPECT_EQ(f.highestPaletteIndex, 0);
}

TEST_F(PixelFormatTest, PackAndUnpack) {
    PIXEL_FORMAT xrgb = Fixed(PixelFormat_SetXRGB8), argb = Fixed(PixelFormat_SetARGB8);
    PIXEL_FORMAT rgb565 = Built(16, 0xF800, 0x07E0, 0x001F, 0);
    PIXEL_FORMAT x555 = Built(16, 0x7C00, 0x03E0, 0x001F, 0);
    // Packing sets spare bits to one: black in the 555 format gives 0x8000, and XRGB gets 0xFF on
    // top. A real alpha channel takes the value passed in, so ARGB with alpha 0 keeps a zero top
    // byte.
    struct {
        const PIXEL_FORMAT* f;
        int r, g, b, a;
        uint32_t expected;
    } cases[] = {
        {&xrgb, 255, 0, 0, 0, 0xFFFF0000u}, {&argb, 255, 0, 0, 0, 0x00FF0000u}, {&argb, 1, 2, 3, 4, 0x04010203u},
        {&rgb565, 255, 255, 255, 0, 0xFFFFu}, {&rgb565, 7, 3, 7, 0, 0u},        {&x555, 0, 0, 0, 0, 0x8000u},
        {&argb, 0x1FF, 0, 0, 0, 0x00FF0000u},
    };
    // Narrow channels drop their low bits: 7, 3, 7 in 565 become 7 >> 3, 3 >> 2 and 7 >> 3, all 0.
    // A red of 0x1FF is held to 0xFF and does not spill into alpha.
    for (const auto& c : cases) EXPECT_EQ(PixelFormat_PackColor(c.f, c.r, c.g, c.b, c.a), c.expected);

    int r = -1, g = -1, b = -1, a = -1;
    PixelFormat_UnpackColor(&x555, (31u << 10) | (16u << 5), &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    // Five-bit values are scaled by 255 / 31 and rounded down: 16 * 255 / 31 = 131. Repeating the
    // bits would give 132.
    EXPECT_EQ(g, 131);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(a, 0);
    // All-8-bit shortcut: alpha is left alone when the format has none.
    a = 99;
    PixelFormat_UnpackColor(&xrgb, 0x00123456u, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(b, 0x56);
    EXPECT_EQ(a, 99);
    PIXEL_FORMAT a1 = Built(32, 0xFF0000, 0xFF00, 0xFF, 0x01000000);
    // Null outputs are allowed for channels the caller does not want. A one-bit alpha that is set
    // widens to the full 255.
    PixelFormat_UnpackColor(&a1, 0x01000000u, nullptr, nullptr, nullptr, &a);
    EXPECT_EQ(a, 255);
}

TEST_F(PixelFormatTest, NearestPaletteEntryLowestIndexOnTie) {
    PIXEL_FORMAT f = Fixed(PixelFormat_SetPalette8);
    // Clearing the table makes the other entries black, so only the three set below can match a
    // bright colour.
    std::memset(f.palette, 0, sizeof f.palette);
    f.palette[3] = {10, 20, 30, 0};
    f.palette[9] = {10, 20, 30, 0};
    f.palette[12] = {200, 200, 200, 0};
    // Palette entries are stored blue, green, red, so entry 3 is red 30, green 20, blue 10, one
    // step away in each channel. Entry 9 is equally near, and the lower index wins.
    EXPECT_EQ(PixelFormat_PackColor(&f, 31, 21, 11, 0), 3u);
    EXPECT_EQ(PixelFormat_PackColor(&f, 190, 190, 190, 0), 12u);
    EXPECT_EQ(PixelFormat_PackColor(&f, 0, 0, 0, 0), 0u);
    // The highest index does not limit the search.
    f.highestPaletteIndex = 1;
    EXPECT_EQ(PixelFormat_PackColor(&f, 200, 200, 200, 0), 12u);
}

TEST_F(PixelFormatTest, ScreenColor) {
    BaseImage_SetScreenColorMode(1, 32);
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFFFF8000u);
    int r, g, b;
    BaseImage_SplitScreenColor(0x00123456u, &r, &g, &b);
    EXPECT_EQ(r, 0x12);
    EXPECT_EQ(b, 0x56);

    BaseImage_SetScreenColorMode(0, 16);
    EXPECT_EQ(MakeScreenColor(255, 255, 255), 0xFFFFu);
    // The 16-bit mode is 565: 0x8000 is red 16 and 0x0010 is blue 16, and both scale to 131.
    BaseImage_SplitScreenColor(0x8000u | 0x0010u, &r, &g, &b);
    EXPECT_EQ(r, 131);
    EXPECT_EQ(b, 131);

    BaseImage_SetScreenColorMode(0, 32);
    EXPECT_EQ(MakeScreenColor(1, 2, 3), 0xFF010203u);
    BaseImage_SetScreenColorMode(0, 32);
}

TEST_F(PixelFormatTest, HalfFloats) {
    EXPECT_EQ(BaseImage_FloatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(BaseImage_HalfToFloat(0x3C00), 1.0f);
    // The all-zero half is a case of its own, because by the general rule below exponent 0 with an
    // empty mantissa would read as 2^-15.
    EXPECT_EQ(BaseImage_HalfToFloat(0), 0.0f);
    // Values too small for a half become plain 0, and the sign is lost too.
    EXPECT_EQ(BaseImage_FloatToHalf(-1.0e-6f), 0);
    // The exponent is biased by 15: -2 has exponent 16, so 16 << 10 = 0x4000 plus the sign bit
    // gives 0xC000.
    EXPECT_EQ(BaseImage_FloatToHalf(-2.0f), 0xC000);
    // No special values: exponent 0 reads as 2^-15 times the mantissa, the sign-only half as -2^-15.
    EXPECT_EQ(BaseImage_HalfToFloat(0x8000), -1.0f / 32768.0f);
    // Large values clamp the exponent to 31 and keep the mantissa.
    EXPECT_EQ(BaseImage_FloatToHalf(1.0e10f) >> 10, 31);
    // 0.375 is 1.5 * 2^-2, which fits the ten mantissa bits exactly, so the round trip loses
    // nothing.
    EXPECT_EQ(BaseImage_HalfToFloat(BaseImage_FloatToHalf(0.375f)), 0.375f);
}
