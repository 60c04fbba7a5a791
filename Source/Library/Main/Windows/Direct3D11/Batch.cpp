// The vertex batch (append rule, flush, vertex-type binding) and the general-purpose buffers with
// their immediate draws.
#include "Main/Windows/Direct3D11/Batch.h"

#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D11/Shader3D.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"

namespace Kovra {

// Vertices collect here in system memory; a flush uploads the used part from the start of the
// array.
uint8_t g_D3D11BatchVertices[D3D11_VERTEX_BUFFER_BYTES];
D3D11_VERTEX_BATCH g_D3D11Batch = {g_D3D11BatchVertices, 0, 0, 1, D3D11_TOPOLOGY_TRIANGLELIST, 0xFFFFFFFF, 0};
// With null buffers the first reserve creates them, and with no bound index buffer the first
// indexed draw binds its own.
D3D11_GENERAL_BUFFERS g_D3D11GeneralBuffers = {nullptr, 0, nullptr, 0, nullptr, win::DXGI_FORMAT_R16_UINT};

namespace {
// The vertex type of 3D flag x 3 + kind; there is no 3D blend-texture type.
constexpr int kTypeOf[6] = {VERTEX_NOTEX_2D, VERTEX2D, VERTEX_BLENDTEX_2D, VERTEX_NOTEX_3D, VERTEX_3D, VERTEX_NOTEX_2D};
}  // namespace

// is3D must be 0 or 1 and kind 0 to 2 to stay inside the table. For example, is3D 1 with kind 1
// gives index 4, VERTEX_3D.
int Graphics_D3D11_Batch_VertexType() { return kTypeOf[g_D3D11Batch.is3D * 3 + g_D3D11Batch.kind]; }

// Queued vertices are dropped without being drawn, so a caller that still needs them must flush
// first.
void Graphics_D3D11_Batch_Reset() {
    g_D3D11Batch = {g_D3D11BatchVertices, 0, 0, 1, D3D11_TOPOLOGY_TRIANGLELIST, 0xFFFFFFFF, 0};
}

// Reserves room for count vertices of the current type and returns where to write them. The caller
// must fill the whole room before the next flush, which uploads everything counted. One call must
// ask for fewer vertices than the type's capacity, because the size is not tested again after the
// flush.
uint8_t* Graphics_D3D11_Batch_Append(int count) {
    D3D11_VERTEX_BATCH& b = g_D3D11Batch;
    // Only 2D triangle lists can be joined into one batch. The comparison also flushes when the
    // sum just reaches the capacity: with room for 600, 594 queued and 6 more flush first.
    if (b.is3D != 0 || b.topology != static_cast<int>(D3D11_TOPOLOGY_TRIANGLELIST) ||
        b.count + count >= Graphics_D3D11_VertexType_Capacity(Graphics_D3D11_Batch_VertexType())) {
        Graphics_D3D11_Batch_Flush(0, 0);
        b.topology = D3D11_TOPOLOGY_TRIANGLELIST;
    }
    uint8_t* at = b.writePosition;
    // The type is looked up again here because the flush may have turned a 3D batch into a 2D one
    // with another stride.
    b.writePosition += count * D3D11_VERTEX_TYPES[Graphics_D3D11_Batch_VertexType()].stride;
    b.count += count;
    return at;
}

// Sets up the pipeline for one vertex type, for a draw that follows. With setShader 0 the vertex
// shader is left to the caller. A result of -1 means the 3D shader setup failed; topology and
// layout are already set by then, but the buffer is not.
int Graphics_D3D11_VertexType_Bind(int type, win::UINT topology, win::ID3D11Buffer* buffer, int setShader) {
    Graphics_D3D11_StateCache_SetPrimitiveTopology(topology);
    Graphics_D3D11_StateCache_SetInputLayout(g_D3D11InputLayouts[type]);
    if (setShader) {
        // The lit 3D type takes the 3D shader choice.
        if (type == VERTEX3D) {
            if (!Graphics_D3D11_Shader_Normal3DDraw_Setup()) return -1;
        } else {
            Graphics_D3D11_StateCache_SetVertexShader(g_D3D11Shaders.standardVertex[type], 1);
        }
    }
    Graphics_D3D11_StateCache_SetVertexBuffer(buffer, static_cast<win::UINT>(D3D11_VERTEX_TYPES[type].stride));
    // Comes after all the setters above, so that the draw that follows sees the complete state.
    Graphics_D3D11_StateCache_ApplyPendingObjects();
    return 0;
}

// Draws the queued vertices and starts an empty batch. next3D is the 3D flag for the batch that
// follows, 0 or 1; a negative value keeps the current one.
int Graphics_D3D11_Batch_Flush(int next3D, int loaderThread) {
    if (loaderThread) {
        MAIN_CALL_REQUEST request{};
        request.function = Graphics_D3D11_Batch_Flush_RunOnMainThread;
        // Widened through a signed type so that -1 comes back as -1 in the handler.
        request.params[0] = static_cast<uintptr_t>(static_cast<intptr_t>(next3D));
        return static_cast<int>(Async_MainThread_Call(&request));
    }
    if (!D3D11Api_Device_Exists()) return -1;
    D3D11_VERTEX_BATCH& b = g_D3D11Batch;
    // When quitting, or when drawNothing is set, the draw is skipped but the vertices are still
    // discarded below.
    if (b.count != 0 && !System_QuitFlag_Get() && !b.drawNothing) {
        const int type = Graphics_D3D11_Batch_VertexType();
        // For a buffer the box counts bytes from left to right, so only the filled part is
        // uploaded: 6 vertices of 24 bytes would give 0 to 144.
        const win::D3D11_BOX box{0, 0, 0, static_cast<win::UINT>(b.count * D3D11_VERTEX_TYPES[type].stride), 1, 1};
        D3D11Api_Context_UpdateSubresource_AnyThread(g_D3D11StandardVertexBuffer, 0, &box, g_D3D11BatchVertices, 0, 0, 0);
        if (Graphics_D3D11_VertexType_Bind(type, static_cast<win::UINT>(b.topology), g_D3D11StandardVertexBuffer, 1) != 0)
            return -1;
        D3D11Api_Context_Draw(static_cast<win::UINT>(b.count), 0);
    }
    b.count = 0;
    // Changed only after the draw, because the vertex type of the queued vertices depends on the
    // old flag.
    if (next3D >= 0) b.is3D = next3D;
    b.writePosition = g_D3D11BatchVertices;
    return 0;
}

// Passes 0 for loaderThread, so the flush runs here instead of being handed over again.
intptr_t Graphics_D3D11_Batch_Flush_RunOnMainThread(MAIN_CALL_REQUEST* request) {
    return Graphics_D3D11_Batch_Flush(static_cast<int>(static_cast<intptr_t>(request->params[0])), 0);
}

// ---------------------------------------------------------------------------------------------
// General-purpose buffers

namespace {

// Makes sure the buffer holds at least the given bytes. It grows but never shrinks, and old
// contents are not carried over, so callers upload after reserving.
int Reserve(win::ID3D11Buffer*& buffer, int& size, int bytes, win::UINT bind, const char16_t* failure) {
    if (bytes <= size && buffer) return 0;
    if (buffer) {
        if (bind == win::D3D11_BIND_VERTEX_BUFFER) {
            // Unbound first so that the state cache does not go on naming a released buffer.
            if (g_D3D11StateCache.vertexBuffer == buffer) Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
            D3D11Api_Buffer_Release(buffer);
            buffer = nullptr;
            size = 0;
        } else {
            // This works on the global record, whose index buffer and size are the very variables
            // passed in by reference, so both are cleared here too.
            Graphics_D3D11_GeneralBuffer_ReleaseIndexBuffer();
        }
    }
    // Adds 16384 bytes of headroom, so slightly larger draws need no new buffer, and rounds up to
    // a multiple of 16: 1000 bytes become 17392.
    const int newSize = (bytes + 16384 + 15) / 16 * 16;
    const win::D3D11_BUFFER_DESC desc{static_cast<win::UINT>(newSize), win::D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    if (D3D11Api_Device_CreateBuffer(&desc, nullptr, &buffer) < 0) {
        buffer = nullptr;
        Log_Format_Write(failure, newSize);
        return -1;
    }
    size = newSize;
    return 0;
}

}  // namespace

int Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(int bytes) {
    D3D11_GENERAL_BUFFERS& g = g_D3D11GeneralBuffers;
    return Reserve(g.vertexBuffer, g.vertexSize, bytes, win::D3D11_BIND_VERTEX_BUFFER,
                   u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )\n");
}

int Graphics_D3D11_GeneralBuffer_ReserveIndexBuffer(int bytes) {
    D3D11_GENERAL_BUFFERS& g = g_D3D11GeneralBuffers;
    return Reserve(g.indexBuffer, g.indexSize, bytes, win::D3D11_BIND_INDEX_BUFFER,
                   u"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )\n");
}

int Graphics_D3D11_GeneralBuffer_ReleaseIndexBuffer() {
    D3D11_GENERAL_BUFFERS& g = g_D3D11GeneralBuffers;
    if (!g.indexBuffer) return 0;
    if (g.boundIndexBuffer == g.indexBuffer && D3D11Api_Device_Exists()) {
        // Forgetting the binding makes Prepare bind the next index buffer even if it is created at
        // the same address.
        g.boundIndexBuffer = nullptr;
        g.boundIndexFormat = win::DXGI_FORMAT_R16_UINT;
    }
    D3D11Api_Buffer_Release(g.indexBuffer);
    g.indexBuffer = nullptr;
    g.indexSize = 0;
    return 0;
}

int Graphics_D3D11_GeneralBuffer_ReleaseAll() {
    D3D11_GENERAL_BUFFERS& g = g_D3D11GeneralBuffers;
    Graphics_D3D11_GeneralBuffer_ReleaseIndexBuffer();
    if (g.vertexBuffer) {
        // Written straight into the cache, whereas Reserve goes through the setter.
        if (g_D3D11StateCache.vertexBuffer == g.vertexBuffer) g_D3D11StateCache.vertexBuffer = nullptr;
        D3D11Api_Buffer_Release(g.vertexBuffer);
    }
    g = D3D11_GENERAL_BUFFERS{nullptr, 0, nullptr, 0, nullptr, win::DXGI_FORMAT_R16_UINT};
    return 0;
}

namespace {

// Uploads the vertices (and indices) and binds everything; 0 or -1.
int Prepare(int type, win::UINT topology, const void* vertices, int count, const void* indices, int indexBytes,
            win::DXGI_FORMAT format, int setShader) {
    D3D11_GENERAL_BUFFERS& g = g_D3D11GeneralBuffers;
    const int vertexBytes = count * D3D11_VERTEX_TYPES[type].stride;
    // A buffer that cannot be grown skips the draw: the old one is too small for these vertices.
    if (Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(vertexBytes) != 0) return -1;
    // Both reserves come before any upload or binding, since growing replaces the buffer object.
    if (indices && Graphics_D3D11_GeneralBuffer_ReserveIndexBuffer(indexBytes) != 0) return -1;
    const win::D3D11_BOX box{0, 0, 0, static_cast<win::UINT>(vertexBytes), 1, 1};
    D3D11Api_Context_UpdateSubresource_AnyThread(g.vertexBuffer, 0, &box, vertices, 0, 0, 0);
    if (indices) {
        const win::D3D11_BOX indexBox{0, 0, 0, static_cast<win::UINT>(indexBytes), 1, 1};
        D3D11Api_Context_UpdateSubresource_AnyThread(g.indexBuffer, 0, &indexBox, indices, 0, 0, 0);
    }
    Graphics_D3D11_StateCache_SetPrimitiveTopology(topology);
    Graphics_D3D11_StateCache_SetInputLayout(g_D3D11InputLayouts[type]);
    if (setShader) {
        if (type == VERTEX3D) {
            if (!Graphics_D3D11_Shader_Normal3DDraw_Setup()) return -1;
        } else {
            Graphics_D3D11_StateCache_SetVertexShader(g_D3D11Shaders.standardVertex[type], 1);
        }
    }
    Graphics_D3D11_StateCache_SetVertexBuffer(g.vertexBuffer, static_cast<win::UINT>(D3D11_VERTEX_TYPES[type].stride));
    // The format is part of the binding, so going from 16-bit to 32-bit indices binds the same
    // buffer again. The force flag binds even when nothing differs.
    if (indices && (g.boundIndexBuffer != g.indexBuffer || g.boundIndexFormat != format || g_D3D11StateCache.force)) {
        g.boundIndexBuffer = g.indexBuffer;
        g.boundIndexFormat = format;
        D3D11Api_Context_IASetIndexBuffer(g.indexBuffer, format, 0);
    }
    Graphics_D3D11_StateCache_ApplyPendingObjects();
    return 0;
}

}  // namespace

int Graphics_D3D11_GeneralBuffer_DrawVertices(int type, win::UINT topology, const void* vertices, int count,
                                              int setShader) {
    if (count <= 0) return 0;
    // Without indices the format is never read, so DXGI_FORMAT_UNKNOWN only fills the parameter.
    if (Prepare(type, topology, vertices, count, nullptr, 0, win::DXGI_FORMAT_UNKNOWN, setShader) != 0) return -1;
    D3D11Api_Context_Draw(static_cast<win::UINT>(count), 0);
    return 0;
}

int Graphics_D3D11_GeneralBuffer_DrawIndexedVertices(int type, win::UINT topology, const void* vertices, int count,
                                                     const void* indices, int indexCount, win::DXGI_FORMAT format,
                                                     int setShader) {
    // Bytes per index: 300 indices take 600 bytes as R16 and 1200 as R32. Any other format gives
    // 0, and the call returns 0 without drawing.
    const int unit = format == win::DXGI_FORMAT_R32_UINT ? 4 : format == win::DXGI_FORMAT_R16_UINT ? 2 : 0;
    if (count <= 0 || indexCount <= 0 || unit == 0) return 0;
    if (Prepare(type, topology, vertices, count, indices, indexCount * unit, format, setShader) != 0) return -1;
    // Start index and base vertex are 0 because Prepare uploads each draw's data to the start of
    // its buffers.
    D3D11Api_Context_DrawIndexed(static_cast<win::UINT>(indexCount), 0, 0);
    return 0;
}

}  // namespace Kovra
