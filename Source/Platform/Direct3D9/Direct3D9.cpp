// Direct3D 9's objects over the GPU core (see the header for how the pools are held).
#include "Platform/Direct3D9/Direct3D9.h"

#include "Platform/Gdi/Gdi.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace win {

namespace {

std::atomic<int> g_live{0};

test::Direct3D9Setup& Setup() {
    static test::Direct3D9Setup setup;
    return setup;
}

// The bits per pixel of a desktop in the format.
DWORD FormatBits(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: return 16;
        case D3DFMT_R8G8B8: return 24;
        default: return 32;
    }
}

bool Refused(const std::vector<D3DFORMAT>& list, D3DFORMAT format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

gpu::Rect CoreRect(const RECT& r) { return gpu::Rect{r.left, r.top, r.right, r.bottom}; }

RECT WholeRect(UINT width, UINT height) { return RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)}; }

// The rectangle, or the whole when null; false when it does not lie inside, or is empty.
bool PickRect(const RECT* rect, UINT width, UINT height, RECT* out) {
    *out = rect ? *rect : WholeRect(width, height);
    return out->left >= 0 && out->top >= 0 && out->right <= static_cast<LONG>(width) &&
           out->bottom <= static_cast<LONG>(height) && out->left < out->right && out->top < out->bottom;
}

// ARGB as four floats.
void ColorFloats(DWORD color, float rgba[4]) {
    rgba[0] = ((color >> 16) & 0xFF) / 255.0f;
    rgba[1] = ((color >> 8) & 0xFF) / 255.0f;
    rgba[2] = (color & 0xFF) / 255.0f;
    rgba[3] = ((color >> 24) & 0xFF) / 255.0f;
}

// Byte offset of a rectangle's corner inside a level of `pitch` bytes a row.
size_t CornerOffset(gpu::Format format, int pitch, LONG left, LONG top) {
    const gpu::FormatInfo& info = gpu::Format_Info(format);
    if (info.compressed) return static_cast<size_t>(top / 4) * pitch + static_cast<size_t>(left / 4) * info.bytes;
    return static_cast<size_t>(top) * pitch + static_cast<size_t>(left) * info.bytes;
}

struct FormatName {
    D3DFORMAT format;
    const char* name;
    gpu::Format core;
};
const FormatName kFormats[] = {
    {D3DFMT_A8R8G8B8, "D3DFMT_A8R8G8B8", gpu::Format::BGRA8},
    {D3DFMT_X8R8G8B8, "D3DFMT_X8R8G8B8", gpu::Format::BGRX8},
    {D3DFMT_R5G6B5, "D3DFMT_R5G6B5", gpu::Format::RGB565},
    {D3DFMT_X1R5G5B5, "D3DFMT_X1R5G5B5", gpu::Format::BGR5X1},
    {D3DFMT_A1R5G5B5, "D3DFMT_A1R5G5B5", gpu::Format::BGR5A1},
    {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4", gpu::Format::BGRA4},
    {D3DFMT_G16R16, "D3DFMT_G16R16", gpu::Format::RG16},
    {D3DFMT_A16B16G16R16, "D3DFMT_A16B16G16R16", gpu::Format::RGBA16},
    {D3DFMT_L8, "D3DFMT_L8", gpu::Format::L8},
    {D3DFMT_A8L8, "D3DFMT_A8L8", gpu::Format::L8A8},
    {D3DFMT_L16, "D3DFMT_L16", gpu::Format::L16},
    {D3DFMT_R16F, "D3DFMT_R16F", gpu::Format::R16F},
    {D3DFMT_G16R16F, "D3DFMT_G16R16F", gpu::Format::RG16F},
    {D3DFMT_A16B16G16R16F, "D3DFMT_A16B16G16R16F", gpu::Format::RGBA16F},
    {D3DFMT_R32F, "D3DFMT_R32F", gpu::Format::R32F},
    {D3DFMT_G32R32F, "D3DFMT_G32R32F", gpu::Format::RG32F},
    {D3DFMT_A32B32G32R32F, "D3DFMT_A32B32G32R32F", gpu::Format::RGBA32F},
    {D3DFMT_DXT1, "D3DFMT_DXT1", gpu::Format::BC1},
    {D3DFMT_DXT2, "D3DFMT_DXT2", gpu::Format::BC2},
    {D3DFMT_DXT3, "D3DFMT_DXT3", gpu::Format::BC2},
    {D3DFMT_DXT4, "D3DFMT_DXT4", gpu::Format::BC3},
    {D3DFMT_DXT5, "D3DFMT_DXT5", gpu::Format::BC3},
    {D3DFMT_D16, "D3DFMT_D16", gpu::Format::D16},
    {D3DFMT_D24X8, "D3DFMT_D24X8", gpu::Format::D24S8},
    {D3DFMT_D24S8, "D3DFMT_D24S8", gpu::Format::D24S8},
    {D3DFMT_D32, "D3DFMT_D32", gpu::Format::D32F},
};

// What the adapter supports of a core format before a device exists: what the GL 3.3 core
// guarantees, or the recording script.
uint32_t StaticSupport(gpu::Format format) {
    if (Setup().recording) return Setup().script.formatSupport[static_cast<int>(format)];
    const gpu::FormatInfo& info = gpu::Format_Info(format);
    if (info.depth) return gpu::FORMAT_DEPTH_STENCIL | gpu::FORMAT_TEXTURE;
    if (info.compressed) return 0;
    return gpu::FORMAT_TEXTURE | gpu::FORMAT_RENDER_TARGET | gpu::FORMAT_MULTISAMPLE;
}

int StaticMaxSamples() { return Setup().recording ? Setup().script.maxSamples : 4; }

gpu::Filter CoreFilter(D3DTEXTUREFILTERTYPE filter) {
    return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC ? gpu::Filter::Linear : gpu::Filter::Point;
}

}  // namespace

bool D3DFormat_IsVideo(D3DFORMAT format) {
    return format == D3DFMT_YV12 || format == D3DFMT_YUY2 || format == D3DFMT_UYVY;
}

const char* D3DFormat_Name(D3DFORMAT format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.name;
    return "D3DFMT_UNKNOWN";
}

gpu::Format D3DFormat_CoreFormat(D3DFORMAT format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.core;
    return gpu::Format::Unknown;
}

// ---------------------------------------------------------------------------------------------
// Counting

HRESULT D3D9Unknown::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D3D9Unknown::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

namespace {
// Every object of ours is counted while it lives.
template <class T>
T* Make() {
    ++g_live;
    return new T();
}
void Unmade() { --g_live; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Surfaces

IDirect3DSurface9::~IDirect3DSurface9() {
    if (parent) {
        parent->Release();
    } else {
        if (device) device->resources.erase(this);
        if (core) core->Release();
    }
    Unmade();
}

uint8_t* IDirect3DSurface9::Bytes() {
    if (parent) {
        if (parent->memory.empty()) return nullptr;
        return parent->memory[static_cast<size_t>(face) * parent->levels + level].data();
    }
    return memory.empty() ? nullptr : memory.data();
}

int IDirect3DSurface9::Pitch() const {
    if (D3DFormat_IsVideo(desc.Format))
        return static_cast<int>(desc.Format == D3DFMT_YV12 ? desc.Width : desc.Width * 2);
    return static_cast<int>(gpu::Format_RowBytes(D3DFormat_CoreFormat(desc.Format), static_cast<int>(desc.Width)));
}

gpu::TargetView IDirect3DSurface9::View() const {
    if (parent) return gpu::TargetView{parent->core, face, level};
    return gpu::TargetView{core, 0, 0};
}

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = desc;
    return S_OK;
}

HRESULT IDirect3DSurface9::LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
    if (!out) return D3DERR_INVALIDCALL;
    if (parent) return parent->LockFace(face, static_cast<UINT>(level), out, rect, flags);
    RECT r;
    if (locked || !PickRect(rect, desc.Width, desc.Height, &r)) return D3DERR_INVALIDCALL;
    const gpu::Format format = D3DFormat_CoreFormat(desc.Format);
    if (D3DFormat_IsVideo(desc.Format)) {
        // Video surfaces are locked whole (their planes follow the luma rows).
        if (rect && (r.left || r.top || r.right != LONG(desc.Width) || r.bottom != LONG(desc.Height)))
            return D3DERR_INVALIDCALL;
        out->Pitch = Pitch();
        out->pBits = memory.data();
    } else if (!memory.empty()) {
        out->Pitch = Pitch();
        out->pBits = memory.data() + CornerOffset(format, out->Pitch, r.left, r.top);
    } else {
        if (!lockable || !core || !device) return D3DERR_INVALIDCALL;
        const int pitch = static_cast<int>(gpu::Format_RowBytes(format, r.right - r.left));
        lockBuffer.assign(gpu::Format_LevelBytes(format, r.right - r.left, r.bottom - r.top), 0);
        HRESULT read = device->gpu->ReadTexture(core, 0, 0, CoreRect(r), lockBuffer.data(), pitch);
        if (read < 0) return read;
        out->Pitch = pitch;
        out->pBits = lockBuffer.data();
    }
    locked = true;
    lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    lockRect = r;
    return S_OK;
}

HRESULT IDirect3DSurface9::UnlockRect() {
    if (parent) return parent->UnlockFace(face, static_cast<UINT>(level));
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    if (!memory.empty() || lockReadOnly || !core) return S_OK;
    const gpu::Format format = D3DFormat_CoreFormat(desc.Format);
    const int pitch = static_cast<int>(gpu::Format_RowBytes(format, lockRect.right - lockRect.left));
    const gpu::Rect r = CoreRect(lockRect);
    HRESULT written = device->gpu->UpdateTexture(core, 0, 0, &r, lockBuffer.data(), pitch);
    lockBuffer.clear();
    return written;
}

// ---------------------------------------------------------------------------------------------
// Textures

IDirect3DTexture9::~IDirect3DTexture9() {
    if (device) device->resources.erase(this);
    if (core) core->Release();
    Unmade();
}

int IDirect3DTexture9::LevelPitch(UINT level) const {
    return static_cast<int>(gpu::Format_RowBytes(D3DFormat_CoreFormat(format), static_cast<int>(LevelWidth(level))));
}

HRESULT IDirect3DTexture9::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) { return SurfaceOf(0, level, surface); }
HRESULT IDirect3DTexture9::LockRect(UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
    return LockFace(0, level, out, rect, flags);
}
HRESULT IDirect3DTexture9::UnlockRect(UINT level) { return UnlockFace(0, level); }

HRESULT IDirect3DTexture9::SurfaceOf(int faceIndex, UINT level, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (faceIndex < 0 || faceIndex >= faces || level >= levels) return D3DERR_INVALIDCALL;
    IDirect3DSurface9* made = Make<IDirect3DSurface9>();
    made->device = device;
    made->parent = this;
    AddRef();
    made->face = faceIndex;
    made->level = static_cast<int>(level);
    made->desc = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, pool, 0, 0, LevelWidth(level), LevelHeight(level)};
    *surface = made;
    return S_OK;
}

HRESULT IDirect3DTexture9::LockFace(int faceIndex, UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
    if (!out || faceIndex < 0 || faceIndex >= faces || level >= levels || memory.empty()) return D3DERR_INVALIDCALL;
    Lock& lock = locks[static_cast<size_t>(faceIndex) * levels + level];
    RECT r;
    if (lock.open || !PickRect(rect, LevelWidth(level), LevelHeight(level), &r)) return D3DERR_INVALIDCALL;
    out->Pitch = LevelPitch(level);
    out->pBits = memory[static_cast<size_t>(faceIndex) * levels + level].data() +
                 CornerOffset(D3DFormat_CoreFormat(format), out->Pitch, r.left, r.top);
    lock.open = true;
    lock.readOnly = (flags & D3DLOCK_READONLY) != 0;
    lock.rect = r;
    return S_OK;
}

HRESULT IDirect3DTexture9::UnlockFace(int faceIndex, UINT level) {
    if (faceIndex < 0 || faceIndex >= faces || level >= levels || locks.empty()) return D3DERR_INVALIDCALL;
    Lock& lock = locks[static_cast<size_t>(faceIndex) * levels + level];
    if (!lock.open) return D3DERR_INVALIDCALL;
    lock.open = false;
    if (!core || !device || lock.readOnly) return S_OK;
    // MANAGED and DYNAMIC: the locked rows go up to the core texture (compressed: the whole level).
    const gpu::Format coreFormat = D3DFormat_CoreFormat(format);
    const int pitch = LevelPitch(level);
    const uint8_t* bytes = memory[static_cast<size_t>(faceIndex) * levels + level].data();
    if (gpu::Format_Info(coreFormat).compressed)
        return device->gpu->UpdateTexture(core, faceIndex, static_cast<int>(level), nullptr, bytes, pitch);
    const gpu::Rect r = CoreRect(lock.rect);
    return device->gpu->UpdateTexture(core, faceIndex, static_cast<int>(level), &r,
                                      bytes + CornerOffset(coreFormat, pitch, r.left, r.top), pitch);
}

// ---------------------------------------------------------------------------------------------
// Swap chain

IDirect3DSwapChain9::~IDirect3DSwapChain9() { Unmade(); }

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
    if (Setup().cooperativeLevel < 0) return D3DERR_DEVICELOST;
    IDirect3DSurface9* back = device->backBuffer;
    RECT s;
    if (!PickRect(source, back->desc.Width, back->desc.Height, &s)) return D3DERR_INVALIDCALL;
    RECT d{};
    if (destination) {
        d = *destination;
    } else {
        HWND target = window ? window : device->window;
        if (!target || !GetClientRect(target, &d) || d.right <= d.left || d.bottom <= d.top)
            d = WholeRect(back->desc.Width, back->desc.Height);
    }
    if (d.right <= d.left || d.bottom <= d.top) return D3DERR_INVALIDCALL;
    const int interval = device->params.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1;
    gpu::Texture* shown = back->core;
    gpu::Texture* resolved = nullptr;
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
    if (resolved) resolved->Release();
    return shownResult < 0 ? D3DERR_INVALIDCALL : S_OK;
}

// ---------------------------------------------------------------------------------------------
// Device

IDirect3DDevice9::~IDirect3DDevice9() {
    if (!params.Windowed && window) user::SetWindowCoversDisplay(window, FALSE);
    ReleaseDrawState();
    for (IDirect3DSurface9*& target : renderTargets)
        if (target) {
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
        swapChain->device = nullptr;
        swapChain->Release();
    }
    // Objects a caller still holds outlive the device empty: they keep their memory copies only.
    for (D3D9Unknown* object : std::vector<D3D9Unknown*>(resources.begin(), resources.end())) {
        if (auto* surface = dynamic_cast<IDirect3DSurface9*>(object)) {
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
    if (direct3D && direct3D->lastDevice == this) direct3D->lastDevice = nullptr;
    if (direct3D) direct3D->Release();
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
    swapChain->AddRef();
    *out = swapChain;
    return S_OK;
}

HRESULT IDirect3DDevice9::BeginScene() {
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
    if (!(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) || (count && !rects))
        return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_ZBUFFER) && !depthStencil) return D3DERR_INVALIDCALL;
    // Clears reach only the viewport, and inside it each rectangle given.
    const RECT port{static_cast<LONG>(viewport.X), static_cast<LONG>(viewport.Y),
                    static_cast<LONG>(viewport.X + viewport.Width), static_cast<LONG>(viewport.Y + viewport.Height)};
    std::vector<RECT> areas;
    if (count == 0) areas.push_back(port);
    for (DWORD i = 0; i < count; ++i) {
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

HRESULT IDirect3DDevice9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (state >= 256) return D3DERR_INVALIDCALL;
    ++renderStateCalls;
    renderStates[state] = value;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (sampler >= 16 || type >= 14) return D3DERR_INVALIDCALL;
    ++samplerStateCalls;
    samplerStates[sampler][type] = value;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= 16 || type >= 33) return D3DERR_INVALIDCALL;
    ++textureStageStateCalls;
    textureStageStates[stage][type] = value;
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
    if (!light || light->Type < 1 || light->Type > 3) return D3DERR_INVALIDCALL;
    ++lightCalls;
    if (index >= lights.size()) lights.resize(index + 1);
    lights[index] = *light;
    return S_OK;
}

HRESULT IDirect3DDevice9::LightEnable(DWORD index, BOOL enable) {
    ++lightCalls;
    // Enabling a light never set gives it the default directional light.
    if (index >= lights.size()) {
        lights.resize(index + 1);
        lights[index].Type = 3;
        lights[index].Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
        lights[index].Direction = D3DVECTOR{0, 0, 1};
    }
    if (index >= lightEnabled.size()) lightEnabled.resize(index + 1, 0);
    lightEnabled[index] = enable ? 1 : 0;
    return S_OK;
}

HRESULT IDirect3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    if (!matrix || state >= sizeof(transforms) / sizeof(transforms[0])) return D3DERR_INVALIDCALL;
    transforms[state] = *matrix;
    return S_OK;
}

void IDirect3DDevice9::BindTargets() {
    gpu::TargetView colors[gpu::MAX_RENDER_TARGETS];
    int count = 0;
    while (count < gpu::MAX_RENDER_TARGETS && renderTargets[count]) {
        colors[count] = renderTargets[count]->View();
        ++count;
    }
    gpu::TargetView depth = depthStencil ? depthStencil->View() : gpu::TargetView{};
    gpu->SetRenderTargets(count, colors, depthStencil ? &depth : nullptr);
}

HRESULT IDirect3DDevice9::SetViewport(const D3DVIEWPORT9* port) {
    if (!port || !renderTargets[0]) return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& d = renderTargets[0]->desc;
    if (port->Width == 0 || port->Height == 0 || uint64_t{port->X} + port->Width > d.Width ||
        uint64_t{port->Y} + port->Height > d.Height || port->MinZ < 0 || port->MaxZ > 1 || port->MinZ > port->MaxZ)
        return D3DERR_INVALIDCALL;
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
    if (!rect || rect->left > rect->right || rect->top > rect->bottom) return D3DERR_INVALIDCALL;
    scissor = *rect;
    gpu->SetScissor(gpu::Rect{rect->left, rect->top, rect->right, rect->bottom});
    return S_OK;
}

HRESULT IDirect3DDevice9::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    if (index >= static_cast<DWORD>(caps.NumSimultaneousRTs) || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
    if (surface && (!(surface->desc.Usage & D3DUSAGE_RENDERTARGET) || !surface->View().texture))
        return D3DERR_INVALIDCALL;
    if (surface != renderTargets[index]) ++bindSerial;
    if (surface) surface->AddRef();
    if (renderTargets[index]) renderTargets[index]->Release();
    renderTargets[index] = surface;
    BindTargets();
    if (index == 0) {
        // A new first target resets the viewport to the whole of it.
        D3DVIEWPORT9 whole{0, 0, surface->desc.Width, surface->desc.Height, 0.0f, 1.0f};
        SetViewport(&whole);
    }
    return S_OK;
}

HRESULT IDirect3DDevice9::GetRenderTarget(DWORD index, IDirect3DSurface9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (index >= gpu::MAX_RENDER_TARGETS) return D3DERR_INVALIDCALL;
    if (!renderTargets[index]) return D3DERR_NOTFOUND;
    renderTargets[index]->AddRef();
    *out = renderTargets[index];
    return S_OK;
}

HRESULT IDirect3DDevice9::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    if (surface && !(surface->desc.Usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    if (surface != depthStencil) ++bindSerial;
    if (surface) surface->AddRef();
    if (depthStencil) depthStencil->Release();
    depthStencil = surface;
    BindTargets();
    return S_OK;
}

HRESULT IDirect3DDevice9::GetDepthStencilSurface(IDirect3DSurface9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = depthStencil;
    if (!depthStencil) return D3DERR_NOTFOUND;
    depthStencil->AddRef();
    return S_OK;
}

namespace {
// A standalone surface of the device; the surface takes a reference on the device.
IDirect3DSurface9* NewSurface(IDirect3DDevice9* device, const D3DSURFACE_DESC& desc) {
    IDirect3DSurface9* made = Make<IDirect3DSurface9>();
    made->device = device;
    device->resources.insert(made);
    made->desc = desc;
    return made;
}

HRESULT CoreTexture(gpu::Device* gpu, gpu::TextureKind kind, D3DFORMAT format, UINT width, UINT height, UINT levels,
                    int samples, bool target, gpu::Texture** out) {
    gpu::TextureDesc desc;
    desc.kind = kind;
    desc.format = D3DFormat_CoreFormat(format);
    desc.width = static_cast<int>(width);
    desc.height = static_cast<int>(height);
    desc.mipLevels = static_cast<int>(levels);
    desc.samples = samples;
    desc.renderTarget = target;
    HRESULT made = gpu->CreateTexture(desc, nullptr, out);
    if (made == E_OUTOFMEMORY) return D3DERR_OUTOFVIDEOMEMORY;
    return made < 0 ? D3DERR_INVALIDCALL : S_OK;
}

UINT FullLevels(UINT width, UINT height) {
    UINT levels = 1;
    for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
    return levels;
}

// The texture of either kind (faces 1 or 6).
HRESULT MakeTexture(IDirect3DDevice9* device, IDirect3DTexture9* made, UINT width, UINT height, UINT levels,
                    DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    const gpu::Format core = D3DFormat_CoreFormat(format);
    const bool target = usage & D3DUSAGE_RENDERTARGET;
    if (core == gpu::Format::Unknown || width == 0 || height == 0 || pool > D3DPOOL_SYSTEMMEM ||
        (usage & D3DUSAGE_DEPTHSTENCIL) || gpu::Format_Info(core).depth ||
        (target && pool != D3DPOOL_DEFAULT) || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) ||
        (pool == D3DPOOL_MANAGED && device->isEx) ||
        (gpu::Format_Info(core).compressed && (target || width % 4 || height % 4)))
        return D3DERR_INVALIDCALL;
    if (pool == D3DPOOL_SYSTEMMEM && Setup().failSystemMemory > 0) {
        --Setup().failSystemMemory;
        return E_OUTOFMEMORY;
    }
    const UINT full = FullLevels(width, height);
    made->device = device;
    made->format = format;
    made->usage = usage;
    made->pool = pool;
    made->width = width;
    made->height = height;
    made->levels = levels == 0 || levels > full ? full : levels;
    if (pool != D3DPOOL_SYSTEMMEM) {
        HRESULT result = CoreTexture(device->gpu, made->faces == 6 ? gpu::TextureKind::Cube : gpu::TextureKind::Plain,
                                     format, width, height, made->levels, 1, target, &made->core);
        if (result < 0) return result;
    }
    if (pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC)) {
        for (int face = 0; face < made->faces; ++face)
            for (UINT level = 0; level < made->levels; ++level)
                made->memory.emplace_back(gpu::Format_LevelBytes(core, static_cast<int>(made->LevelWidth(level)),
                                                                 static_cast<int>(made->LevelHeight(level))),
                                          0);
        made->locks.resize(made->memory.size());
    }
    device->resources.insert(made);
    return S_OK;
}

template <class T>
HRESULT FinishTexture(IDirect3DDevice9* device, T* made, UINT width, UINT height, UINT levels, DWORD usage,
                      D3DFORMAT format, D3DPOOL pool, T** out) {
    HRESULT result = MakeTexture(device, made, width, height, levels, usage, format, pool);
    if (result < 0) {
        made->device = nullptr;  // not registered
        made->Release();
        return result;
    }
    *out = made;
    return S_OK;
}
}  // namespace

HRESULT IDirect3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DTexture9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    return FinishTexture(this, Make<IDirect3DTexture9>(), width, height, levels, usage, format, pool, out);
}

HRESULT IDirect3DDevice9::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DCubeTexture9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    IDirect3DCubeTexture9* made = Make<IDirect3DCubeTexture9>();
    made->faces = 6;
    return FinishTexture(this, made, edge, edge, levels, usage, format, pool, out);
}

namespace {
// A draw target or depth surface of the default pool over a core texture, multisampled from 2 samples.
HRESULT NewTargetSurface(IDirect3DDevice9* device, D3DFORMAT format, DWORD usage, D3DMULTISAMPLE_TYPE multisample,
                         DWORD quality, UINT width, UINT height, IDirect3DSurface9** out) {
    gpu::Texture* texture = nullptr;
    HRESULT result =
        CoreTexture(device->gpu, multisample >= 2 ? gpu::TextureKind::Multisample : gpu::TextureKind::Plain, format,
                    width, height, 1, multisample >= 2 ? static_cast<int>(multisample) : 1, true, &texture);
    if (result < 0) return result;
    IDirect3DSurface9* made = NewSurface(
        device, D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, D3DPOOL_DEFAULT, multisample, quality, width, height});
    made->core = texture;
    *out = made;
    return S_OK;
}
}  // namespace

HRESULT IDirect3DDevice9::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                             DWORD quality, BOOL lockable, IDirect3DSurface9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const gpu::Format core = D3DFormat_CoreFormat(format);
    if (core == gpu::Format::Unknown || gpu::Format_Info(core).depth || gpu::Format_Info(core).compressed ||
        width == 0 || height == 0 || (multisample >= 2 && (lockable || gpu->FitSamples(core, multisample) !=
                                                                           static_cast<int>(multisample))))
        return D3DERR_INVALIDCALL;
    HRESULT result = NewTargetSurface(this, format, D3DUSAGE_RENDERTARGET, multisample, quality, width, height, out);
    if (result >= 0) (*out)->lockable = lockable != 0;
    return result;
}

HRESULT IDirect3DDevice9::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL,
                                                    IDirect3DSurface9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const gpu::Format core = D3DFormat_CoreFormat(format);
    if (core == gpu::Format::Unknown || !gpu::Format_Info(core).depth || width == 0 || height == 0 ||
        (multisample >= 2 && gpu->FitSamples(core, multisample) != static_cast<int>(multisample)))
        return D3DERR_INVALIDCALL;
    return NewTargetSurface(this, format, D3DUSAGE_DEPTHSTENCIL, multisample, quality, width, height, out);
}

HRESULT IDirect3DDevice9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                      IDirect3DSurface9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (D3DFormat_IsVideo(format)) {
        if (pool != D3DPOOL_DEFAULT || width < 2 || height < 2 || width % 2 || height % 2 ||
            Refused(Setup().noVideoFormat, format))
            return D3DERR_NOTAVAILABLE;
        IDirect3DSurface9* made = NewSurface(this, D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, 0, pool, 0, 0, width, height});
        made->lockable = true;
        made->memory.assign(format == D3DFMT_YV12 ? size_t(width) * height * 3 / 2 : size_t(width) * 2 * height, 0);
        *out = made;
        return S_OK;
    }
    const gpu::Format core = D3DFormat_CoreFormat(format);
    if (core == gpu::Format::Unknown || gpu::Format_Info(core).depth || width == 0 || height == 0 ||
        pool == D3DPOOL_MANAGED || pool > D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    if (pool == D3DPOOL_SYSTEMMEM && Setup().failSystemMemory > 0) {
        --Setup().failSystemMemory;
        return E_OUTOFMEMORY;
    }
    gpu::Texture* texture = nullptr;
    if (pool == D3DPOOL_DEFAULT) {
        HRESULT result = CoreTexture(gpu, gpu::TextureKind::Plain, format, width, height, 1, 1, false, &texture);
        if (result < 0) return result;
    }
    IDirect3DSurface9* made =
        NewSurface(this, D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, 0, pool, 0, 0, width, height});
    made->core = texture;
    if (pool == D3DPOOL_SYSTEMMEM)
        made->memory.assign(gpu::Format_LevelBytes(core, static_cast<int>(width), static_cast<int>(height)), 0);
    *out = made;
    return S_OK;
}

namespace {
uint8_t Clamp255(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }
}  // namespace

// A video surface's rectangle as 32-bit BGRA (BT.601, video range), nearest sample when scaled,
// written into an X8R8G8B8 or A8R8G8B8 surface on the device.
HRESULT IDirect3DDevice9::StretchVideo(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                       const RECT* destinationRect) {
    if (!destination || destination->desc.Pool == D3DPOOL_SYSTEMMEM || !destination->View().texture ||
        (destination->desc.Format != D3DFMT_X8R8G8B8 && destination->desc.Format != D3DFMT_A8R8G8B8) ||
        destination->desc.MultiSampleType >= 2)
        return D3DERR_INVALIDCALL;
    RECT s, d;
    if (!PickRect(sourceRect, source->desc.Width, source->desc.Height, &s) ||
        !PickRect(destinationRect, destination->desc.Width, destination->desc.Height, &d))
        return D3DERR_INVALIDCALL;
    const int width = source->desc.Width, height = source->desc.Height;
    const uint8_t* bytes = source->memory.data();
    const int dw = d.right - d.left, dh = d.bottom - d.top;
    std::vector<uint32_t> rows(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        const int sy = s.top + static_cast<int>(static_cast<int64_t>(y) * (s.bottom - s.top) / dh);
        for (int x = 0; x < dw; ++x) {
            const int sx = s.left + static_cast<int>(static_cast<int64_t>(x) * (s.right - s.left) / dw);
            int luma, cb, cr;
            if (source->desc.Format == D3DFMT_YV12) {
                const uint8_t* v = bytes + static_cast<size_t>(width) * height;
                const uint8_t* u = v + static_cast<size_t>(width / 2) * (height / 2);
                luma = bytes[static_cast<size_t>(sy) * width + sx];
                cr = v[static_cast<size_t>(sy / 2) * (width / 2) + sx / 2];
                cb = u[static_cast<size_t>(sy / 2) * (width / 2) + sx / 2];
            } else {
                const uint8_t* pair = bytes + static_cast<size_t>(sy) * width * 2 + (sx & ~1) * 2;
                if (source->desc.Format == D3DFMT_YUY2) {
                    luma = pair[(sx & 1) ? 2 : 0];
                    cb = pair[1];
                    cr = pair[3];
                } else {
                    luma = pair[(sx & 1) ? 3 : 1];
                    cb = pair[0];
                    cr = pair[2];
                }
            }
            const int c = 298 * (luma - 16), dd = cb - 128, e = cr - 128;
            const uint8_t r = Clamp255((c + 409 * e + 128) >> 8);
            const uint8_t g = Clamp255((c - 100 * dd - 208 * e + 128) >> 8);
            const uint8_t b = Clamp255((c + 516 * dd + 128) >> 8);
            rows[static_cast<size_t>(y) * dw + x] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
    }
    const gpu::TargetView to = destination->View();
    const gpu::Rect r = CoreRect(d);
    return gpu->UpdateTexture(to.texture, to.face, to.level, &r, rows.data(), dw * 4) < 0 ? D3DERR_INVALIDCALL : S_OK;
}

namespace {
// The memory rows of a SYSTEMMEM surface, or null.
uint8_t* SystemBytes(IDirect3DSurface9* surface) {
    return surface && surface->desc.Pool == D3DPOOL_SYSTEMMEM ? surface->Bytes() : nullptr;
}
bool OnDevice(const IDirect3DSurface9* surface) {
    return surface && surface->desc.Pool != D3DPOOL_SYSTEMMEM && surface->View().texture;
}
}  // namespace

HRESULT IDirect3DDevice9::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                      const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) {
    if (source && D3DFormat_IsVideo(source->desc.Format)) return StretchVideo(source, sourceRect, destination, destinationRect);
    if (!OnDevice(source) || !OnDevice(destination) || source == destination || filter > D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    RECT s, d;
    if (!PickRect(sourceRect, source->desc.Width, source->desc.Height, &s) ||
        !PickRect(destinationRect, destination->desc.Width, destination->desc.Height, &d))
        return D3DERR_INVALIDCALL;
    const gpu::TargetView from = source->View();
    const gpu::TargetView to = destination->View();
    const bool scaled = s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top;
    // A multisampled source is resolved whole first when the copy scales.
    gpu::Texture* resolved = nullptr;
    gpu::TargetView read = from;
    if (from.texture->desc.kind == gpu::TextureKind::Multisample && scaled) {
        gpu::TextureDesc plain = from.texture->desc;
        plain.kind = gpu::TextureKind::Plain;
        plain.samples = 1;
        if (gpu->CreateTexture(plain, nullptr, &resolved) < 0) return D3DERR_INVALIDCALL;
        if (gpu->Resolve(resolved, from.texture) < 0) {
            resolved->Release();
            return D3DERR_INVALIDCALL;
        }
        read = gpu::TargetView{resolved, 0, 0};
    }
    HRESULT copied = gpu->CopyRect(to, CoreRect(d), read, CoreRect(s), CoreFilter(filter));
    if (resolved) resolved->Release();
    return copied < 0 ? D3DERR_INVALIDCALL : S_OK;
}

HRESULT IDirect3DDevice9::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                        IDirect3DSurface9* destination, const POINT* point) {
    uint8_t* bytes = SystemBytes(source);
    if (!bytes || !OnDevice(destination) || destination->desc.Pool != D3DPOOL_DEFAULT ||
        source->desc.Format != destination->desc.Format || destination->desc.MultiSampleType >= 2)
        return D3DERR_INVALIDCALL;
    RECT s;
    if (!PickRect(sourceRect, source->desc.Width, source->desc.Height, &s)) return D3DERR_INVALIDCALL;
    const LONG x = point ? point->x : s.left, y = point ? point->y : s.top;
    const RECT d{x, y, x + (s.right - s.left), y + (s.bottom - s.top)};
    RECT check;
    if (!PickRect(&d, destination->desc.Width, destination->desc.Height, &check)) return D3DERR_INVALIDCALL;
    const gpu::Format format = D3DFormat_CoreFormat(source->desc.Format);
    const int pitch = source->Pitch();
    const gpu::TargetView to = destination->View();
    const gpu::Rect r = CoreRect(d);
    HRESULT written = gpu->UpdateTexture(to.texture, to.face, to.level, &r,
                                         bytes + CornerOffset(format, pitch, s.left, s.top), pitch);
    return written < 0 ? D3DERR_INVALIDCALL : S_OK;
}

HRESULT IDirect3DDevice9::UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* destination) {
    if (!source || !destination || source->pool != D3DPOOL_SYSTEMMEM || destination->pool != D3DPOOL_DEFAULT ||
        !destination->core || source->format != destination->format || source->faces != destination->faces ||
        source->width != destination->width || source->height != destination->height ||
        source->levels < destination->levels)
        return D3DERR_INVALIDCALL;
    for (int face = 0; face < destination->faces; ++face)
        for (UINT level = 0; level < destination->levels; ++level) {
            const uint8_t* bytes = source->memory[static_cast<size_t>(face) * source->levels + level].data();
            if (gpu->UpdateTexture(destination->core, face, static_cast<int>(level), nullptr, bytes,
                                   source->LevelPitch(level)) < 0)
                return D3DERR_INVALIDCALL;
        }
    return S_OK;
}

HRESULT IDirect3DDevice9::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
    uint8_t* bytes = SystemBytes(destination);
    if (!bytes || !OnDevice(renderTarget) || renderTarget->desc.MultiSampleType >= 2 ||
        !(renderTarget->desc.Usage & D3DUSAGE_RENDERTARGET) || renderTarget->desc.Format != destination->desc.Format ||
        renderTarget->desc.Width != destination->desc.Width || renderTarget->desc.Height != destination->desc.Height)
        return D3DERR_INVALIDCALL;
    const gpu::TargetView from = renderTarget->View();
    const RECT whole = WholeRect(renderTarget->desc.Width, renderTarget->desc.Height);
    HRESULT read = gpu->ReadTexture(from.texture, from.face, from.level, CoreRect(whole), bytes, destination->Pitch());
    return read < 0 ? D3DERR_INVALIDCALL : S_OK;
}

HRESULT IDirect3DDevice9::ColorFill(IDirect3DSurface9* surface, const RECT* rect, DWORD color) {
    if (!OnDevice(surface) || surface->desc.Pool != D3DPOOL_DEFAULT || (surface->desc.Usage & D3DUSAGE_DEPTHSTENCIL))
        return D3DERR_INVALIDCALL;
    RECT r;
    if (!PickRect(rect, surface->desc.Width, surface->desc.Height, &r)) return D3DERR_INVALIDCALL;
    float rgba[4];
    ColorFloats(color, rgba);
    const gpu::Rect cr = CoreRect(r);
    return gpu->ClearColor(surface->View(), rgba, &cr) < 0 ? D3DERR_INVALIDCALL : S_OK;
}

HRESULT IDirect3DDevice9Ex::SetMaximumFrameLatency(UINT frames) {
    if (frames > 16) return D3DERR_INVALIDCALL;
    maximumFrameLatency = frames;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Direct3D object

IDirect3D9::~IDirect3D9() { Unmade(); }

HRESULT IDirect3D9::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* out) {
    if (!out || adapter != 0) return D3DERR_INVALIDCALL;
    std::memset(out, 0, sizeof(*out));
    std::strcpy(out->Driver, "kovra-gpu");
    const std::string renderer =
        lastDevice ? lastDevice->gpu->GetCaps().renderer : (Setup().recording ? "recording" : "OpenGL 3.3");
    std::snprintf(out->Description, sizeof(out->Description), "%s", renderer.c_str());
    std::strcpy(out->DeviceName, "\\\\.\\DISPLAY1");
    return S_OK;
}

UINT IDirect3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    if (adapter != 0) return 0;
    if (Setup().recording) return format == D3DFMT_R5G6B5 ? Setup().r5g6b5ModeCount : 1;
    const DWORD bits = format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ? 16 : 32;
    UINT count = 0;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &mode); ++i)
        if (mode.dmBitsPerPel == bits) ++count;
    return count;
}

HRESULT IDirect3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
    if (!out || adapter != 0) return D3DERR_INVALIDCALL;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
        mode.dmPelsWidth = 640;
        mode.dmPelsHeight = 480;
        mode.dmBitsPerPel = 32;
        mode.dmDisplayFrequency = 60;
    }
    out->Width = mode.dmPelsWidth;
    out->Height = mode.dmPelsHeight;
    out->RefreshRate = mode.dmDisplayFrequency;
    const D3DFORMAT set = Setup().desktopFormat;
    if (set != D3DFMT_UNKNOWN && FormatBits(set) == mode.dmBitsPerPel) out->Format = set;
    else out->Format = mode.dmBitsPerPel == 16 ? D3DFMT_R5G6B5 : mode.dmBitsPerPel == 24 ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8;
    return S_OK;
}

namespace {
BOOL FirstMonitor(HMONITOR monitor, HDC, RECT*, LPARAM data) {
    *reinterpret_cast<HMONITOR*>(data) = monitor;
    return FALSE;
}
}  // namespace

HMONITOR IDirect3D9::GetAdapterMonitor(UINT adapter) {
    if (adapter != 0) return nullptr;
    HMONITOR monitor = nullptr;
    EnumDisplayMonitors(nullptr, nullptr, FirstMonitor, reinterpret_cast<LPARAM>(&monitor));
    return monitor;
}

HRESULT IDirect3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                                      D3DFORMAT format) {
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    const test::Direct3D9Setup& setup = Setup();
    const gpu::Format core = D3DFormat_CoreFormat(format);
    if (core == gpu::Format::Unknown) return D3DERR_NOTAVAILABLE;
    uint32_t wanted = gpu::FORMAT_TEXTURE;
    const std::vector<D3DFORMAT>* refused = &setup.noTexture;
    if (usage & D3DUSAGE_RENDERTARGET) {
        wanted = gpu::FORMAT_RENDER_TARGET;
        refused = &setup.noRenderTarget;
    } else if (usage & D3DUSAGE_DEPTHSTENCIL) {
        wanted = gpu::FORMAT_DEPTH_STENCIL;
        refused = &setup.noDepthStencil;
    }
    if (Refused(*refused, format)) return D3DERR_NOTAVAILABLE;
    const uint32_t support = lastDevice ? lastDevice->gpu->FormatSupport(core) : StaticSupport(core);
    return support & wanted ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT targetFormat,
                                           D3DFORMAT depthFormat) {
    if (adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    const gpu::Format target = D3DFormat_CoreFormat(targetFormat);
    const gpu::Format depth = D3DFormat_CoreFormat(depthFormat);
    if (target == gpu::Format::Unknown || depth == gpu::Format::Unknown || !gpu::Format_Info(depth).depth ||
        Refused(Setup().noDepthStencil, depthFormat))
        return D3DERR_NOTAVAILABLE;
    return S_OK;
}

HRESULT IDirect3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL,
                                               D3DMULTISAMPLE_TYPE multisample, DWORD* qualityLevels) {
    if (qualityLevels) *qualityLevels = 0;
    if (adapter != 0 || type != D3DDEVTYPE_HAL || multisample > 16) return D3DERR_INVALIDCALL;
    const gpu::Format core = D3DFormat_CoreFormat(format);
    if (core == gpu::Format::Unknown) return D3DERR_NOTAVAILABLE;
    if (multisample >= 2) {
        const int fit = lastDevice ? lastDevice->gpu->FitSamples(core, static_cast<int>(multisample))
                                   : std::min<int>(StaticMaxSamples(), static_cast<int>(multisample));
        if (fit != static_cast<int>(multisample)) return D3DERR_NOTAVAILABLE;
    }
    if (qualityLevels) *qualityLevels = 1;
    return S_OK;
}

namespace {
void FillCaps(const gpu::Caps* core, D3DCAPS9* caps) {
    std::memset(caps, 0, sizeof(*caps));
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_TSSARGTEMP;
    caps->TextureCaps = 0;  // any size of texture
    caps->StretchRectFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    const int size = core ? core->maxTextureSize : 8192;
    caps->MaxTextureWidth = caps->MaxTextureHeight = static_cast<DWORD>(size);
    caps->MaxAnisotropy = static_cast<DWORD>(core ? core->maxAnisotropy : 16);
    caps->MaxTextureBlendStages = 8;
    caps->MaxSimultaneousTextures = 8;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->MaxVertexIndex = 0xFFFFFF;
    caps->VertexShaderVersion = 0xFFFE0000u | (Setup().vertexShaderVersion & 0xFFFF);
    caps->PixelShaderVersion = 0xFFFF0000u | (Setup().pixelShaderVersion & 0xFFFF);
    caps->NumSimultaneousRTs = static_cast<DWORD>(std::clamp(core ? core->maxRenderTargets : 4, 1, 8));
}
}  // namespace

HRESULT IDirect3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    if (!caps || adapter != 0 || type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    FillCaps(lastDevice ? &lastDevice->gpu->GetCaps() : nullptr, caps);
    return S_OK;
}

HRESULT IDirect3D9::MakeDevice(UINT adapter, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* params, bool ex,
                               IDirect3DDevice9** out) {
    *out = nullptr;
    if (adapter != 0 || !params || params->BackBufferCount > 1 ||
        !(behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                       D3DCREATE_MIXED_VERTEXPROCESSING)))
        return D3DERR_INVALIDCALL;
    test::Direct3D9Setup& setup = Setup();
    int& failures = ex ? setup.failCreateDeviceEx : setup.failCreateDevice;
    if (failures > 0) {
        --failures;
        return D3DERR_NOTAVAILABLE;
    }
    HWND window = params->hDeviceWindow ? params->hDeviceWindow : focus;
    D3DPRESENT_PARAMETERS p = *params;
    if (p.Windowed) {
        RECT client{};
        if (window && GetClientRect(window, &client)) {
            if (p.BackBufferWidth == 0) p.BackBufferWidth = static_cast<UINT>(client.right - client.left);
            if (p.BackBufferHeight == 0) p.BackBufferHeight = static_cast<UINT>(client.bottom - client.top);
        }
        if (p.BackBufferFormat == D3DFMT_UNKNOWN) {
            D3DDISPLAYMODE mode;
            GetAdapterDisplayMode(0, &mode);
            p.BackBufferFormat = mode.Format;
        }
    }
    const gpu::Format format = D3DFormat_CoreFormat(p.BackBufferFormat);
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || format == gpu::Format::Unknown ||
        gpu::Format_Info(format).depth || gpu::Format_Info(format).compressed || p.EnableAutoDepthStencil ||
        (p.MultiSampleType >= 2 && (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)))
        return D3DERR_INVALIDCALL;
    p.BackBufferCount = 1;
    gpu::Device* core = setup.sharedDevice;
    if (!core) {
        const HRESULT made =
            setup.recording ? gpu::CreateRecordingDevice(setup.script, &core) : gpu::CreateGlDevice(window, &core);
        if (made < 0 || !core) return D3DERR_NOTAVAILABLE;
    }

    IDirect3DDevice9* device = ex ? Make<IDirect3DDevice9Ex>() : Make<IDirect3DDevice9>();
    device->direct3D = this;
    AddRef();
    device->gpu = core;
    device->ownsGpu = core != setup.sharedDevice;
    device->isEx = ex;
    device->window = window;
    device->params = p;
    FillCaps(&core->GetCaps(), &device->caps);
    lastDevice = device;

    // The back buffer: a render target texture of the core, shown by Present.
    const int samples = p.MultiSampleType >= 2 ? core->FitSamples(format, static_cast<int>(p.MultiSampleType)) : 1;
    gpu::Texture* texture = nullptr;
    if (samples != (p.MultiSampleType >= 2 ? static_cast<int>(p.MultiSampleType) : 1) ||
        CoreTexture(core, samples > 1 ? gpu::TextureKind::Multisample : gpu::TextureKind::Plain, p.BackBufferFormat,
                    p.BackBufferWidth, p.BackBufferHeight, 1, samples, true, &texture) < 0) {
        device->Release();
        return D3DERR_NOTAVAILABLE;
    }
    // Drawn straight into the window where the core can; a copying swap keeps its picture.
    if (samples == 1) core->BackByWindow(texture, p.SwapEffect == D3DSWAPEFFECT_COPY);
    IDirect3DSurface9* back = Make<IDirect3DSurface9>();
    back->device = device;
    device->resources.insert(back);
    back->core = texture;
    back->lockable = (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    back->desc = D3DSURFACE_DESC{p.BackBufferFormat, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                                 p.MultiSampleType, p.MultiSampleQuality, p.BackBufferWidth, p.BackBufferHeight};
    device->backBuffer = back;
    device->swapChain = Make<IDirect3DSwapChain9>();
    device->swapChain->device = device;
    device->SetRenderTarget(0, back);
    for (auto& sampler : device->samplerStates) {
        sampler[1] = sampler[2] = sampler[3] = 1;  // ADDRESSU/V/W: WRAP
        sampler[5] = sampler[6] = 1;               // MAGFILTER, MINFILTER: POINT
    }
    device->renderStates[D3DRS_ZENABLE] = 0;
    device->SetDrawDefaults();
    // A full-screen device has its window lie over the display until it is released.
    if (!p.Windowed && window) user::SetWindowCoversDisplay(window, TRUE);
    *params = p;
    *out = device;
    return S_OK;
}

HRESULT IDirect3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (type != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    return MakeDevice(adapter, focus, behaviour, params, false, device);
}

HRESULT IDirect3D9Ex::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                     D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* fullscreenMode,
                                     IDirect3DDevice9Ex** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (type != D3DDEVTYPE_HAL || (params && !params->Windowed && !fullscreenMode) ||
        (params && params->Windowed && fullscreenMode))
        return D3DERR_INVALIDCALL;
    IDirect3DDevice9* made = nullptr;
    HRESULT result = MakeDevice(adapter, focus, behaviour, params, true, &made);
    *device = static_cast<IDirect3DDevice9Ex*>(made);
    return result;
}

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION) return nullptr;
    if (!Setup().recording && !gpu::GlAvailable()) return nullptr;
    return Make<IDirect3D9>();
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object) {
    if (!object) return D3DERR_INVALIDCALL;
    *object = nullptr;
    if (sdkVersion != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
    if (!Setup().recording && !gpu::GlAvailable()) return D3DERR_NOTAVAILABLE;
    IDirect3D9Ex* made = Make<IDirect3D9Ex>();
    made->isEx = true;
    *object = made;
    return S_OK;
}

namespace test {
void Direct3D9_Configure(const Direct3D9Setup* setup) {
    const bool forced = Setup().desktopFormat != D3DFMT_UNKNOWN;
    Setup() = setup ? *setup : Direct3D9Setup{};
    if (Setup().desktopFormat != D3DFMT_UNKNOWN) SetDesktopBitsPerPixel(static_cast<int>(FormatBits(Setup().desktopFormat)));
    else if (forced) SetDesktopBitsPerPixel(0);
}
Direct3D9Setup& Direct3D9_Setup() { return Setup(); }
int Direct3D9_LiveObjects() { return g_live.load(); }
void Direct3D9_CountObject(int delta) { g_live += delta; }
}  // namespace test

}  // namespace win
