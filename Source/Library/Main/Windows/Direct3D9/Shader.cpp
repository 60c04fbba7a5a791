// The Direct3D 9 renderer's vertex declarations: eleven layouts on stream 0, made after every
// device creation and released before the device goes.
#include "Main/Windows/Direct3D9/Shader.h"

#include "Main/Windows/Direct3D9/DrawMode.h"

namespace Kovra {

// Turns constant tables of vertex elements into device objects, held in one global array. An
// entry's index in kDeclarations is also the index of the object made from it, so reordering the
// table changes what each index means. Create runs Release first and then makes one object per
// entry. Without a device neither touches the array, so Release has to run while the device still
// exists.
win::IDirect3DVertexDeclaration9* g_D3D9VertexDeclarations[D3D9_VERTEX_DECLARATION_COUNT] = {};

namespace {

using win::BYTE;
using win::D3DVERTEXELEMENT9;
using win::WORD;

constexpr BYTE F2 = win::D3DDECLTYPE_FLOAT2, F3 = win::D3DDECLTYPE_FLOAT3, F4 = win::D3DDECLTYPE_FLOAT4,
               COLOR = win::D3DDECLTYPE_D3DCOLOR;
constexpr BYTE POSITION = win::D3DDECLUSAGE_POSITION, NORMAL = win::D3DDECLUSAGE_NORMAL, TANGENT = 6, BINORMAL = 7,
               TEXCOORD = win::D3DDECLUSAGE_TEXCOORD, DIFFUSE = win::D3DDECLUSAGE_COLOR;

// Every element reads stream 0 with the default method; index tells apart elements of the same
// usage, such as the two colours of kScreenTex2.
constexpr D3DVERTEXELEMENT9 E(WORD offset, BYTE type, BYTE usage, BYTE index = 0) {
    return D3DVERTEXELEMENT9{0, offset, type, 0, usage, index};
}
constexpr D3DVERTEXELEMENT9 END = {0xFF, 0, win::D3DDECLTYPE_UNUSED, 0, 0, 0};

// Screen vertices with one texture; with the colour alone; with two colours and two textures.
constexpr D3DVERTEXELEMENT9 kScreenTex[] = {E(0, F4, POSITION), E(16, COLOR, DIFFUSE), E(20, F2, TEXCOORD), END};
constexpr D3DVERTEXELEMENT9 kScreen[] = {E(0, F4, POSITION), E(16, COLOR, DIFFUSE), END};
// Each offset is the one before plus that element's size: 16 bytes for four floats, 4 for a
// colour, 8 for a float pair, which gives 0, 16, 20, 24, 32 and a 40-byte vertex.
constexpr D3DVERTEXELEMENT9 kScreenTex2[] = {E(0, F4, POSITION), E(16, COLOR, DIFFUSE), E(20, COLOR, DIFFUSE, 1),
                                             E(24, F2, TEXCOORD), E(32, F2, TEXCOORD, 1), END};
// 3D vertices: colour; colour and texture; normal, two colours and two textures; the same with
// a second position, tangent and binormal.
constexpr D3DVERTEXELEMENT9 k3D[] = {E(0, F3, POSITION), E(12, COLOR, DIFFUSE), END};
constexpr D3DVERTEXELEMENT9 k3DTex[] = {E(0, F3, POSITION), E(12, COLOR, DIFFUSE), E(16, F2, TEXCOORD), END};
constexpr D3DVERTEXELEMENT9 k3DLit[] = {E(0, F3, POSITION),         E(12, F3, NORMAL),   E(24, COLOR, DIFFUSE),
                                        E(28, COLOR, DIFFUSE, 1),   E(32, F2, TEXCOORD), E(40, F2, TEXCOORD, 1),
                                        END};
constexpr D3DVERTEXELEMENT9 k3DShader[] = {E(0, F3, POSITION),     E(12, F4, POSITION, 1), E(28, F3, NORMAL),
                                           E(40, F3, TANGENT),     E(52, F3, BINORMAL),    E(64, COLOR, DIFFUSE),
                                           E(68, COLOR, DIFFUSE, 1), E(72, F2, TEXCOORD),  E(80, F2, TEXCOORD, 1),
                                           END};

// Some layouts repeat, as kScreenTex does at 0 and 2, but each index gets its own object, so
// Release can drop each entry once.
constexpr const D3DVERTEXELEMENT9* kDeclarations[D3D9_VERTEX_DECLARATION_COUNT] = {
    kScreenTex, kScreen, kScreenTex, kScreenTex2, kScreenTex2, k3D, k3DTex, k3DLit, k3DShader, k3DLit, k3DShader};

}  // namespace

int Graphics_D3D9_VertexDeclarations_Create() {
    Graphics_D3D9_VertexDeclarations_Release();
    if (!D3D9Api_Device_Exists()) return 0;
    for (int i = 0; i < D3D9_VERTEX_DECLARATION_COUNT; ++i)
        D3D9Api_Device_CreateVertexDeclaration(kDeclarations[i], &g_D3D9VertexDeclarations[i]);
    return 0;
}

int Graphics_D3D9_VertexDeclarations_Release() {
    if (!D3D9Api_Device_Exists()) return 0;
    D3D9Api_Device_SetVertexDeclaration(nullptr);
    // The cached pointer is cleared together with the device's binding, so the two keep agreeing.
    if (g_D3D9BlendCache.pixelShader) {
        D3D9Api_Device_SetPixelShader(nullptr);
        g_D3D9BlendCache.pixelShader = nullptr;
    }
    // Taken by reference so that the null lands in the array itself and a second call skips the
    // entry.
    for (win::IDirect3DVertexDeclaration9*& declaration : g_D3D9VertexDeclarations)
        if (declaration) {
            DirectXApi_Object_Release(declaration);
            declaration = nullptr;
        }
    return 0;
}

}  // namespace Kovra
