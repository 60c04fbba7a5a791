// The pixel loops of the Mono, Gauss and HSB filters.
#include "Main/ImageFilter/ImageFilterKernels.h"

#include "Main/Memory/Memory.h"
#include "Main/MemImg/MemImg.h"

#include <algorithm>

namespace Kovra {

namespace {

// The row number is widened before it is multiplied by the pitch, so the byte offset is worked out
// in pointer width rather than in int.
uint8_t* Row(const BaseImage* image, int y) {
    return static_cast<uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch;
}

// 0 below 0, 255 above 0xFFFFF, else v >> 12.
inline uint32_t MonoClamp(int32_t v) { return v < 0 ? 0u : v > 0xFFFFF ? 255u : static_cast<uint32_t>(v >> 12); }

// One line of a Gaussian pass over `count` bytes: taps[0] is the centre line, taps[4k-3..4k]
// the lines 2k-1 and 2k steps before and after it. Each byte becomes
// (K0 p0 + (sum K_k (p-(2k-1) + p-2k + p(2k-1) + p2k) >> 1)) >> 16.
void GaussLine(uint8_t* out, const uint8_t* const* taps, const int32_t* k, int n, int count, int32_t* sum) {
    // The caller hands the same scratch array to each line, so the totals have to start from zero
    // here.
    for (int i = 0; i < count; ++i) sum[i] = 0;
    for (int j = 1; j < n; ++j) {
        const uint8_t *a = taps[4 * j - 3], *b = taps[4 * j - 2], *c = taps[4 * j - 1], *d = taps[4 * j];
        const int32_t weight = k[j];
        for (int i = 0; i < count; ++i) sum[i] += weight * (a[i] + b[i] + c[i] + d[i]);
    }
    const uint8_t* centre = taps[0];
    const int32_t k0 = k[0];
    // Halving the sum gives each of the four taps half its weight, so flat areas keep their level
    // when K0 + 2(K1 + K2 + ...) is 65536. With K0 = 32768, K1 = 16384 and every byte 200, both
    // halves are 6553600 and the result is 200. The cast does not clamp, so the weights must not
    // add up to more than that.
    for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((k0 * centre[i] + (sum[i] >> 1)) >> 16);
}

}  // namespace

void FilterKernel_Mono(const BaseImage* source, BaseImage* output, int width, int height, int kb, int kg, int kr) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(source, y);
        uint8_t* d = Row(output, y);
        for (int x = 0; x < width; ++x) {
            // The factors add up to 4094, not 4096, so white with a zero offset comes out as
            // 1043970 >> 12 = 254. The offsets are on the same scale: 4096 moves a channel by one
            // level.
            const int32_t luminance = 1224 * s[x * 4 + 2] + 2404 * s[x * 4 + 1] + 466 * s[x * 4];
            d[x * 4] = static_cast<uint8_t>(MonoClamp(luminance + kb));
            d[x * 4 + 1] = static_cast<uint8_t>(MonoClamp(luminance + kg));
            d[x * 4 + 2] = static_cast<uint8_t>(MonoClamp(luminance + kr));
            d[x * 4 + 3] = s[x * 4 + 3];
        }
    }
}

// The source is read only in the first pass and the output written only in the second, so those
// two may be one image. The temporary must be separate from the output, because the second pass
// still reads rows above the one it writes. The width must be at least 1, as the edge pixels are
// read without a check.
int FilterKernel_Gauss(const BaseImage* source, BaseImage* temporary, BaseImage* output, int width, int height,
                       const int32_t* weights, int n) {
    // With n = 3 the taps reach 4 pixels each way, which makes 9 taps; n = 1 leaves just the
    // centre.
    const int reach = 2 * (n - 1);  // the farthest tap
    const int taps = 4 * (n - 1) + 1;
    const int count = width * 4;
    auto* padded = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(width + 2 * reach) * 4));
    auto* sum = static_cast<int32_t*>(KV_ALLOC(static_cast<size_t>(count) * sizeof(int32_t)));
    auto* lines = static_cast<const uint8_t**>(KV_ALLOC(static_cast<size_t>(taps) * sizeof(uint8_t*)));
    // This comes before any pixel is written, so a -1 leaves both target images untouched.
    if (!padded || !sum || !lines) {
        if (padded) KV_FREE(padded);
        if (sum) KV_FREE(sum);
        if (lines) KV_FREE(lines);
        return -1;
    }
    // Horizontal: the row with its first and last pixels repeated `reach` times on either side.
    const uint8_t* centre = padded + reach * 4;
    // Every row is copied into the same padded buffer, so these pointers are set once for the
    // whole pass. Offsets are multiples of 4 bytes, which pairs each byte with the same channel of
    // its neighbours.
    lines[0] = centre;
    for (int j = 1; j < n; ++j) {
        lines[4 * j - 3] = centre - 4 * (2 * j - 1);
        lines[4 * j - 2] = centre - 4 * (2 * j);
        lines[4 * j - 1] = centre + 4 * (2 * j - 1);
        lines[4 * j] = centre + 4 * (2 * j);
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(source, y);
        for (int x = 0; x < reach; ++x) {
            std::copy(s, s + 4, padded + x * 4);
            std::copy(s + count - 4, s + count, padded + (reach + width + x) * 4);
        }
        std::copy(s, s + count, padded + reach * 4);
        GaussLine(Row(temporary, y), lines, weights, n, count, sum);
    }
    // Vertical: the rows above the first and below the last read those rows.
    auto clampRow = [&](int y) { return Row(temporary, std::clamp(y, 0, height - 1)); };
    // The temporary image must be complete before this starts, since a row also reads rows below
    // it. For y = 0 and n = 2 the taps are rows 0, 0, 0, 1 and 2.
    for (int y = 0; y < height; ++y) {
        lines[0] = clampRow(y);
        for (int j = 1; j < n; ++j) {
            lines[4 * j - 3] = clampRow(y - (2 * j - 1));
            lines[4 * j - 2] = clampRow(y - 2 * j);
            lines[4 * j - 1] = clampRow(y + 2 * j - 1);
            lines[4 * j] = clampRow(y + 2 * j);
        }
        GaussLine(Row(output, y), lines, weights, n, count, sum);
    }
    KV_FREE(padded);
    KV_FREE(sum);
    KV_FREE(lines);
    return 0;
}

void FilterKernel_Hsb(const BaseImage* source, BaseImage* output, int width, int height,
                      const FILTER_HSB_PARAMS& params) {
    const int g = params.g, f = params.f;
    // Just one turn is taken off, so an absolute hue from 0 to 3071 lands in 0..1535.
    int absoluteHue = params.e >= 1536 ? params.e - 1536 : params.e;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = Row(source, y);
        uint8_t* d = Row(output, y);
        for (int x = 0; x < width; ++x) {
            int blue = s[x * 4], green = s[x * 4 + 1], red = s[x * 4 + 2];
            // Brightness first: toward black for g <= 0, toward white above.
            if (g <= 0) {
                blue = blue * (256 + g) >> 8;
                green = green * (256 + g) >> 8;
                red = red * (256 + g) >> 8;
            } else {
                blue += (255 - blue) * g >> 8;
                green += (255 - green) * g >> 8;
                red += (255 - red) * g >> 8;
            }
            const int high = std::max({red, green, blue}), low = std::min({red, green, blue});
            // Twice the lightness, 0..510, taken after the brightness step.
            const int l2 = high + low;
            int saturation = 0, hue = 0;
            if (high != low) {
                const int spread = high - low;
                // Pure red gives 255 * 256 / 255 = 256, full saturation. Greys never get here,
                // which also keeps black from dividing by zero.
                saturation = spread * 256 / (l2 < 258 ? l2 : 512 - high - low);
                if (params.kind == 0) {
                    auto fraction = [&](int channel) { return ((high - channel) << 8) / spread; };
                    // Red 255, green 128, blue 0 gives 256 - 127 = 129, about halfway from red (0)
                    // to yellow (256).
                    if (red == high)
                        hue = fraction(blue) - fraction(green);
                    else if (green == high)
                        hue = fraction(red) - fraction(blue) + 512;
                    else
                        hue = fraction(green) - fraction(red) + 1024;
                    // Reds leaning to blue come out negative: magenta gives -256, which becomes
                    // 1280.
                    if (hue < 0) hue += 1536;
                }
            }
            if (params.kind == 0) {
                hue = (hue + params.e) % 1536;
                // The remainder keeps the sign of a negative shift: hue 100 with e = -300 gives
                // -200, then 1336.
                if (hue < 0) hue += 1536;
            } else {
                hue = absoluteHue;
            }
            // The fully saturated colour of the hue.
            const int q = hue & 0xFF;
            int r, gr, b;
            switch (hue >> 8) {
                case 0: r = 255, gr = q, b = 0; break;
                case 1: r = 255 - q, gr = 255, b = 0; break;
                case 2: r = 0, gr = 255, b = q; break;
                case 3: r = 0, gr = 255 - q, b = 255; break;
                case 4: r = q, gr = 0, b = 255; break;
                default: r = 255, gr = 0, b = 255 - q; break;
            }
            // Toward mid grey by the lost saturation, then to the pixel's lightness.
            const int e = 256 - std::min(256, f * saturation >> 8);
            r += (128 - r) * e >> 8;
            gr += (128 - gr) * e >> 8;
            b += (128 - b) * e >> 8;
            // At 256 and 257 the lower branch multiplies by 128 / 128 and leaves the colour alone,
            // so the two branches meet there.
            if (l2 > 257) {
                const int lift = (l2 >> 1) - 128;
                r += (255 - r) * lift * 2 >> 8;
                gr += (255 - gr) * lift * 2 >> 8;
                b += (255 - b) * lift * 2 >> 8;
            } else {
                r = ((l2 >> 1) * r) >> 7;
                gr = ((l2 >> 1) * gr) >> 7;
                b = ((l2 >> 1) * b) >> 7;
            }
            d[x * 4] = static_cast<uint8_t>(b);
            d[x * 4 + 1] = static_cast<uint8_t>(gr);
            d[x * 4 + 2] = static_cast<uint8_t>(r);
            d[x * 4 + 3] = s[x * 4 + 3];
        }
    }
}

}  // namespace Kovra
