// The Direct3D 11 renderer's branches of the graphics core's device operations: the thin ones
// that forward to the state cache or keep a value of their own, the draw-target selection with
// its unbinding and resolve, and the texture, read-back and presentation branches, put into the
// back-end table.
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

bool Ready() { return D3D11Api_Device_Exists() != 0; }

const D3D11_TEXTURE_OBJECTS* FirstPiece(const GRAPH_ENTRY* graph) {
    if (!graph || !graph->image || !graph->image->request.hardware || graph->image->pieceCount < 1) return nullptr;
    return static_cast<const D3D11_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
}

int IsReady() { return Ready() ? 1 : 0; }
int Nothing() { return 0; }
int CheckDepthGraph(HANDLE_ID, GRAPH_ENTRY*) { return 0; }
int CopyMovieYuvSurface(void*, GRAPH_ENTRY*) { return 0; }

int TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph, BaseImage* color, BaseImage* alpha,
                  int blendImage, int transparent, int wholePicture, int, int async) {
    return Graphics_D3D11_Texture_TransferImage(source, x, y, graph, color, alpha, blendImage, transparent,
                                                wholePicture, async);
}

int CopyTargetToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, int, int, intptr_t, intptr_t, int x1, int y1,
                      int x2, int y2, int x, int y) {
    return Graphics_D3D11_DrawTarget_CopyToGraph(destination, source, win::RECT{x1, y1, x2, y2}, x, y);
}

int LockTargetRect(const win::RECT* rect, BaseImage* out, HANDLE_ID, GRAPH_ENTRY* entry, int surface, int, int) {
    return Graphics_D3D11_DrawTarget_Lock(rect, out, entry, surface < 0 ? 0 : surface);
}

int UnlockTarget() { return Graphics_D3D11_DrawTarget_Unlock(); }

int ClearTarget(const win::RECT*) { return Graphics_D3D11_Screen_ClearTargets(); }

int PresentFrame() { return Graphics_D3D11_PresentFrame(); }

int CreateSubBackBuffer() { return Window_IsWindowed() ? 0 : Graphics_D3D11_SubBackBuffer_Create(); }

// Direct3D 11 keeps no texture or surface pools (every texture is made for its picture and
// released with it), so there is nothing to release, idle or not.
int ReleasePools() { return 0; }
int ReleaseIdlePools() { return 0; }

// Direct3D 11 has no dialog-box mode: the graphics core's dispatcher always calls the Direct3D 9
// operation, which does nothing without a Direct3D 9 device.
int SetDialogBoxMode(int) { return 0; }

int EnableLight(int index, int flag) { return Graphics_D3D11_StateCache_LightEnable(index, flag); }

int SetLight(int index, const LIGHT_PARAMS* light) {
    return light ? Graphics_D3D11_StateCache_SetLight(index, *light) : -1;
}

int SetLighting(int flag) { return Graphics_D3D11_StateCache_SetLighting(flag); }

int SetFogColor(uint32_t color) { return Graphics_D3D11_StateCache_SetAmbient(color & 0xFFFFFF); }

int SetFogRange(float start, float end) { return Graphics_D3D11_StateCache_SetFogRange(start, end); }

int SetTextureFilter(int mode) { return Graphics_D3D11_StateCache_SetSamplerFilterMode(mode); }

int SetViewMatrix(const MAT44F* matrix) { return matrix ? Graphics_D3D11_StateCache_SetViewMatrix(*matrix) : -1; }

int SetWorldMatrix(const MAT44F* matrix) { return matrix ? Graphics_D3D11_StateCache_SetWorldMatrix(*matrix) : -1; }

int SetProjectionTransform(const MAT44F*) { return Graphics_D3D11_StateCache_SetProjectionMatrix(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Thin branches

int Graphics_D3D11_SetFogEnable(int flag) {
    if (!Ready()) return 0;
    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    if (c.fogOn == flag && !c.force) return 0;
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
    if (o && o->texture && o->shaderView) {
        Graphics_D3D11_DrawMode_SetBlendTexture(o->texture, o->shaderView, piece->textureWidth, piece->textureHeight);
        Graphics_D3D11_DrawMode_SetBlendTextureParams(kind, parameters);
        return 0;
    }
    g_Graphics.blendGraph = -1;
    if (g_D3D11DrawMode.blendTexture || g_D3D11StateCache.force) {
        Graphics_Device_FlushVertices(0);
        g_D3D11DrawMode.blendTexture = nullptr;
        g_D3D11DrawMode.blendTextureView = nullptr;
        g_D3D11DrawMode.drawModeChanged = 1;
    }
    return 0;
}

int Graphics_D3D11_SetDrawArea(int x1, int y1, int x2, int y2) {
    if (!Ready() || x1 >= x2 || y1 >= y2) return 0;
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
    for (int i = 1; i < D3D11_RENDER_TARGET_SLOTS; ++i) others = others || g_D3D11StateCache.targetView[i] != nullptr;
    int value = 0;
    const HANDLE_ID target = g_Graphics.drawTargets[0];
    if (!others && target >= 0) {
        GRAPH_ENTRY* graph = Graphics_GetGraphEntry(target, 0);
        if (graph && graph->image && graph->image->request.hardware && graph->image->request.alpha) value = 1;
    }
    if (value != g_Graphics.targetHasAlpha) {
        g_Graphics.targetHasAlpha = value;
        g_D3D11DrawMode.drawModeChanged = 1;
        g_Graphics.drawSettingsChanged = 1;
    }
    return 0;
}

int Graphics_D3D11_OnDrawTargetChanged(HANDLE_ID target) {
    if (target == SCREEN_FRONT && GetEngineWindowHandle())
        win::SetTimer(GetEngineWindowHandle(), FRONT_SCREEN_REDRAW_TIMER_ID, FRONT_SCREEN_REDRAW_PERIOD_MS,
                      Graphics_FrontScreenRedrawTimer_Proc);
    return 0;
}

int Graphics_D3D11_Buffer_Write(BUFFER_ENTRY* entry, int first, const void* source, int count) {
    if (!Ready() || !entry || !entry->rendererBuffer || !source || first < 0 || count <= 0) return 0;
    const win::D3D11_BOX box{static_cast<win::UINT>(entry->elementSize * first), 0, 0,
                             static_cast<win::UINT>(entry->elementSize * (first + count)), 1, 1};
    D3D11Api_Context_UpdateSubresource(static_cast<win::ID3D11Buffer*>(entry->rendererBuffer), 0, &box, source, 0, 0);
    return 0;
}

int Graphics_D3D11_Buffer_Release(BUFFER_ENTRY* entry) {
    if (!entry || !entry->rendererBuffer) return 0;
    D3D11Api_Buffer_Release(static_cast<win::ID3D11Buffer*>(entry->rendererBuffer));
    entry->rendererBuffer = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Draw-target selection

int Graphics_D3D11_SetRenderTarget(HANDLE_ID target, int oldSurface, GRAPH_ENTRY* graph, GRAPH_ENTRY* oldGraph,
                                   SHADOWMAP_ENTRY* shadow, SHADOWMAP_ENTRY*) {
    if (!Ready()) return 0;
    Graphics_Device_FlushVertices(0);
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
        if (o && o->multisampleTexture)
            Graphics_D3D11_Texture_ResolveMultisample(o, oldSurface, Graphics_D3D11_Texture_ImageFormat(oldGraph->image));
    }
    win::ID3D11Texture2D* texture = nullptr;
    win::ID3D11RenderTargetView* view = nullptr;
    if (graph) {
        const D3D11_TEXTURE_OBJECTS* o = FirstPiece(graph);
        const int surface = g_Graphics.targetSurfaces[0];
        if (o && surface >= 0 && surface < 6) {
            texture = o->multisampleTexture ? o->multisampleTexture : o->texture;
            view = o->targetViews[surface];
        }
    } else if (D3D11_SHADOWMAP_OBJECTS* o = Graphics_D3D11_ShadowMap_Objects(shadow)) {
        texture = o->colorTexture;
        view = o->targetView;
    } else if (target == SCREEN_BACK || target == SCREEN_FRONT || target == SCREEN_WORK) {
        if (g_D3D11SubBackBuffer.texture) {
            texture = g_D3D11SubBackBuffer.texture;
            view = g_D3D11SubBackBuffer.targetView;
        } else {
            texture = g_D3D11SwapChains[0].buffer;
            view = g_D3D11SwapChains[0].targetView;
        }
    }
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, 0);
    Graphics_Device_ApplyDepthBuffer();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The back-end table

void Graphics_D3D11_Backend_InstallDeviceOperations(GRAPHICS_BACKEND* b) {
    if (!b) return;
    b->textureRecordSize = sizeof(D3D11_TEXTURE_OBJECTS);
    b->Device_IsReady = IsReady;
    b->Device_CheckLost = Nothing;
    b->Device_FinishStartUp = Graphics_D3D11_Screen_ReapplyAndClear;
    b->Device_CheckDepthGraph = CheckDepthGraph;
    b->Device_CopyMovieYuvSurface = CopyMovieYuvSurface;
    b->Device_CreateImageTextures = Graphics_D3D11_Texture_CreateImageTextures;
    b->Device_ReleaseImageTextures = Graphics_D3D11_Texture_ReleaseImageTextures;
    b->Device_CheckTransferConversion = Graphics_D3D11_Texture_CheckTransferConversion;
    b->Device_TransferImage = TransferImage;
    b->Device_CopyTargetToGraph = CopyTargetToGraph;
    b->Device_ReadTargetPixel = Graphics_D3D11_ReadTargetPixel;
    b->Device_LockTargetRect = LockTargetRect;
    b->Device_UnlockTarget = UnlockTarget;
    b->Device_ClearTarget = ClearTarget;
    b->Device_PresentFrame = PresentFrame;
    b->Device_SetRenderTarget = Graphics_D3D11_SetRenderTarget;
    b->Device_UpdateTargetAlphaFlag = Graphics_D3D11_UpdateTargetAlphaFlag;
    b->Device_SetTextureFilter = SetTextureFilter;
    b->Device_SetDrawArea = Graphics_D3D11_SetDrawArea;
    b->Device_SetBlendGraph = Graphics_D3D11_SetBlendGraph;
    b->Device_SetProjectionTransform = SetProjectionTransform;
    b->Device_SetViewMatrix = SetViewMatrix;
    b->Device_SetWorldMatrix = SetWorldMatrix;
    b->Device_SetLighting = SetLighting;
    b->Device_EnableLight = EnableLight;
    b->Device_SetLight = SetLight;
    b->Device_SetFogEnable = Graphics_D3D11_SetFogEnable;
    b->Device_SetFogMode = Graphics_D3D11_SetFogMode;
    b->Device_SetFogColor = SetFogColor;
    b->Device_SetFogRange = SetFogRange;
    b->Device_WriteVertexBuffer = Graphics_D3D11_Buffer_Write;
    b->Device_WriteIndexBuffer = Graphics_D3D11_Buffer_Write;
    b->Device_ReleaseBuffer = Graphics_D3D11_Buffer_Release;
    b->OnDrawTargetChanged = Graphics_D3D11_OnDrawTargetChanged;
    b->CreateSubBackBuffer = CreateSubBackBuffer;
    b->Terminate = Graphics_D3D11_Shutdown;
    b->ReleasePools = ReleasePools;
    b->ReleaseIdlePools = ReleaseIdlePools;
    b->SetDialogBoxMode = SetDialogBoxMode;
    Graphics_D3D11_Backend_InstallHandleOperations(b);
}

}  // namespace Kovra
