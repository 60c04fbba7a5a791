// The Direct3D 9 renderer's image filters and blends: the pass plan, the draw settings saved for
// the run and put back after it, the pass targets with the power-of-two work screens, one quad per
// pass with a filter pixel shader of the Direct3D 9 filter-shader archive (or its 256 channel-mix
// shaders) and its constants in set 1 of the shader-constant manager, and the copy-back. The
// shader slots are those both GPU renderers keep (FILTER_SLOT_*), Hsb using three.
#pragma once

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/ImageFilter/ImageFilter.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

namespace Kovra {

// The Hsb shaders by slot FILTER_SLOT_HSB + index: the colour-to-HSB pass, the HSB-to-colour pass,
// and the one pass of the hue lock.
constexpr int D3D9_FILTER_HSB_TO_HSB = 0, D3D9_FILTER_HSB_TO_RGB = 1, D3D9_FILTER_HSB_HLOCK = 2;

// The work screens: graph handles by kind (the float flag), size exponent and slot; -1 empty.
extern HANDLE_ID g_D3D9FilterWork[2][16][2];

// What a filter run changes and puts back.
struct D3D9_FILTER_DRAW_SETTINGS {
    win::IDirect3DSurface9* renderTargets[8];
    win::IDirect3DSurface9* depthStencil;  // a counted reference while saved
    int blendMode, blendParameter;
    int alphaTestMode, alphaTestReference;
    int depthFor2D;
    int textureFilter;
    int fog;
    int lighting;
};
extern D3D9_FILTER_DRAW_SETTINGS g_D3D9FilterSettings;

// The user shaders and shader textures a filter call replaces, on the caller's stack.
struct D3D9_FILTER_SHADER_BINDINGS {
    HANDLE_ID vertexShader, pixelShader;
    HANDLE_ID textures[2];
    int count;  // slots to put back: 1, or 2 for the filters that bind a second texture
};

int Graphics_D3D9_ImageFilter_Begin(GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS* params);
int Graphics_D3D9_ImageFilter_End();
int Graphics_D3D9_ImageFilter_SelectPassTargets(GRAPH_FILTER_JOB* job, HANDLE_ID* source, HANDLE_ID* destination);
// Draws the pass with the pixel shader and shader textures already selected; 0 or -1.
int Graphics_D3D9_ImageFilter_RunPass(GRAPH_FILTER_JOB* job, int divisor);
// A drawable e x e graph (e the smallest power of two not below width and height), kept and
// reused; -1 (logged) when it cannot be made.
HANDLE_ID Graphics_D3D9_ImageFilter_GetWorkScreen(int kind, int width, int height, int slot);
// A shader handle made from the named ".pso" of the Direct3D 9 filter-shader archive; -1 without.
HANDLE_ID Graphics_D3D9_ImageFilter_LoadShader(const char* name, int kind);
int Graphics_D3D9_ImageFilter_CopyResult(GRAPH_FILTER_JOB* job, HANDLE_ID lastDestination, int lastResult);
void Graphics_D3D9_ImageFilter_SaveDrawSettings(D3D9_FILTER_DRAW_SETTINGS* settings);
void Graphics_D3D9_ImageFilter_RestoreDrawSettings(D3D9_FILTER_DRAW_SETTINGS* settings);
void Graphics_D3D9_ImageFilter_BindShaderAndTextures(const D3D9_FILTER_SHADER_BINDINGS* bindings);

int Graphics_D3D9_ImageFilter_Mono(GRAPH_FILTER_JOB* job, float cb, float cr);
int Graphics_D3D9_ImageFilter_Gauss(GRAPH_FILTER_JOB* job, int width, float strength, const float* weights);
int Graphics_D3D9_ImageFilter_DownScale(GRAPH_FILTER_JOB* job, int divisor);
int Graphics_D3D9_ImageFilter_BrightClip(GRAPH_FILTER_JOB* job, int kind, float threshold, int fill,
                                         const FLOAT_COLOR* color);
int Graphics_D3D9_ImageFilter_Hsb(GRAPH_FILTER_JOB* job, int kind, float hue, float saturation, float brightness);
int Graphics_D3D9_ImageFilter_Invert(GRAPH_FILTER_JOB* job);
int Graphics_D3D9_ImageFilter_Level(GRAPH_FILTER_JOB* job, float minimum, float maximum, float gamma,
                                    float outputMinimum, float outputMaximum);
int Graphics_D3D9_ImageFilter_TwoColor(GRAPH_FILTER_JOB* job, float threshold, const FLOAT_COLOR* low,
                                       const FLOAT_COLOR* high);
int Graphics_D3D9_ImageFilter_GradientMap(GRAPH_FILTER_JOB* job, HANDLE_ID gradient, int reverse);
int Graphics_D3D9_ImageFilter_PremultiplyAlpha(GRAPH_FILTER_JOB* job);
int Graphics_D3D9_ImageFilter_InterpolateAlpha(GRAPH_FILTER_JOB* job);
int Graphics_D3D9_ImageFilter_BlendImages(GRAPH_FILTER_JOB* job);
int Graphics_D3D9_ImageFilter_ChannelMix(GRAPH_FILTER_JOB* job, int red, int green, int blue, int alpha);

}  // namespace Kovra
