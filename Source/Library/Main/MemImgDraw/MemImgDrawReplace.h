// Blend mode 0, replace: the pixel operation of every path. Per channel, with s' the tinted
// source P[c][s] when tint is on and s otherwise:
//   R1 copy:                 the source pixel as stored (32-bit: the whole word, byte 3 included)
//   R2 tint:                 P[c][s], byte 3 of d kept
//   R3 blend image:          floor((256 d + (s' - d) T) / 256)
//   R4 alpha:                floor((256 d + (s' - d) a) / 256)
//   R5 blend image and alpha: floor((65536 d + (s' - d) T a) / 65536)
// The plain blit copies an alpha source without the transparent flag raw (R1, whatever its
// alpha) when there is neither tint nor blend image; the scaled and the rotated blit blend it
// with R4. The parameter p is never read.
#pragma once

#include "Main/MemImgDraw/MemImgDrawKernel.h"

namespace Kovra::memimgdraw {

struct ReplaceOp {
    // Opaque<D, false, false> is the source pixel itself (a copy).
    static constexpr bool kOpaqueCopies = true;

    // Pixels without alpha, alpha 255 under the flag, opaque runs: R1, R2 or R3.
    template <class D, bool Blend, bool Tint>
    static uint32_t Opaque(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int t) {
        if constexpr (Blend) {
            return D::PerChannel(d, s, [&](int dc, int sc, int c) { return (256 * dc + (Tinted<Tint>(f, sc, c) - dc) * t) >> 8; });
        } else if constexpr (Tint) {
            return D::PerChannel(d, s, [&](int, int sc, int c) { return f.tint[c][sc]; });
        } else {
            return s;
        }
    }

    // Alpha 1..254 under the flag, translucent runs: R4 or R5.
    template <class D, bool Blend, bool Tint>
    static uint32_t Alpha(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        if constexpr (Blend) {
            return D::PerChannel(d, s, [&](int dc, int sc, int c) {
                return (65536 * dc + (Tinted<Tint>(f, sc, c) - dc) * t * a) >> 16;
            });
        } else {
            return D::PerChannel(d, s, [&](int dc, int sc, int c) { return (256 * dc + (Tinted<Tint>(f, sc, c) - dc) * a) >> 8; });
        }
    }

    // Every pixel of an alpha source without the flag.
    template <class D, bool Blend, bool Tint, int Path>
    static uint32_t Unflagged(const MEMIMGDRAW_FRAME& f, uint32_t d, uint32_t s, int a, int t) {
        if constexpr (Path == MEMIMGDRAW_PATH_PIXEL && !Blend && !Tint) return s;
        else return Alpha<D, Blend, Tint>(f, d, s, a, t);
    }

    static int Shortcut(int, int) { return 0; }

    template <int Path, int Kind, unsigned V>
    static constexpr MEMIMGDRAW_SPECIAL Special(int level, int slot);
};

}  // namespace Kovra::memimgdraw
