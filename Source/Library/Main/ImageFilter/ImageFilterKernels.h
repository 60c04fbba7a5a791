// The software image filter kernels over ARGB8888 pictures (bytes blue, green, red, alpha): the
// pixel loops of the heavier filters and of the blends, each the one place its formula lives.
#pragma once

#include "Main/BaseImage/BaseImage.h"

#include <cstdint>

namespace Kovra {

// Luminance in 12-bit fixed point: 1224 red + 2404 green + 466 blue.
inline int32_t FilterLuminance(uint32_t pixel) {
    return 1224 * static_cast<int32_t>(pixel >> 16 & 0xFF) + 2404 * static_cast<int32_t>(pixel >> 8 & 0xFF) +
           466 * static_cast<int32_t>(pixel & 0xFF);
}

// Mono: each colour channel becomes the luminance plus its offset, >> 12 within 0..255.
void FilterKernel_Mono(const BaseImage* source, BaseImage* output, int width, int height, int kb, int kg, int kr);

// Gauss: the horizontal pass from the source into `temporary`, the vertical pass from there into
// the output, with n weights K (16.16). 0, or -1 when the line buffers cannot be made.
int FilterKernel_Gauss(const BaseImage* source, BaseImage* temporary, BaseImage* output, int width, int height,
                       const int32_t* weights, int n);

struct FILTER_HSB_PARAMS {
    int kind;  // 0 hue shift, 1 absolute hue
    int e;     // hue in 1/256 sextants
    int f;     // saturation factor, 256 = unchanged
    int g;     // brightness, -256..256
};
void FilterKernel_Hsb(const BaseImage* source, BaseImage* output, int width, int height,
                      const FILTER_HSB_PARAMS& params);

// Blend modes 0 and 2-17 of `source` with `blend` (the same size) into the output, with the blend
// ratio u (0..256). -1 for mode 1 or a mode out of range.
int FilterKernel_Blend(int mode, const BaseImage* source, const BaseImage* blend, BaseImage* output, int width,
                       int height, int u);
// The channel mix: output channel red, green, blue, alpha from the selected source (0-3: source
// red, green, blue, alpha; 4-7 the blend's). Selectors must be 0..7.
void FilterKernel_MixChannels(const BaseImage* source, const BaseImage* blend, BaseImage* output, int width,
                              int height, const int selectors[4]);

}  // namespace Kovra
