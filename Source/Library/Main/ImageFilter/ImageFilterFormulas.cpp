// The image filter bodies: each converts its parameters, hands them to the renderer when it has
// programmable shaders, and otherwise computes the pass in software on ARGB8888 pixels in exact
// integer fixed point (12-bit luminance, 16.16 Gaussian weights, 1/256 hue sextants).
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/ImageFilter/ImageFilterKernels.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Kovra {

namespace {

// Holds the filter bodies that RunBody calls for each pass. A body brings its parameters into
// range, then either hands the job to the renderer or opens a software frame, computes pixels and
// closes the frame. Simple per-pixel filters share MapFresh, while Mono, Gauss and HSB pass their
// pixel loops to kernels. The Gaussian weights and gamma tables are kept between calls and rebuilt
// when their inputs change. This starting value lies far outside any useful strength or gamma, so
// the first comparison against it forces a build.
constexpr float CACHE_INITIAL = -10000000.0f;

// The Gaussian weights and what they were made for.
struct GAUSS_CACHE {
    // Holds the strength as requested, before the lower limit is applied, so that repeated calls
    // compare like with like.
    float strength = CACHE_INITIAL;
    int width = 0;
    // One half of a symmetric kernel with the centre at index 0. Sixteen entries suffice because
    // the largest width is 32 and half of it is used.
    float weights[16] = {};
    // Goes up by one on each rebuild, which lets a test see whether a call reused the weights.
    int builds = 0;
};
GAUSS_CACHE g_Gauss;

// The software level table and its gamma.
struct LEVEL_CACHE {
    // The gamma the table was built for. The renderer's gamma graph keeps its own record in
    // g_FilterDeviceCache, so the two never invalidate each other.
    float gamma = CACHE_INITIAL;
    int table[256] = {};
};
LEVEL_CACHE g_Level;

// Asked on each call, so a body follows the current state of the graphics device. A body that goes
// to the renderer must not open a software frame.
bool UseRenderer() { return g_Graphics.programmableShaders != 0; }

// A FLOAT_COLOR as 0xAARRGGBB, each channel trunc(value x 255) within 0..255; 0 without one.
uint32_t PackFloatColor(const FLOAT_COLOR* color) {
    if (!color) return 0;
    // Truncates and does not round, so 0.5 becomes 127. The clamp comes after the conversion and
    // keeps a channel from spilling into its neighbour when the bytes are joined.
    auto channel = [](float value) { return static_cast<uint32_t>(std::clamp(static_cast<int>(value * 255.0f), 0, 255)); };
    return channel(color->alpha) << 24 | channel(color->red) << 16 | channel(color->green) << 8 | channel(color->blue);
}

// Runs `pixel` over every source pixel into the fresh output of the source rectangle's size.
template <typename PixelOp>
int MapFresh(GRAPH_FILTER_JOB* job, PixelOp pixel) {
    // The two -1 values ask for the size of the source rectangle. `pixel` gets and returns a whole
    // ARGB value, so it must carry alpha over itself.
    if (ImageFilter_Software_Begin(job, 1, -1, -1) != 0) return -1;
    const BaseImage& in = job->sourceImage;
    BaseImage& out = job->outputImage;
    for (int y = 0; y < job->workHeight; ++y) {
        // Source and output may have different pitches, so each row start is computed from its own
        // image.
        const uint8_t* s = static_cast<const uint8_t*>(in.pixels) + static_cast<ptrdiff_t>(y) * in.pitch;
        uint8_t* d = static_cast<uint8_t*>(out.pixels) + static_cast<ptrdiff_t>(y) * out.pitch;
        for (int x = 0; x < job->workWidth; ++x) MemImg_Store32(d + x * 4, pixel(MemImg_Load32(s + x * 4)));
    }
    return ImageFilter_Software_End(job);
}

}  // namespace

namespace test {
// Reports how often the weights were built; the count does not move when a call reuses them.
int ImageFilter_GaussWeightBuilds() { return g_Gauss.builds; }
}  // namespace test

// ---------------------------------------------------------------------------------------------
// Mono

int ImageFilter_Mono(GRAPH_FILTER_JOB* job, float cb, float cr) {
    // Dividing by 200 turns -100..100 percent into -0.5..0.5, the range of a chroma value. An
    // argument of 255 reaches this body as 100 and gives 0.5.
    const float a = std::clamp(cb / 200.0f, -0.5f, 0.5f);
    const float b = std::clamp(cr / 200.0f, -0.5f, 0.5f);
    if (UseRenderer()) {
        return Graphics_DeviceFilter_Mono(job, a, b) < 0 ? -1 : 0;
    }
    // The factors 255 and 4096 bring the tint to the scale of the 12-bit luminance, so the kernel
    // can work in integers. The tint is the same for the whole image and is therefore computed
    // once, outside the pixel loop.
    const int kb = static_cast<int>(a * 1.772f * 255.0f * 4096.0f);
    const int kg = static_cast<int>((a * 0.34414f - b * 0.71414f) * 255.0f * 4096.0f);
    const int kr = static_cast<int>(b * 1.402f * 255.0f * 4096.0f);
    if (ImageFilter_Software_Begin(job, 1, -1, -1) != 0) return -1;
    FilterKernel_Mono(&job->sourceImage, &job->outputImage, job->workWidth, job->workHeight, kb, kg, kr);
    return ImageFilter_Software_End(job);
}

// ---------------------------------------------------------------------------------------------
// Gauss

int ImageFilter_Gauss(GRAPH_FILTER_JOB* job, int pixelWidth, float strength) {
    // Widths are rounded up to 8, 16 or 32, and larger ones are held at 32. A request for 10 uses
    // 16 and so eight weights.
    const int width = pixelWidth <= 8 ? 8 : pixelWidth <= 16 ? 16 : 32;
    const int n = width / 2;
    // Weights are reused while the width is the same and the strength differs by no more than
    // 0.0002. Both must be checked, because the width decides how many weights share the total.
    if (std::fabs(g_Gauss.strength - strength) > 0.0002f || g_Gauss.width != width) {
        // The strength is the divisor in the exponent, so zero and negative values are replaced by
        // a tiny positive one. The weights beside the centre then fall to 0 and the centre becomes
        // 1.
        const float s = strength < 1e-10f ? 1e-10f : strength;
        float total = 0.0f;
        for (int j = 0; j < n; ++j) {
            g_Gauss.weights[j] = std::exp(-0.5f * static_cast<float>(j * j) / s);
            // The centre is used once and each other weight on both sides, so those count twice.
            // Dividing by this total makes the mirrored kernel add up to 1 and keeps the
            // brightness.
            total += j == 0 ? g_Gauss.weights[j] : 2.0f * g_Gauss.weights[j];
        }
        for (int j = 0; j < n; ++j) g_Gauss.weights[j] /= total;
        g_Gauss.strength = strength;
        g_Gauss.width = width;
        ++g_Gauss.builds;
    }
    if (UseRenderer()) {
        return Graphics_DeviceFilter_Gauss(job, width, strength, g_Gauss.weights) < 0 ? -1 : 0;
    }
    if (ImageFilter_Software_Begin(job, 1, -1, -1) != 0) return -1;
    const int w = job->workWidth, h = job->workHeight;
    // At practically no strength the blur is the identity, so the source is copied as it is. This
    // avoids the small loss from truncating the weights to integers.
    if (strength < 1e-7f) {
        BaseImage_Blt(0, 0, w, h, 0, 0, &job->sourceImage, &job->outputImage);
        return ImageFilter_Software_End(job);
    }
    int32_t k[16];
    // 16.16 fixed point: a weight of 0.25 becomes 16384. Truncation can leave the sum slightly
    // below 65536.
    for (int j = 0; j < n; ++j) k[j] = static_cast<int32_t>(g_Gauss.weights[j] * 65536.0f);
    BaseImage temporary{};
    // The kernel needs a scratch image as large as the output. The frame is already open here, so
    // a failure must discard it before returning.
    if (BaseImage_CreateARGB8(w, h, &temporary) != 0) {
        ImageFilter_Software_Discard(job);
        return -1;
    }
    const int result = FilterKernel_Gauss(&job->sourceImage, &temporary, &job->outputImage, w, h, k, n);
    // Released before the result is checked, so both outcomes free the scratch image.
    BaseImage_Release(&temporary);
    if (result != 0) {
        ImageFilter_Software_Discard(job);
        return -1;
    }
    return ImageFilter_Software_End(job);
}

// ---------------------------------------------------------------------------------------------
// DownScale

int ImageFilter_DownScale(GRAPH_FILTER_JOB* job, int divisor) {
    if (UseRenderer()) {
        return Graphics_DeviceFilter_DownScale(job, divisor) < 0 ? -1 : 0;
    }
    // The shift divides by the number of pixels in a block: 2 x 2 is 4 and needs 2, 4 x 4 is 16
    // and needs 4, 8 x 8 is 64 and needs 6. Any other divisor has no entry and is refused.
    const int shift = divisor == 2 ? 2 : divisor == 4 ? 4 : divisor == 8 ? 6 : -1;
    if (shift < 0) return -1;
    // Only whole blocks are produced. A source 17 pixels wide with divisor 4 gives 4 columns, and
    // the last source column is ignored.
    const unsigned w = static_cast<unsigned>(job->sourceRight - job->sourceLeft) / divisor;
    const unsigned h = static_cast<unsigned>(job->sourceBottom - job->sourceTop) / divisor;
    if (w == 0 || h == 0) return 0;  // less than one block: nothing to write
    // The work size is the reduced one, so End writes only that area. The source image still holds
    // the full rectangle that the block loops read.
    if (ImageFilter_Software_Begin(job, 1, static_cast<int>(w), static_cast<int>(h)) != 0) return -1;
    const BaseImage& in = job->sourceImage;
    BaseImage& out = job->outputImage;
    for (unsigned y = 0; y < h; ++y) {
        uint8_t* d = static_cast<uint8_t*>(out.pixels) + static_cast<ptrdiff_t>(y) * out.pitch;
        for (unsigned x = 0; x < w; ++x) {
            uint32_t sum[4] = {};
            for (int by = 0; by < divisor; ++by) {
                const uint8_t* s = static_cast<const uint8_t*>(in.pixels) +
                                   static_cast<ptrdiff_t>(y * divisor + by) * in.pitch + x * divisor * 4;
                // Walks the bytes of one block row; `bx & 3` sorts them by channel without
                // unpacking. The largest sum, 64 * 255 = 16320, fits easily.
                for (int bx = 0; bx < divisor * 4; ++bx) sum[bx & 3] += s[bx];
            }
            // Truncating average per channel: a 2 x 2 block with 10, 20, 30 and 41 sums to 101 and
            // gives 25. Alpha is averaged like the colours, and the colours are not weighted by
            // it.
            for (int c = 0; c < 4; ++c) d[x * 4 + c] = static_cast<uint8_t>(sum[c] >> shift);
        }
    }
    return ImageFilter_Software_End(job);
}

// ---------------------------------------------------------------------------------------------
// BrightClip

int ImageFilter_BrightClip(GRAPH_FILTER_JOB* job, int kind, float threshold, int fill, const FLOAT_COLOR* color) {
    // Kind 2 clips pixels darker than the threshold and kind 5 those brighter; other values are
    // refused before any work starts.
    if (kind != 2 && kind != 5) return -1;
    if (fill && !color) return -1;
    const float t = std::clamp(threshold / 255.0f, 0.0f, 1.0f);
    if (UseRenderer()) {
        return Graphics_DeviceFilter_BrightClip(job, kind, t, fill, color) < 0 ? -1 : 0;
    }
    // Puts the threshold on the luminance scale, where 255 becomes 1044480. The comparison in the
    // loop then needs no conversion per pixel.
    const int32_t limit = static_cast<int32_t>(t * 255.0f * 4096.0f);
    // Without a colour this is 0, but then the fill flag is 0 too and the value is not used.
    const uint32_t fillColor = PackFloatColor(color);
    // The output starts as the destination's present pixels, not as a fresh image. Without a fill,
    // clipped pixels are left unwritten, and they would otherwise overwrite the destination when
    // End stores the rectangle.
    if (ImageFilter_Software_Begin(job, 0, -1, -1) != 0) return -1;
    const BaseImage& in = job->sourceImage;
    BaseImage& out = job->outputImage;
    for (int y = 0; y < job->workHeight; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(in.pixels) + static_cast<ptrdiff_t>(y) * in.pitch;
        uint8_t* d = static_cast<uint8_t*>(out.pixels) + static_cast<ptrdiff_t>(y) * out.pitch;
        for (int x = 0; x < job->workWidth; ++x) {
            const uint32_t pixel = MemImg_Load32(s + x * 4);
            const int32_t luminance = FilterLuminance(pixel);
            // Both comparisons are strict, so a pixel exactly at the threshold is kept by either
            // kind.
            const bool beyond = kind == 2 ? luminance < limit : luminance > limit;
            if (fill)
                MemImg_Store32(d + x * 4, beyond ? fillColor : pixel);
            else if (!beyond)
                MemImg_Store32(d + x * 4, pixel);
        }
    }
    return ImageFilter_Software_End(job);
}

// ---------------------------------------------------------------------------------------------
// HSB

int ImageFilter_Hsb(GRAPH_FILTER_JOB* job, int kind, float hue, float saturation, float brightness) {
    if (kind != 0 && kind != 1) return -1;
    // Kind 1 takes a hue within one full turn, 0 to 360. Kind 0 takes a shift of at most half a
    // turn either way, so 270 is held at 180.
    const float b = kind == 1 ? std::clamp(hue / 360.0f, 0.0f, 1.0f) : std::clamp(hue / 360.0f, -0.5f, 0.5f);
    const float c = std::clamp(saturation / 100.0f, -1.0f, 1.0f);
    const float v = brightness / 100.0f;
    // Brightness beyond +-255 would push the channels out of their bytes.
    if (!(v >= -1.0f && v <= 1.0f)) return -1;
    if (UseRenderer()) {
        return Graphics_DeviceFilter_HSB(job, kind, b * 6.0f, c, v) < 0 ? -1 : 0;
    }
    FILTER_HSB_PARAMS params{};
    params.kind = kind;
    // The hue circle is counted as six sextants of 256 steps: 180 degrees gives 0.5 * 6 * 256 =
    // 768.
    params.e = static_cast<int>(b * 6.0f * 256.0f);
    // Positive saturation is stretched five times before the offset is added. The result runs from
    // 0 at -100 over 256 at 0 to 1536 at 100.
    params.f = static_cast<int>((c > 0 ? 5.0f * c : c) * 256.0f) + 256;
    params.g = static_cast<int>(v * 256.0f);
    if (ImageFilter_Software_Begin(job, 1, -1, -1) != 0) return -1;
    FilterKernel_Hsb(&job->sourceImage, &job->outputImage, job->workWidth, job->workHeight, params);
    return ImageFilter_Software_End(job);
}

// ---------------------------------------------------------------------------------------------
// Invert, the alpha conversions

int ImageFilter_Invert(GRAPH_FILTER_JOB* job) {
    if (UseRenderer()) {
        return Graphics_DeviceFilter_Invert(job) < 0 ? -1 : 0;
    }
    // Flips the three colour bytes and keeps alpha: 0x80102030 becomes 0x80EFDFCF.
    return MapFresh(job, [](uint32_t p) { return (p & 0xFF000000u) | (~p & 0x00FFFFFFu); });
}

int ImageFilter_PremultipliedAlpha(GRAPH_FILTER_JOB* job) {
    if (UseRenderer()) {
        return Graphics_DeviceFilter_PremultiplyAlpha(job) < 0 ? -1 : 0;
    }
    return MapFresh(job, [](uint32_t p) {
        const uint32_t a = p >> 24;
        // The shift divides by 256 and not by 255. A channel of 200 at alpha 128 gives 100, and
        // 255 at alpha 255 gives 254.
        return (p & 0xFF000000u) | (((p >> 16 & 0xFF) * a >> 8) << 16) | (((p >> 8 & 0xFF) * a >> 8) << 8) |
               ((p & 0xFF) * a >> 8);
    });
}

int ImageFilter_InterpolatedAlpha(GRAPH_FILTER_JOB* job) {
    if (UseRenderer()) {
        return Graphics_DeviceFilter_InterpolateAlpha(job) < 0 ? -1 : 0;
    }
    return MapFresh(job, [](uint32_t p) {
        const uint32_t a = p >> 24;
        // Handled apart because alpha is the divisor below. A fully transparent pixel becomes 0 in
        // colour as well.
        if (a == 0) return 0u;
        // Undoes premultiplication: 100 at alpha 128 gives 199. A channel larger than its alpha
        // would pass 255, as 200 at alpha 128 gives 398, so the result is capped to stay within
        // its byte.
        auto channel = [a](uint32_t value) { return std::min<uint32_t>(255, value * 255 / a); };
        return (p & 0xFF000000u) | channel(p >> 16 & 0xFF) << 16 | channel(p >> 8 & 0xFF) << 8 | channel(p & 0xFF);
    });
}

// ---------------------------------------------------------------------------------------------
// Level

namespace {

// min(255, trunc((i / 255) ^ (1 / gamma) x 255)) for every input level.
void BuildGammaTable(float gamma, int* table) {
    for (int i = 0; i < 256; ++i) {
        // Gamma must be above 0, which ImageFilter_Level ensures. Gamma 2 lifts level 64 to 127,
        // while level 0 stays 0 and level 255 stays 255 for any valid gamma.
        const double value = std::pow(i / 255.0, 1.0 / gamma) * 255.0;
        table[i] = std::min(255, static_cast<int>(value));
    }
}

// The renderer's 256 x 1 gamma graph, made on first use and rebuilt for a new gamma.
void PrepareGammaGraph(float gamma) {
    // Both are references into the shared cache, so assignments here update it directly. The
    // second slot holds the bits of a float in an int, which is why it is read and written with
    // memcpy.
    int& graph = g_FilterDeviceCache[FILTER_CACHE_GAMMA_GRAPH];
    int& recorded = g_FilterDeviceCache[FILTER_CACHE_GAMMA_VALUE];
    bool created = false;
    if (graph < 0) {
        GRAPH_CREATE_SETTINGS settings{};
        GraphCreateSettings_Init(&settings, 32, 0, 0);
        graph = Graphics_CreateBlankGraph(&settings, 256, 1, 0, 0, 0, 0);
        if (graph < 0) {
            // The slot returns to the "no graph" value, so the next call tries to create it again.
            graph = -1;
            return;
        }
        // Registers the address of the cache slot itself with the handle. That address must
        // outlive the graph, which it does because the array is global.
        Handle_Entry_SetDeleteNotify(graph, &graph);
        // Marks the new graph as holding no gamma. If the build below fails, the next call finds
        // this value and tries again.
        std::memcpy(&recorded, &CACHE_INITIAL, sizeof recorded);
        created = true;
    }
    float recordedGamma = 0.0f;
    std::memcpy(&recordedGamma, &recorded, sizeof recordedGamma);
    if (!created && std::fabs(recordedGamma - gamma) <= 0.0001f) return;
    BaseImage image{};
    if (BaseImage_CreateXRGB8(256, 1, &image) != 0) return;
    int table[256];
    BuildGammaTable(gamma, table);
    auto* pixels = static_cast<uint8_t*>(image.pixels);
    // Writes the same level into the four bytes of a pixel, so the graph is a grey ramp that can
    // be looked up by level.
    for (int i = 0; i < 256; ++i) std::memset(pixels + i * 4, table[i], 4);
    Graphics_BuildGraphFromBitmaps(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graph);
    BaseImage_Release(&image);
    // Recorded only after the graph has been rebuilt. Storing it earlier would make a failed
    // attempt look finished.
    std::memcpy(&recorded, &gamma, sizeof recorded);
}

}  // namespace

int ImageFilter_Level(GRAPH_FILTER_JOB* job, float minimum, float maximum, float gamma, float outputMinimum,
                      float outputMaximum) {
    auto level = [](float value) { return std::clamp(value / 255.0f, 0.0f, 1.0f); };
    minimum = level(minimum);
    maximum = level(maximum);
    outputMinimum = level(outputMinimum);
    outputMaximum = level(outputMaximum);
    // The exponent is 1 / gamma, so zero and negative values must be kept out before a table is
    // built.
    if (gamma < 0.001f) gamma = 0.001f;
    // A reversed pair collapses to the maximum and does not invert the image. The software range
    // is then 0, which the step case below handles.
    if (minimum > maximum) minimum = maximum;
    if (outputMinimum > outputMaximum) outputMinimum = outputMaximum;
    if (UseRenderer()) {
        PrepareGammaGraph(gamma);
        return Graphics_DeviceFilter_Level(job, minimum, maximum, gamma, outputMinimum, outputMaximum) < 0 ? -1 : 0;
    }
    // The table is kept between calls because it depends on gamma alone. The input and output
    // limits are applied afterwards in `map`, so changing them does not rebuild it.
    if (std::fabs(g_Level.gamma - gamma) > 0.0001f) {
        BuildGammaTable(gamma, g_Level.table);
        g_Level.gamma = gamma;
    }
    const int lo = static_cast<int>(minimum * 255.0f);
    const int range = static_cast<int>(maximum * 255.0f) - lo;
    const int olo = static_cast<int>(outputMinimum * 255.0f);
    const int orange = static_cast<int>(outputMaximum * 255.0f) - olo;
    // The whole mapping of one channel value; an empty input range is a step at the minimum.
    uint8_t map[256];
    for (int x = 0; x < 256; ++x) {
        int value;
        if (range == 0) {
            value = x < lo ? g_Level.table[0] : g_Level.table[255];
        } else {
            // Spreads the input range over 256 steps. With lo 0 and range 255, x 128 gives index
            // 128, and x 255 gives 256, which is held at the last entry. Values below lo give a
            // negative index, as range is at most 255.
            const int i = ((x - lo) * 256) / range;
            value = i < 0 ? g_Level.table[0] : i > 255 ? g_Level.table[255] : g_Level.table[i];
        }
        // Scales into the output range in 1/256 steps: value 128 with olo 51 and orange 128 gives
        // (16384 + 13056) >> 8 = 115.
        map[x] = static_cast<uint8_t>((value * orange + (olo << 8)) >> 8);
    }
    // `map` is captured by reference, which works because MapFresh finishes before this function
    // returns. Alpha is passed through unchanged.
    return MapFresh(job, [&map](uint32_t p) {
        return (p & 0xFF000000u) | static_cast<uint32_t>(map[p >> 16 & 0xFF]) << 16 |
               static_cast<uint32_t>(map[p >> 8 & 0xFF]) << 8 | map[p & 0xFF];
    });
}

// ---------------------------------------------------------------------------------------------
// TwoColor, GradientMap

int ImageFilter_TwoColor(GRAPH_FILTER_JOB* job, float threshold, const FLOAT_COLOR* low, const FLOAT_COLOR* high) {
    if (!low || !high) return -1;
    if (UseRenderer()) {
        return Graphics_DeviceFilter_TwoColor(job, threshold, low, high) < 0 ? -1 : 0;
    }
    // The threshold is still on the 0..255 scale and is not clamped, so 128 becomes 524288 in
    // luminance units.
    const int32_t limit = static_cast<int32_t>(threshold * 4096.0f);
    const uint32_t lowColor = PackFloatColor(low), highColor = PackFloatColor(high);
    // A pixel exactly at the threshold takes the high colour. The source alpha is replaced by that
    // of the chosen colour.
    return MapFresh(job, [=](uint32_t p) { return FilterLuminance(p) < limit ? lowColor : highColor; });
}

int ImageFilter_GradientMap(GRAPH_FILTER_JOB* job, HANDLE_ID gradient, int reverse) {
    if (UseRenderer()) {
        return Graphics_DeviceFilter_GradientMap(job, gradient, reverse) < 0 ? -1 : 0;
    }
    int width = 0, height = 0;
    if (QueryGraphSize(gradient, &width, &height) != 0) return -1;
    BaseImage image{};
    // With no rectangle given the whole gradient graph is read, and `image` must be released on
    // each path after this.
    if (ImageFilter_ReadGraphPixels(gradient, &image, nullptr) != 0) return -1;
    uint32_t table[256];
    const auto* row = static_cast<const uint8_t*>(image.pixels);
    for (int i = 0; i < 256; ++i) {
        const int entry = reverse ? 255 - i : i;
        // Only the top row is sampled. The column is entry * width / 256, so with width 16 entry
        // 255 reads column 15, and the index stays below the width. The multiplication must come
        // before the division, or each column would be 0.
        table[i] = MemImg_Load32(row + static_cast<ptrdiff_t>(entry) * width / 256 * 4);
    }
    BaseImage_Release(&image);
    // Dropping the 12 fraction bits turns the luminance into a table index from 0 to 255. The
    // table holds whole ARGB values, so alpha comes from the gradient and not from the source.
    return MapFresh(job, [&table](uint32_t p) { return table[FilterLuminance(p) >> 12]; });
}

}  // namespace Kovra
