// The Direct3D 11 renderer's stored shader code and base shaders: the expanded base set, filter
// set and filter archive with their code tables, the light-combination index tables, and the
// base shader objects made from the code at device start-up.
#pragma once

#include "Main/Archive/ArchiveContext.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

#include <cstdint>

namespace Kovra {

constexpr int D3D11_BASE_SHADER_ENTRIES = 251, D3D11_FILTER_SHADER_ENTRIES = 256;
// Entry numbers of the base set.
constexpr int D3D11_BASE_STANDARD_VS = 0, D3D11_BASE_UNTEXTURED_PS = 7, D3D11_BASE_TEXTURED_PS = 21,
              D3D11_BASE_MASK_PS = 245, D3D11_BASE_TRANSFER_VS = 249, D3D11_BASE_TRANSFER_PS = 250;
constexpr int D3D11_VERTEX_TYPE_COUNT = 7, D3D11_UNTEXTURED_PS_COUNT = 14, D3D11_TEXTURED_PS_COUNT = 224,
              D3D11_MASK_PS_COUNT = 4;

// One shader's byte code inside an expanded package; null and 0 for an empty entry.
struct D3D11_SHADER_CODE {
    const uint8_t* code;
    int size;
};

struct D3D11_SHADER_CODE_SET {
    int baseLoaded;
    uint8_t* baseImage;
    D3D11_SHADER_CODE base[D3D11_BASE_SHADER_ENTRIES];
    uint8_t* filterSetImage;
    D3D11_SHADER_CODE filterSet[D3D11_FILTER_SHADER_ENTRIES];
    uint8_t* filterArchiveImage;
    ARCHIVE_CONTEXT filterArchive;
    // Light-combination indices: types (classes) of lights 0.. as base-4 (base-3) digits, light 0
    // the most significant; only non-increasing sequences are numbered, the rest stay 0.
    int16_t combination84[4096];
    int16_t combination20[64];
    int16_t combination10[27];
};
extern D3D11_SHADER_CODE_SET g_D3D11ShaderCode;

struct D3D11_BASE_SHADERS {
    win::ID3D11VertexShader* standardVertex[D3D11_VERTEX_TYPE_COUNT];  // by vertex type
    win::ID3D11PixelShader* untextured[D3D11_UNTEXTURED_PS_COUNT];      // kind x 2 + alpha-check
    // block x 56 + kind x 8 + ignore-colour x 4 + ignore-texture-alpha x 2 + alpha-check
    win::ID3D11PixelShader* textured[D3D11_TEXTURED_PS_COUNT];
    win::ID3D11PixelShader* mask[D3D11_MASK_PS_COUNT];  // mask, reverse, mask, reverse
    win::ID3D11VertexShader* transferVertex;
    win::ID3D11PixelShader* transferPixel;
};
extern D3D11_BASE_SHADERS g_D3D11Shaders;

// Builds the combination tables and expands the base set, the filter set and the filter archive
// (each expanded once per run); 1 loaded (also when already loaded), 0 on failure, when nothing
// is kept.
int Graphics_D3D11_ShaderCode_LoadBase();
// Frees the expanded code and closes the filter archive; 1.
int Graphics_D3D11_ShaderCode_FreeBase();
// Releases, then creates every base shader object from the code; 0, or -1 (logged) with the
// programmable-shader flag cleared.
int Graphics_D3D11_Shaders_CreateBase();
// Unbinds (through the state cache) and releases every base shader object; 0, -1 without a device (nothing released).
int Graphics_D3D11_Shaders_ReleaseBase();

}  // namespace Kovra
