// The drawing calls' internal half: the ring spans, the rectangle fills and frames and the
// subtractive-blend emulation. The public calls are in Kovra.h.
#pragma once

#include "Main/Graphics/Graphics.h"

namespace Kovra {

// A scratch buffer of at least `needed` bytes: a smaller one is freed and replaced; on failure
// it is gone and its size 0.
bool Graphics_Scratch_Grow(void** buffer, size_t* capacity, size_t needed);

// One row of a ring: the outer circle's left and right x, the inner circle's, and which of the
// four are set (RING_SPAN_*). Indexed by the row's y.
struct RING_SPAN {
    int16_t outerLeft, outerRight, innerLeft, innerRight;
    int16_t flags;
};
static_assert(sizeof(RING_SPAN) == 10);
constexpr int16_t RING_SPAN_OUTER_LEFT = 1, RING_SPAN_OUTER_RIGHT = 2, RING_SPAN_INNER_LEFT = 4,
                  RING_SPAN_INNER_RIGHT = 8;
constexpr int16_t RING_SPAN_INNER = RING_SPAN_INNER_LEFT | RING_SPAN_INNER_RIGHT;
// Rasterises the outer circle (radius + thickness / 2) and the inner one (radius - thickness / 2,
// one more for an even thickness, so that the ring is thickness pixels wide) into the rows of
// the draw area; rows outside it are not touched. The table must hold rows 0 .. area bottom - 1.
int Graphics_Ring_BuildSpans(int x, int y, int radius, int thickness, RING_SPAN* spans);
// The graph onto four corners given top-left, top-right, bottom-right, bottom-left; flag goes to
// the hardware renderer.
int Graphics_BlitGraphToQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             HANDLE_ID graph, int transparent, int flag);

// -1 when no valid blend graph is selected or it is smaller than the graph.
int Graphics_BlendGraph_CheckSize(const GRAPH_ENTRY* graph);
int Graphics_SubBlendEmulation_Begin(const win::RECT* rect);
int Graphics_SubBlendEmulation_End(const win::RECT* rect);
int Graphics_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_FrameRectangle(int x1, int y1, int x2, int y2, uint32_t color);

}  // namespace Kovra
