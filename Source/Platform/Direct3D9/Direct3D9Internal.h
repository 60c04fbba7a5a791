// What the Direct3D 9 files share inside the layer: the test set-up in force, the live-object
// count, rectangle and colour helpers, and the core texture behind a Direct3D 9 resource.
#pragma once

#include "Platform/Direct3D9/Direct3D9.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace win::d3d9 {

// What the next objects and devices answer (test::Direct3D9_Configure sets it).
test::Direct3D9Setup& Setup();

// Every object of ours is counted while it lives.
extern std::atomic<int> g_live;
template <class T>
T* Make() {
    ++g_live;
    return new T();
}
inline void Unmade() { --g_live; }

inline bool Refused(const std::vector<D3DFORMAT>& list, D3DFORMAT format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

inline gpu::Rect CoreRect(const RECT& r) { return gpu::Rect{r.left, r.top, r.right, r.bottom}; }

inline RECT WholeRect(UINT width, UINT height) {
    return RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
}

// The rectangle, or the whole when null; false when it does not lie inside, or is empty.
inline bool PickRect(const RECT* rect, UINT width, UINT height, RECT* out) {
    *out = rect ? *rect : WholeRect(width, height);
    return out->left >= 0 && out->top >= 0 && out->right <= static_cast<LONG>(width) &&
           out->bottom <= static_cast<LONG>(height) && out->left < out->right && out->top < out->bottom;
}

// ARGB as four floats.
inline void ColorFloats(DWORD color, float rgba[4]) {
    rgba[0] = ((color >> 16) & 0xFF) / 255.0f;
    rgba[1] = ((color >> 8) & 0xFF) / 255.0f;
    rgba[2] = (color & 0xFF) / 255.0f;
    rgba[3] = ((color >> 24) & 0xFF) / 255.0f;
}

// Byte offset of a rectangle's corner inside a level of `pitch` bytes a row.
inline size_t CornerOffset(gpu::Format format, int pitch, LONG left, LONG top) {
    const gpu::FormatInfo& info = gpu::Format_Info(format);
    if (info.compressed) return static_cast<size_t>(top / 4) * pitch + static_cast<size_t>(left / 4) * info.bytes;
    return static_cast<size_t>(top) * pitch + static_cast<size_t>(left) * info.bytes;
}

// A core texture for a Direct3D 9 resource: D3DERR_OUTOFVIDEOMEMORY when the core runs out of
// memory, D3DERR_INVALIDCALL on any other failure.
HRESULT CoreTexture(gpu::Device* gpu, gpu::TextureKind kind, D3DFORMAT format, UINT width, UINT height, UINT levels,
                    int samples, bool target, gpu::Texture** out);

}  // namespace win::d3d9
