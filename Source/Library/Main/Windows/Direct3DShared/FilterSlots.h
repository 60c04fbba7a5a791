// The filter shader slots that both GPU renderers keep in the filter core's device cache, and the
// channel mix's choice of shader, which depends on no device.
#pragma once

#include "Main/ImageFilter/ImageFilter.h"

namespace Kovra {

// Shader slots inside g_FilterDeviceCache (one renderer is active at a time). Each holds a
// "Shader" handle or -1.
constexpr int FILTER_SLOT_GAUSS = 0;        // 3, by width 8, 16, 32
constexpr int FILTER_SLOT_BRIGHTCLIP = 3;   // 4: less, fill less, greater, fill greater
constexpr int FILTER_SLOT_DOWNSCALE = 7;    // 3, by divisor 2, 4, 8
constexpr int FILTER_SLOT_HSB = 10;         // 3, by kind
constexpr int FILTER_SLOT_MONO = 13;
constexpr int FILTER_SLOT_INVERT = 14;
constexpr int FILTER_SLOT_LEVEL = 15;
constexpr int FILTER_SLOT_TWOCOLOR = 16;
constexpr int FILTER_SLOT_PREMULTIPLY = 17;
constexpr int FILTER_SLOT_INTERPOLATE = 18;
constexpr int FILTER_SLOT_GRADIENT = 19;    // 2: normal, reversed
constexpr int FILTER_SLOT_BLEND = 21;       // 18, by mode (1 unused)
constexpr int FILTER_SLOT_MIX_BASE = 39;
constexpr int FILTER_SLOT_MIX_KEEP = 40;    // 4: source RGB, alpha from the second texture's channel
constexpr int FILTER_SLOT_MIX_SPREAD = 44;  // 12: one source channel over RGB (3) x alpha channel (4)
constexpr int FILTER_SLOT_MIX_SET = 56;     // 256, ((r x 4 + g) x 4 + b) x 4 + a
static_assert(FILTER_SLOT_MIX_SET + 256 == FILTER_CACHE_GAMMA_GRAPH);

// The channel mix's shader choice, without drawing: the slot, and the archive name (empty for the
// 256-shader set); the selectors come back adjusted and `swap` says whether source and blend
// graph trade places. -1 for a selector outside 0..7.
int GraphFilter_D3D11_ChooseChannelMix(int selectors[4], int* slot, char* name, int nameSize, int* swap);

}  // namespace Kovra
