// What the GPU renderers' image-filter benchmarks share: a 640 x 480 noise graph, its read-back,
// the check of a device filter against the software filter on the same pixels, and the timed loop,
// each run on the renderer the benchmark switches the graphics core to.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace bench {

constexpr int kFilterW = 640, kFilterH = 480;

using FilterCall = std::function<int(Kovra::HANDLE_ID)>;

std::vector<uint32_t> FilterNoise(uint32_t seed);
Kovra::HANDLE_ID FilterGraph(const std::vector<uint32_t>& pixels);

// The filter on the device (through `backend`) and in software from the same pixels agree within
// `tolerance` per channel.
bool FilterAgrees(Kovra::GRAPHICS_BACKEND& backend, const std::vector<uint32_t>& input, const FilterCall& call,
                  int tolerance);

// Runs `call` on a noise graph of `seed` until the device has finished, every iteration, once the
// device's result has been checked against the software filter.
void FilterLoop(benchmark::State& state, Kovra::GRAPHICS_BACKEND& backend, uint32_t seed, int tolerance,
                const FilterCall& call);

// The multiply blend of a graph with a second noise graph, made on first use by the renderer
// standing then; `ReleaseFilterBlendGraph` lets it go with that renderer.
int FilterMultiplyBlend(Kovra::HANDLE_ID graph);
void ReleaseFilterBlendGraph();

}  // namespace bench
