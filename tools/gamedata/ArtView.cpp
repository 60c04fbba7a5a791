// The room view of the labyrinth from a small ray caster over a square stone room, so that
// the still pieces (walls, floor) and the turning animation match; the doors, stairs, shelves
// and stage buttons are painted over the same stones.
#include "gamedata/ArtView.h"

#include <algorithm>
#include <cmath>

namespace gamedata::art {

namespace {

// The camera stands in the middle of a room with walls at x, y = +-1, its eye one unit above
// the floor, looking along (sin yaw, cos yaw). The view is 320 x 240: focal length 112 and the
// horizon at row 80 put the front wall at columns 48..272 down to row 192, as the view expects.
constexpr int kViewW = 320, kViewH = 240;
constexpr double kFocal = 112, kHorizon = 80, kWallTop = 1.6;

Rgb StoneColour(int wall, double s, double z) {
    // Blocks of 0.5 x 0.25, every other course shifted by half a block.
    const double row = (z + 1.0) / 0.25;
    const int course = int(std::floor(row));
    const double shift = (course & 1) ? 0.25 : 0.0;
    const double col = (s + 1.0 + shift) / 0.5;
    const int block = int(std::floor(col));
    const double fr = row - course, fc = col - block;
    const bool mortar = fr < 0.07 || fc < 0.035;
    const double tint = 0.85 + 0.3 * Hash01(block + wall * 17, course, 91u);
    const Rgb base{112, 104, 96};
    if (mortar) return Shade(base, 0.45);
    // Light from above on each block's top edge, shade along its bottom.
    double edge = 1.0;
    if (fr > 0.88) edge = 0.8;
    else if (fr < 0.14) edge = 1.15;
    const double speck = 0.94 + 0.12 * Hash01(int(std::floor(s * 60)) + wall * 999, int(std::floor(z * 60)), 5u);
    return Shade(Mix(base, Rgb{96, 104, 112}, Hash01(block, course + wall * 31, 17u)), tint * edge * speck);
}

Rgb FloorColour(double x, double y) {
    const double gx = (x + 1.0) / 0.5, gy = (y + 1.0) / 0.5;
    const int bx = int(std::floor(gx)), by = int(std::floor(gy));
    const double fx = gx - bx, fy = gy - by;
    if (fx < 0.04 || fy < 0.04) return Rgb{34, 30, 28};
    const double tint = 0.8 + 0.35 * Hash01(bx, by, 33u);
    const double speck = 0.92 + 0.16 * Hash01(int(std::floor(x * 40)), int(std::floor(y * 40)), 8u);
    return Shade(Rgb{84, 76, 66}, tint * speck);
}

// Lantern light: bright near the eye, dim far off.
double Light(double depth) { return std::clamp(1.25 / (0.45 + 0.8 * depth), 0.25, 1.15); }

struct ViewPixel {
    Rgb colour;
    bool wall;
};

ViewPixel ViewAt(double yaw, int u, int v) {
    const double fx = std::sin(yaw), fy = std::cos(yaw);
    const double rx = std::cos(yaw), ry = -std::sin(yaw);
    const double s = (u + 0.5 - kViewW / 2.0) / kFocal;
    const double dx = fx + s * rx, dy = fy + s * ry;
    // The nearest wall along the ray; t is the depth along the view direction.
    double t = 1e9;
    int wall = 0;
    double along = 0;
    if (dx > 1e-9 && 1.0 / dx < t) t = 1.0 / dx, wall = 1;
    if (dx < -1e-9 && -1.0 / dx < t) t = -1.0 / dx, wall = 3;
    if (dy > 1e-9 && 1.0 / dy < t) t = 1.0 / dy, wall = 0;
    if (dy < -1e-9 && -1.0 / dy < t) t = -1.0 / dy, wall = 2;
    along = (wall == 1 || wall == 3) ? t * dy : t * dx;
    if (wall == 1 || wall == 2) along = -along;
    const double bottom = kHorizon + kFocal / t;
    const double y = v + 0.5;
    if (y < bottom) {
        const double z = (kHorizon - y) * t / kFocal;  // height above the eye
        if (z > kWallTop) return {Rgb{10, 10, 12}, true};
        Rgb c = StoneColour(wall, along, z);
        // A dark band where the wall meets the floor.
        if (bottom - y < 3) c = Shade(c, 0.7);
        return {Shade(c, Light(t)), true};
    }
    const double depth = kFocal / (y - kHorizon);
    return {Shade(FloorColour(depth * dx, depth * dy), Light(depth) * 0.95), false};
}

Image RenderView(double yaw) {
    Image img(kViewW, kViewH);
    for (int v = 0; v < kViewH; ++v)
        for (int u = 0; u < kViewW; ++u) img.Set(u, v, ViewAt(yaw, u, v).colour);
    return img;
}

}  // namespace

// The still view's piece at (x, y, w, h) of the view; floor pixels clear when `wallOnly`.
Image ViewPiece(int x, int y, int w, int h, bool wallOnly) {
    Image img(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const ViewPixel p = ViewAt(0.0, x + i, y + j);
            if (wallOnly && !p.wall) img.MakeClear(i, j);
            else img.Set(i, j, p.colour);
        }
    return img;
}

// A side wall, cut along the floor line of the view's click polygons: (48,193)-(0,240) on the
// left, mirrored on the right; below it the floor shows through.
Image SideWall(bool left) {
    Image img = ViewPiece(left ? 0 : 272, 0, 48, 240, false);
    for (int j = 0; j < 240; ++j)
        for (int i = 0; i < 48; ++i) {
            const double x = left ? 48 - (i + 0.5) : i + 0.5;
            if (j + 0.5 >= 193 + x * 47 / 48) img.MakeClear(i, j);
            else if (!ViewAt(0.0, (left ? 0 : 272) + i, j).wall) img.Set(i, j, img.Get(i, j - 1));
        }
    return img;
}

// The floor alone, under the whole width of the view.
Image FloorPiece() {
    Image img(kViewW, 48);
    for (int j = 0; j < 48; ++j)
        for (int i = 0; i < kViewW; ++i) {
            const double s = (i + 0.5 - kViewW / 2.0) / kFocal;
            const double depth = kFocal / (192 + j + 0.5 - kHorizon);
            img.Set(i, j, Shade(FloorColour(depth * s, depth), Light(depth) * 0.95));
        }
    return img;
}

// ---- Wood, doors, stairs, shelves -----------------------------------------------------------
void Planks(Image& img, int x, int y, int w, int h, Rgb wood, int plank, uint32_t seed) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i) {
            const int p = (i - x) / plank;
            const double grain = 0.85 + 0.15 * std::sin((j + 13 * p) * 0.35 + 3 * Hash01(p, 0, seed)) +
                                 0.08 * Hash01(i, j, seed);
            Rgb c = Shade(wood, grain * (0.9 + 0.2 * Hash01(p, 1, seed)));
            if ((i - x) % plank == 0) c = Shade(wood, 0.45);
            img.Set(i, j, c);
        }
}

// An arched opening of the wall: the stones around it are the view's own.
Points Arch(double x, double y, double w, double h) {
    Points pts{{x, y + h}, {x, y + w / 2}};
    for (int k = 0; k <= 16; ++k) {
        const double a = kPi + kPi * k / 16;
        pts.push_back({x + w / 2 + std::cos(a) * w / 2, y + w / 2 + std::sin(a) * w / 2});
    }
    pts.push_back({x + w, y + h});
    return pts;
}

namespace {

void ArchFrame(Image& img, double x, double y, double w, double h) {
    Points outer = Arch(x - 5, y - 5, w + 10, h + 5);
    img.FillPolygon(outer, Rgb{128, 120, 108});
    for (int k = 0; k < 9; ++k) {  // voussoir joints
        const double a = kPi + kPi * (k + 0.5) / 9;
        const double cx = x + w / 2, cy = y + w / 2;
        img.Line(cx + std::cos(a) * w / 2, cy + std::sin(a) * w / 2, cx + std::cos(a) * (w / 2 + 5),
                 cy + std::sin(a) * (w / 2 + 5), Rgb{60, 56, 50}, 1.2);
    }
}

}  // namespace

Image Door(DoorKind kind) {
    Image img = ViewPiece(128, 64, 64, 128, false);
    ArchFrame(img, 8, 10, 48, 118);
    // The passage behind: dark, with a dim floor.
    img.FillPolygon(Arch(8, 10, 48, 118), Rgb{12, 10, 10});
    for (int j = 100; j < 128; ++j)
        for (int i = 8; i < 56; ++i) img.Blend(i, j, Rgb{60, 52, 44}, (j - 100) / 40.0);
    const Rgb wood{120, 76, 40};
    if (kind == DoorKind::Closed) {
        Image leaf(48, 118);
        Planks(leaf, 0, 0, 48, 118, wood, 8, 4u);
        for (int band : {26, 92}) {
            leaf.FillRect(0, band, 48, 5, Rgb{52, 50, 54});
            for (int k = 4; k < 48; k += 10) leaf.FillEllipse(k, band + 2.5, 1.3, 1.3, Rgb{150, 146, 140});
        }
        leaf.FillEllipse(38, 62, 5, 5, Rgb{60, 58, 60});
        leaf.FillEllipse(38, 62, 3, 3, Rgb{10, 10, 10});
        leaf.FillEllipse(38, 64, 2.2, 2.2, Rgb{170, 160, 140});
        Points shape = Arch(0, 0, 48, 118);
        Image masked(48, 118);
        masked.ClearAll();
        masked.FillPolygon(shape, Rgb{});
        for (int j = 0; j < 118; ++j)
            for (int i = 0; i < 48; ++i)
                if (!masked.Clear(i, j)) img.Set(8 + i, 10 + j, leaf.Get(i, j));
    } else {
        // The leaf swung into the passage, seen edge-on at the left.
        const double open = kind == DoorKind::Open ? 12 : 22;
        Points leaf{{8, 22}, {8 + open, 30}, {8 + open, 120}, {8, 128}};
        Image wood2(64, 128);
        Planks(wood2, 0, 0, 64, 128, Shade(wood, 0.75), 5, 9u);
        Image mask(64, 128);
        mask.ClearAll();
        mask.FillPolygon(leaf, Rgb{});
        for (int j = 0; j < 128; ++j)
            for (int i = 0; i < 64; ++i)
                if (!mask.Clear(i, j)) img.Set(i, j, wood2.Get(i, j));
        img.Line(8 + open, 30, 8 + open, 120, Rgb{40, 26, 14}, 1.5);
        if (kind == DoorKind::Tagged) {
            // A chalk cross on the leaf: the friend's mark.
            img.Line(10, 60, 8 + open - 2, 76, Rgb{236, 232, 220}, 2.0);
            img.Line(8 + open - 2, 60, 10, 76, Rgb{236, 232, 220}, 2.0);
            // and a faint light from the room beyond.
            for (int j = 30; j < 128; ++j)
                for (int i = int(8 + open) + 1; i < 56; ++i)
                    img.Blend(i, j, Rgb{90, 70, 40}, 0.12);
        }
    }
    return img;
}

Image Stairs(bool up) {
    Image img = ViewPiece(96, 64, 128, 128, false);
    const double ax = 16, ay = 8, aw = 96, ah = 120;
    ArchFrame(img, ax, ay, aw, ah);
    img.FillPolygon(Arch(ax, ay, aw, ah), Rgb{8, 8, 10});
    // Steps: lit treads, dark risers, narrowing and dimming away from the eye.
    const int steps = 7;
    for (int k = 0; k < steps; ++k) {
        const double t = double(k) / steps;
        const double light = 1.0 - 0.8 * t;
        const double inset = 4 + 18 * t;
        double top, bottom;
        if (up) {
            bottom = ay + ah - k * 14.0;
            top = bottom - 14.0;
        } else {
            top = ay + ah - 44 + k * 6.0;
            bottom = top + 6.0;
        }
        const double x0 = ax + inset, x1 = ax + aw - inset;
        const double tread = up ? 5 : 2.5;
        img.FillRect(int(x0), int(top), int(x1 - x0), int(tread), Shade(Rgb{150, 140, 124}, light));
        img.FillRect(int(x0), int(top + tread), int(x1 - x0), int(bottom - top - tread), Shade(Rgb{88, 80, 72}, light));
        img.Grain(int(x0), int(top), int(x1 - x0), int(bottom - top), 0.08, 40u + unsigned(k));
    }
    if (!up) {
        // The edge of the floor before the first step down.
        img.FillRect(int(ax), int(ay + ah - 48), int(aw), 4, Rgb{120, 110, 98});
        for (int j = int(ay + ah - 44); j < int(ay + ah); ++j)
            for (int i = int(ax); i < int(ax + aw); ++i) img.Blend(i, j, Rgb{0, 0, 0}, 0.25);
    }
    // A faint arrow on the keystone telling up from down.
    const double cx = 64, cy = 4;
    img.FillPolygon(up ? Points{{cx, cy - 2}, {cx + 5, cy + 5}, {cx - 5, cy + 5}} : Points{{cx, cy + 6}, {cx + 5, cy - 1}, {cx - 5, cy - 1}},
                    Rgb{210, 200, 170});
    return img;
}

Image Shelf(bool open) {
    Image img = ViewPiece(128, 152, 64, 40, false);
    const Rgb wood{110, 70, 38};
    Planks(img, 2, 2, 60, 38, wood, 12, 21u);
    img.Bevel(2, 2, 60, 38, Shade(wood, 1.3), Shade(wood, 0.5), 2);
    img.FillRect(2, 2, 60, 4, Shade(wood, 1.15));  // the top board
    if (open) {
        img.FillRect(8, 10, 48, 26, Rgb{20, 14, 10});
        img.FillRect(8, 22, 48, 2, Shade(wood, 0.8));  // the inner shelf, bare
        // the two doors swung aside
        img.FillPolygon({{8, 10}, {2, 7}, {2, 40}, {8, 36}}, Shade(wood, 0.8));
        img.FillPolygon({{56, 10}, {62, 7}, {62, 40}, {56, 36}}, Shade(wood, 0.8));
    } else {
        img.Frame(8, 10, 23, 26, Shade(wood, 0.55), 1);
        img.Frame(33, 10, 23, 26, Shade(wood, 0.55), 1);
        img.FillEllipse(28, 23, 1.8, 1.8, Rgb{200, 170, 90});
        img.FillEllipse(36, 23, 1.8, 1.8, Rgb{200, 170, 90});
    }
    return img;
}

Image StageButton(int stage, const Font& number) {
    Image img(64, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 64; ++x) img.Set(x, y, StoneColour(stage, x / 64.0 - 0.5, 1.0 - y / 64.0));
    static const Rgb kWoods[5] = {{120, 76, 40}, {90, 96, 60}, {110, 60, 60}, {70, 80, 110}, {90, 60, 100}};
    ArchFrame(img, 8, 14, 48, 114);
    Image leaf(48, 114);
    Planks(leaf, 0, 0, 48, 114, kWoods[stage - 1], 8, unsigned(stage));
    Image mask(48, 114);
    mask.ClearAll();
    mask.FillPolygon(Arch(0, 0, 48, 114), Rgb{});
    for (int j = 0; j < 114; ++j)
        for (int i = 0; i < 48; ++i)
            if (!mask.Clear(i, j)) img.Set(8 + i, 14 + j, leaf.Get(i, j));
    // The number over the arch and the plate that carries the best count.
    number.DrawCentred(img, 32, 48, std::to_string(stage), Rgb{250, 230, 170});
    img.FillRect(14, 82, 36, 24, Rgb{90, 70, 40});
    img.FillRect(16, 84, 32, 20, Rgb{236, 226, 196});
    img.FillEllipse(44, 68, 3, 3, Rgb{200, 170, 90});
    return img;
}

// ---- The turning view -----------------------------------------------------------------------
Image TurnStrip(double direction) {
    Image strip(1600, 240);
    for (int cell = 0; cell < 5; ++cell) {
        // Eased, so that the turn starts and ends gently.
        const double t = cell / 4.0;
        const double eased = t * t * (3 - 2 * t);
        strip.Paste(RenderView(direction * eased * kPi / 2), cell * 320, 0);
    }
    return strip;
}

}  // namespace gamedata::art
