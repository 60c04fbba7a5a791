// The software renderer's constant-colour shapes: filled rectangles, lines, line lists and
// circles. Each clips to the draw area of g_SoftDrawState and changes its pixels by the current
// blend mode, parameter and bright colour; none has a result, and a refused or clipped-away
// shape leaves the destination unchanged. The colour is a pixel value in the destination's layout.
#pragma once

#include "Main/MemImg/MemImg.h"

#include <cstdint>

namespace Kovra {

// One record of a line list. The parameter is the blend parameter its maker had; it is not read.
struct MEMIMGDRAW_LINE {
    int32_t x1, y1, x2, y2;
    uint32_t colour;
    int32_t parameter;
};

// Fills rect (corners in either order, right and bottom exclusive; null: the whole view).
// Destinations with a palette or alpha are refused.
void MemImgDraw_FillRect(MEMIMG* destination, const win::RECT* rect, uint32_t color);

// A line from (x1, y1), drawn, to (x2, y2), not drawn: max(|dx|, |dy|) pixels after clipping.
// Palette destinations are refused.
void MemImgDraw_Line(MEMIMG* destination, int x1, int y1, int x2, int y2, uint32_t color);

// MemImgDraw_Line for each of count records in order; count <= 0 draws nothing.
void MemImgDraw_LineList(MEMIMG* destination, const MEMIMGDRAW_LINE* lines, int count);

// The midpoint circle's step from (x, y) with decision d (3 - 2r at (0, r)): d < 0 gives
// d + 4x + 6, else d + 4(x - y) + 10 and y - 1; then x + 1.
inline void MemImgDraw_MidpointStep(int& x, int& y, int& d) {
    if (d < 0) {
        d += 4 * x + 6;
    } else {
        d += 4 * (x - y) + 10;
        --y;
    }
    ++x;
}

// A one-pixel outline (fill 0) or a filled disc of the radius about (x, y), by the midpoint
// method; a disc changes each of its pixels exactly once. Palette destinations and negative radii
// are refused.
void MemImgDraw_Circle(MEMIMG* destination, int x, int y, int radius, uint32_t color, int fill);

}  // namespace Kovra
