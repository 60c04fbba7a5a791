// The Direct3D 9 renderer's programmable side: the shader-constant manager through which every
// shader constant reaches the device (four sets of six kinds, each register owned by the highest
// active set that wrote it), and the base pixel shaders' names.
#pragma once

#include "Main/Windows/GraphicsD3D9.h"

#include <cstdint>

namespace Kovra {

// Kinds: 0 vertex float, 1 vertex integer, 2 vertex boolean, 3 pixel float, 4 pixel integer,
// 5 pixel boolean.
constexpr int D3D9_CONST_VERTEX_FLOAT = 0, D3D9_CONST_VERTEX_INT = 1, D3D9_CONST_VERTEX_BOOL = 2,
              D3D9_CONST_PIXEL_FLOAT = 3, D3D9_CONST_PIXEL_INT = 4, D3D9_CONST_PIXEL_BOOL = 5;
constexpr uint8_t D3D9_CONST_NO_OWNER = 255;

struct D3D9_SHADER_CONSTANT_RUN {
    uint16_t first, end;  // end exclusive
};
// The registers one set has written, as sorted, disjoint runs that never touch, and their values.
struct D3D9_SHADER_CONSTANT_BLOCK {
    D3D9_SHADER_CONSTANT_RUN runs[256];
    int runCount;
    int registerCount;
    int bytesPerRegister;  // 16 for float and integer kinds, 4 for booleans
    uint8_t values[4096];
};

struct D3D9_SHADER_CONSTANT_SETS {
    int setActive[4];
    int activeMask;
    D3D9_SHADER_CONSTANT_BLOCK blocks[6][4];  // [kind][set]
    uint8_t used[6][4][256];                  // [kind][set][register]
    D3D9_SHADER_CONSTANT_BLOCK device[6];     // values last sent, per kind
    uint8_t owner[6][256];                    // the set whose value the device holds
};
extern D3D9_SHADER_CONSTANT_SETS g_D3D9ShaderConstants;

int Graphics_D3D9_ShaderConst_InitSets(D3D9_SHADER_CONSTANT_SETS* sets);
// Sends, range by range, the registers whose owner changes with the new active mask. 0; -1
// without a device.
int Graphics_D3D9_ShaderConst_SelectSets(D3D9_SHADER_CONSTANT_SETS* sets, int mask);
// Stores `count` registers of a set (addRun: and records them in its run list); an active set
// owns them unless a higher active set does, and its values go to the device. 0.
int Graphics_D3D9_ShaderConst_Write(D3D9_SHADER_CONSTANT_SETS* sets, int kind, int set, int first, const void* values,
                                    int count, int addRun);
// The set lets go of the range; each register passes to the highest lower set that wrote it. 0.
int Graphics_D3D9_ShaderConst_ReleaseRange(D3D9_SHADER_CONSTANT_SETS* sets, int kind, int set, int first, int count);
// Sends a range (values null: gathered from the owners; unowned registers are zero) when
// programmable shaders are in use, and keeps it in the device image; nothing without a device.
void Graphics_D3D9_ShaderConst_Upload(D3D9_SHADER_CONSTANT_SETS* sets, int kind, int first, const void* values,
                                      int count);
// Adds (add 1) or cuts out [first, first + count) of the block's run list. 0.
int Graphics_D3D9_ShaderConst_UpdateRunList(D3D9_SHADER_CONSTANT_BLOCK* block, int add, int first, int count);

// The eleven vertex declarations, made in this order after every device creation; 9 and 10 are
// the ones the user-shader draw selects by its index 0 and 1.
constexpr int D3D9_VERTEX_DECLARATION_COUNT = 11;
extern win::IDirect3DVertexDeclaration9* g_D3D9VertexDeclarations[D3D9_VERTEX_DECLARATION_COUNT];
// Releases the old ones, then makes the eleven (a failed one stays null). 0.
int Graphics_D3D9_VertexDeclarations_Create();
// With a device: unbinds the declaration and the pixel shader, then releases all eleven. 0.
int Graphics_D3D9_VertexDeclarations_Release();

}  // namespace Kovra
