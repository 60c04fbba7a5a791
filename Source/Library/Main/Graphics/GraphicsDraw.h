// The drawing calls' internal half: the software front ends, the rectangle fills and frames and
// the subtractive-blend emulation. The public calls are in Kovra.h.
#pragma once

#include "Main/Graphics/Graphics.h"

namespace Kovra {

// Software front ends: the current software target, the graph's picture and the blend image
// handed to one blitter. -1 when the blitter family they need is not linked in.
int Graphics_Soft_DrawImage(int x, int y, GRAPH_ENTRY* graph, int transparent);
int Graphics_Soft_DrawStretched(int x1, int y1, int x2, int y2, GRAPH_ENTRY* graph, int transparent);
int Graphics_Soft_DrawRotated(float x, float y, double scale, double angle, GRAPH_ENTRY* graph, int transparent,
                              int mirror);
int Graphics_Soft_FillRect(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Soft_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_Soft_DrawCircle(int x, int y, int radius, uint32_t color, int fill);

// -1 when no valid blend graph is selected or it is smaller than the graph.
int Graphics_BlendGraph_CheckSize(const GRAPH_ENTRY* graph);
int Graphics_SubBlendEmulation_Begin(const win::RECT* rect);
int Graphics_SubBlendEmulation_End(const win::RECT* rect);
int Graphics_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_FrameRectangle(int x1, int y1, int x2, int y2, uint32_t color);

}  // namespace Kovra
