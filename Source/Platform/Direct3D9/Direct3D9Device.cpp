// Direct3D 9's device: its lifetime, state (render, sampler and stage states, material, lights,
// transforms, viewport and scissor), targets and clears, and its swap chain with presentation.
#include "Platform/Direct3D9/Direct3D9.h"

#include "Platform/Direct3D9/Direct3D9Internal.h"

#include <algorithm>
#include <cstring>

namespace win {

using namespace d3d9;

// ---------------------------------------------------------------------------------------------
// Swap chain

IDirect3DSwapChain9::~IDirect3DSwapChain9() { Unmade(); }

// The caller receives its own reference and must release it. A chain that outlives its device has
// a null device pointer and fails here, with the output already cleared.
HRESULT IDirect3DSwapChain9::GetBackBuffer(UINT index, UINT, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (!device || index != 0 || !device->backBuffer) return D3DERR_INVALIDCALL;
    device->backBuffer->AddRef();
    *surface = device->backBuffer;
    return S_OK;
}

HRESULT IDirect3DSwapChain9::Present(const RECT* source, const RECT* destination, HWND window, const void*, DWORD) {
    if (!device || !device->gpu || !device->backBuffer) return D3DERR_INVALIDCALL;
    // Any failing cooperative level is reported as a lost device, before any GPU work is done.
    if (Setup().cooperativeLevel < 0) return D3DERR_DEVICELOST;
    IDirect3DSurface9* back = device->backBuffer;
    RECT s;
    if (!PickRect(source, back->desc.Width, back->desc.Height, &s)) return D3DERR_INVALIDCALL;
    RECT d{};
    // A caller's rectangle is taken as it stands. Otherwise the image fills the client area of the
    // window given, or of the device's own window; when that is missing or empty, as for a
    // minimised window, the back buffer's size is used.
    if (destination) {
        d = *destination;
    } else {
        HWND target = window ? window : device->window;
        if (!target || !GetClientRect(target, &d) || d.right <= d.left || d.bottom <= d.top)
            d = WholeRect(back->desc.Width, back->desc.Height);
    }
    if (d.right <= d.left || d.bottom <= d.top) return D3DERR_INVALIDCALL;
    // Only IMMEDIATE presents without waiting; every other setting, the default included, uses an
    // interval of one.
    const int interval = device->params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
    gpu::Texture* shown = back->core;
    gpu::Texture* resolved = nullptr;
    // A multisampled back buffer is resolved into a single-sample copy of the same size, so the
    // source rectangle needs no change. Failures in these steps return the core's own code,
    // whereas a failed present becomes D3DERR_INVALIDCALL.
    if (shown->desc.kind == gpu::TextureKind::Multisample) {
        gpu::TextureDesc plain = shown->desc;
        plain.kind = gpu::TextureKind::Plain;
        plain.samples = 1;
        HRESULT made = device->gpu->CreateTexture(plain, nullptr, &resolved);
        if (made < 0) return made;
        made = device->gpu->Resolve(resolved, shown);
        if (made < 0) {
            resolved->Release();
            return made;
        }
        shown = resolved;
    }
    HRESULT shownResult = device->gpu->Present(shown, CoreRect(s), CoreRect(d), interval);
    // Released before the result is looked at, so success and failure both drop the temporary.
    if (resolved) resolved->Release();
    return shownResult < 0 ? D3DERR_INVALIDCALL : S_OK;
}

// ---------------------------------------------------------------------------------------------
// Device

IDirect3DDevice9::~IDirect3DDevice9() {
    // A full-screen device drops its window's display-covering mark when it goes.
    if (!params.Windowed && window) user::SetWindowCoversDisplay(window, FALSE);
    // The order of teardown matters: whatever holds core objects is released first, and the core
    // device itself is destroyed near the end.
    ReleaseDrawState();
    for (IDirect3DSurface9*& target : renderTargets)
        if (target) {
            // The member is cleared before the release, so code run by that release cannot find a
            // pointer to a dying surface in the device. The depth surface and back buffer follow
            // the same pattern.
            IDirect3DSurface9* held = target;
            target = nullptr;
            held->Release();
        }
    if (depthStencil) {
        IDirect3DSurface9* held = depthStencil;
        depthStencil = nullptr;
        held->Release();
    }
    if (backBuffer) {
        IDirect3DSurface9* held = backBuffer;
        backBuffer = nullptr;
        held->Release();
    }
    if (swapChain) {
        // A caller may still hold the chain; the null pointer is what makes its later
        // GetBackBuffer and Present calls fail instead of reaching a destroyed device.
        swapChain->device = nullptr;
        swapChain->Release();
    }
    // Objects a caller still holds outlive the device empty: they keep their memory copies only.
    for (D3D9Unknown* object : std::vector<D3D9Unknown*>(resources.begin(), resources.end())) {
        if (auto* surface = dynamic_cast<IDirect3DSurface9*>(object)) {
            // Only the core texture is released, not the object, which belongs to whoever still
            // holds it. This must happen while the core device exists.
            if (surface->core) surface->core->Release();
            surface->core = nullptr;
            surface->device = nullptr;
        } else if (auto* texture = dynamic_cast<IDirect3DTexture9*>(object)) {
            if (texture->core) texture->core->Release();
            texture->core = nullptr;
            texture->device = nullptr;
        }
    }
    resources.clear();
    // Direct3D's pointer to this device is cleared before the release below, which may drop the
    // last reference to Direct3D. A newer device recorded there is left alone.
    if (direct3D && direct3D->lastDevice == this) direct3D->lastDevice = nullptr;
    if (direct3D) direct3D->Release();
    // A core device that was supplied from elsewhere is left running.
    if (ownsGpu) gpu::DestroyDevice(gpu);
    Unmade();
}

HRESULT IDirect3DDevice9::TestCooperativeLevel() { return Setup().cooperativeLevel; }

HRESULT IDirect3DDevice9::GetDeviceCaps(D3DCAPS9* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = caps;
    return S_OK;
}

HRESULT IDirect3DDevice9::GetBackBuffer(UINT chain, UINT index, UINT type, IDirect3DSurface9** surface) {
    // Just chain 0 exists. The output is cleared here because the chain, which would otherwise do
    // it, is not reached.
    if (chain != 0 || !swapChain) {
        if (surface) *surface = nullptr;
        return D3DERR_INVALIDCALL;
    }
    return swapChain->GetBackBuffer(index, type, surface);
}

HRESULT IDirect3DDevice9::GetSwapChain(UINT index, IDirect3DSwapChain9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (index != 0 || !swapChain) return D3DERR_INVALIDCALL;
    // The reference added here is the caller's to release.
    swapChain->AddRef();
    *out = swapChain;
    return S_OK;
}

HRESULT IDirect3DDevice9::BeginScene() {
    // Scenes do not nest: a second BeginScene fails until EndScene clears the flag, and EndScene
    // fails without an open scene.
    if (inScene) return D3DERR_INVALIDCALL;
    inScene = true;
    return S_OK;
}

HRESULT IDirect3DDevice9::EndScene() {
    if (!inScene) return D3DERR_INVALIDCALL;
    inScene = false;
    gpu->Flush();
    return S_OK;
}

HRESULT IDirect3DDevice9::Clear(DWORD count, const D3DRECT* rects, DWORD flags, DWORD color, float z, DWORD) {
    // A count without rectangles is refused, but rectangles with a count of zero are ignored and
    // the whole viewport is cleared.
    if (!(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || (count && !rects))
        return D3DERR_INVALIDCALL;
    // Checked before anything is drawn, so a missing depth surface does not leave the colour
    // targets cleared by a failed call.
    if ((flags & D3DCLEAR_ZBUFFER) && !depthStencil) return D3DERR_INVALIDCALL;
    // Clears reach only the viewport, and inside it each rectangle given.
    const RECT port{static_cast<LONG>(viewport.X), static_cast<LONG>(viewport.Y),
                    static_cast<LONG>(viewport.X + viewport.Width), static_cast<LONG>(viewport.Y + viewport.Height)};
    std::vector<RECT> areas;
    if (count == 0) areas.push_back(port);
    for (DWORD i = 0; i < count; ++i) {
        // In a 640x480 viewport at the origin, a rectangle from 600,400 to 700,500 is cut to
        // 600,400 to 640,480. One wholly outside is dropped; if none remain, the call succeeds and
        // clears nothing.
        RECT r{std::max(rects[i].x1, port.left), std::max(rects[i].y1, port.top), std::min(rects[i].x2, port.right),
               std::min(rects[i].y2, port.bottom)};
        if (r.left < r.right && r.top < r.bottom) areas.push_back(r);
    }
    float rgba[4];
    ColorFloats(color, rgba);
    for (const RECT& area : areas) {
        if (flags & D3DCLEAR_TARGET)
            for (IDirect3DSurface9* target : renderTargets) {
                if (!target) continue;
                // The viewport was checked against the first target alone, so each area is cut
                // again to the size of the target at hand. The depth surface gets the same
                // treatment below.
                RECT r{area.left, area.top, std::min<LONG>(area.right, target->desc.Width),
                       std::min<LONG>(area.bottom, target->desc.Height)};
                if (r.left >= r.right || r.top >= r.bottom) continue;
                const gpu::Rect cr = CoreRect(r);
                if (gpu->ClearColor(target->View(), rgba, &cr) < 0) return D3DERR_INVALIDCALL;
            }
        if (flags & D3DCLEAR_ZBUFFER) {
            RECT r{area.left, area.top, std::min<LONG>(area.right, depthStencil->desc.Width),
                   std::min<LONG>(area.bottom, depthStencil->desc.Height)};
            if (r.left >= r.right || r.top >= r.bottom) continue;
            const gpu::Rect cr = CoreRect(r);
            if (gpu->ClearDepth(depthStencil->View(), z, &cr) < 0) return D3DERR_INVALIDCALL;
        }
    }
    return S_OK;
}

HRESULT IDirect3DDevice9::Present(const RECT* source, const RECT* destination, HWND target, const void* dirty) {
    if (!swapChain) return D3DERR_INVALIDCALL;
    return swapChain->Present(source, destination, target, dirty, 0);
}

// State is recorded here without a call to the core. The call counter counts every accepted call,
// while stateWrites, shared with sampler and stage states, moves only when a value really changes.
HRESULT IDirect3DDevice9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (state >= 256) return D3DERR_INVALIDCALL;
    ++renderStateCalls;
    if (renderStates[state] != value) renderStates[state] = value, ++stateWrites;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    // Both numbers index the state table directly, so they are checked before anything is counted
    // or stored.
    if (sampler >= 16 || type >= 14) return D3DERR_INVALIDCALL;
    ++samplerStateCalls;
    if (samplerStates[sampler][type] != value) samplerStates[sampler][type] = value, ++stateWrites;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= 16 || type >= 33) return D3DERR_INVALIDCALL;
    ++textureStageStateCalls;
    if (textureStageStates[stage][type] != value) textureStageStates[stage][type] = value, ++stateWrites;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetMaterial(const D3DMATERIAL9* value) {
    if (!value) return D3DERR_INVALIDCALL;
    material = *value;
    return S_OK;
}

HRESULT IDirect3DDevice9::GetMaterial(D3DMATERIAL9* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = material;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetLight(DWORD index, const D3DLIGHT9* light) {
    // The three types accepted are point, spot and directional.
    if (!light || light->Type < 1 || light->Type > 3) return D3DERR_INVALIDCALL;
    ++lightCalls;
    // The list grows to reach the index, and entries skipped on the way are zeroed. Setting a
    // light does not enable it.
    if (index >= lights.size()) lights.resize(index + 1);
    lights[index] = *light;
    return S_OK;
}

HRESULT IDirect3DDevice9::LightEnable(DWORD index, BOOL enable) {
    ++lightCalls;
    // Enabling a light never set gives it the default directional light.
    if (index >= lights.size()) {
        // The default is white and shines along positive z. The entry is created even when the
        // call disables the light.
        lights.resize(index + 1);
        lights[index].Type = 3;
        lights[index].Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
        lights[index].Direction = D3DVECTOR{0, 0, 1};
    }
    // The flags grow separately from the lights, so this list can be the shorter one: after
    // SetLight(5) and LightEnable(2) there are six lights and three flags. New flags start as
    // disabled.
    if (index >= lightEnabled.size()) lightEnabled.resize(index + 1, 0);
    lightEnabled[index] = enable ? 1 : 0;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    // The state number is used directly as an index, so the table's own length is the limit.
    if (!matrix || state >= sizeof(transforms) / sizeof(transforms[0])) return D3DERR_INVALIDCALL;
    transforms[state] = *matrix;
    return S_OK;
}

// Sends the complete set of targets to the core, and is called after every change of a colour or
// depth target. The colour targets sent are the unbroken run from slot 0, ending at the first
// empty slot.
void IDirect3DDevice9::BindTargets() {
    gpu::TargetView colors[gpu::MAX_RENDER_TARGETS];
    int count = 0;
    while (count < gpu::MAX_RENDER_TARGETS && renderTargets[count]) {
        colors[count] = renderTargets[count]->View();
        ++count;
    }
    gpu::TargetView depth = depthStencil ? depthStencil->View() : gpu::TargetView{};
    // Without a depth surface a null pointer is passed rather than an empty view.
    gpu->SetRenderTargets(count, colors, depthStencil ? &depth : nullptr);
}

HRESULT IDirect3DDevice9::SetViewport(const D3DVIEWPORT9* port) {
    if (!port || !renderTargets[0]) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& d = renderTargets[0]->desc;
    // The sums are made in 64 bits: in 32 bits, X = 4294967295 with Width = 2 would wrap to 1 and
    // pass. Depth bounds must lie within 0 to 1 and be in order, though they may be equal.
    if (port->Width == 0 || port->Height == 0 || uint64_t{port->X} + port->Width > d.Width ||
        uint64_t{port->Y} + port->Height > d.Height || port->MinZ < 0 || port->MaxZ > 1 || port->MinZ > port->MaxZ)
        return D3DERR_INVALIDCALL;
    // The stored copy serves GetViewport and limits Clear, so it must stay in step with the one
    // sent to the core.
    viewport = *port;
    gpu->SetViewport(gpu::Viewport{static_cast<float>(port->X), static_cast<float>(port->Y),
                                   static_cast<float>(port->Width), static_cast<float>(port->Height), port->MinZ,
                                   port->MaxZ});
    return S_OK;
}

HRESULT IDirect3DDevice9::GetViewport(D3DVIEWPORT9* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = viewport;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetScissorRect(const RECT* rect) {
    // Reversed edges are refused, but an empty rectangle is accepted.
    if (!rect || rect->left > rect->right || rect->top > rect->bottom) return D3DERR_INVALIDCALL;
    scissor = *rect;
    gpu->SetScissor(gpu::Rect{rect->left, rect->top, rect->right, rect->bottom});
    return S_OK;
}

HRESULT IDirect3DDevice9::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    // Slot 0 cannot be emptied, because the viewport is measured against its surface.
    if (index >= static_cast<DWORD>(caps.NumSimultaneousRTs) || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
    if (surface && (!(surface->desc.Usage & D3DUSAGE_RENDERTARGET) || !surface->View().texture))
        return D3DERR_INVALIDCALL;
    // The serial moves only when the slot gets a different surface; setting the same one again
    // still rebinds the targets and, for slot 0, resets the viewport.
    if (surface != renderTargets[index]) ++bindSerial;
    // The new surface is referenced before the old one is released. When both are the same and the
    // device holds the last reference, the opposite order would destroy the surface being set.
    if (surface) surface->AddRef();
    if (renderTargets[index]) renderTargets[index]->Release();
    renderTargets[index] = surface;
    BindTargets();
    if (index == 0) {
        // A new first target resets the viewport to the whole of it.
        D3DVIEWPORT9 whole{0, 0, surface->desc.Width, surface->desc.Height, 0.0f, 1.0f};
        // This has to follow the assignment above, since SetViewport checks its bounds against the
        // surface now in slot 0.
        SetViewport(&whole);
    }
    return S_OK;
}

HRESULT IDirect3DDevice9::GetRenderTarget(DWORD index, IDirect3DSurface9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (index >= gpu::MAX_RENDER_TARGETS) return D3DERR_INVALIDCALL;
    // An empty slot is told apart from a bad index by its own error code, with the output null in
    // both cases.
    if (!renderTargets[index]) return D3DERR_NOTFOUND;
    renderTargets[index]->AddRef();
    *out = renderTargets[index];
    return S_OK;
}

HRESULT IDirect3DDevice9::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    // Null is accepted and unbinds the depth surface, after which a Clear that asks for depth
    // fails.
    if (surface && !(surface->desc.Usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    if (surface != depthStencil) ++bindSerial;
    // Referenced before the release for the same reason as in SetRenderTarget.
    if (surface) surface->AddRef();
    if (depthStencil) depthStencil->Release();
    depthStencil = surface;
    BindTargets();
    return S_OK;
}

HRESULT IDirect3DDevice9::GetDepthStencilSurface(IDirect3DSurface9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = depthStencil;
    // With no depth surface the output has already been set to null, and no reference is added.
    if (!depthStencil) return D3DERR_NOTFOUND;
    depthStencil->AddRef();
    return S_OK;
}

HRESULT IDirect3DDevice9Ex::SetMaximumFrameLatency(UINT frames) {
    // Values from 0 to 16 are stored as given; a larger one leaves the previous setting unchanged.
    if (frames > 16) return D3DERR_INVALIDCALL;
    maximumFrameLatency = frames;
    return S_OK;
}

}  // namespace win
