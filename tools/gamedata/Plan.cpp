// Draws a floor plan: blueprint paper, the rooms, their doors, stairs, holes and ways out.
#include "gamedata/Plan.h"

namespace gamedata {

namespace {
// Directions run 0 north, 1 east, 2 south, 3 west, with y growing downwards.
const int kDx[4] = {0, 1, 0, -1};
const int kDy[4] = {-1, 0, 1, 0};
}  // namespace

// `floorIndex` is not checked, so it must name an existing floor. Rooms and door marks take
// separate passes because a mark overlaps the edge of the next room, whose fill would otherwise
// cover it.
Image RenderPlan(const Stage& stage, int floorIndex, const Font& label) {
    const Floor& fl = stage.floors[size_t(floorIndex)];
    Image img(kPlanSize, kPlanSize, kPlanBackground);
    // Paper with a faint grid on the room pitch.
    for (int y = 0; y < kPlanSize; ++y)
        for (int x = 0; x < kPlanSize; ++x)
            if (x % 16 == 0 || y % 16 == 0) img.Set(x, y, Rgb{36, 54, 82});
    // Grain goes on before the rooms, so their centres keep the exact plan colours. The seed makes
    // each plan's speckle repeatable.
    img.Grain(0, 0, kPlanSize, kPlanSize, 0.05, 7u + unsigned(stage.number * 10 + floorIndex));
    img.Frame(0, 0, kPlanSize, kPlanSize, Rgb{70, 96, 130});

    // A room takes 3 x 3 cells: the middle one tells its kind, the ones beside it hold doors or
    // wall.
    const int n = fl.width / 3, m = fl.height / 3;
    auto left = [](int i) { return 16 + 16 * i; };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
            const int c = fl.At(3 * i + 1, 3 * j + 1);
            const int x = left(i), y = left(j);
            if (c == kWall) continue;
            if (c == kStairsUp || c == kStairsDown) {
                img.FillRect(x + 1, y + 1, 14, 14, kPlanWell);
                for (int k = 0; k < 4; ++k) img.FillRect(x + 3, y + 3 + 3 * k, 10, 1, Shade(kPlanWell, 0.6));
                img.Set(x + 8, y + 8, kPlanWell);
                continue;
            }
            img.FillRect(x + 1, y + 1, 14, 14, kPlanRoom);
            img.Bevel(x + 1, y + 1, 14, 14, Shade(kPlanRoom, 1.08), Shade(kPlanRoom, 0.8));
            if (c == kHole) img.FillEllipse(x + 8, y + 8, 4.5, 4.5, kPlanHole);
        }
    // Doors and stairs in the walls, and the ways out through the outer wall.
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
            const int rx = 3 * i + 1, ry = 3 * j + 1;
            if (fl.At(rx, ry) == kWall) continue;
            for (int d = 1; d <= 2; ++d) {  // east and south: each inner wall once
                const int c = fl.At(rx + kDx[d], ry + kDy[d]);
                // The mark bridges the two-pixel gap between rooms and one pixel of each. For room
                // (0, 0) an east door covers x 30 to 33 and y 21 to 26.
                const int gx = d == 1 ? left(i) + 14 : left(i) + 5, gy = d == 1 ? left(j) + 5 : left(j) + 14;
                const int w = d == 1 ? 4 : 6, h = d == 1 ? 6 : 4;
                if (c == kDoor || c == kOpen || c == kTagged) img.FillRect(gx, gy, w, h, Rgb{150, 98, 52});
                else if (c >= kLockedA && c <= kLockedC) img.FillRect(gx, gy, w, h, Rgb{222, 178, 48});
                else if (c == kStairsUp || c == kStairsDown) img.FillRect(gx, gy, w, h, kPlanWell);
            }
            for (int d = 0; d < 4; ++d) {
                const int c = fl.At(rx + kDx[d], ry + kDy[d]);
                // Three cells on lies the neighbouring room's centre; kOutside there means the
                // door leads out. The range test relies on the door constants staying contiguous.
                if (fl.At(rx + 3 * kDx[d], ry + 3 * kDy[d]) != kOutside || !(c >= kDoor && c <= kLockedC)) continue;
                // An arrow pointing out of the map.
                const double cx = left(i) + 8 + kDx[d] * 11, cy = left(j) + 8 + kDy[d] * 11;
                // (px, py) is perpendicular to the direction. A north exit from room (0, 0) has
                // its tip at (24, 9) and its base from (20, 13) to (28, 13).
                const double px = -kDy[d], py = kDx[d];
                img.FillPolygon({{cx + kDx[d] * 4, cy + kDy[d] * 4}, {cx + px * 4, cy + py * 4}, {cx - px * 4, cy - py * 4}},
                                Rgb{110, 220, 120});
            }
        }
    char text[16];
    std::snprintf(text, sizeof text, "%dF", floorIndex + 1);
    // Right-aligned, four pixels from the edge. A font that failed to load draws nothing.
    label.Draw(img, kPlanSize - 4 - label.Advance(text), kPlanSize - 5, text, Rgb{150, 180, 215});
    return img;
}

}  // namespace gamedata
