/*
 * Pictures are loaded from memory blocks and from a fake file table, then checked as BaseImage, as
 * DIB data and as a DIB section. Bmp24 builds the input, g_Files holds the named files, and
 * FakeFileOptions routes the loader's file access to them. BaseImage_LoadImageAndAlpha returns 0
 * when an alpha picture was loaded too, 1 when only the colour picture was, and -1 when the colour
 * picture failed. The tests release the alpha image only after a 0.
 */
#include "Support/ImageTestSupport.h"
#include "Support/EngineTest.h"
#include "Main/BaseImage/BaseImageDib.h"
#include "Main/Memory/Memory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Kovra;
using namespace kovra_test;

namespace {

// A 24-bit top-down BMP of the given BGR pixels (one row).
Bytes Bmp24(const Bytes& bgr) {
    const int width = (int)bgr.size() / 3;
    // Rounds the row up to four bytes: two pixels take 6 bytes, giving (6 + 3) / 4 * 4 = 8.
    const int row = (width * 3 + 3) / 4 * 4;
    Bytes b{'B', 'M'};
    Put32(b, 54 + row);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, (uint32_t)width);
    // Height -1 marks a single top-down row.
    Put32(b, (uint32_t)-1);
    Put16(b, 1);
    // Only 30 bytes are written by this point. Zeros fill the header up to 54, which leaves the
    // compression field at 0, meaning uncompressed.
    Put16(b, 24);
    while (b.size() < 54) b.push_back(0);
    b.insert(b.end(), bgr.begin(), bgr.end());
    while (b.size() < 54u + row) b.push_back(0);
    return b;
}

// Files served from memory through the options' own table.
std::map<std::u16string, Bytes> g_Files;
// A null return reports an unknown path, which is how the tests produce a missing companion or
// picture.
void* OpenFake(const char16_t* path, int, int, int) {
    auto it = g_Files.find(path);
    return it == g_Files.end() ? nullptr : File_MemoryStream_Create(it->second.data(), it->second.size());
}

IMAGE_LOADING_OPTIONS FakeFileOptions() {
    IMAGE_LOADING_OPTIONS o;
    BaseImage_InitLoadParam(&o, 0);
    // Open, close and the stream functions must be replaced together, because they all work on the
    // same memory stream handle.
    o.fileAccess.Open = OpenFake;
    o.fileAccess.Close = File_MemoryStream_Close;
    o.fileStream = *File_MemoryStream_GetFunctions();
    return o;
}

}  // namespace

using ImageLoadTest = kovra_test::EngineTest;

TEST_F(ImageLoadTest, FromMemoryAndFromFilesWithTheAlphaCompanion) {
    Bytes colour = Bmp24({1, 2, 3, 4, 5, 6});
    BaseImage img, alpha;
    ASSERT_EQ(BaseImage_LoadImageWide(nullptr, colour.data(), colour.size(), 1, nullptr, 0, -1, &img, nullptr, 0), 1);
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(Byte(img, 1, 0, 3, 2), 6);
    BaseImage_Release(&img);

    // Assigning the whole map drops entries left from before. The companion's name is the
    // picture's name with "_a" before the extension.
    g_Files = {{u"cg\\pic.bmp", colour}, {u"cg\\pic_a.bmp", Bmp24({9, 9, 9, 8, 8, 8})}};
    IMAGE_LOADING_OPTIONS o = FakeFileOptions();
    // The last argument mirrors both pictures, so the second pixel of each, 4 5 6 and 8 8 8, comes
    // first.
    ASSERT_EQ(BaseImage_LoadImageAndAlpha(&o, u"cg\\pic.bmp", nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 1), 0);
    EXPECT_EQ(Byte(img, 0, 0, 3, 0), 4);  // mirrored
    EXPECT_EQ(Byte(alpha, 0, 0, 3, 0), 8);
    BaseImage_Release(&img);
    BaseImage_Release(&alpha);
    // A missing companion is not an error; a missing picture is.
    g_Files.erase(u"cg\\pic_a.bmp");
    ASSERT_EQ(BaseImage_LoadImageAndAlpha(&o, u"cg\\pic.bmp", nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 0), 1);
    EXPECT_EQ(alpha.pixels, nullptr);
    BaseImage_Release(&img);
    EXPECT_EQ(BaseImage_LoadImageAndAlpha(&o, u"cg\\none.bmp", nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 0), -1);
    // A path too long for its companion name loads without one.
    std::u16string longPath(FILE_PATH_UNITS - 2, u'x');
    g_Files[longPath] = colour;
    ASSERT_EQ(BaseImage_LoadImageAndAlpha(&o, longPath.c_str(), nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 0), 1);
    BaseImage_Release(&img);
    // Alpha from a memory block.
    Bytes a = Bmp24({7, 7, 7, 7, 7, 7});
    ASSERT_EQ(BaseImage_LoadImageAndAlpha(&o, nullptr, colour.data(), colour.size(), 1, a.data(), a.size(), 1, &img,
                                          &alpha, 0),
              0);
    BaseImage_Release(&img);
    BaseImage_Release(&alpha);
}

TEST_F(ImageLoadTest, PremultiplyAndTransparentColour) {
    Bytes colour = Bmp24({0xFF, 0x00, 0xFF, 1, 2, 3});  // magenta, then 0x030201
    IMAGE_LOADING_OPTIONS o = FakeFileOptions();
    o.premultiply = 1;
    o.transparentToAlpha = 1;
    o.transparentColor = 0xFF00FF;
    BaseImage img;
    ASSERT_EQ(BaseImage_LoadCore(&o, nullptr, colour.data(), colour.size(), 1, 0, 0, &img, nullptr, nullptr), 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    // The first pixel matches the transparent colour, so its alpha becomes 0 and premultiplying
    // clears its colour as well. The second gets alpha 255, which leaves its colour unchanged by
    // premultiplying.
    EXPECT_EQ(Pixel32(img, 0, 0), 0u);
    EXPECT_EQ(Pixel32(img, 1, 0), 0xFF030201u);
    BaseImage_Release(&img);
    o.transparentToAlpha = 0;
    ASSERT_EQ(BaseImage_LoadCore(&o, nullptr, colour.data(), colour.size(), 1, 0, 0, &img, nullptr, nullptr), 0);
    // Premultiply is still on, but without an alpha channel the picture stays at 24 bits.
    EXPECT_EQ(img.format.bytesPerPixel, 3);
    BaseImage_Release(&img);
}

TEST_F(ImageLoadTest, DibOutput) {
    Bytes colour = Bmp24({1, 2, 3, 4, 5, 6});
    IMAGE_LOADING_OPTIONS o = FakeFileOptions();
    win::BITMAPINFO* info = nullptr;
    void* bits = nullptr;
    // For DIB output the image pointer may be null. The header and the bits come back as two
    // separate allocations, and the caller frees both.
    ASSERT_EQ(BaseImage_LoadCore(&o, nullptr, colour.data(), colour.size(), 1, 1, 0, nullptr, &info, &bits), 0);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    EXPECT_EQ(static_cast<uint8_t*>(bits)[3], 4);
    KV_FREE(bits);
    KV_FREE(info);
    win::HBITMAP section = BaseImage_CreateDIBSectionFromImage(nullptr, colour.data(), colour.size(), 1, 1, nullptr);
    ASSERT_NE(section, nullptr);
    win::BITMAP bm{};
    win::GetObjectW(section, sizeof bm, &bm);
    EXPECT_EQ(static_cast<uint8_t*>(bm.bmBits)[0], 4);  // mirrored
    win::DeleteObject(section);
    Bytes junk{1, 2, 3};
    // No reader accepts these three bytes, and the failure shows as a null section.
    EXPECT_EQ(BaseImage_CreateDIBSectionFromImage(nullptr, junk.data(), junk.size(), 1, 0, nullptr), nullptr);
}

TEST_F(ImageLoadTest, InitialiseOnce) {
    // Initialise and terminate must alternate, since a repeat of either returns -1. The first call
    // expects 0, so nothing may have initialised the module before this test.
    EXPECT_EQ(BaseImage_Initialize(), 0);
    EXPECT_EQ(BaseImage_Initialize(), -1);
    EXPECT_EQ(BaseImage_Terminate(), 0);
    EXPECT_EQ(BaseImage_Terminate(), -1);
}
