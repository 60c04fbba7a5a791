// Movie graphs: a graph that shows the current frame of a movie, set up when a file that no image
// reader takes opens as a movie, and refreshed by the movie layer's frame callback.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Graphics/GraphicsLoad.h"

#include "Main/Log/Log.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

namespace {

int ScreenBitsOrDefault() { return g_Graphics.colorBits == 0 ? 16 : g_Graphics.colorBits; }

// The frame's colour part and, with the alpha in its right half, a view of that half as the
// alpha picture (whose red channel holds the alpha).
void SplitFrame(const BaseImage* frame, bool rightHalfAlpha, BaseImage* color, BaseImage* alpha) {
    *color = *frame;
    if (!rightHalfAlpha) return;
    color->width = frame->width / 2;
    *alpha = *color;
    alpha->pixels = static_cast<uint8_t*>(frame->pixels) + static_cast<ptrdiff_t>(color->width) * frame->format.bytesPerPixel;
}

// The movie a graph shows, or -1.
HANDLE_ID MovieOf(HANDLE_ID graph) {
    if (graph < 0 || Handle_TypeOf(graph) != HTYPE_GRAPH) return -1;
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    return entry ? entry->movie : -1;
}

// Copies the movie's current frame image into the graph.
int CopyFrameImage(MOVIEHANDLE_ENTRY* movie, HANDLE_ID graph, GRAPH_ENTRY* entry, int async) {
    const bool rightHalfAlpha = movie->open.alphaInRightHalf != 0;
    BaseImage color{}, alpha{};
    if (entry->image->request.hardware) {
        if (!movie->currentImage) return -1;
        SplitFrame(movie->currentImage, rightHalfAlpha, &color, &alpha);
        const win::RECT rect{entry->x, entry->y, entry->x + entry->width, entry->y + entry->height};
        return Graphics_TransferBaseImageToGraph(&rect, 0, 0, graph, &color, rightHalfAlpha ? &alpha : nullptr, 0, 0, 0,
                                                 async);
    }
    const BaseImage* frame = movie->currentImage;
    MEMIMG* view = Graphics_Graph_SoftwareImage(entry);
    if (!frame || !frame->pixels || !view) return -1;
    if (movie->frameFormat != 2 && frame->format.bitsPerPixel == view->body->format->bitsPerPixel &&
        !rightHalfAlpha) {
        // Same layout: the rows are copied as they are (never past the graph's own size).
        const size_t rowBytes = static_cast<size_t>(std::min(frame->width, view->width)) * frame->format.bytesPerPixel;
        const int rows = std::min(frame->height, view->height);
        for (int y = 0; y < rows; ++y)
            std::memcpy(view->pixels + static_cast<ptrdiff_t>(y) * view->body->pitch,
                        static_cast<const uint8_t*>(frame->pixels) + static_cast<ptrdiff_t>(y) * frame->pitch, rowBytes);
        MemImg_MarkPixelsChanged(view);
        return 0;
    }
    SplitFrame(frame, rightHalfAlpha, &color, &alpha);
    const int width = std::min(color.width, view->width), height = std::min(color.height, view->height);
    return MemImg_LoadFromBaseImage(&color, rightHalfAlpha ? &alpha : nullptr, view, 0, 0, width, height, 0, 0, 0) < 0
               ? -1
               : 0;
}


}  // namespace

int PlayMovieGraph(HANDLE_ID graph, int playType) { return Movie_Handle_Play(MovieOf(graph), playType); }
int PauseMovieGraph(HANDLE_ID graph) { return Movie_Handle_Pause(MovieOf(graph)); }
int SeekMovieGraphFrame(HANDLE_ID graph, int frame) { return Movie_Handle_SeekFrame(MovieOf(graph), frame); }
int IsMovieGraphPlaying(HANDLE_ID graph) { return Movie_Handle_IsPlaying(MovieOf(graph)); }
int GetMovieGraphFrame(HANDLE_ID graph) { return Movie_Handle_GetCurrentFrame(MovieOf(graph)); }

int Graphics_Graph_SetupFromMovie(GRAPH_LOAD_REQUEST* request, HANDLE_ID graph, const char16_t* fileName,
                                  int movieFlag, int async) {
    int width = 0, height = 0;
    const HANDLE_ID movie = Movie_Open(&request->movieOptions, fileName, &width, &height, movieFlag, async);
    MOVIEHANDLE_ENTRY* entry = movie >= 0 ? Movie_Handle_GetEntry(movie) : nullptr;
    if (!entry) {
        if (movie >= 0) Handle_DeleteAny(movie);
        return Log_Format_WriteWide(u"Image File Load Error : %s \n", fileName);
    }
    const bool rightHalfAlpha = entry->open.alphaInRightHalf != 0;
    GRAPH_CREATE_SETTINGS settings = request->load.settings;
    settings.colorBits = ScreenBitsOrDefault();
    settings.alpha = entry->open.useAlphaChannel && !entry->theora && entry->rendererAlpha32 ? 1 : 0;
    settings.bitsPerChannel = 0;
    settings.useTransparent = 0;
    settings.cubeMap = 0;
    settings.managed = 0;
    settings.mipLevels = 0;
    settings.reserved19 = 1;
    if (entry->theora && !rightHalfAlpha) {
        settings.drawable = 1;
        settings.drawableAlpha = settings.floatFlag = settings.depth = settings.channelCount = 0;
        settings.depthBits = settings.multisampleCount = settings.multisampleQuality = 0;
    }
    if (Graphics_Graph_CreateImage(&settings, graph, rightHalfAlpha ? width / 2 : width, height,
                                   rightHalfAlpha || settings.alpha ? 1 : 0, 0, 0, 0, -1, async) < 0) {
        // The movie goes with the graph that could not be made.
        Handle_DeleteAny(movie);
        return Log_Format_WriteWide(u"Graph Handle Setup Error : %s", fileName);
    }
    GRAPH_ENTRY* graphEntry = Graphics_GetGraphEntry(graph, 1);
    graphEntry->movie = movie;
    Movie_Handle_SetFrameCallback(movie, Graphics_Graph_UpdateFromMovieFrame, graph);
    // The decoder took the first frame while opening, so no update brings it: the graph shows it
    // from the start rather than a blank picture until the movie plays. A movie without a frame
    // image yet (DirectShow, before its first sample) leaves the graph as it is.
    if (entry->currentImage && entry->currentImage->pixels) CopyFrameImage(entry, graph, graphEntry, async);
    return 0;
}


int Graphics_Graph_UpdateFromMovieFrame(MOVIEHANDLE_ENTRY* movie, HANDLE_ID graph) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    if (!movie || !entry || !entry->image) return -1;
    if (movie->theora) {
        const bool rgb = movie->open.alphaInRightHalf || !entry->image->request.hardware ||
                         !Movie_Theora_GetYuvSurface(movie->decoder);
        if (Movie_Theora_UpdateFrame(movie->decoder, rgb ? 1 : 0, rgb ? 0 : 1, 0) == 0) return 0;
        if (!rgb) return Graphics_Device_CopyMovieYuvSurface(movie, entry) < 0 ? -1 : 0;
    }
    return CopyFrameImage(movie, graph, entry, 0);
}

}  // namespace Kovra
