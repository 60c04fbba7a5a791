// Direct3D 9 image drawing: the draw preparation, and the image draws that append two triangles
// per draw piece to the vertex batch: at a point with vertex-wise clipping, stretched (reversed
// corners mirror), rotated and scaled about the centre with the pixel snaps, onto free
// quadrilaterals (one quad for a parallelogram, an 8 x 8 grid otherwise) and through a caller's
// four vertices. The geometry it shares with the Direct3D 11 draws (clipping, the parallelogram
// test, the tessellation, the snaps) is in Direct3DShared/.
#include "Main/Base/Base.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Base/Math.h"
#include "Main/Windows/Direct3DShared/ImageGeometry.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Kovra {

// ---------------------------------------------------------------------------------------------
// The draw preparation

void Graphics_D3D9_PrepareDrawState(int flags) {
    // The method walks the render states in turn and compares the wanted value with the cached
    // one, so a draw like the last one costs almost no device calls. A state changed on the device
    // behind the cache's back would therefore be missed here.
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    D3D9_DRAW_MODE& m = g_D3D9DrawMode;
    const GRAPHICS_STATE& g = g_Graphics;
    // 1.
    c.changed = 0;
    m.changed = 0;
    // Clearing the three change marks, together with the flag word stored at the end, is what lets
    // Graphics_D3D9_PrepareDrawStateIfNeeded skip the next call.
    g_Graphics.drawSettingsChanged = 0;
    // 3. Lighting (2D draws have it off).
    if ((flags & D3D9_DRAW_LIGHTING) && !g.lightingDisabled) {
        // Changed lights go through Graphics_ApplyLights instead of the plain switch. Without the
        // lighting flag, or with lighting disabled in the core, the branch below turns the state
        // off if the cache has it on.
        if (g.lightsChanged)
            Graphics_ApplyLights();
        else if (!c.lighting)
            Graphics_D3D9_StateCache_SetLighting(1);
    } else if (c.lighting) {
        Graphics_D3D9_StateCache_SetLighting(0);
    }
    // 4. Specular.
    const int specular = (flags & D3D9_DRAW_SPECULAR) ? 1 : 0;
    if (c.specularEnable != specular) Graphics_D3D9_StateCache_SetSpecularEnable(specular);
    // 5. Depth.
    const bool threeD = (flags & D3D9_DRAW_DEPTH_3D) != 0;
    // 2D and 3D draws keep separate depth settings, and the flag picks the set, so switching
    // between the two kinds of draw re-sends just the values that differ.
    const DEPTH_SETTINGS& depth = threeD ? g.depth3D : g.depth2D;
    if (depth.zEnable) {
        if (c.zEnable != depth.zEnable) Graphics_D3D9_StateCache_SetZEnable(depth.zEnable);
        if (c.zWriteEnable != depth.zWrite) Graphics_D3D9_StateCache_SetZWriteEnable(depth.zWrite);
        if (c.zFunc != depth.zFunction) Graphics_D3D9_StateCache_SetZFunc(depth.zFunction);
        if (c.depthBias != depth.depthBias) Graphics_D3D9_StateCache_SetDepthBias(depth.depthBias);
    } else {
        // With the depth test off, the compare function and bias stay as they were; the next draw
        // that enables depth compares them again. Depth writing is switched off for 2D draws
        // alone, since Direct3D 9 writes no depth while the depth test is disabled.
        if (c.zEnable != 0) Graphics_D3D9_StateCache_SetZEnable(0);
        if (!threeD && c.zWriteEnable != 0) Graphics_D3D9_StateCache_SetZWriteEnable(0);
    }
    // 6. Fill mode and fog.
    if ((g.fillMode == 2 || g.fillMode == 3) && c.fillMode != g.fillMode) Graphics_D3D9_StateCache_SetFillMode(g.fillMode);
    const int fog = (flags & D3D9_DRAW_FOG) && g.fogEnabled ? 1 : 0;
    if (c.fogEnable != fog) Graphics_D3D9_StateCache_SetFogEnable(fog);
    // 7. Blend mode, alpha test and the draw mode's set-up.
    const bool dirty = m.blendDirty || m.textureDirty;
    // With D3D9_DRAW_KEEP_BLEND the blend mode, alpha test and colour switches keep their earlier
    // set-up, and dirty marks alone do not cause the stages to be applied further down.
    if (!(flags & D3D9_DRAW_KEEP_BLEND)) {
        int threshold = 0, textureAlpha = 0;
        const int transparentTextured = D3D9_DRAW_TEXTURED | D3D9_DRAW_TRANSPARENT;
        // The picture's alpha or transparent colour counts only for a textured draw that asks for
        // transparency; an opaque draw of the same graph leaves both values at 0.
        if ((flags & transparentTextured) == transparentTextured &&
            (flags & (D3D9_DRAW_IMAGE_ALPHA | D3D9_DRAW_IMAGE_KEYED))) {
            if ((g.blendMode != BLENDING_REPLACE && g.blendMode != 8) ||
                (!(flags & D3D9_DRAW_INTEGER) && g.textureFilter == 1)) {
                // A blend mode other than replace or 8, or filter 1 on a draw without the integer
                // flag, uses the texture's alpha and no threshold.
                textureAlpha = 1;
            } else {
                // Here pixels are copied unfiltered or at exact places, so a keyed picture can be
                // cut by a threshold. A keyed graph without alpha, drawn with the integer flag in
                // replace mode, gives threshold 1 and textureAlpha 0; the same draw with filter 1
                // and no integer flag gives 0 and 1.
                threshold = (flags & D3D9_DRAW_IMAGE_KEYED) ? 1 : 0;
                textureAlpha = (flags & D3D9_DRAW_IMAGE_ALPHA) ? 1 : 0;
            }
        }
        // A bright colour of 0xFFFFFF multiplies by one and changes nothing, so the draw colour is
        // left out unless the flag forces it. A value of 0x808080 brings it in.
        Graphics_D3D9_DrawMode_SetUseDrawColor((flags & D3D9_DRAW_COLOR_ALWAYS) || (g.brightColor & 0xFFFFFF) != 0xFFFFFF);
        // Outside replace mode the vertex alpha carries the blend strength that
        // Graphics_D3D9_Device_UpdateDrawColor puts into the draw colour, so it has to be used.
        Graphics_D3D9_DrawMode_SetUseVertexAlpha((flags & D3D9_DRAW_VERTEX_ALPHA) || g.blendMode != BLENDING_REPLACE);
        // The core keeps no ignore-texture-colour switch: the texture's colour is always used.
        Graphics_D3D9_DrawMode_SetIgnoreTextureColor(0);
        Graphics_D3D9_DrawMode_SetBlendMode(g.blendMode, threshold, textureAlpha);
        Graphics_D3D9_DrawMode_SetAlphaTest(g.alphaTestMode, g.alphaTestReference);
    }
    // A 3D draw with specular is set up with 0 as the last argument of the stage set-up, other
    // draws with 1.
    const bool fixed3D = threeD && specular;
    const bool baseShaderBound = g_D3D9BlendCache.pixelShader && g_D3D9BlendCache.keepPixelShader;
    // With programmable shaders on, the stages are applied even when nothing is dirty if the
    // binding does not suit the draw: a kept pixel shader is bound and the draw is the 3D specular
    // kind, or none is bound and the draw is another kind.
    const bool byShaders = g.programmableShaders && (baseShaderBound ? fixed3D : !fixed3D);
    if ((!(flags & D3D9_DRAW_KEEP_BLEND) && (dirty || m.blendDirty || m.textureDirty)) || byShaders)
        Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, fixed3D ? 0 : 1);
    // 9. Shade mode, texture filter, anisotropy.
    const int shade = (flags & D3D9_DRAW_GOURAUD) ? 2 : 1;
    // Mode 1 is flat and 2 is Gouraud in Direct3D 9. The image draws in this file do not pass the
    // Gouraud flag, so they are flat shaded, and a triangle takes its colour from its first
    // vertex; AppendQuad relies on this.
    if (c.shadeMode != shade) Graphics_D3D9_StateCache_SetShadeMode(shade);
    if (c.textureFilter != g.textureFilter) Graphics_D3D9_StateCache_SetTextureFilter(g.textureFilter);
    // Direct3D 9 counts anisotropy from 1, so a setting of 0 or below is raised to 1.
    const int anisotropy = g.maxAnisotropy < 1 ? 1 : g.maxAnisotropy;
    if (c.anisotropyAll != anisotropy) Graphics_D3D9_StateCache_SetMaxAnisotropy(anisotropy, -1);
    // 10. Cull mode: the core keeps none of its own, so none either way.
    if (c.cullMode != 0) Graphics_D3D9_StateCache_SetCullMode(0);
    // 12. Address modes.
    if (flags & D3D9_DRAW_ADDRESS_MODES) {
        for (int i = 0; i < 8; ++i)
            if (c.addressU[i] != g.addressU[i] || c.addressV[i] != g.addressV[i])
                Graphics_D3D9_StateCache_SetTextureAddress(g.addressU[i], i);
    } else {
        // Mode 3 is clamp. It keeps filtering at a picture's border from fetching texels of the
        // opposite edge, as wrapping would. Draws without the flag reset the first four stages
        // this way.
        for (int i = 0; i < 4; ++i)
            if (c.addressU[i] != 3 || c.addressV[i] != 3 || c.addressW[i] != 3) Graphics_D3D9_StateCache_SetTextureAddress(3, i);
    }
    // 13.
    m.drawFlags = static_cast<uint32_t>(flags);
}

void Graphics_D3D9_PrepareDrawStateIfNeeded(int flags) {
    // Repeated draws of the same kind stop here. A transparent integer draw of an alpha graph has
    // the word 0x18003 (0x1, 0x2, 0x8000 and 0x10000); drawing a keyed graph next changes the word
    // and runs the full preparation.
    if (g_Graphics.drawSettingsChanged || g_D3D9Cache.changed || g_D3D9DrawMode.changed ||
        g_D3D9DrawMode.drawFlags != static_cast<uint32_t>(flags))
        Graphics_D3D9_PrepareDrawState(flags);
}

int Graphics_D3D9_ImageFlags(const GRAPH_ENTRY* graph) {
    // A graph without an image counts as opaque: it gets neither bit, so the transparency branch
    // of the preparation is not taken for it.
    if (!graph || !graph->image) return 0;
    return (graph->image->request.alpha ? D3D9_DRAW_IMAGE_ALPHA : 0) |
           (graph->image->request.useTransparent ? D3D9_DRAW_IMAGE_KEYED : 0);
}

// The draw colour is a D3DCOLOR (0xAARRGGBB) whatever vertex-colour order the core last
// published: another renderer's set-up may have left the red-first order there.
int Graphics_D3D9_Device_UpdateDrawColor() {
    // The blend parameter is masked to a byte, not clamped: 300 becomes 44. In replace mode it is
    // ignored and the alpha is 255.
    const uint32_t alpha =
        g_Graphics.blendMode != BLENDING_REPLACE ? static_cast<uint32_t>(g_Graphics.blendParameter) & 0xFF : 255;
    // For example, a blend parameter of 128 with a white bright colour gives 0x80FFFFFF.
    // AppendQuad copies this value into its vertices, so quads already in the batch keep the
    // colour they were appended with.
    g_D3D9Batch.drawColor = alpha << 24 | (g_Graphics.brightColor & 0xFFFFFF);
    return 0;
}

namespace {

win::IDirect3DTexture9* PieceTexture(const GRAPH_TEXTURE_PIECE* piece) {
    // A piece without texture objects yields null, which BindPiece turns into a failure before
    // anything is drawn with it.
    if (!piece || !piece->textureObjects) return nullptr;
    return static_cast<D3D9_TEXTURE_OBJECTS*>(piece->textureObjects)->texture;
}

}  // namespace

int Graphics_D3D9_SetBlendGraph(GRAPH_ENTRY* blend, int kind, const int* parameters) {
    if (!D3D9Api_Device_Exists()) return -1;
    // A null or empty blend graph takes the blend texture away and leaves the kind and parameters
    // alone.
    if (!blend || blend->drawPieceCount <= 0) return Graphics_D3D9_DrawMode_SetBlendTexture(nullptr, 0, 0);
    // The first piece alone is bound here. The image draws bind the blend piece that belongs to
    // each graph piece later, when the batch is of kind 2.
    const GRAPH_TEXTURE_PIECE* piece = Graphics_Graph_DrawPieces(blend)[0].piece;
    Graphics_D3D9_DrawMode_SetBlendTexture(PieceTexture(piece), piece->textureWidth, piece->textureHeight);
    return Graphics_D3D9_DrawMode_SetBlendTextureParams(kind, parameters);
}

// ---------------------------------------------------------------------------------------------
// The image draws

namespace {

const GRAPH_DRAW_PIECE* Pieces(GRAPH_ENTRY* graph) { return Graphics_Graph_DrawPieces(graph); }

int BindPiece(const GRAPH_TEXTURE_PIECE* piece) {
    win::IDirect3DTexture9* texture = PieceTexture(piece);
    // Callers treat any result other than 0 as a failure and stop the draw, so the previous
    // texture is not used in place of a missing one.
    if (!texture) return -1;
    return Graphics_D3D9_DrawMode_SetTexture(texture);
}
void BindBlendPiece(const GRAPH_TEXTURE_PIECE* piece) {
    Graphics_D3D9_DrawMode_SetBlendTexture(PieceTexture(piece), piece->textureWidth, piece->textureHeight);
}

// Steps 1-4 of every batched image draw; the flag word, or -1.
int Begin(GRAPH_ENTRY* graph, int flags) {
    // A graph without pieces is refused here, so the callers may read piece 0 and divide by the
    // graph's size only after this has succeeded.
    if (!D3D9Api_Device_Exists() || !graph || graph->drawPieceCount <= 0) return -1;
    // Direct3D 9 accepts draw calls only between the begin and end of a scene, so the first draw
    // opens one.
    if (!g_D3D9.sceneOpen) Graphics_D3D9_Scene_Begin();
    flags |= D3D9_DRAW_TEXTURED | Graphics_D3D9_ImageFlags(graph);
    // The first piece is bound before the preparation because a changed texture can mark the draw
    // mode dirty, and the preparation then sets up the stages for it. This is why PieceTextures
    // has nothing to do for piece 0 of a plain draw.
    if (BindPiece(Pieces(graph)[0].piece) != 0) return -1;
    Graphics_D3D9_PrepareDrawStateIfNeeded(flags);
    return flags;
}

// Step 7: the textures of piece `index`.
int PieceTextures(GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int index) {
    const GRAPH_DRAW_PIECE& piece = Pieces(graph)[index];
    // In kind 2 both textures are bound for piece 0 as well, since Begin binds only the graph's
    // own texture. The stages are applied again just when the bindings left them dirty.
    if (g_D3D9Batch.kind == 2) {
        if (BindPiece(piece.piece) != 0) return -1;
        if (const GRAPH_DRAW_PIECE* b = Graphics_Image_BlendPiece(graph, blend, index)) BindBlendPiece(b->piece);
        if (g_D3D9DrawMode.textureDirty) Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 1);
    } else if (index > 0) {
        // A later piece lives in another texture than the one Begin bound, so it is bound and the
        // stages are applied before its quad is appended.
        if (BindPiece(piece.piece) != 0) return -1;
        Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 1);
    }
    return 0;
}

// The corners of a piece in graph pixels with their image and blend coordinates.
void Corners(GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int index, D3D11_QUAD_CORNER c[4]) {
    // Blend coordinates exist only in vertices of kind 2; for the plain kind the corner helper
    // gets no blend piece.
    const GRAPH_DRAW_PIECE* b = g_D3D9Batch.kind == 2 ? Graphics_Image_BlendPiece(graph, blend, index) : nullptr;
    Graphics_Image_PieceCorners(Pieces(graph)[index], b, g_D3D9DrawMode.blendTextureInvWidth,
                                g_D3D9DrawMode.blendTextureInvHeight, c);
}

// Six vertices from corners 0, 1, 2, 3, 2, 1 in the batch's kind; the colour on vertices 0 and 3.
uint8_t* AppendQuad(const D3D11_QUAD_CORNER c[4]) {
    // Corners run top-left, top-right, bottom-left, bottom-right, so the triangles are 0-1-2 and
    // 3-2-1. They share the edge between corners 1 and 2 and wind the same way.
    static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
    const float z = g_Graphics.depthOf2DVertices;
    const uint32_t color = g_D3D9Batch.drawColor;
    uint8_t* at = Graphics_D3D9_Batch_Append(6);
    if (g_D3D9Batch.kind == 2) {
        auto* v = reinterpret_cast<BATCHVTX_SCREEN_COLOR_UV2*>(at);
        for (int i = 0; i < 6; ++i) {
            const D3D11_QUAD_CORNER& k = c[kOrder[i]];
            v[i].x = k.x, v[i].y = k.y, v[i].z = z;
            v[i].blendU = k.blendU, v[i].blendV = k.blendV, v[i].u = k.u, v[i].v = k.v;
        }
        // Vertices 0 and 3 start the two triangles, and flat shading reads the colour from there.
        // The diffuse of the other four is not written, so a draw that switched to Gouraud shading
        // would have to fill them.
        v[0].diffuse = v[3].diffuse = color;
    } else {
        auto* v = reinterpret_cast<BATCHVTX_SCREEN_COLOR_UV*>(at);
        for (int i = 0; i < 6; ++i) {
            const D3D11_QUAD_CORNER& k = c[kOrder[i]];
            v[i].x = k.x, v[i].y = k.y, v[i].z = z, v[i].u = k.u, v[i].v = k.v;
        }
        v[0].diffuse = v[3].diffuse = color;
    }
    // The address lets the caller adjust the vertices in place: the rotated draw snaps positions
    // and the four-vertex draw fills in colours.
    return at;
}

// Both sizes must match the vertex structures. Kind 2 has four position floats, two colours and
// four coordinates, 16 + 8 + 16 = 40 bytes; the plain kind has one colour and two coordinates, 16
// + 4 + 8 = 28.
int Stride() { return g_D3D9Batch.kind == 2 ? 40 : 28; }

float TextureWidth(const GRAPH_DRAW_PIECE& piece) { return static_cast<float>(piece.piece->textureWidth); }
float TextureHeight(const GRAPH_DRAW_PIECE& piece) { return static_cast<float>(piece.piece->textureHeight); }

// Right and bottom are exclusive edges, so a picture that ends exactly on the area's edge still
// counts as inside and needs no clipping.
bool Inside(int left, int top, int right, int bottom) {
    const win::RECT& a = g_Graphics.drawArea;
    return left >= a.left && top >= a.top && right <= a.right && bottom <= a.bottom;
}
// The comparisons are strict: a picture whose left edge is 640 does not overlap an area that ends
// at 640.
bool Overlaps(int left, int top, int right, int bottom) {
    const win::RECT& a = g_Graphics.drawArea;
    return left < a.right && top < a.bottom && right > a.left && bottom > a.top;
}

// The 8 x 8 vertices of a tile that is not a parallelogram.
SCREEN_VERTEX g_tessellation[64];

}  // namespace

int Graphics_D3D9_DrawImage(int x, int y, float fx, float fy, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent,
                            int integer) {
    if (Begin(graph, (transparent ? D3D9_DRAW_TRANSPARENT : 0) | (integer ? D3D9_DRAW_INTEGER : 0)) < 0) return -1;
    const win::RECT rect = Math_Rect_FromSize(x, y, graph->width, graph->height);
    const bool inside = Inside(rect.left, rect.top, rect.right, rect.bottom);
    // A picture wholly outside the draw area is a success with nothing appended. The test uses the
    // whole-pixel position, while the vertices below use fx and fy.
    if (!inside && !Overlaps(rect.left, rect.top, rect.right, rect.bottom)) return 0;
    // Direct3D 9 puts pixel centres on whole coordinates and texel centres on halves. Without the
    // half-pixel shift a picture drawn at its own size would be sampled between texels and blur
    // under filtering.
    const float ox = fx - 0.5f, oy = fy - 0.5f;
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        if (PieceTextures(graph, blend, i) != 0) return -1;
        D3D11_QUAD_CORNER c[4];
        Corners(graph, blend, i, c);
        for (D3D11_QUAD_CORNER& k : c) k.x += ox, k.y += oy;
        if (!inside) {
            const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
            // The inverse sizes are the change of u and v per screen pixel at scale 1: 10 pixels
            // cut from a texture 256 wide move u by 10/256.
            Graphics_D3D11_Quad_ClipToArea(c, g_Graphics.drawAreaF, 1.0f / TextureWidth(piece), 1.0f / TextureHeight(piece),
                                           g_D3D9DrawMode.blendTextureInvWidth, g_D3D9DrawMode.blendTextureInvHeight);
        }
        AppendQuad(c);
    }
    return 0;
}

int Graphics_D3D9_DrawImageStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2, float fy2,
                                     GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int integer) {
    if (!D3D9Api_Device_Exists() || x1 == x2 || y1 == y2) return -1;
    // With filter 1 the integer flag is dropped, so the preparation uses the texture's alpha
    // instead of a threshold cut; a stretched, filtered edge would turn jagged under the
    // threshold.
    const int exact = integer && g_Graphics.textureFilter != 1 ? D3D9_DRAW_INTEGER : 0;
    if (Begin(graph, (transparent ? D3D9_DRAW_TRANSPARENT : 0) | exact) < 0) return -1;
    // The sorted edges serve the area tests alone. The scale below keeps its sign, and that sign
    // does the mirroring.
    const int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1, top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
    const bool inside = Inside(left, top, right, bottom);
    if (!inside && !Overlaps(left, top, right, bottom)) return 0;
    // A graph 100 wide drawn from 300 to 100 gets sx = -2, so its left side lands at 299.5 and its
    // right side at 99.5 after the half-pixel shift.
    const float sx = (fx2 - fx1) / static_cast<float>(graph->width), sy = (fy2 - fy1) / static_cast<float>(graph->height);
    const float* a = g_Graphics.drawAreaF;
    // The clip edges move by the same half pixel as the corners, so the two are compared in the
    // same coordinates.
    const float area[4] = {a[0] - 0.5f, a[1] - 0.5f, a[2] - 0.5f, a[3] - 0.5f};
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        if (PieceTextures(graph, blend, i) != 0) return -1;
        D3D11_QUAD_CORNER c[4];
        Corners(graph, blend, i, c);
        for (D3D11_QUAD_CORNER& k : c) k.x = k.x * sx + fx1 - 0.5f, k.y = k.y * sy + fy1 - 0.5f;
        if (!inside) {
            const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
            // One screen pixel is worth 1 / (width * sx) in u. For a mirrored picture the value is
            // negative, so u runs the other way across the screen.
            Graphics_D3D11_Quad_ClipToArea(c, area, 1.0f / (TextureWidth(piece) * sx), 1.0f / (TextureHeight(piece) * sy),
                                           g_D3D9DrawMode.blendTextureInvWidth / sx,
                                           g_D3D9DrawMode.blendTextureInvHeight / sy);
        }
        AppendQuad(c);
    }
    return 0;
}

int Graphics_D3D9_DrawImageRotated(int x, int y, float fx, float fy, double scale, double angle, GRAPH_ENTRY* graph,
                                   GRAPH_ENTRY* blend, int transparent, int turn, int integer) {
    if (!D3D9Api_Device_Exists() || scale == 0.0) return -1;
    // The integer argument is not passed on as a flag; it only steers the centre and the snaps
    // below.
    if (Begin(graph, transparent ? D3D9_DRAW_TRANSPARENT : 0) < 0) return -1;
    const float a = static_cast<float>(angle);
    const float sn = a != 0 ? std::sin(a) : 0.0f, cs = a != 0 ? std::cos(a) : 1.0f;
    const int w = graph->width, h = graph->height;
    const bool oddW = (w & 1) != 0, oddH = (h & 1) != 0;
    float centreX, centreY, halfW = static_cast<float>(w) / 2, halfH = static_cast<float>(h) / 2;
    bool subPixelSnap = false, symmetric = false;
    if (!integer && g_Graphics.textureFilter != 0) {
        // For a filtered draw the exact centre is kept with the half-pixel shift, and no snap
        // follows.
        centreX = fx - 0.5f, centreY = fy - 0.5f;
        symmetric = true;
    } else {
        centreX = static_cast<float>(x), centreY = static_cast<float>(y);
        if (std::fabs(fx - static_cast<float>(x)) >= 1e-5f || std::fabs(fy - static_cast<float>(y)) >= 1e-5f) {
            // A centre between pixels in the whole-pixel form leaves the edges at uneven places,
            // so the appended vertices are snapped on both axes.
            subPixelSnap = true;
        } else if (scale == 1.0) {
            if (oddW && oddH) {
                // With both sides odd the edges already fall halfway between pixel centres: a
                // width of 5 runs from x - 2.5 to x + 2.5 and covers x - 2 to x + 2.
                symmetric = true;
            } else if (!oddW && !oddH) {
                // With both sides even the centre moves instead: a width of 4 runs from x - 2.5 to
                // x + 1.5 and covers four whole pixels.
                centreX -= 0.5f, centreY -= 0.5f;
                halfW = static_cast<float>(w / 2), halfH = static_cast<float>(h / 2);
            } else if (!oddW) {
                // Only the width is even: a width of 4 now runs from x - 1.5 to x + 2.5. The pivot
                // is no longer the picture's middle, so the corners may not be mirrored through
                // it, and symmetric stays false.
                halfW -= 0.5f;
            } else {
                halfH -= 0.5f;
            }
        } else {
            centreX -= 0.5f, centreY -= 0.5f;
            symmetric = true;
        }
    }
    // Within 4 degrees of an axis (or outside -0.0698 .. 6.3530), where rounding would leave a seam.
    const bool nearAxis = (a > -0.0698f && a < 0.0698f) || (a > 1.5010f && a < 1.6406f) || (a > 3.0718f && a < 3.2114f) ||
                          (a > 4.6426f && a < 4.7822f) || (a > 6.2134f && a < 6.3530f) || a <= -0.0698f || a >= 6.3530f;
    const bool oddSnap = integer && !subPixelSnap && a != 0 && (oddW || oddH) && nearAxis;
    // Turning the picture negates the horizontal scale only, and this happens before the rotation,
    // so the angle's direction on screen does not change.
    const float horizontal = static_cast<float>(turn ? -scale : scale), vertical = static_cast<float>(scale);
    // Scales about the pivot, rotates, then moves to the centre. As y grows downwards, a positive
    // angle in radians turns clockwise: at a quarter turn a point to the right of the pivot ends
    // up below it.
    const auto place = [&](D3D11_QUAD_CORNER& k) {
        const float dx = (k.x - halfW) * horizontal, dy = (k.y - halfH) * vertical;
        k.x = dx * cs - dy * sn + centreX;
        k.y = dy * cs + dx * sn + centreY;
    };
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        if (PieceTextures(graph, blend, i) != 0) return -1;
        D3D11_QUAD_CORNER k[4];
        Corners(graph, blend, i, k);
        // Mirroring needs opposite corners at equal distances from the pivot. That does not hold
        // for the single tiles of a graph cut into several pieces, so those are computed corner by
        // corner.
        if (graph->drawPieceCount == 1 && symmetric) {
            // Two corners computed, the other two mirrored through the centre.
            place(k[0]);
            place(k[1]);
            k[3].x = 2 * centreX - k[0].x, k[3].y = 2 * centreY - k[0].y;
            k[2].x = 2 * centreX - k[1].x, k[2].y = 2 * centreY - k[1].y;
        } else {
            for (D3D11_QUAD_CORNER& p : k) place(p);
        }
        uint8_t* quad = AppendQuad(k);
        float* vx = reinterpret_cast<float*>(quad);
        float* vy = vx + 1;
        // The snap works on the vertices in the batch, where x and y are the first two floats of a
        // vertex and Stride leads to the next one. The two snaps exclude each other, because
        // oddSnap requires subPixelSnap to be false.
        if (subPixelSnap) Graphics_D3D11_Rotation_Snap(vx, vy, Stride(), true, true, false);
        if (oddSnap) Graphics_D3D11_Rotation_Snap(vx, vy, Stride(), oddW, oddH, false);
    }
    return 0;
}

int Graphics_D3D9_DrawTextureQuad(const float cornerX[4], const float cornerY[4], const GRAPH_DRAW_PIECE* piece,
                                  int noSubdivision) {
    // Begin must have run before, since this method neither opens the scene nor prepares the draw
    // state; it binds the piece and applies the stages itself.
    if (BindPiece(piece->piece) != 0) return -1;
    Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 1);
    // The corners go to the device as they are, on the mesh and the single quad alike: Direct3D 9
    // samples them at whole-pixel centres, half a pixel from where Direct3D 11 samples the same
    // corners (only the integer form with a blend graph moves its corners by half a pixel).
    const float* x = cornerX;
    const float* y = cornerY;
    D3D11_QUAD_CORNER c[4];
    // The blend coordinates are zero because Graphics_D3D9_DrawImageFourCorners hands draws with a
    // blend graph to the integer form and does not reach this method with them.
    for (int k = 0; k < 4; ++k) c[k] = {x[k], y[k], piece->vertex[k].u, piece->vertex[k].v, 0.0f, 0.0f};
    // Two triangles map a texture evenly only onto a parallelogram. On another shape the picture
    // would bend visibly along the shared diagonal, so a mesh of 8 x 8 vertices, 49 cells, spreads
    // the bend out.
    if (!noSubdivision && !Graphics_D3D11_Quad_IsParallelogram(x, y)) {
        const float u[4] = {c[0].u, c[1].u, c[2].u, c[3].u}, v[4] = {c[0].v, c[1].v, c[2].v, c[3].v};
        // The vertex array is shared by all tiles and overwritten by the next one, so it has to be
        // drawn before this method returns.
        Graphics_D3D11_Quad_Tessellate(x, y, u, v, g_Graphics.depthOf2DVertices, g_D3D9Batch.drawColor, g_tessellation);
        Graphics_D3D9_DrawGridMesh(g_tessellation, 8, 8);
        return 0;
    }
    // A sixteenth of a texel inside the piece on every side.
    const float eu = 0.0625f / static_cast<float>(piece->piece->textureWidth),
                ev = 0.0625f / static_cast<float>(piece->piece->textureHeight);
    // The piece's edges are read before the loop overwrites them. They are taken from corners 0, 1
    // and 2, which assumes that the piece lies upright in its texture.
    const float uTL = c[0].u, uTR = c[1].u, vTL = c[0].v, vBL = c[2].v;
    for (int k = 0; k < 4; ++k) {
        // The inset keeps filtering and rounding at the border from reaching a neighbouring texel.
        // For a texture 256 wide it is 0.0625 / 256, about 0.00024 in u.
        c[k].u = k == 0 || k == 2 ? uTL + eu : uTR - eu;
        c[k].v = k == 0 || k == 1 ? vTL + ev : vBL - ev;
    }
    AppendQuad(c);
    return 0;
}

int Graphics_D3D9_DrawImageFourCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                       GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag) {
    if (!D3D9Api_Device_Exists()) return -1;
    // The two corner forms call each other, and the sign of blendGraph decides: above 0 goes to
    // the integer form, 0 or below comes back here. The conditions must stay exact opposites, or
    // the calls would not end. Fractions of the corners are cut off on this path.
    if (g_Graphics.blendGraph > 0)
        return Graphics_D3D9_DrawImageFourCornersInt(Util_Math_TruncFToI(x1), Util_Math_TruncFToI(y1), Util_Math_TruncFToI(x2),
                                                     Util_Math_TruncFToI(y2), Util_Math_TruncFToI(x3), Util_Math_TruncFToI(y3),
                                                     Util_Math_TruncFToI(x4), Util_Math_TruncFToI(y4), graph, blend,
                                                     transparent, flag);
    if (Begin(graph, transparent ? D3D9_DRAW_TRANSPARENT : 0) < 0) return -1;
    if (graph->drawPieceCount == 1) {
        const float x[4] = {x1, x2, x3, x4}, y[4] = {y1, y2, y3, y4};
        return Graphics_D3D9_DrawTextureQuad(x, y, &Pieces(graph)[0], 0) < 0 ? -1 : 0;
    }
    const float w = static_cast<float>(graph->width), h = static_cast<float>(graph->height);
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
        float x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            // A piece corner becomes fractions of the graph, then a point between the left edge
            // (corner 1 to 3) and the right edge (corner 2 to 4). A corner at x = 64 in a graph
            // 256 wide has s = 0.25. Neighbouring pieces compute shared corners from the same
            // fractions, so they meet.
            const float t = piece.vertex[k].y / h, s = piece.vertex[k].x / w;
            const float lx = x1 + t * (x3 - x1), ly = y1 + t * (y3 - y1);
            const float rx = x2 + t * (x4 - x2), ry = y2 + t * (y4 - y2);
            x[k] = lx + s * (rx - lx);
            y[k] = ly + s * (ry - ly);
        }
        // A failure stops the draw here, but pieces handled before it stay drawn or batched.
        if (Graphics_D3D9_DrawTextureQuad(x, y, &piece, 0) < 0) return -1;
    }
    return 0;
}

int Graphics_D3D9_DrawImageFourCornersInt(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                          GRAPH_ENTRY* graph, GRAPH_ENTRY* blend, int transparent, int flag) {
    // An upright rectangle is an ordinary stretch from corner 1 to corner 4, with reversed corners
    // mirroring the picture. If it has no width or height, the stretch returns -1.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return Graphics_D3D9_DrawImageStretched(x1, y1, x4, y4, static_cast<float>(x1), static_cast<float>(y1),
                                                static_cast<float>(x4), static_cast<float>(y4), graph, blend,
                                                transparent, 1);
    if (g_Graphics.blendGraph <= 0)
        return Graphics_D3D9_DrawImageFourCorners(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                                  static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3),
                                                  static_cast<float>(x4), static_cast<float>(y4), graph, blend,
                                                  transparent, flag);
    if (!D3D9Api_Device_Exists() || !graph || graph->drawPieceCount <= 0) return -1;
    // The strips below go to the device at once, not into the batch. Vertices still waiting from
    // earlier draws must go out first, or they would be painted over this picture.
    Graphics_Device_FlushVertices(0);
    if (!g_D3D9.sceneOpen) Graphics_D3D9_Scene_Begin();
    if (Begin(graph, (transparent ? D3D9_DRAW_TRANSPARENT : 0) | D3D9_DRAW_INTEGER) < 0) return -1;
    const float w = static_cast<float>(graph->width), h = static_cast<float>(graph->height);
    const float X1 = static_cast<float>(x1), Y1 = static_cast<float>(y1), X2 = static_cast<float>(x2),
                Y2 = static_cast<float>(y2), X3 = static_cast<float>(x3), Y3 = static_cast<float>(y3),
                X4 = static_cast<float>(x4), Y4 = static_cast<float>(y4);
    for (int i = 0; i < graph->drawPieceCount; ++i) {
        const GRAPH_DRAW_PIECE& piece = Pieces(graph)[i];
        if (BindPiece(piece.piece) != 0) return -1;
        const bool blended = g_D3D9Batch.kind == 2;
        if (blended)
            if (const GRAPH_DRAW_PIECE* b = Graphics_Image_BlendPiece(graph, blend, i)) BindBlendPiece(b->piece);
        // The stages are applied for each piece before its strip, because the immediate draw does
        // not pass through the batch's own set-up.
        Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 1);
        D3D11_QUAD_CORNER c[4];
        Corners(graph, blend, i, c);
        float x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            const float px = piece.vertex[k].x, py = piece.vertex[k].y;
            // Corners on or above the line between corners 2 and 3 are placed from corner 1 along
            // its two edges, the others from corner 4. Both formulas agree on that line: the graph
            // point (w, 0) gives corner 2 either way, so the halves join without a gap.
            if (piece.onOrAboveAntiDiagonal[k]) {
                c[k].x = X1 - 0.5f + px * (X2 - X1) / w + py * (X3 - X1) / h;
                c[k].y = Y1 - 0.5f + px * (Y2 - Y1) / w + py * (Y3 - Y1) / h;
            } else {
                c[k].x = X4 - 0.5f + (px - w) * (X4 - X3) / w + (py - h) * (X4 - X2) / h;
                c[k].y = Y4 - 0.5f + (px - w) * (Y4 - Y3) / w + (py - h) * (Y4 - Y2) / h;
            }
            x[k] = c[k].x, y[k] = c[k].y;
        }
        float a1, a2;
        Graphics_D3D11_Quad_Areas(x, y, &a1, &a2);
        // Exchanging the two middle corners reverses the winding of the strip but keeps the same
        // diagonal, so the covered shape and its texture stay the same. A first area of zero
        // leaves the decision to the second.
        if (a1 < 0 || (a1 == 0 && a2 <= 0)) std::swap(c[1], c[2]);
        // One 4-vertex strip at once.
        const uint32_t color = g_D3D9Batch.drawColor;
        const float z = g_Graphics.depthOf2DVertices;
        if (blended) {
            BATCHVTX_SCREEN_COLOR_UV2 v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = {c[k].x, c[k].y, z, 1.0f, color, 0xFFFFFFFF, c[k].blendU, c[k].blendV, c[k].u, c[k].v};
            // The format must describe the structure above: 0x2C4 is a pretransformed position,
            // diffuse, specular and two coordinate sets.
            Graphics_D3D9_StateCache_SetFvf(0x2C4);
            // Four vertices make the two triangles of a strip. The call reads them before it
            // returns, so a local array is enough.
            D3D9Api_Device_DrawPrimitiveUP(win::D3DPT_TRIANGLESTRIP, 2, v, sizeof(v[0]));
        } else {
            BATCHVTX_SCREEN_COLOR_UV v[4];
            for (int k = 0; k < 4; ++k) v[k] = {c[k].x, c[k].y, z, 1.0f, color, c[k].u, c[k].v};
            // 0x144 is the same without the specular colour and with a single coordinate set.
            Graphics_D3D9_StateCache_SetFvf(0x144);
            D3D9Api_Device_DrawPrimitiveUP(win::D3DPT_TRIANGLESTRIP, 2, v, sizeof(v[0]));
        }
    }
    return 0;
}

int Graphics_D3D9_DrawImageFourVertices(const FOUR_VERTICES* record, GRAPH_ENTRY* graph, GRAPH_ENTRY* blend) {
    // One record describes one quad, so a graph cut into several pieces is refused instead of
    // being drawn in part.
    if (!D3D9Api_Device_Exists() || !record || !graph || graph->drawPieceCount != 1) return -1;
    // No transparency flag is passed, so the preparation ignores the picture's alpha and
    // transparent colour here, whatever the graph holds.
    if (Begin(graph, 0) < 0) return -1;
    if (g_D3D9Batch.kind == 2) {
        if (const GRAPH_DRAW_PIECE* b = Graphics_Image_BlendPiece(graph, blend, 0)) BindBlendPiece(b->piece);
        if (g_D3D9DrawMode.textureDirty) Graphics_D3D9_ApplyBlendAndTextureStages(nullptr, 0, 1, 1);
    }
    D3D11_QUAD_CORNER c[4];
    Corners(graph, blend, 0, c);  // the blend coordinates follow the graph's own corners
    for (int k = 0; k < 4; ++k) {
        // The caller's positions and texture coordinates are taken as they are, without the
        // half-pixel shift or the clipping of the other draws.
        c[k].x = record->x[k];
        c[k].y = record->y[k];
        c[k].u = record->u[k];
        c[k].v = record->v[k];
    }
    uint8_t* quad = AppendQuad(c);
    // Every vertex carries the colour here.
    const uint32_t color = g_D3D9Batch.drawColor;
    // The colour sits at byte 16 in both vertex kinds, after the four position floats, so one loop
    // serves both and only the stride differs.
    for (int i = 0; i < 6; ++i) std::memcpy(quad + i * Stride() + 16, &color, 4);
    return 0;
}

int Graphics_D3D9_Image_NeedsBlockDecode(GRAPH_IMAGE* image, int colorKind, int* decodeColor, int alphaKind,
                                         int* decodeAlpha) {
    static const win::D3DFORMAT kBlock[6] = {0, win::D3DFMT_DXT1, win::D3DFMT_DXT2, win::D3DFMT_DXT3, win::D3DFMT_DXT4,
                                             win::D3DFMT_DXT5};
    const auto needs = [image](int kind) {
        // A kind outside 1 to 5 asks for no block format, so nothing has to be decoded for it.
        if (kind < 1 || kind > 5) return 0;
        // An image that is not a hardware one has no block-compressed texture to take the data
        // directly, so it needs decoding for any valid kind.
        if (!image->request.hardware) return 1;
        const int number = image->formatNumber;
        // A format number outside the table becomes 0, which matches none of the five block
        // formats and so asks for decoding. A texture in DXT1 needs none for kind 1, but does for
        // kind 5.
        const win::D3DFORMAT format = number >= 0 && number < D3D9_FORMAT_COUNT ? g_D3D9Formats.formats[number] : 0;
        return format != kBlock[kind] ? 1 : 0;
    };
    // Either result may be left out by passing null; the return value is 0 in any case and carries
    // no answer.
    if (decodeColor) *decodeColor = needs(colorKind);
    if (decodeAlpha) *decodeAlpha = needs(alphaKind);
    return 0;
}

}  // namespace Kovra
