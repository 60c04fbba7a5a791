// The floor plans shown on the map board: one 176 x 176 picture per floor, drawn from the same
// stage data as the map files. Room (i, j) is a 16-pixel square centred at (24 + 16i, 24 + 16j).
#pragma once

#include "gamedata/Raster.h"
#include "gamedata/Stage.h"

namespace gamedata {

constexpr int kPlanSize = 176;
// The colour at a room's centre, by what the room is.
constexpr Rgb kPlanRoom{214, 200, 160};
constexpr Rgb kPlanHole{40, 28, 22};
constexpr Rgb kPlanWell{120, 170, 210};
constexpr Rgb kPlanBackground{26, 40, 62};

Image RenderPlan(const Stage& stage, int floorIndex, const Font& label);

}  // namespace gamedata
