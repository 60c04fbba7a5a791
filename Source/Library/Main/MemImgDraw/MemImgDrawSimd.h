// SSE2 forms of the blend modes' hottest kernels: 32-bit direct and palette sources without tint
// or blend image, on the plain blit's per-pixel and run-table paths, four pixels a step; the
// steps that have one take eight 32-bit direct pixels a step with AVX2 when the processor has it.
// Each vector step gives the bits of the mode's scalar step, which also finishes every row's last
// pixels; a key pixel leaves its destination pixel as it was.
#pragma once

#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/Base/Simd.h"

#include <immintrin.h>

#define KV_SIMD_AVX2 __attribute__((target("avx2")))

namespace Kovra::memimgdraw::simd {

// Bytes of four pixels as 16-bit lanes: Lo pixels 0-1, Hi pixels 2-3 (_mm_packus_epi16 joins them).
inline __m128i Lo(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline __m128i Hi(__m128i v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }

// One weight in the lanes of channels 0-2 and another in the lanes of byte 3.
inline __m128i ChannelLanes(int channels, int byte3) {
    const short c = static_cast<short>(channels), b = static_cast<short>(byte3);
    return _mm_set_epi16(b, c, c, c, b, c, c, c);
}

// (x w + d (256 - w)) >> 8 per lane, which is floor((256 d + (x - d) w) / 256) and, for w up to
// 256, below 65536. rest holds 256 - w.
inline __m128i Mix(__m128i x, __m128i d, __m128i w, __m128i rest) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(x, w), _mm_mullo_epi16(d, rest)), 8);
}

// floor(v / 255) for v up to 65025: (v 0x8081) >> 23, the product table's entry for v = x y.
inline __m128i Div255(__m128i v) { return _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(static_cast<short>(0x8081))), 7); }

// Lane forms of the shared 32-bit steps of MemImgDrawKernel.h.
inline __m128i PackedAdd32(__m128i d, __m128i s, bool merged) {
    const __m128i mask = _mm_set1_epi32(0x00FEFEFF), carries = _mm_set1_epi32(0x01010100);
    const __m128i t = _mm_add_epi32(_mm_and_si128(d, mask), _mm_and_si128(s, mask));
    const __m128i c = _mm_and_si128(t, carries);
    const __m128i r = _mm_or_si128(t, _mm_sub_epi32(c, _mm_srli_epi32(c, 8)));
    return merged ? _mm_or_si128(r, _mm_and_si128(_mm_or_si128(d, s), _mm_set1_epi32(0x00010100))) : r;
}
inline __m128i PackedSub32(__m128i d, __m128i s) {
    const __m128i guards = _mm_set1_epi32(0x01010100);
    const __m128i u = _mm_sub_epi32(_mm_or_si128(d, guards), _mm_and_si128(s, _mm_set1_epi32(static_cast<int>(0xFEFEFEFFu))));
    const __m128i c = _mm_and_si128(u, guards);
    return _mm_and_si128(u, _mm_sub_epi32(c, _mm_srli_epi32(c, 8)));
}

// The same eight pixels a step (AVX2; the in-lane unpacks and packs keep each pixel in its place).
KV_SIMD_AVX2 inline __m256i Lo(__m256i v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
KV_SIMD_AVX2 inline __m256i Hi(__m256i v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
KV_SIMD_AVX2 inline __m256i Wide(__m128i v) { return _mm256_broadcastsi128_si256(v); }
KV_SIMD_AVX2 inline __m256i Mix(__m256i x, __m256i d, __m256i w, __m256i rest) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, w), _mm256_mullo_epi16(d, rest)), 8);
}
KV_SIMD_AVX2 inline __m256i Div255(__m256i v) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(v, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}
KV_SIMD_AVX2 inline __m256i PackedAdd32(__m256i d, __m256i s) {
    const __m256i mask = _mm256_set1_epi32(0x00FEFEFF), carries = _mm256_set1_epi32(0x01010100);
    const __m256i t = _mm256_add_epi32(_mm256_and_si256(d, mask), _mm256_and_si256(s, mask));
    const __m256i c = _mm256_and_si256(t, carries);
    const __m256i r = _mm256_or_si256(t, _mm256_sub_epi32(c, _mm256_srli_epi32(c, 8)));
    return _mm256_or_si256(r, _mm256_and_si256(_mm256_or_si256(d, s), _mm256_set1_epi32(0x00010100)));
}
KV_SIMD_AVX2 inline __m256i PackedSub32(__m256i d, __m256i s) {
    const __m256i guards = _mm256_set1_epi32(0x01010100);
    const __m256i u = _mm256_sub_epi32(_mm256_or_si256(d, guards), _mm256_and_si256(s, _mm256_set1_epi32(static_cast<int>(0xFEFEFEFFu))));
    const __m256i c = _mm256_and_si256(u, guards);
    return _mm256_and_si256(u, _mm256_sub_epi32(c, _mm256_srli_epi32(c, 8)));
}

// The four source pixels as stored (palette sources: their indices in 32-bit lanes), and their
// colours.
template <int Kind>
__m128i Raw4(const uint8_t* src) {
    if constexpr (Src<Kind>::kPalette) return _mm_set_epi32(src[3], src[2], src[1], src[0]);
    else return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
}
template <int Kind>
__m128i Colours4(const uint8_t* src, __m128i raw, const uint8_t* palette) {
    using S = Src<Kind>;
    if constexpr (S::kPalette) {
        return _mm_set_epi32(static_cast<int>(S::Colour(src[3], palette)), static_cast<int>(S::Colour(src[2], palette)),
                             static_cast<int>(S::Colour(src[1], palette)), static_cast<int>(S::Colour(src[0], palette)));
    } else {
        return raw;
    }
}

// One row: Vec::Apply works four pixels, Vec::One one pixel; pixels equal to key are left alone
// when Transparent.
template <int Kind, class Vec, bool Transparent>
void Row(const Vec& v, uint8_t* dst, const uint8_t* src, int width, uint32_t key, const uint8_t* palette, int x = 0) {
    using S = Src<Kind>;
    const __m128i keys = _mm_set1_epi32(static_cast<int>(key));
    for (; x + 4 <= width; x += 4) {
        const uint8_t* in = src + x * S::kBytes;
        const __m128i raw = Raw4<Kind>(in);
        __m128i skip = _mm_setzero_si128();
        if constexpr (Transparent) {
            skip = _mm_cmpeq_epi32(raw, keys);
            if (_mm_movemask_epi8(skip) == 0xFFFF) continue;
        }
        __m128i* out = reinterpret_cast<__m128i*>(dst + x * 4);
        const __m128i d = _mm_loadu_si128(out);
        __m128i r = v.Apply(Colours4<Kind>(in, raw, palette), d);
        if constexpr (Transparent) r = _mm_or_si128(_mm_and_si128(skip, d), _mm_andnot_si128(skip, r));
        _mm_storeu_si128(out, r);
    }
    for (; x < width; ++x) {
        const uint32_t raw = S::Raw(src + x * S::kBytes);
        if (Transparent && raw == key) continue;
        uint8_t* at = dst + x * 4;
        MemImg_Store32(at, v.One(S::Colour(raw, palette), MemImg_Load32(at)));
    }
}

// Vec::Apply256 works eight pixels with AVX2, where a step has that form.
template <class Vec, int Kind>
constexpr bool kHasAvx2 = Kind == MEMIMGDRAW_SOURCE_32_DIRECT && requires(const Vec& v, __m256i x) { v.Apply256(x, x); };

// The first pixels of a row of 32-bit direct pixels eight a step (AVX2); returns how many.
template <class Vec, bool Transparent>
KV_SIMD_AVX2 int RowAvx2(const Vec& v, uint8_t* dst, const uint8_t* src, int width, uint32_t key) {
    const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4));
        __m256i skip = _mm256_setzero_si256();
        if constexpr (Transparent) {
            skip = _mm256_cmpeq_epi32(s, keys);
            if (_mm256_movemask_epi8(skip) == -1) continue;
        }
        __m256i* out = reinterpret_cast<__m256i*>(dst + x * 4);
        const __m256i d = _mm256_loadu_si256(out);
        __m256i r = v.Apply256(s, d);
        if constexpr (Transparent) r = _mm256_blendv_epi8(r, d, skip);
        _mm256_storeu_si256(out, r);
    }
    return x;
}

// A row from its first pixel: with AVX2 where the step and the processor have it, then SSE2.
template <int Kind, class Vec, bool Transparent>
void WideRow(const Vec& v, bool avx2, uint8_t* dst, const uint8_t* src, int width, uint32_t key, const uint8_t* palette) {
    int x = 0;
    if constexpr (kHasAvx2<Vec, Kind>) {
        if (avx2) x = RowAvx2<Vec, Transparent>(v, dst, src, width, key);
    }
    Row<Kind, Vec, Transparent>(v, dst, src, width, key, palette, x);
}

// The plain blit's per-pixel path. Vec::Key gives the value the loop compares pixels with.
template <int Kind, class Vec, bool Transparent>
void PixelKernel(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    const Vec v(f);
    const uint32_t key = Vec::template Key<Kind>(f);
    const bool avx2 = Simd_GetLevel() >= SIMD_LEVEL_AVX2;
    for (int y = 0; y < f.height; ++y)
        WideRow<Kind, Vec, Transparent>(v, avx2, f.dst + y * f.dstPitch, f.src + y * f.srcPitch, f.width, key, f.palette);
}

// The run-table path of a source without alpha: every run that is not transparent is drawn whole.
template <int Kind, class Vec>
void RunKernel(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    const Vec v(f);
    const bool avx2 = Simd_GetLevel() >= SIMD_LEVEL_AVX2;
    const uint8_t* runs = f.runs;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        for (uint8_t b; !MEMIMG_RUN_TABLE::IsRowEnd(b = *runs++);) {
            const int n = MEMIMG_RUN_TABLE::LengthOf(b);
            if (MEMIMG_RUN_TABLE::KindOf(b) != 0) WideRow<Kind, Vec, false>(v, avx2 && n >= 16, dst, src, n, 0, f.palette);
            src += n * S::kBytes;
            dst += n * 4;
        }
    }
}

// The vector kernel of Vec for a table entry: 32-bit direct and palette sources without tint or
// blend image on the per-pixel path and, when runsToo, the run-table path; unset elsewhere.
template <class Vec, int Path, int Kind, unsigned V>
constexpr MEMIMGDRAW_SPECIAL VectorKernel(bool runsToo = true) {
    constexpr bool kPlain = (V & (MEMIMGDRAW_VARIANT_TINT | MEMIMGDRAW_VARIANT_BLEND)) == 0;
    constexpr bool kTransparent = (V & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;
    if constexpr (kPlain && (Kind == MEMIMGDRAW_SOURCE_32_DIRECT || Kind == MEMIMGDRAW_SOURCE_32_PALETTE)) {
        if constexpr (Path == MEMIMGDRAW_PATH_PIXEL) return {&PixelKernel<Kind, Vec, kTransparent>, true};
        else if constexpr (Path == MEMIMGDRAW_PATH_RUNS && kTransparent) {
            if (runsToo) return {&RunKernel<Kind, Vec>, true};
        }
    }
    return {};
}

// The base of the vector steps: the frame, its parameter lanes and the loop's key (the whole
// transparent colour).
struct VecBase {
    const MEMIMGDRAW_FRAME& f;
    explicit VecBase(const MEMIMGDRAW_FRAME& frame) : f(frame) {}
    template <int Kind>
    static uint32_t Key(const MEMIMGDRAW_FRAME& f) {
        return f.key;
    }
};

// A channel moved towards x by p, byte 3 kept, for x the source (Target 0), its complement 255 - s
// (1) or its product with the destination floor(s d / 256) (2). One: Op's opaque form.
template <class Op, int Target>
struct TowardVec : VecBase {
    __m128i w, rest;
    explicit TowardVec(const MEMIMGDRAW_FRAME& frame)
        : VecBase(frame), w(ChannelLanes(frame.p, 0)), rest(ChannelLanes(256 - frame.p, 256)) {}
    uint32_t One(uint32_t s, uint32_t d) const { return Op::template Opaque<Dst32, false, false>(f, d, s, 0); }
    __m128i Apply(__m128i s, __m128i d) const {
        if constexpr (Target == 1) s = _mm_xor_si128(s, _mm_set1_epi32(0x00FFFFFF));
        const __m128i dl = Lo(d), dh = Hi(d);
        __m128i xl = Lo(s), xh = Hi(s);
        if constexpr (Target == 2) {
            xl = _mm_srli_epi16(_mm_mullo_epi16(xl, dl), 8);
            xh = _mm_srli_epi16(_mm_mullo_epi16(xh, dh), 8);
        }
        return _mm_packus_epi16(Mix(xl, dl, w, rest), Mix(xh, dh, w, rest));
    }
    KV_SIMD_AVX2 __m256i Apply256(__m256i s, __m256i d) const {
        if constexpr (Target == 1) s = _mm256_xor_si256(s, _mm256_set1_epi32(0x00FFFFFF));
        const __m256i dl = Lo(d), dh = Hi(d), w2 = Wide(w), rest2 = Wide(rest);
        __m256i xl = Lo(s), xh = Hi(s);
        if constexpr (Target == 2) {
            xl = _mm256_srli_epi16(_mm256_mullo_epi16(xl, dl), 8);
            xh = _mm256_srli_epi16(_mm256_mullo_epi16(xh, dh), 8);
        }
        return _mm256_packus_epi16(Mix(xl, dl, w2, rest2), Mix(xh, dh, w2, rest2));
    }
};

// Each channel floor(s d / 256), byte 3 kept. One: Op's opaque form.
template <class Op>
struct ModulateVec : VecBase {
    using VecBase::VecBase;
    uint32_t One(uint32_t s, uint32_t d) const { return Op::template Opaque<Dst32, false, false>(f, d, s, 0); }
    __m128i Apply(__m128i s, __m128i d) const {
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(Lo(s), Lo(d)), 8), hi = _mm_srli_epi16(_mm_mullo_epi16(Hi(s), Hi(d)), 8);
        const __m128i byte3 = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        return _mm_or_si128(_mm_andnot_si128(byte3, _mm_packus_epi16(lo, hi)), _mm_and_si128(byte3, d));
    }
};

// The add (Subtract false) or subtract blend's packed step with the amount P[p][s] per channel
// (byte 3 of the amount 0). One: Op's opaque form.
template <class Op, bool Subtract>
struct AmountVec : VecBase {
    __m128i w;
    explicit AmountVec(const MEMIMGDRAW_FRAME& frame) : VecBase(frame), w(ChannelLanes(frame.p, 0)) {}
    uint32_t One(uint32_t s, uint32_t d) const { return Op::template Opaque<Dst32, false, false>(f, d, s, 0); }
    __m128i Apply(__m128i s, __m128i d) const {
        const __m128i amount = _mm_packus_epi16(Div255(_mm_mullo_epi16(Lo(s), w)), Div255(_mm_mullo_epi16(Hi(s), w)));
        if constexpr (Subtract) return PackedSub32(d, amount);
        else return PackedAdd32(d, amount, true);
    }
    KV_SIMD_AVX2 __m256i Apply256(__m256i s, __m256i d) const {
        const __m256i w2 = Wide(w);
        const __m256i amount = _mm256_packus_epi16(Div255(_mm256_mullo_epi16(Lo(s), w2)), Div255(_mm256_mullo_epi16(Hi(s), w2)));
        if constexpr (Subtract) return PackedSub32(d, amount);
        else return PackedAdd32(d, amount);
    }
};

}  // namespace Kovra::memimgdraw::simd

#undef KV_SIMD_AVX2
