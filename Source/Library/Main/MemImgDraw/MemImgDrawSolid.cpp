// The loops of the constant-colour shapes over each mode's pixel operation, their table, and the
// once-per-call preparation of the colour (tint, complement, parameter scaling). The 32-bit fills
// of the alpha and complement-alpha rules have SSE2 and AVX2 forms that give the same bytes.
#include "Main/MemImgDraw/MemImgDrawSolid.h"

#include "Main/Base/Simd.h"

#include <immintrin.h>

namespace Kovra {

namespace memimgdraw {
namespace {

#define KV_AVX2 __attribute__((target("avx2")))

// The 32-bit interpolation of a fill, several pixels a step: each byte in a 16-bit lane becomes
// (d q + k) >> 8 with q = 256 - p and k = p s on blue, green and red, which is
// floor((256 d + p (s - d)) / 256), and q = 256, k = 0 on byte 3, which keeps it. d q + k is at
// most 256 x 255, so no lane overflows. The pixels past the last whole step take the scalar rule.
struct InterpolateLanes {
    uint16_t q[8], k[8];
    explicit InterpolateLanes(const MEMIMGDRAW_SOLID& s) {
        const uint16_t q3 = static_cast<uint16_t>(256 - s.p);
        for (int i = 0; i < 8; ++i) {
            const int c = i & 3;
            q[i] = c == 3 ? 256 : q3;
            k[i] = c == 3 ? 0 : static_cast<uint16_t>(s.p * static_cast<int>(s.colour >> (8 * c) & 0xFF));
        }
    }
};

int InterpolateRowSse2(const InterpolateLanes& lanes, uint8_t* dst, int width) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.q));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.k)), zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        __m128i* at = reinterpret_cast<__m128i*>(dst + x * 4);
        const __m128i d = _mm_loadu_si128(at);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), q), k), 8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), q), k), 8);
        _mm_storeu_si128(at, _mm_packus_epi16(lo, hi));
    }
    return x;
}

KV_AVX2 int InterpolateRowAvx2(const InterpolateLanes& lanes, uint8_t* dst, int width) {
    const __m256i q = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.q)));
    const __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.k)));
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i* at = reinterpret_cast<__m256i*>(dst + x * 4);
        const __m256i d = _mm256_loadu_si256(at);
        const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), q), k), 8);
        const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), q), k), 8);
        _mm256_storeu_si256(at, _mm256_packus_epi16(lo, hi));
    }
    return x;
}

// The wide form this fill may use: 0 none, else the SIMD level.
int WideLevel() { return MemImgDraw_TableLevel() == MEMIMGDRAW_LEVEL_FAST ? Simd_GetLevel() : SIMD_LEVEL_SCALAR; }

template <class D, int Mode>
void SolidFill(const MEMIMGDRAW_SOLID& s, uint8_t* dst, ptrdiff_t pitch, int width, int height) {
    if constexpr ((Mode == 1 || Mode == 5) && kWide<D>) {
        const int level = WideLevel();
        if (level != SIMD_LEVEL_SCALAR) {
            const InterpolateLanes lanes(s);
            for (int y = 0; y < height; ++y, dst += pitch) {
                int x = level >= SIMD_LEVEL_AVX2 ? InterpolateRowAvx2(lanes, dst, width) : 0;
                x += InterpolateRowSse2(lanes, dst + x * 4, width - x);
                for (; x < width; ++x) SolidStore<D, Mode>(s, dst + x * 4);
            }
            return;
        }
    }
    for (int y = 0; y < height; ++y, dst += pitch) {
        if constexpr (Mode == 0 && !kWide<D>) {
            // Two pixels per 32-bit store; an odd last pixel alone.
            const uint32_t pair = (s.colour & 0xFFFF) | s.colour << 16;
            int x = 0;
            for (; x + 2 <= width; x += 2) MemImg_Store32(dst + x * 2, pair);
            if (x < width) MemImg_Store16(dst + x * 2, static_cast<uint16_t>(s.colour));
        } else {
            for (int x = 0; x < width; ++x) SolidStore<D, Mode>(s, dst + x * D::kBytes);
        }
    }
}

template <class D, int Mode>
void SolidLine(const MEMIMGDRAW_SOLID& s, uint8_t* dst, ptrdiff_t majorStep, ptrdiff_t minorStep, int count, int minor) {
    int error = 0;
    for (int i = 0; i < count; ++i) {
        SolidStore<D, Mode>(s, dst);
        dst += majorStep;
        error += minor;
        if (error >= count) {
            dst += minorStep;
            error -= count;
        }
    }
}

template <class D, int Mode>
void SolidPlot(const MEMIMGDRAW_SOLID& s, uint8_t* dst) {
    SolidStore<D, Mode>(s, dst);
}

template <class D, int Mode>
void SolidSpan(const MEMIMGDRAW_SOLID& s, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) SolidStore<D, Mode>(s, dst + x * s.pixelBytes);
}

template <class D, int Mode>
constexpr MEMIMGDRAW_SOLID_OPS kOps = {&SolidFill<D, Mode>, &SolidLine<D, Mode>, &SolidPlot<D, Mode>, &SolidSpan<D, Mode>};

template <class D, int... Mode>
constexpr const MEMIMGDRAW_SOLID_OPS* kModeOps[] = {&kOps<D, Mode>...};

// [16-bit, 32-bit][mode table index].
constexpr const MEMIMGDRAW_SOLID_OPS* const* kSolidTable[2] = {kModeOps<Dst16, 0, 1, 2, 3, 4, 5, 6>,
                                                               kModeOps<Dst32, 0, 1, 2, 3, 4, 5, 6>};
static_assert(sizeof kModeOps<Dst32, 0, 1, 2, 3, 4, 5, 6> / sizeof(void*) == MEMIMGDRAW_MODE_COUNT, "one rule per mode");

// A constant colour's tint: each channel floor(c b / 256), byte 3 of a 32-bit colour kept.
template <class D>
uint32_t TintConstant(uint32_t colour, uint32_t bright) {
    const int b[3] = {static_cast<int>(bright & 0xFF), static_cast<int>(bright >> 8 & 0xFF), static_cast<int>(bright >> 16 & 0xFF)};
    return D::PerChannel(colour, colour, [&](int, int c, int ch) { return c * b[ch] >> 8; });
}

template <class D>
void PrepareColour(uint32_t colour, int mode, bool tint, MEMIMGDRAW_SOLID* solid) {
    const SOFT_DRAW_STATE& state = g_SoftDrawState;
    if (tint && (state.brightColor & 0xFFFFFF) != 0xFFFFFF) colour = TintConstant<D>(colour, state.brightColor);
    if constexpr (!kWide<D>) colour &= 0xFFFF;
    if (mode == 5) {
        // The complement of the (tinted) colour: 255 - c, or the field's maximum - f.
        colour = D::PerChannel(colour, colour, [](int, int c, int ch) { return ChannelMax<D>(ch) - c; });
    }
    solid->colour = colour;
    solid->redBlueP = (colour & 0xFF00FFu) * static_cast<uint32_t>(solid->p);
    solid->greenP = (colour & 0xFF00u) * static_cast<uint32_t>(solid->p);
    const int32_t* row = state.mul[solid->p];
    solid->scaled = D::PerChannel(0, colour, [&](int, int c, int) { return row[c]; });
}

}  // namespace
}  // namespace memimgdraw

const MEMIMGDRAW_SOLID_OPS* MemImgDraw_PrepareSolid(const MEMIMG* destination, uint32_t colour, MEMIMGDRAW_SOLID* solid,
                                                    bool tint) {
    using namespace memimgdraw;
    const MEMIMG_BODY* body = destination->body;
    const int kind = body->colorKind;
    if (kind != MEMIMG_COLOR_KIND_RGB565 && kind != MEMIMG_COLOR_KIND_XRGB8888) return nullptr;
    const uint32_t mode = g_SoftDrawState.blendMode;
    int index = MemImgDraw_ModeIndex(mode);
    if (index < 0) return nullptr;
    const int p = g_SoftDrawState.blendParameter;
    if (p == 0 && (mode == BLENDING_ALPHA || mode == BLENDING_ADD || mode == BLENDING_SUBTRACT)) return nullptr;
    if (mode == BLENDING_ALPHA && p == 255) index = 0;
    solid->p = p;
    solid->diffRow = SoftDiffRow(p);
    solid->pixelBytes = body->format->bytesPerPixel;
    const bool wide = kind == MEMIMG_COLOR_KIND_XRGB8888;
    if (wide) PrepareColour<Dst32>(colour, index, tint, solid);
    else PrepareColour<Dst16>(colour, index, tint, solid);
    return kSolidTable[wide ? 1 : 0][index];
}

}  // namespace Kovra
