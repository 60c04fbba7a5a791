// Direct3D 9's copies between surfaces and textures: stretches (video surfaces converted to
// BGRA), updates from SYSTEMMEM, read-back of render targets, and colour fills.
#include "Platform/Direct3D9/Direct3D9.h"

#include "Platform/Direct3D9/Direct3D9Internal.h"

#include <algorithm>
#include <cstring>

namespace win {

using namespace d3d9;

namespace {
// Filters other than linear and anisotropic, D3DTEXF_NONE among them, become point sampling.
gpu::Filter CoreFilter(D3DTEXTUREFILTERTYPE filter) {
    return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC ? gpu::Filter::Linear : gpu::Filter::Point;
}
// The video conversion overshoots both ends of a byte: with neutral chroma, luma 255 gives 278 and
// luma 0 gives -19. A plain cast would wrap these into wrong colours.
uint8_t Clamp255(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }
}  // namespace

// A video surface's rectangle as 32-bit BGRA (BT.601, video range), nearest sample when scaled,
// written into an X8R8G8B8 or A8R8G8B8 surface on the device.
HRESULT IDirect3DDevice9::StretchVideo(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                       const RECT* destinationRect) {
    // StretchRect hands over before its own destination checks, so they are made here. The pixels
    // are built as 32-bit words, hence the two formats allowed.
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
    // The buffer has the destination rectangle's size with no padding between rows, which is why
    // the upload below passes a pitch of dw * 4.
    std::vector<uint32_t> rows(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        // Rounding down keeps the sample inside the source: stretching 480 rows to 720, the last
        // row, 719, reads 719 * 480 / 720 = 479. The product is taken in 64 bits so that large
        // sizes cannot overflow.
        const int sy = s.top + static_cast<int>(static_cast<int64_t>(y) * (s.bottom - s.top) / dh);
        for (int x = 0; x < dw; ++x) {
            const int sx = s.left + static_cast<int>(static_cast<int64_t>(x) * (s.right - s.left) / dw);
            int luma, cb, cr;
            if (source->desc.Format == D3DFMT_YV12) {
                // YV12 holds a full-size luma plane, then V, then U, each half as wide and half as
                // high. At 640x480, V starts at byte 307200 and U at 307200 + 320 * 240 = 384000.
                const uint8_t* v = bytes + static_cast<size_t>(width) * height;
                const uint8_t* u = v + static_cast<size_t>(width / 2) * (height / 2);
                luma = bytes[static_cast<size_t>(sy) * width + sx];
                // Four pixels in a 2x2 block share one chroma sample: column 7 of row 5 reads
                // column 3 of chroma row 2.
                cr = v[static_cast<size_t>(sy / 2) * (width / 2) + sx / 2];
                cb = u[static_cast<size_t>(sy / 2) * (width / 2) + sx / 2];
            } else {
                // In the packed formats two neighbouring pixels share four bytes, so the column is
                // rounded down to even: column 5 starts at byte 4 * 2 = 8 of its row, and its odd
                // bit then picks the second luma.
                const uint8_t* pair = bytes + static_cast<size_t>(sy) * width * 2 + (sx & ~1) * 2;
                // YUY2 orders the four bytes Y0 Cb Y1 Cr. The other branch takes every remaining
                // video format as Cb Y0 Cr Y1.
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
            // Fixed-point arithmetic with 8 fraction bits; adding 128 before the shift rounds to
            // nearest. With neutral chroma, luma 16 gives 0 and luma 235 gives (298 * 219 + 128)
            // >> 8 = 255.
            const int c = 298 * (luma - 16), dd = cb - 128, e = cr - 128;
            const uint8_t r = Clamp255((c + 409 * e + 128) >> 8);
            const uint8_t g = Clamp255((c - 100 * dd - 208 * e + 128) >> 8);
            const uint8_t b = Clamp255((c + 516 * dd + 128) >> 8);
            // Video carries no alpha, so the top byte is set to opaque for A8R8G8B8 destinations.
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
    // A null surface gives null too, so callers cover both refusals with one test.
    return surface && surface->desc.Pool == D3DPOOL_SYSTEMMEM ? surface->Bytes() : nullptr;
}
bool OnDevice(const IDirect3DSurface9* surface) {
    return surface && surface->desc.Pool != D3DPOOL_SYSTEMMEM && surface->View().texture;
}
}  // namespace

HRESULT IDirect3DDevice9::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* destination,
                                      const RECT* destinationRect, D3DTEXTUREFILTERTYPE filter) {
    // Video sources leave first because their pixels are read from the surface's memory. The
    // filter is not passed on: they are sampled nearest whatever the caller asked for.
    if (source && D3DFormat_IsVideo(source->desc.Format)) return StretchVideo(source, sourceRect, destination, destinationRect);
    // NONE, POINT and LINEAR pass the filter test; higher values are refused.
    if (!OnDevice(source) || !OnDevice(destination) || source == destination || filter > D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    RECT s, d;
    if (!PickRect(sourceRect, source->desc.Width, source->desc.Height, &s) ||
        !PickRect(destinationRect, destination->desc.Width, destination->desc.Height, &d))
        return D3DERR_INVALIDCALL;
    const gpu::TargetView from = source->View();
    const gpu::TargetView to = destination->View();
    // Sizes alone decide this: a copy that merely moves a rectangle is not scaled, and a
    // multisampled source then goes to CopyRect directly.
    const bool scaled = s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top;
    // A multisampled source is resolved whole first when the copy scales.
    gpu::Texture* resolved = nullptr;
    gpu::TargetView read = from;
    if (from.texture->desc.kind == gpu::TextureKind::Multisample && scaled) {
        // The temporary keeps the source's size and format, so the source rectangle stays valid in
        // it unchanged.
        gpu::TextureDesc plain = from.texture->desc;
        plain.kind = gpu::TextureKind::Plain;
        plain.samples = 1;
        if (gpu->CreateTexture(plain, nullptr, &resolved) < 0) return D3DERR_INVALIDCALL;
        // From here the temporary is owned by this call, and both the failure path and the normal
        // end must release it.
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
    // Rows are copied without conversion, so both formats must match.
    if (!bytes || !OnDevice(destination) || destination->desc.Pool != D3DPOOL_DEFAULT ||
        source->desc.Format != destination->desc.Format || destination->desc.MultiSampleType >= 2)
        return D3DERR_INVALIDCALL;
    RECT s;
    if (!PickRect(sourceRect, source->desc.Width, source->desc.Height, &s)) return D3DERR_INVALIDCALL;
    const LONG x = point ? point->x : s.left, y = point ? point->y : s.top;
    // The destination takes the source rectangle's size, since this copy cannot scale: 16,16 to
    // 48,48 with a point of 100,0 covers 100,0 to 132,32.
    const RECT d{x, y, x + (s.right - s.left), y + (s.bottom - s.top)};
    RECT check;
    // This validates the computed rectangle against the destination; the result in check is not
    // used further.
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
    // The source may have more levels than the destination; its extra small ones are ignored.
    if (!source || !destination || source->pool != D3DPOOL_SYSTEMMEM || destination->pool != D3DPOOL_DEFAULT ||
        !destination->core || source->format != destination->format || source->faces != destination->faces ||
        source->width != destination->width || source->height != destination->height ||
        source->levels < destination->levels)
        return D3DERR_INVALIDCALL;
    for (int face = 0; face < destination->faces; ++face)
        for (UINT level = 0; level < destination->levels; ++level) {
            // The index must use the source's level count, as its memory is laid out face by face.
            // With 5 source and 3 destination levels, face 1 level 2 is entry 1 * 5 + 2 = 7.
            const uint8_t* bytes = source->memory[static_cast<size_t>(face) * source->levels + level].data();
            // A failure stops the copy at once, leaving the levels already uploaded in place.
            if (gpu->UpdateTexture(destination->core, face, static_cast<int>(level), nullptr, bytes,
                                   source->LevelPitch(level)) < 0)
                return D3DERR_INVALIDCALL;
        }
    return S_OK;
}

HRESULT IDirect3DDevice9::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
    uint8_t* bytes = SystemBytes(destination);
    // The read covers the whole surface without scaling, conversion or resolving, so size and
    // format must match and multisampled targets are refused.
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
    // The packed colour is turned into floats because ClearColor takes its colour in that form.
    ColorFloats(color, rgba);
    const gpu::Rect cr = CoreRect(r);
    return gpu->ClearColor(surface->View(), rgba, &cr) < 0 ? D3DERR_INVALIDCALL : S_OK;
}

}  // namespace win
