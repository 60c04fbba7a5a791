// The Direct3D 11 renderer's graph textures: the objects of each texture piece (multisampled,
// plain, mip-mapped, cube, drawable, depth), their release, and the uploads of images into them
// with the edge repeat, block-compressed data and mip chains made on the CPU.
#include "Main/Windows/Direct3D11/Texture.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Handle/Handle.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D11/StateCache.h"

#include <cstring>

namespace Kovra {

// Kept between uploads and only ever replaced by a larger block, so a run of small transfers
// allocates once. An upload fills it from the start, so its contents mean nothing once that
// transfer has returned.
D3D11_UPLOAD_BUFFER g_D3D11UploadBuffer = {};

namespace {

using namespace win;

// Logged where a transfer cannot go ahead because of block-compressed data. Each of those places
// then returns 0, so a refused upload looks like success to the caller and the log line is its one
// trace.
const char16_t* const kDxtLine = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

bool Multisampled(int count) { return count > 1; }

// A count of 0 and a count of 1 both mean no multisampling, so both come out as 1.
int ScreenSamples() { return g_Graphics.screenMultisampleCount > 1 ? g_Graphics.screenMultisampleCount : 1; }

// The block format a DXT kind is uploaded into unchanged (DXT2 and DXT4 are converted).
DXGI_FORMAT BlockFormatOfKind(int kind) {
    switch (kind) {
        case 1: return DXGI_FORMAT_BC1_UNORM;
        case 3: return DXGI_FORMAT_BC2_UNORM;
        case 5: return DXGI_FORMAT_BC3_UNORM;
        default: return DXGI_FORMAT_UNKNOWN;
    }
}
// Kinds 2 and 4 answer false here, so the transfer functions treat such an image as plain pixels.
// It has to be expanded before it reaches them; Graphics_D3D11_Texture_CheckTransferConversion is
// what reports that need.
bool UploadedAsBlocks(const BaseImage* image) {
    const int kind = image->format.blockKind;
    return kind == 1 || kind == 3 || kind == 5;
}

// The piece holds its objects behind an untyped pointer. The result is null when no block has been
// attached to the piece, and callers have to check for it.
D3D11_TEXTURE_OBJECTS* Objects(const GRAPH_TEXTURE_PIECE& piece) {
    return static_cast<D3D11_TEXTURE_OBJECTS*>(piece.textureObjects);
}

// Doubles from 1 until the value is reached: 100 gives 128, 128 stays 128, and 0 or 1 gives 1. The
// value must not exceed 2^30, the largest power of two an int can hold.
int NextPowerOfTwo(int value) {
    int result = 1;
    while (result < value) result <<= 1;
    return result;
}

// A working block for one upload: the shared buffer on the main thread, a block of its own on a
// loading worker (which never touches the shared one).
struct UploadMemory {
    // Points either at the worker's own block or into g_D3D11UploadBuffer; the own flag tells
    // which.
    void* data = nullptr;
    bool own = false;
    // Frees the worker's block on every way out of a transfer, early returns included. The shared
    // buffer must survive for the next upload, hence the test. A copy of this struct would free
    // the same block twice.
    ~UploadMemory() {
        if (own) KV_FREE(data);
    }
};

// The part of a placed transfer (w x h at x, y) that falls on a piece starting at (pieceX,
// pieceY) of size pieceW x pieceH: the rectangle in piece coordinates and in source coordinates
// (relative to the transfer's origin). -1 when it misses the piece.
int ClipToPiece(int pieceX, int pieceY, int pieceW, int pieceH, int x, int y, int w, int h, RECT* inPiece,
                RECT* inSource) {
    // Right and bottom edges are exclusive, so rectangles that merely touch count as a miss.
    if (pieceX >= x + w || pieceY >= y + h || x >= pieceX + pieceW || y >= pieceY + pieceH) return -1;
    // Each edge is settled on its own, and both rectangles end up the same size. With a piece at
    // 256 of width 256 and a transfer at x 200 of width 100, the left edges become 0 in the piece
    // and 56 in the source, the right edges 44 and 100: 44 pixels on either side.
    if (x < pieceX) {
        inPiece->left = 0;
        inSource->left = pieceX - x;
    } else {
        inPiece->left = x - pieceX;
        inSource->left = 0;
    }
    if (pieceX + pieceW < x + w) {
        inPiece->right = pieceW;
        inSource->right = pieceW + pieceX - x;
    } else {
        inPiece->right = x + w - pieceX;
        inSource->right = w;
    }
    if (y < pieceY) {
        inPiece->top = 0;
        inSource->top = pieceY - y;
    } else {
        inPiece->top = y - pieceY;
        inSource->top = 0;
    }
    if (pieceY + pieceH < y + h) {
        inPiece->bottom = pieceH;
        inSource->bottom = pieceH + pieceY - y;
    } else {
        inPiece->bottom = y + h - pieceY;
        inSource->bottom = h;
    }
    return 0;
}

void Offset(RECT* rect, int dx, int dy) {
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
}

// A face of an image: its pixels advanced past the faces before it.
const void* FacePixels(const BaseImage* image, int face) {
    // A missing image yields null rather than an offset from null, which lets the transfers pass
    // an absent alpha image straight through. Face 0 is the start of the pixels, so ordinary
    // images use the same call.
    if (!image || !image->pixels) return nullptr;
    return static_cast<const uint8_t*>(image->pixels) + BaseImage_GetDataSize(image) * face;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pixel formats

const PIXEL_FORMAT* Graphics_D3D11_Format_GetPixelFormat(DXGI_FORMAT format) {
    // Built once, on the first call. C++ guards the initialisation of a function-local static, so
    // a loading worker and the main thread may both arrive here first, and the returned pointers
    // stay valid for the rest of the program.
    struct Table {
        PIXEL_FORMAT b5g6r5, r8g8b8a8, b8g8r8x8, rgba16, rgba16f, rgba32f, r8, r16, r16f, r32f, rg8, rg16, rg16f, rg32f;
        Table() {
            PixelFormat_Build(&b5g6r5, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
            PixelFormat_Build(&r8g8b8a8, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0, 0, 0);
            PixelFormat_Build(&b8g8r8x8, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0);
            // From here on the formats are described by channel count, bits per channel and a
            // float flag instead of by colour masks.
            PixelFormat_Build(&rgba16, 0, 0, 0, 0, 0, 4, 16, 0);
            PixelFormat_Build(&rgba16f, 0, 0, 0, 0, 0, 4, 16, 1);
            PixelFormat_Build(&rgba32f, 0, 0, 0, 0, 0, 4, 32, 1);
            PixelFormat_Build(&r8, 0, 0, 0, 0, 0, 1, 8, 0);
            PixelFormat_Build(&r16, 0, 0, 0, 0, 0, 1, 16, 0);
            PixelFormat_Build(&r16f, 0, 0, 0, 0, 0, 1, 16, 1);
            PixelFormat_Build(&r32f, 0, 0, 0, 0, 0, 1, 32, 1);
            PixelFormat_Build(&rg8, 0, 0, 0, 0, 0, 2, 8, 0);
            PixelFormat_Build(&rg16, 0, 0, 0, 0, 0, 2, 16, 0);
            PixelFormat_Build(&rg16f, 0, 0, 0, 0, 0, 2, 16, 1);
            PixelFormat_Build(&rg32f, 0, 0, 0, 0, 0, 2, 32, 1);
        }
    };
    static const Table table;
    switch (format) {
        case DXGI_FORMAT_B5G6R5_UNORM: return &table.b5g6r5;
        case DXGI_FORMAT_R8G8B8A8_UNORM: return &table.r8g8b8a8;
        case DXGI_FORMAT_B8G8R8X8_UNORM: return &table.b8g8r8x8;
        case DXGI_FORMAT_R16G16B16A16_UNORM: return &table.rgba16;
        case DXGI_FORMAT_R16G16B16A16_FLOAT: return &table.rgba16f;
        case DXGI_FORMAT_R32G32B32A32_FLOAT: return &table.rgba32f;
        case DXGI_FORMAT_R8_UNORM: return &table.r8;
        case DXGI_FORMAT_R16_UNORM: return &table.r16;
        case DXGI_FORMAT_R16_FLOAT: return &table.r16f;
        case DXGI_FORMAT_R32_FLOAT: return &table.r32f;
        case DXGI_FORMAT_R8G8_UNORM: return &table.rg8;
        case DXGI_FORMAT_R16G16_UNORM: return &table.rg16;
        case DXGI_FORMAT_R16G16_FLOAT: return &table.rg16f;
        case DXGI_FORMAT_R32G32_FLOAT: return &table.rg32f;
        // Block-compressed formats end here too. The transfers read a null pixel format as a
        // texture that cannot take converted pixels.
        default: return nullptr;
    }
}

DXGI_FORMAT Graphics_D3D11_Texture_ImageFormat(const GRAPH_IMAGE* image) {
    // The range test keeps the table index in bounds. DXGI_FORMAT_UNKNOWN makes the creation of
    // textures fail and gives a null pixel format for transfers.
    if (!image || image->formatNumber < 0 || image->formatNumber >= 36) return DXGI_FORMAT_UNKNOWN;
    return g_D3D11Formats.texture[image->formatNumber];
}

// ---------------------------------------------------------------------------------------------
// The drawing code's entry

D3D11_TEXTURE_OBJECTS* Graphics_D3D11_Texture_PieceObjects(const GRAPH_TEXTURE_PIECE* piece) {
    return piece ? Objects(*piece) : nullptr;
}

// A null piece is a valid request and clears the texture. A piece whose texture or view has not
// been created is an error and leaves the draw mode as it was.
int Graphics_D3D11_Texture_BindPiece(const GRAPH_TEXTURE_PIECE* piece) {
    if (!D3D11Api_Device_Exists()) return -1;
    if (!piece) return Graphics_D3D11_DrawMode_SetTexture(nullptr, nullptr) < 0 ? -1 : 0;
    const D3D11_TEXTURE_OBJECTS* objects = Objects(*piece);
    if (!objects || !objects->texture || !objects->shaderView) return -1;
    // What gets bound is the plain texture, never the multisampled one, so a multisampled picture
    // must go through Graphics_D3D11_Texture_ResolveMultisample before its latest drawing can be
    // seen here.
    return Graphics_D3D11_DrawMode_SetTexture(objects->texture, objects->shaderView) < 0 ? -1 : 0;
}

int Graphics_D3D11_Texture_BindBlendPiece(const GRAPH_TEXTURE_PIECE* piece) {
    if (!D3D11Api_Device_Exists()) return -1;
    if (!piece) return Graphics_D3D11_DrawMode_SetBlendTexture(nullptr, nullptr, 0, 0) < 0 ? -1 : 0;
    const D3D11_TEXTURE_OBJECTS* objects = Objects(*piece);
    if (!objects || !objects->texture || !objects->shaderView) return -1;
    // The size passed along is that of the whole texture, not of its used part.
    return Graphics_D3D11_DrawMode_SetBlendTexture(objects->texture, objects->shaderView, piece->textureWidth,
                                                   piece->textureHeight) < 0
               ? -1
               : 0;
}

// ---------------------------------------------------------------------------------------------
// Creation and release

int Graphics_D3D11_Texture_CreateImageTextures(GRAPH_IMAGE* image, int loaderThread) {
    // Creates only what a piece does not have yet, apart from the depth objects, which are remade
    // on each call for a drawable image. A failure returns at once and leaves the objects made so
    // far in their pieces, where Graphics_D3D11_Texture_ReleaseImageTextures finds them.
    if (!D3D11Api_Device_Exists()) return -1;
    // An image without hardware textures has nothing to create, which counts as success.
    if (!image || !image->request.hardware) return 0;
    const DXGI_FORMAT format = Graphics_D3D11_Texture_ImageFormat(image);
    if (format == DXGI_FORMAT_UNKNOWN) {
        Log_Text_Write(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const bool cube = image->request.cubeMap != 0;
    const bool drawable = image->request.drawable != 0;
    int samples = 1, quality = 0;
    // Cube maps and devices below feature level 10.0 stay at one sample whatever was requested.
    // The count and quality go in by address so that the call can adjust them to the format; the
    // fitted values are used for both the colour and the depth texture below.
    if (image->request.multisampleCount && !cube &&
        g_D3D11.featureLevel >= static_cast<int>(D3D_FEATURE_LEVEL_10_0)) {
        samples = image->request.multisampleCount;
        quality = image->request.multisampleQuality;
        D3D11Api_Device_FitMultiSampleParams_AnyThread(format, &samples, &quality, 0, loaderThread);
    }
    const int faces = cube ? 6 : 1;
    const UINT mipLevels = image->mipLevels > 0 ? static_cast<UINT>(image->mipLevels) : 1;
    // Used as an index into the depth format tables, so a kind outside 0 to 2 falls back to 0.
    const int depthKind = image->depthKind >= 0 && image->depthKind <= 2 ? image->depthKind : 0;

    for (int p = 0; p < image->pieceCount; ++p) {
        GRAPH_TEXTURE_PIECE& piece = image->pieces[p];
        D3D11_TEXTURE_OBJECTS* o = Objects(piece);
        // The object block must already be attached to the piece; this function fills it but does
        // not allocate it.
        if (!o) return -1;
        image->request.managed = 0;

        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(piece.textureWidth);
        desc.Height = static_cast<UINT>(piece.textureHeight);
        desc.MipLevels = mipLevels;
        desc.ArraySize = static_cast<UINT>(faces);
        desc.Format = format;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (drawable ? D3D11_BIND_RENDER_TARGET : 0);
        desc.MiscFlags = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
        // The description is shared by both textures and only the sample settings change between
        // them. Size, format and levels therefore agree, as a resolve from one to the other needs.
        if (Multisampled(samples) && !o->multisampleTexture) {
            desc.SampleDesc = {static_cast<UINT>(samples), static_cast<UINT>(quality)};
            if (D3D11Api_Device_CreateTexture2D_AnyThread(&desc, nullptr, &o->multisampleTexture, loaderThread) != S_OK) {
                o->multisampleTexture = nullptr;
                Log_Text_Write(u"マルチサンプルテクスチャの作成に失敗しました\n");
                return -1;
            }
        }
        // Needed even beside a multisampled texture: it receives the resolve, the uploads go into
        // it, and the shader view is made on it.
        if (!o->texture) {
            desc.SampleDesc = {1, 0};
            if (D3D11Api_Device_CreateTexture2D_AnyThread(&desc, nullptr, &o->texture, loaderThread) != S_OK) {
                o->texture = nullptr;
                Log_Text_Write(u"テクスチャの作成に失敗しました\n");
                return -1;
            }
        }
        if (drawable) {
            // Drawing goes to the multisampled texture when there is one, so the target views must
            // be made on that one and not on the texture that is sampled.
            ID3D11Texture2D* target = o->multisampleTexture ? o->multisampleTexture : o->texture;
            for (int face = 0; face < faces; ++face) {
                if (o->targetViews[face]) continue;
                D3D11_RENDER_TARGET_VIEW_DESC view{};
                view.Format = format;
                // A cube texture is an array of six slices. Each face gets a view of a single
                // slice, so that one face at a time can be drawn to.
                if (cube) {
                    view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                    view.FirstArraySlice = static_cast<UINT>(face);
                    view.ArraySize = 1;
                } else {
                    view.ViewDimension = o->multisampleTexture ? D3D11_RTV_DIMENSION_TEXTURE2DMS
                                                               : D3D11_RTV_DIMENSION_TEXTURE2D;
                }
                if (D3D11Api_Device_CreateRenderTargetView_AnyThread(target, &view, &o->targetViews[face],
                                                                     loaderThread) != S_OK) {
                    o->targetViews[face] = nullptr;
                    Log_Format_Write(
                        u"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                        static_cast<int>(format), piece.textureWidth, piece.textureHeight);
                    return -1;
                }
            }
            // A depth texture of its own when the sample counts of picture and screen differ
            // (the screen's depth buffer cannot serve it), else only when asked for.
            const bool samplesDiffer = Multisampled(samples) != Multisampled(ScreenSamples());
            const bool wantDepth = samplesDiffer || image->hasDepth;
            // The view goes before the texture it refers to. Both pointers are cleared at once, so
            // a failure further down leaves no released object behind in the piece.
            if (o->depthView) D3D11Api_DepthStencilView_Release_AnyThread(o->depthView, loaderThread);
            if (o->depthTexture) D3D11Api_Texture2D_Release_AnyThread(o->depthTexture, loaderThread);
            o->depthView = nullptr;
            o->depthTexture = nullptr;
            if (wantDepth) {
                D3D11_TEXTURE2D_DESC depth{};
                depth.Width = static_cast<UINT>(piece.textureWidth);
                depth.Height = static_cast<UINT>(piece.textureHeight);
                depth.MipLevels = 1;
                depth.ArraySize = 1;
                depth.Format = g_D3D11Formats.depthTexture[depthKind];
                // Direct3D requires the depth buffer to have the same sample count and quality as
                // the colour target it is bound with, so the fitted values are repeated here.
                depth.SampleDesc = {static_cast<UINT>(samples), static_cast<UINT>(Multisampled(samples) ? quality : 0)};
                depth.Usage = D3D11_USAGE_DEFAULT;
                depth.BindFlags = D3D11_BIND_DEPTH_STENCIL;
                if (D3D11Api_Device_CreateTexture2D_AnyThread(&depth, nullptr, &o->depthTexture, loaderThread) != S_OK) {
                    o->depthTexture = nullptr;
                    Log_Text_Write(u"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
                    return -1;
                }
                D3D11_DEPTH_STENCIL_VIEW_DESC view{};
                view.Format = g_D3D11Formats.depthView[depthKind];
                // The view dimension has to match the texture: a multisampled one is only accepted
                // with the TEXTURE2DMS kind.
                view.ViewDimension =
                    Multisampled(samples) ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
                if (D3D11Api_Device_CreateDepthStencilView_AnyThread(o->depthTexture, &view, &o->depthView,
                                                                     loaderThread) != S_OK) {
                    o->depthView = nullptr;
                    Log_Text_Write(u"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
                    return -1;
                }
            }
        }
        if (!o->shaderView) {
            D3D11_SHADER_RESOURCE_VIEW_DESC view{};
            view.Format = format;
            view.ViewDimension = cube ? D3D11_SRV_DIMENSION_TEXTURECUBE : D3D11_SRV_DIMENSION_TEXTURE2D;
            view.MostDetailedMip = 0;
            // A cube view exposes the top level alone, even when the texture holds more.
            view.MipLevels = cube ? 1 : mipLevels;
            if (D3D11Api_Device_CreateShaderResourceView_AnyThread(o->texture, &view, &o->shaderView, loaderThread) !=
                S_OK) {
                o->shaderView = nullptr;
                Log_Format_Write(u"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                                 static_cast<int>(format), piece.textureWidth, piece.textureHeight);
                return -1;
            }
        }
        // Textures created without initial data have undefined contents, so a drawable picture is
        // cleared to transparent black and its depth to 1.0, the far end. The clear also runs when
        // the objects existed before, so calling this again on a drawable image wipes what was
        // drawn.
        if (drawable) {
            const float clear[4] = {0, 0, 0, 0};
            for (int face = 0; face < faces; ++face)
                if (o->targetViews[face])
                    D3D11Api_Context_ClearRenderTargetView_AnyThread(o->targetViews[face], clear, loaderThread);
            if (o->depthView)
                D3D11Api_Context_ClearDepthStencilView_AnyThread(o->depthView, D3D11_CLEAR_DEPTH, 1.0f, 0, loaderThread);
        }
    }
    return 0;
}

// A view must leave the device slots, the state cache and the draw mode before it is released.
// Otherwise a later draw could use a dead pointer, or a new view at the same address could be
// mistaken for one already set.
int Graphics_D3D11_ShaderResourceView_UnbindAndRelease(ID3D11ShaderResourceView* view) {
    if (!view) return 0;
    bool held = false;
    for (int slot = 0; slot < D3D11_PS_RESOURCE_SLOTS; ++slot) {
        if (g_D3D11StateCache.psResources[slot] != view) continue;
        // Vertices still queued were meant to be drawn with this view, so they go out before the
        // first slot is emptied. Once is enough, even when the view sits in several slots.
        if (!held) Graphics_Device_FlushVertices(0);
        held = true;
        ID3D11ShaderResourceView* none = nullptr;
        // If the call fails, the cache entry is cleared by hand so that it cannot go on holding
        // the released pointer.
        if (Graphics_D3D11_StateCache_SetPSShaderResources(slot, 1, &none) != 0) g_D3D11StateCache.psResources[slot] = nullptr;
    }
    // The draw mode keeps the view it draws with next; it must not outlive the view either.
    if (held || g_D3D11DrawMode.textureView == view) {
        // The texture and its view are kept as a pair and dropped together. The changed flag makes
        // the draw mode be set up again before it is next relied on.
        g_D3D11DrawMode.texture = nullptr;
        g_D3D11DrawMode.textureView = nullptr;
        g_D3D11DrawMode.drawModeChanged = 1;
    }
    if (g_D3D11DrawMode.blendTextureView == view) {
        g_D3D11DrawMode.blendTexture = nullptr;
        g_D3D11DrawMode.blendTextureView = nullptr;
        g_D3D11DrawMode.drawModeChanged = 1;
    }
    D3D11Api_ShaderResourceView_Release(view);
    return 0;
}

// Every pointer is cleared after its release, so a second call does nothing and
// Graphics_D3D11_Texture_CreateImageTextures can fill the same pieces again. The object block
// itself stays attached to the piece.
int Graphics_D3D11_Texture_ReleaseImageTextures(GRAPH_IMAGE* image) {
    if (!image || !image->request.hardware) return 0;
    for (int p = 0; p < image->pieceCount; ++p) {
        D3D11_TEXTURE_OBJECTS* o = Objects(image->pieces[p]);
        if (!o) continue;
        // Taken by reference, so that the null is written into the array and not into a copy.
        // Images that are not cubes use only the first entry, and the others are already null.
        for (ID3D11RenderTargetView*& view : o->targetViews) {
            if (view) D3D11Api_RenderTargetView_Release(view);
            view = nullptr;
        }
        // This one goes through the unbinding path because the view may still sit in a shader slot
        // or in the draw mode. A null view is accepted there.
        Graphics_D3D11_ShaderResourceView_UnbindAndRelease(o->shaderView);
        o->shaderView = nullptr;
        if (o->multisampleTexture) D3D11Api_Texture2D_Release(o->multisampleTexture);
        o->multisampleTexture = nullptr;
        if (o->texture) D3D11Api_Texture2D_Release(o->texture);
        o->texture = nullptr;
        if (o->depthView) D3D11Api_DepthStencilView_Release(o->depthView);
        o->depthView = nullptr;
        if (o->depthTexture) D3D11Api_Texture2D_Release(o->depthTexture);
        o->depthTexture = nullptr;
    }
    return 0;
}

// Copies the multisampled picture into the plain texture that is sampled when drawing. A piece
// without a multisampled texture was drawn to directly, so there is nothing to do and 0 is
// returned. The subresource is the same index in both textures.
int Graphics_D3D11_Texture_ResolveMultisample(D3D11_TEXTURE_OBJECTS* objects, int subresource, DXGI_FORMAT format) {
    if (!objects || !objects->multisampleTexture || !objects->texture) return 0;
    D3D11Api_Context_ResolveSubresource(objects->texture, static_cast<UINT>(subresource), objects->multisampleTexture,
                                        static_cast<UINT>(subresource), format);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Uploads

int Graphics_D3D11_Texture_SetupCommonBuffer(size_t bytes) {
    // A block that is large enough is reused as it is, and it never shrinks.
    if (g_D3D11UploadBuffer.data && g_D3D11UploadBuffer.size >= bytes) return 0;
    // The old block is freed before the new one is requested, so its contents are lost and any
    // pointer taken from it earlier becomes invalid. Freeing also zeroes the recorded size, so a
    // failed allocation leaves a consistent empty buffer.
    Graphics_D3D11_Texture_FreeCommonBuffer();
    g_D3D11UploadBuffer.data = KV_ALLOC(bytes);
    if (!g_D3D11UploadBuffer.data) {
        Log_Text_Write(u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n");
        return -1;
    }
    g_D3D11UploadBuffer.size = bytes;
    return 0;
}

int Graphics_D3D11_Texture_FreeCommonBuffer() {
    if (g_D3D11UploadBuffer.data) KV_FREE(g_D3D11UploadBuffer.data);
    g_D3D11UploadBuffer = {};
    return 0;
}

// Tells the caller which images must be expanded to plain pixels before a transfer. Kind 3 needs
// no expansion for a BC2 texture but does for an RGBA one; kinds 2 and 4 have no block format here
// and always need it; a kind outside 1 to 5 never does. A block-compressed alpha image is always
// expanded, because the path that uploads blocks unchanged takes no alpha.
int Graphics_D3D11_Texture_CheckTransferConversion(GRAPH_IMAGE* image, int colorBlockKind, int* expandColor,
                                                   int alphaBlockKind, int* expandAlpha) {
    const DXGI_FORMAT format = Graphics_D3D11_Texture_ImageFormat(image);
    if (expandColor)
        *expandColor = colorBlockKind >= 1 && colorBlockKind <= 5 &&
                               (BlockFormatOfKind(colorBlockKind) == DXGI_FORMAT_UNKNOWN ||
                                BlockFormatOfKind(colorBlockKind) != format)
                           ? 1
                           : 0;
    if (expandAlpha) *expandAlpha = alphaBlockKind >= 1 && alphaBlockKind <= 5 ? 1 : 0;
    return 0;
}

// Uploads one clipped rectangle into a texture with a single level. The destination is in texture
// coordinates, the source in image coordinates, and both must have the same size. Plain pixels are
// converted into the working block first, with alpha merged in by the conversion, and then sent
// face by face.
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GRAPH_IMAGE* image, const RECT& destination,
                                                         const RECT& source, ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BaseImage* color, const BaseImage* alpha,
                                                         const PIXEL_FORMAT* target, const CONVERT_OPTIONS& options,
                                                         int loaderThread) {
    if (!image || !texture || !color) return -1;
    const bool blocks = UploadedAsBlocks(color);
    const int faces = image->request.cubeMap ? 6 : 1;
    // Measured against the full texture and not its used part, so block data also has to cover any
    // padding.
    const bool whole = destination.left == 0 && destination.top == 0 && destination.right == textureWidth &&
                       destination.bottom == textureHeight;
    if (blocks) {
        // Block data goes in unchanged, whole faces only, into a texture of the same block format.
        if (!whole || texture->desc.Format != BlockFormatOfKind(color->format.blockKind)) {
            Log_Text_Write(kDxtLine);
            return 0;
        }
        const D3D11_BOX box{0, 0, 0, static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1};
        // Bytes in one row of 4x4 blocks: four pixel rows of width * bits / 8 each. A BC1 texture
        // 256 wide at 4 bits gives 512, which is 64 blocks of 8 bytes.
        const UINT rowPitch = static_cast<UINT>(textureWidth * color->format.bitsPerPixel / 2);
        for (int face = 0; face < faces; ++face)
            D3D11Api_Context_UpdateSubresource_AnyThread(texture, static_cast<UINT>(face), &box, FacePixels(color, face),
                                                         rowPitch, 0, loaderThread);
        return 0;
    }
    if (!target) {
        // A block-compressed texture takes no converted pixels.
        Log_Text_Write(kDxtLine);
        return 0;
    }
    // When the used area is smaller than the texture, linear filtering at its edge would mix in
    // whatever lies beyond. A transfer that reaches that edge therefore writes one more column
    // holding a copy of the last one. With 100 of 128 columns used, a destination ending at 100 is
    // sent up to 101.
    const bool repeatColumn = usedWidth < textureWidth && destination.right == usedWidth;
    const bool repeatRow = usedHeight < textureHeight && destination.bottom == usedHeight;
    const int bytes = target->bytesPerPixel;
    // Sized by the used area and not by this transfer, so a rectangle of any size within it fits.
    // With 100 used columns, the extra one and 4 bytes per pixel, the pitch is 404 even for a
    // transfer 10 pixels wide.
    const int pitch = bytes * (usedWidth + (repeatColumn ? 1 : 0));
    const size_t size = static_cast<size_t>(pitch) * static_cast<size_t>(usedHeight + (repeatRow ? 1 : 0));
    UploadMemory memory;
    if (loaderThread) {
        memory.data = KV_ALLOC(size);
        memory.own = true;
        if (!memory.data) {
            Log_Text_Write(
                u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n");
            return -1;
        }
    } else {
        if (Graphics_D3D11_Texture_SetupCommonBuffer(size) != 0) return -1;
        memory.data = g_D3D11UploadBuffer.data;
    }
    auto* buffer = static_cast<uint8_t*>(memory.data);
    const int width = source.right - source.left, height = source.bottom - source.top;
    const RECT_I rect{source.left, source.top, source.right, source.bottom};
    // Right, bottom and back are exclusive, and a 2D texture has a depth of 1, hence front 0 and
    // back 1.
    D3D11_BOX box{static_cast<UINT>(destination.left), static_cast<UINT>(destination.top), 0,
                  static_cast<UINT>(destination.right + (repeatColumn ? 1 : 0)),
                  static_cast<UINT>(destination.bottom + (repeatRow ? 1 : 0)), 1};
    for (int face = 0; face < faces; ++face) {
        // The converted pixels always begin at the top left of the buffer; the box alone decides
        // where they land in the texture. The buffer is filled anew for each face, so the upload
        // has to be done with the data when it returns.
        BaseImage_ConvertBlt(buffer, pitch, target, FacePixels(color, face), color->pitch, &color->format,
                             FacePixels(alpha, face), alpha ? alpha->pitch : 0, alpha ? &alpha->format : nullptr, 0, 0,
                             &rect, options);
        if (repeatColumn && (bytes == 2 || bytes == 4))
            for (int row = 0; row < height; ++row) {
                uint8_t* line = buffer + static_cast<size_t>(pitch) * row;
                // At width 100 and 4 bytes per pixel, bytes 396 to 399 of the row are copied to
                // 400 to 403.
                std::memcpy(line + bytes * width, line + bytes * (width - 1), static_cast<size_t>(bytes));
            }
        // The row after the last converted one becomes a copy of it. The buffer has room because
        // its size counted this row.
        if (repeatRow) {
            uint8_t* last = buffer + static_cast<size_t>(pitch) * height;
            std::memcpy(last, last - pitch, static_cast<size_t>(bytes) * width);
            // The row copy above stops at the real width, so the corner pixel is filled separately
            // from the last pixel of the last real row.
            if (repeatColumn && (bytes == 2 || bytes == 4))
                std::memcpy(last + bytes * width, last - pitch + bytes * (width - 1), static_cast<size_t>(bytes));
        }
        D3D11Api_Context_UpdateSubresource_AnyThread(texture, static_cast<UINT>(face), &box, buffer,
                                                     static_cast<UINT>(pitch), 0, loaderThread);
    }
    return 0;
}

// Uploads one rectangle into all levels of a texture, either from the image's own chain or from
// one built here by repeated halving. Building needs plain pixels, since blocks are not decoded at
// this point.
int Graphics_D3D11_Texture_TransferImageMipMapped(GRAPH_IMAGE* image, const RECT& destination, const RECT& source,
                                                  ID3D11Texture2D* texture, int textureWidth, int textureHeight,
                                                  const BaseImage* color, const BaseImage* alpha,
                                                  const PIXEL_FORMAT* target, const CONVERT_OPTIONS& options,
                                                  int loaderThread) {
    if (!image || !texture || !color) return -1;
    const int faces = image->request.cubeMap ? 6 : 1;
    const int mips = image->mipLevels > 0 ? image->mipLevels : 1;
    const bool whole = destination.left == 0 && destination.top == 0 && destination.right == textureWidth &&
                       destination.bottom == textureHeight;
    const bool blocks = UploadedAsBlocks(color);
    // The image's own chain is usable only if it covers the whole texture and has at least as many
    // levels as the texture. Block data must also match the texture's format exactly.
    if (whole && color->mipCount >= mips && (!blocks || texture->desc.Format == BlockFormatOfKind(color->format.blockKind))) {
        // The image's own chain, copied unchanged level by level.
        const int bpp = blocks ? color->format.bitsPerPixel : color->format.bytesPerPixel * 8;
        // Set once outside the loops: the pointer runs through all levels of a face and on into
        // the next face, which follows directly in memory.
        const uint8_t* data = static_cast<const uint8_t*>(color->pixels);
        for (int face = 0; face < faces; ++face) {
            int w = textureWidth, h = textureHeight;
            // Worked out in 64 bits because the product comes before the division: 32 bits at
            // 16384 x 16384 is already about 8.6 billion.
            int64_t levelSize = static_cast<int64_t>(bpp) * w * h / 8;
            for (int level = 0; level < mips; ++level) {
                const D3D11_BOX box{0, 0, 0, static_cast<UINT>(w), static_cast<UINT>(h), 1};
                // For blocks a row means a row of 4x4 blocks and so four pixel rows: 256 wide at 4
                // bits is 128 bytes per pixel row and 512 per block row.
                const UINT rowPitch = static_cast<UINT>(w * bpp / 8 * (blocks ? 4 : 1));
                // Direct3D numbers all levels of one face before those of the next. With 5 levels,
                // level 1 of face 2 is subresource 1 + 5 * 2 = 11.
                D3D11Api_Context_UpdateSubresource_AnyThread(texture, static_cast<UINT>(level + mips * face), &box, data,
                                                             rowPitch, 0, loaderThread);
                data += levelSize;
                levelSize /= 4;
                if (levelSize < 8) levelSize = 8;
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
        }
        return 0;
    }
    if (blocks || !target) {
        Log_Text_Write(kDxtLine);
        return 0;
    }
    // Rounded up so that each halving divides evenly until a side reaches 1: a 100 x 60 rectangle
    // works in 128 x 64.
    int workW = NextPowerOfTwo(destination.right - destination.left);
    int workH = NextPowerOfTwo(destination.bottom - destination.top);
    const int pitch = workW * target->bytesPerPixel;
    // The size of level 0. The working block holds two of these, one to read the previous level
    // from and one to write the next level into.
    const size_t half = static_cast<size_t>(pitch) * static_cast<size_t>(workH);
    UploadMemory memory;
    if (loaderThread) {
        memory.data = KV_ALLOC(half * 2);
        memory.own = true;
        if (!memory.data) {
            Log_Text_Write(u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
            return -1;
        }
    } else {
        if (Graphics_D3D11_Texture_SetupCommonBuffer(half * 2) != 0) return -1;
        memory.data = g_D3D11UploadBuffer.data;
    }
    uint8_t* halves[2] = {static_cast<uint8_t*>(memory.data), static_cast<uint8_t*>(memory.data) + half};
    const RECT_I rect{source.left, source.top, source.right, source.bottom};
    for (int face = 0; face < faces; ++face) {
        // Tracks the size of the level last produced and the half that holds it.
        int w = workW, h = workH, current = 0;
        for (int level = 0; level < mips; ++level) {
            if (level == 0) {
                BaseImage_ConvertBlt(halves[0], pitch, target, FacePixels(color, face), color->pitch, &color->format,
                                     FacePixels(alpha, face), alpha ? alpha->pitch : 0, alpha ? &alpha->format : nullptr,
                                     0, 0, &rect, options);
            } else {
                // Reads the current half and writes the other, with w and h still being the size
                // of the level read. Only afterwards do the halves swap and the sizes shrink. The
                // pitch stays that of level 0 throughout, so smaller levels simply leave the rest
                // of each row unused.
                BaseImage_DownsampleHalf(target, halves[1 - current], pitch, halves[current], pitch, 0, 0, 0, 0, w, h);
                current = 1 - current;
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
            // The destination shrinks with the level: columns 64 to 164 become 32 to 82 at level 1
            // and 16 to 41 at level 2.
            D3D11_BOX box{static_cast<UINT>(destination.left >> level), static_cast<UINT>(destination.top >> level), 0,
                          static_cast<UINT>(destination.right >> level), static_cast<UINT>(destination.bottom >> level), 1};
            // Shifting can bring both edges together, as 0 to 4 does at level 3, and Direct3D
            // ignores an update with an empty box. At least one pixel is kept so that the smallest
            // levels are written too.
            if (box.right <= box.left) box.right = box.left + 1;
            if (box.bottom <= box.top) box.bottom = box.top + 1;
            D3D11Api_Context_UpdateSubresource_AnyThread(texture, static_cast<UINT>(level + mips * face), &box,
                                                         halves[current], static_cast<UINT>(pitch), 0, loaderThread);
        }
    }
    return 0;
}

// Spreads one image rectangle, placed at x, y in the picture, over the texture pieces it touches.
// Each piece gets its own clipped share through the single-level or the mip-mapped path. The first
// piece that fails ends the transfer, and pieces written before it keep their new contents.
int Graphics_D3D11_Texture_TransferImage(const RECT* source, int x, int y, GRAPH_ENTRY* graph, const BaseImage* color,
                                         const BaseImage* alpha, int alphaFromRed, int transparentToAlpha,
                                         int wholePicture, int loaderThread) {
    if (!D3D11Api_Device_Exists()) return -1;
    // Vertices already queued may use the old contents of this texture, so they have to be drawn
    // before it is overwritten.
    Graphics_Device_FlushVertices(loaderThread);
    if (!source || !color) return -1;
    const int width = source->right - source->left, height = source->bottom - source->top;
    // An empty rectangle is a successful transfer of nothing.
    if (width <= 0 || height <= 0) return 0;
    if (!graph || !graph->image || !graph->image->request.hardware) return -1;
    // The graphics core hands over an entry it looked up; on the main thread one that is still
    // being loaded is left alone.
    if (!loaderThread && Handle_Entry_IsLoading(graph->header.handle) == 1) return 0;
    GRAPH_IMAGE* image = graph->image;
    // Null for a block-compressed texture. That is no error yet, because matching block data can
    // still be uploaded without a pixel format.
    const PIXEL_FORMAT* target = Graphics_D3D11_Format_GetPixelFormat(Graphics_D3D11_Texture_ImageFormat(image));
    CONVERT_OPTIONS options{};
    options.transparentToAlpha = transparentToAlpha ? 1 : 0;
    options.transparentColor = image->transparentColor;
    options.alphaFromRed = alphaFromRed ? 1 : 0;

    // A whole-picture transfer walks the image's own pieces, placed in picture coordinates.
    // Otherwise the graph's draw pieces are walked, and x and y are relative to that graph, which
    // may show only part of the textures.
    const int count = wholePicture ? image->pieceCount : graph->drawPieceCount;
    const GRAPH_DRAW_PIECE* drawPieces = wholePicture ? nullptr : Graphics_Graph_DrawPieces(graph);
    for (int i = 0; i < count; ++i) {
        RECT inPiece{}, inSource{};
        const GRAPH_TEXTURE_PIECE* piece;
        if (wholePicture) {
            piece = &image->pieces[i];
            // Clipped against the used size, so a source rectangle never spills into the padding
            // of the texture.
            if (ClipToPiece(piece->x, piece->y, piece->usedWidth, piece->usedHeight, x, y, width, height, &inPiece,
                            &inSource) != 0)
                continue;
        } else {
            const GRAPH_DRAW_PIECE& draw = drawPieces[i];
            piece = draw.piece;
            if (!piece || ClipToPiece(draw.destinationX, draw.destinationY, draw.width, draw.height, x, y, width, height,
                                      &inPiece, &inSource) != 0)
                continue;
            // Clipping gave coordinates within the draw piece; adding its place in the texture
            // turns them into the texture coordinates that the upload expects.
            Offset(&inPiece, draw.textureX, draw.textureY);
        }
        // Clipping measured from the origin of the transfer, so the corner of the source rectangle
        // is added: an offset of 64 in a source starting at 10 reads from column 74.
        Offset(&inSource, source->left, source->top);
        const D3D11_TEXTURE_OBJECTS* o = Objects(*piece);
        if (!o || !o->texture) return -1;
        const int result =
            image->mipLevels < 2
                ? Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                      image, inPiece, inSource, o->texture, piece->textureWidth, piece->textureHeight, piece->usedWidth,
                      piece->usedHeight, color, alpha, target, options, loaderThread)
                : Graphics_D3D11_Texture_TransferImageMipMapped(image, inPiece, inSource, o->texture,
                                                                piece->textureWidth, piece->textureHeight, color, alpha,
                                                                target, options, loaderThread);
        if (result != 0) return -1;
    }
    return 0;
}

}  // namespace Kovra
