// The Direct3D 9 renderer's vertex batch: image draws and boxes append screen-space quads to one
// static array per vertex kind, and one DrawPrimitiveUP sends them when a state change, a full
// array, presentation or the graphics core asks for a flush.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include <cstdint>

namespace Kovra {

struct BATCHVTX_SCREEN_COLOR {
    float x, y, z, rhw;
    uint32_t diffuse;
};
struct BATCHVTX_SCREEN_COLOR_UV {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
struct BATCHVTX_SCREEN_COLOR_UV2 {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float blendU, blendV;  // the blend texture's coordinates
    float u, v;            // the image's
};
static_assert(sizeof(BATCHVTX_SCREEN_COLOR) == 20 && sizeof(BATCHVTX_SCREEN_COLOR_UV) == 28 &&
              sizeof(BATCHVTX_SCREEN_COLOR_UV2) == 40);

// Rows 3 x 3D flag + kind: the three 2D kinds, then the two 3D rows (never drawn here).
struct D3D9_BATCH_KIND {
    uint32_t fvf;
    int stride;
    int capacity;
};
extern const D3D9_BATCH_KIND g_D3D9BatchKinds[5];

struct D3D9_VERTEX_BATCH {
    int is3D;
    int kind;           // 0 colour, 1 colour and texture, 2 colour and two textures
    int primitiveType;  // D3DPRIMITIVETYPE
    int count;          // vertices written since the last flush
    uint8_t* write;     // where the next vertex goes
    uint8_t* arrays[5];
    uint32_t drawColor;  // the D3DCOLOR image draws give their vertices
    int drawNothing;     // a flush drops the vertices instead of drawing them
};
extern D3D9_VERTEX_BATCH g_D3D9Batch;

// Vertices for a primitive count, and primitives for a vertex count (0 for an unknown type).
int Graphics_D3D9_PrimitiveCount(int type, int vertices);

// Draws and empties the batch; 0, -1 without a device. A loading worker (loaderThread 1) has the
// main thread run it.
int Graphics_D3D9_Batch_Flush(int loaderThread);
intptr_t Graphics_D3D9_Batch_Flush_RunOnMainThread(MAIN_CALL_REQUEST* request);
// Room for `vertices` triangle-list vertices at the end of the batch (a full batch, another
// primitive type or a 3D batch is drawn first); the caller writes them there.
uint8_t* Graphics_D3D9_Batch_Append(int vertices);
// The draw mode's kind for the next vertices: the write position goes to that kind's array.
void Graphics_D3D9_Batch_SetKind(int kind);
// The batch's part of the initial device state: steps before the rest of the state is sent
// (arrays, z, rhw, colours), and after it (the scene, the draw preparation, the pending point).
void Graphics_D3D9_Batch_Reset();
void Graphics_D3D9_Batch_ResetFinish();
// Picks the filled-disc rows' start offset (-0.5, -0.1 or 0) by drawing a disc and reading two
// pixels of the draw target; 0.
int Graphics_D3D9_CalibrateRasterOffset();

}  // namespace Kovra
