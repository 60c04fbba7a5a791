// The glyph cache: cell geometry and cache sizing, the cache texture, the reset, and the lookup
// that renders a glyph on a miss.
#include "Main/Font/FontHandle.h"

#include "Main/Font/FontGraphics.h"
#include "Main/Log/Log.h"
#include "Main/Lz/Lz.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/FontWin.h"

#include <cstring>

namespace Kovra {

// Grows the texture from 8 by 8, doubling the shorter side and the width on a tie, until it holds
// wantedCells. With no wanted count it stops once it covers 85 percent of the screen area and
// holds more than 9 cells. For w = 24 and 100 wanted cells it passes 256 by 128 (50 cells) and
// stops at 256 by 256 with 10 rows of 10. w must not be zero.
FONT_TEXTURE_LAYOUT Font_Cache_TextureLayout(int w, int screenWidth, int screenHeight, int maxTexture,
                                             int wantedCells) {
    int64_t area = static_cast<int64_t>(screenWidth) * screenHeight * 85 / 100;
    int width = 8, height = 8;
    int n = (8 / w) * (8 / w);
    while (n <= 2023) {
        if (wantedCells > 0 ? n >= wantedCells : static_cast<int64_t>(width) * height >= area && n > 9) break;
        // Both sides have reached the limit, so fewer cells than wanted are accepted, even none
        // when a cell is wider than the texture.
        if (width >= maxTexture && height >= maxTexture) break;
        if (height < width)
            height *= 2;
        else
            width *= 2;
        n = (height / w) * (width / w);
    }
    // Only the count is replaced; the rows per column still follow from the full height.
    if (n > 2023) n = FONT_CACHE_CELL_MAX;
    return {n, height / w, width, height};
}

// With no wanted count, the cells share a budget of 0x50000 (327680) pixels: w = 24 gives 568
// cells, while w = 160 would give 12 and is raised to 20.
int Font_Cache_SoftCellCount(int w, int wantedCells) {
    int count = wantedCells;
    if (count == 0) {
        count = 0x50000 / (w * w);
        if (count < 20) count = 20;
    }
    return count > FONT_CACHE_CELL_MAX ? FONT_CACHE_CELL_MAX : count;
}

// Tries the texture cache first and falls back to the software cache, then makes the work buffer.
// On -1, buffers already allocated stay in the entry for its owner to release.
int Font_Cache_Setup(const FONT_CREATE_PARAMS* params, FONTHANDLE_ENTRY* font, int loaderThread) {
    int w = font->cellWidth, h = font->cellHeight;
    if (font->fontType & FONT_TYPE_EDGE_BIT) {
        w += 2 * font->edgeSize;
        h += 2 * font->edgeSize;
    }
    // Cells are squares of side w, so w is raised to at least h after the rounding. A 13 by 25
    // glyph with an edge of 1 becomes 15 by 27, then 16 by 28, and ends with w = 28, which is no
    // longer a multiple of 8.
    w = (w + 7) & ~7;
    h = (h + 1) & ~1;
    if (w < h) w = h;
    if (w < 8) w = 8;
    font->cellWidth = static_cast<uint16_t>(w);
    font->cellHeight = static_cast<uint16_t>(h);
    bool aa = (font->fontType & FONT_TYPE_AA_BIT) != 0;
    bool edge = (font->fontType & FONT_TYPE_EDGE_BIT) != 0;
    font->textureCache = FontGfx_HardwareActive() && params->noTextureCache == 0;
    font->textureBits = aa && params->texture16 == 0 ? 32 : 16;
    font->premultiplied = params->premultiplied;
    bool textureDone = false;
    if (font->textureCache) {
        int screenWidth = 0, screenHeight = 0;
        FontGfx_ScreenSize(&screenWidth, &screenHeight);
        FONT_TEXTURE_LAYOUT layout =
            Font_Cache_TextureLayout(w, screenWidth, screenHeight, FontGfx_MaxTextureSize(), params->wantedCells);
        if (layout.cellCount >= 1) {
            font->cellCount = layout.cellCount;
            font->cellsPerColumn = layout.cellsPerColumn;
            font->cacheWidth = layout.width;
            font->cacheHeight = layout.height;
            BaseImage& image = font->cacheImage;
            image = BaseImage{};
            // An edge font gets a second half of equal size on the right, the region that
            // edgeGraph covers.
            int imageWidth = layout.width * (edge ? 2 : 1);
            int bytes = aa && font->textureBits == 32 ? 4 : 2;
            if (bytes == 4) {
                PixelFormat_SetARGB8(&image.format);
            } else {
                PixelFormat_Build(&image.format, 16, 0x7C00u, 0x03E0u, 0x001Fu, 0x8000u, 0, 0, 0);
            }
            image.width = imageWidth;
            image.height = layout.height;
            image.pitch = imageWidth * bytes;
            image.pixels = KV_ALLOC(static_cast<size_t>(image.pitch) * layout.height);
            if (!image.pixels) {
                Log_Text_Write(u"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
                return -1;
            }
            // Both fills are fully transparent. Premultiplied colour has to be zero where alpha is
            // zero; otherwise the colour stays white.
            if (font->premultiplied)
                BaseImage_FillColor(&image, 0, 0, 0, 0);
            else
                BaseImage_FillColor(&image, 255, 255, 255, 0);
            // Font_CacheTexture_Ensure does nothing unless this flag is 1, so setting it requests
            // the first creation.
            font->cacheLost = 1;
            if (Font_CacheTexture_Ensure(font, loaderThread) == 0) textureDone = true;
        }
        if (!textureDone) {
            // A cell wider than the largest texture gives no cells at all: such a font, like one
            // whose texture cannot be made, keeps its glyphs in a software cache.
            Log_Text_Write(u"テクスチャ文字キャッシュの作成に失敗しました\n");
            KV_FREE(font->cacheImage.pixels);
            font->cacheImage.pixels = nullptr;
            font->textureCache = 0;
        }
    }
    if (!textureDone) {
        // The software cells are stacked in a single column, replacing any geometry left by the
        // texture attempt. Only a font type exactly equal to FONT_TYPE_PLAIN uses 1 bit per pixel;
        // a 28 pixel row then takes 4 bytes, against 28 at 8 bits.
        int count = Font_Cache_SoftCellCount(w, params->wantedCells);
        font->cellCount = count;
        font->cacheWidth = w;
        font->cacheHeight = count * w;
        font->cellsPerColumn = count;
        font->softBits = font->fontType == FONT_TYPE_PLAIN ? 1 : 8;
        font->softPitch = (w * font->softBits + 7) / 8;
        // One spare byte: the 1-bit writer reads two bytes at a time.
        font->softPixels = static_cast<uint8_t*>(KV_ALLOC_ZEROED(static_cast<size_t>(font->softPitch) * font->cacheHeight + 1));
        if (!font->softPixels) {
            Log_Text_Write(u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
            return -1;
        }
    }
    font->workBufferSize = (w + 4) * (w + 4);
    font->workBuffer = static_cast<uint8_t*>(KV_ALLOC(static_cast<size_t>(font->workBufferSize)));
    if (!font->workBuffer) {
        Log_Text_Write(u"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    // Needs the final cellCount and cellsPerColumn, so it comes after either cache has been
    // chosen.
    Font_Cache_Reset(font);
    return 0;
}

// Rebuilds the texture only when cacheLost is 1, and otherwise returns 0 at once. Success also
// empties the glyph tables.
int Font_CacheTexture_Ensure(FONTHANDLE_ENTRY* font, int loaderThread) {
    if (font->cacheLost != 1) return 0;
    font->cacheLost = 0;
    bool aa = (font->fontType & FONT_TYPE_AA_BIT) != 0;
    bool edge = (font->fontType & FONT_TYPE_EDGE_BIT) != 0;
    // The edge graph is a region of the cache graph, so both go together and both handles return
    // to -1.
    if (font->cacheGraph != -1) {
        FontGfx_ReleaseGraph(font->cacheGraph);
        if (font->edgeGraph != -1) FontGfx_ReleaseGraph(font->edgeGraph);
        font->cacheGraph = font->edgeGraph = -1;
    }
    font->cacheGraph = FontGfx_CreateCacheGraph(font->cacheWidth * (edge ? 2 : 1), font->cacheHeight, aa ? 1 : 0,
                                                aa ? font->textureBits : 16, loaderThread);
    if (font->cacheGraph == -1) return -1;
    if (edge)
        font->edgeGraph = FontGfx_CreateRegionGraph(font->cacheWidth, 0, font->cacheWidth, font->cacheHeight,
                                                    font->cacheGraph, loaderThread);
    // The address of the flag tested on entry is handed over, so the entry must stay in place
    // while the graph is watched.
    FontGfx_WatchGraphLoss(font->cacheGraph, &font->cacheLost);
    FontGfx_QueryTextureSize(font->cacheGraph, &font->textureWidth, &font->textureHeight);
    // Uses the size reported for the texture, not the requested one; a size of zero gives 0
    // instead of a division by zero.
    font->inverseWidth = font->textureWidth ? 1.0f / static_cast<float>(font->textureWidth) : 0.0f;
    font->inverseHeight = font->textureHeight ? 1.0f / static_cast<float>(font->textureHeight) : 0.0f;
    // The new texture holds no glyphs, so earlier lookups must miss and render again.
    Font_Cache_Reset(font);
    return 0;
}

// Forgets every glyph and numbers the cells down each column: with 10 per column, cell 23 is
// column 2, row 3. The index entries point into cells, so both are cleared together.
int Font_Cache_Reset(FONTHANDLE_ENTRY* font) {
    std::memset(font->index, 0, sizeof font->index);
    std::memset(font->cells, 0, sizeof font->cells);
    std::memset(font->highCodes, 0, sizeof font->highCodes);
    font->highCodeCount = 0;
    int perColumn = font->cellsPerColumn > 0 ? font->cellsPerColumn : 1;
    for (int n = 0; n < font->cellCount; n++) {
        font->cells[n].index = n;
        font->cells[n].column = n / perColumn;
        font->cells[n].row = n % perColumn;
    }
    // An end mark after the last usable cell; the array must have room for cellCount + 1 entries.
    font->cells[font->cellCount].index = -1;
    font->nextCell = 0;
    return 0;
}

// Codes up to 0xFFFF are looked up directly, higher ones by a linear search. A returned cell keeps
// its glyph only until the cache is reset or the ring of cells comes round to it again, so callers
// should not hold on to it.
GLYPH_CACHE_CELL* Font_Glyph_Get(FONTHANDLE_ENTRY* font, uint32_t code, int logFailure) {
    if (code <= 0xFFFF) {
        if (font->index[code].present) return font->index[code].cell;
    } else {
        for (int i = 0; i < font->highCodeCount; i++)
            if (font->highCodes[i]->code == code) return font->highCodes[i];
    }
    GLYPH_CACHE_CELL* result = nullptr;
    // Checked only on a miss, so cached glyphs are still returned while the device is not ready.
    if (FontGfx_DeviceIsReady()) {
        // Fonts without their own glyph data render through GDI, and this call is paired with
        // FontGdi_EndRender below whether or not the glyph succeeds.
        if (!font->dataFont) FontGdi_BeginRender(font);
        GLYPH_CACHE_CELL* cell = &font->cells[font->nextCell];
        // Stays -1 when a data font has no record for the code, which then counts as a failed
        // render.
        int rendered = -1;
        if (!font->dataFont) {
            rendered = FontGdi_RenderGlyph(font, cell, code, 1);
        } else if (const uint8_t* record = Font_Data_FindRecord(font, code)) {
            rendered = Font_Data_TransferGlyph(font, cell, record, 1);
        }
        if (rendered == 0) {
            // Advances only after success, so a failed render leaves the same cell next in line.
            // With 100 cells, 99 is followed by 0, and the oldest glyph is overwritten first.
            font->nextCell = font->nextCell + 1 >= font->cellCount ? 0 : font->nextCell + 1;
            result = cell;
        }
        if (!font->dataFont) FontGdi_EndRender(font);
    }
    if (!result && logFailure) Log_Text_Write(u"テキストキャッシュの追加に失敗しました\n");
    return result;
}

}  // namespace Kovra
