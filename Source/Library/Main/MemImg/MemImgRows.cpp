// The software pictures' row kernels: the plain rule of each, an SSE2 form and an AVX2 form; each
// wide loop leaves the last pixels to the plain rule.
#include "Main/MemImg/MemImgRows.h"

#include "Main/MemImg/MemImg.h"
#include "Main/Base/Simd.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Kovra {

namespace {

#define KV_AVX2 __attribute__((target("avx2")))

// ---------------------------------------------------------------------------------------------
// Fills: 16 or 32 bytes of the repeated value per store

void FillBytesScalar(uint8_t* d, int bytes, uint32_t pattern, int unit) {
    if (unit == 2) {
        const uint16_t v = static_cast<uint16_t>(pattern);
        for (int i = 0; i < bytes; i += 2) MemImg_Store16(d + i, v);
    } else {
        for (int i = 0; i < bytes; i += 4) MemImg_Store32(d + i, pattern);
    }
}

// The last bytes of a row after its whole 16- or 32-byte stores: the value repeats every 2 or 4
// bytes and every store starts on a pixel, so a store that overlaps the ones before it writes the
// same bytes again. Rows shorter than one store take two overlapping 8- or 4-byte stores.
void FillShort(uint8_t* d, int bytes, uint32_t pattern, int unit) {
    if (bytes >= 8) {
        const uint64_t v = pattern * 0x100000001ull;
        std::memcpy(d, &v, 8);
        std::memcpy(d + bytes - 8, &v, 8);
    } else if (bytes >= 4) {
        MemImg_Store32(d, pattern);
        MemImg_Store32(d + bytes - 4, pattern);
    } else {
        FillBytesScalar(d, bytes, pattern, unit);
    }
}

// pattern: the value repeated to 32 bits; bytes: a multiple of the pixel size.
void FillSse2(uint8_t* d, int bytes, uint32_t pattern, int unit) {
    if (bytes < 16) return FillShort(d, bytes, pattern, unit);
    const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
    int i = 0;
    for (; i + 64 <= bytes; i += 64) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), v);
    }
    for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
    if (i < bytes) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + bytes - 16), v);
}

KV_AVX2 inline __attribute__((always_inline)) void FillAvx2Inline(uint8_t* d, int bytes, uint32_t pattern, int unit) {
    if (bytes < 32) {
        if (bytes < 16) return FillShort(d, bytes, pattern, unit);
        const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + bytes - 16), v);
        return;
    }
    const __m256i v = _mm256_set1_epi32(static_cast<int>(pattern));
    int i = 0;
    for (; i + 128 <= bytes; i += 128) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), v);
    }
    for (; i + 32 <= bytes; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
    if (i < bytes) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + bytes - 32), v);
}

KV_AVX2 void FillAvx2(uint8_t* d, int bytes, uint32_t pattern, int unit) { FillAvx2Inline(d, bytes, pattern, unit); }

void Fill(uint8_t* d, int bytes, uint32_t pattern, int unit, int level) {
    if (level >= SIMD_LEVEL_AVX2)
        FillAvx2(d, bytes, pattern, unit);
    else if (level == SIMD_LEVEL_SSE2)
        FillSse2(d, bytes, pattern, unit);
    else
        FillBytesScalar(d, bytes, pattern, unit);
}

// Rectangles: the rows in one loop, so that a narrow one (a line of text) costs a few stores a row.
// Rows of 32 bytes or more take their whole 32-byte stores and one overlapping store at the end.
KV_AVX2 void FillRowsAvx2(uint8_t* d, ptrdiff_t pitch, int bytes, int rows, uint32_t pattern, int unit) {
    if (bytes < 32 || bytes > 256) {
        for (int y = 0; y < rows; ++y) FillAvx2Inline(d + y * pitch, bytes, pattern, unit);
        return;
    }
    const __m256i v = _mm256_set1_epi32(static_cast<int>(pattern));
    const int whole = bytes & ~31;
    for (int y = 0; y < rows; ++y, d += pitch) {
        for (int i = 0; i < whole; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + bytes - 32), v);
    }
}

void FillRows(uint8_t* d, ptrdiff_t pitch, int bytes, int rows, uint32_t pattern, int unit, int level) {
    if (level >= SIMD_LEVEL_AVX2) return FillRowsAvx2(d, pitch, bytes, rows, pattern, unit);
    for (int y = 0; y < rows; ++y) Fill(d + y * pitch, bytes, pattern, unit, level);
}

// ---------------------------------------------------------------------------------------------
// Premultiplying with the alpha kinds: one read of each pixel gives its copy, its premultiplied
// form and its bits in the kind masks

// Blue and red share one multiply (each product stays within its 16 bits), green takes another.
void PremultiplyKindsScalar(uint8_t* d, uint8_t* copy, const uint8_t* s, int n, uint64_t* transparent,
                            uint64_t* opaque) {
    for (int i = 0; i < n; ++i) {
        const uint32_t p = MemImg_Load32(s + i * 4), a = p >> 24;
        if (copy) MemImg_Store32(copy + i * 4, p);
        const uint32_t redBlue = ((p & 0xFF00FFu) * a >> 8) & 0xFF00FFu;
        const uint32_t green = ((p & 0xFF00u) * a >> 8) & 0xFF00u;
        MemImg_Store32(d + i * 4, redBlue | green | (p & 0xFF000000u));
        const uint64_t bit = uint64_t{1} << (i & 63);
        if ((i & 63) == 0) transparent[i >> 6] = opaque[i >> 6] = 0;
        if (a == 0) transparent[i >> 6] |= bit;
        if (a == 255) opaque[i >> 6] |= bit;
    }
}

// The wide forms take chunks of Step pixels (16 or 32, dividing 64) and gather each chunk's kind
// bits into the current 64-bit word; the last pixels go through one chunk of zeroed scratch, made
// by tail (which stores normally: the scratch is read back at once). Each wide form inlines it with
// everything it calls (flatten), so that all of it takes the form's target.
template <int Step, typename Chunk, typename Tail>
inline void PremultiplyKindsLoop(uint8_t* d, uint8_t* copy, const uint8_t* s, int n, uint64_t* transparent,
                                 uint64_t* opaque, Chunk chunk, Tail tail) {
    uint64_t t = 0, o = 0;
    int i = 0;
    for (; i + Step <= n; i += Step) {
        uint32_t tb, ob;
        chunk(d + i * 4, copy ? copy + i * 4 : nullptr, s + i * 4, &tb, &ob);
        t |= uint64_t{tb} << (i & 63);
        o |= uint64_t{ob} << (i & 63);
        if (((i + Step) & 63) == 0) transparent[i >> 6] = t, opaque[i >> 6] = o, t = o = 0;
    }
    if (i < n) {
        alignas(32) uint8_t from[Step * 4] = {}, to[Step * 4];
        const size_t bytes = static_cast<size_t>(n - i) * 4;
        std::memcpy(from, s + i * 4, bytes);
        uint32_t tb, ob;
        tail(to, nullptr, from, &tb, &ob);
        std::memcpy(d + i * 4, to, bytes);
        if (copy) std::memcpy(copy + i * 4, from, bytes);
        const uint32_t keep = (1u << (n - i)) - 1;  // n - i < Step <= 32
        t |= uint64_t{tb & keep} << (i & 63);
        o |= uint64_t{ob & keep} << (i & 63);
        i = n;
    }
    if (i & 63) transparent[i >> 6] = t, opaque[i >> 6] = o;
}

// Two loops, with the copy and without it, so that neither tests for it at every vector.
template <int Step, typename Chunk, typename Tail>
inline void PremultiplyKindsWide(uint8_t* d, uint8_t* copy, const uint8_t* s, int n, uint64_t* transparent,
                                 uint64_t* opaque, Chunk chunk, Tail tail) {
    if (copy)
        PremultiplyKindsLoop<Step>(d, copy, s, n, transparent, opaque, chunk, tail);
    else
        PremultiplyKindsLoop<Step>(d, nullptr, s, n, transparent, opaque, chunk, tail);
}

// The vector steps of the wide forms, 4 (SSE2) or 8 (AVX2) pixels a vector. Premultiply: the
// colour bytes times alpha >> 8, the alpha byte kept; blue and red as c << 8 in 16-bit lanes, whose
// high halves of the products with alpha are c x alpha >> 8; green and alpha in the high bytes of
// 16-bit lanes times alpha and 256 (alpha: each pixel's alpha in its low byte). Alphas: the alpha
// bytes of four vectors in pixel order. Streamed stores go out as 16-byte halves, which need only
// the pitch's alignment.
struct Sse2Vectors {
    using V = __m128i;
    static V Load(const uint8_t* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }
    static void Store(uint8_t* d, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v); }
    static void Stream(uint8_t* d, V v) { _mm_stream_si128(reinterpret_cast<__m128i*>(d), v); }
    static V Zero() { return _mm_setzero_si128(); }
    static V Alpha(V p) { return _mm_srli_epi32(p, 24); }
    static V Premultiply(V p, V alpha) {
        const V redBlue = _mm_mulhi_epu16(_mm_slli_epi16(p, 8), _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16)));
        const V greenAlpha = _mm_mullo_epi16(_mm_srli_epi16(p, 8), _mm_or_si128(alpha, _mm_set1_epi32(0x01000000)));
        return _mm_or_si128(redBlue, _mm_and_si128(greenAlpha, _mm_set1_epi32(static_cast<int>(0xFF00FF00u))));
    }
    // Alpha 255: c x 255 >> 8 is c - 1, or 0 for c = 0, which the saturating subtraction gives.
    static V PremultiplyOpaque(V p) { return _mm_subs_epu8(p, _mm_set1_epi32(0x00010101)); }
    // alpha <= 255 passes the signed 32 -> 16 pack unchanged.
    static V Alphas(V a0, V a1, V a2, V a3) { return _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3)); }
    static uint32_t Equal(V bytes, char value) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(value))));
    }
};

struct Avx2Vectors {
    using V = __m256i;
    KV_AVX2 static V Load(const uint8_t* s) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)); }
    KV_AVX2 static void Store(uint8_t* d, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v); }
    KV_AVX2 static void Stream(uint8_t* d, V v) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(v, 1));
    }
    KV_AVX2 static V Zero() { return _mm256_setzero_si256(); }
    KV_AVX2 static V Alpha(V p) { return _mm256_srli_epi32(p, 24); }
    KV_AVX2 static V Premultiply(V p, V alpha) {
        const V redBlue = _mm256_mulhi_epu16(_mm256_slli_epi16(p, 8), _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16)));
        const V greenAlpha = _mm256_mullo_epi16(_mm256_srli_epi16(p, 8), _mm256_or_si256(alpha, _mm256_set1_epi32(0x01000000)));
        return _mm256_or_si256(redBlue, _mm256_and_si256(greenAlpha, _mm256_set1_epi32(static_cast<int>(0xFF00FF00u))));
    }
    KV_AVX2 static V PremultiplyOpaque(V p) { return _mm256_subs_epu8(p, _mm256_set1_epi32(0x00010101)); }
    // The packs work within 128-bit lanes: their bytes come as 4-pixel groups 0 2 4 6 1 3 5 7.
    KV_AVX2 static V Alphas(V a0, V a1, V a2, V a3) {
        return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(a0, a1), _mm256_packus_epi32(a2, a3)),
                                           _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
    KV_AVX2 static uint32_t Equal(V bytes, char value) {
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(value))));
    }
};

// How far ahead of a chunk its source and copy lines are fetched: on pictures larger than the
// caches (those whose premultiplied copy is streamed) the hardware prefetcher alone leaves the
// loads and the copy's stores waiting on memory.
constexpr int kPrefetchBytes = 1024;

inline void Prefetch(const uint8_t* s, const uint8_t* copy, int bytes) {
    for (int line = 0; line < bytes; line += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(s) + kPrefetchBytes + line, _MM_HINT_T0);
        if (copy) _mm_prefetch(reinterpret_cast<const char*>(copy) + kPrefetchBytes + line, _MM_HINT_T0);
    }
}

// A chunk of four vectors, written out without arrays (the compiler keeps arrays of vectors in
// memory); transparent chunks premultiply to zero, opaque ones by one subtraction. The copy and
// the premultiplied pixels are stored alternately, a vector each (the two store streams advance
// together). Stamped out once per instruction set, since a function's instruction set cannot
// follow a template argument.
#define KV_PREMULTIPLY_KINDS_CHUNK(PutName, ChunkName, Target)                                                     \
    template <typename Vec, bool Stream>                                                                           \
    Target inline void PutName(uint8_t* d, uint8_t* copy, typename Vec::V p, typename Vec::V v) {                  \
        if (copy) Vec::Store(copy, p);                                                                             \
        if (Stream)                                                                                                \
            Vec::Stream(d, v);                                                                                     \
        else                                                                                                       \
            Vec::Store(d, v);                                                                                      \
    }                                                                                                              \
    template <typename Vec, bool Stream>                                                                           \
    Target inline void ChunkName(uint8_t* d, uint8_t* copy, const uint8_t* s, uint32_t* transparent,               \
                                 uint32_t* opaque) {                                                               \
        using V = typename Vec::V;                                                                                 \
        constexpr int kBytes = sizeof(V);                                                                          \
        if (Stream) Prefetch(s, copy, 4 * kBytes);                                                                 \
        const V p0 = Vec::Load(s), p1 = Vec::Load(s + kBytes), p2 = Vec::Load(s + 2 * kBytes),                    \
                p3 = Vec::Load(s + 3 * kBytes);                                                                    \
        const V a0 = Vec::Alpha(p0), a1 = Vec::Alpha(p1), a2 = Vec::Alpha(p2), a3 = Vec::Alpha(p3);                \
        const V alphas = Vec::Alphas(a0, a1, a2, a3);                                                              \
        *transparent = Vec::Equal(alphas, 0);                                                                      \
        *opaque = Vec::Equal(alphas, static_cast<char>(-1));                                                       \
        uint8_t* const c1 = copy ? copy + kBytes : nullptr;                                                        \
        uint8_t* const c2 = copy ? copy + 2 * kBytes : nullptr;                                                    \
        uint8_t* const c3 = copy ? copy + 3 * kBytes : nullptr;                                                    \
        constexpr uint32_t kAll = kBytes == 32 ? 0xFFFFFFFFu : 0xFFFFu;                                            \
        if (*transparent == kAll) {                                                                                \
            PutName<Vec, Stream>(d, copy, p0, Vec::Zero());                                                        \
            PutName<Vec, Stream>(d + kBytes, c1, p1, Vec::Zero());                                                 \
            PutName<Vec, Stream>(d + 2 * kBytes, c2, p2, Vec::Zero());                                             \
            PutName<Vec, Stream>(d + 3 * kBytes, c3, p3, Vec::Zero());                                             \
        } else if (*opaque == kAll) {                                                                              \
            PutName<Vec, Stream>(d, copy, p0, Vec::PremultiplyOpaque(p0));                                         \
            PutName<Vec, Stream>(d + kBytes, c1, p1, Vec::PremultiplyOpaque(p1));                                  \
            PutName<Vec, Stream>(d + 2 * kBytes, c2, p2, Vec::PremultiplyOpaque(p2));                              \
            PutName<Vec, Stream>(d + 3 * kBytes, c3, p3, Vec::PremultiplyOpaque(p3));                              \
        } else {                                                                                                   \
            PutName<Vec, Stream>(d, copy, p0, Vec::Premultiply(p0, a0));                                           \
            PutName<Vec, Stream>(d + kBytes, c1, p1, Vec::Premultiply(p1, a1));                                    \
            PutName<Vec, Stream>(d + 2 * kBytes, c2, p2, Vec::Premultiply(p2, a2));                                \
            PutName<Vec, Stream>(d + 3 * kBytes, c3, p3, Vec::Premultiply(p3, a3));                                \
        }                                                                                                          \
    }
KV_PREMULTIPLY_KINDS_CHUNK(PutPixels, PremultiplyKindsChunk, )
KV_PREMULTIPLY_KINDS_CHUNK(PutPixelsAvx2, PremultiplyKindsChunkAvx2, KV_AVX2)
#undef KV_PREMULTIPLY_KINDS_CHUNK

template <bool Stream>
__attribute__((flatten)) void PremultiplyKindsSse2(uint8_t* d, uint8_t* copy, const uint8_t* s, int n,
                                                   uint64_t* transparent, uint64_t* opaque) {
    PremultiplyKindsWide<16>(d, copy, s, n, transparent, opaque, PremultiplyKindsChunk<Sse2Vectors, Stream>,
                             PremultiplyKindsChunk<Sse2Vectors, false>);
}

template <bool Stream>
KV_AVX2 __attribute__((flatten)) void PremultiplyKindsAvx2(uint8_t* d, uint8_t* copy, const uint8_t* s, int n,
                                                           uint64_t* transparent, uint64_t* opaque) {
    PremultiplyKindsWide<32>(d, copy, s, n, transparent, opaque, PremultiplyKindsChunkAvx2<Avx2Vectors, Stream>,
                             PremultiplyKindsChunkAvx2<Avx2Vectors, false>);
}

// ---------------------------------------------------------------------------------------------
// The run scan by alpha

inline bool OfKind(uint8_t alpha, int kind) {
    return kind == 0 ? alpha == 0 : (kind == 1 ? alpha == 255 : alpha != 0 && alpha != 255);
}

int AlphaRunEndFrom(const uint8_t* row, int x, int n, int alphaByte, int kind) {
    while (x < n && OfKind(row[x * 4 + alphaByte], kind)) ++x;
    return x;
}

int AlphaRunEndSse2(const uint8_t* row, int x, int n, int alphaByte, int kind) {
    const __m128i mask = _mm_set1_epi32(static_cast<int>(0xFFu << (alphaByte * 8))), zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4)), mask);
        const __m128i none = _mm_cmpeq_epi32(a, zero), full = _mm_cmpeq_epi32(a, mask);
        const __m128i in = kind == 0 ? none : (kind == 1 ? full : _mm_xor_si128(_mm_or_si128(none, full), _mm_cmpeq_epi32(a, a)));
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(in));
        if (bits != 0xF) return x + __builtin_ctz(~bits);
    }
    return AlphaRunEndFrom(row, x, n, alphaByte, kind);
}

KV_AVX2 inline __m256i At(const uint8_t* row, int x) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x * 4)); }

KV_AVX2 int AlphaRunEndAvx2(const uint8_t* row, int x, int n, int alphaByte, int kind) {
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(0xFFu << (alphaByte * 8))), zero = _mm256_setzero_si256();
    // Long transparent and opaque runs 32 pixels a step: all alpha bytes clear, or all set.
    if (kind == 0) {
        for (; x + 32 <= n; x += 32)
            if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(At(row, x), At(row, x + 8)), _mm256_or_si256(At(row, x + 16), At(row, x + 24))), mask))
                break;
    } else if (kind == 1) {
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
    for (; x < n; ++x) {
        uint32_t v = 0;
        std::memcpy(&v, row + static_cast<ptrdiff_t>(x) * bytes, static_cast<size_t>(bytes));
        if ((v == key) != equal) break;
    }
    return x;
}

// The key repeated over 32 bits.
uint32_t KeyPattern(int bytes, uint32_t key) {
    return bytes == 1 ? (key & 0xFFu) * 0x01010101u : (bytes == 2 ? (key & 0xFFFFu) * 0x10001u : key);
}

// Byte masks of the compare, one bit per byte; a pixel is one of its bytes' bits (all agree).
inline __m128i KeyEqual(__m128i v, __m128i key, int bytes) {
    return bytes == 1 ? _mm_cmpeq_epi8(v, key) : (bytes == 2 ? _mm_cmpeq_epi16(v, key) : _mm_cmpeq_epi32(v, key));
}

int KeyRunEndSse2(const uint8_t* row, int x, int n, int bytes, uint32_t key, bool equal) {
    const __m128i k = _mm_set1_epi32(static_cast<int>(KeyPattern(bytes, key)));
    const int step = 16 / bytes;
    for (; x + step <= n; x += step) {
        int bits = _mm_movemask_epi8(KeyEqual(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * bytes)), k, bytes));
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
        if (equal) bits = ~bits;
        if (bits != 0) return x + __builtin_ctz(bits) / bytes;
    }
    return KeyRunEndFrom(row, x, n, bytes, key, equal);
}

}  // namespace

int MemImgRow_KeyRunEnd(const uint8_t* row, int x, int n, int bytesPerPixel, uint32_t key, bool equal, int level) {
    if (level >= SIMD_LEVEL_AVX2) return KeyRunEndAvx2(row, x, n, bytesPerPixel, key, equal);
    if (level == SIMD_LEVEL_SSE2) return KeyRunEndSse2(row, x, n, bytesPerPixel, key, equal);
    return KeyRunEndFrom(row, x, n, bytesPerPixel, key, equal);
}

void MemImgRow_Fill16(uint8_t* d, int n, uint16_t value, int level) {
    Fill(d, n * 2, static_cast<uint32_t>(value) * 0x10001u, 2, level);
}

void MemImgRow_Fill32(uint8_t* d, int n, uint32_t value, int level) { Fill(d, n * 4, value, 4, level); }

void MemImgRow_Fill16Rows(uint8_t* d, ptrdiff_t pitch, int n, int rows, uint16_t value, int level) {
    FillRows(d, pitch, n * 2, rows, static_cast<uint32_t>(value) * 0x10001u, 2, level);
}

void MemImgRow_Fill32Rows(uint8_t* d, ptrdiff_t pitch, int n, int rows, uint32_t value, int level) {
    FillRows(d, pitch, n * 4, rows, value, 4, level);
}

void MemImgRow_PremultiplyKinds32(uint8_t* d, uint8_t* copy, const uint8_t* s, int n, uint64_t* transparent,
                                  uint64_t* opaque, bool stream, int level) {
    stream = stream && (reinterpret_cast<uintptr_t>(d) & 15) == 0;
    if (level >= SIMD_LEVEL_AVX2) {
        if (stream)
            PremultiplyKindsAvx2<true>(d, copy, s, n, transparent, opaque);
        else
            PremultiplyKindsAvx2<false>(d, copy, s, n, transparent, opaque);
    } else if (level == SIMD_LEVEL_SSE2) {
        if (stream)
            PremultiplyKindsSse2<true>(d, copy, s, n, transparent, opaque);
        else
            PremultiplyKindsSse2<false>(d, copy, s, n, transparent, opaque);
    } else {
        PremultiplyKindsScalar(d, copy, s, n, transparent, opaque);
    }
}

void MemImgRow_EndStream() { _mm_sfence(); }

int MemImgRow_AlphaRunEnd(const uint8_t* row, int x, int n, int alphaByte, int kind, int level) {
    if (level >= SIMD_LEVEL_AVX2) return AlphaRunEndAvx2(row, x, n, alphaByte, kind);
    if (level == SIMD_LEVEL_SSE2) return AlphaRunEndSse2(row, x, n, alphaByte, kind);
    return AlphaRunEndFrom(row, x, n, alphaByte, kind);
}

}  // namespace Kovra
