/*
 * Conversions between Windows DIB descriptions and BaseImage are checked in both directions, along
 * with DIB sections built from pixel data and the naming of alpha companion files.
 * BaseImage_CreateFromDIB and BaseImage_ToDIB share one return rule: 0 means the result points at
 * the caller's own pixels, 1 means a new buffer was allocated that must be released, and -1 is a
 * refusal. So each test frees a result only after a 1. Rows of a DIB are padded to a multiple of
 * four bytes, and most of the expected offsets follow from that.
 */
#include "Main/BaseImage/BaseImageDib.h"
#include "Main/Memory/Memory.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

// A negative height describes a top-down picture, a positive one a bottom-up picture. The colour
// table starts out zeroed, so callers fill in only the entries they need.
win::BITMAPINFO Info(int width, int height, int bits, uint32_t compression = win::BI_RGB) {
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = (uint16_t)bits;
    info.bmiHeader.biCompression = compression;
    return info;
}

// Stepping rows by the pitch, not by the width, skips the padding. In a 24-bit pixel, byte 0 is
// blue and byte 2 is red.
uint8_t At(const BaseImage& img, int x, int y, int i) {
    return static_cast<const uint8_t*>(img.pixels)[(size_t)y * img.pitch + (size_t)x * img.format.bytesPerPixel + i];
}

}  // namespace

using DibTest = kovra_test::EngineTest;

TEST_F(DibTest, TopDownLayoutsAreTakenOverOrCopied) {
    win::BITMAPINFO info = Info(2, -2, 24);
    // Two pixels take 6 bytes, padded to 8, so the second row begins at index 8 with the value 7.
    std::vector<uint8_t> bits{1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    BaseImage img;
    ASSERT_EQ(BaseImage_CreateFromDIB(&info, bits.data(), &img, 0), 0);
    EXPECT_EQ(img.pixels, bits.data());
    EXPECT_EQ(img.pitch, 8);
    // The last argument set to 1 forces a copy even though this layout could be shared, as the
    // call above shows.
    ASSERT_EQ(BaseImage_CreateFromDIB(&info, bits.data(), &img, 1), 1);
    EXPECT_NE(img.pixels, bits.data());
    EXPECT_EQ(At(img, 1, 1, 2), 12);
    BaseImage_Release(&img);

    win::BITMAPINFO bf = Info(1, -1, 16, win::BI_BITFIELDS);
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    // With BI_BITFIELDS the red, green and blue masks stand where the colour table would be.
    std::memcpy(bf.bmiColors, masks, sizeof masks);
    uint16_t px[2] = {0xF800, 0};
    ASSERT_EQ(BaseImage_CreateFromDIB(&bf, px, &img, 0), 0);
    EXPECT_EQ(img.format.greenWidth, 6);
    EXPECT_EQ(img.format.spareMask, 0u);
    win::BITMAPINFO x555 = Info(1, -1, 16);
    ASSERT_EQ(BaseImage_CreateFromDIB(&x555, px, &img, 0), 0);
    EXPECT_EQ(img.format.spareMask, 0x8000u);
    win::BITMAPINFO top32 = Info(1, -1, 32);
    // A 32-bit top-down DIB is refused outright, whereas the bottom-up one in the next test is
    // converted.
    EXPECT_EQ(BaseImage_CreateFromDIB(&top32, px, &img, 0), -1);
}

TEST_F(DibTest, OtherLayoutsAreDrawnIntoTwentyFourBits) {
    // Bottom-up 24-bit: a flipped copy.
    win::BITMAPINFO info = Info(1, 2, 24);
    std::vector<uint8_t> bits{1, 2, 3, 0, 4, 5, 6, 0};
    BaseImage img;
    ASSERT_EQ(BaseImage_CreateFromDIB(&info, bits.data(), &img, 0), 1);
    // The first stored row is the bottom of the picture, so the top row must begin with the 4 from
    // the second stored row.
    EXPECT_EQ(At(img, 0, 0, 0), 4);
    EXPECT_EQ(At(img, 0, 1, 2), 3);
    BaseImage_Release(&img);
    // 4-bit palette DIB.
    win::BITMAPINFO pal = Info(2, -1, 4);
    pal.bmiColors[1] = {10, 20, 30, 0};
    pal.bmiColors[2] = {40, 50, 60, 0};
    // The high nibble is the left pixel: 0x12 gives index 1, whose red is 30, then index 2, whose
    // blue is 40.
    uint8_t p4[4] = {0x12, 0, 0, 0};
    ASSERT_EQ(BaseImage_CreateFromDIB(&pal, p4, &img, 0), 1);
    EXPECT_EQ(At(img, 0, 0, 2), 30);
    EXPECT_EQ(At(img, 1, 0, 0), 40);
    BaseImage_Release(&img);
    // 32-bit bottom-up.
    win::BITMAPINFO b32 = Info(1, 1, 32);
    uint32_t v = 0x00102030;
    ASSERT_EQ(BaseImage_CreateFromDIB(&b32, &v, &img, 0), 1);
    EXPECT_EQ(At(img, 0, 0, 2), 0x10);
    BaseImage_Release(&img);
}

TEST_F(DibTest, PicturesToDibData) {
    win::BITMAPINFO info;
    void* bits = nullptr;
    BaseImage argb;
    ASSERT_EQ(BaseImage_CreateARGB8(640, 1, &argb), 0);
    BaseImage_FillColor(&argb, 1, 2, 3, 4);
    ASSERT_EQ(BaseImage_ToDIB(&argb, &info, &bits, 0, 0), 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 24);
    EXPECT_EQ(info.bmiHeader.biHeight, -1);
    // The 32-bit picture was narrowed to 640 * 3 = 1920 bytes a row, so byte 1919 is the red of
    // the last pixel.
    EXPECT_EQ(static_cast<uint8_t*>(bits)[1919], 1);
    KV_FREE(bits);
    BaseImage_Release(&argb);

    std::vector<uint8_t> px(1924 * 2, 9);
    BaseImage rgb{};
    PixelFormat_SetRGB8(&rgb.format);
    rgb.width = 641;
    rgb.height = 2;
    // 641 * 3 = 1923 rounds up to 1924, so the rows already have DIB padding and the pixels can be
    // shared.
    rgb.pitch = 1924;
    rgb.pixels = px.data();
    ASSERT_EQ(BaseImage_ToDIB(&rgb, &info, &bits, 0, 0), 0);
    EXPECT_EQ(bits, px.data());
    ASSERT_EQ(BaseImage_ToDIB(&rgb, &info, &bits, 1, 0), 1);
    KV_FREE(bits);

    std::vector<uint8_t> idx{1, 2, 3, 0, 4, 5, 6, 0};
    BaseImage p8{};
    PixelFormat_SetGray8(&p8.format);
    p8.width = 3;
    p8.height = 2;
    p8.pitch = 4;
    p8.pixels = idx.data();
    ASSERT_EQ(BaseImage_ToDIB(&p8, &info, &bits, 0, 0), 0);
    EXPECT_EQ(info.bmiHeader.biBitCount, 8);
    EXPECT_EQ(info.bmiColors[200].rgbRed, 200);
    // A pitch of 3 is not a multiple of four, which forces a copy. The second row is now read from
    // index 3 as 0, 4, 5, so its 4 lands at output offset 5.
    p8.pitch = 3;
    ASSERT_EQ(BaseImage_ToDIB(&p8, &info, &bits, 0, 0), 1);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[5], 4);  // the second row starts at the padded offset 4
    KV_FREE(bits);
}

TEST_F(DibTest, DibGraphSectionsAndMirroring) {
    win::BITMAPINFO info = Info(3, -1, 24);
    uint8_t bits[12] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0};
    PIXEL_FORMAT want{};
    PixelFormat_SetARGB8(&want);
    win::HBITMAP section = CreateDIBGraph(&info, bits, 1, &want);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(want.bitsPerPixel, 24);  // asked for 32 bits with a 24-bit source: told RGB888
    win::BITMAP bm{};
    ASSERT_EQ(win::GetObjectW(section, sizeof bm, &bm), (int)sizeof bm);
    EXPECT_EQ(bm.bmBitsPixel, 24);
    const uint8_t* out = static_cast<const uint8_t*>(bm.bmBits);
    // The third argument mirrors each row: pixels 1, 2, 3 come out as 3, 2, 1. The bits belong to
    // the section, so they are read before it is deleted.
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[6], 1);
    win::DeleteObject(section);

    // Without a request a 24-bit source gives a 24-bit section, drawn straight.
    section = CreateDIBGraph(&info, bits, 0, nullptr);
    ASSERT_NE(section, nullptr);
    win::GetObjectW(section, sizeof bm, &bm);
    EXPECT_EQ(static_cast<const uint8_t*>(bm.bmBits)[0], 1);
    win::DeleteObject(section);

    // A 16-bit request: bit fields with the requested masks.
    PIXEL_FORMAT r565;
    PixelFormat_Build(&r565, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    section = CreateDIBGraph(&info, bits, 0, &r565);
    ASSERT_NE(section, nullptr);
    win::GetObjectW(section, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 16);
    // Three 16-bit pixels take 6 bytes, padded to 8.
    EXPECT_EQ(bm.bmWidthBytes, 8);
    win::DeleteObject(section);
}

TEST_F(DibTest, AlphaCompanionNames) {
    // The suffix goes before the last dot of the whole path, even when that dot is in a folder
    // name, and at the end when there is no dot.
    struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {{u"back.png", u"back_a.png"}, {u"image", u"image_a"}, {u"maps.old\\pic.png", u"maps.old\\pic_a.png"},
                 {u"maps.old\\pic", u"maps_a.old\\pic"}};
    for (const auto& c : cases) {
        char16_t buf[64];
        ASSERT_EQ(BaseImage_MakeAlphaFileName(c.in, buf, 64), 0);
        EXPECT_EQ(std::u16string(buf), std::u16string(c.out));
    }
    char16_t small[8];
    // The capacity includes the terminator: 6 + 2 + 1 = 9 units do not fit in 8, while 5 + 2 + 1 =
    // 8 just do.
    EXPECT_EQ(BaseImage_MakeAlphaFileName(u"abcdef", small, 8), -1);
    EXPECT_EQ(BaseImage_MakeAlphaFileName(u"abcde", small, 8), 0);
}
