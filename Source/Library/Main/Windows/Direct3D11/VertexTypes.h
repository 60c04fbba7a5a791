// The Direct3D 11 renderer's standard vertex types: their descriptions and input layouts, the
// simple-transfer layout, and the 64 KiB standard vertex buffer with the CPU-side batch array.
#pragma once

#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

#include <cstdint>

namespace Kovra {

enum D3D11_VERTEX_TYPE {
    VERTEX_NOTEX_2D,
    VERTEX2D,
    VERTEX_BLENDTEX_2D,
    VERTEX_NOTEX_3D,
    VERTEX_3D,
    VERTEX3D,
    VERTEX3DSHADER,
    D3D11_VERTEX_TYPE_NUM
};
constexpr int D3D11_MAX_INPUT_ELEMENTS = 11;
constexpr int D3D11_VERTEX_BUFFER_BYTES = 65536;

struct D3D11_VERTEX_TYPE_DESC {
    const char* shaderName;  // the standard vertex shader's name
    int stride;
    win::D3D11_INPUT_ELEMENT_DESC elements[D3D11_MAX_INPUT_ELEMENTS];  // ends at a null semantic
};
extern const D3D11_VERTEX_TYPE_DESC D3D11_VERTEX_TYPES[D3D11_VERTEX_TYPE_NUM];
// Vertices of a type that one batch holds: 65,536 / stride.
int Graphics_D3D11_VertexType_Capacity(int type);

// The seven standard layouts, then the simple-transfer one.
constexpr int D3D11_INPUT_LAYOUT_SIMPLE_TRANSFER = D3D11_VERTEX_TYPE_NUM;
extern win::ID3D11InputLayout* g_D3D11InputLayouts[D3D11_VERTEX_TYPE_NUM + 1];
extern win::ID3D11Buffer* g_D3D11StandardVertexBuffer;

// Releases, then makes the eight layouts against their vertex shaders' code (colours read blue
// first when the graphics core says so); 0, or -1 (logged) at the first that fails.
int Graphics_D3D11_InputLayouts_Create();
// 0, -1 without a device.
int Graphics_D3D11_InputLayouts_Release();
int Graphics_D3D11_StandardVertexBuffer_Create();
int Graphics_D3D11_StandardVertexBuffer_Release();

}  // namespace Kovra
