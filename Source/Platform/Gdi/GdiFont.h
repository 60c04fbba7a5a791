// The GDI font calls the engine's glyph back end makes, over FreeType (rasterising) and
// fontconfig (matching faces). Font names are matched through fontconfig with the project's own
// alias rules loaded first, so the Windows Japanese faces the engine and the game name resolve to
// installed Japanese faces. The engine calls the layer through GDI_FONT_TABLE, which tests replace
// with a scripted fake.
#pragma once

#include "Platform/Gdi/Dib.h"

#include <cstdint>

namespace win {

struct GdiFontObject;
using HFONT = GdiFontObject*;

constexpr uint32_t DEFAULT_CHARSET = 1;
constexpr uint32_t SHIFTJIS_CHARSET = 128;
constexpr uint32_t HANGEUL_CHARSET = 129;
constexpr uint32_t GB2312_CHARSET = 134;
constexpr uint32_t CHINESEBIG5_CHARSET = 136;
constexpr uint32_t OUT_DEFAULT_PRECIS = 0;
constexpr uint32_t CLIP_DEFAULT_PRECIS = 0;
constexpr uint32_t NONANTIALIASED_QUALITY = 3;
constexpr uint32_t FIXED_PITCH = 1;

constexpr uint32_t GGO_BITMAP = 1;
constexpr uint32_t GGO_GRAY4_BITMAP = 5;
constexpr uint32_t GGO_GRAY8_BITMAP = 6;
constexpr uint32_t GGO_GLYPH_INDEX = 0x80;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFFu;
constexpr uint32_t GCP_GLYPHSHAPE = 0x0010;
constexpr int OPAQUE = 2;

struct TEXTMETRICA {
    int32_t tmHeight;
    int32_t tmAscent;
    int32_t tmDescent;
    int32_t tmInternalLeading;
    int32_t tmExternalLeading;
    int32_t tmAveCharWidth;
    int32_t tmMaxCharWidth;
    int32_t tmWeight;
};

struct GDI_POINT {
    int32_t x, y;
};

struct GLYPHMETRICS {
    uint32_t gmBlackBoxX;
    uint32_t gmBlackBoxY;
    GDI_POINT gmptGlyphOrigin;  // y: baseline to the top of the black box
    int16_t gmCellIncX;
    int16_t gmCellIncY;
};

struct FIXED {
    uint16_t fract;
    int16_t value;
};
struct MAT2 {
    FIXED eM11, eM12, eM21, eM22;
};

struct GDI_SIZE {
    int32_t cx, cy;
};

struct GCP_RESULTSW {
    uint32_t lStructSize;
    char16_t* lpOutString;
    uint32_t* lpOrder;
    int32_t* lpDx;
    int32_t* lpCaretPos;
    char* lpClass;
    char16_t* lpGlyphs;
    uint32_t nGlyphs;
    int32_t nMaxFit;
};

struct LOGFONTW {
    int32_t lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
    uint8_t lfItalic, lfUnderline, lfStrikeOut, lfCharSet;
    uint8_t lfOutPrecision, lfClipPrecision, lfQuality, lfPitchAndFamily;
    char16_t lfFaceName[32];
};

struct ENUMLOGFONTEXW {
    LOGFONTW elfLogFont;
    char16_t elfFullName[64];
    char16_t elfStyle[32];
    char16_t elfScript[32];
};

struct NEWTEXTMETRICEXW {
    TEXTMETRICA ntmTm;
};

using FONTENUMPROCW = int (*)(const ENUMLOGFONTEXW* font, const NEWTEXTMETRICEXW* metrics, uint32_t fontType,
                              intptr_t lParam);

// A positive height is the cell height (ascent + descent), a negative one the em height. Null
// only when no face can be loaded.
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, uint32_t italic,
                  uint32_t underline, uint32_t strikeOut, uint32_t charSet, uint32_t outPrecision,
                  uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily, const char16_t* face);
// Metrics of the DC's font; 0 without one.
int GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
// The glyph's bitmap in one of the three bitmap formats, rows top-down and DWORD-aligned. With no
// buffer (or size 0) returns the byte size (rows × pitch; 0 for a blank glyph) and the metrics.
// GDI_ERROR for a face without outlines, an unknown format, or a buffer smaller than the bitmap.
uint32_t GetGlyphOutlineW(HDC dc, uint32_t character, uint32_t format, GLYPHMETRICS* metrics, uint32_t size,
                          void* buffer, const MAT2* matrix);
// Glyph indices of the characters (a surrogate pair is one character); the extent packed as
// height << 16 | width, 0 on failure.
uint32_t GetCharacterPlacementW(HDC dc, const char16_t* text, int count, int maxExtent, GCP_RESULTSW* results,
                                uint32_t flags);
int GetTextExtentPoint32W(HDC dc, const char16_t* text, int count, GDI_SIZE* size);
// Draws into the DIB selected into the DC: 0xFF where ink lies, the background byte over the
// rest of the text's box when the background mode is OPAQUE; clipped to the DIB.
int TextOutW(HDC dc, int x, int y, const char16_t* text, int count);
uint32_t SetTextColor(HDC dc, uint32_t color);
uint32_t SetBkColor(HDC dc, uint32_t color);
int SetBkMode(HDC dc, int mode);
// One call per installed face (of the family when the LOGFONTW names one, of the character set
// when it is not DEFAULT_CHARSET) until the callback returns 0; returns the callback's last result.
int EnumFontFamiliesExW(HDC dc, const LOGFONTW* font, FONTENUMPROCW callback, intptr_t lParam, uint32_t flags);

// The calls the glyph back end makes, as one table.
struct GDI_FONT_TABLE {
    HFONT (*CreateFontW)(int, int, int, int, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t, const char16_t*);
    HDC (*CreateCompatibleDC)(HDC);
    int (*DeleteDC)(HDC);
    HGDIOBJ (*SelectObject)(HDC, HGDIOBJ);
    int (*DeleteObject)(HGDIOBJ);
    int (*GetTextMetricsA)(HDC, TEXTMETRICA*);
    uint32_t (*GetGlyphOutlineW)(HDC, uint32_t, uint32_t, GLYPHMETRICS*, uint32_t, void*, const MAT2*);
    uint32_t (*GetCharacterPlacementW)(HDC, const char16_t*, int, int, GCP_RESULTSW*, uint32_t);
    int (*GetTextExtentPoint32W)(HDC, const char16_t*, int, GDI_SIZE*);
    int (*TextOutW)(HDC, int, int, const char16_t*, int);
    uint32_t (*SetTextColor)(HDC, uint32_t);
    uint32_t (*SetBkColor)(HDC, uint32_t);
    int (*SetBkMode)(HDC, int);
    HBITMAP (*CreateDIBSection)(HDC, const BITMAPINFO*, uint32_t, void**, void*, uint32_t);
    int (*GetObjectA)(HGDIOBJ, int, void*);
    HDC (*GetDC)(void* window);
    int (*ReleaseDC)(void* window, HDC dc);
    int (*EnumFontFamiliesExW)(HDC, const LOGFONTW*, FONTENUMPROCW, intptr_t, uint32_t);
};

// The table in use: the real layer unless a test replaced it.
const GDI_FONT_TABLE* GdiFont_Table();
// The real layer's table.
const GDI_FONT_TABLE* GdiFont_RealTable();

// The file and family a font was matched to (empty strings for a null font), for logs and tests.
const char* GdiFont_FamilyName(HFONT font);
const char* GdiFont_FilePath(HFONT font);

namespace test {
// Replaces the table the engine calls (null: the real layer again).
void GdiFont_SetTable(const GDI_FONT_TABLE* table);
}  // namespace test

}  // namespace win
