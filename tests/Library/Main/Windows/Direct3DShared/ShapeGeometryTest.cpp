/*
 * Checks the lines of filled discs, the points of circle outlines and the index lists of grid
 * meshes, which the geometry functions hand to callbacks that collect or count them. Pixel
 * positions arrive with a small offset, 0.1 in x and 0.2 in the y of disc lines, so the expected
 * values carry it too.
 */
#include "Main/Windows/Direct3DShared/ShapeGeometry.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace Kovra;

namespace {
struct Line {
    float x0, x1, y;
};
std::vector<Line> Disc(int cx, int cy, int r, const win::RECT& area) {
    // Indexed by screen row, so its size is the area's bottom and not its height. It starts zeroed
    // for every disc, so no disc inherits rows marked by another.
    std::vector<uint8_t> rowDone(static_cast<size_t>(area.bottom), 0);  // exactly the area's rows
    std::vector<Line> lines;
    Graphics_D3D11_Disc_Lines(cx, cy, r, area, rowDone.data(), [&](float x0, float x1, float y) { lines.push_back({x0, x1, y}); });
    return lines;
}
}  // namespace

TEST(D3D11ShapeGeometry, ADiscDrawsEachRowOnceAsOneLine) {
    const win::RECT area{0, 0, 640, 480};
    const std::vector<Line> lines = Disc(16, 16, 10, area);
    std::map<float, Line> rows;
    for (const Line& l : lines) EXPECT_TRUE(rows.emplace(l.y, l).second) << "row " << l.y << " twice";
    ASSERT_EQ(rows.size(), 21u);  // rows 6 .. 26
    // The key is a float and must match to the last bit; at() throws if it does not. The line ends
    // at 27.1 because its end lies one past the last column, 26.
    const Line middle = rows.at(16.2f);
    EXPECT_FLOAT_EQ(middle.x0, 6.1f);
    EXPECT_FLOAT_EQ(middle.x1, 27.1f);
    EXPECT_FLOAT_EQ(rows.begin()->second.y, 6.2f);
}

TEST(D3D11ShapeGeometry, ADiscOverTheAreaEdgesIsClippedAndRowsAboveItAreNeverLookedUp) {
    // Rows -13 .. 7 and columns -5 .. 15; the area starts at (2, 0) and the table holds rows 0 .. 9.
    const win::RECT area{2, 0, 12, 10};
    const std::vector<Line> lines = Disc(5, -3, 10, area);
    ASSERT_EQ(lines.size(), 8u);  // rows 0 .. 7
    for (const Line& l : lines) {
        EXPECT_GE(l.x0, 2.1f);
        EXPECT_LE(l.x1, 12.1f);
        EXPECT_GE(l.y, 0.2f);
    }
}

TEST(D3D11ShapeGeometry, CircleOutlinePointsInsideTheArea) {
    const win::RECT area{0, 0, 640, 480};
    int count = 0;
    float x = 0, y = 0;
    Graphics_D3D11_Circle_Points(20, 30, 0, area, [&](float px, float py) { ++count, x = px, y = py; });
    EXPECT_EQ(count, 4);  // radius 0: the four points of the first step, all on the centre
    EXPECT_FLOAT_EQ(x, 20.1f);
    EXPECT_FLOAT_EQ(y, 30.1f);
    count = 0;
    Graphics_D3D11_Circle_Points(0, 0, 5, area, [&](float px, float py) {
        ++count;
        EXPECT_GE(px, 0.1f);
        EXPECT_GE(py, 0.1f);
    });
    // The checks above run only inside the callback, so without this a circle that gave no points
    // would pass.
    EXPECT_GT(count, 0);
}

TEST(D3D11ShapeGeometry, AnEightByEightGridIsOneStripOf124Indices) {
    std::vector<std::vector<uint16_t>> lists;
    ASSERT_EQ(Graphics_D3D11_GridMesh_Indices(8, 8, [&](const uint16_t* i, int n) { lists.emplace_back(i, i + n); }), 0);
    ASSERT_EQ(lists.size(), 1u);
    const std::vector<uint16_t>& l = lists[0];
    // Seven row pairs of 16 indices make 112, and the six joins between them add two repeats each.
    // The repeats form triangles without area, which draw nothing.
    ASSERT_EQ(l.size(), 124u);
    EXPECT_EQ((std::vector<uint16_t>(l.begin(), l.begin() + 4)), (std::vector<uint16_t>{8, 0, 9, 1}));
    // Row pair 0 ends with 7 repeated; pair 1 starts with 16 repeated.
    EXPECT_EQ((std::vector<uint16_t>(l.begin() + 15, l.begin() + 20)), (std::vector<uint16_t>{7, 7, 16, 16, 8}));
    EXPECT_EQ(l.back(), 55);
    // Wide rows split into lists of at most 1000; too few rows or too many columns are refused.
    lists.clear();
    ASSERT_EQ(Graphics_D3D11_GridMesh_Indices(400, 3, [&](const uint16_t* i, int n) { lists.emplace_back(i, i + n); }), 0);
    // Each of the two row pairs takes 2 * 400 = 800 indices, too many for one list together. The
    // first list still carries the repeat that closes its pair, hence 801; the second starts
    // without one.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].size(), 801u);
    EXPECT_EQ(lists[1].size(), 800u);
    const auto none = [](const uint16_t*, int) {};
    EXPECT_EQ(Graphics_D3D11_GridMesh_Indices(1, 8, none), -1);
    EXPECT_EQ(Graphics_D3D11_GridMesh_Indices(8, 1, none), -1);
    EXPECT_EQ(Graphics_D3D11_GridMesh_Indices(500, 2, none), -1);
}
