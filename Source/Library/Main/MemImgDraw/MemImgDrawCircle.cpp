// Circle outlines and filled discs by the midpoint method (decision value 3 - 2r). A disc is drawn
// as one span per row; a flag per row lets only the first span that reaches a row, which is its
// full chord, change it, so translucent discs show no seams.
#include "Main/MemImgDraw/MemImgDrawShape.h"

#include "Main/Memory/Memory.h"
#include "Main/MemImgDraw/MemImgDrawSolid.h"

#include <algorithm>
#include <cstdint>

namespace Kovra {

namespace {

struct CircleDraw {
    const MEMIMGDRAW_SOLID_OPS* ops;
    MEMIMGDRAW_SOLID solid;
    uint8_t* pixels;
    ptrdiff_t pitch;
    win::RECT area;
    uint8_t* rowDrawn;  // one byte per row 0 .. area.bottom - 1 (discs)

    void Plot(int64_t x, int64_t y) const {
        if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return;
        ops->plot(solid, pixels + y * pitch + x * solid.pixelBytes);
    }

    void Span(int64_t y, int64_t xa, int64_t xb) const {
        if (y < area.top || y >= area.bottom || rowDrawn[y] || xa >= area.right || xb < area.left) return;
        rowDrawn[y] = 1;
        xa = std::max<int64_t>(xa, area.left);
        xb = std::min<int64_t>(xb, area.right - 1);
        ops->span(solid, pixels + y * pitch + xa * solid.pixelBytes, static_cast<int>(xb - xa + 1));
    }
};

// Centres in 64 bits: a centre far outside the picture must not overflow.
void Outline(const CircleDraw& c, int64_t cx, int64_t cy, int r) {
    c.Plot(cx - r, cy);
    c.Plot(cx + r, cy);
    c.Plot(cx, cy + r);
    c.Plot(cx, cy - r);
    int x = 0, y = r, d = 3 - 2 * r;
    MemImgDraw_MidpointStep(x, y, d);
    if (y < 1) return;
    do {
        c.Plot(cx - y, cy + x);
        c.Plot(cx + y, cy + x);
        c.Plot(cx - y, cy - x);
        c.Plot(cx + y, cy - x);
        c.Plot(cx - x, cy + y);
        c.Plot(cx + x, cy + y);
        c.Plot(cx - x, cy - y);
        c.Plot(cx + x, cy - y);
        MemImgDraw_MidpointStep(x, y, d);
    } while (y >= x);
}

void Disc(const CircleDraw& c, int64_t cx, int64_t cy, int r) {
    int x = 0, y = r, d = 3 - 2 * r;
    c.Span(cy, cx - r, cx + r);
    if (d >= 0) {
        c.Span(cy + r, cx, cx);
        c.Span(cy - r, cx, cx);
    }
    MemImgDraw_MidpointStep(x, y, d);
    if (y < 1) return;
    do {
        c.Span(cy + x, cx - y, cx + y);
        c.Span(cy - x, cx - y, cx + y);
        if (d >= 0) {
            c.Span(cy + y, cx - x, cx + x);
            c.Span(cy - y, cx - x, cx + x);
        }
        MemImgDraw_MidpointStep(x, y, d);
    } while (y >= x);
}

}  // namespace

void MemImgDraw_Circle(MEMIMG* destination, int x, int y, int radius, uint32_t color, int fill) {
    // Radii past 2^28 would overflow the decision value; no such circle fits a picture.
    if (radius < 0 || radius > (1 << 28) || destination->body->paletteFlag == 1) return;
    CircleDraw c{};
    c.area = MemImgDraw_ShapeArea(destination);
    if (c.area.right <= c.area.left || c.area.bottom <= c.area.top) return;
    c.ops = MemImgDraw_PrepareSolid(destination, color, &c.solid);
    if (!c.ops) return;
    c.pixels = destination->pixels;
    c.pitch = destination->body->pitch;
    if (!fill) {
        Outline(c, x, y, radius);
        return;
    }
    c.rowDrawn = static_cast<uint8_t*>(KV_ALLOC_ZEROED(static_cast<size_t>(c.area.bottom)));
    if (!c.rowDrawn) return;
    Disc(c, x, y, radius);
    KV_FREE(c.rowDrawn);
}

}  // namespace Kovra
