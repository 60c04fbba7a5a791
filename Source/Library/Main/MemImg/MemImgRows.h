// Row kernels of the software pictures: fills, the premultiplied copy with the alpha kinds, and
// the run table's scans, each in plain C++ (the reference), SSE2 and AVX2 for the level given
// (Main/Base/Simd.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kovra {

// n pixels of 2 or 4 bytes set to the value.
void MemImgRow_Fill16(uint8_t* d, int n, uint16_t value, int level);
void MemImgRow_Fill32(uint8_t* d, int n, uint32_t value, int level);
// The same for rows rows of n pixels, pitch bytes apart.
void MemImgRow_Fill16Rows(uint8_t* d, ptrdiff_t pitch, int n, int rows, uint16_t value, int level);
void MemImgRow_Fill32Rows(uint8_t* d, ptrdiff_t pitch, int n, int rows, uint32_t value, int level);
// n 4-byte pixels of s premultiplied into d (each colour byte times alpha (byte 3) >> 8, the alpha
// byte kept) and, when copy is not null, copied unchanged into copy; their alpha kinds as bits:
// bit i % 64 of transparent[i / 64] set where pixel i's alpha is 0, of opaque[i / 64] where it is
// 255, the bits past n clear. stream writes d past the caches (where d is 16-byte aligned), for
// pictures larger than the caches; MemImgRow_EndStream() then orders those stores before later
// ones (once, after the last streamed row).
void MemImgRow_PremultiplyKinds32(uint8_t* d, uint8_t* copy, const uint8_t* s, int n, uint64_t* transparent,
                                  uint64_t* opaque, bool stream, int level);
void MemImgRow_EndStream();
// The first pixel at or after x (else n) of 4-byte pixels whose alpha byte (byte alphaByte) is not
// of the run kind: 0 transparent (alpha 0), 1 opaque (255), 2 translucent (anything else).
int MemImgRow_AlphaRunEnd(const uint8_t* row, int x, int n, int alphaByte, int kind, int level);

// The first pixel at or after x (else n) of 1-, 2- or 4-byte pixels that equals the key (equal
// false) or differs from it (equal true): the end of a run of key pixels or of other pixels.
int MemImgRow_KeyRunEnd(const uint8_t* row, int x, int n, int bytesPerPixel, uint32_t key, bool equal, int level);

}  // namespace Kovra
