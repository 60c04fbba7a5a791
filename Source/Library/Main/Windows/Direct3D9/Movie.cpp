// The Direct3D 9 renderer's side of the Ogg Theora movies: the decoder's off-screen YUV surface
// (made, filled from a decoded 4:2:0 picture, released) and its copy into the movie graph's
// texture, which turns YUV into RGB on the device. Under any other renderer a decoder has no
// surface and its frames go up as BGRA pictures.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Movie/Movie.h"
#include "Main/Movie/UseCLibOgg.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

namespace {

bool RendererMakesSurfaces() {
    return g_Graphics.hardwareActive && g_Graphics.rendererChoice == GRAPHICS_API_D3D9 && D3D9Api_Device_Exists();
}

bool Is420(const THEORA_PLAYER_STATE* s) { return s->info.pixelformat == OC_PF_420; }

}  // namespace

int Movie_YuvSurface_Create_PF(THEORA_PLAYER_STATE* s, int async) {
    s->surfaceAvailable = 0;
    s->surfaceFourCc = 0;
    // Only a 4:2:0 picture is written into the surface: other layouts take the BGRA road, which
    // converts every layout.
    if (s->noYuvSurface || !RendererMakesSurfaces() || !Is420(s)) return 0;
    for (win::D3DFORMAT format : {win::D3DFMT_YV12, win::D3DFMT_YUY2, win::D3DFMT_UYVY}) {
        win::IDirect3DSurface9* surface = nullptr;
        if (D3D9Api_Device_CreateOffscreenPlainSurface_AnyThread(s->info.width, s->info.height, format,
                                                                win::D3DPOOL_DEFAULT, &surface, nullptr, async) >= 0) {
            s->surface = surface;
            s->surfaceFourCc = format;
            s->surfaceAvailable = 1;
            return 0;
        }
    }
    return 0;
}

void* Movie_YuvSurface_Get_PF(THEORA_PLAYER_STATE* s) { return s->surfaceAvailable ? s->surface : nullptr; }

int Movie_YuvSurface_Release_PF(THEORA_PLAYER_STATE* s, int async) {
    s->surfaceLost = 0;
    if (s->surface) {
        DirectXApi_Object_Release_AnyThread(static_cast<win::IDirect3DSurface9*>(s->surface), async);
        s->surface = nullptr;
    }
    s->surfaceAvailable = 0;
    return 0;
}

int Movie_YuvSurface_Fill_PF(THEORA_PLAYER_STATE* s, const DECODED_FRAME_SLOT* slot, int async) {
    if (!slot || slot->uvWidth * 2 != slot->yWidth || slot->uvHeight * 2 != slot->yHeight) return -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto* surface = static_cast<win::IDirect3DSurface9*>(s->surface);
        win::D3DLOCKED_RECT locked{};
        if (s->surfaceAvailable && !s->surfaceLost && surface &&
            D3D9Api_Surface_LockRect_AnyThread(surface, &locked, nullptr, 0, async) >= 0) {
            const int width = std::min<int>(slot->yWidth, static_cast<int>(s->info.width));
            const int height = std::min<int>(slot->yHeight, static_cast<int>(s->info.height));
            auto* out = static_cast<uint8_t*>(locked.pBits);
            const int pitch = locked.Pitch;
            // Rows of libtheora's planes at their own strides, which may be negative.
            auto y = [&](int row) { return slot->y + static_cast<ptrdiff_t>(row) * slot->yStride; };
            auto u = [&](int row) { return slot->u + static_cast<ptrdiff_t>(row) * slot->uvStride; };
            auto v = [&](int row) { return slot->v + static_cast<ptrdiff_t>(row) * slot->uvStride; };
            if (s->surfaceFourCc == win::D3DFMT_YV12) {
                for (int row = 0; row < height; ++row) std::memcpy(out + static_cast<ptrdiff_t>(row) * pitch, y(row), width);
                uint8_t* vPlane = out + static_cast<ptrdiff_t>(pitch) * height;
                uint8_t* uPlane = vPlane + static_cast<ptrdiff_t>(pitch / 2) * (height / 2);
                for (int row = 0; row < height / 2; ++row) {
                    std::memcpy(vPlane + static_cast<ptrdiff_t>(row) * (pitch / 2), v(row), width / 2);
                    std::memcpy(uPlane + static_cast<ptrdiff_t>(row) * (pitch / 2), u(row), width / 2);
                }
            } else {
                const bool yuy2 = s->surfaceFourCc == win::D3DFMT_YUY2;
                for (int row = 0; row < height; ++row) {
                    uint8_t* line = out + static_cast<ptrdiff_t>(row) * pitch;
                    const uint8_t* luma = y(row);
                    const uint8_t* cb = u(row / 2);
                    const uint8_t* cr = v(row / 2);
                    for (int x = 0; x + 1 < width; x += 2) {
                        uint8_t* p = line + x * 2;
                        if (yuy2) {
                            p[0] = luma[x], p[1] = cb[x / 2], p[2] = luma[x + 1], p[3] = cr[x / 2];
                        } else {
                            p[0] = cb[x / 2], p[1] = luma[x], p[2] = cr[x / 2], p[3] = luma[x + 1];
                        }
                    }
                }
            }
            D3D9Api_Surface_UnlockRect_AnyThread(surface, async);
            return 0;
        }
        Movie_Theora_RecreateYuvSurface(s, async);
    }
    return -1;
}

int Graphics_D3D9_Movie_CopyYuvSurface(void* frameSource, GRAPH_ENTRY* graph) {
    if (!g_D3D9.device) return -1;
    auto* movie = static_cast<MOVIEHANDLE_ENTRY*>(frameSource);
    if (!movie || !movie->theora || !graph || !graph->image || graph->image->pieceCount < 1) return 0;
    auto* surface = static_cast<win::IDirect3DSurface9*>(Movie_Theora_GetYuvSurface(movie->decoder));
    auto* objects = static_cast<D3D9_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
    if (!surface || !objects || !objects->texture) return 0;
    win::IDirect3DSurface9* level = nullptr;
    if (D3D9Api_Texture_GetSurfaceLevel(objects->texture, 0, &level) < 0 || !level) return 0;
    // The surface holds the whole encoded frame: the picture is taken from its offset, as the
    // BGRA road takes it, and cut to the piece (a texture may be larger than the picture).
    win::D3DSURFACE_DESC desc{};
    DirectXApi_Object_GetDesc(surface, &desc);
    const GRAPH_TEXTURE_PIECE& piece = graph->image->pieces[0];
    const THEORA_PLAYER_STATE* decoder = movie->decoder;
    const int left = static_cast<int>(decoder->info.offset_x), top = static_cast<int>(decoder->info.offset_y);
    const int width = std::min(piece.usedWidth, static_cast<int>(desc.Width) - left);
    const int height = std::min(piece.usedHeight, static_cast<int>(desc.Height) - top);
    if (width > 0 && height > 0) {
        // Draws of the graph still in the batch were made with the frame before: they go out
        // first, as before any other copy into a texture.
        Graphics_Device_FlushVertices(0);
        Graphics_D3D9_Scene_End();
        const win::RECT from{left, top, left + width, top + height}, to{0, 0, width, height};
        D3D9Api_Device_StretchRect(surface, &from, level, &to, win::D3DTEXF_NONE);
    }
    DirectXApi_Object_Release(level);
    return 0;
}

}  // namespace Kovra
