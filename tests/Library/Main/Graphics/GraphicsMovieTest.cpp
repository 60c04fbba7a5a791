#include "Main/Graphics/GraphicsLoad.h"

#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

using namespace Kovra;
using kovra_test::GraphicsTest;

namespace {

uint32_t GraphPixel(HANDLE_ID graph, int x, int y) {
    const MEMIMG* image = Graphics_Graph_SoftwareImage(Graphics_GetGraphEntry(graph, 0));
    return MemImg_Load32(image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch + x * 4);
}
uint32_t FramePixel(const BaseImage& frame, int x, int y) {
    return MemImg_Load32(static_cast<const uint8_t*>(frame.pixels) + static_cast<ptrdiff_t>(y) * frame.pitch + x * 4);
}

// A hand-made 8 x 2 YUY2 frame (Y0 U Y1 V per pixel pair) with white, black and coloured pairs.
const uint8_t kYuy2[32] = {255, 128, 255, 128, 0, 0, 0, 0, 76, 85, 150, 255, 29, 255, 200, 107,
                           128, 128, 64, 128, 200, 40, 20, 220, 90, 180, 10, 60, 255, 0, 0, 255};

}  // namespace

TEST_F(GraphicsTest, AMovieFrameReachesItsGraphByRowsOrByConversion) {
    BaseImage frame{};
    ASSERT_EQ(BaseImage_CreateXRGB8(8, 2, &frame), 0);
    ASSERT_EQ(BaseImage_DecodeYUY2(kYuy2, 8, 2, &frame), 0);
    MOVIEHANDLE_ENTRY movie{};
    movie.width = 8;
    movie.height = 2;
    movie.currentImage = &frame;
    const HANDLE_ID graph = CreateDrawableGraph(8, 2, 0);
    ASSERT_GE(graph, 0);
    // Frame format 0 copies the rows; 2 converts through the picture's format.
    for (int format : {0, 2}) {
        MemImg_FillRect(Graphics_Graph_SoftwareImage(Graphics_GetGraphEntry(graph, 0)), nullptr, 0);
        movie.frameFormat = format;
        ASSERT_EQ(Graphics_Graph_UpdateFromMovieFrame(&movie, graph), 0) << format;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(GraphPixel(graph, x, y) & 0xFFFFFF, FramePixel(frame, x, y) & 0xFFFFFF) << format << x << y;
    }
    EXPECT_EQ(FramePixel(frame, 0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(Graphics_Graph_UpdateFromMovieFrame(&movie, graph + 1), -1);
    ReleaseGraph(graph);
    BaseImage_Release(&frame);
}

TEST_F(GraphicsTest, AMovieWithAlphaInItsRightHalfFillsColourAndAlpha) {
    BaseImage frame{};
    ASSERT_EQ(BaseImage_CreateXRGB8(8, 2, &frame), 0);
    ASSERT_EQ(BaseImage_DecodeYUY2(kYuy2, 8, 2, &frame), 0);
    MOVIEHANDLE_ENTRY movie{};
    movie.width = 8;
    movie.height = 2;
    movie.open.alphaInRightHalf = 1;
    movie.currentImage = &frame;
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_Init(&settings, 32, 1, 0);
    const HANDLE_ID graph = Graphics_CreateBlankGraph(&settings, 4, 2, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(Graphics_Graph_UpdateFromMovieFrame(&movie, graph), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t value = GraphPixel(graph, x, y);
            EXPECT_EQ(value & 0xFFFFFF, FramePixel(frame, x, y) & 0xFFFFFF) << x << y;
            EXPECT_EQ(value >> 24, (FramePixel(frame, x + 4, y) >> 16) & 0xFF) << x << y;
        }
    ReleaseGraph(graph);
    BaseImage_Release(&frame);
}
