// Conversion between BaseImage pictures and GDI device-independent bitmaps.
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Platform/Gdi/Dib.h"

namespace Kovra {

// 1 (own copy), the copy flag (0: the picture points at the caller's bits), or -1.
int BaseImage_CreateFromDIB(const win::BITMAPINFO* info, const void* bits, BaseImage* image, int copyFlag);
// 1 when new bits were allocated (engine allocator), 0 when the picture's own pixels are the
// bits, -1 on failure. The picture must not be block-compressed.
int BaseImage_ToDIB(const BaseImage* image, win::BITMAPINFO* info, void** bits, int forceCopy, int force24);
// A top-down DIB section of the DIB's size with the DIB drawn into it (mirrored with the flag).
win::HBITMAP CreateDIBGraph(const win::BITMAPINFO* info, const void* bits, int mirror, PIXEL_FORMAT* requested);

// Writes `name` with "_a" before its last '.' (or at its end) into `output` of `capacity` units;
// -1 when it does not fit.
int BaseImage_MakeAlphaFileName(const char16_t* name, char16_t* output, size_t capacity);

}  // namespace Kovra
