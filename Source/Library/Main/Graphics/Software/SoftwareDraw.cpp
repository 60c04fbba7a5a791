// The software renderer's draw rows: images, shapes, the clear, read-back and direct access of
// the draw target, the draw-target and blend-graph selection, and the image filters' pass plan.
#include "Main/Graphics/Software/SoftwareRenderer.h"

#include "Main/Base/Base.h"
#include "Main/Graphics/GraphicsDraw.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Base/Math.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Main/MemImgDraw/MemImgDrawTriangle.h"

#include <cstring>

namespace Kovra {

namespace {

// Draws images and shapes by choosing a target picture and handing it to the MemImgDraw blitters.
// The target is g_Graphics.softTarget when set, otherwise whatever Graphics_Soft_TargetImage gives
// at that moment. The setters near the end store that pointer and the blend image, so they must
// run before the draws they are meant to affect. Clearing and pixel reading ask
// Graphics_Soft_TargetImage directly, which passes by a mask screen chosen as softTarget. A draw
// that finds no target or no picture returns -1 before it touches a pixel.
MEMIMG* SoftTarget() { return g_Graphics.softTarget ? g_Graphics.softTarget : Graphics_Soft_TargetImage(); }

// Null while no blend graph is set. The image draws take the blend picture from here and ignore
// their own blend graph parameter, so Graphics_Soft_SetBlendGraph decides what they blend with.
MEMIMG* BlendImage() { return g_Graphics.blendImage; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Images

int Graphics_Soft_DrawImage(int x, int y, float, float, GRAPH_ENTRY* graph, GRAPH_ENTRY*, int transparent, int) {
    MEMIMG* target = SoftTarget();
    MEMIMG* picture = Graphics_Graph_SoftwareImage(graph);
    if (!target || !picture) return -1;
    MemImgDraw_PlainBlt(target, picture, x, y, transparent, BlendImage());
    return 0;
}

int Graphics_Soft_DrawImageStretched(int x1, int y1, int x2, int y2, float, float, float, float, GRAPH_ENTRY* graph,
                                     GRAPH_ENTRY*, int transparent, int) {
    MEMIMG* target = SoftTarget();
    MEMIMG* picture = Graphics_Graph_SoftwareImage(graph);
    if (!target || !picture) return -1;
    const win::RECT rect{x1, y1, x2, y2};
    MemImgDraw_ScaledBlt(target, picture, &rect, transparent, BlendImage());
    return 0;
}

int Graphics_Soft_DrawImageRotated(int, int, float fx, float fy, double scale, double angle, GRAPH_ENTRY* graph,
                                   GRAPH_ENTRY*, int transparent, int mirror, int) {
    MEMIMG* target = SoftTarget();
    MEMIMG* picture = Graphics_Graph_SoftwareImage(graph);
    if (!target || !picture) return -1;
    // The blitter takes the angle before the scale, the reverse of this function's parameters. The
    // integer centre is ignored; only fx and fy place the picture.
    MemImgDraw_RotatedBlt(target, picture, Util_Math_TruncFToI(fx), Util_Math_TruncFToI(fy), static_cast<float>(angle),
                          static_cast<float>(scale), transparent, mirror, BlendImage());
    return 0;
}

int Graphics_Soft_DrawImageQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                GRAPH_ENTRY* graph, GRAPH_ENTRY*, int transparent, int) {
    MEMIMG* target = SoftTarget();
    MEMIMG* picture = Graphics_Graph_SoftwareImage(graph);
    if (!target || !picture) return -1;
    // Each corner is truncated once and the integers are shared by both triangles, so their common
    // edge from corner 2 to corner 3 has identical ends in each.
    const int ix1 = Util_Math_TruncFToI(x1), iy1 = Util_Math_TruncFToI(y1), ix2 = Util_Math_TruncFToI(x2),
              iy2 = Util_Math_TruncFToI(y2), ix3 = Util_Math_TruncFToI(x3), iy3 = Util_Math_TruncFToI(y3),
              ix4 = Util_Math_TruncFToI(x4), iy4 = Util_Math_TruncFToI(y4);
    // The texture corners come from the graph's size and are exclusive: a 64 by 32 graph maps
    // corner 4 to (64, 32), one past its last pixel.
    const int w = graph->width, h = graph->height;
    const TRIANGLE_VERTEX first[3] = {{ix1, iy1, 0, 0}, {ix2, iy2, w, 0}, {ix3, iy3, 0, h}};
    const TRIANGLE_VERTEX second[3] = {{ix2, iy2, w, 0}, {ix3, iy3, 0, h}, {ix4, iy4, w, h}};
    MemImgDraw_Triangle(target, picture, first, transparent, BlendImage(), 0);
    MemImgDraw_Triangle(target, picture, second, transparent, BlendImage(), 0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Shapes

int Graphics_Soft_FillRect(int x1, int y1, int x2, int y2, uint32_t color) {
    MEMIMG* target = SoftTarget();
    if (!target) return -1;
    const win::RECT rect{x1, y1, x2, y2};
    MemImgDraw_FillRect(target, &rect, color);
    return 0;
}

int Graphics_Soft_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t color) {
    MEMIMG* target = SoftTarget();
    if (!target) return -1;
    // Four lines around the inside edge: the right and bottom corners are exclusive.
    const int r = Math_Int_Held(int64_t{x2} - 1), b = Math_Int_Held(int64_t{y2} - 1), p = g_Graphics.blendParameter;
    // Each line starts at the corner where the one before it ends, so the four run round in a
    // closed loop and a corner left out as one line's end is still covered as the next one's
    // start.
    const MEMIMGDRAW_LINE lines[4] = {
        {x1, y1, r, y1, color, p}, {r, y1, r, b, color, p}, {r, b, x1, b, color, p}, {x1, b, x1, y1, color, p}};
    MemImgDraw_LineList(target, lines, 4);
    return 0;
}

int Graphics_Soft_DrawCircle(int x, int y, int radius, uint32_t color, int fill) {
    MEMIMG* target = SoftTarget();
    if (!target) return -1;
    MemImgDraw_Circle(target, x, y, radius, color, fill);
    return 0;
}

int Graphics_Soft_DrawRing(int x, int y, int radius, uint32_t color, int thickness) {
    MEMIMG* target = SoftTarget();
    if (!target) return -1;
    const win::RECT& area = g_Graphics.drawArea;
    // An empty draw area counts as success, with nothing to draw.
    if (area.bottom <= area.top) return 0;
    // Spans are indexed by the absolute target row, so the buffer needs an entry for each row from
    // 0 to bottom - 1, not just for the height of the area. An area from 100 to 200 takes 200
    // entries.
    const size_t needed = sizeof(RING_SPAN) * static_cast<size_t>(area.bottom);
    if (!Graphics_Scratch_Grow(&g_Graphics.ringSpans, &g_Graphics.ringSpanCapacity, needed)) return -1;
    auto* spans = static_cast<RING_SPAN*>(g_Graphics.ringSpans);
    // The scratch buffer is kept between calls, so flags of an earlier ring must be wiped or rows
    // this ring misses would be drawn from them.
    std::memset(spans, 0, needed);
    Graphics_Ring_BuildSpans(x, y, radius, thickness, spans);
    // A segment from a to b takes both ends. Rows the outer circle does not reach, and the
    // reversed segments of a ring whose inner circle is the larger one (thickness 0 or less),
    // draw nothing.
    auto segment = [&](int a, int b, int row) {
        // The line's end column is exclusive, hence b + 1: a segment from 10 to 14 is drawn as a
        // line from 10 to 15 and covers five pixels.
        if (a <= b) MemImgDraw_Line(target, a, row, b + 1, row, color);
    };
    constexpr int16_t outer = RING_SPAN_OUTER_LEFT | RING_SPAN_OUTER_RIGHT;
    for (int row = area.top; row < area.bottom; ++row) {
        const RING_SPAN& span = spans[row];
        // Both outer edges must have been found; with just one, the other end of the span would be
        // a meaningless zero.
        if ((span.flags & outer) != outer) continue;
        // A row that crosses the hole is drawn in two pieces. Outer edges 10 and 30 with inner
        // edges 14 and 26 give 10 to 14 and 26 to 30. Where the inner edges meet or are absent,
        // the row is one piece from 10 to 30.
        if ((span.flags & RING_SPAN_INNER) && span.innerLeft < span.innerRight) {
            segment(span.outerLeft, span.innerLeft, row);
            segment(span.innerRight, span.outerRight, row);
        } else {
            segment(span.outerLeft, span.outerRight, row);
        }
    }
    return 0;
}

int Graphics_Soft_ClearTarget(const win::RECT* rect) {
    MEMIMG* target = Graphics_Soft_TargetImage();
    if (!target) return -1;
    const PIXEL_FORMAT* format = target->body->format;
    // The colour is packed in the target's own pixel format, with 0 as its alpha.
    const uint32_t color = PixelFormat_PackColor(format, g_Graphics.backgroundRed, g_Graphics.backgroundGreen,
                                                 g_Graphics.backgroundBlue, 0);
    MemImg_FillRect(target, rect, color);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Read-back and direct access

int Graphics_Soft_ReadTargetPixel(int x, int y) {
    MEMIMG* image = Graphics_Soft_TargetImage();
    if (!image || x >= image->width || y >= image->height) return -1;
    // The row offset is worked out in ptrdiff_t so that a large picture does not overflow int.
    const uint8_t* row = image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch;
    const int bits = QueryColorBits();
    if (bits == 16) {
        uint16_t value;
        std::memcpy(&value, row + x * 2, 2);
        // A 16-bit pixel comes back as 0 to 65535, so it cannot be mistaken for the -1 of a
        // failure. A 32-bit pixel keeps its bits, and one with the top bit set reads as a negative
        // number.
        return value;
    }
    if (bits == 32) {
        uint32_t value;
        std::memcpy(&value, row + x * 4, 4);
        return static_cast<int>(value);
    }
    return -1;
}

int Graphics_Soft_LockTargetRect(const win::RECT* rect, BaseImage* out, HANDLE_ID, GRAPH_ENTRY* graph, int,
                                 int readOnly, int) {
    MEMIMG* picture = graph ? Graphics_Graph_SoftwareImage(graph) : &g_Graphics.backScreen;
    if (!picture || !MemImg_IsValid(picture)) return -1;
    const PIXEL_FORMAT* format = picture->body->format;
    out->format = *format;
    out->pitch = picture->body->pitch;
    // Nothing is copied: out points into the picture's own memory and keeps the full picture's
    // pitch. With left 10, top 5, a pitch of 2560 and 4 bytes per pixel, the start is 5 * 2560 +
    // 10 * 4 = 12840 bytes in. The rectangle is not clipped here, so it must lie inside the
    // picture, and out is good only while the picture keeps its pixels.
    out->pixels = picture->pixels + static_cast<ptrdiff_t>(rect->top) * out->pitch +
                  static_cast<ptrdiff_t>(rect->left) * format->bytesPerPixel;
    out->width = rect->right - rect->left;
    out->height = rect->bottom - rect->top;
    out->mipCount = 0;
    out->surfaceCount = 0;
    // The caller may write: the picture's run table and premultiplied copy stop describing it.
    if (!readOnly) MemImg_MarkPixelsChanged(picture);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Draw state

int Graphics_Soft_SetRenderTarget(HANDLE_ID, int, GRAPH_ENTRY* newGraph, GRAPH_ENTRY*, SHADOWMAP_ENTRY*,
                                  SHADOWMAP_ENTRY*) {
    MEMIMG* view = Graphics_Graph_SoftwareImage(newGraph);
    // Drawing into a picture makes its run table and premultiplied copy stale.
    if (view) MemImg_MarkPixelsChanged(view);
    // With no picture in the new graph, drawing returns to the back screen. If that is not valid
    // either, null is stored and SoftTarget looks the target up at each draw.
    g_Graphics.softTarget = view ? view : MemImg_IsValid(&g_Graphics.backScreen) ? &g_Graphics.backScreen : nullptr;
    return 0;
}

int Graphics_Soft_SetBlendGraph(GRAPH_ENTRY* blend, int kind, const int* parameters) {
    // The parameters are read only for kind 1 with a graph given, so they may be null otherwise.
    if (blend && kind == 1) MemImg_SetBlendImageBorder(parameters[0], parameters[1]);
    // This borrows a pointer into the graph's image, so the blend graph must be changed or cleared
    // before that image is freed.
    g_Graphics.blendImage = blend && blend->image ? &blend->image->picture : nullptr;
    return 0;
}

int Graphics_Soft_Filter_Begin(GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) {
    job->passCount = 1;
    job->workTarget = 0;
    return 0;
}

}  // namespace Kovra
