// Every image filter type and blend mode as one table, run on a hardware renderer's graphs and
// compared with the software bodies on the same graphs: the renderer's filter slots are set
// aside for the reference run, so the core hands each body to the software (one pass straight
// into the destination). A renderer's GPU test starts its device, makes the fixture graphs and
// calls ExpectFilterCaseMatchesSoftware for each case.
#pragma once

#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/ImageFilter/ImageFilter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kovra_test {

constexpr int kFilterW = 64, kFilterH = 48, kGradientW = 100;

// The 64 x 48 fixture: ramps in every channel, alpha 0 in one column, 255 in one row.
inline uint32_t FilterSourcePixel(int x, int y) {
    const int r = (x * 4 + y) & 0xFF, g = (y * 5 + x * 2) & 0xFF, b = ((x ^ y) * 7) & 0xFF;
    const int a = x == 3 ? 0 : y == 5 ? 255 : (x * 9 + y * 3 + 17) & 0xFF;
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}
inline uint32_t FilterBlendPixel(int x, int y) {
    const int r = (255 - x * 3) & 0xFF, g = (x * y) & 0xFF, b = (y * 11) & 0xFF;
    const int a = y == 7 ? 0 : (x * 5 + y * 13 + 40) & 0xFF;
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
           static_cast<uint32_t>(b);
}
inline uint32_t FilterGradientPixel(int x, int) {
    return 0xFF000000u | static_cast<uint32_t>(x * 2) << 16 | static_cast<uint32_t>(255 - x * 2) << 8 |
           static_cast<uint32_t>((x * 37) & 0xFF);
}

// The graphs a case works on: the source (also the in-place destination), a second graph for
// the blends and moved results, and the gradient.
struct FilterGraphs {
    Kovra::HANDLE_ID source = -1, other = -1, blend = -1, gradient = -1;
};

struct FilterCase {
    const char* name;
    int tolerance;  // per channel
    // Runs the filter; the graph to compare afterwards comes back in `result`.
    int (*run)(const FilterGraphs& g, Kovra::HANDLE_ID* result);
};

#define KV_FILTER(type, ...)                                                                                    \
    [](const FilterGraphs& g, Kovra::HANDLE_ID* result) {                                                       \
        *result = g.source;                                                                                     \
        return Kovra::ImageFilter_Run(0, g.source, -1, g.source, 0, type, 0, 0, kFilterW, kFilterH, 0, 0, 0, 0, \
                                      0 __VA_OPT__(, ) __VA_ARGS__);                                            \
    }
#define KV_BLEND(mode, ...)                                                                                          \
    [](const FilterGraphs& g, Kovra::HANDLE_ID* result) {                                                            \
        *result = g.source;                                                                                          \
        return Kovra::ImageFilter_Run(1, g.source, g.blend, g.source, 200, mode, 0, 0, kFilterW, kFilterH, 0, 0, 0, \
                                      0, 0 __VA_OPT__(, ) __VA_ARGS__);                                              \
    }

inline const std::vector<FilterCase>& FilterCases() {
    static const std::vector<FilterCase> cases = {
        {"Mono", 1, KV_FILTER(0, 20, -30)},
        {"Gauss8", 2, KV_FILTER(1, 8, 100)},
        {"Gauss16", 2, KV_FILTER(1, 16, 800)},
        {"Gauss32", 2, KV_FILTER(1, 32, 2000)},
        // The top 16 rows only, after the whole-graph cases: part of the work texture's rows
        // below the band still hold an earlier filter's texels, which the band's vertical pass
        // must not take in.
        {"Gauss32Band", 2,
         [](const FilterGraphs& g, Kovra::HANDLE_ID* result) {
             *result = g.source;
             return Kovra::ImageFilter_Run(0, g.source, -1, g.source, 0, 1, 0, 0, kFilterW, 16, 0, 0, 0, 0, 0, 32, 2000);
         }},
        {"DownScale2", 1, KV_FILTER(2, 2)},
        {"DownScale8", 1, KV_FILTER(2, 8)},
        // A 64 x 48 rectangle into another graph at (5, 7): a 16 x 12 result there.
        {"DownScale4Moved", 1,
         [](const FilterGraphs& g, Kovra::HANDLE_ID* result) {
             *result = g.other;
             return Kovra::ImageFilter_Run(0, g.source, -1, g.other, 0, 2, 0, 0, kFilterW, kFilterH, 0, 0, 0, 5, 7, 4);
         }},
        {"BrightClipLess", 1, KV_FILTER(3, 2, 100, 0)},
        {"BrightClipGreaterMoved", 1,
         [](const FilterGraphs& g, Kovra::HANDLE_ID* result) {
             *result = g.other;
             return Kovra::ImageFilter_Run(0, g.source, -1, g.other, 0, 3, 0, 0, 40, 30, 0, 0, 0, 9, 4, 5, 90, 0);
         }},
        {"BrightClipFillLess", 1, KV_FILTER(3, 2, 140, 1, 0x00FF8040u, 200)},
        {"BrightClipFillGreater", 1, KV_FILTER(3, 5, 128, 1, 0x00204060u, 255)},
        {"HsbShift", 2, KV_FILTER(4, 0, 90, 40, 20)},
        {"HsbLock", 2, KV_FILTER(4, 1, 200, -50, -30)},
        {"Invert", 1, KV_FILTER(5)},
        {"Level", 1, KV_FILTER(6, 20, 230, 150, 10, 240)},
        {"TwoColor", 1, KV_FILTER(7, 120, 0x00102030u, 255, 0x00F0E0D0u, 128)},
        {"GradientMap", 1,
         [](const FilterGraphs& g, Kovra::HANDLE_ID* result) {
             *result = g.source;
             return Kovra::ImageFilter_Run(0, g.source, -1, g.source, 0, 8, 0, 0, kFilterW, kFilterH, 0, 0, 0, 0, 0,
                                           g.gradient, 0);
         }},
        {"GradientMapReversed", 1,
         [](const FilterGraphs& g, Kovra::HANDLE_ID* result) {
             *result = g.source;
             return Kovra::ImageFilter_Run(0, g.source, -1, g.source, 0, 8, 0, 0, kFilterW, kFilterH, 0, 0, 0, 0, 0,
                                           g.gradient, 1);
         }},
        {"PremultipliedAlpha", 1, KV_FILTER(9)},
        {"InterpolatedAlpha", 1, KV_FILTER(10)},
        {"BlendNormal", 1, KV_BLEND(0)},
        {"BlendMultiple", 1, KV_BLEND(2)},
        {"BlendDifference", 1, KV_BLEND(3)},
        {"BlendAdd", 1, KV_BLEND(4)},
        {"BlendScreen", 1, KV_BLEND(5)},
        {"BlendOverlay", 1, KV_BLEND(6)},
        {"BlendDodge", 1, KV_BLEND(7)},
        {"BlendBurn", 1, KV_BLEND(8)},
        {"BlendDarken", 1, KV_BLEND(9)},
        {"BlendLighten", 1, KV_BLEND(10)},
        {"BlendSoftLight", 1, KV_BLEND(11)},
        {"BlendHardLight", 1, KV_BLEND(12)},
        {"BlendExclusion", 1, KV_BLEND(13)},
        {"BlendNormalAlphaCh", 1, KV_BLEND(14)},
        {"BlendAddAlphaCh", 1, KV_BLEND(15)},
        {"BlendMultipleAOnly", 1, KV_BLEND(16)},
        {"BlendPmaMultipleAOnly", 1, KV_BLEND(17)},
        // The channel mix through the 256-shader set, the named variants and the general one.
        {"MixSet", 1, KV_BLEND(1, 2, 0, 3, 1)},
        {"MixSetSwapped", 1, KV_BLEND(1, 5, 6, 7, 4)},
        {"MixSpreadSwapped", 1, KV_BLEND(1, 4, 4, 4, 0)},
        {"MixKeep", 1, KV_BLEND(1, 0, 1, 2, 7)},
        {"MixBase", 1, KV_BLEND(1, 1, 3, 0, 6)},
    };
    return cases;
}
#undef KV_FILTER
#undef KV_BLEND

// A graph's pixels as ARGB words.
inline std::vector<uint32_t> FilterGraphPixels(Kovra::HANDLE_ID graph) {
    Kovra::BaseImage image{};
    std::vector<uint32_t> pixels;
    if (Kovra::ImageFilter_ReadGraphPixels(graph, &image, nullptr) != 0) return pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) pixels.push_back(Kovra::BaseImage_GetPixelARGB(&image, x, y));
    Kovra::BaseImage_Release(&image);
    return pixels;
}

// Writes `pixel(x, y)` over a graph of the given size.
inline void FillFilterGraph(Kovra::HANDLE_ID graph, int width, int height, uint32_t (*pixel)(int, int)) {
    Kovra::BaseImage image{};
    ASSERT_EQ(Kovra::BaseImage_CreateARGB8(width, height, &image), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixel(x, y);
            Kovra::BaseImage_SetPixelRGBA(&image, x, y, p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF, p >> 24);
        }
    const win::RECT whole{0, 0, width, height};
    EXPECT_GE(Kovra::Graphics_TransferBaseImageToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0), 0);
    Kovra::BaseImage_Release(&image);
}

// The fixture graphs back at their start.
inline void ResetFilterGraphs(const FilterGraphs& g) {
    FillFilterGraph(g.source, kFilterW, kFilterH, FilterSourcePixel);
    FillFilterGraph(g.other, kFilterW, kFilterH, FilterBlendPixel);
    FillFilterGraph(g.blend, kFilterW, kFilterH, FilterBlendPixel);
    FillFilterGraph(g.gradient, kGradientW, 1, FilterGradientPixel);
}

// Runs the case on the renderer and then in software from the same start, and expects every
// channel of the result within the case's tolerance; the first difference is reported.
inline void ExpectFilterCaseMatchesSoftware(const FilterCase& c, const FilterGraphs& g) {
    using namespace Kovra;
    SCOPED_TRACE(c.name);
    ResetFilterGraphs(g);
    HANDLE_ID result = -1;
    ASSERT_EQ(c.run(g, &result), 0);
    const std::vector<uint32_t> device = FilterGraphPixels(result);

    // The reference: the same call with the filter slots answering as the software renderer's.
    GRAPHICS_BACKEND* backend =
        g_Graphics.rendererChoice == GRAPHICS_API_D3D9 ? &g_GraphicsBackendD3D9 : &g_GraphicsBackendD3D11;
    const GRAPHICS_BACKEND saved = *backend;
    backend->DeviceFilter_Begin = [](GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) {
        job->passCount = 1;
        job->workTarget = 0;
        return 0;
    };
    backend->DeviceFilter_PreparePass = [](GRAPH_FILTER_JOB*, HANDLE_ID*, HANDLE_ID*) { return 0; };
    backend->DeviceFilter_CopyResult = [](GRAPH_FILTER_JOB*, HANDLE_ID, int) { return 0; };
    const int programmable = g_Graphics.programmableShaders;
    g_Graphics.programmableShaders = 0;
    ResetFilterGraphs(g);
    const int softwareResult = c.run(g, &result);
    g_Graphics.programmableShaders = programmable;
    *backend = saved;
    ASSERT_EQ(softwareResult, 0);
    const std::vector<uint32_t> software = FilterGraphPixels(result);

    ASSERT_EQ(device.size(), software.size());
    ASSERT_FALSE(device.empty());
    int differing = 0;
    std::string first;
    for (size_t i = 0; i < device.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>(device[i] >> shift & 0xFF), s = static_cast<int>(software[i] >> shift & 0xFF);
            if (std::abs(d - s) <= c.tolerance) continue;
            if (differing++ == 0) {
                char text[128];
                std::snprintf(text, sizeof text, "pixel (%zu, %zu) shift %d: device %08X, software %08X",
                              i % kFilterW, i / kFilterW, shift, device[i], software[i]);
                first = text;
            }
        }
    EXPECT_EQ(differing, 0) << first;
}

}  // namespace kovra_test
