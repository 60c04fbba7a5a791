// The software renderer's triangle: one triangle of a destination view filled in one flat colour
// or affine-textured from a source view, under the draw area, blend mode, parameter, bright
// colour and blend-image threshold table of g_SoftDrawState. Positions and texture coordinates
// are 14.18 fixed point after a set-up in double; every pixel follows the blits' formulas.
#pragma once

#include "Main/MemImg/MemImg.h"

#include <cstdint>

namespace Kovra {

// One corner: x, y in pixels of the destination view; u, v in pixels of the source view. A
// position stands for the centre of its pixel, a texture coordinate for the corner of its texel.
struct TRIANGLE_VERTEX {
    int32_t x, y;
    int32_t u = 0, v = 0;
};

// The range the 14.18 arithmetic holds: every coordinate in -8192..8191 and every difference of
// two corners in -8191..8191. A triangle outside it draws nothing.
constexpr int32_t TRIANGLE_COORDINATE_MIN = -8192;
constexpr int32_t TRIANGLE_COORDINATE_MAX = 8191;

// Fills the triangle of the three vertices (any order, either winding). With a source the
// triangle is textured from it (transparent: skip transparent texels; blend: an image read one
// byte per source pixel, covering the source view, or null); without one it is filled with
// colour, a pixel value in the destination's layout. Rows walk top to bottom; a row covers the
// columns from the one holding the left edge's crossing of the row's centre to the one holding
// the right edge's, so that two triangles sharing an edge both draw it. Nothing is drawn for
// unlike colour kinds, a destination with a palette or alpha, collinear vertices, modes that
// draw nothing, or a blend image smaller than the source; only pixels inside the draw area (held
// to the destination view) change. Allocates nothing, takes no lock, reports nothing.
void MemImgDraw_Triangle(MEMIMG* destination, const MEMIMG* source, const TRIANGLE_VERTEX* vertices, int transparent,
                         const MEMIMG* blend, uint32_t colour);

// The slow reference of textured triangles (MEMIMGDRAW_LEVEL_REFERENCE): the same set-up, each
// covered pixel's texture coordinate found from its own position, each texel worked by the
// blits' reference pixel. Flat triangles draw as MemImgDraw_Triangle does.
void MemImgDraw_Reference_Triangle(MEMIMG* destination, const MEMIMG* source, const TRIANGLE_VERTEX* vertices,
                                   int transparent, const MEMIMG* blend, uint32_t colour);

}  // namespace Kovra
