// Blend mode 4, modulate: each channel becomes the product of the (tinted) source, the
// destination and, where they apply, the threshold T and the alpha a, shifted right once by the
// channel's width plus 8 per extra factor (32-bit channels 8; 16-bit fields 5, 6, 5). The
// parameter p and the MMX flag are not read; byte 3 of a 32-bit destination is kept. In the
// rotated blit an alpha source's pixel of alpha 0 under the transparent flag is not skipped: its
// product with a = 0 turns the destination black.
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/MemImgDraw/MemImgDrawSimd.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"

#include <type_traits>

namespace Kovra {

namespace memimgdraw {
namespace {

struct ModulateOp : ModeOpDefaults<ModulateOp> {
    static constexpr bool kRotatedDrawsZeroAlpha = true;

    template <class D>
    static int Width(int c) {
        if constexpr (std::is_same_v<D, Dst32>) return 8;
        return c == 1 ? 6 : 5;
    }

    // factor: T, a or T a (1 with neither), extra: 8 bits per extra factor.
    template <class D, bool Tint>
    static uint32_t Product(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, uint32_t factor, int extra) {
        return D::PerChannel(d, s, [&](int dc, int sc, int c) {
            const uint32_t x = static_cast<uint32_t>(Tinted<Tint>(f, sc, c));
            // The product reaches 255^4: unsigned 32-bit holds it.
            return static_cast<int>(x * factor * static_cast<uint32_t>(dc) >> (Width<D>(c) + extra));
        });
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int t) {
        return Product<D, Tint>(f, d, s, Blend ? static_cast<uint32_t>(t) : 1u, Blend ? 8 : 0);
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Alpha(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        return Product<D, Tint>(f, d, s, static_cast<uint32_t>(a) * (Blend ? static_cast<uint32_t>(t) : 1u), Blend ? 16 : 8);
    }

    template <int Path, int Kind, unsigned V>
    static constexpr MEMIMGDRAW_SPECIAL Special(int level, int slot) {
        if (level == MEMIMGDRAW_LEVEL_FAST && slot == 0) return simd::VectorKernel<simd::ModulateVec<ModulateOp>, Path, Kind, V>();
        return {};
    }
};

}  // namespace
}  // namespace memimgdraw

constinit const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawModulateKernels = MemImgDraw_MakeModeKernels<memimgdraw::ModulateOp>();
constinit const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleModulateKernels = MemImgDraw_MakeTriangleKernels<memimgdraw::ModulateOp>();

}  // namespace Kovra
