// The Direct3D 9 renderer's draws: the draw preparation that brings the cached device state into
// line with the graphics core's draw settings, the image draws (batched quads per draw piece) and
// the shape, caller-vertex and grid draws.
#pragma once

#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include <cstdint>

namespace Kovra {

// The flag word of a draw preparation.
constexpr int D3D9_DRAW_TRANSPARENT = 0x1, D3D9_DRAW_INTEGER = 0x2, D3D9_DRAW_GOURAUD = 0x8,
              D3D9_DRAW_NO_STATE = 0x10, D3D9_DRAW_COLOR_ALWAYS = 0x20, D3D9_DRAW_VERTEX_ALPHA = 0x40,
              D3D9_DRAW_FOG = 0x80, D3D9_DRAW_KEEP_BLEND = 0x100, D3D9_DRAW_LIGHTING = 0x200,
              D3D9_DRAW_SPECULAR = 0x400, D3D9_DRAW_DEPTH_3D = 0x800, D3D9_DRAW_ADDRESS_MODES = 0x1000,
              D3D9_DRAW_KEEP_SHADERS = 0x2000, D3D9_DRAW_CULL = 0x4000, D3D9_DRAW_TEXTURED = 0x8000,
              D3D9_DRAW_IMAGE_ALPHA = 0x10000, D3D9_DRAW_IMAGE_KEYED = 0x20000;

void Graphics_D3D9_PrepareDrawState(int flags);
// The preparation when the draw settings or the renderer state changed, or the flag word differs.
void Graphics_D3D9_PrepareDrawStateIfNeeded(int flags);
// The picture bits of a graph (0x10000 alpha, 0x20000 transparent colour).
int Graphics_D3D9_ImageFlags(const GRAPH_ENTRY* graph);
// The draw colour of the batch again from the bright colour and blend setting.
int Graphics_D3D9_Device_UpdateDrawColor();
// The blend graph of the next draws (null: none) with its kind and parameters.
int Graphics_D3D9_SetBlendGraph(GRAPH_ENTRY* blend, int kind, const int* parameters);

int Graphics_D3D9_DrawImage(int x, int y, float fx, float fy, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent,
                            int integer);
int Graphics_D3D9_DrawImageStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                     GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int integer);
int Graphics_D3D9_DrawImageRotated(int x, int y, float fx, float fy, double scale, double angle, GRAPH_ENTRY* graph,
                                   GRAPH_ENTRY* blend, int transparent, int turn, int integer);
// Corners top-left, top-right, bottom-left, bottom-right.
int Graphics_D3D9_DrawImageFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                       GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag);
int Graphics_D3D9_DrawImageFourCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                          GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag);
int Graphics_D3D9_DrawTextureQuad(const float x[4], const float y[4], const GRAPH_DRAW_PIECE* piece, int noSubdivision);
int Graphics_D3D9_DrawImageFourVertices(const FOUR_VERTICES* vertices, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend);
int Graphics_D3D9_Image_NeedsBlockDecode(GRAPH_IMAGE* image, int colorKind, int* decodeColor, int alphaKind,
                                         int* decodeAlpha);

// Shapes and caller vertices.
int G_D3D_DrawCircle(int cx, int cy, int r, uint32_t color, int fill);
int Graphics_D3D9_DrawThickCircle(int cx, int cy, int r, uint32_t color, int thickness);
void Graphics_D3D9_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
void Graphics_D3D9_FrameRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D9_DrawVertices2D(const SCREEN_VERTEX* vertices, int count, int type, GRAPH_ENTRY* graph,
                                 int transparent, int depthAndFog, int spare, int piece);
// The vertex lists the image filters hand in: as the caller vertices, without depth and fog.
int Graphics_D3D9_DrawUserVertices2D(const SCREEN_VERTEX* vertices, int count, int type, GRAPH_ENTRY* graph,
                                     int transparent, int spare1, int spare2, int spare3, int piece);
// The device state of a draw with the user's shaders: the draw preparation with the extra flags
// (shaders kept), constant sets 0 and 1 (constantSet set) or 0 and 3, the user's alpha test,
// blend mode and shader textures, then the FVF of pretransformed vertices (declaration -1, 2D:
// 0x2C4, else 0x2D2) or vertex declaration 9 + declaration with the user's vertex shader, and the
// user's pixel shader. 0; -1 without a device or for a declaration other than -1, 0 and 1.
int Graphics_D3D9_PrepareUserShaderDraw(int extra, int declaration, int is2D, int constantSet);
void Graphics_D3D9_DrawGridMesh(const SCREEN_VERTEX* vertices, int columns, int rows);
// The shape colour: the colour's channels times the draw colour's, and the draw colour's alpha.
uint32_t Graphics_D3D9_ShapeColor(uint32_t color);
// The filled-disc rows' offsets of the raster calibration (start, end).
extern float g_D3D9RowStartOffset, g_D3D9RowEndOffset;

}  // namespace Kovra
