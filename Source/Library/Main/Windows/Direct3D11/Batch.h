// The Direct3D 11 renderer's vertex batch and general-purpose buffers. 2D draws append their
// vertices to one CPU array, which one upload into the standard vertex buffer and one Draw send
// when something forces it; the circles, caller vertex lists and grids draw at once from the
// general vertex and index buffers, which grow on demand and never shrink.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"

#include <cstdint>

namespace Kovra {

struct D3D11_VERTEX_BATCH {
    uint8_t* writePosition;
    int count;
    int is3D;        // tables are indexed by 3D flag x 3 + kind; every batched draw is 2D
    int kind;        // 0 untextured, 1 textured, 2 with a blend texture
    int topology;    // D3D11 primitive topology; 4 (triangle list) for everything appended
    uint32_t color;  // the packed vertex colour of image draws
    int drawNothing;
};
extern D3D11_VERTEX_BATCH g_D3D11Batch;
extern uint8_t g_D3D11BatchVertices[D3D11_VERTEX_BUFFER_BYTES];

constexpr win::UINT D3D11_TOPOLOGY_POINTLIST = 1, D3D11_TOPOLOGY_LINELIST = 2, D3D11_TOPOLOGY_TRIANGLELIST = 4,
                    D3D11_TOPOLOGY_TRIANGLESTRIP = 5;

// The vertex type of the batch's 3D flag and kind.
int Graphics_D3D11_Batch_VertexType();
// Room for `count` more triangle-list vertices of the current type, flushing first when the batch
// holds another topology or would reach its capacity; the place to write them, counted.
uint8_t* Graphics_D3D11_Batch_Append(int count);
// Draws and empties the batch; `next3D` is the 3D flag afterwards (-1 keeps it). The loader-thread
// form runs it on the main thread. 0, or -1 without a device or when binding the type failed.
int Graphics_D3D11_Batch_Flush(int next3D, int loaderThread);
intptr_t Graphics_D3D11_Batch_Flush_RunOnMainThread(MAIN_CALL_REQUEST* request);
// Binds a vertex type with its buffer: topology, layout, standard vertex shader (when
// `setShader`), vertex buffer, then the pending state objects and constant buffers; 0 or -1.
int Graphics_D3D11_VertexType_Bind(int type, win::UINT topology, win::ID3D11Buffer* buffer, int setShader);
// The batch after a device creation: kind 1, empty, 2D, white, drawing.
void Graphics_D3D11_Batch_Reset();

struct D3D11_GENERAL_BUFFERS {
    win::ID3D11Buffer* vertexBuffer;
    int vertexSize;
    win::ID3D11Buffer* indexBuffer;
    int indexSize;
    // The index buffer and format last sent to the input assembler.
    win::ID3D11Buffer* boundIndexBuffer;
    win::DXGI_FORMAT boundIndexFormat;
};
extern D3D11_GENERAL_BUFFERS g_D3D11GeneralBuffers;

// Grow the buffer to hold `bytes` (to bytes + 16 KiB, a multiple of 16); 0, or -1 (logged) when
// it cannot be made, the buffer then being absent.
int Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(int bytes);
int Graphics_D3D11_GeneralBuffer_ReserveIndexBuffer(int bytes);
int Graphics_D3D11_GeneralBuffer_ReleaseIndexBuffer();
// Both buffers, at the teardown; 0.
int Graphics_D3D11_GeneralBuffer_ReleaseAll();
// Upload and draw at once (callers flush the batch first); 0, or -1 when a buffer cannot be had
// or the type cannot be bound (nothing is drawn then).
int Graphics_D3D11_GeneralBuffer_DrawVertices(int type, win::UINT topology, const void* vertices, int count,
                                              int setShader);
int Graphics_D3D11_GeneralBuffer_DrawIndexedVertices(int type, win::UINT topology, const void* vertices, int count,
                                                     const void* indices, int indexCount, win::DXGI_FORMAT format,
                                                     int setShader);

}  // namespace Kovra
