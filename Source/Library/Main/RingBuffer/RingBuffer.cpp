/*
 * Takes bytes out in arrival order and enlarges the buffer, while writers store bytes and update
 * the fields themselves. Growth can move the buffer and reset both positions, so a writer reads
 * them only after growing. The held count alone tells a full ring from an empty one, as the
 * positions coincide in both.
 */
#include "Main/RingBuffer/RingBuffer.h"

#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Kovra {

// Overwrites the pointer without freeing it, so a ring that owns a buffer goes through
// ByteRing_Free.
int ByteRing_Init(BYTE_RING* ring) {
    ring->data = nullptr;
    ring->readPosition = 0;
    ring->writePosition = 0;
    ring->held = 0;
    ring->size = 0;
    return 0;
}

int ByteRing_Take(BYTE_RING* ring, void* destination, int n, int peek) {
    if (ring->held < n) return -1;
    if (ring->readPosition == ring->size) ring->readPosition = 0;
    if (ring->writePosition == ring->size) ring->writePosition = 0;
    unsigned char* out = static_cast<unsigned char*>(destination);
    // With size 10, read position 8 and n 5, 2 bytes come from the end and 3 from the start,
    // leaving the read position at 3.
    if (ring->readPosition + n > ring->size) {
        int first = ring->size - ring->readPosition;
        memcpy(out, ring->data + ring->readPosition, first);
        memcpy(out + first, ring->data, n - first);
        if (!peek) {
            ring->held -= n;
            ring->readPosition = ring->readPosition + n - ring->size;
        }
    } else {
        // A ring that has never grown has null data, and a take of 0 bytes gets this far.
        if (n > 0) memcpy(out, ring->data + ring->readPosition, n);
        if (!peek) {
            ring->readPosition += n;
            ring->held -= n;
        }
    }
    return 0;
}

int ByteRing_Grow(BYTE_RING* ring, int n) { return ByteRing_GrowWithin(ring, n, 0); }

int ByteRing_GrowWithin(BYTE_RING* ring, int n, int sizeLimit) {
    if (ring->readPosition == ring->size) ring->readPosition = 0;
    if (ring->writePosition == ring->size) ring->writePosition = 0;
    if (ring->size >= ring->held + n) return 0;
    // Computed in 64 bits so that large counts cannot overflow: 1000 held and n 500 give 3000. A
    // sizeLimit of 2500 cuts that to 2500, one of 1200 to the needed 1500.
    long long wanted = static_cast<long long>(ring->held) * 3 / 2 + n + 1000;
    if (sizeLimit > 0 && wanted > sizeLimit) wanted = std::max<long long>(sizeLimit, static_cast<long long>(ring->held) + n);
    int newSize = wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted);
    unsigned char* grown = wanted > INT_MAX ? nullptr : static_cast<unsigned char*>(KV_ALLOC(newSize));
    if (!grown) {
        // The held bytes stay where they are: a failed growth loses nothing already received.
        return Log_Format_Write(u"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)", newSize);
    }
    // Straightens wrapped bytes so the oldest lands at index 0, which the position resets below
    // rely on.
    if (ring->held > 0) {
        int first = ring->size - ring->readPosition;
        if (first >= ring->held) {
            memcpy(grown, ring->data + ring->readPosition, ring->held);
        } else {
            memcpy(grown, ring->data + ring->readPosition, first);
            memcpy(grown + first, ring->data, ring->held - first);
        }
    }
    if (ring->data) KV_FREE(ring->data);
    ring->data = grown;
    ring->readPosition = 0;
    ring->writePosition = ring->held;
    ring->size = newSize;
    return 0;
}

int ByteRing_Free(BYTE_RING* ring) {
    if (ring->data) KV_FREE(ring->data);
    return ByteRing_Init(ring);
}

}  // namespace Kovra
