// The software renderer's pictures (MEMIMG views over shared, reference-counted bodies) and the
// process-wide software draw state with its precomputed arithmetic tables. Every software
// blitter reads these records; none of them writes the body fields.
#pragma once

#include "Kovra.h"
#include "Main/BaseImage/BaseImage.h"
#include "Platform/Kernel/Kernel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Kovra {

enum MEMIMG_COLOR_KIND : int32_t {
    MEMIMG_COLOR_KIND_RGB565 = 0,    // 2 bytes; with alpha 4 bytes: RGB565 in bits 0-15, alpha in 16-23
    MEMIMG_COLOR_KIND_XRGB8888 = 1,  // 4 bytes, byte 0 blue ... byte 3 alpha (alpha flag) or spare
    MEMIMG_COLOR_KIND_GRAY8 = 2,     // 1 byte single channel (the blend image of blend-image draws)
    MEMIMG_COLOR_KIND_GRAY16 = 3,    // 2 bytes single channel
};

constexpr uint32_t MEMIMG_MAGIC = 0x12345678u;

// MEMIMG_RUN_TABLE: the body's run-length transparency table. One byte per run, rows in order,
// each row closed by ROW_END; a run byte holds (length - 1) in bits 0-5 and its kind in bits 6-7.
// The runs of a row add up to the width exactly; (width + 5) x height bytes hold the worst case
// of width + 1 bytes per row.
struct MEMIMG_RUN_TABLE {
    enum Kind : int { TRANSPARENT_RUN = 0, OPAQUE_RUN = 1, TRANSLUCENT_RUN = 2 };
    static constexpr uint8_t ROW_END = 0xC0;
    static constexpr int MAX_LENGTH = 64;

    static constexpr uint8_t Run(int kind, int length) { return static_cast<uint8_t>((length - 1) | kind << 6); }
    static constexpr bool IsRowEnd(uint8_t run) { return run >= ROW_END; }
    static constexpr int KindOf(uint8_t run) { return run >> 6; }
    static constexpr int LengthOf(uint8_t run) { return (run & 0x3F) + 1; }
    static constexpr size_t Capacity(int width, int height) {
        return (static_cast<size_t>(width) + 5) * static_cast<size_t>(height);
    }
};

// Pixel buffers, the premultiplied buffer and pitches are aligned to this many bytes.
constexpr int MEMIMG_PITCH_ALIGN = 16;

// The body that views share. Flags count as set only when they hold exactly 1.
struct MEMIMG_BODY {
    int32_t referenceCount;  // 1 at creation, +1 per sub-view
    int32_t width;           // the whole picture
    int32_t height;
    int32_t pitch;       // bytes from one row to the next
    int32_t pitchShift;  // log2 of the pitch, or -1
    const PIXEL_FORMAT* format;  // shared descriptor of this kind/alpha/palette combination
    uint32_t transparentColor;   // raw pixel value, or palette index, that transparent blits skip
    int32_t colorKind;           // MEMIMG_COLOR_KIND
    int32_t paletteFlag;         // pixels are 8-bit palette indices
    int32_t usedPaletteEntries;  // highest index used + 1, set by loading
    int32_t alphaFlag;
    int32_t premultipliedValid;  // the premultiplied buffer holds the current pixels
    int32_t runTableValid;       // the run table describes the current pixels of the whole body
    int32_t pixelsBorrowed;      // the pixel buffer belongs to the caller
    uint8_t* palette;            // 2048-byte block: palette in the picture's colour format, copy at 1024
    uint8_t* paletteCopy;        // palette + 1024
    uint8_t* pixelBuffer;        // pitch x height bytes
    uint8_t* premultipliedBuffer;  // pitch x height bytes, or null
    uint8_t* runTable;             // MEMIMG_RUN_TABLE of Capacity(width, height) bytes, or null
};

// A view: the whole body or a rectangle of it. Plain value record.
struct MEMIMG {
    uint32_t magic;  // MEMIMG_MAGIC while set up
    int32_t width;
    int32_t height;
    uint8_t* pixels;               // the view's top-left pixel
    uint8_t* premultipliedPixels;  // the same place in the premultiplied buffer, or null
    MEMIMG_BODY* body;
};

// ---------------------------------------------------------------------------------------------
// The software draw state

using SOFT_MUL_TABLE = int32_t[256][256];   // [a][b] = a * b / 255
using SOFT_DIFF_TABLE = int32_t[256][512];  // [p][d + 255] = trunc(p * d / 255), d = -255..255
using SOFT_BLEND6_TABLE = uint8_t[64][64][64];  // [k][r][j] = (k * r + (63 - k) * j) / 63
using BLEND_IMAGE_THRESHOLD_TABLE = uint8_t[256];

struct SOFT_DRAW_STATE {
    win::RECT drawArea;  // right and bottom exclusive
    uint32_t blendMode;      // BLENDING_*, compared unsigned
    int32_t blendParameter;  // 0..255
    uint32_t brightColor;    // 0x00RRGGBB; 0xFFFFFF is no tint
    int32_t defaultColorKind;
    BLEND_IMAGE_THRESHOLD_TABLE threshold;
    alignas(64) SOFT_MUL_TABLE mul;
    alignas(64) SOFT_DIFF_TABLE diff;
    alignas(64) SOFT_BLEND6_TABLE blend6;
};

// Zero at load; the tables are filled by MemImg_InitializeTables at graphics start-up.
extern SOFT_DRAW_STATE g_SoftDrawState;

// Row p of the signed product table at its d = 0 entry, to be indexed with d = -255..255.
inline const int32_t* SoftDiffRow(int p) { return &g_SoftDrawState.diff[p][255]; }

// Pixel words at any byte address, in the processor's (little-endian) order.
inline uint32_t MemImg_Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t MemImg_Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void MemImg_Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void MemImg_Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// ---------------------------------------------------------------------------------------------
// Pictures

int MemImg_Create(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor, int colorKind,
                  int paletteFlag, int alphaFlag, int auxiliaryBuffers, void* pixels);
int MemImg_CreateSimple(MEMIMG* image, int width, int height, int colorKind);
int MemImg_MakeSubView(MEMIMG* out, const MEMIMG* source, int x, int y, int width, int height);
int MemImg_Release(MEMIMG* image);
int MemImg_IsValid(const MEMIMG* image);
const PIXEL_FORMAT* MemImg_GetPixelFormat(int colorKind, int alphaFlag, int paletteFlag);
int MemImg_LoadFromBaseImage(const BaseImage* source, const BaseImage* alpha, MEMIMG* target, int sourceX,
                             int sourceY, int width, int height, int targetX, int targetY, int transparentFlag);
int MemImg_CopyRect(MEMIMG* destination, const MEMIMG* source, const win::RECT* sourceRect, int destinationX,
                    int destinationY);
int MemImg_FillRect(MEMIMG* image, const win::RECT* rect, uint32_t value);
// The picture's pixels were changed by other means than loading (it was drawn into or selected
// as a draw target): its premultiplied copy and run table no longer describe them.
int MemImg_MarkPixelsChanged(MEMIMG* image);

// ---------------------------------------------------------------------------------------------
// Draw-state setters (they store what they are given; the graphics core clamps and compares)

int MemImg_InitializeTables();
int MemImg_SetDefaultKind(int colorKind);
int MemImg_SetDrawArea(const win::RECT* area);
int MemImg_SetBlendMode(uint32_t blendMode, int parameter);
int MemImg_SetBrightColor(uint32_t color);
int MemImg_SetBlendImageBorder(int parameter, int range);

}  // namespace Kovra
