// Direct3D 9's surfaces and textures (locks over memory copies or read-backs, sub-surfaces of
// texture levels), and the device's creation of textures, cube textures, render targets, depth
// surfaces and plain surfaces over core textures.
#include "Platform/Direct3D9/Direct3D9.h"

#include "Platform/Direct3D9/Direct3D9Internal.h"

#include <algorithm>
#include <cstring>

namespace win {

using namespace d3d9;

// ---------------------------------------------------------------------------------------------
// Surfaces

IDirect3DSurface9::~IDirect3DSurface9() {
    // A sub-surface made by SurfaceOf holds a reference on its texture and borrows the rest, so
    // giving that back is all it does. A standalone surface owns its core texture and is listed in
    // the device's resource set, so it leaves the set and releases the core.
    if (parent) {
        parent->Release();
    } else {
        if (device) device->resources.erase(this);
        if (core) core->Release();
    }
    Unmade();
}

// Memory of a texture is one buffer per face and level, face by face: with 4 levels, face 2 level
// 1 is buffer 2 * 4 + 1 = 9. Null means there is no memory copy, as for a default-pool texture
// that is not dynamic.
uint8_t* IDirect3DSurface9::Bytes() {
    if (parent) {
        if (parent->memory.empty()) return nullptr;
        return parent->memory[static_cast<size_t>(face) * parent->levels + level].data();
    }
    return memory.empty() ? nullptr : memory.data();
}

int IDirect3DSurface9::Pitch() const {
    // Video formats are measured here and not through a core format: at width 640 a YV12 row is
    // 640 bytes (the luma plane), and a row of any other video format is 1280.
    if (D3DFormat_IsVideo(desc.Format))
        return static_cast<int>(desc.Format == D3DFMT_YV12 ? desc.Width : desc.Width * 2);
    return static_cast<int>(gpu::Format_RowBytes(D3DFormat_CoreFormat(desc.Format), static_cast<int>(desc.Width)));
}

// A sub-surface draws into its parent's core texture at its own face and level; a standalone
// surface has a single image, at 0, 0.
gpu::TargetView IDirect3DSurface9::View() const {
    if (parent) return gpu::TargetView{parent->core, face, level};
    return gpu::TargetView{core, 0, 0};
}

HRESULT IDirect3DSurface9::GetDesc(D3DSURFACE_DESC* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = desc;
    return S_OK;
}

// Locks in one of three ways: a sub-surface uses its texture's lock table, a surface with a memory
// copy hands out a pointer into it, and any other surface reads the pixels back into lockBuffer. A
// standalone surface takes one lock at a time.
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
        // The pitch is that of the full row even for a partial rectangle, since the pointer goes
        // straight into the surface's memory.
        out->Pitch = Pitch();
        out->pBits = memory.data() + CornerOffset(format, out->Pitch, r.left, r.top);
    } else {
        if (!lockable || !core || !device) return D3DERR_INVALIDCALL;
        // The buffer holds just the rectangle, so its pitch comes from the rectangle's width and
        // differs from Pitch() for a partial lock.
        const int pitch = static_cast<int>(gpu::Format_RowBytes(format, r.right - r.left));
        lockBuffer.assign(gpu::Format_LevelBytes(format, r.right - r.left, r.bottom - r.top), 0);
        // The read-back is needed for writing too: UnlockRect sends the whole rectangle back, so
        // pixels the caller leaves alone must already hold their present values.
        HRESULT read = device->gpu->ReadTexture(core, 0, 0, CoreRect(r), lockBuffer.data(), pitch);
        // The surface is not marked locked yet, so a failed read leaves it free for another try.
        if (read < 0) return read;
        out->Pitch = pitch;
        out->pBits = lockBuffer.data();
    }
    locked = true;
    lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    lockRect = r;
    return S_OK;
}

// Ends the lock. With a memory copy the caller has written in place, and a read-only lock has
// nothing to send, so the upload is left for writable locks that went through lockBuffer.
HRESULT IDirect3DSurface9::UnlockRect() {
    if (parent) return parent->UnlockFace(face, static_cast<UINT>(level));
    if (!locked) return D3DERR_INVALIDCALL;
    // Cleared before the upload, so the surface is unlocked even when the upload fails and its
    // error is returned.
    locked = false;
    if (!memory.empty() || lockReadOnly || !core) return S_OK;
    const gpu::Format format = D3DFormat_CoreFormat(desc.Format);
    // Must be the same sum as in LockRect, because lockBuffer was laid out with that pitch.
    const int pitch = static_cast<int>(gpu::Format_RowBytes(format, lockRect.right - lockRect.left));
    const gpu::Rect r = CoreRect(lockRect);
    HRESULT written = device->gpu->UpdateTexture(core, 0, 0, &r, lockBuffer.data(), pitch);
    lockBuffer.clear();
    return written;
}

// ---------------------------------------------------------------------------------------------
// Textures

IDirect3DTexture9::~IDirect3DTexture9() {
    // The device is null for a texture that FinishTexture gives up on, which was not entered in
    // the set. The core is null for a system-memory texture.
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

// Makes a new surface object on each call, so two calls for one level give two objects that share
// the texture's memory and lock state. The surface is not entered in the device's resource set.
HRESULT IDirect3DTexture9::SurfaceOf(int faceIndex, UINT level, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (faceIndex < 0 || faceIndex >= faces || level >= levels) return D3DERR_INVALIDCALL;
    IDirect3DSurface9* made = Make<IDirect3DSurface9>();
    made->device = device;
    made->parent = this;
    // Keeps the texture alive as long as the surface; the surface's destructor gives this
    // reference back.
    AddRef();
    made->face = faceIndex;
    made->level = static_cast<int>(level);
    made->desc = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, pool, 0, 0, LevelWidth(level), LevelHeight(level)};
    *surface = made;
    return S_OK;
}

// Locks one level of one face directly in the memory copy, and refuses a texture that has none.
// Surfaces from SurfaceOf come through here too, so a level locked through its surface cannot be
// locked again through the texture.
HRESULT IDirect3DTexture9::LockFace(int faceIndex, UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
    if (!out || faceIndex < 0 || faceIndex >= faces || level >= levels || memory.empty()) return D3DERR_INVALIDCALL;
    // Each face and level has its own lock, so different levels may be open at once.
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

// Closes the lock and, where a core texture exists, brings it up to date from the memory copy. A
// system-memory texture has no core, so its unlock ends there.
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
    // A locked rectangle may begin inside a 4x4 block, as PickRect does not check for block edges;
    // sending the whole level avoids a partial block.
    if (gpu::Format_Info(coreFormat).compressed)
        return device->gpu->UpdateTexture(core, faceIndex, static_cast<int>(level), nullptr, bytes, pitch);
    const gpu::Rect r = CoreRect(lock.rect);
    // The source starts at the rectangle's corner but keeps the pitch of the full level, since the
    // rows lie in the level's own buffer.
    return device->gpu->UpdateTexture(core, faceIndex, static_cast<int>(level), &r,
                                      bytes + CornerOffset(coreFormat, pitch, r.left, r.top), pitch);
}

namespace {
// A standalone surface of the device; the surface takes a reference on the device.
IDirect3DSurface9* NewSurface(IDirect3DDevice9* device, const D3DSURFACE_DESC& desc) {
    IDirect3DSurface9* made = Make<IDirect3DSurface9>();
    made->device = device;
    // The matching erase is in the surface's destructor, on the branch for surfaces without a
    // parent.
    device->resources.insert(made);
    made->desc = desc;
    return made;
}

}  // namespace

HRESULT d3d9::CoreTexture(gpu::Device* gpu, gpu::TextureKind kind, D3DFORMAT format, UINT width, UINT height,
                          UINT levels, int samples, bool target, gpu::Texture** out) {
    gpu::TextureDesc desc;
    desc.kind = kind;
    desc.format = D3DFormat_CoreFormat(format);
    desc.width = static_cast<int>(width);
    desc.height = static_cast<int>(height);
    desc.mipLevels = static_cast<int>(levels);
    desc.samples = samples;
    desc.renderTarget = target;
    HRESULT made = gpu->CreateTexture(desc, nullptr, out);
    // Tested first because E_OUTOFMEMORY is negative as well and would otherwise turn into
    // D3DERR_INVALIDCALL.
    if (made == E_OUTOFMEMORY) return D3DERR_OUTOFVIDEOMEMORY;
    return made < 0 ? D3DERR_INVALIDCALL : S_OK;
}

namespace {
// Counts the levels down to 1x1 by halving the longer side, rounding down: 300x100 goes 300, 150,
// 75, 37, 18, 9, 4, 2, 1, which is 9 levels.
UINT FullLevels(UINT width, UINT height) {
    UINT levels = 1;
    for (UINT size = std::max(width, height); size > 1; size >>= 1) ++levels;
    return levels;
}

// The texture of either kind (faces 1 or 6).
HRESULT MakeTexture(IDirect3DDevice9* device, IDirect3DTexture9* made, UINT width, UINT height, UINT levels,
                    DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    // Checks the request, then fills in the object, whose face count the caller must have set. A
    // compressed texture needs sides that are multiples of 4: 16x8 passes, 10x8 does not.
    const gpu::Format core = D3DFormat_CoreFormat(format);
    const bool target = usage & D3DUSAGE_RENDERTARGET;
    if (core == gpu::Format::Unknown || width == 0 || height == 0 || pool > D3DPOOL_SYSTEMMEM ||
        (usage & D3DUSAGE_DEPTHSTENCIL) || gpu::Format_Info(core).depth ||
        (target && pool != D3DPOOL_DEFAULT) || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) ||
        (pool == D3DPOOL_MANAGED && device->isEx) ||
        (gpu::Format_Info(core).compressed && (target || width % 4 || height % 4)))
        return D3DERR_INVALIDCALL;
    // A test countdown shared with CreateOffscreenPlainSurface: at 2, the next two valid
    // system-memory requests fail. Requests refused above do not use it up.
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
    // Zero asks for the full chain, and too large a count is cut down to it: 20 levels for 256x256
    // become 9.
    made->levels = levels == 0 || levels > full ? full : levels;
    if (pool != D3DPOOL_SYSTEMMEM) {
        HRESULT result = CoreTexture(device->gpu, made->faces == 6 ? gpu::TextureKind::Cube : gpu::TextureKind::Plain,
                                     format, width, height, made->levels, 1, target, &made->core);
        if (result < 0) return result;
    }
    // Managed, system-memory and dynamic textures get a memory copy, which is what makes them
    // lockable. The loops set the face-by-face order that the lock and surface code index by.
    if (pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC)) {
        for (int face = 0; face < made->faces; ++face)
            for (UINT level = 0; level < made->levels; ++level)
                made->memory.emplace_back(gpu::Format_LevelBytes(core, static_cast<int>(made->LevelWidth(level)),
                                                                 static_cast<int>(made->LevelHeight(level))),
                                          0);
        // One lock per buffer, so the same index serves both tables.
        made->locks.resize(made->memory.size());
    }
    // Done last, so a texture that failed on the way is not left in the set.
    device->resources.insert(made);
    return S_OK;
}

// Takes over the new object: on success it goes to the caller, on failure it is released here,
// which also lowers the live count raised by Make.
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
    // Must come before FinishTexture, since MakeTexture reads the face count to choose the core
    // kind and to size the memory copy.
    made->faces = 6;
    return FinishTexture(this, made, edge, edge, levels, usage, format, pool, out);
}

namespace {
// A draw target or depth surface of the default pool over a core texture, multisampled from 2 samples.
HRESULT NewTargetSurface(IDirect3DDevice9* device, D3DFORMAT format, DWORD usage, D3DMULTISAMPLE_TYPE multisample,
                         DWORD quality, UINT width, UINT height, IDirect3DSurface9** out) {
    // The multisample value serves as the sample count: 4 gives a multisample texture of 4
    // samples, while 0 and 1 both give a plain one. The core texture comes first, so a failure
    // leaves no surface to undo.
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
    // The sample count must be one the core takes as it is: if FitSamples answers 2 for a request
    // of 3, the call is refused and not adjusted. A multisampled target cannot be lockable.
    if (core == gpu::Format::Unknown || gpu::Format_Info(core).depth || gpu::Format_Info(core).compressed ||
        width == 0 || height == 0 || (multisample >= 2 && (lockable || gpu->FitSamples(core, multisample) !=
                                                                           static_cast<int>(multisample))))
        return D3DERR_INVALIDCALL;
    HRESULT result = NewTargetSurface(this, format, D3DUSAGE_RENDERTARGET, multisample, quality, width, height, out);
    // LockRect checks this flag, because the target has no memory copy and must be read back.
    if (result >= 0) (*out)->lockable = lockable != 0;
    return result;
}

HRESULT IDirect3DDevice9::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL,
                                                    IDirect3DSurface9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const gpu::Format core = D3DFormat_CoreFormat(format);
    // The reverse of the render target's format test: here the format must have depth. The sample
    // count is held to the same exact fit.
    if (core == gpu::Format::Unknown || !gpu::Format_Info(core).depth || width == 0 || height == 0 ||
        (multisample >= 2 && gpu->FitSamples(core, multisample) != static_cast<int>(multisample)))
        return D3DERR_INVALIDCALL;
    return NewTargetSurface(this, format, D3DUSAGE_DEPTHSTENCIL, multisample, quality, width, height, out);
}

HRESULT IDirect3DDevice9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                      IDirect3DSurface9** out, HANDLE*) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Video surfaces live in memory alone, with no core texture. Both sides must be even and at
    // least 2; a bad size or pool gives D3DERR_NOTAVAILABLE, the same answer as a format the test
    // set-up refuses.
    if (D3DFormat_IsVideo(format)) {
        if (pool != D3DPOOL_DEFAULT || width < 2 || height < 2 || width % 2 || height % 2 ||
            Refused(Setup().noVideoFormat, format))
            return D3DERR_NOTAVAILABLE;
        IDirect3DSurface9* made = NewSurface(this, D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, 0, pool, 0, 0, width, height});
        made->lockable = true;
        // YV12 takes 12 bits a pixel and the others 16: 640x480 needs 460800 or 614400 bytes.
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
    // A default-pool surface gets a core texture and no memory copy, a system-memory one the
    // opposite; LockRect chooses its way by whether the memory is empty.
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

}  // namespace win
