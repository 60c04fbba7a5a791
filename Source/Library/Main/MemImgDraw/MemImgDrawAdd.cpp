// Blend mode 2, add: each channel of the source is scaled (by p through the product table, and
// by the tint, the threshold T and the alpha a where they apply) and added to the destination in
// one packed addition that saturates each channel: the lowest bits of green and red (32-bit
// mask 0x00FEFEFF, 16-bit 0xF7DF) catch the carries from below and are ORed back from the two
// operands (the merged add); byte 3 of a 32-bit result is the red carry.
// At p = 255 the plain blit's per-pixel path adds sources without alpha, tint or blend image
// unscaled: with the MMX flag byte by byte with saturation (byte 3 too), otherwise with the plain
// packed add (the operands' lowest bits lost); 16-bit rows two pixels per 32-bit addition, the
// first pixel's red carry passing into the second's blue. p = 0 draws nothing.
#include "Main/MemImgDraw/MemImgDrawAmount.h"
#include "Main/MemImgDraw/MemImgDrawSimd.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"

namespace Kovra {

namespace memimgdraw {
namespace {

constexpr int kSlotSaturating = 1;  // p = 255, MMX flag 1
constexpr int kSlotPacked = 2;      // p = 255, MMX flag not 1

uint32_t SaturatingAdd(uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        const uint32_t v = (s >> i & 0xFF) + (d >> i & 0xFF);
        out |= (v > 255 ? 255 : v) << i;
    }
    return out;
}

// Two 16-bit pixels in one word (the first in the low half); the carry out of the addition is
// the second pixel's red overflow.
uint32_t PairedAdd(uint32_t s2, uint32_t d2) {
    const uint64_t sum = uint64_t{s2 & 0xF7DEF7DFu} + (d2 & 0xF7DEF7DFu);
    const uint32_t k = static_cast<uint32_t>(sum), q = static_cast<uint32_t>(sum >> 32), c = k & 0x08210820u;
    return k | (c - ((c >> 5) | q << 27));
}

struct AddOp : ModeOpDefaults<AddOp> {
    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int t) {
        return PackedAdd<D>(d, Amount::Opaque<D, Blend, Tint>(f, s, t));
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Alpha(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        return PackedAdd<D>(d, Amount::Alpha<D, Blend, Tint>(f, s, a, t));
    }

    static int Shortcut(int p, int mmx) {
        if (p == 0) return MEMIMGDRAW_SHORTCUT_NOTHING;
        if (p == 255) return mmx == 1 ? kSlotSaturating : kSlotPacked;
        return 0;
    }

    template <int Path, int Kind, unsigned V>
    static constexpr MEMIMGDRAW_SPECIAL Special(int level, int slot);
};

// The p = 255 loops of 32-bit sources without alpha: one pixel per step (the per-pixel results
// do not depend on how the row is grouped).
template <int Kind, bool Transparent, bool Saturating>
void Full32Loop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        for (int x = 0; x < f.width; ++x) {
            const uint32_t raw = S::Raw(src + x * S::kBytes);
            if (Transparent && S::IsKey(raw, f.key)) continue;
            const uint32_t s = S::Colour(raw, f.palette), d = MemImg_Load32(dst + x * 4);
            MemImg_Store32(dst + x * 4, Saturating ? SaturatingAdd(s, d) : PlainPackedAdd32(d, s));
        }
    }
}

// The single and paired 16-bit forms of the p = 255 loop.
struct Add16 {
    static uint32_t Single(uint32_t s, uint32_t d) { return PlainPackedAdd16(d, s); }
    static uint32_t Pair(uint32_t s2, uint32_t d2) { return PairedAdd(s2, d2); }
};

// The p = 255 loops four pixels a step (SSE2): bytes added with saturation, or the plain packed add.
template <bool Saturating>
struct FullAddVec : simd::VecBase {
    using VecBase::VecBase;
    uint32_t One(uint32_t s, uint32_t d) const { return Saturating ? SaturatingAdd(s, d) : PlainPackedAdd32(d, s); }
    __m128i Apply(__m128i s, __m128i d) const { return Saturating ? _mm_adds_epu8(s, d) : simd::PackedAdd32(d, s, false); }
};

template <int Path, int Kind, unsigned V>
constexpr MEMIMGDRAW_SPECIAL AddOp::Special(int level, int slot) {
    if (level == MEMIMGDRAW_LEVEL_FAST) {
        MEMIMGDRAW_SPECIAL vector{};
        if (slot == 0) vector = simd::VectorKernel<simd::AmountVec<AddOp, false>, Path, Kind, V>();
        if (slot == kSlotSaturating) vector = simd::VectorKernel<FullAddVec<true>, Path, Kind, V>(false);
        if (slot == kSlotPacked) vector = simd::VectorKernel<FullAddVec<false>, Path, Kind, V>(false);
        if (vector.set) return vector;
    }
    constexpr bool kPlain = (V & (MEMIMGDRAW_VARIANT_TINT | MEMIMGDRAW_VARIANT_BLEND)) == 0;
    constexpr bool kTransparent = (V & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;
    if constexpr (Path == MEMIMGDRAW_PATH_PIXEL && kPlain && !Src<Kind>::kAlpha) {
        if constexpr (kWide<typename Src<Kind>::Dst>) {
            if (slot == kSlotSaturating) return {&Full32Loop<Kind, kTransparent, true>, true};
            if (slot == kSlotPacked) return {&Full32Loop<Kind, kTransparent, false>, true};
        } else if (slot == kSlotSaturating || slot == kSlotPacked) {
            return {&Paired16Loop<Add16, Kind, kTransparent>, true};
        }
    }
    return {};
}

}  // namespace
}  // namespace memimgdraw

constinit const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawAddKernels = MemImgDraw_MakeModeKernels<memimgdraw::AddOp>();

constinit const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleAddKernels = MemImgDraw_MakeTriangleKernels<memimgdraw::AddOp>();

}  // namespace Kovra
