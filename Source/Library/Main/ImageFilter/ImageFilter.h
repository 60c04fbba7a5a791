// Image filters and image blends: the job and parameter records handed to the renderers, the
// filter core (validation, clipping, the pass loop), the software frame that reads a graph's
// pixels as ARGB8888 and writes the result back, and the filter and blend bodies.
#pragma once

#include "Main/Graphics/Graphics.h"

namespace Kovra {

constexpr int IMAGE_FILTER_TYPE_COUNT = 11;
constexpr int FILTER_BLEND_MODE_COUNT = 18;

// The renderers' filter shader slots (312), then the Level filter's gamma graph and the gamma
// (float bits) that graph was built for.
constexpr int FILTER_DEVICE_CACHE_SLOTS = 314;
constexpr int FILTER_CACHE_GAMMA_GRAPH = 312;
constexpr int FILTER_CACHE_GAMMA_VALUE = 313;
extern int g_FilterDeviceCache[FILTER_DEVICE_CACHE_SLOTS];

// One filter or blend operation, filled by the core and handed to every renderer operation.
struct GRAPH_FILTER_JOB {
    int blendFlag;          // 0 filter, else blend
    int type;               // filter type 0..10 or blend mode 0..17
    HANDLE_ID source;       // the current pass's source (graph or shadow map)
    HANDLE_ID blendGraph;   // -1 for filters
    HANDLE_ID destination;  // the current pass's target
    float blendRatio;       // 0..1
    int passIndex;
    int sourceLeft, sourceTop, sourceRight, sourceBottom;  // after clipping
    int divisor;                                           // 1, or 2, 4, 8 for down-scaling
    int blendX, blendY;
    int blendPositionFlag;  // the renderers read the blend graph from the blend position
    int destinationX, destinationY;
    int passCount;   // set by Graphics_DeviceFilter_Begin
    int workTarget;  // set by Graphics_DeviceFilter_Begin: passes render into work graphs
    int workWidth, workHeight;  // the software frame's output size
    BaseImage sourceImage;      // software frame, ARGB8888
    BaseImage blendImage;
    BaseImage outputImage;
    GRAPH_ENTRY* sourceEntry;       // null for a shadow map
    GRAPH_ENTRY* destinationEntry;  // null for a shadow map
    GRAPH_ENTRY* blendEntry;
    GRAPH_ENTRY* drawTargetEntry;  // the draw target when it is a multisampled graph
};

// The decoded variable arguments of one call.
struct GRAPH_FILTER_PARAMS {
    int gaussWidth;
    float gaussStrength;  // argument / 100
    int brightClipKind;
    float brightClipThreshold;
    int brightClipFill;
    FLOAT_COLOR brightClipColor;
    int hsbKind;
    float hsbHue;         // degrees
    float hsbSaturation;  // argument * 100 / 255
    float hsbBrightness;  // argument * 100 / 255
    float monoCb, monoCr;  // argument * 100 / 255
    float levelMin, levelMax;
    float levelGamma;  // argument / 100
    float levelOutMin, levelOutMax;
    float twoColorThreshold;
    FLOAT_COLOR twoColorLow, twoColorHigh;
    HANDLE_ID gradientGraph;
    int gradientReverse;
    int mixSelectors[4];  // red, green, blue, alpha
};

// The core. 0 when every pass ran or clipping left nothing to do; -1 on invalid input or a
// failed pass. The variable arguments follow the type or mode as ApplyImageFilter takes them.
int ImageFilter_Run(int blendFlag, HANDLE_ID source, HANDLE_ID blendGraph, HANDLE_ID destination, int blendRatio,
                    int type, int left, int top, int right, int bottom, int blendX, int blendY,
                    int blendPositionFlag, int destinationX, int destinationY, ...);
int ImageFilter_ResetShaderTable();

// The software frame. Begin reads the job's source rectangle (and the blend graph's) and makes
// the output image of w x h (-1: the source rectangle's size), fresh or a copy of the
// destination; End writes the output at the destination point and releases the images.
int ImageFilter_Software_Begin(GRAPH_FILTER_JOB* job, int fresh, int width, int height);
int ImageFilter_Software_End(GRAPH_FILTER_JOB* job);
// Releases the frame's images without writing anything.
void ImageFilter_Software_Discard(GRAPH_FILTER_JOB* job);
// A rectangle of a graph (null: all of it) as a new ARGB8888 image; 0 or -1.
int ImageFilter_ReadGraphPixels(HANDLE_ID graph, BaseImage* out, const win::RECT* rect);

// The bodies: one pass each, through the renderer when it has programmable shaders, else in
// software inside the frame. 0 or -1.
int ImageFilter_Mono(GRAPH_FILTER_JOB* job, float cb, float cr);
int ImageFilter_Gauss(GRAPH_FILTER_JOB* job, int pixelWidth, float strength);
int ImageFilter_DownScale(GRAPH_FILTER_JOB* job, int divisor);
int ImageFilter_BrightClip(GRAPH_FILTER_JOB* job, int kind, float threshold, int fill, const FLOAT_COLOR* color);
int ImageFilter_Hsb(GRAPH_FILTER_JOB* job, int kind, float hue, float saturation, float brightness);
int ImageFilter_Invert(GRAPH_FILTER_JOB* job);
int ImageFilter_Level(GRAPH_FILTER_JOB* job, float minimum, float maximum, float gamma, float outputMinimum,
                      float outputMaximum);
int ImageFilter_TwoColor(GRAPH_FILTER_JOB* job, float threshold, const FLOAT_COLOR* low, const FLOAT_COLOR* high);
int ImageFilter_GradientMap(GRAPH_FILTER_JOB* job, HANDLE_ID gradient, int reverse);
int ImageFilter_PremultipliedAlpha(GRAPH_FILTER_JOB* job);
int ImageFilter_InterpolatedAlpha(GRAPH_FILTER_JOB* job);
int ImageFilter_Blend(GRAPH_FILTER_JOB* job);
int ImageFilter_MixChannels(GRAPH_FILTER_JOB* job, int red, int green, int blue, int alpha);

namespace test {
// How many times the Gaussian weights were computed since start.
int ImageFilter_GaussWeightBuilds();
}  // namespace test

}  // namespace Kovra
