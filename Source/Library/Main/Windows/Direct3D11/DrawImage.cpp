// Image drawing: at a point with vertex-wise clipping, stretched (reversed corners mirror), onto
// free four-corner shapes (affine for parallelograms, an 8 x 8 grid otherwise), and rotated and
// scaled about a centre with the pixel-alignment snaps.
#include "Main/Base/Base.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Base/Math.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/Draw.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3DShared/ImageGeometry.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Kovra {

namespace {

// The vertex written while the batch kind is 2: ten four-byte fields, 40 bytes, with one
// coordinate pair for the blend graph and one for the image. AppendQuad fills it by position, so
// the field order has to match the initializer there.
struct BLEND_VERTEX {
    float x, y, z, w;
    uint32_t color0, color1;
    float blendU, blendV, u, v;
};
// AppendQuad indexes raw batch memory by this size, and SwapVertices copies by it, so padding or
// an added field would shift each vertex after the first.
static_assert(sizeof(BLEND_VERTEX) == 40);

// The 8 x 8 vertices of a tessellated tile, reused by every tile.
SCREEN_VERTEX g_D3D11Tessellation[64];

const GRAPH_DRAW_PIECE* Pieces(GRAPH_ENTRY* graph) { return Graphics_Graph_DrawPieces(graph); }

// Steps 1-4 of every image draw: the flag word, the first piece's texture, the preparation.
// The flag word, or -1 without a device or a texture.
int Begin(GRAPH_ENTRY* graph, int flags) {
    // The piece count is tested before Pieces(graph)[0] is read below. A failure here leaves the
    // device state as it was.
    if (!D3D11Api_Device_Exists() || !graph || graph->drawPieceCount <= 0) return -1;
    flags |= D3D11_DRAW_TEXTURED | Graphics_D3D11_ImageFlags(graph);
    // The first piece is bound before the state is prepared, and PieceTextures relies on that
    // binding when it skips piece 0. The callers below read the batch's kind after this function
    // has returned.
    if (Graphics_D3D11_Texture_BindPiece(Pieces(graph)[0].piece) != 0) return -1;
    Graphics_D3D11_PrepareDrawStateIfNeeded(flags);
    return flags;
}

// Step 5's texture part for piece `index`; 0 or -1.
int PieceTextures(GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int index) {
    const GRAPH_DRAW_PIECE& piece = Pieces(graph)[index];
    // With kind 2 each piece, the first included, binds its picture and then its blend piece,
    // because Begin bound no blend texture. The pixel shader is chosen again if that changed the
    // textures. Other kinds skip piece 0, which Begin has already bound.
    if (g_D3D11Batch.kind == 2) {
        if (Graphics_D3D11_Texture_BindPiece(piece.piece) != 0) return -1;
        const GRAPH_DRAW_PIECE* b = Graphics_Image_BlendPiece(graph, blend, index);
        if (b) Graphics_D3D11_Texture_BindBlendPiece(b->piece);
        if (g_D3D11DrawMode.textureChanged) Graphics_D3D11_DrawMode_SelectPixelShader();
    } else if (index > 0) {
        if (Graphics_D3D11_Texture_BindPiece(piece.piece) != 0) return -1;
        Graphics_D3D11_DrawMode_SelectPixelShader();
    }
    return 0;
}

// The corners of a piece with their image and blend coordinates; positions are the graph-space
// corners, moved by the caller.
void Corners(GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int index, D3D11_QUAD_CORNER c[4]) {
    // A null blend piece is passed on for the other vertex kinds, whose vertices have no room for
    // blend coordinates.
    const GRAPH_DRAW_PIECE* b = g_D3D11Batch.kind == 2 ? Graphics_Image_BlendPiece(graph, blend, index) : nullptr;
    Graphics_Image_PieceCorners(Pieces(graph)[index], b, g_D3D11DrawMode.blendTextureRcpWidth,
                                g_D3D11DrawMode.blendTextureRcpHeight, c);
}

// Appends the quad V0 V1 V2 V3 V4 V5 from corners 0, 1, 2, 3, 2, 1 in the batch's vertex kind;
// the first of the six vertices.
uint8_t* AppendQuad(const D3D11_QUAD_CORNER c[4]) {
    // Triangles 0-1-2 and 3-2-1 share the diagonal from top-right to bottom-left. For an upright
    // quad both run clockwise on screen, so they face the same way.
    static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
    const float z = g_Graphics.depthOf2DVertices;
    const uint32_t color = g_D3D11Batch.color;
    const bool blended = g_D3D11Batch.kind == 2;
    // The returned pointer addresses the six vertices inside the batch. Callers use it to swap or
    // snap them in place, before they append the next quad.
    uint8_t* at = Graphics_D3D11_Batch_Append(6);
    for (int i = 0; i < 6; ++i) {
        const D3D11_QUAD_CORNER& k = c[kOrder[i]];
        if (blended) {
            reinterpret_cast<BLEND_VERTEX*>(at)[i] = {k.x, k.y, z, 1.0f, color, 0, k.blendU, k.blendV, k.u, k.v};
        } else {
            SCREEN_VERTEX& v = reinterpret_cast<SCREEN_VERTEX*>(at)[i];
            v.x = k.x;
            v.y = k.y;
            v.z = z;
            // Positions are already in screen space, so a reciprocal w of 1 leaves them without
            // perspective.
            v.rhw = 1.0f;
            // Four bytes are copied over the colour channels starting at blue, so the batch's
            // colour must already be in the vertex's byte order.
            std::memcpy(&v.blue, &color, 4);
            v.u = k.u;
            v.v = k.v;
        }
    }
    return at;
}

// The 28 is a SCREEN_VERTEX: four position floats (16 bytes), four colour bytes and two texture
// coordinates (8 bytes).
int VertexStride() { return g_D3D11Batch.kind == 2 ? static_cast<int>(sizeof(BLEND_VERTEX)) : 28; }

// Exchanges vertices a and b of the six just appended.
void SwapVertices(uint8_t* quad, int a, int b) {
    const int stride = VertexStride();
    // Sized for the larger of the two layouts, so a 28-byte vertex fits as well.
    uint8_t tmp[sizeof(BLEND_VERTEX)];
    std::memcpy(tmp, quad + a * stride, stride);
    std::memcpy(quad + a * stride, quad + b * stride, stride);
    std::memcpy(quad + b * stride, tmp, stride);
}

// Texture sizes in texels, used below as divisors to get the coordinate step of one texel, so they
// must not be zero.
float TextureWidth(const GRAPH_DRAW_PIECE& piece) { return static_cast<float>(piece.piece->textureWidth); }
float TextureHeight(const GRAPH_DRAW_PIECE& piece) { return static_cast<float>(piece.piece->textureHeight); }

// Whole inside the integer draw area, or at least overlapping it.
bool Inside(int left, int top, int right, int bottom) {
    const win::RECT& a = g_Graphics.drawArea;
    // Right and bottom are exclusive edges, so equality still counts as inside. With an area of 0
    // to 640, a rectangle from 600 to 640 is inside, while one starting at 640 fails the strict
    // test in Overlaps and is skipped.
    return left >= a.left && top >= a.top && right <= a.right && bottom <= a.bottom;
}
bool Overlaps(int left, int top, int right, int bottom) {
    const win::RECT& a = g_Graphics.drawArea;
    return left < a.right && top < a.bottom && right > a.left && bottom > a.top;
}

}  // namespace

int Graphics_D3D11_DrawImage_AtPoint(int x, int y, float fx, float fy, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend,
                                     int transparent, int pixelExact) {
    if (Begin(graph, (transparent ? D3D11_DRAW_TRANSPARENT : 0) | (pixelExact ? D3D11_DRAW_PIXEL_EXACT : 0)) < 0)
        return -1;
    // The integer position decides between skipping, clipping and plain drawing, but the vertices
    // are placed with fx and fy. Both must therefore describe the same spot.
    const win::RECT rect = Math_Rect_FromSize(x, y, graph->width, graph->height);
    const bool inside = Inside(rect.left, rect.top, rect.right, rect.bottom);
    // This comes after Begin, so a missing texture gives -1 even for an image off the area, and
    // the draw state is prepared although nothing is appended.
    if (!inside && !Overlaps(rect.left, rect.top, rect.right, rect.bottom)) return 0;
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        // A failure here ends the draw, but the pieces appended before it stay in the batch.
        if (PieceTextures(graph, blend, i) != 0) return -1;
        D3D11_QUAD_CORNER c[4];
        Corners(graph, blend, i, c);
        for (D3D11_QUAD_CORNER& k : c) k.x += fx, k.y += fy;
        if (!inside) {
            const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
            // At natural size one pixel is one texel, so u changes by 1 / texture width per pixel:
            // ten pixels cut from a 256-texel-wide texture are 10 / 256 of u. The blend
            // coordinates use the blend texture's own reciprocals.
            Graphics_D3D11_Quad_ClipToArea(c, g_Graphics.drawAreaF, 1.0f / TextureWidth(piece), 1.0f / TextureHeight(piece),
                                           g_D3D11DrawMode.blendTextureRcpWidth, g_D3D11DrawMode.blendTextureRcpHeight);
        }
        AppendQuad(c);
    }
    return 0;
}

int Graphics_D3D11_DrawImage_Stretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                       GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int pixelExact) {
    if (!D3D11Api_Device_Exists()) return -1;
    // An empty side would make the scale below zero, and the clipping steps divide by that scale.
    if (x1 == x2 || y1 == y2) return -1;
    // The pixel-exact request is dropped when the texture filter is 1.
    const int exact = pixelExact && g_Graphics.textureFilter != 1 ? D3D11_DRAW_PIXEL_EXACT : 0;
    if (Begin(graph, (transparent ? D3D11_DRAW_TRANSPARENT : 0) | exact) < 0) return -1;
    // The area tests need ordered edges, while the placement below keeps the caller's order so
    // that reversed corners can mirror.
    const int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1, top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    const bool inside = Inside(left, top, right, bottom);
    if (!inside && !Overlaps(left, top, right, bottom)) return 0;
    // The factors keep their sign. A graph 64 wide drawn from fx1 = 100 to fx2 = 36 has sx = -1,
    // so its left edge lands at 100 and its right edge at 36.
    const float sx = (fx2 - fx1) / static_cast<float>(graph->width), sy = (fy2 - fy1) / static_cast<float>(graph->height);
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        if (PieceTextures(graph, blend, i) != 0) return -1;
        D3D11_QUAD_CORNER c[4];
        Corners(graph, blend, i, c);
        for (D3D11_QUAD_CORNER& k : c) k.x = fx1 + k.x * sx, k.y = fy1 + k.y * sy;
        if (!inside) {
            const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
            // One texel covers sx pixels, so the coordinate step per pixel shrinks by that factor:
            // a 128-texel texture at sx = 2 gives 1 / 256. In a mirrored draw the step is
            // negative, matching the reversed coordinates.
            Graphics_D3D11_Quad_ClipToArea(c, g_Graphics.drawAreaF, 1.0f / (TextureWidth(piece) * sx),
                                           1.0f / (TextureHeight(piece) * sy), g_D3D11DrawMode.blendTextureRcpWidth,
                                           g_D3D11DrawMode.blendTextureRcpHeight);
        }
        AppendQuad(c);
    }
    return 0;
}

// Begin must have run first, because the batch's kind and colour are used here as they stand. No
// blend piece is bound; FreeQuad comes here only when no blend graph is set.
int Graphics_D3D11_DrawImage_FreeQuadTile(const float x[4], const float y[4], GRAPH_ENTRY* graph, GRAPH_ENTRY* blend,
                                          int index) {
    const GRAPH_DRAW_PIECE& piece = Pieces(graph)[index];
    if (Graphics_D3D11_Texture_BindPiece(piece.piece) != 0) return -1;
    if (g_D3D11DrawMode.textureChanged) Graphics_D3D11_DrawMode_SelectPixelShader();
    D3D11_QUAD_CORNER c[4];
    Corners(graph, blend, index, c);
    // Two triangles map a texture evenly only onto a parallelogram. On another shape the image
    // would bend visibly along the shared diagonal, so the grid spreads the error over many small
    // cells.
    if (!Graphics_D3D11_Quad_IsParallelogram(x, y)) {
        const float u[4] = {c[0].u, c[1].u, c[2].u, c[3].u}, v[4] = {c[0].v, c[1].v, c[2].v, c[3].v};
        Graphics_D3D11_Quad_Tessellate(x, y, u, v, g_Graphics.depthOf2DVertices, g_D3D11Batch.color, g_D3D11Tessellation);
        // 8 x 8 vertices make 7 x 7 cells. The array is shared by all tiles, so the grid has to be
        // drawn before the next tile overwrites it.
        Graphics_D3D11_GridMesh_Draw(g_D3D11Tessellation, 8, 8);
        return 0;
    }
    // A sixteenth of a texel inside the piece on every side.
    const float eu = 0.0625f / TextureWidth(piece), ev = 0.0625f / TextureHeight(piece);
    // Three corners supply the four edge values, which assumes the piece is an upright rectangle
    // in its texture.
    const float uTL = c[0].u, uTR = c[1].u, vTL = c[0].v, vBL = c[2].v;
    for (int k = 0; k < 4; ++k) {
        c[k].x = x[k];
        c[k].y = y[k];
        // Corners 0 and 2 are the left side and move right, 1 and 3 move left. For a 256-texel
        // width the shift is 0.0625 / 256, about 0.00024, which keeps filtering at the edge from
        // reaching neighbouring texels.
        c[k].u = k == 0 || k == 2 ? uTL + eu : uTR - eu;
        c[k].v = k == 0 || k == 1 ? vTL + ev : vBL - ev;
    }
    uint8_t* quad = AppendQuad(c);
    float a1, a2;
    Graphics_D3D11_Quad_Areas(x, y, &a1, &a2);
    // The swaps turn the order 0-1-2, 3-2-1 into 0-2-1, 3-1-2, reversing the winding of both
    // triangles. Whole vertices move, so each position keeps its texture coordinates and the
    // picture is unchanged.
    if (a1 <= 0 && a2 <= 0) {
        SwapVertices(quad, 1, 2);
        SwapVertices(quad, 4, 5);
    }
    return 0;
}

int Graphics_D3D11_DrawImage_FreeQuadInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                         GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag);

int Graphics_D3D11_DrawImage_FreeQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                      GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag) {
    if (!D3D11Api_Device_Exists()) return -1;
    // FreeQuadInt hands back to this function only when blendGraph is 0 or less, so the two cannot
    // call each other endlessly. The corners lose their fractions on this path.
    if (g_Graphics.blendGraph > 0)
        return Graphics_D3D11_DrawImage_FreeQuadInt(Util_Math_TruncFToI(x1), Util_Math_TruncFToI(y1), Util_Math_TruncFToI(x2),
                                                    Util_Math_TruncFToI(y2), Util_Math_TruncFToI(x3), Util_Math_TruncFToI(y3),
                                                    Util_Math_TruncFToI(x4), Util_Math_TruncFToI(y4), graph, blend,
                                                    transparent, flag);
    if (Begin(graph, transparent ? D3D11_DRAW_TRANSPARENT : 0) < 0) return -1;
    if (graph->drawPieceCount == 1) {
        const float x[4] = {x1, x2, x3, x4}, y[4] = {y1, y2, y3, y4};
        return Graphics_D3D11_DrawImage_FreeQuadTile(x, y, graph, blend, 0) < 0 ? -1 : 0;
    }
    const double w = graph->width, h = graph->height;
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
        float x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            // Each piece corner is placed by its fraction of the graph: first down the left and
            // right edges, then across between them. In a 100 x 100 graph, (50, 25) lies a quarter
            // of the way down both edges and halfway across. Pieces sharing a corner compute the
            // same point, so no gap opens.
            const double tx = piece.vertex[k].x / w, ty = piece.vertex[k].y / h;
            const double lx = x1 + ty * (x3 - x1), ly = y1 + ty * (y3 - y1);
            const double rx = x2 + ty * (x4 - x2), ry = y2 + ty * (y4 - y2);
            x[k] = static_cast<float>(lx + tx * (rx - lx));
            y[k] = static_cast<float>(ly + tx * (ry - ly));
        }
        if (Graphics_D3D11_DrawImage_FreeQuadTile(x, y, graph, blend, i) < 0) return -1;
    }
    return 0;
}

int Graphics_D3D11_DrawImage_FreeQuadInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                         GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag) {
    // An upright rectangle, mirrored or not, goes to the stretched draw with pixel-exact on. That
    // path clips and returns -1 for an empty rectangle.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return Graphics_D3D11_DrawImage_Stretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                                  static_cast<float>(x4), static_cast<float>(y4), graph, blend,
                                                  transparent, 1);
    if (g_Graphics.blendGraph <= 0)
        return Graphics_D3D11_DrawImage_FreeQuad(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                                 static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3),
                                                 static_cast<float>(x4), static_cast<float>(y4), graph, blend,
                                                 transparent, flag);
    if (!D3D11Api_Device_Exists()) return -1;
    Graphics_Device_FlushVertices(0);
    if (Begin(graph, (transparent ? D3D11_DRAW_TRANSPARENT : 0) | D3D11_DRAW_PIXEL_EXACT) < 0) return -1;
    const float w = static_cast<float>(graph->width), h = static_cast<float>(graph->height);
    const float TLx = static_cast<float>(x1), TLy = static_cast<float>(y1), TRx = static_cast<float>(x2),
                TRy = static_cast<float>(y2), BLx = static_cast<float>(x3), BLy = static_cast<float>(y3),
                BRx = static_cast<float>(x4), BRy = static_cast<float>(y4);
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
        if (Graphics_D3D11_Texture_BindPiece(piece.piece) != 0) return -1;
        if (g_D3D11Batch.kind == 2) {
            const GRAPH_DRAW_PIECE* b = Graphics_Image_BlendPiece(graph, blend, i);
            if (b) Graphics_D3D11_Texture_BindBlendPiece(b->piece);
        }
        Graphics_D3D11_DrawMode_SelectPixelShader();
        D3D11_QUAD_CORNER c[4];
        Corners(graph, blend, i, c);
        float x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            const float px = piece.vertex[k].x, py = piece.vertex[k].y;
            // The quad is split along the line from top-right to bottom-left. Corners on or above
            // it are measured from the top-left along the two edges meeting there, the others from
            // the bottom-right. On the line px / w + py / h is 1 and both formulas give the same
            // point, so the halves meet.
            if (piece.onOrAboveAntiDiagonal[k]) {
                c[k].x = TLx + px * (TRx - TLx) / w + py * (BLx - TLx) / h;
                c[k].y = TLy + px * (TRy - TLy) / w + py * (BLy - TLy) / h;
            } else {
                c[k].x = BRx + (px - w) * (BRx - BLx) / w + (py - h) * (BRx - TRx) / h;
                c[k].y = BRy + (px - w) * (BRy - BLy) / w + (py - h) * (BRy - TRy) / h;
            }
            x[k] = c[k].x;
            y[k] = c[k].y;
        }
        float a1, a2;
        Graphics_D3D11_Quad_Areas(x, y, &a1, &a2);
        // In effect a negative a1 swaps whatever a2 is, a zero a1 swaps when a2 is not positive,
        // and a positive a1 leaves the order alone. Swapping before the append reverses both
        // triangles, as the vertex swaps do in FreeQuadTile.
        if ((a1 <= 0 && a2 <= 0) || ((a1 < 0) != (a2 < 0) && a1 < 0)) std::swap(c[1], c[2]);
        AppendQuad(c);  // V4 and V5 copy V2 and V1
    }
    return 0;
}

int Graphics_D3D11_DrawImage_RotatedScaled(int x, int y, float fx, float fy, double scale, double angle,
                                           GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int turn,
                                           int pixelExact) {
    if (!D3D11Api_Device_Exists() || scale == 0.0) return -1;
    if (Begin(graph, transparent ? D3D11_DRAW_TRANSPARENT : 0) < 0) return -1;
    const float a = static_cast<float>(angle);
    // The angle is in radians. Zero bypasses the functions, and the snapping below is skipped for
    // it too.
    const float s = a != 0 ? std::sin(a) : 0.0f, c = a != 0 ? std::cos(a) : 1.0f;
    const int aligned = pixelExact || g_Graphics.textureFilter == 0;
    // The setup supplies the centre, the half sizes and the choice of snaps, which both paths
    // below use.
    const D3D11_ROTATION_SETUP r =
        Graphics_D3D11_Rotation_Setup(graph->width, graph->height, x, y, fx, fy, scale, a, pixelExact, aligned);
    // The mirror factor is applied to the horizontal offset before rotation, so the image flips
    // about its own vertical axis and not the screen's.
    const float sc = static_cast<float>(scale), mirror = turn ? -1.0f : 1.0f;
    const auto place = [&](D3D11_QUAD_CORNER& k, float ox, float oy) {
        // With y pointing down, a positive angle turns clockwise: at a quarter turn the offset
        // (10, 0) becomes (0, 10), below the centre.
        k.x = ox * c - oy * s + r.centreX;
        k.y = oy * c + ox * s + r.centreY;
    };
    const bool oddW = graph->width & 1, oddH = graph->height & 1;
    // A single piece needs just its two top corners rotated. The bottom ones are their reflections
    // through the centre, 3 opposite 0 and 2 opposite 1, so opposite corners stay symmetrical
    // about it without separate rounding.
    if (graph->drawPieceCount == 1 && r.plainCentring) {
        D3D11_QUAD_CORNER k[4];
        Corners(graph, blend, 0, k);
        // Offsets are taken from the image's middle: with half sizes 32 and 16 and scale 2, the
        // corner (0, 0) becomes (-64, -32), or (64, -32) when turned.
        const float ox0 = (k[0].x - r.halfWidth) * sc * mirror, oy0 = (k[0].y - r.halfHeight) * sc;
        const float ox1 = (k[1].x - r.halfWidth) * sc * mirror, oy1 = (k[1].y - r.halfHeight) * sc;
        place(k[0], ox0, oy0);
        place(k[1], ox1, oy1);
        const float dx0 = k[0].x - r.centreX, dy0 = k[0].y - r.centreY, dx1 = k[1].x - r.centreX, dy1 = k[1].y - r.centreY;
        k[3].x = r.centreX - dx0;
        k[3].y = r.centreY - dy0;
        k[2].x = r.centreX - dx1;
        k[2].y = r.centreY - dy1;
        uint8_t* quad = AppendQuad(k);
        // The snap works on the six vertices already in the batch with a fixed stride of 28, so it
        // is limited to kind 1. The blended layout has a different stride.
        if (g_D3D11Batch.kind == 1 && a != 0 && r.nearAxisSnap) {
            auto* v = reinterpret_cast<SCREEN_VERTEX*>(quad);
            Graphics_D3D11_Rotation_Snap(&v->x, &v->y, 28, true, true, true);
        }
        return 0;
    }
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        if (PieceTextures(graph, blend, i) != 0) return -1;
        D3D11_QUAD_CORNER k[4];
        Corners(graph, blend, i, k);
        // Both offsets are computed before place is entered, so overwriting p there does not
        // disturb them.
        for (D3D11_QUAD_CORNER& p : k) place(p, (p.x - r.halfWidth) * sc * mirror, (p.y - r.halfHeight) * sc);
        uint8_t* quad = AppendQuad(k);
        if (g_D3D11Batch.kind == 1 && a != 0) {
            auto* v = reinterpret_cast<SCREEN_VERTEX*>(quad);
            // Both snaps may apply to one quad, and then the near-axis snap works on positions the
            // sub-pixel snap has already changed. It alone takes the odd-size flags of the graph.
            if (r.subPixelSnap) Graphics_D3D11_Rotation_Snap(&v->x, &v->y, 28, true, true, false);
            if (r.nearAxisSnap) Graphics_D3D11_Rotation_Snap(&v->x, &v->y, 28, oddW, oddH, false);
        }
    }
    return 0;
}

int Graphics_D3D11_DrawImageFourVertices(const FOUR_VERTICES* record, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend) {
    // The record holds coordinates for a single quad in one texture, so a graph split over several
    // pieces cannot be drawn from it.
    if (!D3D11Api_Device_Exists() || !record || !graph || graph->drawPieceCount != 1) return -1;
    if (Begin(graph, 0) < 0) return -1;
    if (g_D3D11Batch.kind == 2) {
        Graphics_D3D11_Texture_BindPiece(Pieces(graph)[0].piece);
        const GRAPH_DRAW_PIECE* b = Graphics_Image_BlendPiece(graph, blend, 0);
        if (b) Graphics_D3D11_Texture_BindBlendPiece(b->piece);
        if (g_D3D11DrawMode.textureChanged) Graphics_D3D11_DrawMode_SelectPixelShader();
    }
    D3D11_QUAD_CORNER c[4];
    Corners(graph, blend, 0, c);  // the blend coordinates follow the graph's own corners
    // The record's positions and coordinates replace the graph's own without a texel inset. The
    // winding is not corrected either, so it follows from the caller's corner order.
    for (int k = 0; k < 4; ++k) {
        c[k].x = record->x[k];
        c[k].y = record->y[k];
        c[k].u = record->u[k];
        c[k].v = record->v[k];
    }
    AppendQuad(c);
    return 0;
}

}  // namespace Kovra
