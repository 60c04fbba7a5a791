// The slow reference of textured triangles, the oracle of the triangle kernel tests: the shared
// set-up, then row by row the columns from the left edge's to the right edge's (both whole parts
// of their 14.18 x, toward zero) inside the draw area, each pixel's texture coordinate taken from
// its own position and its texel worked by the blits' reference pixel.
#include "Main/MemImgDraw/MemImgDrawTriangleKernel.h"

#include <algorithm>

namespace Kovra {

namespace {

int64_t Whole(int64_t v) { return v / 262144; }  // toward zero

// One side's walk: its current segment, its x, and the rows it has left on that segment.
struct SideWalk {
    const MEMIMGDRAW_TRIANGLE_SIDE* side;
    int at;
    int64_t x;
    int64_t rows;

    const MEMIMGDRAW_TRIANGLE_EDGE& Edge() const { return side->segment[at]; }
    void Start(int segment) {
        at = segment;
        x = Edge().x;
        rows = Edge().rows;
    }
    // One row down; false once the side has no rows left and no segment after this one.
    bool Step() {
        x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(Edge().step));
        return --rows > 0 || at + 1 < side->count;
    }
};

}  // namespace

void MemImgDraw_Reference_Triangle(MEMIMG* destination, const MEMIMG* source, const TRIANGLE_VERTEX* vertices,
                                   int transparent, const MEMIMG* blend, uint32_t colour) {
    if (!source) return MemImgDraw_Triangle(destination, nullptr, vertices, transparent, blend, colour);
    if (!destination || !vertices || MemImgDraw_Refused(destination, source) || MemImgDraw_SourceKind(source->body) < 0) return;
    if (blend && (blend->width < source->width || blend->height < source->height)) return;
    MEMIMGDRAW_TRIANGLE t;
    if (!MemImgDraw_TriangleSetUp(vertices, &t)) return;
    const win::RECT& area = g_SoftDrawState.drawArea;
    const int64_t left = std::max(area.left, 0), top = std::max(area.top, 0);
    const int64_t right = std::min(area.right, destination->width), bottom = std::min(area.bottom, destination->height);
    const int64_t boundU = int64_t{source->width} * 262144, boundV = int64_t{source->height} * 262144;

    SideWalk l{&t.left, 0, 0, 0}, r{&t.right, 0, 0, 0};
    l.Start(0);
    r.Start(0);
    for (int64_t y = l.Edge().row;;) {
        for (int64_t x = std::max(Whole(l.x), left); y >= top && y < bottom && x <= Whole(r.x) && x < right; ++x) {
            const auto coordinate = [&](uint32_t perX, uint32_t perY, uint32_t at) {
                const int64_t c = (x - t.xA) * static_cast<int32_t>(perX) + (y - t.yA) * static_cast<int32_t>(perY) + static_cast<int32_t>(at);
                return static_cast<uint32_t>(c);  // modulo 2^32, as the walk's sums
            };
            const uint32_t u = coordinate(t.dudx, t.dudy, t.uA), v = coordinate(t.dvdx, t.dvdy, t.vA);
            if (u >= boundU || v >= boundV) continue;
            MemImgDraw_Reference_TrianglePixel(destination, static_cast<int>(x), static_cast<int>(y), source, static_cast<int>(u >> 18),
                                               static_cast<int>(v >> 18), transparent, blend);
        }
        ++y;
        // Both sides step; the left one is tested first, and moving to its second segment
        // restarts the rows at that segment's own row.
        const bool leftGoes = l.Step(), rightGoes = r.Step();
        if (!leftGoes) return;
        if (l.rows == 0) {
            l.Start(1);
            y = l.Edge().row;
        }
        if (!rightGoes) return;
        if (r.rows == 0) r.Start(1);
    }
}

}  // namespace Kovra
