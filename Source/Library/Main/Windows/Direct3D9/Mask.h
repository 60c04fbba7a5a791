// The Direct3D 9 renderer's mask back end: the mask screen (a render-target texture that drawing
// goes into while the mask is on) and the mask image (the mask bytes in the alpha of a texture),
// both power-of-two sized; the capture of the real target at a region's start, the composition
// back through the mask by the texture stages and the alpha test at its end, and the draw-target
// switch. Every copy is a StretchRect.
#pragma once

#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

namespace Kovra {

struct D3D9_MASK_OBJECTS {
    int width, height;  // the mask size, each rounded up to a power of two
    win::IDirect3DTexture9* image;  // the mask byte in each pixel's alpha
    win::IDirect3DTexture9* screen;
    win::IDirect3DSurface9* screenSurface;
    // From a detach until the re-creation that follows.
    win::IDirect3DTexture9* oldImage;
    win::IDirect3DTexture9* oldScreen;
    win::IDirect3DSurface9* oldScreenSurface;
    // The open region's mask screen and real draw target.
    win::IDirect3DSurface9* regionScreen;
    win::IDirect3DSurface9* regionTarget;
};
extern D3D9_MASK_OBJECTS g_D3D9Mask;

int Graphics_D3D9_Mask_CreateTextures(int width, int height);
int Graphics_D3D9_Mask_FinishRecreate(int oldWidth, int oldHeight);
int Graphics_D3D9_Mask_DetachScreen();
int Graphics_D3D9_Mask_ReleaseScreen();
int Graphics_D3D9_Mask_CopyTargetToMaskScreen(const win::RECT* rect);
int Graphics_D3D9_Mask_ComposeArea(const win::RECT* rect);
int Graphics_D3D9_Mask_BindDrawTarget();
// Copies the mask bytes of the rectangle into the mask image; `clip` is the rectangle they are
// limited to (the draw area for a mask drawn now, the mask itself when a grown mask takes the old
// bytes over). The rectangle comes back clipped. 0 (also for nothing left), -1 when the lock fails.
int Graphics_D3D9_Mask_UploadMaskImage(win::RECT* rect, const win::RECT* clip);

}  // namespace Kovra
