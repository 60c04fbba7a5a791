// Glue between the engine's streams and libjpeg, libpng and libtiff.
#pragma once

#include "Main/BaseImage/BaseImageStream.h"

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

namespace Kovra {

// libjpeg source manager over an engine stream, allocated from the decompressor's permanent pool.
struct JPEG_SOURCE {
    jpeg_source_mgr manager;
    uint8_t* buffer;  // 4096 bytes
    int startOfFile;
    STREAM_SOURCE* stream;
    int64_t streamSize;  // end - start
};

struct PNG_READ_STATE {
    STREAM_SOURCE* stream;
    int64_t streamSize;
};

struct TIFF_CLIENT {
    STREAM_SOURCE* stream;
    int64_t end;
};

// A bound on what one picture read through libjpeg, libpng or libtiff may allocate, 0 for none
// (the default): libjpeg's memory limit, libpng's largest chunk allocation and its width and
// height limits, libtiff's largest single allocation, and the picture buffer the reader makes. Set by the fuzz harness, so that a
// fuzzed picture is refused instead of taking the run past its memory limit.
void UseCLib_SetAllocationLimit(size_t bytes);

void UseCLib_JpegSetSource(j_decompress_ptr cinfo, STREAM_SOURCE* stream);
void UseCLib_JpegInitSource(j_decompress_ptr cinfo);
boolean UseCLib_JpegFillInput(j_decompress_ptr cinfo);
void UseCLib_JpegSkipInput(j_decompress_ptr cinfo, long count);
void UseCLib_JpegErrorExit(j_common_ptr cinfo);
void UseCLib_PngSetRead(png_structp png, PNG_READ_STATE* state, STREAM_SOURCE* stream);
void UseCLib_PngReadProc(png_structp png, png_bytep data, size_t length);
tmsize_t UseCLib_TiffReadProc(thandle_t handle, void* buffer, tmsize_t size);
tmsize_t UseCLib_TiffWriteProc(thandle_t handle, void* buffer, tmsize_t size);
toff_t UseCLib_TiffSeekProc(thandle_t handle, toff_t offset, int whence);

}  // namespace Kovra
