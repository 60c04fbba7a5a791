// A picture that a scene shows at a fixed place, with the rectangle or polygon its clicks are
// tested against.
#pragma once

#include "Kovra.h"

#include <vector>

namespace game {

struct SpritePoint {
    int x = 0;
    int y = 0;
};

struct Sprite {
    Kovra::HANDLE_ID image = -1;  // -1: none
    bool visible = true;
    int x = 0;  // top-left corner on the screen
    int y = 0;
    int width = 0;
    int height = 0;
    int angle = 0;  // degrees; 0: not rotated
    std::vector<SpritePoint> vertices;  // the click polygon, relative to (x, y)

    // A visible sprite of the picture at (x, y), sized as the picture (0 x 0 without one).
    static Sprite ofImage(Kovra::HANDLE_ID image, int x, int y);

    // Draws the visible sprite with its transparent colour: at (x, y), or with a non-zero angle
    // rotated about its centre.
    void draw() const;

    // The point (screen coordinates) lies on the visible sprite's rectangle, both edges included.
    bool hitTest(int px, int py) const;
    // The point lies on the rectangle and inside the polygon, a convex one: the angles under
    // which the point sees the polygon's edges add up to a full turn.
    bool hitTestPolygon(int px, int py) const;
};

}  // namespace game
