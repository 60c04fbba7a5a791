// The image blends: modes 0 and 2-13 mix each colour channel toward F(source, blend) by the blend
// ratio times the blend's alpha; modes 14-17 also change alpha; the channel mix (mode 1) picks
// each output channel from one of the eight input channels.
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/ImageFilter/ImageFilterKernels.h"

#include "Main/Graphics/GraphicsDevice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace Kovra {

namespace {

// 255 x (s / 255)^e clamped to 0..255, e = 0.5 / (b / 255) for b >= 128, else 2 (1 - b / 255),
// in float arithmetic; [b][s], made on first use.
const uint8_t (&SoftLightTable())[256][256] {
    static uint8_t table[256][256];
    static const bool built = [] {
        for (int b = 0; b < 256; ++b) {
            // The exponent falls from 2 at b = 0 to 0.5 at b = 255, so a dark blend pixel darkens
            // and a light one lightens: s = 128 with b = 0 gives 64, and s = 64 with b = 255 gives
            // 127.
            const float e = b >= 128 ? 0.5f / (static_cast<float>(b) / 255.0f) : 2.0f * (1.0f - static_cast<float>(b) / 255.0f);
            for (int s = 0; s < 256; ++s) {
                const float value = 255.0f * std::pow(static_cast<float>(s) / 255.0f, e);
                table[b][s] = static_cast<uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
            }
        }
        return true;
    }();
    (void)built;
    return table;
}

// F(s, b) of modes 0 and 2-13.
template <int Mode>
inline int BlendF(int s, int b) {
    if constexpr (Mode == 0) return b;                                     // Normal
    // Dividing by 256 instead of 255 loses a little: 255 times 255 gives 254.
    if constexpr (Mode == 2) return b * s / 256;                           // Multiple
    if constexpr (Mode == 3) return std::max(s - b, 0);                    // Difference
    if constexpr (Mode == 4) return std::min(s + b, 255);                  // Add
    if constexpr (Mode == 5) return 255 - (255 - b) * (255 - s) / 256;     // Screen
    // The upper branch can reach 256, for s = b = 255, hence the limit. s = 200 with b = 100 gives
    // 443 - 255 = 188.
    if constexpr (Mode == 6)                                                // Overlay
        return std::min(255, s >= 128 ? ((256 * b + (256 - b) * s) * 2 >> 8) - 255 : b * s / 128);
    // The test for 255 comes first because the divisor would be 0. s = 100 with b = 128 gives
    // 25600 / 127 = 201.
    if constexpr (Mode == 7) return b == 255 ? 255 : std::min(255, s * 256 / (255 - b));  // Dodge
    if constexpr (Mode == 8) {                                                             // Burn
        // b + 1 keeps the divisor above 0, and k is never positive. s = 200 with b = 127 gives k =
        // -110 and so 145; s = 255 stays 255 for every b.
        const int k = ((s - 255) * 256) / (b + 1);
        return k < -255 ? 0 : k + 255;
    }
    if constexpr (Mode == 9) return std::min(s, b);  // Darken
    if constexpr (Mode == 10) return std::max(s, b);  // Lighten
    if constexpr (Mode == 11) return SoftLightTable()[b][s];
    // The formulas of mode 6, with the branch chosen by b instead of s.
    if constexpr (Mode == 12)  // HardLight
        return std::min(255, b >= 128 ? (((256 - b) * s + 256 * b) * 2 >> 8) - 255 : s * b / 128);
    if constexpr (Mode == 13) return std::min(255, (128 * b + (128 - b) * s) * 2 >> 8);  // Exclusion
    return 0;
}

// One output pixel of mode `Mode` from source pixel sp and blend pixel bp.
template <int Mode>
inline uint32_t BlendPixel(uint32_t sp, uint32_t bp, int u) {
    const int sa = static_cast<int>(sp >> 24), ba = static_cast<int>(bp >> 24);
    auto channel = [](uint32_t p, int shift) { return static_cast<int>(p >> shift & 0xFF); };
    if constexpr (Mode <= 13) {
        // At most 256 * 255 = 65280, just under the 65536 that the shift divides by. Normal mode
        // at full ratio thus moves 0 toward 255 only as far as 254, while 255 toward 0 does reach
        // 0 because the shift rounds down.
        const int weight = u * ba;
        uint32_t result = sp & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int s = channel(sp, shift), b = channel(bp, shift);
            result |= static_cast<uint32_t>(s + ((BlendF<Mode>(s, b) - s) * weight >> 16)) << shift;
        }
        return result;
    } else {
        const int t = (u * ba) >> 8;
        if constexpr (Mode == 14) {  // Normal_AlphaCh
            // The resulting alpha times 256: sa = 128 and t = 128 give 49152, so alpha 192. It is
            // 0 only when both sa and t are, and returning then avoids a division by zero.
            const int o = sa * (256 - t) + 256 * t;
            if (o == 0) return 0;
            uint32_t result = static_cast<uint32_t>(o >> 8) << 24;
            for (int shift = 0; shift < 24; shift += 8)
                result |= static_cast<uint32_t>((channel(sp, shift) * sa * (256 - t) + 256 * t * channel(bp, shift)) / o)
                          << shift;
            return result;
        } else if constexpr (Mode == 15) {  // Add_AlphaCh
            // The same alpha as in mode 14, but the colour weights sa and t can add up to more
            // than p, so the sum is limited: sa = t = 128 with two white channels gives 65280 /
            // 192 = 340, cut to 255.
            const int p = ((256 - t) * sa + 256 * t) >> 8;
            if (p == 0) return 0;
            uint32_t result = static_cast<uint32_t>(p) << 24;
            for (int shift = 0; shift < 24; shift += 8)
                result |= static_cast<uint32_t>(std::min(255, (channel(sp, shift) * sa + t * channel(bp, shift)) / p))
                          << shift;
            return result;
        } else {
            // Multiple_AOnly; PMA_Multiple_AOnly also scales the premultiplied colour to it.
            const int a = (sa * 65536 + (ba * sa / 256 - sa) * u * 255) >> 16;
            uint32_t result = static_cast<uint32_t>(a) << 24;
            if constexpr (Mode == 16) return result | (sp & 0x00FFFFFFu);
            // The loop divides by sa to take the old alpha out of the colour, then multiplies by
            // the new one: channel 100 with sa = 200 and a = 100 becomes 128, then 50.
            if (sa == 0) return result;
            for (int shift = 0; shift < 24; shift += 8)
                result |= static_cast<uint32_t>(std::min(255, channel(sp, shift) * 256 / sa) * a >> 8) << shift;
            return result;
        }
    }
}

template <int Mode>
void BlendRows(const BaseImage* source, const BaseImage* blend, BaseImage* output, int width, int height, int u) {
    for (int y = 0; y < height; ++y) {
        const auto* s = static_cast<const uint8_t*>(source->pixels) + static_cast<ptrdiff_t>(y) * source->pitch;
        const auto* b = static_cast<const uint8_t*>(blend->pixels) + static_cast<ptrdiff_t>(y) * blend->pitch;
        auto* d = static_cast<uint8_t*>(output->pixels) + static_cast<ptrdiff_t>(y) * output->pitch;
        for (int x = 0; x < width; ++x)
            MemImg_Store32(d + x * 4, BlendPixel<Mode>(MemImg_Load32(s + x * 4), MemImg_Load32(b + x * 4), u));
    }
}

using BLEND_ROWS = void (*)(const BaseImage*, const BaseImage*, BaseImage*, int, int, int);

template <int... Modes>
constexpr auto MakeBlendTable(std::integer_sequence<int, Modes...>) {
    // Mode 1 is the channel mix, not a blend of this table.
    return std::array<BLEND_ROWS, sizeof...(Modes)>{(Modes == 1 ? nullptr : &BlendRows<Modes>)...};
}
// The position in the table is the mode number, so a call picks its mode once and the pixel loops
// do no mode test.
constexpr auto kBlendRows = MakeBlendTable(std::make_integer_sequence<int, FILTER_BLEND_MODE_COUNT>{});
static_assert(kBlendRows.size() == FILTER_BLEND_MODE_COUNT);

}  // namespace

int FilterKernel_Blend(int mode, const BaseImage* source, const BaseImage* blend, BaseImage* output, int width,
                       int height, int u) {
    if (mode < 0 || mode >= FILTER_BLEND_MODE_COUNT || !kBlendRows[mode]) return -1;
    kBlendRows[mode](source, blend, output, width, height, u);
    return 0;
}

void FilterKernel_MixChannels(const BaseImage* source, const BaseImage* blend, BaseImage* output, int width,
                              int height, const int selectors[4]) {
    // Red, green, blue and alpha are bytes 2, 1, 0 and 3 of a pixel, in the selectors and the output.
    static constexpr int kByte[4] = {2, 1, 0, 3};
    for (int y = 0; y < height; ++y) {
        const auto* s = static_cast<const uint8_t*>(source->pixels) + static_cast<ptrdiff_t>(y) * source->pitch;
        const auto* b = static_cast<const uint8_t*>(blend->pixels) + static_cast<ptrdiff_t>(y) * blend->pitch;
        auto* d = static_cast<uint8_t*>(output->pixels) + static_cast<ptrdiff_t>(y) * output->pitch;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                // 0 to 3 read the source and 4 to 7 the blend image; the low two bits name the
                // channel. Selector 6 is the blend image's blue, byte 0. The range is not checked
                // here, so callers must do it.
                const int selector = selectors[c];
                const uint8_t* from = selector < 4 ? s : b;
                d[x * 4 + kByte[c]] = from[x * 4 + kByte[selector & 3]];
            }
    }
}

int ImageFilter_Blend(GRAPH_FILTER_JOB* job) {
    if (job->type == 1 || job->type < 0 || job->type >= FILTER_BLEND_MODE_COUNT) return -1;
    if (g_Graphics.programmableShaders) {
        return Graphics_DeviceFilter_BlendImages(job) < 0 ? -1 : 0;
    }
    // 0.5 becomes 128 and 1.0 becomes 256, the scale the pixel formulas shift back out.
    const int u = static_cast<int>(job->blendRatio * 256.0f);
    if (ImageFilter_Software_Begin(job, 1, -1, -1) != 0) return -1;
    // The result needs no test: the mode was checked on entry, and mode 1 is the only empty place
    // in the table.
    FilterKernel_Blend(job->type, &job->sourceImage, &job->blendImage, &job->outputImage, job->workWidth,
                       job->workHeight, u);
    return ImageFilter_Software_End(job);
}

int ImageFilter_MixChannels(GRAPH_FILTER_JOB* job, int red, int green, int blue, int alpha) {
    const int selectors[4] = {red, green, blue, alpha};
    // Done before either path, since the kernel would fold a larger value onto a valid channel by
    // its mask.
    for (int selector : selectors)
        if (selector < 0 || selector > 7) return -1;
    if (g_Graphics.programmableShaders) {
        return Graphics_DeviceFilter_ChannelMix(job, red, green, blue, alpha) < 0 ? -1 : 0;
    }
    if (ImageFilter_Software_Begin(job, 1, -1, -1) != 0) return -1;
    FilterKernel_MixChannels(&job->sourceImage, &job->blendImage, &job->outputImage, job->workWidth,
                             job->workHeight, selectors);
    return ImageFilter_Software_End(job);
}

}  // namespace Kovra
