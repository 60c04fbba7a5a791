// Pictures into graphs: transfers of BaseImage rectangles, copies between graphs, and loading
// image files, image data in memory or ready BaseImages into graphs.
#pragma once

#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Graphics/Graphics.h"

namespace Kovra {

// The creation settings of a load with its transfer flags (defaults in GRAPHICS_STATE).
struct GRAPH_LOAD_SETTINGS {
    GRAPH_CREATE_SETTINGS settings;
    int noTransparentOnTransfer;  // 1: transfers keep the transparent colour's pixels
    int transparentToAlpha;       // 1: the transparent colour becomes alpha 0 before the picture is made
    int topLeftKey;               // 1: the picture's top-left pixel is the transparent colour
    int noRestoreData;
};

// One load: its settings and exactly one source (a file, image data in memory, or images).
struct GRAPH_LOAD_REQUEST {
    IMAGE_LOADING_OPTIONS options;
    GRAPH_LOAD_SETTINGS load;
    int refill;  // 1: the graph exists and only its pixels are replaced (sizes must match)
    HANDLE_ID graph;
    HANDLE_ID baseGraph;
    const char16_t* fileName;
    const void* imageData;
    int imageSize;
    const void* alphaData;
    int alphaSize;
    const BaseImage* colorImage;
    const BaseImage* alphaImage;
    int mirror;
    int ownImages;  // the loader's images are to be released
};

int GraphLoadSettings_InitFromState(GRAPH_LOAD_SETTINGS* load);
int Graphics_LoadRequest_Init(GRAPH_LOAD_REQUEST* request);

// Writes the source rectangle into the graph's picture at (x, y): graph coordinates, or the
// picture's own with wholePicture. A rectangle clipped to nothing is -1; an empty one 0.
int Graphics_TransferBaseImageToGraph(const win::RECT* source, int x, int y, HANDLE_ID graph, const BaseImage* color,
                                      const BaseImage* alpha, int blendImage, int transparent, int wholePicture,
                                      int async);
// The graph's rectangle of the images from (x, y), which becomes its source origin.
int Graphics_TransferBaseImageAt(const BaseImage* color, const BaseImage* alpha, int x, int y, HANDLE_ID graph,
                                 int transparent, int async);
int Graphics_TransferBaseImageRect(const BaseImage* color, const BaseImage* alpha, const win::RECT* source, int x,
                                   int y, HANDLE_ID graph, int transparent, int async);
// Copies a rectangle of a graph (any other value: the draw target's screen) into another graph.
int Graphics_CopyRectBetweenGraphs(HANDLE_ID source, int surface, int x1, int y1, int x2, int y2, int x, int y,
                                   HANDLE_ID destination);
int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, HANDLE_ID graph);

int Graphics_Image_CreateForBaseImage(GRAPH_CREATE_SETTINGS* settings, HANDLE_ID graph, const BaseImage* color,
                                      const BaseImage* alpha, int async);
int Graphics_Graph_SetupFromBaseImages(const GRAPH_LOAD_SETTINGS* load, int refill, HANDLE_ID graph,
                                       const BaseImage* color, const BaseImage* alpha, int async);
HANDLE_ID Graphics_CreateGraphFromBaseImages(const BaseImage* color, const BaseImage* alpha, int async);

// -1 failed, 0 colour and alpha, 1 colour only.
int Graphics_LoadRequest_LoadBaseImages(GRAPH_LOAD_REQUEST* request, BaseImage* color, BaseImage* alpha);
int Graphics_LoadRequest_ReleaseBaseImages(GRAPH_LOAD_REQUEST* request, BaseImage* color, BaseImage* alpha,
                                           int loadResult);
int Graphics_LoadGraph_Body(GRAPH_LOAD_REQUEST* request, int async);
// The new graph, 0 after a refill, or -1.
HANDLE_ID Graphics_LoadGraph_Run(GRAPH_LOAD_REQUEST* request, int async);
HANDLE_ID Graphics_LoadGraph_FromWidePath(const char16_t* path, int mirror);
HANDLE_ID Graphics_LoadGraph_FromNarrowPath(const char* path, int mirror);

}  // namespace Kovra
