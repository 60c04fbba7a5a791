// Divided graphs: one picture cut into equal cells that each become a region graph of it, loaded
// at once or as a queued job, and refilled in place. The cells share the picture and one restore
// record; the un-cut base graph lives only while the cells are cut.
#include "Main/Graphics/GraphicsLoad.h"

#include "Main/File/File.h"
#include "Main/Log/Log.h"
#include "Main/System/WindowState.h"

#include <algorithm>

namespace Kovra {

namespace {

// The cell's place in the picture: rows top to bottom, columns left to right (reversed with the
// mirror flag, since the picture itself was mirrored).
int CellX(int index, int countX, int cellWidth, int mirror) {
    // Cell 5 of a four-column sheet with 32-pixel cells is in column 1, so x is 32, or (4 - 1 - 1)
    // * 32 = 64 with the mirror flag.
    const int column = index % countX;
    return (mirror ? countX - 1 - column : column) * cellWidth;
}
// The integer division comes first and drops the column, so cells 4 to 7 of a four-column sheet
// share row 1. Mirroring swaps columns, not rows, so it plays no part here.
int CellY(int index, int countX, int cellHeight) { return index / countX * cellHeight; }

// Works on a half-filled array, since negative handles are skipped, and leaves -1 in each slot so
// that the caller keeps no deleted handle. Pass -1 as base when the base graph is already gone or
// must stay.
void DeleteCells(HANDLE_ID* handles, int count, HANDLE_ID base) {
    for (int i = 0; i < count; ++i) {
        if (handles[i] >= 0) Handle_Entry_Delete(handles[i]);
        handles[i] = -1;
    }
    if (base >= 0) Handle_Entry_Delete(base);
}

// Ends the loading state of the cells and of the base graph, after the body has run. In a refill
// baseGraph is the -1 that Graphics_LoadDividedGraphs_Run stored.
void EndLoads(const GRAPH_LOAD_REQUEST* request) {
    for (int i = 0; i < request->count; ++i) Handle_Entry_EndAsyncLoad(request->handles[i]);
    Handle_Entry_EndAsyncLoad(request->baseGraph);
}

}  // namespace

// Refills existing cells. The first pass sets the cell origins and counts how many cells hold the
// same image as the first; if they all do, one transfer of the whole picture serves them,
// otherwise each cell is filled from its own origin.
int Graphics_TransferBaseImageToDividedGraphs(const BaseImage* color, const BaseImage* alpha, int count, int countX,
                                              int countY, int cellWidth, int cellHeight, const HANDLE_ID* handles,
                                              int mirror, int transparent, int async) {
    (void)countY;
    if (!g_Graphics.initialised || count <= 0 || countX <= 0) return -1;
    // All handles are checked before the first origin is written, so a bad one leaves the cells as
    // they were. The loops below rely on this and use the entries without a null test.
    for (int i = 0; i < count; ++i)
        if (!Graphics_GetGraphEntry(handles[i], async)) return -1;
    GRAPH_ENTRY* first = Graphics_GetGraphEntry(handles[0], async);
    int sharing = 0;
    for (int i = 0; i < count; ++i) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(handles[i], async);
        // Every cell, the first too, takes its origin from its place (a mirrored first cell is the
        // picture's top-right one).
        entry->sourceX = CellX(i, countX, cellWidth, mirror);
        entry->sourceY = CellY(i, countX, cellHeight);
        if (entry->image && entry->image == first->image) ++sharing;
    }
    if (sharing == count && first->image) {
        // The copied area is the smaller of image and picture in both directions, so a picture of
        // another size is neither read nor written past its edge.
        const win::RECT whole{0, 0, std::min(first->image->width, color->width),
                              std::min(first->image->height, color->height)};
        return Graphics_TransferBaseImageToGraph(&whole, 0, 0, handles[0], color, alpha, 0, transparent, 1, async);
    }
    // A failed cell does not stop the others; the failure is remembered and returned at the end.
    int result = 0;
    for (int i = 0; i < count; ++i) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(handles[i], async);
        if (Graphics_TransferBaseImageAt(color, alpha, entry->sourceX, entry->sourceY, handles[i], transparent,
                                         async) < 0)
            result = -1;
    }
    return result;
}

int CreateDivGraphFromGraphImage(const GRAPH_LOAD_SETTINGS* load, int refill, HANDLE_ID baseGraph,
                                 const BaseImage* color, const BaseImage* alpha, int count, int countX, int countY,
                                 int cellWidth, int cellHeight, HANDLE_ID* handles, int mirror, int async) {
    if (count <= 0 || countX <= 0 || countY <= 0 || cellWidth <= 0 || cellHeight <= 0) return -1;
    if (refill) {
        // The picture must cover the whole grid: 4 by 2 cells of 32 by 32 need at least 128 by 64
        // pixels. A larger picture is accepted, but an alpha picture must match the colour picture
        // exactly.
        if (!Graphics_GetGraphEntry(handles[0], async) || color->width < countX * cellWidth ||
            color->height < countY * cellHeight ||
            (alpha && (alpha->width != color->width || alpha->height != color->height)))
            return -1;
        return Graphics_TransferBaseImageToDividedGraphs(color, alpha, count, countX, countY, cellWidth, cellHeight,
                                                         handles, mirror, load->noTransparentOnTransfer ? 0 : 1,
                                                         async);
    }
    // The base graph has to hold the picture before the loop, because the cells are set up as
    // regions of it.
    if (Graphics_Graph_SetupFromBaseImages(load, 0, baseGraph, color, alpha, async) < 0) return -1;
    for (int i = 0; i < count; ++i) {
        if (Graphics_SetupRegionGraph(handles[i], CellX(i, countX, cellWidth, mirror), CellY(i, countX, cellHeight),
                                      cellWidth, cellHeight, baseGraph, async) < 0)
            return Log_Text_Write(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
    }
    return 0;
}

// Loads the pictures, cuts or refills the cells and records how to restore them. It serves both
// the direct call and the queued job, and leaves deleting handles after a failure to its caller.
int Graphics_LoadDividedGraphs_Body(GRAPH_LOAD_REQUEST* request, int async) {
    BaseImage color, alpha;
    const int loaded = Graphics_LoadRequest_LoadBaseImages(request, &color, &alpha);
    if (loaded < 0) {
        // A load from memory has no file name, so it fails without this message.
        if (request->fileName) {
            char16_t full[FILE_PATH_UNITS];
            Log_Format_WriteWide(u"画像ファイル %s のロードに失敗しました", Graphics_Path_MakeFull(request->fileName, full));
        }
        return -1;
    }
    // A load result of 0 means that an alpha picture came along; a positive one means colour
    // alone, and null is passed for alpha.
    const int result = CreateDivGraphFromGraphImage(
        &request->load, request->refill, request->baseGraph, &color, loaded == 0 ? &alpha : nullptr, request->count,
        request->countX, request->countY, request->cellWidth, request->cellHeight, request->handles, request->mirror,
        async);
    // The record is made once, on the first cell, and must exist before the loop lets the other
    // cells share it. After a failure no record is made.
    if (result == 0) {
        Graphics_Graph_SetRestoreData(request->load.noRestoreData, request->handles[0], request->fileName, nullptr,
                                      nullptr, nullptr, request->imageData, request->imageSize, request->alphaData,
                                      request->alphaSize, request->colorImage, request->alphaImage, request->mirror,
                                      -1, async);
        for (int i = 1; i < request->count; ++i)
            Graphics_Graph_ShareRestoreData(request->handles[i], request->handles[0], async);
    }
    // Reached whether the cutting worked or not, so the loaded pictures are released in both
    // cases.
    Graphics_LoadRequest_ReleaseBaseImages(request, &color, &alpha, loaded);
    return result;
}

namespace {

// The queued form of the load. Color and alpha live here because the unpacked request may need
// them until the body is done. The job returns 0 even after a failure, which for new cells shows
// in their handles having been deleted.
int LoadDividedJob(ASYNC_JOB* job) {
    GRAPH_LOAD_REQUEST request;
    BaseImage color, alpha;
    Graphics_LoadRequest_Unpack(job->params, &request, &color, &alpha);
    const int result = Graphics_LoadDividedGraphs_Body(&request, 1);
    EndLoads(&request);
    // A refill works on cells that existed before the call, so they stay even after a failure. For
    // new cells the base graph goes in either case, and the cells go too if the load failed.
    if (!request.refill) {
        Handle_Entry_Delete(request.baseGraph);
        if (result < 0) DeleteCells(request.handles, request.count, -1);
    }
    return 0;
}

}  // namespace

// Prepares the handles, then either queues the load or runs it at once. The async flag says that
// the caller is already on the asynchronous path, so such a call is not queued again, whatever
// asyncLoad says.
int Graphics_LoadDividedGraphs_Run(GRAPH_LOAD_REQUEST* request, int asyncLoad, int async) {
    if (!g_Graphics.initialised) return -1;
    if (!async) Window_WaitWhileInactive();
    if (request->count <= 0 || !request->handles) return -1;
    request->baseGraph = -1;
    HANDLE_ID* handles = request->handles;
    const int count = request->count;
    if (request->refill) {
        // One cell that is still loading refuses the whole refill, before any cell is marked as
        // loading.
        for (int i = 0; i < count; ++i)
            if (Handle_Entry_IsLoading(handles[i]) != 0) return -1;
        if (async)
            for (int i = 0; i < count; ++i) Handle_Entry_BeginAsyncLoad(handles[i], -1);
    } else {
        // The slots get -1 first so that DeleteCells can clean up at any point: if the third of
        // four creations fails, it deletes the first two and skips the rest.
        std::fill(handles, handles + count, -1);
        for (int i = 0; i < count; ++i) {
            handles[i] = Handle_Entry_Create(HTYPE_GRAPH, async, -1);
            if (handles[i] < 0) {
                DeleteCells(handles, count, -1);
                return -1;
            }
        }
        request->baseGraph = Handle_Entry_Create(HTYPE_GRAPH, async, -1);
        if (request->baseGraph < 0) {
            DeleteCells(handles, count, -1);
            return -1;
        }
    }
    if (asyncLoad && !async) {
        ASYNC_JOB* job = Graphics_LoadRequest_MakeJob(request, LoadDividedJob);
        if (!job) {
            // Without a job nobody else would delete the new handles, so it happens here. The
            // cells of a refill are kept.
            if (!request->refill) DeleteCells(handles, count, request->baseGraph);
            return -1;
        }
        Graphics_Job_SubmitFor(job, handles, count, request->baseGraph);
        // Here 0 means that the load was queued; whether it works is not known yet.
        return 0;
    }
    const int result = Graphics_LoadDividedGraphs_Body(request, async);
    if (async) EndLoads(request);
    // A refill made no handles, so it leaves before the clean-up below.
    if (request->refill) return result;
    if (result == 0) {
        Handle_Entry_Delete(request->baseGraph);
        return 0;
    }
    // After a failure the caller's array holds -1 in every slot.
    DeleteCells(handles, count, request->baseGraph);
    return -1;
}

int Graphics_CreateDividedGraphsFromMemory(const void* data, int size, int count, int countX, int countY,
                                           int cellWidth, int cellHeight, HANDLE_ID* handles, int mirror,
                                           const void* alphaData, int alphaSize) {
    // The request starts from the defaults, and the fields not set below keep them. When the
    // asynchronous default is on, a return of 0 means queued, not loaded.
    GRAPH_LOAD_REQUEST request;
    Graphics_LoadRequest_Init(&request);
    request.imageData = data;
    request.imageSize = size;
    request.alphaData = alphaData;
    request.alphaSize = alphaSize;
    request.count = count;
    request.countX = countX;
    request.countY = countY;
    request.cellWidth = cellWidth;
    request.cellHeight = cellHeight;
    request.handles = handles;
    request.mirror = mirror;
    return Graphics_LoadDividedGraphs_Run(&request, System_AsyncDefault_Get(), 0);
}

}  // namespace Kovra
