// The Direct3D 11 renderer's constant buffers: a device buffer with a system copy that writers
// change and flag dirty, uploaded whole before the next draw that needs it; the seven standard
// buffers with their byte layouts.
#pragma once

#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

namespace Kovra {

struct D3D11_CBUFFER {
    int size;  // bytes, a multiple of 16
    win::ID3D11Buffer* buffer;
    uint8_t* systemCopy;  // the `size` bytes after the record
    int dirty;
    D3D11_CBUFFER* next;
    D3D11_CBUFFER* previous;
};

// The standard set, by number (CB0 .. CB6).
constexpr int D3D11_CBUFFER_STANDARD_COUNT = 7;
extern D3D11_CBUFFER* g_D3D11StandardCBuffers[D3D11_CBUFFER_STANDARD_COUNT];
extern const int kD3D11StandardCBufferSizes[D3D11_CBUFFER_STANDARD_COUNT];
int Graphics_D3D11_CBuffer_Count();

// Byte offsets inside the standard buffers.
constexpr int CB0_LIGHT_STRIDE = 112, CB0_MATERIAL_DIFFUSE = 672, CB0_MATERIAL_SPECULAR = 688,
              CB0_MATERIAL_AMBIENT_EMISSIVE = 704, CB0_MATERIAL_POWER = 720, CB0_FOG = 736, CB0_AMBIENT = 752;
constexpr int CB1_VIEWPORT = 0, CB1_PROJECTION = 64, CB1_VIEW = 128, CB1_WORLD = 176, CB1_DIFFUSE_SOURCE = 240,
              CB1_SPECULAR_SOURCE = 244, CB1_SPECULAR_ENABLE = 248;
constexpr int CB2_SHADOW_MATRIX_STRIDE = 64, CB2_TEXTURE_TRANSFORM = 192;
constexpr int CB4_FACTOR_COLOR = 0, CB4_ALPHA_REF = 20, CB4_ALPHA_FUNC = 32;
constexpr int CB5_SHADOW_STRIDE = 32;

// The constant-buffer slots the state cache keeps per stage (what it last sent), which a freed
// buffer is cleared from.
constexpr int D3D11_CBUFFER_SLOTS = 14;
extern win::ID3D11Buffer* g_D3D11KeptVSConstantBuffers[D3D11_CBUFFER_SLOTS];
extern win::ID3D11Buffer* g_D3D11KeptPSConstantBuffers[D3D11_CBUFFER_SLOTS];

// A new buffer of `size` bytes, zero, not dirty; null (logged) for a size that is not a multiple
// of 16, no memory or a failed device buffer.
D3D11_CBUFFER* Graphics_D3D11_CBuffer_Allocate(int size, int loaderThread);
int Graphics_D3D11_CBuffer_Free(D3D11_CBUFFER* buffer);
// Uploads the system copy when it is dirty; 0.
int Graphics_D3D11_CBuffer_FlushToDevice(D3D11_CBUFFER* buffer);
// CB0 .. CB6; 0, or -1 with none of them left.
int Graphics_D3D11_CBuffer_CreateStandardSet();
int Graphics_D3D11_CBuffer_FreeStandardSet();

// Writes floats (or one i32) into a buffer's system copy and flags it dirty.
void Graphics_D3D11_CBuffer_WriteFloats(D3D11_CBUFFER* buffer, int offset, const float* values, int count);
void Graphics_D3D11_CBuffer_WriteInt(D3D11_CBUFFER* buffer, int offset, int32_t value);

}  // namespace Kovra
