/*
 * Checks how a decoded movie frame gets into a graph. A Frame takes the place of the movie layer:
 * it holds the decoded image and an entry that points at it. The tests update a graph from that
 * entry and compare pixel by pixel. The expected values come from the same decoded image, so the
 * decoding itself is pinned by a single white pixel.
 */
#include "Main/Graphics/GraphicsLoad.h"

#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

using namespace Kovra;
using kovra_test::GraphicsTest;
using kovra_test::GraphPixel32;

namespace {

// A hand-made 8 x 2 YUY2 frame (Y0 U Y1 V per pixel pair) with white, black and coloured pairs.
const uint8_t kYuy2[32] = {255, 128, 255, 128, 0, 0, 0, 0, 76, 85, 150, 255, 29, 255, 200, 107,
                           128, 128, 64, 128, 200, 40, 20, 220, 90, 180, 10, 60, 255, 0, 0, 255};

// The frame decoded as the movie layer's current image, and a movie entry that shows it.
struct Frame {
    BaseImage image{};
    MOVIEHANDLE_ENTRY movie{};
    Frame() {
        BaseImage_CreateXRGB8(8, 2, &image);
        BaseImage_DecodeYUY2(kYuy2, 8, 2, &image);
        movie.width = 8;
        movie.height = 2;
        // Points into this same object, so a Frame has to stay where it was built while the entry
        // is in use.
        movie.currentImage = &image;
    }
    ~Frame() { BaseImage_Release(&image); }
    uint32_t Pixel(int x, int y) const {
        return MemImg_Load32(static_cast<const uint8_t*>(image.pixels) + static_cast<ptrdiff_t>(y) * image.pitch + x * 4);
    }
};

}  // namespace

TEST_F(GraphicsTest, AMovieFrameReachesItsGraphByRowsOrByConversion) {
    Frame frame;
    const HANDLE_ID graph = CreateDrawableGraph(8, 2, 0);
    ASSERT_GE(graph, 0);
    // Frame format 0 copies the rows; 2 converts through the picture's format.
    for (int format : {0, 2}) {
        // Wiped in both passes, or the second format could pass on pixels left by the first.
        MemImg_FillRect(kovra_test::GraphPicture(graph), nullptr, 0);
        frame.movie.frameFormat = format;
        ASSERT_EQ(Graphics_Graph_UpdateFromMovieFrame(&frame.movie, graph), 0) << format;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(GraphPixel32(graph, x, y) & 0xFFFFFF, frame.Pixel(x, y) & 0xFFFFFF) << format << x << y;
    }
    EXPECT_EQ(frame.Pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(Graphics_Graph_UpdateFromMovieFrame(&frame.movie, graph + 1), -1);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, AMovieWithAlphaInItsRightHalfFillsColourAndAlpha) {
    Frame frame;
    frame.movie.open.alphaInRightHalf = 1;
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_Init(&settings, 32, 1, 0);
    // Half the frame's width: columns 0 to 3 hold the colour, columns 4 to 7 the alpha.
    const HANDLE_ID graph = Graphics_CreateBlankGraph(&settings, 4, 2, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(Graphics_Graph_UpdateFromMovieFrame(&frame.movie, graph), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t value = GraphPixel32(graph, x, y);
            EXPECT_EQ(value & 0xFFFFFF, frame.Pixel(x, y) & 0xFFFFFF) << x << y;
            // The red channel four columns to the right is the alpha, so (1, 0) takes its alpha
            // from frame pixel (5, 0).
            EXPECT_EQ(value >> 24, (frame.Pixel(x + 4, y) >> 16) & 0xFF) << x << y;
        }
    ReleaseGraph(graph);
}
