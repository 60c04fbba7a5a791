/*
 * Checks the arithmetic for drawing images as quads with Direct3D 11 on plain arrays, so the tests
 * need no device and share no state. Corners come as top left, top right, bottom left, bottom
 * right, and the expected values rest on that order. Clipping, shape tests, the vertex grid for a
 * trapezoid and the pixel placing of rotated images are covered; rotation setup and vertex
 * snapping are checked apart, the latter with flags written by hand.
 */
#include "Main/Windows/Direct3DShared/ImageGeometry.h"

#include <gtest/gtest.h>

using namespace Kovra;

TEST(D3D11ImageGeometry, ClippingMovesCornersOntoTheAreaAndTheirTextureWithThem) {
    // A 100 x 50 picture in a 128 x 64 texture; blend texture 256 wide.
    const auto quad = [](float x, float y, D3D11_QUAD_CORNER out[4]) {
        const float px[4] = {0, 100, 0, 100}, py[4] = {0, 0, 50, 50};
        for (int i = 0; i < 4; ++i) out[i] = {x + px[i], y + py[i], px[i] / 128, py[i] / 64, px[i] / 256, py[i] / 256};
    };
    const float area[4] = {0, 0, 640, 480};
    D3D11_QUAD_CORNER c[4];
    quad(-30, 20, c);
    Graphics_D3D11_Quad_ClipToArea(c, area, 1.0f / 128, 1.0f / 64, 1.0f / 256, 1.0f / 256);
    for (int i : {0, 2}) {
        EXPECT_FLOAT_EQ(c[i].x, 0);
        EXPECT_FLOAT_EQ(c[i].u, 30.0f / 128);
        EXPECT_FLOAT_EQ(c[i].blendU, 30.0f / 256);
    }
    EXPECT_FLOAT_EQ(c[1].x, 70);
    EXPECT_FLOAT_EQ(c[1].u, 100.0f / 128);
    EXPECT_FLOAT_EQ(c[3].v, 50.0f / 64);
    // Past the bottom right: the far corners come back, their coordinates less.
    quad(600, 450, c);
    Graphics_D3D11_Quad_ClipToArea(c, area, 1.0f / 128, 1.0f / 64, 0, 0);
    EXPECT_FLOAT_EQ(c[3].x, 640);
    EXPECT_FLOAT_EQ(c[3].u, 40.0f / 128);  // 60 of its 100 pixels cut
    EXPECT_FLOAT_EQ(c[3].y, 480);
    EXPECT_FLOAT_EQ(c[3].v, 30.0f / 64);
    EXPECT_FLOAT_EQ(c[0].u, 0);
}

TEST(D3D11ImageGeometry, ParallelogramsWithinAPixelAndTheWindingAreas) {
    // A true parallelogram would have its last corner at (100 + 10, 50); this one is half a pixel
    // off on both axes and still passes. The trapezoid below misses by 40 pixels, 120 against 80.
    const float px[4] = {0, 100, 10, 110.5f}, py[4] = {0, 0, 50, 50.5f};
    EXPECT_TRUE(Graphics_D3D11_Quad_IsParallelogram(px, py));
    const float tx[4] = {0, 100, -20, 120}, ty[4] = {0, 0, 50, 50};
    EXPECT_FALSE(Graphics_D3D11_Quad_IsParallelogram(tx, ty));
    float a1, a2;
    Graphics_D3D11_Quad_Areas(px, py, &a1, &a2);
    EXPECT_GT(a1, 0);  // clockwise on the screen (y down)
    EXPECT_GT(a2, 0);
    // Swapping left and right reverses the corner order: the cross product at corner 0 goes from
    // 100 * 50 to -100 * 50, hence the negative areas.
    const float mx[4] = {100, 0, 110, 10};  // mirrored
    Graphics_D3D11_Quad_Areas(mx, py, &a1, &a2);
    EXPECT_LT(a1, 0);
    EXPECT_LT(a2, 0);
}

TEST(D3D11ImageGeometry, ATrapezoidBecomesAnEightByEightGridWithInsetsOffTheTextureEdges) {
    // Eight rows of vertices have seven steps between them, so a height of 70 puts them 10 pixels
    // apart. Vertices are stored row by row: 56 = 7 * 8 starts the last row.
    const float x[4] = {0, 100, -20, 120}, y[4] = {0, 0, 70, 70};
    const float whole[4] = {0, 1, 0, 1}, rows[4] = {0, 0, 1, 1};
    SCREEN_VERTEX grid[64];
    Graphics_D3D11_Quad_Tessellate(x, y, whole, rows, 0.2f, 0xFF102030, grid);
    EXPECT_FLOAT_EQ(grid[0].x, 0);
    EXPECT_FLOAT_EQ(grid[7].x, 100);
    EXPECT_FLOAT_EQ(grid[56].x, -20);
    EXPECT_FLOAT_EQ(grid[63].x, 120);
    EXPECT_FLOAT_EQ(grid[63].y, 70);
    // Row 1 runs from (-20 / 7, 10) to (100 + 20 / 7, 10); its vertex 1 lies a seventh along.
    const float left = -20.0f / 7, right = 100 + 20.0f / 7;
    EXPECT_FLOAT_EQ(grid[9].x, left + (right - left) / 7);
    EXPECT_FLOAT_EQ(grid[9].y, 10);
    EXPECT_FLOAT_EQ(grid[63].u, 1);  // the texture's own edges: no inset
    EXPECT_FLOAT_EQ(grid[0].v, 0);
    EXPECT_EQ(grid[5].red, 0x10);
    EXPECT_FLOAT_EQ(grid[5].z, 0.2f);
    // A piece inside a texture keeps a thousandth of a pixel's step from its edges.
    const float part[4] = {0.25f, 0.75f, 0.25f, 0.75f};
    Graphics_D3D11_Quad_Tessellate(x, y, part, rows, 0.2f, 0, grid);
    // The inset is only about 0.000004, yet many times the four units in the last place that
    // EXPECT_FLOAT_EQ forgives, so a missing inset fails.
    const float step = 0.5f / 120;
    EXPECT_FLOAT_EQ(grid[0].u, 0.25f + 0.001f * step);
    EXPECT_FLOAT_EQ(grid[7].u, 0.75f - 0.001f * step);
}

TEST(D3D11ImageGeometry, RotationCentresAndSnapsFollowParityAndPosition) {
    struct Case {
        const char* what;
        int w, h, x, y;
        float fx, fy;
        double scale;
        float angle;
        int pixelExact, aligned;
        D3D11_ROTATION_SETUP want;
    };
    // Unscaled sides must end on whole pixels: with 31 the centre moves to 9.5 and the edges fall
    // on 9.5 - 15.5 = -6 and 25, with 32 they fall on -6 and 26. The angle 1.58 is about 0.009
    // from a quarter turn, near enough to snap; 0.01 with even sides is as near and must not.
    const Case cases[] = {
        {"odd sides shift half a pixel", 31, 31, 10, 20, 10, 20, 1, 0, 1, 1, {9.5f, 19.5f, 15.5f, 15.5f, 1, 0, 0}},
        {"even sides take integer halves", 32, 32, 10, 20, 10, 20, 1, 0, 1, 1, {10, 20, 16, 16, 0, 0, 0}},
        {"mixed parity trims the odd side", 31, 32, 10, 20, 10, 20, 1, 0, 1, 1, {10, 20, 15, 16, 0, 0, 0}},
        {"scaled keeps the halves", 31, 32, 10, 20, 10, 20, 2, 0, 1, 1, {10, 20, 15.5f, 16, 1, 0, 0}},
        {"a sub-pixel position snaps", 32, 32, 10, 20, 10.25f, 20, 1, 0, 1, 1, {10.5f, 20.5f, 16, 16, 0, 1, 0}},
        {"filtered draws stay where asked", 31, 31, 10, 20, 10.25f, 20, 1, 0, 0, 0, {10.25f, 20, 15.5f, 15.5f, 1, 0, 0}},
        {"near an axis with an odd side", 31, 32, 10, 20, 10, 20, 1, 1.58f, 1, 1, {10, 20, 15, 16, 0, 0, 1}},
        {"away from the axes", 31, 32, 10, 20, 10, 20, 1, 0.5f, 1, 1, {10, 20, 15, 16, 0, 0, 0}},
        {"even sides never", 32, 32, 10, 20, 10, 20, 1, 0.01f, 1, 1, {10, 20, 16, 16, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const D3D11_ROTATION_SETUP r =
            Graphics_D3D11_Rotation_Setup(c.w, c.h, c.x, c.y, c.fx, c.fy, c.scale, c.angle, c.pixelExact, c.aligned);
        EXPECT_FLOAT_EQ(r.centreX, c.want.centreX);
        EXPECT_FLOAT_EQ(r.centreY, c.want.centreY);
        EXPECT_FLOAT_EQ(r.halfWidth, c.want.halfWidth);
        EXPECT_FLOAT_EQ(r.halfHeight, c.want.halfHeight);
        EXPECT_EQ(r.plainCentring, c.want.plainCentring);
        EXPECT_EQ(r.subPixelSnap, c.want.subPixelSnap);
        EXPECT_EQ(r.nearAxisSnap, c.want.nearAxisSnap);
    }
}

TEST(D3D11ImageGeometry, SnapsMoveAllSixVerticesWhenTheFirstAgreesWithANeighbour) {
    struct V {
        float x, y;
    };
    // Two triangles: V4 repeats V2 and V5 repeats V1. A snap that missed a copy would open a gap
    // along the shared diagonal.
    V v[6] = {{10, 5.3f}, {40, 5.3f}, {10, 30}, {40, 30}, {10, 30}, {40, 5.3f}};
    Graphics_D3D11_Rotation_Snap(&v[0].x, &v[0].y, sizeof(V), true, true, false);
    EXPECT_FLOAT_EQ(v[0].x, 9.5f);  // whole and agreeing with V2
    EXPECT_FLOAT_EQ(v[5].x, 39.5f);
    EXPECT_FLOAT_EQ(v[0].y, 5.3f);  // agrees with V1 but is not near whole
    // Works on the vertices the first call left, so x is already 9.5 and 39.5. With these flags y
    // moves by half a pixel although 5.3 is not near whole.
    Graphics_D3D11_Rotation_Snap(&v[0].x, &v[0].y, sizeof(V), false, true, true);
    EXPECT_FLOAT_EQ(v[0].y, 4.8f);
    EXPECT_FLOAT_EQ(v[3].y, 29.5f);
    EXPECT_FLOAT_EQ(v[3].x, 39.5f);  // x left alone this time
}
