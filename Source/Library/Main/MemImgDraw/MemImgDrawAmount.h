// The amount that the add and the subtract blend take from one source pixel: each channel scaled
// by p through the product table, and by the tint, the threshold T and the alpha a where they
// apply (32-bit: products and shifts; 16-bit fields always finish in row p of the table, the
// alpha applied before the tint without a blend image and after it with one).
#pragma once

#include "Main/MemImgDraw/MemImgDrawKernel.h"

#include <type_traits>

namespace Kovra::memimgdraw {

struct Amount {
    template <bool Tint>
    static int Tinted(const MEMIMGDRAW_FRAME& f, int s, int c) {
        if constexpr (Tint) return f.tint[c][s];
        return s;
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME& f, uint32_t s, int t) {
        return D::PerChannel(0, s, [&](int, int sc, int c) {
            const int x = Tinted<Tint>(f, sc, c);
            if constexpr (!Blend) return f.paramRow[x];
            else if constexpr (std::is_same_v<D, Dst32>) return static_cast<int32_t>(static_cast<uint32_t>(x) * t * f.p >> 16);
            else return f.paramRow[x * t >> 8];
        });
    }

    template <class D, bool Blend, bool Tint>
    static uint32_t Alpha(const MEMIMGDRAW_FRAME& f, uint32_t s, int a, int t) {
        return D::PerChannel(0, s, [&](int, int sc, int c) {
            if constexpr (std::is_same_v<D, Dst32>) {
                const uint32_t x = static_cast<uint32_t>(Tinted<Tint>(f, sc, c));
                if constexpr (Blend) return static_cast<int32_t>(x * a * t * static_cast<uint32_t>(f.p) >> 24);
                else return static_cast<int32_t>(x * a * f.p >> 16);
            } else if constexpr (Blend) {
                return f.paramRow[Tinted<Tint>(f, sc, c) * t * a >> 16];
            } else {
                return f.paramRow[Tinted<Tint>(f, sc * a >> 8, c)];
            }
        });
    }
};

}  // namespace Kovra::memimgdraw
