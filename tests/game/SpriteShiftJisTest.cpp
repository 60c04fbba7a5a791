// Sprite hit tests. Compiled with Shift-JIS literals, as the game is, for the box text.
#include "GameMessage.h"
#include "Sprite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace game;

namespace {

std::vector<std::string> boxes;
void recordBox(const char* text) { boxes.emplace_back(text); }

Sprite At(int x, int y, int width, int height) {
    Sprite s;
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = height;
    return s;
}

TEST(SpriteTest, TheRectangleIncludesBothEdges) {
    Sprite s = At(128, 176, 64, 64);
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {{128, 176, true}, {192, 240, true}, {160, 200, true}, {193, 240, false},
                 {192, 241, false}, {127, 176, false}, {128, 175, false}};
    for (const Case& c : cases) EXPECT_EQ(s.hitTest(c.x, c.y), c.hit) << c.x << "," << c.y;
    s.visible = false;
    EXPECT_FALSE(s.hitTest(160, 200));
    s.vertices = {{0, 0}, {64, 0}, {64, 64}, {0, 64}};
    EXPECT_FALSE(s.hitTestPolygon(160, 200));
}

TEST(SpriteTest, APolygonHitsInsideItsEdgesOnly) {
    boxes.clear();
    setMessageBoxHook(recordBox);
    Sprite s = At(0, 0, 100, 100);
    s.vertices = {{0, 0}, {100, 0}, {0, 100}};
    EXPECT_TRUE(s.hitTestPolygon(20, 20));
    EXPECT_FALSE(s.hitTestPolygon(80, 80));   // on the rectangle, outside the triangle
    EXPECT_FALSE(s.hitTestPolygon(100, 0));   // on a vertex: no angle there
    EXPECT_FALSE(s.hitTestPolygon(101, 50));  // off the rectangle
    // The polygon is relative to the sprite's corner.
    Sprite moved = s;
    moved.x = 200;
    moved.y = 100;
    EXPECT_TRUE(moved.hitTestPolygon(220, 120));
    EXPECT_FALSE(moved.hitTestPolygon(20, 20));
    // A left side wall: a slanted lower edge.
    Sprite wall = At(160, 120, 48, 240);
    wall.vertices = {{0, 0}, {48, 0}, {48, 193}, {0, 240}};
    EXPECT_TRUE(wall.hitTestPolygon(176, 200));
    EXPECT_FALSE(wall.hitTestPolygon(206, 355));
    EXPECT_TRUE(boxes.empty());
    // Too few vertices: reported at each test, and never a hit.
    s.vertices = {{0, 0}, {100, 0}};
    EXPECT_FALSE(s.hitTestPolygon(20, 20));
    s.vertices.clear();
    EXPECT_FALSE(s.hitTestPolygon(20, 20));
    EXPECT_EQ(boxes, std::vector<std::string>(2, "多角形の頂点が足りません"));
    setMessageBoxHook(nullptr);
}

}  // namespace
