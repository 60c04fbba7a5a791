// The Direct3D 11 renderer's side of the graphics core's handles: the device objects of user
// shaders, shader constant buffers and shadow maps, the shadow-map constants, render targets in
// slots 0-7 from graphs, the depth-target choice and the shader-model answer.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

namespace Kovra {

// The objects of one "ShadowMap" handle, kept in its renderer record.
struct D3D11_SHADOWMAP_OBJECTS {
    win::ID3D11Texture2D* colorTexture;
    win::ID3D11ShaderResourceView* shaderView;
    win::ID3D11RenderTargetView* targetView;
    win::ID3D11Texture2D* depthTexture;
    win::ID3D11DepthStencilView* depthView;
};
static_assert(sizeof(D3D11_SHADOWMAP_OBJECTS) <= sizeof(SHADOWMAP_ENTRY::rendererRecord));
D3D11_SHADOWMAP_OBJECTS* Graphics_D3D11_ShadowMap_Objects(SHADOWMAP_ENTRY* entry);

// The record a "Shader" handle holds: the shader object first.
struct D3D11_SHADER_RECORD {
    void* shader;  // ID3D11VertexShader or ID3D11PixelShader by the entry's kind
};
// The record a "ShaderConstantBuffer" handle holds: its buffer second.
struct D3D11_CBUFFER;
struct D3D11_CONSTANT_BUFFER_RECORD {
    void* reserved;
    D3D11_CBUFFER* buffer;
};

// Binds a graph (its render-target view of cube face `surface`) to render-target slot 0-7; an
// invalid handle empties the slot. -1 without a device or programmable shaders, or for a graph
// that was not made drawable (the drawing texture is unbound and a multisampled previous target
// resolved all the same).
int Graphics_D3D11_RenderTarget_SetFromGraph(int slot, HANDLE_ID graph, int surface);
// Chooses the depth target of the current draw target: a shadow map's own; a user depth graph at
// least the target's size; the target graph's own; the screen depth buffer when the target fits
// in it, else none; 0.
int Graphics_D3D11_DepthTarget_Apply();
// Creates the shader object from the caller's code and keeps a copy of the code in the entry
// for a re-creation; with `freeCode` the caller's block is freed whatever the outcome. A handle
// still loading is accepted only with the loader-thread flag. 0 or -1 (logged).
int Graphics_D3D11_Shader_CreateFromCode(HANDLE_ID shader, int vertexShader, const void* code, int size, int freeCode,
                                         int loaderThread);
int Graphics_D3D11_Shader_ReleaseObjects(SHADER_ENTRY* entry);
int Graphics_D3D11_ShaderConstantBuffer_ReleaseObjects(CONSTANT_BUFFER_ENTRY* entry);
// 200 for feature levels 9_x, 400 for 10_x, 500 for 11_x, else 0.
int Graphics_D3D11_ShaderModelOfLevel(int featureLevel);
int Graphics_D3D11_QueryShaderModel();
// CB5: per shadow-map slot its two parameters and the use flags of the first three enabled
// lights. CB2: per slot the shadow map's view-projection matrix.
void Graphics_D3D11_ShadowMap_WriteParams();
void Graphics_D3D11_ShadowMap_WriteMatrices();
// The shadow map's depth texture and view, then its colour texture with both views (engine
// format 30 with the format flag, else 29); 0 or -1 (logged, what was made stays).
int Graphics_D3D11_ShadowMap_CreateObjects(SHADOWMAP_ENTRY* entry, int loaderThread);
int Graphics_D3D11_ShadowMap_ReleaseObjects(SHADOWMAP_ENTRY* entry);
// Around a device rebuild: every user shader's and shadow map's objects released, then made
// again (shaders from their kept code); 0.
int Graphics_D3D11_Handles_ReleaseShaderObjects();
int Graphics_D3D11_Handles_RecreateShaderObjects();

// Fills the back-end slots of the handles above.

}  // namespace Kovra
