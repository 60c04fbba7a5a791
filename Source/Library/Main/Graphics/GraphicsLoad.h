// Pictures into graphs: transfers of BaseImage rectangles, copies between graphs, loading image
// files, image data in memory, DIBs or ready BaseImages into graphs (single or divided), movie
// graphs, and what graphs record to be rebuilt after a device loss.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Movie/Movie.h"

namespace Kovra {

// The creation settings of a load with its transfer flags (defaults in GRAPHICS_STATE).
struct GRAPH_LOAD_SETTINGS {
    GRAPH_CREATE_SETTINGS settings;
    int noTransparentOnTransfer;  // 1: transfers keep the transparent colour's pixels
    int transparentToAlpha;       // 1: the transparent colour becomes alpha 0 before the picture is made
    int topLeftKey;               // 1: the picture's top-left pixel is the transparent colour
    int noRestoreData;
};

// One load: its settings and exactly one source (a file, image data in memory, GDI DIBs or
// ready images). A queued load copies the request, the file name and the image records; image
// data in memory, DIBs and the pixels of given images must stay until the load has ended.
struct GRAPH_LOAD_REQUEST {
    IMAGE_LOADING_OPTIONS options;
    MOVIE_OPEN_PARAMS movieOptions;  // when the file turns out to be a movie
    GRAPH_LOAD_SETTINGS load;
    int refill;  // 1: the graphs exist and only their pixels are replaced (sizes must match)
    HANDLE_ID graph;      // the graph of a single load (-1 until created)
    HANDLE_ID baseGraph;  // the un-cut graph of a divided load
    const char16_t* fileName;
    const void* imageData;
    int imageSize;
    const void* alphaData;
    int alphaSize;
    const win::BITMAPINFO* dibInfo;
    const void* dibPixels;
    const win::BITMAPINFO* alphaDibInfo;
    const void* alphaDibPixels;
    const BaseImage* colorImage;
    const BaseImage* alphaImage;
    // Divided loads: `count` cells of cellWidth x cellHeight, countX across and countY down,
    // into the caller's array of `count` handles.
    int count, countX, countY, cellWidth, cellHeight;
    HANDLE_ID* handles;
    int mirror;     // 1: the picture is mirrored left to right after loading
    int movieFlag;  // handed to the movie open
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
// The name made full into `full` (FILE_PATH_UNITS units), or the name itself when it cannot be.
const char16_t* Graphics_Path_MakeFull(const char16_t* name, char16_t* full);
// Creates the graph (or checks it for a refill) and loads at once, or with asyncLoad queues the
// load and returns at once. The new graph, 0 after a refill, or -1.
HANDLE_ID Graphics_LoadGraph_Run(GRAPH_LOAD_REQUEST* request, int asyncLoad, int async);
// The job of a queued load, with the request, the file name made full, the given image records
// and the handle array copied into its parameter block; null when it cannot be made.
ASYNC_JOB* Graphics_LoadRequest_MakeJob(const GRAPH_LOAD_REQUEST* request, ASYNC_JOB_FUNCTION body);
// Queues the job with the graphs (and `extra`, -1 none) loading under its job number, so that
// deleting one of them cancels or waits for it.
int Graphics_Job_SubmitFor(ASYNC_JOB* job, const HANDLE_ID* graphs, int count, HANDLE_ID extra);
// The request as its job packed it; the image records go to `color` and `alpha`, the handle
// array stays in the job's block.
int Graphics_LoadRequest_Unpack(const uint8_t* block, GRAPH_LOAD_REQUEST* request, BaseImage* color,
                                BaseImage* alpha);
HANDLE_ID Graphics_LoadGraph_FromWidePath(const char16_t* path, int mirror, int movieFlag);
HANDLE_ID Graphics_LoadGraph_FromNarrowPath(const char* path, int mirror, int movieFlag);

// Restore data (GraphicsRestore.cpp). Replaces the graph's restore data with a record of the
// given source (a file name, image data, GDI bitmaps in `format`, or images), or shares that of
// `shareWith` (-1 none). A failed allocation is logged and leaves the graph without restore data.
int Graphics_Graph_SetRestoreData(int noRestore, HANDLE_ID graph, const char16_t* fileName,
                                  const PIXEL_FORMAT* format, win::HBITMAP colorBitmap, win::HBITMAP alphaBitmap,
                                  const void* imageData, int imageSize, const void* alphaData, int alphaSize,
                                  const BaseImage* colorImage, const BaseImage* alphaImage, int mirror,
                                  HANDLE_ID shareWith, int async);
int Graphics_Graph_ShareRestoreData(HANDLE_ID graph, HANDLE_ID source, int async);
// Refills the graph at (x, y) from two GDI bitmaps viewed in `format` (useBitmaps) or from two
// images, and records them for restore; the transfer's result.
int Graphics_BuildGraphFromBitmaps(const PIXEL_FORMAT* format, win::HBITMAP colorBitmap, win::HBITMAP alphaBitmap,
                                   int useBitmaps, const BaseImage* colorImage, const BaseImage* alphaImage, int x,
                                   int y, HANDLE_ID graph);
// The built-in 8 x 8 white graph, created on first use; -1 when it cannot be made.
HANDLE_ID Graphics_GetWhiteGraph();

// Divided graphs (GraphicsDivide.cpp).
// Writes the cells' source origins and refills them: once for the whole picture when all cells
// share one, else each cell from its own rectangle.
int Graphics_TransferBaseImageToDividedGraphs(const BaseImage* color, const BaseImage* alpha, int count, int countX,
                                              int countY, int cellWidth, int cellHeight, const HANDLE_ID* handles,
                                              int mirror, int transparent, int async);
// Cuts the images into the cells (new region graphs of baseGraph), or refills existing cells.
int CreateDivGraphFromGraphImage(const GRAPH_LOAD_SETTINGS* load, int refill, HANDLE_ID baseGraph,
                                 const BaseImage* color, const BaseImage* alpha, int count, int countX, int countY,
                                 int cellWidth, int cellHeight, HANDLE_ID* handles, int mirror, int async);
int Graphics_LoadDividedGraphs_Body(GRAPH_LOAD_REQUEST* request, int async);
// Creates the cells (or checks them for a refill) and loads at once or as a queued job; 0 or -1.
int Graphics_LoadDividedGraphs_Run(GRAPH_LOAD_REQUEST* request, int asyncLoad, int async);
// Cuts an image file held in memory into `count` new graphs; 0 or -1.
int Graphics_CreateDividedGraphsFromMemory(const void* data, int size, int count, int countX, int countY,
                                           int cellWidth, int cellHeight, HANDLE_ID* handles, int mirror,
                                           const void* alphaData, int alphaSize);

// Movie graphs (GraphicsMovie.cpp).
// Opens the file as a movie whose frames the graph shows; 0 or -1.
int Graphics_Graph_SetupFromMovie(GRAPH_LOAD_REQUEST* request, HANDLE_ID graph, const char16_t* fileName,
                                  int movieFlag, int async);
// The movie layer's frame callback: copies the movie's current frame into the graph.
int Graphics_Graph_UpdateFromMovieFrame(MOVIEHANDLE_ENTRY* movie, HANDLE_ID graph);

}  // namespace Kovra
