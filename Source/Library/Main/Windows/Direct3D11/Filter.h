// The Direct3D 11 renderer's image filters and blends: the pass plan, the pass targets with the
// power-of-two work textures, gathering of multi-piece sources, one textured quad per pass with
// a filter pixel shader from the filter-shader archive (or the 256 channel-mix shaders), and the
// copy of the result back into the requested destination.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/ImageFilter/ImageFilter.h"

namespace Kovra {

// Shader slots inside g_FilterDeviceCache (shared with the Direct3D 9 back end; one renderer is
// active at a time). Each holds a "Shader" handle or -1.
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

// The work textures: graph handles by kind (the float flag), size exponent and slot; -1 empty.
extern HANDLE_ID g_D3D11FilterWork[2][16][2];

int GraphFilter_D3D11_Begin(GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS* params);
int GraphFilter_D3D11_End();
int GraphFilter_D3D11_SelectPassTargets(GRAPH_FILTER_JOB* job, HANDLE_ID* source, HANDLE_ID* destination);
int GraphFilter_D3D11_RunPass(HANDLE_ID shader, GRAPH_FILTER_JOB* job, int divisor, HANDLE_ID second);
// A drawable e x e graph (e the smallest power of two not below width and height), kept and
// reused; -1 (logged) when it cannot be made.
HANDLE_ID GraphFilter_D3D11_GetWorkTexture(int kind, int width, int height, int slot);
// A shader handle made from the named ".pso" of the filter-shader archive; -1 without it.
HANDLE_ID GraphFilter_D3D11_LoadShader(const char* name, int kind);
int GraphFilter_D3D11_CopyResult(GRAPH_FILTER_JOB* job, HANDLE_ID lastDestination, int lastResult);

int GraphFilter_D3D11_Mono(GRAPH_FILTER_JOB* job, float cb, float cr);
int GraphFilter_D3D11_Gauss(GRAPH_FILTER_JOB* job, int width, float strength, const float* weights);
int GraphFilter_D3D11_DownScale(GRAPH_FILTER_JOB* job, int divisor);
int GraphFilter_D3D11_BrightClip(GRAPH_FILTER_JOB* job, int kind, float threshold, int fill, const FLOAT_COLOR* color);
int GraphFilter_D3D11_Hsb(GRAPH_FILTER_JOB* job, int kind, float hue, float saturation, float brightness);
int GraphFilter_D3D11_Invert(GRAPH_FILTER_JOB* job);
int GraphFilter_D3D11_Level(GRAPH_FILTER_JOB* job, float minimum, float maximum, float gamma, float outputMinimum,
                            float outputMaximum);
int GraphFilter_D3D11_TwoColor(GRAPH_FILTER_JOB* job, float threshold, const FLOAT_COLOR* low, const FLOAT_COLOR* high);
int GraphFilter_D3D11_GradientMap(GRAPH_FILTER_JOB* job, HANDLE_ID gradient, int reverse);
int GraphFilter_D3D11_PremultiplyAlpha(GRAPH_FILTER_JOB* job);
int GraphFilter_D3D11_InterpolateAlpha(GRAPH_FILTER_JOB* job);
int GraphFilter_D3D11_BlendImages(GRAPH_FILTER_JOB* job);
int GraphFilter_D3D11_ChannelMix(GRAPH_FILTER_JOB* job, int red, int green, int blue, int alpha);

// The channel mix's shader choice, without drawing: the slot, and the archive name (empty for the
// 256-shader set); the selectors come back adjusted and `swap` says whether source and blend
// graph trade places. -1 for a selector outside 0..7.
int GraphFilter_D3D11_ChooseChannelMix(int selectors[4], int* slot, char* name, int nameSize, int* swap);

}  // namespace Kovra
