// The triangle's set-up record, its row walk and the textured span loop of every mode, source
// kind and variant: a mode's .cpp expands the loop over its pixel operation into its triangle
// table with MemImgDraw_MakeTriangleKernels, beside its blit table.
#pragma once

#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Main/MemImgDraw/MemImgDrawTriangle.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Kovra {

// One edge segment of a side: start x (14.18), start row, rows (at least 1), x step per row.
struct MEMIMGDRAW_TRIANGLE_EDGE {
    int32_t x, row, rows, step;
};

// A side: one or two segments walked in order.
struct MEMIMGDRAW_TRIANGLE_SIDE {
    MEMIMGDRAW_TRIANGLE_EDGE segment[2];
    int count;
};

// Everything a triangle's walk and spans need, fixed for the call.
struct MEMIMGDRAW_TRIANGLE {
    // The anchor (leftmost vertex): its integer position and its texture coordinate (14.18).
    int32_t xA, yA;
    uint32_t uA, vA;
    // Texture gradients, 14.18 per destination pixel (wrapping arithmetic).
    uint32_t dudx, dudy, dvdx, dvdy;
    MEMIMGDRAW_TRIANGLE_SIDE left, right;
    // The draw area held to the destination view, right and bottom exclusive.
    int32_t areaLeft, areaTop, areaRight, areaBottom;
    uint8_t* dst;  // the destination view's top-left pixel
    ptrdiff_t dstPitch;
    // The texel bounds: source width and height in 14.18, compared unsigned.
    uint32_t boundU, boundV;
};

// Copies the leading pixels of n point-sampled 32-bit texels of row at u + i / 2 (14.18, not
// wrapping: a pair drawn at twice the source's width) to dst, each texel twice, in steps of
// eight pixels; returns the pixels done.
int MemImgDraw_TriangleDoubleCopy32(uint8_t* dst, const uint8_t* row, uint32_t u, int32_t n);

// The set-up of three vertices: false when nothing is drawn (outside the 14.18 range, or the
// vertices collinear in whole pixels). Fills everything but the area, destination and bounds.
bool MemImgDraw_TriangleSetUp(const TRIANGLE_VERTEX* vertices, MEMIMGDRAW_TRIANGLE* t);

// The integer part of a 14.18 value, toward zero.
constexpr int32_t MemImgDraw_TriangleWhole(int32_t v) { return v / 262144; }

// The row walk: row(y, x, count) for each row that has pixels inside the area, x the first of
// count. Every row from the top vertex's to the one above the bottom vertex's is stepped; a left
// side moving to its second segment restarts at that segment's row.
template <class Row>
inline void MemImgDraw_TriangleWalk(const MEMIMGDRAW_TRIANGLE& t, Row&& row) {
    const int32_t left = t.areaLeft, top = t.areaTop, right = t.areaRight, bottom = t.areaBottom;
    const MEMIMGDRAW_TRIANGLE_EDGE* l = &t.left.segment[0];
    const MEMIMGDRAW_TRIANGLE_EDGE* r = &t.right.segment[0];
    bool leftLast = t.left.count == 1, rightLast = t.right.count == 1;
    uint32_t lx = static_cast<uint32_t>(l->x), rx = static_cast<uint32_t>(r->x);
    int32_t y = l->row, leftRows = l->rows, rightRows = r->rows;
    int32_t x = MemImgDraw_TriangleWhole(static_cast<int32_t>(lx));
    int32_t n = MemImgDraw_TriangleWhole(static_cast<int32_t>(rx)) - x;
    for (;;) {
        if (x < left) {
            n -= left - x;
            x = left;
        }
        ++n;
        if (y >= top && y < bottom && x < right && n >= 1) row(y, x, n < right - x ? n : right - x);
        rx += static_cast<uint32_t>(r->step);
        lx += static_cast<uint32_t>(l->step);
        x = MemImgDraw_TriangleWhole(static_cast<int32_t>(lx));
        n = MemImgDraw_TriangleWhole(static_cast<int32_t>(rx)) - x;
        ++y;
        --leftRows;
        --rightRows;
        if (leftRows == 0) {
            if (leftLast) return;
            l = &t.left.segment[1];
            leftLast = true;
            lx = static_cast<uint32_t>(l->x);
            x = MemImgDraw_TriangleWhole(l->x);
            y = l->row;
            leftRows = l->rows;
            n = MemImgDraw_TriangleWhole(static_cast<int32_t>(rx)) - x;
        }
        if (rightRows == 0) {
            if (rightLast) return;
            r = &t.right.segment[1];
            rightLast = true;
            rx = static_cast<uint32_t>(r->x);
            rightRows = r->rows;
            n = MemImgDraw_TriangleWhole(static_cast<int32_t>(rx)) - x;
        }
    }
}

// The texture coordinate of pixel (x, y): (x - xA) du/dx + (y - yA) du/dy + uA, wrapping.
inline uint32_t MemImgDraw_TriangleU(const MEMIMGDRAW_TRIANGLE& t, int32_t x, int32_t y) {
    return static_cast<uint32_t>(x - t.xA) * t.dudx + static_cast<uint32_t>(y - t.yA) * t.dudy + t.uA;
}
inline uint32_t MemImgDraw_TriangleV(const MEMIMGDRAW_TRIANGLE& t, int32_t x, int32_t y) {
    return static_cast<uint32_t>(x - t.xA) * t.dvdx + static_cast<uint32_t>(y - t.yA) * t.dvdy + t.vA;
}

using MEMIMGDRAW_TRIANGLE_KERNEL = void (*)(const MEMIMGDRAW_FRAME&, const MEMIMGDRAW_TRIANGLE&);

// One mode's textured triangles: [source kind][variant]. The frame holds the source's top-left
// pixel and pitch, the blend image's, the key, the source's own palette and the draw state.
struct MEMIMGDRAW_TRIANGLE_KERNELS {
    MEMIMGDRAW_TRIANGLE_KERNEL kernel[MEMIMGDRAW_SOURCE_COUNT][MEMIMGDRAW_VARIANT_COUNT];
};
static_assert(sizeof(MEMIMGDRAW_TRIANGLE_KERNELS::kernel) / sizeof(MEMIMGDRAW_TRIANGLE_KERNEL) == 6 * 8,
              "16 loops per direct family (with and without alpha), 8 per palette family");

extern const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleReplaceKernels;
extern const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleAlphaKernels;
extern const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleAddKernels;
extern const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleSubtractKernels;
extern const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleModulateKernels;
extern const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleComplementAlphaKernels;
extern const MEMIMGDRAW_TRIANGLE_KERNELS g_MemImgDrawTriangleModulateAlphaKernels;
// By mode table index.
extern const MEMIMGDRAW_TRIANGLE_KERNELS* const MemImgDraw_TriangleTables[MEMIMGDRAW_MODE_COUNT];

namespace memimgdraw {

// The pixels i = 0..count-1 whose coordinate c + i step (modulo 2^32) is below bound: [*lo, *hi).
// False when the coordinate wraps within the span, which leaves the test to each pixel.
inline bool MemImgDraw_TrianglePassing(uint32_t c, uint32_t step, int32_t count, uint32_t bound, int32_t* lo, int32_t* hi) {
    const int64_t first = c, delta = static_cast<int32_t>(step), last = first + delta * (count - 1);
    if (last < 0 || last > int64_t{UINT32_MAX}) return false;
    if (delta >= 0) {
        *lo = 0;
        *hi = first >= bound ? 0 : (delta == 0 ? count : static_cast<int32_t>(std::min<int64_t>(count, (bound - first + delta - 1) / delta)));
    } else {
        *lo = first < bound ? 0 : static_cast<int32_t>(std::min<int64_t>(count, (first - bound + 1 - delta - 1) / -delta));
        *hi = count;
    }
    return true;
}

// The textured triangle of one source kind, mode and variant: each pixel of a row that passes
// the texel bounds test goes through the mode's gate and pixel operation; u and v step by
// du/dx and dv/dx after every pixel. Where neither coordinate wraps within a row, the pixels
// that pass are found once per row (and a plain copy one texel per pixel along a source row is
// one block move); otherwise each pixel is tested.
template <int Kind, class Op, unsigned V>
void TriangleLoop(const MEMIMGDRAW_FRAME& frame, const MEMIMGDRAW_TRIANGLE& triangle) {
    const MEMIMGDRAW_FRAME f = frame;
    const MEMIMGDRAW_TRIANGLE t = triangle;
    using S = Src<Kind>;
    using D = typename S::Dst;
    // A triangle's texels take the rotated blit's gate and forms.
    using G = Gate<S, Op, V, MEMIMGDRAW_PATH_ROTATED>;
    constexpr bool kCopy = requires { requires Op::kOpaqueCopies; } && !G::kBlend && !G::kTint && !G::kTransparent &&
                           !S::kAlpha && !S::kPalette && S::kBytes == D::kBytes;
    const auto pixel = [&](uint8_t* dst, uint32_t u, uint32_t v) {
        const ptrdiff_t column = u >> 18, line = v >> 18;
        G::Pixel(f, dst, f.src + line * f.srcPitch + column * S::kBytes, G::kBlend ? f.blend + line * f.blendPitch + column : nullptr);
    };
    MemImgDraw_TriangleWalk(t, [&](int32_t y, int32_t x, int32_t count) {
        uint32_t u = MemImgDraw_TriangleU(t, x, y), v = MemImgDraw_TriangleV(t, x, y);
        uint8_t* dst = t.dst + static_cast<ptrdiff_t>(y) * t.dstPitch + static_cast<ptrdiff_t>(x) * D::kBytes;
        int32_t uLo, uHi, vLo, vHi;
        if (!MemImgDraw_TrianglePassing(u, t.dudx, count, t.boundU, &uLo, &uHi) ||
            !MemImgDraw_TrianglePassing(v, t.dvdx, count, t.boundV, &vLo, &vHi)) {
            for (int32_t i = 0; i < count; ++i, u += t.dudx, v += t.dvdx, dst += D::kBytes)
                if (u < t.boundU && v < t.boundV) pixel(dst, u, v);
            return;
        }
        const int32_t lo = std::max(uLo, vLo), n = std::min(uHi, vHi) - lo;
        if (n <= 0) return;
        u += static_cast<uint32_t>(lo) * t.dudx;
        v += static_cast<uint32_t>(lo) * t.dvdx;
        dst += static_cast<ptrdiff_t>(lo) * D::kBytes;
        if (t.dvdx == 0) {
            // Along one source row.
            const ptrdiff_t line = v >> 18;
            const uint8_t* row = f.src + line * f.srcPitch;
            if constexpr (kCopy) {
                if (t.dudx == 262144) {
                    std::memcpy(dst, row + (u >> 18) * S::kBytes, static_cast<size_t>(n) * D::kBytes);
                } else {
                    // Point-sampled copy, four pixels a step (a gather is slower than four loads);
                    // at twice the width, 32-bit texels are each stored twice, eight pixels a step.
                    const uint32_t du = t.dudx;
                    int32_t i = 0;
                    if constexpr (D::kBytes == 4) {
                        if (du == 131072) {
                            i = MemImgDraw_TriangleDoubleCopy32(dst, row, u, n);
                            u += static_cast<uint32_t>(i) * du;
                            dst += static_cast<ptrdiff_t>(i) * 4;
                        }
                    }
                    for (; i + 4 <= n; i += 4, u += 4 * du, dst += 4 * D::kBytes) {
                        const uint32_t a = S::Raw(row + (u >> 18) * S::kBytes), b = S::Raw(row + ((u + du) >> 18) * S::kBytes);
                        const uint32_t c = S::Raw(row + ((u + 2 * du) >> 18) * S::kBytes), d = S::Raw(row + ((u + 3 * du) >> 18) * S::kBytes);
                        D::Store(dst, a), D::Store(dst + D::kBytes, b), D::Store(dst + 2 * D::kBytes, c), D::Store(dst + 3 * D::kBytes, d);
                    }
                    for (; i < n; ++i, u += du, dst += D::kBytes) D::Store(dst, S::Raw(row + (u >> 18) * S::kBytes));
                }
                return;
            }
            const uint8_t* blendRow = G::kBlend ? f.blend + line * f.blendPitch : nullptr;
            for (int32_t i = 0; i < n; ++i, u += t.dudx, dst += D::kBytes) {
                const ptrdiff_t column = u >> 18;
                G::Pixel(f, dst, row + column * S::kBytes, G::kBlend ? blendRow + column : nullptr);
            }
            return;
        }
        for (int32_t i = 0; i < n; ++i, u += t.dudx, v += t.dvdx, dst += D::kBytes) pixel(dst, u, v);
    });
}

template <class Op, int Kind, unsigned... V>
constexpr void FillTriangleVariants(MEMIMGDRAW_TRIANGLE_KERNELS& t, std::integer_sequence<unsigned, V...>) {
    ((t.kernel[Kind][V] = &TriangleLoop<Kind, Op, V>), ...);
}

template <class Op, int... Kind>
constexpr void FillTriangleSources(MEMIMGDRAW_TRIANGLE_KERNELS& t, std::integer_sequence<int, Kind...>) {
    (FillTriangleVariants<Op, Kind>(t, std::make_integer_sequence<unsigned, MEMIMGDRAW_VARIANT_COUNT>{}), ...);
}

}  // namespace memimgdraw

// Every source kind x variant of one mode's textured triangles, from its pixel operation.
template <class Op>
constexpr MEMIMGDRAW_TRIANGLE_KERNELS MemImgDraw_MakeTriangleKernels() {
    MEMIMGDRAW_TRIANGLE_KERNELS t{};
    memimgdraw::FillTriangleSources<Op>(t, std::make_integer_sequence<int, MEMIMGDRAW_SOURCE_COUNT>{});
    return t;
}

}  // namespace Kovra
