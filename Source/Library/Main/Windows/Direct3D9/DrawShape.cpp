// Direct3D 9 untextured shapes (circle outlines, discs, rings, boxes and box outlines), caller
// vertex lists, the preparation of draws with the user's shaders and the grid mesh. Circles and rings draw from a scratch buffer at once, boxes go
// through the vertex batch. The point, row and index walks are the ones the Direct3D 11 shapes
// use (Direct3D 11's own pixel offsets are taken off again here).
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsDraw.h"
#include "Main/Log/Log.h"
#include "Main/Base/Math.h"
#include "Main/Windows/Direct3DShared/ShapeGeometry.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Handles.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"
#include "Main/Windows/SystemServices.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Kovra {

float g_D3D9RowStartOffset = -0.5f, g_D3D9RowEndOffset = -0.5f;

namespace {

constexpr int kChunk = 2000;  // circle vertices per DrawPrimitiveUP (1000 lines)
constexpr size_t kCircleScratch = kChunk * sizeof(BATCHVTX_SCREEN_COLOR);

// Collects untextured vertices in scratch buffer 0 and draws them kChunk at a time.
class ChunkedVertices {
public:
    ChunkedVertices(win::D3DPRIMITIVETYPE type, uint32_t color)
        : type_(type), color_(color), z_(g_Graphics.depthOf2DVertices),
          out_(static_cast<BATCHVTX_SCREEN_COLOR*>(g_Graphics.workBuffers[0])) {}
    void Add(float x, float y) {
        out_[count_++] = {x, y, z_, 1.0f, color_};
        if (count_ == kChunk) Draw();
    }
    void Draw() {
        if (count_) {
            const int primitives = type_ == win::D3DPT_LINELIST ? count_ / 2 : count_;
            D3D9Api_Device_DrawPrimitiveUP(type_, static_cast<win::UINT>(primitives), out_, sizeof(BATCHVTX_SCREEN_COLOR));
        }
        count_ = 0;
    }

private:
    win::D3DPRIMITIVETYPE type_;
    uint32_t color_;
    float z_;
    BATCHVTX_SCREEN_COLOR* out_;
    int count_ = 0;
};

// Steps 2-4 of the shapes: the scene, no texture, the preparation with flag word 0x20.
void Untextured(int flags) {
    if (!g_D3D9.sceneOpen) Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_DrawMode_SetTexture(nullptr);
    Graphics_D3D9_PrepareDrawStateIfNeeded(flags);
}

void Quad(BATCHVTX_SCREEN_COLOR* v, float left, float top, float right, float bottom, uint32_t color, bool colorAll) {
    const float z = g_Graphics.depthOf2DVertices;
    v[0].x = left, v[0].y = top;
    v[1].x = right, v[1].y = top;
    v[2].x = left, v[2].y = bottom;
    v[3].x = right, v[3].y = bottom;
    v[4].x = left, v[4].y = bottom;
    v[5].x = right, v[5].y = top;
    for (int i = 0; i < 6; ++i) {
        v[i].z = z;
        if (colorAll) v[i].diffuse = color;
    }
    v[0].diffuse = v[3].diffuse = color;
}

// The Direct3D 11 walks place points at +0.1 and rows at +0.2: back to the whole pixel.
float Whole(float value) { return std::floor(value); }

}  // namespace

uint32_t Graphics_D3D9_ShapeColor(uint32_t color) {
    int red = 0, green = 0, blue = 0;
    BaseImage_SplitScreenColor(color, &red, &green, &blue);
    const uint32_t draw = g_D3D9Batch.drawColor;
    const uint32_t r = static_cast<uint32_t>(red) * (draw >> 16 & 0xFF) / 255,
                   g = static_cast<uint32_t>(green) * (draw >> 8 & 0xFF) / 255,
                   b = static_cast<uint32_t>(blue) * (draw & 0xFF) / 255;
    return (draw & 0xFF000000u) | r << 16 | g << 8 | b;
}

int G_D3D_DrawCircle(int cx, int cy, int r, uint32_t color, int fill) {
    Graphics_Device_FlushVertices(0);
    if (!D3D9Api_Device_Exists() || Graphics_WorkBuffer_Reserve(0, kCircleScratch) != 0) return -1;
    Untextured(D3D9_DRAW_COLOR_ALWAYS);
    const uint32_t packed = Graphics_D3D9_ShapeColor(color);
    Graphics_D3D9_StateCache_SetFvf(0x44);
    const win::RECT& area = g_Graphics.drawArea;
    if (!fill) {
        ChunkedVertices points(win::D3DPT_POINTLIST, packed);
        Graphics_D3D11_Circle_Points(cx, cy, r, area, [&](float x, float y) { points.Add(Whole(x), Whole(y)); });
        points.Draw();
        return 0;
    }
    const int rows = area.bottom > 0 ? area.bottom : 0;
    if (Graphics_WorkBuffer_Reserve(1, static_cast<size_t>(rows) + 1) != 0)
        System_Fatal_ExitWithMessage(u"メモリの確保に失敗しました in G_D3D_DrawCircle");
    auto* rowDone = static_cast<uint8_t*>(g_Graphics.workBuffers[1]);
    std::memset(rowDone, 0, static_cast<size_t>(rows));
    ChunkedVertices lines(win::D3DPT_LINELIST, packed);
    Graphics_D3D11_Disc_Lines(cx, cy, r, area, rowDone, [&](float x0, float x1, float y) {
        lines.Add(Whole(x0) + g_D3D9RowStartOffset, Whole(y));
        lines.Add(Whole(x1) + g_D3D9RowEndOffset, Whole(y));
    });
    lines.Draw();
    return 0;
}

int Graphics_D3D9_DrawThickCircle(int cx, int cy, int r, uint32_t color, int thickness) {
    if (thickness < 2) return -1;
    Graphics_Device_FlushVertices(0);
    if (!D3D9Api_Device_Exists() || Graphics_WorkBuffer_Reserve(0, kCircleScratch) != 0) return -1;
    Untextured(D3D9_DRAW_COLOR_ALWAYS);
    const uint32_t packed = Graphics_D3D9_ShapeColor(color);
    Graphics_D3D9_StateCache_SetFvf(0x44);
    const win::RECT& area = g_Graphics.drawArea;
    const int rows = area.bottom > 0 ? area.bottom : 0;
    if (Graphics_WorkBuffer_Reserve(1, static_cast<size_t>(rows) * sizeof(RING_SPAN) + sizeof(RING_SPAN)) != 0) return -1;
    auto* spans = static_cast<RING_SPAN*>(g_Graphics.workBuffers[1]);
    std::memset(spans, 0, static_cast<size_t>(rows) * sizeof(RING_SPAN));
    Graphics_Ring_BuildSpans(cx, cy, r, thickness, spans);
    ChunkedVertices lines(win::D3DPT_LINELIST, packed);
    Graphics_D3D11_Ring_Lines(spans, area, [&](int start, int end, int row) {
        lines.Add(static_cast<float>(start), static_cast<float>(row));
        lines.Add(static_cast<float>(end), static_cast<float>(row));
    });
    lines.Draw();
    return 0;
}

void Graphics_D3D9_FillRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!D3D9Api_Device_Exists()) return;
    win::RECT rect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    Math_Rect_Clip(&rect, &g_Graphics.drawArea);
    if (rect.right <= rect.left || rect.bottom <= rect.top) return;
    Untextured(D3D9_DRAW_COLOR_ALWAYS);
    const uint32_t packed = Graphics_D3D9_ShapeColor(color);
    auto* v = reinterpret_cast<BATCHVTX_SCREEN_COLOR*>(Graphics_D3D9_Batch_Append(6));
    Quad(v, static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(rect.right),
         static_cast<float>(rect.bottom), packed, false);
}

void Graphics_D3D9_FrameRectangle(int x1, int y1, int x2, int y2, uint32_t color) {
    if (!D3D9Api_Device_Exists()) return;
    Untextured(D3D9_DRAW_COLOR_ALWAYS);
    const uint32_t packed = Graphics_D3D9_ShapeColor(color);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const float l = static_cast<float>(x1), t = static_cast<float>(y1), r = static_cast<float>(x2),
                b = static_cast<float>(y2);
    auto* v = reinterpret_cast<BATCHVTX_SCREEN_COLOR*>(Graphics_D3D9_Batch_Append(24));
    Quad(v, l, t, r, t + 1, packed, true);               // top
    Quad(v + 6, r - 1, t + 1, r, b, packed, true);       // right
    Quad(v + 12, l, t + 1, l + 1, b, packed, true);      // left
    Quad(v + 18, l + 1, b - 1, r - 1, b, packed, true);  // bottom
}

namespace {

// The caller-vertex draws: the batch drawn, no blend texture, the flag word's preparation with
// the given piece's texture (or none), and the vertices drawn at once as they are.
int DrawCallerVertices(const SCREEN_VERTEX* vertices, int count, int type, GRAPH_ENTRY* graph, int flags, int piece) {
    if (!D3D9Api_Device_Exists()) return -1;
    Graphics_Device_FlushVertices(0);
    if (!g_D3D9.sceneOpen) Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_DrawMode_SetBlendTexture(nullptr, 0, 0);
    if (graph) {
        if (piece < 0 || piece >= graph->drawPieceCount) return -1;
        flags |= D3D9_DRAW_TEXTURED | Graphics_D3D9_ImageFlags(graph);
        const GRAPH_TEXTURE_PIECE* p = Graphics_Graph_DrawPieces(graph)[piece].piece;
        Graphics_D3D9_DrawMode_SetTexture(p && p->textureObjects ? static_cast<D3D9_TEXTURE_OBJECTS*>(p->textureObjects)->texture
                                                                 : nullptr);
    } else {
        Graphics_D3D9_DrawMode_SetTexture(nullptr);
    }
    Graphics_D3D9_PrepareDrawStateIfNeeded(flags);
    const int primitives = Graphics_D3D9_PrimitiveCount(type, count);
    if (!vertices || primitives <= 0) return 0;
    Graphics_D3D9_StateCache_SetFvf(0x144);
    D3D9Api_Device_DrawPrimitiveUP(static_cast<win::D3DPRIMITIVETYPE>(type), static_cast<win::UINT>(primitives),
                                   vertices, sizeof(SCREEN_VERTEX));
    return 0;
}

// 0x5078: cull mode and address modes from the draw state, the vertex alpha, the colour always
// modulating, no device state of its own, Gouraud shading.
constexpr int kCallerVertexFlags = D3D9_DRAW_CULL | D3D9_DRAW_ADDRESS_MODES | D3D9_DRAW_VERTEX_ALPHA |
                                   D3D9_DRAW_COLOR_ALWAYS | D3D9_DRAW_NO_STATE | D3D9_DRAW_GOURAUD;
static_assert(kCallerVertexFlags == 0x5078);

}  // namespace

int Graphics_D3D9_DrawVertices2D(const SCREEN_VERTEX* vertices, int count, int type, GRAPH_ENTRY* graph,
                                 int transparent, int depthAndFog, int, int piece) {
    const int flags = (transparent ? D3D9_DRAW_TRANSPARENT : 0) |
                      (depthAndFog ? D3D9_DRAW_DEPTH_3D | D3D9_DRAW_FOG : 0) | kCallerVertexFlags;
    return DrawCallerVertices(vertices, count, type, graph, flags, piece);
}

int Graphics_D3D9_DrawUserVertices2D(const SCREEN_VERTEX* vertices, int count, int type, GRAPH_ENTRY* graph,
                                     int transparent, int, int, int, int piece) {
    return DrawCallerVertices(vertices, count, type, graph, (transparent ? D3D9_DRAW_TRANSPARENT : 0) | kCallerVertexFlags,
                              piece);
}

int Graphics_D3D9_PrepareUserShaderDraw(int extra, int declaration, int is2D, int constantSet) {
    if (!D3D9Api_Device_Exists()) return -1;
    if (declaration < -1 || declaration > 1) {
        Log_Format_Write(u"ユーザーシェーダー描画の頂点宣言番号が不正です:%d\n", declaration);
        return -1;
    }
    const GRAPHICS_STATE& g = g_Graphics;
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    // 1. No texture of the draw mode's own; shaders kept, address modes and specular from the
    // draw state, the blend settings left for the set-up below.
    Graphics_D3D9_DrawMode_SetTexture(nullptr);
    Graphics_D3D9_PrepareDrawStateIfNeeded(extra | D3D9_DRAW_KEEP_SHADERS | D3D9_DRAW_ADDRESS_MODES |
                                           D3D9_DRAW_SPECULAR | D3D9_DRAW_KEEP_BLEND | (is2D ? 0 : D3D9_DRAW_CULL));
    // 2. Constant sets 0 and 1, or 0 and 3; no declaration left from another draw.
    Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, constantSet ? 3 : 9);
    if (c.declaration) {
        D3D9Api_Device_SetVertexDeclaration(nullptr);
        c.declaration = nullptr;
    }
    // 3. The user's alpha test and blend mode, and the user's textures on stages of their own
    // number.
    D3D9_STAGE_SETUP setup{};
    setup.alphaTestEnable = 1;
    setup.alphaFunc = g.alphaTestMode == -1 ? d3d9::CMP_GREATER : g.alphaTestMode;
    setup.alphaRef = g.alphaTestMode == -1 ? 0 : g.alphaTestReference;
    setup.alphaBlendEnable = g.blendMode == BLENDING_REPLACE || g.blendMode == 6 ? 0 : 1;
    setup.separateAlphaBlendEnable = 0;
    setup.textureFactor = 0xFFFFFFFFu;
    setup.srcBlendAlpha = setup.destBlendAlpha = setup.blendOpAlpha = -1;
    const int mode = g.blendMode >= 0 && g.blendMode < 23 ? g.blendMode : BLENDING_REPLACE;
    const D3D9_BLENDPRESET& row = g_D3D9BlendPresets[mode == 3 && g_D3D9.blendOp ? 16 : mode];
    setup.destBlend = row.destBlend;
    setup.srcBlend = row.srcBlend;
    setup.blendOp = row.blendOp;
    setup.stageCount = 0;
    for (int i = 0; i < 16; ++i) {
        const HANDLE_ID texture = i < GRAPHICS_SHADER_TEXTURE_SLOTS ? g.shaderTextures[i] : 0;
        setup.stages[i] = D3D9_STAGE_ENTRY{texture, i, -1, -1, -1, -1, -1, -1, -1};
        if (texture != 0 && texture != -1) setup.stageCount = static_cast<uint32_t>(i + 1);
    }
    // 4. The batch drawn, the set-up applied (the draw mode makes its own again at the next
    // draw), and every stage reading its own coordinate set.
    Graphics_D3D9_StateCache_SetUserTextureStages(&setup, 1, 1, 1);
    const int stages = g_D3D9.textureStages < 16 ? g_D3D9.textureStages : 16;
    for (int i = 0; i < stages; ++i)
        if (c.stageTexCoordIndex[i] != i) {
            D3D9Api_Device_SetTextureStageState(static_cast<win::DWORD>(i), win::D3DTSS_TEXCOORDINDEX,
                                                static_cast<win::DWORD>(i));
            c.stageTexCoordIndex[i] = i;
        }
    // 5. Pretransformed vertices without a vertex shader, or the declaration with the user's
    // vertex shader.
    if (declaration == -1) {
        Graphics_D3D9_StateCache_ClearVertexShader(0);
        Graphics_D3D9_StateCache_SetFvf(is2D ? 0x2C4 : 0x2D2);
    } else {
        Graphics_D3D9_StateCache_SetVertexDeclaration(g_D3D9VertexDeclarations[9 + declaration]);
        if (SHADER_ENTRY* shader = Graphics_GetShaderEntry(g.vertexShader, 0); shader && shader->kind == 1)
            if (auto* record = static_cast<D3D9_SHADER_RECORD*>(shader->rendererRecord); record && record->shader)
                Graphics_D3D9_StateCache_SetVertexShader(static_cast<win::IDirect3DVertexShader9*>(record->shader), 1);
    }
    // 6. The user's pixel shader.
    if (SHADER_ENTRY* shader = Graphics_GetShaderEntry(g.pixelShader, 0); shader && shader->kind == 0)
        if (auto* record = static_cast<D3D9_SHADER_RECORD*>(shader->rendererRecord); record && record->shader)
            Graphics_D3D9_StateCache_SetPixelShader(static_cast<win::IDirect3DPixelShader9*>(record->shader), 1);
    return 0;
}

void Graphics_D3D9_DrawGridMesh(const SCREEN_VERTEX* vertices, int columns, int rows) {
    if (!D3D9Api_Device_Exists() || columns < 2 || rows < 2) return;
    Graphics_Device_FlushVertices(0);
    Graphics_D3D9_StateCache_SetFvf(0x144);
    Graphics_D3D11_GridMesh_Indices(columns, rows, [&](const uint16_t* indices, int n) {
        D3D9Api_Device_DrawIndexedPrimitiveUP(win::D3DPT_TRIANGLESTRIP, 0, static_cast<win::UINT>(columns * rows),
                                              static_cast<win::UINT>(n - 2), indices, win::D3DFMT_INDEX16, vertices,
                                              sizeof(SCREEN_VERTEX));
    });
}

}  // namespace Kovra
