// The triangle's entry checks, its set-up (vertex order, determinant, texture gradients, edges)
// and the dispatch, once per call, to the flat-colour rule of the mode or to one textured loop.
#include "Main/MemImgDraw/MemImgDrawTriangle.h"

#include "Main/Base/Base.h"
#include "Main/MemImgDraw/MemImgDrawSolid.h"
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"
#include "Main/Base/Simd.h"

#include <algorithm>

#include <immintrin.h>

namespace Kovra {

const MEMIMGDRAW_TRIANGLE_KERNELS* const MemImgDraw_TriangleTables[MEMIMGDRAW_MODE_COUNT] = {
    &g_MemImgDrawTriangleReplaceKernels,  &g_MemImgDrawTriangleAlphaKernels,
    &g_MemImgDrawTriangleAddKernels,      &g_MemImgDrawTriangleSubtractKernels,
    &g_MemImgDrawTriangleModulateKernels, &g_MemImgDrawTriangleComplementAlphaKernels,
    &g_MemImgDrawTriangleModulateAlphaKernels,
};

namespace {

constexpr int32_t kOne = 262144;  // 2^18, one pixel in 14.18

bool InRange(int32_t v) { return v >= TRIANGLE_COORDINATE_MIN && v <= TRIANGLE_COORDINATE_MAX; }

// Every coordinate and every difference of two corners inside the 14.18 range.
bool VerticesInRange(const TRIANGLE_VERTEX* v) {
    for (int i = 0; i < 3; ++i)
        if (!InRange(v[i].x) || !InRange(v[i].y) || !InRange(v[i].u) || !InRange(v[i].v)) return false;
    for (int i = 0; i < 3; ++i) {
        const TRIANGLE_VERTEX& a = v[i];
        const TRIANGLE_VERTEX& b = v[(i + 1) % 3];
        for (int32_t d : {a.x - b.x, a.y - b.y, a.u - b.u, a.v - b.v})
            if (d < -8191 || d > 8191) return false;
    }
    return true;
}

// The exchange sort of the three vertex numbers by one value: swap when the later is strictly less.
void Order(const int32_t value[3], int order[3]) {
    order[0] = 0, order[1] = 1, order[2] = 2;
    for (int i = 0; i < 2; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (value[order[j]] < value[order[i]]) std::swap(order[i], order[j]);
}

// A segment from (xs, ys) to (xe, ye), 14.18.
MEMIMGDRAW_TRIANGLE_EDGE Segment(int32_t xs, int32_t ys, int32_t xe, int32_t ye) {
    MEMIMGDRAW_TRIANGLE_EDGE e;
    e.x = xs;
    e.row = MemImgDraw_TriangleWhole(ys);
    e.rows = (ye - ys) / kOne;
    e.step = (xe - xs) / e.rows;
    return e;
}

void OneSegment(MEMIMGDRAW_TRIANGLE_SIDE& side, const MEMIMGDRAW_TRIANGLE_EDGE& e) {
    side.segment[0] = e;
    side.count = 1;
}

void TwoSegments(MEMIMGDRAW_TRIANGLE_SIDE& side, const MEMIMGDRAW_TRIANGLE_EDGE& first, const MEMIMGDRAW_TRIANGLE_EDGE& second) {
    side.segment[0] = first;
    side.segment[1] = second;
    side.count = 2;
}

// A 32-bit texture gradient from its bracket: Trunc(bracket * 2^18 / det).
uint32_t Gradient(int32_t bracket, int32_t det) {
    return static_cast<uint32_t>(Util_Math_TruncDToI(static_cast<double>(bracket) * 262144.0 / det));
}

// The flat colour's tint: each channel M(B_c, c) from the product table, byte 3 of a 32-bit
// colour kept; a 16-bit colour is its low 16 bits.
template <class D>
uint32_t ProductTint(uint32_t colour) {
    const SOFT_DRAW_STATE& state = g_SoftDrawState;
    const uint32_t bright = state.brightColor;
    if constexpr (D::kBytes == 2) colour &= 0xFFFF;
    return D::PerChannel(colour, colour, [&](int, int c, int ch) { return state.mul[bright >> (8 * ch) & 0xFF][c]; });
}

}  // namespace

int MemImgDraw_TriangleDoubleCopy32(uint8_t* dst, const uint8_t* row, uint32_t u, int32_t n) {
    // From an even step on, pixels 2k and 2k + 1 show texel (u >> 18) + k.
    int32_t i = 0;
    if ((u & 0x20000u) && n > 0) {
        std::memcpy(dst, row + (u >> 18) * 4, 4);
        u += 0x20000u;
        i = 1;
    }
    const uint8_t* texel = row + (u >> 18) * 4;
    for (; i + 8 <= n; i += 8, texel += 16) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texel));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), _mm_unpacklo_epi32(four, four));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4 + 16), _mm_unpackhi_epi32(four, four));
    }
    return i;
}

bool MemImgDraw_TriangleSetUp(const TRIANGLE_VERTEX* vertices, MEMIMGDRAW_TRIANGLE* t) {
    if (!VerticesInRange(vertices)) return false;
    int32_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = vertices[i].x * kOne + kOne / 2;
        Y[i] = vertices[i].y * kOne + kOne / 2;
    }
    int byY[3], byX[3];
    Order(Y, byY);
    Order(X, byX);

    // Determinant and gradients over whole-pixel differences from the anchor.
    const TRIANGLE_VERTEX& A = vertices[byX[0]];
    const TRIANGLE_VERTEX& P1 = vertices[byX[1]];
    const TRIANGLE_VERTEX& P2 = vertices[byX[2]];
    const int32_t ax = P1.x - A.x, ay = P1.y - A.y, au = P1.u - A.u, av = P1.v - A.v;
    const int32_t bx = P2.x - A.x, by = P2.y - A.y, bu = P2.u - A.u, bv = P2.v - A.v;
    const int32_t det = bx * ay - ax * by;
    if (det == 0) return false;
    t->dudx = Gradient(bu * ay - au * by, det);
    t->dudy = Gradient(au * bx - bu * ax, det);
    t->dvdx = Gradient(bv * ay - av * by, det);
    t->dvdy = Gradient(av * bx - bv * ax, det);
    t->xA = MemImgDraw_TriangleWhole(X[byX[0]]);
    t->yA = MemImgDraw_TriangleWhole(Y[byX[0]]);
    t->uA = static_cast<uint32_t>(A.u * kOne);
    t->vA = static_cast<uint32_t>(A.v * kOne);

    // Edges.
    const int top = byY[0], middle = byY[1], bottom = byY[2];
    if (Y[top] == Y[middle]) {
        const int l = X[top] <= X[middle] ? top : middle, r = l == top ? middle : top;
        OneSegment(t->left, Segment(X[l], Y[l], X[bottom], Y[bottom]));
        OneSegment(t->right, Segment(X[r], Y[r], X[bottom], Y[bottom]));
    } else if (Y[middle] == Y[bottom]) {
        const int l = X[middle] <= X[bottom] ? middle : bottom, r = l == middle ? bottom : middle;
        OneSegment(t->left, Segment(X[top], Y[top], X[l], Y[l]));
        OneSegment(t->right, Segment(X[top], Y[top], X[r], Y[r]));
    } else {
        const double ks = (X[middle] - X[top]) / ((Y[middle] - Y[top]) / 262144.0);
        const double kl = (X[bottom] - X[top]) / ((Y[bottom] - Y[top]) / 262144.0);
        const MEMIMGDRAW_TRIANGLE_EDGE upper = Segment(X[top], Y[top], X[middle], Y[middle]);
        const MEMIMGDRAW_TRIANGLE_EDGE longEdge = Segment(X[top], Y[top], X[bottom], Y[bottom]);
        if (kl > ks) {
            TwoSegments(t->left, upper, Segment(X[middle], Y[middle], X[bottom], Y[bottom]));
            OneSegment(t->right, longEdge);
        } else {
            // The lower right segment starts one unit right of the middle vertex.
            TwoSegments(t->right, upper, Segment(X[middle] + 1, Y[middle], X[bottom], Y[bottom]));
            OneSegment(t->left, longEdge);
        }
    }
    return true;
}

void MemImgDraw_Triangle(MEMIMG* destination, const MEMIMG* source, const TRIANGLE_VERTEX* vertices, int transparent,
                         const MEMIMG* blend, uint32_t colour) {
    if (!destination || !vertices) return;
    if (MemImgDraw_GetLevel() == MEMIMGDRAW_LEVEL_REFERENCE && source)
        return MemImgDraw_Reference_Triangle(destination, source, vertices, transparent, blend, colour);
    const MEMIMG_BODY* body = destination->body;
    if (source && source->body->colorKind != body->colorKind) return;
    if (body->paletteFlag == 1 || body->alphaFlag == 1) return;

    MEMIMGDRAW_TRIANGLE t;
    if (!MemImgDraw_TriangleSetUp(vertices, &t)) return;
    const win::RECT& area = g_SoftDrawState.drawArea;
    t.areaLeft = std::max(area.left, 0);
    t.areaTop = std::max(area.top, 0);
    t.areaRight = std::min(area.right, destination->width);
    t.areaBottom = std::min(area.bottom, destination->height);
    t.dst = destination->pixels;
    t.dstPitch = body->pitch;

    if (!source) {
        MEMIMGDRAW_SOLID solid;
        const bool wide = body->colorKind == MEMIMG_COLOR_KIND_XRGB8888;
        const uint32_t tinted = wide ? ProductTint<memimgdraw::Dst32>(colour) : ProductTint<memimgdraw::Dst16>(colour);
        const MEMIMGDRAW_SOLID_OPS* ops = MemImgDraw_PrepareSolid(destination, tinted, &solid, false);
        if (!ops) return;
        const int bytes = wide ? 4 : 2;
        MemImgDraw_TriangleWalk(t, [&](int32_t y, int32_t x, int32_t count) {
            ops->fill(solid, t.dst + static_cast<ptrdiff_t>(y) * t.dstPitch + static_cast<ptrdiff_t>(x) * bytes, 0, count, 1);
        });
        return;
    }

    const int kind = MemImgDraw_SourceKind(source->body);
    if (kind < 0) return;
    const int index = MemImgDraw_ModeIndex(g_SoftDrawState.blendMode);
    if (index < 0) return;
    if (blend && (blend->width < source->width || blend->height < source->height)) return;

    MEMIMGDRAW_FRAME f{};
    MemImgDraw_SetUpDrawState(f);
    // Parameter shortcuts: alpha at 255 is replace, at 0 nothing; add at 0 nothing; subtract at 0
    // nothing but from palette sources.
    const MEMIMGDRAW_TRIANGLE_KERNELS* table = MemImgDraw_TriangleTables[index];
    const uint32_t mode = g_SoftDrawState.blendMode;
    if (mode == BLENDING_ALPHA && f.p == 255) table = &g_MemImgDrawTriangleReplaceKernels;
    else if ((mode == BLENDING_ALPHA || mode == BLENDING_ADD) && f.p == 0) return;
    else if (mode == BLENDING_SUBTRACT && f.p == 0 && source->body->paletteFlag != 1) return;

    const MEMIMG_BODY* sb = source->body;
    f.src = source->pixels;
    f.srcPitch = sb->pitch;
    if (blend) {
        f.blend = blend->pixels;
        f.blendPitch = blend->body->pitch;
    }
    f.key = sb->transparentColor;
    f.palette = sb->paletteFlag == 1 ? sb->palette : nullptr;
    // Widths up to 16383 fit 14.18 unsigned; a coordinate below a larger view's bound is inside it.
    auto bound = [](int32_t size) { return static_cast<uint32_t>(std::min<int64_t>(int64_t{size} * kOne, UINT32_MAX)); };
    t.boundU = bound(source->width);
    t.boundV = bound(source->height);
    table->kernel[kind][MemImgDraw_Variant(transparent, blend)](f, t);
}

}  // namespace Kovra
