// The Direct3D 11 renderer's mask back end: the mask screen (a render-target texture that drawing
// goes into while the mask is on) and the mask image (the mask buffer as an R8 texture), both
// power-of-two sized; the capture of the real target into the mask screen at a region's start,
// the composition back through the mask at its end, and the draw-target switch.
#pragma once

#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

namespace Kovra {

struct D3D11_MASK_OBJECTS {
    int width, height;  // the mask size, each rounded up to a power of two
    win::ID3D11Texture2D* screen;
    win::ID3D11ShaderResourceView* screenView;
    win::ID3D11RenderTargetView* screenTarget;
    // The previous mask screen, from a detach until the re-creation that follows.
    win::ID3D11Texture2D* oldScreen;
    win::ID3D11ShaderResourceView* oldScreenView;
    win::ID3D11RenderTargetView* oldScreenTarget;
    win::ID3D11Texture2D* image;
    win::ID3D11ShaderResourceView* imageView;
    // The real draw target of the open region.
    win::ID3D11Texture2D* target;
    win::ID3D11ShaderResourceView* targetView;
    win::ID3D11RenderTargetView* targetTarget;
};
extern D3D11_MASK_OBJECTS g_D3D11Mask;

int Mask_D3D11_CreateScreenTextures(int width, int height);
int Mask_D3D11_RecreateScreen_CopyOld(int oldWidth, int oldHeight);
int Mask_D3D11_DetachScreen();
int Mask_D3D11_ReleaseScreen();
int Mask_D3D11_CopyTargetToScreen(const win::RECT* rect);
int Mask_D3D11_CompositeToTarget(const win::RECT* rect);
int Mask_D3D11_SelectDrawTarget();

}  // namespace Kovra
