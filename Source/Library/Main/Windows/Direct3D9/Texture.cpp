// The Direct3D 9 renderer's picture textures: the objects of every texture piece (plain, cube,
// mip-mapped, drawable with its multisampled and depth surfaces), their release, and the upload
// of CPU pictures into them, through locks where the texture can be locked and through the
// system-memory pools and UpdateSurface/UpdateTexture where it cannot. Every path that fails
// gives back what it took: its staging surfaces and its pool entries.
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

namespace {

// The piece carries its Direct3D objects as an untyped pointer, and the cast is unchecked. The
// result can be null, so callers test it: creation and transfer then fail with -1, while release
// skips the piece.
D3D9_TEXTURE_OBJECTS* ObjectsOf(const GRAPH_TEXTURE_PIECE& piece) {
    return static_cast<D3D9_TEXTURE_OBJECTS*>(piece.textureObjects);
}

// Clears the caller's pointer after the release. A second release then does nothing, and
// Graphics_D3D9_Texture_CreateImageTextures, which makes just the objects whose pointers are null,
// sees that this one has to be made again.
template <class T>
void Release(T*& object) {
    if (object) {
        DirectXApi_Object_Release(object);
        object = nullptr;
    }
}

// A piece keeps a cube texture in the same pointer as a plain one. The cast checks nothing, so it
// holds only where the picture's cubeMap flag was set when the texture was made.
win::IDirect3DCubeTexture9* AsCube(win::IDirect3DTexture9* texture) {
    return static_cast<win::IDirect3DCubeTexture9*>(texture);
}

// The DXT block kind (1-5) of a device format, else 0.
int BlockKindOf(win::D3DFORMAT format) {
    switch (format) {
        case win::D3DFMT_DXT1: return 1;
        case win::D3DFMT_DXT2: return 2;
        case win::D3DFMT_DXT3: return 3;
        case win::D3DFMT_DXT4: return 4;
        case win::D3DFMT_DXT5: return 5;
        // Zero doubles as "not block-compressed", and callers test the result as a truth value.
        default: return 0;
    }
}

void LogDxtMismatch() { Log_Text_Write(u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n"); }

// A surfaceCount of 0 stands for an image with a single face.
int Faces(const BaseImage* image) { return image->surfaceCount == 0 ? 1 : image->surfaceCount; }

// Bytes of one face of a BaseImage (the faces follow each other).
int64_t FaceBytes(const BaseImage* image) {
    // The size covers the whole mip chain, with a count below 1 taken as one level, because a face
    // is followed by its own smaller levels before the next face begins.
    if (image->format.blockKind >= 1 && image->format.blockKind <= 5)
        return BaseImage_BlockDataSize(image->format.blockKind, image->width, image->height,
                                       image->mipCount < 1 ? 1 : image->mipCount);
    int64_t bytes = 0;
    const int levels = image->mipCount < 1 ? 1 : image->mipCount;
    // Pitch and height halve per level but stay at one pixel and one row at least. With pitch 16,
    // height 4, 4 bytes per pixel and 3 levels, that gives 16*4 + 8*2 + 4*1 = 84 bytes.
    // Graphics_D3D9_Texture_TransferImageMipMapped steps through uncompressed chains by the same
    // rule, so the two have to change together.
    for (int level = 0; level < levels; ++level) {
        const int64_t pitch = std::max<int64_t>(image->format.bytesPerPixel, image->pitch >> level);
        bytes += pitch * std::max(1, image->height >> level);
    }
    return bytes;
}

// The step from face to face includes the mip levels: with faces of 84 bytes, face 2 begins at
// byte 168. The face number is not checked against the image.
const uint8_t* FacePixels(const BaseImage* image, int face) {
    return static_cast<const uint8_t*>(image->pixels) + FaceBytes(image) * face;
}

// The piece's level-`level` surface of face `face` (a new reference), or null.
win::IDirect3DSurface9* LevelSurface(win::IDirect3DTexture9* texture, bool cube, int face, int level,
                                     int loaderThread) {
    win::IDirect3DSurface9* surface = nullptr;
    const win::HRESULT result =
        cube ? D3D9Api_CubeTexture_GetCubeMapSurface_AnyThread(AsCube(texture), static_cast<win::D3DCUBEMAP_FACES>(face),
                                                               static_cast<win::UINT>(level), &surface, loaderThread)
             : D3D9Api_Texture_GetSurfaceLevel_AnyThread(texture, static_cast<win::UINT>(level), &surface,
                                                         loaderThread);
    // A failed call yields null whatever was left in the pointer, so callers need just one test. A
    // surface that is returned must be released by the caller.
    return result < 0 ? nullptr : surface;
}

// Locks one level through the call that fits the texture type. The face counts for cubes alone. A
// null rect locks the whole level, and a successful lock has to be paired with UnlockLevel for the
// same face and level.
win::HRESULT LockLevel(win::IDirect3DTexture9* texture, bool cube, int face, int level, win::D3DLOCKED_RECT* locked,
                       const win::RECT* rect, win::DWORD flags, int loaderThread) {
    if (cube)
        return D3D9Api_CubeTexture_LockRect_AnyThread(AsCube(texture), static_cast<win::D3DCUBEMAP_FACES>(face),
                                                      static_cast<win::UINT>(level), locked, rect, flags, loaderThread);
    return D3D9Api_Texture_LockRect_AnyThread(texture, static_cast<win::UINT>(level), locked, rect, flags,
                                              loaderThread);
}

void UnlockLevel(win::IDirect3DTexture9* texture, bool cube, int face, int level, int loaderThread) {
    if (cube)
        D3D9Api_CubeTexture_UnlockRect_AnyThread(AsCube(texture), static_cast<win::D3DCUBEMAP_FACES>(face),
                                                 static_cast<win::UINT>(level), loaderThread);
    else
        D3D9Api_Texture_UnlockRect_AnyThread(texture, static_cast<win::UINT>(level), loaderThread);
}

// A surface-pool entry of the shape, waiting while none is free; -1 when the program is to end.
int AcquireSurfaceWaiting(int width, int height, win::D3DFORMAT format, int loaderThread) {
    // A full pool is not an error here: the loop tries again after each wait step and gives up
    // only when the step returns a negative value.
    for (;;) {
        const int index = Graphics_D3D9_SurfacePool_Acquire(width, height, format, loaderThread);
        if (index >= 0) return index;
        if (Graphics_D3D9_Pool_WaitStep(loaderThread) < 0) return -1;
    }
}

// One written rectangle of a texture level: the rows are filled by `fill` through either a lock
// of the level itself or, with staging, a pooled system-memory surface moved up by UpdateSurface.
struct LevelWrite {
    win::IDirect3DTexture9* texture;
    bool cube;
    int face, level;
    // The size of the whole level, not of the written rectangle. The pooled surface is requested
    // in this size, so one rectangle is valid in both the staging surface and the level.
    int levelWidth, levelHeight;
    win::D3DFORMAT format;
    bool staging;
    int loaderThread;
    win::DWORD lockFlags;  // of a lock of the level itself
};

// Returns what fill returned, or -1 when a lock or the upload fails. The rectangle is locked, so
// the pointer given to fill is already at its top left corner: offsets inside fill count from the
// rectangle, not from the texture, and rows are Pitch bytes apart.
template <class Fill>
int WriteLevel(const LevelWrite& w, const win::RECT& rect, const char16_t* lockFailure, Fill fill) {
    win::D3DLOCKED_RECT locked{};
    int pool = -1;
    win::IDirect3DSurface9* staging = nullptr;
    if (w.staging) {
        pool = AcquireSurfaceWaiting(w.levelWidth, w.levelHeight, w.format, w.loaderThread);
        staging = Graphics_D3D9_SurfacePool_Surface(pool);
        // Three failures share this exit: no pool entry, an entry without a surface, and a failed
        // lock. The entry goes back only if one was obtained.
        if (pool < 0 || !staging ||
            D3D9Api_Surface_LockRect_AnyThread(staging, &locked, &rect, win::D3DLOCK_DISCARD, w.loaderThread) < 0) {
            if (pool >= 0) Graphics_D3D9_SurfacePool_Return(pool, w.loaderThread);
            Log_Text_Write(lockFailure);
            return -1;
        }
    } else if (LockLevel(w.texture, w.cube, w.face, w.level, &locked, &rect, w.lockFlags, w.loaderThread) < 0) {
        Log_Text_Write(lockFailure);
        return -1;
    }
    // The result is kept rather than acted on at once, so that both routes below unlock even when
    // fill failed.
    const int filled = fill(static_cast<uint8_t*>(locked.pBits), locked.Pitch);
    if (!w.staging) {
        UnlockLevel(w.texture, w.cube, w.face, w.level, w.loaderThread);
        return filled;
    }
    // The unlock has to come before UpdateSurface, since Direct3D does not copy from a surface
    // that is still locked.
    D3D9Api_Surface_UnlockRect_AnyThread(staging, w.loaderThread);
    int result = filled;
    // A failed fill skips the upload, so the level keeps its former texels, but the pool entry is
    // still handed back below.
    if (filled == 0) {
        win::IDirect3DSurface9* surface = LevelSurface(w.texture, w.cube, w.face, w.level, w.loaderThread);
        // The staging surface has the level's size, so the rectangle lands at the same position it
        // was written at: a rectangle starting at (16, 8) is copied from (16, 8) to (16, 8).
        const win::POINT corner{rect.left, rect.top};
        if (!surface || D3D9Api_Device_UpdateSurface_AnyThread(staging, &rect, surface, &corner, w.loaderThread) < 0)
            result = -1;
        // LevelSurface handed out a new reference, and it is dropped whether or not the copy
        // succeeded.
        if (surface) DirectXApi_Object_Release_AnyThread(surface, w.loaderThread);
    }
    Graphics_D3D9_SurfacePool_Return(pool, w.loaderThread);
    return result;
}

// Gathers the conversion switches for one transfer. The device format is dereferenced, so callers
// that have none pass the color image's format instead.
CONVERT_OPTIONS Options(const GRAPH_IMAGE* picture, const PIXEL_FORMAT* device, const BaseImage* alpha,
                        int transparent, int alphaFromColor) {
    CONVERT_OPTIONS options{};
    options.transparentToAlpha = transparent ? 1 : 0;
    // Drops the top byte, leaving the 24 color bits.
    options.transparentColor = picture->transparentColor & 0xFFFFFF;
    // Alpha is taken from the color image only when the target format has an alpha mask and no
    // separate alpha image is given; an alpha image therefore overrides alphaFromColor.
    options.alphaFromRed = alphaFromColor && device->alphaMask && !alpha ? 1 : 0;
    return options;
}

// Converts one face of the source rectangle into the memory at pixels. An alpha image with fewer
// faces repeats its last one: a single-face alpha image serves cube face 4 through min(4, 0) = 0.
int Convert(uint8_t* pixels, int pitch, const PIXEL_FORMAT* device, const BaseImage* color, const BaseImage* alpha,
            int face, const win::RECT& source, const CONVERT_OPTIONS& options) {
    const RECT_I rect{source.left, source.top, source.right, source.bottom};
    return BaseImage_ConvertBlt(pixels, pitch, device, FacePixels(color, face), color->pitch, &color->format,
                                alpha ? FacePixels(alpha, std::min(face, Faces(alpha) - 1)) : nullptr,
                                alpha ? alpha->pitch : 0, alpha ? &alpha->format : nullptr, 0, 0, &rect, options);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pixel formats of the device formats

const PIXEL_FORMAT* Graphics_D3D9_GetPixelFormatOfD3DFormat(win::D3DFORMAT format) {
    // A row describes a format in one of two ways: by color masks with channels left at 0, or by
    // channels of channelBits each with the masks left at 0. In the second kind, bits equals
    // channels times channelBits.
    struct Row {
        win::D3DFORMAT format;
        int bits;
        uint32_t red, green, blue, alpha;
        int channels, channelBits, floatFlag;
    };
    // The row count 25 is repeated in the formats array and in both loops below, so a new row
    // needs all four changed.
    static const Row kRows[25] = {
        {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
        {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {23, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
        {24, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
        {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
        {26, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
        {27, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
        {29, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
        {30, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
        {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
        {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
        {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
        {34, 32, 0, 0, 0, 0, 2, 16, 0},
        {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
        {36, 64, 0, 0, 0, 0, 4, 16, 0},
        {50, 8, 0, 0, 0, 0, 1, 8, 0},
        {60, 16, 0, 0, 0, 0, 2, 8, 0},
        {81, 16, 0, 0, 0, 0, 1, 16, 0},
        {111, 16, 0, 0, 0, 0, 1, 16, 1},
        {112, 32, 0, 0, 0, 0, 2, 16, 1},
        {113, 64, 0, 0, 0, 0, 4, 16, 1},
        {114, 32, 0, 0, 0, 0, 1, 32, 1},
        {115, 64, 0, 0, 0, 0, 2, 32, 1},
        {116, 128, 0, 0, 0, 0, 4, 32, 1},
    };
    // Entry i belongs to kRows[i]. The array is static, so the pointers handed out stay valid
    // between calls and must not be freed.
    static PIXEL_FORMAT formats[25];
    // The initializer of a local static runs once, on the first call, and C++ makes other threads
    // that arrive meanwhile wait for it. No caller can see a half-built table.
    static const bool built = [] {
        for (int i = 0; i < 25; ++i) {
            const Row& r = kRows[i];
            PixelFormat_Build(&formats[i], r.bits, r.red, r.green, r.blue, r.alpha, r.channels, r.channelBits,
                              r.floatFlag);
        }
        return true;
    }();
    (void)built;
    for (int i = 0; i < 25; ++i)
        if (kRows[i].format == format) return &formats[i];
    // Formats outside the table give null, and the DXT formats are among them. The transfers rely
    // on this: without a pixel format they can copy matching blocks but cannot convert.
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creation and release

int Graphics_D3D9_Texture_CreateImageTextures(GRAPH_IMAGE* image, int loaderThread) {
    if (!g_D3D9.device) return -1;
    if (!image || !image->request.hardware) return 0;
    const win::D3DFORMAT format = g_D3D9Formats.formats[image->formatNumber];
    if (format == 0) {
        Log_Text_Write(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const bool cube = image->request.cubeMap != 0;
    for (int p = 0; p < image->pieceCount; ++p) {
        GRAPH_TEXTURE_PIECE& piece = image->pieces[p];
        D3D9_TEXTURE_OBJECTS* objects = ObjectsOf(piece);
        if (!objects) return -1;
        // Direct3D 9Ex has no managed pool. Clearing the flag in the request itself also steers
        // later transfers, which read it to choose between a direct lock and the system-memory
        // pools.
        if (D3D9Api_D3DObject_IsEx()) image->request.managed = 0;
        const bool drawable = image->request.drawable != 0;
        const auto width = static_cast<win::UINT>(piece.textureWidth), height = static_cast<win::UINT>(piece.textureHeight);
        if (drawable && !cube) {
            win::D3DMULTISAMPLE_TYPE count = image->request.multisampleCount;
            win::DWORD quality = image->request.multisampleQuality;
            // The count and quality go in by address and can come back changed, so count is tested
            // again below. The request keeps the values that were asked for; the fitted ones are
            // local and serve both surfaces made here.
            if (count) D3D9Api_D3DObject_FitMultiSampleParams_AnyThread(format, &count, &quality, 0, loaderThread);
            if (count && !objects->multisampleSurface &&
                D3D9Api_Device_CreateRenderTarget_AnyThread(width, height, format, count, quality, win::FALSE,
                                                            &objects->multisampleSurface, nullptr, loaderThread) < 0) {
                Log_Text_Write(u"書き込み専用サーフェスの作成に失敗しました\n");
                return -1;
            }
            // The screen's depth buffer serves a picture only when both are multisampled alike.
            const bool ownDepth = image->hasDepth || ((g_Graphics.screenMultisampleCount != 0) != (count != 0));
            // With a multisampled screen and a picture whose count is 0, the comparison is true !=
            // false, so the picture gets its own depth surface even without hasDepth. It takes the
            // same count and quality as the color surface, because Direct3D requires the two to
            // match when they are used together.
            if (ownDepth && !objects->depthSurface) {
                if (D3D9Api_Device_CreateDepthStencilSurface_AnyThread(
                        width, height, g_D3D9Formats.formats[D3D9_FORMAT_DEPTH16 + std::clamp(image->depthKind, 0, 2)],
                        count, quality, win::FALSE, &objects->depthSurface, nullptr, loaderThread) < 0) {
                    Log_Text_Write(u"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
                    return -1;
                }
            } else if (!ownDepth && objects->depthSurface) {
                DirectXApi_Object_Release_AnyThread(objects->depthSurface, loaderThread);
                objects->depthSurface = nullptr;
            }
        }
        if (!objects->texture) {
            const win::DWORD usage = drawable ? win::D3DUSAGE_RENDERTARGET : 0;
            // Direct3D accepts render targets in the default pool alone, so drawable overrides
            // managed.
            const win::D3DPOOL pool = image->request.managed && !drawable ? win::D3DPOOL_MANAGED : win::D3DPOOL_DEFAULT;
            const auto levels = static_cast<win::UINT>(image->mipLevels);
            if (cube) {
                // The creation call needs a pointer of the cube type. The finished texture is then
                // stored in the shared field, and AsCube turns it back later.
                win::IDirect3DCubeTexture9* made = nullptr;
                if (D3D9Api_Device_CreateCubeTexture_AnyThread(width, levels, usage, format, pool, &made, nullptr,
                                                               loaderThread) < 0) {
                    Log_Text_Write(u"キューブマップテクスチャの作成に失敗しました\n");
                    return -1;
                }
                objects->texture = made;
            } else if (D3D9Api_Device_CreateTexture_AnyThread(width, height, levels, usage, format, pool,
                                                              &objects->texture, nullptr, loaderThread) < 0) {
                Log_Text_Write(u"テクスチャの作成に失敗しました\n");
                return -1;
            }
        }
        // Slot 0 is the surface of a plain texture, and a cube fills all six. Each slot holds a
        // reference of its own to level 0 until the picture is released; slots that are already
        // filled are left alone.
        for (int face = 0; face < (cube ? 6 : 1); ++face) {
            if (objects->surfaces[face]) continue;
            objects->surfaces[face] = LevelSurface(objects->texture, cube, face, 0, loaderThread);
            if (!objects->surfaces[face]) {
                Log_Text_Write(cube ? u"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                                    : u"テクスチャのサーフェスアドレスの取得に失敗しました\n");
                return -1;
            }
        }
        // Drawable pictures start out filled with 0. This runs on each call, also for surfaces
        // that existed before, so calling the function again wipes what was drawn into them.
        if (drawable)
            for (win::IDirect3DSurface9* surface : objects->surfaces)
                if (surface) D3D9Api_Device_ColorFill_AnyThread(surface, nullptr, 0, loaderThread);
    }
    return 0;
}

// Gives back the Direct3D objects of all pieces but leaves the pieces and their
// D3D9_TEXTURE_OBJECTS in place, with null pointers. The textures can therefore be created again,
// and a second release finds nothing to do.
int Graphics_D3D9_Texture_ReleaseImageTextures(GRAPH_IMAGE* image) {
    if (!image || !image->request.hardware) return 0;
    for (int p = 0; p < image->pieceCount; ++p) {
        D3D9_TEXTURE_OBJECTS* objects = ObjectsOf(image->pieces[p]);
        if (!objects) continue;
        for (win::IDirect3DSurface9*& surface : objects->surfaces) Release(surface);
        Release(objects->multisampleSurface);
        Release(objects->depthSurface);
        Release(objects->texture);
    }
    return 0;
}

int Graphics_D3D9_Texture_CheckTransferConversion(GRAPH_IMAGE* image, int colorBlockKind, int* expandColor,
                                                  int alphaBlockKind, int* expandAlpha) {
    const int deviceKind = image ? BlockKindOf(g_D3D9Formats.formats[image->formatNumber]) : 0;
    // Block data can stay packed only if its kind equals that of the texture. For a DXT5 texture,
    // kind 5 gives 0 and kind 1 gives 1, while kind 0 is not packed and gives 0. Without an image
    // the device kind is 0, so any block data must be expanded.
    auto expand = [deviceKind](int kind) { return kind >= 1 && kind <= 5 && kind != deviceKind ? 1 : 0; };
    if (expandColor) *expandColor = expand(colorBlockKind);
    // An alpha image is always converted, so block data in it is always expanded.
    if (expandAlpha) *expandAlpha = alphaBlockKind >= 1 && alphaBlockKind <= 5 ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Transfers

int Graphics_D3D9_Texture_TransferImagePlain(GRAPH_IMAGE* picture, const win::RECT* source,
                                             const win::RECT* destination, int staging, win::IDirect3DTexture9* texture,
                                             int textureWidth, int textureHeight, int areaWidth, int areaHeight,
                                             const BaseImage* color, const BaseImage* alpha,
                                             const PIXEL_FORMAT* device, int transparent, int alphaFromColor,
                                             int loaderThread) {
    const win::D3DFORMAT format = g_D3D9Formats.formats[picture->formatNumber];
    const bool cube = picture->request.cubeMap != 0;
    // The column and row past the area repeat its last ones, so that filtering at the edge reads
    // no undefined texels.
    win::RECT written = *destination;
    // The extra column is added only when the write reaches the right edge of the used area and
    // the texture continues beyond it. With an area of 100 in a texture of 128, a destination
    // ending at 100 is written up to 101, and one ending at 60 is left as it is.
    const bool growX = areaWidth < textureWidth && destination->right == areaWidth;
    const bool growY = areaHeight < textureHeight && destination->bottom == areaHeight;
    if (growX) ++written.right;
    if (growY) ++written.bottom;
    // Tested on the grown rectangle, so an area of 127 in a texture of 128 counts as whole once
    // its last column is repeated.
    const bool whole = written.left == 0 && written.top == 0 && written.right == textureWidth &&
                       written.bottom == textureHeight;
    const int deviceKind = BlockKindOf(format);
    // A DXT texture has no device pixel format, so the color image's format stands in to keep
    // Options from reading through null.
    const CONVERT_OPTIONS options = Options(picture, device ? device : &color->format, alpha, transparent, alphaFromColor);
    const LevelWrite w{texture, cube, 0, 0, textureWidth, textureHeight, format, staging != 0, loaderThread, 0};
    for (int face = 0; face < (cube ? 6 : 1); ++face) {
        LevelWrite faceWrite = w;
        faceWrite.face = face;
        const int result = WriteLevel(faceWrite, written, u"テクスチャのロックに失敗しました\n", [&](uint8_t* pixels, int pitch) {
            // Blocks are copied as they are, which needs a write of the whole texture and the same
            // DXT kind on both sides.
            if (whole && deviceKind && color->format.blockKind == deviceKind) {
                std::memcpy(pixels, FacePixels(color, face),
                            static_cast<size_t>(color->format.bitsPerPixel) * textureWidth * textureHeight / 8);
                (void)pitch;
                return 0;
            }
            // What remains is conversion, which can neither produce DXT blocks nor work without a
            // pixel format.
            if (deviceKind || !device) {
                LogDxtMismatch();
                return -1;
            }
            if (Convert(pixels, pitch, device, color, alpha, face, *source, options) < 0) return -1;
            const int bytes = device->bytesPerPixel;
            const int width = destination->right - destination->left, height = destination->bottom - destination->top;
            // Repeats the last converted pixel of each row one column further. With width 100 and
            // 4 bytes per pixel, bytes 396 to 399 are copied to 400 to 403. This has to follow the
            // conversion, which produces the pixel being repeated.
            if (growX && (bytes == 2 || bytes == 4))
                for (int y = 0; y < height; ++y) {
                    uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * pitch;
                    std::memcpy(row + width * bytes, row + (width - 1) * bytes, static_cast<size_t>(bytes));
                }
            // Repeats the last row below itself, over the converted width. The texel where the new
            // row and the new column meet is not covered and is set separately below.
            if (growY)
                std::memcpy(pixels + static_cast<ptrdiff_t>(height) * pitch,
                            pixels + static_cast<ptrdiff_t>(height - 1) * pitch, static_cast<size_t>(width) * bytes);
            if (growX && growY && (bytes == 2 || bytes == 4))
                std::memcpy(pixels + static_cast<ptrdiff_t>(height) * pitch + width * bytes,
                            pixels + static_cast<ptrdiff_t>(height - 1) * pitch + (width - 1) * bytes,
                            static_cast<size_t>(bytes));
            return 0;
        });
        // The first face that fails ends the transfer; faces written before it keep their new
        // contents.
        if (result < 0) return -1;
    }
    return 0;
}

// Fills all levels of the texture in one of three ways: matching DXT blocks are copied level by
// level, an image with enough levels supplies its own, and otherwise the chain is built from the
// image's level 0. A refused combination returns -1 before anything is locked.
int Graphics_D3D9_Texture_TransferImageMipMapped(GRAPH_IMAGE* picture, const win::RECT* source,
                                                 const win::RECT* destination, int staging,
                                                 win::IDirect3DTexture9* texture, int textureWidth, int textureHeight,
                                                 const BaseImage* color, const BaseImage* alpha,
                                                 const PIXEL_FORMAT* device, int transparent, int alphaFromColor,
                                                 int loaderThread) {
    const win::D3DFORMAT format = g_D3D9Formats.formats[picture->formatNumber];
    const bool cube = picture->request.cubeMap != 0;
    // The texture itself says how many levels it has, and that number bounds the loop and decides
    // whether the image's own levels suffice.
    const int levels = static_cast<int>(texture->GetLevelCount());
    const int deviceKind = BlockKindOf(format);
    const bool whole = destination->left == 0 && destination->top == 0 && destination->right == textureWidth &&
                       destination->bottom == textureHeight;
    const int imageLevels = color->mipCount < 1 ? 1 : color->mipCount;
    // Block copying needs the full rectangle, a chain at least as long as the texture's, and the
    // same DXT kind. Any other transfer into a DXT texture is refused just below, since blocks are
    // neither converted nor halved here.
    const bool blockCopy = whole && imageLevels >= levels && deviceKind && color->format.blockKind == deviceKind;
    if (deviceKind && !blockCopy) {
        LogDxtMismatch();
        return -1;
    }
    if (!device && !blockCopy) return -1;
    // A chain that is too short is not used in part: an image with 3 levels for a texture with 8
    // has all 8 made from its level 0.
    const bool generate = !blockCopy && imageLevels < levels;
    const char16_t* lockFailure = cube ? u"キューブマップミップマップテクスチャのロックに失敗しました\n"
                                       : u"ミップマップテクスチャのロックに失敗しました\n";

    // The generated chain: level 0 converted into one buffer, each further level halved into the
    // other in turn.
    const int width = destination->right - destination->left, height = destination->bottom - destination->top;
    // Both sizes are rounded up to powers of two. A rectangle of 100 by 60 gives 128 by 64; at 4
    // bytes per pixel the pitch is 512, one buffer takes 32768 bytes and the pair 65536.
    int bufferWidth = 1, bufferHeight = 1;
    while (bufferWidth < width) bufferWidth <<= 1;
    while (bufferHeight < height) bufferHeight <<= 1;
    const int bytes = device ? device->bytesPerPixel : 0;
    const int bufferPitch = bufferWidth * bytes;
    uint8_t* work = nullptr;
    if (generate) {
        work = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(bufferPitch) * bufferHeight * 2));
        if (!work) {
            Log_Text_Write(u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
            return -1;
        }
    }
    const CONVERT_OPTIONS options = Options(picture, device ? device : &color->format, alpha, transparent, alphaFromColor);
    int result = 0;
    // Failures inside the loops are recorded in result and end both loops instead of returning, so
    // that the work memory is freed below.
    for (int face = 0; face < (cube ? 6 : 1) && result == 0; ++face) {
        const uint8_t* chain = FacePixels(color, face);
        int64_t chainOffset = 0;
        for (int level = 0; level < levels && result == 0; ++level) {
            const int levelWidth = std::max(1, textureWidth >> level), levelHeight = std::max(1, textureHeight >> level);
            // The rectangle shrinks with the level but keeps at least one texel each way. A span
            // from 0 to 5 becomes 0 to 1 at level 2, and at level 3, where 5 >> 3 is 0, the max
            // still gives 0 to 1.
            const int left = destination->left >> level, top = destination->top >> level;
            const win::RECT rect{left, top, std::max(left + 1, destination->right >> level),
                                 std::max(top + 1, destination->bottom >> level)};
            const int rectWidth = rect.right - rect.left, rectHeight = rect.bottom - rect.top;
            // Even levels use the first buffer and odd levels the second. Level 3 is thus written
            // to the second while level 2 is read from the first, and two buffers are enough for
            // any chain.
            uint8_t* buffer = work ? work + static_cast<size_t>(bufferPitch) * bufferHeight * (level & 1) : nullptr;
            if (generate) {
                if (level == 0) {
                    if (Convert(buffer, bufferPitch, device, color, alpha, face, *source, options) < 0) result = -1;
                } else {
                    // Each level is made from the one before, so the levels have to run in
                    // ascending order. The size passed is that of the previous level, not below 1
                    // either way.
                    const uint8_t* previous = work + static_cast<size_t>(bufferPitch) * bufferHeight * ((level - 1) & 1);
                    BaseImage_DownsampleHalf(device, buffer, bufferPitch, previous, bufferPitch, 0, 0, 0, 0,
                                             std::max(1, width >> (level - 1)), std::max(1, height >> (level - 1)));
                }
                if (result < 0) break;
            }
            // These steps must add up to the layout FaceBytes assumes, or the levels after the
            // first would be read from the wrong place.
            const int64_t levelPitch = std::max<int64_t>(color->format.bytesPerPixel, color->pitch >> level);
            const int64_t levelBytes =
                blockCopy ? BaseImage_BlockDataSize(color->format.blockKind, levelWidth, levelHeight, 1)
                          : levelPitch * std::max(1, color->height >> level);
            const LevelWrite w{texture,      cube,   face,         level,        levelWidth,
                               levelHeight, format, staging != 0, loaderThread, win::D3DLOCK_DISCARD};
            result = WriteLevel(w, rect, lockFailure, [&](uint8_t* pixels, int pitch) {
                if (blockCopy) {
                    std::memcpy(pixels, chain + chainOffset, static_cast<size_t>(levelBytes));
                    return 0;
                }
                // Rows are copied one at a time because the locked memory has its own pitch.
                for (int y = 0; y < rectHeight; ++y) {
                    // A generated buffer already begins at the rectangle's corner. In the image's
                    // own levels the source corner is scaled down first: left 16 and top 8 become
                    // column 4 and row 2 at level 2. These levels are copied as they are, without
                    // conversion.
                    const uint8_t* from =
                        generate ? buffer + static_cast<ptrdiff_t>(y) * bufferPitch
                                 : chain + chainOffset + ((source->top >> level) + y) * levelPitch +
                                       static_cast<ptrdiff_t>(source->left >> level) * bytes;
                    std::memcpy(pixels + static_cast<ptrdiff_t>(y) * pitch, from, static_cast<size_t>(rectWidth) * bytes);
                }
                return 0;
            });
            // Moves on to the next level of the image's chain; the generated case does not read
            // it.
            chainOffset += levelBytes;
        }
    }
    KV_FREE(work);
    return result;
}

// Places the source rectangle of the color image, with optional alpha, at (x, y) and uploads the
// part that falls on each piece. With ownPieces, (x, y) counts in the picture's own pieces,
// otherwise in the graph's draw pieces. Returns 0 or -1; after a failure, pieces already uploaded
// keep their new contents.
int Graphics_D3D9_Texture_TransferImage(const win::RECT* source, int x, int y, GRAPH_ENTRY* graph,
                                        const BaseImage* color, const BaseImage* alpha, int transparent,
                                        int alphaFromColor, int ownPieces, int loaderThread) {
    if (!g_D3D9.device) return -1;
    // This comes before the tests of the rectangle, so queued vertices are flushed even if there
    // is nothing to transfer.
    Graphics_Device_FlushVertices(loaderThread);
    // A missing or empty rectangle counts as success, even when the graph or image is null,
    // because those are tested afterwards.
    if (!source || source->right - source->left <= 0 || source->bottom - source->top <= 0) return 0;
    if (!graph || !graph->image || !color) return -1;
    GRAPH_IMAGE* picture = graph->image;
    const int faces = Faces(color);
    const win::D3DFORMAT format = g_D3D9Formats.formats[picture->formatNumber];
    const PIXEL_FORMAT* device = Graphics_D3D9_GetPixelFormatOfD3DFormat(format);
    const bool drawable = picture->request.drawable != 0;
    const int width = source->right - source->left, height = source->bottom - source->top;

    // Drawable pictures: each face converted once into a system-memory surface of the rectangle.
    win::IDirect3DSurface9* faceSurfaces[6] = {};
    int texturePool = -1;
    // From here on each exit goes through finish, which releases the face surfaces and returns a
    // texture-pool entry still held. It passes its argument through, so a return can wrap it
    // directly.
    auto finish = [&](int result) {
        for (win::IDirect3DSurface9*& surface : faceSurfaces)
            if (surface) {
                DirectXApi_Object_Release_AnyThread(surface, loaderThread);
                surface = nullptr;
            }
        if (texturePool >= 0) Graphics_D3D9_TexturePool_Return(texturePool, loaderThread);
        texturePool = -1;
        return result;
    };
    if (drawable) {
        if (!device) return -1;
        const CONVERT_OPTIONS options = Options(picture, device, alpha, transparent, alphaFromColor);
        for (int face = 0; face < faces && face < 6; ++face) {
            // UpdateSurface takes its source from system memory. The surface has the size of the
            // rectangle rather than of a piece, so one conversion serves all pieces the rectangle
            // meets.
            if (D3D9Api_Device_CreateOffscreenPlainSurface_AnyThread(width, height, format, win::D3DPOOL_SYSTEMMEM,
                                                                    &faceSurfaces[face], nullptr, loaderThread) < 0) {
                Log_Text_Write(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
                return finish(-1);
            }
            win::D3DLOCKED_RECT locked{};
            if (D3D9Api_Surface_LockRect_AnyThread(faceSurfaces[face], &locked, nullptr, win::D3DLOCK_DISCARD,
                                                   loaderThread) < 0)
                return finish(-1);
            // The result is checked after the unlock, so a failed conversion does not leave the
            // surface locked.
            const int converted =
                Convert(static_cast<uint8_t*>(locked.pBits), locked.Pitch, device, color, alpha, face, *source, options);
            D3D9Api_Surface_UnlockRect_AnyThread(faceSurfaces[face], loaderThread);
            if (converted < 0) return finish(-1);
        }
    }

    // The pieces the rectangle placed at (x, y) meets.
    const int pieceCount = ownPieces ? picture->pieceCount : graph->drawPieceCount;
    GRAPH_DRAW_PIECE* drawPieces = ownPieces ? nullptr : Graphics_Graph_DrawPieces(graph);
    for (int i = 0; i < pieceCount; ++i) {
        GRAPH_TEXTURE_PIECE* piece;
        win::RECT area;
        int textureX, textureY;
        if (ownPieces) {
            piece = &picture->pieces[i];
            area = win::RECT{piece->x, piece->y, piece->x + piece->usedWidth, piece->y + piece->usedHeight};
            textureX = piece->x;
            textureY = piece->y;
        } else {
            const GRAPH_DRAW_PIECE& d = drawPieces[i];
            piece = d.piece;
            area = win::RECT{d.destinationX, d.destinationY, d.destinationX + d.width, d.destinationY + d.height};
            // The position that the texture's column 0 would have in the graph's coordinates,
            // which may be negative. With destinationX 10 and textureX 40 it is -30, so a clip
            // starting at 15 lands on texture column 45, five past the draw piece's first.
            textureX = d.destinationX - d.textureX;
            textureY = d.destinationY - d.textureY;
        }
        // The overlap of the placed rectangle with the piece's area. The clip is made against the
        // pieces, not against the source image.
        const win::RECT clip{std::max<int>(x, area.left), std::max<int>(y, area.top),
                             std::min<int>(x + width, area.right), std::min<int>(y + height, area.bottom)};
        // Pieces the rectangle does not touch are passed over before their texture is looked at,
        // so a missing texture fails the transfer only where it is needed.
        if (!piece || clip.left >= clip.right || clip.top >= clip.bottom) continue;
        D3D9_TEXTURE_OBJECTS* objects = ObjectsOf(*piece);
        if (!objects || !objects->texture) return finish(-1);
        // The clipped rectangle in the source images, in the piece's texture, and (drawable) in
        // the face surfaces.
        const win::RECT from{source->left + (clip.left - x), source->top + (clip.top - y),
                             source->left + (clip.right - x), source->top + (clip.bottom - y)};
        const win::RECT to{clip.left - textureX, clip.top - textureY, clip.right - textureX, clip.bottom - textureY};
        if (drawable) {
            const win::RECT inFace{clip.left - x, clip.top - y, clip.right - x, clip.bottom - y};
            const win::POINT corner{to.left, to.top};
            for (int face = 0; face < faces && face < 6; ++face) {
                win::IDirect3DSurface9* targets[2] = {objects->surfaces[face],
                                                      face == 0 ? objects->multisampleSurface : nullptr};
                for (win::IDirect3DSurface9* target : targets) {
                    // Slots beyond the picture's own faces are null, as is the multisampled
                    // surface of a picture that has none.
                    if (!target) continue;
                    if (D3D9Api_Device_UpdateSurface_AnyThread(faceSurfaces[face], &inFace, target, &corner,
                                                               loaderThread) < 0) {
                        if (!ownPieces) Log_Text_Write(u"描画可能テクスチャへの画像の転送に失敗しました\n");
                        return finish(-1);
                    }
                }
            }
            continue;
        }
        const bool managed = picture->request.managed != 0;
        // Measured against the full texture, not the used part: a piece using 100 of 128 columns
        // is not whole and takes the staging route.
        const bool wholeTexture =
            to.left == 0 && to.top == 0 && to.right == piece->textureWidth && to.bottom == piece->textureHeight;
        win::IDirect3DTexture9* target = objects->texture;
        // An ordinary default-pool texture cannot be locked, so a full replacement is written into
        // a pooled texture and moved up by UpdateTexture. A partial one goes through staging
        // surfaces, and managed textures are locked directly.
        if (wholeTexture && !managed) {
            for (;;) {
                texturePool = Graphics_D3D9_TexturePool_AcquireForGraph(picture, piece, loaderThread);
                if (texturePool >= 0) break;
                if (Graphics_D3D9_Pool_WaitStep(loaderThread) < 0) return finish(-1);
            }
            target = Graphics_D3D9_TexturePool_Texture(texturePool);
            if (!target) return finish(-1);
        }
        // Needed only for a partial write to an unmanaged texture. In the other two cases the
        // target can be locked itself.
        const int staging = !wholeTexture && !managed ? 1 : 0;
        const int levels = static_cast<int>(objects->texture->GetLevelCount());
        // A single level takes the plain path, which also repeats the edge texels; two or more
        // levels take the mip-mapped one.
        const int written =
            levels < 2 ? Graphics_D3D9_Texture_TransferImagePlain(picture, &from, &to, staging, target,
                                                                  piece->textureWidth, piece->textureHeight,
                                                                  piece->usedWidth, piece->usedHeight, color, alpha,
                                                                  device, transparent, alphaFromColor, loaderThread)
                       : Graphics_D3D9_Texture_TransferImageMipMapped(picture, &from, &to, staging, target,
                                                                      piece->textureWidth, piece->textureHeight, color,
                                                                      alpha, device, transparent, alphaFromColor,
                                                                      loaderThread);
        if (written < 0) return finish(-1);
        if (texturePool >= 0) {
            const win::HRESULT updated = D3D9Api_Device_UpdateTexture_AnyThread(target, objects->texture, loaderThread);
            // Returned before the result is examined, so success and failure both give the entry
            // back. Resetting the index keeps finish from returning it twice and lets the next
            // piece start without one.
            Graphics_D3D9_TexturePool_Return(texturePool, loaderThread);
            texturePool = -1;
            if (updated < 0) return finish(-1);
        }
    }
    return finish(0);
}

}  // namespace Kovra
