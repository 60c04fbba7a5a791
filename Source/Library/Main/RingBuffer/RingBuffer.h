// A growable FIFO of bytes. Writers add data in place: grow for n bytes, copy them from the
// write position (continuing at index 0 past the end), set the write position just after the
// last byte (the size itself when they end at the end), and add n to held. A position equal to
// the size means 0 and is brought back at the next take or growth. The owner guards the ring.
#pragma once

namespace Kovra {

struct BYTE_RING {
    unsigned char* data;  // null until the first growth
    int readPosition;
    int writePosition;
    int held;
    int size;
};

int ByteRing_Init(BYTE_RING* ring);
// Copies the n oldest bytes; without peek also consumes them. -1 (nothing copied) when fewer
// than n are held.
int ByteRing_Take(BYTE_RING* ring, void* destination, int n, int peek);
// Makes room for n more bytes. -1 when the larger buffer cannot be had; the ring then keeps its
// buffer and bytes.
int ByteRing_Grow(BYTE_RING* ring, int n);
// The same, the buffer growing to at most sizeLimit bytes (or to just the held bytes and n, when
// they need more) instead of half as much again; sizeLimit 0 for no limit.
int ByteRing_GrowWithin(BYTE_RING* ring, int n, int sizeLimit);
int ByteRing_Free(BYTE_RING* ring);

}  // namespace Kovra
