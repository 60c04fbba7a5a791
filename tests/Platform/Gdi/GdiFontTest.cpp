// Our GDI font layer on the real FreeType and fontconfig. Golden glyph values belong to the
// Debian font packages named beside them (recognised by file size), not to the engine: a test
// that meets another version skips with a message.
#include "Platform/Gdi/GdiFont.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr char kUmeUiGothic[] = "/usr/share/fonts/truetype/horai-umefont/ume-ugo4.ttf";  // fonts-horai-umefont 670-5
constexpr uintmax_t kUmeUiGothicSize = 4202348;
constexpr char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // fonts-dejavu-core 2.37-6
constexpr uintmax_t kDejaVuSansSize = 759720;

// Each pair is a fixed-point number, fraction first and whole part second, so {0, 1} is 1.0 and
// the matrix leaves glyphs unscaled and unrotated.
const win::MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The error_code overload of file_size does not throw: for an absent font it sets error, and the
// result is false, so the caller skips instead of failing. The comparison comes first because
// error has its meaning only after the call.
bool Pinned(const char* path, uintmax_t size) {
    std::error_code error;
    return std::filesystem::file_size(path, error) == size && !error;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, which must be the
// test body itself.
#define SKIP_UNLESS_PINNED(path, size) \
    if (!Pinned(path, size)) GTEST_SKIP() << path << " is not the pinned font version"

// A memory DC with a font selected, released at the end of the test.
struct FontDc {
    win::HFONT font;
    win::HDC dc;
    // The sign of height selects its meaning, as in GDI: 104 asks for a character cell 104 pixels
    // high, -40 for an em of 40 pixels without the internal leading.
    FontDc(int height, const char16_t* face, uint32_t charSet = win::DEFAULT_CHARSET, int weight = 400)
        : font(win::CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, charSet, 0, 0, win::NONANTIALIASED_QUALITY,
                                win::FIXED_PITCH, face)),
          dc(win::CreateCompatibleDC(nullptr)) {
        win::SelectObject(dc, font);
    }
    ~FontDc() {
        // The DC goes first, so the font is no longer selected anywhere when it is deleted.
        win::DeleteDC(dc);
        if (font) win::DeleteObject(font);
    }
};

TEST(GdiFontTest, WindowsJapaneseFacesResolveToInstalledJapaneseFaces) {
    struct Case {
        const char16_t* face;
        const char* family;
    } cases[] = {{u"MS UI Gothic", "Ume UI Gothic"}, {u"ＭＳ ゴシック", "Ume Gothic"}, {u"MS Gothic", "Ume Gothic"}};
    if (!Pinned(kUmeUiGothic, kUmeUiGothicSize)) GTEST_SKIP() << "fonts-horai-umefont 670-5 is not installed";
    for (const Case& c : cases) {
        FontDc f(104, c.face, win::SHIFTJIS_CHARSET);
        ASSERT_NE(f.font, nullptr);
        EXPECT_STREQ(win::GdiFont_FamilyName(f.font), c.family);
    }
}

TEST(GdiFontTest, UmeUiGothicAtACellOf104HasNoLeading) {
    SKIP_UNLESS_PINNED(kUmeUiGothic, kUmeUiGothicSize);
    FontDc f(104, u"MS UI Gothic");
    win::TEXTMETRICA m{};
    ASSERT_EQ(win::GetTextMetricsA(f.dc, &m), 1);
    EXPECT_EQ(m.tmHeight, 104);
    EXPECT_EQ(m.tmAscent, 89);
    EXPECT_EQ(m.tmInternalLeading, 0);
    EXPECT_EQ(m.tmExternalLeading, 0);
    EXPECT_EQ(m.tmMaxCharWidth, 104);
    // '0' in one bit per pixel.
    win::GLYPHMETRICS g{};
    // With no buffer the call returns the size needed and still fills g. Here 44 pixels round up
    // to two 32-bit words, 8 bytes a row, over 79 rows: 632 bytes.
    uint32_t n = win::GetGlyphOutlineW(f.dc, u'0', win::GGO_BITMAP, &g, 0, nullptr, &kIdentity);
    EXPECT_EQ(g.gmBlackBoxX, 44u);
    EXPECT_EQ(g.gmBlackBoxY, 79u);
    EXPECT_EQ(g.gmptGlyphOrigin.x, 4);
    EXPECT_EQ(g.gmptGlyphOrigin.y, 79);
    EXPECT_EQ(g.gmCellIncX, 52);
    EXPECT_EQ(n, 79u * 8);
}

TEST(GdiFontTest, BitmapsHaveDwordRowsAndTheirFormatsLevels) {
    SKIP_UNLESS_PINNED(kDejaVuSans, kDejaVuSansSize);
    FontDc f(-40, u"DejaVu Sans");
    struct Case {
        uint32_t format;
        uint8_t full;  // a fully covered byte
    } cases[] = {{win::GGO_BITMAP, 0xFF}, {win::GGO_GRAY4_BITMAP, 16}, {win::GGO_GRAY8_BITMAP, 64}};
    for (const Case& c : cases) {
        win::GLYPHMETRICS g{};
        // U+2588 is the full block, a solid rectangle, so a byte taken from its middle row shows
        // the highest level of the format.
        uint32_t n = win::GetGlyphOutlineW(f.dc, 0x2588, c.format, &g, 0, nullptr, &kIdentity);
        // One-bit rows round up to 32 pixels, grey rows to four one-byte pixels: a width of 30
        // gives 4 bytes in the first case and 32 in the second.
        uint32_t pitch = c.format == win::GGO_BITMAP ? (g.gmBlackBoxX + 31) / 32 * 4 : (g.gmBlackBoxX + 3) & ~3u;
        ASSERT_EQ(n, g.gmBlackBoxY * pitch) << c.format;
        std::vector<uint8_t> bits(n);
        // A buffer one byte too short must be refused, not filled in part.
        EXPECT_EQ(win::GetGlyphOutlineW(f.dc, 0x2588, c.format, &g, n - 1, bits.data(), &kIdentity), win::GDI_ERROR);
        ASSERT_EQ(win::GetGlyphOutlineW(f.dc, 0x2588, c.format, &g, n, bits.data(), &kIdentity), n);
        // The middle of the block is fully covered.
        EXPECT_EQ(bits[g.gmBlackBoxY / 2 * pitch + 1], c.full) << c.format;
    }
    win::GLYPHMETRICS space{};
    // A space has no ink, so its size is 0, which is distinct from GDI_ERROR, and its advance is
    // still reported.
    EXPECT_EQ(win::GetGlyphOutlineW(f.dc, 0x20, win::GGO_BITMAP, &space, 0, nullptr, &kIdentity), 0u);
    EXPECT_GT(space.gmCellIncX, 0);
    EXPECT_EQ(win::GetGlyphOutlineW(f.dc, 0x20, 2 /* GGO_NATIVE */, &space, 0, nullptr, &kIdentity), win::GDI_ERROR);
}

TEST(GdiFontTest, SupplementaryCharactersGoThroughTheirGlyphIndex) {
    SKIP_UNLESS_PINNED(kDejaVuSans, kDejaVuSansSize);
    FontDc f(-40, u"DejaVu Sans");
    // The surrogates combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    const char16_t pair[2] = {0xD83D, 0xDE00};  // U+1F600
    char16_t glyphs[2] = {};
    win::GCP_RESULTSW results{};
    results.lpGlyphs = glyphs;
    results.nGlyphs = 2;
    ASSERT_NE(win::GetCharacterPlacementW(f.dc, pair, 2, 0, &results, win::GCP_GLYPHSHAPE), 0u);
    EXPECT_EQ(glyphs[0], 5857);
    win::GLYPHMETRICS g{};
    // The flag makes the second argument a glyph index instead of a character. This call also
    // fills g, whose advance the extent below must equal: the pair measures as one glyph, not two.
    EXPECT_GT(win::GetGlyphOutlineW(f.dc, glyphs[0], win::GGO_BITMAP | win::GGO_GLYPH_INDEX, &g, 0, nullptr, &kIdentity), 0u);
    win::GDI_SIZE extent{};
    ASSERT_EQ(win::GetTextExtentPoint32W(f.dc, pair, 2, &extent), 1);
    EXPECT_EQ(extent.cx, g.gmCellIncX);
}

// The list travels through the integer parameter as a pointer to the caller's vector. Returning
// nonzero keeps the enumeration going.
int CollectName(const win::ENUMLOGFONTEXW* font, const win::NEWTEXTMETRICEXW*, uint32_t, intptr_t list) {
    reinterpret_cast<std::vector<std::u16string>*>(list)->push_back(font->elfFullName);
    return 1;
}

TEST(GdiFontTest, EnumerationGivesTheFullNamesOfAFamily) {
    SKIP_UNLESS_PINNED(kUmeUiGothic, kUmeUiGothicSize);
    win::LOGFONTW logFont{};
    logFont.lfCharSet = win::SHIFTJIS_CHARSET;
    std::u16string face = u"Ume UI Gothic";
    // copy writes no terminator; the zeroed structure supplies it.
    face.copy(logFont.lfFaceName, face.size());
    std::vector<std::u16string> names;
    win::EnumFontFamiliesExW(nullptr, &logFont, CollectName, reinterpret_cast<intptr_t>(&names), 0);
    EXPECT_NE(std::find(names.begin(), names.end(), u"Ume UI Gothic"), names.end());
    // Aliases do not enumerate: the Windows name is not an installed family.
    std::u16string windows = u"MS UI Gothic";
    // The new name is one character shorter than the old. Without this fill the field would read
    // "MS UI Gothicc", and the empty result would prove nothing about aliases.
    std::fill(std::begin(logFont.lfFaceName), std::end(logFont.lfFaceName), 0);
    windows.copy(logFont.lfFaceName, windows.size());
    names.clear();
    win::EnumFontFamiliesExW(nullptr, &logFont, CollectName, reinterpret_cast<intptr_t>(&names), 0);
    EXPECT_TRUE(names.empty());
}

TEST(GdiFontTest, TextOutDrawsInkIntoAnEightBitDib) {
    SKIP_UNLESS_PINNED(kDejaVuSans, kDejaVuSansSize);
    FontDc f(-20, u"DejaVu Sans");
    win::BITMAPINFO info{};
    info.bmiHeader.biWidth = 24;
    // A negative height makes the rows run from the top down. At 24 one-byte pixels a row is
    // already a multiple of four bytes, so the loop below can walk 24 * 24 bytes without padding.
    info.bmiHeader.biHeight = -24;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 8;
    void* bits = nullptr;
    win::HBITMAP dib = win::CreateDIBSection(f.dc, &info, 0, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    win::HGDIOBJ previous = win::SelectObject(f.dc, dib);
    EXPECT_EQ(win::SelectObject(f.dc, f.font), f.font);  // selecting the font again keeps the DIB
    // The test expects this value as the byte 7 in the DIB, which tells painted background from
    // ink at 0xFF; other bytes count as neither.
    win::SetBkColor(f.dc, 7);
    win::SetBkMode(f.dc, win::OPAQUE);
    ASSERT_EQ(win::TextOutW(f.dc, 0, 0, u"I", 1), 1);
    auto* p = static_cast<uint8_t*>(bits);
    int ink = 0, back = 0;
    for (int i = 0; i < 24 * 24; i++) {
        ink += p[i] == 0xFF;
        back += p[i] == 7;
    }
    EXPECT_GT(ink, 10);
    EXPECT_GT(back, 10);
    // The DIB has to leave the DC before it is deleted, and the DC itself lives until f is
    // destroyed.
    win::SelectObject(f.dc, previous);
    win::DeleteObject(dib);
}

}  // namespace
