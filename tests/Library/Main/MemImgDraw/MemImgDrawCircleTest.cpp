// MemImgDrawCircleTest outlines and discs: the pixels of small radii and how often each is changed (counted by
// adding 1 in blue), every disc row spanning its outline's extent exactly once, and clipping.
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

using MemImgDrawCircleTest = kovra_test::EngineTest;

using Counts = std::map<std::pair<int, int>, uint32_t>;  // pixel relative to the centre -> times changed

constexpr int kSize = 64, kCentre = 30;

Counts Draw(int kind, int radius, int fill, win::RECT area = {0, 0, kSize, kSize}, int cx = kCentre, int cy = kCentre) {
    Image dst = MakeImage(kind, kSize, kSize);
    DrawState state(area, BLENDING_ADD, 255);
    MemImgDraw_Circle(dst.get(), cx, cy, radius, 1, fill);
    Counts out;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (const uint32_t v = Get(dst.get(), x, y) & 0x1F) out[{x - cx, y - cy}] = v;
    return out;
}

// Rows dy of half-width w: (-w..w, dy) once each.
Counts Rows(std::initializer_list<std::pair<int, int>> rows) {
    Counts out;
    for (const auto& [dy, w] : rows)
        for (int dx = -w; dx <= w; ++dx) out[{dx, dy}] = 1;
    return out;
}

TEST_F(MemImgDrawCircleTest, SmallRadii) {
    const Counts outline2 = {{{-2, 0}, 1}, {{2, 0}, 1}, {{0, -2}, 1}, {{0, 2}, 1}, {{-2, -1}, 1}, {{-2, 1}, 1},
                             {{2, -1}, 1}, {{2, 1}, 1}, {{-1, -2}, 1}, {{1, -2}, 1}, {{-1, 2}, 1}, {{1, 2}, 1}};
    for (int kind : {0, 1}) {
        EXPECT_EQ(Draw(kind, 0, 0), (Counts{{{0, 0}, 4}}));
        EXPECT_EQ(Draw(kind, 0, 1), (Counts{{{0, 0}, 1}}));
        EXPECT_EQ(Draw(kind, 1, 0), (Counts{{{-1, 0}, 1}, {{1, 0}, 1}, {{0, -1}, 1}, {{0, 1}, 1}}));
        EXPECT_EQ(Draw(kind, 1, 1), (Counts{{{0, 0}, 1}, {{-1, 0}, 1}, {{1, 0}, 1}, {{0, -1}, 1}, {{0, 1}, 1}}));
        EXPECT_EQ(Draw(kind, 2, 0), outline2);
        EXPECT_EQ(Draw(kind, 2, 1), Rows({{-2, 1}, {-1, 2}, {0, 2}, {1, 2}, {2, 1}}));
        const Counts outline3 = Draw(kind, 3, 0);
        for (int sx : {-2, 2})
            for (int sy : {-2, 2}) EXPECT_EQ(outline3.at({sx, sy}), 2u);
        EXPECT_EQ(Draw(kind, 3, 1), Rows({{-3, 1}, {-2, 2}, {-1, 3}, {0, 3}, {1, 3}, {2, 2}, {3, 1}}));
    }
    const Counts disc10 = Draw(1, 10, 1);
    EXPECT_TRUE(disc10.count({-3, -10}) && disc10.count({3, 10}) && !disc10.count({-4, -10}) && !disc10.count({4, 10}));
    // Radius 20, the half-width of each row from the top to the centre row, worked by hand from
    // the midpoint steps (a wrong decision update first shows at radii like these).
    const int halfWidth20[] = {4, 7, 9, 11, 12, 13, 14, 15, 16, 17, 17, 18, 18, 19, 19, 19, 20, 20, 20, 20, 20};
    Counts disc20;
    for (int i = 0; i <= 20; ++i)
        for (int dx = -halfWidth20[i]; dx <= halfWidth20[i]; ++dx) disc20[{dx, i - 20}] = disc20[{dx, 20 - i}] = 1;
    EXPECT_EQ(Draw(0, 20, 1), disc20);
}

TEST_F(MemImgDrawCircleTest, DiscRowsSpanTheOutlineOnce) {
    // Every pixel of a disc is changed exactly once (no seams where the midpoint method meets
    // itself), and each row runs from the outline's leftmost to its rightmost pixel on that row.
    for (int radius = 0; radius <= 29; ++radius) {
        std::map<int, std::pair<int, int>> extent;
        for (const auto& [p, n] : Draw(1, radius, 0)) {
            auto [it, fresh] = extent.try_emplace(p.second, p.first, p.first);
            it->second = {std::min(it->second.first, p.first), std::max(it->second.second, p.first)};
        }
        Counts expected;
        for (const auto& [dy, lr] : extent)
            for (int dx = lr.first; dx <= lr.second; ++dx) expected[{dx, dy}] = 1;
        EXPECT_EQ(Draw(1, radius, 1), expected) << radius;
    }
}

TEST_F(MemImgDrawCircleTest, ClipsToTheDrawArea) {
    // Area rows 0..19: a disc centred on row 30 draws its rows that lie inside; so does one whose
    // centre lies outside the picture; a disc wholly outside draws nothing (and frees its rows).
    const win::RECT area{5, 0, 40, 20};
    const Counts clipped = Draw(1, 15, 1, area);
    Counts expected;
    for (const auto& [p, n] : Draw(1, 15, 1))
        if (p.first + kCentre >= 5 && p.first + kCentre < 40 && p.second + kCentre < 20) expected[p] = n;
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(clipped, expected);
    EXPECT_FALSE(Draw(0, 5, 1, {0, 0, kSize, kSize}, -3, 40).empty());
    EXPECT_FALSE(Draw(1, 5, 0, {0, 0, kSize, kSize}, 66, 2).empty());
    EXPECT_TRUE(Draw(1, 3, 1, area, 100, 100).empty());
    EXPECT_TRUE(Draw(1, 3, 0, area, 20, -10).empty());
    EXPECT_TRUE(Draw(1, -1, 1).empty());
}

}  // namespace
