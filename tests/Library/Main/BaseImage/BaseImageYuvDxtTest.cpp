#include "Main/BaseImage/BaseImage.h"
#include "Main/Memory/Memory.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

struct Frame {
    std::vector<uint32_t> pixels;
    BaseImage image{};
    Frame(int w, int h) : pixels((size_t)w * h, 0xDEADBEEF) {
        image.width = w;
        image.height = h;
        image.pitch = w * 4;
        image.pixels = pixels.data();
    }
};

// blue, green, red as 0xRRGGBB with the written alpha
uint32_t Rgb(uint32_t bgra) { return bgra & 0xFFFFFF; }

}  // namespace

using YuvTest = kovra_test::EngineTest;

TEST_F(YuvTest, CornerValuesThroughEveryLayout) {
    // Y 255 / U V 128 -> white; Y 0 / U V 128 -> black; Y 0, U 0, V 0 -> blue 0, green 135.
    Frame f(2, 1);
    std::vector<uint8_t> yuy2{255, 128, 0, 128};
    BaseImage_DecodeYUY2(yuy2.data(), 2, 1, &f.image);
    EXPECT_EQ(f.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(f.pixels[1], 0xFF000000u);
    std::vector<uint8_t> uyvy{0, 0, 0, 0};
    BaseImage_DecodeUYVY(uyvy.data(), 2, 1, &f.image);
    EXPECT_EQ(f.pixels[0], 0xFF008700u);
    std::vector<uint8_t> yvyu{255, 255, 255, 128};  // Y0 V Y1 U: V 255 saturates red
    BaseImage_DecodeYVYU(yvyu.data(), 2, 1, &f.image);
    EXPECT_EQ((f.pixels[0] >> 16) & 0xFF, 255u);

    // NV12 2x2: one chroma pair for the block.
    Frame g(2, 2);
    std::vector<uint8_t> nv12{255, 255, 0, 0, 128, 128};
    BaseImage_DecodeNV12(nv12.data(), 2, 2, &g.image);
    EXPECT_EQ(g.pixels[1], 0xFFFFFFFFu);
    EXPECT_EQ(g.pixels[2], 0xFF000000u);
    // YV12: V plane first, then U.
    std::vector<uint8_t> yv12{100, 100, 100, 100, /*V*/ 128, /*U*/ 255};
    BaseImage_DecodeYV12(yv12.data(), 2, 2, &g.image);
    EXPECT_EQ(g.pixels[3] & 0xFF, 255u);                  // blue saturated by U
    EXPECT_EQ((g.pixels[3] >> 16) & 0xFF, 100u);          // red untouched by U
    // NV11: one pair per 4 pixels of a row.
    Frame n(4, 1);
    std::vector<uint8_t> nv11{0, 50, 100, 255, 128, 128};
    BaseImage_DecodeNV11(nv11.data(), 4, 1, &n.image);
    EXPECT_EQ(Rgb(n.pixels[1]), 0x323232u);
    EXPECT_EQ(Rgb(n.pixels[3]), 0xFFFFFFu);
}

TEST_F(YuvTest, YV12OfHeightOneWritesNothing) {
    Frame f(2, 1);
    std::vector<uint8_t> data(8, 255);
    BaseImage_DecodeYV12(data.data(), 2, 1, &f.image);
    EXPECT_EQ(f.pixels[0], 0xDEADBEEFu);
}

namespace {

BaseImage BlockImage(int kind, int w, int h, const std::vector<uint8_t>& data, int surfaces = 0) {
    BaseImage img{};
    std::memset(&img.format, 0, sizeof img.format);
    PixelFormat_SetARGB8(&img.format);
    img.format.blockKind = (uint8_t)kind;
    img.format.bitsPerPixel = kind == 1 ? 4 : 8;
    img.width = w;
    img.height = h;
    img.surfaceCount = surfaces;
    img.pixels = KV_ALLOC(data.size());
    std::memcpy(img.pixels, data.data(), data.size());
    return img;
}

uint32_t At(const BaseImage& img, int x, int y) {
    return static_cast<const uint32_t*>(img.pixels)[(size_t)y * img.pitch / 4 + x];
}

}  // namespace

using DxtTest = kovra_test::EngineTest;

TEST_F(DxtTest, Dxt1ThreeColourModeAndFourColourMode) {
    // c0 = c1 = 0xFFFF: three-colour mode; indices 0,1,2,3 across the first row.
    BaseImage img = BlockImage(1, 4, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0, 0, 0});
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(img.pitch, 16);
    EXPECT_EQ(img.format.blockKind, 0);
    EXPECT_TRUE(PixelFormat_IsExactARGB8(&img.format));
    EXPECT_EQ(At(img, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(img, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(img, 3, 0), 0x00FFFFFFu);
    BaseImage_Release(&img);

    // c0 = red (0xF800) > c1 = blue (0x001F): thirds in between.
    img = BlockImage(1, 4, 4, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0});
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(At(img, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(At(img, 1, 0), 0xFF0000FFu);
    EXPECT_EQ(At(img, 2, 0), 0xFFAA0055u);
    EXPECT_EQ(At(img, 3, 0), 0xFF5500AAu);
    BaseImage_Release(&img);
}

TEST_F(DxtTest, AlphaBlocks) {
    // DXT3: nibble 8 -> 136.
    std::vector<uint8_t> b3(16, 0);
    b3[0] = 0x08;
    BaseImage img = BlockImage(3, 4, 4, b3);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(At(img, 0, 0) >> 24, 136u);
    EXPECT_EQ(At(img, 1, 0) >> 24, 0u);
    BaseImage_Release(&img);

    // DXT5 a0 255, a1 0: indices 0..7 on the first eight pixels give the table.
    std::vector<uint8_t> b5(16, 0);
    b5[0] = 255;
    b5[1] = 0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) bits |= (uint64_t)i << (3 * i);
    for (int i = 0; i < 6; i++) b5[2 + i] = (uint8_t)(bits >> (8 * i));
    img = BlockImage(5, 4, 4, b5);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    const uint32_t expected[8] = {255, 0, 218, 182, 145, 109, 72, 36};
    for (int i = 0; i < 8; i++) EXPECT_EQ(At(img, i % 4, i / 4) >> 24, expected[i]) << i;
    BaseImage_Release(&img);
}

TEST_F(DxtTest, PremultipliedKindsNeverDivideByZero) {
    // DXT4 with alpha 0 everywhere and a white colour: transparent black, no crash.
    std::vector<uint8_t> b(16, 0);
    b[8] = b[9] = b[10] = b[11] = 0xFF;
    BaseImage img = BlockImage(4, 4, 4, b);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(At(img, 0, 0), 0u);
    BaseImage_Release(&img);
    // DXT2 with alpha 0x11 and white: the quotient is held at 255.
    std::vector<uint8_t> c(16, 0x11);
    c[8] = c[9] = c[10] = c[11] = 0xFF;
    c[12] = c[13] = c[14] = c[15] = 0;
    img = BlockImage(2, 4, 4, c);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(At(img, 0, 0), 0x11FFFFFFu);
    BaseImage_Release(&img);
}

TEST_F(DxtTest, PartialBlocksAndCubeFaces) {
    // 6 x 2: two blocks across, the second one clipped to 2 x 2.
    std::vector<uint8_t> data;
    for (int blk = 0; blk < 2; blk++) {
        uint8_t c = blk ? 0x1F : 0x00;  // block 0 black, block 1 blue
        data.insert(data.end(), {c, 0, c, 0, 0, 0, 0, 0});
    }
    BaseImage img = BlockImage(1, 6, 2, data);
    ASSERT_EQ(BaseImage_GetDataSize(&img), 16);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(At(img, 3, 1), 0xFF000000u);
    EXPECT_EQ(At(img, 5, 1), 0xFF0000FFu);
    BaseImage_Release(&img);

    // A cube map: six faces of one 4 x 4 block each, face k coloured by its index.
    std::vector<uint8_t> cube;
    for (int k = 0; k < 6; k++) cube.insert(cube.end(), {(uint8_t)k, 0, (uint8_t)k, 0, 0, 0, 0, 0});
    img = BlockImage(1, 4, 4, cube, 6);
    ASSERT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    for (int k = 0; k < 6; k++) EXPECT_EQ(At(img, 0, k * 4) & 0xFF, (uint32_t)(k * 255 / 31)) << k;
    BaseImage_Release(&img);
}

TEST_F(DxtTest, PlainPictureIsLeftAlone) {
    BaseImage img;
    ASSERT_EQ(BaseImage_CreateXRGB8(2, 2, &img), 0);
    void* before = img.pixels;
    EXPECT_EQ(BaseImage_ExpandBlockCompressed(&img, 1), 0);
    EXPECT_EQ(img.pixels, before);
    EXPECT_EQ(img.format.spareMask, 0xFF000000u);
    BaseImage_Release(&img);
}
