// The GDI glyph back end over the scripted GDI layer.
#include "Main/Windows/FontWin.h"

#include "Main/Font/FontText.h"
#include "Support/FontTestSupport.h"

#include <gtest/gtest.h>

using namespace Kovra;
using kovra_test::FakeGlyph;
using kovra_test::FontTest;

namespace {

TEST_F(FontTest, SupersampledFontsAreAskedAtTheirScale) {
    HANDLE_ID font = MakeFont(u"Face", 16, 4, FONT_TYPE_AA8, 0, 1, 0);
    ASSERT_NE(font, -1);
    EXPECT_EQ(fake().requests.back().height, 128);
    EXPECT_EQ(fake().requests.back().weight, 400);
    FONTHANDLE_ENTRY* f = Font_Handle_GetEntry(font);
    EXPECT_EQ(f->cellHeight, 18);  // 128 / 8 + 1 = 17, made even
    EXPECT_EQ(f->cellWidth, 24);   // 128 / 8 + 4 = 20, rounded up to 24
}

TEST_F(FontTest, LeadingIsRemovedByASecondFont) {
    fake().metrics = [](int height) {
        win::TEXTMETRICA m{};
        m.tmHeight = height;
        m.tmAscent = height - 3;
        m.tmInternalLeading = height == 16 ? 2 : 3;
        m.tmMaxCharWidth = 16;
        return m;
    };
    HANDLE_ID font = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    ASSERT_EQ(fake().requests.size() >= 2, true);
    EXPECT_EQ(fake().requests.back().height, 18);  // trunc(16 / 0.875)
    FONTHANDLE_ENTRY* f = Font_Handle_GetEntry(font);
    EXPECT_EQ(f->leadingExtra, 2);
    EXPECT_EQ(f->cellHeight, 20);  // 19, made even
    HANDLE_ID italic = MakeFont(u"Face", 16, 4, 0, 0, 1, 1);
    EXPECT_EQ(Font_Handle_GetEntry(italic)->cellWidth, 32);  // (2160 + 540) / 100 = 27, rounded up
}

TEST_F(FontTest, FacesAndCharSets) {
    HANDLE_ID unnamed = MakeFont(nullptr, 16, 4, 0, 1, 1, 0);
    EXPECT_EQ(fake().requests.back().face, u"ＭＳ ゴシック");
    EXPECT_EQ(fake().requests.back().charSet, win::SHIFTJIS_CHARSET);
    EXPECT_EQ(Font_Handle_GetEntry(unnamed)->name[0], 0);
    // The face check (char set -1) misses the face: the font is made with DEFAULT_CHARSET.
    fake().faces = {u"@Missing", u"Other"};
    HANDLE_ID missing = MakeFont(u"Missing", 16, 4, 0, -1, 1, 0);
    EXPECT_EQ(fake().requests.back().charSet, win::DEFAULT_CHARSET);
    EXPECT_EQ(Font_Handle_GetEntry(missing)->charSet, 0);
    std::vector<std::u16string> many;
    for (int i = 0; i < 40; i++) many.push_back(u"Face" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    fake().faces = many;
    EXPECT_EQ(Font_Face_Collect(nullptr, 0, nullptr, 1), 40);
    HANDLE_ID found = MakeFont(u"Faceh", 16, 4, 0, -1, 1, 0);
    EXPECT_EQ(Font_Handle_GetEntry(found)->charSet, 1);
}

TEST_F(FontTest, BlanksAreMeasureOnlyAndHighCodesUseTheirGlyphIndex) {
    HANDLE_ID font = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    FONTHANDLE_ENTRY* f = Font_Handle_GetEntry(font);
    for (uint32_t blank : {0x20u, 0x3000u}) {
        GLYPH_CACHE_CELL* cell = Font_Glyph_Get(f, blank, 1);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->width, 0);
        EXPECT_EQ(cell->advance, 8);
    }
    GLYPH_CACHE_CELL* high = Font_Glyph_Get(f, 0x20B9F, 1);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(fake().placementCalls, 1);
    EXPECT_EQ(high->slot, nullptr);
    EXPECT_EQ(f->highCodes[0], high);
    fake().failGlyphs = true;
    EXPECT_EQ(Font_Glyph_Get(f, 'Q', 1), nullptr);
}

TEST_F(FontTest, SmallGlyphsAtEightTimesReadOnlyTheirZeroPad) {
    // A one-row dash at 8x whose origin gives r = 7: the reduction reads 7 rows above it, which
    // the back end's buffer holds as zeros (ASan catches a read before the buffer).
    fake().glyph = [](uint32_t, uint32_t, int) {
        FakeGlyph g;
        g.width = 40;
        g.height = 1;
        g.originY = 7 + 8 * 10;  // the line top to the bitmap top, in 8x pixels
        g.advance = 64;
        return g;
    };
    fake().metrics = [](int height) {
        win::TEXTMETRICA m{};
        m.tmHeight = height;
        m.tmAscent = height;
        m.tmMaxCharWidth = height / 2;
        return m;
    };
    HANDLE_ID font = MakeFont(u"Face", 16, 4, FONT_TYPE_AA8, 0, 1, 0);
    FONTHANDLE_ENTRY* f = Font_Handle_GetEntry(font);
    GLYPH_CACHE_CELL* cell = Font_Glyph_Get(f, '-', 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->yOffset, 10);
    EXPECT_EQ(cell->height, 1);
    EXPECT_EQ(cell->width, 5);
    EXPECT_EQ(f->softPixels[cell->index * f->cellWidth * f->softPitch], 1);  // 8 of 64 bits: level 2
}

TEST_F(FontTest, FontsWithoutOutlinesDrawThroughTheirDibAtTheirOwnSize) {
    fake().noOutlines = true;
    HANDLE_ID font = MakeFont(u"Face", 10, 4, FONT_TYPE_AA8_EDGE, 0, 1, 0);
    ASSERT_NE(font, -1);
    FONTHANDLE_ENTRY* f = Font_Handle_GetEntry(font);
    EXPECT_EQ(f->fontType, FONT_TYPE_PLAIN_EDGE);
    EXPECT_EQ(fake().requests.back().height, 10);  // made again at the font's own size
    EXPECT_TRUE(f->gdi.noOutline);
    GLYPH_CACHE_CELL* cell = Font_Glyph_Get(f, 'k', 1);
    ASSERT_NE(cell, nullptr);
    // The one ink pixel at (1, 1) with its outline of one.
    const uint8_t* cache = f->softPixels + cell->index * f->cellWidth * f->softPitch;
    EXPECT_EQ(cache[2 * f->softPitch + 2], 1);
    EXPECT_EQ(cache[1 * f->softPitch + 2], 2);
}

}  // namespace
