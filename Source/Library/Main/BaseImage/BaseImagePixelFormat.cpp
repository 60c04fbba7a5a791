// Pixel formats: building them, the fixed layouts, packing and unpacking colours, the screen
// colour value and half floats.
#include "Main/BaseImage/BaseImage.h"

#include <array>
#include <cstring>

namespace Kovra {

namespace {

// Describes how the bits of a pixel map to colour channels, and converts colours to and from such
// layouts. PixelFormat_Build derives shifts, widths and spare bits from masks, the Set functions
// fill in fixed layouts, and packing and unpacking work from those fields. Spare bits belong to no
// channel and are packed as ones. The screen colour functions use a layout picked by a global
// mode, so a colour must be split under the mode it was made in, since the value does not record
// it. The half-float helpers stand apart.
struct ScreenColorMode {
    int hardwareRenderer = 0;
    int screenColorBits = 32;
};
ScreenColorMode g_ScreenColor;

// Lowest run of set bits of a mask: its position and length.
void MaskRun(uint32_t mask, uint8_t* shift, uint8_t* width) {
    // Without this return the search below would never meet a set bit.
    if (mask == 0) {
        *shift = 0;
        *width = 0;
        return;
    }
    int s = 0;
    while (((mask >> s) & 1u) == 0) s++;
    // The bound of 32 avoids an undefined shift for masks that reach bit 31. 0x07E0 gives shift 5
    // and width 6; a second, separate run is ignored.
    int w = 0;
    while (s + w < 32 && ((mask >> (s + w)) & 1u) != 0) w++;
    *shift = static_cast<uint8_t>(s);
    *width = static_cast<uint8_t>(w);
}

// Shifting a 32-bit one by 32 is undefined, hence the separate case.
uint32_t AllOnes(int bits) { return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u); }

// Leaves the pixel size, the spare fields and the palette to the caller, so a reused format keeps
// whatever the caller does not set.
void SetRgb8Channels(PIXEL_FORMAT* f) {
    f->blockKind = 0;
    f->channelCount = 0;
    f->bitsPerChannel = 0;
    f->floatFlag = 0;
    f->redWidth = f->greenWidth = f->blueWidth = 8;
    f->redShift = 16;
    f->greenShift = 8;
    f->blueShift = 0;
    f->redMask = 0x00FF0000u;
    f->greenMask = 0x0000FF00u;
    f->blueMask = 0x000000FFu;
    f->alphaWidth = 0;
    f->alphaShift = 0;
    f->alphaMask = 0;
    f->highestPaletteIndex = 0;
}

// value of a channel of `width` bits scaled to 0..255
int Scale(uint32_t value, int width) {
    if (width == 0) return 0;
    if (width == 8) return static_cast<int>(value);  // v * 255 / 255, without the division
    // Full scale maps to 255 and fractions are cut: 16 in a 5-bit channel is 16 * 255 / 31 = 131.
    // The product is 64-bit because channels wider than 24 bits would overflow 32.
    return static_cast<int>(static_cast<uint64_t>(value) * 255u / AllOnes(width));
}

}  // namespace

int PixelFormat_Build(PIXEL_FORMAT* f, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                      uint32_t alphaMask, int channelCount, int bitsPerChannel, int floatFlag) {
    std::memset(f, 0, sizeof(*f));
    // When both counts are nonzero the masks are ignored and bitsPerPixel stays 0; 4 channels of
    // 16 bits give 8 bytes per pixel.
    if (channelCount != 0 && bitsPerChannel != 0) {
        f->channelCount = static_cast<uint8_t>(channelCount);
        f->bitsPerChannel = static_cast<uint8_t>(bitsPerChannel);
        f->floatFlag = static_cast<uint8_t>(floatFlag);
        f->bytesPerPixel = static_cast<uint8_t>(channelCount * bitsPerChannel / 8);
        return 0;
    }
    f->bitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
    f->bytesPerPixel = static_cast<uint8_t>(bitsPerPixel / 8);
    // Bits that no mask claims: a 16-bit 5-5-5 layout leaves 0x8000.
    f->spareMask = AllOnes(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask);
    MaskRun(redMask, &f->redShift, &f->redWidth);
    MaskRun(greenMask, &f->greenShift, &f->greenWidth);
    MaskRun(blueMask, &f->blueShift, &f->blueWidth);
    MaskRun(alphaMask, &f->alphaShift, &f->alphaWidth);
    f->redMask = redMask;
    f->greenMask = greenMask;
    f->blueMask = blueMask;
    f->alphaMask = alphaMask;
    MaskRun(f->spareMask, &f->spareShift, &f->spareWidth);
    return 0;
}

int PixelFormat_SetARGB8(PIXEL_FORMAT* f) {
    SetRgb8Channels(f);
    f->bytesPerPixel = 4;
    f->bitsPerPixel = 32;
    f->alphaWidth = 8;
    f->alphaShift = 24;
    f->alphaMask = 0xFF000000u;
    f->spareMask = 0;
    return 0;
}

int PixelFormat_SetXRGB8(PIXEL_FORMAT* f) {
    SetRgb8Channels(f);
    f->bytesPerPixel = 4;
    f->bitsPerPixel = 32;
    f->spareMask = 0xFF000000u;
    f->spareShift = 24;
    f->spareWidth = 8;
    return 0;
}

int PixelFormat_SetRGB8(PIXEL_FORMAT* f) {
    SetRgb8Channels(f);
    f->bytesPerPixel = 3;
    f->bitsPerPixel = 24;
    f->spareMask = 0;
    return 0;
}

// The palette entries stay as they were, so the caller has to fill them.
int PixelFormat_SetPalette8(PIXEL_FORMAT* f) {
    SetRgb8Channels(f);
    f->bytesPerPixel = 1;
    f->bitsPerPixel = 8;
    f->spareMask = 0xFF000000u;
    f->highestPaletteIndex = 255;
    return 0;
}

int PixelFormat_SetGray8(PIXEL_FORMAT* f) {
    PixelFormat_SetPalette8(f);
    for (int i = 0; i < 256; i++) {
        f->palette[i] = PALETTE_ENTRY{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    }
    return 0;
}

// Refreshes the mask alone; spareShift and spareWidth keep their earlier values.
void PixelFormat_UpdateSpareMask(PIXEL_FORMAT* f) {
    if (f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth == f->bitsPerPixel) {
        f->spareMask = 0;
    } else {
        f->spareMask = AllOnes(f->bitsPerPixel) & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
    }
}

uint32_t PixelFormat_PackColor(const PIXEL_FORMAT* f, int red, int green, int blue, int alpha) {
    if (f->bytesPerPixel == 1) {
        // Starts above the greatest distance for channels of 0 to 255, 3 * 255 * 255 = 195075, so
        // some entry is sure to win. The strict comparison keeps the lowest index on a tie.
        uint32_t best = 0xFFFFFFu;
        int bestIndex = 0;
        for (int i = 0; i < 256; i++) {
            const PALETTE_ENTRY& e = f->palette[i];
            int db = e.blue - blue, dg = e.green - green, dr = e.red - red;
            uint32_t d = static_cast<uint32_t>(db * db + dg * dg + dr * dr);
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        return static_cast<uint32_t>(bestIndex);
    }
    auto term = [](int channel, int width, int shift) -> uint32_t {
        if (width == 0) return 0;
        uint32_t v = static_cast<uint32_t>(channel) & 0xFFu;
        // Narrow channels lose their low bits and wide ones are padded with zeros. In RGB565 the
        // colour 255, 128, 0 gives 31 << 11 plus 32 << 5, which is 0xFC00.
        v = width >= 8 ? v << (width - 8) : v >> (8 - width);
        return v << shift;
    };
    uint32_t value = term(red, f->redWidth, f->redShift) + term(green, f->greenWidth, f->greenShift) +
                     term(blue, f->blueWidth, f->blueShift);
    if (f->alphaWidth != 0) value += term(alpha, f->alphaWidth, f->alphaShift);
    // Setting the spare bits makes pure red 0xFFFF0000 in XRGB8888.
    return value + f->spareMask;
}

int PixelFormat_UnpackColor(const PIXEL_FORMAT* f, uint32_t value, int* red, int* green, int* blue, int* alpha) {
    auto raw = [value](uint32_t mask, int shift) { return (value & mask) >> shift; };
    // Eight-bit channels need no scaling. Here *alpha keeps its value if the format has no alpha
    // bits, whereas the general path below stores 0.
    if (f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8) {
        if (red) *red = static_cast<int>(raw(f->redMask, f->redShift));
        if (green) *green = static_cast<int>(raw(f->greenMask, f->greenShift));
        if (blue) *blue = static_cast<int>(raw(f->blueMask, f->blueShift));
        if (alpha && f->alphaWidth != 0) {
            uint32_t a = raw(f->alphaMask, f->alphaShift);
            *alpha = f->alphaWidth == 8 ? static_cast<int>(a) : Scale(a, f->alphaWidth);
        }
        return 0;
    }
    if (red) *red = Scale(raw(f->redMask, f->redShift), f->redWidth);
    if (green) *green = Scale(raw(f->greenMask, f->greenShift), f->greenWidth);
    if (blue) *blue = Scale(raw(f->blueMask, f->blueShift), f->blueWidth);
    if (alpha) *alpha = Scale(raw(f->alphaMask, f->alphaShift), f->alphaWidth);
    return 0;
}

// Arguments are cut to their low 8 bits, not clamped, so 256 becomes 0.
uint32_t BaseImage_PackARGB(int red, int green, int blue, int alpha) {
    return (static_cast<uint32_t>(alpha) & 0xFFu) << 24 | (static_cast<uint32_t>(red) & 0xFFu) << 16 |
           (static_cast<uint32_t>(green) & 0xFFu) << 8 | (static_cast<uint32_t>(blue) & 0xFFu);
}

void BaseImage_SetScreenColorMode(int hardwareRenderer, int screenColorBits) {
    g_ScreenColor.hardwareRenderer = hardwareRenderer;
    g_ScreenColor.screenColorBits = screenColorBits;
}

namespace {
// The software screen's layout: RGB565 at 16 bits, XRGB8888 otherwise. Both are built once:
// colours are made and split on every text and shape draw.
const PIXEL_FORMAT& SoftwareScreenFormat() {
    // A local static is initialised once even with several threads. The mode is read at the
    // return, so switching it needs no rebuild.
    static const std::array<PIXEL_FORMAT, 2> formats = [] {
        std::array<PIXEL_FORMAT, 2> f{};
        PixelFormat_Build(&f[0], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
        PixelFormat_SetXRGB8(&f[1]);
        return f;
    }();
    return formats[g_ScreenColor.screenColorBits == 16 ? 0 : 1];
}
}  // namespace

uint32_t MakeScreenColor(int red, int green, int blue) {
    if (g_ScreenColor.hardwareRenderer) {
        return 0xFF000000u | (static_cast<uint32_t>(red) & 0xFFu) << 16 | (static_cast<uint32_t>(green) & 0xFFu) << 8 |
               (static_cast<uint32_t>(blue) & 0xFFu);
    }
    const PIXEL_FORMAT& f = SoftwareScreenFormat();
    auto term = [](int c, int width, int shift) {
        // Relies on widths of at most 8, which both screen layouts have; a wider channel would
        // make the shift count negative.
        return ((static_cast<uint32_t>(c) & 0xFFu) >> (8 - width)) << shift;
    };
    // At 32 bits the spare mask fills the top byte with 0xFF, giving the same value as the
    // hardware branch.
    return term(red, f.redWidth, f.redShift) + term(green, f.greenWidth, f.greenShift) +
           term(blue, f.blueWidth, f.blueShift) + f.spareMask;
}

// Unlike PixelFormat_UnpackColor, this needs all three pointers. At 16 bits the round trip is
// inexact: red 200 is stored as 25 and comes back as 205.
int BaseImage_SplitScreenColor(uint32_t color, int* red, int* green, int* blue) {
    if (g_ScreenColor.hardwareRenderer) {
        *red = static_cast<int>((color >> 16) & 0xFF);
        *green = static_cast<int>((color >> 8) & 0xFF);
        *blue = static_cast<int>(color & 0xFF);
        return 0;
    }
    const PIXEL_FORMAT& f = SoftwareScreenFormat();
    *red = Scale((color & f.redMask) >> f.redShift, f.redWidth);
    *green = Scale((color & f.greenMask) >> f.greenShift, f.greenWidth);
    *blue = Scale((color & f.blueMask) >> f.blueShift, f.blueWidth);
    return 0;
}

FLOAT_COLOR MakeFloatColor(float red, float green, float blue, float alpha) { return FLOAT_COLOR{red, green, blue, alpha}; }

float BaseImage_HalfToFloat(uint16_t half) {
    // Zero needs its own case, as the new exponent bias would turn it into a small nonzero number.
    if (half == 0) return 0.0f;
    uint32_t sign = (static_cast<uint32_t>(half) & 0x8000u) << 16;
    // The exponent bias goes from 15 to 127, a difference of 112: 0x3C00 holds 15, which becomes
    // 127 and yields 1.0.
    uint32_t exponent = ((static_cast<uint32_t>(half) >> 10) & 0x1Fu) + 112u;
    uint32_t mantissa = (static_cast<uint32_t>(half) & 0x3FFu) << 13;
    uint32_t bits = sign | exponent << 23 | mantissa;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint16_t BaseImage_FloatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == 0) return 0;
    int e = static_cast<int>((bits >> 23) & 0xFFu) - 112;
    // Magnitudes below 2 to the power of -15 become plain zero and lose their sign.
    if (e < 0) return 0;
    // The exponent field has 5 bits; a larger value would spill into the sign bit.
    if (e > 31) e = 31;
    // The low 13 mantissa bits are cut, not rounded.
    return static_cast<uint16_t>(((bits >> 16) & 0x8000u) | static_cast<uint32_t>(e) << 10 | ((bits >> 13) & 0x3FFu));
}

// XRGB8888 fails this test although its colour masks match, because its alpha mask is 0 and its
// spare mask is not.
bool PixelFormat_IsExactARGB8(const PIXEL_FORMAT* f) {
    return f->bitsPerPixel == 32 && f->bytesPerPixel == 4 && f->floatFlag == 0 && f->spareMask == 0 &&
           f->alphaMask == 0xFF000000u && f->redMask == 0x00FF0000u && f->greenMask == 0x0000FF00u &&
           f->blueMask == 0x000000FFu && f->blockKind == 0 && f->channelCount == 0;
}

}  // namespace Kovra
