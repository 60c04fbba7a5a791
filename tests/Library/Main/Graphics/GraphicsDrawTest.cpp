#include "Main/Graphics/GraphicsDraw.h"

#include "Main/Windows/Window.h"
#include "Platform/Gdi/Gdi.h"
#include "Support/GraphicsTestSupport.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Kovra;
using kovra_test::GraphicsTest;
using kovra_test::MakePng;
using kovra_test::SaveBytes;

namespace {

uint32_t BackPixel(int x, int y) {
    const MEMIMG& back = g_Graphics.backScreen;
    return MemImg_Load32(back.pixels + static_cast<ptrdiff_t>(y) * back.body->pitch + x * 4) & 0xFFFFFF;
}

// 2 x 1: red, then the key colour magenta.
HANDLE_ID LoadRedAndKey() {
    SaveBytes("two.png", MakePng(2, 1, 8, PNG_COLOR_TYPE_RGB, {255, 0, 0, 255, 0, 255}));
    ChangeTransparentColor(255, 0, 255);
    return LoadImageAsGraph("two.png", 0);
}

}  // namespace

TEST_F(GraphicsTest, BlitsDrawThePictureKeyedAndMirrored) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    EXPECT_EQ(EraseDrawTarget(nullptr), 0);
    EXPECT_EQ(BlitGraph(10, 10, graph, 1), 0);
    EXPECT_EQ(BackPixel(10, 10), 0xFF0000u);
    EXPECT_EQ(BackPixel(11, 10), 0x000000u);  // keyed out
    EXPECT_EQ(BlitGraph(10, 20, graph, 0), 0);
    EXPECT_NE(BackPixel(11, 20), 0u);  // drawn without the key
    // Reversed corners mirror: the red pixel lands in the right half.
    EXPECT_EQ(StretchBlitGraph(104, 30, 100, 32, graph, 1), 0);
    for (int x = 100; x < 104; ++x) {
        EXPECT_EQ(BackPixel(x, 30) >> 16 >= 0xF0, x >= 102) << x;
        EXPECT_EQ(BackPixel(x, 31), BackPixel(x, 30)) << x;
    }
    EXPECT_EQ(BlitGraphMirrored(50, 50, graph, 1), 0);
    EXPECT_EQ(BackPixel(51, 50), 0xFF0000u);
    EXPECT_EQ(BackPixel(50, 50), 0x000000u);
    EXPECT_EQ(BlitGraph(0, 0, graph + 1, 1), -1);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, RegionBlitsClipToTheRegionAndRestoreTheDrawArea) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetClipRectangle(5, 5, 600, 400), 0);
    const win::RECT before = g_Graphics.drawArea;
    EraseDrawTarget(nullptr);
    EXPECT_EQ(BlitGraphRegion(21, 20, 0, 0, 1, 1, graph, 0, 0), 0);
    EXPECT_EQ(BackPixel(21, 20), 0xFF0000u);
    EXPECT_EQ(BackPixel(22, 20), 0x000000u);  // outside the region
    for (HANDLE_ID bad : {graph + 1, graph}) {
        const int width = bad == graph ? 0 : 1;  // a bad handle, then an empty region
        EXPECT_EQ(BlitGraphRegion(20, 20, 0, 0, width, 1, bad, 0, 0), -1);
        EXPECT_EQ(g_Graphics.drawArea.left, before.left);
        EXPECT_EQ(g_Graphics.drawArea.right, before.right);
        EXPECT_EQ(g_SoftDrawState.drawArea.bottom, before.bottom);
    }
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, AnEmptyClipRectangleDrawsNothing) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    EraseDrawTarget(nullptr);
    g_Graphics.drawAreaEmpty = 1;
    EXPECT_EQ(BlitGraph(0, 0, graph, 0), 0);
    g_Graphics.drawAreaEmpty = 0;
    EXPECT_EQ(BackPixel(0, 0), 0x000000u);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, ThePresentShowsTheBackScreenInTheWindow) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    EraseDrawTarget(nullptr);
    ASSERT_EQ(StretchBlitGraph(0, 0, 640, 480, graph, 0), 0);
    EXPECT_EQ(g_Graphics.presenting, 0);
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(g_Graphics.presenting, 0);
    std::vector<uint32_t> shown(640 * 480);
    ASSERT_TRUE(win::test::ReadWindowPixels(Window_GetDrawTargetWindow(), shown.data(), 640, 480));
    int differing = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) differing += shown[static_cast<size_t>(y) * 640 + x] != BackPixel(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_NE(shown[0], 0u);
    ReleaseGraph(graph);
}

TEST(GraphicsBeforeStartTest, DrawingAndPresentingAreRefused) {
    EXPECT_EQ(BlitGraph(0, 0, 0, 0), -1);
    EXPECT_EQ(StretchBlitGraph(0, 0, 1, 1, 0, 0), -1);
    EXPECT_EQ(PaintRectangle(0, 0, 1, 1, 0, 1), -1);
    EXPECT_EQ(EraseDrawTarget(nullptr), -1);
    EXPECT_EQ(PresentScreen(), -1);
    EXPECT_EQ(g_Graphics.presenting, 0);
    EXPECT_EQ(LoadImageAsGraph("x.png", 0), -1);
}
