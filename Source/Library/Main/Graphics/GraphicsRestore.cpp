// What graphs record to be rebuilt after a device loss, and the default restore callback that
// rebuilds them; graphs refilled from GDI bitmaps; the built-in white graph.
#include "Main/Graphics/GraphicsLoad.h"

#include "Main/Base/Base.h"
#include "Main/File/File.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/System/WindowState.h"

#include <cstring>

namespace Kovra {

int Graphics_RestoreData_Share(GRAPH_ENTRY* to, const GRAPH_ENTRY* from);
int Graphics_RestoreData_Drop(GRAPH_ENTRY* entry);

namespace {

// The 8 x 8 white picture of untextured shapes: a run-length TGA (type 10, 32 bits, 8 alpha
// bits, bottom-up), eight runs of eight opaque white pixels, and the TGA 2.0 footer.
constexpr uint8_t kWhiteTga[84] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 0x08,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xFF, 0xFF, 0xFF, 0xFF,
    0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0,
};
// The header takes 18 bytes, the eight runs of five bytes take 40 and the footer takes 26, which
// makes 84. In 0x87 the high bit marks a repeated pixel and the low seven bits hold the run length
// less one, so 7 means 8 pixels.
static_assert(sizeof kWhiteTga == 84);

// Rounds up to a multiple of 16: 0 stays 0, 1 gives 16 and 17 gives 32. Sizes that are allocated
// and offsets that are written must round the same way, or the last part of a record would run
// past its block.
constexpr size_t Align16(size_t n) { return (n + 15) & ~size_t{15}; }

// A picture that views a GDI bitmap's pixels in the given format.
bool ViewBitmap(win::HBITMAP bitmap, const PIXEL_FORMAT* format, BaseImage* image) {
    // A null handle or a failed query returns before the output picture is touched.
    win::BITMAP record{};
    if (!bitmap || win::GetObjectW(bitmap, sizeof record, &record) == 0) return false;
    *image = BaseImage{};
    image->format = *format;
    image->width = record.bmWidth;
    image->height = record.bmHeight;
    // GDI bitmap rows are padded to four bytes, so 30 bytes of pixels give a pitch of 32.
    image->pitch = (record.bmWidthBytes + 3) & ~3;
    // The pixels still belong to the bitmap. The view is valid only while the bitmap exists, so a
    // caller that keeps the picture must copy them.
    image->pixels = record.bmBits;
    return true;
}

// A missing picture and one without pixels both count as zero bytes. RecordImages and StoreImage
// both size by this, so the allocation and the copy agree.
int64_t PixelBytes(const BaseImage* image) { return image && image->pixels ? BaseImage_GetDataSize(image) : 0; }

// A copy of the record and its pixels at `at`; the next free place is returned.
uint8_t* StoreImage(uint8_t* at, const BaseImage* image, BaseImage** stored) {
    // The block receives the picture record, padding to 16, the pixels, and padding again.
    // RecordImages adds up exactly these parts, so a change to the layout has to be made in both.
    auto* record = reinterpret_cast<BaseImage*>(at);
    *record = *image;
    uint8_t* pixels = at + Align16(sizeof(BaseImage));
    const size_t bytes = static_cast<size_t>(PixelBytes(image));
    if (bytes) std::memcpy(pixels, image->pixels, bytes);
    // The copied record still holds the source's pixel pointer, so it is redirected to the copy.
    // Otherwise a rebuild would read memory that the caller may have freed.
    record->pixels = bytes ? pixels : nullptr;
    *stored = record;
    return pixels + Align16(bytes);
}

GRAPH_RESTORE_DATA* NewRecord(size_t dataBytes) {
    // The record and its data share one zeroed block, so freeing the block frees both. Zeroing
    // also matters for the rebuild, which tells the kind of source by which pointers are not null.
    return static_cast<GRAPH_RESTORE_DATA*>(KV_ALLOC_ZEROED(Align16(sizeof(GRAPH_RESTORE_DATA)) + dataBytes));
}

uint8_t* Behind(GRAPH_RESTORE_DATA* data) {
    return reinterpret_cast<uint8_t*>(data) + Align16(sizeof(GRAPH_RESTORE_DATA));
}

GRAPH_RESTORE_DATA* RecordFileName(const char16_t* fileName) {
    char16_t full[FILE_PATH_UNITS];
    // The name as Graphics_Path_MakeFull returns it is what is kept, and this form is also what
    // Graphics_ReloadAllGraphs compares to see that two graphs came from one file.
    Graphics_Path_MakeFull(fileName, full);
    // Room for the terminator is included: a path of 5 units takes 6 x 2 = 12 bytes.
    const size_t bytes = (static_cast<size_t>(Text_Wide_Length(full)) + 1) * sizeof(char16_t);
    GRAPH_RESTORE_DATA* data = NewRecord(bytes);
    if (!data) {
        Log_Text_Write(u"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    std::memcpy(Behind(data), full, bytes);
    data->fileName = reinterpret_cast<const char16_t*>(Behind(data));
    return data;
}

GRAPH_RESTORE_DATA* RecordImageData(const void* imageData, int imageSize, const void* alphaData, int alphaSize) {
    // Sizes of zero or less become zero bytes. Alpha data counts only when both its pointer and
    // its size are given.
    const size_t colorBytes = imageSize > 0 ? static_cast<size_t>(imageSize) : 0;
    const size_t alphaBytes = alphaData && alphaSize > 0 ? static_cast<size_t>(alphaSize) : 0;
    // The colour part is rounded up so that the alpha part starts on a multiple of 16. With 100
    // colour bytes and 50 alpha bytes the data takes 112 + 50 = 162 bytes, and the alpha starts at
    // offset 112.
    GRAPH_RESTORE_DATA* data = NewRecord(Align16(colorBytes) + alphaBytes);
    if (!data) {
        Log_Text_Write(u"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    uint8_t* at = Behind(data);
    std::memcpy(at, imageData, colorBytes);
    data->imageData = at;
    // The size kept is the real one without padding, because it is later given to the decoder as
    // the length of the data.
    data->imageSize = static_cast<int>(colorBytes);
    if (alphaBytes) {
        std::memcpy(at + Align16(colorBytes), alphaData, alphaBytes);
        data->alphaData = at + Align16(colorBytes);
        data->alphaSize = static_cast<int>(alphaBytes);
    }
    return data;
}

GRAPH_RESTORE_DATA* RecordImages(const BaseImage* color, const BaseImage* alpha) {
    // Adds up what StoreImage will use for each picture. The alpha part is left out when there is
    // no alpha picture, and alphaImage then stays null from the zeroed block.
    size_t bytes = Align16(sizeof(BaseImage)) + Align16(static_cast<size_t>(PixelBytes(color)));
    if (alpha) bytes += Align16(sizeof(BaseImage)) + Align16(static_cast<size_t>(PixelBytes(alpha)));
    GRAPH_RESTORE_DATA* data = NewRecord(bytes);
    if (!data) {
        Log_Text_Write(u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    // StoreImage returns the first free place behind the colour picture, and the alpha picture
    // goes there.
    uint8_t* at = StoreImage(Behind(data), color, &data->colorImage);
    if (alpha) StoreImage(at, alpha, &data->alphaImage);
    return data;
}

}  // namespace

// Replaces the restore record of a graph. If several sources are given, one wins in this order:
// sharing with another graph, file name, image data, pictures. Bitmaps count as pictures.
int Graphics_Graph_SetRestoreData(int noRestore, HANDLE_ID graph, const char16_t* fileName,
                                  const PIXEL_FORMAT* format, win::HBITMAP colorBitmap, win::HBITMAP alphaBitmap,
                                  const void* imageData, int imageSize, const void* alphaData, int alphaSize,
                                  const BaseImage* colorImage, const BaseImage* alphaImage, int mirror,
                                  HANDLE_ID shareWith, int async) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, async);
    if (!entry) return -1;
    // A negative shareWith means no sharing. If the handle has no entry, the function goes on to
    // the other sources.
    GRAPH_ENTRY* share = shareWith >= 0 ? Graphics_GetGraphEntry(shareWith, 1) : nullptr;
    // The old record goes before the new source is looked at, so every later return, including the
    // failing one, leaves no record of earlier contents.
    Graphics_RestoreData_Drop(entry);
    BaseImage bitmapColor, bitmapAlpha;
    // Bitmaps take the place of the pictures passed in, including the alpha one, which becomes
    // null if there is no usable alpha bitmap. The views are local variables, which works because
    // RecordImages copies the pixels before this function returns.
    if (colorBitmap && format && ViewBitmap(colorBitmap, format, &bitmapColor)) {
        colorImage = &bitmapColor;
        alphaImage = alphaBitmap && ViewBitmap(alphaBitmap, format, &bitmapAlpha) ? &bitmapAlpha : nullptr;
    }
    if (noRestore) return 0;
    if (share) return Graphics_RestoreData_Share(entry, share);
    GRAPH_RESTORE_DATA* data = nullptr;
    if (fileName) {
        data = RecordFileName(fileName);
    } else if (imageData) {
        data = RecordImageData(imageData, imageSize, alphaData, alphaSize);
    } else if (colorImage) {
        data = RecordImages(colorImage, alphaImage);
    } else {
        // Without a source there is nothing to record. This counts as success, and the graph is
        // passed over in a rebuild.
        return 0;
    }
    if (!data) return -1;
    data->mirror = mirror;
    // The one reference is that of the entry the record is attached to just below.
    data->referenceCount = 1;
    entry->restoreData = data;
    return 0;
}

int Graphics_Graph_ShareRestoreData(HANDLE_ID graph, HANDLE_ID source, int async) {
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, async);
    GRAPH_ENTRY* from = Graphics_GetGraphEntry(source, async);
    if (!entry || !from) return -1;
    // With restoring switched off the graph also loses the record it had, so that no record of
    // replaced contents remains.
    if (g_Graphics.noRestoreData) return Graphics_RestoreData_Drop(entry);
    return Graphics_RestoreData_Share(entry, from);
}

// Walks the used range of graph slots and refills each graph that has a record. Neighbouring
// graphs with the same source are filled from one decoding, which is held in color and alpha until
// another source is needed.
int Graphics_ReloadAllGraphs() {
    Log_Text_Write(u"グラフィックを復帰します\n");
    // The images of the last source decoded, kept while the following graphs share it.
    BaseImage color{}, alpha{};
    int held = 0;  // 0 none, 1 from a file, 2 from image data
    int heldAlpha = 0;
    const GRAPH_RESTORE_DATA* heldFrom = nullptr;
    // Frees the held pictures and marks them as gone. It does nothing to them when none are held,
    // so it can be called before the first decoding and again at the end.
    auto release = [&] {
        if (held) {
            BaseImage_Release(&color);
            if (heldAlpha) BaseImage_Release(&alpha);
        }
        held = heldAlpha = 0;
        heldFrom = nullptr;
    };
    const int transparent = g_Graphics.noTransparentOnTransfer ? 0 : 1;
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_GRAPH];
    for (int slot = table.lowestUsed; table.registered && table.count > 0 && slot <= table.highestUsed; ++slot) {
        auto* entry = reinterpret_cast<GRAPH_ENTRY*>(table.slots[slot]);
        if (!entry || !entry->restoreData) continue;
        const GRAPH_RESTORE_DATA* data = entry->restoreData;
        const HANDLE_ID graph = entry->header.handle;
        if (data->fileName || data->imageData) {
            const int kind = data->fileName ? 1 : 2;
            // Files match by the text of the path, data in memory by its address, so two separate
            // copies of equal data are decoded twice. The mirror flag must match too, since it is
            // applied while decoding. Ten consecutive graphs cut from one file therefore cost one
            // decoding.
            const bool same =
                held == kind && heldFrom && heldFrom->mirror == data->mirror &&
                (kind == 1 ? Text_Wide_Compare(heldFrom->fileName, data->fileName) == 0
                           : heldFrom->imageData == data->imageData && heldFrom->alphaData == data->alphaData);
            if (!same) {
                // There is one pair of pictures, so the old ones are freed before the loader fills
                // the pair again.
                release();
                const int loaded =
                    kind == 1 ? BaseImage_LoadImageWide(data->fileName, nullptr, 0, 0, nullptr, 0, 0, &color, &alpha,
                                                        data->mirror)
                              : BaseImage_LoadImageCharCode(nullptr, data->imageData,
                                                            static_cast<size_t>(data->imageSize), 1, data->alphaData,
                                                            static_cast<size_t>(data->alphaSize), 1, &color,
                                                            data->alphaData ? &alpha : nullptr, data->mirror);
                // A source that fails to load does not stop the others. Nothing is held at this
                // point, so the next graph with the same source tries again.
                if (loaded < 0) {
                    if (kind == 1)
                        Log_Format_WriteWide(u"Image File Load Error : %s", data->fileName);
                    else
                        Log_Text_Write(u"メモリからの画像データのローができませんでした");
                    continue;
                }
                held = kind;
                // A result of 0 is taken to mean that an alpha picture was filled as well, a
                // positive one that there is only colour.
                heldAlpha = loaded == 0;
                heldFrom = data;
            }
            // Each graph passes its own source position, which is how several graphs can take
            // different parts of the one held picture.
            Graphics_TransferBaseImageAt(&color, heldAlpha ? &alpha : nullptr, entry->sourceX, entry->sourceY, graph,
                                         transparent, 0);
        } else if (data->colorImage) {
            // Stored pictures need no decoding. The held pair is left alone, so a later graph can
            // still use it.
            Graphics_TransferBaseImageAt(data->colorImage, data->alphaImage, entry->sourceX, entry->sourceY, graph,
                                         transparent, 0);
        }
    }
    release();
    return Log_Text_Write(u"グラフィックの復帰が完了しました\n");
}

int Graphics_BuildGraphFromBitmaps(const PIXEL_FORMAT* format, win::HBITMAP colorBitmap, win::HBITMAP alphaBitmap,
                                   int useBitmaps, const BaseImage* colorImage, const BaseImage* alphaImage, int x,
                                   int y, HANDLE_ID graph) {
    if (!g_Graphics.initialised) return -1;
    BaseImage bitmapColor, bitmapAlpha;
    const BaseImage* color = colorImage;
    const BaseImage* alpha = alphaImage;
    if (useBitmaps) {
        // The colour bitmap is required. An alpha bitmap that cannot be viewed is dropped and the
        // graph is filled without it.
        if (!format || !ViewBitmap(colorBitmap, format, &bitmapColor)) return -1;
        color = &bitmapColor;
        alpha = alphaBitmap && ViewBitmap(alphaBitmap, format, &bitmapAlpha) ? &bitmapAlpha : nullptr;
    }
    if (!color) return -1;
    const int result =
        Graphics_TransferBaseImageAt(color, alpha, x, y, graph, g_Graphics.noTransparentOnTransfer ? 0 : 1, 0);
    // The record changes only after a successful transfer, so after a failure the graph keeps the
    // record it had. Bitmaps are passed on as handles and viewed again there, and the result of
    // recording does not affect the return value.
    if (result == 0) {
        if (useBitmaps)
            Graphics_Graph_SetRestoreData(g_Graphics.noRestoreData, graph, nullptr, format, colorBitmap, alphaBitmap,
                                          nullptr, 0, nullptr, 0, nullptr, nullptr, 0, -1, 0);
        else
            Graphics_Graph_SetRestoreData(g_Graphics.noRestoreData, graph, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          0, nullptr, 0, colorImage, alphaImage, 0, -1, 0);
    }
    return result;
}

HANDLE_ID Graphics_GetWhiteGraph() {
    // The graph is made on the first call and reused. Both 0 and the -1 left by a failure fail
    // this test, so a later call tries again.
    if (g_Graphics.whiteGraph > 0) return g_Graphics.whiteGraph;
    GRAPH_LOAD_REQUEST request;
    Graphics_LoadRequest_Init(&request);
    GraphCreateSettings_Init(&request.load.settings, 16, 1, 0);
    request.imageData = kWhiteTga;
    request.imageSize = sizeof kWhiteTga;
    Window_WaitWhileInactive();
    // The loader fills an existing handle, so the handle is made first and has to be deleted again
    // if loading fails.
    HANDLE_ID graph = Handle_Entry_Create(HTYPE_GRAPH, 0, -1);
    if (graph >= 0) {
        request.graph = graph;
        if (Graphics_LoadGraph_Body(&request, 0) < 0) {
            Handle_Entry_Delete(graph);
            graph = -1;
        }
    }
    g_Graphics.whiteGraph = graph;
    if (graph < 0) return -1;
    // The address of the cached handle is registered with the graph's deletion, because a cached
    // value that outlived the graph would be returned by the test at the top.
    Handle_Entry_SetDeleteNotify(graph, &g_Graphics.whiteGraph);
    if (GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0)) entry->internal = 1;
    return graph;
}

}  // namespace Kovra
