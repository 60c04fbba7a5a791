/*
 * Runs pixel conversions on tiny pictures and compares the results with exact pixel values. Some
 * format pairs take a fast path whose rounding and spare bits differ from the general path, and
 * the tests pin down both. Most conversions go through Convert, which handles a single row; tests
 * that need a separate alpha picture, an offset or an empty rectangle call BaseImage_ConvertBlt
 * directly. The later tests cover pixel access, fills, palette scans, halving and clipped copies.
 */
#include "Support/ImageTestSupport.h"
#include "Support/EngineTest.h"
#include "Main/BaseImage/BaseImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Kovra;

namespace {

using kovra_test::Built;
using kovra_test::Fixed;

const PIXEL_FORMAT kARGB = Fixed(PixelFormat_SetARGB8);
const PIXEL_FORMAT kXRGB = Fixed(PixelFormat_SetXRGB8);
const PIXEL_FORMAT kRGB888 = Fixed(PixelFormat_SetRGB8);
// The masks are given in the order red, green, blue, alpha. The two 555 formats below differ only
// in whether the top bit counts as alpha.
const PIXEL_FORMAT kRGB565 = Built(16, 0xF800, 0x07E0, 0x001F, 0);
const PIXEL_FORMAT kX555 = Built(16, 0x7C00, 0x03E0, 0x001F, 0);
const PIXEL_FORMAT kA555 = Built(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
// Red sits in the lowest byte, so converting from kRGB888 has to swap red and blue.
const PIXEL_FORMAT kABGR = Built(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);

// Converts one row of `count` pixels.
template <typename Dst, typename Src>
int Convert(std::vector<Dst>& dst, const PIXEL_FORMAT& df, const std::vector<Src>& src, const PIXEL_FORMAT& sf,
            int count, CONVERT_OPTIONS opt = {}) {
    // Right and bottom are exclusive. The pitches passed below are the vectors' full sizes in
    // bytes, so a vector may be longer than the row; neither is resized, and both must already
    // hold count pixels.
    RECT_I r{0, 0, count, 1};
    return BaseImage_ConvertBlt(dst.data(), (int)(dst.size() * sizeof(Dst)), &df, src.data(),
                                (int)(src.size() * sizeof(Src)), &sf, nullptr, 0, nullptr, 0, 0, &r, opt);
}

// The first byte in memory is the lowest, so the bytes 1, 2, 3 read as 0x030201, with red in the
// third byte.
uint32_t Px24(const std::vector<uint8_t>& v, int i) { return v[i * 3] | v[i * 3 + 1] << 8 | v[i * 3 + 2] << 16; }

}  // namespace

using ConvertBltTest = kovra_test::EngineTest;

// Left equals right, so there is no pixel to convert. That counts as a failure, -1, and not as an
// empty success.
TEST_F(ConvertBltTest, EmptyRectangleWritesNothing) {
    std::vector<uint32_t> dst(4, 7), src(4, 1);
    RECT_I r{2, 0, 2, 1};
    EXPECT_EQ(BaseImage_ConvertBlt(dst.data(), 16, &kARGB, src.data(), 16, &kXRGB, nullptr, 0, nullptr, 0, 0, &r, {}), -1);
    EXPECT_EQ(dst[0], 7u);
}

TEST_F(ConvertBltTest, FastPathWidensWithZeroLowBitsGeneralPathReplicates) {
    // 0x8410 holds red 16, green 32 and blue 16. The fast path only shifts: 16 << 3 and 32 << 2
    // are both 128, or 0x80.
    std::vector<uint16_t> src{0xFFFF, 0x0000, 0x8410};
    std::vector<uint32_t> dst(3);
    ASSERT_EQ(Convert(dst, kXRGB, src, kRGB565, 3), 0);
    EXPECT_EQ(dst[0] & 0xFFFFFF, 0xF8FCF8u);
    EXPECT_EQ(dst[0] >> 24, 0u);  // the 565 -> XRGB fast path writes a zero top byte
    EXPECT_EQ(dst[2], 0x00808080u);
    // Into ARGB8888 without the transparent flag there is no fast path: the general path
    // replicates the bits.
    ASSERT_EQ(Convert(dst, kARGB, src, kRGB565, 3), 0);
    EXPECT_EQ(dst[0], 0xFFFFFFFFu);
    EXPECT_EQ(dst[1], 0xFF000000u);
    // Scaled to the full range and rounded down, 16 of 31 gives 131 (0x83) and 32 of 63 gives 129
    // (0x81).
    EXPECT_EQ(dst[2], 0xFF838183u);
}

TEST_F(ConvertBltTest, GeneralPathWidthConversion) {
    // 5-bit 16 -> 131; a 1-bit alpha widens to 255.
    std::vector<uint16_t> src{(uint16_t)(0x8000 | 16 << 10), 0x0000};
    std::vector<uint32_t> dst(2);
    PIXEL_FORMAT argbNoFast = Built(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    ASSERT_EQ(Convert(dst, argbNoFast, src, kA555, 2), 0);
    EXPECT_EQ(dst[0], 0xFF830000u);
    EXPECT_EQ(dst[1], 0x00000000u);
}

TEST_F(ConvertBltTest, FiveFiveFiveAndSixFiveFive) {
    std::vector<uint16_t> src{0x7FFF, 0x7C1F, 0x0020}, dst(3);
    ASSERT_EQ(Convert(dst, kRGB565, src, kX555, 3), 0);
    EXPECT_EQ(dst[0], 0xFFFF);
    EXPECT_EQ(dst[1], 0xF81F);
    EXPECT_EQ(dst[2], 0x0060);  // green 1 -> 3: the low bit is repeated
    std::vector<uint16_t> back(3);
    // Dropping the low green bit again turns 3 into 1, so all three colours survive the round
    // trip.
    ASSERT_EQ(Convert(back, kX555, dst, kRGB565, 3), 0);
    EXPECT_EQ(back[0], 0x7FFF);  // top bit 0
    EXPECT_EQ(back[1], 0x7C1F);
    EXPECT_EQ(back[2], 0x0020);
}

TEST_F(ConvertBltTest, FastPathRowsAgainstTheirRules) {
    std::mt19937 rng(5);
    PIXEL_FORMAT pal = Fixed(PixelFormat_SetPalette8);
    // The fourth member alternates between 0 and 1, yet the expected values below ignore it: each
    // XRGB pixel gets 0xFF in its top byte.
    for (int i = 0; i < 256; i++) pal.palette[i] = {(uint8_t)rng(), (uint8_t)rng(), (uint8_t)rng(), (uint8_t)(i & 1)};
    std::vector<uint8_t> idx(64), rgb(64 * 3);
    for (auto& v : idx) v = (uint8_t)rng();
    for (auto& v : rgb) v = (uint8_t)rng();
    std::vector<uint32_t> d32(64);
    std::vector<uint16_t> d16(64);
    ASSERT_EQ(Convert(d32, kXRGB, idx, pal, 64), 0);
    for (int i = 0; i < 64; i++) {
        const auto& e = pal.palette[idx[i]];
        EXPECT_EQ(d32[i], 0xFF000000u | e.red << 16 | e.green << 8 | e.blue);
    }
    ASSERT_EQ(Convert(d16, kRGB565, idx, pal, 64), 0);
    for (int i = 0; i < 64; i++) {
        const auto& e = pal.palette[idx[i]];
        // Low bits are cut off without rounding: red 255 becomes 31, and red 7 becomes 0.
        EXPECT_EQ(d16[i], (e.red >> 3) << 11 | (e.green >> 2) << 5 | e.blue >> 3);
    }
    ASSERT_EQ(Convert(d32, kARGB, rgb, kRGB888, 64), 0);
    for (int i = 0; i < 64; i++) EXPECT_EQ(d32[i], 0xFF000000u | Px24(rgb, i));
    ASSERT_EQ(Convert(d32, kABGR, rgb, kRGB888, 64), 0);
    for (int i = 0; i < 64; i++) {
        uint32_t p = Px24(rgb, i);
        // Swaps the outer bytes and keeps green in place: 0x030201 becomes 0xFF010203.
        EXPECT_EQ(d32[i], 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | p >> 16);
    }
    ASSERT_EQ(Convert(d16, kX555, rgb, kRGB888, 64), 0);
    for (int i = 0; i < 64; i++) {
        // The spare top bit is set on this path, whereas the 565 to 555 conversion leaves it 0.
        EXPECT_EQ(d16[i], 0x8000 | (rgb[i * 3 + 2] >> 3) << 10 | (rgb[i * 3 + 1] >> 3) << 5 | rgb[i * 3] >> 3);
    }
    std::vector<uint16_t> a555(64);
    for (auto& v : a555) v = (uint16_t)rng();
    ASSERT_EQ(Convert(d32, kABGR, a555, kA555, 64), 0);
    for (int i = 0; i < 64; i++) {
        uint32_t p = a555[i];
        // Each 5-bit channel is shifted into the top of its byte with zero low bits, and the alpha
        // bit spreads to 0 or 255. For p = 0xFC00, red 31 becomes 0xF8 in the lowest byte, giving
        // 0xFF0000F8.
        uint32_t expect = ((p >> 10) & 31) << 3 | ((p >> 5) & 31) << 11 | (p & 31) << 19 | ((p & 0x8000) ? 0xFF000000u : 0);
        EXPECT_EQ(d32[i], expect);
    }
}

TEST_F(ConvertBltTest, TransparentColourToAlpha) {
    std::vector<uint8_t> rgb{0xFF, 0x00, 0xFF, 0x01, 0x02, 0x03};  // magenta, then 0x030201
    std::vector<uint32_t> dst(2);
    CONVERT_OPTIONS opt{};
    opt.transparentToAlpha = 1;
    opt.transparentColor = 0xFF00FF;
    ASSERT_EQ(Convert(dst, kARGB, rgb, kRGB888, 2, opt), 0);
    // A keyed pixel keeps its colour and only its alpha becomes 0; the others become opaque.
    EXPECT_EQ(dst[0], 0x00FF00FFu);
    EXPECT_EQ(dst[1], 0xFF030201u);
    // The same keying through the general path (no fast path into A4R4G4B4).
    PIXEL_FORMAT argb4444 = Built(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    std::vector<uint16_t> d16(2);
    ASSERT_EQ(Convert(d16, argb4444, rgb, kRGB888, 2, opt), 0);
    EXPECT_EQ(d16[0], 0x0F0F);
    // The channels 3, 2 and 1 vanish when cut to 4 bits, which leaves just the opaque alpha.
    EXPECT_EQ(d16[1], 0xF000);
    // Equal layouts: the XRGB8888 source is keyed into ARGB8888 by the alpha bits alone.
    std::vector<uint32_t> x{0x00FF00FF, 0x00FF00FE};
    ASSERT_EQ(Convert(dst, kARGB, x, kXRGB, 2, opt), 0);
    EXPECT_EQ(dst[0], 0x00FF00FFu);
    EXPECT_EQ(dst[1], 0xFFFF00FEu);
    // Ignored when the source has alpha of its own.
    std::vector<uint32_t> a{0x80FF00FF};
    ASSERT_EQ(Convert(dst, kARGB, a, kARGB, 1, opt), 0);
    EXPECT_EQ(dst[0], 0x80FF00FFu);
}

TEST_F(ConvertBltTest, AlphaFromRedWithColourClear) {
    PIXEL_FORMAT alphaOnly = Built(8, 0, 0, 0, 0xFF);
    // Red is 0x80, the 128 expected below; green 0x40 and blue 0x20 have no place in a destination
    // with alpha only.
    std::vector<uint32_t> src{0x00804020};
    std::vector<uint8_t> dst(1);
    CONVERT_OPTIONS opt{};
    opt.colorClear = 1;
    opt.alphaFromRed = 1;
    ASSERT_EQ(Convert(dst, alphaOnly, src, kXRGB, 1, opt), 0);
    EXPECT_EQ(dst[0], 128);
}

TEST_F(ConvertBltTest, AlphaFromSeparatePicture) {
    std::vector<uint8_t> rgb{1, 2, 3, 4, 5, 6};
    PIXEL_FORMAT grey = Fixed(PixelFormat_SetGray8);
    // One grey byte per pixel becomes the alpha of the pixel at the same position: 0x40 joins the
    // colour 0x030201 to make 0x40030201.
    std::vector<uint8_t> alpha{0x40, 0xC0};
    std::vector<uint32_t> dst(2);
    RECT_I r{0, 0, 2, 1};
    ASSERT_EQ(BaseImage_ConvertBlt(dst.data(), 8, &kARGB, rgb.data(), 6, &kRGB888, alpha.data(), 2, &grey, 0, 0, &r, {}), 0);
    EXPECT_EQ(dst[0], 0x40030201u);
    EXPECT_EQ(dst[1], 0xC0060504u);
}

TEST_F(ConvertBltTest, EightBitPaths) {
    PIXEL_FORMAT a = Fixed(PixelFormat_SetGray8), b = Fixed(PixelFormat_SetGray8);
    std::vector<uint8_t> src{3, 200, 17}, dst(3);
    CONVERT_OPTIONS keep{};
    keep.paletteKeep = 1;
    // This path returns 200, the largest index in the row, so a result other than 0 is no failure
    // here.
    EXPECT_EQ(Convert(dst, b, src, a, 3, keep), 200);  // equal palettes: index copy
    // Different palettes: mapped to the nearest destination entry.
    for (int i = 0; i < 256; i++) b.palette[i] = {(uint8_t)(255 - i), (uint8_t)(255 - i), (uint8_t)(255 - i), 0};
    EXPECT_EQ(Convert(dst, b, src, a, 3, keep), 0);
    EXPECT_EQ(dst[0], 252);
    EXPECT_EQ(dst[1], 55);
    // 24-bit into a palette: the nearest entry.
    std::vector<uint8_t> rgb{10, 10, 10};
    EXPECT_EQ(Convert(dst, a, rgb, kRGB888, 1), 0);
    EXPECT_EQ(dst[0], 10);
}

TEST_F(ConvertBltTest, FourBitDestination) {
    PIXEL_FORMAT four = Fixed(PixelFormat_SetPalette8);
    four.bitsPerPixel = 4;
    PIXEL_FORMAT pal = Fixed(PixelFormat_SetPalette8);
    std::vector<uint8_t> src{1, 2, 3, 4, 5}, dst(4, 0);
    RECT_I r{0, 0, 5, 1};
    ASSERT_EQ(BaseImage_ConvertBlt(dst.data(), 4, &four, src.data(), 5, &pal, nullptr, 0, nullptr, 0, 0, &r, {}), 0);
    // Two pixels share a byte with the first in the low half: 1 and 2 make 0x21. The fifth pixel
    // has no partner, and the high half of its byte reads 0.
    EXPECT_EQ(dst[0], 0x21);
    EXPECT_EQ(dst[1], 0x43);
    EXPECT_EQ(dst[2], 5);
    // Starting at 1 is refused: with two pixels to a byte, pixel 1 begins in the middle of one.
    EXPECT_EQ(BaseImage_ConvertBlt(dst.data(), 4, &four, src.data(), 5, &pal, nullptr, 0, nullptr, 1, 0, &r, {}), -1);
}

TEST_F(ConvertBltTest, FloatChannels) {
    PIXEL_FORMAT half4;
    PixelFormat_Build(&half4, 0, 0, 0, 0, 0, 4, 16, 1);
    std::vector<uint32_t> src{0x80FF4000};
    // One pixel takes four half floats, red first, so h[2] is the blue channel.
    std::vector<uint16_t> h(4);
    ASSERT_EQ(Convert(h, half4, src, kARGB, 1), 0);
    EXPECT_EQ(BaseImage_HalfToFloat(h[0]), BaseImage_HalfToFloat(BaseImage_FloatToHalf(1.0f)));
    EXPECT_EQ(h[2], 0);
    std::vector<uint32_t> back(1);
    ASSERT_EQ(Convert(back, kARGB, h, half4, 1), 0);
    // Red 255 and blue 0 map to 1.0 and 0.0 and come back exactly. Green 64 and alpha 128 pass
    // through rounded halves, so they may be off by one.
    EXPECT_EQ(back[0] & 0x00FF00FFu, 0x00FF0000u);
    EXPECT_NEAR((double)((back[0] >> 8) & 0xFF), 64.0, 1.0);
    EXPECT_NEAR((double)(back[0] >> 24), 128.0, 1.0);
    // Same float layout: rows are copied as they are.
    std::vector<uint16_t> copy(4);
    ASSERT_EQ(Convert(copy, half4, h, half4, 1), 0);
    EXPECT_EQ(copy, h);
}

using BaseImagePixelTest = kovra_test::EngineTest;

TEST_F(BaseImagePixelTest, AccessFillsAndClipping) {
    BaseImage img;
    ASSERT_EQ(BaseImage_CreateARGB8(4, 3, &img), 0);
    BaseImage_FillColor(&img, 1, 2, 3, 4);
    EXPECT_EQ(static_cast<uint32_t*>(img.pixels)[11], 0x04010203u);
    // The span from x -5 with width 7 ends at x 1, so clipping leaves the pixels 0 and 1 while
    // pixel 2 keeps the earlier fill.
    EXPECT_EQ(BaseImage_FillRectColor(&img, -5, 1, 7, 1, 9, 9, 9, 9), 0);
    EXPECT_EQ(BaseImage_GetPixelARGB(&img, 0, 1), 0x09090909u);
    EXPECT_EQ(BaseImage_GetPixelARGB(&img, 1, 1), 0x09090909u);
    EXPECT_EQ(BaseImage_GetPixelARGB(&img, 2, 1), 0x04010203u);
    // x 4 is just past the last column. A fill with nothing left after clipping returns -1, as
    // does one of zero width.
    EXPECT_EQ(BaseImage_FillRectColor(&img, 4, 0, 1, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(BaseImage_FillRectColor(&img, 0, 0, 0, 1, 0, 0, 0, 0), -1);
    EXPECT_EQ(BaseImage_ZeroFillRect(&img, 3, 2, 9, 9), 0);
    EXPECT_EQ(BaseImage_GetPixelARGB(&img, 3, 2), 0u);
    EXPECT_EQ(BaseImage_SetPixelRGBA(&img, 1, 0, 10, 20, 30, 40), 0);
    int r, g, b, a;
    EXPECT_EQ(BaseImage_GetPixelRGBA(&img, 1, 0, &r, &g, &b, &a), 0);
    // Packs the four channels into one decimal number with two digits each, which works because
    // each value is below 100.
    EXPECT_EQ(r * 1000000 + g * 10000 + b * 100 + a, 10203040);
    EXPECT_EQ(BaseImage_GetPixelRGBA(&img, 4, 0, &r, &g, &b, &a), -1);
    EXPECT_EQ(BaseImage_GetPixelRGBA(&img, 0, -1, &r, &g, &b, &a), -1);
    BaseImage_Release(&img);

    // RGB565 read raw: the channels keep zero low bits.
    BaseImage s{};
    s.format = kRGB565;
    uint16_t px = 0xFFFF;
    s.pixels = &px;
    s.width = s.height = 1;
    s.pitch = 2;
    EXPECT_EQ(BaseImage_GetPixelARGB(&s, 0, 0), 0x00F8FCF8u);
}

TEST_F(BaseImagePixelTest, HighestPaletteIndex) {
    // The highest index is the last pixel of the last row, so a scan that stopped early would miss
    // it.
    std::vector<uint8_t> px{1, 9, 4, 250};
    BaseImage img{};
    img.format = Fixed(PixelFormat_SetPalette8);
    img.pixels = px.data();
    img.width = 2;
    img.height = 2;
    img.pitch = 2;
    EXPECT_EQ(BaseImage_FindHighestPaletteIndex(&img), 250);
    img.format = kRGB565;
    EXPECT_EQ(BaseImage_FindHighestPaletteIndex(&img), -1);
}

TEST_F(BaseImagePixelTest, DownsampleHalf) {
    // The four blue values average to (4 + 8 + 12 + 16) / 4 = 10.
    uint32_t src[2][2] = {{0x00000004, 0x00000008}, {0x0000000C, 0x00000010}};
    uint32_t dst = 0;
    EXPECT_EQ(BaseImage_DownsampleHalf(&kARGB, &dst, 4, src, 8, 0, 0, 0, 0, 2, 2), 0);
    EXPECT_EQ(dst, 10u);
    // An odd width of 3 is refused, but a side of length 1 is accepted: the 1 x 1 call below
    // copies the single pixel at (1, 1).
    EXPECT_EQ(BaseImage_DownsampleHalf(&kARGB, &dst, 4, src, 8, 0, 0, 0, 0, 3, 2), -1);
    EXPECT_EQ(BaseImage_DownsampleHalf(&kARGB, &dst, 4, src, 8, 0, 0, 1, 1, 1, 1), 0);
    EXPECT_EQ(dst, 0x10u);
    // Vertical pairs of an XRGB picture: the spare bits come out 0.
    uint32_t col[2] = {0xFF000010, 0xFF000020};
    EXPECT_EQ(BaseImage_DownsampleHalf(&kXRGB, &dst, 4, col, 4, 0, 0, 0, 0, 1, 2), 0);
    EXPECT_EQ(dst, 0x18u);
    // A 24-bit format is refused.
    EXPECT_EQ(BaseImage_DownsampleHalf(&kRGB888, &dst, 4, col, 4, 0, 0, 0, 0, 2, 2), -1);
}

using BaseImageBltTest = kovra_test::EngineTest;

TEST_F(BaseImageBltTest, ClipsNegativeCoordinates) {
    BaseImage a, b;
    ASSERT_EQ(BaseImage_CreateARGB8(4, 4, &a), 0);
    ASSERT_EQ(BaseImage_CreateXRGB8(4, 4, &b), 0);
    // Pixel i carries i both as alpha and as blue, so a copied pixel reveals where it came from
    // and whether its alpha was kept.
    for (int i = 0; i < 16; i++) static_cast<uint32_t*>(a.pixels)[i] = 0x01000000u * i + i;
    BaseImage_FillColor(&b, 0, 0, 0, 0);
    EXPECT_EQ(BaseImage_Blt(-1, 0, 4, 1, 0, 0, &a, &b), 0);
    // Source x -1 moves the destination to x 1 and copies three pixels.
    EXPECT_EQ(static_cast<uint32_t*>(b.pixels)[0], 0xFF000000u);
    EXPECT_EQ(static_cast<uint32_t*>(b.pixels)[1], 0xFF000000u);
    // Destination x 3 receives source x 2, whose alpha of 2 is replaced by 0xFF in the XRGB
    // picture.
    EXPECT_EQ(static_cast<uint32_t*>(b.pixels)[3], 0xFF000002u);
    // The target lies wholly outside the 4 x 4 picture. Nothing is left to copy, and the call
    // still returns 0, unlike BaseImage_ConvertBlt with an empty rectangle.
    EXPECT_EQ(BaseImage_Blt(0, 0, 4, 4, 10, 10, &a, &b), 0);
    BaseImage_Release(&a);
    BaseImage_Release(&b);
}
