// Filled rectangles, lines and line lists in one colour: clipping and stepping here, the pixel
// changes by the constant-colour rules of MemImgDrawSolid.
#include "Main/MemImgDraw/MemImgDrawShape.h"

#include "Main/Base/Base.h"
#include "Main/Base/Math.h"
#include "Main/MemImgDraw/MemImgDrawSolid.h"

#include <algorithm>
#include <cstdint>

namespace Kovra {

win::RECT MemImgDraw_ShapeArea(const MEMIMG* destination) {
    // The graphics core keeps the draw area inside its target; the view's bounds are taken as well
    // so that an area set for another target never reaches outside this one.
    const win::RECT& a = g_SoftDrawState.drawArea;
    return win::RECT{std::max(a.left, 0), std::max(a.top, 0), std::min(a.right, destination->width),
                     std::min(a.bottom, destination->height)};
}

void MemImgDraw_FillRect(MEMIMG* destination, const win::RECT* rect, uint32_t color) {
    const MEMIMG_BODY* body = destination->body;
    if (body->paletteFlag == 1 || body->alphaFlag == 1) return;
    win::RECT r{0, 0, destination->width, destination->height};
    if (rect) {
        r.left = std::min(rect->left, rect->right);
        r.right = std::max(rect->left, rect->right);
        r.top = std::min(rect->top, rect->bottom);
        r.bottom = std::max(rect->top, rect->bottom);
    }
    const win::RECT area = MemImgDraw_ShapeArea(destination);
    if (area.right <= area.left || area.bottom <= area.top) return;
    Math_Rect_Clip(&r, &area);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;
    MEMIMGDRAW_SOLID solid;
    const MEMIMGDRAW_SOLID_OPS* ops = MemImgDraw_PrepareSolid(destination, color, &solid);
    if (!ops) return;
    const ptrdiff_t pitch = body->pitch;
    ops->fill(solid, destination->pixels + r.top * pitch + r.left * solid.pixelBytes, pitch, width, height);
}

namespace {

// Moves v into [low, high] by the two tests of the clipping: below low, or at or past high.
int ClampEdge(int v, int low, int high) {
    if (v < low) return low;
    if (v > high) return high;
    return v;
}

}  // namespace

void MemImgDraw_Line(MEMIMG* destination, int x1, int y1, int x2, int y2, uint32_t color) {
    if (destination->body->paletteFlag == 1) return;
    const win::RECT area = MemImgDraw_ShapeArea(destination);
    const int L = area.left, T = area.top, R = area.right, B = area.bottom;
    if (R <= L || B <= T) return;
    if (std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(y1, y2) < T || std::max(x1, x2) < L) return;

    // Slopes and intercepts from the endpoints as passed; the differences in 64 bits, since
    // extreme coordinates overflow 32.
    const double ddx = static_cast<double>(int64_t{x2} - x1), ddy = static_cast<double>(int64_t{y2} - y1);
    const double kx = y1 == y2 ? 0.0 : ddx / ddy, ky = x1 == x2 ? 0.0 : ddy / ddx;
    const double cx = x1 - y1 * kx, cy = y1 - x1 * ky;

    // An endpoint coordinate v outside [low, high) moves to lowTo or highTo, and its other
    // coordinate follows from the line through the original endpoints.
    auto clip = [](int& v, int& other, int low, int high, int lowTo, int highTo, double k, double c) {
        if (v >= low && v < high) return;
        v = v < low ? lowTo : highTo;
        other = Util_Math_TruncDToI(k * v + c);
    };
    clip(x1, y1, L, R, L, R - 1, ky, cy);
    clip(x2, y2, L, R, L - 1, R, ky, cy);
    clip(y1, x1, T, B, T, B - 1, kx, cx);
    clip(y2, x2, T, B, T - 1, B, kx, cx);
    x1 = ClampEdge(x1, L, R - 1);
    y1 = ClampEdge(y1, T, B - 1);
    x2 = ClampEdge(x2, L - 1, R);
    y2 = ClampEdge(y2, T - 1, B);

    int dx = x2 - x1, dy = y2 - y1;
    if (dx == 0 && dy == 0) return;
    MEMIMGDRAW_SOLID solid;
    const MEMIMGDRAW_SOLID_OPS* ops = MemImgDraw_PrepareSolid(destination, color, &solid);
    if (!ops) return;
    const ptrdiff_t pitch = destination->body->pitch;
    const ptrdiff_t xStep = dx < 0 ? -solid.pixelBytes : solid.pixelBytes, yStep = dy < 0 ? -pitch : pitch;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    uint8_t* first = destination->pixels + y1 * pitch + x1 * solid.pixelBytes;
    if (dx >= dy) ops->line(solid, first, xStep, yStep, dx, dy);
    else ops->line(solid, first, yStep, xStep, dy, dx);
}

void MemImgDraw_LineList(MEMIMG* destination, const MEMIMGDRAW_LINE* lines, int count) {
    for (int i = 0; i < count; ++i) MemImgDraw_Line(destination, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].colour);
}

}  // namespace Kovra
