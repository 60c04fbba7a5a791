// The software renderer's image copies: the plain blit (unscaled, at a position), the scaled
// blit (point-sampled into a rectangle, mirrored along reversed axes) and the rotated blit (turned
// and scaled about a centre). They clip to the draw area of g_SoftDrawState and honour its blend
// mode, parameter, bright colour, the blend image and the source's transparent colour, alpha or
// palette. None has a result: a refused or clipped-away draw leaves the destination unchanged.
// One draw runs at a time (process-wide state).
#pragma once

#include "Main/MemImg/MemImg.h"

namespace Kovra {

// Draws the whole source view with its top-left pixel at (x, y). transparent: 0 draws every
// pixel, non-zero skips transparent ones (exactly 1 also allows the run-table path). blend: an
// 8-bit image read one byte per source pixel, or null.
void MemImgDraw_PlainBlt(MEMIMG* destination, MEMIMG* source, int x, int y, int transparent, MEMIMG* blend);

// Draws the whole source view into rect {x1, y1, x2, y2} (the larger coordinate of each axis
// exclusive); x1 > x2 or y1 > y2 mirrors that axis. Same-size, unmirrored draws go to the plain
// blit. The blend image is read at the source pixel's own coordinates.
void MemImgDraw_ScaledBlt(MEMIMG* destination, MEMIMG* source, const win::RECT* rect, int transparent, MEMIMG* blend);

// Draws the whole source turned by angle (radians, clockwise on screen) and scaled about (x, y),
// the destination pixel of source pixel (width / 2, height / 2); nearest samples at 14.18 fixed
// point. A mirrored draw is handed to MemImgDraw_QuadBlt, left for right. Sources taller than
// 4096 rows, and blend images smaller than the source, draw nothing.
void MemImgDraw_RotatedBlt(MEMIMG* destination, MEMIMG* source, int x, int y, float angle, float scale, int transparent,
                           int mirror, MEMIMG* blend);

// The four-corner draw: the whole source mapped onto the shape whose corners[0..7] (x, y pairs)
// are the destination pixels of the source's top-left, top-right, bottom-left and bottom-right,
// as the textured triangles (0, 1, 2) then (1, 2, 3) of MemImgDraw_Triangle: the pixels of their
// shared diagonal are worked twice. A shape whose corners' box, widened by 2 before and 4 beyond,
// misses the draw area draws nothing; so does whatever a triangle refuses.
void MemImgDraw_QuadBlt(MEMIMG* destination, MEMIMG* source, const int32_t* corners, int transparent, MEMIMG* blend);

// Which implementation the blits run: the SIMD kernels where they exist (the default; the
// scalar ones while Simd_GetLevel() is SIMD_LEVEL_SCALAR), the scalar kernels only, or the slow
// per-pixel reference that the tests and benchmarks compare the kernels with. Any other value is
// refused with -1.
enum MEMIMGDRAW_LEVEL : int {
    MEMIMGDRAW_LEVEL_FAST = 0,
    MEMIMGDRAW_LEVEL_SCALAR = 1,
    MEMIMGDRAW_LEVEL_REFERENCE = 2,
};
int MemImgDraw_SetLevel(int level);
int MemImgDraw_GetLevel();

}  // namespace Kovra
