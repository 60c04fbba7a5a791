#include "Support/ImageTestSupport.h"
#include "Support/EngineTest.h"
#include "Main/BaseImage/BaseImage.h"

#include <gtest/gtest.h>

using namespace Kovra;
using namespace kovra_test;

namespace {

// A BMP file: 14-byte file header, an info header of `infoSize` bytes, the colour table or
// masks, then the pixel data.
Bytes Bmp(int width, int height, int bits, int compression, const Bytes& table, const Bytes& data, int infoSize = 40) {
    Bytes b{'B', 'M'};
    const uint32_t offset = 14 + infoSize + (uint32_t)table.size();
    Put32(b, offset + (uint32_t)data.size());
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, (uint32_t)infoSize);
    Put32(b, (uint32_t)width);
    Put32(b, (uint32_t)height);
    Put16(b, 1);
    Put16(b, (uint32_t)bits);
    Put32(b, (uint32_t)compression);
    while (b.size() < 14 + (size_t)infoSize) b.push_back(0);
    if (compression == 3 && infoSize > 40) {
        // masks inside the larger header
        std::memcpy(b.data() + 54, table.data(), 12);
        b.insert(b.end(), data.begin(), data.end());
        // the offset counted the table separately; fix it
        uint32_t off = 14 + infoSize;
        std::memcpy(b.data() + 10, &off, 4);
        return b;
    }
    b.insert(b.end(), table.begin(), table.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Palette(int entries) {
    Bytes p;
    for (int i = 0; i < entries; i++) PutBytes(p, {i * 3 & 255, i * 5 & 255, i * 7 & 255, 99});
    return p;
}

}  // namespace

using BmpReaderTest = kovra_test::EngineTest;

TEST_F(BmpReaderTest, PaletteDepthsExpandAndKeepTheirTable) {
    BaseImage img;
    // 1-bit, 3 x 2, bottom-up: rows 100..., 011...
    Bytes one = Bmp(3, 2, 1, 0, Palette(2), {0x60, 0, 0, 0, 0x80, 0, 0, 0});
    ASSERT_EQ(Read(BaseImage_ReadBMP, one, &img), 0);
    EXPECT_EQ(img.format.highestPaletteIndex, 1);
    EXPECT_EQ(img.pitch, 4);
    EXPECT_EQ(Byte(img, 0, 0), 1);
    EXPECT_EQ(Byte(img, 1, 0), 0);
    EXPECT_EQ(Byte(img, 1, 1), 1);
    EXPECT_EQ(img.format.palette[1].green, 5);
    EXPECT_EQ(img.format.palette[1].spare, 0);
    BaseImage_Release(&img);
    // 4-bit top-down.
    Bytes four = Bmp(3, -1, 4, 0, Palette(16), {0xAB, 0xC0, 0, 0});
    ASSERT_EQ(Read(BaseImage_ReadBMP, four, &img), 0);
    EXPECT_EQ(img.format.highestPaletteIndex, 15);
    EXPECT_EQ(Byte(img, 0, 0), 0xA);
    EXPECT_EQ(Byte(img, 2, 0), 0xC);
    BaseImage_Release(&img);
    // 8-bit bottom-up: rows reversed.
    Bytes eight = Bmp(2, 2, 8, 0, Palette(256), {1, 2, 0, 0, 3, 4, 0, 0});
    ASSERT_EQ(Read(BaseImage_ReadBMP, eight, &img), 0);
    EXPECT_EQ(Byte(img, 0, 0), 3);
    EXPECT_EQ(Byte(img, 1, 1), 2);
    EXPECT_EQ(img.format.palette[255].red, 255 * 7 & 255);
    BaseImage_Release(&img);
}

TEST_F(BmpReaderTest, TrueColourAndTopDownKeepTheReadBuffer) {
    BaseImage img;
    Bytes d24 = Bmp(1, -2, 24, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0});
    ASSERT_EQ(Read(BaseImage_ReadBMP, d24, &img), 0);
    EXPECT_EQ(img.pitch, 4);
    EXPECT_EQ(img.format.bytesPerPixel, 3);
    EXPECT_EQ(Byte(img, 0, 1, 3, 2), 6);
    BaseImage_Release(&img);
    // 32-bit with zero fourth bytes: ARGB8888 with alpha 0.
    Bytes d32 = Bmp(1, 2, 32, 0, {}, {1, 2, 3, 0, 4, 5, 6, 0});
    ASSERT_EQ(Read(BaseImage_ReadBMP, d32, &img), 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    EXPECT_EQ(Pixel32(img, 0, 0), 0x00060504u);
    BaseImage_Release(&img);
}

TEST_F(BmpReaderTest, SixteenBitAndBitFieldsBecomeRgb888) {
    BaseImage img;
    // X1R5G5B5 red 31 then blue 16, widened by bit repetition.
    Bytes d16 = Bmp(2, 1, 16, 0, {}, {0x00, 0x7C, 0x10, 0x00});
    ASSERT_EQ(Read(BaseImage_ReadBMP, d16, &img), 0);
    EXPECT_EQ(img.format.bytesPerPixel, 3);
    EXPECT_EQ(img.pitch, 8);
    EXPECT_EQ(Byte(img, 0, 0, 3, 2), 255);
    EXPECT_EQ(Byte(img, 1, 0, 3, 0), 0x84);
    BaseImage_Release(&img);
    // 565 bit fields, with the masks inside a V4-sized header.
    Bytes masks;
    Put32(masks, 0xF800);
    Put32(masks, 0x07E0);
    Put32(masks, 0x001F);
    for (int infoSize : {40, 108}) {
        Bytes bf = Bmp(1, 1, 16, 3, masks, {0xE0, 0x07, 0, 0}, infoSize);
        ASSERT_EQ(Read(BaseImage_ReadBMP, bf, &img), 0) << infoSize;
        EXPECT_EQ(Byte(img, 0, 0, 3, 1), 255) << infoSize;
        EXPECT_EQ(Byte(img, 0, 0, 3, 2), 0) << infoSize;
        BaseImage_Release(&img);
    }
}

TEST_F(BmpReaderTest, LargerInfoHeaderPutsThePaletteAfterIt) {
    BaseImage img;
    Bytes v5 = Bmp(1, 1, 8, 0, Palette(256), {7, 0, 0, 0}, 124);
    ASSERT_EQ(Read(BaseImage_ReadBMP, v5, &img), 0);
    EXPECT_EQ(img.format.palette[7].blue, 21);
    BaseImage_Release(&img);
}

TEST_F(BmpReaderTest, RunLengthCodes) {
    BaseImage img;
    // RLE8 4 x 3 bottom-up: row 0 "2 x 5" then end of line; a move of (1, 1); a literal of 3
    // with its pad; end of picture. The rest stays 0.
    Bytes rle8 = Bmp(4, 3, 8, 1, Palette(256),
                     {2, 5, 0, 0, 0, 2, 1, 1, 0, 3, 7, 8, 9, 0, 0, 1});
    ASSERT_EQ(Read(BaseImage_ReadBMP, rle8, &img), 0);
    EXPECT_EQ(Byte(img, 0, 2), 5);
    EXPECT_EQ(Byte(img, 1, 2), 5);
    EXPECT_EQ(Byte(img, 2, 2), 0);
    // The move lands on x 1 of the third stored row, the top picture row.
    EXPECT_EQ(Byte(img, 0, 0), 0);
    EXPECT_EQ(Byte(img, 1, 0), 7);
    EXPECT_EQ(Byte(img, 3, 0), 9);
    for (int x = 0; x < 4; x++) EXPECT_EQ(Byte(img, x, 1), 0);  // the skipped row stays 0
    BaseImage_Release(&img);

    // RLE4: a run of 3 alternating nibbles, a literal of 3 pixels (2 bytes, even: no pad).
    Bytes rle4 = Bmp(6, -1, 4, 2, Palette(16), {3, 0x12, 0, 3, 0x34, 0x50, 0, 1});
    ASSERT_EQ(Read(BaseImage_ReadBMP, rle4, &img), 0);
    const int expected[6] = {1, 2, 1, 3, 4, 5};
    for (int x = 0; x < 6; x++) EXPECT_EQ(Byte(img, x, 0), expected[x]) << x;
    BaseImage_Release(&img);

    // Hostile runs and moves far outside the picture are cut off.
    Bytes wild = Bmp(2, 2, 8, 1, Palette(256), {255, 1, 0, 2, 255, 255, 255, 9, 0, 200, 1});
    ASSERT_EQ(Read(BaseImage_ReadBMP, wild, &img), 0);
    EXPECT_EQ(Byte(img, 1, 1), 1);
    BaseImage_Release(&img);
}

TEST_F(BmpReaderTest, DamagedFilesAreRefused) {
    BaseImage img;
    Bytes good = Bmp(2, 2, 24, 0, {}, Bytes(16, 1));
    Bytes shortData(good.begin(), good.end() - 1);
    Bytes badSize = good;
    badSize[14] = 12;  // info header size below 40
    Bytes hugeWidth = good;
    hugeWidth[18 + 2] = 0x7F;
    Bytes offsetPastEnd = good;
    offsetPastEnd[10 + 2] = 1;
    Bytes badDepth = good;
    badDepth[28] = 7;
    for (const Bytes* b : {&shortData, &badSize, &hugeWidth, &offsetPastEnd, &badDepth}) {
        EXPECT_EQ(Read(BaseImage_ReadBMP, *b, &img), -1);
        EXPECT_EQ(img.pixels, nullptr);
    }
    for (size_t n = 0; n < good.size(); n++) {
        Bytes cut(good.begin(), good.begin() + (long)n);
        EXPECT_EQ(Read(BaseImage_ReadBMP, cut, &img), -1) << n;
    }
}

namespace {

Bytes Tga(int type, int width, int height, int depth, int descriptor, const Bytes& map, int mapFirst, int mapLength,
          const Bytes& data, bool footer = false, uint32_t extensionOffset = 0) {
    Bytes b;
    PutBytes(b, {2, map.empty() ? 0 : 1, type});
    Put16(b, (uint32_t)mapFirst);
    Put16(b, (uint32_t)mapLength);
    b.push_back(map.empty() ? 0 : 24);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, (uint32_t)width);
    Put16(b, (uint32_t)height);
    PutBytes(b, {depth, descriptor, 'i', 'd'});
    b.insert(b.end(), map.begin(), map.end());
    b.insert(b.end(), data.begin(), data.end());
    if (footer) {
        Put32(b, extensionOffset);
        Put32(b, 0);
        const char* sig = "TRUEVISION-XFILE";
        b.insert(b.end(), sig, sig + 16);
        PutBytes(b, {'.', 0});
    }
    return b;
}

}  // namespace

using TgaReaderTest = kovra_test::EngineTest;

TEST_F(TgaReaderTest, TypesAndOrigins) {
    BaseImage img;
    // Type 2, 24-bit, 2 x 2, bottom-up (descriptor 0).
    Bytes t2 = Tga(2, 2, 2, 24, 0, {}, 0, 0, {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4});
    ASSERT_EQ(Read(BaseImage_ReadTGA, t2, &img), 0);
    EXPECT_EQ(Byte(img, 0, 0, 3), 3);
    EXPECT_EQ(Byte(img, 1, 1, 3), 2);
    BaseImage_Release(&img);
    // Top-down, right to left (descriptor 0x30).
    Bytes rl = Tga(2, 2, 1, 24, 0x30, {}, 0, 0, {1, 1, 1, 2, 2, 2});
    ASSERT_EQ(Read(BaseImage_ReadTGA, rl, &img), 0);
    EXPECT_EQ(Byte(img, 0, 0, 3), 2);
    BaseImage_Release(&img);
    // 16-bit: X1R5G5B5, the attribute bit ignored.
    Bytes t16 = Tga(2, 1, 1, 16, 0x20, {}, 0, 0, {0xFF, 0xFF});
    ASSERT_EQ(Read(BaseImage_ReadTGA, t16, &img), 0);
    EXPECT_EQ(img.format.spareMask, 0x8000u);
    EXPECT_EQ(img.format.alphaWidth, 0);
    BaseImage_Release(&img);
    // Type 1: colour-mapped, map entries from index 2.
    Bytes t1 = Tga(1, 2, 1, 8, 0x20, {10, 11, 12, 20, 21, 22}, 2, 2, {3, 2});
    ASSERT_EQ(Read(BaseImage_ReadTGA, t1, &img), 0);
    EXPECT_EQ(Byte(img, 0, 0, 3, 0), 20);
    EXPECT_EQ(Byte(img, 1, 0, 3, 2), 12);
    BaseImage_Release(&img);
    // Type 9: run-length colour-mapped.
    Bytes t9 = Tga(9, 3, 1, 8, 0x20, {10, 11, 12}, 0, 1, {0x82, 0});
    ASSERT_EQ(Read(BaseImage_ReadTGA, t9, &img), 0);
    EXPECT_EQ(Byte(img, 2, 0, 3, 1), 11);
    BaseImage_Release(&img);
}

TEST_F(TgaReaderTest, WhiteGraphAndFooter) {
    // 8 x 8, 32 bits, type 10: eight packets of 8 white pixels, then the footer.
    Bytes packets;
    for (int i = 0; i < 8; i++) PutBytes(packets, {0x87, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes white = Tga(10, 8, 8, 32, 0x08, {}, 0, 0, packets, true);
    white[0] = 0;  // no image ID
    white.erase(white.begin() + 18, white.begin() + 20);
    ASSERT_EQ(white.size(), 84u);
    BaseImage img;
    ASSERT_EQ(Load(white, &img), 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    for (int i = 0; i < 64; i++) EXPECT_EQ(Pixel32(img, i % 8, i / 8), 0xFFFFFFFFu);
    BaseImage_Release(&img);
    // A literal packet that runs into the footer bytes: with a footer the data ends before it and
    // the picture is refused; with a non-zero extension offset the footer is data.
    Bytes lit{0x80 | 0, 1, 2, 3, 0x01};
    Bytes cut = Tga(10, 2, 1, 24, 0x20, {}, 0, 0, lit, true);
    EXPECT_EQ(Read(BaseImage_ReadTGA, cut, &img), -1);
    Bytes asData = Tga(10, 2, 1, 24, 0x20, {}, 0, 0, lit, true, 5);
    ASSERT_EQ(Read(BaseImage_ReadTGA, asData, &img), 0);
    EXPECT_EQ(Byte(img, 1, 0, 3, 0), 5);
    BaseImage_Release(&img);
}

TEST_F(TgaReaderTest, Refusals) {
    BaseImage img;
    Bytes grey = Tga(3, 1, 1, 8, 0, {}, 0, 0, {1});
    Bytes wide = Tga(2, 8193, 1, 24, 0, {}, 0, 0, {});
    Bytes origin = Tga(2, 1, 1, 24, 0, {}, 0, 0, {1, 2, 3});
    origin[8] = 1;
    Bytes bigMap = Tga(1, 1, 1, 8, 0, Bytes(3 * 2, 0), 255, 2, {0});
    Bytes shortRaw = Tga(2, 4, 4, 24, 0, {}, 0, 0, {1, 2, 3});
    Bytes shortRle = Tga(10, 4, 4, 24, 0, {}, 0, 0, {0x83, 1, 2, 3});
    for (const Bytes* b : {&grey, &wide, &origin, &bigMap, &shortRaw, &shortRle}) {
        EXPECT_EQ(Read(BaseImage_ReadTGA, *b, &img), -1);
    }
}

namespace {

Bytes Dds(uint32_t width, uint32_t height, uint32_t flags, uint32_t pfFlags, uint32_t fourCC, uint32_t rgbBits,
          std::initializer_list<uint32_t> masks, uint32_t caps, uint32_t caps2, uint32_t mips, uint32_t pitch,
          const Bytes& data) {
    Bytes b{'D', 'D', 'S', ' '};
    Put32(b, 124);
    Put32(b, flags);
    Put32(b, height);
    Put32(b, width);
    Put32(b, pitch);
    Put32(b, 0);
    Put32(b, mips);
    for (int i = 0; i < 11; i++) Put32(b, 0);
    Put32(b, 32);
    Put32(b, pfFlags);
    Put32(b, fourCC);
    Put32(b, rgbBits);
    for (uint32_t m : masks) Put32(b, m);
    Put32(b, caps);
    Put32(b, caps2);
    while (b.size() < 128) b.push_back(0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

constexpr uint32_t FourCC(const char* s) { return s[0] | s[1] << 8 | s[2] << 16 | (uint32_t)s[3] << 24; }

}  // namespace

using DdsReaderTest = kovra_test::EngineTest;

TEST_F(DdsReaderTest, BlockFormatsMipsAndCubes) {
    BaseImage img;
    // DXT1 8 x 8 with 4 levels: 32 + 8 + 8 + 8 bytes.
    Bytes dxt1 = Dds(8, 8, 0x20000, 0x4, FourCC("DXT1"), 0, {0, 0, 0, 0}, 0x400008, 0, 4, 0, Bytes(56, 0xAA));
    ASSERT_EQ(Read(BaseImage_ReadDDS, dxt1, &img), 0);
    EXPECT_EQ(img.format.blockKind, 1);
    EXPECT_EQ(img.format.bitsPerPixel, 4);
    EXPECT_EQ(img.mipCount, 4);
    EXPECT_EQ(img.pitch, 0);
    EXPECT_EQ(BaseImage_GetDataSize(&img), 56);
    BaseImage_Release(&img);
    // Without the complex cap the mip count is ignored.
    Bytes noComplex = Dds(8, 8, 0x20000, 0x4, FourCC("DXT1"), 0, {0, 0, 0, 0}, 0x400000, 0, 4, 0, Bytes(32, 0));
    ASSERT_EQ(Read(BaseImage_ReadDDS, noComplex, &img), 0);
    EXPECT_EQ(img.mipCount, 0);
    BaseImage_Release(&img);
    // A DXT5 cube map: six 4 x 4 faces of 16 bytes.
    Bytes cube = Dds(4, 4, 0, 0x4, FourCC("DXT5"), 0, {0, 0, 0, 0}, 0x8, 0xFE00, 0, 0, Bytes(96, 0));
    ASSERT_EQ(Read(BaseImage_ReadDDS, cube, &img), 0);
    EXPECT_EQ(img.surfaceCount, 6);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    BaseImage_Release(&img);
    // A DXT3 picture of 2 x 2 still has one whole block.
    Bytes small = Dds(2, 2, 0, 0x4, FourCC("DXT3"), 0, {0, 0, 0, 0}, 0, 0, 0, 0, Bytes(16, 0xFF));
    ASSERT_EQ(Read(BaseImage_ReadDDS, small, &img), 0);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(Pixel32(img, 1, 1) >> 24, 255u);
    BaseImage_Release(&img);
}

TEST_F(DdsReaderTest, PlainFormats) {
    BaseImage img;
    // FourCC number 21 (A8R8G8B8) without the pitch flag: the pitch comes from the format.
    Bytes num = Dds(2, 1, 0, 0x4, 21, 0, {0, 0, 0, 0}, 0, 0, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(Read(BaseImage_ReadDDS, num, &img), 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    EXPECT_EQ(img.pitch, 8);
    EXPECT_EQ(Pixel32(img, 1, 0), 0x08070605u);
    BaseImage_Release(&img);
    // RGB masks with an explicit pitch.
    Bytes rgb = Dds(1, 2, 0x8, 0x40, 0, 16, {0xF800, 0x07E0, 0x001F, 0}, 0, 0, 0, 4, Bytes(8, 0));
    ASSERT_EQ(Read(BaseImage_ReadDDS, rgb, &img), 0);
    EXPECT_EQ(img.format.redShift, 11);
    EXPECT_EQ(img.pitch, 4);
    BaseImage_Release(&img);
}

TEST_F(DdsReaderTest, Refusals) {
    BaseImage img;
    Bytes good = Dds(4, 4, 0, 0x4, FourCC("DXT1"), 0, {0, 0, 0, 0}, 0, 0, 0, 0, Bytes(8, 0));
    Bytes bigHeader = good;
    bigHeader[4] = 200;
    Bytes unknown = Dds(4, 4, 0, 0x4, FourCC("ATI2"), 0, {0, 0, 0, 0}, 0, 0, 0, 0, Bytes(16, 0));
    Bytes noFormat = Dds(4, 4, 0, 0x2, 0, 0, {0, 0, 0, 0}, 0, 0, 0, 0, Bytes(16, 0));
    Bytes shortData(good.begin(), good.end() - 1);
    Bytes tooWide = Dds(0x7FFFFFFF, 4, 0, 0x4, FourCC("DXT1"), 0, {0, 0, 0, 0}, 0, 0, 0, 0, Bytes(8, 0));
    for (const Bytes* b : {&bigHeader, &unknown, &noFormat, &shortData, &tooWide}) {
        EXPECT_EQ(Read(BaseImage_ReadDDS, *b, &img), -1);
    }
}

using RawBgraReaderTest = kovra_test::EngineTest;

TEST_F(RawBgraReaderTest, EightAndSixteenBitChannels) {
    BaseImage img;
    Bytes r8{'B', 'G', 'R', 'A'};
    Put32(r8, 0x08080808);
    Put32(r8, 1);
    Put32(r8, 1);
    PutBytes(r8, {1, 2, 3, 4});
    ASSERT_EQ(Load(r8, &img), 0);
    EXPECT_EQ(Pixel32(img, 0, 0), 0x04030201u);
    BaseImage_Release(&img);
    Bytes r16{'B', 'G', 'R', 'A'};
    Put32(r16, 0x10101010);
    Put32(r16, 1);
    Put32(r16, 1);
    PutBytes(r16, {0xFF, 0x11, 0xFF, 0x22, 0xFF, 0x33, 0xFF, 0x44});
    ASSERT_EQ(Read(BaseImage_ReadRawBGRA, r16, &img), 0);
    EXPECT_EQ(Pixel32(img, 0, 0), 0x44332211u);
    BaseImage_Release(&img);
    Bytes other = r8;
    other[7] = 0;  // three 8-bit channels and a zero fourth byte
    EXPECT_EQ(Read(BaseImage_ReadRawBGRA, other, &img), -1);
    Bytes shortRaw(r8.begin(), r8.end() - 1);
    EXPECT_EQ(Read(BaseImage_ReadRawBGRA, shortRaw, &img), -1);
}

using ReaderChainTest = kovra_test::EngineTest;

TEST_F(ReaderChainTest, DamagedBmpFallsThroughToLaterReaders) {
    // A TGA whose ID length and colour-map type bytes read "BM": the BMP reader finds its
    // header broken and refuses it, and the TGA reader then reads it.
    Bytes id(66, 'x');
    Bytes tga = Tga(2, 1, 1, 24, 0x20, {}, 0, 0, {});
    tga[0] = 'B';
    tga[1] = 'M';
    tga.erase(tga.begin() + 18, tga.end());
    tga.insert(tga.end(), id.begin(), id.end());
    PutBytes(tga, {1, 2, 3});
    BaseImage img;
    EXPECT_EQ(Read(BaseImage_ReadBMP, tga, &img), -1);
    ASSERT_EQ(Load(tga, &img), 0);
    EXPECT_EQ(Byte(img, 0, 0, 3, 2), 3);
    BaseImage_Release(&img);
    // A plain TGA is recognised only after BMP, JPEG and PNG refused it.
    Bytes plain = Tga(2, 1, 1, 24, 0x20, {}, 0, 0, {1, 2, 3});
    ASSERT_EQ(Load(plain, &img), 0);
    EXPECT_EQ(img.format.bytesPerPixel, 3);
    BaseImage_Release(&img);
    // A raw BGRA whose header happens to start "BM"-free is read by the last reader; the
    // information-only flag reaches it.
    Bytes raw{'B', 'G', 'R', 'A'};
    Put32(raw, 0x08080808);
    Put32(raw, 3);
    Put32(raw, 2);
    raw.resize(raw.size() + 24, 7);
    ASSERT_EQ(Load(raw, &img, 1), 0);
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.pixels, nullptr);
}

TEST_F(ReaderChainTest, UserReaderComesFirst) {
    static int calls = 0;
    IMAGE_LOADING_OPTIONS list{};
    list.userReaders[0] = [](STREAM_SOURCE*, BaseImage* image, int) {
        calls++;
        image->width = 42;
        return 0;
    };
    list.userReaderCount = 1;
    Bytes any{1, 2, 3};
    Source s(any);
    BaseImage img;
    ASSERT_EQ(BaseImage_RunReaders(&list, &s.source, &img), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(img.width, 42);
}
