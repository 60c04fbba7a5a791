// The software pictures' row kernels: the plain rule of each, an SSE2 form and an AVX2 form; each
// wide loop leaves the last pixels to the plain rule.
#include "Main/MemImgRows.h"

#include "Main/MemImg.h"
#include "Main/Simd.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

namespace Kovra {

namespace {

// The attribute turns on AVX2 code generation for one function at a time, so the rest of the file
// can be built for a lower baseline. A function marked with it may run only on a CPU that has
// AVX2, which is why each is reached through a level test.
#define KV_AVX2 __attribute__((target("avx2")))

// ---------------------------------------------------------------------------------------------
// Fills: 16 or 32 bytes of the repeated value per store

void FillBytesScalar(uint8_t* d, int bytes, uint32_t pattern, int unit) {
    // A unit of 2 stores the low half of pattern; any other unit is treated as 4. If bytes were
    // not a multiple of the unit, the last store would run past the end.
    if (unit == 2) {
        const uint16_t v = static_cast<uint16_t>(pattern);
        for (int i = 0; i < bytes; i += 2) MemImg_Store16(d + i, v);
    } else {
        for (int i = 0; i < bytes; i += 4) MemImg_Store32(d + i, pattern);
    }
}

// pattern: the value repeated to 32 bits; bytes: a multiple of the pixel size.
void FillSse2(uint8_t* d, int bytes, uint32_t pattern, int unit) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
    int i = 0;
    // A run of 100 bytes takes one 64-byte step, two 16-byte stores up to 96, and leaves 4 bytes
    // to the plain rule.
    for (; i + 64 <= bytes; i += 64) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), v);
    }
    for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    // i is a multiple of 16 here, so the tail starts on a pixel boundary and the pattern stays in
    // phase for both units.
    FillBytesScalar(d + i, bytes - i, pattern, unit);
}

KV_AVX2 void FillAvx2(uint8_t* d, int bytes, uint32_t pattern, int unit) {
    const __m256i v = _mm256_set1_epi32(static_cast<int>(pattern));
    int i = 0;
    for (; i + 128 <= bytes; i += 128) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), v);
    }
    for (; i + 32 <= bytes; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
    FillBytesScalar(d + i, bytes - i, pattern, unit);
}

void Fill(uint8_t* d, int bytes, uint32_t pattern, int unit, int level) {
    // Levels above AVX2 also take the AVX2 form; any level below it other than SSE2 takes the
    // plain rule.
    if (level >= SIMD_LEVEL_AVX2)
        FillAvx2(d, bytes, pattern, unit);
    else if (level == SIMD_LEVEL_SSE2)
        FillSse2(d, bytes, pattern, unit);
    else
        FillBytesScalar(d, bytes, pattern, unit);
}

// ---------------------------------------------------------------------------------------------
// Premultiplying

// Blue and red share one multiply (each product stays within its 16 bits), green takes another.
void PremultiplyFrom(int i, uint8_t* d, const uint8_t* s, int n) {
    // The wide forms pass the index where they stopped, the plain call passes 0. Each pixel is
    // loaded before it is stored, so d may equal s.
    for (; i < n; ++i) {
        const uint32_t p = MemImg_Load32(s + i * 4), a = p >> 24;
        // For p = 0x80FF4020, a is 128: red 255 becomes 127, blue 32 becomes 16 and green 64
        // becomes 32, giving 0x807F2010. The mask drops red's fraction bits, which the shift moves
        // down into green's place. Since the shift divides by 256, a colour of 255 at alpha 255
        // becomes 254.
        const uint32_t redBlue = ((p & 0xFF00FFu) * a >> 8) & 0xFF00FFu;
        const uint32_t green = ((p & 0xFF00u) * a >> 8) & 0xFF00u;
        MemImg_Store32(d + i * 4, redBlue | green | (p & 0xFF000000u));
    }
}

// Two pixels widened to 16-bit lanes, each lane times its pixel's alpha >> 8.
inline __m128i Premultiply2(__m128i wide) {
    // Selector 0xFF copies lane 3, the alpha, over all four lanes of each pixel. The largest
    // product, 255 x 255 = 65025, fits in 16 unsigned bits, so the low half is the whole product
    // and the shift must be the logical one.
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(wide, 0xFF), 0xFF);
    return _mm_srli_epi16(_mm_mullo_epi16(wide, alpha), 8);
}

void PremultiplySse2(uint8_t* d, const uint8_t* s, int n) {
    const __m128i zero = _mm_setzero_si128(), alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i m = _mm_packus_epi16(Premultiply2(_mm_unpacklo_epi8(p, zero)), Premultiply2(_mm_unpackhi_epi8(p, zero)));
        // The multiply also scaled the alpha lane by itself, so that byte is thrown away and the
        // source's alpha put back.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4),
                         _mm_or_si128(_mm_andnot_si128(alphaMask, m), _mm_and_si128(p, alphaMask)));
    }
    PremultiplyFrom(i, d, s, n);
}

// Eight pixels without widening: blue and red as c << 8 in 16-bit lanes, whose high halves of
// the products with alpha are c x alpha >> 8; green in the low lane, whose product fits in 16 bits.
KV_AVX2 inline __m256i Premultiply8(__m256i p) {
    // An index of -1 writes zero, leaving alpha alone in the low byte of both 16-bit lanes of its
    // pixel. The shuffle works within each 128-bit half, hence the same sixteen indices twice.
    const __m256i alpha = _mm256_shuffle_epi8(p, _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,  //
                                                                  3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
    // The shift pushes alpha out and the mask removes green. The high half of (c << 8) x alpha
    // lands in the low byte of each lane, which is already blue's and red's own place.
    const __m256i redBlue = _mm256_mulhi_epu16(_mm256_and_si256(_mm256_slli_epi32(p, 8), _mm256_set1_epi32(static_cast<int>(0xFF00FF00u))), alpha);
    // Green needs no shift back: keeping the high byte of its product is the >> 8, and that byte
    // is green's place in the pixel.
    const __m256i green = _mm256_and_si256(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xFF)), alpha),
                                           _mm256_set1_epi32(0xFF00));
    return _mm256_or_si256(_mm256_or_si256(redBlue, green), _mm256_and_si256(p, _mm256_set1_epi32(static_cast<int>(0xFF000000u))));
}

KV_AVX2 void PremultiplyAvx2(uint8_t* d, const uint8_t* s, int n) {
    const __m256i zero = _mm256_setzero_si256(), alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    // The shortcut below needs all eight alphas to be zero; a mixed group takes the full multiply,
    // which gives the same zero for its transparent pixels.
    for (; i + 8 <= n; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
        // Transparent pixels premultiply to zero.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), _mm256_testz_si256(p, alphaMask) ? zero : Premultiply8(p));
    }
    PremultiplyFrom(i, d, s, n);
}

// ---------------------------------------------------------------------------------------------
// The run scan by alpha

inline bool OfKind(uint8_t alpha, int kind) {
    // Kind 0 is fully transparent, 1 fully opaque, and any other value means partial alpha, 1 to
    // 254.
    return kind == 0 ? alpha == 0 : (kind == 1 ? alpha == 255 : alpha != 0 && alpha != 255);
}

// Returns x itself when the first pixel is not of the kind, and n when the run reaches the end of
// the row.
int AlphaRunEndFrom(const uint8_t* row, int x, int n, int alphaByte, int kind) {
    while (x < n && OfKind(row[x * 4 + alphaByte], kind)) ++x;
    return x;
}

int AlphaRunEndSse2(const uint8_t* row, int x, int n, int alphaByte, int kind) {
    // alphaByte is the byte's position in memory, 0 to 3; on this little-endian platform it is
    // also its position in the 32-bit lane.
    const __m128i mask = _mm_set1_epi32(static_cast<int>(0xFFu << (alphaByte * 8))), zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4)), mask);
        const __m128i none = _mm_cmpeq_epi32(a, zero), full = _mm_cmpeq_epi32(a, mask);
        // Comparing a with itself gives all ones, so the xor inverts "none or full" into partial
        // alpha.
        const __m128i in = kind == 0 ? none : (kind == 1 ? full : _mm_xor_si128(_mm_or_si128(none, full), _mm_cmpeq_epi32(a, a)));
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(in));
        // Bit 0 is pixel x. With bits 1011 in binary, pixels 0, 1 and 3 match, the lowest clear
        // bit is 2, and the run ends at x + 2.
        if (bits != 0xF) return x + __builtin_ctz(~bits);
    }
    return AlphaRunEndFrom(row, x, n, alphaByte, kind);
}

KV_AVX2 inline __m256i At(const uint8_t* row, int x) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * 4)); }

KV_AVX2 int AlphaRunEndAvx2(const uint8_t* row, int x, int n, int alphaByte, int kind) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(0xFFu << (alphaByte * 8))), zero = _mm256_setzero_si256();
    // Long transparent and opaque runs 32 pixels a step: all alpha bytes clear, or all set.
    if (kind == 0) {
        // A single set alpha bit among the 32 pixels survives the OR. The break leaves x at the
        // start of that block, and the loop of eight below finds the exact pixel.
        for (; x + 32 <= n; x += 32)
            if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(At(row, x), At(row, x + 8)), _mm256_or_si256(At(row, x + 16), At(row, x + 24))), mask))
                break;
    } else if (kind == 1) {
        // A clear alpha bit survives the AND, and testc is true only when every mask bit is set.
        // Partial alpha has no such shortcut: 0x7F and 0x80 OR to 0xFF although both are partial.
        for (; x + 32 <= n; x += 32)
            if (!_mm256_testc_si256(_mm256_and_si256(_mm256_and_si256(At(row, x), At(row, x + 8)), _mm256_and_si256(At(row, x + 16), At(row, x + 24))), mask))
                break;
    }
    for (; x + 8 <= n; x += 8) {
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * 4)), mask);
        const __m256i none = _mm256_cmpeq_epi32(a, zero), full = _mm256_cmpeq_epi32(a, mask);
        const __m256i in =
            kind == 0 ? none : (kind == 1 ? full : _mm256_xor_si256(_mm256_or_si256(none, full), _mm256_cmpeq_epi32(a, a)));
        const int bits = _mm256_movemask_ps(_mm256_castsi256_ps(in));
        if (bits != 0xFF) return x + __builtin_ctz(~bits);
    }
    return AlphaRunEndFrom(row, x, n, alphaByte, kind);
}

// ---------------------------------------------------------------------------------------------
// The run scan by key

int KeyRunEndFrom(const uint8_t* row, int x, int n, int bytes, uint32_t key, bool equal) {
    // v is zero-extended from the pixel's bytes, so a key must have no bits above the pixel size
    // to match.
    for (; x < n; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, row + static_cast<ptrdiff_t>(x) * bytes, static_cast<size_t>(bytes));
        // With equal set the scan stops at the first pixel that differs from the key, otherwise at
        // the first that matches it.
        if ((v == key) != equal) break;
    }
    return x;
}

// The key repeated over 32 bits.
uint32_t KeyPattern(int bytes, uint32_t key) {
    // The masks keep the copies from overlapping: a 16-bit key 0x1234 becomes 0x12341234.
    return bytes == 1 ? (key & 0xFFu) * 0x01010101u : (bytes == 2 ? (key & 0xFFFFu) * 0x10001u : key);
}

// Byte masks of the compare, one bit per byte; a pixel is one of its bytes' bits (all agree).
inline __m128i KeyEqual(__m128i v, __m128i key, int bytes) {
    return bytes == 1 ? _mm_cmpeq_epi8(v, key) : (bytes == 2 ? _mm_cmpeq_epi16(v, key) : _mm_cmpeq_epi32(v, key));
}

int KeyRunEndSse2(const uint8_t* row, int x, int n, int bytes, uint32_t key, bool equal) {
    const __m128i k = _mm_set1_epi32(static_cast<int>(KeyPattern(bytes, key)));
    // The wide scans handle pixels of 1, 2 or 4 bytes, which divide the register evenly.
    const int step = 16 / bytes;
    for (; x + step <= n; x += step) {
        int bits = _mm_movemask_epi8(KeyEqual(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * bytes)), k, bytes));
        // From here a set bit marks a byte that ends the run. Without the 0xFFFF the inversion
        // would set bits 16 to 31, and a block that matches throughout would look like an end. For
        // 16-bit pixels, three matches give 0x003F, inverted 0xFFC0, whose lowest bit 6 divided by
        // 2 gives pixel 3.
        if (equal) bits = ~bits & 0xFFFF;
        if (bits != 0) return x + __builtin_ctz(static_cast<unsigned>(bits)) / bytes;
    }
    return KeyRunEndFrom(row, x, n, bytes, key, equal);
}

KV_AVX2 inline __m256i KeyEqual8(__m256i v, __m256i key, int bytes) {
    return bytes == 1 ? _mm256_cmpeq_epi8(v, key) : (bytes == 2 ? _mm256_cmpeq_epi16(v, key) : _mm256_cmpeq_epi32(v, key));
}

KV_AVX2 int KeyRunEndAvx2(const uint8_t* row, int x, int n, int bytes, uint32_t key, bool equal) {
    const __m256i k = _mm256_set1_epi32(static_cast<int>(KeyPattern(bytes, key)));
    const int step = 32 / bytes;
    for (; x + step <= n; x += step) {
        unsigned bits = static_cast<unsigned>(
            _mm256_movemask_epi8(KeyEqual8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * bytes)), k, bytes)));
        // The 32 compare bits fill the whole word, so the inversion needs no mask here.
        if (equal) bits = ~bits;
        if (bits != 0) return x + __builtin_ctz(bits) / bytes;
    }
    return KeyRunEndFrom(row, x, n, bytes, key, equal);
}

}  // namespace

// The level must be one the CPU supports; it chooses only the speed, so a change to one form has
// to be made in all three.
int MemImgRow_KeyRunEnd(const uint8_t* row, int x, int n, int bytesPerPixel, uint32_t key, bool equal, int level) {
    if (level >= SIMD_LEVEL_AVX2) return KeyRunEndAvx2(row, x, n, bytesPerPixel, key, equal);
    if (level == SIMD_LEVEL_SSE2) return KeyRunEndSse2(row, x, n, bytesPerPixel, key, equal);
    return KeyRunEndFrom(row, x, n, bytesPerPixel, key, equal);
}

void MemImgRow_Fill16(uint8_t* d, int n, uint16_t value, int level) {
    // The value is doubled to 32 bits because the wide fills broadcast 32-bit lanes. n counts
    // pixels, and n * 2 must fit in an int.
    Fill(d, n * 2, static_cast<uint32_t>(value) * 0x10001u, 2, level);
}

void MemImgRow_Fill32(uint8_t* d, int n, uint32_t value, int level) { Fill(d, n * 4, value, 4, level); }

// Alpha is taken from the top byte of each 32-bit pixel, with no choice of position as the alpha
// scan has.
void MemImgRow_Premultiply32(uint8_t* d, const uint8_t* s, int n, int level) {
    if (level >= SIMD_LEVEL_AVX2)
        PremultiplyAvx2(d, s, n);
    else if (level == SIMD_LEVEL_SSE2)
        PremultiplySse2(d, s, n);
    else
        PremultiplyFrom(0, d, s, n);
}

// The result can be the next call's x. For alphas 0, 0, 128, 255, kind 0 from 0 returns 2, kind 2
// from 2 returns 3, and kind 1 from 3 returns 4.
int MemImgRow_AlphaRunEnd(const uint8_t* row, int x, int n, int alphaByte, int kind, int level) {
    if (level >= SIMD_LEVEL_AVX2) return AlphaRunEndAvx2(row, x, n, alphaByte, kind);
    if (level == SIMD_LEVEL_SSE2) return AlphaRunEndSse2(row, x, n, alphaByte, kind);
    return AlphaRunEndFrom(row, x, n, alphaByte, kind);
}

}  // namespace Kovra
