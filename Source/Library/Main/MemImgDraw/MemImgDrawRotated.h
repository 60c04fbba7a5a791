// The rotated and scaled blit's set-up, shared by its kernels' frame and its slow reference: the
// turned corners, the walked box and the 14.18 source positions and steps of the walk.
#pragma once

#include "Main/MemImg/MemImg.h"
#include "Main/MemImgDraw/MemImgDraw.h"

#include <cstdint>

namespace Kovra {

// The source's rows and the blend image's rows that the row tables hold.
constexpr int MEMIMGDRAW_ROTATED_MAX_ROWS = 4096;

struct MEMIMGDRAW_ROTATION {
    // 14.18 corners of the turned source: 0 top-left, 1 bottom-left, 2 bottom-right, 3 top-right.
    int32_t corner[4][2];
    win::RECT box;          // the walked box, clipped to the draw area
    uint32_t u, v;          // 14.18 source position of the box's top-left pixel (wrapping)
    uint32_t du, dv;        // column steps
    uint32_t duRow, dvRow;  // row steps: row r starts at (u + r duRow, v + r dvRow)
};

enum MEMIMGDRAW_ROTATION_RESULT : int {
    MEMIMGDRAW_ROTATION_NOTHING = -1,  // refused or nothing to draw
    MEMIMGDRAW_ROTATION_WALK = 0,      // walk the box
    MEMIMGDRAW_ROTATION_MIRROR = 1,    // hand the corners to the four-corner draw
};

// Works out one rotated draw of source into destination about (cx, cy). A mirrored draw stops
// after the corners. Refused: unlike colour kinds, a destination with a palette or alpha, a source
// taller than the row tables, a blend image smaller than the source.
int MemImgDraw_Rotation_SetUp(const MEMIMG* destination, const MEMIMG* source, int cx, int cy, float angle, float scale,
                              int mirror, const MEMIMG* blend, MEMIMGDRAW_ROTATION* out);

// A mirrored draw: hands the corners in whole pixels to the four-corner draw in its order for a
// left-right mirror (the source's top-left on turned corner 3, top-right on 0, bottom-left on 2,
// bottom-right on 1).
void MemImgDraw_Rotation_Mirror(MEMIMG* destination, MEMIMG* source, const MEMIMGDRAW_ROTATION& r, int transparent, MEMIMG* blend);

// The slow reference of the rotated blit: the same set-up, then every box pixel found from its
// own row and column and drawn channel by channel.
void MemImgDraw_Reference_RotatedBlt(MEMIMG* destination, MEMIMG* source, int x, int y, float angle, float scale, int transparent,
                                     int mirror, MEMIMG* blend);

}  // namespace Kovra
