// Fonts made from "FNTF" font data, written here with the engine's LZ encoder.
#include "Main/Font/FontHandle.h"

#include "Main/Font/FontText.h"
#include "Support/FontTestSupport.h"
#include "kvpack/LzEncode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Kovra;
using kovra_test::FontTest;

namespace {

// Builds font-data blocks in memory and checks how the engine opens them. MakeFontData turns glyph
// descriptions into a block with the little-endian writers Put16 and Put32, and FromData hands the
// block to the engine and returns a handle, or -1 when it is refused. The tests then look at the
// entry behind the handle: glyph lookup for low and high codes, the font type that follows from
// image kind and edge, and damaged blocks. The writers do not grow the vector, so the bytes must
// exist before a call.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    Put16(v, at, x & 0xFFFF);
    Put16(v, at + 2, x >> 16);
}

// The image holds the unpacked bytes, pitch times height of them; the packed flag only decides how
// MakeFontData stores them.
struct DataGlyph {
    uint32_t code;
    bool packed;
    int width, height, pitch, advance;
    std::vector<uint8_t> image;
};

// A font-data block: header, LZ-packed information with the records, then the images.
std::vector<uint8_t> MakeFontData(int imageKind, const std::vector<DataGlyph>& glyphs) {
    std::vector<uint8_t> info(344 + 32 * glyphs.size());
    // Offsets are counted from the start of the block as if the information lay there unpacked.
    // The info vector lacks the 24-byte header, so at(368) is 344, the end of the fixed part,
    // where the records begin.
    auto at = [](size_t offset) { return offset - 24; };
    Put16(info, at(282), 12);  // size
    Put16(info, at(284), 12);  // cell height
    Put16(info, at(290), 8);   // cell width
    Put16(info, at(294), 932);
    info[at(300)] = static_cast<uint8_t>(imageKind);
    info[at(24)] = 'D';
    std::vector<uint8_t> images;
    uint32_t decode = 0, high = 0;
    for (size_t i = 0; i < glyphs.size(); i++) {
        const DataGlyph& g = glyphs[i];
        size_t r = at(368 + 32 * i);
        Put32(info, r, g.code);
        info[r + 4] = g.packed;
        Put16(info, r + 10, static_cast<uint32_t>(g.advance));
        Put16(info, r + 12, static_cast<uint32_t>(g.width));
        Put16(info, r + 14, static_cast<uint32_t>(g.height));
        // Image offsets count from the start of the image area, so this one is taken before the
        // image is appended.
        Put32(info, r + 16, static_cast<uint32_t>(images.size()));
        Put32(info, r + 20, static_cast<uint32_t>(g.pitch));
        std::vector<uint8_t> bytes = g.packed ? kvpack::LzEncode(g.image) : g.image;
        // The header carries the largest unpacked size among the packed images; raw ones do not
        // count towards it.
        if (g.packed) decode = std::max<uint32_t>(decode, static_cast<uint32_t>(g.image.size()));
        images.insert(images.end(), bytes.begin(), bytes.end());
        high += g.code > 0xFFFF;
    }
    std::vector<uint8_t> packed = kvpack::LzEncode(info);
    std::vector<uint8_t> data(24);
    std::memcpy(data.data(), "FNTF", 4);
    // Header plus packed information, which is also where the image area begins.
    Put32(data, 8, static_cast<uint32_t>(24 + packed.size()));
    Put32(data, 12, decode);
    Put32(data, 16, static_cast<uint32_t>(glyphs.size()));
    Put32(data, 20, high);
    data.insert(data.end(), packed.begin(), packed.end());
    data.insert(data.end(), images.begin(), images.end());
    return data;
}

HANDLE_ID FromData(const std::vector<uint8_t>& data, int edge) {
    FONT_CREATE_PARAMS params{};
    return Font_Handle_CreateFromData(&params, data.data(), static_cast<uint32_t>(data.size()), edge, 0);
}

TEST_F(FontTest, DataFontsFindTheirGlyphsThroughTheIndexAndTheHighCodes) {
    std::vector<uint8_t> box(8, 0xFF);  // 8 x 8, one bit per pixel
    std::vector<uint8_t> data = MakeFontData(0, {{0x41, false, 8, 8, 1, 9, box}, {0x10000, true, 8, 8, 1, 7, box}});
    HANDLE_ID font = FromData(data, 0);
    ASSERT_NE(font, -1);
    FONTHANDLE_ENTRY* f = Font_Handle_GetEntry(font);
    EXPECT_EQ(f->fontType, FONT_TYPE_PLAIN);
    EXPECT_EQ(Font_Handle_GetSize(font), 12);
    EXPECT_EQ(f->name[0], u'D');
    EXPECT_NE(f->codeIndex[0x41], nullptr);
    EXPECT_EQ(f->highCodeRecordCount, 1);
    GLYPH_CACHE_CELL* a = Font_Glyph_Get(f, 0x41, 1);
    GLYPH_CACHE_CELL* high = Font_Glyph_Get(f, 0x10000, 1);  // packed: unpacked into the decode buffer
    ASSERT_NE(a, nullptr);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(a->advance, 9);
    EXPECT_EQ(high->advance, 7);
    EXPECT_EQ(f->softPixels[high->index * f->cellWidth * f->softPitch], 0xFF);
    EXPECT_EQ(Font_Glyph_Get(f, 0x42, 0), nullptr);
    // 9 for A and 7 for the surrogate pair, which counts as one character; B has no glyph and adds
    // nothing.
    EXPECT_EQ(Font_Text_WidthFirstN(u"A\U00010000B", -1, font, 0), 16);
}

TEST_F(FontTest, DataFontTypesFollowTheImageKindAndEdge) {
    struct Case {
        // A positive edge adds 1 to the type, as from 18 to 19 for kind 1, while 0 and -1 leave it
        // even.
        int kind, edge, type, sourceKind;
    } cases[] = {{0, 0, 0, 0}, {0, 1, 1, 0}, {1, 2, 19, 4}, {1, 0, 18, 4}, {2, -1, 34, 8}, {2, 3, 35, 8}};
    for (const Case& c : cases) {
        HANDLE_ID font = FromData(MakeFontData(c.kind, {}), c.edge);
        ASSERT_NE(font, -1);
        EXPECT_EQ(Font_Handle_GetEntry(font)->fontType, c.type);
        EXPECT_EQ(Font_Handle_GetEntry(font)->imageKind, c.sourceKind);
        Handle_Entry_Delete(font);
    }
}

TEST_F(FontTest, BrokenFontDataIsRefusedWithoutAHandle) {
    int fonts = HandleTypes[HTYPE_FONT].count;
    std::vector<uint8_t> good = MakeFontData(0, {{0x41, false, 8, 8, 1, 9, std::vector<uint8_t>(8, 0xFF)}});
    std::vector<uint8_t> noMagic = good;
    noMagic[0] = 'X';
    // Thirty bytes keep the header and only six bytes of the packed information, fewer than the
    // size at offset 8 announces.
    std::vector<uint8_t> shortData(good.begin(), good.begin() + 30);
    std::vector<uint8_t> tooManyRecords = good;
    // 1000 records would take 344 + 32000 bytes, but the information unpacks to 376.
    Put32(tooManyRecords, 16, 1000);
    for (const auto* data : {&noMagic, &shortData, &tooManyRecords}) EXPECT_EQ(FromData(*data, 0), -1);
    EXPECT_EQ(HandleTypes[HTYPE_FONT].count, fonts);
    // A record whose image lies outside the data has no glyph.
    std::vector<uint8_t> cut(good.begin(), good.end() - 4);
    // The cut takes 4 of the 8 image bytes at the end. Header and records are whole, so the font
    // is still made and only the glyph fails.
    HANDLE_ID font = FromData(cut, 0);
    ASSERT_NE(font, -1);
    EXPECT_EQ(Font_Glyph_Get(Font_Handle_GetEntry(font), 0x41, 0), nullptr);
}

}  // namespace
