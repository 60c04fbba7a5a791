// YUV -> BGRA for Theora pictures: the 14-bit fixed-point tables for 4:2:0 (with SSE2 and AVX2
// forms that match them bit for bit) and the per-pixel float formula for every other layout.
#include "Main/Movie/UseCLibOgg.h"

#include "Main/Base/Simd.h"

#include <immintrin.h>

#include <cstring>

namespace Kovra {

namespace {

// clamp covers -512 ... 767; the others are the 1.164, 1.596, 0.391, 0.813 and 2.018 factors in
// 14-bit fixed point (x 16384, truncated).
struct YUV_TABLES {
    uint8_t clampStore[1280];
    int32_t y[256], vToRed[256], uToGreen[256], vToGreen[256], uToBlue[256];
    int built;
};
YUV_TABLES g_Yuv;

inline const uint8_t* Clamp() { return g_Yuv.clampStore + 512; }

inline uint32_t Bgra(int red, int green, int blue) {
    return 0xFF000000u | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | static_cast<uint32_t>(blue);
}

inline void Store(uint8_t* out, uint32_t pixel) { std::memcpy(out, &pixel, 4); }

// One pixel of 4:2:0 at `column` of a row from luma column `left` on.
inline void ConvertPixel420(const uint8_t* y, const uint8_t* u, const uint8_t* v, int left, int column,
                            const uint8_t* clamp, uint8_t* out) {
    const int sx = left + column, cx = sx >> 1;
    const int32_t luma = g_Yuv.y[y[sx]];
    const int32_t green = g_Yuv.uToGreen[u[cx]] + g_Yuv.vToGreen[v[cx]];
    Store(out + column * 4, Bgra(clamp[(luma + g_Yuv.vToRed[v[cx]]) >> 14], clamp[(luma + green) >> 14],
                                 clamp[(luma + g_Yuv.uToBlue[u[cx]]) >> 14]));
}

// One row of 4:2:0 from luma column `left` on; the chroma row is the one under the luma row.
void ConvertRow420(const uint8_t* y, const uint8_t* u, const uint8_t* v, int left, int width, uint8_t* out) {
    const uint8_t* clamp = Clamp();
    int x = 0;
    if (left & 1) ConvertPixel420(y, u, v, left, x++, clamp, out);
    // Pairs of pixels share their chroma.
    for (; x + 1 < width; x += 2) {
        const int sx = left + x, cx = sx >> 1;
        const int32_t red = g_Yuv.vToRed[v[cx]], blue = g_Yuv.uToBlue[u[cx]];
        const int32_t green = g_Yuv.uToGreen[u[cx]] + g_Yuv.vToGreen[v[cx]];
        const int32_t l0 = g_Yuv.y[y[sx]], l1 = g_Yuv.y[y[sx + 1]];
        Store(out + x * 4, Bgra(clamp[(l0 + red) >> 14], clamp[(l0 + green) >> 14], clamp[(l0 + blue) >> 14]));
        Store(out + x * 4 + 4, Bgra(clamp[(l1 + red) >> 14], clamp[(l1 + green) >> 14], clamp[(l1 + blue) >> 14]));
    }
    if (x < width) ConvertPixel420(y, u, v, left, x, clamp, out);
}

// Eight pixels from an even luma column at a time, the same arithmetic as the tables in 32-bit
// lanes: each factor times (sample - offset) through pmaddwd (33062 does not fit 16 bits, so it
// is 16531 + 16531 over a doubled sample), the sums shifted right by 14 arithmetically, and the
// saturating packs clamping to 0 ... 255 as the clamp table does.
void ConvertRow420Sse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int left, int width, uint8_t* out) {
    const uint8_t* clamp = Clamp();
    int x = 0;
    if (left & 1) ConvertPixel420(y, u, v, left, x++, clamp, out);
    const __m128i zero = _mm_setzero_si128();
    const __m128i lumaEven = _mm_set1_epi32(19070), lumaOdd = _mm_set1_epi32(19070 << 16);
    const __m128i green = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-13320) << 16) | (static_cast<uint32_t>(-6406) & 0xFFFF)));
    const __m128i red = _mm_set1_epi16(13074), blue = _mm_set1_epi16(16531);
    const __m128i y16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128), alpha = _mm_set1_epi8(-1);
    for (; x + 8 <= width; x += 8) {
        const int sx = left + x, cx = sx >> 1;
        const __m128i luma = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + sx)), zero), y16);
        int32_t u4, v4;
        std::memcpy(&u4, u + cx, 4);
        std::memcpy(&v4, v + cx, 4);
        const __m128i us = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero), c128);
        const __m128i vs = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero), c128);
        const __m128i r = _mm_madd_epi16(_mm_unpacklo_epi16(vs, vs), red);
        const __m128i g = _mm_madd_epi16(_mm_unpacklo_epi16(us, vs), green);
        const __m128i b = _mm_madd_epi16(_mm_unpacklo_epi16(us, us), blue);
        const __m128i le = _mm_madd_epi16(luma, lumaEven), lo = _mm_madd_epi16(luma, lumaOdd);
        auto channel = [&](__m128i c) {
            const __m128i even = _mm_srai_epi32(_mm_add_epi32(le, c), 14), odd = _mm_srai_epi32(_mm_add_epi32(lo, c), 14);
            const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi32(even, odd), _mm_unpackhi_epi32(even, odd));
            return _mm_packus_epi16(words, words);
        };
        const __m128i bg = _mm_unpacklo_epi8(channel(b), channel(g)), ra = _mm_unpacklo_epi8(channel(r), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 16), _mm_unpackhi_epi16(bg, ra));
    }
    for (; x < width; ++x) ConvertPixel420(y, u, v, left, x, clamp, out);
}

#define KV_AVX2 __attribute__((target("avx2")))

// The chroma terms of eight chroma samples in 32-bit lanes, in order: red, green, blue. Lane i
// serves pixels 2i and 2i + 1, as the luma terms of sixteen pixels are split below.
struct CHROMA_TERMS {
    __m256i channel[3];
};

KV_AVX2 inline CHROMA_TERMS ChromaTerms(const uint8_t* u, const uint8_t* v) {
    // (u - 128, v - 128) word pairs, one per chroma sample, in order.
    const __m128i bytes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
    const __m256i uv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(bytes), _mm256_set1_epi16(128));
    // Each pair times (u factor, v factor); 33062 does not fit 16 bits, so blue is 16531 x u doubled.
    CHROMA_TERMS terms;
    terms.channel[0] = _mm256_madd_epi16(uv, _mm256_set1_epi32(26148 << 16));
    terms.channel[1] = _mm256_madd_epi16(
        uv, _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-13320) << 16) | (static_cast<uint32_t>(-6406) & 0xFFFF))));
    terms.channel[2] = _mm256_slli_epi32(_mm256_madd_epi16(uv, _mm256_set1_epi32(16531)), 1);
    return terms;
}

// One channel of sixteen pixels as words in pixel order: (luma + chroma) >> 14 of the even pixels
// in the low words, of the odd ones in the high words (bits 14 ... 29 of the sum, which hold the
// whole result: it lies within -512 ... 767).
KV_AVX2 inline __m256i Channel16(__m256i evenLuma, __m256i oddLuma, __m256i chroma) {
    return _mm256_blend_epi16(_mm256_srai_epi32(_mm256_add_epi32(evenLuma, chroma), 14),
                              _mm256_slli_epi32(_mm256_add_epi32(oddLuma, chroma), 2), 0xAA);
}

// Sixteen pixels of one row from an even luma column: (19070 x (y - 16) + the chroma term) >> 14
// in 32-bit lanes, clamped to 0 ... 255 by the saturating pack as the clamp table does.
KV_AVX2 inline void ConvertSixteen420(const uint8_t* y, const CHROMA_TERMS& terms, uint8_t* out) {
    const __m256i luma = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))),
                                          _mm256_set1_epi16(16));
    // The even pixels' luma terms and the odd ones', lane i holding pixel 2i or 2i + 1.
    const __m256i even = _mm256_madd_epi16(luma, _mm256_set1_epi32(19070));
    const __m256i odd = _mm256_madd_epi16(luma, _mm256_set1_epi32(19070 << 16));
    // Per 128-bit lane: blue and red bytes, green and alpha bytes, then B G R A per pixel.
    const __m256i blueRed = _mm256_packus_epi16(Channel16(even, odd, terms.channel[2]), Channel16(even, odd, terms.channel[0]));
    const __m256i greenAlpha = _mm256_packus_epi16(Channel16(even, odd, terms.channel[1]), _mm256_set1_epi16(255));
    const __m256i bg = _mm256_unpacklo_epi8(blueRed, greenAlpha), ra = _mm256_unpackhi_epi8(blueRed, greenAlpha);
    // Pixels 0-3 and 8-11, then 4-7 and 12-15, stored a half at a time: a lane-crossing permute
    // costs several times a store on some processors (eight micro-operations on AMD's first Zen).
    const __m256i first = _mm256_unpacklo_epi16(bg, ra), second = _mm256_unpackhi_epi16(bg, ra);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm256_extracti128_si256(first, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm256_extracti128_si256(second, 1));
}

// One or two rows of 4:2:0 over the same chroma row (`y1` null for one), sixteen pixels at a time,
// the chroma terms worked out once for both.
KV_AVX2 void ConvertRows420Avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, int left,
                                int width, uint8_t* out0, uint8_t* out1) {
    const uint8_t* clamp = Clamp();
    int x = 0;
    if (left & 1) {
        ConvertPixel420(y0, u, v, left, x, clamp, out0);
        if (y1) ConvertPixel420(y1, u, v, left, x, clamp, out1);
        ++x;
    }
    for (; x + 16 <= width; x += 16) {
        const int sx = left + x, cx = sx >> 1;
        const CHROMA_TERMS terms = ChromaTerms(u + cx, v + cx);
        ConvertSixteen420(y0 + sx, terms, out0 + x * 4);
        if (y1) ConvertSixteen420(y1 + sx, terms, out1 + x * 4);
    }
    for (; x < width; ++x) {
        ConvertPixel420(y0, u, v, left, x, clamp, out0);
        if (y1) ConvertPixel420(y1, u, v, left, x, clamp, out1);
    }
}

inline int ClampFloat(float value) {
    const int truncated = static_cast<int>(value);
    return truncated < 0 ? 0 : truncated > 255 ? 255 : truncated;
}

}  // namespace

int Movie_Theora_BuildYuvTables() {
    if (g_Yuv.built) return 0;
    for (int i = -512; i < 768; ++i) g_Yuv.clampStore[i + 512] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    for (int i = 0; i < 256; ++i) {
        g_Yuv.y[i] = 19070 * (i - 16);
        g_Yuv.vToRed[i] = 26148 * (i - 128);
        g_Yuv.uToGreen[i] = -6406 * (i - 128);
        g_Yuv.vToGreen[i] = -13320 * (i - 128);
        g_Yuv.uToBlue[i] = 33062 * (i - 128);
    }
    g_Yuv.built = 1;
    return 0;
}

void Movie_Theora_ConvertToBgra(const DECODED_FRAME_SLOT* slot, int left, int top, int width, int height,
                                uint8_t* out, int pitch) {
    const bool layout420 = slot->yWidth == 2 * slot->uvWidth && slot->yHeight == 2 * slot->uvHeight;
    if (layout420 && Simd_GetLevel() >= SIMD_LEVEL_AVX2) {
        // An even luma row and the one below it share their chroma row.
        for (int row = 0; row < height;) {
            const int sy = top + row, cy = sy >> 1;
            const bool pair = (sy & 1) == 0 && row + 1 < height;
            const uint8_t* y0 = slot->y + static_cast<ptrdiff_t>(sy) * slot->yStride;
            uint8_t* out0 = out + static_cast<ptrdiff_t>(row) * pitch;
            ConvertRows420Avx2(y0, pair ? y0 + slot->yStride : nullptr, slot->u + static_cast<ptrdiff_t>(cy) * slot->uvStride,
                               slot->v + static_cast<ptrdiff_t>(cy) * slot->uvStride, left, width, out0,
                               pair ? out0 + pitch : nullptr);
            row += pair ? 2 : 1;
        }
        return;
    }
    if (layout420) {
        auto convertRow = Simd_GetLevel() >= SIMD_LEVEL_SSE2 ? ConvertRow420Sse2 : ConvertRow420;
        for (int row = 0; row < height; ++row) {
            const int sy = top + row, cy = sy >> 1;
            convertRow(slot->y + static_cast<ptrdiff_t>(sy) * slot->yStride,
                          slot->u + static_cast<ptrdiff_t>(cy) * slot->uvStride,
                          slot->v + static_cast<ptrdiff_t>(cy) * slot->uvStride, left, width,
                          out + static_cast<ptrdiff_t>(row) * pitch);
        }
        return;
    }
    // 4:2:2, 4:4:4: the chroma sample under each pixel, in proportion to the planes' sizes.
    for (int row = 0; row < height; ++row) {
        const int sy = top + row, cy = static_cast<int>(static_cast<int64_t>(sy) * slot->uvHeight / slot->yHeight);
        const uint8_t* y = slot->y + static_cast<ptrdiff_t>(sy) * slot->yStride;
        const uint8_t* u = slot->u + static_cast<ptrdiff_t>(cy) * slot->uvStride;
        const uint8_t* v = slot->v + static_cast<ptrdiff_t>(cy) * slot->uvStride;
        uint8_t* line = out + static_cast<ptrdiff_t>(row) * pitch;
        for (int x = 0; x < width; ++x) {
            const int sx = left + x, cx = static_cast<int>(static_cast<int64_t>(sx) * slot->uvWidth / slot->yWidth);
            const float luma = static_cast<float>(y[sx] - 16) * 1.164f;
            const float uf = static_cast<float>(u[cx] - 128), vf = static_cast<float>(v[cx] - 128);
            Store(line + x * 4, Bgra(ClampFloat(luma + 1.596f * vf), ClampFloat(luma - 0.391f * uf - 0.813f * vf),
                                     ClampFloat(luma + 2.018f * uf)));
        }
    }
}

}  // namespace Kovra
