// Pictures into graphs: the transfer of a BaseImage rectangle into a graph's picture, copies
// between graphs and from the draw target, and the load road from a file, image data in memory
// or ready BaseImages into a new graph (with the "_a" alpha companion, mirroring, the
// transparent colour turned into alpha and the top-left-pixel key).
#include "Main/Graphics/GraphicsLoad.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Base/Base.h"
#include "Main/BaseImage/BaseImageDib.h"
#include "Main/BaseImage/BaseImageStream.h"
#include "Main/Char/Char.h"
#include "Main/File/File.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/System/WindowState.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

// ---------------------------------------------------------------------------------------------
// Transfer

int Graphics_TransferBaseImageToGraph(const win::RECT* source, int x, int y, HANDLE_ID graph, const BaseImage* color,
                                      const BaseImage* alpha, int blendImage, int transparent, int wholePicture,
                                      int async) {
    // Copies a rectangle of the image to x, y in the graph. The renderer says whether
    // block-compressed data must be expanded first; expansion works on local record copies, so the
    // caller's records keep their own pixels.
    if (!g_Graphics.initialised || !source || !color) return -1;
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, async);
    if (!entry || !entry->image) return -1;
    const int width = source->right - source->left;
    const int height = source->bottom - source->top;
    // An empty rectangle counts as success, with nothing to copy.
    if (width < 1 || height < 1) return 0;

    // Copies of the records; the pixels stay shared unless block data must be expanded.
    BaseImage colorCopy = *color;
    BaseImage alphaCopy{};
    if (alpha) alphaCopy = *alpha;
    BaseImage* colorImage = &colorCopy;
    BaseImage* alphaImage = alpha ? &alphaCopy : nullptr;
    // A cube map image fits only a cube map graph and a flat image only a flat one; a nonzero
    // surfaceCount marks the cube map image.
    if ((colorCopy.surfaceCount != 0 ? 1 : 0) != (entry->image->request.cubeMap ? 1 : 0)) return -1;

    GRAPH_IMAGE* image = entry->image;
    const GRAPHICS_BACKEND* renderer = Graphics_Renderer_ForGraph(entry);
    int expandColor = 0, expandAlpha = 0;
    // A block kind of -1 tells the renderer that there is no separate alpha image.
    renderer->Device_CheckTransferConversion(image, colorCopy.format.blockKind, &expandColor,
                                             alphaImage ? alphaCopy.format.blockKind : -1, &expandAlpha);
    int result = 0;
    bool colorExpanded = false, alphaExpanded = false;
    if (expandColor) {
        if (BaseImage_ExpandBlockCompressed(colorImage, 0) != 0) {
            Log_Text_Write(u"標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        colorExpanded = true;
    }
    if (expandAlpha) {
        if (BaseImage_ExpandBlockCompressed(alphaImage, 0) != 0) {
            Log_Text_Write(u"標準イメージ用のメモリ確保に失敗しました\n");
            // The colour image may already hold expanded pixels of its own, which would leak if
            // this path returned without releasing them.
            if (colorExpanded) BaseImage_Release(colorImage);
            return -1;
        }
        alphaExpanded = true;
    }

    result = renderer->Device_TransferImage(source, x, y, entry, colorImage, alphaImage, blendImage, transparent,
                                            wholePicture, 0, async) < 0
                 ? -1
                 : 0;
    // Only expanded copies are released. Without expansion the record still points at the caller's
    // pixels, and releasing it would free them.
    if (colorExpanded) BaseImage_Release(colorImage);
    if (alphaExpanded) BaseImage_Release(alphaImage);
    return result;
}

int Graphics_TransferBaseImageAt(const BaseImage* color, const BaseImage* alpha, int x, int y, HANDLE_ID graph,
                                 int transparent, int async) {
    // Fills the whole graph from the part of the image that starts at x, y. With x 32, y 0 and a
    // 64 by 64 graph, the source rectangle is 32, 0, 96, 64.
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, async);
    if (!entry) return -1;
    entry->sourceX = x;
    entry->sourceY = y;
    const win::RECT rect{x, y, x + entry->width, y + entry->height};
    return Graphics_TransferBaseImageToGraph(&rect, 0, 0, graph, color, alpha, 0, transparent, 0, async);
}

int Graphics_TransferBaseImageRect(const BaseImage* color, const BaseImage* alpha, const win::RECT* source, int x,
                                   int y, HANDLE_ID graph, int transparent, int async) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, async);
    if (!entry || !source) return -1;
    // Stores the image position that would fall on the graph's pixel 0, 0. A source left of 10
    // copied to x 4 gives 6.
    entry->sourceX = source->left - x;
    entry->sourceY = source->top - y;
    return Graphics_TransferBaseImageToGraph(source, x, y, graph, color, alpha, 0, transparent, 0, async);
}

int Graphics_CopyRectBetweenGraphs(HANDLE_ID source, int surface, int x1, int y1, int x2, int y2, int x, int y,
                                   HANDLE_ID destination) {
    // Copies without scaling. Rectangles are half-open, so x2 may equal the source width, and the
    // whole area must fit in both source and destination; nothing is clipped.
    GRAPH_ENTRY* to = Graphics_GetGraphEntry(destination, 0);
    if (!to || !to->image) return -1;
    GRAPH_ENTRY* from = Graphics_GetGraphEntry(source, 0);
    // When the source handle yields no graph entry, the limits are those of the current draw
    // target.
    int sourceW = g_Graphics.targetWidth, sourceH = g_Graphics.targetHeight;
    if (from) {
        sourceW = from->width;
        sourceH = from->height;
    }
    if (x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || x2 > sourceW || y2 > sourceH) return -1;
    if (x < 0 || y < 0 || x + (x2 - x1) > to->width || y + (y2 - y1) > to->height) return -1;
    return Graphics_Renderer_ForGraph(to)->Device_CopyTargetToGraph(to, from, source, surface, 0, 0, x1, y1, x2, y2,
                                                                    x, y) < 0
               ? -1
               : 0;
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, HANDLE_ID graph) {
    if (!g_Graphics.initialised) return -1;
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
    // The graph must have exactly the size of the rectangle. The 64-bit subtraction keeps extreme
    // coordinates from overflowing before the comparison.
    if (!entry || entry->width != int64_t{x2} - x1 || entry->height != int64_t{y2} - y1) return -1;
    return Graphics_CopyRectBetweenGraphs(g_Graphics.drawTargets[0], g_Graphics.targetSurfaces[0], x1, y1, x2, y2, 0,
                                          0, graph);
}

// ---------------------------------------------------------------------------------------------
// Pictures made from BaseImages

int Graphics_Image_CreateForBaseImage(GRAPH_CREATE_SETTINGS* settings, HANDLE_ID graph, const BaseImage* color,
                                      const BaseImage* alpha, int async) {
    // Derives the graph's picture settings from the image's format and creates the picture without
    // filling it; the pixels follow in a separate transfer. The settings passed in may be changed,
    // since a six-surface image sets cubeMap in them.
    if (!g_Graphics.initialised) return -1;
    if (!async) Window_WaitWhileInactive();
    if (alpha && (alpha->width != color->width || alpha->height != color->height)) return -1;
    if (color->surfaceCount == 6) settings->cubeMap = 1;
    // An 8-bit palette picture is chosen only for one byte per pixel with no alpha of either kind.
    // A separate alpha image therefore turns a palette image into a non-palette picture with
    // alpha.
    const int palette = color->format.bytesPerPixel == 1 && color->format.alphaWidth == 0 && !alpha ? 1 : 0;
    const int hasAlpha = color->format.alphaWidth != 0 || alpha ? 1 : 0;
    // An image with at most one mip level passes -1 instead of its count.
    const int mips = color->mipCount > 1 ? color->mipCount : -1;
    return Graphics_Graph_CreateImage(settings, graph, color->width, color->height, hasAlpha, palette,
                                      palette ? 8 : 0, color->format.blockKind, mips, async) < 0
               ? -1
               : 0;
}

namespace {

// The transparent colour turned into alpha 0, with the colours of the opaque neighbours bled
// into the keyed pixels so that filtered edges do not darken.
int KeyToAlpha(const BaseImage* color, uint32_t key, BaseImage* out) {
    // Works in two passes over an ARGB copy: the first copies the pixels and clears alpha where
    // the colour matches the key, the second spreads colour into the cleared pixels. On success
    // the caller owns the new image and has to release it.
    if (BaseImage_CreateARGB8(color->width, color->height, out) != 0) return -1;
    BaseImage* source = const_cast<BaseImage*>(color);
    // The key is read as 0xRRGGBB, so 0xFF00FF gives red 255, green 0 and blue 255; its upper byte
    // is ignored.
    const int kr = (key >> 16) & 0xFF, kg = (key >> 8) & 0xFF, kb = key & 0xFF;
    const bool ownAlpha = color->format.alphaWidth != 0;
    for (int y = 0; y < color->height; ++y)
        for (int x = 0; x < color->width; ++x) {
            int r, g, b, a;
            BaseImage_GetPixelRGBA(source, x, y, &r, &g, &b, &a);
            const bool keyed = r == kr && g == kg && b == kb;
            // Pixels that do not match keep the image's own alpha if the format has one and
            // otherwise become fully opaque.
            BaseImage_SetPixelRGBA(out, x, y, r, g, b, keyed ? 0 : ownAlpha ? a : 255);
        }
    // Tests the source rather than the output. Colours already bled into keyed pixels therefore
    // never count as opaque neighbours, and the bleeding reaches one pixel only.
    auto isKey = [&](int x, int y) {
        int r, g, b, a;
        BaseImage_GetPixelRGBA(source, x, y, &r, &g, &b, &a);
        return r == kr && g == kg && b == kb;
    };
    static constexpr int kSteps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (int y = 0; y < color->height; ++y)
        for (int x = 0; x < color->width; ++x) {
            if (isKey(x, y)) continue;
            int r, g, b, a;
            BaseImage_GetPixelRGBA(source, x, y, &r, &g, &b, &a);
            for (const auto& step : kSteps) {
                const int nx = x + step[0], ny = y + step[1];
                if (nx < 0 || ny < 0 || nx >= color->width || ny >= color->height) continue;
                // Several neighbours may write the same keyed pixel, and the last one visited
                // wins. In this scan order the pixel below takes precedence, then the right, the
                // left and the one above. Alpha stays 0 in each case.
                if (isKey(nx, ny)) BaseImage_SetPixelRGBA(out, nx, ny, r, g, b, 0);
            }
        }
    return 0;
}

}  // namespace

int Graphics_Graph_SetupFromBaseImages(const GRAPH_LOAD_SETTINGS* load, int refill, HANDLE_ID graph,
                                       const BaseImage* color, const BaseImage* alpha, int async) {
    // Prepares the images and then either creates and fills a new picture or, with refill,
    // overwrites the existing one. Settings are copied because the steps below change them, while
    // the load request has to stay as it was.
    GRAPH_CREATE_SETTINGS settings = load->settings;
    BaseImage keyed{};
    bool ownKeyed = false;
    // Colour-to-alpha conversion applies to new graphs only. If the converted image cannot be
    // made, the load goes on with the original colour image.
    if (!refill && load->transparentToAlpha == 1 && load->noTransparentOnTransfer == 0 &&
        KeyToAlpha(color, static_cast<uint32_t>(settings.transparentColor), &keyed) == 0) {
        color = &keyed;
        ownKeyed = true;
    }
    // The spare mask updates write into the format, so they are done on copies of the records and
    // the caller's stay unchanged.
    BaseImage colorCopy = *color;
    BaseImage alphaCopy{};
    if (alpha) alphaCopy = *alpha;
    PixelFormat_UpdateSpareMask(&colorCopy.format);
    if (alpha) PixelFormat_UpdateSpareMask(&alphaCopy.format);
    const BaseImage* alphaImage = alpha ? &alphaCopy : nullptr;
    if (load->topLeftKey == 1) {
        int r, g, b, a;
        BaseImage_GetPixelRGBA(&colorCopy, 0, 0, &r, &g, &b, &a);
        // Packs the top-left pixel as 0xRRGGBB; red 255, green 0, blue 255 becomes 0xFF00FF.
        settings.transparentColor = r << 16 | g << 8 | b;
    }
    const int transparent = load->noTransparentOnTransfer ? 0 : 1;
    int result;
    if (refill) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, async);
        // A refill never resizes the graph: the new colour image, and the alpha image if there is
        // one, must match its size exactly.
        if (!entry || entry->width != colorCopy.width || entry->height != colorCopy.height ||
            (alphaImage && (alphaImage->width != colorCopy.width || alphaImage->height != colorCopy.height))) {
            result = -1;
        } else {
            result = Graphics_TransferBaseImageAt(&colorCopy, alphaImage, 0, 0, graph, transparent, async) < 0 ? -1 : 0;
        }
    } else {
        result = Graphics_Image_CreateForBaseImage(&settings, graph, &colorCopy, alphaImage, async);
        if (result == 0) Graphics_TransferBaseImageAt(&colorCopy, alphaImage, 0, 0, graph, transparent, async);
    }
    // This has to wait until the transfer is done, because colorCopy shares the pixels of keyed.
    if (ownKeyed) BaseImage_Release(&keyed);
    return result;
}

HANDLE_ID Graphics_CreateGraphFromBaseImages(const BaseImage* color, const BaseImage* alpha, int async) {
    // Makes a graph from images that remain the caller's; they are not released here on success or
    // failure.
    if (!color) return -1;
    if (!async) Window_WaitWhileInactive();
    const HANDLE_ID graph = Handle_Entry_Create(HTYPE_GRAPH, async, -1);
    if (graph < 0) return -1;
    GRAPH_LOAD_SETTINGS load;
    GraphLoadSettings_InitFromState(&load);
    const int result = Graphics_Graph_SetupFromBaseImages(&load, 0, graph, color, alpha, async);
    // The loading state ends on success and on failure alike, and before a failed graph is
    // deleted.
    if (async) Handle_Entry_EndAsyncLoad(graph);
    if (result < 0) {
        Handle_Entry_Delete(graph);
        return -1;
    }
    return graph;
}

int GraphLoadSettings_InitFromState(GRAPH_LOAD_SETTINGS* load) {
    // Takes a snapshot of the global load settings. A queued load carries this snapshot, so later
    // changes to the global state do not alter the values held in its request.
    GraphCreateSettings_InitFromState(&load->settings);
    load->noTransparentOnTransfer = g_Graphics.noTransparentOnTransfer;
    load->transparentToAlpha = g_Graphics.transparentToAlpha;
    load->topLeftKey = g_Graphics.useTopLeftKey;
    load->noRestoreData = g_Graphics.noRestoreData;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The load road

int Graphics_LoadRequest_LoadBaseImages(GRAPH_LOAD_REQUEST* request, BaseImage* color, BaseImage* alpha) {
    *color = BaseImage{};
    *alpha = BaseImage{};
    // Picks the first source present, in the order file, image data, DIB, ready images. The result
    // is 0 for colour with alpha, 1 for colour alone and negative on failure; later steps use it
    // to decide whether alpha may be touched.
    request->ownImages = 0;
    // A null target keeps the reader from delivering alpha. This covers files and image data; a
    // DIB or ready alpha image given by the caller is used regardless.
    BaseImage* alphaTarget = request->load.settings.skipAlphaCompanion ? nullptr : alpha;
    int result;
    if (request->fileName) {
        result = BaseImage_LoadImageAndAlpha(&request->options, request->fileName, nullptr, 0, 0, nullptr, 0, 0, color,
                                             alphaTarget, 0);
        // ownImages records that the pixels were made here and must be released later; ready
        // images leave it 0.
        request->ownImages = result >= 0;
    } else if (request->imageData) {
        result = BaseImage_LoadImageAndAlpha(&request->options, nullptr, request->imageData, request->imageSize, 1,
                                             request->alphaData, request->alphaSize, 1, color,
                                             request->alphaData ? alphaTarget : nullptr, 0);
        request->ownImages = result >= 0;
    } else if (request->dibInfo && request->dibPixels) {
        if (BaseImage_CreateFromDIB(request->dibInfo, request->dibPixels, color, 1) < 0) return -1;
        result = 1;
        if (request->alphaDibInfo && request->alphaDibPixels) {
            if (BaseImage_CreateFromDIB(request->alphaDibInfo, request->alphaDibPixels, alpha, 1) < 0) {
                // The colour image was already made and ownImages is not yet set, so it has to be
                // released on the spot.
                BaseImage_Release(color);
                return -1;
            }
            result = 0;
        }
        request->ownImages = 1;
    } else if (request->colorImage) {
        *color = *request->colorImage;
        if (request->alphaImage) *alpha = *request->alphaImage;
        // Only the records are copied, so both images go on sharing the caller's pixels.
        result = request->alphaImage ? 0 : 1;
    } else {
        return -1;
    }
    if (result >= 0 && request->mirror == 1) {
        BaseImage_MirrorHorizontal(color);
        if (result == 0) BaseImage_MirrorHorizontal(alpha);
    }
    return result;
}

int Graphics_LoadRequest_ReleaseBaseImages(GRAPH_LOAD_REQUEST* request, BaseImage* color, BaseImage* alpha,
                                           int loadResult) {
    // Undoes Graphics_LoadRequest_LoadBaseImages and must get the result that call returned, since
    // alpha is valid only when it was 0. For shared images a second mirroring restores the
    // caller's pixels.
    if (request->ownImages) {
        BaseImage_Release(color);
        if (loadResult == 0) BaseImage_Release(alpha);
        request->ownImages = 0;
    } else if (request->mirror == 1) {
        // Given images were mirrored in place (their records share the caller's pixels).
        BaseImage_MirrorHorizontal(color);
        if (loadResult == 0) BaseImage_MirrorHorizontal(alpha);
    }
    return 0;
}

int Graphics_LoadGraph_Body(GRAPH_LOAD_REQUEST* request, int async) {
    // Does the load itself, both for direct calls and for queued jobs. It neither creates nor
    // deletes the graph handle; that is left to the callers.
    BaseImage color, alpha;
    const int loaded = Graphics_LoadRequest_LoadBaseImages(request, &color, &alpha);
    if (loaded >= 0) {
        const int result = Graphics_Graph_SetupFromBaseImages(&request->load, request->refill, request->graph, &color,
                                                              loaded == 0 ? &alpha : nullptr, async);
        if (result == 0)
            Graphics_Graph_SetRestoreData(request->load.noRestoreData, request->graph, request->fileName, nullptr,
                                          nullptr, nullptr, request->imageData, request->imageSize,
                                          request->alphaData, request->alphaSize, request->colorImage,
                                          request->alphaImage, request->mirror, -1, async);
        // Runs whether or not the setup worked, so loaded pixels are freed and shared ones are
        // turned back on both paths.
        Graphics_LoadRequest_ReleaseBaseImages(request, &color, &alpha, loaded);
        return result;
    }
    // The movie attempt needs a file name and a new graph; refills and loads from memory end here.
    if (request->refill || !request->fileName) return -1;
    // A file that exists but that no image reader takes may be a movie.
    if (FileAccessHandle file = File_Access_Open(request->fileName, 0, 0, 0)) {
        // The file was opened only to learn whether it exists, so it is closed before the movie
        // setup gets the name.
        File_Access_Close(file);
        return Graphics_Graph_SetupFromMovie(request, request->graph, request->fileName, request->movieFlag, async);
    }
    char16_t full[FILE_PATH_UNITS];
    Log_Format_WriteWide(u"画像ファイル %s がありません", Graphics_Path_MakeFull(request->fileName, full));
    return -1;
}

const char16_t* Graphics_Path_MakeFull(const char16_t* name, char16_t* full) {
    // If no full path can be made, the name itself is copied, so the log message still has
    // something to show. The buffer must hold FILE_PATH_UNITS units.
    if (File_Path_MakeFull(name, full, nullptr, FILE_PATH_UNITS) < 0) Text_Wide_CopyN(full, name, FILE_PATH_UNITS - 1);
    return full;
}

int Graphics_LoadRequest_Init(GRAPH_LOAD_REQUEST* request) {
    *request = GRAPH_LOAD_REQUEST{};
    // The request is cleared first, then its defaults are laid over it. The caller still has to
    // set an image source, and a graph as well for a refill.
    BaseImage_InitLoadParam(&request->options, 0);
    MovieOpenParams_InitDefault(&request->movieOptions);
    GraphLoadSettings_InitFromState(&request->load);
    // Clearing leaves 0 here, so the handle fields are set to -1 to mean no graph.
    request->graph = -1;
    request->baseGraph = -1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Queued loads

namespace {

// Runs twice for each job, first with a null block to count the bytes and then to write them.
// Graphics_LoadRequest_Unpack reads in the same order, so a change here needs the same change
// there. Image data and DIB pointers travel as plain addresses, so their memory must stay valid
// until the job has run.
int PackRequest(uint8_t* block, int& offset, const GRAPH_LOAD_REQUEST* request, const char16_t* fullName) {
    Async_Param_PutBytes(block, offset, request, sizeof *request);
    if (Async_Param_PutWideString(block, offset, fullName) < 0) return -1;
    const BaseImage none{};
    // An absent image is packed as an empty record to keep the layout fixed. Whether it was
    // present is told by the pointer in the packed request. Only the record is copied, so the
    // pixels must outlive the job.
    Async_Param_PutBytes(block, offset, request->colorImage ? request->colorImage : &none, sizeof(BaseImage));
    Async_Param_PutBytes(block, offset, request->alphaImage ? request->alphaImage : &none, sizeof(BaseImage));
    if (request->handles &&
        Async_Param_PutBytes(block, offset, request->handles, request->count * static_cast<int>(sizeof(HANDLE_ID))) < 0)
        return -1;
    return 0;
}

// Room behind the packed parameters where the job lays the handle array out aligned.
size_t HandleRoom(const GRAPH_LOAD_REQUEST* request) {
    // The extra alignment covers the bytes lost by rounding up. Three handles of 4 bytes need 12
    // bytes and get 16.
    return request->handles ? sizeof(HANDLE_ID) * static_cast<size_t>(request->count) + alignof(HANDLE_ID) : 0;
}

}  // namespace

ASYNC_JOB* Graphics_LoadRequest_MakeJob(const GRAPH_LOAD_REQUEST* request, ASYNC_JOB_FUNCTION body) {
    char16_t full[FILE_PATH_UNITS];
    const char16_t* name = nullptr;
    if (request->fileName) {
        // The name is made full now, so the job does not depend on the current directory at the
        // time it runs. Failure here means no job at all.
        if (File_Path_MakeFull(request->fileName, full, nullptr, FILE_PATH_UNITS) < 0) return nullptr;
        name = full;
    }
    int bytes = 0;
    // The counting pass; its size plus the handle room decides how large the block must be.
    if (PackRequest(nullptr, bytes, request, name) < 0) return nullptr;
    ASYNC_JOB* job = Async_Job_Allocate(bytes + static_cast<int>(HandleRoom(request)));
    if (!job) return nullptr;
    int offset = 0;
    PackRequest(job->params, offset, request, name);
    job->process = body;
    return job;
}

int Graphics_LoadRequest_Unpack(const uint8_t* block, GRAPH_LOAD_REQUEST* request, BaseImage* color,
                                BaseImage* alpha) {
    // Rebuilds the request from the job's block. The color and alpha records come from the caller
    // and must live as long as the request, which may point at them afterwards.
    int offset = 0;
    std::memcpy(request, Async_Param_GetBytes(block, offset), sizeof *request);
    request->fileName = Async_Param_GetWideString(block, offset);
    // The block keeps 2-byte alignment only: the records are copied out of it, the handles into
    // the aligned room behind it.
    std::memcpy(color, Async_Param_GetBytes(block, offset), sizeof *color);
    std::memcpy(alpha, Async_Param_GetBytes(block, offset), sizeof *alpha);
    // The packed pointer still holds the address from the submitting call, where the record may be
    // gone. Here it only shows that an image was given, and is then replaced by the copy.
    if (request->colorImage) request->colorImage = color;
    if (request->alphaImage) request->alphaImage = alpha;
    if (request->handles) {
        const void* packed = Async_Param_GetBytes(block, offset);
        auto room = reinterpret_cast<uintptr_t>(block + offset);
        // Rounds up to the next aligned address. With an alignment of 4, an address ending in 2
        // moves up to 4 and one ending in 4 stays.
        room = (room + alignof(HANDLE_ID) - 1) & ~(uintptr_t{alignof(HANDLE_ID)} - 1);
        auto* handles = reinterpret_cast<HANDLE_ID*>(room);
        std::memmove(handles, packed, sizeof(HANDLE_ID) * static_cast<size_t>(request->count));
        request->handles = handles;
    }
    return 0;
}

int Graphics_Job_SubmitFor(ASYNC_JOB* job, const HANDLE_ID* graphs, int count, HANDLE_ID extra) {
    // The job number is known once the job is queued. The type's lock keeps the job, which
    // looks its graphs up under that lock, from ending before every graph has it.
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_GRAPH];
    KOVRA_LOCK(&table.lock);
    // Each graph is marked as loading before the job is queued, with -1 standing in until the job
    // number is known.
    for (int i = 0; i < count; ++i) Handle_Entry_BeginAsyncLoad(graphs[i], -1);
    if (extra >= 0) Handle_Entry_BeginAsyncLoad(extra, -1);
    Async_Job_Submit(job);
    // The loop runs one step past the array; that last step handles extra, which is skipped when
    // it is negative.
    for (int i = 0; i <= count; ++i) {
        const HANDLE_ID graph = i < count ? graphs[i] : extra;
        if (HANDLE_ENTRY_HEADER* entry = graph >= 0 ? Handle_Entry_Lookup(graph) : nullptr)
            entry->asyncJobNumber = job->slot;
    }
    KOVRA_UNLOCK(&table.lock);
    return 0;
}

namespace {

int LoadGraphJob(ASYNC_JOB* job) {
    GRAPH_LOAD_REQUEST request;
    BaseImage color, alpha;
    // The request may point into these local records, so they stay on this frame for the whole
    // load.
    Graphics_LoadRequest_Unpack(job->params, &request, &color, &alpha);
    const int result = Graphics_LoadGraph_Body(&request, 1);
    Handle_Entry_EndAsyncLoad(request.graph);
    // The caller already has the handle of a new graph, so a failed load shows by that handle
    // being deleted. A failed refill keeps its graph.
    if (result < 0 && !request.refill) Handle_Entry_Delete(request.graph);
    return 0;
}

}  // namespace

// Returns the handle of a new graph, 0 for a refill and -1 on failure. asyncLoad asks for a queued
// load, while async says the call already runs inside one; a job is queued only in the first case
// without the second, otherwise the load runs in place.
HANDLE_ID Graphics_LoadGraph_Run(GRAPH_LOAD_REQUEST* request, int asyncLoad, int async) {
    if (!g_Graphics.initialised) return -1;
    if (!async) Window_WaitWhileInactive();
    const bool created = !request->refill;
    if (request->refill) {
        // A graph that is still loading cannot be refilled, which keeps two loads from writing to
        // it at once.
        if (Handle_Entry_IsLoading(request->graph) != 0) return -1;
        if (async) Handle_Entry_BeginAsyncLoad(request->graph, -1);
    } else {
        request->graph = Handle_Entry_Create(HTYPE_GRAPH, async, -1);
        if (request->graph < 0) return -1;
    }
    if (asyncLoad && !async) {
        ASYNC_JOB* job = Graphics_LoadRequest_MakeJob(request, LoadGraphJob);
        if (!job) {
            // Only a graph made by this call is deleted on failure; a graph given for refill
            // belongs to the caller.
            if (created) {
                Handle_Entry_Delete(request->graph);
                request->graph = -1;
            }
            return -1;
        }
        Graphics_Job_SubmitFor(job, &request->graph, 1, -1);
        // The handle is returned before the job has to be finished, so this result does not yet
        // say that the image was loaded.
        return created ? request->graph : 0;
    }
    const int result = Graphics_LoadGraph_Body(request, async);
    // Ends the loading state on this path before the failure branch may delete the graph.
    if (async) Handle_Entry_EndAsyncLoad(request->graph);
    if (result < 0) {
        if (created) {
            Handle_Entry_Delete(request->graph);
            request->graph = -1;
        }
        return -1;
    }
    return created ? request->graph : 0;
}

HANDLE_ID Graphics_LoadGraph_FromWidePath(const char16_t* path, int mirror, int movieFlag) {
    if (!path) return -1;
    GRAPH_LOAD_REQUEST request;
    Graphics_LoadRequest_Init(&request);
    request.fileName = path;
    request.mirror = mirror;
    request.movieFlag = movieFlag;
    // The global default decides whether the load is queued. The request can live on the stack
    // because a queued job gets its own packed copy.
    return Graphics_LoadGraph_Run(&request, System_AsyncDefault_Get(), 0);
}

HANDLE_ID Graphics_LoadGraph_FromNarrowPath(const char* path, int mirror, int movieFlag) {
    if (!path) return -1;
    Text_Codes_EnsureDefaults();
    const int length = Char_String_Length(Text_Codes_GetNarrow(), path);
    char16_t stackBuffer[512];
    char16_t* wide = stackBuffer;
    // The margin of 16 units is kept in both buffers. A length of 496 still fits the stack buffer;
    // 497 takes the heap, with 497 * 2 + 32 = 1026 bytes.
    if (length + 16 > 512) {
        wide = static_cast<char16_t*>(KV_ALLOC(static_cast<size_t>(length) * 2 + 32));
        if (!wide) return -1;
    }
    Char_String_Convert(path, Text_Codes_GetNarrow(), wide, Text_Codes_GetWide());
    const HANDLE_ID graph = Graphics_LoadGraph_FromWidePath(wide, mirror, movieFlag);
    // A queued load does not need this buffer any more, because the full name was packed into its
    // job.
    if (wide != stackBuffer) KV_FREE(wide);
    return graph;
}

// The second argument is ignored; the image is loaded without mirroring and with a movie flag of
// 0.
HANDLE_ID LoadImageAsGraph(const char* path, int) { return Graphics_LoadGraph_FromNarrowPath(path, 0, 0); }

}  // namespace Kovra
