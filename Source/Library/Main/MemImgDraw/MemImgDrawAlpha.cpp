// Blend mode 1, alpha: each channel moves from d towards x (the source value, or P[c][s] when
// tinted) by a fraction set by the parameter p:
//   A1 opaque:                  32-bit d + floor((x - d) p / 256); 16-bit d + S[p][x - d]
//   A2 opaque, blend image:     d + floor((x - d) p T / 65536)
//   A3 alpha:                   d + floor((x - d) p a / 65536)
//   A4 alpha and blend image:   d + floor((x - d) p T a / 2^24)
// p = 255 is drawn by the replace kernels and p = 0 draws nothing. The plain blit's per-pixel
// path has two loops of its own for sources without alpha, tint or blend image: at p = 128 the
// halving (floor(s / 2) + floor(d / 2) per channel, byte 3 of a 32-bit pixel cleared), and for
// 16-bit images at every other p the 6-bit table (each field X[p / 4][s][d]). Those two loops
// compare 16-bit pixels with the key's low 16 bits and indices with its low 8 bits.
// Blend mode 10, complement-alpha, takes the same four steps towards the complemented source
// (m - s, m the channel's maximum; tinted after complementing), with no special loops and no
// parameter shortcuts.
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/MemImgDraw/MemImgDrawSimd.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"

#include <type_traits>

namespace Kovra {

namespace memimgdraw {
namespace {

constexpr int kSlotHalving = 1;
constexpr int kSlotTable6 = 2;

template <bool Complement>
struct TowardOp : ModeOpDefaults<TowardOp<Complement>> {
    template <bool Tint, class D>
    static int Target(const MEMIMGDRAW_FRAME& f, int s, int c) {
        if constexpr (Complement) s = ChannelMax<D>(c) - s;
        return Tinted<Tint>(f, s, c);
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int t) {
        return D::PerChannel(d, s, [&](int dc, int sc, int c) {
            const int x = Target<Tint, D>(f, sc, c);
            if constexpr (Blend) return dc + ((x - dc) * f.p * t >> 16);
            else return Toward<D>(dc, x, f.p, f.diffRow);
        });
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Alpha(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        return D::PerChannel(d, s, [&](int dc, int sc, int c) {
            const int diff = Target<Tint, D>(f, sc, c) - dc;
            // (x - d) p T a reaches 255^4 in magnitude.
            if constexpr (Blend) return dc + static_cast<int>(int64_t{diff} * f.p * t * a >> 24);
            else return dc + (diff * f.p * a >> 16);
        });
    }

    static int Shortcut(int p, int) {
        if (Complement) return 0;
        if (p == 255) return MEMIMGDRAW_SHORTCUT_REPLACE;
        if (p == 0) return MEMIMGDRAW_SHORTCUT_NOTHING;
        return p == 128 ? kSlotHalving : kSlotTable6;
    }

    template <int Path, int Kind, unsigned V>
    static constexpr MEMIMGDRAW_SPECIAL Special(int level, int slot);
};

// The key test of the halving and 6-bit-table loops: 32-bit pixels whole, 16-bit pixels against
// the key's low 16 bits, indices against its low 8 bits.
template <int Kind>
uint32_t LoopKey(uint32_t key) {
    if constexpr (Src<Kind>::kPalette) return key & 0xFF;
    else if constexpr (Kind == MEMIMGDRAW_SOURCE_16_DIRECT) return key & 0xFFFF;
    else return key;
}

uint32_t Halve32(uint32_t s, uint32_t d) { return (s >> 1 & 0x007F7F7Fu) + (d >> 1 & 0x007F7F7Fu); }
uint32_t Halve16(uint32_t s, uint32_t d) { return (s >> 1 & 0x7BEFu) + (d >> 1 & 0x7BEFu); }

// Plain per-pixel loop of the halving (p = 128). 16-bit direct rows go two pixels per 32-bit word
// when neither is transparent; the mask also drops the bit that the shift moves across halves.
template <int Kind, bool Transparent>
void HalvingLoop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    using D = typename S::Dst;
    const uint32_t key = LoopKey<Kind>(f.key);
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        int x = 0;
        if constexpr (Kind == MEMIMGDRAW_SOURCE_16_DIRECT) {
            for (; x + 2 <= f.width; x += 2) {
                const uint32_t s2 = MemImg_Load32(src + x * 2);
                if (Transparent && ((s2 & 0xFFFF) == key || s2 >> 16 == key)) {
                    for (int i = x; i < x + 2; ++i) {
                        const uint32_t s = MemImg_Load16(src + i * 2);
                        if (s != key) MemImg_Store16(dst + i * 2, static_cast<uint16_t>(Halve16(s, MemImg_Load16(dst + i * 2))));
                    }
                    continue;
                }
                MemImg_Store32(dst + x * 2, (s2 >> 1 & 0x7BEF7BEFu) + (MemImg_Load32(dst + x * 2) >> 1 & 0x7BEF7BEFu));
            }
        }
        for (; x < f.width; ++x) {
            const uint32_t raw = S::Raw(src + x * S::kBytes);
            if (Transparent && raw == key) continue;
            uint8_t* at = dst + x * D::kBytes;
            const uint32_t s = S::Colour(raw, f.palette);
            if constexpr (D::kBytes == 4) D::Store(at, Halve32(s, D::Load(at)));
            else D::Store(at, Halve16(s, D::Load(at)));
        }
    }
}

// Plain per-pixel loop of 16-bit sources through the 6-bit table page of p / 4, indexed
// [source field][destination field].
template <int Kind, bool Transparent>
void Table6Loop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    const uint32_t key = LoopKey<Kind>(f.key);
    const uint8_t* page = f.blend6Page;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        for (int x = 0; x < f.width; ++x) {
            const uint32_t raw = S::Raw(src + x * S::kBytes);
            if (Transparent && raw == key) continue;
            uint8_t* at = dst + x * 2;
            const uint32_t v = Dst16::PerChannel(Dst16::Load(at), S::Colour(raw, f.palette),
                                                 [&](int dc, int sc, int) { return page[sc * 64 + dc]; });
            Dst16::Store(at, v);
        }
    }
}

// The halving four 32-bit pixels a step (SSE2).
struct HalveVec : simd::VecBase {
    using VecBase::VecBase;
    template <int Kind>
    static uint32_t Key(const MEMIMGDRAW_FRAME& f) {
        return LoopKey<Kind>(f.key);
    }
    uint32_t One(uint32_t s, uint32_t d) const { return Halve32(s, d); }
    __m128i Apply(__m128i s, __m128i d) const {
        const __m128i m = _mm_set1_epi32(0x007F7F7F);
        return _mm_add_epi32(_mm_and_si128(_mm_srli_epi32(s, 1), m), _mm_and_si128(_mm_srli_epi32(d, 1), m));
    }
};

template <bool Complement>
template <int Path, int Kind, unsigned V>
constexpr MEMIMGDRAW_SPECIAL TowardOp<Complement>::Special(int level, int slot) {
    if (level == MEMIMGDRAW_LEVEL_FAST) {
        MEMIMGDRAW_SPECIAL vector{};
        if (slot == 0) vector = simd::VectorKernel<simd::TowardVec<TowardOp, Complement ? 1 : 0>, Path, Kind, V>();
        if (!Complement && slot == kSlotHalving) vector = simd::VectorKernel<HalveVec, Path, Kind, V>(false);
        if (vector.set) return vector;
    }
    if (Complement) return {};
    constexpr bool kPlain = (V & (MEMIMGDRAW_VARIANT_TINT | MEMIMGDRAW_VARIANT_BLEND)) == 0;
    constexpr bool kTransparent = (V & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;
    if constexpr (Path == MEMIMGDRAW_PATH_PIXEL && kPlain && !Src<Kind>::kAlpha) {
        if (slot == kSlotHalving) return {&HalvingLoop<Kind, kTransparent>, true};
        if constexpr (Kind == MEMIMGDRAW_SOURCE_16_DIRECT || Kind == MEMIMGDRAW_SOURCE_16_PALETTE) {
            if (slot == kSlotTable6) return {&Table6Loop<Kind, kTransparent>, true};
        }
    }
    return {};
}

}  // namespace
}  // namespace memimgdraw

constinit const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawAlphaKernels = MemImgDraw_MakeModeKernels<memimgdraw::TowardOp<false>>();
constinit const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawComplementAlphaKernels =
    MemImgDraw_MakeModeKernels<memimgdraw::TowardOp<true>>();

constinit const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleAlphaKernels = MemImgDraw_MakeTriangleKernels<memimgdraw::TowardOp<false>>();
constinit const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleComplementAlphaKernels = MemImgDraw_MakeTriangleKernels<memimgdraw::TowardOp<true>>();

}  // namespace Kovra
