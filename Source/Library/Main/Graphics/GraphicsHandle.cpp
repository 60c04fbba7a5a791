// Graph handles and their pictures: creation settings, the format request and format number,
// division into texture pieces, software pictures, draw pieces, region and blank graphs, and
// deletion.
#include "Main/Graphics/GraphicsDevice.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/System/WindowState.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

int Graphics_RestoreData_Share(GRAPH_ENTRY* to, const GRAPH_ENTRY* from);
int Graphics_RestoreData_Drop(GRAPH_ENTRY* entry);
int Graphics_Job_SubmitFor(ASYNC_JOB* job, const HANDLE_ID* graphs, int count, HANDLE_ID extra);

namespace {

// Resolves a handle to its entry. Null comes back for a negative handle, one of another type, one
// with no entry, and one still loading unless async is set. Loading code passes async to reach the
// entry it is filling; other callers pass 0 and do not see a half-made graph.
GRAPH_ENTRY* Lookup(HANDLE_ID graph, int async) {
    if (graph < 0 || Handle_TypeOf(graph) != HTYPE_GRAPH) return nullptr;
    HANDLE_ENTRY_HEADER* entry = Handle_Entry_Lookup(graph);
    if (!entry) return nullptr;
    if (!async && Handle_Entry_IsLoading(graph) != 0) return nullptr;
    return reinterpret_cast<GRAPH_ENTRY*>(entry);
}

int ScreenColorBits() { return g_Graphics.colorBits == 0 ? 16 : g_Graphics.colorBits; }

int BuildDrawPiecesOf(HANDLE_ID graph, GRAPH_ENTRY* entry);

// The entry's size for `pieces` draw pieces.
int EntryBytes(int pieces) {
    // The first draw pieces live inside GRAPH_ENTRY itself, and only those beyond
    // GRAPH_DRAW_PIECES_IN_ENTRY add bytes. The max keeps a small count from giving a negative
    // number, which would become huge as size_t.
    return static_cast<int>(sizeof(GRAPH_ENTRY) +
                            sizeof(GRAPH_DRAW_PIECE) * static_cast<size_t>(std::max(0, pieces - GRAPH_DRAW_PIECES_IN_ENTRY)));
}

}  // namespace

GRAPH_ENTRY* Graphics_GetGraphEntry(HANDLE_ID graph, int async) { return Lookup(graph, async); }

int Graphics_IsGraphHandle(HANDLE_ID value) { return Lookup(value, 0) ? 1 : 0; }

int Graphics_IsMultisampleGraph(HANDLE_ID graph) {
    GRAPH_ENTRY* entry = Lookup(graph, 0);
    return entry && entry->image && entry->image->request.hardware && entry->image->request.multisampleCount ? 1 : 0;
}

// With more pieces than the entry's own array holds, they continue into the memory added by
// Handle_Entry_Resize. The pointer must be fetched again after a resize, since the entry may have
// moved.
GRAPH_DRAW_PIECE* Graphics_Graph_DrawPieces(GRAPH_ENTRY* entry) { return entry->drawPieces; }

// Null for a null entry, for a graph without a picture and for one whose view was not made, as
// with hardware graphs. Callers can therefore use the result as the test for a software graph.
MEMIMG* Graphics_Graph_SoftwareImage(GRAPH_ENTRY* entry) {
    return entry && entry->image && MemImg_IsValid(&entry->softwareView) ? &entry->softwareView : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Settings

int GraphCreateSettings_InitFromState(GRAPH_CREATE_SETTINGS* settings) {
    *settings = g_Graphics.createDefaults;
    // Managed and depth are kept inverted in the state.
    settings->managed = g_Graphics.createDefaults.managed == 0 ? 1 : 0;
    // Read from the state and not from the copy just made, so the inversion happens exactly once.
    settings->depth = g_Graphics.createDefaults.depth == 0 ? 1 : 0;
    settings->keep = 0;
    return 0;
}

namespace {
// The common base of the two initialisers below: zero in each field, then magenta as the key
// colour and a single mip level. Both callers add their own fields afterwards, since the memset
// wipes what was set before.
void InitFixed(GRAPH_CREATE_SETTINGS* settings, int colorBits, int alpha) {
    std::memset(settings, 0, sizeof *settings);
    settings->transparentColor = 0xFF00FF;
    settings->colorBits = colorBits;
    settings->alpha = alpha;
    settings->mipLevels = 1;
    settings->reserved19 = 1;
    settings->skipAlphaCompanion = 1;
}
}  // namespace

int GraphCreateSettings_Init(GRAPH_CREATE_SETTINGS* settings, int colorBits, int alpha, int useTransparent) {
    InitFixed(settings, colorBits, alpha);
    settings->useTransparent = useTransparent;
    settings->managed = 1;
    return 0;
}

int GraphCreateSettings_InitDevice(GRAPH_CREATE_SETTINGS* settings, int colorBits, int alpha) {
    InitFixed(settings, colorBits, alpha);
    settings->drawable = 1;
    // For drawable graphs the format request takes its alpha from drawableAlpha and not from
    // alpha, so both must carry the value.
    settings->drawableAlpha = alpha;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Format request and number

int Graphics_FormatRequest_Fill(GRAPH_FORMAT_REQUEST* request, const GRAPH_CREATE_SETTINGS* settings, int width,
                                int height, int alpha, int paletteFlag, int paletteBits, int blockKind, int mipCount) {
    // Turns the settings into the request from which the format is chosen. Later assignments
    // override earlier ones: the general fields come first, then the drawable or texture branch,
    // then the rules of the hardware or software renderer.
    std::memset(request, 0, sizeof *request);
    const int hardware = g_Graphics.hardwareActive ? 1 : 0;
    request->hardware = static_cast<uint8_t>(hardware);
    request->cubeMap = static_cast<uint8_t>(settings->cubeMap);
    request->managed = static_cast<uint8_t>(settings->managed);
    request->blockKind = static_cast<uint8_t>(blockKind);
    int mips;
    // An explicit mipCount wins over the settings, and -1 hands the choice to them; there 0 counts
    // as one level.
    if (mipCount != -1) {
        mips = mipCount;
    } else if (settings->mipLevels != -1) {
        mips = settings->mipLevels == 0 ? 1 : settings->mipLevels;
    } else {
        // The full chain down to 1 x 1: the longer side decides, so 256 x 64 takes 8 halvings and
        // gives 9 levels.
        mips = 1;
        for (int w = width, h = height; w > 1 || h > 1; ++mips) {
            w = std::max(1, w / 2);
            h = std::max(1, h / 2);
        }
    }
    request->mipLevels = static_cast<uint8_t>(mips);
    if (settings->drawable) {
        request->drawable = 1;
        request->alpha = static_cast<uint8_t>(settings->drawableAlpha);
        // Overrides the level count worked out above: a drawable graph has one level, no key
        // colour and no managed copy, whatever the settings say.
        request->mipLevels = 1;
        request->useTransparent = 0;
        request->managed = 0;
        request->blendImage = 0;
        request->multisampleCount = static_cast<uint8_t>(settings->multisampleCount);
        request->multisampleQuality = static_cast<uint8_t>(settings->multisampleQuality);
    } else {
        request->drawable = 0;
        request->alpha = static_cast<uint8_t>(alpha);
        request->useTransparent = static_cast<uint8_t>(settings->useTransparent);
        request->blendImage = static_cast<uint8_t>(settings->blendImage);
    }
    if (hardware) {
        int bits = settings->colorBits;
        // With no depth asked for, a graph with alpha gets 32 bits and the others follow the
        // screen.
        if (bits == 0) bits = alpha == 1 ? 32 : ScreenColorBits();
        request->colorBits = static_cast<uint8_t>(bits);
        request->software = 0;
        request->floatFlag = 0;
        request->channelCount = 0;
        request->bitsPerChannel = 0;
        // Alpha wins over the key colour; a request does not carry both on hardware.
        if (request->alpha) request->useTransparent = 0;
        if (request->blendImage) {
            request->colorBits = 32;
            request->useTransparent = 0;
            request->alpha = 1;
            request->drawable = 0;
        } else if (request->drawable) {
            request->channelCount = static_cast<uint8_t>(settings->channelCount);
            request->bitsPerChannel = static_cast<uint8_t>(settings->bitsPerChannel);
            request->floatFlag = static_cast<uint8_t>(settings->floatFlag);
        } else if (paletteFlag) {
            // Any palette depth other than 4 is stored as 8.
            request->colorBits = paletteBits == 4 ? 4 : 8;
        }
    } else {
        request->blockKind = 0;
        request->colorBits = static_cast<uint8_t>(settings->colorBits ? settings->colorBits : ScreenColorBits());
        request->palette = static_cast<uint8_t>(paletteFlag);
        request->mipLevels = 0;
        request->useTransparent = 0;
        request->floatFlag = 0;
        request->channelCount = 0;
        request->bitsPerChannel = 0;
        request->software = 1;
        request->managed = 0;
        request->cubeMap = 0;
        // Software pictures can be drawn into, which SelectDrawTarget checks through this field. A
        // blend image keeps the 0 from the branch above.
        request->drawable = request->blendImage ? request->drawable : 1;
    }
    return 0;
}

// Picks the number by the first rule that matches, so the order counts: block kinds, one and two
// channels, float, wide channels, palettes, drawable graphs, plain textures. Block kind 3 gives 14
// whatever the other fields hold.
int Graphics_Format_FromRequest(const GRAPH_FORMAT_REQUEST* r) {
    const int perChannel = r->bitsPerChannel;
    const int b = perChannel ? perChannel : r->colorBits;
    if (r->blockKind >= 1 && r->blockKind <= 9) return 11 + r->blockKind;
    if (r->channelCount == 1) {
        if (r->floatFlag) return b >= 32 ? 31 : 30;
        return b > 15 ? 29 : 28;
    }
    if (r->channelCount == 2) {
        // Without a depth per channel the total is compared instead: 64 bits over two channels is
        // the same limit as 32 per channel. The four-channel test below uses 128 in the same way.
        if (r->floatFlag) return (perChannel ? perChannel >= 32 : r->colorBits >= 64) ? 35 : 34;
        return (perChannel ? perChannel > 15 : r->colorBits >= 32) ? 33 : 32;
    }
    if (r->floatFlag) return (perChannel ? perChannel >= 32 : r->colorBits >= 128) ? 27 : 26;
    if (perChannel > 8) return 25;
    if (r->colorBits == 4) return r->alpha ? 2 : r->useTransparent ? 4 : 0;
    if (r->colorBits == 8) return r->alpha ? 3 : r->useTransparent ? 5 : 1;
    if (r->drawable) return r->alpha || r->useTransparent ? 24 : r->colorBits == 16 ? 22 : 23;
    // Alpha is tested before the key colour here and for the palettes above: a 16-bit texture
    // gives 8 with alpha, 10 with a key colour and 6 with neither.
    if (r->colorBits == 16) return r->alpha ? 8 : r->useTransparent ? 10 : 6;
    return r->alpha ? 9 : r->useTransparent ? 11 : 7;
}

// ---------------------------------------------------------------------------------------------
// Texture division

int Graphics_Texture_DivideLength(int length, uint16_t* pieces, int forceDivision, int maxPieceSize) {
    // Zero means no limit from the caller, and the device's largest texture applies.
    const int maxSize = maxPieceSize ? maxPieceSize : g_Graphics.maxTextureSize;
    int n = length;
    int count = 0;
    // Every piece is counted; only the first 256 sizes are written.
    auto append = [&](int size) {
        if (pieces && count < GRAPH_MAX_TEXTURE_PIECES) pieces[count] = static_cast<uint16_t>(size);
        ++count;
    };
    // One piece of the exact length, when the caller does not force a division and the device can
    // take such a size.
    if (!forceDivision && (!g_Graphics.pow2Required || g_Graphics.nonPow2Conditional) && n <= maxSize) {
        append(n);
        return count;
    }
    if (n <= 1) {
        append(1);
        return count;
    }
    // Halves the maximum until it is no longer than the length, so the sizes tried are the maximum
    // divided by powers of two.
    int e = maxSize;
    while (e > 1 && e > n) e >>= 1;
    // The length is below the maximum, so one piece is enough, rounded up to the next step. With a
    // maximum of 1024, 300 stops at 256 and gives 512, while 256 stays 256.
    if (2 * e <= maxSize) {
        append(e < n ? 2 * e : e);
        return count;
    }
    // Reached when the length is at least the maximum. 1100 with a maximum of 1024 gives 1024, 64,
    // 8 and 4, which cover it exactly.
    for (;;) {
        append(e);
        n -= e;
        if (n <= 0) break;
        // A rest of more than three quarters of the last piece doubles that piece instead of
        // adding small ones. For 1500 the pieces are 1024 and 256, the rest is 220, above 192, so
        // 256 becomes 512 and 36 pixels stay unused. A piece of the maximum size is not doubled,
        // as it would exceed the limit.
        if (n > 3 * e / 4 && e < maxSize) {
            if (pieces && count <= GRAPH_MAX_TEXTURE_PIECES) pieces[count - 1] = static_cast<uint16_t>(2 * e);
            break;
        }
        while (n < e && e > 1) e >>= 1;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Pictures

int Graphics_Graph_CreateImage(const GRAPH_CREATE_SETTINGS* settings, HANDLE_ID graph, int width, int height,
                               int alpha, int paletteFlag, int paletteBits, int blockKind, int mipCount, int async) {
    // The lookup allows a loading entry, because a job calls this while its own handle still
    // counts as loading.
    GRAPH_ENTRY* entry = Lookup(graph, 1);
    if (!entry) return -1;
    if (width <= 0 || height <= 0) return -1;
    const int hardware = g_Graphics.hardwareActive;
    GRAPH_FORMAT_REQUEST request;
    Graphics_FormatRequest_Fill(&request, settings, width, height, alpha, paletteFlag, paletteBits, blockKind,
                                mipCount);

    // Hardware: the piece grid, squares split off at the end when the renderer needs them.
    struct PieceRect {
        int x, y, w, h;
    };
    PieceRect* rects = nullptr;
    int pieceCount = 0;
    if (hardware) {
        uint16_t widths[GRAPH_MAX_TEXTURE_PIECES], heights[GRAPH_MAX_TEXTURE_PIECES];
        // Textures are always cut to the stepped sizes; a drawable graph may stay in one piece of
        // its exact size if the device allows it.
        const int force = settings->drawable ? 0 : 1;
        const int columns = Graphics_Texture_DivideLength(width, widths, force, settings->maxPieceSize);
        const int rows = Graphics_Texture_DivideLength(height, heights, force, settings->maxPieceSize);
        // The draw pieces cover at most 256 texture pieces: a larger grid is refused (before the
        // piece count of a huge picture's grid is multiplied out).
        if (columns > GRAPH_MAX_TEXTURE_PIECES || rows > GRAPH_MAX_TEXTURE_PIECES)
            return Log_Text_Write(u"テクスチャ描画情報の作成に失敗しました\n");
        int total = columns * rows;
        // Each piece is to be cut into squares of its shorter side, so a 256 x 64 piece counts as
        // 4. The total must match the number of rectangles written below, as it sizes their array.
        if (g_Graphics.squareRequired) {
            total = 0;
            for (int j = 0; j < rows; ++j)
                for (int i = 0; i < columns; ++i)
                    total += std::max(widths[i], heights[j]) / std::min(widths[i], heights[j]);
        }
        if (total > GRAPH_MAX_TEXTURE_PIECES)
            return Log_Text_Write(u"テクスチャ描画情報の作成に失敗しました\n");
        rects = static_cast<PieceRect*>(KV_ALLOC(sizeof(PieceRect) * static_cast<size_t>(total)));
        if (!rects) return Log_Text_Write(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        // The first square of a piece takes the piece's own slot in the grid; the further ones go
        // after the grid, from columns * rows on. A 256 x 64 piece leaves its square at x and
        // appends those at x + 64, x + 128 and x + 192.
        int extra = columns * rows;
        for (int j = 0, y = 0; j < rows; y += heights[j], ++j) {
            for (int i = 0, x = 0; i < columns; x += widths[i], ++i) {
                PieceRect piece{x, y, widths[i], heights[j]};
                if (g_Graphics.squareRequired && piece.w != piece.h) {
                    const int side = std::min(piece.w, piece.h);
                    const int squares = std::max(piece.w, piece.h) / side;
                    for (int k = 1; k < squares; ++k)
                        rects[extra++] = piece.w > piece.h ? PieceRect{x + k * side, y, side, side}
                                                           : PieceRect{x, y + k * side, side, side};
                    piece.w = piece.h = side;
                }
                rects[j * columns + i] = piece;
            }
        }
        pieceCount = total;
    }

    // Picture header, piece array and the renderer's texture records share one allocation, each
    // part rounded up to 16 bytes: a record of 20 bytes takes 32. Nothing inside may be freed
    // separately; freeing the image frees all three.
    const size_t recordSize = Graphics_Renderer_Current()->textureRecordSize;
    const size_t alignedRecord = (recordSize + 15) & ~size_t{15};
    const size_t headerBytes = (sizeof(GRAPH_IMAGE) + 15) & ~size_t{15};
    const size_t piecesBytes = (sizeof(GRAPH_TEXTURE_PIECE) * static_cast<size_t>(pieceCount) + 15) & ~size_t{15};
    auto* image = static_cast<GRAPH_IMAGE*>(
        KV_ALLOC_ZEROED(headerBytes + piecesBytes + alignedRecord * static_cast<size_t>(pieceCount)));
    if (!image) {
        KV_FREE(rects);
        return Log_Text_Write(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    }
    // Attached at once with a count of 1. When a later step fails the image stays on the entry,
    // and callers such as Graphics_CreateBlankGraph clean up by deleting the handle.
    entry->image = image;
    image->request = request;
    image->transparentColor = static_cast<uint32_t>(settings->transparentColor);
    image->width = width;
    image->height = height;
    image->referenceCount = 1;
    entry->keep = settings->keep;
    entry->x = entry->y = 0;
    entry->width = width;
    entry->height = height;

    if (!hardware) {
        // A blend image is stored as 8-bit grey and needs neither a format number nor a key
        // colour.
        if (request.blendImage == 1) {
            if (MemImg_Create(&image->picture, width, height, -1, 0, MEMIMG_COLOR_KIND_GRAY8, 0, 0, 0, nullptr) != 0)
                return Log_Text_Write(u"ブレンド画像用メモリイメージの作成に失敗しました\n");
        } else {
            const int kind = request.colorBits == 16 ? MEMIMG_COLOR_KIND_RGB565 : MEMIMG_COLOR_KIND_XRGB8888;
            // Software format numbers: 38 and 39 for 16-bit without and with alpha, 40 and 41 for
            // the other depths.
            image->formatNumber = (request.colorBits == 16 ? 38 : 40) + (request.alpha ? 1 : 0);
            // Pictures with alpha are keyed by alpha; their key packs with alpha 0.
            uint32_t key = 0xFFFF;
            if (!paletteFlag) {
                const uint32_t rgb = static_cast<uint32_t>(g_Graphics.createDefaults.transparentColor);
                key = PixelFormat_PackColor(MemImg_GetPixelFormat(kind, request.alpha, 0), (rgb >> 16) & 0xFF,
                                            (rgb >> 8) & 0xFF, rgb & 0xFF, 0);
            }
            if (MemImg_Create(&image->picture, width, height, -1, key, kind, paletteFlag, request.alpha,
                              settings->drawable ? 0 : 1, nullptr) != 0)
                return Log_Text_Write(u"メモリイメージの作成に失敗しました\n");
        }
    } else {
        image->formatNumber = Graphics_Format_FromRequest(&request);
        image->mipLevels = request.mipLevels;
        image->pieceCount = pieceCount;
        image->pieces = reinterpret_cast<GRAPH_TEXTURE_PIECE*>(reinterpret_cast<uint8_t*>(image) + headerBytes);
        uint8_t* records = reinterpret_cast<uint8_t*>(image) + headerBytes + piecesBytes;
        for (int i = 0; i < pieceCount; ++i) {
            GRAPH_TEXTURE_PIECE& piece = image->pieces[i];
            // Null when the renderer needs no record per texture; otherwise the piece's own slice
            // at the end of the block.
            piece.textureObjects = recordSize ? records + alignedRecord * static_cast<size_t>(i) : nullptr;
            piece.x = rects[i].x;
            piece.y = rects[i].y;
            piece.textureWidth = rects[i].w;
            piece.textureHeight = rects[i].h;
            // The part of the texture that the picture really covers. A width of 300 in a 512
            // texture gives 300, and the draw pieces are cut to this so that the padding is not
            // shown.
            piece.usedWidth = std::min(piece.textureWidth, width - piece.x);
            piece.usedHeight = std::min(piece.textureHeight, height - piece.y);
        }
        KV_FREE(rects);
        // Cleared because the free after the branch is shared with the software path and would
        // otherwise free the array twice.
        rects = nullptr;
        if (request.drawable && settings->depth) {
            image->hasDepth = 1;
            // Depth bits of 24 give 1 and 32 give 2; any other value gives 0.
            image->depthKind = settings->depthBits == 24 ? 1 : settings->depthBits == 32 ? 2 : 0;
        }
        if (Graphics_Device_CreateImageTextures(image, async) < 0) return -1;
    }
    KV_FREE(rects);
    // Comes last because it reads the finished piece list or, in software, the finished picture.
    return BuildDrawPiecesOf(graph, entry);
}

int Graphics_Graph_BuildDrawPieces(HANDLE_ID graph, int async) {
    return BuildDrawPiecesOf(graph, Lookup(graph, async ? 1 : 0));
}

namespace {
// Works out what drawing needs from the entry's rectangle within its image, so it must run again
// whenever that rectangle or the image changes. A software graph gets a view of its rectangle; a
// hardware graph gets one draw piece for each texture piece it overlaps.
int BuildDrawPiecesOf(HANDLE_ID graph, GRAPH_ENTRY* entry) {
    if (!entry || !entry->image) return -1;
    GRAPH_IMAGE* image = entry->image;
    if (!image->request.hardware) {
        // An earlier view is released first, as this may be called again for the same entry.
        if (MemImg_IsValid(&entry->softwareView)) MemImg_Release(&entry->softwareView);
        std::memset(&entry->softwareView, 0, sizeof entry->softwareView);
        return MemImg_MakeSubView(&entry->softwareView, &image->picture, entry->x, entry->y, entry->width,
                                  entry->height);
    }
    int selected[GRAPH_MAX_TEXTURE_PIECES];
    int count = 0;
    const int examined = std::min(image->pieceCount, GRAPH_MAX_TEXTURE_PIECES);
    for (int i = 0; i < examined; ++i) {
        const GRAPH_TEXTURE_PIECE& p = image->pieces[i];
        // Edges are half-open, so touching does not count: a piece covering x 0 to 255 is left out
        // for a graph that starts at 256. Padding is left out too, since the used size is
        // compared.
        if (p.x < entry->x + entry->width && entry->x < p.x + p.usedWidth && p.y < entry->y + entry->height &&
            entry->y < p.y + p.usedHeight)
            selected[count++] = i;
    }
    if (count == 0) return Log_Text_Write(u"テクスチャ描画情報の作成に失敗しました\n");
    if (count > GRAPH_DRAW_PIECES_IN_ENTRY) {
        if (Handle_Entry_Resize(graph, EntryBytes(count)) != 0)
            return Log_Text_Write(u"画像描画情報格納用メモリの確保に失敗しました\n");
        // Enlarging the entry may move it, so the old pointer must not be used after the resize.
        entry = Lookup(graph, 1);
        if (!entry) return -1;
    }
    GRAPH_DRAW_PIECE* pieces = Graphics_Graph_DrawPieces(entry);
    // The slope of the diagonal from the bottom-left to the top-right corner, used below to tell
    // on which side each vertex lies.
    const double slope = static_cast<double>(entry->height) / entry->width;
    for (int k = 0; k < count; ++k) {
        GRAPH_TEXTURE_PIECE* p = &image->pieces[selected[k]];
        GRAPH_DRAW_PIECE& d = pieces[k];
        // One axis: where the piece's part starts in the graph and in the texture, and its size.
        auto overlap = [](int piece, int used, int graph, int extent, int& destination, int& texture, int& size) {
            destination = piece > graph ? piece - graph : 0;
            texture = piece > graph ? 0 : graph - piece;
            size = std::min(piece + used, graph + extent) - std::max(piece, graph);
        };
        // Take a region at x 200 of width 80 over pieces at 0 (256 used) and 256 (44 used). The
        // first gives destination 0, texture 200, width 56; the second gives destination 56,
        // texture 0, width 24. Together they make 80.
        overlap(p->x, p->usedWidth, entry->x, entry->width, d.destinationX, d.textureX, d.width);
        overlap(p->y, p->usedHeight, entry->y, entry->height, d.destinationY, d.textureY, d.height);
        const float left = static_cast<float>(d.destinationX), top = static_cast<float>(d.destinationY);
        const float right = static_cast<float>(d.destinationX + d.width);
        const float bottom = static_cast<float>(d.destinationY + d.height);
        // Divided by the full texture size, not the used one: 300 used pixels in a 512 texture end
        // at about 0.586.
        const float u0 = static_cast<float>(d.textureX) / p->textureWidth;
        const float u1 = static_cast<float>(d.textureX + d.width) / p->textureWidth;
        const float v0 = static_cast<float>(d.textureY) / p->textureHeight;
        const float v1 = static_cast<float>(d.textureY + d.height) / p->textureHeight;
        d.vertex[0] = {left, top, u0, v0};
        d.vertex[1] = {right, top, u1, v0};
        d.vertex[2] = {left, bottom, u0, v1};
        d.vertex[3] = {right, bottom, u1, v1};
        // For a 100 x 50 graph in one piece the limit is 50 at x 0 and 0 at x 100. The first three
        // vertices are therefore on or above the diagonal and the bottom-right one is below it.
        for (int v = 0; v < 4; ++v)
            d.onOrAboveAntiDiagonal[v] = d.vertex[v].y <= entry->height - d.vertex[v].x * slope ? 1 : 0;
        // Points into the shared image and so stays valid for as long as this entry holds its
        // reference to it.
        d.piece = p;
    }
    entry->drawPieceCount = count;
    return 0;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Creators

HANDLE_ID CreateDrawableGraph(int width, int height, int alpha) {
    // Refused before a handle is made, so there is nothing to undo.
    if (alpha && Graphics_Renderer_Current()->noAlphaTargets) return -1;
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_InitFromState(&settings);
    settings.drawable = 1;
    settings.drawableAlpha = alpha ? 1 : 0;
    settings.alpha = alpha ? 1 : 0;
    return Graphics_CreateBlankGraph(&settings, width, height, 0, 0, System_AsyncDefault_Get(), 0);
}

namespace {
// Runs the creation that Graphics_CreateBlankGraph put off. The parameters carry no names or
// types, so they must be read in exactly the order in which they were written.
int BlankGraphJob(ASYNC_JOB* job) {
    int offset = 0;
    GRAPH_CREATE_SETTINGS settings;
    std::memcpy(&settings, Async_Param_GetBytes(job->params, offset), sizeof settings);
    const HANDLE_ID graph = Async_Param_GetInt(job->params, offset);
    const int width = Async_Param_GetInt(job->params, offset);
    const int height = Async_Param_GetInt(job->params, offset);
    const int paletteFlag = Async_Param_GetInt(job->params, offset);
    const int paletteBits = Async_Param_GetInt(job->params, offset);
    const int alpha = Async_Param_GetInt(job->params, offset);
    const int result = Graphics_Graph_CreateImage(&settings, graph, width, height, alpha, paletteFlag, paletteBits,
                                                  0, -1, 1);
    // The loading mark is ended on success and failure alike, and before a failed graph is
    // deleted. The creator has returned the handle by then, so a failure shows only in that the
    // handle no longer resolves.
    Handle_Entry_EndAsyncLoad(graph);
    if (result < 0) Handle_Entry_Delete(graph);
    return 0;
}
}  // namespace

HANDLE_ID Graphics_CreateBlankGraph(const GRAPH_CREATE_SETTINGS* settings, int width, int height, int paletteFlag,
                                    int paletteBits, int asyncLoad, int async) {
    if (width <= 0 || height <= 0) return -1;
    Window_WaitWhileInactive();
    const HANDLE_ID graph = Handle_Entry_Create(HTYPE_GRAPH, async, -1);
    if (graph < 0) return -1;
    // Also taken when already running asynchronously, so that a job does its work directly and
    // does not queue another job.
    if (!asyncLoad || async) {
        const int result = Graphics_Graph_CreateImage(settings, graph, width, height, settings->alpha, paletteFlag,
                                                      paletteBits, 0, -1, async);
        if (async) Handle_Entry_EndAsyncLoad(graph);
        if (result < 0) {
            Handle_Entry_Delete(graph);
            return -1;
        }
        return graph;
    }
    // A first pass with a null buffer just adds up the bytes. Its one block and six ints must
    // match the writes below, or the job's buffer has the wrong size.
    int bytes = 0;
    Async_Param_PutBytes(nullptr, bytes, settings, sizeof *settings);
    for (int i = 0; i < 6; ++i) Async_Param_PutInt(nullptr, bytes, 0);
    ASYNC_JOB* job = Async_Job_Allocate(bytes);
    if (!job) {
        Handle_Entry_Delete(graph);
        return -1;
    }
    int offset = 0;
    Async_Param_PutBytes(job->params, offset, settings, sizeof *settings);
    Async_Param_PutInt(job->params, offset, graph);
    Async_Param_PutInt(job->params, offset, width);
    Async_Param_PutInt(job->params, offset, height);
    Async_Param_PutInt(job->params, offset, paletteFlag);
    Async_Param_PutInt(job->params, offset, paletteBits);
    Async_Param_PutInt(job->params, offset, settings->alpha);
    job->process = BlankGraphJob;
    Graphics_Job_SubmitFor(job, &graph, 1, -1);
    // Returned before the job's result is known: a valid handle here does not yet mean that the
    // picture could be made.
    return graph;
}

// Makes the graph a window onto the source's picture; no pixels are copied. It does not check the
// rectangle, which Graphics_SetupRegionGraph does before calling it.
int Graphics_Graph_ShareImageRegion(HANDLE_ID graph, int x, int y, int width, int height, HANDLE_ID source,
                                    int async) {
    GRAPH_ENTRY* from = Lookup(source, async);
    GRAPH_ENTRY* entry = Lookup(graph, 1);
    if (!from || !entry || !from->image) return -1;
    entry->image = from->image;
    // Each entry that uses the image holds one count, so source and region may be deleted in
    // either order.
    ++from->image->referenceCount;
    Graphics_RestoreData_Share(entry, from);
    entry->sourceX = from->sourceX + x;
    entry->sourceY = from->sourceY + y;
    // Offsets add up, so positions are relative to the whole image even for a region of a region:
    // x 10 inside a region at 100 gives 110.
    entry->x = from->x + x;
    entry->y = from->y + y;
    entry->width = width;
    entry->height = height;
    entry->keep = from->keep;
    return BuildDrawPiecesOf(graph, entry);
}

int Graphics_SetupRegionGraph(HANDLE_ID graph, int x, int y, int width, int height, HANDLE_ID source, int async) {
    GRAPH_ENTRY* from = Lookup(source, async);
    if (!from) return -1;
    // A region needs a size of its own: an empty or negative one is refused.
    if (x < 0 || y < 0 || x >= from->width || y >= from->height || width <= 0 || height <= 0) return -1;
    // A region that reaches past the source is cut, not refused: x 80 and width 50 in a graph 100
    // wide gives width 20.
    width = std::min(width, from->width - x);
    height = std::min(height, from->height - y);
    return Graphics_Graph_ShareImageRegion(graph, x, y, width, height, source, async);
}

HANDLE_ID CreateRegionGraph(int x, int y, int width, int height, HANDLE_ID source) {
    const HANDLE_ID graph = Handle_Entry_Create(HTYPE_GRAPH, 0, -1);
    if (graph < 0) return -1;
    // The source must have finished loading here, since async is 0. On failure the new handle is
    // deleted, which also gives back an image reference taken on the way.
    if (Graphics_SetupRegionGraph(graph, x, y, width, height, source, 0) < 0) {
        Handle_Entry_Delete(graph);
        return -1;
    }
    return graph;
}

// CreateRegionGraph for use inside loading jobs as well: with async set it accepts a source that
// is still loading, and it ends the new handle's loading mark whether or not the setup worked.
HANDLE_ID Graphics_NewRegionGraph(int x, int y, int width, int height, HANDLE_ID source, int async) {
    const HANDLE_ID graph = Handle_Entry_Create(HTYPE_GRAPH, async, -1);
    if (graph < 0) return -1;
    const int result = Graphics_SetupRegionGraph(graph, x, y, width, height, source, async);
    if (async) Handle_Entry_EndAsyncLoad(graph);
    if (result < 0) {
        Handle_Entry_Delete(graph);
        return -1;
    }
    return graph;
}

// ---------------------------------------------------------------------------------------------
// Restore data (its contents come with image loading; here it is shared and dropped)

int Graphics_RestoreData_Share(GRAPH_ENTRY* to, const GRAPH_ENTRY* from) {
    // The entry's old data is given up first, so its count is not lost when the pointer is
    // replaced. The source may have none, and the entry then has none either.
    Graphics_RestoreData_Drop(to);
    to->restoreData = from->restoreData;
    if (to->restoreData) ++to->restoreData->referenceCount;
    return 0;
}

int Graphics_RestoreData_Drop(GRAPH_ENTRY* entry) {
    GRAPH_RESTORE_DATA* data = entry->restoreData;
    entry->restoreData = nullptr;
    // The last holder frees the block; null is accepted, so this can be called twice on one entry.
    if (data && --data->referenceCount <= 0) KV_FREE(data);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Deletion

int ReleaseGraph(HANDLE_ID graph) {
    // The type is checked so that a handle of another kind is not deleted through this call.
    if (graph < 0 || Handle_TypeOf(graph) != HTYPE_GRAPH) return -1;
    return Handle_Entry_Delete(graph);
}

int Graphics_Graph_InitEntry(HANDLE_ENTRY_HEADER* entry) {
    // -1 stands for no movie. Graphics_Graph_OnDelete takes any value from 0 up as a handle to
    // delete, so the field must not be left at zero.
    reinterpret_cast<GRAPH_ENTRY*>(entry)->movie = -1;
    return 0;
}

int Graphics_Graph_IsKept(HANDLE_ENTRY_HEADER* entry) { return reinterpret_cast<GRAPH_ENTRY*>(entry)->keep; }

// Undoes everything that refers to the graph before its memory goes: first the movie, then its use
// as draw or depth target, then the picture, the side blocks and the restore data.
int Graphics_Graph_OnDelete(HANDLE_ENTRY_HEADER* header) {
    auto* entry = reinterpret_cast<GRAPH_ENTRY*>(header);
    const HANDLE_ID self = header->handle;
    if (entry->movie >= 0) Handle_Entry_Delete(entry->movie);
    const int slots = std::clamp(g_Graphics.renderTargetCount, 1, GRAPHICS_RENDER_TARGET_SLOTS);
    for (int slot = 0; slot < slots; ++slot) {
        if (g_Graphics.drawTargets[slot] != self) continue;
        if (slot == 0) {
            // Slot 0 cannot stay empty, so the front screen takes over, with the full reset of
            // area and camera that SelectDrawTarget performs. This comes before the textures are
            // released, so that they are not freed while still selected.
            SelectDrawTarget(SCREEN_FRONT);
        } else if (Graphics_Renderer_Current()->Device_BindRenderTargetSlot(slot, -1, 0) >= 0) {
            // Cleared only if the renderer let go of the slot.
            g_Graphics.drawTargets[slot] = -1;
            g_Graphics.targetSurfaces[slot] = 0;
            Graphics_Device_UpdateTargetAlphaFlag();
        }
    }
    if (g_Graphics.depthTarget == self && g_Graphics.initialised) {
        Window_WaitWhileInactive();
        // Depth falls back to the back screen's buffer, applied before this graph's own textures
        // are released.
        g_Graphics.depthTarget = SCREEN_BACK;
        Graphics_Device_ApplyDepthBuffer();
    }
    if (GRAPH_IMAGE* image = entry->image) {
        // The view belongs to this entry and is released even when other graphs still share the
        // picture behind it.
        if (MemImg_IsValid(&entry->softwareView)) MemImg_Release(&entry->softwareView);
        if (--image->referenceCount <= 0) {
            if (image->request.hardware)
                Graphics_Device_ReleaseImageTextures(image);
            else if (MemImg_IsValid(&image->picture))
                MemImg_Release(&image->picture);
            // The piece array and the texture records lie in the same block and go with it, so the
            // textures themselves had to be released first.
            KV_FREE(image);
        }
        entry->image = nullptr;
    }
    KV_FREE(entry->auxBlock1);
    KV_FREE(entry->auxBlock2);
    entry->auxBlock1 = entry->auxBlock2 = nullptr;
    Graphics_RestoreData_Drop(entry);
    // Sets the flag registered through WatchGraphLoss, which was cleared to 0 at registration; the
    // caller learns of the deletion by reading it.
    if (entry->lossNotify) *entry->lossNotify = 1;
    return 0;
}

int Graphics_DeleteInternalGraphs() {
    return Handle_Type_DeleteMatching(HTYPE_GRAPH, [](HANDLE_ENTRY_HEADER* header) {
        auto* entry = reinterpret_cast<GRAPH_ENTRY*>(header);
        // Gives 0 for a graph marked internal that has a picture, and 1 for the rest, including an
        // internal graph whose picture is missing.
        return entry->internal && entry->image ? 0 : 1;
    });
}

}  // namespace Kovra
