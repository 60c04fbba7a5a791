// The geometry of the shape draws of both GPU renderers, apart from any device state: the points of
// a circle outline and the row lines of a filled disc by the midpoint walk, clipped to the draw
// area, and the index list of a grid mesh drawn as joined triangle strips.
#pragma once

#include "Main/Graphics/GraphicsDraw.h"
#include "Platform/User/User.h"

#include <cstdint>

namespace Kovra {

// Radii past this would overflow the midpoint decision value; no such circle fits a picture, and
// the walks draw nothing for them, as the software circles do.
constexpr int kD3D11CircleRadiusMax = 1 << 28;

// Calls point(x, y) for each outline point inside `area` (right and bottom exclusive), at the
// pixel's position + 0.1. The points are worked out in 64 bits: a centre far outside the area
// must not overflow.
template <class Point>
void Graphics_D3D11_Circle_Points(int64_t cx, int64_t cy, int r, const win::RECT& area, Point point) {
    if (r < 0 || r > kD3D11CircleRadiusMax) return;
    const auto emit = [&](int64_t px, int64_t py) {
        if (px >= area.left && px < area.right && py >= area.top && py < area.bottom)
            point(static_cast<float>(px) + 0.1f, static_cast<float>(py) + 0.1f);
    };
    int x = 0, y = r, d = 3 - 2 * r;
    while (x <= y) {
        if (x == 0) {
            emit(cx + r, cy), emit(cx - r, cy), emit(cx, cy + r), emit(cx, cy - r);
        } else {
            emit(cx + x, cy + y), emit(cx - x, cy + y), emit(cx + x, cy - y), emit(cx - x, cy - y);
            emit(cx + y, cy + x), emit(cx - y, cy + x), emit(cx + y, cy - x), emit(cx - y, cy - x);
        }
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
        ++x;
    }
}

// Calls line(x0, x1, y) once per row of a filled disc that reaches into `area`, from the span's
// clipped left edge to past its clipped right edge, at y = row + 0.2. `rowDone` holds one byte
// per row up to the area's bottom, zero at the start. A row is tested against the area before
// its byte is read, so rows above the area never index the table. Rows and edges are worked out
// in 64 bits, as the outline's points.
template <class Line>
void Graphics_D3D11_Disc_Lines(int64_t cx, int64_t cy, int r, const win::RECT& area, uint8_t* rowDone, Line line) {
    if (r < 0 || r > kD3D11CircleRadiusMax) return;
    const auto span = [&](int64_t row, int64_t left, int64_t right) {
        if (row < area.top || row >= area.bottom || right < area.left || left >= area.right || rowDone[row]) return;
        rowDone[row] = 1;
        const int64_t l = left > area.left ? left : area.left, rr = right < area.right - 1 ? right : area.right - 1;
        line(static_cast<float>(l) + 0.1f, static_cast<float>(rr + 1) + 0.1f, static_cast<float>(row) + 0.2f);
    };
    int x = 0, y = r, d = 3 - 2 * r;
    while (x <= y) {
        span(cy + x, cx - y, cx + y);
        span(cy - x, cx - y, cx + y);
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            span(cy + y, cx - x, cx + x);
            span(cy - y, cx - x, cx + x);
            d += 4 * (x - y) + 10;
            --y;
        }
        ++x;
    }
}

// The 16-bit indices of a w x h grid (rows of w vertices) as one triangle strip per row pair,
// joined by repeated indices; draw(indices, n) takes each list of at most 1000. -1 for fewer
// than 2 columns or rows, or more than 499 columns.
template <class Draw>
int Graphics_D3D11_GridMesh_Indices(int w, int h, Draw draw) {
    if (w < 2 || h < 2 || w > 499) return -1;
    uint16_t indices[1000];
    int n = 0, k = 0;
    for (int r = 0; r < h - 1; ++r) {
        if (n + 2 * (w + 1) > 1000) {
            draw(indices, n);
            n = 0;
        } else if (n > 0) {
            indices[n++] = static_cast<uint16_t>(k + w);
        }
        for (int i = 0; i < w; ++i, ++k) {
            indices[n++] = static_cast<uint16_t>(k + w);
            indices[n++] = static_cast<uint16_t>(k);
        }
        if (r != h - 2) {
            indices[n] = indices[n - 1];
            ++n;
        }
    }
    if (n > 0) draw(indices, n);
    return 0;
}

// Calls line(start, end + 1, row) for each span of a ring's row table (one RING_SPAN per row up
// to the area's bottom), clipped to the area; a span the clipping empties is left out.
template <class Line>
void Graphics_D3D11_Ring_Lines(const RING_SPAN* spans, const win::RECT& area, Line line) {
    const auto clipped = [&](int start, int end, int row) {
        const int s = start > area.left ? start : area.left, e = end < area.right - 1 ? end : area.right - 1;
        if (s <= e) line(s, e + 1, row);
    };
    for (int row = area.top > 0 ? area.top : 0; row < area.bottom; ++row) {
        const RING_SPAN& span = spans[row];
        if (!span.flags) continue;
        if ((span.flags & RING_SPAN_INNER) && span.innerLeft < span.innerRight) {
            clipped(span.outerLeft, span.innerLeft, row);
            clipped(span.innerRight, span.outerRight, row);
        } else {
            clipped(span.outerLeft, span.outerRight, row);
        }
    }
}

}  // namespace Kovra
