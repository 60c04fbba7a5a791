// Image filters and blends on the Direct3D 11 device: pass plan and targets, work textures,
// gathering, one blit per pass with the filter's pixel shader and its constants in CB6, and the
// copy-back.
#include "Main/Windows/Direct3D11/Filter.h"

#include "Main/Archive/ArchiveContext.h"
#include "Main/Char/Char.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Handle/Handle.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/Texture.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace Kovra {

using win::ID3D11PixelShader;
using win::ID3D11RenderTargetView;
using win::ID3D11ShaderResourceView;
using win::ID3D11Texture2D;
using win::RECT;

// Runs each filter or blend as one or two shader passes between textures that graph and shadow map
// handles resolve to. Begin plans the passes, SelectPassTargets picks what a pass reads and
// writes, the filter function finds its shader, writes constants and draws through RunPass, and
// CopyResult moves a result left in a work texture to the requested destination. Work textures and
// shaders are made on first use and kept in handle slots for later jobs. The constant buffer is
// shared, so a filter writes its values before its pass is run.
HANDLE_ID g_D3D11FilterWork[2][16][2] = {
    {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
     {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},
    {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
     {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}};

namespace {

// The destination the filter core asked for, remembered by the pass-target choice.
HANDLE_ID g_requestedDestination = -1;

// What a pass reads or draws into: a graph's first texture with its views.
struct PASS_SURFACE {
    GRAPH_ENTRY* graph;  // null for a shadow map
    // Either 0 or 1; SelectPassTargets uses it to ask for a work texture of the same kind.
    int kind;  // the picture's float flag
    ID3D11Texture2D* texture;
    ID3D11ShaderResourceView* view;
    ID3D11RenderTargetView* target;
    int textureWidth, textureHeight;
};

// Success does not promise device objects: a graph whose first piece has none still resolves with
// its sizes. Callers that draw must therefore test texture, view and target themselves.
bool Resolve(HANDLE_ID handle, PASS_SURFACE* out) {
    *out = PASS_SURFACE{};
    // A shadow map is one texture of its own size (the shadow-map blur filters it in place).
    if (SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(handle, 0)) {
        // A shadow map without a size fails at once; the handle is not tried as a graph
        // afterwards.
        if (shadow->width <= 0 || shadow->height <= 0) return false;
        const D3D11_SHADOWMAP_OBJECTS* objects = Graphics_D3D11_ShadowMap_Objects(shadow);
        out->kind = shadow->formatFlag ? 1 : 0;
        out->texture = objects->colorTexture;
        out->view = objects->shaderView;
        out->target = objects->targetView;
        out->textureWidth = shadow->width;
        out->textureHeight = shadow->height;
        return true;
    }
    GRAPH_ENTRY* graph = Graphics_GetGraphEntry(handle, 0);
    if (!graph || !graph->image || graph->image->pieceCount < 1) return false;
    // Only the first piece is described. SelectPassTargets makes up for this by gathering graphs
    // of several pieces into one work texture.
    const GRAPH_TEXTURE_PIECE& piece = graph->image->pieces[0];
    D3D11_TEXTURE_OBJECTS* objects = Graphics_D3D11_Texture_PieceObjects(&piece);
    out->graph = graph;
    out->kind = graph->image->request.floatFlag ? 1 : 0;
    if (objects) {
        out->texture = objects->texture;
        out->view = objects->shaderView;
        out->target = objects->targetViews[0];
    }
    // This is the size of the texture, which can differ from the graph's. The filters divide by it
    // to turn texel steps into texture coordinates.
    out->textureWidth = piece.textureWidth;
    out->textureHeight = piece.textureHeight;
    return true;
}

D3D11_CBUFFER* FilterBuffer() { return g_D3D11StandardCBuffers[6]; }

// The offset counts bytes and the count counts floats: a value that follows eight floats starts at
// offset 32.
void WriteConstants(int offset, const float* values, int count) {
    Graphics_D3D11_CBuffer_WriteFloats(FilterBuffer(), offset, values, count);
}

// The device pixel shader of a "Shader" handle: the renderer's shader record keeps the shader
// object as its first member.
ID3D11PixelShader* PixelShaderOf(HANDLE_ID shader) {
    // The returned pointer is borrowed. No reference is added, so it is good only while the handle
    // keeps its record.
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 0);
    if (!entry || !entry->rendererRecord) return nullptr;
    return static_cast<ID3D11PixelShader*>(*static_cast<void**>(entry->rendererRecord));
}

void LogNamed(const char16_t* format, const char* name) {
    // The last element is held back from the size passed on, so the zeroed buffer stays terminated
    // even when the name is cut short.
    char16_t wide[128] = {};
    Char_String_ConvertBounded(name, TEXTCODE_WIN1252, wide, sizeof wide - sizeof(char16_t), TEXTCODE_UTF16LE);
    Log_Format_Write(format, wide);
}

// The slot's shader, made from the archive on first use; -1 (logged) when it cannot be made.
HANDLE_ID UseShader(int slot, const char* name, const char16_t* failure) {
    // A reference into the cache, not a copy: assignments below update the slot, and its address
    // outlives this call.
    int& held = g_FilterDeviceCache[slot];
    // The number alone is not enough, as the handle may have been deleted since; the entry lookup
    // confirms that it still exists.
    if (held >= 0 && Graphics_GetShaderEntry(held, 0)) return held;
    held = -1;
    const HANDLE_ID made = GraphFilter_D3D11_LoadShader(name, 0);
    // A handle without a device pixel shader is of no use to a pass. It is deleted here so that it
    // does not leak, and the slot stays at -1 so that the next call tries again.
    if (made < 0 || !PixelShaderOf(made)) {
        if (made >= 0) Handle_Entry_Delete(made);
        LogNamed(failure, name);
        return -1;
    }
    held = made;
    // Ties the slot to the handle's deletion, so the cache does not go on naming a shader that is
    // gone.
    Handle_Entry_SetDeleteNotify(made, &held);
    return made;
}

HANDLE_ID UseNamed(int slot, const char* name) { return UseShader(slot, name, u"フィルター用シェーダーの作成に失敗しました %s"); }

// A failed load arrives as -1 and ends here, which lets callers pass the result of UseNamed
// straight in. The divisor is fixed at 1; DownScale calls RunPass itself for that reason.
int Run(HANDLE_ID shader, GRAPH_FILTER_JOB* job, HANDLE_ID second = -1) {
    if (shader < 0) return -1;
    return GraphFilter_D3D11_RunPass(shader, job, 1, second);
}

// Smallest exponent whose power of two holds the value: 256 gives 8 and 257 gives 9. Values of 1
// or less give 0. The cap of 15 keeps the result inside the 16 size entries of the work-texture
// table.
int Log2Ceiling(int value) {
    int e = 0;
    while ((1 << e) < value && e < 15) ++e;
    return e;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pass plan and targets

int GraphFilter_D3D11_Begin(GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) {
    // The blend flag is tested first because a blend job uses the same type field for its blend
    // mode.
    const bool gauss = !job->blendFlag && job->type == 1;
    job->passCount = gauss ? 2 : 1;
    job->workTarget = gauss ? 1 : 0;
    // A different position in source and destination also asks for the work target. With a single
    // pass this does not redirect the drawing, because the parity test in SelectPassTargets then
    // stays false.
    if (job->sourceLeft != job->destinationX || job->sourceTop != job->destinationY) job->workTarget = 1;
    return 0;
}

// Nothing to undo: work textures and shaders stay cached for the next job.
int GraphFilter_D3D11_End() { return 0; }

// Returns a square texture whose side is a power of two, so jobs of similar size share it: 640x480
// gives exponent 10 and a 1024x1024 texture. The two slots let a pass read one work texture while
// it writes the other. A reused texture still holds earlier pixels.
HANDLE_ID GraphFilter_D3D11_GetWorkTexture(int kind, int width, int height, int slot) {
    const int e = Log2Ceiling(width > height ? width : height);
    const int size = 1 << e;
    // Any nonzero kind or slot counts as 1, which keeps both indexes inside the table.
    HANDLE_ID& entry = g_D3D11FilterWork[kind ? 1 : 0][e][slot ? 1 : 0];
    if (entry >= 0 && Graphics_GetGraphEntry(entry, 0)) return entry;
    GRAPH_CREATE_SETTINGS settings{};
    GraphCreateSettings_InitDevice(&settings, 32, 1);
    settings.floatFlag = kind;
    entry = Graphics_CreateBlankGraph(&settings, size, size, 0, 0, 0, 0);
    if (entry < 0) {
        entry = -1;
        Log_Format_Write(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", size, size);
        return -1;
    }
    // The table element's own address is registered, so a deleted work texture can be noticed and
    // made again.
    Handle_Entry_SetDeleteNotify(entry, &entry);
    return entry;
}

// Chooses the textures of one pass. The two outputs are written only after everything that can
// fail has succeeded, so on -1 the caller's handles are unchanged.
int GraphFilter_D3D11_SelectPassTargets(GRAPH_FILTER_JOB* job, HANDLE_ID* source, HANDLE_ID* destination) {
    PASS_SURFACE s{}, d{}, passSource{};
    // The pass source is resolved apart from the job's source because a later pass reads what an
    // earlier one drew.
    if (!Resolve(job->source, &s) || !Resolve(job->destination, &d) || !Resolve(*source, &passSource)) return -1;
    // BrightClip compares this with the job's destination later, to learn whether a work texture
    // stands in for it.
    g_requestedDestination = job->destination;
    const bool needsWork = job->destination == job->source || (d.graph && !d.graph->image->request.drawable);
    // Sends passes alternately to the work texture so that the last one does not go there by this
    // rule. With two passes, index 0 matches the even count and goes to work, while index 1 does
    // not. With one pass, index 0 never matches the odd count.
    const bool parity = job->workTarget == 1 && (job->passIndex & 1) == (job->passCount & 1);
    // A graph of several pieces, or of one placed elsewhere in its texture, is gathered first.
    bool gather = false;
    // Shadow maps have no draw pieces and are never gathered.
    if (s.graph) {
        const GRAPH_DRAW_PIECE& first = s.graph->drawPieces[0];
        gather = job->passIndex == 0 && *source == job->source &&
                 !(s.graph->drawPieceCount == 1 && first.textureX == 0 && first.textureY == 0 &&
                   first.destinationX == 0 && first.destinationY == 0);
    }
    // A gathered source has the graph's own size; otherwise the target must cover the whole
    // texture the pass reads.
    const int width = gather ? s.graph->width : passSource.textureWidth;
    const int height = gather ? s.graph->height : passSource.textureHeight;
    HANDLE_ID target = job->destination;
    if (parity || needsWork) {
        target = GraphFilter_D3D11_GetWorkTexture(d.kind, width, height, parity ? 0 : 1);
        if (target < 0) return -1;
    }
    if (gather) {
        // Takes the slot opposite to the target's, since the pass will read this texture while it
        // draws into the other one.
        const HANDLE_ID work = GraphFilter_D3D11_GetWorkTexture(s.kind, s.graph->width, s.graph->height, parity ? 1 : 0);
        PASS_SURFACE w{};
        if (work < 0 || !Resolve(work, &w) || !w.texture || !w.target) return -1;
        for (int i = 0; i < s.graph->drawPieceCount; ++i) {
            const GRAPH_DRAW_PIECE& p = s.graph->drawPieces[i];
            D3D11_TEXTURE_OBJECTS* objects = Graphics_D3D11_Texture_PieceObjects(p.piece);
            // One piece without device objects fails the whole pass, rather than leaving a hole in
            // the gathered picture.
            if (!objects || !objects->texture || !objects->shaderView) return -1;
            // The piece moves from its place in its own texture to its place in the graph at
            // unchanged size, so later code can treat the graph as one image starting at 0,0.
            const RECT from{p.textureX, p.textureY, p.textureX + p.width, p.textureY + p.height};
            const RECT to{p.destinationX, p.destinationY, p.destinationX + p.width, p.destinationY + p.height};
            if (Graphics_D3D11_SimpleTransfer_Blit(objects->texture, objects->shaderView, &from, w.texture, w.target, &to,
                                                   0, 0, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
                return -1;
        }
        *source = work;
    }
    *destination = target;
    return 0;
}

// Draws one pass from the job's current source to its current destination. The job must already
// name the textures chosen for this pass, and the constants must already be written.
int GraphFilter_D3D11_RunPass(HANDLE_ID shader, GRAPH_FILTER_JOB* job, int divisor, HANDLE_ID second) {
    PASS_SURFACE s{}, d{};
    if (!Resolve(job->source, &s) || !Resolve(job->destination, &d)) return -1;
    ID3D11PixelShader* pixelShader = PixelShaderOf(shader);
    // Resolve can succeed with null objects, so each one this draw needs is tested here.
    if (!pixelShader || !s.texture || !s.view || !d.texture || !d.target) return -1;
    const int w = job->sourceRight - job->sourceLeft, h = job->sourceBottom - job->sourceTop;
    // A later pass reads what the pass before it wrote, at the destination position.
    const int sx = job->passIndex > 0 ? job->destinationX : job->sourceLeft;
    const int sy = job->passIndex > 0 ? job->destinationY : job->sourceTop;
    // Integer division drops the remainder: a width of 101 with divisor 4 gives 25 destination
    // columns and reads 100 source columns.
    const int dw = divisor > 1 ? w / divisor : w, dh = divisor > 1 ? h / divisor : h;
    // Down-scaling reads whole blocks only: what does not fill one is left out, as in software.
    const RECT sourceRect{sx, sy, sx + (divisor > 1 ? dw * divisor : w), sy + (divisor > 1 ? dh * divisor : h)};
    // An empty area is success with nothing drawn, for example a width of 3 with divisor 4.
    if (dw <= 0 || dh <= 0) return 0;
    const RECT destinationRect{job->destinationX, job->destinationY, job->destinationX + dw, job->destinationY + dh};
    // In a blend job the job's own graph wins and the argument is ignored.
    const HANDLE_ID secondGraph = job->blendFlag ? job->blendGraph : second;
    PASS_SURFACE t{};
    RECT secondRect{};
    // Without a blend, a negative handle just means no second texture. A blend job cannot do
    // without one, so there a bad handle goes on to Resolve and fails the pass.
    if (secondGraph >= 0 || job->blendFlag) {
        if (!Resolve(secondGraph, &t) || !t.texture || !t.view) return -1;
        if (job->blendFlag && job->blendPositionFlag) {
            // The second rectangle takes the source's size at the given position, so the two
            // images meet texel for texel.
            secondRect = RECT{job->blendX, job->blendY, job->blendX + w, job->blendY + h};
        } else if (t.graph) {
            // Without a position the whole first piece is used, whatever its size compared with
            // the source.
            const GRAPH_DRAW_PIECE& p = t.graph->drawPieces[0];
            secondRect = RECT{p.textureX, p.textureY, p.textureX + p.width, p.textureY + p.height};
        } else {
            secondRect = RECT{0, 0, t.textureWidth, t.textureHeight};
        }
    }
    // Must come before the draw: the filters have only written to the buffer object, and this
    // sends those values to the device.
    Graphics_D3D11_CBuffer_FlushToDevice(FilterBuffer());
    return Graphics_D3D11_SimpleTransfer_Blit(s.texture, s.view, &sourceRect, d.texture, d.target, &destinationRect, 1, 0,
                                              nullptr, pixelShader, t.texture, t.view, t.texture ? &secondRect : nullptr);
}

HANDLE_ID GraphFilter_D3D11_LoadShader(const char* name, int kind) {
    D3D11_SHADER_CODE_SET& code = g_D3D11ShaderCode;
    // Without the archive image no shader can be found by name, and the filters that need one
    // return -1.
    if (!code.filterArchiveImage) return -1;
    uint64_t offset = 0, size = 0;
    // An empty entry is refused, and so is one whose size would not fit the int that the shader
    // call takes.
    if (Archive_GetFileLocation(&code.filterArchive, TEXTCODE_WIN1252, name, &offset, &size) != 0 || size == 0 ||
        size > 0x7FFFFFFF)
        return -1;
    const uint8_t* image = Archive_Memory_GetImage(&code.filterArchive);
    if (!image) return -1;
    return Graphics_CreateShaderHandle(kind, image + offset, static_cast<int>(size), 0, 0, nullptr);
}

// Returns 0 on every path, so a copy that fails is not reported to the caller.
int GraphFilter_D3D11_CopyResult(GRAPH_FILTER_JOB* job, HANDLE_ID lastDestination, int lastResult) {
    // After a failed pass there is no result to bring back.
    if (lastResult < 0 || lastDestination < 0) return 0;
    if ((job->workTarget != 1 || job->source != job->destination) && lastDestination == job->destination) return 0;
    if (lastDestination == job->destination) return 0;
    const int divisor = job->divisor > 1 ? job->divisor : 1;
    // The result of a down-scale is smaller than its source area: 256x256 with divisor 4 leaves
    // 64x64 to copy.
    const int w = (job->sourceRight - job->sourceLeft) / divisor, h = (job->sourceBottom - job->sourceTop) / divisor;
    // One rectangle serves both sides, because passes draw into a work texture at the same
    // position as in the real destination.
    const RECT rect{job->destinationX, job->destinationY, job->destinationX + w, job->destinationY + h};
    GRAPH_ENTRY* from = Graphics_GetGraphEntry(lastDestination, 0);
    GRAPH_ENTRY* to = Graphics_GetGraphEntry(job->destination, 0);
    if (from && to) {
        Graphics_D3D11_DrawTarget_CopyToGraph(to, from, rect, job->destinationX, job->destinationY);
        return 0;
    }
    // A shadow map's result: the work texture's rectangle drawn back into its texture.
    PASS_SURFACE f{}, t{};
    // The target view is required here because the copy is a draw into the shadow map's texture.
    if (Resolve(lastDestination, &f) && Resolve(job->destination, &t) && f.texture && f.view && t.texture && t.target)
        Graphics_D3D11_SimpleTransfer_Blit(f.texture, f.view, &rect, t.texture, t.target, &rect, 0, 0, nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The filters

int GraphFilter_D3D11_Mono(GRAPH_FILTER_JOB* job, float cb, float cr) {
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_MONO, "Mono.pso");
    if (shader < 0) return -1;
    // The first four floats are the luminance weights and a pad. The next four depend only on cb
    // and cr, not on the pixel, so they are worked out once here; with both at zero they are all
    // zero.
    const float values[8] = {0.299f, 0.587f, 0.114f, 0.0f, cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0.0f};
    WriteConstants(0, values, 8);
    return Run(shader, job);
}

// Pass 0 filters along x and pass 1 along y. The weights must point to at least 16 floats, as that
// many are copied whatever the width.
int GraphFilter_D3D11_Gauss(GRAPH_FILTER_JOB* job, int width, float, const float* weights) {
    PASS_SURFACE s{};
    if (!Resolve(job->source, &s) || !weights || s.textureWidth <= 0 || s.textureHeight <= 0) return -1;
    // Widths other than 16 and 32 fall back to the 8-pixel shader.
    const int index = width == 16 ? 1 : width == 32 ? 2 : 0;
    static const char* const kNames[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_GAUSS + index, kNames[index]);
    if (shader < 0) return -1;
    const float tw = static_cast<float>(s.textureWidth), th = static_cast<float>(s.textureHeight);
    float values[52] = {};
    std::memcpy(values, weights, 16 * sizeof(float));
    const bool vertical = job->passIndex == 1;
    for (int k = 1; k < 16; ++k) {
        // Each tap lies halfway between two texels, so one linear sample covers both: k = 1 gives
        // 1.5, between the first and second neighbour, and k = 15 gives 29.5. Index 0 keeps offset
        // 0, the centre texel.
        const float offset = 2.0f * static_cast<float>(k) - 0.5f;
        values[16 + 2 * k] = vertical ? 0.0f : offset / tw;
        values[16 + 2 * k + 1] = vertical ? offset / th : 0.0f;
    }
    // The first and last texel centres of the pass's source rectangle (offset 192).
    const int w = job->sourceRight - job->sourceLeft, h = job->sourceBottom - job->sourceTop;
    // Same rule as in RunPass: the second pass finds its input at the destination position. The
    // limits below would frame the wrong area if the two differed.
    const int sx = job->passIndex > 0 ? job->destinationX : job->sourceLeft;
    const int sy = job->passIndex > 0 ? job->destinationY : job->sourceTop;
    // Half a texel inward from each edge gives texel centres. For an area from 0 to 256 in a
    // 256-wide texture, the limits are 0.5/256 and 255.5/256.
    values[48] = (static_cast<float>(sx) + 0.5f) / tw;
    values[49] = (static_cast<float>(sy) + 0.5f) / th;
    values[50] = (static_cast<float>(sx + w) - 0.5f) / tw;
    values[51] = (static_cast<float>(sy + h) - 0.5f) / th;
    WriteConstants(0, values, 52);
    if (Run(shader, job) != 0) return -1;
    // Only the horizontal pass needs the extra rows below, because the vertical pass is the one
    // that reads past the lower edge.
    if (job->passIndex != 0) return 0;
    // Rows of the pass's target below the filtered area take its last row, horizontally
    // filtered: the source's last row drawn stretched with the same shader, point-sampled. Only
    // the rows that the vertical pass's taps could reach are drawn (its farthest tap is 29.5
    // texels, sampled linearly; the shaders also hold their taps inside the area): in a work
    // texture of a power-of-two height the rest can outnumber the filtered rows, and shading
    // them took about a third of the filter's time.
    constexpr int kGaussReach = 32;
    PASS_SURFACE d{};
    ID3D11PixelShader* pixelShader = PixelShaderOf(shader);
    if (!Resolve(job->destination, &d) || !d.texture || !d.target || !pixelShader) return -1;
    const int below = job->destinationY + h;
    // The filtered area already reaches the bottom of the texture, so no rows are left to fill.
    if (below >= d.textureHeight) return 0;
    // With the area ending at row 200 in a 256-high texture, rows 200 to 231 are filled; in a
    // 216-high one the fill stops at 216.
    const int end = below + kGaussReach < d.textureHeight ? below + kGaussReach : d.textureHeight;
    const RECT row{sx, sy + h - 1, sx + w, sy + h};
    const RECT to{job->destinationX, below, job->destinationX + w, end};
    // No constants are written for this draw; it relies on those that Run has just sent.
    return Graphics_D3D11_SimpleTransfer_Blit(s.texture, s.view, &row, d.texture, d.target, &to, 0, 0, nullptr,
                                              pixelShader, nullptr, nullptr, nullptr);
}

// The argument picks the shader and its taps, while RunPass sizes the rectangles from the job's
// divisor. The two must agree.
int GraphFilter_D3D11_DownScale(GRAPH_FILTER_JOB* job, int divisor) {
    PASS_SURFACE s{};
    if (!Resolve(job->source, &s)) return -1;
    const int index = divisor == 2 ? 0 : divisor == 4 ? 1 : divisor == 8 ? 2 : -1;
    if (index < 0) return -1;
    static const char* const kNames[3] = {"DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_DOWNSCALE + index, kNames[index]);
    if (shader < 0) return -1;
    float values[32] = {};
    int count = 0;
    const float w = static_cast<float>(s.textureWidth), h = static_cast<float>(s.textureHeight);
    // One tap at offset 0 is enough: a destination pixel's centre falls on the corner shared by
    // its 2x2 source texels, where a linear sample averages all four.
    if (divisor == 2) {
        count = 1;
    } else {
        // The same idea with more taps: steps of -1 and 1 place four samples on texel corners to
        // cover 4x4, and steps of -3 to 3 place sixteen to cover 8x8.
        const int side = divisor == 4 ? 2 : 4;
        static const float kSteps4[2] = {-1.0f, 1.0f}, kSteps8[4] = {-3.0f, -1.0f, 1.0f, 3.0f};
        const float* steps = divisor == 4 ? kSteps4 : kSteps8;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x, ++count) {
                values[2 * count] = steps[x] / w;
                values[2 * count + 1] = steps[y] / h;
            }
    }
    // Rounds the float count up to whole registers of four: 1 tap writes 4 floats, 4 taps write 8
    // and 16 taps write 32, which is the array's full size.
    WriteConstants(0, values, ((2 * count + 3) / 4) * 4);
    return GraphFilter_D3D11_RunPass(shader, job, job->divisor, -1);
}

int GraphFilter_D3D11_BrightClip(GRAPH_FILTER_JOB* job, int kind, float threshold, int fill, const FLOAT_COLOR* color) {
    if (kind != 2 && kind != 5) return -1;
    // Fill sets the low bit and kind 5 the next one, in the order of the names: kind 2 with fill 1
    // gives 1, kind 5 with fill 0 gives 2.
    const int index = (fill == 1 ? 1 : 0) + 2 * (kind == 5 ? 1 : 0);
    static const char* const kNames[4] = {"BrightClipLess.pso", "BrightClipFillLess.pso", "BrightClipGreater.pso",
                                          "BrightClipFillGreater.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_BRIGHTCLIP + index, kNames[index]);
    if (shader < 0) return -1;
    const float values[8] = {threshold, threshold, threshold, threshold, 0.299f, 0.587f, 0.114f, 0.0f};
    WriteConstants(0, values, 8);
    if (color) {
        // Copied field by field, so the order in the constants is red, green, blue, alpha however
        // the structure is laid out.
        const float fillColor[4] = {color->red, color->green, color->blue, color->alpha};
        WriteConstants(32, fillColor, 4);
    }
    // Pixels the plain variant leaves out keep what the target holds. A work texture standing in
    // for the requested destination first takes the destination's pixels.
    if (!fill && job->destination != g_requestedDestination) {
        GRAPH_ENTRY* work = Graphics_GetGraphEntry(job->destination, 0);
        GRAPH_ENTRY* requested = Graphics_GetGraphEntry(g_requestedDestination, 0);
        const int w = job->sourceRight - job->sourceLeft, h = job->sourceBottom - job->sourceTop;
        const RECT rect{job->destinationX, job->destinationY, job->destinationX + w, job->destinationY + h};
        // Without the destination's pixels the result would show leftovers of an earlier job, so
        // the filter gives up instead.
        if (!work || !requested ||
            Graphics_D3D11_DrawTarget_CopyToGraph(work, requested, rect, job->destinationX, job->destinationY) != 0)
            return -1;
    }
    return Run(shader, job);
}

int GraphFilter_D3D11_Hsb(GRAPH_FILTER_JOB* job, int kind, float hue, float saturation, float brightness) {
    if (kind != 0 && kind != 1) return -1;
    static const char* const kNames[2] = {"Hsb_HSB_BASE.pso", "Hsb_HSB_HLOCK.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_HSB + kind, kNames[kind]);
    if (shader < 0) return -1;
    // Only positive saturation is scaled, so raising is stronger than lowering: 0.5 becomes 2.5
    // while -0.5 stays as it is.
    const float values[12] = {hue, saturation > 0.0f ? saturation * 5.0f : saturation, brightness, 0.0f,
                              0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    WriteConstants(0, values, 12);
    return Run(shader, job);
}

int GraphFilter_D3D11_Invert(GRAPH_FILTER_JOB* job) { return Run(UseNamed(FILTER_SLOT_INVERT, "Invert.pso"), job); }

int GraphFilter_D3D11_Level(GRAPH_FILTER_JOB* job, float minimum, float maximum, float, float outputMinimum,
                            float outputMaximum) {
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_LEVEL, "Level.pso");
    if (shader < 0) return -1;
    const float range = maximum - minimum;
    // The maximum itself follows, so the shader finds the input range as the software does.
    const float values[8] = {minimum, range > 0.0f ? 1.0f / range : 0.0f, outputMinimum, outputMaximum,
                             maximum, 0.0f, 0.0f, 0.0f};
    WriteConstants(0, values, 8);
    // The graph in this cache slot goes along as the second texture. It is not made here, and a
    // negative handle runs the pass without one.
    return Run(shader, job, g_FilterDeviceCache[FILTER_CACHE_GAMMA_GRAPH]);
}

int GraphFilter_D3D11_TwoColor(GRAPH_FILTER_JOB* job, float threshold, const FLOAT_COLOR* low, const FLOAT_COLOR* high) {
    if (!low || !high) return -1;
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_TWOCOLOR, "TwoColor.pso");
    if (shader < 0) return -1;
    // The threshold comes on a scale of 0 to 255 and is brought to 0 to 1, so 128 becomes about
    // 0.502.
    const float values[12] = {0.299f,     0.587f,      0.114f,     threshold / 255.0f, low->red,  low->green,
                              low->blue,  low->alpha,  high->red,  high->green,        high->blue, high->alpha};
    WriteConstants(0, values, 12);
    return Run(shader, job);
}

int GraphFilter_D3D11_GradientMap(GRAPH_FILTER_JOB* job, HANDLE_ID gradient, int reverse) {
    GRAPH_ENTRY* g = Graphics_GetGraphEntry(gradient, 0);
    if (!g || g->drawPieceCount < 1) return -1;
    const int index = reverse ? 1 : 0;
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_GRADIENT + index, reverse ? "GradientMapRev.pso" : "GradientMap.pso");
    if (shader < 0) return -1;
    // After the luminance weights: where the gradient's row starts in its texture and its width.
    const GRAPH_DRAW_PIECE& p = g->drawPieces[0];
    // The position is given in texels because the gradient may lie anywhere inside a larger
    // texture. Only its first piece is looked at.
    const float values[8] = {0.299f, 0.587f, 0.114f, 0.0f, static_cast<float>(p.textureX), static_cast<float>(p.textureY),
                             static_cast<float>(g->width), 0.0f};
    WriteConstants(0, values, 8);
    return Run(shader, job, gradient);
}

int GraphFilter_D3D11_PremultiplyAlpha(GRAPH_FILTER_JOB* job) {
    return Run(UseNamed(FILTER_SLOT_PREMULTIPLY, "PremultipliedAlpha.pso"), job);
}

int GraphFilter_D3D11_InterpolateAlpha(GRAPH_FILTER_JOB* job) {
    return Run(UseNamed(FILTER_SLOT_INTERPOLATE, "InterpolatedAlpha.pso"), job);
}

int GraphFilter_D3D11_BlendImages(GRAPH_FILTER_JOB* job) {
    static const char* const kNames[18] = {
        "BasBF_Normal.pso",    "",                     "BasBF_Multiple.pso",      "BasBF_Difference.pso",
        "BasBF_Add.pso",       "BasBF_Screen.pso",     "BasBF_Overlay.pso",       "BasBF_Dodge.pso",
        "BasBF_Burn.pso",      "BasBF_Darken.pso",     "BasBF_Lighten.pso",       "BasBF_SoftLight.pso",
        "BasBF_HardLight.pso", "BasBF_Exclusion.pso",  "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso",
        "BasBF_Multiple_AOnly.pso", "BasBF_PMA_Multiple_AOnly.pso"};
    // The type indexes both the names and the cache slots, so it is checked before either use.
    // Type 1 has no shader name and is refused.
    if (job->type < 0 || job->type >= 18 || job->type == 1) return -1;
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_BLEND + job->type, kNames[job->type]);
    if (shader < 0) return -1;
    const float values[4] = {job->blendRatio, job->blendRatio, job->blendRatio, job->blendRatio};
    WriteConstants(0, values, 4);
    // No second texture is passed here: RunPass takes it from the job's blend graph when the blend
    // flag is set.
    return Run(shader, job);
}

int GraphFilter_D3D11_ChannelMix(GRAPH_FILTER_JOB* job, int red, int green, int blue, int alpha) {
    // A local copy that the chooser receives by pointer together with the swap flag; the constants
    // below are taken from it after that call, not from the parameters.
    int selectors[4] = {red, green, blue, alpha};
    int slot = 0, swap = 0;
    char name[40];
    // Selectors outside 0..7 would index past the shader names and slots.
    if (GraphFilter_D3D11_ChooseChannelMix(selectors, &slot, name, sizeof name, &swap) != 0) return -1;
    HANDLE_ID shader = -1;
    // An empty name means that the shader comes from the code set in memory instead of the
    // archive. Caching and cleanup follow the same steps as UseShader.
    if (!name[0]) {
        int& held = g_FilterDeviceCache[slot];
        if (held < 0 || !Graphics_GetShaderEntry(held, 0)) {
            held = -1;
            const D3D11_SHADER_CODE& code = g_D3D11ShaderCode.filterSet[slot - FILTER_SLOT_MIX_SET];
            if (!code.code) return 0;  // no set: nothing is drawn
            const HANDLE_ID made = Graphics_CreateShaderHandle(0, code.code, code.size, 0, 0, nullptr);
            if (made < 0 || !PixelShaderOf(made)) {
                if (made >= 0) Handle_Entry_Delete(made);
                Log_Text_Write(u"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
                return -1;
            }
            held = made;
            Handle_Entry_SetDeleteNotify(made, &held);
        }
        shader = held;
    } else if (slot == FILTER_SLOT_MIX_BASE) {
        shader = UseShader(slot, name, u"RGBAMixS フィルター用シェーダーの作成に失敗しました");
    } else {
        shader = UseShader(slot, name, u"RGBAMixS フィルター用シェーダーの作成に失敗しました %s");
    }
    if (shader < 0) return -1;
    // Half is added so that a selector stays clear of a whole-number edge: 3 is sent as 3.5, which
    // still truncates to 3 after a small rounding error.
    const float values[4] = {selectors[0] + 0.5f, selectors[1] + 0.5f, selectors[2] + 0.5f, selectors[3] + 0.5f};
    WriteConstants(0, values, 4);
    // RunPass reads both images from the job, so exchanging the two handles there is what swaps
    // the inputs.
    if (swap) std::swap(job->source, job->blendGraph);
    const int result = Run(shader, job);
    // Put back whether or not the pass succeeded, because the caller goes on using the job and
    // CopyResult looks at its source.
    if (swap) std::swap(job->source, job->blendGraph);
    return result;
}

}  // namespace Kovra
