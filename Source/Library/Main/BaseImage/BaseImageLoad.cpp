// Loading pictures: the reader chain over a file of the active file-access table or a block of
// memory, post-processing (mirror, premultiply, transparent colour to alpha), DIB output and the
// "_a" alpha companion.
#include "Main/BaseImage/BaseImageDib.h"
#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Char/Char.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/WideScratch.h"
#include "Platform/Kernel/Kernel.h"

#include <cstring>

namespace Kovra {

namespace {

// Turns a file or a block of memory into a BaseImage or a DIB, with optional post-processing.
// BaseImage_InitLoadParam copies the defaults and the active file and stream functions into an
// options block; BaseImage_LoadCore then runs the readers, mirrors, premultiplies and hands over
// the result. The alpha loader runs the core a second time for the companion picture, and the
// section loader asks it for a DIB and lets GDI build the bitmap. The defaults are global and have
// no lock, and the load functions here do not consult the initialised flag.
struct LoaderState {
    IMAGE_READER userReaders[10] = {};
    int userReaderCount = 0;
    int premultiply = 0;
    int transparentToAlpha = 0;
    uint32_t transparentColor = 0;
    int initialised = 0;
};
LoaderState g_Loader;

// Block-compressed formats count as having alpha whatever their kind; channel formats need a
// fourth channel, mask formats a nonzero alpha width.
bool HasAlpha(const PIXEL_FORMAT& f) {
    return f.blockKind != 0 || (f.channelCount != 0 ? f.channelCount >= 4 : f.alphaWidth != 0);
}

// Transparent colour to alpha on a picture without alpha: ARGB8888, the key colour made
// transparent black.
int KeyToAlpha(BaseImage* image, uint32_t transparentColor) {
    if (BaseImage_ConvertToARGB8(image) != 0) return -1;
    // The top byte is forced to 0xFF so that opaque pixels match: 0x00FF00FF is compared as
    // 0xFFFF00FF. The zero written for a match is also the premultiplied form of a clear pixel.
    const uint32_t key = (transparentColor & 0xFFFFFFu) | 0xFF000000u;
    for (int y = 0; y < image->height; y++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + (size_t)y * image->pitch);
        for (int x = 0; x < image->width; x++) {
            if (row[x] == key) row[x] = 0;
        }
    }
    return 0;
}

}  // namespace

void BaseImage_SetLoadDefaults(int transparentToAlpha, uint32_t transparentColor) {
    g_Loader.transparentToAlpha = transparentToAlpha;
    g_Loader.transparentColor = transparentColor & 0xFFFFFFu;
}

void BaseImage_InitReaderList(IMAGE_LOADING_OPTIONS* options, int informationOnly) {
    std::memcpy(options->userReaders, g_Loader.userReaders, sizeof options->userReaders);
    options->userReaderCount = g_Loader.userReaderCount;
    options->informationOnly = informationOnly;
}

void BaseImage_InitLoadParam(IMAGE_LOADING_OPTIONS* options, int informationOnly) {
    BaseImage_InitReaderList(options, informationOnly);
    // The function tables are copied by value, so replacing the active table later does not affect
    // options already filled in.
    options->fileAccess = *File_Access_GetTable();
    options->fileStream = *File_Access_GetStreamFunctions();
    options->memoryStream = *File_MemoryStream_GetFunctions();
    options->premultiply = g_Loader.premultiply;
    options->transparentToAlpha = g_Loader.transparentToAlpha;
    options->transparentColor = g_Loader.transparentColor;
}

// imageOut is written when makeDib is 0, dibInfo and dibBits when it is not; the others may be
// null. On failure none of them is written.
int BaseImage_LoadCore(const IMAGE_LOADING_OPTIONS* options, const char16_t* path, const void* data, size_t size,
                       int fromMemory, int makeDib, int mirror, BaseImage* imageOut, win::BITMAPINFO** dibInfo,
                       void** dibBits) {
    STREAM_SOURCE source;
    void* file = nullptr;
    if (fromMemory) {
        if (size > 0xFFFFFFFFu) return -1;
        source.functions = options->memoryStream;
        source.handle = File_MemoryStream_Create(data, size);
    } else {
        if (path == nullptr) return -1;
        file = options->fileAccess.Open(path, 0, 1, 0);
        source.functions = options->fileStream;
        source.handle = file;
    }
    if (source.handle == nullptr) return -1;
    BaseImage image;
    const int found = BaseImage_RunReaders(options, &source, &image);
    // The memory stream is finished once the readers return. The file stays open through
    // post-processing and is closed at the end, or by fail.
    if (fromMemory) source.functions.Close(source.handle);
    auto fail = [&]() {
        BaseImage_Release(&image);
        if (file) options->fileAccess.Close(file);
        return -1;
    };
    if (found != 0) return fail();

    if (mirror == 1) {
        if (BaseImage_ExpandBlockCompressed(&image, 1) != 0) return fail();
        BaseImage_MirrorHorizontal(&image);
    }
    if (options->premultiply) {
        // The colour key is for pictures without alpha and needs transparentToAlpha to be exactly
        // 1; it has no effect unless premultiply is set as well.
        if (HasAlpha(image.format) || options->transparentToAlpha != 1) {
            if (BaseImage_Premultiply(&image) != 0) return fail();
        } else if (KeyToAlpha(&image, options->transparentColor) != 0) {
            return fail();
        }
    }
    if (!makeDib) {
        *imageOut = image;
    } else {
        // BaseImage_ToDIB refuses block-compressed pictures, so blocks are expanded first.
        if (BaseImage_ExpandBlockCompressed(&image, 1) != 0) return fail();
        win::BITMAPINFO* info = static_cast<win::BITMAPINFO*>(KV_ALLOC_ZEROED(sizeof(win::BITMAPINFO)));
        if (info == nullptr) return fail();
        void* bits = nullptr;
        const int made = BaseImage_ToDIB(&image, info, &bits, 0, 0);
        if (made < 0) {
            KV_FREE(info);
            return fail();
        }
        // With 1 the bits are a separate buffer and the picture can go. With 0 they are the
        // picture's own pixels, which now belong to the caller through dibBits, so releasing them
        // here would leave that pointer dangling.
        if (made == 1) {
            BaseImage_Release(&image);
        }
        *dibInfo = info;
        *dibBits = bits;
    }
    if (file) options->fileAccess.Close(file);
    return 0;
}

// Returns 0 when both pictures were loaded, 1 when there is just the main one, and -1 when the
// main one failed. alphaSource 0 looks for the companion file, 1 reads alphaData. Some returns of
// 1 leave alphaImage unwritten, so test the code before using it.
int BaseImage_LoadImageAndAlpha(const IMAGE_LOADING_OPTIONS* options, const char16_t* path, const void* data,
                                size_t size, int fromMemory, const void* alphaData, size_t alphaSize, int alphaSource,
                                BaseImage* image, BaseImage* alphaImage, int mirror) {
    if (BaseImage_LoadCore(options, path, data, size, fromMemory, 0, mirror, image, nullptr, nullptr) != 0) return -1;
    if (alphaImage == nullptr || (alphaSource != 0 && alphaSource != 1)) return 1;
    int result;
    if (alphaSource == 0) {
        char16_t name[FILE_PATH_UNITS];
        // A path too long for its companion name simply has none.
        if (path == nullptr || BaseImage_MakeAlphaFileName(path, name, FILE_PATH_UNITS) != 0) return 1;
        result = BaseImage_LoadCore(options, name, nullptr, 0, 0, 0, mirror, alphaImage, nullptr, nullptr);
    } else {
        result = BaseImage_LoadCore(options, nullptr, alphaData, alphaSize, 1, 0, mirror, alphaImage, nullptr, nullptr);
    }
    if (result != 0) {
        std::memset(alphaImage, 0, sizeof(*alphaImage));
        return 1;
    }
    return 0;
}

int BaseImage_LoadImageWide(const char16_t* path, const void* data, size_t size, int fromMemory, const void* alphaData,
                            size_t alphaSize, int alphaSource, BaseImage* image, BaseImage* alphaImage, int mirror) {
    IMAGE_LOADING_OPTIONS options;
    BaseImage_InitLoadParam(&options, 0);
    return BaseImage_LoadImageAndAlpha(&options, path, data, size, fromMemory, alphaData, alphaSize, alphaSource, image,
                                       alphaImage, mirror);
}

int BaseImage_LoadImageCharCode(const char* path, const void* data, size_t size, int fromMemory, const void* alphaData,
                                size_t alphaSize, int alphaSource, BaseImage* image, BaseImage* alphaImage,
                                int mirror) {
    if (path == nullptr) {
        return BaseImage_LoadImageWide(nullptr, data, size, fromMemory, alphaData, alphaSize, alphaSource, image,
                                       alphaImage, mirror);
    }
    // The current narrow code: 932, 936, 949 or 950 from the OEM code page, else 932.
    const unsigned oem = win::GetOEMCP();
    const int code = (oem == 936 || oem == 949 || oem == 950) ? (int)oem : 932;
    // In these code pages a character gives no more UTF-16 units than it has bytes, so the byte
    // length is a sufficient size.
    WideScratch scratch(std::strlen(path));
    char16_t* wide = scratch.data();
    if (wide == nullptr) return -1;
    // 1200 is the code page number of little-endian UTF-16; the line after terminates the text
    // even if the conversion filled the buffer.
    Char_String_ConvertBounded(path, code, wide, scratch.bytes(), 1200);
    wide[scratch.units() - 1] = 0;
    return BaseImage_LoadImageWide(wide, data, size, fromMemory, alphaData, alphaSize, alphaSource, image, alphaImage,
                                   mirror);
}

win::HBITMAP BaseImage_CreateDIBSectionFromImage(const char16_t* path, const void* data, size_t size, int fromMemory,
                                                 int mirror, PIXEL_FORMAT* requested) {
    IMAGE_LOADING_OPTIONS options;
    BaseImage_InitLoadParam(&options, 0);
    win::BITMAPINFO* info = nullptr;
    void* bits = nullptr;
    // The core gets mirror 0 because CreateDIBGraph does the flip; doing both would cancel out.
    if (BaseImage_LoadCore(&options, path, data, size, fromMemory, 1, 0, nullptr, &info, &bits) != 0) return nullptr;
    win::HBITMAP bitmap = CreateDIBGraph(info, bits, mirror, requested);
    // The section has pixels of its own, so both buffers are freed here even if creating it
    // failed.
    KV_FREE(bits);
    KV_FREE(info);
    return bitmap;
}

win::HBITMAP BaseImage_CreateDIBSectionFromFile(const char16_t* path, int mirror, PIXEL_FORMAT* requested) {
    return BaseImage_CreateDIBSectionFromImage(path, nullptr, 0, 0, mirror, requested);
}

// Changes just the flag, as BaseImage_Terminate does; stored defaults and readers survive a
// restart.
int BaseImage_Initialize() {
    if (g_Loader.initialised) return -1;
    g_Loader.initialised = 1;
    return 0;
}

int BaseImage_Terminate() {
    if (!g_Loader.initialised) return -1;
    g_Loader.initialised = 0;
    return 0;
}

}  // namespace Kovra
