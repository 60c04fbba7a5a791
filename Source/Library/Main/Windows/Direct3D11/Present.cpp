// The Direct3D 11 renderer's presentation: the sub back buffer, the simple-transfer blit (one
// textured quad sent straight through the device, the state cache's state put back after it),
// swap-chain resizing, the frame presentation with its scaling and cut, and the clearing of the
// draw targets. Layered windows, the inactive-window picture and the toolbar do not exist on
// this platform, so their steps are absent.
#include "Main/Windows/Direct3D11/Present.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Handle/Handle.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/DeviceLoss.h"
#include "Main/Windows/Direct3D11/Shaders.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"
#include "Main/Windows/Direct3D11/VertexTypes.h"
#include "Main/Windows/Window.h"

#include <algorithm>
#include <cfloat>

namespace Kovra {

// Brings the finished picture to the window. Once a sub back buffer exists, drawing goes there,
// and Graphics_D3D11_PresentFrame moves the picture to the swap chain's buffer by a copy when size
// and format match and by a scaled quad otherwise; without one, the swap chain's buffer is shown
// as drawn. Graphics_D3D11_SimpleTransfer_Initialize has to run before the blit, which returns -1
// while a state object is missing. The blit goes past g_D3D11StateCache and then sends the cached
// state again, so the cache and the device stay in step.
D3D11_SUB_BACK_BUFFER g_D3D11SubBackBuffer = {};
D3D11_SIMPLE_TRANSFER g_D3D11SimpleTransfer = {};

namespace {

using namespace win;

// Direct3D 11's numbers.
constexpr UINT BLEND_ZERO = 1, BLEND_ONE = 2, BLEND_SRC_ALPHA = 5, BLEND_INV_SRC_ALPHA = 6, BLEND_OP_ADD = 1;
constexpr UINT FILL_SOLID = 3, CULL_BACK = 3, ADDRESS_CLAMP = 3, COMPARISON_ALWAYS = 8, STENCIL_KEEP = 1;
constexpr UINT TOPOLOGY_TRIANGLE_STRIP = 5;

// A position in clip space, then the texture coordinates in the first and in the second source;
// the last pair is zero when there is no second source.
struct TRANSFER_VERTEX {
    float x, y, u, v, u2, v2;
};
// Six floats of four bytes: the blit passes this size as its stride, and the input layout has to
// agree with it.
static_assert(sizeof(TRANSFER_VERTEX) == 24);

// The screen's sample settings for a new target (count 1 below two samples or below level 10_0).
void ScreenSamples(int* count, int* quality) {
    *count = 1;
    *quality = 0;
    if (g_Graphics.screenMultisampleCount >= 2 && g_D3D11.featureLevel >= static_cast<int>(D3D_FEATURE_LEVEL_10_0)) {
        *count = g_Graphics.screenMultisampleCount;
        *quality = g_Graphics.screenMultisampleQuality;
        // Count and quality go in by pointer so that the wrapper can adjust them. The format is
        // the one the sub back buffer is made with, so the two have to change together.
        D3D11Api_Device_FitMultiSampleParams(DXGI_FORMAT_R8G8B8A8_UNORM, count, quality, 0);
    }
}

D3D11_SAMPLER_DESC TransferSampler(UINT filter) {
    D3D11_SAMPLER_DESC desc{};
    desc.Filter = filter;
    // Clamping keeps a filtered read at the picture's border from wrapping round to the opposite
    // edge.
    desc.AddressU = desc.AddressV = desc.AddressW = ADDRESS_CLAMP;
    desc.MaxAnisotropy = 16;
    desc.ComparisonFunc = COMPARISON_ALWAYS;
    desc.MinLOD = -FLT_MAX;
    desc.MaxLOD = FLT_MAX;
    return desc;
}

D3D11_BLEND_DESC TransferBlend(bool alpha) {
    D3D11_BLEND_DESC desc{};
    // Blending is off here, so the source replaces the destination in all four channels.
    // IndependentBlendEnable stays FALSE, which makes entry 0 count for every target; the others
    // just hold valid values.
    for (D3D11_RENDER_TARGET_BLEND_DESC& target : desc.RenderTarget)
        target = {FALSE, BLEND_ONE, BLEND_ZERO, BLEND_OP_ADD, BLEND_ONE, BLEND_ZERO, BLEND_OP_ADD, 0xF};
    // The result is source * a + destination * (1 - a), for the alpha channel too: with a = 0.5
    // over an alpha of 1 it gives 0.25 + 0.5 = 0.75.
    if (alpha)
        desc.RenderTarget[0] = {TRUE,           BLEND_SRC_ALPHA,     BLEND_INV_SRC_ALPHA, BLEND_OP_ADD, BLEND_SRC_ALPHA,
                                BLEND_INV_SRC_ALPHA, BLEND_OP_ADD, 0xF};
    return desc;
}

// The client rectangle the presentation slot shows in.
RECT ClientRect(int slot) {
    if (slot == 0) return g_Window.clientRect;
    // If the query fails the rectangle stays empty, and the presentation then treats the window
    // like one without a client area.
    RECT client{};
    GetClientRect(g_D3D11SwapChains[slot].desc.OutputWindow, &client);
    return client;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Simple transfer

int Graphics_D3D11_SimpleTransfer_Initialize() {
    D3D11_SIMPLE_TRANSFER& t = g_D3D11SimpleTransfer;
    Log_Text_Write(u"画像の単純転送処理の初期化... ");
    // Objects that exist are skipped, so a call after a failure carries on with the missing ones.
    // A failed pointer is set back to null because null is the mark for missing.
    if (!t.copyBlend) {
        const D3D11_BLEND_DESC desc = TransferBlend(false);
        if (D3D11Api_Device_CreateBlendState(&desc, &t.copyBlend) != S_OK) {
            t.copyBlend = nullptr;
            Log_Text_Write(u"単純転送用の ID3D11BlendState の作成に失敗しました\n");
            return -1;
        }
    }
    if (!t.alphaBlend) {
        const D3D11_BLEND_DESC desc = TransferBlend(true);
        if (D3D11Api_Device_CreateBlendState(&desc, &t.alphaBlend) != S_OK) {
            t.alphaBlend = nullptr;
            Log_Text_Write(u"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n");
            return -1;
        }
    }
    if (!t.pointSampler) {
        const D3D11_SAMPLER_DESC desc = TransferSampler(D3D11_FILTER_MIN_MAG_MIP_POINT);
        if (D3D11Api_Device_CreateSamplerState(&desc, &t.pointSampler) != S_OK) {
            t.pointSampler = nullptr;
            Log_Text_Write(u"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n");
            return -1;
        }
    }
    if (!t.linearSampler) {
        const D3D11_SAMPLER_DESC desc = TransferSampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR);
        if (D3D11Api_Device_CreateSamplerState(&desc, &t.linearSampler) != S_OK) {
            t.linearSampler = nullptr;
            Log_Text_Write(u"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n");
            return -1;
        }
    }
    if (!t.rasterizer) {
        D3D11_RASTERIZER_DESC desc{};
        desc.FillMode = FILL_SOLID;
        // Back faces are culled, so the blit's quad has to run clockwise on the screen; a
        // destination rectangle mirrored in one direction would not be drawn.
        desc.CullMode = CULL_BACK;
        desc.DepthClipEnable = TRUE;
        if (D3D11Api_Device_CreateRasterizerState(&desc, &t.rasterizer) != S_OK) {
            t.rasterizer = nullptr;
            Log_Text_Write(u"単純転送用の ID3D11RasterizerState の作成に失敗しました\n");
            return -1;
        }
    }
    if (!t.depth) {
        D3D11_DEPTH_STENCIL_DESC desc{};
        // DepthEnable and StencilEnable stay FALSE from the zeroed description, so the quad
        // neither tests nor writes depth; the remaining fields only need valid values.
        desc.DepthFunc = COMPARISON_ALWAYS;
        desc.StencilReadMask = desc.StencilWriteMask = 0xFF;
        desc.FrontFace = desc.BackFace = {STENCIL_KEEP, STENCIL_KEEP, STENCIL_KEEP, COMPARISON_ALWAYS};
        if (D3D11Api_Device_CreateDepthStencilState(&desc, &t.depth) != S_OK) {
            t.depth = nullptr;
            Log_Text_Write(u"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n");
            return -1;
        }
    }
    Log_Text_Write(u"成功\n");
    return 0;
}

int Graphics_D3D11_SimpleTransfer_Terminate() {
    D3D11_SIMPLE_TRANSFER& t = g_D3D11SimpleTransfer;
    if (t.pointSampler) D3D11Api_SamplerState_Release(t.pointSampler);
    if (t.linearSampler) D3D11Api_SamplerState_Release(t.linearSampler);
    if (t.rasterizer) D3D11Api_RasterizerState_Release(t.rasterizer);
    if (t.depth) D3D11Api_DepthStencilState_Release(t.depth);
    if (t.copyBlend) D3D11Api_BlendState_Release(t.copyBlend);
    if (t.alphaBlend) D3D11Api_BlendState_Release(t.alphaBlend);
    // Null pointers make a second call harmless and let the initialisation build everything again.
    t = {};
    return 0;
}

// Draws one quad from source to destination, both rectangles in pixels and null meaning the whole
// texture. Null shaders select the plain transfer shaders, and a second source is bound to slot 1
// for shaders that combine two pictures. Returns -1 before touching the device state if something
// is missing.
int Graphics_D3D11_SimpleTransfer_Blit(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                                       const RECT* sourceRect, ID3D11Texture2D* destination,
                                       ID3D11RenderTargetView* destinationView, const RECT* destinationRect, int filter,
                                       int alphaBlend, ID3D11VertexShader* vertexShader, ID3D11PixelShader* pixelShader,
                                       ID3D11Texture2D* second, ID3D11ShaderResourceView* secondView,
                                       const RECT* secondRect) {
    if (!D3D11Api_Device_Exists() || !source || !sourceView || !destination || !destinationView) return -1;
    const D3D11_SIMPLE_TRANSFER& t = g_D3D11SimpleTransfer;
    if (!t.pointSampler || !t.linearSampler || !t.rasterizer || !t.depth || !t.copyBlend || !t.alphaBlend) return -1;
    // Waiting vertices are drawn first, since they may belong to the source picture and the shared
    // vertex buffer is about to be overwritten.
    Graphics_Device_FlushVertices(0);
    D3D11_TEXTURE2D_DESC s{}, d{}, s2{};
    D3D11Api_Texture2D_GetDesc(source, &s);
    D3D11Api_Texture2D_GetDesc(destination, &d);
    if (second) D3D11Api_Texture2D_GetDesc(second, &s2);
    const RECT sr = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(s.Width), static_cast<LONG>(s.Height)};
    const RECT dr =
        destinationRect ? *destinationRect : RECT{0, 0, static_cast<LONG>(d.Width), static_cast<LONG>(d.Height)};
    RECT r2{};
    if (second) r2 = secondRect ? *secondRect : RECT{0, 0, static_cast<LONG>(s2.Width), static_cast<LONG>(s2.Height)};
    const float dw = static_cast<float>(d.Width), dh = static_cast<float>(d.Height);
    // Pixels become clip coordinates from -1 to 1: on a target 640 wide, 0 gives -1, 320 gives 0
    // and 640 gives 1.
    const float x1 = dr.left / dw * 2 - 1, x2 = dr.right / dw * 2 - 1;
    // The sign is turned because clip space points up while pixel rows count down: the top row
    // gives 1 and the bottom edge -1.
    const float y1 = -(dr.top / dh * 2 - 1), y2 = -(dr.bottom / dh * 2 - 1);
    const float sw = static_cast<float>(s.Width), sh = static_cast<float>(s.Height);
    // Texture coordinates are shares of the whole texture, so a 640 wide rectangle in a 1024 wide
    // texture ends at 0.625.
    const float u1 = sr.left / sw, u2 = sr.right / sw, v1 = sr.top / sh, v2 = sr.bottom / sh;
    float a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    if (second) {
        const float w2 = static_cast<float>(s2.Width), h2 = static_cast<float>(s2.Height);
        a1 = r2.left / w2;
        a2 = r2.right / w2;
        b1 = r2.top / h2;
        b2 = r2.bottom / h2;
    }
    // The order top left, top right, bottom left, bottom right forms two triangles as a strip, the
    // first of them clockwise.
    const TRANSFER_VERTEX vertices[4] = {
        {x1, y1, u1, v1, a1, b1}, {x2, y1, u2, v1, a2, b1}, {x1, y2, u1, v2, a1, b2}, {x2, y2, u2, v2, a2, b2}};
    // Reserving can replace the shared buffer, so its pointer is read only afterwards.
    if (Graphics_D3D11_GeneralBuffer_ReserveVertexBuffer(static_cast<int>(sizeof vertices)) != 0 ||
        !g_D3D11GeneralBuffers.vertexBuffer)
        return -1;
    ID3D11Buffer* buffer = g_D3D11GeneralBuffers.vertexBuffer;
    // For a buffer the box counts bytes: four vertices of 24 bytes fill the first 96 and leave the
    // rest alone.
    const D3D11_BOX box{0, 0, 0, sizeof vertices, 1, 1};
    D3D11Api_Context_UpdateSubresource(buffer, 0, &box, vertices, 0, 0);

    D3D11_DEVICE_STATE_CACHE& c = g_D3D11StateCache;
    // The target changes before the source is bound as a texture. The source may be the current
    // render target, and Direct3D 11 binds null in place of a view whose resource is still bound
    // for output.
    D3D11Api_Context_OMSetRenderTargets(1, &destinationView, nullptr);
    ID3D11ShaderResourceView* views[2] = {sourceView, secondView};
    D3D11Api_Context_PSSetShaderResources(0, second ? 2 : 1, views);
    // The viewport spans the whole destination, which is what the clip coordinates above were
    // worked out for.
    const D3D11_VIEWPORT viewport{0, 0, dw, dh, 0.0f, 1.0f};
    D3D11Api_Context_RSSetViewports(1, &viewport);
    // Filter 1 means linear; any other value takes the nearest pixel.
    ID3D11SamplerState* sampler = filter == 1 ? t.linearSampler : t.pointSampler;
    ID3D11SamplerState* samplers[2] = {sampler, sampler};
    D3D11Api_Context_PSSetSamplers(0, second ? 2 : 1, samplers);
    D3D11Api_Context_RSSetState(t.rasterizer);
    D3D11Api_Context_OMSetDepthStencilState(t.depth, 0);
    D3D11Api_Context_OMSetBlendState(alphaBlend ? t.alphaBlend : t.copyBlend, c.blendFactor, 0xFFFFFFFF);
    D3D11Api_Context_IASetPrimitiveTopology(TOPOLOGY_TRIANGLE_STRIP);
    D3D11Api_Context_IASetInputLayout(g_D3D11InputLayouts[D3D11_INPUT_LAYOUT_SIMPLE_TRANSFER]);
    D3D11Api_Context_VSSetShader(vertexShader ? vertexShader : g_D3D11Shaders.transferVertex, nullptr, 0);
    D3D11Api_Context_PSSetShader(pixelShader ? pixelShader : g_D3D11Shaders.transferPixel, nullptr, 0);
    const UINT stride = sizeof(TRANSFER_VERTEX), offset = 0;
    D3D11Api_Context_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    D3D11Api_Context_Draw(4, 0);

    // What the state cache believes the device holds, sent again.
    const UINT keptStride = c.vertexStride;
    // The calls above did not go through the cache, so its fields still describe the state from
    // before the blit. Leaving one of these lines out would let later drawing trust a state the
    // device no longer has.
    D3D11Api_Context_IASetVertexBuffers(0, 1, &c.vertexBuffer, &keptStride, &offset);
    D3D11Api_Context_PSSetShader(c.pixelShader, nullptr, 0);
    D3D11Api_Context_VSSetShader(c.vertexShader, nullptr, 0);
    D3D11Api_Context_IASetInputLayout(c.inputLayout);
    D3D11Api_Context_IASetPrimitiveTopology(c.topology);
    D3D11Api_Context_OMSetBlendState(c.blend, c.blendFactor, 0xFFFFFFFF);
    D3D11Api_Context_OMSetDepthStencilState(c.depth, 0);
    D3D11Api_Context_RSSetState(c.rasterizer);
    // Just the slots used above are restored: slot 0, and slot 1 if there was a second source.
    D3D11Api_Context_PSSetSamplers(0, second ? 2 : 1, c.sampler);
    // The targets come back before the shader resources. A cached resource may belong to the
    // destination, which can be bound for reading only once it is no longer a target.
    Graphics_D3D11_StateCache_BindRenderTargets();
    D3D11Api_Context_RSSetViewports(1, &c.viewport);
    D3D11Api_Context_PSSetShaderResources(0, second ? 2 : 1, c.psResources);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Sub back buffer

int Graphics_D3D11_SubBackBuffer_Release() {
    D3D11_SUB_BACK_BUFFER& b = g_D3D11SubBackBuffer;
    // The shader view is unbound as part of its release, so no texture slot goes on using it.
    if (b.shaderView) Graphics_D3D11_ShaderResourceView_UnbindAndRelease(b.shaderView);
    if (b.targetView) D3D11Api_RenderTargetView_Release(b.targetView);
    if (b.texture) D3D11Api_Texture2D_Release(b.texture);
    b = {};
    return 0;
}

int Graphics_D3D11_SubBackBuffer_Create() {
    D3D11_SUB_BACK_BUFFER& b = g_D3D11SubBackBuffer;
    // An existing buffer is kept as it is, which lets the presentation call this freely; a new
    // screen size needs a release first.
    if (b.texture) return 0;
    if (!D3D11Api_Device_Exists()) return -1;
    Graphics_Device_FlushVertices(0);
    const int width = g_Graphics.screenWidth, height = g_Graphics.screenHeight;
    int samples, quality;
    ScreenSamples(&samples, &quality);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    // The sample settings decide the view dimensions below; a multisampled texture needs the 2DMS
    // kind for both of its views.
    desc.SampleDesc = {static_cast<UINT>(samples), static_cast<UINT>(quality)};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    const int format = static_cast<int>(desc.Format);
    // A failure releases what was made, so that a later call starts again.
    if (D3D11Api_Device_CreateTexture2D(&desc, nullptr, &b.texture) != S_OK) {
        b = {};
        Log_Format_Write(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n", format,
                         width, height);
        return -1;
    }
    D3D11_RENDER_TARGET_VIEW_DESC target{};
    target.Format = desc.Format;
    target.ViewDimension = samples > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    if (D3D11Api_Device_CreateRenderTargetView(b.texture, &target, &b.targetView) != S_OK) {
        b.targetView = nullptr;
        // The release works on a partly built buffer, because it tests each pointer and then
        // clears the record.
        Graphics_D3D11_SubBackBuffer_Release();
        Log_Format_Write(u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                         format, width, height);
        return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = desc.Format;
    view.ViewDimension = samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
    view.MipLevels = 1;
    if (D3D11Api_Device_CreateShaderResourceView(b.texture, &view, &b.shaderView) != S_OK) {
        b.shaderView = nullptr;
        Graphics_D3D11_SubBackBuffer_Release();
        Log_Format_Write(u"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                         format, width, height);
        return -1;
    }
    b.width = width;
    b.height = height;
    D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[0];
    if (slot.buffer && slot.shaderView && slot.targetView) {
        // The common part is carried over unscaled: with an 800x600 swap-chain buffer and a
        // 640x480 screen, the rectangle is 640x480.
        const RECT rect{0, 0, static_cast<LONG>(std::min<UINT>(slot.bufferDesc.Width, desc.Width)),
                        static_cast<LONG>(std::min<UINT>(slot.bufferDesc.Height, desc.Height))};
        // What has been drawn so far sits in the swap chain's buffer, so it is moved over and the
        // frame goes on without a gap.
        Graphics_D3D11_SimpleTransfer_Blit(slot.buffer, slot.shaderView, &rect, b.texture, b.targetView, &rect, 0, 0,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
        // The old picture would otherwise remain around a destination that does not fill the
        // window.
        const float black[4] = {0, 0, 0, 0};
        D3D11Api_Context_ClearRenderTargetView(slot.targetView, black);
    }
    // The previous force value is put back afterwards, since the caller may be inside a forced
    // update of its own.
    const int force = g_D3D11StateCache.force;
    g_D3D11StateCache.force = 1;
    Graphics_D3D11_StateCache_SetRenderTarget(b.texture, b.targetView, 0);
    g_D3D11StateCache.force = force;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Swap chains

int Graphics_D3D11_SwapChain_Resize(int index, int width, int height) {
    if (index < 0 || index >= D3D11_SWAPCHAIN_SLOTS || !g_D3D11SwapChains[index].swapChain) return -1;
    D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[index];
    int bound = -1;
    // Finds the first render-target slot that holds this buffer, so that the binding can be
    // renewed after the resize.
    for (int i = 0; i < D3D11_RENDER_TARGET_SLOTS && bound < 0; ++i)
        if (slot.buffer && g_D3D11StateCache.targetTexture[i] == slot.buffer) bound = i;
    // ResizeBuffers fails while references to the buffers remain, so the binding, both views and
    // the texture go first.
    if (bound >= 0) Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, bound);
    if (slot.shaderView) Graphics_D3D11_ShaderResourceView_UnbindAndRelease(slot.shaderView);
    if (slot.targetView) D3D11Api_RenderTargetView_Release(slot.targetView);
    if (slot.buffer) D3D11Api_Texture2D_Release(slot.buffer);
    slot.shaderView = nullptr;
    slot.targetView = nullptr;
    slot.buffer = nullptr;
    if (DXGIApi_SwapChain_ResizeBuffers(slot.swapChain, 2, static_cast<UINT>(width), static_cast<UINT>(height),
                                        DXGI_FORMAT_R8G8B8A8_UNORM, 0) != S_OK) {
        Log_Text_Write(u"バックバッファのサイズ変更に失敗しました\n");
        return -1;
    }
    // The buffer and its views were cleared above and have to be fetched anew before the slot can
    // be bound again.
    if (Graphics_D3D11_SwapChain_GetBufferViews(index) != 0) return -1;
    if (bound >= 0) Graphics_D3D11_StateCache_SetRenderTarget(slot.buffer, slot.targetView, bound);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Presentation

namespace {
// True when `source` covers the whole of texture `from` and `destination` the whole of texture
// `to`, both single-sampled, of one size and one format: the transfer is then a plain copy.
bool SameWholePicture(ID3D11Texture2D* from, const RECT& source, ID3D11Texture2D* to, const RECT& destination) {
    D3D11_TEXTURE2D_DESC f{}, t{};
    D3D11Api_Texture2D_GetDesc(from, &f);
    D3D11Api_Texture2D_GetDesc(to, &t);
    const RECT whole{0, 0, static_cast<LONG>(f.Width), static_cast<LONG>(f.Height)};
    auto same = [](const RECT& a, const RECT& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    // CopyResource needs equal size, format and sample count, and it copies whole textures, so the
    // rectangles must cover everything as well.
    return f.Width == t.Width && f.Height == t.Height && f.Format == t.Format && f.SampleDesc.Count == 1 &&
           t.SampleDesc.Count == 1 && same(source, whole) && same(destination, whole);
}
}  // namespace

int Graphics_D3D11_PresentFrame() {
    if (!D3D11Api_Device_Exists()) return -1;
    const int windowed = Window_IsWindowed();
    // Full-screen scaling needs a picture separate from the swap chain's buffer; without the sub
    // back buffer there would be no source to scale.
    if (!windowed && g_Graphics.scalingMode != 0 && Graphics_D3D11_SubBackBuffer_Create() != 0) return -1;
    const int index = g_D3D11.presentSlot;
    if (index < 0 || index >= D3D11_SWAPCHAIN_SLOTS) return -1;
    D3D11_SWAPCHAIN_ENTRY& slot = g_D3D11SwapChains[index];
    const RECT client = ClientRect(index);
    const int clientW = client.right - client.left, clientH = client.bottom - client.top;
    // A minimised window has no client area: its buffers keep their size.
    if (slot.swapChain && clientW > 0 && clientH > 0 &&
        (static_cast<UINT>(clientW) != slot.bufferDesc.Width || static_cast<UINT>(clientH) != slot.bufferDesc.Height)) {
        // This comes before the resize because the resize throws away the swap chain's buffers,
        // and with them a picture drawn there directly.
        if (Graphics_D3D11_SubBackBuffer_Create() != 0) return -1;
        if (Graphics_D3D11_SwapChain_Resize(index, clientW, clientH) != 0) return -1;
    }
    // Without a sub back buffer the picture is already in the swap chain's buffer and needs no
    // transfer.
    if (g_D3D11SubBackBuffer.texture && slot.buffer) {
        RECT source{0, 0, g_Graphics.screenWidth, g_Graphics.screenHeight};
        RECT destination = source;
        if (!windowed) {
            if (g_Graphics.scalingMode == 1 || g_Graphics.scalingMode == 2) {
                // The letterbox is brought up to date before it is read. In other scaling modes
                // the destination stays at the picture's own size.
                Graphics_UpdateFullScreenViewRect();
                destination = g_Graphics.letterbox;
            }
        } else if (index != 0) {
            double scaleX = 1, scaleY = 1;
            Window_GetDisplayScale(&scaleX, &scaleY);
            destination = RECT{0, 0, static_cast<LONG>(g_Graphics.screenWidth * scaleX),
                               static_cast<LONG>(g_Graphics.screenHeight * scaleY)};
        } else if (Graphics_Is320x240Doubling()) {
            // In this mode only the upper left quarter of a 640x480 picture is used, and it is
            // shown at twice its size.
            source = RECT{0, 0, 320, 240};
            destination = RECT{0, 0, 640, 480};
        } else {
            double scaleX = 1, scaleY = 1;
            Window_GetDisplayScale(&scaleX, &scaleY);
            destination = RECT{0, 0, static_cast<LONG>(g_Graphics.screenWidth * scaleX),
                               static_cast<LONG>(g_Graphics.screenHeight * scaleY)};
        }
        // Past the buffer the picture is cut, not squeezed: the source loses the same share.
        const LONG bufferW = static_cast<LONG>(slot.bufferDesc.Width), bufferH = static_cast<LONG>(slot.bufferDesc.Height);
        if (destination.right > bufferW && destination.right > 0) {
            // A 640 wide picture scaled to 960 on a buffer 800 wide loses 160 * 640 / 960 = 106
            // source columns, leaving 534. The 64-bit product keeps large sizes from overflowing.
            source.right -= static_cast<LONG>(static_cast<int64_t>(destination.right - bufferW) * source.right /
                                              destination.right);
            destination.right = bufferW;
        }
        if (destination.bottom > bufferH && destination.bottom > 0) {
            // The same cut downwards: 480 rows scaled to 720 on 600 rows lose 120 * 480 / 720 =
            // 80, leaving 400.
            source.bottom -= static_cast<LONG>(static_cast<int64_t>(destination.bottom - bufferH) * source.bottom /
                                               destination.bottom);
            destination.bottom = bufferH;
        }
        if (SameWholePicture(g_D3D11SubBackBuffer.texture, source, slot.buffer, destination)) {
            // The picture unscaled onto a buffer of its size and format: a copy, not a draw.
            Graphics_Device_FlushVertices(0);
            D3D11Api_Context_CopyResource(slot.buffer, g_D3D11SubBackBuffer.texture);
        } else {
            // Filter 1 asks for linear sampling, as the picture may be scaled here.
            Graphics_D3D11_SimpleTransfer_Blit(g_D3D11SubBackBuffer.texture, g_D3D11SubBackBuffer.shaderView, &source,
                                               slot.buffer, slot.targetView, &destination, 1, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
        }
    }
    // Without a transfer nothing above has sent the last vertices, so they are flushed before the
    // picture is shown.
    Graphics_Device_FlushVertices(0);
    if (!slot.swapChain) return 0;
    const int wait = g_Graphics.noVSyncWait ? 0 : 1;
    if (g_Window.minimised) {
        // Nothing is presented while minimised; waiting for the vertical blank keeps the caller's
        // loop at the display's pace instead of running free.
        if (wait && slot.output) DXGIApi_Output_WaitForVBlank(slot.output);
        return 0;
    }
    // Only negative results count as failures, so a status such as an occluded window still
    // returns 0.
    return DXGIApi_SwapChain_Present(slot.swapChain, static_cast<UINT>(wait), 0) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Clearing

int Graphics_D3D11_Screen_ClearTargets(const win::RECT* rect) {
    if (!D3D11Api_Device_Exists()) return 0;
    // Colour parts from 0 to 255 become 0 to 1, and alpha is cleared to 0.
    const float color[4] = {g_Graphics.backgroundRed / 255.0f, g_Graphics.backgroundGreen / 255.0f,
                            g_Graphics.backgroundBlue / 255.0f, 0.0f};
    // A rectangle is clipped to the draw target; one that takes in all of it clears as null does.
    RECT area{};
    if (rect) {
        // On a 640x480 target, (-10, -10, 100, 100) becomes (0, 0, 100, 100), while (-5, -5, 700,
        // 500) becomes the whole target.
        area = RECT{std::max<LONG>(rect->left, 0), std::max<LONG>(rect->top, 0),
                    std::min<LONG>(rect->right, g_Graphics.targetWidth), std::min<LONG>(rect->bottom, g_Graphics.targetHeight)};
        // A rectangle outside the target ends the call here, so the depth buffer is left alone
        // too.
        if (area.left >= area.right || area.top >= area.bottom) return 0;
        if (area.left == 0 && area.top == 0 && area.right == g_Graphics.targetWidth && area.bottom == g_Graphics.targetHeight)
            rect = nullptr;
    }
    const int count = g_Graphics.renderTargetCount < GRAPHICS_RENDER_TARGET_SLOTS ? g_Graphics.renderTargetCount
                                                                                  : GRAPHICS_RENDER_TARGET_SLOTS;
    for (int i = 0; i < count; ++i) {
        const HANDLE_ID target = g_Graphics.drawTargets[i];
        // Neither 0 nor -1 names a target, and -1 is what an emptied slot holds.
        if (target == 0 || target == -1) continue;
        Graphics_Device_FlushVertices(0);
        ID3D11RenderTargetView* view = nullptr;
        if (target >= 0 && Handle_TypeOf(target) == HTYPE_SHADOWMAP) {
            continue;  // no shadow map is ever made under this renderer
        } else if (GRAPH_ENTRY* graph = Graphics_GetGraphEntry(target, 0)) {
            GRAPH_IMAGE* image = graph->image;
            const int surface = g_Graphics.targetSurfaces[i];
            // A graph that fails these tests leaves the view null, and its slot is skipped without
            // an error.
            if (image && image->request.hardware && image->pieceCount > 0 && surface >= 0 && surface < 6) {
                const auto* o = static_cast<const D3D11_TEXTURE_OBJECTS*>(image->pieces[0].textureObjects);
                if (o) view = o->targetViews[surface];
            }
        } else {
            // What is not a graph stands for the screen: the sub back buffer once it exists, else
            // the swap chain's own buffer, which is the one drawing goes to.
            view = g_D3D11SubBackBuffer.targetView ? g_D3D11SubBackBuffer.targetView : g_D3D11SwapChains[0].targetView;
        }
        if (view && rect) D3D11Api_Context_ClearView(view, color, &area, 1);
        else if (view) D3D11Api_Context_ClearRenderTargetView(view, color);
    }
    // The depth view comes from the cache, so the one bound now is cleared, whichever target it
    // belongs to.
    if (g_D3D11StateCache.depthView && rect) {
        const float depth[4] = {1.0f, 0.0f, 0.0f, 0.0f};
        D3D11Api_Context_ClearView(g_D3D11StateCache.depthView, depth, &area, 1);
    } else if (g_D3D11StateCache.depthView) {
        // Depth goes to 1.0, the far end; with this flag alone the stencil part keeps its
        // contents.
        D3D11Api_Context_ClearDepthStencilView(g_D3D11StateCache.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    }
    return 0;
}

int Graphics_D3D11_Screen_ReapplyAndClear() {
    // The state is sent again first, because the clearing takes its depth view from the state
    // cache.
    Graphics_D3D11_StateCache_ReapplyAll();
    Graphics_D3D11_Screen_ClearTargets(nullptr);
    return 0;
}

}  // namespace Kovra
