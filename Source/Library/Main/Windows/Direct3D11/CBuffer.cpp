// Constant buffers: allocation on the locked list, upload on dirty, the standard set.
#include "Main/Windows/Direct3D11/CBuffer.h"

#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Thread.h"

#include <cstring>

namespace Kovra {

// Pairs every constant buffer with a system copy and links the pairs in one list guarded by one
// lock. The write functions change only the system copy and set its dirty flag; the flush sends
// the whole copy and clears the flag, so several writes between two flushes cost one upload.
// Allocating and freeing keep the list and the count in step, and freeing also clears the kept
// slot arrays. The standard set is built through the same allocation, and until it exists its
// entries are null, which the writers and the flush ignore.
D3D11_CBUFFER* g_D3D11StandardCBuffers[D3D11_CBUFFER_STANDARD_COUNT] = {};
// Each size is a multiple of 16, as the allocation demands: CB1's last named offset is 248, so a
// four-byte value there ends at 252 and the buffer takes 256.
const int kD3D11StandardCBufferSizes[D3D11_CBUFFER_STANDARD_COUNT] = {768, 256, 288, 2592, 48, 96, 256};
win::ID3D11Buffer* g_D3D11KeptVSConstantBuffers[D3D11_CBUFFER_SLOTS] = {};
win::ID3D11Buffer* g_D3D11KeptPSConstantBuffers[D3D11_CBUFFER_SLOTS] = {};

namespace {
D3D11_CBUFFER* g_head = nullptr;
int g_count = 0;

// The record is a function-local static, so it is initialised once, on the first call, even when
// two threads arrive together.
LOCK_RECORD* Lock() {
    static LOCK_RECORD* lock = [] {
        static LOCK_RECORD record;
        LockRecord_Init(&record);
        return &record;
    }();
    return lock;
}
}  // namespace

int Graphics_D3D11_CBuffer_Count() { return g_count; }

D3D11_CBUFFER* Graphics_D3D11_CBuffer_Allocate(int size, int loaderThread) {
    KOVRA_LOCK(Lock());
    D3D11_CBUFFER* made = nullptr;
    // Zero and negative sizes are refused too; 40 leaves a remainder of 8 and fails, 48 passes.
    if (size <= 0 || size % 16 != 0) {
        Log_Text_Write(u"定数バッファのサイズは１６の倍数である必要があります\n");
    } else if (auto* record = static_cast<D3D11_CBUFFER*>(KV_ALLOC_ZEROED(sizeof(D3D11_CBUFFER) + size)); !record) {
        Log_Text_Write(u"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
    } else {
        const win::D3D11_BUFFER_DESC desc{static_cast<win::UINT>(size), win::D3D11_USAGE_DEFAULT,
                                          win::D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
        win::ID3D11Buffer* buffer = nullptr;
        if (D3D11Api_Device_CreateBuffer_AnyThread(&desc, nullptr, &buffer, loaderThread) != win::S_OK) {
            Log_Text_Write(u"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
            if (buffer) buffer->Release();  // given despite the failure: not counted
            Memory_Block_Free(record);
        } else {
            record->size = size;
            record->buffer = buffer;
            // The copy shares the record's zeroed block, so freeing the record frees both.
            record->systemCopy = reinterpret_cast<uint8_t*>(record + 1);
            record->dirty = 0;
            // New records go in at the head; `previous` stays null from the zeroed block, which is
            // how the free recognises the head.
            record->next = g_head;
            if (g_head) g_head->previous = record;
            g_head = record;
            ++g_count;
            made = record;
        }
    }
    KOVRA_UNLOCK(Lock());
    return made;
}

int Graphics_D3D11_CBuffer_Free(D3D11_CBUFFER* buffer) {
    if (!buffer) return 0;
    KOVRA_LOCK(Lock());
    // A kept pointer left behind could equal that of a later buffer made at the same address,
    // which would then look already bound.
    for (int i = 0; i < D3D11_CBUFFER_SLOTS; ++i) {
        if (g_D3D11KeptVSConstantBuffers[i] == buffer->buffer) g_D3D11KeptVSConstantBuffers[i] = nullptr;
        if (g_D3D11KeptPSConstantBuffers[i] == buffer->buffer) g_D3D11KeptPSConstantBuffers[i] = nullptr;
    }
    D3D11Api_Buffer_Release(buffer->buffer);
    if (buffer->previous) buffer->previous->next = buffer->next;
    else g_head = buffer->next;
    if (buffer->next) buffer->next->previous = buffer->previous;
    Memory_Block_Free(buffer);
    --g_count;
    KOVRA_UNLOCK(Lock());
    return 0;
}

int Graphics_D3D11_CBuffer_FlushToDevice(D3D11_CBUFFER* buffer) {
    if (buffer && buffer->dirty) {
        D3D11Api_Context_UpdateSubresource(buffer->buffer, 0, nullptr, buffer->systemCopy, 0, 0);
        buffer->dirty = 0;
    }
    return 0;
}

int Graphics_D3D11_CBuffer_CreateStandardSet() {
    Log_Text_Write(u"各種シェーダー用定数バッファの作成.... ");
    bool complete = true;
    for (int i = 0; i < D3D11_CBUFFER_STANDARD_COUNT && complete; ++i) {
        g_D3D11StandardCBuffers[i] = Graphics_D3D11_CBuffer_Allocate(kD3D11StandardCBufferSizes[i], 0);
        complete = g_D3D11StandardCBuffers[i] != nullptr;
    }
    if (complete) {
        Log_Text_Write(u"成功\n");
        return 0;
    }
    Log_Text_Write(u"失敗\n");
    // Frees the buffers made before the failing one; the null entries are skipped.
    Graphics_D3D11_CBuffer_FreeStandardSet();
    return -1;
}

int Graphics_D3D11_CBuffer_FreeStandardSet() {
    // Taken by reference so that the global entry itself becomes null, which makes a second call
    // harmless.
    for (D3D11_CBUFFER*& buffer : g_D3D11StandardCBuffers) {
        if (buffer) Graphics_D3D11_CBuffer_Free(buffer);
        buffer = nullptr;
    }
    return 0;
}

void Graphics_D3D11_CBuffer_WriteFloats(D3D11_CBUFFER* buffer, int offset, const float* values, int count) {
    // A write that does not fit is dropped whole, not clipped: in the 256 bytes of CB1, 16 floats
    // at 176 end at 240 and pass, at 224 they would end at 288.
    if (!buffer || offset < 0 || count < 0 || offset + count * 4 > buffer->size) return;
    std::memcpy(buffer->systemCopy + offset, values, static_cast<size_t>(count) * 4);
    buffer->dirty = 1;
}

void Graphics_D3D11_CBuffer_WriteInt(D3D11_CBUFFER* buffer, int offset, int32_t value) {
    if (!buffer || offset < 0 || offset + 4 > buffer->size) return;
    std::memcpy(buffer->systemCopy + offset, &value, 4);
    buffer->dirty = 1;
}

}  // namespace Kovra
