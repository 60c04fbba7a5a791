/*
 * Draws a picture and decides which clicks hit it. The polygon test asks the rectangle test first,
 * so an invisible sprite or a point off the rectangle is turned away before the angles are summed.
 */
#include "Sprite.h"

#include "GameMessage.h"

#include <cmath>

namespace game {

namespace {
constexpr float kPi = 3.1415927f;
}

Sprite Sprite::ofImage(Kovra::HANDLE_ID image, int x, int y) {
    Sprite sprite;
    sprite.image = image;
    sprite.x = x;
    sprite.y = y;
    // A failed size query leaves 0 x 0, and as both edges count, such a sprite is hit at (x, y)
    // alone.
    if (Kovra::QueryGraphSize(image, &sprite.width, &sprite.height) != 0) sprite.width = sprite.height = 0;
    return sprite;
}

void Sprite::draw() const {
    if (!visible) return;
    if (angle == 0) {
        Kovra::BlitGraph(x, y, image, 1);
        return;
    }
    // The angle in radians is made in single precision.
    float radians = static_cast<float>(angle) * kPi / 180.0f;
    // The centre is in whole pixels: a width of 5 puts it 2 right of x.
    Kovra::BlitGraphRotated(x + width / 2, y + height / 2, 1.0, static_cast<double>(radians), image, 1, 0);
}

bool Sprite::hitTest(int px, int py) const {
    return visible && x <= px && px <= x + width && y <= py && py <= y + height;
}

bool Sprite::hitTestPolygon(int px, int py) const {
    if (!hitTest(px, py)) return false;
    if (vertices.size() < 3) showMessageBox("多角形の頂点が足りません");
    // The vertices are relative to (x, y), so the point is moved into the same frame.
    int rx = px - x, ry = py - y;
    double sum = 0.0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const SpritePoint& next = vertices[(i + 1) % vertices.size()];
        long long ax = vertices[i].x - rx, ay = vertices[i].y - ry;
        long long bx = next.x - rx, by = next.y - ry;
        double dot = static_cast<double>(ax * bx + ay * by);
        double lengths = std::sqrt(static_cast<double>(ax * ax + ay * ay)) * std::sqrt(static_cast<double>(bx * bx + by * by));
        sum += std::acos(dot / lengths) / static_cast<double>(kPi) * 180.0;
    }
    // A point on a vertex gives a length of zero and a sum that is not a number: not inside.
    return std::round(sum) == 360.0;
}

}  // namespace game
