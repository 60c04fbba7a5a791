// The Direct3D 11 renderer's read-back: draw targets read into CPU images through a staging
// texture, the draw-target lock and pixel read, copies of the screen or a graph into a graph,
// and the screen depth buffer.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/Present.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Main/Windows/Direct3D11/Texture.h"

#include <cstring>

namespace Kovra {

// Brings pixels of the screen or a graph into CPU memory, moves them into other graphs, and keeps
// the depth buffer that belongs to the screen. A lock copies the chosen texture into a staging
// texture, maps it and hands out a BaseImage whose pixels point straight into that mapping. The
// image is therefore usable until the unlock releases the staging texture. Pixel reads and copies
// into graphs that are not drawable go through the general graphics lock and unlock, while
// drawable graphs are filled on the device. Queued vertices are flushed before reading, so that
// pending draws are part of the result.
D3D11_SCREEN_DEPTH g_D3D11ScreenDepth = {};
// Non-null while a draw-target lock is open. One pointer serves the screen and graphs alike, so
// there is one lock at a time.
win::ID3D11Texture2D* g_D3D11LockStaging = nullptr;

namespace {

using namespace win;

// The texture that stands for the screen: the sub back buffer when it exists, else slot 0's
// swap-chain buffer.
ID3D11Texture2D* ScreenTexture(ID3D11ShaderResourceView** view) {
    if (g_D3D11SubBackBuffer.texture) {
        if (view) *view = g_D3D11SubBackBuffer.shaderView;
        return g_D3D11SubBackBuffer.texture;
    }
    if (view) *view = g_D3D11SwapChains[0].shaderView;
    return g_D3D11SwapChains[0].buffer;
}

// Null for a missing graph, a picture that is not in hardware, or one without pieces. The result
// can also be null when the piece has no texture record, so callers test it before use.
const D3D11_TEXTURE_OBJECTS* FirstPiece(const GRAPH_ENTRY* graph) {
    if (!graph || !graph->image || !graph->image->request.hardware || graph->image->pieceCount < 1) return nullptr;
    return static_cast<const D3D11_TEXTURE_OBJECTS*>(graph->image->pieces[0].textureObjects);
}

}  // namespace

// On success `out` borrows its pixels from the mapped staging texture in `*holder`, and releasing
// the holder ends their life. On failure `out` is left untouched, because it is filled in after
// the last step that can fail. The view parameter is not used.
int Graphics_D3D11_RenderTarget_ReadToImage(ID3D11Texture2D* texture, ID3D11ShaderResourceView*, const RECT* rect,
                                            BaseImage* out, ID3D11Texture2D** holder) {
    if (!holder) return -1;
    *holder = nullptr;
    if (!texture || !out) return -1;
    // Vertices still waiting in the batch would otherwise be missing from the copy.
    Graphics_Device_FlushVertices(0);
    D3D11_TEXTURE2D_DESC desc{};
    D3D11Api_Texture2D_GetDesc(texture, &desc);
    const PIXEL_FORMAT* format = Graphics_D3D11_Format_GetPixelFormat(desc.Format);
    if (!format) return -1;  // block-compressed and unknown formats have no CPU picture
    const RECT whole{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    if (!rect) rect = &whole;
    // Right and bottom are exclusive, and a rectangle reaching outside is refused, not clipped.
    // For a 640x480 texture {639, 479, 640, 480} passes as the last pixel, while {640, 479, 641,
    // 480} returns -1, as does an empty rectangle.
    if (rect->left < 0 || rect->top < 0 || rect->right > whole.right || rect->bottom > whole.bottom ||
        rect->left >= rect->right || rect->top >= rect->bottom)
        return -1;

    ID3D11Texture2D* temporary = nullptr;
    ID3D11Texture2D* source = texture;
    // Shared exit for failures once textures may exist: it releases whichever were made and clears
    // the holder, so the caller has nothing to release after -1.
    auto fail = [&]() {
        if (*holder) D3D11Api_Texture2D_Release(*holder);
        *holder = nullptr;
        if (temporary) D3D11Api_Texture2D_Release(temporary);
        return -1;
    };
    // Same size and format as the source, but reduced to one mip, one slice and one sample with no
    // bind flags. Staging textures may not have bind flags or several samples, so the description
    // of a draw target cannot be reused as it is.
    D3D11_TEXTURE2D_DESC plain = desc;
    plain.MipLevels = 1;
    plain.ArraySize = 1;
    plain.SampleDesc = {1, 0};
    plain.Usage = D3D11_USAGE_DEFAULT;
    plain.BindFlags = 0;
    plain.CPUAccessFlags = 0;
    plain.MiscFlags = 0;
    if (desc.SampleDesc.Count > 1 || desc.MipLevels > 1) {
        if (D3D11Api_Device_CreateTexture2D(&plain, nullptr, &temporary) != S_OK) {
            temporary = nullptr;
            Log_Text_Write(u"ダウンサンプリング用テクスチャの作成に失敗しました\n");
            return fail();
        }
        // Direct3D cannot copy several samples per pixel into a single-sample texture; they must
        // be resolved to one value first.
        if (desc.SampleDesc.Count > 1)
            D3D11Api_Context_ResolveSubresource(temporary, 0, texture, 0, desc.Format);
        else
            D3D11Api_Context_CopyResource(temporary, texture);
        source = temporary;
    }
    // A staging texture is the kind the CPU can map for reading; draw targets have default usage
    // and cannot be mapped this way.
    D3D11_TEXTURE2D_DESC staging = plain;
    staging.Usage = D3D11_USAGE_STAGING;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (D3D11Api_Device_CreateTexture2D(&staging, nullptr, holder) != S_OK) {
        *holder = nullptr;
        Log_Text_Write(u"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
        return fail();
    }
    D3D11Api_Context_CopyResource(*holder, source);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With no flags, a read map waits until the device has finished the copies queued above, so
    // the pixels are complete when it returns.
    if (D3D11Api_Context_Map(*holder, 0, D3D11_MAP_READ, 0, &mapped) != S_OK || !mapped.pData) {
        Log_Text_Write(u"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
        return fail();
    }
    // The intermediate texture has served its purpose once the staging copy is mapped. The holder
    // stays mapped, since `out` will point into it.
    if (temporary) D3D11Api_Texture2D_Release(temporary);
    std::memset(out, 0, sizeof *out);
    out->format = *format;
    out->width = rect->right - rect->left;
    out->height = rect->bottom - rect->top;
    // The driver chooses the row pitch, which may exceed width times bytes per pixel, so rows must
    // be stepped by this value.
    out->pitch = static_cast<int32_t>(mapped.RowPitch);
    // The whole texture was copied, so the pointer is moved to the rectangle's corner. With a
    // pitch of 1024, 4 bytes per pixel and a corner at (10, 5), the offset is 5 * 1024 + 10 * 4 =
    // 5160 bytes.
    out->pixels = static_cast<uint8_t*>(mapped.pData) + static_cast<size_t>(mapped.RowPitch) * rect->top +
                  static_cast<size_t>(format->bytesPerPixel) * rect->left;
    out->mipCount = 0;
    out->surfaceCount = 0;
    return 0;
}

// Picks the texture of the graph's piece, or the one standing for the screen, and reads it into
// the shared staging texture. An invalid `surface`, a picture outside hardware or a piece without
// a texture ends in the logged failure.
int Graphics_D3D11_DrawTarget_Lock(const RECT* rect, BaseImage* out, GRAPH_ENTRY* graph, int surface) {
    if (!D3D11Api_Device_Exists()) return -1;
    Graphics_Device_FlushVertices(0);
    // Drops a lock that is still open, which would otherwise leak its staging texture. Pixels
    // handed out by that earlier lock become invalid here, even if this lock then fails.
    Graphics_D3D11_DrawTarget_Unlock();
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* view = nullptr;
    if (graph) {
        GRAPH_IMAGE* image = graph->image;
        if (image && image->request.hardware && surface >= 0 && surface < image->pieceCount) {
            const auto* o = static_cast<const D3D11_TEXTURE_OBJECTS*>(image->pieces[surface].textureObjects);
            if (o) {
                texture = o->texture;
                view = o->shaderView;
            }
        }
    } else {
        texture = ScreenTexture(&view);
    }
    if (!texture || Graphics_D3D11_RenderTarget_ReadToImage(texture, view, rect, out, &g_D3D11LockStaging) != 0) {
        Log_Text_Write(u"描画対象バッファのロックに失敗しました\n");
        return -1;
    }
    return 0;
}

// Does nothing when no lock is open, so repeated calls do no harm. Releasing the staging texture
// also ends its mapping.
int Graphics_D3D11_DrawTarget_Unlock() {
    if (g_D3D11LockStaging) D3D11Api_Texture2D_Release(g_D3D11LockStaging);
    g_D3D11LockStaging = nullptr;
    return 0;
}

// Locks a one-pixel rectangle, unpacks the value by the image's own format and unlocks again. Any
// of the output pointers may be null.
int Graphics_D3D11_DrawTarget_ReadPixel(int x, int y, int* red, int* green, int* blue, int* alpha) {
    int r = 0, g = 0, b = 0, a = 0, result = -1;
    if (D3D11Api_Device_Exists()) {
        Graphics_Device_FlushVertices(0);
        const RECT rect{x, y, x + 1, y + 1};
        BaseImage image{};
        if (Graphics_LockDrawTargetRect(&rect, &image, -1, -1, 1, 0) == 0) {
            // Only 16- and 32-bit targets are read; any other gives zeros and -1.
            if (image.format.bitsPerPixel == 16) {
                uint16_t value;
                // Copied bytewise so that no alignment or aliasing of the pixel memory is assumed.
                std::memcpy(&value, image.pixels, 2);
                PixelFormat_UnpackColor(&image.format, value, &r, &g, &b, &a);
                result = 0;
            } else if (image.format.bitsPerPixel == 32) {
                uint32_t value;
                std::memcpy(&value, image.pixels, 4);
                PixelFormat_UnpackColor(&image.format, value, &r, &g, &b, &a);
                result = 0;
            }
            // Runs for unsupported depths too, as the lock succeeded and has to be closed either
            // way.
            Graphics_UnlockDrawTarget();
        }
    }
    if (red) *red = r;
    if (green) *green = g;
    if (blue) *blue = b;
    if (alpha) *alpha = a;
    return result;
}

int Graphics_D3D11_ReadTargetPixel(int x, int y) {
    int r, g, b, a;
    if (Graphics_D3D11_DrawTarget_ReadPixel(x, y, &r, &g, &b, &a) != 0) return -1;
    // The target's alpha is dropped and replaced by 0xFF. Red 1, green 2 and blue 3 give
    // 0xFF010203.
    return static_cast<int>(0xFF000000u | static_cast<uint32_t>(r & 0xFF) << 16 | static_cast<uint32_t>(g & 0xFF) << 8 |
                            static_cast<uint32_t>(b & 0xFF));
}

// Takes one of two routes: a device blit when the destination can be drawn to, else a CPU lock of
// the source followed by an ordinary image upload.
int Graphics_D3D11_DrawTarget_CopyToGraph(GRAPH_ENTRY* destination, GRAPH_ENTRY* source, const RECT& rect, int x,
                                          int y) {
    if (!D3D11Api_Device_Exists() || !destination || !destination->image) return -1;
    Graphics_Device_FlushVertices(0);
    const D3D11_TEXTURE_OBJECTS* to = FirstPiece(destination);
    if (destination->image->request.drawable && to && to->texture && to->targetViews[0]) {
        // Drawable: a nearest-point copy on the device into the first piece.
        ID3D11ShaderResourceView* view = nullptr;
        ID3D11Texture2D* texture = nullptr;
        if (source) {
            if (const D3D11_TEXTURE_OBJECTS* from = FirstPiece(source)) {
                texture = from->texture;
                view = from->shaderView;
            }
        } else {
            texture = ScreenTexture(&view);
        }
        // A source graph without a texture or view fails here; there is no fall back to the CPU
        // route.
        if (!texture || !view) return -1;
        // Same width and height as the source rectangle, so nothing is scaled: {10, 20, 110, 70}
        // copied to (5, 5) fills {5, 5, 105, 55}.
        const RECT target{x, y, x + (rect.right - rect.left), y + (rect.bottom - rect.top)};
        return Graphics_D3D11_SimpleTransfer_Blit(texture, view, &rect, to->texture, to->targetViews[0], &target, 0, 0,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr) < 0
                   ? -1
                   : 0;
    }
    BaseImage picture{};
    if (Graphics_LockDrawTargetRect(&rect, &picture, source ? source->header.handle : SCREEN_BACK, -1, 1, 0) != 0)
        return -1;
    // Coordinates here count from the locked picture's own corner, not from that of the source
    // surface.
    const RECT all{0, 0, picture.width, picture.height};
    const int result = Graphics_TransferBaseImageToGraph(&all, x, y, destination->header.handle, &picture, nullptr, 0, 0,
                                                         0, 0);
    // Must follow the transfer, which still reads the locked pixels, and runs whether or not the
    // transfer succeeded.
    Graphics_UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------------------------
// The screen depth buffer

int Graphics_D3D11_DepthBuffer_Release() {
    if (g_D3D11ScreenDepth.view) D3D11Api_DepthStencilView_Release(g_D3D11ScreenDepth.view);
    if (g_D3D11ScreenDepth.texture) D3D11Api_Texture2D_Release(g_D3D11ScreenDepth.texture);
    g_D3D11ScreenDepth = {};
    return 0;
}

int Graphics_D3D11_DepthBuffer_Build() {
    if (!D3D11Api_Device_Exists()) return -1;
    // The state cache must let go of the old view before it is released below, or it would keep a
    // dangling pointer. A depth target belonging to something else is left bound.
    if (g_D3D11StateCache.depthView == g_D3D11ScreenDepth.view && g_D3D11ScreenDepth.view)
        Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
    Graphics_D3D11_DepthBuffer_Release();
    Log_Text_Write(u"深度バッファを作成します.... ");
    g_D3D11ScreenDepth.width = g_Graphics.screenWidth;
    g_D3D11ScreenDepth.height = g_Graphics.screenHeight;
    g_D3D11ScreenDepth.depthBits = 16;
    // Direct3D requires a depth buffer to match the sample count and quality of the colour target
    // it is bound with, so the screen's settings are followed. Counts of 0 and 1 both mean a
    // single sample with quality 0.
    const int samples = g_Graphics.screenMultisampleCount > 1 ? g_Graphics.screenMultisampleCount : 1;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(g_Graphics.screenWidth);
    desc.Height = static_cast<UINT>(g_Graphics.screenHeight);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_D16_UNORM;
    desc.SampleDesc = {static_cast<UINT>(samples),
                       static_cast<UINT>(samples > 1 ? g_Graphics.screenMultisampleQuality : 0)};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (D3D11Api_Device_CreateTexture2D(&desc, nullptr, &g_D3D11ScreenDepth.texture) != S_OK) {
        g_D3D11ScreenDepth.texture = nullptr;
        Log_Text_Write(u"深度バッファ用 Texture2D の作成に失敗しました\n");
        return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = DXGI_FORMAT_D16_UNORM;
    // The view's dimension has to agree with the texture's sample count, or the view cannot be
    // created.
    view.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    if (D3D11Api_Device_CreateDepthStencilView(g_D3D11ScreenDepth.texture, &view, &g_D3D11ScreenDepth.view) != S_OK) {
        g_D3D11ScreenDepth.view = nullptr;
        Log_Text_Write(u"深度バッファ用 DepthStencilView の作成に失敗しました\n");
        // The texture stays in the global record after this failure; the next build or release
        // frees it.
        return -1;
    }
    Graphics_D3D11_StateCache_SetDepthStencilTarget(g_D3D11ScreenDepth.texture, g_D3D11ScreenDepth.view);
    // A new texture has no defined contents, so depth is set to 1.0, the far end of the range.
    D3D11Api_Context_ClearDepthStencilView(g_D3D11ScreenDepth.view, D3D11_CLEAR_DEPTH, 1.0f, 0);
    Log_Text_Write(u"成功\n");
    return 0;
}

}  // namespace Kovra
