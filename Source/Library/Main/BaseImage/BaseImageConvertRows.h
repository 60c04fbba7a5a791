// Row kernels of the format-converting copy's fast paths, each in plain C++ (the reference),
// SSE2 and AVX2, picked by the kernel level in force (Main/Base/Simd.h). All give the same bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace Kovra {

// Pixel words at any byte address, little-endian (three-byte words: byte 0 is bits 0-7).
inline uint32_t PixelWord_Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t PixelWord_Load24(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16; }
inline uint32_t PixelWord_Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void PixelWord_Store16(uint8_t* p, uint32_t v) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}
inline void PixelWord_Store24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void PixelWord_Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

enum CONVERT_ROW_KIND : int {
    CONVERT_ROW_RGB888_TO_XRGB8888,    // d = 24-bit s | orBits
    CONVERT_ROW_RGB565_TO_XRGB8888,    // channels shifted into place (low bits 0) | orBits
    CONVERT_ROW_PALETTE_TO_32,         // d = lut[s]
    CONVERT_ROW_RGB555_TO_XRGB8888,    // channels widened as v << 3 | 7v / 31 | orBits (bit 15 ignored)
    CONVERT_ROW_XRGB8888_TO_RGB888,    // the low three bytes
    CONVERT_ROW_XRGB8888_TO_RGB565,    // top 5, 6, 5 bits | orBits
    CONVERT_ROW_XRGB8888_TO_RGB555,    // top 5, 5, 5 bits | orBits
    CONVERT_ROW_KIND_COUNT,
};

// Converts n pixels of one row; lut is used by the palette kernel only.
using CONVERT_ROW = void (*)(uint8_t* d, const uint8_t* s, int n, const uint32_t* lut, uint32_t orBits);

// The kernel of the kind for the given level (0 scalar, 1 SSE2, 2 AVX2).
CONVERT_ROW ConvertRow_Get(int kind, int level);

}  // namespace Kovra
