// The Direct3D 11 renderer's draws: the draw preparation that brings the device state in line
// with the graphics core's draw settings, the untextured shapes, caller vertex lists, the grid
// mesh and the image draws.
#pragma once

#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

#include <cstdint>

namespace Kovra {

// Bits of the draw flag word.
constexpr int D3D11_DRAW_TRANSPARENT = 0x1, D3D11_DRAW_PIXEL_EXACT = 0x2, D3D11_DRAW_SHAPE = 0x20,
              D3D11_DRAW_FOG = 0x80, D3D11_DRAW_KEEP_BLEND = 0x100, D3D11_DRAW_LIGHTING = 0x200,
              D3D11_DRAW_SPECULAR = 0x400, D3D11_DRAW_DEPTH_3D = 0x800, D3D11_DRAW_ADDRESS_MODES = 0x1000,
              D3D11_DRAW_CULL = 0x4000, D3D11_DRAW_TEXTURED = 0x8000, D3D11_DRAW_IMAGE_ALPHA = 0x10000,
              D3D11_DRAW_IMAGE_KEYED = 0x20000;

// Turns the flag word and the graphics core's draw settings into cached-setter calls (only
// differences reach them) and remembers the word.
void Graphics_D3D11_PrepareDrawState(int flags);
// The rule of every draw: prepare when a setting or the device state changed or the word differs.
void Graphics_D3D11_PrepareDrawStateIfNeeded(int flags);
// No drawing texture, then the preparation of `flags` when needed.
void Graphics_D3D11_SetUntexturedState(int flags);
// A shape's colour: the caller's colour times the batch's packed vertex colour, its alpha, in the
// byte order of the vertex layouts.
uint32_t Graphics_D3D11_ShapeColor(uint32_t color);
// The graphics core's colour refresh: the batch takes the packed vertex colour; 0.
int Graphics_D3D11_Device_UpdateDrawColor();
// The alpha and transparent-colour bits of a graph's picture for the flag word.
int Graphics_D3D11_ImageFlags(const GRAPH_ENTRY* graph);

// Shapes; 0, or -1 without a device (or a buffer).
int Graphics_D3D11_DrawCircle(int cx, int cy, int r, uint32_t color, int fill);
int Graphics_D3D11_DrawThickCircle(int cx, int cy, int r, uint32_t color, int thickness);  // -1 below 2
int Graphics_D3D11_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D11_FrameRectangle(int x1, int y1, int x2, int y2, uint32_t color);
// The caller's SCREEN_VERTEX list with its primitive type as topology, textured by the graph's
// piece `piece` or untextured; the caller's array is unchanged afterwards.
int Graphics_D3D11_DrawVertices2D(const SCREEN_VERTEX* vertices, int count, int primitive, GRAPH_ENTRY* graph,
                                  int transparent, int depth, int spare, int piece);
// A w x h grid of vertices (rows of w) as joined triangle strips; 0 without a device, -1 for
// fewer than 2 columns or rows.
int Graphics_D3D11_GridMesh_Draw(const SCREEN_VERTEX* vertices, int w, int h);
// Image draws of a hardware graph (the blend graph may be null); 0, or -1 without a device or
// a texture. A graph wholly outside the draw area draws nothing and gives 0.
int Graphics_D3D11_DrawImage_AtPoint(int x, int y, float fx, float fy, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend,
                                     int transparent, int pixelExact);
// -1 also for an empty rectangle; reversed corners mirror the image.
int Graphics_D3D11_DrawImage_Stretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                       GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int pixelExact);
// Corners top-left, top-right, bottom-left, bottom-right.
int Graphics_D3D11_DrawImage_FreeQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                      GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag);
int Graphics_D3D11_DrawImage_FreeQuadInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                         GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag);
// Draw piece `index` of the graph onto the four corners: one quad a sixteenth of a texel inside
// for a parallelogram, else an 8 x 8 grid drawn at once.
int Graphics_D3D11_DrawImage_FreeQuadTile(const float x[4], const float y[4], GRAPH_ENTRY* graph, GRAPH_ENTRY* blend,
                                          int index);
// About the image's centre at the point; `turn` mirrors horizontally; -1 also for scale 0.
int Graphics_D3D11_DrawImage_RotatedScaled(int x, int y, float fx, float fy, double scale, double angle,
                                           GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int turn,
                                           int pixelExact);

// The caller's four corners (top-left, top-right, bottom-left, bottom-right) with their texture
// coordinates, unclipped; -1 also for a graph of more than one piece.
int Graphics_D3D11_DrawImageFourVertices(const FOUR_VERTICES* record, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend);

}  // namespace Kovra
