// Device-independent bitmaps in the shape GDI gives them: BITMAPINFO records, memory device
// contexts, DIB sections (bitmap objects with their own bits), and drawing a DIB of any
// uncompressed layout into a section, straight or mirrored. A window's context instead shows the
// DIB in the window (Gdi.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace win {

using LONG_DIB = int32_t;

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t SRCCOPY = 0x00CC0020;

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // negative: rows top-down
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RGBQUAD {
    uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

// Room for a full colour table and one spare word; bit-field DIBs keep their red, green and blue
// masks in the first three entries.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[257];
};

struct BITMAP {
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    void* bmBits;
};

struct DibSection;
struct DeviceContext;
using HBITMAP = DibSection*;
using HDC = void*;  // as the window layer declares it; memory DCs are ours
using HGDIOBJ = void*;

HDC CreateCompatibleDC(HDC reference);
int DeleteDC(HDC dc);
// Selects a bitmap into a memory DC; returns the previously selected one (null at first).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int DeleteObject(HGDIOBJ object);

// Makes a section of the header's size and layout (1, 4, 8, 16, 24 or 32 bits; BI_RGB or
// BI_BITFIELDS) with zeroed bits; `*bits` receives them. Null for other layouts.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits, void* section, uint32_t offset);
// Draws `lines` rows of a DIB into the bitmap selected into `dc`, converting to its layout.
// Uncompressed DIBs of 1, 4, 8, 16, 24 and 32 bits (BI_RGB or BI_BITFIELDS) are drawn; returns
// the number of rows drawn, 0 on failure.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, uint32_t width, uint32_t height, int xSrc, int ySrc,
                      uint32_t startScan, uint32_t lines, const void* bits, const BITMAPINFO* info, uint32_t usage);
// Nearest-pixel stretch of a DIB into the selected bitmap; negative source or destination extents
// mirror. Returns the number of rows drawn, 0 on failure.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, uint32_t usage, uint32_t rop);
// Fills a BITMAP record for a section; returns the bytes written, 0 on failure.
int GetObjectW(HGDIOBJ object, int size, void* out);

}  // namespace win
