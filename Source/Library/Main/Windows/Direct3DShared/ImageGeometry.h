// The geometry of the image draws of both GPU renderers, apart from any device state: clipping a
// quad against the draw area vertex by vertex, the parallelogram test with its sixteenth-texel
// inset, the 8 x 8 tessellation of a free quad, and the centre, half sizes and pixel snaps of
// rotated draws.
#pragma once

#include "Kovra.h"
#include "Main/Graphics/Graphics.h"

namespace Kovra {

// One corner of a quad: position, image texture coordinate, blend texture coordinate.
struct D3D11_QUAD_CORNER {
    float x, y, u, v, blendU, blendV;
};

// The blend graph's piece that goes with the image's piece `index`: the same piece when both
// have as many pieces, else the blend graph's first; null without a blend graph.
const GRAPH_DRAW_PIECE* Graphics_Image_BlendPiece(GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int index);

// The four corners of a draw piece in graph pixels with their image coordinates and, with a blend
// piece, their blend coordinates (the distance from the blend piece's origin times 1 / its
// texture size).
void Graphics_Image_PieceCorners(const GRAPH_DRAW_PIECE& piece, const GRAPH_DRAW_PIECE* blend, float blendRcpWidth,
                                 float blendRcpHeight, D3D11_QUAD_CORNER c[4]);

// Moves each of the four corners (top-left, top-right, bottom-left, bottom-right) that lies
// outside the area (left, top, right, bottom) onto its edge, shifting the image coordinate by the
// distance times uPerPixel / vPerPixel and the blend coordinate by the distance times
// blendUPerPixel / blendVPerPixel.
void Graphics_D3D11_Quad_ClipToArea(D3D11_QUAD_CORNER corners[4], const float area[4], float uPerPixel, float vPerPixel,
                                    float blendUPerPixel, float blendVPerPixel);

// Corners top-left, top-right, bottom-left, bottom-right: a parallelogram when opposite sides
// agree within one pixel.
bool Graphics_D3D11_Quad_IsParallelogram(const float x[4], const float y[4]);
// The signed areas (x1 - x0)(y2 - y0) - (x2 - x0)(y1 - y0) of (V0, V1, V2) and (V3, V2, V1).
void Graphics_D3D11_Quad_Areas(const float x[4], const float y[4], float* a1, float* a2);

// The 8 x 8 vertices of a free quad that is not a parallelogram: rows from top to bottom edge,
// texture coordinates from the top-left to the bottom-right corner's, moved inside by 0.001 of
// a pixel's texture step on every side that is not the texture's own edge.
void Graphics_D3D11_Quad_Tessellate(const float x[4], const float y[4], const float u[4], const float v[4], float z,
                                    uint32_t color, SCREEN_VERTEX out[64]);

// The centre and half sizes of a rotated draw and which pixel snaps apply.
struct D3D11_ROTATION_SETUP {
    float centreX, centreY;
    float halfWidth, halfHeight;
    int plainCentring;  // the single-piece path may be taken
    int subPixelSnap;
    int nearAxisSnap;
};
// `aligned`: the pixel-exact flag is set or the texture filter is nearest.
D3D11_ROTATION_SETUP Graphics_D3D11_Rotation_Setup(int width, int height, int x, int y, float fx, float fy, double scale,
                                                   float angle, int pixelExact, int aligned);
// The snaps on the six vertices' x and y (V0, V1, V2 compared): each of x and y moves by -0.5
// when V0 agrees with V2 or V1 (and, unless `anyValue`, is near whole); `snapX` / `snapY`
// choose the axes.
void Graphics_D3D11_Rotation_Snap(float* x, float* y, int stride, bool snapX, bool snapY, bool anyValue);

}  // namespace Kovra
