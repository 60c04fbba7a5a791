// Image filters and blends on the Direct3D 9 device: pass plan and targets (a source of several
// pieces is first drawn piece by piece into one work screen), the saved draw settings, work
// screens, one pretransformed user-shader quad per pass with the filter's pixel shader and its
// constants in set 1, and the copy-back.
#include "Main/Windows/Direct3D9/Filter.h"

#include "Kovra.h"
#include "Main/Archive/ArchiveContext.h"
#include "Main/Char/Char.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Handle/Handle.h"
#include "Main/Log/Log.h"
#include "Main/Lz/Lz.h"
#include "Main/Windows/Direct3DShared/FilterSlots.h"
#include "Main/Windows/Direct3D9/Draw.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Handles.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

// The generated packages (tools/shadergen), unpacked in place on first use.
extern char kD3D9FilterShaderArchivePackage[];
extern char kD3D9FilterShaderSetPackage[];

namespace Kovra {

using namespace win;

// Indexed by the picture's float flag, by the base-two logarithm of the square side (0 to 15) and
// by slot. The cell addresses are registered as delete notifies, so the table must stay where it
// is in memory.
HANDLE_ID g_D3D9FilterWork[2][16][2] = {
    {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
     {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},
    {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
     {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}};
// One shared record filled by Begin and read back by End. A second Begin before the matching End
// would overwrite the caller's settings with the plain filter ones.
D3D9_FILTER_DRAW_SETTINGS g_D3D9FilterSettings{};

namespace {

// Destination of the job as it stood when SelectPassTargets last ran on the shader path.
// BrightClip compares it with job->destination to notice that a work screen is being drawn
// instead.
HANDLE_ID g_requestedDestination = -1;
// The second texture of the filter pass being drawn (level table, gradient), -1 for none.
HANDLE_ID g_passSecond = -1;

// ---------------------------------------------------------------------------------------------
// The stored shader code

struct STORED_PACKAGE {
    // Unpacking writes over this buffer, so after the first use it no longer holds the text form.
    char* text;
    // Set before the attempt, not after success: the text is overwritten in the process, so a
    // failed package must not be unpacked a second time.
    bool expanded;
    std::vector<uint8_t> bytes;  // empty when the package does not expand
};
STORED_PACKAGE g_archivePackage = {kD3D9FilterShaderArchivePackage, false, {}};
STORED_PACKAGE g_setPackage = {kD3D9FilterShaderSetPackage, false, {}};

// Works in two stages: the text becomes packed bytes in the same buffer, then those are decoded
// into the vector. The vector is not changed after the first call, so the returned reference and
// pointers into it stay valid for later use.
const std::vector<uint8_t>& Expanded(STORED_PACKAGE& package) {
    if (package.expanded) return package.bytes;
    package.expanded = true;
    const int64_t packed = Archive_TextBlob_Unpack(package.text, package.text);
    if (packed <= 0) return package.bytes;
    // With a null output the decoder just measures; the result sizes the vector for the second,
    // real decode below.
    const int64_t size = Archive_Lz_DecodeBounded(package.text, static_cast<size_t>(packed), nullptr, SIZE_MAX);
    if (size <= 0) return package.bytes;
    package.bytes.resize(static_cast<size_t>(size));
    // A decode that differs from the measured length drops the whole image, so callers need no
    // other failure test than an empty or too short vector.
    if (Archive_Lz_DecodeBounded(package.text, static_cast<size_t>(packed), package.bytes.data(),
                                 static_cast<size_t>(size)) != size)
        package.bytes.clear();
    return package.bytes;
}

// Entry `index` of the 256-shader set (a table of u16 sizes, then the codes back to back).
bool SetEntry(int index, const uint8_t** code, int* size) {
    const std::vector<uint8_t>& image = Expanded(g_setPackage);
    // The size table takes 512 bytes (256 entries of two bytes), so the first code starts at
    // offset 512.
    size_t at = 2 * 256;
    if (image.size() < at || index < 0 || index >= 256) return false;
    // No offsets are stored, so the start is found by adding up the sizes before it. With sizes
    // 10, 20 and 30, entry 2 starts at 512 + 10 + 20 = 542.
    for (int i = 0; i <= index; ++i) {
        // Sizes are little-endian: the low byte comes first.
        const int n = image[2 * i] | image[2 * i + 1] << 8;
        // Checked for the skipped entries too, so a damaged table stops the walk before a pointer
        // past the image is handed out.
        if (at + static_cast<size_t>(n) > image.size()) return false;
        if (i == index) {
            *code = image.data() + at;
            *size = n;
            // An entry of size zero counts as absent. The outputs are already written then, so
            // callers must go by the return value.
            return n > 0;
        }
        at += static_cast<size_t>(n);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Graphs as pass surfaces

struct PASS_SURFACE {
    // The pointers here are borrowed from the graph and its texture objects. Resolve takes no
    // reference, so nothing is released and the struct should not outlive the pass.
    GRAPH_ENTRY* graph;
    int kind;  // the picture's float flag
    IDirect3DTexture9* texture;
    IDirect3DSurface9* surface;      // level 0, what copies and resolves use
    IDirect3DSurface9* drawSurface;  // the multisampled surface of a multisampled graph, else level 0
    int textureWidth, textureHeight;
};

// Looks up a graph handle and describes the first piece of its image. It succeeds even when the
// piece has no device objects, leaving the three interface pointers null, so callers test the ones
// they need.
bool Resolve(HANDLE_ID handle, PASS_SURFACE* out) {
    *out = PASS_SURFACE{};
    GRAPH_ENTRY* graph = Graphics_GetGraphEntry(handle, 0);
    if (!graph || !graph->image || graph->image->pieceCount < 1) return false;
    const GRAPH_TEXTURE_PIECE& piece = graph->image->pieces[0];
    auto* objects = static_cast<D3D9_TEXTURE_OBJECTS*>(piece.textureObjects);
    out->graph = graph;
    out->kind = graph->image->request.floatFlag ? 1 : 0;
    if (objects) {
        out->texture = objects->texture;
        out->surface = objects->surfaces[0];
        // Draws go to the multisampled surface when there is one. ResolveMultisample later
        // compares this pointer with surface to decide whether a copy is needed.
        out->drawSurface = objects->multisampleSurface ? objects->multisampleSurface : objects->surfaces[0];
    }
    out->textureWidth = piece.textureWidth;
    out->textureHeight = piece.textureHeight;
    return true;
}

// Null for a dead handle, for a shader kind other than 0 and for an entry without a renderer
// record. Loading uses it to check a new shader, RunPass to check the selected one.
IDirect3DPixelShader9* PixelShaderOf(HANDLE_ID shader) {
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, 0);
    if (!entry || entry->kind != 0 || !entry->rendererRecord) return nullptr;
    return static_cast<IDirect3DPixelShader9*>(static_cast<D3D9_SHADER_RECORD*>(entry->rendererRecord)->shader);
}

void LogNamed(const char16_t* format, const char* name) {
    char16_t wide[128] = {};
    // The bound is in bytes and leaves out one character: 256 - 2 = 254 bytes, or 127 characters.
    // The zeroed array thus keeps its terminator even when a name is cut.
    Char_String_ConvertBounded(name, TEXTCODE_WIN1252, wide, sizeof wide - sizeof(char16_t), TEXTCODE_UTF16LE);
    Log_Format_Write(format, wide);
}

// Stores the handle and registers the cache cell itself for the delete notify, so it must be given
// a reference into g_FilterDeviceCache and not a local copy.
HANDLE_ID KeepInSlot(int slot, HANDLE_ID made) {
    int& held = g_FilterDeviceCache[slot];
    held = made;
    Handle_Entry_SetDeleteNotify(made, &held);
    return made;
}

// A cached number is trusted only while it still names a shader entry; a stale one is cleared to
// -1 so that the caller makes the shader again.
HANDLE_ID Held(int slot) {
    int& held = g_FilterDeviceCache[slot];
    if (held >= 0 && Graphics_GetShaderEntry(held, 0)) return held;
    held = -1;
    return -1;
}

// The slot's shader, made from the archive on first use; -1 (logged) when it cannot be made.
HANDLE_ID UseShader(int slot, const char* name, const char16_t* failure) {
    if (const HANDLE_ID held = Held(slot); held >= 0) return held;
    const HANDLE_ID made = Graphics_D3D9_ImageFilter_LoadShader(name, 0);
    if (made < 0 || !PixelShaderOf(made)) {
        // A handle can exist without a usable pixel shader behind it. It is deleted here, since it
        // will not be cached and nobody else would own it.
        if (made >= 0) Handle_Entry_Delete(made);
        LogNamed(failure, name);
        return -1;
    }
    return KeepInSlot(slot, made);
}

HANDLE_ID UseNamed(int slot, const char* name) { return UseShader(slot, name, u"フィルター用シェーダーの作成に失敗しました %s"); }

// Smallest e with 2^e at least value: 640 gives 10 because 512 is too small and 1024 is enough.
// Values of 1 or less give 0, and the cap of 15 keeps the result inside the 16 size classes of the
// work screen table.
int Log2Ceiling(int value) {
    int e = 0;
    while ((1 << e) < value && e < 15) ++e;
    return e;
}

// The 40-byte pass vertex: XYZRHW | DIFFUSE | SPECULAR | TEX2.
struct PASS_VERTEX {
    // The field order is the one Direct3D 9 fixes for this vertex format: position, diffuse,
    // specular, then texture coordinates. Reordering fields would compile but feed the wrong data.
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u0, v0, u1, v1;
};
// The size doubles as the vertex stride in DrawQuad, so padding would shift the vertices after the
// first.
static_assert(sizeof(PASS_VERTEX) == 40);
// Two texture coordinate sets. No size bits are given, which in Direct3D 9 means two floats per
// set, matching u0, v0 and u1, v1.
constexpr DWORD kPassFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (2u << D3DFVF_TEXCOUNT_SHIFT);

// One quad from the destination rectangle `to` (pixels) with texture rectangles `t0` and `t1`
// (texture coordinates), corners left-top, right-top, left-bottom, right-bottom.
void Quad(const RECT& to, const float t0[4], const float t1[4], PASS_VERTEX out[4]) {
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of the index picks right and bit 1 picks bottom, which yields the corner order a
        // four-vertex triangle strip needs.
        const bool right = (i & 1) != 0, bottom = (i & 2) != 0;
        // Direct3D 9 puts pixel centres on whole coordinates, so the rectangle moves by half a
        // pixel. A target of 0 to 64 becomes -0.5 to 63.5, and at equal scale pixel 0 then samples
        // the centre of texel 0.
        out[i] = PASS_VERTEX{static_cast<float>(right ? to.right : to.left) - 0.5f,
                             static_cast<float>(bottom ? to.bottom : to.top) - 0.5f,
                             0.0f,
                             1.0f,
                             0xFFFFFFFFu,
                             0,
                             right ? t0[2] : t0[0],
                             bottom ? t0[3] : t0[1],
                             right ? t1[2] : t1[0],
                             bottom ? t1[3] : t1[1]};
    }
}

// Draws the quad into `target` as a 2D user-shader draw: the filter's pixel shader, its
// constants in set 1 and the shader textures bound for the pass.
int DrawQuad(IDirect3DSurface9* target, const PASS_VERTEX vertices[4]) {
    // Vertices queued by earlier draws must go out while their own target and state are still set.
    Graphics_Device_FlushVertices(0);
    // ResolveMultisample closes the scene, so it is opened again for each quad instead of relying
    // on the Begin of the filter.
    Graphics_D3D9_Scene_Begin();
    if (Graphics_D3D9_StateCache_SetRenderTarget(target, 0) != 0) return -1;
    if (Graphics_D3D9_PrepareUserShaderDraw(0, -1, 1, 1) != 0) return -1;
    Graphics_D3D9_StateCache_SetFvf(kPassFvf);
    // Two triangles from the four corners. A negative HRESULT becomes the -1 that the passes use
    // for failure.
    return D3D9Api_Device_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(PASS_VERTEX)) < 0 ? -1 : 0;
}

// A multisampled graph's render surface into its texture.
void ResolveMultisample(const PASS_SURFACE& s) {
    // For a graph without multisampling both pointers are equal and nothing is done. Otherwise the
    // scene is left closed afterwards, and the next DrawQuad reopens it.
    if (s.drawSurface && s.surface && s.drawSurface != s.surface) {
        Graphics_D3D9_Scene_End();
        D3D9Api_Device_StretchRect(s.drawSurface, nullptr, s.surface, nullptr, D3DTEXF_NONE);
    }
}

// The filter's constants into set 1 from c0, the call's shader and textures, the pass, and
// everything put back; what the pass returned.
int RunFilter(GRAPH_FILTER_JOB* job, HANDLE_ID shader, const float* registers, int count, HANDLE_ID second,
              bool twoSlots, int divisor = 1) {
    // Callers may pass the result of UseNamed unchecked: a shader that could not be made ends here
    // before any state is touched.
    if (shader < 0) return -1;
    // The texture count tells the restore how many stages to put back. It must be 2 when the pass
    // binds stage 1, either through second or, for blends, inside RunPass.
    D3D9_FILTER_SHADER_BINDINGS saved{g_Graphics.vertexShader, g_Graphics.pixelShader,
                                      {g_Graphics.shaderTextures[0], g_Graphics.shaderTextures[1]}, twoSlots ? 2 : 1};
    Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 3);
    if (count > 0)
        Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, D3D9_CONST_PIXEL_FLOAT, 1, 0, registers, count, 1);
    // RunPass takes no shader argument but reads the selected one from g_Graphics, so the
    // selection has to come first.
    SelectPixelShader(shader);
    if (second >= 0) BindShaderTexture(1, second);
    // Tells RunPass which graph to take the second texture coordinates from. It is reset straight
    // after the pass, or a later filter without a second texture would still resolve this one.
    g_passSecond = second;
    const int result = Graphics_D3D9_ImageFilter_RunPass(job, divisor);
    g_passSecond = -1;
    Graphics_D3D9_ImageFilter_BindShaderAndTextures(&saved);
    // The released range must equal the written one; a filter without constants skips both calls.
    if (count > 0) Graphics_D3D9_ShaderConst_ReleaseRange(&g_D3D9ShaderConstants, D3D9_CONST_PIXEL_FLOAT, 1, 0, count);
    return result;
}

// For filters that map texel to texel. SaveDrawSettings has chosen filter 1, which the filters not
// calling this keep, and the caller's own choice comes back in End.
void PointSampling() { ChangeTextureFilter(0); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Draw settings

void Graphics_D3D9_ImageFilter_SaveDrawSettings(D3D9_FILTER_DRAW_SETTINGS* s) {
    *s = D3D9_FILTER_DRAW_SETTINGS{};
    // A reported count outside 1 to 8 is treated as 1, which keeps the loop within the eight saved
    // targets.
    const int targets = g_D3D9.caps.NumSimultaneousRTs > 0 && g_D3D9.caps.NumSimultaneousRTs <= 8
                            ? static_cast<int>(g_D3D9.caps.NumSimultaneousRTs)
                            : 1;
    for (int i = 0; i < targets; ++i) {
        s->renderTargets[i] = g_D3D9Cache.renderTargets[i];
        // The additional targets are detached so the pass writes target 0 alone. Target 0 stays
        // bound, because Direct3D 9 does not accept a null one there.
        if (i > 0 && s->renderTargets[i]) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
    }
    // These are read before the setters below run, since the setters are what would replace the
    // caller's values.
    s->depthFor2D = g_Graphics.depthFor2D;
    s->blendMode = g_Graphics.blendMode;
    s->blendParameter = g_Graphics.blendParameter;
    s->textureFilter = g_Graphics.textureFilter;
    s->alphaTestMode = g_Graphics.alphaTestMode;
    s->alphaTestReference = g_Graphics.alphaTestReference;
    s->fog = g_Graphics.fogEnabled;
    // The stored flag has the opposite sense to the argument of EnableLighting, so it is turned
    // round here once and can be passed directly on restore.
    s->lighting = g_Graphics.lightingDisabled ? 0 : 1;
    // Plain settings: the pass output replaces the target, alpha included.
    EnableDepthFor2D(0);
    ChangeBlendMode(14, 255);
    ChangeTextureFilter(1);
    SetAlphaTestMode(8, 0);
    EnableFog(0);
    EnableLighting(0);
    if (D3D9Api_Device_Exists()) {
        // The getter adds a reference to the surface, which is held in the settings until
        // RestoreDrawSettings releases it. On failure null is stored, so there is nothing to
        // release.
        if (D3D9Api_Device_GetDepthStencilSurface(&s->depthStencil) < 0) s->depthStencil = nullptr;
        // Direct3D 9 wants a depth surface at least as large as the target and with the same
        // multisampling. Work screens need not match the caller's, so it is taken off.
        D3D9Api_Device_SetDepthStencilSurface(nullptr);
    }
}

void Graphics_D3D9_ImageFilter_RestoreDrawSettings(D3D9_FILTER_DRAW_SETTINGS* s) {
    if (D3D9Api_Device_Exists()) {
        D3D9Api_Device_SetDepthStencilSurface(s->depthStencil);
        // The device now holds its own reference, so the one gained while saving is given back.
        // Clearing the field prevents a second release.
        if (s->depthStencil) DirectXApi_Object_Release(reinterpret_cast<IUnknown*>(s->depthStencil));
        s->depthStencil = nullptr;
    }
    // Null entries are skipped: an additional target that was null before is still null, as saving
    // only detached those that were set.
    for (int i = 0; i < 8; ++i)
        if (s->renderTargets[i]) Graphics_D3D9_StateCache_SetRenderTarget(s->renderTargets[i], i);
    // Setting a render target resets the device viewport to the whole surface, so the drawing area
    // must be sent again even if the cached rectangle looks unchanged.
    g_D3D9Cache.force = 1;
    const RECT& area = g_Graphics.drawArea;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    g_D3D9Cache.force = 0;
    // The settings go back through the same setters that changed them, so device state and the
    // values in g_Graphics change together.
    EnableLighting(s->lighting);
    EnableFog(s->fog);
    SetAlphaTestMode(s->alphaTestMode, s->alphaTestReference);
    ChangeTextureFilter(s->textureFilter);
    ChangeBlendMode(s->blendMode, s->blendParameter);
    EnableDepthFor2D(s->depthFor2D);
}

void Graphics_D3D9_ImageFilter_BindShaderAndTextures(const D3D9_FILTER_SHADER_BINDINGS* b) {
    // A saved texture of 0 is bound as -1, which stands for no texture here. The extra test
    // against 2 keeps a larger count inside the array.
    for (int i = 0; i < b->count && i < 2; ++i) BindShaderTexture(i, b->textures[i] ? b->textures[i] : -1);
    SelectVertexShader(b->vertexShader);
    SelectPixelShader(b->pixelShader);
}

// ---------------------------------------------------------------------------------------------
// Pass plan and targets

int Graphics_D3D9_ImageFilter_Begin(GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS* params) {
    // Indexed by filter type. Types 1 and 4 need two passes, where the second reads the result of
    // the first.
    static const int kPasses[11] = {1, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1};
    // Blends and types outside 0 to 10 take one pass; the range test also guards the table index.
    job->passCount = job->blendFlag || job->type < 0 || job->type > 10 ? 1 : kPasses[job->type];
    // With this kind Hsb uses a single combined shader instead of converting to HSB and back.
    if (!job->blendFlag && job->type == 4 && params && params->hsbKind == 1) job->passCount = 1;
    // A gradient read from the draw screen needs that screen's picture in its texture.
    if (!job->blendFlag && job->type == 8 && params && params->gradientGraph == g_Graphics.drawTargets[0]) {
        Graphics_D3D9_Scene_End();
        PASS_SURFACE g{};
        if (Resolve(params->gradientGraph, &g)) ResolveMultisample(g);
    }
    // Lets SelectPassTargets put work screens between passes and under an in-place filter, and
    // makes CopyResult look for a result to bring back.
    job->workTarget = 1;
    if (!g_Graphics.programmableShaders) job->passCount = 1;
    Graphics_D3D9_Scene_Begin();
    // From here the device is in the plain filter state, so End must follow even when a pass
    // fails.
    Graphics_D3D9_ImageFilter_SaveDrawSettings(&g_D3D9FilterSettings);
    return 0;
}

int Graphics_D3D9_ImageFilter_End() {
    Graphics_D3D9_ImageFilter_RestoreDrawSettings(&g_D3D9FilterSettings);
    return 0;
}

// Returns a square screen with a power-of-two side covering the larger dimension: 640x480 gives
// 1024x1024. Screens are shared between filters and a reused one keeps its old content, so callers
// must not expect it cleared.
HANDLE_ID Graphics_D3D9_ImageFilter_GetWorkScreen(int kind, int width, int height, int slot) {
    const int e = Log2Ceiling(width > height ? width : height);
    const int size = 1 << e;
    HANDLE_ID& entry = g_D3D9FilterWork[kind ? 1 : 0][e][slot ? 1 : 0];
    // The handle is tested as well as the number, so a screen deleted meanwhile is made anew.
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
    Handle_Entry_SetDeleteNotify(entry, &entry);
    return entry;
}

// Chooses where the pass draws and may replace its source. On entry *source is the job's own
// source or the screen the previous pass wrote. On return *destination is the graph or a work
// screen, and *source may be the gathered copy. Both are left untouched on failure.
int Graphics_D3D9_ImageFilter_SelectPassTargets(GRAPH_FILTER_JOB* job, HANDLE_ID* source, HANDLE_ID* destination) {
    if (!g_Graphics.programmableShaders) {
        *destination = job->destination;
        return 0;
    }
    PASS_SURFACE s{}, d{}, passSource{};
    if (!Resolve(job->source, &s) || !Resolve(job->destination, &d) || !Resolve(*source, &passSource)) return -1;
    g_requestedDestination = job->destination;
    // A texture cannot be read and drawn to at once, so an in-place filter needs a separate
    // target, as does a destination that is not drawable.
    const bool needsWork = (job->workTarget == 1 && job->destination == job->source) || !d.graph->image->request.drawable;
    // True for passes that must not end in the destination. With two passes, pass 0 compares 0
    // with 0 and goes to a work screen, while pass 1 compares 1 with 0 and may go to the
    // destination. A single pass compares 0 with 1 and may go there directly.
    const bool parity = job->workTarget == 1 && (job->passIndex & 1) == (job->passCount & 1);
    const GRAPH_DRAW_PIECE& first = s.graph->drawPieces[0];
    // Gathering happens on the first pass, and just when the source is not one piece lying at the
    // origin of both graph and texture. Otherwise a rectangle in graph coordinates would not be
    // the same rectangle in the texture.
    const bool gather = job->passIndex == 0 && *source == job->source &&
                        !(s.graph->drawPieceCount == 1 && first.textureX == 0 && first.textureY == 0 &&
                          first.destinationX == 0 && first.destinationY == 0);
    // A gathered picture is as large as the graph; without gathering the pass reads the texture
    // directly, so the texture size counts.
    const int width = gather ? s.graph->width : passSource.textureWidth;
    const int height = gather ? s.graph->height : passSource.textureHeight;
    HANDLE_ID target = job->destination;
    if (parity || needsWork) {
        target = Graphics_D3D9_ImageFilter_GetWorkScreen(d.kind, width, height, parity ? 0 : 1);
        if (target < 0) return -1;
    }
    if (gather) {
        // The source's pieces drawn into one work screen at their places in the graph.
        const HANDLE_ID work =
            Graphics_D3D9_ImageFilter_GetWorkScreen(s.kind, s.graph->width, s.graph->height, parity ? 1 : 0);
        // The gather screen takes the slot the target does not use. In a one-pass in-place filter
        // the pieces go to slot 0 and the pass then reads that while drawing slot 1.
        PASS_SURFACE w{};
        if (work < 0 || !Resolve(work, &w) || !w.surface) return -1;
        // Queued vertices belong to the previous target and must be drawn before it is replaced.
        Graphics_Device_FlushVertices(0);
        if (Graphics_D3D9_StateCache_SetRenderTarget(w.surface, 0) != 0) return -1;
        // Texel for texel, with point sampling as Direct3D 11 gathers: the device stage puts
        // pixel centres a fraction of a pixel off the texel centres, where linear sampling would
        // mix in the neighbours.
        const int filter = g_Graphics.textureFilter;
        ChangeTextureFilter(0);
        int drawn = 0;
        // The loop ends at the first piece that fails, because a partly gathered picture must not
        // be filtered.
        for (int i = 0; i < s.graph->drawPieceCount && drawn == 0; ++i) {
            const GRAPH_DRAW_PIECE& piece = Graphics_Graph_DrawPieces(s.graph)[i];
            // A piece without its texture would be drawn untextured.
            auto* objects = piece.piece ? static_cast<D3D9_TEXTURE_OBJECTS*>(piece.piece->textureObjects) : nullptr;
            if (!objects || !objects->texture) {
                drawn = -1;
                break;
            }
            // Corner positions are places in the whole graph, while u and v are places in the
            // piece's own texture; this is what joins the pieces.
            const GRAPH_DRAW_VERTEX* corner = piece.vertex;
            SCREEN_VERTEX strip[4];
            for (int k = 0; k < 4; ++k)
                strip[k] = SCREEN_VERTEX{corner[k].x - 0.5f, corner[k].y - 0.5f, 0.0f, 1.0f, 255, 255, 255, 255,
                                         corner[k].u, corner[k].v};
            drawn = Graphics_D3D9_DrawUserVertices2D(strip, 4, D3DPT_TRIANGLESTRIP, s.graph, 1, 0, 0, 0, i);
        }
        // Put back before the failure test, so that the early return does not leave point sampling
        // on.
        ChangeTextureFilter(filter);
        if (drawn != 0) return -1;
        *source = work;
    }
    *destination = target;
    return 0;
}

// Draws one quad from job->source to job->destination with the selected shader and the constants
// already written. Missing resources or a failed draw give -1, an empty area gives 0 without
// drawing.
int Graphics_D3D9_ImageFilter_RunPass(GRAPH_FILTER_JOB* job, int divisor) {
    PASS_SURFACE s{}, d{};
    if (!Resolve(job->source, &s) || !Resolve(job->destination, &d)) return -1;
    IDirect3DPixelShader9* shader = PixelShaderOf(g_Graphics.pixelShader);
    if (!shader || !s.texture || !d.drawSurface || s.textureWidth <= 0 || s.textureHeight <= 0) return -1;
    const int w = job->sourceRight - job->sourceLeft, h = job->sourceBottom - job->sourceTop;
    // A later pass reads what the pass before it wrote, at the destination position.
    const int sx = job->passIndex > 0 ? job->destinationX : job->sourceLeft;
    const int sy = job->passIndex > 0 ? job->destinationY : job->sourceTop;
    // Integer division drops the remainder: a width of 100 with divisor 8 draws 12 pixels and
    // reads 96 texels. Stretching the full 100 over 12 pixels would move the samples off the block
    // centres.
    const int dw = divisor > 1 ? w / divisor : w, dh = divisor > 1 ? h / divisor : h;
    if (dw <= 0 || dh <= 0) return 0;
    // Down-scaling reads whole blocks only: what does not fill one is left out, as in software.
    const int rw = divisor > 1 ? dw * divisor : w, rh = divisor > 1 ? dh * divisor : h;
    const float tw = static_cast<float>(s.textureWidth), th = static_cast<float>(s.textureHeight);
    // Divided by the texture size, not the graph size, since a texture may be larger than its
    // picture. A right edge of 640 in a texture 1024 wide becomes 0.625.
    const float t0[4] = {sx / tw, sy / th, (sx + rw) / tw, (sy + rh) / th};
    float t1[4] = {0, 0, 0, 0};
    const HANDLE_ID secondGraph = job->blendFlag ? job->blendGraph : g_passSecond;
    // A blend enters even with a negative graph handle, so that the missing picture makes the pass
    // fail instead of drawing without it.
    if (job->blendFlag || secondGraph >= 0) {
        PASS_SURFACE b{};
        if (!Resolve(secondGraph, &b) || !b.texture || b.textureWidth <= 0 || b.textureHeight <= 0) return -1;
        // With a position, the blend picture is read texel for texel from there, over an area as
        // large as the source rectangle.
        if (job->blendFlag && job->blendPositionFlag) {
            const float bw = static_cast<float>(b.textureWidth), bh = static_cast<float>(b.textureHeight);
            t1[0] = job->blendX / bw;
            t1[1] = job->blendY / bh;
            t1[2] = (job->blendX + w) / bw;
            t1[3] = (job->blendY + h) / bh;
        } else {
            // Without a position, the first piece of the second graph is stretched over the quad.
            // The corners run left-top, right-top, left-bottom, so corner 1 supplies the right
            // edge and corner 2 the bottom.
            const GRAPH_DRAW_VERTEX* corner = b.graph->drawPieces[0].vertex;
            t1[0] = corner[0].u;
            t1[1] = corner[0].v;
            t1[2] = corner[1].u;
            t1[3] = corner[2].v;
        }
        // Other filters had their second texture bound by RunFilter before the pass.
        if (job->blendFlag) BindShaderTexture(1, secondGraph);
    }
    BindShaderTexture(0, job->source);
    const RECT to{job->destinationX, job->destinationY, job->destinationX + dw, job->destinationY + dh};
    PASS_VERTEX vertices[4];
    Quad(to, t0, t1, vertices);
    if (DrawQuad(d.drawSurface, vertices) != 0) return -1;
    // Later passes and outside readers sample the texture, not the multisampled surface, so the
    // result is brought over at once.
    ResolveMultisample(d);
    return 0;
}

// Finds a shader by file name in the unpacked archive and creates a handle of the given kind. It
// does no caching and gives -1 for an unusable archive, an unknown name or an empty file;
// UseShader adds the cache and the log entry.
HANDLE_ID Graphics_D3D9_ImageFilter_LoadShader(const char* name, int kind) {
    const std::vector<uint8_t>& image = Expanded(g_archivePackage);
    if (image.empty()) return -1;
    // The archive is opened on a copy for the look-up only: the shader code is copied out.
    std::vector<uint8_t> copy = image;
    ARCHIVE_CONTEXT archive{};
    Archive_Context_Clear(&archive);
    if (Archive_OpenMemoryImage(&archive, copy.data(), copy.size(), 0, 0, nullptr, nullptr) != 0) return -1;
    uint64_t offset = 0, size = 0;
    HANDLE_ID made = -1;
    // The location comes from archive data, so it is checked against the copy. The size must also
    // fit the int that the creation call takes.
    if (Archive_GetFileLocation(&archive, TEXTCODE_WIN1252, name, &offset, &size) == 0 && size > 0 &&
        size <= 0x7FFFFFFF && offset + size <= copy.size())
        made = Graphics_CreateShaderHandle(kind, copy.data() + offset, static_cast<int>(size), 0, 0, nullptr);
    // Closed after the shader is made, as the code pointer leads into the memory the archive was
    // opened on.
    Archive_Context_Close(&archive);
    return made;
}

// Brings a result left in a work screen to the requested graph. It reports 0 in every case; a
// failed last pass leaves the destination as it is.
int Graphics_D3D9_ImageFilter_CopyResult(GRAPH_FILTER_JOB* job, HANDLE_ID lastDestination, int lastResult) {
    if (!g_Graphics.programmableShaders) return 0;
    if (lastResult < 0 || lastDestination < 0) return 0;
    // A last pass that drew straight into the destination has nothing to copy. An in-place job
    // goes on to the entry comparison below.
    if ((job->workTarget != 1 || job->source != job->destination) && lastDestination == job->destination) return 0;
    GRAPH_ENTRY* from = Graphics_GetGraphEntry(lastDestination, 0);
    GRAPH_ENTRY* to = Graphics_GetGraphEntry(job->destination, 0);
    if (!from || !to || from == to) return 0;
    const int divisor = job->divisor > 1 ? job->divisor : 1;
    // The result is smaller than the source rectangle by the divisor, matching the quad size in
    // RunPass: 100 with divisor 8 gives 12.
    const int w = (job->sourceRight - job->sourceLeft) / divisor, h = (job->sourceBottom - job->sourceTop) / divisor;
    // Passes draw into a work screen at the destination position, so the same coordinates serve
    // for reading and writing.
    Graphics_D3D9_DrawTarget_CopyToGraph(to, from, lastDestination, 0, job->destinationX, job->destinationY,
                                         job->destinationX + w, job->destinationY + h, job->destinationX,
                                         job->destinationY);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The filters

int Graphics_D3D9_ImageFilter_Mono(GRAPH_FILTER_JOB* job, float cb, float cr) {
    PointSampling();
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_MONO, "Mono.pso");
    // Four floats make one register, so the eight values fill c0 and c1. The first three are the
    // usual luminance weights.
    const float values[8] = {0.299f, 0.587f, 0.114f, 0.0f, cr * 1.402f, cb * 0.34414f - cr * 0.71414f, cb * 1.772f, 0.0f};
    return RunFilter(job, shader, values, 2, -1, false);
}

// Runs once per direction, horizontal in pass 0 and vertical in pass 1. It does the work of
// RunFilter itself, because shader and constants must stay in place for a possible second quad.
// The caller supplies at least 16 weights.
int Graphics_D3D9_ImageFilter_Gauss(GRAPH_FILTER_JOB* job, int width, float, const float* weights) {
    PASS_SURFACE s{};
    if (!Resolve(job->source, &s) || !weights || s.textureWidth <= 0 || s.textureHeight <= 0) return -1;
    // Widths other than 16 and 32 use the 8-pixel shader.
    const int index = width == 16 ? 1 : width == 32 ? 2 : 0;
    static const char* const kNames[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_GAUSS + index, kNames[index]);
    if (shader < 0) return -1;
    const float tw = static_cast<float>(s.textureWidth), th = static_cast<float>(s.textureHeight);
    // c0 the texture size, c1-c4 the weights, c5-c20 one offset each, c21 the first and last
    // texel centres of the pass's source rectangle (taps beyond it read its edge).
    float values[22 * 4] = {tw, th};
    std::memcpy(values + 4, weights, 16 * sizeof(float));
    const bool vertical = job->passIndex == 1;
    // The offsets are 1.5, 3.5 and so on up to 29.5 texels. They fall midway between two texel
    // centres, so one linearly filtered tap covers two texels, and point sampling is not requested
    // here. Offset 0 in c5 stays zero.
    for (int k = 1; k < 16; ++k) {
        const float offset = 2.0f * static_cast<float>(k) - 0.5f;
        values[(5 + k) * 4] = vertical ? 0.0f : offset / tw;
        values[(5 + k) * 4 + 1] = vertical ? offset / th : 0.0f;
    }
    const int w = job->sourceRight - job->sourceLeft, h = job->sourceBottom - job->sourceTop;
    const int sx = job->passIndex > 0 ? job->destinationX : job->sourceLeft;
    const int sy = job->passIndex > 0 ? job->destinationY : job->sourceTop;
    // Half a texel inside the rectangle: for texels 0 to 9 in a texture 16 wide the limits are
    // 0.5/16 and 9.5/16, so filtering at the limit does not mix in texel 10.
    values[84] = (static_cast<float>(sx) + 0.5f) / tw;
    values[85] = (static_cast<float>(sy) + 0.5f) / th;
    values[86] = (static_cast<float>(sx + w) - 0.5f) / tw;
    values[87] = (static_cast<float>(sy + h) - 0.5f) / th;
    D3D9_FILTER_SHADER_BINDINGS saved{g_Graphics.vertexShader, g_Graphics.pixelShader,
                                      {g_Graphics.shaderTextures[0], g_Graphics.shaderTextures[1]}, 1};
    Graphics_D3D9_ShaderConst_SelectSets(&g_D3D9ShaderConstants, 3);
    Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, D3D9_CONST_PIXEL_FLOAT, 1, 0, values, 22, 1);
    SelectPixelShader(shader);
    int result = Graphics_D3D9_ImageFilter_RunPass(job, 1);
    // Rows of the pass's target below the filtered area take its last row, horizontally
    // filtered: the pass source's last row (never the target being drawn) stretched down with the
    // same shader, when any rows lie below.
    PASS_SURFACE d{};
    // With destinationY 0, a height of 100 and a target texture 128 high, rows 100 to 127 are
    // filled. The vertical pass and a failed first quad skip this.
    if (result == 0 && job->passIndex == 0 && Resolve(job->destination, &d) && d.drawSurface &&
        job->destinationY + h < d.textureHeight) {
        // Top and bottom share one v, the centre of the last source row, so the whole quad repeats
        // that row while u still runs across the width.
        const float row[4] = {sx / tw, (sy + h - 0.5f) / th, (sx + w) / tw, (sy + h - 0.5f) / th};
        const float none[4] = {0, 0, 0, 0};
        const RECT to{job->destinationX, job->destinationY + h, job->destinationX + w, d.textureHeight};
        PASS_VERTEX vertices[4];
        Quad(to, row, none, vertices);
        result = DrawQuad(d.drawSurface, vertices);
        ResolveMultisample(d);
    }
    // Reached after failed draws too, so the caller's shaders and texture are put back either way.
    Graphics_D3D9_ImageFilter_BindShaderAndTextures(&saved);
    Graphics_D3D9_ShaderConst_ReleaseRange(&g_D3D9ShaderConstants, D3D9_CONST_PIXEL_FLOAT, 1, 0, 22);
    return result;
}

int Graphics_D3D9_ImageFilter_DownScale(GRAPH_FILTER_JOB* job, int divisor) {
    PASS_SURFACE s{};
    if (!Resolve(job->source, &s) || s.textureWidth <= 0 || s.textureHeight <= 0) return -1;
    // Other divisors have no shader and fail before any state changes.
    const int index = divisor == 2 ? 0 : divisor == 4 ? 1 : divisor == 8 ? 2 : -1;
    if (index < 0) return -1;
    static const char* const kNames[3] = {"DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_DOWNSCALE + index, kNames[index]);
    // Room for the 16 offsets of divisor 8. Divisor 2 sends a single zero register.
    float values[16 * 4] = {};
    int count = 1;
    if (divisor != 2) {
        // Each tap sits where four texels meet, so linear filtering averages them. For divisor 4 a
        // block of texels 0 to 3 has its centre at 2 and taps at 1 and 3, so 2x2 taps cover 16
        // texels. Divisor 8 taps at 1, 3, 5 and 7, and 4x4 taps cover 64.
        const int side = divisor == 4 ? 2 : 4;
        static const float kSteps4[2] = {-1.0f, 1.0f}, kSteps8[4] = {-3.0f, -1.0f, 1.0f, 3.0f};
        const float* steps = divisor == 4 ? kSteps4 : kSteps8;
        const float w = static_cast<float>(s.textureWidth), h = static_cast<float>(s.textureHeight);
        count = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x, ++count) {
                values[4 * count] = steps[x] / w;
                values[4 * count + 1] = steps[y] / h;
            }
    }
    // The argument picks the shader, but job->divisor sizes the quad here and the copy in
    // CopyResult, so the two must be equal.
    return RunFilter(job, shader, values, count, -1, false, job->divisor);
}

int Graphics_D3D9_ImageFilter_BrightClip(GRAPH_FILTER_JOB* job, int kind, float threshold, int fill,
                                         const FLOAT_COLOR* color) {
    if (kind != 2 && kind != 5) return -1;
    PointSampling();
    // Bit 0 is the fill variant and bit 1 the kind: kind 5 with fill 1 gives 3, the filling
    // greater shader. The names and the cache slots follow this order.
    const int index = (fill == 1 ? 1 : 0) + 2 * (kind == 5 ? 1 : 0);
    static const char* const kNames[4] = {"BrightClipLess.pso", "BrightClipFillLess.pso", "BrightClipGreater.pso",
                                          "BrightClipFillGreater.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_BRIGHTCLIP + index, kNames[index]);
    if (shader < 0) return -1;
    // c0 repeats the threshold and c1 holds the luminance weights. The colour in c2 is sent just
    // when one was given.
    float values[12] = {threshold, threshold, threshold, threshold, 0.299f, 0.587f, 0.114f, 0.0f};
    if (color) {
        values[8] = color->red;
        values[9] = color->green;
        values[10] = color->blue;
        values[11] = color->alpha;
    }
    // Pixels the plain variant leaves out keep what the target holds. A work screen standing in
    // for the requested destination first takes the destination's pixels.
    if (!fill && job->destination != g_requestedDestination) {
        GRAPH_ENTRY* work = Graphics_GetGraphEntry(job->destination, 0);
        GRAPH_ENTRY* requested = Graphics_GetGraphEntry(g_requestedDestination, 0);
        const int w = job->sourceRight - job->sourceLeft, h = job->sourceBottom - job->sourceTop;
        if (!work || !requested ||
            Graphics_D3D9_DrawTarget_CopyToGraph(work, requested, g_requestedDestination, 0, job->destinationX,
                                                 job->destinationY, job->destinationX + w, job->destinationY + h,
                                                 job->destinationX, job->destinationY) != 0)
            return -1;
    }
    return RunFilter(job, shader, values, color ? 3 : 2, -1, false);
}

int Graphics_D3D9_ImageFilter_Hsb(GRAPH_FILTER_JOB* job, int kind, float hue, float saturation, float brightness) {
    PointSampling();
    // Kind 1 has its own shader for a single pass. For other kinds pass 0 converts to HSB and the
    // next pass converts back, both with the same constants.
    const int index = kind == 1 ? D3D9_FILTER_HSB_HLOCK : job->passIndex == 0 ? D3D9_FILTER_HSB_TO_HSB : D3D9_FILTER_HSB_TO_RGB;
    static const char* const kNames[3] = {"Hsb_RGB_TO_HSB.pso", "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_HLOCK.pso"};
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_HSB + index, kNames[index]);
    // A positive saturation is widened five times, so 0.2 becomes 1.0; zero and negative values go
    // through unchanged.
    const float values[12] = {hue, saturation > 0.0f ? saturation * 5.0f : saturation, brightness, 0.0f,
                              0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    return RunFilter(job, shader, values, 3, -1, false);
}

int Graphics_D3D9_ImageFilter_Invert(GRAPH_FILTER_JOB* job) {
    PointSampling();
    // Without constants RunFilter neither writes nor releases registers.
    return RunFilter(job, UseNamed(FILTER_SLOT_INVERT, "Invert.pso"), nullptr, 0, -1, false);
}

int Graphics_D3D9_ImageFilter_Level(GRAPH_FILTER_JOB* job, float minimum, float maximum, float, float outputMinimum,
                                    float outputMaximum) {
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_LEVEL, "Level.pso");
    // An empty or reversed range sends a scale of 0 instead of dividing by zero. From 50 to 200
    // the scale is 1/150.
    const float range = maximum - minimum;
    // The maximum itself follows in c1, so the shader finds the input range as the software does.
    const float values[8] = {minimum, range > 0.0f ? 1.0f / range : 0.0f, outputMinimum, outputMaximum,
                             maximum, 0.0f, 0.0f, 0.0f};
    // The table graph is taken from the device cache and must be there before the call; with -1 no
    // second texture is bound. Both stages are restored afterwards.
    return RunFilter(job, shader, values, 2, g_FilterDeviceCache[FILTER_CACHE_GAMMA_GRAPH], true);
}

int Graphics_D3D9_ImageFilter_TwoColor(GRAPH_FILTER_JOB* job, float threshold, const FLOAT_COLOR* low,
                                       const FLOAT_COLOR* high) {
    if (!low || !high) return -1;
    PointSampling();
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_TWOCOLOR, "TwoColor.pso");
    // The threshold is given on the 0 to 255 scale and sent as a fraction, so 128 becomes about
    // 0.502. The low colour follows in c1 and the high one in c2.
    const float values[12] = {0.299f,    0.587f,     0.114f,    threshold / 255.0f, low->red,   low->green,
                              low->blue, low->alpha, high->red, high->green,        high->blue, high->alpha};
    return RunFilter(job, shader, values, 3, -1, false);
}

int Graphics_D3D9_ImageFilter_GradientMap(GRAPH_FILTER_JOB* job, HANDLE_ID gradient, int reverse) {
    GRAPH_ENTRY* g = Graphics_GetGraphEntry(gradient, 0);
    // The first draw piece is read below, so a graph without pieces is refused.
    if (!g || g->drawPieceCount < 1) return -1;
    PointSampling();
    const int index = reverse ? 1 : 0;
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_GRADIENT + index, reverse ? "GradientMapRev.pso" : "GradientMap.pso");
    // After the luminance weights: where the gradient's row starts in its texture and its width.
    const GRAPH_DRAW_PIECE& p = g->drawPieces[0];
    // Start and width are in texels, not texture coordinates, and describe the first piece.
    const float values[8] = {0.299f, 0.587f, 0.114f, 0.0f, static_cast<float>(p.textureX), static_cast<float>(p.textureY),
                             static_cast<float>(g->width), 0.0f};
    return RunFilter(job, shader, values, 2, gradient, true);
}

int Graphics_D3D9_ImageFilter_PremultiplyAlpha(GRAPH_FILTER_JOB* job) {
    PointSampling();
    return RunFilter(job, UseNamed(FILTER_SLOT_PREMULTIPLY, "PremultipliedAlpha.pso"), nullptr, 0, -1, false);
}

int Graphics_D3D9_ImageFilter_InterpolateAlpha(GRAPH_FILTER_JOB* job) {
    PointSampling();
    return RunFilter(job, UseNamed(FILTER_SLOT_INTERPOLATE, "InterpolatedAlpha.pso"), nullptr, 0, -1, false);
}

int Graphics_D3D9_ImageFilter_BlendImages(GRAPH_FILTER_JOB* job) {
    // Indexed by job->type, as are the cache slots from FILTER_SLOT_BLEND on, so new names may be
    // added at the end but not in between. Type 1 has no shader.
    static const char* const kNames[18] = {
        "BasBF_Normal.pso",    "",                    "BasBF_Multiple.pso",       "BasBF_Difference.pso",
        "BasBF_Add.pso",       "BasBF_Screen.pso",    "BasBF_Overlay.pso",        "BasBF_Dodge.pso",
        "BasBF_Burn.pso",      "BasBF_Darken.pso",    "BasBF_Lighten.pso",        "BasBF_SoftLight.pso",
        "BasBF_HardLight.pso", "BasBF_Exclusion.pso", "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso",
        "BasBF_Multiple_AOnly.pso", "BasBF_PMA_Multiple_AOnly.pso"};
    // Must come before the table and the slot are indexed.
    if (job->type < 0 || job->type >= 18 || job->type == 1) return -1;
    const HANDLE_ID shader = UseNamed(FILTER_SLOT_BLEND + job->type, kNames[job->type]);
    const float values[8] = {job->blendRatio, job->blendRatio, job->blendRatio, job->blendRatio, 1.0f, 1.0f, 1.0f, 1.0f};
    // No second graph is passed because RunPass binds job->blendGraph itself for a blend; the flag
    // still has stage 1 restored.
    return RunFilter(job, shader, values, 2, -1, true);
}

// Asks the shared chooser for a shader slot, a file name and whether the two pictures change
// places. An empty name means the shader comes from the 256-entry set, otherwise it is loaded from
// the archive.
int Graphics_D3D9_ImageFilter_ChannelMix(GRAPH_FILTER_JOB* job, int red, int green, int blue, int alpha) {
    int selectors[4] = {red, green, blue, alpha};
    int slot = 0, swap = 0;
    char name[40];
    // Selectors outside 0..7 would index past the shader names and slots.
    if (GraphFilter_D3D11_ChooseChannelMix(selectors, &slot, name, sizeof name, &swap) != 0) return -1;
    HANDLE_ID shader = -1;
    if (!name[0]) {
        shader = Held(slot);
        if (shader < 0) {
            const uint8_t* code = nullptr;
            int size = 0;
            // The cache slot, counted from the first slot of the set, is also the entry number in
            // the package.
            if (!SetEntry(slot - FILTER_SLOT_MIX_SET, &code, &size)) return 0;  // no set: nothing is drawn
            const HANDLE_ID made = Graphics_CreateShaderHandle(0, code, size, 0, 0, nullptr);
            if (made < 0 || !PixelShaderOf(made)) {
                if (made >= 0) Handle_Entry_Delete(made);
                Log_Text_Write(u"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
                return -1;
            }
            shader = KeepInSlot(slot, made);
        }
    } else if (slot == FILTER_SLOT_MIX_BASE) {
        // This message has no place for a name, unlike the one for the other named shaders.
        shader = UseShader(slot, name, u"RGBAMixS フィルター用シェーダーの作成に失敗しました");
    } else {
        shader = UseShader(slot, name, u"RGBAMixS フィルター用シェーダーの作成に失敗しました %s");
    }
    if (shader < 0) return -1;
    // The selectors are read after the chooser had writable access to them. The added half keeps
    // each value midway between whole numbers, so selector 3 goes out as 3.5 and a small rounding
    // error cannot turn it into 2.
    const float values[8] = {job->blendRatio, job->blendRatio, job->blendRatio, job->blendRatio,
                             selectors[0] + 0.5f, selectors[1] + 0.5f, selectors[2] + 0.5f, selectors[3] + 0.5f};
    // Exchanging the handles makes RunPass bind the blend picture to stage 0 and the source to
    // stage 1. There is no return before the second swap, so the caller gets its job back
    // unchanged even after a failed pass.
    if (swap) std::swap(job->source, job->blendGraph);
    const int result = RunFilter(job, shader, values, 2, -1, true);
    if (swap) std::swap(job->source, job->blendGraph);
    return result;
}

}  // namespace Kovra
