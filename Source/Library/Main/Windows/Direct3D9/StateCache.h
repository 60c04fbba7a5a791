// The Direct3D 9 renderer's state cache: the values last sent to the device, and their setters.
// Each setter returns 0 (also when nothing had to be done) or -1; unchanged values make no device
// call unless the force flag is set, and a real change draws the batched vertices first.
#pragma once

#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include <cstdint>

namespace Kovra {

struct D3D9_STAGE_SETUP;

struct D3D9_DEVICE_STATE_CACHE {
    uint32_t stagesInUse;  // also the samplers the filter and anisotropy setters address (at least 4)
    int cullMode;          // engine value 0 none, 1 counter-clockwise, 2 clockwise
    int depthBias;
    int textureFilter;  // engine value 0 point, 1 linear, 2 anisotropic
    int fillMode;
    int lighting;
    int anisotropyAll;  // -1 after a per-sampler change
    int anisotropy[16];
    int magFilter[16], minFilter[16], mipFilter[16];
    win::RECT scissor;
    int shadeMode;
    win::IDirect3DSurface9* renderTargets[8];
    int addressU[16], addressV[16], addressW[16];
    int specularEnable;
    win::D3DVIEWPORT9 viewport;
    int zEnable, zFunc, zWriteEnable;
    int fogEnable, fogVertexMode;
    int fogColor;  // 0xRRGGBB
    float fogStart, fogEnd, fogDensity;
    float ambient[4];  // red, green, blue, alpha in 0..1
    int highestLight;  // the highest light index whose enable entry is 1
    int lightEnable[256];
    win::D3DLIGHT9 lights[256];
    win::D3DMATERIAL9 material;
    int diffuseMaterialSource, specularMaterialSource;  // engine flags: non-zero takes the vertex colour
    int textureTransformEnable[16];
    win::D3DMATRIX textureTransform[16];
    int stageTexCoordIndex[16];
    int stageResultArg[16];
    // Bindings: the FVF code (0 none remembered), declaration, buffers and shaders last sent; a
    // keep flag marks a shader a user-shader draw (or, for the pixel shader, the draw mode) chose.
    win::DWORD fvf;
    win::IDirect3DVertexDeclaration9* declaration;
    win::IDirect3DIndexBuffer9* indexBuffer;
    win::IDirect3DVertexBuffer9* streamBuffer;
    win::UINT streamStride;
    win::IDirect3DVertexShader9* vertexShader;
    win::IDirect3DPixelShader9* pixelShader;
    int vertexShaderKeep, pixelShaderKeep;
    // The protocol flags: force sends every value again; changed tells the draw preparation to
    // look at the state again.
    int force;
    int changed;
    // Batch flushes the setters asked for.
    uint32_t flushCount;
};
extern D3D9_DEVICE_STATE_CACHE g_D3D9Cache;

int Graphics_D3D9_StateCache_SetCullMode(int mode);
int Graphics_D3D9_StateCache_SetDepthBias(int bits);
int Graphics_D3D9_StateCache_SetFillMode(int mode);
int Graphics_D3D9_StateCache_SetShadeMode(int mode);
int Graphics_D3D9_StateCache_SetSpecularEnable(int flag);
int Graphics_D3D9_StateCache_SetLighting(int flag);  // never flushes
int Graphics_D3D9_StateCache_SetZEnable(int flag);   // D3DZB_TRUE only for 1
int Graphics_D3D9_StateCache_SetZFunc(int func);
int Graphics_D3D9_StateCache_SetZWriteEnable(int flag);
// Engine filter 0, 1 or 2 on samplers 0 .. max(stages in use, 4) - 1; any other value -1.
int Graphics_D3D9_StateCache_SetTextureFilter(int filter);
// One sampler (0..15; above 15 does nothing) or, with -1, every addressed sampler (values of 0
// or less become 1).
int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler);
// U, V and W of one sampler (above 15: -1) or, with -1, of all 16.
int Graphics_D3D9_StateCache_SetTextureAddress(int mode, int sampler);
// Compares X, Y, width and height only; ends an open scene first; a refused viewport is logged,
// kept out of the cache and answered -1.
int Graphics_D3D9_StateCache_SetViewport(const win::D3DVIEWPORT9* viewport);
int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom);
int Graphics_D3D9_StateCache_SetScissorRect(const win::RECT* rect);
// Index 0..7 (else -1); a new first target sets the viewport to the whole of it.
int Graphics_D3D9_StateCache_SetRenderTarget(win::IDirect3DSurface9* surface, int index);
// Fixed-function lighting and fog. The ambient colour, fog and lights flush the batch even when
// unchanged; fog colour, mode and range, ambient, material and lights leave the changed flag
// alone.
int Graphics_D3D9_StateCache_SetDiffuseMaterialSource(int flag);
int Graphics_D3D9_StateCache_SetSpecularMaterialSource(int flag);
int Graphics_D3D9_StateCache_SetAmbient(uint32_t argb);
int Graphics_D3D9_StateCache_SetFogEnable(int flag);
int Graphics_D3D9_StateCache_SetFogColor(int rgb);
int Graphics_D3D9_StateCache_SetFogVertexMode(int mode);
int Graphics_D3D9_StateCache_SetFogStartEnd(float start, float end);
int Graphics_D3D9_SetFogStartEnd(float start, float end);  // always 0
int Graphics_D3D9_StateCache_SetMaterial(const win::D3DMATERIAL9* material);
// Index 0..255; the highest enabled index follows (turning off the highest one searches down and
// stops at 0).
int Graphics_D3D9_StateCache_LightEnable(int index, int flag);
int Graphics_D3D9_StateCache_SetLight(int index, const win::D3DLIGHT9* light);
// Stage -1: stages 0..3; a stage below the device's blend-stage count acts only when it or the
// new value is on. Always 0.
int Graphics_D3D9_StateCache_SetTextureTransform(int enable, const win::D3DMATRIX* matrix, int stage);
// Bindings. The FVF code is sent on every call with a non-zero code (a cached declaration is
// dropped first); kind 0-4 are the batch kinds' codes. Buffers and shaders are compared before
// the device is looked for and never draw the batch; null buffers are only stored.
int Graphics_D3D9_StateCache_SetFvf(win::DWORD fvf);
int Graphics_D3D9_StateCache_SetFvfOfKind(int kind);
int Graphics_D3D9_StateCache_SetVertexDeclaration(win::IDirect3DVertexDeclaration9* declaration);
int Graphics_D3D9_StateCache_SetIndices(win::IDirect3DIndexBuffer9* buffer);
int Graphics_D3D9_StateCache_SetStreamSource(win::IDirect3DVertexBuffer9* buffer, win::UINT stride);
int Graphics_D3D9_StateCache_SetVertexShader(win::IDirect3DVertexShader9* shader, int keep);
// The changed flag is set only for a shader bound without the keep flag.
int Graphics_D3D9_StateCache_SetPixelShader(win::IDirect3DPixelShader9* shader, int keep);
// With `keepUser` a shader bound with the keep flag stays (unless forced).
int Graphics_D3D9_StateCache_ClearVertexShader(int keepUser);
int Graphics_D3D9_StateCache_ClearPixelShader(int keepUser);
// Transforms: not cached, never draw the batch (the graphics core does before it changes one).
int Graphics_D3D9_StateCache_SetViewMatrix(const MAT44F* matrix);
// Sends the core's projection x viewport x inverse draw-area viewport when a flag is set.
int Graphics_D3D9_StateCache_SetProjectionMatrix(int projectionChanged, int viewportChanged);
int Graphics_D3D9_Transform_UpdateProjection();
int Graphics_D3D9_Transform_SetView(const MAT44F* matrix);
int Graphics_D3D9_Transform_SetWorld(const MAT44F* matrix);
// The copies of the fixed-function state in set 0 of the shader constants (the register map of
// the base set): each setter above writes its registers after its device call.
int Graphics_D3D9_Const_ViewChanged(const MAT44F& view);
int Graphics_D3D9_Const_ProjectionChanged(const MAT44F& projection);
int Graphics_D3D9_Const_WorldChanged(const MAT44F& world);
int Graphics_D3D9_Const_MaterialChanged();
int Graphics_D3D9_Const_MaterialSourcesChanged();
int Graphics_D3D9_Const_FogEnableChanged(int flag);
int Graphics_D3D9_Const_FogColorChanged(int rgb);
int Graphics_D3D9_Const_FogModeChanged(int mode);
int Graphics_D3D9_Const_FogRangeChanged();
int Graphics_D3D9_Const_LightEnableChanged(int index, int flag);
int Graphics_D3D9_Const_LightChanged(int index);
int Graphics_D3D9_Const_StageDefaults();
// Every whole constant array of the device image sent again in one call per kind.
void Graphics_D3D9_Const_SendAll();
// The light colours that depend on the material and the ambient colour, and the global ambient.
int Graphics_D3D9_Light_UploadConstants();
// A caller's stage set-up (the mask compose, the user-shader draws): the batch is drawn, the
// set-up applied, and the draw mode recomputes its own at the next draw. Always 0.
int Graphics_D3D9_StateCache_SetUserTextureStages(const D3D9_STAGE_SETUP* setup, int textureOnly, int resolve,
                                                  int shaders);
// The texture stages back to the engine's defaults; -1 without a device.
int Graphics_D3D9_StateCache_ResetTextureStages();
// After a device re-creation: every state the cache and the graphics core hold sent again under
// the force flag; -1 without a device.
int Graphics_D3D9_ApplyInitialDeviceState();

// Puts the cache to its state at a new device (the texture filter at 3, which no request has).
void Graphics_D3D9_StateCache_Reset();
// Sends every cached state again under the force flag.
void Graphics_D3D9_StateCache_ReapplyAll();
// The defaults of a new device: the 16 samplers' address modes and filters from the engine's
// settings, the engine's render states, the cache reset to match, then the forced re-apply and
// the first scene.
void Graphics_D3D9_Device_SetInitialState();

}  // namespace Kovra
