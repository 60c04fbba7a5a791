/*
 * Builds graphs from seeded noise, runs a filter on them through the device, and times it only
 * after its pixels have matched the software result. FilterLoop leads the way: it makes the noise,
 * has FilterAgrees compare both roads, then repeats the filter on one graph. The comparison
 * changes the caller's backend table and g_Graphics for a while, so the renderer must already be
 * standing with its shaders switched on. The blend's second picture outlives single calls in
 * g_Blend and has to be released before that renderer goes.
 */
#include "ImageFilterGpuBench.h"

#include "Kovra.h"
#include "Main/BaseImage/BaseImage.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/ImageFilter/ImageFilter.h"

#include <cstdlib>
#include <cstring>

using namespace Kovra;

namespace bench {

namespace {

constexpr int W = kFilterW, H = kFilterH;

// Copies row by row because the image's pitch may exceed W * 4. A failed read gives an empty
// vector, which FilterAgrees counts as a mismatch.
std::vector<uint32_t> ReadGraph(HANDLE_ID graph) {
    BaseImage image{};
    if (ImageFilter_ReadGraphPixels(graph, &image, nullptr) != 0) return {};
    std::vector<uint32_t> pixels(W * H);
    for (int y = 0; y < H; ++y)
        std::memcpy(pixels.data() + y * W, static_cast<const uint8_t*>(image.pixels) + y * image.pitch, W * 4);
    BaseImage_Release(&image);
    return pixels;
}

// Waits for the device: one pixel of the graph read back.
void Finish(HANDLE_ID graph) {
    BaseImage image{};
    const win::RECT one{0, 0, 1, 1};
    if (ImageFilter_ReadGraphPixels(graph, &image, &one) == 0) BaseImage_Release(&image);
}

HANDLE_ID g_Blend = -1;

}  // namespace

std::vector<uint32_t> FilterNoise(uint32_t seed) {
    std::vector<uint32_t> pixels(W * H);
    for (uint32_t& p : pixels) {
        // The state wraps modulo 2^32. Its lowest bit merely alternates, since multiplier and
        // increment are both odd, so the shifted xor mixes higher bits into the output while the
        // state itself goes on unmixed.
        seed = seed * 1664525u + 1013904223u;
        p = seed ^ (seed >> 13);
    }
    return pixels;
}

HANDLE_ID FilterGraph(const std::vector<uint32_t>& pixels) {
    const HANDLE_ID graph = CreateDrawableGraph(W, H, 1);
    BaseImage image{};
    if (graph < 0 || BaseImage_CreateARGB8(W, H, &image) != 0) return -1;
    std::memcpy(image.pixels, pixels.data(), pixels.size() * 4);
    const win::RECT whole{0, 0, W, H};
    const int result = Graphics_TransferBaseImageToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    BaseImage_Release(&image);
    return result == 0 ? graph : -1;
}

bool FilterAgrees(GRAPHICS_BACKEND& backend, const std::vector<uint32_t>& input, const FilterCall& call,
                  int tolerance) {
    const HANDLE_ID graph = FilterGraph(input);
    if (graph < 0 || call(graph) != 0) return false;
    const std::vector<uint32_t> device = ReadGraph(graph);
    // The reference: the software bodies in one pass, with the renderer's pass plan answered here.
    const GRAPHICS_BACKEND kept = backend;
    backend.DeviceFilter_Begin = [](GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) {
        job->passCount = 1;
        job->workTarget = 0;
        return 0;
    };
    backend.DeviceFilter_PreparePass = [](GRAPH_FILTER_JOB*, HANDLE_ID*, HANDLE_ID*) { return 0; };
    backend.DeviceFilter_CopyResult = [](GRAPH_FILTER_JOB*, HANDLE_ID, int) { return 0; };
    g_Graphics.programmableShaders = 0;
    const HANDLE_ID reference = FilterGraph(input);
    const bool ran = reference >= 0 && call(reference) == 0;
    // Set to 1 outright, not to a saved value, so callers must come in with shaders on.
    g_Graphics.programmableShaders = 1;
    backend = kept;
    const std::vector<uint32_t> software = ran ? ReadGraph(reference) : std::vector<uint32_t>{};
    ReleaseGraph(graph);
    if (reference >= 0) ReleaseGraph(reference);
    // Two failed reads would have equal sizes, hence the separate test for empty.
    if (device.size() != software.size() || device.empty()) return false;
    for (size_t i = 0; i < device.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>(device[i] >> shift & 0xFF) - static_cast<int>(software[i] >> shift & 0xFF)) >
                tolerance)
                return false;
    return true;
}

void FilterLoop(benchmark::State& state, GRAPHICS_BACKEND& backend, uint32_t seed, int tolerance,
                const FilterCall& call) {
    const std::vector<uint32_t> input = FilterNoise(seed);
    if (!FilterAgrees(backend, input, call, tolerance))
        return state.SkipWithError("the device differs from the software filter");
    const HANDLE_ID graph = FilterGraph(input);
    for (auto _ : state) {
        call(graph);
        // Without the read-back, an iteration could end with its drawing still queued and untimed.
        Finish(graph);
    }
    ReleaseGraph(graph);
    state.SetItemsProcessed(state.iterations() * W * H);
}

int FilterMultiplyBlend(HANDLE_ID graph) {
    // The lookup also catches a handle whose graph is gone, not just the initial -1.
    if (!Graphics_GetGraphEntry(g_Blend, 0)) g_Blend = FilterGraph(FilterNoise(5));
    return ImageFilter_Run(1, graph, g_Blend, graph, 255, FILTER_BLEND_MULTIPLE, 0, 0, W, H, 0, 0, 0, 0, 0);
}

void ReleaseFilterBlendGraph() {
    if (g_Blend >= 0) ReleaseGraph(g_Blend);
    g_Blend = -1;
}

}  // namespace bench
