/*
 * Checks the basic operations on a picture record with pictures small enough to work out by hand:
 * creation and release, byte sizes, sub-images, mirroring and alpha premultiplication. Some tests
 * take their pixels from the create functions and give them back with BaseImage_Release; others
 * fill in the record themselves, with no pixels or with a stack buffer, and so do not release it.
 * Refused calls are expected to return -1.
 */
#include "Main/BaseImage/BaseImage.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kovra;

using BaseImageRecordTest = kovra_test::EngineTest;

TEST_F(BaseImageRecordTest, CreateAndRelease) {
    BaseImage img;
    ASSERT_EQ(BaseImage_CreateXRGB8(5, 3, &img), 0);
    EXPECT_EQ(img.pitch, 20);
    EXPECT_EQ(img.mipCount, 0);
    EXPECT_EQ(img.format.spareMask, 0xFF000000u);
    EXPECT_EQ(BaseImage_GetDataSize(&img), 60);
    EXPECT_EQ(BaseImage_Release(&img), nullptr);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.width, 0);
}

TEST_F(BaseImageRecordTest, DataSizeOfDxtMipChains) {
    BaseImage img{};
    PixelFormat_SetARGB8(&img.format);
    img.format.blockKind = 1;
    img.width = img.height = 256;
    img.mipCount = 9;
    // DXT1 stores 8 bytes per 4 x 4 block, so 256 x 256 takes 64 * 64 * 8 = 32768. The levels of
    // 4, 2 and 1 pixels still cost a whole block each, which brings nine levels to 43704. A mip
    // count of 0 counts the top level alone.
    EXPECT_EQ(BaseImage_GetDataSize(&img), 43704);
    img.mipCount = 0;
    EXPECT_EQ(BaseImage_GetDataSize(&img), 32768);
    img.format.blockKind = 5;
    img.width = img.height = 1;
    EXPECT_EQ(BaseImage_GetDataSize(&img), 16);
    img.format.blockKind = 7;
    EXPECT_EQ(BaseImage_GetDataSize(&img), -1);
}

TEST_F(BaseImageRecordTest, SubImage) {
    BaseImage img, sub;
    ASSERT_EQ(BaseImage_CreateARGB8(8, 8, &img), 0);
    EXPECT_EQ(BaseImage_MakeSubImage(&img, 0, 0, 4, 4, &sub), -1);  // mip count 0
    img.mipCount = 1;
    // Right and bottom are exclusive: 6 - 2 = 4 wide and 8 - 3 = 5 high. The sub-image keeps the
    // parent's pitch and points into its pixels, so only the parent is released.
    ASSERT_EQ(BaseImage_MakeSubImage(&img, 2, 3, 6, 8, &sub), 0);
    EXPECT_EQ(sub.width, 4);
    EXPECT_EQ(sub.height, 5);
    EXPECT_EQ(sub.pitch, 32);
    EXPECT_EQ(sub.pixels, static_cast<uint8_t*>(img.pixels) + 3 * 32 + 8);
    EXPECT_EQ(BaseImage_MakeSubImage(&img, 2, 3, 2, 8, &sub), -1);
    EXPECT_EQ(BaseImage_MakeSubImage(&img, 0, 0, 9, 8, &sub), -1);
    EXPECT_EQ(BaseImage_MakeSubImage(&img, -1, 0, 4, 8, &sub), -1);
    BaseImage_Release(&img);
}

TEST_F(BaseImageRecordTest, MirrorEveryPixelSize) {
    for (int bytes = 1; bytes <= 4; bytes++) {
        uint8_t px[3 * 4];
        for (int i = 0; i < 3 * bytes; i++) px[i] = (uint8_t)i;
        BaseImage img{};
        img.format.bytesPerPixel = (uint8_t)bytes;
        img.width = 3;
        img.height = 1;
        img.pitch = 3 * bytes;
        img.pixels = px;
        ASSERT_EQ(BaseImage_MirrorHorizontal(&img), 0);
        // Pixel k starts with the value k * bytes, so 3-byte pixels go from 0, 3, 6 to 6, 3, 0.
        EXPECT_EQ(px[0], 2 * bytes) << bytes;
        EXPECT_EQ(px[bytes], bytes) << bytes;  // the middle pixel stays
        EXPECT_EQ(px[2 * bytes], 0) << bytes;
    }
    BaseImage empty{};
    empty.format.bytesPerPixel = 4;
    EXPECT_EQ(BaseImage_MirrorHorizontal(&empty), -1);
}

TEST_F(BaseImageRecordTest, Premultiply) {
    BaseImage img;
    ASSERT_EQ(BaseImage_CreateARGB8(2, 1, &img), 0);
    static_cast<uint32_t*>(img.pixels)[0] = 0x80FF4020u;
    static_cast<uint32_t*>(img.pixels)[1] = 0x00FFFFFFu;
    ASSERT_EQ(BaseImage_Premultiply(&img), 0);
    // Alpha 0x80 is 128 of 255, so 0xFF becomes 0x80, 0x40 becomes 0x20 and 0x20 becomes 0x10.
    EXPECT_EQ(static_cast<uint32_t*>(img.pixels)[0], 0x80802010u);
    EXPECT_EQ(static_cast<uint32_t*>(img.pixels)[1], 0u);
    BaseImage_Release(&img);

    // A picture without alpha is left as it is; an A4R4G4B4 picture becomes ARGB8888.
    ASSERT_EQ(BaseImage_CreateXRGB8(1, 1, &img), 0);
    static_cast<uint32_t*>(img.pixels)[0] = 0xFF808080u;
    ASSERT_EQ(BaseImage_Premultiply(&img), 0);
    EXPECT_EQ(static_cast<uint32_t*>(img.pixels)[0], 0xFF808080u);
    PixelFormat_Build(&img.format, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
    // The format was swapped by hand on a 4-byte buffer, so the pitch has to be set to match it.
    img.pitch = 2;
    static_cast<uint16_t*>(img.pixels)[0] = 0x8FFF;
    ASSERT_EQ(BaseImage_Premultiply(&img), 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    EXPECT_EQ(static_cast<uint32_t*>(img.pixels)[0], 0x88888888u);
    BaseImage_Release(&img);
}
