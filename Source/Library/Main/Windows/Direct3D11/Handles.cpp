// User shaders, shader constant buffers and shadow maps on Direct3D 11, the shadow-map constants,
// render targets from graphs in slots 0-7 and the choice of the depth target.
#include "Main/Windows/Direct3D11/Handles.h"

#include "Main/Handle/Handle.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"

#include <cstring>

namespace Kovra {

namespace {

// Gives shader, constant-buffer and shadow-map handles their Direct3D objects and turns the draw
// targets held in g_Graphics into calls on the state cache. The objects hang off the renderer
// records of the handle entries, and shaders and views are taken out of g_D3D11StateCache before
// their release so that the cache does not go on pointing at them. A shader entry also keeps a
// copy of its code, from which the rebuild functions at the end make the object again; shadow maps
// are remade from their sizes and flags, without their contents. FirstPiece yields null unless the
// graph has a hardware image with a piece, and its callers test for that.
D3D11_TEXTURE_OBJECTS* FirstPiece(const GRAPH_ENTRY* graph) {
    if (!graph || !graph->image || !graph->image->request.hardware || graph->image->pieceCount < 1) return nullptr;
    return static_cast<D3D11_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
}

D3D11_SHADER_RECORD* ShaderRecord(SHADER_ENTRY* entry) { return static_cast<D3D11_SHADER_RECORD*>(entry->rendererRecord); }

// Calls `visit` for every live entry of a handle type, after its running load has ended.
template <class Entry, class Visit>
void ForEach(int type, Visit visit) {
    HANDLE_TYPE_TABLE& table = HandleTypes[type];
    // A type that is not registered or has no slot table has nothing to visit.
    if (!table.registered || !table.slots) return;
    // Both ends of the used range are included; maxCount guards the table's end.
    for (int i = table.lowestUsed; i <= table.highestUsed && i < table.maxCount; ++i) {
        HANDLE_ENTRY_HEADER* header = table.slots[i];
        if (!header) continue;
        // The visitors release or replace device objects in the entry, which must not happen while
        // a loader thread may still be filling it.
        Handle_Entry_WaitAsyncLoad(header->handle);
        // The cast relies on the header standing at the very start of the entry.
        visit(reinterpret_cast<Entry*>(header));
    }
}

// The entry's kind decides which interface the untyped pointer is cast to, so kind must still
// describe the old object when this runs.
void ReleaseShaderObject(SHADER_ENTRY* entry, int loaderThread) {
    D3D11_SHADER_RECORD* record = ShaderRecord(entry);
    if (!record || !record->shader) return;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    if (entry->kind) {
        auto* shader = static_cast<win::ID3D11VertexShader*>(record->shader);
        if (c.vertexShader == shader) c.vertexShader = nullptr;  // nothing may keep a released object
        D3D11Api_VertexShader_Release_AnyThread(shader, loaderThread);
    } else {
        auto* shader = static_cast<win::ID3D11PixelShader*>(record->shader);
        if (c.pixelShader == shader) c.pixelShader = nullptr;
        D3D11Api_PixelShader_Release_AnyThread(shader, loaderThread);
    }
    // Null makes a second release return early and tells the re-creation that this shader has to
    // be made again.
    record->shader = nullptr;
}

// Takes compiled shader code and reports through the HRESULT; the callers also treat a null object
// as a failure.
win::HRESULT CreateShaderObject(int vertexShader, const void* code, int size, void** out, int loaderThread) {
    if (vertexShader)
        return D3D11Api_Device_CreateVertexShader_AnyThread(code, static_cast<win::SIZE_T>(size), nullptr,
                                                            reinterpret_cast<win::ID3D11VertexShader**>(out), loaderThread);
    return D3D11Api_Device_CreatePixelShader_AnyThread(code, static_cast<win::SIZE_T>(size), nullptr,
                                                       reinterpret_cast<win::ID3D11PixelShader**>(out), loaderThread);
}

// The screen depth buffer as the depth target.
void UseScreenDepth() { Graphics_D3D11_StateCache_SetDepthStencilTarget(g_D3D11ScreenDepth.texture, g_D3D11ScreenDepth.view); }

}  // namespace

// The record is storage inside the entry itself, so the result is non-null for a non-null entry
// even before its objects have been made.
D3D11_SHADOWMAP_OBJECTS* Graphics_D3D11_ShadowMap_Objects(SHADOWMAP_ENTRY* entry) {
    return entry ? reinterpret_cast<D3D11_SHADOWMAP_OBJECTS*>(entry->rendererRecord) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Render targets and the depth target

int Graphics_D3D11_RenderTarget_SetFromGraph(int slot, HANDLE_ID graph, int surface) {
    if (!g_Graphics.programmableShaders || !D3D11Api_Device_Exists()) return -1;
    if (slot < 0 || slot >= D3D11_RENDER_TARGET_SLOTS) return -1;
    // Vertices still waiting belong to the old target, so they are drawn before it changes.
    Graphics_Device_FlushVertices(0);
    D3D11_DRAW_MODE& m = g_D3D11DrawMode;
    // Direct3D 11 does not let a texture be read and drawn into at once, and the current drawing
    // texture could be the new target, so it is dropped and the draw mode is marked for setting up
    // again.
    if (m.texture || g_D3D11StateCache.force) {
        if (m.texture) m.drawModeChanged = 1;
        m.texture = nullptr;
        m.textureView = nullptr;
        m.textureChanged = 1;
    }
    // What was drawn into a multisampled graph in this slot becomes its texture.
    if (GRAPH_ENTRY* previous = Graphics_GetGraphEntry(g_Graphics.drawTargets[slot], 0)) {
        // The outgoing graph is looked up through drawTargets, so that entry must still name it
        // when this function is called; a successful bind below leaves the entry as it is.
        D3D11_TEXTURE_OBJECTS* o = FirstPiece(previous);
        if (o && o->multisampleTexture)
            Graphics_D3D11_Texture_ResolveMultisample(o, g_Graphics.targetSurfaces[slot],
                                                      Graphics_D3D11_Texture_ImageFormat(previous->image));
    }
    if (GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0)) {
        // By now the drawing texture is already unbound and the previous target resolved, so this
        // failure is not free of effects.
        if (!entry->image || !entry->image->request.drawable) return -1;
        D3D11_TEXTURE_OBJECTS* o = FirstPiece(entry);
        // A face outside 0 to 5 falls back to face 0: surface 6 or -1 selects targetViews[0].
        const int face = surface >= 0 && surface < 6 ? surface : 0;
        if (!o) return -1;
        // With multisampling the drawing goes into the multisampled texture; the ordinary one
        // receives it through the resolve above, when the slot gets its next target.
        return Graphics_D3D11_StateCache_SetRenderTarget(o->multisampleTexture ? o->multisampleTexture : o->texture,
                                                         o->targetViews[face], slot) < 0
                   ? -1
                   : 0;
    }
    // An invalid graph handle empties the slot, and the shared record of targets is cleared along
    // with the binding.
    g_Graphics.drawTargets[slot] = -1;
    g_Graphics.targetSurfaces[slot] = 0;
    Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
    return 0;
}

// Looks at draw slot 0 alone and tries the candidates in order of preference; the first match
// wins, so the order of the tests is the rule itself.
int Graphics_D3D11_DepthTarget_Apply() {
    const HANDLE_ID target = g_Graphics.drawTargets[0];
    if (SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(target, 0)) {
        const D3D11_SHADOWMAP_OBJECTS* o = Graphics_D3D11_ShadowMap_Objects(shadow);
        Graphics_D3D11_StateCache_SetDepthStencilTarget(o->depthTexture, o->depthView);
        return 0;
    }
    // Without the graph handle type no graph can be the target, which leaves the screen.
    if (!HandleTypes[HTYPE_GRAPH].registered) {
        UseScreenDepth();
        return 0;
    }
    GRAPH_ENTRY* t = Graphics_GetGraphEntry(target, 0);
    GRAPH_ENTRY* u = Graphics_GetGraphEntry(g_Graphics.depthTarget, 0);
    const D3D11_TEXTURE_OBJECTS* userDepth = FirstPiece(u);
    if (t) {
        // The user's depth graph has to cover the target in both directions. For a 512x512 target,
        // a 640x480 depth graph is passed over because 480 < 512, while a 1024x512 one is taken.
        if (u && u->width >= t->width && u->height >= t->height) {
            // A chosen depth graph without depth objects leads to no depth target, not to a try at
            // the next candidate.
            Graphics_D3D11_StateCache_SetDepthStencilTarget(userDepth ? userDepth->depthTexture : nullptr,
                                                            userDepth ? userDepth->depthView : nullptr);
        } else if (const D3D11_TEXTURE_OBJECTS* own = FirstPiece(t); own && own->depthTexture && own->depthView) {
            Graphics_D3D11_StateCache_SetDepthStencilTarget(own->depthTexture, own->depthView);
        } else if (t->width > g_D3D11ScreenDepth.width || t->height > g_D3D11ScreenDepth.height) {
            // One side too large is enough: a 1024x256 target does not fit a 640x480 screen depth
            // buffer, so it is drawn without depth.
            Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
        } else {
            UseScreenDepth();
        }
        return 0;
    }
    // The target is not a graph here, so the user's depth graph is measured against the screen
    // size instead.
    if (u && u->width >= g_Graphics.screenWidth && u->height >= g_Graphics.screenHeight)
        Graphics_D3D11_StateCache_SetDepthStencilTarget(userDepth ? userDepth->depthTexture : nullptr,
                                                        userDepth ? userDepth->depthView : nullptr);
    else
        UseScreenDepth();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// User shaders and constant buffers

int Graphics_D3D11_Shader_CreateFromCode(HANDLE_ID shader, int vertexShader, const void* code, int size, int freeCode,
                                         int loaderThread) {
    // The failure paths leave through this lambda, which keeps the promise to free the caller's
    // block under freeCode whatever the outcome.
    auto giveBack = [&] {
        if (freeCode) KV_FREE(const_cast<void*>(code));
        return -1;
    };
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, loaderThread ? 1 : 0);
    if (!entry || !code || size <= 0) return giveBack();
    void* object = nullptr;
    if (CreateShaderObject(vertexShader, code, size, &object, loaderThread) < 0 || !object) {
        Log_Text_Write(vertexShader ? u"頂点シェーダーの作成に失敗しました\n" : u"ピクセルシェーダーの作成に失敗しました\n");
        return giveBack();
    }
    // The copy is allocated before the old shader is touched, so running out of memory leaves the
    // handle with its former code and object.
    auto* kept = static_cast<uint8_t*>(KV_ALLOC_ZEROED(static_cast<size_t>(size)));
    if (!kept) {
        Log_Text_Write(u"メモリの確保に失敗しました");
        // The new object is not recorded in the entry yet, so nobody else would release it.
        if (vertexShader) D3D11Api_VertexShader_Release_AnyThread(static_cast<win::ID3D11VertexShader*>(object), loaderThread);
        else D3D11Api_PixelShader_Release_AnyThread(static_cast<win::ID3D11PixelShader*>(object), loaderThread);
        return giveBack();
    }
    std::memcpy(kept, code, static_cast<size_t>(size));
    // A handle set up again keeps only its new code and object.
    ReleaseShaderObject(entry, loaderThread);
    // The previous copy is owned by the entry and is replaced here; from now on the entry owns the
    // new block.
    KV_FREE(entry->code);
    entry->code = kept;
    entry->codeSize = size;
    // Kind changes only after the old object is gone. If a pixel-shader handle is set up again as
    // a vertex shader, an earlier change would make the release cast the old object to the wrong
    // interface.
    entry->kind = vertexShader ? 1 : 0;
    ShaderRecord(entry)->shader = object;
    // The entry has its own copy, so the caller's block is no longer needed.
    if (freeCode) KV_FREE(const_cast<void*>(code));
    return 0;
}

// Drops the device object but leaves the kept code, which the entry still owns.
int Graphics_D3D11_Shader_ReleaseObjects(SHADER_ENTRY* entry) {
    if (entry) ReleaseShaderObject(entry, 0);
    return 0;
}

int Graphics_D3D11_ShaderConstantBuffer_ReleaseObjects(CONSTANT_BUFFER_ENTRY* entry) {
    if (!entry || !entry->rendererRecord) return 0;
    auto* record = static_cast<D3D11_CONSTANT_BUFFER_RECORD*>(entry->rendererRecord);
    if (record->buffer) {
        // The buffer is freed but the record stays; clearing its pointer makes a second call find
        // nothing to free.
        Graphics_D3D11_CBuffer_Free(record->buffer);
        record->buffer = nullptr;
    }
    return 0;
}

int Graphics_D3D11_ShaderModelOfLevel(int level) {
    switch (level) {
    case win::D3D_FEATURE_LEVEL_9_1:
    case win::D3D_FEATURE_LEVEL_9_2:
    case win::D3D_FEATURE_LEVEL_9_3: return 200;
    case win::D3D_FEATURE_LEVEL_10_0:
    case win::D3D_FEATURE_LEVEL_10_1: return 400;
    case win::D3D_FEATURE_LEVEL_11_0:
    case win::D3D_FEATURE_LEVEL_11_1: return 500;
    // A level outside the list, such as 12_0, gives 0 and not the nearest known model.
    default: return 0;
    }
}

int Graphics_D3D11_QueryShaderModel() { return Graphics_D3D11_ShaderModelOfLevel(g_D3D11.featureLevel); }

// ---------------------------------------------------------------------------------------------
// Shadow maps

void Graphics_D3D11_ShadowMap_WriteParams() {
    D3D11_CBUFFER* cb5 = g_D3D11StandardCBuffers[5];
    if (!D3D11Api_Device_Exists() || !cb5) return;
    // The array below has places for three lights, at indexes 2 to 4, so further lights are left
    // out.
    const int lights = g_Lights.usedIndexCount < 3 ? g_Lights.usedIndexCount : 3;
    for (int s = 0; s < GRAPHICS_SHADOWMAP_SLOTS; ++s) {
        // An empty slot gets the parameters 1 and 0 and has its three light flags on.
        float values[5] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
        if (const SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(g_Graphics.shadowMapSlots[s], 0)) {
            values[0] = shadow->blurTolerance;
            values[1] = shadow->blurTolerance2;
            for (int i = 0; i < lights; ++i) {
                const int slot = g_Lights.indexList[i];
                // An index outside the light table counts as no light, and the flag keeps its 1.
                const LIGHT_RECORD* light = slot >= 0 && slot < LIGHT_SLOT_COUNT ? g_Lights.slots[slot] : nullptr;
                // If the second of three lights does not use the shadow map in slot s, the slot's
                // five values end as its two tolerances followed by 1, 0, 1.
                if (light && !light->useShadowMap[s]) values[2 + i] = 0.0f;
            }
        }
        Graphics_D3D11_CBuffer_WriteFloats(cb5, CB5_SHADOW_STRIDE * s, values, 5);
    }
    // Marks the buffer as changed; the writes above go through Graphics_D3D11_CBuffer_WriteFloats
    // for all the slots first.
    cb5->dirty = 1;
}

void Graphics_D3D11_ShadowMap_WriteMatrices() {
    D3D11_CBUFFER* cb2 = g_D3D11StandardCBuffers[2];
    if (!D3D11Api_Device_Exists() || !cb2) return;
    for (int s = 0; s < GRAPHICS_SHADOWMAP_SLOTS; ++s) {
        const SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(g_Graphics.shadowMapSlots[s], 0);
        for (int c = 0; c < 4; ++c) {
            // An empty slot gets this row four times, so a position with w = 1 multiplied by it
            // yields -1 in each component.
            float row[4] = {0.0f, 0.0f, 0.0f, -1.0f};
            if (shadow)
                for (int r = 0; r < 4; ++r) row[r] = shadow->lightViewProjection.m[r][c];
            Graphics_D3D11_CBuffer_WriteFloats(cb2, CB2_SHADOW_MATRIX_STRIDE * s + 16 * c, row, 4);
        }
    }
    cb2->dirty = 1;
}

// Makes the depth pair first and the colour texture with its two views second, stopping at the
// first failure.
int Graphics_D3D11_ShadowMap_CreateObjects(SHADOWMAP_ENTRY* entry, int loaderThread) {
    if (!entry || entry->width <= 0 || entry->height <= 0) return -1;
    D3D11_SHADOWMAP_OBJECTS* o = Graphics_D3D11_ShadowMap_Objects(entry);
    // The chosen number is stored in the entry before the format is checked, so it is set even
    // when the device offers no such format.
    entry->formatNumber = entry->formatFlag ? 30 : 29;
    const win::DXGI_FORMAT format = g_D3D11Formats.texture[entry->formatNumber];
    if (!format) {
        Log_Text_Write(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    // A depthKind outside 0 to 2 is read as 0, which keeps the index inside the depth format
    // tables.
    const int depth = entry->depthKind >= 0 && entry->depthKind < 3 ? entry->depthKind : 0;
    win::D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<win::UINT>(entry->width);
    desc.Height = static_cast<win::UINT>(entry->height);
    desc.MipLevels = desc.ArraySize = 1;
    desc.SampleDesc = {1, 0};
    desc.Usage = win::D3D11_USAGE_DEFAULT;
    // The description is shared by both textures; between them only the format and the bind flags
    // change, so size and sample count stay equal, as drawing with both bound requires.
    if (!o->depthTexture) {
        desc.Format = g_D3D11Formats.depthTexture[depth];
        desc.BindFlags = win::D3D11_BIND_DEPTH_STENCIL;
        if (D3D11Api_Device_CreateTexture2D_AnyThread(&desc, nullptr, &o->depthTexture, loaderThread) != win::S_OK) {
            o->depthTexture = nullptr;
            Log_Text_Write(u"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
            return -1;
        }
        win::D3D11_DEPTH_STENCIL_VIEW_DESC view{};
        view.Format = g_D3D11Formats.depthView[depth];
        view.ViewDimension = win::D3D11_DSV_DIMENSION_TEXTURE2D;
        if (D3D11Api_Device_CreateDepthStencilView_AnyThread(o->depthTexture, &view, &o->depthView, loaderThread) !=
            win::S_OK) {
            o->depthView = nullptr;
            Log_Text_Write(u"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
            return -1;
        }
    }
    if (o->colorTexture) return 0;
    desc.Format = format;
    // The map is drawn into as a target and later read by shaders, so it needs both bindings.
    desc.BindFlags = win::D3D11_BIND_RENDER_TARGET | win::D3D11_BIND_SHADER_RESOURCE;
    if (D3D11Api_Device_CreateTexture2D_AnyThread(&desc, nullptr, &o->colorTexture, loaderThread) != win::S_OK) {
        o->colorTexture = nullptr;
        Log_Text_Write(u"シャドウマップ用テクスチャの作成に失敗しました\n");
        return -1;
    }
    win::D3D11_RENDER_TARGET_VIEW_DESC target{};
    target.Format = format;
    target.ViewDimension = win::D3D11_RTV_DIMENSION_TEXTURE2D;
    if (D3D11Api_Device_CreateRenderTargetView_AnyThread(o->colorTexture, &target, &o->targetView, loaderThread) !=
        win::S_OK) {
        o->targetView = nullptr;
        Log_Format_Write(u"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                         static_cast<int>(format), entry->width, entry->height);
        return -1;
    }
    win::D3D11_SHADER_RESOURCE_VIEW_DESC resource{};
    resource.Format = format;
    resource.ViewDimension = win::D3D11_SRV_DIMENSION_TEXTURE2D;
    resource.MostDetailedMip = 0;
    resource.MipLevels = 1;
    if (D3D11Api_Device_CreateShaderResourceView_AnyThread(o->colorTexture, &resource, &o->shaderView, loaderThread) !=
        win::S_OK) {
        o->shaderView = nullptr;
        Log_Format_Write(u"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                         static_cast<int>(format), entry->width, entry->height);
        return -1;
    }
    return 0;
}

int Graphics_D3D11_ShadowMap_ReleaseObjects(SHADOWMAP_ENTRY* entry) {
    D3D11_SHADOWMAP_OBJECTS* o = Graphics_D3D11_ShadowMap_Objects(entry);
    if (!o) return 0;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    // A texture may go before its views, because a Direct3D 11 view holds its own reference to the
    // resource.
    if (o->colorTexture) {
        D3D11Api_Texture2D_Release(o->colorTexture);
        o->colorTexture = nullptr;
    }
    if (o->shaderView) {
        Graphics_D3D11_ShaderResourceView_UnbindAndRelease(o->shaderView);
        o->shaderView = nullptr;
    }
    if (o->targetView) {
        // A bound target is emptied first: nothing kept may point at a released view.
        for (int slot = 0; slot < D3D11_RENDER_TARGET_SLOTS; ++slot)
            if (c.targetView[slot] == o->targetView) Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
        D3D11Api_RenderTargetView_Release(o->targetView);
        o->targetView = nullptr;
    }
    if (o->depthTexture) {
        D3D11Api_Texture2D_Release(o->depthTexture);
        o->depthTexture = nullptr;
    }
    if (o->depthView) {
        // A depth view that is still bound is taken out of the cache before it is released, like
        // the colour target above.
        if (c.depthView == o->depthView) Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
        D3D11Api_DepthStencilView_Release(o->depthView);
        o->depthView = nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Device rebuild

int Graphics_D3D11_Handles_ReleaseShaderObjects() {
    // The code copies in the shader entries survive this, and the re-creation depends on them.
    // Constant-buffer handles are not visited.
    ForEach<SHADER_ENTRY>(HTYPE_SHADER, [](SHADER_ENTRY* e) { ReleaseShaderObject(e, 0); });
    ForEach<SHADOWMAP_ENTRY>(HTYPE_SHADOWMAP, [](SHADOWMAP_ENTRY* e) { Graphics_D3D11_ShadowMap_ReleaseObjects(e); });
    return 0;
}

int Graphics_D3D11_Handles_RecreateShaderObjects() {
    ForEach<SHADER_ENTRY>(HTYPE_SHADER, [](SHADER_ENTRY* e) {
        D3D11_SHADER_RECORD* record = ShaderRecord(e);
        // A shader that already has its object is left alone, so a repeated call makes no
        // duplicates; an entry without kept code cannot be rebuilt and is skipped.
        if (!record || record->shader || !e->code || e->codeSize <= 0) return;
        void* object = nullptr;
        if (CreateShaderObject(e->kind, e->code, e->codeSize, &object, 0) < 0 || !object) {
            Log_Text_Write(e->kind ? u"頂点シェーダーの作成に失敗しました\n" : u"ピクセルシェーダーの作成に失敗しました\n");
            // A failure ends the work for this entry only, and the loop goes on with the next
            // shader.
            return;
        }
        record->shader = object;
    });
    ForEach<SHADOWMAP_ENTRY>(HTYPE_SHADOWMAP, [](SHADOWMAP_ENTRY* e) {
        if (e->width > 0 && e->height > 0) Graphics_D3D11_ShadowMap_CreateObjects(e, 0);
    });
    // Both writers take their values from the handle entries and g_Graphics, not from the device,
    // so they can refill the constant buffers after a rebuild.
    Graphics_D3D11_ShadowMap_WriteMatrices();
    Graphics_D3D11_ShadowMap_WriteParams();
    return 0;
}

}  // namespace Kovra
