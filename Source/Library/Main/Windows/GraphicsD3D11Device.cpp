// The Direct3D 11 renderer's branches of the graphics core's device operations: the texture,
// read-back and lock branches put into the back-end table.
#include "Main/Windows/GraphicsD3D11Device.h"

#include "Main/Windows/GraphicsD3D11Texture.h"

namespace Kovra {

namespace {

// Adapts the table's argument list to the texture code: the unnamed int before async is dropped,
// and the result goes back unchanged.
int TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color, BaseImage* alpha,
                  int blendImage, int transparent, int wholePicture, int, int async) {
    return Graphics_D3D11_Texture_TransferImage(source, x, y, graph, color, alpha, blendImage, transparent,
                                                wholePicture, async);
}

// The two ints and two intptr_t values after the graphs are ignored. The corners are packed as
// left, top, right, bottom, so x1=10, y1=20, x2=110, y2=70 gives RECT{10, 20, 110, 70}; x and y
// are passed on separately.
int CopyTargetToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, int, int, intptr_t, intptr_t, int x1, int y1,
                      int x2, int y2, int x, int y) {
    return Graphics_D3D11_DrawTarget_CopyToGraph(destination, source, win::RECT{x1, y1, x2, y2}, x, y);
}

int LockTargetRect(const win::RECT* rect, BaseImage* out, HANDLE_ID, GRAPH_ENTRY* entry, int surface, int, int) {
    // A negative surface index becomes 0, so -1 locks with 0 while 2 stays 2. The handle and the
    // last two ints are not used.
    return Graphics_D3D11_DrawTarget_Lock(rect, out, entry, surface < 0 ? 0 : surface);
}

int UnlockTarget() { return Graphics_D3D11_DrawTarget_Unlock(); }

}  // namespace

void Graphics_D3D11_Backend_InstallDeviceOperations(GRAPHICS_BACKEND* b) {
    if (!b) return;
    // Taken from the struct itself, so the size follows when D3D11_TEXTURE_OBJECTS gains or loses
    // a field.
    b->textureRecordSize = sizeof(D3D11_TEXTURE_OBJECTS);
    b->Device_CreateImageTextures = Graphics_D3D11_Texture_CreateImageTextures;
    b->Device_ReleaseImageTextures = Graphics_D3D11_Texture_ReleaseImageTextures;
    b->Device_CheckTransferConversion = Graphics_D3D11_Texture_CheckTransferConversion;
    b->Device_TransferImage = TransferImage;
    b->Device_CopyTargetToGraph = CopyTargetToGraph;
    b->Device_ReadTargetPixel = Graphics_D3D11_ReadTargetPixel;
    b->Device_LockTargetRect = LockTargetRect;
    b->Device_UnlockTarget = UnlockTarget;
}

}  // namespace Kovra
