// A scripted stand-in for the GDI font layer: fonts get the metrics a test gives them, and every
// character is a solid box (or what the test's glyph function draws). It records the fonts asked
// for. Install() replaces the engine's table until the object goes.
#pragma once

#include "Platform/Gdi/GdiFont.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kovra_test {

// Placed inside the character cell: originX is the gap left of the box and originY the rows
// between the cell's top and the box's top.
struct FakeGlyph {
    int width = 0, height = 0;  // 0 × 0: a blank glyph
    int originX = 0, originY = 0;
    int advance = 0;
    // Rows are padded to whole bytes with the leftmost pixel in the high bit, so a glyph 10 pixels
    // wide takes 2 bytes a row here although Outline hands it out with 4.
    std::vector<uint8_t> bits;  // GGO_BITMAP rows (empty: every pixel set)
};

// The table's entries are static functions with no object of their own, so they reach the scripted
// metrics, glyphs and flags through active_. Keep only one object alive at a time: a second takes
// over active_, and the end of either removes the table for both.
class FakeGdiFont {
public:
    struct Request {
        int height, weight;
        uint32_t italic, charSet;
        std::u16string face;
    };

    // The metrics a font gets, by the height asked for.
    std::function<win::TEXTMETRICA(int height)> metrics = [](int height) {
        win::TEXTMETRICA m{};
        m.tmHeight = height;
        m.tmAscent = height * 7 / 8;
        // Taken by subtraction so that ascent and descent add up to the height whatever the
        // division drops: 20 gives 17 and 3.
        m.tmDescent = height - m.tmAscent;
        m.tmMaxCharWidth = height;
        return m;
    };
    // The glyph of a code (or glyph index with GGO_GLYPH_INDEX) at the font's height.
    std::function<FakeGlyph(uint32_t code, uint32_t format, int height)> glyph = [](uint32_t code, uint32_t, int height) {
        FakeGlyph g;
        // The ASCII and the ideographic space keep a zero box, which Outline reports as a blank
        // glyph that still advances.
        if (code == 0x20 || code == 0x3000) {
            g.advance = height / 2;
            return g;
        }
        // At height 16 this is an 8 x 8 box one pixel from the left and 8 rows down, with an
        // advance of 10.
        g.width = height / 2;
        g.height = height / 2;
        g.originX = 1;
        g.originY = height / 2;
        g.advance = height / 2 + 2;
        return g;
    };
    bool failCreate = false;
    // This flag and failGlyphs both make Outline return GDI_ERROR; TextOut looks at neither.
    bool noOutlines = false;
    bool failGlyphs = false;
    std::vector<std::u16string> faces;  // what enumeration reports
    std::vector<Request> requests;
    int placementCalls = 0;

    FakeGdiFont() {
        active_ = this;
        // Installed after active_ is set, and removed before it is cleared, so a call through the
        // table finds an object.
        win::test::GdiFont_SetTable(&kTable);
    }
    ~FakeGdiFont() {
        win::test::GdiFont_SetTable(nullptr);
        active_ = nullptr;
    }

private:
    // Starts with a word that is no GDI object kind, so the real layer never takes it for a DIB.
    struct Font {
        int tag = 0x46414B45;
        int height;
    };
    struct Dc {
        Font* font;
        void* bitmap;
    };
    static inline FakeGdiFont* active_;

    static win::HFONT Create(int height, int, int, int, int weight, uint32_t italic, uint32_t, uint32_t,
                             uint32_t charSet, uint32_t, uint32_t, uint32_t, uint32_t, const char16_t* face) {
        // Recorded before the failure check, so a test also sees the requests that were refused; a
        // null face is kept as an empty name.
        active_->requests.push_back({height, weight, italic, charSet, face ? face : u""});
        if (active_->failCreate) return nullptr;
        return reinterpret_cast<win::HFONT>(new Font{0x46414B45, height});
    }
    static win::HDC MakeDc(win::HDC) { return new Dc{nullptr, nullptr}; }
    static int FreeDc(win::HDC dc) {
        delete static_cast<Dc*>(dc);
        return 1;
    }
    static win::HGDIOBJ Select(win::HDC dc, win::HGDIOBJ object) {
        Dc* d = static_cast<Dc*>(dc);
        // Fonts and bitmaps have separate slots, and the caller gets back the previous object of
        // the same kind. A null object goes to the bitmap slot and leaves the font selected.
        if (object && !IsSection(object)) {
            win::HGDIOBJ previous = d->font;
            d->font = static_cast<Font*>(object);
            // SelectObject reports failure with null, so the first font selected gets a non-null
            // placeholder as its predecessor.
            return previous ? previous : reinterpret_cast<win::HGDIOBJ>(&kNoFont);
        }
        win::HGDIOBJ previous = d->bitmap;
        d->bitmap = object;
        return previous;
    }
    static bool IsSection(win::HGDIOBJ object) {
        win::BITMAP b{};
        return win::GetObjectW(object, sizeof b, &b) != 0;
    }
    static int Delete(win::HGDIOBJ object) {
        if (!object) return 0;
        // Sections are made by the real CreateDIBSection and must go back to the real layer; what
        // remains is taken for a Font allocated by Create.
        if (IsSection(object)) return win::DeleteObject(object);
        delete static_cast<Font*>(object);
        return 1;
    }
    static int Metrics(win::HDC dc, win::TEXTMETRICA* m) {
        Font* f = static_cast<Dc*>(dc)->font;
        if (!f) return 0;
        *m = active_->metrics(f->height);
        return 1;
    }
    static uint32_t Outline(win::HDC dc, uint32_t code, uint32_t format, win::GLYPHMETRICS* gm, uint32_t size,
                            void* buffer, const win::MAT2*) {
        Font* f = static_cast<Dc*>(dc)->font;
        if (!f || active_->noOutlines || active_->failGlyphs) return win::GDI_ERROR;
        FakeGlyph g = active_->glyph(code, format, f->height);
        *gm = win::GLYPHMETRICS{};
        // Set before the blank case returns, since a space needs its advance too.
        gm->gmCellIncX = static_cast<int16_t>(g.advance);
        // Zero bytes means a glyph without pixels, which the caller must tell apart from
        // GDI_ERROR.
        if (g.width == 0 || g.height == 0) {
            gm->gmBlackBoxX = gm->gmBlackBoxY = 1;
            return 0;
        }
        gm->gmBlackBoxX = static_cast<uint32_t>(g.width);
        gm->gmBlackBoxY = static_cast<uint32_t>(g.height);
        gm->gmptGlyphOrigin.x = g.originX;
        // GDI measures the origin upwards from the baseline, the script downwards from the cell's
        // top: at height 16 the ascent is 14, so an originY of 8 becomes 6.
        gm->gmptGlyphOrigin.y = active_->metrics(f->height).tmAscent - g.originY;
        uint32_t kind = format & ~win::GGO_GLYPH_INDEX;
        // Both layouts pad rows to 4 bytes, at one bit or one byte a pixel: a width of 10 gives 4
        // for GGO_BITMAP and 12 for the grey formats.
        uint32_t pitch = kind == win::GGO_BITMAP ? (g.width + 31) / 32 * 4 : (g.width + 3) & ~3u;
        uint32_t n = pitch * static_cast<uint32_t>(g.height);
        // The size query: the metrics are already filled in, and the caller comes back with a
        // buffer of at least n bytes.
        if (!buffer || size == 0) return n;
        if (size < n) return win::GDI_ERROR;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, n);
        for (int y = 0; y < g.height; y++)
            for (int x = 0; x < g.width; x++) {
                bool set = g.bits.empty() || (g.bits[y * ((g.width + 7) / 8) + x / 8] >> (7 - x % 8) & 1);
                if (!set) continue;
                // A set pixel gets full coverage, which is 16 in GGO_GRAY4_BITMAP and 64 in the
                // finer grey format.
                if (kind == win::GGO_BITMAP) out[y * pitch + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                else out[y * pitch + x] = kind == win::GGO_GRAY4_BITMAP ? 16 : 64;
            }
        return n;
    }
    static uint32_t Placement(win::HDC, const char16_t* text, int, int, win::GCP_RESULTSW* r, uint32_t) {
        active_->placementCalls++;
        // Joins a surrogate pair, so text must hold a high and then a low surrogate: D83D DE00
        // gives 0x1F600, and the glyph index becomes 0xF600.
        uint32_t c = 0x10000 + ((text[0] - 0xD800u) << 10) + (text[1] - 0xDC00u);
        r->lpGlyphs[0] = static_cast<char16_t>(c & 0xFFFF);  // the glyph index stands in for the code
        return 1;
    }
    static int Extent(win::HDC dc, const char16_t* text, int count, win::GDI_SIZE* size) {
        Font* f = static_cast<Dc*>(dc)->font;
        // Every UTF-16 unit counts as half the height, whatever advance the glyph function gives:
        // 3 units at height 16 measure 24.
        size->cx = count * (f->height / 2);
        size->cy = active_->metrics(f->height).tmHeight;
        (void)text;
        return 1;
    }
    static int TextOut(win::HDC dc, int, int, const char16_t*, int) {
        Dc* d = static_cast<Dc*>(dc);
        win::BITMAP b{};
        if (!d->bitmap || !win::GetObjectW(d->bitmap, sizeof b, &b)) return 0;
        auto* bits = static_cast<uint8_t*>(b.bmBits);
        std::memset(bits, 0, static_cast<size_t>(b.bmWidthBytes) * b.bmHeight);
        // One byte in on the second row, which is pixel (1, 1) in a bitmap of one byte a pixel;
        // the section must be at least 2 x 2.
        bits[b.bmWidthBytes + 1] = 0xFF;  // one ink pixel at (1, 1)
        return 1;
    }
    static uint32_t SetColor(win::HDC, uint32_t c) { return c; }
    static int SetMode(win::HDC, int m) { return m; }
    static win::HDC ScreenDc(void*) { return reinterpret_cast<win::HDC>(&kNoFont); }
    static int ReleaseScreen(void*, win::HDC) { return 1; }
    static int Enumerate(win::HDC, const win::LOGFONTW* logFont, win::FONTENUMPROCW proc, intptr_t param, uint32_t) {
        std::u16string wanted(logFont->lfFaceName);
        for (const std::u16string& face : active_->faces) {
            // An empty name lists every face; otherwise the face itself and its vertical "@" form
            // pass.
            if (!wanted.empty() && face != wanted && face != u"@" + wanted) continue;
            win::ENUMLOGFONTEXW e{};
            // Stops at 63 units so that the zeroed structure keeps a terminator.
            face.copy(e.elfFullName, 63);
            win::NEWTEXTMETRICEXW m{};
            // A callback that returns 0 ends the enumeration, and that 0 is passed on.
            if (proc(&e, &m, 4, param) == 0) return 0;
        }
        return 1;
    }

    static inline int kNoFont;
    // Filled by position, so the order must follow the members of GDI_FONT_TABLE. Sections come
    // from the real layer because IsSection relies on its GetObjectW to recognise them.
    static inline const win::GDI_FONT_TABLE kTable = {
        Create,  MakeDc,   FreeDc,   Select,  Delete, Metrics, Outline, Placement, Extent,  TextOut,
        SetColor, SetColor, SetMode, win::CreateDIBSection, win::GetObjectW, ScreenDc, ReleaseScreen, Enumerate,
    };
};

}  // namespace kovra_test
