// The stream records the image readers read through, and the reader interface.
//
// STREAM_FUNCTIONS / STREAM_SOURCE belong to the file layer; until it provides them they are
// declared here with its documented layout (six functions over an opaque handle, and a copy of
// them followed by the handle). When File.h declares them, this block gives way to it.
#pragma once

#include "BaseImage.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

#if __has_include("File.h")
}  // namespace Kovra
#include "File.h"
namespace Kovra {
#else
struct STREAM_FUNCTIONS {
    int64_t (*Tell)(void* handle);
    int (*Seek)(void* handle, int64_t offset, int origin);
    size_t (*Read)(void* buffer, size_t elementSize, size_t elementCount, void* handle);
    int (*Eof)(void* handle);
    int (*IdleCheck)(void* handle);
    int (*Close)(void* handle);
};

struct STREAM_SOURCE {
    STREAM_FUNCTIONS functions;
    void* handle;
};
#endif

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

// Readers run in order over a source: user readers first, then the built-in table.
struct IMAGE_READER_LIST {
    IMAGE_READER userReaders[10];
    int userReaderCount;
    int informationOnly;
};
int BaseImage_RunReaders(const IMAGE_READER_LIST* options, STREAM_SOURCE* source, BaseImage* image);

// Writes a line of the image code's diagnostics.
int BaseImage_LogText(const char16_t* text);

}  // namespace Kovra
