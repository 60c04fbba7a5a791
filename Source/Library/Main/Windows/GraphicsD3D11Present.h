// The Direct3D 11 renderer's presentation: the sub back buffer that stands in for the swap
// chain's buffer whenever the picture is scaled or moved on its way to the window.
#pragma once

#include "Main/Windows/Direct3DWrappers.h"

namespace Kovra {

struct D3D11_SUB_BACK_BUFFER {
    win::ID3D11Texture2D* texture;
    win::ID3D11RenderTargetView* targetView;
    win::ID3D11ShaderResourceView* shaderView;
    int width, height;  // the screen size when it was made
};
extern D3D11_SUB_BACK_BUFFER g_D3D11SubBackBuffer;

}  // namespace Kovra
