// Blend mode 11, modulate-alpha: each channel of the destination moves towards its product with
// the (tinted) source, m = floor(d x / 256) (16-bit fields: floor(f x / 2^w) at the field's width
// w), by the parameter p and, where they apply, the threshold T and the alpha a:
//   rule 1 blend image:           d + floor((m - d) p T / 65536)
//   rule 2 blend image and alpha: d + floor((m - d) p T a / 2^24)
//   rule 3 neither:               32-bit d + floor((m - d) p / 256); 16-bit d + S[p][m - d]
//   rule 4 alpha:                 d + floor((m - d) p a / 65536)
// A 16-bit green in rule 4 without tint keeps five more fractional bits of its product:
// G = f + floor((floor(g f / 2) - 32 f) p a / 2^21). No parameter value is special, the MMX flag
// is not read and byte 3 of a 32-bit destination is kept.
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/MemImgDraw/MemImgDrawSimd.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"

namespace Kovra {

namespace memimgdraw {
namespace {

struct ModulateAlphaOp : ModeOpDefaults<ModulateAlphaOp> {
    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int t) {
        return D::PerChannel(d, s, [&](int dc, int sc, int c) {
            const int m = ModulateChannel<D>(dc, Tinted<Tint>(f, sc, c), c);
            if constexpr (Blend) return dc + ((m - dc) * f.p * t >> 16);
            else return Toward<D>(dc, m, f.p, f.diffRow);
        });
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Alpha(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        return D::PerChannel(d, s, [&](int dc, int sc, int c) {
            if constexpr (!kWide<D> && !Blend && !Tint) {
                if (c == 1) return dc + ((((sc * dc) >> 1) - 32 * dc) * f.p * a >> 21);
            }
            const int m = ModulateChannel<D>(dc, Tinted<Tint>(f, sc, c), c);
            // (m - d) p T a reaches 255^4 in magnitude.
            if constexpr (Blend) return dc + static_cast<int>(int64_t{m - dc} * f.p * t * a >> 24);
            else return dc + ((m - dc) * f.p * a >> 16);
        });
    }

    template <int Path, int Kind, unsigned V>
    static constexpr MEMIMGDRAW_SPECIAL Special(int level, int slot) {
        if (level == MEMIMGDRAW_LEVEL_FAST && slot == 0) return simd::VectorKernel<simd::TowardVec<ModulateAlphaOp, 2>, Path, Kind, V>();
        return {};
    }
};

}  // namespace
}  // namespace memimgdraw

constinit const MEMIMGDRAW_MODE_KERNELS g_MemImgDrawModulateAlphaKernels =
    MemImgDraw_MakeModeKernels<memimgdraw::ModulateAlphaOp>();
constinit const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleModulateAlphaKernels =
    MemImgDraw_MakeTriangleKernels<memimgdraw::ModulateAlphaOp>();

}  // namespace Kovra
