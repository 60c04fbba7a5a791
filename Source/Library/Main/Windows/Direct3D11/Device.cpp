// The Direct3D 11 renderer's branches of the graphics core's device operations: the thin ones
// that forward to the state cache or keep a value of their own, and the draw-target selection
// with its unbinding and resolve.
#include "Main/Windows/Direct3D11/Device.h"

#include "Main/Handle/Handle.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/Handles.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Window.h"

namespace Kovra {

namespace {

// Carries the graphics core's state changes over to Direct3D 11. The fog setters store a value and
// raise a changed flag, after sending the vertices batched under the old value. Blend graphs and
// draw targets are turned into texture and view pointers taken from a graph's first piece, while
// the draw area goes to the state cache and buffer writes go straight to the device context.
// Selecting a draw target depends most on order: flush, unbind the sources, resolve the old
// target, then bind the new one and its depth buffer.
bool Ready() { return D3D11Api_Device_Exists() != 0; }

// Null unless the graph is a hardware one with at least one piece. The piece's objects may
// themselves be null, so the result needs a check either way.
const D3D11_TEXTURE_OBJECTS* FirstPiece(const GRAPH_ENTRY* graph) {
    if (!graph || !graph->image || !graph->image->request.hardware || graph->image->pieceCount < 1) return nullptr;
    return static_cast<const D3D11_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Thin branches

int Graphics_D3D11_SetFogEnable(int flag) {
    if (!Ready()) return 0;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    // Under `force` an equal value is stored again as well, so that the changed flag is raised
    // even though the cache already agrees.
    if (c.fogOn == flag && !c.force) return 0;
    // The batched vertices were added under the old fog switch, so they must be drawn before it
    // changes.
    Graphics_Device_FlushVertices(0);
    c.fogOn = flag;
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_SetFogMode(int mode) {
    if (!Ready()) return 0;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    if (c.fogMode == mode && !c.force) return 0;
    Graphics_Device_FlushVertices(0);
    c.fogMode = mode;
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_SetBlendGraph(GRAPH_ENTRY* blend, int kind, const int* parameters) {
    if (!Ready()) return -1;
    const GRAPH_TEXTURE_PIECE* piece =
        blend && blend->image && blend->image->request.hardware && blend->image->pieceCount > 0 ? &blend->image->pieces[0]
                                                                                                 : nullptr;
    const D3D11_TEXTURE_OBJECTS* o = piece ? static_cast<const D3D11_TEXTURE_OBJECTS*>(piece->textureObjects) : nullptr;
    // Both objects are needed; a graph that lacks either is treated below like no blend graph at
    // all.
    if (o && o->texture && o->shaderView) {
        Graphics_D3D11_DrawMode_SetBlendTexture(o->texture, o->shaderView, piece->textureWidth, piece->textureHeight);
        Graphics_D3D11_DrawMode_SetBlendTextureParams(kind, parameters);
        return 0;
    }
    // The core must not go on naming a blend graph that is not in use, so this is reset even when
    // no blend texture was set.
    g_Graphics.blendGraph = -1;
    // With nothing to clear the flush is skipped, so repeated calls without a blend graph do not
    // break up the batch.
    if (g_D3D11DrawMode.blendTexture || g_D3D11StateCache.force) {
        Graphics_Device_FlushVertices(0);
        g_D3D11DrawMode.blendTexture = nullptr;
        g_D3D11DrawMode.blendTextureView = nullptr;
        g_D3D11DrawMode.drawModeChanged = 1;
    }
    return 0;
}

int Graphics_D3D11_SetDrawArea(int x1, int y1, int x2, int y2) {
    // An area without width or height keeps the previous viewport, for example x1 = x2 = 100.
    if (!Ready() || x1 >= x2 || y1 >= y2) return 0;
    // The right and bottom edges are exclusive: (10, 20, 110, 70) gives a viewport at 10, 20 that
    // is 100 wide and 50 high, with depth 0 to 1.
    win::D3D11_VIEWPORT viewport{static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2 - x1),
                                 static_cast<float>(y2 - y1), 0.0f, 1.0f};
    Graphics_D3D11_StateCache_SetViewport(viewport);
    Graphics_D3D11_StateCache_SetProjectionMatrix();
    // CB1[0..63] maps draw-area pixels to clip space: the inverse of the draw area's viewport.
    Graphics_D3D11_StateCache_SetViewportMatrix(g_Graphics.drawAreaViewportInverse.f);
    return 0;
}

int Graphics_D3D11_UpdateTargetAlphaFlag() {
    bool others = false;
    // Starts at slot 1: a view in any further slot forces the flag to 0, even when target 0 has
    // alpha.
    for (int i = 1; i < D3D11_RENDER_TARGET_SLOTS; ++i) others = others || g_D3D11StateCache.targetView[i] != nullptr;
    int value = 0;
    const HANDLE_ID target = g_Graphics.drawTargets[0];
    // A negative target is not looked up as a graph and leaves the value at 0.
    if (!others && target >= 0) {
        GRAPH_ENTRY* graph = Graphics_GetGraphEntry(target, 0);
        if (graph && graph->image && graph->image->request.hardware && graph->image->request.alpha) value = 1;
    }
    // The flags are raised only on a real change, so calling this after every target switch costs
    // no needless rework.
    if (value != g_Graphics.targetHasAlpha) {
        g_Graphics.targetHasAlpha = value;
        g_D3D11DrawMode.drawModeChanged = 1;
        g_Graphics.drawSettingsChanged = 1;
    }
    return 0;
}

int Graphics_D3D11_OnDrawTargetChanged(HANDLE_ID target) {
    // Setting a timer again with the same window and identifier replaces the running one, so
    // selecting the front screen repeatedly does not pile up timers.
    if (target == SCREEN_FRONT && GetEngineWindowHandle())
        win::SetTimer(GetEngineWindowHandle(), FRONT_SCREEN_REDRAW_TIMER_ID, FRONT_SCREEN_REDRAW_PERIOD_MS,
                      Graphics_FrontScreenRedrawTimer_Proc);
    return 0;
}

int Graphics_D3D11_Buffer_Write(BUFFER_ENTRY* entry, int first, const void* source, int count) {
    if (!Ready() || !entry || !entry->rendererBuffer || !source || first < 0 || count <= 0) return 0;
    // For a buffer the box counts bytes along x, with the right edge exclusive, and is 1 high and
    // 1 deep. With 32-byte elements, first 10 and count 5 cover bytes 320 to 480.
    const win::D3D11_BOX box{static_cast<win::UINT>(entry->elementSize * first), 0, 0,
                             static_cast<win::UINT>(entry->elementSize * (first + count)), 1, 1};
    D3D11Api_Context_UpdateSubresource(static_cast<win::ID3D11Buffer*>(entry->rendererBuffer), 0, &box, source, 0, 0);
    return 0;
}

int Graphics_D3D11_Buffer_Release(BUFFER_ENTRY* entry) {
    if (!entry || !entry->rendererBuffer) return 0;
    D3D11Api_Buffer_Release(static_cast<win::ID3D11Buffer*>(entry->rendererBuffer));
    // Cleared so that a second release or a later write returns early instead of using the
    // released buffer.
    entry->rendererBuffer = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Draw-target selection

int Graphics_D3D11_SetRenderTarget(HANDLE_ID target, int oldSurface, GRAPH_ENTRY* graph, GRAPH_ENTRY* oldGraph,
                                   SHADOWMAP_ENTRY* shadow, SHADOWMAP_ENTRY*) {
    if (!Ready()) return 0;
    // Comes first because the pending vertices belong to the old target and may still use the
    // textures that are unbound next.
    Graphics_Device_FlushVertices(0);
    // The current drawing texture may be the very graph that is about to become the target, so the
    // draw mode has to forget it as well as the shader slots.
    if (g_D3D11DrawMode.texture || g_D3D11StateCache.force) {
        g_D3D11DrawMode.texture = nullptr;
        g_D3D11DrawMode.textureView = nullptr;
        g_D3D11DrawMode.drawModeChanged = 1;
    }
    // No texture may be source and target at once.
    win::ID3D11ShaderResourceView* none[D3D11_PS_RESOURCE_SLOTS] = {};
    Graphics_D3D11_StateCache_SetPSShaderResources(0, D3D11_PS_RESOURCE_SLOTS, none);
    // What was drawn into a multisampled graph becomes its texture.
    if (oldGraph && oldGraph->image && oldGraph->image->request.hardware && oldGraph->image->pieceCount > 0) {
        auto* o = static_cast<D3D11_TEXTURE_OBJECTS*>(oldGraph->image->pieces[0].textureObjects);
        // The flush above has already drawn the last batched vertices into the multisampled
        // texture, so the resolve includes them. `oldSurface` belongs to the previous target,
        // whereas the surface read from the core below belongs to the new one.
        if (o && o->multisampleTexture)
            Graphics_D3D11_Texture_ResolveMultisample(o, oldSurface, Graphics_D3D11_Texture_ImageFormat(oldGraph->image));
    }
    // Both stay null, and are passed on as null, when the target matches no case or its graph has
    // no usable objects or a surface outside 0 to 5.
    win::ID3D11Texture2D* texture = nullptr;
    win::ID3D11RenderTargetView* view = nullptr;
    if (graph) {
        const D3D11_TEXTURE_OBJECTS* o = FirstPiece(graph);
        const int surface = g_Graphics.targetSurfaces[0];
        if (o && surface >= 0 && surface < 6) {
            // With multisampling, drawing goes to the multisampled texture; the plain one receives
            // the result only at the resolve, when the target is next changed.
            texture = o->multisampleTexture ? o->multisampleTexture : o->texture;
            view = o->targetViews[surface];
        }
    } else if (D3D11_SHADOWMAP_OBJECTS* o = Graphics_D3D11_ShadowMap_Objects(shadow)) {
        texture = o->colorTexture;
        view = o->targetView;
    } else if (target == SCREEN_BACK || target == SCREEN_FRONT || target == SCREEN_WORK) {
        // All three screen targets lead to the same texture: the sub back buffer when there is
        // one, otherwise the buffer of swap chain 0.
        if (g_D3D11SubBackBuffer.texture) {
            texture = g_D3D11SubBackBuffer.texture;
            view = g_D3D11SubBackBuffer.targetView;
        } else {
            texture = g_D3D11SwapChains[0].buffer;
            view = g_D3D11SwapChains[0].targetView;
        }
    }
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, 0);
    // Follows the target because Direct3D requires a depth view to match the bound target in size
    // and sample count.
    Graphics_Device_ApplyDepthBuffer();
    return 0;
}

}  // namespace Kovra
