// The Direct3D 11 renderer's state cache, its state-object half: the kept sampler, rasterizer,
// depth-stencil and blend descriptions with their setters, the keyed caches of state objects
// filled on first use, the custom objects for descriptions no key expresses, and their apply
// before a draw and release at the teardown.
#pragma once

#include "Main/Graphics/Graphics.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

namespace Kovra {

struct D3D11_CBUFFER;

constexpr int D3D11_SAMPLER_SLOTS = 16;
constexpr int D3D11_SAMPLER_CACHE = 7776, D3D11_RASTERIZER_CACHE = 64, D3D11_DEPTH_STENCIL_CACHE = 36,
              D3D11_BLEND_CACHE = 23;
constexpr int D3D11_RENDER_TARGET_SLOTS = 8, D3D11_PS_RESOURCE_SLOTS = 128, D3D11_LIGHT_COUNT = 6;
constexpr win::UINT D3D11_FILTER_MIN_MAG_MIP_POINT = 0, D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
                    D3D11_FILTER_ANISOTROPIC = 0x55;

struct D3D11_BLEND_PRESET {
    int kind;  // colour-operation kind 0..6
    win::D3D11_RENDER_TARGET_BLEND_DESC target;
    int defaultAlphaTest;
};
extern const D3D11_BLEND_PRESET D3D11_BLEND_PRESET_TABLE[D3D11_BLEND_CACHE];

struct D3D11_DEVICE_STATE_CACHE {
    int force;
    int changed;
    // Samplers.
    int engineFilterMode;  // -1: none
    int maxAnisotropyAll;  // -1 after a per-slot change
    int samplersChanged;
    int samplerChanged[D3D11_SAMPLER_SLOTS];
    win::D3D11_SAMPLER_DESC samplerDesc[D3D11_SAMPLER_SLOTS];
    win::ID3D11SamplerState* sampler[D3D11_SAMPLER_SLOTS];
    int samplerOwned[D3D11_SAMPLER_SLOTS];
    win::ID3D11SamplerState* samplerCache[D3D11_SAMPLER_CACHE];
    // Rasterizer.
    win::D3D11_RASTERIZER_DESC rasterizerDesc;
    int rasterizerChanged;
    win::ID3D11RasterizerState* rasterizer;
    int rasterizerOwned;
    win::ID3D11RasterizerState* rasterizerCache[D3D11_RASTERIZER_CACHE];
    // Depth-stencil.
    win::D3D11_DEPTH_STENCIL_DESC depthDesc;
    int depthChanged;
    win::ID3D11DepthStencilState* depth;
    int depthOwned;
    win::ID3D11DepthStencilState* depthCache[D3D11_DEPTH_STENCIL_CACHE];
    // Blend.
    int blendPreset;  // 0..22; -1 takes the custom description
    int blendChanged;
    win::D3D11_BLEND_DESC blendCustom;
    win::ID3D11BlendState* blend;
    int blendOwned;
    win::ID3D11BlendState* blendCache[D3D11_BLEND_CACHE];
    float blendFactor[4];
    // Viewport and output targets; [D3D11_RENDER_TARGET_SLOTS] of the descriptions is the depth
    // target's (all zero for an empty slot).
    win::D3D11_VIEWPORT viewport;
    win::ID3D11Texture2D* targetTexture[D3D11_RENDER_TARGET_SLOTS];
    win::ID3D11RenderTargetView* targetView[D3D11_RENDER_TARGET_SLOTS];
    win::D3D11_TEXTURE2D_DESC targetDesc[D3D11_RENDER_TARGET_SLOTS + 1];
    win::ID3D11Texture2D* depthTexture;
    win::ID3D11DepthStencilView* depthView;
    // Bindings as last sent (the constant-buffer slots are g_D3D11KeptVSConstantBuffers and
    // g_D3D11KeptPSConstantBuffers).
    win::ID3D11ShaderResourceView* psResources[D3D11_PS_RESOURCE_SLOTS];
    win::ID3D11VertexShader* vertexShader;
    int vertexShaderStandard;
    win::ID3D11InputLayout* inputLayout;
    win::ID3D11PixelShader* pixelShader;
    int pixelShaderStandard;
    win::ID3D11Buffer* vertexBuffer;
    win::UINT vertexStride;
    win::UINT topology;
    // Lighting and 3D.
    LIGHT_PARAMS lights[D3D11_LIGHT_COUNT];
    int lightEnabled[D3D11_LIGHT_COUNT];
    int highestLight;
    int lighting;
    int specularEnable;
    MATERIAL_PARAMS material;
    float globalAmbient[4];  // always zero
    uint32_t ambientColor;   // 0x00RRGGBB as set
    float fogStart, fogEnd, fogDensity;
    int fogOn, fogMode;
    int diffuseFromVertex, specularFromVertex;
    int textureTransformUse;
    MAT44F textureTransform;
    // The alpha test and factor colour as written to CB4.
    int alphaTestMode, alphaTestRef;
    float factorColor[4];
};
extern D3D11_DEVICE_STATE_CACHE g_D3D11StateCache;

// The initial descriptions of the device set-up.
int Graphics_D3D11_StateCache_Initialize();

// Setters: 0, or -1 without a device or for an argument out of range. Each flushes the batch
// before it changes a value, and does nothing for an unchanged one unless forced.
int Graphics_D3D11_StateCache_SetCullMode(int engineCullMode);  // 1 back, 2 front, else none
int Graphics_D3D11_StateCache_SetDepthBias(int bias);
int Graphics_D3D11_StateCache_SetFillMode(int fillMode);
int Graphics_D3D11_StateCache_SetDepthEnable(int flag);
int Graphics_D3D11_StateCache_SetDepthFunc(int func);
int Graphics_D3D11_StateCache_SetDepthWrite(int flag);
int Graphics_D3D11_StateCache_SetBlendPreset(int preset);
int Graphics_D3D11_StateCache_SetSamplerFilterMode(int engineFilter);  // 0 point, 1 linear, 2 anisotropic
int Graphics_D3D11_StateCache_SetSamplerFilter(win::UINT filter, int slot);  // slot < 0: all
int Graphics_D3D11_StateCache_SetTextureAddress(int mode, int slot);
int Graphics_D3D11_StateCache_SetTextureAddressU(int mode, int slot);
int Graphics_D3D11_StateCache_SetTextureAddressV(int mode, int slot);
int Graphics_D3D11_StateCache_SetTextureAddressW(int mode, int slot);
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int slot);

// Turn changed descriptions into bound objects; 0, or -1 (logged) when a creation failed.
int Graphics_D3D11_SamplerStates_Apply();
int Graphics_D3D11_RasterizerState_Apply();
int Graphics_D3D11_DepthStencilState_Apply();
int Graphics_D3D11_BlendState_Apply();
// Release every object of the family, the cached ones included; 0.
int Graphics_D3D11_SamplerStates_ReleaseAll();
int Graphics_D3D11_RasterizerStates_ReleaseAll();
int Graphics_D3D11_DepthStencilStates_ReleaseAll();
int Graphics_D3D11_BlendStates_ReleaseAll();

// Bindings, sent at once when they differ from what was last sent (or when forced); 0, or -1
// without a device or for a slot out of range.
int Graphics_D3D11_StateCache_SetViewport(const win::D3D11_VIEWPORT& viewport);  // compares the rectangle
int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom);
// Keeps the target with its description and binds the targets; slot 0 also sets the viewport
// to the target's size.
int Graphics_D3D11_StateCache_SetRenderTarget(win::ID3D11Texture2D* texture, win::ID3D11RenderTargetView* view,
                                              int slot);
int Graphics_D3D11_StateCache_SetDepthStencilTarget(win::ID3D11Texture2D* texture, win::ID3D11DepthStencilView* view);
// Sends the kept targets when all colour targets have the first one's size (-1 and nothing sent
// otherwise); a depth target of another size is left out, the colour targets still bound.
int Graphics_D3D11_StateCache_BindRenderTargets();
// Sends the run from the first to the last changed slot (the whole range when forced).
int Graphics_D3D11_StateCache_SetPSShaderResources(int first, int count, win::ID3D11ShaderResourceView* const* views);
// Send the whole range when any slot differs.
int Graphics_D3D11_StateCache_SetVSConstantBuffers(int first, int count, win::ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_SetPSConstantBuffers(int first, int count, win::ID3D11Buffer* const* buffers);
int Graphics_D3D11_StateCache_SetPrimitiveTopology(win::UINT topology);
int Graphics_D3D11_StateCache_SetInputLayout(win::ID3D11InputLayout* layout);  // null is only recorded
// These two answer 0 for an unchanged value even without a device.
int Graphics_D3D11_StateCache_SetVertexBuffer(win::ID3D11Buffer* buffer, win::UINT stride);
int Graphics_D3D11_StateCache_SetVertexShader(win::ID3D11VertexShader* shader, int standard);
int Graphics_D3D11_StateCache_SetPixelShader(win::ID3D11PixelShader* shader, int standard);
// Unbinds the vertex shader and the input layout; with `keepStandard` a bound standard shader
// stays (unless forced).
int Graphics_D3D11_StateCache_UnbindVertexShader(int keepStandard);
// Forgets every kept binding, so that no released object stays referenced; 0.
int Graphics_D3D11_StateCache_ClearBindings();

// Writers of the standard constant buffers (flagged dirty, uploaded by the next draw); 0, or -1
// without a device or for an index out of range. Lights, material, ambient, fog and the CB1
// switches follow the setters' rule; the matrix writers neither compare nor flush.
D3D11_CBUFFER* Graphics_D3D11_StateCache_RefreshLightColors();  // CB0, or null without a device
int Graphics_D3D11_StateCache_LightEnable(int index, int flag);
int Graphics_D3D11_StateCache_SetLight(int index, const LIGHT_PARAMS& light);
int Graphics_D3D11_StateCache_SetMaterial(const MATERIAL_PARAMS& material);
int Graphics_D3D11_StateCache_SetAmbient(uint32_t rgb);
int Graphics_D3D11_StateCache_SetLighting(int flag);
int Graphics_D3D11_StateCache_SetSpecularEnable(int flag);
int Graphics_D3D11_StateCache_SetDiffuseColorSource(int flag);
int Graphics_D3D11_StateCache_SetSpecularColorSource(int flag);
int Graphics_D3D11_StateCache_WriteFogConstants();
int Graphics_D3D11_StateCache_SetFogOn(int flag);
int Graphics_D3D11_StateCache_SetFogStartEnd(float start, float end);  // flushes first, always
int Graphics_D3D11_StateCache_SetFogRange(float start, float end);     // 0
int Graphics_D3D11_StateCache_SetViewMatrix(const MAT44F& view);       // also re-transforms the lights
int Graphics_D3D11_StateCache_SetWorldMatrix(const MAT44F& world);
// CB1[0..63]: the 2D vertex shader's mapping of draw-area pixels to clip space; the graphics
// core passes its inverse draw-area viewport matrix. A user viewport only enters the projection.
int Graphics_D3D11_StateCache_SetViewportMatrix(const MAT44F& matrix);
int Graphics_D3D11_StateCache_WriteProjectionConstants(const MAT44F& matrix);
// Projection × viewport × inverse draw-area viewport of the graphics core into CB1.
int Graphics_D3D11_StateCache_SetProjectionMatrix();
// Keeps the transform (identity unless `use` is 1) and writes its first two columns to CB2.
int Graphics_D3D11_StateCache_SetTextureTransform(int use, const MAT44F* matrix);
int Graphics_D3D11_StateCache_WriteTextureTransform();
int Graphics_D3D11_StateCache_SetAlphaTestMode(int mode);
int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference);  // 0..255, or -1 for none
int Graphics_D3D11_StateCache_SetFactorColor(const float rgba[4]);
// Before each draw: the four state-object families, then CB0..CB6 when dirty; 0.
int Graphics_D3D11_StateCache_ApplyPendingObjects();

}  // namespace Kovra
