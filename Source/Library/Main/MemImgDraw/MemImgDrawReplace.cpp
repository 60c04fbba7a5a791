// Blend mode 0's kernel table: the template loops over the replace operation, plus the copy
// loops of plain copies (rows as block moves, keyed copies several pixels per step, opaque runs
// as block moves) and the scaled blit's copy loops (one column map per draw, repeated rows
// copied from the row above). The fast level adds SSE2 forms of the keyed copies, of opaque runs
// and of 32-bit alpha sources under the transparent flag, AVX2 forms of the latter, and AVX2
// gathers of the scaled 32-bit copies.
#include "Main/MemImgDraw/MemImgDrawReplace.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"

#include "Main/Base/Simd.h"

#include <immintrin.h>

#define KV_AVX2 __attribute__((target("avx2")))

namespace Kovra {

namespace memimgdraw {
namespace {

constexpr bool CopiesStored(int kind) {
    return kind == MEMIMGDRAW_SOURCE_32_DIRECT || kind == MEMIMGDRAW_SOURCE_32_ALPHA || kind == MEMIMGDRAW_SOURCE_16_DIRECT;
}

// One row of R1 copies without the transparent test.
template <int Kind>
void CopyRow(uint8_t* dst, const uint8_t* src, int width, const uint8_t* palette) {
    using S = Src<Kind>;
    using D = typename S::Dst;
    if constexpr (CopiesStored(Kind)) {
        std::memcpy(dst, src, static_cast<size_t>(width) * S::kBytes);
    } else {
        for (int x = 0; x < width; ++x) D::Store(dst + x * D::kBytes, S::Colour(S::Raw(src + x * S::kBytes), palette));
    }
}

// One row of keyed R1 copies, one pixel at a time from x.
template <int Kind>
void KeyedRowTail(uint8_t* dst, const uint8_t* src, int x, int width, const MEMIMGDRAW_FRAME& f) {
    using S = Src<Kind>;
    using D = typename S::Dst;
    for (; x < width; ++x) {
        const uint32_t raw = S::Raw(src + x * S::kBytes);
        if (!S::IsKey(raw, f.key)) D::Store(dst + x * D::kBytes, S::Colour(raw, f.palette));
    }
}

// Palette sources under the flag, four indices per step: a word equal to the replicated key skips
// all four (only when the key is an index at all; a larger key matches nothing).
template <int Kind>
void KeyedPaletteRow(uint8_t* dst, const uint8_t* src, int width, const MEMIMGDRAW_FRAME& f) {
    using S = Src<Kind>;
    using D = typename S::Dst;
    int x = 0;
    if (f.key <= 0xFF) {
        for (; x + 4 <= width; x += 4) {
            if (MemImg_Load32(src + x) == f.keyReplicated) continue;
            for (int i = x; i < x + 4; ++i) {
                if (src[i] != f.key) D::Store(dst + i * D::kBytes, S::Colour(src[i], f.palette));
            }
        }
    }
    KeyedRowTail<Kind>(dst, src, x, width, f);
}

// 16-bit direct sources under the flag, two pixels per step: a word equal to the replicated key
// skips both (a key above 0xFFFF matches nothing).
void KeyedPairRow(uint8_t* dst, const uint8_t* src, int width, const MEMIMGDRAW_FRAME& f) {
    int x = 0;
    if (f.key <= 0xFFFF) {
        for (; x + 2 <= width; x += 2) {
            if (MemImg_Load32(src + x * 2) == f.keyReplicated) continue;
            for (int i = x; i < x + 2; ++i) {
                const uint16_t v = MemImg_Load16(src + i * 2);
                if (v != f.key) MemImg_Store16(dst + i * 2, v);
            }
        }
    }
    KeyedRowTail<MEMIMGDRAW_SOURCE_16_DIRECT>(dst, src, x, width, f);
}

// Palette sources under the flag, SSE2: 16 indices compared at once. A block of keys only is
// skipped; otherwise its entries are gathered four (or eight) to a store, merged with the
// destination where the index is the key.
template <int Kind>
void KeyedPaletteRowSse2(uint8_t* dst, const uint8_t* src, int width, const MEMIMGDRAW_FRAME& f) {
    using S = Src<Kind>;
    using D = typename S::Dst;
    constexpr size_t kPerStore = 16 / D::kBytes;
    const uint8_t* palette = f.palette;
    int x = 0;
    if (f.key <= 0xFF) {
        const __m128i key = _mm_set1_epi8(static_cast<char>(f.key));
        for (; x + 16 <= width; x += 16) {
            const __m128i keys = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), key);
            const int bits = _mm_movemask_epi8(keys);
            if (bits == 0xFFFF) continue;
            const uint8_t* in = src + x;
            uint8_t* out = dst + static_cast<ptrdiff_t>(x) * D::kBytes;
            // The byte mask widened to one lane per pixel of each store.
            __m128i masks[16 / kPerStore];
            const __m128i keys16[2] = {_mm_unpacklo_epi8(keys, keys), _mm_unpackhi_epi8(keys, keys)};
            if constexpr (D::kBytes == 4) {
                for (int h = 0; h < 2; ++h) {
                    masks[2 * h] = _mm_unpacklo_epi16(keys16[h], keys16[h]);
                    masks[2 * h + 1] = _mm_unpackhi_epi16(keys16[h], keys16[h]);
                }
            } else {
                masks[0] = keys16[0];
                masks[1] = keys16[1];
            }
            for (size_t i = 0; i < 16; i += kPerStore) {
                __m128i v;
                if constexpr (D::kBytes == 4) {
                    v = _mm_set_epi32(static_cast<int>(S::Colour(in[i + 3], palette)), static_cast<int>(S::Colour(in[i + 2], palette)),
                                      static_cast<int>(S::Colour(in[i + 1], palette)), static_cast<int>(S::Colour(in[i], palette)));
                } else {
                    auto c = [&](size_t k) { return static_cast<short>(S::Colour(in[k], palette)); };
                    v = _mm_set_epi16(c(i + 7), c(i + 6), c(i + 5), c(i + 4), c(i + 3), c(i + 2), c(i + 1), c(i));
                }
                __m128i* at = reinterpret_cast<__m128i*>(out + i * D::kBytes);
                if (bits != 0) {
                    const __m128i m = masks[i / kPerStore];
                    v = _mm_or_si128(_mm_and_si128(m, _mm_loadu_si128(at)), _mm_andnot_si128(m, v));
                }
                _mm_storeu_si128(at, v);
            }
        }
    }
    KeyedRowTail<Kind>(dst, src, x, width, f);
}

// 32- and 16-bit direct sources under the flag, SSE2: 4 or 8 pixels per compare; a block with no
// key pixel is stored whole, one of only key pixels is left, others are merged with the
// destination.
template <int Kind>
void KeyedDirectRowSse2(uint8_t* dst, const uint8_t* src, int width, const MEMIMGDRAW_FRAME& f) {
    constexpr int kPerStep = Kind == MEMIMGDRAW_SOURCE_32_DIRECT ? 4 : 8;
    int x = 0;
    if (Kind == MEMIMGDRAW_SOURCE_32_DIRECT || f.key <= 0xFFFF) {
        const __m128i key = Kind == MEMIMGDRAW_SOURCE_32_DIRECT ? _mm_set1_epi32(static_cast<int>(f.key))
                                                                : _mm_set1_epi16(static_cast<short>(f.key));
        for (; x + kPerStep <= width; x += kPerStep) {
            const int bytes = x * (16 / kPerStep);
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes));
            const __m128i m = Kind == MEMIMGDRAW_SOURCE_32_DIRECT ? _mm_cmpeq_epi32(s, key) : _mm_cmpeq_epi16(s, key);
            const int bits = _mm_movemask_epi8(m);
            if (bits == 0xFFFF) continue;
            __m128i* out = reinterpret_cast<__m128i*>(dst + bytes);
            if (bits == 0) {
                _mm_storeu_si128(out, s);
            } else {
                const __m128i d = _mm_loadu_si128(out);
                _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(m, d), _mm_andnot_si128(m, s)));
            }
        }
    }
    KeyedRowTail<Kind>(dst, src, x, width, f);
}

// The last pixels of a 32-bit alpha row one at a time, from x: sorted by alpha in the per-pixel
// path, R4 for every pixel of a translucent run.
template <bool Sorted>
void AlphaRowTail(uint8_t* dst, const uint8_t* src, int x, int width, const MEMIMGDRAW_FRAME& f) {
    using S = Src<MEMIMGDRAW_SOURCE_32_ALPHA>;
    using D = typename S::Dst;
    using G = Gate<S, ReplaceOp, MEMIMGDRAW_VARIANT_TRANSPARENT, MEMIMGDRAW_PATH_PIXEL>;
    for (; x < width; ++x) {
        if constexpr (Sorted) {
            G::Pixel(f, dst + x * 4, src + x * 4, nullptr);
        } else {
            const uint32_t raw = S::Raw(src + x * 4);
            uint8_t* at = dst + x * 4;
            D::Store(at, ReplaceOp::Alpha<D, false, false>(f, D::Load(at), S::Colour(raw, f.palette), S::Alpha(raw), 0));
        }
    }
}

// 32-bit alpha sources under the flag without tint or blend image, SSE2, four pixels a step:
// alpha 0 leaves the pixel, others take R4 in 16-bit lanes as (d (256 - a) + s a) >> 8, which
// equals floor((256 d + (s - d) a) / 256) and stays below 65536; byte 3 of d is kept. In the
// per-pixel path (Sorted) alpha 255 copies the pixel whole (R1); a translucent run takes R4 for
// every pixel, 255 included (R4 at a = 0 leaves the pixel as well).
template <bool Sorted>
void AlphaRow32Sse2(uint8_t* dst, const uint8_t* src, int width, const MEMIMGDRAW_FRAME& f) {
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm_setzero_si128();
    const __m128i k256 = _mm_set1_epi16(256);
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        const __m128i a = _mm_and_si128(s, alphaMask);
        const __m128i opaque = _mm_cmpeq_epi32(a, alphaMask), clear = _mm_cmpeq_epi32(a, zero);
        const int opaqueBits = _mm_movemask_epi8(opaque), clearBits = _mm_movemask_epi8(clear);
        __m128i* out = reinterpret_cast<__m128i*>(dst + x * 4);
        if (Sorted && opaqueBits == 0xFFFF) {
            _mm_storeu_si128(out, s);
            continue;
        }
        if (clearBits == 0xFFFF) continue;
        const __m128i d = _mm_loadu_si128(out);
        // Each pixel's alpha in its four 16-bit lanes.
        const __m128i a32 = _mm_srli_epi32(s, 24);
        const __m128i a16 = _mm_or_si128(a32, _mm_slli_epi32(a32, 16));
        const __m128i aLo = _mm_shuffle_epi32(a16, _MM_SHUFFLE(1, 1, 0, 0)), aHi = _mm_shuffle_epi32(a16, _MM_SHUFFLE(3, 3, 2, 2));
        auto blendHalf = [&](__m128i sh, __m128i dh, __m128i ah) {
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(dh, _mm_sub_epi16(k256, ah)), _mm_mullo_epi16(sh, ah)), 8);
        };
        const __m128i lo = blendHalf(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), aLo);
        const __m128i hi = blendHalf(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), aHi);
        const __m128i r4 = _mm_or_si128(_mm_andnot_si128(alphaMask, _mm_packus_epi16(lo, hi)), _mm_and_si128(d, alphaMask));
        __m128i r = r4;
        if constexpr (Sorted) r = _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, r4));
        r = _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, r));
        _mm_storeu_si128(out, r);
    }
    AlphaRowTail<Sorted>(dst, src, x, width, f);
}

// The same eight pixels a step (AVX2). The in-lane unpacks and packs of AVX2 keep each pixel in
// its place.
// floor((s - d) a / 256) modulo 256 in 16-bit lanes (see below).
KV_AVX2 inline __m256i AlphaStepAvx2(__m256i s, __m256i d, __m256i a) {
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(s, d), a), 8);
}

// Eight pixels of R4 (with R1 for opaque ones when Sorted), as d + floor((s - d) a / 256): the
// product is taken modulo 65536 in 16-bit lanes, whose bits 8 to 15 are floor((s - d) a / 256)
// modulo 256, and the sum with d is taken modulo 256 in bytes, exact since R4 lies in 0..255.
// Each pixel's alpha is spread over its colour lanes by one byte shuffle per half, with 0 in the
// alpha lane, so the alpha byte of d and the pixels of alpha 0 come out unchanged.
template <bool Sorted>
KV_AVX2 inline __m256i AlphaEightAvx2(__m256i s, __m256i d, __m256i opaque) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i spreadLo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1,  //
                                              3, -1, 3, -1, 3, -1, -1, -1, 7, -1, 7, -1, 7, -1, -1, -1);
    const __m256i spreadHi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1,  //
                                              11, -1, 11, -1, 11, -1, -1, -1, 15, -1, 15, -1, 15, -1, -1, -1);
    const __m256i lo = AlphaStepAvx2(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero), _mm256_shuffle_epi8(s, spreadLo));
    const __m256i hi = AlphaStepAvx2(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero), _mm256_shuffle_epi8(s, spreadHi));
    const __m256i r4 = _mm256_add_epi8(d, _mm256_packus_epi16(lo, hi));
    if constexpr (Sorted) return _mm256_blendv_epi8(r4, s, opaque);
    return r4;
}

template <bool Sorted>
KV_AVX2 inline __attribute__((always_inline)) void AlphaRow32Avx2(uint8_t* dst, const uint8_t* src, int width,
                                                                  const MEMIMGDRAW_FRAME&) {
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u)), zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4));
        const __m256i a = _mm256_and_si256(s, alphaMask);
        const __m256i opaque = _mm256_cmpeq_epi32(a, alphaMask), clear = _mm256_cmpeq_epi32(a, zero);
        const int opaqueBits = _mm256_movemask_epi8(opaque), clearBits = _mm256_movemask_epi8(clear);
        __m256i* out = reinterpret_cast<__m256i*>(dst + x * 4);
        if (Sorted && opaqueBits == -1) {
            _mm256_storeu_si256(out, s);
            continue;
        }
        if (clearBits == -1) continue;
        _mm256_storeu_si256(out, AlphaEightAvx2<Sorted>(s, _mm256_loadu_si256(out), opaque));
    }
    // The last one to seven pixels: masked loads and stores of the lanes in the row. The lanes
    // past it read as 0 (alpha 0) and are never stored.
    if (x < width) {
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + x * 4), lanes);
        const __m256i a = _mm256_and_si256(s, alphaMask);
        const __m256i opaque = _mm256_cmpeq_epi32(a, alphaMask), clear = _mm256_cmpeq_epi32(a, zero);
        if (_mm256_movemask_epi8(clear) == -1) return;
        int* out = reinterpret_cast<int*>(dst + x * 4);
        _mm256_maskstore_epi32(out, lanes, AlphaEightAvx2<Sorted>(s, _mm256_maskload_epi32(out, lanes), opaque));
    }
}

using ALPHA_ROW = void (*)(uint8_t*, const uint8_t*, int, const MEMIMGDRAW_FRAME&);
template <bool Sorted>
ALPHA_ROW AlphaRow32() {
    return Simd_GetLevel() >= SIMD_LEVEL_AVX2 ? &AlphaRow32Avx2<Sorted> : &AlphaRow32Sse2<Sorted>;
}

// The rows in one AVX2 function: small pictures (a line of text) pay no call per row.
KV_AVX2 void AlphaCopy32Avx2(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    for (int y = 0; y < f.height; ++y) AlphaRow32Avx2<true>(f.dst + y * f.dstPitch, f.src + y * f.srcPitch, f.width, f);
}

void AlphaCopy32Fast(const MEMIMGDRAW_FRAME& frame) {
    if (Simd_GetLevel() >= SIMD_LEVEL_AVX2) return AlphaCopy32Avx2(frame);
    const MEMIMGDRAW_FRAME f = frame;
    for (int y = 0; y < f.height; ++y) AlphaRow32Sse2<true>(f.dst + y * f.dstPitch, f.src + y * f.srcPitch, f.width, f);
}

// Plain per-pixel copies (R1 of sources without alpha).
template <int Kind, bool Transparent, int Level>
void PixelCopy(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        if constexpr (!Transparent) {
            CopyRow<Kind>(dst, src, f.width, f.palette);
        } else if constexpr (Src<Kind>::kPalette && Level == MEMIMGDRAW_LEVEL_FAST) {
            KeyedPaletteRowSse2<Kind>(dst, src, f.width, f);
        } else if constexpr (Src<Kind>::kPalette) {
            KeyedPaletteRow<Kind>(dst, src, f.width, f);
        } else if constexpr (Level == MEMIMGDRAW_LEVEL_FAST) {
            KeyedDirectRowSse2<Kind>(dst, src, f.width, f);
        } else if constexpr (Kind == MEMIMGDRAW_SOURCE_16_DIRECT) {
            KeyedPairRow(dst, src, f.width, f);
        } else {
            KeyedRowTail<Kind>(dst, src, 0, f.width, f);
        }
    }
}

// A short run of 32-bit pixels copied in 16-byte steps: below 16 pixels a call to memcpy does
// not pay.
inline void CopyRun32Sse2(uint8_t* dst, const uint8_t* src, int n) {
    int x = 0;
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4)));
    for (; x < n; ++x) MemImg_Store32(dst + x * 4, MemImg_Load32(src + x * 4));
}

// A span of 16 or more 32-bit pixels: the destination stores are aligned to 16 bytes (one
// unaligned store at each end, overlapping the aligned ones) and the loads unaligned. Source and
// destination rows of a sprite are rarely aligned alike, and the C library's copy of a few
// hundred bytes pays for it.
inline void CopySpan32Sse2(uint8_t* dst, const uint8_t* src, int n) {
    const int bytes = n * 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
    int i = 16 - static_cast<int>(reinterpret_cast<uintptr_t>(dst) & 15);
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
    }
    for (; i + 16 <= bytes; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + bytes - 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + bytes - 16)));
}

// Run-table copies without tint or blend image: opaque runs (and translucent runs of sources
// without alpha) are block moves where the stored pixel is the colour; translucent runs of alpha
// sources take R4 for every pixel, whatever its alpha (the run kind stands for the alpha test).
template <int Kind, int Level>
void RunCopy(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    using D = typename S::Dst;
    [[maybe_unused]] const ALPHA_ROW alphaRow = AlphaRow32<false>();
    const uint8_t* runs = f.runs;
    if constexpr (!S::kAlpha && S::kBytes == 4 && D::kBytes == 4 && Level == MEMIMGDRAW_LEVEL_FAST) {
        // Without alpha every run but a transparent one is copied: each row alternates a span of
        // transparent runs to step over with a span of copied runs to copy at once, so each span
        // is summed in a loop of its own. A long span goes to the C library's copy, which moves
        // the widest vectors the processor has.
        using R = MEMIMG_RUN_TABLE;
        for (int y = 0; y < f.height; ++y) {
            const uint8_t* src = f.src + y * f.srcPitch;
            uint8_t* dst = f.dst + y * f.dstPitch;
            uint8_t b = *runs++;
            for (;;) {
                int n = 0;
                for (; R::KindOf(b) == R::TRANSPARENT_RUN; b = *runs++) n += R::LengthOf(b);
                src += n * 4;
                dst += n * 4;
                if (R::IsRowEnd(b)) break;
                n = 0;
                for (; R::KindOf(b) != R::TRANSPARENT_RUN && !R::IsRowEnd(b); b = *runs++) n += R::LengthOf(b);
                if (n >= 16) CopySpan32Sse2(dst, src, n);
                else CopyRun32Sse2(dst, src, n);
                src += n * 4;
                dst += n * 4;
                if (R::IsRowEnd(b)) break;
            }
        }
        return;
    }
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        for (uint8_t b; !MEMIMG_RUN_TABLE::IsRowEnd(b = *runs++);) {
            int n = MEMIMG_RUN_TABLE::LengthOf(b);
            const int kind = MEMIMG_RUN_TABLE::KindOf(b);
            if (kind == 2 && S::kAlpha) {
                if constexpr (Kind == MEMIMGDRAW_SOURCE_32_ALPHA && Level == MEMIMGDRAW_LEVEL_FAST) {
                    (n >= 16 ? alphaRow : &AlphaRow32Sse2<false>)(dst, src, n, f);
                } else if constexpr (S::kAlpha) {
                    for (int i = 0; i < n; ++i) {
                        const uint32_t raw = S::Raw(src + i * S::kBytes);
                        uint8_t* at = dst + i * D::kBytes;
                        D::Store(at, ReplaceOp::Alpha<D, false, false>(f, D::Load(at), S::Colour(raw, f.palette), S::Alpha(raw), 0));
                    }
                }
            } else if (kind != 0) {
                // The copied runs that follow this one (a wide opaque span is several runs of at
                // most 64) are one copy with it.
                for (uint8_t next; !MEMIMG_RUN_TABLE::IsRowEnd(next = *runs) && MEMIMG_RUN_TABLE::KindOf(next) != 0 &&
                                   !(S::kAlpha && MEMIMG_RUN_TABLE::KindOf(next) == 2);
                     ++runs)
                    n += MEMIMG_RUN_TABLE::LengthOf(next);
                if constexpr (S::kBytes == 4 && D::kBytes == 4 && Level == MEMIMGDRAW_LEVEL_FAST) {
                    if (n >= 16) CopySpan32Sse2(dst, src, n);
                    else CopyRun32Sse2(dst, src, n);
                } else {
                    CopyRow<Kind>(dst, src, n, f.palette);
                }
            }
            src += n * S::kBytes;
            dst += n * D::kBytes;
        }
    }
}

// Scaled copies (R1 of sources without alpha). The columns that the accumulator visits are the
// same in every row, so they are worked out once; a row whose source row repeats the previous
// one is, without the transparent test, a copy of the destination row above. Rows wider than the
// map use the stepping loop.
constexpr int kColumnMapMax = 4096;

// One scaled row of 32-bit direct pixels eight a step (AVX2): the source columns of the map
// gathered, key pixels merged back from the destination; returns the pixels done.
template <bool Transparent>
KV_AVX2 int ScaledRow32Avx2(uint8_t* dst, const uint8_t* src, const int32_t* map, int width, uint32_t key) {
    const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(map + x));
        __m256i s = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), at, 1);
        __m256i* out = reinterpret_cast<__m256i*>(dst + x * 4);
        if constexpr (Transparent) {
            const __m256i skip = _mm256_cmpeq_epi32(s, keys);
            const int bits = _mm256_movemask_epi8(skip);
            if (bits == -1) continue;
            if (bits != 0) s = _mm256_blendv_epi8(s, _mm256_loadu_si256(out), skip);
        }
        _mm256_storeu_si256(out, s);
    }
    return x;
}

// The same without the transparent test: four plain loads a step, stored two to a word, beat a
// gather, which costs several cycles a pixel on some processors (a 640x480 picture enlarged to
// 800x600 took 2.3 times as long through gathers on AMD's first Zen).
inline int ScaledRow32Pairs(uint8_t* dst, const uint8_t* src, const int32_t* map, int width) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const uint64_t p0 = MemImg_Load32(src + map[x]), p1 = MemImg_Load32(src + map[x + 1]);
        const uint64_t p2 = MemImg_Load32(src + map[x + 2]), p3 = MemImg_Load32(src + map[x + 3]);
        const uint64_t low = p0 | p1 << 32, high = p2 | p3 << 32;
        std::memcpy(dst + x * 4, &low, 8);
        std::memcpy(dst + x * 4 + 8, &high, 8);
    }
    return x;
}

template <int Kind, bool Transparent, int Level>
void ScaledCopy(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    using D = typename S::Dst;
    constexpr unsigned V = Transparent ? MEMIMGDRAW_VARIANT_TRANSPARENT : 0;
    if (f.width > kColumnMapMax) return ScaledLoop<Kind, ReplaceOp, V>(f);
    constexpr bool kGathers = Kind == MEMIMGDRAW_SOURCE_32_DIRECT && Level == MEMIMGDRAW_LEVEL_FAST;
    // Copies without the transparent test take plain loads instead of gathers.
    const bool pairs = kGathers && !Transparent;
    const bool gather = kGathers && Simd_GetLevel() >= SIMD_LEVEL_AVX2 && !pairs;
    int32_t map[kColumnMapMax];
    int32_t xAcc = f.xPhase;
    ptrdiff_t at = 0;
    for (int x = 0; x < f.width; ++x) {
        map[x] = static_cast<int32_t>(at);
        for (xAcc -= 65536; xAcc <= 0; xAcc += f.xStep) at += f.srcXStride;
    }
    int32_t yAcc = f.yPhase;
    ptrdiff_t srcRow = 0, previousRow = -1;
    for (int y = 0; y < f.height; ++y) {
        uint8_t* dst = f.dst + y * f.dstPitch;
        if (!Transparent && srcRow == previousRow) {
            std::memcpy(dst, dst - f.dstPitch, static_cast<size_t>(f.width) * D::kBytes);
        } else {
            const uint8_t* src = f.src + srcRow;
            int x = 0;
            if constexpr (kGathers) {
                if (gather) x = ScaledRow32Avx2<Transparent>(dst, src, map, f.width, f.key);
                else if (pairs) x = ScaledRow32Pairs(dst, src, map, f.width);
            }
            for (; x < f.width; ++x) {
                const uint32_t raw = S::Raw(src + map[x]);
                if constexpr (Transparent) {
                    if (S::IsKey(raw, f.key)) continue;
                }
                D::Store(dst + x * D::kBytes, S::Colour(raw, f.palette));
            }
        }
        previousRow = srcRow;
        for (yAcc -= 65536; yAcc <= 0; yAcc += f.yStep) srcRow += f.srcPitch;
    }
}

}  // namespace

template <int Path, int Kind, unsigned V>
constexpr MEMIMGDRAW_SPECIAL ReplaceOp::Special(int level, int slot) {
    constexpr bool kPlainCopy = (V & (MEMIMGDRAW_VARIANT_TINT | MEMIMGDRAW_VARIANT_BLEND)) == 0;
    constexpr bool kTransparent = (V & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;
    if (slot != 0 || !kPlainCopy) return {};
    if constexpr (Path == MEMIMGDRAW_PATH_PIXEL && !Src<Kind>::kAlpha) {
        return {level == MEMIMGDRAW_LEVEL_FAST ? &PixelCopy<Kind, kTransparent, MEMIMGDRAW_LEVEL_FAST>
                                               : &PixelCopy<Kind, kTransparent, MEMIMGDRAW_LEVEL_SCALAR>,
                true};
    } else if constexpr (Path == MEMIMGDRAW_PATH_PIXEL && Kind == MEMIMGDRAW_SOURCE_32_ALPHA && kTransparent) {
        if (level == MEMIMGDRAW_LEVEL_FAST) return {&AlphaCopy32Fast, true};
    } else if constexpr (Path == MEMIMGDRAW_PATH_RUNS && kTransparent) {
        return {level == MEMIMGDRAW_LEVEL_FAST ? &RunCopy<Kind, MEMIMGDRAW_LEVEL_FAST> : &RunCopy<Kind, MEMIMGDRAW_LEVEL_SCALAR>, true};
    } else if constexpr (Path == MEMIMGDRAW_PATH_SCALED && !Src<Kind>::kAlpha) {
        return {level == MEMIMGDRAW_LEVEL_FAST ? &ScaledCopy<Kind, kTransparent, MEMIMGDRAW_LEVEL_FAST>
                                               : &ScaledCopy<Kind, kTransparent, MEMIMGDRAW_LEVEL_SCALAR>,
                true};
    }
    return {};
}

}  // namespace memimgdraw

constinit const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawReplaceKernels =
    MemImgDraw_MakeModeKernels<memimgdraw::ReplaceOp>();

constinit const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleReplaceKernels = MemImgDraw_MakeTriangleKernels<memimgdraw::ReplaceOp>();

}  // namespace Kovra
