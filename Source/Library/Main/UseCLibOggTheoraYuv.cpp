// YUV -> BGRA for Theora pictures: the 14-bit fixed-point tables for 4:2:0 and the per-pixel float
// formula for every other layout.
#include "Main/UseCLibOgg.h"

#include "Main/Simd.h"

#include <emmintrin.h>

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
    if (slot->yWidth == 2 * slot->uvWidth && slot->yHeight == 2 * slot->uvHeight) {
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
