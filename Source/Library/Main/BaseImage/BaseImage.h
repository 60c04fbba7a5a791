// CPU-side pictures: pixel formats and colour values, the BaseImage record, the format-converting
// copy and pixel access, YUV frames and DXT expansion, the image loader and its readers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kovra {

// ---------------------------------------------------------------------------------------------
// Pixel formats

struct PALETTE_ENTRY {
    uint8_t blue, green, red, spare;
};

struct PIXEL_FORMAT {
    uint8_t blockKind;       // 0 plain, 1..5 DXT1..DXT5
    uint8_t channelCount;    // channel formats: 1..4 (red, green, blue, alpha); else 0
    uint8_t bitsPerChannel;  // channel formats: 16 or 32; else 0
    uint8_t floatFlag;       // channel formats with float (half or single) channels
    uint8_t bytesPerPixel;
    uint8_t bitsPerPixel;
    uint8_t spareShift, spareWidth;
    uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
    uint8_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t spareMask;
    int32_t highestPaletteIndex;
    PALETTE_ENTRY palette[256];
};

struct FLOAT_COLOR {
    float red, green, blue, alpha;
};

int PixelFormat_Build(PIXEL_FORMAT* format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                      uint32_t blueMask, uint32_t alphaMask, int channelCount, int bitsPerChannel, int floatFlag);
int PixelFormat_SetARGB8(PIXEL_FORMAT* format);
int PixelFormat_SetXRGB8(PIXEL_FORMAT* format);
int PixelFormat_SetRGB8(PIXEL_FORMAT* format);
int PixelFormat_SetPalette8(PIXEL_FORMAT* format);
int PixelFormat_SetGray8(PIXEL_FORMAT* format);
void PixelFormat_UpdateSpareMask(PIXEL_FORMAT* format);
uint32_t PixelFormat_PackColor(const PIXEL_FORMAT* format, int red, int green, int blue, int alpha);
int PixelFormat_UnpackColor(const PIXEL_FORMAT* format, uint32_t value, int* red, int* green, int* blue,
                            int* alpha);
uint32_t BaseImage_PackARGB(int red, int green, int blue, int alpha);

// The screen the public colour values are made for. The graphics core sets it when it chooses a
// renderer: a hardware renderer takes 0xFFRRGGBB, the software renderer pixels of its screen.
void BaseImage_SetScreenColorMode(int hardwareRenderer, int screenColorBits);
uint32_t MakeScreenColor(int red, int green, int blue);
int BaseImage_SplitScreenColor(uint32_t color, int* red, int* green, int* blue);
FLOAT_COLOR MakeFloatColor(float red, float green, float blue, float alpha);
float BaseImage_HalfToFloat(uint16_t half);
uint16_t BaseImage_FloatToHalf(float value);

// ---------------------------------------------------------------------------------------------
// The picture record

struct BaseImage {
    PIXEL_FORMAT format;
    int32_t width, height;
    int32_t pitch;  // 0 for block-compressed pictures
    void* pixels;
    int32_t mipCount;      // 0 or 1: one level
    int32_t surfaceCount;  // 0, or 6 for a cube map
};

struct RECT_I {
    int32_t left, top, right, bottom;
};

int BaseImage_CreateARGB8(int width, int height, BaseImage* image);
int BaseImage_CreateXRGB8(int width, int height, BaseImage* image);
BaseImage* BaseImage_Release(BaseImage* image);
int64_t BaseImage_GetDataSize(const BaseImage* image);
int BaseImage_MakeSubImage(const BaseImage* source, int left, int top, int right, int bottom, BaseImage* image);
int BaseImage_MirrorHorizontal(BaseImage* image);
int BaseImage_Premultiply(BaseImage* image);
// Converts the picture in place into exactly ARGB8888 (expanding block-compressed data).
int BaseImage_ConvertToARGB8(BaseImage* image);
// True when the format is exactly the engine's ARGB8888 layout.
bool PixelFormat_IsExactARGB8(const PIXEL_FORMAT* format);

// ---------------------------------------------------------------------------------------------
// Format-converting copy and pixel access

struct CONVERT_OPTIONS {
    uint32_t reserved0;
    uint32_t transparentToAlpha;
    uint32_t transparentColor;  // 0xRRGGBB
    uint32_t reserved1;
    uint32_t colorClear;
    uint32_t alphaFromRed;
    uint32_t reserved2;
    uint32_t paletteKeep;
};

int BaseImage_ConvertBlt(void* dstPixels, int dstPitch, const PIXEL_FORMAT* dstFormat, const void* srcPixels,
                         int srcPitch, const PIXEL_FORMAT* srcFormat, const void* alphaPixels, int alphaPitch,
                         const PIXEL_FORMAT* alphaFormat, int dstX, int dstY, const RECT_I* srcRect,
                         const CONVERT_OPTIONS& options);
int BaseImage_Blt(int srcX, int srcY, int width, int height, int dstX, int dstY, BaseImage* source,
                  BaseImage* destination);
int BaseImage_BltWhole(int dstX, int dstY, BaseImage* source, BaseImage* destination);
uint32_t BaseImage_GetPixelARGB(const BaseImage* image, int x, int y);
int BaseImage_GetPixelRGBA(BaseImage* image, int x, int y, int* red, int* green, int* blue, int* alpha);
int BaseImage_SetPixelRGBA(BaseImage* image, int x, int y, int red, int green, int blue, int alpha);
int BaseImage_FillColor(BaseImage* image, int red, int green, int blue, int alpha);
int BaseImage_FillRectColor(BaseImage* image, int x, int y, int width, int height, int red, int green, int blue,
                            int alpha);
int BaseImage_ZeroFillRect(BaseImage* image, int x, int y, int width, int height);
int BaseImage_FindHighestPaletteIndex(const BaseImage* image);
int BaseImage_DownsampleHalf(const PIXEL_FORMAT* format, void* dstPixels, int dstPitch, const void* srcPixels,
                             int srcPitch, int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight);

// ---------------------------------------------------------------------------------------------
// YUV frames and block-compressed pictures

int BaseImage_DecodeNV11(const uint8_t* frame, int width, int height, BaseImage* destination);
int BaseImage_DecodeNV12(const uint8_t* frame, int width, int height, BaseImage* destination);
int BaseImage_DecodeYV12(const uint8_t* frame, int width, int height, BaseImage* destination);
int BaseImage_DecodeUYVY(const uint8_t* frame, int width, int height, BaseImage* destination);
int BaseImage_DecodeYUY2(const uint8_t* frame, int width, int height, BaseImage* destination);
int BaseImage_DecodeYVYU(const uint8_t* frame, int width, int height, BaseImage* destination);
int BaseImage_ExpandBlockCompressed(BaseImage* image, int freeOld);
// Bytes of one face of a block-compressed picture of this size and mip count (whole blocks).
int64_t BaseImage_BlockDataSize(int blockKind, int width, int height, int mipCount);

}  // namespace Kovra
