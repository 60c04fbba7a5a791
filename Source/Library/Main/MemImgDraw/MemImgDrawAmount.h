// The amount that the add and the subtract blend take from one source pixel: each channel scaled
// by p through the product table, and by the tint, the threshold T and the alpha a where they
// apply (32-bit: products and shifts; 16-bit fields always finish in row p of the table, the
// alpha applied before the tint without a blend image and after it with one).
#pragma once

#include "Main/MemImgDraw/MemImgDrawKernel.h"

#include <type_traits>

namespace Kovra::memimgdraw {

struct Amount {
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

// The plain blit's 16-bit p = 255 loop of the add and the subtract: pixel pairs from the row's
// first pixel through Op::Pair; a pair with one transparent pixel and the odd last pixel take
// Op::Single alone.
template <class Op, int Kind, bool Transparent>
void Paired16Loop(const MEMIMGDRAW_FRAME& frame) {
    const MEMIMGDRAW_FRAME f = frame;
    using S = Src<Kind>;
    auto single = [&](uint8_t* at, uint32_t raw) {
        if (Transparent && S::IsKey(raw, f.key)) return;
        MemImg_Store16(at, static_cast<uint16_t>(Op::Single(S::Colour(raw, f.palette), MemImg_Load16(at))));
    };
    for (int y = 0; y < f.height; ++y) {
        const uint8_t* src = f.src + y * f.srcPitch;
        uint8_t* dst = f.dst + y * f.dstPitch;
        int x = 0;
        for (; x + 2 <= f.width; x += 2) {
            const uint32_t r0 = S::Raw(src + x * S::kBytes), r1 = S::Raw(src + (x + 1) * S::kBytes);
            if (Transparent && (S::IsKey(r0, f.key) || S::IsKey(r1, f.key))) {
                single(dst + x * 2, r0);
                single(dst + x * 2 + 2, r1);
                continue;
            }
            const uint32_t s2 = S::Colour(r0, f.palette) | S::Colour(r1, f.palette) << 16;
            MemImg_Store32(dst + x * 2, Op::Pair(s2, MemImg_Load32(dst + x * 2)));
        }
        if (x < f.width) single(dst + x * 2, S::Raw(src + x * S::kBytes));
    }
}

}  // namespace Kovra::memimgdraw
