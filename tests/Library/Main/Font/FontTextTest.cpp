// Decoding with preloading, the text drawing core and the text entries, on fonts of the scripted
// GDI layer drawn into pictures of the test's own.
#include "Main/Font/FontText.h"

#include "Main/BaseImage/BaseImage.h"
#include "Main/Char/Char.h"
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/Base/Simd.h"
#include "Support/FontTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kovra;
using kovra_test::FakeGlyph;

namespace {

class FontTextTest : public kovra_test::FontTest {
protected:
    void SetUp() override {
        FontTest::SetUp();
        BaseImage_SetScreenColorMode(0, 32);
        MemImg_InitializeTables();
        ASSERT_EQ(MemImg_Create(&target_, 64, 32, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr), 0);
        ASSERT_EQ(MemImg_Create(&work_, 64, 32, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr), 0);
        ASSERT_EQ(MemImg_Create(&workAlpha_, 64, 32, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 1, 0, nullptr), 0);
        test::FontGfx_SetSoftTarget(&target_, &work_, &workAlpha_);
        win::RECT all{0, 0, 64, 32};
        MemImg_SetDrawArea(&all);
        MemImg_SetBlendMode(BLENDING_REPLACE, 255);
        MemImg_SetBrightColor(0xFFFFFF);
        Clear();
    }
    void TearDown() override {
        MemImg_Release(&target_);
        MemImg_Release(&work_);
        MemImg_Release(&workAlpha_);
        FontTest::TearDown();
    }
    void Clear() {
        win::RECT all{0, 0, 64, 32};
        MemImg_FillRect(&target_, &all, 0);
    }
    uint32_t Pixel(int x, int y) const {
        return reinterpret_cast<const uint32_t*>(target_.pixels + y * target_.body->pitch)[x];
    }
    // The topmost and leftmost rows/columns with a non-zero pixel (-1 for none).
    int TopInk() const {
        for (int y = 0; y < target_.height; y++)
            for (int x = 0; x < target_.width; x++)
                if (Pixel(x, y)) return y;
        return -1;
    }
    int InkCount() const {
        int n = 0;
        for (int y = 0; y < target_.height; y++)
            for (int x = 0; x < target_.width; x++) n += Pixel(x, y) != 0;
        return n;
    }
    int Draw(FONTHANDLE_ENTRY* font, const char16_t* text, int x = 0, int y = 0, win::RECT clip = {0, 0, 64, 32},
             uint32_t color = 0xFFFFFF, uint32_t edge = 0) {
        return Font_Text_DrawCore(1, x, y, text, color, &target_, &clip, font, edge, -1, nullptr);
    }
    MEMIMG target_{}, work_{}, workAlpha_{};
};

TEST_F(FontTextTest, MeasuringAddsAdvancesAndSpacing) {
    HANDLE_ID handle = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    Font_Handle_SetSpacing(2, handle);
    // A and B advance 10, the space 8; the spacing follows every character.
    EXPECT_EQ(Font_Text_WidthFirstN(u"A B", -1, handle, 0), 34);
    EXPECT_EQ(Font_Text_WidthFirstN(u"A\u3000B", 3, handle, 0), 34);
    EXPECT_EQ(Font_Text_WidthFirstN(u"A B", 1, handle, 0), 12);
    int size[2] = {-7, -7};
    EXPECT_EQ(Font_Text_DrawCore(0, 0, 0, nullptr, 0, nullptr, nullptr, font, 0, -1, size), 0);
    EXPECT_EQ(Font_Text_DrawCore(0, 0, 0, u"", 0, nullptr, nullptr, font, 0, -1, size), 0);
    EXPECT_EQ(size[0], -7);  // untouched
    EXPECT_EQ(Font_Text_DrawCore(0, 0, 0, u"AB", 0, nullptr, nullptr, font, 0, 0, size), 0);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], font->cellHeight);
    // Characters that cannot be rendered advance by the spacing alone, back with a negative one.
    fake().failGlyphs = true;
    EXPECT_EQ(Font_Text_WidthFirstN(u"xyz", -1, handle, 0), 6);
    Font_Handle_SetSpacing(-3, handle);
    EXPECT_EQ(Font_Text_WidthFirstN(u"xyz", -1, handle, 0), -9);
    EXPECT_EQ(Font_Text_WidthFirstN(u"A", -1, 999, 0), -1);
}

TEST_F(FontTextTest, RepeatedCharactersAreRenderedOnceAndPicturesNever) {
    int rendered = 0;
    fake().glyph = [&rendered](uint32_t code, uint32_t, int height) {
        rendered++;
        FakeGlyph g;
        g.width = g.height = height / 4;
        g.originY = height / 2;
        g.advance = 5;
        (void)code;
        return g;
    };
    HANDLE_ID handle = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    std::u16string text(100, u'Z');
    rendered = 0;
    EXPECT_EQ(Font_Text_WidthFirstN(text.c_str(), -1, handle, 0), 500);
    EXPECT_EQ(rendered, 2);  // the size query and the bitmap of one glyph
    ASSERT_EQ(Font_Image_AddCharWide(handle, u"P", 77, 0, 0, 9), 0);
    rendered = 0;
    Draw(font, u"PPP");
    EXPECT_EQ(rendered, 0);
    EXPECT_EQ(Font_Text_WidthFirstN(u"PP", -1, handle, 0), 18);  // pictures measure with their own advance
    // A surrogate pair is two units and one character.
    uint32_t codes[4];
    int n = -1;
    ASSERT_EQ(Font_Text_DecodeAndPreload(font, u"a\U00020B9Fb", 4, codes, &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(codes[1], 0x20B9Fu);
    ASSERT_EQ(Font_Text_DecodeAndPreload(font, u"abc", 0, codes, &n), 0);
    EXPECT_EQ(n, 0);
    // More new characters than cells: the batch holds the cell count, the rest come one by one.
    std::u16string many;
    for (int i = 0; i < font->cellCount + 5; i++) many += static_cast<char16_t>(0x4E00 + i);
    EXPECT_EQ(Font_Text_WidthFirstN(many.c_str(), -1, handle, 0), 5 * (font->cellCount + 5));
    // Over 1,024 units: the heap buffers.
    std::u16string longText(1500, u'Z');
    EXPECT_EQ(Font_Text_WidthFirstN(longText.c_str(), -1, handle, 0), 7500);
}

TEST_F(FontTextTest, LeadingShiftClippingAndTint) {
    fake().glyph = [](uint32_t, uint32_t, int) {
        FakeGlyph g;
        g.width = 6;
        g.height = 8;
        g.originY = 2;  // the ink's top 2 rows below the line top
        g.advance = 8;
        return g;
    };
    HANDLE_ID handle = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    Draw(font, u"A", 0, 10);
    int top = TopInk();
    EXPECT_EQ(top, 12);
    for (int extra : {5, 4}) {
        font->leadingExtra = static_cast<uint16_t>(extra);
        Clear();
        Draw(font, u"A", 0, 10);
        EXPECT_EQ(TopInk(), top - 2) << extra;
    }
    font->leadingExtra = 0;
    // Half outside the clip: exactly the inside half.
    Clear();
    Draw(font, u"A", 0, 10, win::RECT{0, 0, 64, 32});
    int whole = InkCount();
    Clear();
    Draw(font, u"A", -3, 10, win::RECT{0, 0, 64, 32});  // the glyph's columns move to -3..2
    EXPECT_EQ(InkCount(), whole / 2);
    EXPECT_EQ(Pixel(2, 12), 0x00FFFFFFu);
    EXPECT_EQ(Pixel(3, 12), 0u);
    // The bright colour tints the text colour.
    Clear();
    MemImg_SetBrightColor(0x808080);
    Draw(font, u"A", 0, 10, win::RECT{0, 0, 64, 32}, MakeScreenColor(255, 255, 255));
    EXPECT_EQ(Pixel(2, 12), 0x00808080u);
}

TEST_F(FontTextTest, SoftwareWritersByTypeAndDepth) {
    HANDLE_ID plainEdge = MakeFont(u"Face", 16, 4, 1, 0, 1, 0);
    FONTHANDLE_ENTRY* edge = Font_Handle_GetEntry(plainEdge);
    Draw(edge, u"A", 0, 0, {0, 0, 64, 32}, 0x112233, 0xFF445566);
    int bodies = 0, edges = 0;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            bodies += Pixel(x, y) == 0x112233;
            edges += Pixel(x, y) == 0x445566;  // bits 24-31 of the edge colour cleared
        }
    EXPECT_EQ(bodies, 64);  // the 8 x 8 box
    EXPECT_EQ(edges, 32);   // its outline of four neighbours: 4 x 8
    // Antialiased: level 15 in bits 28-31 (32-bit) or L x 16 in the third byte (16-bit).
    HANDLE_ID aa = MakeFont(u"Face", 16, 4, 2, 0, 1, 0);
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(aa);
    Clear();
    Draw(font, u"A", 0, 0, {0, 0, 64, 32}, 0x00123456);
    EXPECT_EQ(Pixel(2, 2 + 14 - 8), 0xF0123456u);
    test::FontGfx_SetColorBits(16);
    Clear();
    Draw(font, u"A", 0, 0, {0, 0, 64, 32}, 0x0000F81F);
    EXPECT_EQ(Pixel(2, 2 + 14 - 8), 0x00F0F81Fu);
    test::FontGfx_SetColorBits(8);
    Clear();
    Draw(font, u"A", 0, 0, {0, 0, 64, 32}, 0x7F);
    EXPECT_EQ(InkCount(), 0);  // no antialiased writer at 8 bits
    test::FontGfx_SetColorBits(32);
    // Body and edge: b = 8, e = 15 gives alpha 233 and ratio 140.
    HANDLE_ID aaEdge = MakeFont(u"Face", 16, 4, 3, 0, 1, 0);
    FONTHANDLE_ENTRY* both = Font_Handle_GetEntry(aaEdge);
    GLYPH_CACHE_CELL* cell = Font_Glyph_Get(both, 'A', 1);
    ASSERT_NE(cell, nullptr);
    uint8_t* cache = both->softPixels + cell->index * both->cellWidth * both->softPitch;
    for (int i = 0; i < both->cellWidth * both->softPitch; i++)
        if (cache[i]) cache[i] = 0xF8;
    Clear();
    Draw(both, u"A", 0, 0, {0, 0, 64, 32}, 0x00C80000, 0x00320000);
    uint32_t p = 0;
    for (int y = 0; y < 32 && !p; y++)
        for (int x = 0; x < 64 && !p; x++) p = Pixel(x, y);
    int channel = 0x32 + (0xC8 - 0x32) * 140 / 256;
    EXPECT_EQ(p, 233u << 24 | static_cast<uint32_t>(channel) << 16);
}

TEST_F(FontTextTest, EntriesDrawWithTheFontsCodeAndTheirPaths) {
    // An empty text still makes the default font.
    Handle_Entry_Delete(Font_Default_PeekHandle());
    EXPECT_EQ(DrawTextWithDefaultFont(0, 0, "", 0xFFFFFF, 0), 0);
    EXPECT_GT(Font_Default_PeekHandle(), 0);
    EXPECT_EQ(DrawTextWithDefaultFont(0, 0, "AB", MakeScreenColor(255, 255, 255), 0), 0);
    EXPECT_GT(InkCount(), 0);
    HANDLE_ID handle = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    Clear();
    EXPECT_EQ(DrawFormattedTextWithFont(0, 0, MakeScreenColor(255, 255, 255), handle, "%03d", 42), 0);
    int ink = InkCount();
    EXPECT_EQ(ink, 3 * 64);
    // A result longer than the 2,048-byte buffer is cut, never written past it.
    std::string huge(3000, 'x');
    EXPECT_EQ(DrawFormattedTextWithFont(0, 0, 0xFFFFFF, handle, "%s", huge.c_str()), 0);
    EXPECT_EQ(DrawFormattedTextWithFont(0, 0, 0xFFFFFF, 999, "%d", 1), -1);
    EXPECT_EQ(Font_Text_Draw(0, 0, u"A", 0, 999, 0, 0), -1);
    // A font read in UTF-32: 400 supplementary characters become 800 UTF-16 units, more than the
    // stack buffer holds although the text has fewer than 505 units.
    Font_Handle_SetCharCode(TEXTCODE_UTF32LE, handle);
    std::vector<uint32_t> wide(400, 0x20B9F);
    wide.push_back(0);
    EXPECT_EQ(Font_Text_DrawFontCode(0, 0, wide.data(), 0xFFFFFF, handle, 0, 0), 0);
    Font_Handle_SetCharCode(-1, handle);
    // Texts of 504 and 505 units (stack and heap conversion) draw alike.
    std::string s504(504, 'a'), s505(505, 'a');
    EXPECT_EQ(Font_Text_DrawFontCode(0, 0, s504.c_str(), 0xFFFFFF, handle, 0, 0), 0);
    EXPECT_EQ(Font_Text_DrawFontCode(0, 0, s505.c_str(), 0xFFFFFF, handle, 0, 0), 0);
}

TEST_F(FontTextTest, PlainTextUnderABlendGoesThroughTheWorkImage) {
    HANDLE_ID handle = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    MemImg_SetBlendMode(BLENDING_ALPHA, 128);
    work_.body->transparentColor = 0x00FFFFFF;
    uint32_t white = MakeScreenColor(255, 255, 255);
    EXPECT_EQ(Font_Text_Draw(0, 0, u"AA", white, handle, 0, 0), 0);
    // The text is in the work image, on a transparent colour moved past the text and edge colours.
    uint32_t mask = ~MakeScreenColor(0, 0, 0);
    uint32_t transparent = work_.body->transparentColor;
    EXPECT_NE(transparent & mask, white & mask);
    EXPECT_NE(transparent & mask, 0u);
    int ink = 0, rest = 0;
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 20; x++) {
            uint32_t p = reinterpret_cast<uint32_t*>(work_.pixels + y * work_.body->pitch)[x];
            ink += p == (white & mask);
            rest += p == transparent;
        }
    EXPECT_EQ(ink, 2 * 64);
    EXPECT_EQ(ink + rest, 20 * 18);
    MemImg_SetBlendMode(BLENDING_REPLACE, 255);
}

TEST_F(FontTextTest, AntialiasedTextIsDrawnByItsAlpha) {
    HANDLE_ID handle = MakeFont(u"Face", 16, 4, 2, 0, 1, 0);
    win::RECT all{0, 0, 64, 32};
    MemImg_FillRect(&target_, &all, 0x00C8C8C8);
    EXPECT_EQ(Font_Text_Draw(0, 0, u"A", MakeScreenColor(255, 255, 255), handle, 0, 0), 0);
    // Level 15 is alpha 240: 200 + 55 x 240 / 256.
    EXPECT_EQ(Pixel(2, 8) & 0xFFFFFF, 0xFBFBFBu);
    EXPECT_EQ(Pixel(0, 0) & 0xFFFFFF, 0xC8C8C8u);
}

// The antialiased 32-bit writer writes the same pixels at every SIMD level: glyphs wider and
// narrower than one step, cut by the clip on each side, over a target whose pixels the empty
// glyph pixels must leave.
TEST_F(FontTextTest, AntialiasedWriterIsTheSameAtEverySimdLevel) {
    fake().glyph = [](uint32_t code, uint32_t, int height) {
        FakeGlyph g;
        g.width = height / 4 + static_cast<int>(code & 7) * 12;
        g.height = height * 3 / 4;
        g.originX = 8;
        g.originY = g.height;
        g.advance = g.width + 8;
        const int pitch = (g.width + 31) / 32 * 4;
        g.bits.resize(static_cast<size_t>(pitch) * g.height);
        uint32_t state = code * 2654435761u;
        for (auto& b : g.bits) {
            state = state * 1664525u + 1013904223u;
            const uint32_t kind = state >> 30;
            b = kind == 0 ? 0 : kind == 1 ? 0xFF : static_cast<uint8_t>(state >> 16);
        }
        return g;
    };
    HANDLE_ID handle = MakeFont(u"Face", 24, 4, FONT_TYPE_AA8, 0, 1, 0);
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    ASSERT_NE(font, nullptr);
    struct Case {
        int x, y;
        win::RECT clip;
    } cases[] = {{0, 0, {0, 0, 64, 32}}, {-5, 3, {0, 0, 64, 32}}, {7, -4, {3, 2, 40, 20}}, {30, 10, {0, 0, 61, 29}}};
    const int saved = Simd_GetLevel();
    for (const Case& c : cases) {
        std::vector<uint32_t> first;
        for (int level = SIMD_LEVEL_SSE2; level <= Simd_GetBestLevel(); ++level) {
            Simd_SetLevel(level);
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 64; x++) reinterpret_cast<uint32_t*>(target_.pixels + y * target_.body->pitch)[x] = 0x01020304u * (x + y);
            Draw(font, u"AGbz", c.x, c.y, c.clip, 0x00123456);
            std::vector<uint32_t> pixels;
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 64; x++) pixels.push_back(Pixel(x, y));
            if (first.empty()) first = pixels;
            EXPECT_EQ(pixels, first) << "level " << level << " at " << c.x << "," << c.y;
        }
        int written = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++) written += (first[static_cast<size_t>(y) * 64 + x] & 0x00FFFFFF) == 0x123456;
        EXPECT_GT(written, 20) << "at " << c.x << "," << c.y;
    }
    Simd_SetLevel(saved);
}

TEST_F(FontTextTest, PicturesAreRegisteredOncePerCodeUpTo256) {
    HANDLE_ID handle = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(handle);
    EXPECT_EQ(Font_Image_AddChar(handle, "Q", 5, 1, 2, 3), 0);
    EXPECT_EQ(Font_Image_AddChar(handle, "Q", 6, 1, 2, 3), 0);
    EXPECT_EQ(font->imageGlyphCount, 1);
    EXPECT_EQ(font->imageGlyphs[0].index, 6);
    for (int i = 1; i < 256; i++) {
        char16_t text[2] = {static_cast<char16_t>(0x4E00 + i), 0};
        ASSERT_EQ(Font_Image_AddCharWide(handle, text, 7, 0, 0, 8), 0);
    }
    EXPECT_EQ(Font_Image_AddCharWide(handle, u"z", 7, 0, 0, 8), -1);
    EXPECT_EQ(font->imageGlyphCount, 256);
    EXPECT_EQ(Font_Image_AddChar(handle, nullptr, 7, 0, 0, 8), -1);
    EXPECT_EQ(Font_Image_AddChar(999, "x", 7, 0, 0, 8), -1);
}

}  // namespace
