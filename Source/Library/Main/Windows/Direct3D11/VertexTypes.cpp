// Standard vertex types, their input layouts and the standard vertex buffer.
#include "Main/Windows/Direct3D11/VertexTypes.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D11/Shaders.h"

namespace Kovra {

// Describes to Direct3D how each kind of vertex is laid out in memory, and owns the layouts and
// the vertex buffer built from that. A constant table gives the shader name, stride and elements
// per vertex type. Creating the layouts walks this table, adjusts the colour format and checks
// each entry against the matching vertex shader's code, so the shader code must be loaded first.
// The enum value of a type indexes the table, the layouts and the run of standard shaders, so
// their orders must agree.
win::ID3D11InputLayout* g_D3D11InputLayouts[D3D11_VERTEX_TYPE_NUM + 1] = {};
win::ID3D11Buffer* g_D3D11StandardVertexBuffer = nullptr;

namespace {

using win::DXGI_FORMAT_R32G32B32A32_FLOAT;
using win::DXGI_FORMAT_R32G32B32_FLOAT;
using win::DXGI_FORMAT_R32G32_FLOAT;
constexpr win::DXGI_FORMAT C = win::DXGI_FORMAT_R8G8B8A8_UNORM;  // a packed colour

constexpr win::D3D11_INPUT_ELEMENT_DESC E(const char* semantic, win::UINT index, win::DXGI_FORMAT format,
                                          win::UINT offset) {
    return {semantic, index, format, 0, offset, 0, 0};  // slot 0, per-vertex data
}

// Three pairs of floats, so a vertex of this layout takes 24 bytes.
const win::D3D11_INPUT_ELEMENT_DESC kSimpleTransfer[3] = {
    E("POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0),
    E("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 8),
    E("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 16),
};

}  // namespace

// Rows follow the order of D3D11_VERTEX_TYPE. Each stride equals the last element's offset plus
// its size: VERTEX2D ends with two floats at 20, giving 28. Elements not listed are zero-filled,
// and the null semantic this leaves marks the end of a row.
const D3D11_VERTEX_TYPE_DESC D3D11_VERTEX_TYPES[D3D11_VERTEX_TYPE_NUM] = {
    {"Base_VERTEX_NOTEX_2D.vso", 20, {E("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0), E("COLOR", 0, C, 16)}},
    {"Base_VERTEX2D.vso",
     28,
     {E("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0), E("COLOR", 0, C, 16), E("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 20)}},
    {"Base_VERTEX_BLENDTEX_2D.vso",
     40,
     {E("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0), E("COLOR", 0, C, 16), E("COLOR", 1, C, 20),
      E("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 24), E("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 32)}},
    {"Base_VERTEX_NOTEX_3D.vso", 16, {E("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0), E("COLOR", 0, C, 12)}},
    {"Base_VERTEX_3D.vso",
     24,
     {E("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0), E("COLOR", 0, C, 12), E("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 16)}},
    {"Base_VERTEX3D.vso",
     48,
     {E("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0), E("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12), E("COLOR", 0, C, 24),
      E("COLOR", 1, C, 28), E("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 32), E("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 40)}},
    {"Base_VERTEX3DSHADER.vso",
     88,
     {E("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0), E("POSITION", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 12),
      E("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 28), E("TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 40),
      E("BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 52), E("COLOR", 0, C, 64), E("COLOR", 1, C, 68),
      E("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 72), E("TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 80)}},
};

// Rounds down, so a vertex is never split at the buffer's end: stride 20 gives 3276 vertices in
// 65,520 bytes, stride 88 gives 744. `type` is not checked.
int Graphics_D3D11_VertexType_Capacity(int type) { return D3D11_VERTEX_BUFFER_BYTES / D3D11_VERTEX_TYPES[type].stride; }

// Without a device the pointers are left as they are, so this has to run before the device goes
// away.
int Graphics_D3D11_InputLayouts_Release() {
    if (!D3D11Api_Device_Exists()) return -1;
    for (win::ID3D11InputLayout*& layout : g_D3D11InputLayouts)
        if (layout) {
            D3D11Api_InputLayout_Release(layout);
            layout = nullptr;
        }
    return 0;
}

int Graphics_D3D11_InputLayouts_Create() {
    Graphics_D3D11_InputLayouts_Release();
    Log_Text_Write(u"各種 ID3D11InputLayout の作成.... ");
    for (int type = 0; type < D3D11_VERTEX_TYPE_NUM; ++type) {
        // A local copy, because the table is constant while the colour format depends on the
        // running device.
        win::D3D11_INPUT_ELEMENT_DESC elements[D3D11_MAX_INPUT_ELEMENTS];
        int count = 0;
        for (; count < D3D11_MAX_INPUT_ELEMENTS && D3D11_VERTEX_TYPES[type].elements[count].SemanticName; ++count) {
            elements[count] = D3D11_VERTEX_TYPES[type].elements[count];
            // Both formats are four bytes, so offsets and strides hold; just the order in which
            // red and blue are read changes.
            if (g_Graphics.vertexColorBgra && elements[count].Format == win::DXGI_FORMAT_R8G8B8A8_UNORM)
                elements[count].Format = win::DXGI_FORMAT_B8G8R8A8_UNORM;
        }
        // Direct3D checks a layout against the input signature in the shader's code, which is why
        // each type needs its own shader here.
        const D3D11_SHADER_CODE& code = g_D3D11ShaderCode.base[D3D11_BASE_STANDARD_VS + type];
        if (D3D11Api_Device_CreateInputLayout(elements, count, code.code, code.size, &g_D3D11InputLayouts[type]) < 0) {
            Log_Text_Write(u"標準描画用の ID3D11InputLayout の作成に失敗\n");
            // Layouts already made remain in the array and are freed by the next release or
            // create.
            return -1;
        }
    }
    const D3D11_SHADER_CODE& code = g_D3D11ShaderCode.base[D3D11_BASE_TRANSFER_VS];
    if (D3D11Api_Device_CreateInputLayout(kSimpleTransfer, 3, code.code, code.size,
                                          &g_D3D11InputLayouts[D3D11_INPUT_LAYOUT_SIMPLE_TRANSFER]) < 0) {
        Log_Text_Write(u"単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    return 0;
}

int Graphics_D3D11_StandardVertexBuffer_Create() {
    Log_Text_Write(u"標準描画用の頂点バッファの作成.... ");
    // Default usage without CPU access means the buffer cannot be mapped; vertices have to be sent
    // by an update or copy call. It starts without initial data.
    const win::D3D11_BUFFER_DESC desc{D3D11_VERTEX_BUFFER_BYTES, win::D3D11_USAGE_DEFAULT, win::D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    // The global pointer is overwritten, so a buffer still held must be released before calling
    // this.
    if (D3D11Api_Device_CreateBuffer(&desc, nullptr, &g_D3D11StandardVertexBuffer) < 0) {
        Log_Text_Write(u"失敗\n");
        return -1;
    }
    Log_Text_Write(u"成功\n");
    return 0;
}

int Graphics_D3D11_StandardVertexBuffer_Release() {
    if (g_D3D11StandardVertexBuffer) {
        D3D11Api_Buffer_Release(g_D3D11StandardVertexBuffer);
        g_D3D11StandardVertexBuffer = nullptr;
    }
    return 0;
}

}  // namespace Kovra
