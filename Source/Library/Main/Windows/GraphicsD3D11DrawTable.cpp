// The drawing rows of the Direct3D 11 renderer's back-end table.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/GraphicsD3D11Batch.h"
#include "Main/Windows/GraphicsD3D11Draw.h"

namespace Kovra {

namespace {

// The slot carries only the loader-thread flag, so the batch flush's first argument is fixed at -1
// here.
int FlushVertices(int loaderThread) { return Graphics_D3D11_Batch_Flush(-1, loaderThread); }

int DrawRing(int x, int y, int radius, uint32_t color, int thickness) {
    return Graphics_D3D11_DrawThickCircle(x, y, radius, color, thickness);
}

// Passes all eight arguments on in the same order; a change to the slot's parameter list has to be
// made here too.
int DrawVertices2D(const SCREEN_VERTEX* vertices, int count, int primitive, GRAPH_ENTRY* graph, int transparent,
                   int depth, int spare, int piece) {
    return Graphics_D3D11_DrawVertices2D(vertices, count, primitive, graph, transparent, depth, spare, piece);
}

}  // namespace

// A null table is ignored. The slots written here and those written by
// Graphics_D3D11_Backend_InstallDeviceOperations do not overlap, so the two can fill one table in
// either order.
void Graphics_D3D11_Backend_InstallDrawOperations(GRAPHICS_BACKEND* b) {
    if (!b) return;
    b->Device_DrawImage = Graphics_D3D11_DrawImage_AtPoint;
    b->Device_DrawImageStretched = Graphics_D3D11_DrawImage_Stretched;
    b->Device_DrawImageRotated = Graphics_D3D11_DrawImage_RotatedScaled;
    b->Device_DrawImageQuad = Graphics_D3D11_DrawImage_FreeQuad;
    b->Device_DrawImageFourVertices = Graphics_D3D11_DrawImageFourVertices;
    b->Device_DrawVertices2D = DrawVertices2D;
    b->Device_DrawCircle = Graphics_D3D11_DrawCircle;
    b->Device_DrawRing = DrawRing;
    b->Device_FillRect = Graphics_D3D11_FillRectangle;
    b->Device_DrawRectOutline = Graphics_D3D11_FrameRectangle;
    // Takes the wrapper because Graphics_D3D11_Batch_Flush has two parameters and C++ does not
    // convert between function pointers with different parameter lists.
    b->Device_FlushVertices = FlushVertices;
    b->Device_UpdateDrawColor = Graphics_D3D11_Device_UpdateDrawColor;
}

}  // namespace Kovra
