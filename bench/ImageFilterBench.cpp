// Image filters on a 640 x 480 graph under the software renderer: the Gaussian blur at strengths
// 100 and 800 against two 1-D pixman convolutions with the engine's weights and against pixman's
// separable Gaussian convolution (which pixman evaluates as a full 2-D kernel), Mono and HSB, and the multiply
// blend against pixman's MULTIPLY composite. Each engine filter is first checked against its
// kernel run directly on the same pixels.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/ImageFilter/ImageFilterKernels.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

// Times the engine's image filters on noise pictures and sets the blur and the multiply blend
// against pixman doing comparable work. An engine benchmark starts the engine, runs its filter
// once on a fresh graph and compares the pixels read back with those of the filter kernel called
// directly, and times the filter only if they are equal. The pixman benchmarks work on plain pixel
// vectors and need no engine. Noise makes the input from a seed, so benchmarks that share a seed
// share a picture. In the timed engine loops the graph is filtered in place, so from the second
// iteration on the input is the previous result.
constexpr int W = 640, H = 480;

// A linear congruential generator in wrapping 32-bit arithmetic, so a seed gives the same picture
// on every call. The low bits of such a generator repeat after short periods; the shift and XOR
// mix higher bits into them. All four channels vary, alpha included.
std::vector<uint32_t> Noise(uint32_t seed) {
    std::vector<uint32_t> pixels(W * H);
    for (uint32_t& p : pixels) {
        seed = seed * 1664525u + 1013904223u;
        p = seed ^ (seed >> 13);
    }
    return pixels;
}

// A 640 x 480 graph with alpha holding the pixels; -1 when it cannot be made.
HANDLE_ID MakeGraph(const std::vector<uint32_t>& pixels) {
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_InitFromState(&settings);
    settings.alpha = 1;
    const HANDLE_ID graph = Graphics_CreateBlankGraph(&settings, W, H, 0, 0, 0, 0);
    BaseImage image{};
    if (graph < 0 || BaseImage_CreateARGB8(W, H, &image) != 0) return -1;
    // Copied as one block, which relies on the image's rows lying W * 4 bytes apart with no
    // padding.
    std::memcpy(image.pixels, pixels.data(), pixels.size() * 4);
    const win::RECT whole{0, 0, W, H};
    const int result = Graphics_TransferBaseImageToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    BaseImage_Release(&image);
    return result == 0 ? graph : -1;
}

// Returns an empty vector when the graph cannot be read. Checked compares it with W * H expected
// pixels, so a failed read counts as a difference.
std::vector<uint32_t> ReadGraph(HANDLE_ID graph) {
    BaseImage image{};
    if (ImageFilter_ReadGraphPixels(graph, &image, nullptr) != 0) return {};
    std::vector<uint32_t> pixels(W * H);
    std::memcpy(pixels.data(), image.pixels, pixels.size() * 4);
    BaseImage_Release(&image);
    return pixels;
}

// Wraps the vector's memory without copying it. The vector keeps ownership, so it must outlive the
// image and must not be resized, and the image must not go to BaseImage_Release.
BaseImage View(std::vector<uint32_t>& pixels) {
    BaseImage image{};
    PixelFormat_SetARGB8(&image.format);
    image.width = W;
    image.height = H;
    image.pitch = W * 4;
    image.pixels = pixels.data();
    return image;
}

// The Gaussian filter's 16.16 weights for pixel width 16.
void GaussWeights(float strength, int32_t* k) {
    // Weight j stands on both sides of the centre, so all but w[0] count twice in the total. With
    // strength 1.0 the total is about 2.5066, which gives k = 26145, 15857, 3538, 290, 8 and then
    // zeros. Truncation leaves the sum, 26145 + 2 * 19693 = 65531, just under 65536, so the
    // weights do not brighten the picture.
    float w[8], total = 0;
    for (int j = 0; j < 8; ++j) {
        w[j] = std::exp(-0.5f * static_cast<float>(j * j) / strength);
        total += j == 0 ? w[j] : 2.0f * w[j];
    }
    for (int j = 0; j < 8; ++j) k[j] = static_cast<int32_t>(w[j] / total * 65536.0f);
}

// The graph's pixels after one filter call, and what the kernel makes of the same pixels.
template <typename Call, typename Reference>
bool Checked(const std::vector<uint32_t>& input, Call call, Reference reference) {
    // The filter changes its graph in place, so the result is read from the same graph. The kernel
    // gets its own copy of the input, because View needs pixels it may write to. The comparison is
    // exact: one differing bit in one pixel fails it.
    const HANDLE_ID graph = MakeGraph(input);
    if (graph < 0 || call(graph) != 0) return false;
    const std::vector<uint32_t> result = ReadGraph(graph);
    ReleaseGraph(graph);
    std::vector<uint32_t> in = input, expected(W * H);
    BaseImage source = View(in), output = View(expected);
    reference(&source, &output);
    return result == expected;
}

void BM_ImageFilter_Gauss(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const int strength = static_cast<int>(state.range(0));
    const std::vector<uint32_t> input = Noise(1);
    const bool same = Checked(
        input, [&](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_GAUSS, 16, strength); },
        [&](BaseImage* s, BaseImage* o) {
            int32_t k[8];
            // The filter takes the strength in hundredths and the weights take it as a fraction:
            // 100 becomes 1.0 and 800 becomes 8.0.
            GaussWeights(strength / 100.0f, k);
            std::vector<uint32_t> temporary(W * H);
            BaseImage t = View(temporary);
            FilterKernel_Gauss(s, &t, o, W, H, k, 8);
        });
    if (!same) return state.SkipWithError("the filter differs from its kernel");
    const HANDLE_ID graph = MakeGraph(input);
    for (auto _ : state) ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 16, strength);
    ReleaseGraph(graph);
    // The count is in pixels. The iteration count is 64 bits wide and stands first, so the whole
    // product is computed in 64 bits.
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_ImageFilter_Gauss)->Arg(100)->Arg(800)->Unit(benchmark::kMicrosecond);

// pixman's separable Gaussian convolution at unit scale (strength 100) or widened by sqrt(8).
void BM_Pixman_GaussConvolution(benchmark::State& state) {
    std::vector<uint32_t> input = Noise(1), output(W * H);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, input.data(), W * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, output.data(), W * 4);
    // In exp(-j * j / (2 * s)) the width grows with the square root of s. Strength 800 means s =
    // 8, so the kernel is widened by sqrt(8), about 2.83, and not by 8.
    const double scale = state.range(0) == 100 ? 1.0 : std::sqrt(8.0);
    int count = 0;
    // Impulse reconstruction leaves the Gaussian as the only kernel that shapes the result. Zero
    // subsample bits give a single phase per axis, enough here because source and destination
    // pixels line up.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(scale), pixman_double_to_fixed(scale), PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_GAUSSIAN, PIXMAN_KERNEL_GAUSSIAN, 0, 0);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
        benchmark::DoNotOptimize(output.data());
    }
    // pixman allocates the parameters with malloc and leaves them to the caller. The image keeps
    // its own copy.
    free(params);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_Pixman_GaussConvolution)->Arg(100)->Arg(800)->Unit(benchmark::kMicrosecond);

// The peer of the engine's own work: two 1-D pixman convolutions (horizontal into a temporary,
// then vertical) with the engine's 29 taps (K0 at the centre, K_k / 2 at 2k - 1 and 2k either
// side), edges repeated as the engine repeats them. pixman rounds each sum where the engine
// truncates, so the picture is checked within 2 per channel of the engine kernel's.
std::vector<pixman_fixed_t> PixmanGaussPass(const int32_t* k, int n, bool horizontal) {
    // For n = 8 this gives 29 taps reaching 14 pixels to either side. pixman expects the kernel's
    // width and height in fixed point ahead of the values, hence the two extra elements. A pass is
    // 29 x 1 or 1 x 29.
    const int taps = 4 * (n - 1) + 1, reach = 2 * (n - 1);
    std::vector<pixman_fixed_t> params(2 + static_cast<size_t>(taps));
    params[0] = pixman_int_to_fixed(horizontal ? taps : 1);
    params[1] = pixman_int_to_fixed(horizontal ? 1 : taps);
    for (int t = -reach; t <= reach; ++t) {
        // Maps distances 1 and 2 to weight 1, 3 and 4 to weight 2, and so on up to 13 and 14 to
        // weight 7, the last one in k.
        const int j = (std::abs(t) + 1) / 2;
        // The weights are already 16.16, the format of pixman_fixed_t, so they go in unconverted.
        // Halving drops the last bit of an odd weight: 15857 becomes 7928 on each of its two taps.
        params[2 + static_cast<size_t>(t + reach)] = t == 0 ? k[0] : k[j] / 2;
    }
    return params;
}

void BM_Pixman_GaussTwoPasses(benchmark::State& state) {
    const int strength = static_cast<int>(state.range(0));
    int32_t k[8];
    GaussWeights(strength / 100.0f, k);
    std::vector<uint32_t> input = Noise(1), temporary(W * H), output(W * H);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, input.data(), W * 4);
    pixman_image_t* tmp = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, temporary.data(), W * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, output.data(), W * 4);
    const std::vector<pixman_fixed_t> across = PixmanGaussPass(k, 8, true), down = PixmanGaussPass(k, 8, false);
    // The filter belongs to the image being read, so the horizontal kernel sits on src and the
    // vertical one on tmp. tmp is the target of the first pass and the source of the second.
    pixman_image_set_filter(src, PIXMAN_FILTER_CONVOLUTION, across.data(), static_cast<int>(across.size()));
    pixman_image_set_filter(tmp, PIXMAN_FILTER_CONVOLUTION, down.data(), static_cast<int>(down.size()));
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_set_repeat(tmp, PIXMAN_REPEAT_PAD);
    auto blur = [&] {
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, tmp, 0, 0, 0, 0, 0, 0, W, H);
        pixman_image_composite32(PIXMAN_OP_SRC, tmp, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
    };
    // Fills output once before the timing, so that the check below has a picture to compare.
    blur();
    {
        std::vector<uint32_t> in = input, expected(W * H), scratch(W * H);
        BaseImage s = View(in), t = View(scratch), o = View(expected);
        FilterKernel_Gauss(&s, &t, &o, W, H, k, 8);
        // The break leaves only the channel loop; the error flag in this condition ends the pixel
        // loop. There is no early return, so the images are still released below.
        for (size_t i = 0; i < expected.size() && !state.error_occurred(); ++i)
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(static_cast<int>(expected[i] >> shift & 0xFF) - static_cast<int>(output[i] >> shift & 0xFF)) > 2) {
                    state.SkipWithError("pixman's two passes differ from the engine's kernel");
                    break;
                }
    }
    for (auto _ : state) {
        blur();
        benchmark::DoNotOptimize(output.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(tmp);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_Pixman_GaussTwoPasses)->Arg(100)->Arg(800)->Unit(benchmark::kMicrosecond);

void BM_ImageFilter_Mono(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const std::vector<uint32_t> input = Noise(2);
    const bool same = Checked(
        input, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_MONO, 0, 0); },
        [](BaseImage* s, BaseImage* o) { FilterKernel_Mono(s, o, W, H, 0, 0, 0); });
    if (!same) return state.SkipWithError("the filter differs from its kernel");
    const HANDLE_ID graph = MakeGraph(input);
    for (auto _ : state) ApplyImageFilter(graph, IMAGE_FILTER_MONO, 0, 0);
    ReleaseGraph(graph);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_ImageFilter_Mono)->Unit(benchmark::kMicrosecond);

// The filter takes the hue shift in degrees and the kernel in 256ths of a sixth of the circle: 384
// / 256 = 1.5 sixths, which is 90 degrees.
void BM_ImageFilter_Hsb(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const std::vector<uint32_t> input = Noise(3);
    // Hue shift 90 degrees: e = trunc(0.25 x 6 x 256) = 384, saturation and brightness kept.
    const bool same = Checked(
        input, [](HANDLE_ID g) { return ApplyImageFilter(g, IMAGE_FILTER_HSB, 0, 90, 0, 0); },
        [](BaseImage* s, BaseImage* o) { FilterKernel_Hsb(s, o, W, H, FILTER_HSB_PARAMS{0, 384, 256, 0}); });
    if (!same) return state.SkipWithError("the filter differs from its kernel");
    const HANDLE_ID graph = MakeGraph(input);
    for (auto _ : state) ApplyImageFilter(graph, IMAGE_FILTER_HSB, 0, 90, 0, 0);
    ReleaseGraph(graph);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_ImageFilter_Hsb)->Unit(benchmark::kMicrosecond);

void BM_ImageFilter_MultiplyBlend(benchmark::State& state) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    const std::vector<uint32_t> input = Noise(4);
    // Not const, because View needs writable pixels. The kernel reads this vector while the filter
    // reads the graph made from it, so both blend with the same picture.
    std::vector<uint32_t> blendPixels = Noise(5);
    const HANDLE_ID blend = MakeGraph(blendPixels);
    const bool same = Checked(
        input,
        [&](HANDLE_ID g) { return ImageFilter_Run(1, g, blend, g, 255, FILTER_BLEND_MULTIPLE, 0, 0, W, H, 0, 0, 0, 0, 0); },
        [&](BaseImage* s, BaseImage* o) {
            const BaseImage b = View(blendPixels);
            FilterKernel_Blend(FILTER_BLEND_MULTIPLE, s, &b, o, W, H, 256);
        });
    if (!same) return state.SkipWithError("the blend differs from its kernel");
    const HANDLE_ID graph = MakeGraph(input);
    // The graph is both source and target, while the blend graph is only read and serves all
    // iterations. The call passes 255 where the kernel above is given 256; the check holds the two
    // to the same pixels.
    for (auto _ : state) ImageFilter_Run(1, graph, blend, graph, 255, FILTER_BLEND_MULTIPLE, 0, 0, W, H, 0, 0, 0, 0, 0);
    ReleaseGraph(graph);
    ReleaseGraph(blend);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_ImageFilter_MultiplyBlend)->Unit(benchmark::kMicrosecond);

void BM_Pixman_Multiply(benchmark::State& state) {
    // The seeds mirror the engine's benchmark: 5 is the picture blended in and 4 the one it is
    // blended onto. The destination is likewise multiplied again in each iteration.
    std::vector<uint32_t> source = Noise(5), destination = Noise(4);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, source.data(), W * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, destination.data(), W * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_MULTIPLY, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
        benchmark::DoNotOptimize(destination.data());
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_Pixman_Multiply)->Unit(benchmark::kMicrosecond);

}  // namespace

// The strings must match the registered benchmark names, including the /100 or /800 that Arg
// appends. The Gauss rows name two peers, separated by a comma.
KOVRA_REPORT_ROW("Gauss filter 640 x 480, strength 100", "BM_ImageFilter_Gauss/100",
                 "BM_Pixman_GaussTwoPasses/100,BM_Pixman_GaussConvolution/100", 1.5);
KOVRA_REPORT_ROW("Gauss filter 640 x 480, strength 800", "BM_ImageFilter_Gauss/800",
                 "BM_Pixman_GaussTwoPasses/800,BM_Pixman_GaussConvolution/800", 1.5);
KOVRA_REPORT_ROW("Multiply blend 640 x 480", "BM_ImageFilter_MultiplyBlend", "BM_Pixman_Multiply", 1.5);
