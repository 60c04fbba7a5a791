// The Direct3D 11 renderer's presentation: the sub back buffer that stands in for the swap
// chain's buffer whenever the picture is scaled or moved on its way to the window, the
// simple-transfer blit, swap-chain resizing, the frame presentation and the clearing of the draw
// targets.
#pragma once

#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

namespace Kovra {

struct D3D11_SUB_BACK_BUFFER {
    win::ID3D11Texture2D* texture;
    win::ID3D11RenderTargetView* targetView;
    win::ID3D11ShaderResourceView* shaderView;
    int width, height;  // the screen size when it was made
};
extern D3D11_SUB_BACK_BUFFER g_D3D11SubBackBuffer;

// The simple transfer's own state objects, made once.
struct D3D11_SIMPLE_TRANSFER {
    win::ID3D11SamplerState* pointSampler;
    win::ID3D11SamplerState* linearSampler;
    win::ID3D11RasterizerState* rasterizer;
    win::ID3D11DepthStencilState* depth;
    win::ID3D11BlendState* copyBlend;
    win::ID3D11BlendState* alphaBlend;
};
extern D3D11_SIMPLE_TRANSFER g_D3D11SimpleTransfer;

// The sub back buffer: 0 when it exists or was made (the swap chain's picture copied in and the
// buffer bound as render target 0), -1 (logged) otherwise.
int Graphics_D3D11_SubBackBuffer_Create();
int Graphics_D3D11_SubBackBuffer_Release();

// 0, or -1 with the first failure's line.
int Graphics_D3D11_SimpleTransfer_Initialize();
int Graphics_D3D11_SimpleTransfer_Terminate();
// Draws the source rectangle (null: all) of a texture into the destination rectangle (null: all)
// of a render target, past the state cache and restoring what it holds; `filter` 0 nearest-point,
// 1 bilinear; null shaders take the simple-transfer ones. 0, or -1 without the objects it needs.
int Graphics_D3D11_SimpleTransfer_Blit(win::ID3D11Texture2D* source, win::ID3D11ShaderResourceView* sourceView,
                                       const win::RECT* sourceRect, win::ID3D11Texture2D* destination,
                                       win::ID3D11RenderTargetView* destinationView, const win::RECT* destinationRect,
                                       int filter, int alphaBlend, win::ID3D11VertexShader* vertexShader,
                                       win::ID3D11PixelShader* pixelShader, win::ID3D11Texture2D* second,
                                       win::ID3D11ShaderResourceView* secondView, const win::RECT* secondRect);

// The slot's buffers at the new size, bound again where the old buffer was bound; 0 or -1.
int Graphics_D3D11_SwapChain_Resize(int slot, int width, int height);
// The frame into the window through the presentation slot's swap chain; 0 or -1.
int Graphics_D3D11_PresentFrame();
// Clears the graphics core's draw targets to the background colour (alpha 0) and the bound
// depth to 1: the rectangle of them clipped to the draw target, or all of them (null); 0.
int Graphics_D3D11_Screen_ClearTargets(const win::RECT* rect);
// The forced re-apply of every cached state, then the clear of the draw targets: the last step of
// the graphics core's start-up; 0.
int Graphics_D3D11_Screen_ReapplyAndClear();

}  // namespace Kovra
