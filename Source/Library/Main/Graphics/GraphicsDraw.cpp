// The public drawing calls for graphs and plain shapes. Every call: guards and validation, then
// one call through the renderer table picked for the draw (by its graph, or the current renderer
// for a shape), wrapped in the mask hooks and the subtractive-blend emulation when those are
// needed.
#include "Main/Graphics/GraphicsDraw.h"

#include "Main/Base/Base.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Mask/Mask.h"
#include "Main/Base/Math.h"
#include "Main/Memory/Memory.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawShape.h"
#include "Main/MemImgDraw/MemImgDrawTriangle.h"
#include "Main/Movie/Movie.h"
#include "Main/Windows/SystemWin.h"
#include "Main/System/WindowState.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Kovra {

namespace {

// Blend mode 5: the reverse subtraction that the emulated subtractive draw runs in.
constexpr int kBlendSubtractEmulation = 5;

// Tested again at each use. Besides Dispatch, BlitGraphRegion asks it to choose how the draw area
// is put back.
bool MaskOn() { return g_Mask.effective != 0; }

// The subtract emulation is needed in mode 3 for a renderer whose device cannot subtract.
bool NeedsSubEmulation(const GRAPHICS_BACKEND* renderer) {
    // A renderer with exactSubtract set never takes the emulated path, whatever the device flag
    // says.
    return !renderer->exactSubtract && g_Graphics.blendMode == BLENDING_SUBTRACT && !g_Graphics.subtractBlend;
}

// The call's rectangle clamped to the draw area when the two overlap.
win::RECT ClampToArea(win::RECT r) {
    // With an area of 0 to 640, a rectangle from -20 to 100 becomes 0 to 100. One that misses the
    // area keeps its own coordinates instead of collapsing onto an edge.
    const win::RECT& a = g_Graphics.drawArea;
    if (r.left < a.right && r.right > a.left && r.top < a.bottom && r.bottom > a.top) {
        r.left = std::clamp(r.left, a.left, a.right);
        r.right = std::clamp(r.right, a.left, a.right);
        r.top = std::clamp(r.top, a.top, a.bottom);
        r.bottom = std::clamp(r.bottom, a.top, a.bottom);
    }
    return r;
}

// Runs one draw through `renderer`: straight when neither the mask nor the emulation is involved,
// else wrapped.
template <class Draw>
int Dispatch(const GRAPHICS_BACKEND* renderer, win::RECT rect, Draw draw) {
    // Decided once, before the draw, because the emulation itself changes the blend mode that this
    // test reads.
    const bool emulate = NeedsSubEmulation(renderer);
    if (!emulate && !MaskOn()) return draw();
    rect = ClampToArea(rect);
    // The mask bracket lies outside the emulation bracket, so the white fills of the emulation
    // also fall between Mask_BeginDraw and Mask_EndDraw. Both hooks must get the same rectangle.
    if (MaskOn()) Mask_BeginDraw(rect.left, rect.top, rect.right, rect.bottom);
    int result;
    if (emulate) {
        // The returned result is that of the draw itself; the results of the two emulation steps
        // are dropped.
        Graphics_SubBlendEmulation_Begin(&rect);
        result = draw();
        Graphics_SubBlendEmulation_End(&rect);
    } else {
        result = draw();
    }
    if (MaskOn()) Mask_EndDraw(rect.left, rect.top, rect.right, rect.bottom);
    return result;
}

// G2, G3, V1, V2 of the image draws; the graph's entry, or null with the result in *result.
GRAPH_ENTRY* CheckImageDraw(HANDLE_ID graph, int* result) {
    *result = -1;
    if (!g_Graphics.initialised) return nullptr;
    // An empty draw area counts as success with nothing to draw. It is tested before the handle,
    // so even an invalid graph gives 0 here.
    if (g_Graphics.drawAreaEmpty) {
        *result = 0;
        return nullptr;
    }
    // The entry is looked up after the wait, so no entry pointer is held across it.
    Window_WaitWhileInactive();
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    if (!entry || !entry->image) return nullptr;
    // With a blend graph set, a graph that is larger than it in either direction is refused with
    // -1.
    if (g_Graphics.blendGraph >= 1 && Graphics_BlendGraph_CheckSize(entry) != 0) return nullptr;
    // V3: a movie graph shows the movie's frame of now.
    if (entry->movie >= 0) Movie_Handle_Update(entry->movie, 0);
    return entry;
}

// Gives null when no blend graph is set, and the image draws hand that null on to the renderer.
GRAPH_ENTRY* BlendEntry() { return g_Graphics.blendGraph >= 1 ? Graphics_GetGraphEntry(g_Graphics.blendGraph, 0) : nullptr; }

// G2 and G3 of the shape draws; false with the result in *result when the draw stops there.
bool CheckShapeDraw(int* result) {
    *result = -1;
    if (!g_Graphics.initialised) return false;
    if (g_Graphics.drawAreaEmpty) {
        *result = 0;
        return false;
    }
    // The same order as in CheckImageDraw: the early exits come first, so a call with nothing to
    // draw does not wait for the window.
    Window_WaitWhileInactive();
    return true;
}

// A region graph of the truncated source rectangle for one float draw, or -1.
HANDLE_ID TemporaryRegion(float x, float y, float width, float height, HANDLE_ID graph) {
    // Fractions are cut off, so a source x of 10.9 starts at pixel 10. The caller owns the region
    // and must release it with ReleaseGraph after the draw.
    if (width <= 0.0f || height <= 0.0f) return -1;
    return Graphics_NewRegionGraph(Util_Math_TruncFToI(x), Util_Math_TruncFToI(y), Util_Math_TruncFToI(width),
                                   Util_Math_TruncFToI(height), graph, 0);
}

// Changes the brightness in the global state, in the software drawing state and in the current
// renderer together. Leaving one out would let them draw with different colours.
void SetBrightRaw(uint32_t color) {
    if (g_Graphics.brightColor == color) return;
    g_Graphics.brightColor = color;
    MemImg_SetBrightColor(color);
    g_Graphics.drawSettingsChanged = 1;
    Graphics_Renderer_Current()->Device_UpdateDrawColor();
}

// The white fill in mode 3 that brackets an emulated subtractive draw.
void SubtractWhiteFill(const win::RECT* rect) {
    // The brightness is set to full so that the fill is not dimmed, and is put back at the end.
    // The blend mode is not put back: it stays subtractive at 255, so callers must read the old
    // parameter first and set their own mode afterwards.
    const uint32_t white = MakeScreenColor(255, 255, 255);
    const uint32_t bright = g_Graphics.brightColor;
    SetBrightRaw(0xFFFFFF);
    if (g_Graphics.blendMode != BLENDING_SUBTRACT || g_Graphics.blendParameter != 255) {
        Window_WaitWhileInactive();
        // The flag is raised for a change of mode; a change of the parameter alone does not raise
        // it.
        if (g_Graphics.blendMode != BLENDING_SUBTRACT) g_Graphics.drawSettingsChanged = 1;
        g_Graphics.blendMode = BLENDING_SUBTRACT;
        g_Graphics.blendParameter = 255;
        MemImg_SetBlendMode(BLENDING_SUBTRACT, 255);
    }
    // Goes straight to the device. Through Dispatch this fill, itself a subtractive draw, would
    // start the emulation again.
    Graphics_Device_FillRect(rect->left, rect->top, rect->right, rect->bottom, white);
    SetBrightRaw(bright & 0xFFFFFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared operations

bool Graphics_Scratch_Grow(void** buffer, size_t* capacity, size_t needed) {
    // The old contents are not kept, since the buffer is freed before the new one is allocated.
    // With 400 bytes held, a request for 300 changes nothing, while one for 500 replaces the
    // buffer.
    if (*capacity >= needed) return true;
    KV_FREE(*buffer);
    *capacity = 0;
    *buffer = KV_ALLOC(needed);
    // On failure the pointer is null and the capacity 0, so the pair still agrees and a later call
    // can try again.
    if (!*buffer) return false;
    *capacity = needed;
    return true;
}

// Equal sizes pass. A 64 by 64 blend graph fits a 64 by 64 graph but not a 64 by 65 one. A missing
// entry on either side also gives -1.
int Graphics_BlendGraph_CheckSize(const GRAPH_ENTRY* graph) {
    const GRAPH_ENTRY* blend = BlendEntry();
    if (!blend || !graph) return -1;
    return blend->width < graph->width || blend->height < graph->height ? -1 : 0;
}

namespace {
// One circle by the midpoint method, each of its points in all eight octants handed to
// plot(x, row).
template <class Plot>
void MidpointCircle(int64_t cx, int64_t cy, int radius, Plot plot) {
    // Walks one eighth of the circle, from x = 0 until x passes y, and mirrors each point. Radius
    // 5 starts with d = -7; a negative radius plots nothing, as x is already above y. Points with
    // x = 0 or x = y come up twice, so plot must bear repeated points.
    for (int x = 0, y = radius, d = 3 - 2 * radius; x <= y; MemImgDraw_MidpointStep(x, y, d)) {
        plot(cx - x, cy - y), plot(cx + x, cy - y), plot(cx - x, cy + y), plot(cx + x, cy + y);
        plot(cx - y, cy - x), plot(cx + y, cy - x), plot(cx - y, cy + x), plot(cx + y, cy + x);
    }
}

// Span values have 16 bits. Clamping turns 40000 into 32767, where a plain cast would wrap to
// -25536 and put the edge on the wrong side.
int16_t Clamp16(int64_t value) { return static_cast<int16_t>(std::clamp(value, int64_t{INT16_MIN}, int64_t{INT16_MAX})); }

// Radii past 2^28 would overflow the midpoint decision value, as in the circle draw.
constexpr int64_t kRingRadiusMax = int64_t{1} << 28;
}  // namespace

// Fills the spans from two circles, one for the outer edge and one for the hole. The array is
// indexed by the absolute row, so it must reach up to the bottom of the draw area, and the flags
// must be cleared beforehand because they tell which values are already set.
int Graphics_Ring_BuildSpans(int x, int y, int radius, int thickness, RING_SPAN* spans) {
    const int top = g_Graphics.drawArea.top, bottom = g_Graphics.drawArea.bottom;
    // Radius 10 with thickness 4 gives circles of 12 and 9, so the ring covers radii 9 to 12.
    // Thickness 5 gives 12 and 8. The extra 1 for even values keeps the width equal to the
    // thickness, and 64 bits keep the sums from overflowing.
    const int64_t outerRadius = int64_t{radius} + thickness / 2;
    const int64_t innerRadius = int64_t{radius} - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    // An outer circle of a negative radius plots nothing, and one past the limit fits no
    // picture; an inner circle past it is larger than the outer one and hides the whole ring.
    // An inner circle of a negative radius plots nothing either.
    if (outerRadius < 0 || outerRadius > kRingRadiusMax || innerRadius > kRingRadiusMax) return 0;
    // The outer circle widens its rows; the inner one narrows the hole from each side, so that
    // the inner circle's own pixels belong to the ring. A point left of the centre moves the left
    // value, one right of it the right value (a value not set yet is simply taken).
    auto plotter = [&](int16_t leftBit, int16_t rightBit, bool widen) {
        // The two bits and the widen flag are captured by value because the returned lambda
        // outlives the call that receives them; references to them would dangle.
        return [&, leftBit, rightBit, widen](int64_t px, int64_t row) {
            // Rows outside the draw area are dropped, which also keeps the index within the rows
            // the caller provides.
            if (row < top || row >= bottom) return;
            RING_SPAN& span = spans[row];
            int16_t& left = widen ? span.outerLeft : span.innerLeft;
            int16_t& right = widen ? span.outerRight : span.innerRight;
            const int16_t v = Clamp16(px);
            // The side is chosen with the unclamped px, so clamping cannot move a point across the
            // centre. A point exactly on the centre column updates both sides.
            if (px <= x && (!(span.flags & leftBit) || (widen ? v < left : v > left))) left = v;
            if (px >= x && (!(span.flags & rightBit) || (widen ? v > right : v < right))) right = v;
            span.flags |= static_cast<int16_t>((px <= x ? leftBit : 0) | (px >= x ? rightBit : 0));
        };
    };
    MidpointCircle(x, y, static_cast<int>(outerRadius), plotter(RING_SPAN_OUTER_LEFT, RING_SPAN_OUTER_RIGHT, true));
    // A thick ring on a small radius has no hole: radius 2 with thickness 8 gives an inner radius
    // of -1. Its rows then get no inner flags.
    if (innerRadius >= 0)
        MidpointCircle(x, y, static_cast<int>(innerRadius), plotter(RING_SPAN_INNER_LEFT, RING_SPAN_INNER_RIGHT, false));
    return 0;
}

// The parameter is read first because the white fill overwrites it with 255. The draw that follows
// then runs in the emulation mode with the strength the caller had set.
int Graphics_SubBlendEmulation_Begin(const win::RECT* rect) {
    const int parameter = g_Graphics.blendParameter;
    SubtractWhiteFill(rect);
    return ChangeBlendMode(kBlendSubtractEmulation, parameter);
}

// Must get the same rectangle as the Begin call, so that both white fills cover the same pixels.
// It then returns to the subtractive mode with the strength that was in force during the draw.
int Graphics_SubBlendEmulation_End(const win::RECT* rect) {
    const int parameter = g_Graphics.blendParameter;
    SubtractWhiteFill(rect);
    return ChangeBlendMode(BLENDING_SUBTRACT, parameter);
}

// ---------------------------------------------------------------------------------------------
// Public drawing

int BlitGraph(int x, int y, HANDLE_ID graph, int transparent) {
    int result;
    GRAPH_ENTRY* entry = CheckImageDraw(graph, &result);
    if (!entry) return result;
    // The rectangle serves the mask and the emulation; the renderer gets the position itself.
    const win::RECT rect = Math_Rect_FromSize(x, y, entry->width, entry->height);
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    return Dispatch(renderer, rect, [&] {
        // The position is passed both as integers and as floats. The last argument is 1 in the
        // integer calls and 0 in the float ones.
        return renderer->Device_DrawImage(x, y, static_cast<float>(x), static_cast<float>(y), entry, BlendEntry(),
                                          transparent, 1);
    });
}

int BlitGraphF(float x, float y, HANDLE_ID graph, int transparent) {
    int result;
    GRAPH_ENTRY* entry = CheckImageDraw(graph, &result);
    if (!entry) return result;
    // The whole-pixel position is used for the rectangle, so x = 10.7 gives a left edge of 10. The
    // renderer also gets the float position with its fraction intact.
    const int ix = Util_Math_TruncFToI(x), iy = Util_Math_TruncFToI(y);
    const win::RECT rect = Math_Rect_FromSize(ix, iy, entry->width, entry->height);
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    return Dispatch(renderer, rect,
                    [&] { return renderer->Device_DrawImage(ix, iy, x, y, entry, BlendEntry(), transparent, 0); });
}

int StretchBlitGraph(int x1, int y1, int x2, int y2, HANDLE_ID graph, int transparent) {
    int result;
    GRAPH_ENTRY* entry = CheckImageDraw(graph, &result);
    if (!entry) return result;
    // The corners may come in either order. They are sorted for the rectangle, but the renderer
    // gets them as given, since a swapped pair is how BlitGraphMirrored asks for a mirrored
    // picture.
    const win::RECT rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    return Dispatch(renderer, rect, [&] {
        return renderer->Device_DrawImageStretched(x1, y1, x2, y2, static_cast<float>(x1), static_cast<float>(y1),
                                                   static_cast<float>(x2), static_cast<float>(y2), entry, BlendEntry(),
                                                   transparent, 1);
    });
}

int StretchBlitGraphF(float x1, float y1, float x2, float y2, HANDLE_ID graph, int transparent) {
    int result;
    GRAPH_ENTRY* entry = CheckImageDraw(graph, &result);
    if (!entry) return result;
    const int ix1 = Util_Math_TruncFToI(x1), iy1 = Util_Math_TruncFToI(y1);
    const int ix2 = Util_Math_TruncFToI(x2), iy2 = Util_Math_TruncFToI(y2);
    // Sorted for the mask and the emulation as in StretchBlitGraph, but from the truncated
    // corners.
    const win::RECT rect{std::min(ix1, ix2), std::min(iy1, iy2), std::max(ix1, ix2), std::max(iy1, iy2)};
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    return Dispatch(renderer, rect, [&] {
        return renderer->Device_DrawImageStretched(ix1, iy1, ix2, iy2, x1, y1, x2, y2, entry, BlendEntry(),
                                                   transparent, 0);
    });
}

int BlitGraphRotated(int x, int y, double scale, double angle, HANDLE_ID graph, int transparent, int mirror) {
    int result;
    GRAPH_ENTRY* entry = CheckImageDraw(graph, &result);
    if (!entry) return result;
    // The bounding box of the four rotated corners, grown by 5 pixels.
    const double left = -(entry->width / 2) * scale, top = -(entry->height / 2) * scale;
    // The halves are whole numbers, so a graph 5 wide reaches 2 pixels to the left of the centre
    // and 3 to the right before scaling.
    const double right = (entry->width - entry->width / 2) * scale, bottom = (entry->height - entry->height / 2) * scale;
    const double c = std::cos(angle), s = std::sin(angle);
    // The start values lie far outside real coordinates, so the first corner replaces them all.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (double cx : {left, right})
        for (double cy : {top, bottom}) {
            // Rotates one corner about the origin, with the angle in radians. The position of the
            // graph is added later, in edge.
            const double px = cx * c - cy * s, py = cx * s + cy * c;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
    // The sum is made in 64 bits, so a position near the int limit cannot overflow it. A 64 by 32
    // graph at (100, 100), unscaled and unrotated, gives the rectangle 63, 79, 137, 121.
    auto edge = [](int at, double offset, int grow) { return Math_Int_Held(int64_t{at} + Math_Int_HeldD(offset) + grow); };
    const win::RECT rect{edge(x, minX, -5), edge(y, minY, -5), edge(x, maxX, 5), edge(y, maxY, 5)};
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    return Dispatch(renderer, rect, [&] {
        return renderer->Device_DrawImageRotated(x, y, static_cast<float>(x), static_cast<float>(y), scale, angle,
                                                 entry, BlendEntry(), transparent, mirror, 1);
    });
}

// Draws through StretchBlitGraph with the left and right edges swapped: a graph 64 wide at x = 100
// runs from 164 to 100. The entry is needed here for its size, so a bad handle gives -1 even when
// the draw area is empty.
int BlitGraphMirrored(int x, int y, HANDLE_ID graph, int transparent) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    if (!entry) return -1;
    return StretchBlitGraph(Math_Int_Held(int64_t{x} + entry->width), y, x, Math_Int_Held(int64_t{y} + entry->height), graph,
                            transparent);
}

// Swaps the edges in the same way, but keeps the fraction of the position.
int BlitGraphMirroredF(float x, float y, HANDLE_ID graph, int transparent) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    if (!entry) return -1;
    return StretchBlitGraphF(x + static_cast<float>(entry->width), y, x, y + static_cast<float>(entry->height), graph,
                             transparent);
}

// Draws the whole graph, shifted, while the draw area is narrowed to the destination, so that just
// the wanted part shows. No temporary graph is made. From the first setArea on there is no early
// return, because the old area must be put back.
int BlitGraphRegion(int x, int y, int sourceX, int sourceY, int width, int height, HANDLE_ID graph, int transparent,
                    int mirror) {
    if (width <= 0 || height <= 0) return -1;
    const win::RECT saved = g_Graphics.drawArea;
    float savedF[4];
    // The float edges are saved apart from the integer ones, since they may hold fractions that
    // the rectangle cannot.
    std::copy(std::begin(g_Graphics.drawAreaF), std::end(g_Graphics.drawAreaF), savedF);
    // Keeps the three copies of the draw area in step: the global rectangle, the software drawing
    // state and the float edges.
    auto setArea = [](const win::RECT& area) {
        g_Graphics.drawArea = area;
        MemImg_SetDrawArea(&area);
        g_Graphics.drawAreaF[0] = static_cast<float>(area.left);
        g_Graphics.drawAreaF[1] = static_cast<float>(area.top);
        g_Graphics.drawAreaF[2] = static_cast<float>(area.right);
        g_Graphics.drawAreaF[3] = static_cast<float>(area.bottom);
    };
    win::RECT area = Math_Rect_FromSize(x, y, width, height);
    // Clipping against the old area keeps the narrowed one from opening up pixels that the caller
    // had clipped away.
    Math_Rect_Clip(&area, &saved);
    setArea(area);
    int result;
    if (!mirror) {
        // With x = 100 and sourceX = 32 the graph is drawn at 68, so its column 32 lands on 100.
        result = BlitGraph(Math_Int_Held(int64_t{x} - sourceX), Math_Int_Held(int64_t{y} - sourceY), graph, transparent);
    } else {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
        // In a mirrored graph the wanted part is counted from the right. For a graph 256 wide, x =
        // 100, sourceX = 32 and width = 64, the position is -60; column 32 then lands on 163, the
        // last column of the destination.
        result = entry ? BlitGraphMirrored(Math_Int_Held(int64_t{x} - entry->width + sourceX + width),
                                           Math_Int_Held(int64_t{y} - sourceY), graph, transparent)
                       : -1;
    }
    // Runs for a failed draw too. With a mask in force the area goes back through
    // SetClipRectangle; otherwise it is set directly.
    if (MaskOn()) {
        SetClipRectangle(saved.left, saved.top, saved.right, saved.bottom);
    } else {
        setArea(saved);
        // Must follow setArea, which has just overwritten the float edges with the integer ones.
        std::copy(std::begin(savedF), std::end(savedF), g_Graphics.drawAreaF);
    }
    return result;
}

// Makes a region graph of the source part, draws it and releases it. The result of the draw is
// dropped, so 0 means that the region could be made.
int BlitGraphRegionF(float x, float y, float sourceX, float sourceY, float width, float height, HANDLE_ID graph,
                     int transparent, int mirror) {
    const HANDLE_ID region = TemporaryRegion(sourceX, sourceY, width, height, graph);
    if (region < 0) return -1;
    if (mirror)
        BlitGraphMirroredF(x, y, region, transparent);
    else
        BlitGraphF(x, y, region, transparent);
    ReleaseGraph(region);
    return 0;
}

// Works like BlitGraphRegionF, with the destination given by two corners. Here too the result of
// the draw is not returned.
int StretchBlitGraphRegionF(float x1, float y1, float x2, float y2, float sourceX, float sourceY, float width,
                            float height, HANDLE_ID graph, int transparent) {
    const HANDLE_ID region = TemporaryRegion(sourceX, sourceY, width, height, graph);
    if (region < 0) return -1;
    StretchBlitGraphF(x1, y1, x2, y2, region, transparent);
    ReleaseGraph(region);
    return 0;
}

int BlitGraphToQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, HANDLE_ID graph,
                     int transparent) {
    return Graphics_BlitGraphToQuad(x1, y1, x2, y2, x3, y3, x4, y4, graph, transparent, 0);
}

namespace {
// The bounding box of points whose coordinates are truncated first.
win::RECT BoundingBox(const float* xs, const float* ys, int count) {
    // The box starts inside out, so the first point sets all four edges. With a count of 0 it
    // would stay that way; both callers pass 4.
    win::RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int i = 0; i < count; ++i) {
        const int px = Util_Math_TruncFToI(xs[i]), py = Util_Math_TruncFToI(ys[i]);
        box.left = std::min(box.left, px);
        box.top = std::min(box.top, py);
        box.right = std::max(box.right, px);
        box.bottom = std::max(box.bottom, py);
    }
    return box;
}
}  // namespace

int Graphics_BlitGraphToQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                             HANDLE_ID graph, int transparent, int flag) {
    int result;
    GRAPH_ENTRY* entry = CheckImageDraw(graph, &result);
    if (!entry) return result;
    // Given clockwise from the top left; drawn as top-left, top-right, bottom-left, bottom-right.
    const float xs[4] = {x1, x2, x4, x3}, ys[4] = {y1, y2, y4, y3};
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    // The box does not depend on the order of the corners, so the rearranged arrays can be used
    // for it as well.
    return Dispatch(renderer, BoundingBox(xs, ys, 4), [&] {
        return renderer->Device_DrawImageQuad(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], xs[3], ys[3], entry,
                                              BlendEntry(), transparent, flag);
    });
}

int BlitGraphFourVertices(const FOUR_VERTICES* vertices) {
    // The pointer is tested here because the graph handle is read from the structure on the next
    // step.
    if (!g_SystemRun.started || !vertices) return -1;
    int result;
    GRAPH_ENTRY* entry = CheckImageDraw(vertices->graph, &result);
    if (!entry) return result;
    // A renderer without free-vertex draws (the software renderer) draws nothing.
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    // Tested after the graph, so an invalid handle still gives -1 on a renderer that would draw
    // nothing.
    if (renderer->noFreeVertices) return 0;
    return Dispatch(renderer, BoundingBox(vertices->x, vertices->y, 4),
                    [&] { return renderer->Device_DrawImageFourVertices(vertices, entry, BlendEntry()); });
}

// Does its own checks instead of calling CheckImageDraw, because GRAPH_NONE is allowed here and
// means vertices without a picture. The blend graph is not used, and an empty draw area does not
// end the call early.
int SubmitVertices2D(const SCREEN_VERTEX* vertices, int count, int primitive, HANDLE_ID graph, int transparent) {
    if (!g_Graphics.initialised) return -1;
    Window_WaitWhileInactive();
    GRAPH_ENTRY* entry = nullptr;
    // Without a graph the current renderer draws; with one, the choice below depends on the graph.
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_Current();
    if (graph != GRAPH_NONE) {
        entry = Graphics_GetGraphEntry(graph, 0);
        if (!entry || !entry->image) return -1;
        renderer = Graphics_Renderer_ForGraph(entry);
        if (entry->movie >= 0) Movie_Handle_Update(entry->movie, 0);
    }
    // A renderer without free-vertex draws (the software renderer) draws nothing.
    if (renderer->noFreeVertices) return 0;
    const SCREEN_VERTEX* drawn = vertices;
    const uint32_t bright = g_Graphics.brightColor;
    const bool modeAlpha = g_Graphics.blendMode != BLENDING_REPLACE;
    // Brightness and blend strength are worked into the vertex colours. At full brightness, with
    // the strength at 255 or the replace mode set, nothing would change, so the caller's array is
    // passed on without a copy.
    if (count > 0 && (bright != 0xFFFFFF || (modeAlpha && g_Graphics.blendParameter != 255))) {
        const size_t bytes = sizeof(SCREEN_VERTEX) * static_cast<size_t>(count);
        // The buffer is kept in the global state and used again by later calls, so a new
        // allocation is needed just when a larger batch comes.
        if (!Graphics_Scratch_Grow(&g_Graphics.vertexScratch, &g_Graphics.vertexScratchSize, bytes)) return -1;
        auto* scratch = static_cast<SCREEN_VERTEX*>(g_Graphics.vertexScratch);
        const auto& mul = g_SoftDrawState.mul;
        const int red = (bright >> 16) & 0xFF, green = (bright >> 8) & 0xFF, blue = bright & 0xFF;
        for (int i = 0; i < count; ++i) {
            // The whole vertex is copied first and then adjusted, so the caller's array stays
            // unchanged and the fields not touched below come over as they are.
            scratch[i] = vertices[i];
            scratch[i].red = static_cast<uint8_t>(mul[scratch[i].red][red]);
            scratch[i].green = static_cast<uint8_t>(mul[scratch[i].green][green]);
            scratch[i].blue = static_cast<uint8_t>(mul[scratch[i].blue][blue]);
            // In the replace mode the vertex alpha is left alone; in the other modes it is scaled
            // by the blend strength.
            if (modeAlpha) scratch[i].alpha = static_cast<uint8_t>(mul[scratch[i].alpha][g_Graphics.blendParameter]);
        }
        drawn = scratch;
    }
    // The extent of the vertices is not measured; the whole draw area stands in for it in the mask
    // and the emulation.
    const win::RECT& area = g_Graphics.drawArea;
    return Dispatch(renderer, area,
                    [&] { return renderer->Device_DrawVertices2D(drawn, count, primitive, entry, transparent, 0, 0, 0); });
}

int Graphics_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
    int result;
    // On a stop, result is already set: -1 before initialisation, 0 for an empty draw area.
    if (!CheckShapeDraw(&result)) return result;
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_Current();
    return Dispatch(renderer, win::RECT{x1, y1, x2, y2}, [&] { return renderer->Device_FillRect(x1, y1, x2, y2, color); });
}

// Takes the same path as Graphics_FillRectangle, down to the mask and emulation rectangle, which
// covers the inside as well as the outline.
int Graphics_FrameRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
    int result;
    if (!CheckShapeDraw(&result)) return result;
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_Current();
    return Dispatch(renderer, win::RECT{x1, y1, x2, y2},
                    [&] { return renderer->Device_DrawRectOutline(x1, y1, x2, y2, color); });
}

// Any nonzero fill value draws the filled form.
int PaintRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill) {
    return fill ? Graphics_FillRectangle(x1, y1, x2, y2, color) : Graphics_FrameRectangle(x1, y1, x2, y2, color);
}

// A thickness of 1 draws a plain circle, filled or not. Other values draw a ring, and fill is then
// ignored.
int PaintCircle(int x, int y, int radius, uint32_t color, int fill, int thickness) {
    int result;
    if (!CheckShapeDraw(&result)) return result;
    // A negative radius is not an error: nothing is drawn and 0 is returned.
    if (radius < 0) return 0;
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_Current();
    const bool ring = thickness != 1;
    // A ring reaches half its thickness past the radius: radius 10 with thickness 4 gives 12, and
    // the extra pixel makes the rectangle run from x - 13 to x + 13. Because outer has 64 bits,
    // these sums cannot overflow.
    const int64_t outer = ring ? int64_t{radius} + thickness / 2 : radius;
    const win::RECT rect{Math_Int_Held(x - outer - 1), Math_Int_Held(y - outer - 1), Math_Int_Held(x + outer + 1),
                         Math_Int_Held(y + outer + 1)};
    return Dispatch(renderer, rect, [&] {
        return ring ? renderer->Device_DrawRing(x, y, radius, color, thickness)
                    : renderer->Device_DrawCircle(x, y, radius, color, fill);
    });
}

// Goes to the current renderer without Dispatch, so neither the mask nor the subtractive emulation
// takes part.
int EraseDrawTarget(const win::RECT* rect) {
    if (!g_Graphics.initialised) return -1;
    // A rectangle that starts left of or above the target is dropped, and the renderer gets null
    // as if none had been given.
    if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
    return Graphics_Renderer_Current()->Device_ClearTarget(rect);
}

}  // namespace Kovra
