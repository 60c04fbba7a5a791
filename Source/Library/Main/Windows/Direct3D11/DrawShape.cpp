// Untextured shapes (circle outlines, discs, rings, boxes and outlines), caller vertex lists and
// the grid mesh.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsDraw.h"
#include "Main/Base/Math.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3DShared/ShapeGeometry.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/SystemServices.h"

#include <cstring>

namespace Kovra {

namespace {

// Draws untextured shapes, caller-supplied vertex lists and grid meshes by two routes. Rectangles
// are appended to the batch and go out with a later flush. Circles, vertex lists and meshes go
// straight through the general buffer, so they flush the batch first to keep the drawing order.
// Shapes set the untextured state before writing vertices and take their colour multiplied by the
// batch colour. The graphics core's work buffers serve as scratch space and must be reserved
// before their pointers are read.
constexpr int kChunk = 2000;  // vertices per general-buffer draw of the circles
// 2000 vertices of 20 bytes, so 40000 bytes, which the circle functions reserve in work buffer 0.
constexpr size_t kCircleScratch = kChunk * 20;

// Written directly into batch memory and scratch memory, so its size and field order must match
// the untextured vertex layout.
struct NOTEX_VERTEX {
    float x, y, z, w;
    uint32_t color;
};
static_assert(sizeof(NOTEX_VERTEX) == 20);

// Collects untextured vertices in scratch buffer 0 and draws them 2000 at a time.
class CHUNKED_VERTICES {
public:
    // The buffer pointer is read once, here, so work buffer 0 has to be reserved before
    // construction.
    CHUNKED_VERTICES(win::UINT topology, uint32_t color)
        : topology_(topology), color_(color), z_(g_Graphics.depthOf2DVertices),
          out_(static_cast<NOTEX_VERTEX*>(g_Graphics.workBuffers[0])) {}
    // A full chunk is drawn at once, so the scratch buffer can't overflow. The line users add two
    // vertices at a time and 2000 is even, so a chunk never splits a line.
    void Add(float x, float y) {
        out_[count_++] = {x, y, z_, 1.0f, color_};
        if (count_ == kChunk) Draw();
    }
    // Must be called once after the last vertex, since no destructor sends the remainder. With
    // nothing collected it draws nothing.
    void Draw() {
        if (count_) Graphics_D3D11_GeneralBuffer_DrawVertices(VERTEX_NOTEX_2D, topology_, out_, count_, 1);
        count_ = 0;
    }

private:
    win::UINT topology_;
    uint32_t color_;
    float z_;
    NOTEX_VERTEX* out_;
    int count_ = 0;
};

// Writes one quad of untextured vertices in the quad order (left-top, right-top, left-bottom,
// right-bottom, left-bottom, right-top).
void Quad(NOTEX_VERTEX* v, float left, float top, float right, float bottom, uint32_t color) {
    // The six vertices form two triangles with the same winding that share the diagonal from
    // right-top to left-bottom.
    const float z = g_Graphics.depthOf2DVertices;
    v[0] = {left, top, z, 1.0f, color};
    v[1] = {right, top, z, 1.0f, color};
    v[2] = {left, bottom, z, 1.0f, color};
    v[3] = {right, bottom, z, 1.0f, color};
    v[4] = v[2];
    v[5] = v[1];
}

}  // namespace

int Graphics_D3D11_DrawCircle(int cx, int cy, int r, uint32_t color, int fill) {
    // The outline and the disc bypass the batch, so shapes queued earlier must be drawn now or
    // they would end up on top.
    Graphics_Device_FlushVertices(0);
    if (!D3D11Api_Device_Exists() || Graphics_WorkBuffer_Reserve(0, kCircleScratch) != 0) return -1;
    Graphics_D3D11_SetUntexturedState(D3D11_DRAW_SHAPE);
    const uint32_t packed = Graphics_D3D11_ShapeColor(color);
    const win::RECT& area = g_Graphics.drawArea;
    if (!fill) {
        CHUNKED_VERTICES points(D3D11_TOPOLOGY_POINTLIST, packed);
        Graphics_D3D11_Circle_Points(cx, cy, r, area, [&](float x, float y) { points.Add(x, y); });
        points.Draw();
        return 0;
    }
    const int rows = area.bottom > 0 ? area.bottom : 0;
    // The extra byte keeps the request above zero when the area has no rows.
    if (Graphics_WorkBuffer_Reserve(1, static_cast<size_t>(rows) + 1) != 0)
        System_Fatal_ExitWithMessage(u"メモリの確保に失敗しました in G_D3D_DrawCircle");
    auto* rowDone = static_cast<uint8_t*>(g_Graphics.workBuffers[1]);
    // Cleared for each disc, because the scratch buffer may still hold data from an earlier use.
    std::memset(rowDone, 0, static_cast<size_t>(rows));
    CHUNKED_VERTICES lines(D3D11_TOPOLOGY_LINELIST, packed);
    Graphics_D3D11_Disc_Lines(cx, cy, r, area, rowDone, [&](float x0, float x1, float y) {
        lines.Add(x0, y);
        lines.Add(x1, y);
    });
    lines.Draw();
    return 0;
}

int Graphics_D3D11_DrawThickCircle(int cx, int cy, int r, uint32_t color, int thickness) {
    // Rejected before the flush, so a thickness below 2 leaves the batch untouched.
    if (thickness < 2) return -1;
    Graphics_Device_FlushVertices(0);
    if (!D3D11Api_Device_Exists() || Graphics_WorkBuffer_Reserve(0, kCircleScratch) != 0) return -1;
    Graphics_D3D11_SetUntexturedState(D3D11_DRAW_SHAPE);
    const uint32_t packed = Graphics_D3D11_ShapeColor(color);
    const win::RECT& area = g_Graphics.drawArea;
    const int rows = area.bottom > 0 ? area.bottom : 0;
    // One span more than the rows, so that an empty area still makes a non-zero request. Unlike
    // the filled circle, a failure here returns -1.
    if (Graphics_WorkBuffer_Reserve(1, static_cast<size_t>(rows) * sizeof(RING_SPAN) + sizeof(RING_SPAN)) != 0) return -1;
    auto* spans = static_cast<RING_SPAN*>(g_Graphics.workBuffers[1]);
    std::memset(spans, 0, static_cast<size_t>(rows) * sizeof(RING_SPAN));
    Graphics_Ring_BuildSpans(cx, cy, r, thickness, spans);
    CHUNKED_VERTICES lines(D3D11_TOPOLOGY_LINELIST, packed);
    Graphics_D3D11_Ring_Lines(spans, area, [&](int start, int end, int row) {
        // Spans are whole pixels, and the 0.1 moves both ends and the row off the integer
        // position: row 10 is drawn at y = 10.1.
        const float y = static_cast<float>(row) + 0.1f;
        lines.Add(static_cast<float>(start) + 0.1f, y);
        lines.Add(static_cast<float>(end) + 0.1f, y);
    });
    lines.Draw();
    return 0;
}

int Graphics_D3D11_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!D3D11Api_Device_Exists()) return -1;
    // The corners may come in either order on each axis: x values 20 and 10 become left 10 and
    // right 20.
    win::RECT rect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    Math_Rect_Clip(&rect, &g_Graphics.drawArea);
    // A rectangle that is empty or wholly outside the area succeeds before any state is changed.
    if (rect.right <= rect.left || rect.bottom <= rect.top) return 0;
    Graphics_D3D11_SetUntexturedState(D3D11_DRAW_SHAPE);
    const uint32_t packed = Graphics_D3D11_ShapeColor(color);
    // Space is taken only after the state is set, because setting it can flush the batch and move
    // its write position back to the start.
    auto* v = reinterpret_cast<NOTEX_VERTEX*>(Graphics_D3D11_Batch_Append(6));
    Quad(v, static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
         static_cast<float>(rect.bottom), packed);
    return 0;
}

int Graphics_D3D11_FrameRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!D3D11Api_Device_Exists()) return -1;
    Graphics_D3D11_SetUntexturedState(D3D11_DRAW_SHAPE);
    const uint32_t packed = Graphics_D3D11_ShapeColor(color);
    if (x1 > x2 || y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const float l = static_cast<float>(x1), t = static_cast<float>(y1), r = static_cast<float>(x2),
                b = static_cast<float>(y2);
    auto* v = reinterpret_cast<NOTEX_VERTEX*>(Graphics_D3D11_Batch_Append(24));
    // The strips are one unit wide and don't overlap from a size of 2 by 2 up, so a blended frame
    // has no darker corners. A 10 by 10 frame covers 10 + 9 + 9 + 8 = 36 pixels. Nothing is
    // clipped to the draw area here.
    Quad(v, l, t, r, t + 1, packed);               // top
    Quad(v + 6, r - 1, t + 1, r, b, packed);       // right
    Quad(v + 12, l, t + 1, l + 1, b, packed);      // left
    Quad(v + 18, l + 1, b - 1, r - 1, b, packed);  // bottom
    return 0;
}

int Graphics_D3D11_DrawVertices2D(const SCREEN_VERTEX* vertices, int count, int primitive, GRAPH_ENTRY* graph,
                                  int transparent, int depth, int, int piece) {
    if (!D3D11Api_Device_Exists()) return -1;
    Graphics_Device_FlushVertices(0);
    // An empty or null list succeeds without drawing, but the batch has already been flushed.
    if (count <= 0 || !vertices) return 0;
    int flags = (transparent ? D3D11_DRAW_TRANSPARENT : 0) | (depth ? D3D11_DRAW_FOG | D3D11_DRAW_DEPTH_3D : 0) |
                D3D11_DRAW_CULL | D3D11_DRAW_ADDRESS_MODES;
    if (graph) {
        flags |= D3D11_DRAW_TEXTURED | Graphics_D3D11_ImageFlags(graph);
        // The piece is bound before the preparation, so that a changed texture is taken into the
        // same pass. A piece index out of range or a failed binding returns -1 with nothing drawn.
        if (piece < 0 || piece >= graph->drawPieceCount ||
            Graphics_D3D11_Texture_BindPiece(Graphics_Graph_DrawPieces(graph)[piece].piece) != 0)
            return -1;
        Graphics_D3D11_PrepareDrawStateIfNeeded(flags);
    } else {
        Graphics_D3D11_SetUntexturedState(flags);
    }
    const SCREEN_VERTEX* source = vertices;
    if (!g_Graphics.vertexColorBgra) {
        // The layouts read red first below feature level 10: the colours go over in a copy, so
        // that the caller's vertices are never written.
        const size_t bytes = static_cast<size_t>(count) * sizeof(SCREEN_VERTEX);
        // The copy covers the whole list in one block, and if it can't be reserved the draw is
        // given up.
        if (Graphics_WorkBuffer_Reserve(2, bytes) != 0) return -1;
        auto* copy = static_cast<SCREEN_VERTEX*>(g_Graphics.workBuffers[2]);
        std::memcpy(copy, vertices, bytes);
        for (int i = 0; i < count; ++i) std::swap(copy[i].blue, copy[i].red);
        source = copy;
    }
    return Graphics_D3D11_GeneralBuffer_DrawVertices(VERTEX2D, static_cast<win::UINT>(primitive), source, count, 1);
}

int Graphics_D3D11_GridMesh_Draw(const SCREEN_VERTEX* vertices, int w, int h) {
    if (!D3D11Api_Device_Exists()) return 0;
    // A strip needs at least two columns and two rows.
    if (w < 2 || h < 2) return -1;
    Graphics_Device_FlushVertices(0);
    // Sets no draw state and swaps no colours, so the caller must have prepared the state and
    // ordered the colour bytes for the layout. Each group of indices is drawn against the full
    // grid of w * h vertices. The indices are 16-bit and Direct3D 11 reads 0xFFFF in a strip as a
    // cut, so vertex 65534 is the last one that can be reached.
    return Graphics_D3D11_GridMesh_Indices(w, h, [&](const uint16_t* indices, int n) {
        Graphics_D3D11_GeneralBuffer_DrawIndexedVertices(VERTEX2D, D3D11_TOPOLOGY_TRIANGLESTRIP, vertices, w * h, indices,
                                                         n, win::DXGI_FORMAT_R16_UINT, 1);
    });
}

}  // namespace Kovra
