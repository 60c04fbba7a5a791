// The Direct3D 11 renderer's 3D shader set: the stored code of the lit, unlit and shadow-map
// shaders, expanded at the first 3D draw, and the shader pair of each 3D draw, made on first use.
#pragma once

#include "Main/Windows/Direct3D11/Shaders.h"

namespace Kovra {

constexpr int D3D11_SHADER3D_ENTRIES = 2822;
// Entry numbers of the groups of the 3D set, in their stored order.
constexpr int D3D11_3D_PIXELLIT_VS = 0, D3D11_3D_PIXELLIT_PS = 8, D3D11_3D_SHADOWMAP_VS = 2360, D3D11_3D_UNLIT_VS = 2362,
              D3D11_3D_VERTEXLIT_VS = 2366, D3D11_3D_SHADOWMAP_PS = 2526, D3D11_3D_UNLIT_PS = 2528,
              D3D11_3D_VERTEXLIT_PS = 2542;
// The first shadow-map slot's texture slot in the 3D pixel shaders (slots 8, 9, 10).
constexpr int D3D11_3D_SHADOWMAP_TEXTURE_SLOT = 8;

struct D3D11_SHADER3D_SET {
    int loaded;
    uint8_t* image;
    D3D11_SHADER_CODE code[D3D11_SHADER3D_ENTRIES];
    // ID3D11VertexShader or ID3D11PixelShader by the entry's group; made on first use.
    void* objects[D3D11_SHADER3D_ENTRIES];
};
extern D3D11_SHADER3D_SET g_D3D11Shaders3D;

// Expands and indexes the 3D set once, under its own lock; 1 loaded, 0 when it cannot be (tried
// again at the next call).
int Graphics_D3D11_ShaderCode_Load3D();
// The pair a 3D draw of the current state takes, as entry numbers of the 3D set.
struct D3D11_SHADER3D_CHOICE {
    int vertex, pixel;
};
D3D11_SHADER3D_CHOICE Graphics_D3D11_Shader3D_Choose();
// Chooses the pair, makes its objects when they do not exist yet and binds them (and the shadow
// maps in use); 1 bound, 0 on failure (logged).
int Graphics_D3D11_Shader_Normal3DDraw_Setup();
// Frees the expanded code at the renderer's shut-down (its objects released first), so that a
// later start-up of the engine expands it again; 1.
int Graphics_D3D11_ShaderCode_Free3D();
// Releases every 3D shader object (a bound one is unbound first); the code stays. 0.
int Graphics_D3D11_Shaders3D_Release();

}  // namespace Kovra
