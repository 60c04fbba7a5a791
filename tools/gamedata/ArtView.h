// The pieces of the labyrinth view (walls, floor, doors, stairs, shelves, the turning strips) and
// the drawing helpers the other pictures share with them. Internal to the art generator.
#pragma once

#include "gamedata/Raster.h"

#include <utility>
#include <vector>

namespace gamedata::art {

constexpr double kPi = 3.14159265358979323846;
using Points = std::vector<std::pair<double, double>>;

// A piece (x, y, w, h) of the still view; floor pixels clear when `wallOnly`.
Image ViewPiece(int x, int y, int w, int h, bool wallOnly);
// A side wall cut along the floor line of the view's click polygons.
Image SideWall(bool left);
// The floor under the whole width of the view (its bottom 48 rows).
Image FloorPiece();
// Five cells of the view turning a quarter (-1 left, 1 right).
Image TurnStrip(double direction);

enum class DoorKind { Closed, Tagged, Open };
Image Door(DoorKind kind);
Image Stairs(bool up);
Image Shelf(bool open);
Image StageButton(int stage, const Font& number);

// Wooden planks `plank` pixels wide; an arched opening's outline.
void Planks(Image& img, int x, int y, int w, int h, Rgb wood, int plank, uint32_t seed);
Points Arch(double x, double y, double w, double h);

}  // namespace gamedata::art
