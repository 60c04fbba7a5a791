// Test helpers for the image readers: a stream over bytes in memory and little-endian writers
// for building fixture files in the tests.
#pragma once

#include "Main/BaseImage/BaseImageStream.h"

#include <cstring>
#include <string>
#include <vector>

namespace kovra_test {

using Bytes = std::vector<uint8_t>;

// Borrows the bytes, so the vector must outlive the stream. MsSeek and MsRead keep pos between 0
// and the data's size, which MsRead's unsigned subtraction relies on.
struct MemStream {
    const Bytes* data;
    int64_t pos = 0;
};

inline int64_t MsTell(void* h) { return static_cast<MemStream*>(h)->pos; }
// A target outside the data is clamped to its start or end and still reports 0. Origins other than
// 0 and 1 count from the end.
inline int MsSeek(void* h, int64_t off, int origin) {
    MemStream* m = static_cast<MemStream*>(h);
    int64_t t = origin == 0 ? off : origin == 1 ? m->pos + off : (int64_t)m->data->size() + off;
    if (t < 0) t = 0;
    if (t > (int64_t)m->data->size()) t = (int64_t)m->data->size();
    m->pos = t;
    return 0;
}
inline size_t MsRead(void* buf, size_t size, size_t count, void* h) {
    MemStream* m = static_cast<MemStream*>(h);
    if (size == 0 || count == 0) return 0;
    size_t left = m->data->size() - (size_t)m->pos;
    size_t n = size * count <= left ? count : left / size;
    // A tail shorter than one element is copied and counted as 1. With 10 bytes left, reading 3
    // elements of 4 copies 8 bytes and returns 2; the next such read copies the last 2 bytes and
    // returns 1.
    if (n == 0 && left > 0) {
        std::memcpy(buf, m->data->data() + m->pos, left);
        m->pos += (int64_t)left;
        return 1;
    }
    if (n == 0) return 0;
    std::memcpy(buf, m->data->data() + m->pos, n * size);
    m->pos += (int64_t)(n * size);
    return n;
}
// True as soon as the position reaches the end, without a read having to fail first.
inline int MsEof(void* h) { return static_cast<MemStream*>(h)->pos == (int64_t) static_cast<MemStream*>(h)->data->size(); }
inline int MsIdle(void*) { return 1; }
inline int MsClose(void*) { return 0; }

// The handle points at this object's own stream member, so a copy would still drive the original's
// position.
struct Source {
    MemStream stream;
    Kovra::STREAM_SOURCE source;
    explicit Source(const Bytes& b) : stream{&b} {
        source.functions = {MsTell, MsSeek, MsRead, MsEof, MsIdle, MsClose};
        source.handle = &stream;
    }
};

// Runs the whole reader chain over the bytes.
inline int Load(const Bytes& b, Kovra::BaseImage* image, int infoOnly = 0) {
    Source s(b);
    Kovra::IMAGE_LOADING_OPTIONS list{};
    list.informationOnly = infoOnly;
    return Kovra::BaseImage_RunReaders(&list, &s.source, image);
}

// Calls one reader directly, past the chain. The image is zeroed first, so fields the reader
// leaves alone read as 0.
inline int Read(Kovra::IMAGE_READER reader, const Bytes& b, Kovra::BaseImage* image, int infoOnly = 0) {
    Source s(b);
    std::memset(image, 0, sizeof(*image));
    return reader(&s.source, image, infoOnly);
}

// A plain format from masks, and a fixed format on a cleared record.
inline Kovra::PIXEL_FORMAT Built(int bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    Kovra::PIXEL_FORMAT f;
    Kovra::PixelFormat_Build(&f, bits, r, g, b, a, 0, 0, 0);
    return f;
}
inline Kovra::PIXEL_FORMAT Fixed(int (*setter)(Kovra::PIXEL_FORMAT*)) {
    Kovra::PIXEL_FORMAT f;
    std::memset(&f, 0, sizeof f);
    setter(&f);
    return f;
}

// Bits above the low 16 are dropped: 0x12345 is stored as 45 23.
inline void Put16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
inline void PutBytes(Bytes& b, std::initializer_list<int> v) {
    for (int x : v) b.push_back((uint8_t)x);
}

// Expects 4-byte pixels; the copy avoids an unaligned read.
inline uint32_t Pixel32(const Kovra::BaseImage& img, int x, int y) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(img.pixels) + (size_t)y * img.pitch + (size_t)x * 4, 4);
    return v;
}
// With 3 bytes per pixel, x = 2 and i = 1 read byte 7 of the row.
inline uint8_t Byte(const Kovra::BaseImage& img, int x, int y, int bytesPerPixel = 1, int i = 0) {
    return static_cast<const uint8_t*>(img.pixels)[(size_t)y * img.pitch + (size_t)x * bytesPerPixel + i];
}

}  // namespace kovra_test
