// The state cache's bindings: viewport, render and depth targets, pixel-shader resources,
// constant-buffer slots, primitive topology, input layout, vertex buffer and vertex shader. Each
// is sent to the immediate context at once, and only when it differs from what was last sent.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/CBuffer.h"
#include "Main/Windows/Direct3D11/StateCache.h"

#include <cstring>

namespace Kovra {

namespace {

// The setters compare against this one shared record. While its force flag is set, a matching
// value no longer lets them return early.
D3D11_DEVICE_STATE_CACHE& C() { return g_D3D11StateCache; }

bool SameViewport(const win::D3D11_VIEWPORT& a, const win::D3D11_VIEWPORT& b) {
    return a.TopLeftX == b.TopLeftX && a.TopLeftY == b.TopLeftY && a.Width == b.Width && a.Height == b.Height;
}

// Without a texture the description is all zero, so an empty slot is recorded with size 0 x 0.
win::D3D11_TEXTURE2D_DESC DescOf(win::ID3D11Texture2D* texture) {
    win::D3D11_TEXTURE2D_DESC desc{};
    if (texture) D3D11Api_Texture2D_GetDesc(texture, &desc);
    return desc;
}

// Sends a run of constant-buffer slots when any of them differs from what the stage holds.
int SetConstantBuffers(win::ID3D11Buffer** kept, int first, int count, win::ID3D11Buffer* const* buffers,
                       void (*send)(win::UINT, win::UINT, win::ID3D11Buffer* const*)) {
    // An empty run may come with a null pointer; any other run needs buffers and must end within
    // the slots.
    if (first < 0 || count < 0 || first + count > D3D11_CBUFFER_SLOTS || (count > 0 && !buffers)) return -1;
    if (!D3D11Api_Device_Exists()) return -1;
    bool same = true;
    // One differing slot sends the whole run, whereas SetPSShaderResources narrows its run to the
    // part that differs.
    for (int i = 0; i < count; ++i) same = same && kept[first + i] == buffers[i];
    // An empty run is never sent, not even under force.
    if ((same && !C().force) || count == 0) return 0;
    for (int i = 0; i < count; ++i) kept[first + i] = buffers[i];
    send(static_cast<win::UINT>(first), static_cast<win::UINT>(count), buffers);
    C().changed = 1;
    return 0;
}

}  // namespace

// Under force both the comparison and the flush are skipped, and the viewport is sent as it is.
int Graphics_D3D11_StateCache_SetViewport(const win::D3D11_VIEWPORT& viewport) {
    if (!D3D11Api_Device_Exists()) return -1;
    if (!C().force) {
        if (SameViewport(C().viewport, viewport)) return 0;
        // Vertices still waiting in the batch belong to the old viewport, so they are drawn before
        // it is replaced.
        Graphics_Device_FlushVertices(0);
    }
    C().viewport = viewport;
    D3D11Api_Context_RSSetViewports(1, &C().viewport);
    C().changed = 1;
    return 0;
}

// Turns edges into a position and a size, with the full depth range of 0 to 1. The edges 10, 20,
// 330, 260 give a viewport of 320 x 240 at 10, 20.
int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom) {
    return Graphics_D3D11_StateCache_SetViewport({left, top, right - left, bottom - top, 0.0f, 1.0f});
}

// Sends what the cache records, without comparing or flushing; the two target setters do both
// before they call it. The first occupied colour slot sets the size the others must match.
int Graphics_D3D11_StateCache_BindRenderTargets() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    int first = -1;
    for (int i = 0; i < D3D11_RENDER_TARGET_SLOTS && first < 0; ++i)
        if (c.targetTexture[i]) first = i;
    // A local copy, so that leaving out a depth target of the wrong size does not erase it from
    // the cache. It is bound again once the colour targets match its size.
    win::ID3D11DepthStencilView* depth = c.depthView;
    if (first >= 0) {
        const win::D3D11_TEXTURE2D_DESC& size = c.targetDesc[first];
        for (int i = first + 1; i < D3D11_RENDER_TARGET_SLOTS; ++i)
            if (c.targetTexture[i] &&
                (c.targetDesc[i].Width != size.Width || c.targetDesc[i].Height != size.Height))
                return -1;  // colour targets that disagree: the device keeps what it had
        // A depth target of another size cannot go with these targets; they are bound without
        // one, so that drawing still lands in them (without a depth test).
        const win::D3D11_TEXTURE2D_DESC& d = c.targetDesc[D3D11_RENDER_TARGET_SLOTS];
        if (c.depthTexture && (d.Width != size.Width || d.Height != size.Height)) depth = nullptr;
    }
    // All colour slots are sent together, so empty ones are unbound by their null views. With no
    // colour target at all the depth view is bound without a size check.
    D3D11Api_Context_OMSetRenderTargets(D3D11_RENDER_TARGET_SLOTS, c.targetView, depth);
    return 0;
}

int Graphics_D3D11_StateCache_SetRenderTarget(win::ID3D11Texture2D* texture, win::ID3D11RenderTargetView* view,
                                              int slot) {
    if (slot < 0 || slot >= D3D11_RENDER_TARGET_SLOTS) return -1;
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!D3D11Api_Device_Exists()) return -1;
    if (c.targetTexture[slot] == texture && c.targetView[slot] == view && !c.force) return 0;
    // The flush comes before the record changes, so that queued vertices still land in the old
    // target.
    Graphics_Device_FlushVertices(0);
    c.targetTexture[slot] = texture;
    c.targetView[slot] = view;
    c.targetDesc[slot] = DescOf(texture);
    // The result is not passed on, which matters when several slots change size one by one. With
    // slots 0 and 1 at 640 x 480, moving slot 0 to 1280 x 720 binds nothing yet; moving slot 1 as
    // well makes the sizes agree and binds both.
    Graphics_D3D11_StateCache_BindRenderTargets();
    // Direct3D 11 does not fit the viewport to a new target by itself. Slot 0 decides it here; the
    // other slots and an empty slot 0 leave the viewport as it was.
    if (slot == 0 && texture)
        Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(c.targetDesc[0].Width),
                                                  static_cast<float>(c.targetDesc[0].Height));
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetDepthStencilTarget(win::ID3D11Texture2D* texture, win::ID3D11DepthStencilView* view) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!D3D11Api_Device_Exists()) return -1;
    if (c.depthTexture == texture && c.depthView == view && !c.force) return 0;
    Graphics_Device_FlushVertices(0);
    c.depthTexture = texture;
    c.depthView = view;
    // The element after the colour slots holds the depth target's description, which
    // BindRenderTargets compares with the colour size.
    c.targetDesc[D3D11_RENDER_TARGET_SLOTS] = DescOf(texture);
    Graphics_D3D11_StateCache_BindRenderTargets();
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetPSShaderResources(int first, int count, win::ID3D11ShaderResourceView* const* views) {
    if (first < 0 || count < 0 || first + count > D3D11_PS_RESOURCE_SLOTS || (count > 0 && !views)) return -1;
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!D3D11Api_Device_Exists()) return -1;
    // Finds the first and last slot that differ and sends everything between them. With first = 2
    // and differences at views 1 and 3, slots 3 to 5 are sent, the unchanged view 2 among them.
    int low = -1, high = -1;
    for (int i = 0; i < count; ++i)
        if (c.psResources[first + i] != views[i]) {
            if (low < 0) low = i;
            high = i;
        }
    // Nothing differs: the call ends here unless force is set, which sends the whole run again.
    if (low < 0) {
        if (!c.force || count == 0) return 0;
        low = 0;
        high = count - 1;
    }
    for (int i = low; i <= high; ++i) c.psResources[first + i] = views[i];
    D3D11Api_Context_PSSetShaderResources(static_cast<win::UINT>(first + low), static_cast<win::UINT>(high - low + 1),
                                          views + low);
    c.changed = 1;
    return 0;
}

// The kept buffers of each stage are arrays of their own, outside the cache struct, so
// ClearBindings has to reset them separately.
int Graphics_D3D11_StateCache_SetVSConstantBuffers(int first, int count, win::ID3D11Buffer* const* buffers) {
    return SetConstantBuffers(g_D3D11KeptVSConstantBuffers, first, count, buffers, D3D11Api_Context_VSSetConstantBuffers);
}

int Graphics_D3D11_StateCache_SetPSConstantBuffers(int first, int count, win::ID3D11Buffer* const* buffers) {
    return SetConstantBuffers(g_D3D11KeptPSConstantBuffers, first, count, buffers, D3D11Api_Context_PSSetConstantBuffers);
}

int Graphics_D3D11_StateCache_SetPrimitiveTopology(win::UINT topology) {
    if (!D3D11Api_Device_Exists()) return -1;
    if (C().topology == topology && !C().force) return 0;
    C().topology = topology;
    D3D11Api_Context_IASetPrimitiveTopology(topology);
    C().changed = 1;
    return 0;
}

// A null layout is recorded but not sent, and the context keeps its earlier one.
// UnbindVertexShader is the call that sends a null layout.
int Graphics_D3D11_StateCache_SetInputLayout(win::ID3D11InputLayout* layout) {
    if (!D3D11Api_Device_Exists()) return -1;
    if (C().inputLayout == layout && !C().force) return 0;
    C().inputLayout = layout;
    if (layout) D3D11Api_Context_IASetInputLayout(layout);
    C().changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexBuffer(win::ID3D11Buffer* buffer, win::UINT stride) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    // Buffer and stride are compared together, since the same buffer read with another stride must
    // be bound again. This check comes before the device check, so a repeated call returns 0 even
    // without a device.
    if (c.vertexBuffer == buffer && c.vertexStride == stride && !c.force) return 0;
    if (!D3D11Api_Device_Exists()) return -1;
    c.vertexBuffer = buffer;
    c.vertexStride = stride;
    // A null buffer is only recorded; the context keeps the previous one.
    if (buffer) {
        const win::UINT offset = 0;
        D3D11Api_Context_IASetVertexBuffers(0, 1, &c.vertexBuffer, &c.vertexStride, &offset);
    }
    c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexShader(win::ID3D11VertexShader* shader, int standard) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (c.vertexShader == shader && !c.force) return 0;
    if (!D3D11Api_Device_Exists()) return -1;
    c.vertexShader = shader;
    // The flag marks a shader from the library's own sets. Graphics_D3D11_Shaders_ReleaseBase
    // unbinds shaders that carry it, and UnbindVertexShader can keep them.
    c.vertexShaderStandard = standard ? 1 : 0;
    D3D11Api_Context_VSSetShader(shader, nullptr, 0);
    // Unlike the other setters, this one raises the changed flag for non-standard shaders alone.
    // The pixel-shader setter does the same.
    if (!standard) c.changed = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetPixelShader(win::ID3D11PixelShader* shader, int standard) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (c.pixelShader == shader && !c.force) return 0;
    if (!D3D11Api_Device_Exists()) return -1;
    c.pixelShader = shader;
    c.pixelShaderStandard = standard ? 1 : 0;
    D3D11Api_Context_PSSetShader(shader, nullptr, 0);
    if (!standard) c.changed = 1;
    return 0;
}

// Drops the vertex shader and the input layout. With keepStandard set, a bound standard shader is
// left in place together with its layout, unless force is set.
int Graphics_D3D11_StateCache_UnbindVertexShader(int keepStandard) {
    D3D11_DEVICE_STATE_CACHE& c = C();
    if (!D3D11Api_Device_Exists()) return -1;
    if (keepStandard && c.vertexShaderStandard && c.vertexShader && !c.force) return 0;
    if (c.vertexShader || c.force) {
        c.vertexShader = nullptr;
        D3D11Api_Context_VSSetShader(nullptr, nullptr, 0);
    }
    if (c.inputLayout || c.force) {
        c.inputLayout = nullptr;
        D3D11Api_Context_IASetInputLayout(nullptr);
    }
    c.vertexShaderStandard = 0;
    return 0;
}

// Resets the record without calling the device or releasing anything. It fits a context that has
// nothing bound: afterwards a setter given null or zero sees no change and sends nothing, while a
// real object is sent.
int Graphics_D3D11_StateCache_ClearBindings() {
    D3D11_DEVICE_STATE_CACHE& c = C();
    std::memset(c.targetTexture, 0, sizeof c.targetTexture);
    std::memset(c.targetView, 0, sizeof c.targetView);
    // Covers the depth target's description too, as it is the last element of this array.
    std::memset(c.targetDesc, 0, sizeof c.targetDesc);
    c.depthTexture = nullptr;
    c.depthView = nullptr;
    std::memset(c.psResources, 0, sizeof c.psResources);
    for (int i = 0; i < D3D11_CBUFFER_SLOTS; ++i) g_D3D11KeptVSConstantBuffers[i] = g_D3D11KeptPSConstantBuffers[i] = nullptr;
    c.inputLayout = nullptr;
    c.vertexBuffer = nullptr;
    c.vertexStride = 0;
    c.vertexShader = nullptr;
    c.vertexShaderStandard = 0;
    c.pixelShader = nullptr;
    c.pixelShaderStandard = 0;
    c.topology = 0;
    // A viewport of size 0 differs from any real one, so the next real viewport is sent.
    c.viewport = win::D3D11_VIEWPORT{};
    return 0;
}

}  // namespace Kovra
