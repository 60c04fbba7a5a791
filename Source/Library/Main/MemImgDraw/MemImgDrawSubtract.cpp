// Blend mode 3, subtract: the amount (the source scaled as for the add blend) is taken from the
// destination in one packed subtraction that stops each channel at 0: the lowest bits of green
// and red (and the bit above red) are set in the destination as guards and cleared in the
// amount, and the guards left standing become the mask of the channels that did not borrow.
// Byte 3 of a 32-bit result is 0.
// At p = 255 without alpha, tint or blend image the plain per-pixel path and the scaled blit
// subtract the source unscaled: 32-bit with the MMX flag byte by byte with saturation (byte 3
// too); 16-bit rows of the plain blit two pixels per 32-bit subtraction, the first pixel's red
// guard passing into the second's blue. Direct and alpha sources draw nothing at p = 0; palette
// sources still run (every amount 0).
#include "Main/MemImgDraw/MemImgDrawAmount.h"
#include "Main/MemImgDraw/MemImgDrawSimd.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"

namespace Kovra {

namespace memimgdraw {
namespace {

constexpr int kSlotSaturating = 1;  // p = 255, MMX flag 1
constexpr int kSlotFull = 2;        // p = 255, MMX flag not 1
constexpr int kSlotZero = 3;        // p = 0

uint32_t SaturatingSubtract(uint32_t s, uint32_t d) {
    uint32_t out = 0;
    for (int i = 0; i < 32; i += 8) {
        const int v = static_cast<int>(d >> i & 0xFF) - static_cast<int>(s >> i & 0xFF);
        out |= static_cast<uint32_t>(v < 0 ? 0 : v) << i;
    }
    return out;
}

// Two 16-bit pixels in one word (the first in the low half); a borrow out of the subtraction
// clears the second pixel's red.
uint32_t PairedSubtract(uint32_t s2, uint32_t d2) {
    const uint32_t a = d2 | 0x08210820u, b = s2 & 0xF7DEF7DFu;
    const uint32_t k = a - b, g = k & 0x08210820u, m = a < b ? 0 : 0xF8000000u;
    return k & ((g - (g >> 5)) | m);
}

struct SubtractOp : ModeOpDefaults<SubtractOp> {
    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int t) {
        return PackedSub<D>(d, Amount::Opaque<D, Blend, Tint>(f, s, t));
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Alpha(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        return PackedSub<D>(d, Amount::Alpha<D, Blend, Tint>(f, s, a, t));
    }

    static int Shortcut(int p, int mmx) {
        if (p == 0) return kSlotZero;
        if (p == 255) return mmx == 1 ? kSlotSaturating : kSlotFull;
        return 0;
    }

    template <int Path, int Kind, unsigned V>
    static constexpr MEMIMGDRAW_SPECIAL Special(int level, int slot);
};

void Nothing(const MEMIMGDRAW_FRAME&) {}

// The 32-bit byte-saturating subtract of the p = 255 loops with the MMX flag.
struct SaturatingOp {
    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME&, uint32_t d, uint32_t s, int) { return SaturatingSubtract(s, d); }
};

// The single and paired 16-bit forms of the p = 255 loop.
struct Subtract16 {
    static uint32_t Single(uint32_t s, uint32_t d) { return PackedSub16(d, s); }
    static uint32_t Pair(uint32_t s2, uint32_t d2) { return PairedSubtract(s2, d2); }
};

// The p = 255 loop with the MMX flag four pixels a step (SSE2).
struct SaturatingVec : simd::VecBase {
    using VecBase::VecBase;
    uint32_t One(uint32_t s, uint32_t d) const { return SaturatingSubtract(s, d); }
    __m128i Apply(__m128i s, __m128i d) const { return _mm_subs_epu8(d, s); }
};

template <int Path, int Kind, unsigned V>
constexpr MEMIMGDRAW_SPECIAL SubtractOp::Special(int level, int slot) {
    if (level == MEMIMGDRAW_LEVEL_FAST) {
        MEMIMGDRAW_SPECIAL vector{};
        if (slot == 0) vector = simd::VectorKernel<simd::AmountVec<SubtractOp, true>, Path, Kind, V>();
        if (slot == kSlotSaturating) vector = simd::VectorKernel<SaturatingVec, Path, Kind, V>(false);
        if (vector.set) return vector;
    }
    constexpr bool kPlain = (V & (MEMIMGDRAW_VARIANT_TINT | MEMIMGDRAW_VARIANT_BLEND)) == 0;
    constexpr bool kTransparent = (V & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;
    if (slot == kSlotZero) {
        if constexpr (!Src<Kind>::kPalette) return {&Nothing, true};
        return {};
    }
    if constexpr (kPlain && !Src<Kind>::kAlpha && (Path == MEMIMGDRAW_PATH_PIXEL || Path == MEMIMGDRAW_PATH_SCALED)) {
        if constexpr (std::is_same_v<typename Src<Kind>::Dst, Dst32>) {
            if (slot == kSlotSaturating) {
                if constexpr (Path == MEMIMGDRAW_PATH_PIXEL) return {&PixelLoop<Kind, SaturatingOp, V>, true};
                else return {&ScaledLoop<Kind, SaturatingOp, V>, true};
            }
        } else if constexpr (Path == MEMIMGDRAW_PATH_PIXEL) {
            if (slot == kSlotSaturating || slot == kSlotFull) return {&Paired16Loop<Subtract16, Kind, kTransparent>, true};
        }
    }
    return {};
}

}  // namespace
}  // namespace memimgdraw

constinit const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawSubtractKernels = MemImgDraw_MakeModeKernels<memimgdraw::SubtractOp>();

constinit const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleSubtractKernels = MemImgDraw_MakeTriangleKernels<memimgdraw::SubtractOp>();

}  // namespace Kovra
