/*
 * These tests draw through the public calls and read the result back pixel by pixel from the
 * software back screen or from the window. Most of them load a generated two-pixel picture, erase
 * the back screen so that untouched pixels are black, draw, and compare colours at chosen points.
 * The brightness, blend mode, key colour, clip rectangle and window scale are library-wide state,
 * so they have to be set before the draw they affect. Two tests install a recording renderer
 * instead, to see which calls leave the software path and with what data.
 */
#include "Main/Graphics/GraphicsDraw.h"

#include "Main/Graphics/GraphicsDevice.h"

#include "Main/Windows/Window.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/User/User.h"
#include "Support/GraphicsTestSupport.h"
#include "Support/PngWriter.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kovra;
using kovra_test::GraphicsTest;
using kovra_test::MakePng;
using kovra_test::SaveBytes;

namespace {

// Steps down by whole rows of `pitch` bytes, then right by 4 bytes per pixel, and drops the top
// byte so that results compare directly with 0xRRGGBB values. There is no range check: x and y
// must lie on the back screen.
uint32_t BackPixel(int x, int y) {
    const MEMIMG& back = g_Graphics.backScreen;
    return MemImg_Load32(back.pixels + static_cast<ptrdiff_t>(y) * back.body->pitch + x * 4) & 0xFFFFFF;
}

// 2 x 1: red, then the key colour magenta.
HANDLE_ID LoadRedAndKey() {
    // The picture is written anew on each call, so no test depends on a file left by another. The
    // result has to be checked for a negative value before use, and each caller releases the graph
    // itself.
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
    // The second pixel is magenta, so anything other than black here shows that it was drawn and
    // not skipped.
    EXPECT_NE(BackPixel(11, 20), 0u);  // drawn without the key
    // Reversed corners mirror: the red pixel lands in the right half.
    EXPECT_EQ(StretchBlitGraph(104, 30, 100, 32, graph, 1), 0);
    for (int x = 100; x < 104; ++x) {
        // The 2 x 1 picture covers 4 x 2 pixels, so each source pixel becomes two columns: after
        // mirroring, red fills x = 102 and 103, while the keyed magenta leaves 100 and 101 black.
        // Only the red channel is tested, with some tolerance.
        EXPECT_EQ(BackPixel(x, 30) >> 16 >= 0xF0, x >= 102) << x;
        EXPECT_EQ(BackPixel(x, 31), BackPixel(x, 30)) << x;
    }
    EXPECT_EQ(BlitGraphMirrored(50, 50, graph, 1), 0);
    EXPECT_EQ(BackPixel(51, 50), 0xFF0000u);
    EXPECT_EQ(BackPixel(50, 50), 0x000000u);
    // One past a live handle serves in these tests as a handle with no graph behind it; the draw
    // has to report -1.
    EXPECT_EQ(BlitGraph(0, 0, graph + 1, 1), -1);
    ReleaseGraph(graph);
}

// A graph made on the software renderer keeps going to the software table when a hardware
// renderer runs: its draw reaches the back screen, not the renderer; a shape goes to the renderer.
TEST_F(GraphicsTest, ASoftwareGraphIsDrawnInSoftwareUnderAHardwareRenderer) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    EXPECT_EQ(EraseDrawTarget(nullptr), 0);
    // The switch has to come after the load: the graph must be created while the software renderer
    // is active for it to be a software graph.
    UseRecordingRenderer();
    EXPECT_EQ(BlitGraph(10, 10, graph, 1), 0);
    EXPECT_EQ(StretchBlitGraph(20, 10, 24, 12, graph, 0), 0);
    EXPECT_TRUE(CallNames().empty());
    EXPECT_EQ(BackPixel(10, 10), 0xFF0000u);
    EXPECT_EQ(BackPixel(20, 11), 0xFF0000u);
    EXPECT_EQ(PaintRectangle(0, 0, 4, 4, 0xFFFFFF, 1), 0);
    EXPECT_EQ(CallNames(), std::vector<std::string>{"Device_FillRect"});
    // The recorder notes the fill but paints nothing, so the back screen staying black inside the
    // box shows that no software fill took place as well.
    EXPECT_EQ(BackPixel(1, 1), 0x000000u);
    ReleaseGraph(graph);
}

// No fixture is needed because only the global tables are inspected. The list is written out by
// hand, so a new renderer's table is checked only once it is added here.
TEST(GraphicsRendererTableTest, EveryRenderersTableIsComplete) {
    for (const GRAPHICS_BACKEND* table :
         {&g_GraphicsTableD3D9, &g_GraphicsTableD3D11, &g_GraphicsTableSoftware, &g_GraphicsTableNone})
        EXPECT_EQ(Graphics_Backend_IsComplete(table), 1);
}

TEST_F(GraphicsTest, RegionBlitsClipToTheRegionAndRestoreTheDrawArea) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetClipRectangle(5, 5, 600, 400), 0);
    // The clip rectangle set above differs from the whole screen, so a blit that reset the draw
    // area to full size instead of putting back the earlier one would be noticed.
    const win::RECT before = g_Graphics.drawArea;
    EraseDrawTarget(nullptr);
    EXPECT_EQ(BlitGraphRegion(21, 20, 0, 0, 1, 1, graph, 0, 0), 0);
    EXPECT_EQ(BackPixel(21, 20), 0xFF0000u);
    // The key is off in this call, so without the clipping the magenta neighbour would be visible
    // here.
    EXPECT_EQ(BackPixel(22, 20), 0x000000u);  // outside the region
    // Both calls fail, for different reasons, and a failure must still leave the draw area as it
    // was. It is held in two places, g_Graphics and g_SoftDrawState, and both are looked at.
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
    // The flag is set directly to reach the empty state. The blit then counts as a success, 0,
    // although it draws nothing; the key is off, so a drawn pixel could not pass for black.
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
    // Stretched over the whole screen without the key, the picture leaves no black pixel, so a
    // window that was never painted cannot match by chance.
    ASSERT_EQ(StretchBlitGraph(0, 0, 640, 480, graph, 0), 0);
    EXPECT_EQ(g_Graphics.presenting, 0);
    ASSERT_EQ(PresentScreen(), 0);
    EXPECT_EQ(g_Graphics.presenting, 0);
    std::vector<uint32_t> shown(640 * 480);
    ASSERT_TRUE(win::test::ReadWindowPixels(Window_GetDrawTargetWindow(), shown.data(), 640, 480));
    // Mismatches are counted and checked once, since a separate expectation for each of the
    // 307,200 pixels could flood the output.
    int differing = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) differing += shown[static_cast<size_t>(y) * 640 + x] != BackPixel(x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_NE(shown[0], 0u);
    ReleaseGraph(graph);
}

// A window twice the screen's size shows each back-screen pixel as a 2 x 2 block, every row and
// column of it (the doubling is drawn straight into the window surface); other sizes go through
// SDL's stretch.
TEST_F(GraphicsTest, ADoubledWindowShowsEachPixelAsABlock) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    EraseDrawTarget(nullptr);
    ASSERT_EQ(StretchBlitGraph(0, 0, 640, 480, graph, 0), 0);
    // Edges at odd columns and rows put colour changes inside any pairing of pixels that is off by
    // one, so a shifted 2 x 2 block would show. The three channels differ, which also exposes
    // swapped channels.
    ASSERT_EQ(PaintRectangle(1, 3, 7, 5, MakeScreenColor(1, 2, 3), 1), 0);  // odd edges
    SDL_Window* window = static_cast<SDL_Window*>(win::test::SdlWindowOf(Window_GetDrawTargetWindow()));
    ASSERT_NE(window, nullptr);
    for (const int scale : {2, 3}) {
        SCOPED_TRACE(scale);
        // The scale and the real window size have to agree before the present. With scale 3,
        // window column 5 must show back-screen column 5 / 3 = 1.
        g_Window.scaleX = g_Window.scaleY = scale;
        SDL_SetWindowSize(window, 640 * scale, 480 * scale);
        ASSERT_EQ(PresentScreen(), 0);
        std::vector<uint32_t> shown(size_t{640} * scale * 480 * scale);
        ASSERT_TRUE(win::test::ReadWindowPixels(Window_GetDrawTargetWindow(), shown.data(), 640 * scale, 480 * scale));
        int differing = 0;
        for (int y = 0; y < 480 * scale; ++y)
            for (int x = 0; x < 640 * scale; ++x)
                differing += shown[static_cast<size_t>(y) * 640 * scale + x] != BackPixel(x / scale, y / scale);
        EXPECT_EQ(differing, 0);
    }
    // The scale is global and the window was resized, so both are put back.
    g_Window.scaleX = g_Window.scaleY = 1.0;
    SDL_SetWindowSize(window, 640, 480);
    ReleaseGraph(graph);
}

// Without the fixture the library is not started here, and each call must answer -1. The
// presenting flag also has to stay 0, so that a refused present does not look like one still
// running.
TEST(GraphicsBeforeStartTest, DrawingAndPresentingAreRefused) {
    EXPECT_EQ(BlitGraph(0, 0, 0, 0), -1);
    EXPECT_EQ(StretchBlitGraph(0, 0, 1, 1, 0, 0), -1);
    EXPECT_EQ(PaintRectangle(0, 0, 1, 1, 0, 1), -1);
    EXPECT_EQ(EraseDrawTarget(nullptr), -1);
    EXPECT_EQ(PresentScreen(), -1);
    EXPECT_EQ(g_Graphics.presenting, 0);
    EXPECT_EQ(LoadImageAsGraph("x.png", 0), -1);
}

namespace {
// The columns of row `y` between x0 and x1 (inclusive) that differ from black, as a string of
// '#' and '.'.
std::string RowPattern(int y, int x0, int x1) {
    // Both ends are included, so columns 9 to 20 give 12 characters. Any colour other than black
    // counts as '#'.
    std::string row;
    for (int x = x0; x <= x1; ++x) row += BackPixel(x, y) ? '#' : '.';
    return row;
}
}  // namespace

TEST_F(GraphicsTest, RectangleOutlinesTouchTheirInsideEdges) {
    EraseDrawTarget(nullptr);
    const uint32_t white = MakeScreenColor(255, 255, 255);
    // The right and bottom coordinates are exclusive: the corners 10 and 20 put the outline on
    // columns and rows 10 and 19, and row 20 stays empty.
    ASSERT_EQ(PaintRectangle(10, 10, 20, 20, white, 0), 0);
    EXPECT_EQ(RowPattern(10, 9, 20), ".##########.");
    EXPECT_EQ(RowPattern(15, 9, 20), ".#........#.");
    EXPECT_EQ(RowPattern(19, 9, 20), ".##########.");
    EXPECT_EQ(RowPattern(20, 9, 20), "............");
}

TEST_F(GraphicsTest, RingsAreAsWideAsTheirThickness) {
    const uint32_t white = MakeScreenColor(255, 255, 255);
    struct Case {
        int thickness;
        const char* centreRow;  // x = 85 .. 115 on the centre row y = 100
    };
    // The outer radius is 10 + thickness / 2. The inner one is 10 - thickness / 2, plus 1 when the
    // thickness is even, so that the band is exactly as wide as asked: 6 gives 13 and 8, which
    // covers x = 87 to 92 on the left.
    const Case cases[] = {
        {5, "...#####...............#####..."},   // outer radius 12, inner 8
        {6, "..######...............######.."},   // outer radius 13, inner 8
        {2, "....##...................##...."},   // outer radius 11, inner 10
        {0, "..............................."},   // no ring at all
    };
    for (const Case& c : cases) {
        EraseDrawTarget(nullptr);
        ASSERT_EQ(PaintCircle(100, 100, 10, white, 0, c.thickness), 0) << c.thickness;
        EXPECT_EQ(RowPattern(100, 85, 115), c.centreRow) << c.thickness;
        // The top of the ring: the outer circle's top row is drawn, the inner one crosses below.
        const int outer = 10 + c.thickness / 2;
        if (c.thickness > 0) {
            EXPECT_NE(BackPixel(100, 100 - outer), 0u) << c.thickness;
            EXPECT_EQ(BackPixel(100, 100 - outer - 1), 0u) << c.thickness;
        }
    }
    // A negative radius is answered with 0, not treated as an error.
    EXPECT_EQ(PaintCircle(100, 100, -1, white, 0, 5), 0);
}

TEST_F(GraphicsTest, RingSpansStayInsideTheDrawArea) {
    ASSERT_EQ(SetClipRectangle(0, 95, 640, 105), 0);
    // Spans are indexed by absolute screen row, so the array has to reach the clip's bottom, 105,
    // even though only rows from 95 on are filled. The vector starts zeroed, which is why row 94
    // must still have no flags.
    std::vector<RING_SPAN> spans(105);
    ASSERT_EQ(Graphics_Ring_BuildSpans(100, 100, 10, 4, spans.data()), 0);
    EXPECT_EQ(spans[94].flags, 0);
    EXPECT_EQ(spans[100].flags, RING_SPAN_OUTER_LEFT | RING_SPAN_OUTER_RIGHT | RING_SPAN_INNER);
    // The outer radius is 10 + 4 / 2 = 12, which gives 88 and 112 around the centre column 100.
    EXPECT_EQ(spans[100].outerLeft, 88);
    EXPECT_EQ(spans[100].outerRight, 112);
    EXPECT_EQ(spans[100].innerLeft, 91);  // radius 10 - 2 + 1 for the even thickness
    EXPECT_EQ(spans[100].innerRight, 109);
}

TEST_F(GraphicsTest, FloatRegionBlitsDrawThroughATemporaryRegionGraph) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    EraseDrawTarget(nullptr);
    // The red pixel at (0, 0) of the picture at the truncated point; the keyed one stays out.
    ASSERT_EQ(BlitGraphRegionF(30.7f, 40.2f, 0.0f, 0.0f, 1.0f, 1.0f, graph, 1, 0), 0);
    ASSERT_EQ(BlitGraphRegionF(31.0f, 40.0f, 1.0f, 0.0f, 1.0f, 1.0f, graph, 1, 0), 0);
    EXPECT_EQ(RowPattern(40, 29, 32), ".#..");
    EXPECT_EQ(BackPixel(30, 40), 0xFF0000u);
    ASSERT_EQ(StretchBlitGraphRegionF(50.0f, 50.0f, 53.0f, 52.0f, 0.0f, 0.0f, 1.0f, 1.0f, graph, 1), 0);
    // The single red pixel is stretched over columns 50 to 52 and rows 50 and 51, with the right
    // and bottom edges exclusive; this reads the last row.
    EXPECT_EQ(RowPattern(51, 49, 53), ".###.");
    EXPECT_EQ(BackPixel(52, 51), 0xFF0000u);
    // An empty or negative region size is refused, as is a bad handle. The handle count at the end
    // also covers these calls, so a failure may not leave a temporary graph behind.
    EXPECT_EQ(BlitGraphRegionF(0, 0, 0, 0, 0.0f, 1.0f, graph, 0, 0), -1);
    EXPECT_EQ(StretchBlitGraphRegionF(0, 0, 1, 1, 0, 0, 1.0f, -1.0f, graph, 0), -1);
    EXPECT_EQ(BlitGraphRegionF(0, 0, 0, 0, 1.0f, 1.0f, graph + 1, 0, 0), -1);
    ReleaseGraph(graph);
    // Only the temporary region graphs were made besides the picture: none is left.
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, 0);
}

TEST_F(GraphicsTest, CallerMadeVerticesAreForTheHardwareRendererOnly) {
    const HANDLE_ID graph = LoadRedAndKey();
    ASSERT_GE(graph, 0);
    EraseDrawTarget(nullptr);
    SCREEN_VERTEX vertices[3] = {};
    // Under the software renderer vertex draws succeed without drawing, yet the handle is still
    // checked: no graph or a live one gives 0, a bad one gives -1.
    EXPECT_EQ(SubmitVertices2D(vertices, 3, 4, GRAPH_NONE, 0), 0);
    EXPECT_EQ(SubmitVertices2D(vertices, 3, 4, graph, 0), 0);
    EXPECT_EQ(SubmitVertices2D(vertices, 3, 4, graph + 1, 0), -1);
    FOUR_VERTICES four{{0, 2, 0, 2}, {0, 0, 2, 2}, {0, 2, 0, 2}, {0, 0, 1, 1}, graph};
    EXPECT_EQ(BlitGraphFourVertices(&four), 0);
    EXPECT_EQ(BackPixel(0, 0), 0u);  // nothing drawn
    four.graph = graph + 1;
    EXPECT_EQ(BlitGraphFourVertices(&four), -1);
    ReleaseGraph(graph);
}

namespace {
// The replacement draw function is a lambda without captures, so it hands its first vertex and the
// count to the test through these globals.
SCREEN_VERTEX g_drawnVertex;
int g_drawnCount;
}  // namespace

TEST_F(GraphicsTest, SubmittedVerticesAreRecolouredByTheBrightColourAndTheBlendParameter) {
    UseRecordingRenderer();
    // This is a copy of the recording table with one entry replaced. The 5 that entry returns is
    // an arbitrary mark: getting it back from SubmitVertices2D shows that the renderer's result is
    // passed on.
    GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
    backend.Device_DrawVertices2D = [](const SCREEN_VERTEX* v, int count, int, GRAPH_ENTRY*, int, int, int, int) {
        g_drawnVertex = v[0];
        g_drawnCount = count;
        return 5;
    };
    test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
    const SCREEN_VERTEX white{1, 2, 0, 1, 255, 255, 255, 255, 0, 0};
    const SCREEN_VERTEX caller[2] = {white, white};
    struct Case {
        int red, green, blue, mode, parameter;
        SCREEN_VERTEX expected;  // colour bytes only
    };
    // The colour bytes stand in the order blue, green, red, alpha, so the brightness 255, 128, 0
    // appears as 0, 128, 255. In alpha mode the parameter scales the vertex alpha, 255 to 128; in
    // replace mode alpha stays 255 although the parameter is 0.
    const Case cases[] = {
        {255, 255, 255, BLENDING_REPLACE, 0, {0, 0, 0, 0, 255, 255, 255, 255, 0, 0}},
        {255, 128, 0, BLENDING_REPLACE, 0, {0, 0, 0, 0, 0, 128, 255, 255, 0, 0}},
        {255, 255, 255, BLENDING_ALPHA, 128, {0, 0, 0, 0, 255, 255, 255, 128, 0, 0}},
        {255, 255, 255, BLENDING_ALPHA, 255, {0, 0, 0, 0, 255, 255, 255, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        ChangeBrightColor(c.red, c.green, c.blue);
        ChangeBlendMode(c.mode, c.parameter);
        ASSERT_EQ(SubmitVertices2D(caller, 2, 4, GRAPH_NONE, 0), 5);
        EXPECT_EQ(g_drawnCount, 2);
        EXPECT_EQ(g_drawnVertex.x, 1.0f);
        EXPECT_EQ(g_drawnVertex.red, c.expected.red) << c.red << " " << c.parameter;
        EXPECT_EQ(g_drawnVertex.green, c.expected.green) << c.green;
        EXPECT_EQ(g_drawnVertex.blue, c.expected.blue) << c.blue;
        EXPECT_EQ(g_drawnVertex.alpha, c.expected.alpha) << c.parameter;
    }
    EXPECT_EQ(caller[0].red, 255);  // the caller's vertices are left as they were
}

TEST_F(GraphicsTest, AQuadOnAnUprightRectangleDrawsThePictureStretchedIntoIt) {
    // 2 x 2: red, green / blue, white; no key among them.
    SaveBytes("four.png", MakePng(2, 2, 8, PNG_COLOR_TYPE_RGB, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
    ChangeTransparentColor(255, 0, 255);
    const HANDLE_ID graph = LoadImageAsGraph("four.png", 0);
    ASSERT_GE(graph, 0);
    EraseDrawTarget(nullptr);
    // Corners clockwise from the top left.
    ASSERT_EQ(BlitGraphToQuadF(10, 10, 30, 10, 30, 30, 10, 30, graph, 1), 0);
    // Each source pixel fills a 10 x 10 block, split at 20. The samples at 14 and 25 keep clear of
    // the split and the borders, so rounding at the edges does not matter.
    EXPECT_EQ(BackPixel(14, 14), 0xFF0000u);
    EXPECT_EQ(BackPixel(25, 14), 0x00FF00u);
    EXPECT_EQ(BackPixel(14, 25), 0x0000FFu);
    EXPECT_EQ(BackPixel(25, 25), 0xFFFFFFu);
    EXPECT_EQ(BackPixel(9, 20), 0u);
    EXPECT_EQ(BackPixel(20, 9), 0u);
    EXPECT_EQ(BackPixel(31, 20), 0u);
    // Corners given the other way round mirror the picture.
    ASSERT_EQ(BlitGraphToQuadF(70, 10, 50, 10, 50, 30, 70, 30, graph, 1), 0);
    // The first corner, which carries the picture's top left, is now at the top right, so red lies
    // in x = 60 to 70 and green to its left.
    EXPECT_EQ(BackPixel(66, 14), 0xFF0000u);
    EXPECT_EQ(BackPixel(54, 14), 0x00FF00u);
    EXPECT_EQ(BlitGraphToQuadF(0, 0, 1, 0, 1, 1, 0, 1, graph + 1, 1), -1);
    ReleaseGraph(graph);
}
