// The software draw state: the pixel-format descriptors of the colour kinds, the draw area,
// blend mode, bright colour, the blend-image threshold table and the three arithmetic tables
// that the blitters look their products up in.
#include "Main/MemImg/MemImg.h"

#include <cstring>

namespace Kovra {

SOFT_DRAW_STATE g_SoftDrawState;

namespace {

struct KindFormats {
    PIXEL_FORMAT color[2][2][2];  // [kind 0/1][alpha][palette]
    PIXEL_FORMAT gray8;
    PIXEL_FORMAT gray16;
};

void SetSingleChannel(PIXEL_FORMAT* f, int bytes, int bits, uint32_t mask) {
    std::memset(f, 0, sizeof *f);
    f->bytesPerPixel = static_cast<uint8_t>(bytes);
    f->bitsPerPixel = static_cast<uint8_t>(bits);
    f->redWidth = f->greenWidth = f->blueWidth = f->alphaWidth = static_cast<uint8_t>(bits);
    f->redMask = f->greenMask = f->blueMask = f->alphaMask = mask;
    f->spareMask = 0;
}

// Built once, on first use; the local static makes concurrent first uses safe.
const KindFormats& Formats() {
    static const KindFormats formats = [] {
        KindFormats k;
        for (int alpha = 0; alpha < 2; ++alpha) {
            for (int palette = 0; palette < 2; ++palette) {
                const int bits16 = palette ? 8 : (alpha ? 32 : 16);
                PixelFormat_Build(&k.color[0][alpha][palette], bits16, 0xF800u, 0x07E0u, 0x001Fu,
                                  alpha ? 0xFF0000u : 0u, 0, 0, 0);
                PixelFormat_Build(&k.color[1][alpha][palette], palette ? 8 : 32, 0xFF0000u, 0xFF00u, 0xFFu,
                                  alpha ? 0xFF000000u : 0u, 0, 0, 0);
            }
        }
        SetSingleChannel(&k.gray8, 1, 8, 0xFFu);
        SetSingleChannel(&k.gray16, 2, 16, 0xFFFFu);
        return k;
    }();
    return formats;
}

}  // namespace

const PIXEL_FORMAT* MemImg_GetPixelFormat(int colorKind, int alphaFlag, int paletteFlag) {
    switch (colorKind) {
        case MEMIMG_COLOR_KIND_RGB565:
        case MEMIMG_COLOR_KIND_XRGB8888: return &Formats().color[colorKind][alphaFlag ? 1 : 0][paletteFlag ? 1 : 0];
        case MEMIMG_COLOR_KIND_GRAY8: return &Formats().gray8;
        case MEMIMG_COLOR_KIND_GRAY16: return &Formats().gray16;
        default: return nullptr;
    }
}

int MemImg_InitializeTables() {
    SOFT_DRAW_STATE& s = g_SoftDrawState;
    for (int p = 0; p < 256; ++p) {
        for (int j = 0; j < 511; ++j) s.diff[p][j] = p * (j - 255) / 255;  // C++ division truncates toward zero
        s.diff[p][511] = 0;
        for (int b = 0; b < 256; ++b) s.mul[p][b] = p * b / 255;
    }
    for (int k = 0; k < 64; ++k)
        for (int r = 0; r < 64; ++r)
            for (int j = 0; j < 64; ++j) s.blend6[k][r][j] = static_cast<uint8_t>((k * r + (63 - k) * j) / 63);
    return 0;
}

int MemImg_SetDefaultKind(int colorKind) {
    g_SoftDrawState.defaultColorKind = colorKind;
    return 0;
}

int MemImg_SetDrawArea(const win::RECT* area) {
    g_SoftDrawState.drawArea = *area;
    return 0;
}

int MemImg_SetBlendMode(uint32_t blendMode, int parameter) {
    g_SoftDrawState.blendMode = blendMode;
    g_SoftDrawState.blendParameter = parameter;
    return 0;
}

int MemImg_SetBrightColor(uint32_t color) {
    g_SoftDrawState.brightColor = color;
    return 0;
}

int MemImg_SetBlendImageBorder(int parameter, int range) {
    // Both are 0..255 by contract; out-of-range values are brought into it (a range of -1 would
    // divide by zero).
    const int q = parameter < 0 ? 0 : (parameter > 255 ? 255 : parameter);
    const int r = range < 0 ? 0 : (range > 255 ? 255 : range);
    const int n = r + 1;
    const int shifted = q * (65536 / n + 256) / 256;
    for (int i = 0; i < 256; ++i) {
        int v = i * 256 / n - shifted + 256;
        g_SoftDrawState.threshold[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return 0;
}

}  // namespace Kovra
