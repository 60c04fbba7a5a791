// The mask screen and mask image on the Direct3D 11 device.
#include "Main/Windows/Direct3D11/Mask.h"

#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Mask/Mask.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/SystemServices.h"

namespace Kovra {

using namespace win;

// Draws through a mask in three steps: the real target's picture is copied into a mask screen,
// drawing goes to that screen while the mask is on, and the result is written back to the target
// through the mask shader. The copy records the real target in g_D3D11Mask and the composition
// writes to that recorded target, so the copy has to come first. A change of size runs as detach,
// create, then the copy from the old screen, which waits in the old fields in between. The
// transfers go through Graphics_D3D11_SimpleTransfer_Blit.
D3D11_MASK_OBJECTS g_D3D11Mask;

namespace {

// Rounds up by doubling from 1: 640 gives 1024, 512 stays 512, and zero or less gives 1. The bound
// of 1 << 30 keeps the shift from overflowing an int.
int PowerOfTwo(int value) {
    int e = 1;
    while (e < value && e < (1 << 30)) e <<= 1;
    return e;
}

// The screen is tested as well, so after a failed creation drawing falls back to the real target.
bool MaskOn() { return g_Mask.effective && g_D3D11Mask.screen; }

void UploadMask(int width, int height) {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    if (!m.image || !g_Mask.buffer || width <= 0 || height <= 0) return;
    // The texture is usually larger than the mask, for example 1024x512 for 640x480. The box
    // limits the write to the top left part, and so also limits how much of the buffer is read.
    const D3D11_BOX box{0, 0, 0, static_cast<UINT>(width), static_cast<UINT>(height), 1};
    D3D11Api_Context_UpdateSubresource_AnyThread(m.image, 0, &box, g_Mask.buffer, static_cast<UINT>(g_Mask.pitch), 0, 0);
}

// The real draw target: the current draw screen's texture when it is a graph (its view of the
// current cube face), else the sub back buffer, else the swap chain's buffer 0.
void RealTarget(ID3D11Texture2D** texture, ID3D11ShaderResourceView** view, ID3D11RenderTargetView** target) {
    *texture = nullptr;
    *view = nullptr;
    *target = nullptr;
    if (GRAPH_ENTRY* graph = Graphics_GetGraphEntry(g_Graphics.drawTargets[0], 0)) {
        // Returning here leaves the three outputs null, which the callers pass on as an empty
        // target or test for.
        if (!graph->image || graph->image->pieceCount < 1) return;
        D3D11_TEXTURE_OBJECTS* o = Graphics_D3D11_Texture_PieceObjects(&graph->image->pieces[0]);
        if (!o) return;
        // A face outside 0 to 5 is read as face 0, the same rule as when the graph was bound.
        const int face = g_Graphics.targetSurfaces[0] >= 0 && g_Graphics.targetSurfaces[0] < 6 ? g_Graphics.targetSurfaces[0] : 0;
        *texture = o->texture;
        *view = o->shaderView;
        *target = o->targetViews[face];
    } else if (g_D3D11SubBackBuffer.texture) {
        *texture = g_D3D11SubBackBuffer.texture;
        *view = g_D3D11SubBackBuffer.shaderView;
        *target = g_D3D11SubBackBuffer.targetView;
    } else {
        *texture = g_D3D11SwapChains[0].buffer;
        *view = g_D3D11SwapChains[0].shaderView;
        *target = g_D3D11SwapChains[0].targetView;
    }
}

// The parameters are references to the caller's pointers, so the fields themselves become null and
// a second call does nothing.
void ReleaseScreenObjects(ID3D11RenderTargetView*& target, ID3D11ShaderResourceView*& view, ID3D11Texture2D*& texture) {
    if (target) D3D11Api_RenderTargetView_Release(target);
    if (view) Graphics_D3D11_ShaderResourceView_UnbindAndRelease(view);
    if (texture) D3D11Api_Texture2D_Release(texture);
    target = nullptr;
    view = nullptr;
    texture = nullptr;
}

}  // namespace

int Mask_D3D11_CreateScreenTextures(int width, int height) {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    // The mask screen is a render target in the screen's render-target format (the one the
    // start-up checks for the mask), the mask image one byte per pixel.
    if (!g_D3D11Formats.screenTarget)
        System_Fatal_ExitWithMessage(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
    if (!g_D3D11Formats.mask)
        System_Fatal_ExitWithMessage(u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
    // The rounded sizes are used for both textures, so one rectangle addresses the same pixels in
    // the mask screen and in the mask image.
    m.width = PowerOfTwo(width);
    m.height = PowerOfTwo(height);
    // The image and the screen are each made only when missing, so a call with both present
    // changes nothing but the stored size.
    if (!m.image) {
        const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(m.width), static_cast<UINT>(m.height), 1, 1, g_D3D11Formats.mask,
                                        {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
        if (D3D11Api_Device_CreateTexture2D_AnyThread(&desc, nullptr, &m.image, 0) != S_OK)
            System_Fatal_ExitWithMessage(u"マスクイメージ用テクスチャの作成に失敗しました");
        D3D11_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = g_D3D11Formats.mask;
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.MostDetailedMip = 0;
        view.MipLevels = 1;
        if (D3D11Api_Device_CreateShaderResourceView_AnyThread(m.image, &view, &m.imageView, 0) != S_OK)
            System_Fatal_ExitWithMessage(u"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました");
        // A new texture has undefined contents, so the current mask buffer is sent at once.
        UploadMask(g_Mask.width, g_Mask.height);
    }
    if (!m.screen) {
        const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(m.width), static_cast<UINT>(m.height), 1, 1,
                                        g_D3D11Formats.screenTarget, {1, 0}, D3D11_USAGE_DEFAULT,
                                        D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
        if (D3D11Api_Device_CreateTexture2D_AnyThread(&desc, nullptr, &m.screen, 0) != S_OK) {
            // Unlike the other failures here, this one returns -1 and leaves the screen null,
            // which turns MaskOn false.
            m.screen = nullptr;
            Log_Text_Write(u"マスク用スクリーンテクスチャの作成に失敗しました\n");
            return -1;
        }
        // A null description makes a view of the whole texture in its own format.
        if (D3D11Api_Device_CreateShaderResourceView_AnyThread(m.screen, nullptr, &m.screenView, 0) != S_OK)
            System_Fatal_ExitWithMessage(u"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました");
        D3D11_RENDER_TARGET_VIEW_DESC target{};
        target.Format = g_D3D11Formats.screenTarget;
        target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        target.MipSlice = 0;
        if (D3D11Api_Device_CreateRenderTargetView_AnyThread(m.screen, &target, &m.screenTarget, 0) != S_OK)
            System_Fatal_ExitWithMessage(u"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました");
    }
    return 0;
}

int Mask_D3D11_DetachScreen() {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    // A previous screen still waiting (a re-creation that failed) goes first.
    ReleaseScreenObjects(m.oldScreenTarget, m.oldScreenView, m.oldScreen);
    // The old screen changes owner without being released, because its picture is still to be
    // copied. The null fields then make the creation build a new one.
    m.oldScreen = m.screen;
    m.oldScreenView = m.screenView;
    m.oldScreenTarget = m.screenTarget;
    m.screen = nullptr;
    m.screenView = nullptr;
    m.screenTarget = nullptr;
    // The image needs no such keeping: its contents come from g_Mask.buffer and are uploaded
    // again.
    if (m.imageView) Graphics_D3D11_ShaderResourceView_UnbindAndRelease(m.imageView);
    if (m.image) D3D11Api_Texture2D_Release(m.image);
    m.imageView = nullptr;
    m.image = nullptr;
    return 0;
}

int Mask_D3D11_RecreateScreen_CopyOld(int oldWidth, int oldHeight) {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    UploadMask(oldWidth, oldHeight);
    if (m.oldScreen && m.oldScreenView && m.screen && m.screenTarget) {
        // The same rectangle on both sides copies pixel for pixel, even when the two textures
        // differ in size.
        const RECT area{0, 0, oldWidth, oldHeight};
        Graphics_D3D11_SimpleTransfer_Blit(m.oldScreen, m.oldScreenView, &area, m.screen, m.screenTarget, &area, 0, 0,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        // Slots that still point at the old screen are moved to the new one before the old one is
        // released below.
        for (int slot = 0; slot < D3D11_RENDER_TARGET_SLOTS; ++slot)
            if (g_D3D11StateCache.targetTexture[slot] == m.oldScreen)
                Graphics_D3D11_StateCache_SetRenderTarget(m.screen, m.screenTarget, slot);
    }
    // This runs even when nothing could be copied, so the old screen does not outlive this call.
    ReleaseScreenObjects(m.oldScreenTarget, m.oldScreenView, m.oldScreen);
    return 0;
}

int Mask_D3D11_ReleaseScreen() {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    ReleaseScreenObjects(m.screenTarget, m.screenView, m.screen);
    ReleaseScreenObjects(m.oldScreenTarget, m.oldScreenView, m.oldScreen);
    if (m.imageView) Graphics_D3D11_ShaderResourceView_UnbindAndRelease(m.imageView);
    if (m.image) D3D11Api_Texture2D_Release(m.image);
    // The target pointers are borrowed from the graph, the sub back buffer or the swap chain, so
    // they are forgotten here and not released.
    m = D3D11_MASK_OBJECTS{};
    return 0;
}

int Mask_D3D11_CopyTargetToScreen(const RECT* rect) {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    if (!MaskOn() || !rect) return 0;
    // The result is stored without a reference of its own, so the real target must stay alive
    // until the composition.
    RealTarget(&m.target, &m.targetView, &m.targetTarget);
    // The real target has to be readable by a shader; without a view there is nothing to copy
    // from.
    if (!m.target || !m.targetView) return 0;
    Graphics_D3D11_SimpleTransfer_Blit(m.target, m.targetView, rect, m.screen, m.screenTarget, rect, 0, 0, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    return 0;
}

int Mask_D3D11_CompositeToTarget(const RECT* rect) {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    if (!MaskOn() || !rect || !m.target || !m.targetTarget || !m.imageView) return 0;
    // The mask image goes in as the second source with the same rectangle, so the mask value at
    // (10, 20) meets the screen pixel at (10, 20).
    Graphics_D3D11_SimpleTransfer_Blit(m.screen, m.screenView, rect, m.target, m.targetTarget, rect, 0, 0, nullptr,
                                       g_D3D11Shaders.mask[0], m.image, m.imageView, rect);
    return 0;
}

int Mask_D3D11_SelectDrawTarget() {
    D3D11_MASK_OBJECTS& m = g_D3D11Mask;
    // Waiting vertices were meant for the old target and must be drawn before the switch.
    Graphics_Device_FlushVertices(0);
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    if (MaskOn()) {
        texture = m.screen;
        target = m.screenTarget;
    } else {
        RealTarget(&texture, &view, &target);
    }
    Graphics_D3D11_StateCache_SetRenderTarget(texture, target, 0);
    // The depth target depends on the draw target, so it is chosen again after the switch.
    Graphics_Device_ApplyDepthBuffer();
    g_D3D11StateCache.force = 1;
    // The viewport is set again from the draw area, since the new target may differ in size from
    // the old one; the mask screen, for one, is rounded up to powers of two.
    const RECT& area = g_Graphics.drawArea;
    Graphics_D3D11_StateCache_SetViewportRect(static_cast<float>(area.left), static_cast<float>(area.top),
                                              static_cast<float>(area.right), static_cast<float>(area.bottom));
    g_D3D11StateCache.force = 0;
    return 0;
}

}  // namespace Kovra
