// The reader interface over the file layer's streams, and the image loader.
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Main/File/File.h"
#include "Platform/Gdi/Dib.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

using IMAGE_READER = int (*)(STREAM_SOURCE* source, BaseImage* image, int informationOnly);

// Stream helpers the readers use.
inline int64_t Stream_Tell(STREAM_SOURCE* s) { return s->functions.Tell(s->handle); }
inline int Stream_Seek(STREAM_SOURCE* s, int64_t offset, int origin) { return s->functions.Seek(s->handle, offset, origin); }
inline size_t Stream_Read(STREAM_SOURCE* s, void* buffer, size_t elementSize, size_t count) {
    return s->functions.Read(buffer, elementSize, count, s->handle);
}
// Reads exactly `bytes` bytes as one element; true on success.
inline bool Stream_ReadExact(STREAM_SOURCE* s, void* buffer, size_t bytes) {
    return bytes == 0 || Stream_Read(s, buffer, bytes, 1) == 1;
}
// Size of the stream (end position), leaving the position at `restore`.
inline int64_t Stream_Size(STREAM_SOURCE* s) {
    const int64_t here = Stream_Tell(s);
    Stream_Seek(s, 0, 2);
    const int64_t end = Stream_Tell(s);
    Stream_Seek(s, here, 0);
    return end;
}

// The engine's own readers and the library readers, in the built-in order's terms.
int BaseImage_ReadBMP(STREAM_SOURCE* source, BaseImage* image, int informationOnly);
int BaseImage_ReadTGA(STREAM_SOURCE* source, BaseImage* image, int informationOnly);
int BaseImage_ReadDDS(STREAM_SOURCE* source, BaseImage* image, int informationOnly);
int BaseImage_ReadRawBGRA(STREAM_SOURCE* source, BaseImage* image, int informationOnly);
int UseCLib_ReadJPEG(STREAM_SOURCE* source, BaseImage* image, int informationOnly);
int UseCLib_ReadPNG(STREAM_SOURCE* source, BaseImage* image, int informationOnly);
int UseCLib_ReadTIFF(STREAM_SOURCE* source, BaseImage* image, int informationOnly);

// The settings of one load.
struct IMAGE_LOADING_OPTIONS {
    IMAGE_READER userReaders[10];
    int userReaderCount;
    int informationOnly;
    FILE_ACCESS_TABLE fileAccess;     // files are opened and closed through this copy
    STREAM_FUNCTIONS fileStream;      // for its handles
    STREAM_FUNCTIONS memoryStream;    // for MEMORY_STREAM records
    int premultiply;
    int transparentToAlpha;
    uint32_t transparentColor;  // 0xRRGGBB
};

// Readers run in order over a source: user readers first, then the built-in table.
int BaseImage_RunReaders(const IMAGE_LOADING_OPTIONS* options, STREAM_SOURCE* source, BaseImage* image);

// The loader's defaults: the graphics core keeps the transparent colour and its switch here.
void BaseImage_SetLoadDefaults(int transparentToAlpha, uint32_t transparentColor);
void BaseImage_InitReaderList(IMAGE_LOADING_OPTIONS* options, int informationOnly);
void BaseImage_InitLoadParam(IMAGE_LOADING_OPTIONS* options, int informationOnly);
// One picture from a file (through the options' table) or from memory, into `image` or, with
// makeDib, into a new BITMAPINFO block and bits (both from the engine allocator).
int BaseImage_LoadCore(const IMAGE_LOADING_OPTIONS* options, const char16_t* path, const void* data, size_t size,
                       int fromMemory, int makeDib, int mirror, BaseImage* image, win::BITMAPINFO** dibInfo,
                       void** dibBits);
// -1: the picture failed; 1: no alpha picture asked for, or it failed; 0: both loaded. Alpha
// source 0 is the "_a" companion file, 1 the alpha data block.
int BaseImage_LoadImageAndAlpha(const IMAGE_LOADING_OPTIONS* options, const char16_t* path, const void* data,
                                size_t size, int fromMemory, const void* alphaData, size_t alphaSize, int alphaSource,
                                BaseImage* image, BaseImage* alphaImage, int mirror);
int BaseImage_LoadImageWide(const char16_t* path, const void* data, size_t size, int fromMemory, const void* alphaData,
                            size_t alphaSize, int alphaSource, BaseImage* image, BaseImage* alphaImage, int mirror);
int BaseImage_LoadImageCharCode(const char* path, const void* data, size_t size, int fromMemory, const void* alphaData,
                                size_t alphaSize, int alphaSource, BaseImage* image, BaseImage* alphaImage, int mirror);
win::HBITMAP BaseImage_CreateDIBSectionFromImage(const char16_t* path, const void* data, size_t size, int fromMemory,
                                                 int mirror, PIXEL_FORMAT* requested);
win::HBITMAP BaseImage_CreateDIBSectionFromFile(const char16_t* path, int mirror, PIXEL_FORMAT* requested);
int BaseImage_Initialize();
int BaseImage_Terminate();

// Writes a line of the image code's diagnostics.
int BaseImage_LogText(const char16_t* text);

}  // namespace Kovra
