// The GDI glyph back end over our GDI font layer.
#include "Main/Windows/FontWin.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/SystemServices.h"
#include "Main/Windows/Window.h"

#include <cstring>

namespace Kovra {

namespace {

// Capacity in names of the scratch array for a counting call. Counting needs real storage because
// duplicates are found by comparing with the names already kept, so such a count ends at 2048.
constexpr int kFaceRoomMax = 2048;

// The text-cache device context, one for the process, open around a glyph or a batch.
struct TEXT_CACHE_STATE {
    // Null while no render is open; FontGdi_EndRender relies on that to return early.
    win::HDC dc;
    // What the context held before. It is selected back before the context is deleted, so that the
    // font and the DIB are free of it and can be deleted later.
    win::HGDIOBJ previousFont;
    win::HGDIOBJ previousBitmap;
    win::TEXTMETRICA metrics;
};
// CFont must have filled the font's record first. FontGdi_BeginRender then opens this state,
// FontGdi_RenderGlyph draws through it, and FontGdi_EndRender closes it. A second begin before the
// end would overwrite the open context's handle.
TEXT_CACHE_STATE g_textCache;

const win::GDI_FONT_TABLE& Gdi() { return *win::GdiFont_Table(); }

// Each entry is a fixed-point number with its fraction first, so {0, 1} is 1.0. GetGlyphOutlineW
// requires a matrix even when nothing is transformed.
const win::MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

const char16_t kDefaultFace[] = u"ＭＳ ゴシック";

// The positive height asks GDI for a cell height, which includes the internal leading; CFont makes
// up for that with a second pass. Returns null on failure, and the callers then try other
// arguments.
win::HFONT MakeFont(int height, int weight, int italic, uint32_t charSet, const char16_t* face) {
    return Gdi().CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, charSet, win::OUT_DEFAULT_PRECIS,
                             win::CLIP_DEFAULT_PRECIS, win::NONANTIALIASED_QUALITY, win::FIXED_PITCH, face);
}

// True when the face is among the char set's faces.
bool FaceExists(const char16_t* face, int charSet) {
    // Sixteen names on the stack cover the usual case. A full array may have been cut short, so
    // only then are the faces counted; a total of exactly 16 means the array was complete.
    char16_t small[16][64];
    int count = Font_Face_Collect(small, 16, face, charSet);
    char16_t (*names)[64] = small;
    char16_t (*heap)[64] = nullptr;
    if (count == 16) {
        int total = Font_Face_Collect(nullptr, 0, face, charSet);
        if (total > 16) {
            // 128 bytes is one name of 64 UTF-16 units, so 40 faces take 5120 bytes. If the
            // allocation fails, the search goes on with the first 16 names.
            heap = static_cast<char16_t(*)[64]>(KV_ALLOC(static_cast<size_t>(total) * 128));
            if (heap) {
                count = Font_Face_Collect(heap, total, face, charSet);
                names = heap;
            }
        }
    }
    bool found = false;
    for (int i = 0; i < count && !found; i++) found = Char_String_Compare(TEXTCODE_UTF16LE, names[i], face) == 0;
    KV_FREE(heap);
    return found;
}

}  // namespace

// Makes the GDI font and measures its cell. Returns 0 on success or for a data font, which it
// leaves alone, and -1 on failure or while the window is closing. The first pass measures the
// leading; if there is some, the second makes the font larger so that the characters themselves
// come closer to the asked size.
int CFont(FONTHANDLE_ENTRY* font, int faceCheck) {
    if (Window_IsClosing()) return -1;
    if (font->dataFont) return 0;
    FONT_GDI_RECORD& gdi = font->gdi;
    int s = Font_Type_Scale(font->fontType);
    int h = font->size * s;
    int extra = 0;
    int firstHeight = 0;
    bool secondPass = false;
    int weight = 100 * font->thickness;
    win::TEXTMETRICA metrics{};
    win::HDC dc = nullptr;
    win::HGDIOBJ previous = nullptr;
    for (int pass = 0; pass < 2; pass++) {
        // Drops the font of an earlier call in the first pass, and the trial font in the second.
        // The trial font has been selected out of its context by then.
        if (gdi.font) {
            Gdi().DeleteObject(gdi.font);
            gdi.font = nullptr;
        }
        if (font->name[0]) {
            // The reset char set is stored in the entry, so the second pass and the remake of a
            // font without outlines use it too.
            if (faceCheck && !FaceExists(font->name, font->charSet)) font->charSet = 0;
            uint32_t charSet = Font_CharSet_GdiCharSet(font->charSet);
            gdi.font = MakeFont(h + extra, weight, font->italic, charSet, font->name);
            if (!gdi.font) gdi.font = MakeFont(h + extra, weight, font->italic, win::DEFAULT_CHARSET, font->name);
            if (!gdi.font) gdi.font = MakeFont(h + extra, weight, font->italic, win::SHIFTJIS_CHARSET, font->name);
            if (!gdi.font) {
                Log_Text_Write(u"指定のフォントの作成に失敗しました\n");
                return -1;
            }
        } else {
            gdi.font = MakeFont(h + extra, weight, font->italic, Font_CharSet_GdiCharSet(font->charSet), kDefaultFace);
            // The fallbacks loosen one thing at a time: first the char set and italic go, then the
            // face name, which leaves the choice of face to GDI.
            if (!gdi.font) gdi.font = MakeFont(h + extra, weight, 0, win::DEFAULT_CHARSET, kDefaultFace);
            if (!gdi.font) gdi.font = MakeFont(h + extra, weight, font->italic, win::DEFAULT_CHARSET, nullptr);
            if (!gdi.font) {
                Log_Text_Write(u"フォントの作成に失敗しました\n");
                return -1;
            }
        }
        dc = Gdi().CreateCompatibleDC(nullptr);
        if (!dc) {
            Log_Text_Write(u"デバイスコンテキストの取得に失敗しました\n");
            FontGdi_DeleteFont(font);
            return -1;
        }
        previous = Gdi().SelectObject(dc, gdi.font);
        Gdi().GetTextMetricsA(dc, &metrics);
        int leading = metrics.tmInternalLeading + metrics.tmExternalLeading;
        // Leaving here keeps the context open with the font selected, which the code after the
        // loop needs. The second pass always ends here, so there is never a third.
        if (pass > 0 || leading <= 0 || metrics.tmHeight <= 0) break;
        firstHeight = metrics.tmHeight;
        // With h = 32, a measured height of 32 and a leading of 4, the ratio is 0.875, the scaled
        // height 36.57 and extra 4, so the second font is asked for at 36.
        float ratio = 1.0f - static_cast<float>(leading) / static_cast<float>(firstHeight);
        float scaled = static_cast<float>(h) / ratio;
        extra = static_cast<int>(scaled - static_cast<float>(h));
        secondPass = true;
        Gdi().SelectObject(dc, previous);
        Gdi().DeleteDC(dc);
        dc = nullptr;
    }
    // The growth between the passes, brought back to unscaled pixels: heights of 32 and then 36 at
    // scale 1 give 4.
    font->leadingExtra = static_cast<uint16_t>(secondPass ? (metrics.tmHeight - firstHeight) / s : 0);
    // Slanted glyphs reach beyond their width, so italic gets 35 percent more plus about 5 pixels.
    // At scale 1 a width of 20 becomes 32, against 24 for upright text.
    if (font->italic)
        font->cellWidth = static_cast<uint16_t>((metrics.tmMaxCharWidth * 135 / s + 540) / 100);
    else
        font->cellWidth = static_cast<uint16_t>(metrics.tmMaxCharWidth / s + 4);
    font->cellHeight = static_cast<uint16_t>(metrics.tmHeight / s + 1);
    win::GLYPHMETRICS glyph{};
    // Only the size is asked for. A space may well need no bitmap bytes, so the test is for the
    // error value and not for zero.
    gdi.noOutline = Gdi().GetGlyphOutlineW(dc, 0x20, win::GGO_BITMAP, &glyph, 0, nullptr, &kIdentity) == win::GDI_ERROR;
    gdi.dib = nullptr;
    gdi.dibBits = nullptr;
    gdi.dibPitch = 0;
    if (gdi.noOutline) {
        // A font without outlines draws at its own size: it is made again at the font's size
        // when it was asked larger for supersampling, and the DIB is square on the larger side
        // of the cell, so the drawn text always fits it.
        font->fontType &= FONT_TYPE_EDGE_BIT;
        // s still holds the scale of the type before the mask above, which is the scale the font
        // was made with.
        if (s != 1) {
            Gdi().SelectObject(dc, previous);
            Gdi().DeleteObject(gdi.font);
            gdi.font = MakeFont(font->size, weight, font->italic, Font_CharSet_GdiCharSet(font->charSet),
                                font->name[0] ? font->name : kDefaultFace);
            if (!gdi.font) {
                Gdi().DeleteDC(dc);
                Log_Text_Write(u"フォントの作成に失敗しました\n");
                return -1;
            }
            previous = Gdi().SelectObject(dc, gdi.font);
            Gdi().GetTextMetricsA(dc, &metrics);
            // The remade font has neither the extra height nor the scale, so the cell is taken
            // from its metrics undivided.
            font->leadingExtra = 0;
            font->cellWidth = static_cast<uint16_t>(metrics.tmMaxCharWidth + 4);
            font->cellHeight = static_cast<uint16_t>(metrics.tmHeight + 1);
        }
        int side = font->cellWidth > font->cellHeight ? font->cellWidth : font->cellHeight;
        auto* info = static_cast<win::BITMAPINFO*>(KV_ALLOC_ZEROED(sizeof(win::BITMAPINFO)));
        if (!info) System_Fatal_ExitWithMessage(u"メモリの確保に失敗しました in CFont");
        info->bmiHeader.biSize = 40;
        info->bmiHeader.biWidth = side;
        // A negative height makes the DIB top-down, so dibBits points at the top row of the drawn
        // text.
        info->bmiHeader.biHeight = -side;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = 8;
        info->bmiHeader.biCompression = win::BI_RGB;
        info->bmiHeader.biSizeImage = static_cast<uint32_t>(side * side);
        for (int i = 0; i < 256; i++) info->bmiColors[i] = {static_cast<uint8_t>(i), 0, static_cast<uint8_t>(i), 0};
        void* bits = nullptr;
        gdi.dib = Gdi().CreateDIBSection(dc, info, 1 /* DIB_PAL_COLORS */, &bits, nullptr, 0);
        KV_FREE(info);
        if (gdi.dib) {
            win::BITMAP bitmap{};
            // The row pitch is read back because DIB rows are padded to 4 bytes: a side of 17
            // gives a pitch of 20.
            Gdi().GetObjectA(gdi.dib, sizeof bitmap, &bitmap);
            gdi.dibBits = static_cast<uint8_t*>(bits);
            gdi.dibPitch = bitmap.bmWidthBytes;
        }
    }
    Gdi().SelectObject(dc, previous);
    Gdi().DeleteDC(dc);
    // Without outlines the DIB is the only way to draw, so the font is given up. The check comes
    // after the context is gone because the font must not be selected when it is deleted.
    if (gdi.noOutline && !gdi.dib) {
        FontGdi_DeleteFont(font);
        return -1;
    }
    return 0;
}

// Clearing the handle makes a repeated call harmless. The DIB and the glyph buffer stay;
// FontGdi_Release frees those.
int FontGdi_DeleteFont(FONTHANDLE_ENTRY* font) {
    if (font->gdi.font) Gdi().DeleteObject(font->gdi.font);
    font->gdi.font = nullptr;
    return 0;
}

// Call it outside a begin and end pair, since GDI objects must not be deleted while selected into
// a context. The buffer size goes back to 0 with the buffer, or FontGdi_RenderGlyph would take the
// null buffer for a large enough one.
int FontGdi_Release(FONTHANDLE_ENTRY* font) {
    FONT_GDI_RECORD& gdi = font->gdi;
    KV_FREE(gdi.glyphBuffer);
    gdi.glyphBuffer = nullptr;
    gdi.glyphBufferSize = 0;
    FontGdi_DeleteFont(font);
    if (gdi.dib) Gdi().DeleteObject(gdi.dib);
    gdi.dib = nullptr;
    gdi.dibBits = nullptr;
    return 0;
}

int FontGdi_BeginRender(FONTHANDLE_ENTRY* font) {
    const char16_t* failure = u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました";
    g_textCache.dc = Gdi().CreateCompatibleDC(nullptr);
    if (!g_textCache.dc) System_Fatal_ExitWithMessage(failure);
    g_textCache.previousFont = Gdi().SelectObject(g_textCache.dc, font->gdi.font);
    if (!g_textCache.previousFont && !font->gdi.font) {
        Gdi().DeleteDC(g_textCache.dc);
        System_Fatal_ExitWithMessage(failure);
    }
    Gdi().GetTextMetricsA(g_textCache.dc, &g_textCache.metrics);
    g_textCache.previousBitmap = nullptr;
    // White on black leaves the text's coverage in the DIB. The opaque background also overwrites
    // what the previous glyph left inside the new text's box.
    if (font->gdi.noOutline) {
        g_textCache.previousBitmap = Gdi().SelectObject(g_textCache.dc, font->gdi.dib);
        Gdi().SetTextColor(g_textCache.dc, 0xFFFFFF);
        Gdi().SetBkColor(g_textCache.dc, 0);
        Gdi().SetBkMode(g_textCache.dc, win::OPAQUE);
    }
    return 0;
}

// Needs the same font as the begin, because its noOutline flag decides whether a bitmap has to be
// selected back. Does nothing when no render is open.
int FontGdi_EndRender(FONTHANDLE_ENTRY* font) {
    if (!g_textCache.dc) return 0;
    Gdi().SelectObject(g_textCache.dc, g_textCache.previousFont);
    if (font->gdi.noOutline) Gdi().SelectObject(g_textCache.dc, g_textCache.previousBitmap);
    g_textCache.previousBitmap = nullptr;
    Gdi().DeleteDC(g_textCache.dc);
    g_textCache.dc = nullptr;
    return 0;
}

// Works only between FontGdi_BeginRender and FontGdi_EndRender for the same font. A font without
// outlines is drawn into its DIB; otherwise GDI is asked twice, for the size and then for the
// bitmap. Either way Font_Glyph_Transfer receives the result. Returns -1 when a GDI outline or
// placement call fails.
int FontGdi_RenderGlyph(FONTHANDLE_ENTRY* font, GLYPH_CACHE_CELL* cell, uint32_t code, int upload) {
    FONT_GDI_RECORD& gdi = font->gdi;
    win::HDC dc = g_textCache.dc;
    int measureOnly = code == 0x20 || code == g_FontSystem.defaultCharacter;
    char16_t units[3] = {};
    // The encoder's count is in bytes, so it is halved: U+20BB7 takes 4 bytes and gives 2 units, a
    // surrogate pair.
    int unitCount = Char_Code_EncodeChar(code, TEXTCODE_UTF16LE, units) / 2;
    if (gdi.noOutline) {
        win::GDI_SIZE extent{};
        Gdi().GetTextExtentPoint32W(dc, units, unitCount, &extent);
        Gdi().TextOutW(dc, 0, 0, units, unitCount);
        // The drawn box is clamped to the DIB.
        win::BITMAP dib{};
        Gdi().GetObjectA(gdi.dib, sizeof dib, &dib);
        // Only the copied box is clamped; the advance handed on below keeps the full text width.
        int width = extent.cx < dib.bmWidth ? extent.cx : dib.bmWidth;
        int height = extent.cy < dib.bmHeight ? extent.cy : dib.bmHeight;
        Font_Glyph_Transfer(font, cell, code, 0, 5, gdi.dibBits, width, height, gdi.dibPitch, 0, 0, extent.cx, upload);
        return 0;
    }
    int s = Font_Type_Scale(font->fontType);
    // Types not named below, and the AA4 and AA8 ones, take one-bit bitmaps. The AA types take
    // gray levels from GDI: the finer 8-bit format only for a 32-bit texture cache, otherwise the
    // 4-bit one. The kind tells Font_Glyph_Transfer which sort it gets.
    uint32_t format = win::GGO_BITMAP;
    int kind = 0;
    switch (font->fontType) {
        case FONT_TYPE_AA4: case FONT_TYPE_AA4_EDGE: kind = 1; break;
        case FONT_TYPE_AA8: case FONT_TYPE_AA8_EDGE: kind = 2; break;
        case FONT_TYPE_AA: case FONT_TYPE_AA_EDGE:
            if (font->textureCache && font->textureBits == 32) {
                format = win::GGO_GRAY8_BITMAP;
                kind = 7;
            } else {
                format = win::GGO_GRAY4_BITMAP;
                kind = 6;
            }
            break;
        default: break;
    }
    uint32_t character = code;
    // GetGlyphOutlineW takes a single 16-bit character, so a surrogate pair is first turned into a
    // glyph index, and the format flag says that the number is an index.
    if (code > 0xFFFF) {
        char16_t glyphs[2] = {};
        win::GCP_RESULTSW results{};
        results.lStructSize = sizeof results;
        results.lpGlyphs = glyphs;
        results.nGlyphs = 2;
        if (Gdi().GetCharacterPlacementW(dc, units, 2, 0, &results, win::GCP_GLYPHSHAPE) == 0) {
            Log_Text_Write(u"Win32API GetCharacterPlacement が失敗しました\n");
            return -1;
        }
        character = glyphs[0];
        format |= win::GGO_GLYPH_INDEX;
    }
    win::GLYPHMETRICS metrics{};
    uint32_t n = Gdi().GetGlyphOutlineW(dc, character, format, &metrics, 0, nullptr, &kIdentity);
    if (n == win::GDI_ERROR) {
        Log_Text_Write(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // Checked only after the size query, because that call is what fills in the advance width.
    if (measureOnly) {
        Font_Glyph_Transfer(font, cell, code, 1, kind, nullptr, 0, 0, 0, 0, 0, metrics.gmCellIncX, 0);
        return 0;
    }
    // Catches glyphs without pixels and also keeps the row count from being zero in the divisions
    // below.
    if (n == 0 || metrics.gmBlackBoxY == 0) {
        Font_Glyph_Transfer(font, cell, code, 0, kind, nullptr, 0, 0, 0, 0, 0, 0, 0);
        return 0;
    }
    // The division comes before the mask. GDI pads rows to 4 bytes: 320 bytes in 16 rows give a
    // pitch of 20.
    uint32_t pitch = n / metrics.gmBlackBoxY & ~3u;
    // Zero rows above the bitmap for the supersampling reduction, which reads up to s - 1 rows
    // above it, and one below.
    uint32_t above = metrics.gmBlackBoxY + 1 > static_cast<uint32_t>(s) ? metrics.gmBlackBoxY + 1 : s;
    // With 16 rows, a pitch of 20 and a scale of 4, above is 17 and need is 320 + 18 * 20 = 680.
    // The bitmap starts at byte 340 and ends at 660, leaving one zero row behind it.
    uint32_t need = n + (above + 1) * pitch;
    if (gdi.glyphBufferSize < need) {
        KV_FREE(gdi.glyphBuffer);
        gdi.glyphBuffer = static_cast<uint8_t*>(KV_ALLOC(need));
        if (!gdi.glyphBuffer) System_Fatal_ExitWithMessage(u"アンチエイリアス文字取得用バッファの確保に失敗しました");
        gdi.glyphBufferSize = need;
    }
    // The buffer is kept from glyph to glyph and only grows, so old pixels would otherwise show up
    // in the margin rows.
    std::memset(gdi.glyphBuffer, 0, need);
    uint8_t* bitmap = gdi.glyphBuffer + above * pitch;
    uint32_t got = Gdi().GetGlyphOutlineW(dc, character, format, &metrics, n, bitmap, &kIdentity);
    if (got == win::GDI_ERROR) {
        Log_Text_Write(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // The glyph origin is measured up from the baseline, so subtracting it from the ascent gives
    // the distance from the top: an ascent of 28 and an origin of 24 put the bitmap 4 rows down.
    Font_Glyph_Transfer(font, cell, code, 0, kind, bitmap, metrics.gmBlackBoxX, metrics.gmBlackBoxY,
                        static_cast<int>(got / metrics.gmBlackBoxY & ~3u), metrics.gmptGlyphOrigin.x,
                        g_textCache.metrics.tmAscent - metrics.gmptGlyphOrigin.y, metrics.gmCellIncX, upload);
    return 0;
}

// Returns the number of different names found, or -1 when the scratch array cannot be allocated.
// With null names it only counts, and a maxCount of 0 then sets no limit but the scratch room.
int Font_Face_Collect(char16_t (*names)[64], int maxCount, const char16_t* face, int charSet) {
    FONT_FACE_LIST list{};
    char16_t (*scratch)[64] = nullptr;
    list.names = names;
    list.maxCount = maxCount;
    list.room = maxCount;
    if (!names) {
        scratch = static_cast<char16_t(*)[64]>(KV_ALLOC(static_cast<size_t>(kFaceRoomMax) * 128));
        if (!scratch) return -1;
        list.names = scratch;
        list.room = kFaceRoomMax;
    }
    list.face = face;
    FontGdi_EnumFaces(&list, 1, charSet);
    KV_FREE(scratch);
    return list.count;
}

// The callback runs before EnumFontFamiliesExW returns, so the list may live on the caller's
// stack. Without a face the name stays empty and faces of every name are listed; without a usable
// char set the default one matches them all.
int FontGdi_EnumFaces(FONT_FACE_LIST* list, int charSetFlag, int charSet) {
    win::HDC dc = Gdi().GetDC(nullptr);
    win::LOGFONTW logFont{};
    logFont.lfCharSet = static_cast<uint8_t>(charSetFlag && charSet >= 0 ? Font_CharSet_GdiCharSet(charSet)
                                                                          : win::DEFAULT_CHARSET);
    if (list->face) Char_String_CopyBounded(TEXTCODE_UTF16LE, logFont.lfFaceName, 32, list->face);
    Gdi().EnumFontFamiliesExW(dc, &logFont, FontGdi_EnumFacesProc, reinterpret_cast<intptr_t>(list), 0);
    Gdi().ReleaseDC(nullptr, dc);
    return 0;
}

// Returns 1 to go on and 0 to stop the enumeration. Names starting with @, the variants for
// vertical text, are skipped.
int FontGdi_EnumFacesProc(const win::ENUMLOGFONTEXW* font, const win::NEWTEXTMETRICEXW*, uint32_t, intptr_t param) {
    auto* list = reinterpret_cast<FONT_FACE_LIST*>(param);
    const char16_t* name = font->elfFullName;
    if (name[0] == u'@') return 1;
    // GDI can report a face several times, for instance once per char set, so a name already in
    // the list is passed over without using up room.
    for (int i = 0; i < list->count; i++)
        if (Char_String_Compare(TEXTCODE_UTF16LE, list->names[i], name) == 0) return 1;
    // The buffer bounds the list whatever the maximum says.
    if (list->count >= list->room) return 0;
    Char_String_CopyBounded(TEXTCODE_UTF16LE, list->names[list->count], 64, name);
    list->count++;
    // Stops as soon as the maximum is reached: with 16, the call that stores the sixteenth name
    // returns 0.
    return list->maxCount > 0 && list->count >= list->maxCount ? 0 : 1;
}

}  // namespace Kovra
