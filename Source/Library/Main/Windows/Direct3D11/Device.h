// The Direct3D 11 renderer's branches of the graphics core's device operations.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"

namespace Kovra {

// The renderer's table (g_GraphicsTableD3D11) copied into `backend`.
void Graphics_D3D11_FillBackend(GRAPHICS_BACKEND* backend);

// Every branch does nothing without a device (returning 0, -1 where noted) and flushes the batch
// before it changes state.
// The state cache's fog switch and fog mode, kept when they differ (or forced); 0.
int Graphics_D3D11_SetFogEnable(int flag);
int Graphics_D3D11_SetFogMode(int mode);
// A hardware blend graph's first piece as the blend texture with its parameters; without one the
// core's blend graph becomes -1 and the blend texture is cleared. -1 without a device.
int Graphics_D3D11_SetBlendGraph(GRAPH_ENTRY* blend, int kind, const int* parameters);
// A non-empty draw area: viewport, projection and the 2D mapping of CB1; an empty one changes
// nothing; 0.
int Graphics_D3D11_SetDrawArea(int x1, int y1, int x2, int y2);
// 1 in the core's target-has-alpha flag while draw target 0 alone is bound and is a hardware
// graph with alpha; a change flags the draw mode and the draw settings; 0.
int Graphics_D3D11_UpdateTargetAlphaFlag();
// Arms the 32 ms front-screen redraw timer when the new target is the front screen; 0.
int Graphics_D3D11_OnDrawTargetChanged(HANDLE_ID target);
// Writes elements [first, first + count) of a vertex or index buffer handle's device buffer; 0.
int Graphics_D3D11_Buffer_Write(BUFFER_ENTRY* entry, int first, const void* source, int count);
int Graphics_D3D11_Buffer_Release(BUFFER_ENTRY* entry);
// The draw-target selection: the drawing texture and every pixel-shader slot emptied, the
// previous multisampled graph resolved, render target 0 chosen and the depth buffer applied; 0.
int Graphics_D3D11_SetRenderTarget(HANDLE_ID target, int oldSurface, GRAPH_ENTRY* graph, GRAPH_ENTRY* oldGraph,
                                   SHADOWMAP_ENTRY* shadow, SHADOWMAP_ENTRY* oldShadow);

}  // namespace Kovra
