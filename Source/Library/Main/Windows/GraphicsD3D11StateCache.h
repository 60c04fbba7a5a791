// The Direct3D 11 renderer's state cache, its state-object half: the kept sampler, rasterizer,
// depth-stencil and blend descriptions with their setters, the keyed caches of state objects
// filled on first use, the custom objects for descriptions no key expresses, and their apply
// before a draw and release at the teardown.
#pragma once

#include "Main/Windows/Direct3DWrappers.h"

namespace Kovra {

constexpr int D3D11_SAMPLER_SLOTS = 16;
constexpr int D3D11_SAMPLER_CACHE = 7776, D3D11_RASTERIZER_CACHE = 64, D3D11_DEPTH_STENCIL_CACHE = 36,
              D3D11_BLEND_CACHE = 23;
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

}  // namespace Kovra
