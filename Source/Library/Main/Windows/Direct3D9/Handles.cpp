// The Direct3D 9 renderer's side of the graphics core's handles, and the release and re-creation
// of their device objects around a device rebuild.
#include "Main/Windows/Direct3D9/Handles.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Handle/Handle.h"
#include "Main/Log/Log.h"
#include "Main/Mask/Mask.h"
#include "Main/Memory/Memory.h"
#include "Main/Movie/Movie.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Main/Windows/Direct3D9/Shader.h"
#include "Main/Windows/Direct3D9/StateCache.h"

#include <cstring>

namespace Kovra {

namespace {

// Calls `visit` with every live entry of a handle type, after its running load has ended.
template <class Entry, class Visit>
void ForEachHandle(int type, Visit visit) {
    // Slots are walked from `lowestUsed` to `highestUsed` inclusive, so with 2 and 5 the slots 2,
    // 3, 4 and 5 are looked at; empty ones in between are skipped. A type that was not registered
    // or has no slots gives no visits.
    HANDLE_TYPE_TABLE& table = HandleTypes[type];
    if (!table.registered || !table.slots) return;
    for (int i = table.lowestUsed; i <= table.highestUsed && i < table.maxCount; ++i) {
        HANDLE_ENTRY_HEADER* header = table.slots[i];
        if (!header) continue;
        Handle_Entry_WaitAsyncLoad(header->handle);
        // The cast relies on the header being the first thing in each entry type.
        visit(reinterpret_cast<Entry*>(header));
    }
}

// The pointer comes in by reference so that it is nulled in its owner. A second release of the
// same field then does nothing.
template <class T>
void ReleaseObject(T*& object) {
    if (!object) return;
    DirectXApi_Object_Release(object);
    object = nullptr;
}

D3D9_SHADER_RECORD* ShaderRecord(SHADER_ENTRY* entry) { return reinterpret_cast<D3D9_SHADER_RECORD*>(entry->record); }
D3D9_SHADOWMAP_OBJECTS* ShadowObjects(SHADOWMAP_ENTRY* entry) {
    return reinterpret_cast<D3D9_SHADOWMAP_OBJECTS*>(entry->rendererRecord);
}
// Null stands for a graph that is missing, has no image, is not held by the hardware, or has no
// pieces. Only the first piece counts, so callers treat a drawable graph as one texture.
D3D9_TEXTURE_OBJECTS* FirstPieceObjects(const GRAPH_ENTRY* graph) {
    if (!graph || !graph->image || !graph->image->request.hardware || graph->image->pieceCount < 1) return nullptr;
    return static_cast<D3D9_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
}

// The device shader of the kept byte code into the record; 0 or -1 (logged).
int MakeDeviceShader(SHADER_ENTRY* entry, int loaderThread) {
    // A nonzero kind makes a vertex shader and zero a pixel shader. The record's pointer is
    // written only on success and its former value is not released here, so callers come with an
    // empty record.
    D3D9_SHADER_RECORD* record = ShaderRecord(entry);
    const auto* code = static_cast<const win::DWORD*>(entry->code);
    if (entry->kind != 0) {
        win::IDirect3DVertexShader9* shader = nullptr;
        if (D3D9Api_Device_CreateVertexShader_AnyThread(code, &shader, loaderThread) < 0 || !shader) {
            Log_Text_Write(u"頂点シェーダーの作成に失敗しました\n");
            return -1;
        }
        record->shader = shader;
    } else {
        win::IDirect3DPixelShader9* shader = nullptr;
        if (D3D9Api_Device_CreatePixelShader_AnyThread(code, &shader, loaderThread) < 0 || !shader) {
            Log_Text_Write(u"ピクセルシェーダーの作成に失敗しました\n");
            return -1;
        }
        record->shader = shader;
    }
    return 0;
}

// Puts the value together byte by byte, lowest first, so the pointer needs no alignment: bytes 34
// 12 00 00 give 0x1234.
uint32_t ReadU32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// `first` and `count` are in elements and are turned into bytes for the lock. With 2-byte indices,
// first 10 and count 6 lock 12 bytes from offset 20.
int WriteBuffer(BUFFER_ENTRY* entry, int first, const void* source, int count, bool index) {
    // An entry without a device buffer is no error: the write counts as done with 0, and only a
    // failed lock gives -1.
    if (!entry || !entry->rendererBuffer) return 0;
    const size_t size = static_cast<size_t>(entry->elementSize);
    void* data = nullptr;
    const win::UINT offset = static_cast<win::UINT>(static_cast<size_t>(first) * size);
    const win::UINT bytes = static_cast<win::UINT>(static_cast<size_t>(count) * size);
    win::HRESULT locked;
    if (index)
        locked = D3D9Api_Buffer_Lock(static_cast<win::IDirect3DIndexBuffer9*>(entry->rendererBuffer), offset, bytes,
                                     &data, 0);
    else
        locked = D3D9Api_Buffer_Lock(static_cast<win::IDirect3DVertexBuffer9*>(entry->rendererBuffer), offset, bytes,
                                     &data, 0);
    if (locked < 0 || !data) {
        Log_Text_Write(index ? u"インデックスバッファのロックに失敗しました\n" : u"頂点バッファのロックに失敗しました\n");
        return -1;
    }
    // With a count of zero the source is not touched, but the lock is still paired with its unlock
    // below.
    if (bytes) std::memcpy(data, source, bytes);
    if (index)
        D3D9Api_Buffer_Unlock(static_cast<win::IDirect3DIndexBuffer9*>(entry->rendererBuffer));
    else
        D3D9Api_Buffer_Unlock(static_cast<win::IDirect3DVertexBuffer9*>(entry->rendererBuffer));
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shaders

void Graphics_D3D9_Shader_ReadConstantTable(const uint8_t* code, int size, int* count, const uint8_t** descriptions) {
    *count = 0;
    *descriptions = nullptr;
    // The table's count sits at byte 24 and its descriptions start at byte 40.
    if (!code || size < 40 || code[4] != 0xFE || code[5] != 0xFF) return;
    *count = static_cast<int>(ReadU32(code + 24));
    *descriptions = code + 40;
}

// A nonnull `context` means the call comes from a loading thread, which is passed on to the entry
// lookup and the device call. With `own` set, this function takes over `code` and frees it on
// success and failure alike.
int Graphics_D3D9_Shader_Create(HANDLE_ID shader, int kind, const void* code, int size, int own, void* context) {
    const int loaderThread = context ? 1 : 0;
    SHADER_ENTRY* entry = Graphics_GetShaderEntry(shader, loaderThread);
    // Each way out must pass through here once. After the call `code` may be gone, so the later
    // steps read only the kept copy.
    auto freeSource = [&] {
        if (own) KV_FREE(const_cast<void*>(code));
    };
    if (!entry || !code || size <= 0) {
        freeSource();
        return -1;
    }
    // The device reads the code's length from the code itself: code that ends before it would be
    // read past its end, and is refused.
    if (D3D9Api_ShaderCode_GetSize(static_cast<const win::DWORD*>(code), size) == 0) {
        Log_Text_Write(kind != 0 ? u"頂点シェーダーの作成に失敗しました\n" : u"ピクセルシェーダーの作成に失敗しました\n");
        freeSource();
        return -1;
    }
    entry->kind = kind;
    // The generic pointer refers to storage inside the entry itself, so it needs no freeing of its
    // own.
    entry->rendererRecord = entry->record;
    // The byte code is kept first: the device shader is made from the kept copy, which also
    // serves the re-creation after a device rebuild.
    void* kept = KV_ALLOC_ZEROED(static_cast<size_t>(size));
    if (!kept) {
        Log_Text_Write(u"メモリの確保に失敗しました");
        freeSource();
        return -1;
    }
    std::memcpy(kept, code, static_cast<size_t>(size));
    freeSource();
    // The old code goes only once the new copy exists; a failed allocation above leaves the former
    // code and its size in place.
    KV_FREE(entry->code);
    entry->code = kept;
    entry->codeSize = size;
    D3D9_SHADER_RECORD* record = ShaderRecord(entry);
    *record = D3D9_SHADER_RECORD{};
    // On failure the kept code stays in the entry, so the restore after a device rebuild can try
    // to make the shader again.
    if (MakeDeviceShader(entry, loaderThread) != 0) return -1;
    // The record's descriptions point into `kept` and are not a copy. They hold only as long as
    // `entry->code` does, and must be read again whenever that is replaced.
    Graphics_D3D9_Shader_ReadConstantTable(static_cast<const uint8_t*>(kept), size, &record->constantCount,
                                           &record->constants);
    return 0;
}

// Drops only the device object. The byte code and the constant table stay, since the re-creation
// after a rebuild works from them.
int Graphics_D3D9_Shader_Release(SHADER_ENTRY* entry) {
    if (!entry) return 0;
    D3D9_SHADER_RECORD* record = ShaderRecord(entry);
    if (record->shader) {
        // A bound shader is unbound first: the cache must not keep a pointer to a freed object.
        D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
        // The record holds either kind of shader in one pointer, so it is compared as a plain
        // address with both bound shaders.
        if (static_cast<void*>(c.vertexShader) == static_cast<void*>(record->shader))
            Graphics_D3D9_StateCache_ClearVertexShader(0);
        if (static_cast<void*>(c.pixelShader) == static_cast<void*>(record->shader))
            Graphics_D3D9_StateCache_ClearPixelShader(0);
        ReleaseObject(record->shader);
    }
    return 0;
}

int Graphics_D3D9_QueryShaderModel() {
    // Without a device this test is passed over, and the answer comes from the adapter's
    // capabilities alone.
    if (D3D9Api_Device_Exists() && !g_Graphics.programmableShaders) return 0;
    if (!D3D9Api_D3DObject_Exists()) return 0;
    win::D3DCAPS9 caps{};
    const win::UINT adapter = g_D3D9Settings.adapterSet ? static_cast<win::UINT>(g_D3D9Settings.adapter) : 0;
    if (D3D9Api_D3DObject_GetDeviceCaps(adapter, win::D3DDEVTYPE_HAL, &caps) < 0) return 0;
    // The low 16 bits carry the version, major in the high byte and minor in the low one:
    // 0xFFFE0300 becomes 0x300, which is 3.0.
    const uint32_t vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    // 300 needs both stages at 3.0, while for 200 one stage at 2.0 is enough. Vertex 3.0 with
    // pixel 2.0 therefore gives 200.
    if (vs >= 0x300 && ps >= 0x300) return 300;
    if (vs >= 0x200 || ps >= 0x200) return 200;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Buffers

int Graphics_D3D9_VertexBuffer_Write(BUFFER_ENTRY* entry, int first, const void* source, int count) {
    return WriteBuffer(entry, first, source, count, false);
}

int Graphics_D3D9_IndexBuffer_Write(BUFFER_ENTRY* entry, int first, const void* source, int count) {
    return WriteBuffer(entry, first, source, count, true);
}

int Graphics_D3D9_Buffer_Release(BUFFER_ENTRY* entry) {
    if (!entry || !entry->rendererBuffer) return 0;
    auto* object = static_cast<win::IUnknown*>(entry->rendererBuffer);
    // The cached bindings are cleared before the object goes. Otherwise a new buffer placed at the
    // same address could be mistaken for the one already bound.
    if (g_D3D9Cache.streamBuffer == entry->rendererBuffer) g_D3D9Cache.streamBuffer = nullptr;
    if (g_D3D9Cache.indexBuffer == entry->rendererBuffer) g_D3D9Cache.indexBuffer = nullptr;
    ReleaseObject(object);
    // `ReleaseObject` nulled only the local typed pointer, so the entry's own field has to be
    // cleared separately.
    entry->rendererBuffer = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Shadow maps

int Graphics_D3D9_ShadowMap_Create(SHADOWMAP_ENTRY* entry, int loaderThread) {
    // Makes only what the entry still lacks. Objects from a step that succeeded stay in the record
    // when a later step fails, so a repeated call picks up from there.
    if (!entry || entry->width <= 0 || entry->height <= 0) return -1;
    D3D9_SHADOWMAP_OBJECTS* o = ShadowObjects(entry);
    const win::D3DFORMAT format = g_D3D9Formats.formats[31];
    const win::D3DFORMAT depthFormat = g_D3D9Formats.formats[D3D9_FORMAT_DEPTH32];
    // A format of 0 means that none was found for shadow maps, so nothing is created.
    if (format == 0) {
        Log_Text_Write(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const win::UINT width = static_cast<win::UINT>(entry->width), height = static_cast<win::UINT>(entry->height);
    if (!o->depth &&
        D3D9Api_Device_CreateDepthStencilSurface_AnyThread(width, height, depthFormat, 0, 0, win::FALSE, &o->depth,
                                                           nullptr, loaderThread) < 0) {
        // The field is set back to null on failure, because the next call and the release both
        // take a nonnull pointer for a live object.
        o->depth = nullptr;
        Log_Text_Write(u"シャドウマップ用深度サーフェスの作成に失敗しました\n");
        return -1;
    }
    // A texture made by an earlier call whose surface could not be had goes on to the surface.
    if (o->texture && o->surface) return 0;
    if (!o->texture &&
        D3D9Api_Device_CreateTexture_AnyThread(width, height, 1, win::D3DUSAGE_RENDERTARGET, format,
                                               win::D3DPOOL_DEFAULT, &o->texture, nullptr, loaderThread) < 0) {
        o->texture = nullptr;
        Log_Text_Write(u"シャドウマップ用テクスチャの作成に失敗しました\n");
        return -1;
    }
    if (D3D9Api_Texture_GetSurfaceLevel_AnyThread(o->texture, 0, &o->surface, loaderThread) < 0) {
        o->surface = nullptr;
        Log_Text_Write(u"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
        return -1;
    }
    return 0;
}

int Graphics_D3D9_ShadowMap_Release(SHADOWMAP_ENTRY* entry) {
    if (!entry) return 0;
    D3D9_SHADOWMAP_OBJECTS* o = ShadowObjects(entry);
    // All three references must go before the device is reset: the texture is in the default pool,
    // and the surface holds a reference to it of its own.
    ReleaseObject(o->depth);
    ReleaseObject(o->surface);
    ReleaseObject(o->texture);
    return 0;
}

int Graphics_D3D9_ShadowMap_UploadMatrices() {
    for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) {
        // A slot whose handle gives no entry is still written, so the matrix of a map set earlier
        // does not linger in the shader.
        const SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(g_Graphics.shadowMapSlots[slot], 0);
        float columns[4][4];
        // The matrix is transposed, one column per register, so that each result component is a
        // dot product with one register. Without a map every register is (0, 0, 0, -1), which
        // turns any position with w = 1 into -1 in all components.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                columns[c][r] = shadow ? shadow->lightViewProjection.m[r][c] : (r == 3 ? -1.0f : 0.0f);
        // Each slot takes four registers from 44 on: slot 0 fills 44 to 47 and slot 1 fills 48 to
        // 51.
        Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, D3D9_CONST_VERTEX_FLOAT, 0, 44 + 4 * slot, columns, 4, 1);
    }
    return 0;
}

int Graphics_D3D9_ShadowMap_UploadParams() {
    // Five floats per slot: the two parameters, then whether each of the first three enabled
    // lights shades by the slot's map.
    float block[16] = {};
    const int lights = g_Lights.usedIndexCount < 3 ? g_Lights.usedIndexCount : 3;
    for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) {
        float* values = block + 5 * slot;
        // These values stand for an empty slot and are also the start for a used one, whose light
        // flags are then only ever lowered to 0.
        values[0] = 1.0f;
        values[1] = 0.0f;
        values[2] = values[3] = values[4] = 1.0f;
        const SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(g_Graphics.shadowMapSlots[slot], 0);
        if (!shadow) continue;
        values[0] = shadow->blurTolerance;
        values[1] = shadow->blurTolerance2;
        for (int i = 0; i < lights; ++i) {
            const int index = g_Lights.indexList[i];
            const LIGHT_RECORD* light = index >= 0 && index < LIGHT_SLOT_COUNT ? g_Lights.slots[index] : nullptr;
            // The flag's place follows the order of the enabled lights, not the light's slot
            // number. If the second enabled light does not use the map of slot 1, `values[3]`,
            // which is `block[8]`, becomes 0.
            if (light && !light->useShadowMap[slot]) values[2 + i] = 0.0f;
        }
    }
    Graphics_D3D9_ShaderConst_Write(&g_D3D9ShaderConstants, D3D9_CONST_PIXEL_FLOAT, 0, 18, block, 4, 1);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Render targets of the slots and the depth buffer of the draw target

int Graphics_D3D9_ResolveMultiSampleSurface(D3D9_TEXTURE_OBJECTS* objects, int face) {
    // Drawing to a multisampled target goes to its separate surface, so the texture gets the
    // picture only through this copy. Without such a surface, or with a face outside 0 to 5,
    // nothing is done.
    if (objects && objects->multisampleSurface && face >= 0 && face < 6 && objects->surfaces[face])
        D3D9Api_Device_StretchRect(objects->multisampleSurface, nullptr, objects->surfaces[face], nullptr,
                                   win::D3DTEXF_NONE);
    return 0;
}

int Graphics_D3D9_SetShaderRenderTarget(int slot, HANDLE_ID graph, int face) {
    if (!g_Graphics.programmableShaders || !D3D9Api_Device_Exists()) return -1;
    if (slot < 0 || slot >= GRAPHICS_RENDER_TARGET_SLOTS) return -1;
    // Vertices still waiting belong to the old target and must be drawn before it is changed.
    Graphics_Device_FlushVertices(0);
    Graphics_D3D9_Scene_End();
    // The texture is unbound because the new target may be the one last drawn with, and a texture
    // must not be read while it is drawn to.
    Graphics_D3D9_DrawMode_SetTexture(nullptr);
    // The old target is resolved while the slot still names it and the face it was drawn on.
    if (GRAPH_ENTRY* old = Graphics_GetGraphEntry(g_Graphics.drawTargets[slot], 0))
        Graphics_D3D9_ResolveMultiSampleSurface(FirstPieceObjects(old), g_Graphics.targetSurfaces[slot]);
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    // A handle without a graph is the way to empty a slot: it is set to -1 and the device target
    // is removed, which counts as success.
    if (!entry) {
        g_Graphics.drawTargets[slot] = -1;
        g_Graphics.targetSurfaces[slot] = 0;
        Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
        return 0;
    }
    D3D9_TEXTURE_OBJECTS* objects = FirstPieceObjects(entry);
    // Failures from here on leave the slot's target as it was, though the waiting vertices have
    // been drawn and the scene has ended.
    if (!entry->image->request.drawable || !objects) return -1;
    // The multisampled surface comes first and is used whatever the face; the face matters only
    // when drawing straight into the texture.
    win::IDirect3DSurface9* surface = objects->multisampleSurface;
    if (!surface) surface = face >= 0 && face < 6 ? objects->surfaces[face] : nullptr;
    if (!surface) return -1;
    Graphics_D3D9_StateCache_SetRenderTarget(surface, slot);
    return 0;
}

int Graphics_D3D9_ApplyDepthBuffer() {
    if (!D3D9Api_Device_Exists()) return 0;
    const HANDLE_ID target = g_Graphics.drawTargets[0];
    // The screen's depth surface is the starting choice, and the cases below replace it where
    // needed. Their order matters: a shadow map comes before the mask screen, which comes before
    // an ordinary graph.
    win::IDirect3DSurface9* depth = g_D3D9.depthSurface;
    const GRAPH_ENTRY* user = Graphics_GetGraphEntry(g_Graphics.depthTarget, 0);
    const D3D9_TEXTURE_OBJECTS* userObjects = FirstPieceObjects(user);
    win::IDirect3DSurface9* userDepth = userObjects ? userObjects->depthSurface : nullptr;
    if (SHADOWMAP_ENTRY* shadow = Graphics_GetShadowMapEntry(target, 0)) {
        depth = ShadowObjects(shadow)->depth;
    } else if (g_Mask.useFlag && g_Mask.created) {
        // Drawing goes into the screen-sized mask screen.
    } else if (const GRAPH_ENTRY* graph = Graphics_GetGraphEntry(target, 0)) {
        const D3D9_TEXTURE_OBJECTS* own = FirstPieceObjects(graph);
        // Direct3D 9 needs a depth surface at least as large as the target, so the chosen depth
        // graph is taken only if it covers both sides. If that graph has no depth surface,
        // `userDepth` is null and drawing goes on without one.
        if (user && user->width >= graph->width && user->height >= graph->height)
            depth = userDepth;
        else if (own && own->depthSurface)
            depth = own->depthSurface;
        else if (graph->width > g_D3D9.depthWidth || graph->height > g_D3D9.depthHeight)
            depth = nullptr;
    } else if (user && user->width >= g_Graphics.targetWidth && user->height >= g_Graphics.targetHeight) {
        depth = userDepth;
    }
    // Null is a valid choice here and takes the depth buffer off the device.
    D3D9Api_Device_SetDepthStencilSurface(depth);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Device rebuild

int Graphics_D3D9_ReleaseHandleResources() {
    // Must run before the device is reset, since default-pool objects still alive make the reset
    // fail. The entries themselves stay, with what the restore needs to fill them again.
    ForEachHandle<GRAPH_ENTRY>(HTYPE_GRAPH, [](GRAPH_ENTRY* graph) {
        if (graph->image) Graphics_D3D9_Texture_ReleaseImageTextures(graph->image);
        if (graph->movie > 0) Movie_Handle_MarkSurfaceLost(graph->movie);
    });
    ForEachHandle<SHADOWMAP_ENTRY>(HTYPE_SHADOWMAP, [](SHADOWMAP_ENTRY* e) { Graphics_D3D9_ShadowMap_Release(e); });
    ForEachHandle<BUFFER_ENTRY>(HTYPE_VERTEXBUFFER, [](BUFFER_ENTRY* e) { Graphics_D3D9_Buffer_Release(e); });
    ForEachHandle<BUFFER_ENTRY>(HTYPE_INDEXBUFFER, [](BUFFER_ENTRY* e) { Graphics_D3D9_Buffer_Release(e); });
    ForEachHandle<SHADER_ENTRY>(HTYPE_SHADER, [](SHADER_ENTRY* e) { Graphics_D3D9_Shader_Release(e); });
    Graphics_D3D9_Pools_ReleaseObjects();
    // Nothing the cache holds survives the device.
    D3D9_DEVICE_STATE_CACHE& c = g_D3D9Cache;
    c.vertexShader = nullptr;
    c.pixelShader = nullptr;
    // The shader release looks only at the main cache, so the blend cache's pointer is cleared
    // here.
    g_D3D9BlendCache.pixelShader = nullptr;
    c.declaration = nullptr;
    c.indexBuffer = nullptr;
    c.streamBuffer = nullptr;
    c.fvf = 0;
    for (auto& target : c.renderTargets) target = nullptr;
    return 0;
}

int Graphics_D3D9_RestoreResources() {
    // Undoes the release on the new device. Entries are visited in place, so their handles stay
    // valid for whoever holds them.
    Graphics_D3D9_Pools_RestoreObjects();
    ForEachHandle<GRAPH_ENTRY>(HTYPE_GRAPH, [](GRAPH_ENTRY* graph) {
        if (graph->image) Graphics_D3D9_Texture_CreateImageTextures(graph->image, 0);
    });
    ForEachHandle<SHADOWMAP_ENTRY>(HTYPE_SHADOWMAP, [](SHADOWMAP_ENTRY* e) { Graphics_D3D9_ShadowMap_Create(e, 0); });
    // Without either of these, the buffers stay null, and later writes to them return 0 without
    // touching the device.
    if (g_D3D9.mixedVertexProcessing || g_D3D9.vertexShader20) {
        ForEachHandle<BUFFER_ENTRY>(HTYPE_VERTEXBUFFER, [](BUFFER_ENTRY* e) {
            win::IDirect3DVertexBuffer9* buffer = nullptr;
            const auto length = static_cast<win::UINT>(static_cast<size_t>(e->elementCount) * e->elementSize);
            if (D3D9Api_Device_CreateVertexBuffer_AnyThread(length, win::D3DUSAGE_WRITEONLY, 0x2D2, win::D3DPOOL_DEFAULT,
                                                            &buffer, 0) != 0) {
                Log_Text_Write(u"頂点バッファの作成に失敗しました\n");
                // This leaves only the one entry without a buffer; the walk goes on with the next.
                return;
            }
            // The new buffer must be in the entry before the write, which finds the entry by its
            // handle and would see no buffer otherwise. The contents come from the copy kept in
            // memory.
            e->rendererBuffer = buffer;
            Graphics_WriteVertexBuffer(0, e->keptCopy, e->elementCount, e->header.handle);
        });
        ForEachHandle<BUFFER_ENTRY>(HTYPE_INDEXBUFFER, [](BUFFER_ENTRY* e) {
            win::IDirect3DIndexBuffer9* buffer = nullptr;
            const auto length = static_cast<win::UINT>(static_cast<size_t>(e->elementCount) * e->elementSize);
            // Four-byte elements give 32-bit indices, and any other size 16-bit ones.
            const win::D3DFORMAT format = e->elementSize == 4 ? win::D3DFMT_INDEX32 : win::D3DFMT_INDEX16;
            if (D3D9Api_Device_CreateIndexBuffer_AnyThread(length, win::D3DUSAGE_WRITEONLY, format, win::D3DPOOL_DEFAULT,
                                                           &buffer, 0) != 0) {
                Log_Text_Write(u"インデックスバッファの作成に失敗しました\n");
                return;
            }
            e->rendererBuffer = buffer;
            Graphics_WriteIndexBuffer(0, e->keptCopy, e->elementCount, e->header.handle);
        });
    }
    ForEachHandle<SHADER_ENTRY>(HTYPE_SHADER, [](SHADER_ENTRY* e) {
        // Shaders that still have a device object are left alone, and so are entries without code.
        // The constant table needs no new reading, as it points into the kept code, which has not
        // moved.
        if (e->code && !ShaderRecord(e)->shader) MakeDeviceShader(e, 0);
    });
    return 0;
}

int Graphics_D3D9_Device_CheckLost() {
    if (!D3D9Api_Device_Exists()) return 0;
    // The scene is ended before the test so that a reset does not start inside it.
    if (D3D9Api_D3DObject_Exists()) Graphics_D3D9_Scene_End();
    // Any answer but S_OK leads to the reset, both while the device is lost and when it is ready
    // to be reset.
    if (D3D9Api_Device_TestCooperativeLevel() != win::S_OK) Graphics_ResetDevice();
    return 0;
}

int Graphics_D3D9_Device_SetDialogBoxMode(int flag) {
    if (!D3D9Api_Device_Exists()) return 0;
    // As in the lost-device check, an open scene is ended before the device's state is changed.
    if (D3D9Api_D3DObject_Exists()) Graphics_D3D9_Scene_End();
    D3D9Api_Device_SetDialogBoxMode(flag ? win::TRUE : win::FALSE);
    return 0;
}

}  // namespace Kovra
