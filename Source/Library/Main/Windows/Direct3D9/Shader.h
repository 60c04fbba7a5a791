// The Direct3D 9 renderer's programmable side: the three stored shader packages, the base pixel
// shaders made from them, the shader-constant manager through which every shader constant reaches
// the device (four sets of six kinds, each register owned by the highest active set that wrote
// it), and the vertex declarations.
#pragma once

#include "Main/Archive/ArchiveContext.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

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

// The compiled-in base package, unpacked once per renderer start: an archive of the 239 ".pso"
// files of the base shaders. (The filter archive and the channel-mix set are the image filters',
// unpacked by them on first use: Direct3D9/Filter.cpp.)
struct D3D9_SHADER_PACKAGES {
    int open;
    ARCHIVE_CONTEXT baseArchive;
    uint8_t* baseImage;
};
extern D3D9_SHADER_PACKAGES g_D3D9ShaderPackages;

// 1 when the package is open (also when it already was), 0 when its block could not be unpacked
// or its archive opened (nothing is kept then).
int Graphics_D3D9_ShaderPackages_Open();
// Closes the archive and frees its block. 1.
int Graphics_D3D9_ShaderPackages_Close();
// The code of a file of an open archive (code page 1252 name) and its size; null when the
// archive is not open or has no such file.
const uint8_t* Graphics_D3D9_ShaderPackages_Find(ARCHIVE_CONTEXT* archive, const char* name, uint64_t* size);

// Makes the base pixel shaders when the device has vertex and pixel shaders 2.0 or more, and
// sets the graphics core's programmable-shader flag while all of them could be made; logs
// whether programmable shaders are used. A file missing from the package leaves its entry null.
void Graphics_D3D9_BaseShaders_Create();
// With a device: unbinds the shaders, then releases the base shaders. 0.
int Graphics_D3D9_BaseShaders_Release();

// The eleven vertex declarations, made in this order after every device creation; 9 and 10 are
// the ones the user-shader draw selects by its index 0 and 1.
constexpr int D3D9_VERTEX_DECLARATION_COUNT = 11;
extern win::IDirect3DVertexDeclaration9* g_D3D9VertexDeclarations[D3D9_VERTEX_DECLARATION_COUNT];
// Releases the old ones, then makes the eleven (a failed one stays null). 0.
int Graphics_D3D9_VertexDeclarations_Create();
// With a device: unbinds the declaration and the pixel shader, then releases all eleven. 0.
int Graphics_D3D9_VertexDeclarations_Release();

}  // namespace Kovra
