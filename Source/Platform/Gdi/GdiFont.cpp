// GDI fonts over FreeType and fontconfig: matching, GDI-like metrics, glyph bitmaps in GDI's
// three bitmap formats, glyph indices, extents, text into 8-bit DIBs and face enumeration.
#include "Platform/Gdi/GdiFont.h"

#include "Platform/Gdi/GdiObjects.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace win {

// Turns a font request into a FreeType face chosen by fontconfig, and answers GDI's text calls
// from it. CreateFontW fills one of these records: it opens the face, sets its size and measures
// it once, and FontOf later finds it through the device context. Measuring and drawing load one
// glyph at a time into the face's single glyph slot, so a result must be used before the next
// load. GdiFont_Delete closes the face and frees the record. GdiFont_Table hands out these
// functions as a table, or another one set in its place.
struct GdiFontObject {
    GdiObjectHeader header;
    // Owned by the record; opened and closed under g_libraryLock. It also carries the current size
    // and the glyph slot that each load overwrites.
    FT_Face face;
    std::string family;
    std::string file;
    // A 16-pixel em is stored as 1024. CreateFontW keeps this at 64 (one pixel) or more.
    int ppem26;  // the em size in 26.6 pixels
    TEXTMETRICA metrics;
    bool embolden;
    bool oblique;
};

namespace {

// The Windows faces the engine and the game name, mapped onto installed Japanese faces (strong
// binding, so they win over Debian's own aliases of the same names).
constexpr char kAliasRules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family"><string>MS UI Gothic</string></test>
    <edit name="family" mode="prepend" binding="strong">
      <string>Ume UI Gothic</string><string>IPAPGothic</string><string>VL PGothic</string><string>Noto Sans CJK JP</string>
    </edit>
  </match>
  <match target="pattern">
    <test name="family"><string>ＭＳ ゴシック</string></test>
    <edit name="family" mode="prepend" binding="strong">
      <string>Ume Gothic</string><string>IPAGothic</string><string>VL Gothic</string><string>Noto Sans Mono CJK JP</string>
    </edit>
  </match>
  <match target="pattern">
    <test name="family"><string>MS Gothic</string></test>
    <edit name="family" mode="prepend" binding="strong">
      <string>Ume Gothic</string><string>IPAGothic</string><string>VL Gothic</string><string>Noto Sans Mono CJK JP</string>
    </edit>
  </match>
  <match target="pattern">
    <test name="family"><string>ＭＳ Ｐゴシック</string></test>
    <edit name="family" mode="prepend" binding="strong">
      <string>Ume P Gothic</string><string>IPAPGothic</string><string>VL PGothic</string><string>Noto Sans CJK JP</string>
    </edit>
  </match>
  <match target="pattern">
    <test name="family"><string>MS PGothic</string></test>
    <edit name="family" mode="prepend" binding="strong">
      <string>Ume P Gothic</string><string>IPAPGothic</string><string>VL PGothic</string><string>Noto Sans CJK JP</string>
    </edit>
  </match>
</fontconfig>
)";

// One FreeType library for the process; face creation and deletion are serialised on it.
std::mutex g_libraryLock;
FT_Library g_library;
// Passed explicitly to fontconfig's calls, so the alias rules stay out of its default
// configuration.
FcConfig* g_config;

// Both handles are checked and set under the lock, so two threads arriving together initialise
// once. A failure leaves the missing handle null and the next call tries again, keeping whatever
// had already started.
bool EnsureLibraries() {
    std::lock_guard<std::mutex> hold(g_libraryLock);
    if (g_library && g_config) return true;
    if (!g_library && FT_Init_FreeType(&g_library) != 0) {
        g_library = nullptr;
        return false;
    }
    if (!g_config) {
        FcConfig* config = FcInitLoadConfigAndFonts();
        if (!config) return false;
        // These rules act only on patterns run through FcConfigSubstitute, as in CreateFontW.
        // Enumeration does not substitute, so it looks for the name exactly as given.
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kAliasRules), FcTrue);
        g_config = config;
        // fontconfig keeps blocks of its own until it is finished.
        std::atexit([] {
            // The configuration goes first, because FcFini tears down the shared state it refers
            // to.
            FcConfigDestroy(g_config);
            FcFini();
        });
    }
    return true;
}

// A negative count reads up to the terminating null; otherwise exactly `count` units are read.
// Looking one unit ahead is within bounds in both cases: the next unit is at worst the terminator,
// or i + 1 has been checked.
std::string ToUtf8(const char16_t* text, int count) {
    std::string out;
    for (int i = 0; count < 0 ? text[i] != 0 : i < count; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && (count < 0 || i + 1 < count) && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // The full-width letter U+FF2D, for example, becomes EF BC AD.
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 into at most `units` - 1 UTF-16 units and a terminator.
void ToUtf16(const char* text, char16_t* out, int units) {
    int n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p && n < units - 1) {
        uint32_t c = *p++;
        // The lead byte tells how many continuation bytes follow.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // Strips the length marker from the lead byte, leaving 5, 4 or 3 payload bits for 1, 2 or
        // 3 continuation bytes.
        if (extra) c &= 0x3F >> extra;
        // Stops at the first byte that is not a continuation. The terminating null is such a byte,
        // so a sequence cut short cannot carry the reader past the end.
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; i++) c = c << 6 | (*p++ & 0x3F);
        if (c >= 0x10000) {
            // A surrogate pair is written whole or not at all, and one unit stays free for the
            // terminator.
            if (n + 2 > units - 1) break;
            out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    out[n] = 0;
}

// Null means the character set implies no language, and the callers then leave language out of
// their pattern.
const char* LangOfCharSet(uint32_t charSet) {
    switch (charSet) {
        case SHIFTJIS_CHARSET: return "ja";
        case HANGEUL_CHARSET: return "ko";
        case CHINESEBIG5_CHARSET: return "zh-tw";
        case GB2312_CHARSET: return "zh-cn";
        default: return nullptr;
    }
}

// Rounds to the nearest whole for non-negative a and positive b, halves upward: 7 / 2 gives (14 +
// 2) / 4 = 4. The 64-bit operands leave room for font units multiplied by a 26.6 size.
int RoundDiv(int64_t a, int64_t b) { return static_cast<int>((a * 2 + b) / (b * 2)); }

// GDI's metrics from the OS/2 and hhea tables, scaled to the em size.
void MeasureFace(GdiFontObject* font) {
    // Needs ppem26 set and the face already sized, since the fallback branch reads the size
    // FreeType has active.
    FT_Face face = font->face;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    // A face without an em size would otherwise cause a division by zero.
    int64_t upem = face->units_per_EM ? face->units_per_EM : 1;
    int64_t ppem26 = font->ppem26;
    TEXTMETRICA& m = font->metrics;
    m = TEXTMETRICA{};
    // FreeType marks an absent OS/2 table with version 0xFFFF.
    if (FT_IS_SCALABLE(face) && os2 && os2->version != 0xFFFF && hhea) {
        // With an ascent of 880 units, 1000 units per em and a 16-pixel em: 880 * 1024 / 64000 =
        // 14.08, so 14. Ascent and descent are rounded separately and the height is their sum, so
        // the three always agree.
        m.tmAscent = RoundDiv(os2->usWinAscent * ppem26, upem * 64);
        m.tmDescent = RoundDiv(os2->usWinDescent * ppem26, upem * 64);
        m.tmHeight = m.tmAscent + m.tmDescent;
        m.tmInternalLeading = m.tmHeight - RoundDiv(ppem26, 64);
        // The line gap counts only as far as it exceeds what the Windows cell already adds over
        // the hhea height. The hhea descender is negative, so subtracting it adds. A gap of 200
        // with a cell of 1200 and an hhea height of 1100 leaves 100 units.
        int64_t gap = hhea->Line_Gap - ((os2->usWinAscent + os2->usWinDescent) - (hhea->Ascender - hhea->Descender));
        m.tmExternalLeading = gap > 0 ? RoundDiv(gap * ppem26, upem * 64) : 0;
        m.tmMaxCharWidth = RoundDiv(hhea->advance_Width_Max * ppem26, upem * 64);
        m.tmAveCharWidth = RoundDiv(os2->xAvgCharWidth * ppem26, upem * 64);
    } else {
        // No usable tables, so the active size's own figures serve. They are 26.6 pixels already;
        // adding 32 before the shift rounds to the nearest pixel, and the descender is negated
        // because it lies below the baseline.
        const FT_Size_Metrics& s = face->size->metrics;
        m.tmAscent = static_cast<int>((s.ascender + 32) >> 6);
        m.tmDescent = static_cast<int>((-s.descender + 32) >> 6);
        m.tmHeight = m.tmAscent + m.tmDescent;
        m.tmInternalLeading = m.tmHeight - s.y_ppem;
        m.tmMaxCharWidth = static_cast<int>((s.max_advance + 32) >> 6);
        m.tmAveCharWidth = m.tmMaxCharWidth / 2;
    }
    // An em taller than the cell would make the leading negative.
    if (m.tmInternalLeading < 0) m.tmInternalLeading = 0;
}

GdiFontObject* FontOf(HDC dc) { return dc ? static_cast<DeviceContext*>(dc)->font : nullptr; }

// Loads glyph `index` for the font, with the synthetic styles the font asks for.
bool LoadGlyph(GdiFontObject* font, FT_UInt index, bool mono) {
    // Embedded bitmaps are refused so that a scalable face yields an outline, which the synthetic
    // styles need. The target picks hinting for one-bit or grey rendering, so advances can differ
    // between the two modes.
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    // A face without outlines has nothing but its bitmaps, so the flag that refuses them must go.
    if (!FT_IS_SCALABLE(font->face)) flags = FT_LOAD_DEFAULT;
    if (FT_Load_Glyph(font->face, index, flags) != 0) return false;
    if (font->oblique && font->face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(font->face->glyph);
    // Emboldening also widens the advance, so it has to happen here, before a caller reads the
    // slot.
    if (font->embolden && font->face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(font->face->glyph);
    return true;
}

FT_UInt GlyphIndex(GdiFontObject* font, uint32_t character, uint32_t format) {
    if (format & GGO_GLYPH_INDEX) return character;
    return FT_Get_Char_Index(font->face, character);  // 0 (the default glyph) when missing
}

// Loads in mono mode just as TextOutW does, so a measured width matches the pen's movement. A
// glyph that fails to load counts as 0, and TextOutW likewise leaves its pen in place. An advance
// of 9.5 pixels is 608, and (608 + 32) >> 6 gives 10.
int Advance(GdiFontObject* font, uint32_t codePoint) {
    if (!LoadGlyph(font, FT_Get_Char_Index(font->face, codePoint), true)) return 0;
    return static_cast<int>((font->face->glyph->advance.x + 32) >> 6);
}

// Its address is the handle that the table gives out for the screen; releasing it frees nothing.
int ScreenDcStandIn;
HDC GetScreenDc(void*) { return &ScreenDcStandIn; }
int ReleaseScreenDc(void*, HDC dc) { return dc ? 1 : 0; }

// Null selects the real table.
std::atomic<const GDI_FONT_TABLE*> g_table{nullptr};

}  // namespace

// The font must not be null, and no context may use it afterwards, because FontOf hands out the
// raw pointer.
int GdiFont_Delete(GdiFontObject* font) {
    {
        // Closing a face changes the library's own list of faces, so it must not overlap with
        // another open or close.
        std::lock_guard<std::mutex> hold(g_libraryLock);
        FT_Done_Face(font->face);
    }
    delete font;
    return 1;
}

// Fontconfig chooses a file from the name, pitch, language, weight and slant; FreeType then opens
// it. The unnamed parameters have no effect. Returns null when no face can be matched or opened;
// otherwise the font lives until GdiFont_Delete.
HFONT CreateFontW(int height, int, int, int, int weight, uint32_t italic, uint32_t, uint32_t, uint32_t charSet,
                  uint32_t, uint32_t, uint32_t, uint32_t pitchAndFamily, const char16_t* face) {
    if (!EnsureLibraries()) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    std::string family = face && face[0] ? ToUtf8(face, -1) : std::string();
    if (!family.empty()) {
        // A given name takes precedence; the fixed-pitch flag is considered only without one.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    } else if (pitchAndFamily & FIXED_PITCH) {
        FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    }
    if (const char* lang = LangOfCharSet(charSet)) {
        FcLangSet* langs = FcLangSetCreate();
        FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(lang));
        // The pattern takes its own copy, so the set can be destroyed straight away.
        FcPatternAddLangSet(pattern, FC_LANG, langs);
        FcLangSetDestroy(langs);
    }
    // Zero means no preference and is taken as regular. Fontconfig has its own weight scale, on
    // which 400 becomes 80.
    int requestedWeight = weight <= 0 ? 400 : weight;
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(requestedWeight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have run first: the configuration's rules, then
    // defaults for whatever is still unset.
    FcConfigSubstitute(g_config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(g_config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return nullptr;
    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    // These values stand when the match lacks a property. The index picks a face inside a
    // collection file.
    int index = 0, matchedWeight = FC_WEIGHT_REGULAR, matchedSlant = FC_SLANT_ROMAN;
    FcPatternGetString(match, FC_FILE, 0, &file);
    FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &matchedWeight);
    FcPatternGetInteger(match, FC_SLANT, 0, &matchedSlant);
    GdiFontObject* font = new (std::nothrow) GdiFontObject{};
    if (!font || !file) {
        delete font;
        FcPatternDestroy(match);
        return nullptr;
    }
    font->header.kind = GDI_OBJECT_FONT;
    // Both strings belong to the match, so they are copied before it is destroyed.
    font->file = reinterpret_cast<const char*>(file);
    font->family = matchedFamily ? reinterpret_cast<const char*>(matchedFamily) : "";
    FcPatternDestroy(match);
    {
        std::lock_guard<std::mutex> hold(g_libraryLock);
        if (FT_New_Face(g_library, font->file.c_str(), index, &font->face) != 0) font->face = nullptr;
    }
    if (!font->face) {
        delete font;
        return nullptr;
    }
    // Bold and italic are synthesised when the face has none of its own, as GDI does.
    font->embolden = requestedWeight >= 600 && matchedWeight < FC_WEIGHT_DEMIBOLD;
    font->oblique = italic && matchedSlant == FC_SLANT_ROMAN;
    int64_t upem = font->face->units_per_EM ? font->face->units_per_EM : 1;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(font->face, FT_SFNT_OS2));
    // The cell height in font units: Windows ascent plus descent where the table has them,
    // otherwise the face's own ascender to descender.
    int64_t cell = os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0
                       ? os2->usWinAscent + os2->usWinDescent
                       : font->face->ascender - font->face->descender;
    // The cell is a divisor below.
    if (cell <= 0) cell = upem;
    if (height == 0) height = -16;
    // A positive height asks for the whole cell, a negative one for the em alone. With 1000 units
    // per em and a cell of 1200, 24 gives 24 * 1000 * 64 / 1200 = 1280, a 20-pixel em, while -24
    // gives 1536, a 24-pixel em.
    font->ppem26 = height > 0 ? static_cast<int>((int64_t)height * upem * 64 / cell) : -height * 64;
    if (font->ppem26 < 64) font->ppem26 = 64;
    if (FT_IS_SCALABLE(font->face)) {
        // At 72 dots per inch a point is a pixel, so the 26.6 size goes in unchanged.
        FT_Set_Char_Size(font->face, 0, font->ppem26, 72, 72);
    } else if (font->face->num_fixed_sizes > 0) {
        FT_Select_Size(font->face, 0);
    }
    MeasureFace(font);
    // Set after MeasureFace, which clears the whole record.
    font->metrics.tmWeight = requestedWeight;
    return font;
}

int GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
    GdiFontObject* font = FontOf(dc);
    if (!font || !metrics) return 0;
    *metrics = font->metrics;
    return 1;
}

// Callers can ask twice: without a buffer the metrics are filled and the needed byte count is
// returned; with one the bitmap is written too. The matrix is ignored.
uint32_t GetGlyphOutlineW(HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer, const MAT2*) {
    GdiFontObject* font = FontOf(dc);
    uint32_t kind = format & ~GGO_GLYPH_INDEX;
    if (!font || !metrics || !FT_IS_SCALABLE(font->face)) return GDI_ERROR;
    if (kind != GGO_BITMAP && kind != GGO_GRAY4_BITMAP && kind != GGO_GRAY8_BITMAP) return GDI_ERROR;
    bool mono = kind == GGO_BITMAP;
    if (!LoadGlyph(font, GlyphIndex(font, character, format), mono)) return GDI_ERROR;
    FT_GlyphSlot slot = font->face->glyph;
    *metrics = GLYPHMETRICS{};
    metrics->gmCellIncX = static_cast<int16_t>((slot->advance.x + 32) >> 6);
    // A space has an outline with no points; there is nothing to render, yet its advance still
    // counts.
    bool empty = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_points == 0;
    if (!empty && FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0) return GDI_ERROR;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (empty || bitmap.width == 0 || bitmap.rows == 0) {
        // A blank glyph: no bytes, a one-pixel box at the pen, its advance.
        metrics->gmBlackBoxX = metrics->gmBlackBoxY = 1;
        return 0;
    }
    metrics->gmBlackBoxX = bitmap.width;
    metrics->gmBlackBoxY = bitmap.rows;
    metrics->gmptGlyphOrigin.x = slot->bitmap_left;
    metrics->gmptGlyphOrigin.y = slot->bitmap_top;
    // Rows are padded to four bytes: 33 pixels take 8 bytes in mono and 36 in grey.
    uint32_t pitch = mono ? (bitmap.width + 31) / 32 * 4 : (bitmap.width + 3) & ~3u;
    uint32_t bytes = pitch * bitmap.rows;
    if (buffer == nullptr || size == 0) return bytes;
    if (size < bytes) return GDI_ERROR;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    // Clears the padding too, which the row copies below do not reach.
    std::memset(out, 0, bytes);
    // The highest value stored, not the number of steps: full coverage gives (255 * 16 + 127) /
    // 255 = 16, and half (128) gives 8.
    int levels = kind == GGO_GRAY4_BITMAP ? 16 : 64;
    for (uint32_t y = 0; y < bitmap.rows; y++) {
        const uint8_t* row = bitmap.buffer + static_cast<int64_t>(bitmap.pitch) * y;
        uint8_t* dst = out + pitch * y;
        if (mono) {
            // Both sides keep the leftmost pixel in the high bit, so bytes copy straight over;
            // only the row lengths can differ.
            std::memcpy(dst, row, (bitmap.width + 7) / 8);
        } else {
            for (uint32_t x = 0; x < bitmap.width; x++) dst[x] = static_cast<uint8_t>((row[x] * levels + 127) / 255);
        }
    }
    return bytes;
}

// On entry nGlyphs is the room in lpGlyphs; on return it is the number stored. Glyphs beyond the
// room still add to the width.
uint32_t GetCharacterPlacementW(HDC dc, const char16_t* text, int count, int, GCP_RESULTSW* results, uint32_t) {
    GdiFontObject* font = FontOf(dc);
    if (!font || !text || count <= 0) return 0;
    int width = 0;
    uint32_t glyphs = 0;
    for (int i = 0; i < count; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        FT_UInt index = FT_Get_Char_Index(font->face, c);
        if (results && results->lpGlyphs && glyphs < results->nGlyphs) results->lpGlyphs[glyphs] = static_cast<char16_t>(index);
        glyphs++;
        width += Advance(font, c);
    }
    if (results) results->nGlyphs = glyphs < results->nGlyphs ? glyphs : results->nGlyphs;
    // Height in the upper half, width in the lower: 20 and 100 give 0x00140064.
    uint32_t extent = static_cast<uint32_t>(font->metrics.tmHeight) << 16 | (static_cast<uint32_t>(width) & 0xFFFF);
    // Zero would read as failure.
    return extent ? extent : 1;
}

// An empty text succeeds with width 0 and the font's full height.
int GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, GDI_SIZE* size) {
    GdiFontObject* font = FontOf(dc);
    if (!font || !text || !size || count < 0) return 0;
    int width = 0;
    for (int i = 0; i < count; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        width += Advance(font, c);
    }
    size->cx = width;
    size->cy = font->metrics.tmHeight;
    return 1;
}

// Draws only into a selected 8-bit section, where a pixel is one byte. The point (x, y) is the top
// left of the text cell, not the baseline.
int TextOutW(HDC dc, int x, int y, const char16_t* text, int count) {
    DeviceContext* context = static_cast<DeviceContext*>(dc);
    GdiFontObject* font = FontOf(dc);
    if (!font || !text || count < 0 || !context->selected || context->selected->info.bmiHeader.biBitCount != 8) return 0;
    DibSection* dib = context->selected;
    // Maps a row counted from the top to its place in memory. In a bottom-up section of height 10,
    // row 0 is stored as row 9.
    auto rowOf = [dib](int row) { return dib->bits + static_cast<int64_t>(dib->widthBytes) * (dib->topDown ? row : dib->height - 1 - row); };
    GDI_SIZE extent{};
    GetTextExtentPoint32W(dc, text, count, &extent);
    // The background is filled over the measured extent before any glyph, so that it cannot cover
    // ink.
    if (context->backMode == OPAQUE) {
        uint8_t back = static_cast<uint8_t>(context->backColor);
        for (int row = y < 0 ? 0 : y; row < y + extent.cy && row < dib->height; row++)
            for (int col = x < 0 ? 0 : x; col < x + extent.cx && col < dib->width; col++) rowOf(row)[col] = back;
    }
    int pen = x;
    for (int i = 0; i < count; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        }
        if (!LoadGlyph(font, FT_Get_Char_Index(font->face, c), true)) continue;
        FT_GlyphSlot slot = font->face->glyph;
        // Glyphs from bitmap-only faces arrive already rendered.
        if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) continue;
        const FT_Bitmap& bitmap = slot->bitmap;
        // The baseline is y plus the ascent, and bitmap_top counts upward from it: y 10, ascent 14
        // and bitmap_top 12 put the first row at 12.
        int top = y + font->metrics.tmAscent - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; row++) {
            int dy = top + static_cast<int>(row);
            // Clipping is per row here and per pixel below, so text partly outside the section
            // still shows its visible part.
            if (dy < 0 || dy >= dib->height) continue;
            const uint8_t* src = bitmap.buffer + static_cast<int64_t>(bitmap.pitch) * row;
            for (unsigned col = 0; col < bitmap.width; col++) {
                int dx = pen + slot->bitmap_left + static_cast<int>(col);
                // One-bit rows hold the leftmost pixel in the high bit: column 10 is byte 1,
                // shifted by 5. Other bitmaps count as ink from half coverage up.
                bool ink = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (src[col >> 3] >> (7 - (col & 7)) & 1) != 0 : src[col] >= 128;
                if (ink && dx >= 0 && dx < dib->width) rowOf(dy)[dx] = 0xFF;
            }
        }
        pen += static_cast<int>((slot->advance.x + 32) >> 6);
    }
    return 1;
}

// Failure is GDI_ERROR because 0 is a valid previous colour.
uint32_t SetTextColor(HDC dc, uint32_t color) {
    if (!dc) return GDI_ERROR;
    uint32_t previous = static_cast<DeviceContext*>(dc)->textColor;
    static_cast<DeviceContext*>(dc)->textColor = color;
    return previous;
}

uint32_t SetBkColor(HDC dc, uint32_t color) {
    if (!dc) return GDI_ERROR;
    uint32_t previous = static_cast<DeviceContext*>(dc)->backColor;
    static_cast<DeviceContext*>(dc)->backColor = color;
    return previous;
}

int SetBkMode(HDC dc, int mode) {
    if (!dc) return 0;
    int previous = static_cast<DeviceContext*>(dc)->backMode;
    static_cast<DeviceContext*>(dc)->backMode = mode;
    // Zero is the failure value, so a mode still at 0 is reported as 1.
    return previous ? previous : 1;
}

// Returns the last callback's value, or 1 when nothing matched.
int EnumFontFamiliesExW(HDC, const LOGFONTW* logFont, FONTENUMPROCW callback, intptr_t lParam, uint32_t) {
    if (!logFont || !callback || !EnsureLibraries()) return 0;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return 0;
    // One unit longer than the name field and zeroed, so a name that fills its field is still
    // terminated.
    char16_t face[33] = {};
    std::memcpy(face, logFont->lfFaceName, sizeof logFont->lfFaceName);
    if (face[0]) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(ToUtf8(face, -1).c_str()));
    if (const char* lang = LangOfCharSet(logFont->lfCharSet)) {
        FcLangSet* langs = FcLangSetCreate();
        FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(lang));
        FcPatternAddLangSet(pattern, FC_LANG, langs);
        FcLangSetDestroy(langs);
    }
    // Only the properties listed here come back, so one read in the loop must be named here; fonts
    // alike in all of them are listed once.
    FcObjectSet* objects = FcObjectSetBuild(FC_FULLNAME, FC_FAMILY, FC_STYLE, nullptr);
    FcFontSet* set = FcFontList(g_config, pattern, objects);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    int last = 1;
    // The callback ends the enumeration by returning 0.
    for (int i = 0; set && i < set->nfont && last != 0; i++) {
        ENUMLOGFONTEXW entry{};
        NEWTEXTMETRICEXW metrics{};
        FcChar8* name = nullptr;
        if (FcPatternGetString(set->fonts[i], FC_FULLNAME, 0, &name) != FcResultMatch)
            FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name);
        FcChar8* family = nullptr;
        FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family);
        FcChar8* style = nullptr;
        FcPatternGetString(set->fonts[i], FC_STYLE, 0, &style);
        ToUtf16(name ? reinterpret_cast<const char*>(name) : "", entry.elfFullName, 64);
        ToUtf16(family ? reinterpret_cast<const char*>(family) : "", entry.elfLogFont.lfFaceName, 32);
        ToUtf16(style ? reinterpret_cast<const char*>(style) : "", entry.elfStyle, 32);
        entry.elfLogFont.lfCharSet = logFont->lfCharSet;
        // Both records live for this one turn of the loop, so the callback must copy what it wants
        // to keep.
        last = callback(&entry, &metrics, 4 /* TRUETYPE_FONTTYPE */, lParam);
    }
    if (set) FcFontSetDestroy(set);
    return last;
}

// The entries are positional and must keep the order of GDI_FONT_TABLE's fields.
const GDI_FONT_TABLE* GdiFont_RealTable() {
    static const GDI_FONT_TABLE table = {
        CreateFontW,       CreateCompatibleDC, DeleteDC,         SelectObject,          DeleteObject,
        GetTextMetricsA,   GetGlyphOutlineW,   GetCharacterPlacementW, GetTextExtentPoint32W, TextOutW,
        SetTextColor,      SetBkColor,         SetBkMode,        CreateDIBSection,      GetObjectW,
        GetScreenDc,       ReleaseScreenDc,    EnumFontFamiliesExW,
    };
    return &table;
}

const GDI_FONT_TABLE* GdiFont_Table() {
    // Loaded once, so the pointer tested is the pointer returned even if another thread swaps the
    // table in between.
    const GDI_FONT_TABLE* table = g_table.load();
    return table ? table : GdiFont_RealTable();
}

// The text belongs to the font and is valid until the font is deleted.
const char* GdiFont_FamilyName(HFONT font) { return font ? font->family.c_str() : ""; }
const char* GdiFont_FilePath(HFONT font) { return font ? font->file.c_str() : ""; }

namespace test {
// Null brings back the real table. Only the pointer is kept, so the table must outlive its use.
void GdiFont_SetTable(const GDI_FONT_TABLE* table) { g_table = table; }
}  // namespace test

}  // namespace win
