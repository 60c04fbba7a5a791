// The Direct3D 9 renderer's side of the graphics core's handles: user shaders (with the
// embedded constant table found in their byte code), the shader-model query, vertex and index
// buffer writes, shadow maps, the depth buffer of the draw target, and the release and
// re-creation of every handle's device objects around a device rebuild.
#pragma once

#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

namespace Kovra {

// The renderer's record in a "Shader" handle (SHADER_ENTRY::record).
struct D3D9_SHADER_RECORD {
    win::IUnknown* shader;  // IDirect3DVertexShader9 or IDirect3DPixelShader9
    int constantCount;      // of the byte code's constant table, 0 without one
    const uint8_t* constants;  // the table's first description in the kept copy, or null
};
static_assert(sizeof(D3D9_SHADER_RECORD) <= sizeof(SHADER_ENTRY::record));

// The renderer's record in a "ShadowMap" handle (SHADOWMAP_ENTRY::rendererRecord).
struct D3D9_SHADOWMAP_OBJECTS {
    win::IDirect3DTexture9* texture;   // render target
    win::IDirect3DSurface9* surface;   // its level 0
    win::IDirect3DSurface9* depth;     // depth-stencil surface
};
static_assert(sizeof(D3D9_SHADOWMAP_OBJECTS) <= sizeof(SHADOWMAP_ENTRY::rendererRecord));

// The constant-table count and description of byte code: bytes 4-5 FE FF (a comment token right
// after the version token) give the count at byte 24 and the descriptions at byte 40.
void Graphics_D3D9_Shader_ReadConstantTable(const uint8_t* code, int size, int* count, const uint8_t** descriptions);
// The device shader of a "Shader" handle from its byte code (kept by the handle): 0, or -1 for an
// invalid handle or a failed creation (logged). `own`: the caller's code block is freed.
int Graphics_D3D9_Shader_Create(HANDLE_ID shader, int kind, const void* code, int size, int own, void* context);
int Graphics_D3D9_Shader_Release(SHADER_ENTRY* entry);
// 0 with programmable shaders off, else 300, 200 or 0 from the adapter's shader versions.
int Graphics_D3D9_QueryShaderModel();
// The buffer's elements [first, first + count) from `source`; nothing without a device buffer.
int Graphics_D3D9_VertexBuffer_Write(BUFFER_ENTRY* entry, int first, const void* source, int count);
int Graphics_D3D9_IndexBuffer_Write(BUFFER_ENTRY* entry, int first, const void* source, int count);
int Graphics_D3D9_Buffer_Release(BUFFER_ENTRY* entry);
// The render-target texture, its surface and the depth surface of a shadow map (32-bit: the
// handle keeps no texel size); parts already made are kept and the rest made. 0 or -1 (logged).
int Graphics_D3D9_ShadowMap_Create(SHADOWMAP_ENTRY* entry, int loaderThread);
int Graphics_D3D9_ShadowMap_Release(SHADOWMAP_ENTRY* entry);
// The shadow-map slots in the base constant set: each slot's transposed matrix at vertex c44 + 4s
// ((0, 0, 0, -1) rows for an empty slot) and the slots' parameters at pixel c18..c21. 0.
int Graphics_D3D9_ShadowMap_UploadMatrices();
int Graphics_D3D9_ShadowMap_UploadParams();
// A multisampled surface copied into the face's level 0. 0.
int Graphics_D3D9_ResolveMultiSampleSurface(D3D9_TEXTURE_OBJECTS* objects, int face);
// Render target `slot` for shader drawing: an invalid graph clears the slot; a graph that is not
// drawable, or programmable shaders off, gives -1.
int Graphics_D3D9_SetShaderRenderTarget(int slot, HANDLE_ID graph, int face);
// The depth surface of the draw target: a shadow map's, the depth graph's when it is large
// enough, a graph's own, else the device's (none for a graph larger than it). 0.
int Graphics_D3D9_ApplyDepthBuffer();
// Around a device rebuild: every handle's device objects released (records kept), and made
// again in the fixed order (pools, graph textures, shadow maps, buffers, shaders).
int Graphics_D3D9_ReleaseHandleResources();
int Graphics_D3D9_RestoreResources();
// The lost-device test: any answer but S_OK from TestCooperativeLevel rebuilds the device.
int Graphics_D3D9_Device_CheckLost();
int Graphics_D3D9_Device_SetDialogBoxMode(int flag);

}  // namespace Kovra
