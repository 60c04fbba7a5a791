// One whole frame on the software renderer: pictures loaded from generated PNGs, drawn plain,
// keyed, with alpha, scaled, rotated, as a quad and as boxes and a ring, presented, and the back
// screen saved as a PNG. The saved picture must equal the same frame drawn by the blitters' slow
// reference kernels, and the window must show the back screen.
#include "Main/Graphics/Graphics.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/Windows/Window.h"
#include "Platform/Gdi/Gdi.h"

#include "Support/GraphicsTestSupport.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Kovra;
using kovra_test::Bytes;
using kovra_test::GraphicsTest;
using kovra_test::MakePng;
using kovra_test::SaveBytes;

namespace {

constexpr int kWidth = 640, kHeight = 480;

// 24 x 16 RGB: a colour ramp with a magenta (key) frame and a magenta stripe.
Bytes SpritePixels() {
    Bytes raw;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool key = x == 0 || y == 0 || x == 23 || y == 15 || x == 12;
            raw.push_back(key ? 255 : static_cast<uint8_t>(x * 10));
            raw.push_back(key ? 0 : static_cast<uint8_t>(y * 15));
            raw.push_back(key ? 255 : static_cast<uint8_t>(200 - x * 5));
        }
    return raw;
}

// 16 x 16 RGBA: white to blue, alpha rising from left to right.
Bytes GlowPixels() {
    Bytes raw;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            raw.push_back(static_cast<uint8_t>(255 - y * 16));
            raw.push_back(static_cast<uint8_t>(255 - y * 16));
            raw.push_back(255);
            raw.push_back(static_cast<uint8_t>(x * 17));
        }
    return raw;
}

std::vector<uint32_t> BackScreen() {
    const MEMIMG& back = g_Graphics.backScreen;
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[static_cast<size_t>(y) * kWidth + x] =
                MemImg_Load32(back.pixels + static_cast<ptrdiff_t>(y) * back.body->pitch + x * 4) & 0xFFFFFF;
    return pixels;
}

// The back screen as an RGB PNG file, and read back through libpng's simplified reader.
void SaveBackScreenPng(const char* path) {
    Bytes raw;
    for (uint32_t p : BackScreen()) {
        raw.push_back(static_cast<uint8_t>(p >> 16));
        raw.push_back(static_cast<uint8_t>(p >> 8));
        raw.push_back(static_cast<uint8_t>(p));
    }
    SaveBytes(path, MakePng(kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, raw));
}

std::vector<uint32_t> ReadPng(const char* path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> pixels;
    if (!png_image_begin_read_from_file(&image, path)) return pixels;
    image.format = PNG_FORMAT_RGB;
    Bytes raw(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, raw.data(), 0, nullptr) || image.width != kWidth ||
        image.height != kHeight)
        return pixels;
    for (size_t i = 0; i + 2 < raw.size(); i += 3)
        pixels.push_back(static_cast<uint32_t>(raw[i]) << 16 | raw[i + 1] << 8 | raw[i + 2]);
    return pixels;
}

struct Graphs {
    HANDLE_ID sprite, glow;
};

// The frame; every call's result must be 0.
void DrawFrame(const Graphs& g) {
    ASSERT_EQ(EraseDrawTarget(nullptr), 0);
    ASSERT_EQ(PaintRectangle(0, 0, kWidth, kHeight, MakeScreenColor(40, 60, 90), 1), 0);
    ASSERT_EQ(BlitGraph(10, 10, g.sprite, 0), 0);   // plain: the key colour drawn
    ASSERT_EQ(BlitGraph(40, 10, g.sprite, 1), 0);   // keyed
    ASSERT_EQ(BlitGraph(70, 10, g.glow, 1), 0);     // the picture's own alpha
    ASSERT_EQ(ChangeBlendMode(BLENDING_ALPHA, 128), 0);
    ASSERT_EQ(BlitGraph(100, 10, g.sprite, 1), 0);  // half blended
    ASSERT_EQ(PaintRectangle(130, 10, 170, 40, MakeScreenColor(0, 0, 0), 1), 0);
    ASSERT_EQ(ChangeBlendMode(BLENDING_REPLACE, 0), 0);
    ASSERT_EQ(StretchBlitGraph(10, 60, 106, 124, g.sprite, 1), 0);   // scaled 4x
    ASSERT_EQ(StretchBlitGraph(206, 60, 110, 100, g.sprite, 1), 0);  // mirrored, not proportional
    ASSERT_EQ(StretchBlitGraph(220, 60, 300, 140, g.glow, 1), 0);
    ASSERT_EQ(BlitGraphRotated(380, 100, 2.5, 0.6, g.sprite, 1, 0), 0);
    ASSERT_EQ(BlitGraphRotated(480, 100, 1.5, -2.0, g.sprite, 1, 1), 0);
    ASSERT_EQ(BlitGraphToQuadF(20, 200, 140, 180, 160, 300, 10, 280, g.sprite, 1), 0);
    ASSERT_EQ(ChangeBrightColor(255, 128, 64), 0);
    ASSERT_EQ(BlitGraph(200, 200, g.sprite, 1), 0);  // tinted
    ASSERT_EQ(ChangeBrightColor(255, 255, 255), 0);
    ASSERT_EQ(PaintRectangle(300, 200, 400, 260, MakeScreenColor(255, 255, 0), 0), 0);
    ASSERT_EQ(PaintRectangle(310, 210, 390, 250, MakeScreenColor(200, 30, 30), 1), 0);
    ASSERT_EQ(PaintCircle(500, 300, 40, MakeScreenColor(0, 255, 128), 0, 7), 0);
    ASSERT_EQ(PaintCircle(500, 300, 20, MakeScreenColor(255, 255, 255), 1, 1), 0);
    ASSERT_EQ(ChangeBlendMode(BLENDING_ADD, 200), 0);
    ASSERT_EQ(StretchBlitGraph(400, 360, 640, 480, g.glow, 1), 0);
    ASSERT_EQ(ChangeBlendMode(BLENDING_REPLACE, 0), 0);
}

}  // namespace

TEST_F(GraphicsTest, AWholeFrameEqualsTheReferenceKernelsAndReachesTheWindow) {
    SaveBytes("sprite.png", MakePng(24, 16, 8, PNG_COLOR_TYPE_RGB, SpritePixels()));
    SaveBytes("glow.png", MakePng(16, 16, 8, PNG_COLOR_TYPE_RGBA, GlowPixels()));
    ChangeTransparentColor(255, 0, 255);
    const Graphs graphs{LoadImageAsGraph("sprite.png", 0), LoadImageAsGraph("glow.png", 0)};
    ASSERT_GE(graphs.sprite, 0);
    ASSERT_GE(graphs.glow, 0);
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);

    // The golden frame: every blit through the slow reference kernels.
    ASSERT_EQ(MemImgDraw_SetLevel(MEMIMGDRAW_LEVEL_REFERENCE), 0);
    DrawFrame(graphs);
    ASSERT_EQ(MemImgDraw_SetLevel(MEMIMGDRAW_LEVEL_FAST), 0);
    if (HasFatalFailure()) return;
    const std::vector<uint32_t> golden = BackScreen();

    DrawFrame(graphs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(PresentScreen(), 0);
    SaveBackScreenPng("frame.png");
    const std::vector<uint32_t> saved = ReadPng("frame.png");
    ASSERT_EQ(saved.size(), golden.size());
    int differing = 0, first = -1;
    for (size_t i = 0; i < golden.size(); ++i)
        if (saved[i] != golden[i]) {
            if (first < 0) first = static_cast<int>(i);
            ++differing;
        }
    EXPECT_EQ(differing, 0) << "first at (" << first % kWidth << ", " << first / kWidth << ")";

    // A few values the frame must hold whatever the kernels: the key skipped, the half-blended
    // black box over the background, the scaled sprite's first ramp pixel.
    auto at = [&](int x, int y) { return saved[static_cast<size_t>(y) * kWidth + x]; };
    EXPECT_EQ(at(40, 10), 0x283C5Au);
    EXPECT_EQ(at(150, 25), 0x141E2Du);
    EXPECT_EQ(at(14, 64), 0x0A0FC3u);
    EXPECT_NE(golden, std::vector<uint32_t>(golden.size(), golden[0]));

    // The window shows the presented back screen.
    std::vector<uint32_t> shown(static_cast<size_t>(kWidth) * kHeight);
    ASSERT_TRUE(win::test::ReadWindowPixels(Window_GetDrawTargetWindow(), shown.data(), kWidth, kHeight));
    EXPECT_EQ(shown, saved);
    ReleaseGraph(graphs.sprite);
    ReleaseGraph(graphs.glow);
}
