// Character decoding with glyph preloading, and the text drawing core: the pen walk, the texture
// path's blits and the software writers per colour depth and font type.
#include "Main/Font/FontText.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Font/FontGraphics.h"
#include "Main/Base/Math.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Simd.h"
#include "Main/Windows/FontWin.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#define KV_AVX2 __attribute__((target("avx2")))

namespace Kovra {

namespace {

// Main thread only: the core's code buffer and the preloading batch.
uint32_t g_codeBuffer[FONT_TEXT_STATIC_UNITS];
uint32_t g_batchBuffer[FONT_TEXT_STATIC_UNITS];

const FONT_IMAGE_GLYPH* FindPicture(const FONTHANDLE_ENTRY* font, uint32_t code) {
    for (int i = 0; i < font->imageGlyphCount; i++)
        if (font->imageGlyphs[i].code == code) return &font->imageGlyphs[i];
    return nullptr;
}

int FloorDivBy256(int v) { return v >= 0 ? v >> 8 : -((-v + 255) >> 8); }

struct Colors {
    uint32_t text, edge;          // in the screen's format, spare bits cleared
    uint32_t textPacked, edgePacked;  // 0xFFRRGGBB for the texture path
    int textRgb[3], edgeRgb[3];
};

// The channels are split only where they are used: to tint, for the texture path's packed
// colours and for pictures (rgb set); a white bright colour leaves the colours as they are.
Colors PrepareColors(uint32_t text, uint32_t edge, bool rgb) {
    Colors c{};
    uint32_t mask = ~MakeScreenColor(0, 0, 0);
    uint32_t bright = FontGfx_GetBright();
    const bool white = (bright & 0xFFFFFF) == 0xFFFFFF;
    if (white && !rgb) {
        c.text = text & mask;
        c.edge = edge & mask;
        return c;
    }
    BaseImage_SplitScreenColor(text, &c.textRgb[0], &c.textRgb[1], &c.textRgb[2]);
    BaseImage_SplitScreenColor(edge, &c.edgeRgb[0], &c.edgeRgb[1], &c.edgeRgb[2]);
    if (white) {
        c.text = text & mask;
        c.edge = edge & mask;
    } else {
        int b[3] = {static_cast<int>(bright >> 16 & 0xFF), static_cast<int>(bright >> 8 & 0xFF),
                    static_cast<int>(bright & 0xFF)};
        for (int i = 0; i < 3; i++) {
            c.textRgb[i] = b[i] * c.textRgb[i] / 255;
            c.edgeRgb[i] = b[i] * c.edgeRgb[i] / 255;
        }
        c.text = MakeScreenColor(c.textRgb[0], c.textRgb[1], c.textRgb[2]) & mask;
        c.edge = MakeScreenColor(c.edgeRgb[0], c.edgeRgb[1], c.edgeRgb[2]) & mask;
    }
    auto pack = [](const int* rgb) {
        return 0xFF000000u + static_cast<uint32_t>(rgb[0]) * 65536u + static_cast<uint32_t>(rgb[1]) * 256u +
               static_cast<uint32_t>(rgb[2]);
    };
    c.textPacked = pack(c.textRgb);
    c.edgePacked = pack(c.edgeRgb);
    return c;
}

// One body-and-edge pixel: channels of the given widths (8, 8, 8 or 5, 6, 5) at the given shifts.
uint32_t BodyEdgeChannels(uint32_t text, uint32_t edge, int r, const int* shifts, const int* widths) {
    uint32_t out = 0;
    for (int i = 0; i < 3; i++) {
        int m = (1 << widths[i]) - 1;
        int t = static_cast<int>(text >> shifts[i]) & m;
        int e = static_cast<int>(edge >> shifts[i]) & m;
        int v = e + FloorDivBy256((t - e) * r);
        out |= static_cast<uint32_t>(v & m) << shifts[i];
    }
    return out;
}

// Calls write(row, dx, src, sx) for each pixel of one glyph's clipped rectangle: row is the
// target's row, src the cache's, dx and sx the pixel's columns in them.
template <class Write>
void EachGlyphPixel(const FONTHANDLE_ENTRY* font, const GLYPH_CACHE_CELL* cell, MEMIMG* target, const win::RECT& dest, int sourceX,
                    int sourceY, Write&& write) {
    const int width = dest.right - dest.left;
    const int pitch = target->body->pitch;
    const uint8_t* cache = font->softPixels + static_cast<ptrdiff_t>(cell->index * font->cellWidth + sourceY) * font->softPitch;
    for (int y = 0; y < dest.bottom - dest.top; y++) {
        const uint8_t* src = cache + static_cast<ptrdiff_t>(y) * font->softPitch;
        uint8_t* row = target->pixels + static_cast<ptrdiff_t>(dest.top + y) * pitch;
        for (int x = 0; x < width; x++) write(row, dest.left + x, src, sourceX + x);
    }
}

// One antialiased-with-edge pixel: its colour and alpha from the cached value (body level in the
// low four bits, edge level in the high four); false when it is empty.
bool EdgePixel(uint8_t v, const Colors& c, int depth, uint32_t* out) {
    int b = v & 0x0F, e = v >> 4;
    uint32_t color, alpha;
    if (b == 15) {
        color = c.text;
        alpha = 255;
    } else if (b >= 1) {
        alpha = static_cast<uint32_t>(16 * b + e * (15 - b));
        int r = 4096 * b / static_cast<int>(alpha);
        static const int shifts32[3] = {16, 8, 0}, widths32[3] = {8, 8, 8};
        static const int shifts16[3] = {11, 5, 0}, widths16[3] = {5, 6, 5};
        color = depth == 16 ? BodyEdgeChannels(c.text, c.edge, r, shifts16, widths16) : BodyEdgeChannels(c.text, c.edge, r, shifts32, widths32);
    } else if (e > 0) {
        color = c.edge;
        alpha = static_cast<uint32_t>(16 * e);
    } else {
        return false;
    }
    *out = depth == 16 ? (color & 0xFFFF) | alpha << 16 : (color & 0x00FFFFFF) | alpha << 24;
    return true;
}

// The antialiased 32-bit writer, eight pixels a step (AVX2): only the pixels the glyph covers
// change, so the empty ones and those past the glyph's width keep what is there (an earlier
// glyph's). Where the eight pixels lie inside the target's row they are read, blended and
// written back whole (a masked store costs several times as much on some processors); at the
// row's end they are stored through a lane mask, so that nothing past the row is touched. Reads
// whole groups of eight cache bytes, which the caller keeps inside the cache's rows.
KV_AVX2 void WriteAntialiased32Avx2(const FONTHANDLE_ENTRY* font, const GLYPH_CACHE_CELL* cell, uint32_t text, MEMIMG* target,
                                    const win::RECT& dest, int sourceX, int sourceY) {
    const __m256i textWide = _mm256_set1_epi32(static_cast<int>(text)), zero = _mm256_setzero_si256();
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Locals only: the stores must not make the compiler read the records again.
    const int width = dest.right - dest.left, rows = dest.bottom - dest.top;
    const int rowRoom = target->width - dest.left;  // pixels of the row from the glyph's left on
    const ptrdiff_t pitch = target->body->pitch, sourcePitch = font->softPitch;
    const uint8_t* cache = font->softPixels + static_cast<ptrdiff_t>(cell->index * font->cellWidth + sourceY) * sourcePitch + sourceX;
    uint8_t* first = target->pixels + static_cast<ptrdiff_t>(dest.top) * pitch + static_cast<ptrdiff_t>(dest.left) * 4;
    for (int x = 0; x < width; x += 8) {
        const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(width - x), lane);
        const uint8_t* src = cache + x;
        uint8_t* row = first + static_cast<ptrdiff_t>(x) * 4;
        if (x + 8 <= rowRoom) {
            for (int y = 0; y < rows; y++, src += sourcePitch, row += pitch) {
                const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
                const __m256i store = _mm256_andnot_si256(_mm256_cmpeq_epi32(v, zero), inside);
                const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
                const __m256i drawn = _mm256_or_si256(textWide, _mm256_slli_epi32(v, 28));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row), _mm256_blendv_epi8(old, drawn, store));
            }
            continue;
        }
        for (int y = 0; y < rows; y++, src += sourcePitch, row += pitch) {
            const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
            const __m256i store = _mm256_andnot_si256(_mm256_cmpeq_epi32(v, zero), inside);
            _mm256_maskstore_epi32(reinterpret_cast<int*>(row), store, _mm256_or_si256(textWide, _mm256_slli_epi32(v, 28)));
        }
    }
}

// Writes one glyph's clipped rectangle from the software cache into the target: one loop per
// font type and depth, chosen once per glyph.
void WriteGlyph(const FONTHANDLE_ENTRY* font, const GLYPH_CACHE_CELL* cell, const Colors& c, MEMIMG* target,
                const win::RECT& dest, int sourceX, int sourceY, int depth, int level) {
    const int type = font->fontType;
    auto each = [&](auto&& write) { EachGlyphPixel(font, cell, target, dest, sourceX, sourceY, write); };
    auto store = [depth](uint8_t* row, int dx, uint32_t value) {
        if (depth == 8) row[dx] = static_cast<uint8_t>(value);
        else if (depth == 16) reinterpret_cast<uint16_t*>(row)[dx] = static_cast<uint16_t>(value);
        else reinterpret_cast<uint32_t*>(row)[dx] = value;
    };
    if (type == FONT_TYPE_PLAIN) {
        each([&](uint8_t* row, int dx, const uint8_t* src, int sx) {
            if (src[sx >> 3] >> (7 - (sx & 7)) & 1) store(row, dx, c.text);
        });
        return;
    }
    if (type == FONT_TYPE_PLAIN_EDGE) {
        const uint32_t edge = depth == 32 ? c.edge & 0x00FFFFFF : c.edge;
        each([&](uint8_t* row, int dx, const uint8_t* src, int sx) {
            const uint8_t v = src[sx];
            if (v != 0) store(row, dx, v == 1 ? c.text : edge);
        });
        return;
    }
    if (depth == 8) return;  // antialiased glyphs have no 8-bit writer
    if (type == FONT_TYPE_AA || type == FONT_TYPE_AA4 || type == FONT_TYPE_AA8) {
        if (depth == 16) {
            const uint32_t text = c.text & 0xFFFF;
            each([&](uint8_t* row, int dx, const uint8_t* src, int sx) {
                const uint8_t v = src[sx];
                if (v != 0) reinterpret_cast<uint32_t*>(row)[dx] = text | static_cast<uint32_t>(v * 16) << 16;
            });
        } else if (level >= SIMD_LEVEL_AVX2 && sourceX + ((dest.right - dest.left + 7) & ~7) <= font->softPitch) {
            WriteAntialiased32Avx2(font, cell, c.text & 0x0FFFFFFF, target, dest, sourceX, sourceY);
        } else {
            // Four pixels a step without a branch per pixel: an empty pixel keeps what is there
            // (an earlier glyph's).
            const uint32_t text = c.text & 0x0FFFFFFF;
            const __m128i textWide = _mm_set1_epi32(static_cast<int>(text)), zero = _mm_setzero_si128();
            const int width = dest.right - dest.left;
            const uint8_t* cache = font->softPixels + static_cast<ptrdiff_t>(cell->index * font->cellWidth + sourceY) * font->softPitch;
            for (int y = 0; y < dest.bottom - dest.top; y++) {
                const uint8_t* src = cache + static_cast<ptrdiff_t>(y) * font->softPitch + sourceX;
                uint32_t* row = reinterpret_cast<uint32_t*>(target->pixels + static_cast<ptrdiff_t>(dest.top + y) * target->body->pitch) + dest.left;
                int x = 0;
                for (; x + 4 <= width; x += 4) {
                    int32_t four;
                    std::memcpy(&four, src + x, 4);
                    const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
                    const __m128i empty = _mm_cmpeq_epi32(v, zero);
                    const __m128i drawn = _mm_or_si128(textWide, _mm_slli_epi32(v, 28));
                    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_or_si128(_mm_and_si128(empty, old), _mm_andnot_si128(empty, drawn)));
                }
                for (; x < width; x++)
                    if (src[x] != 0) row[x] = text | static_cast<uint32_t>(src[x]) << 28;
            }
        }
        return;
    }
    if (type != FONT_TYPE_AA_EDGE && type != FONT_TYPE_AA4_EDGE && type != FONT_TYPE_AA8_EDGE) return;
    each([&](uint8_t* row, int dx, const uint8_t* src, int sx) {
        uint32_t value;
        if (EdgePixel(src[sx], c, depth, &value)) reinterpret_cast<uint32_t*>(row)[dx] = value;
    });
}

}  // namespace

int Font_Text_DecodeAndPreload(FONTHANDLE_ENTRY* font, const char16_t* text, int count, uint32_t* codes,
                               int* codeCount) {
    if (count < 0) count = Text_Wide_Length(text);
    uint32_t* batch = g_batchBuffer;
    if (count > FONT_TEXT_STATIC_UNITS) {
        batch = static_cast<uint32_t*>(KV_ALLOC(static_cast<size_t>(count) * 8));
        if (!batch) return -1;
    }
    Text_Codes_EnsureDefaults();
    int n = 0, batched = 0;
    for (int consumed = 0; consumed < count;) {
        uint32_t code = text[consumed];
        if (code >= 0xD800 && code <= 0xDFFF) {  // a unit outside a surrogate is its own code
            int bytes = 2;
            code = Char_Code_DecodeChar(text + consumed, TEXTCODE_UTF16LE, &bytes);
            consumed += bytes >= 4 ? 2 : 1;
        } else {
            consumed += 1;
        }
        codes[n++] = code;
        if (FindPicture(font, code) || batched >= font->cellCount) continue;
        if (code <= 0xFFFF) {
            if (font->index[code].present) continue;
            font->index[code].present = 1;  // a temporary flag, so repeats are batched once
        } else {
            bool known = std::find(batch, batch + batched, code) != batch + batched;
            for (int i = 0; i < font->highCodeCount && !known; i++) known = font->highCodes[i]->code == code;
            if (known) continue;
        }
        batch[batched++] = code;
    }
    for (int i = 0; i < batched; i++)
        if (batch[i] <= 0xFFFF) font->index[batch[i]].present = 0;
    if (batched > 0) Font_GlyphCache_RenderList(batched, batch, font, 1);
    *codeCount = n;
    if (batch != g_batchBuffer) KV_FREE(batch);
    return 0;
}

GLYPH_CACHE_CELL* Font_GlyphCache_RenderList(int count, const uint32_t* codes, FONTHANDLE_ENTRY* font, int upload) {
    if (!FontGfx_DeviceIsReady()) return nullptr;
    if (!font->dataFont && FontGdi_BeginRender(font) != 0) return nullptr;
    GLYPH_CACHE_CELL* last = nullptr;
    for (int i = 0; i < count; i++) {
        GLYPH_CACHE_CELL* cell = &font->cells[font->nextCell];
        int result = -1;
        if (font->dataFont) {
            if (const uint8_t* record = Font_Data_FindRecord(font, codes[i])) result = Font_Data_TransferGlyph(font, cell, record, upload);
        } else {
            result = FontGdi_RenderGlyph(font, cell, codes[i], upload);
        }
        if (result != 0) continue;
        last = cell;
        font->nextCell = font->nextCell + 1 >= font->cellCount ? 0 : font->nextCell + 1;
    }
    if (!font->dataFont && FontGdi_EndRender(font) != 0) return nullptr;
    return last;
}

int Font_Text_DrawCore(int mode, int x, int y, const char16_t* text, uint32_t color, MEMIMG* target,
                       const win::RECT* clip, FONTHANDLE_ENTRY* font, uint32_t edgeColor, int count, int* outSize) {
    if (!FontGfx_DeviceIsReady()) return -1;
    y -= font->leadingExtra / 2;
    if (!text || text[0] == 0) return 0;
    // Measuring draws nothing and needs no colours.
    const bool texturePath = !target && font->textureCache;
    Colors colors{};
    if (mode == 1) colors = PrepareColors(color, edgeColor, texturePath || font->imageGlyphCount > 0);
    if (count < 0) count = Text_Wide_Length(text);
    uint32_t* codes = g_codeBuffer;
    if (count > FONT_TEXT_STATIC_UNITS) {
        codes = static_cast<uint32_t*>(KV_ALLOC(static_cast<size_t>(count) * 4));
        if (!codes) return -1;
    }
    int n = 0;
    if (Font_Text_DecodeAndPreload(font, text, count, codes, &n) != 0) {
        if (codes != g_codeBuffer) KV_FREE(codes);
        return -1;
    }
    const int depth = mode == 1 ? FontGfx_ColorBits() : 0;
    const int level = mode == 1 && target ? Simd_GetLevel() : SIMD_LEVEL_SCALAR;
    int pen = 0;
    for (int i = 0; i < n; i++) {
        uint32_t code = codes[i];
        // Pictures are measured with their own advance, as they are drawn.
        const GLYPH_CACHE_CELL* glyph = FindPicture(font, code);
        // A glyph the cache holds is taken from its index slot at once; others go through the
        // cache's lookup, which renders them.
        if (!glyph) glyph = code <= 0xFFFF && font->index[code].present ? font->index[code].cell : Font_Glyph_Get(font, code, 0);
        if (!glyph) {
            pen += font->spacing;
            continue;
        }
        bool blank = code == 0x20 || code == g_FontSystem.defaultCharacter || (glyph->width == 0 && glyph->height == 0);
        if (mode == 1 && !blank) {
            const int gx = Math_Int_Held(int64_t{x} + pen + glyph->xOffset), gy = Math_Int_Held(int64_t{y} + glyph->yOffset);
            if (texturePath) {
                HANDLE_ID wipe;
                int wipeParameter, wipeRange;
                FontGfx_GetWipeGraph(&wipe, &wipeParameter, &wipeRange);
                uint32_t bright = FontGfx_GetBright();
                if (wipe != -1) FontGfx_SelectWipeGraph(-1, 0, 0);
                if (glyph->pictureFlag) {
                    FontGfx_SetBright(colors.textPacked);
                    FontGfx_BlitGraph(gx, gy, glyph->index);
                } else {
                    int sx = glyph->column * font->cellWidth + 1, sy = glyph->row * font->cellWidth + 1;
                    if (font->fontType & FONT_TYPE_EDGE_BIT) {
                        FontGfx_SetBright(colors.edgePacked);
                        FontGfx_BlitGraphRegion(gx, gy, sx, sy, glyph->width, glyph->height, font->edgeGraph);
                    }
                    FontGfx_SetBright(colors.textPacked);
                    FontGfx_BlitGraphRegion(gx, gy, sx, sy, glyph->width, glyph->height, font->cacheGraph);
                }
                if (wipe != -1) FontGfx_SelectWipeGraph(wipe, wipeParameter, wipeRange);
                FontGfx_SetBright(bright);
            } else if (target && clip) {
                win::RECT dest = Math_Rect_FromSize(gx, gy, glyph->width, glyph->height);
                if (glyph->pictureFlag) {
                    FontGfx_DrawPicture(target, *clip, glyph->index, gx, gy, colors.textRgb);
                } else if (!font->textureCache && font->softPixels) {
                    Math_Rect_Clip(&dest, clip);
                    if (dest.right > dest.left && dest.bottom > dest.top && (depth == 8 || depth == 16 || depth == 32))
                        WriteGlyph(font, glyph, colors, target, dest, dest.left - gx, dest.top - gy, depth, level);
                }
            }
        }
        pen += glyph->advance + font->spacing;
    }
    if (outSize) {
        outSize[0] = pen;
        outSize[1] = font->cellHeight;
    }
    if (codes != g_codeBuffer) KV_FREE(codes);
    return pen;
}

}  // namespace Kovra
