// The Direct3D 11 renderer's image filters and blends: the pass plan, the pass targets with the
// power-of-two work textures, gathering of multi-piece sources, one textured quad per pass with
// a filter pixel shader from the filter-shader archive (or the 256 channel-mix shaders), and the
// copy of the result back into the requested destination.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Windows/Direct3DShared/FilterSlots.h"

namespace Kovra {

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

}  // namespace Kovra
