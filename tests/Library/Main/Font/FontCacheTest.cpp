// The glyph cache's sizing and round robin, and the transfer of glyph bitmaps into its cells, on
// fonts set up by hand (software and texture caches) with synthetic bitmaps.
#include "Main/Font/FontHandle.h"

#include "Main/Memory/Memory.h"
#include "Support/FontTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Kovra;
using kovra_test::FontTest;

namespace {

TEST(FontCacheSizingTest, TextureLayoutsOnA640x480Screen) {
    struct Case {
        int w, maxTexture, cells, perColumn, width, height;
    } cases[] = {
        {16, 4096, 1024, 32, 512, 512},
        {24, 4096, 441, 21, 512, 512},
        {8, 4096, 2024, 32, 512, 256},
        {24, 256, 100, 10, 256, 256},
        {300, 256, 0, 0, 256, 256},  // wider than any texture: no cells
    };
    for (const Case& c : cases) {
        FONT_TEXTURE_LAYOUT l = Font_Cache_TextureLayout(c.w, 640, 480, c.maxTexture, 0);
        EXPECT_EQ(l.cellCount, c.cells) << c.w;
        EXPECT_EQ(l.cellsPerColumn, c.perColumn) << c.w;
        EXPECT_EQ(l.width, c.width) << c.w;
        EXPECT_EQ(l.height, c.height) << c.w;
    }
    EXPECT_EQ(Font_Cache_TextureLayout(16, 640, 480, 4096, 100).cellCount, 128);
}

TEST(FontCacheSizingTest, SoftwareCellCounts) {
    struct Case {
        int w, wanted, cells;
    } cases[] = {{16, 0, 1280}, {24, 0, 568}, {64, 0, 80}, {200, 0, 20}, {10, 0, 2024}, {16, 50, 50}, {16, 5000, 2024}};
    for (const Case& c : cases) EXPECT_EQ(Font_Cache_SoftCellCount(c.w, c.wanted), c.cells) << c.w;
}

// A font entry of the given type and cell, its cache set up as the engine does.
struct HandMadeFont {
    std::unique_ptr<FONTHANDLE_ENTRY> entry = std::make_unique<FONTHANDLE_ENTRY>();
    HandMadeFont(int type, int cellWidth, int cellHeight, int edge, bool texture = false) {
        FONTHANDLE_ENTRY& f = *entry;
        f.fontType = type;
        f.cellWidth = static_cast<uint16_t>(cellWidth);
        f.cellHeight = static_cast<uint16_t>(cellHeight);
        f.edgeSize = edge;
        f.dataFont = 1;  // no GDI objects to release
        f.cacheGraph = f.edgeGraph = -1;
        test::FontGfx_SetHardwareActive(texture ? 1 : 0, 4096);
        FONT_CREATE_PARAMS params{};
        int result = Font_Cache_Setup(&params, &f, 0);
        test::FontGfx_SetHardwareActive(0, 0);
        EXPECT_EQ(result, 0);
    }
    ~HandMadeFont() {
        KV_FREE(entry->softPixels);
        KV_FREE(entry->workBuffer);
        KV_FREE(entry->cacheImage.pixels);
    }
    FONTHANDLE_ENTRY* operator->() { return entry.get(); }
    uint8_t Soft(int cell, int x, int y) const {
        return entry->softPixels[(cell * entry->cellWidth + y) * entry->softPitch + x];
    }
    bool SoftBit(int cell, int x, int y) const {
        return entry->softPixels[(cell * entry->cellWidth + y) * entry->softPitch + x / 8] >> (7 - x % 8) & 1;
    }
    template <typename T>
    T Tex(int cell, int x, int y, bool outline = false) const {
        const FONTHANDLE_ENTRY& f = *entry;
        const GLYPH_CACHE_CELL& c = f.cells[cell];
        int px = c.column * f.cellWidth + 1 + x + (outline ? f.cacheWidth : 0), py = c.row * f.cellWidth + 1 + y;
        return reinterpret_cast<const T*>(static_cast<const uint8_t*>(f.cacheImage.pixels) + py * f.cacheImage.pitch)[px];
    }
    void Put(int cell, uint32_t code, int kind, const std::vector<uint8_t>& bitmap, int width, int height, int pitch,
             int originX = 0, int originY = 0, int advance = 10) {
        Font_Glyph_Transfer(entry.get(), &entry->cells[cell], code, 0, kind, bitmap.data(), width, height, pitch,
                            originX, originY, advance, 0);
    }
};

class FontCacheTest : public FontTest {};

TEST_F(FontCacheTest, CellGeometryIsRoundedAndSquared) {
    struct Case {
        int type, w, h, edge, wantW, wantH;
    } cases[] = {{0, 13, 17, 1, 18, 18}, {1, 16, 17, 2, 24, 22}, {0, 20, 10, 1, 24, 10}};
    for (const Case& c : cases) {
        HandMadeFont f(c.type, c.w, c.h, c.edge);
        EXPECT_EQ(f->cellWidth, c.wantW);
        EXPECT_EQ(f->cellHeight, c.wantH);
        EXPECT_EQ(f->softBits, c.type == 0 ? 1 : 8);
        EXPECT_EQ(f->cells[f->cellCount].index, -1);
    }
}

TEST_F(FontCacheTest, MetricsAreScaledToTheFontsPixels) {
    HandMadeFont f(FONT_TYPE_AA8, 24, 24, 1);
    std::vector<uint8_t> bits(32 * 40, 0);
    // A measure-only glyph rounds its advance by half the scale, a drawn one by a quarter.
    Font_Glyph_Transfer(f.entry.get(), &f->cells[0], 0x20, 1, 2, nullptr, 0, 0, 0, 0, 0, 100, 0);
    EXPECT_EQ(f->cells[0].advance, 13);
    // Origin y 13 at s = 8: y offset 1, r = 5, 20 rows give height 4; origin x -3 (s = 8) gives -1.
    Font_Glyph_Transfer(f.entry.get(), &f->cells[1], 'A', 0, 2, bits.data() + 8 * 32, 16, 20, 4, -3, 13, 100, 0);
    EXPECT_EQ(f->cells[1].advance, 12);
    EXPECT_EQ(f->cells[1].yOffset, 1);
    EXPECT_EQ(f->cells[1].height, 4);
    EXPECT_EQ(f->cells[1].width, 2);
    EXPECT_EQ(f->cells[1].xOffset, -1);
    HandMadeFont f4(FONT_TYPE_AA4, 24, 24, 1);
    f4.Put(0, 'B', 1, std::vector<uint8_t>(64, 0), 4, 4, 4, -3, 0);
    EXPECT_EQ(f4->cells[0].xOffset, -1);
}

TEST_F(FontCacheTest, SupersampledBlocksBecomeLevels) {
    // Four full rows of 4 set bits at 4x: level 16 in the software cache (stored as 15) and 64 in
    // a 32-bit texture (alpha 252); eight rows of 8 bits at 8x: 64 / 4 = 16.
    std::vector<uint8_t> pad(4 * 8, 0);  // zero rows above, as the back end provides
    std::vector<uint8_t> block4 = pad;
    for (int y = 0; y < 4; y++) block4.insert(block4.end(), {0xF0, 0, 0, 0});
    HandMadeFont soft(FONT_TYPE_AA4, 16, 16, 1);
    Font_Glyph_Transfer(soft.entry.get(), &soft->cells[0], 'x', 0, 1, block4.data() + pad.size(), 4, 4, 4, 0, 0, 8, 0);
    EXPECT_EQ(soft.Soft(0, 0, 0), 15);
    EXPECT_EQ(soft.Soft(0, 1, 0), 0);
    HandMadeFont texture(FONT_TYPE_AA4, 16, 16, 1, true);
    ASSERT_EQ(texture->textureCache, 0);  // no cache graph can be made yet: a software cache
    std::vector<uint8_t> block8 = pad;
    for (int y = 0; y < 8; y++) block8.insert(block8.end(), {0xFF, 0, 0, 0});
    HandMadeFont soft8(FONT_TYPE_AA8, 16, 16, 1);
    Font_Glyph_Transfer(soft8.entry.get(), &soft8->cells[0], 'x', 0, 2, block8.data() + pad.size(), 8, 8, 4, 0, 0, 8, 0);
    EXPECT_EQ(soft8.Soft(0, 0, 0), 15);
    // A level of 1 (one bit of 16) is stored as 0, like no ink.
    std::vector<uint8_t> one = pad;
    one.insert(one.end(), {0x80, 0, 0, 0});
    Font_Glyph_Transfer(soft.entry.get(), &soft->cells[1], 'y', 0, 1, one.data() + pad.size(), 1, 1, 4, 0, 0, 8, 0);
    EXPECT_EQ(soft.Soft(1, 0, 0), 0);
    // A one-row glyph at 8x with r = 7 reads 7 zero rows above the bitmap.
    Font_Glyph_Transfer(soft8.entry.get(), &soft8->cells[1], 'z', 0, 2, block8.data() + pad.size(), 8, 1, 4, 0, 15, 8, 0);
    EXPECT_EQ(soft8->cells[1].height, 1);
    EXPECT_EQ(soft8.Soft(1, 0, 0), 1);  // 8 bits of 64 -> level 2 -> stored 1
}

TEST_F(FontCacheTest, SourceKindsInTheSoftwareCache) {
    HandMadeFont plain(FONT_TYPE_PLAIN, 16, 16, 1);
    plain.Put(0, 'a', 0, {0xA0, 0, 0, 0}, 3, 1, 4);
    EXPECT_TRUE(plain.SoftBit(0, 0, 0));
    EXPECT_FALSE(plain.SoftBit(0, 1, 0));
    EXPECT_TRUE(plain.SoftBit(0, 2, 0));
    plain.Put(1, 'b', 5, {0, 9, 0, 0}, 3, 1, 4);  // DIB bytes: any non-zero byte is ink
    EXPECT_FALSE(plain.SoftBit(1, 0, 0));
    EXPECT_TRUE(plain.SoftBit(1, 1, 0));
    HandMadeFont aa(FONT_TYPE_AA, 16, 16, 1);
    aa.Put(0, 'c', 4, {0xF1, 0x20}, 3, 1, 2);  // nibbles 15, 1, 2 -> levels 16, 2, 3
    EXPECT_EQ(aa.Soft(0, 0, 0), 15);
    EXPECT_EQ(aa.Soft(0, 1, 0), 1);
    EXPECT_EQ(aa.Soft(0, 2, 0), 2);
    aa.Put(1, 'd', 8, {255, 128, 16, 0}, 3, 1, 4);  // 256 levels -> 17
    EXPECT_EQ(aa.Soft(1, 0, 0), 15);
    EXPECT_EQ(aa.Soft(1, 1, 0), 7);
    EXPECT_EQ(aa.Soft(1, 2, 0), 0);
    aa.Put(2, 'e', 7, {64, 8, 0, 0}, 2, 1, 4);  // 65 levels: v / 4
    EXPECT_EQ(aa.Soft(2, 0, 0), 15);
    EXPECT_EQ(aa.Soft(2, 1, 0), 1);
}

TEST_F(FontCacheTest, OutlinesByEdgeSize) {
    struct Case {
        int edge, outlinePixels;
    } cases[] = {{1, 4}, {2, 20}, {3, 28}, {4, 68}, {6, 168}};  // e >= 5: the (2e+1)^2 square less the pixel
    for (const Case& c : cases) {
        HandMadeFont f(FONT_TYPE_PLAIN_EDGE, 8, 8, c.edge);
        f.Put(0, 'o', 0, {0x80, 0, 0, 0}, 1, 1, 4);
        int body = 0, outline = 0;
        for (int y = 0; y < f->cellWidth; y++)
            for (int x = 0; x < f->cellWidth; x++) {
                body += f.Soft(0, x, y) == 1;
                outline += f.Soft(0, x, y) == 2;
            }
        EXPECT_EQ(body, 1) << c.edge;
        EXPECT_EQ(outline, c.outlinePixels) << c.edge;
        EXPECT_EQ(f.Soft(0, c.edge, c.edge), 1);
        EXPECT_EQ(f->cells[0].width, 1 + 2 * c.edge);
        EXPECT_EQ(f->cells[0].advance, 10 + 2 * c.edge);
    }
    // Antialiased with outline: body level in the low nibble, outline in the high nibble.
    HandMadeFont aa(FONT_TYPE_AA_EDGE, 8, 8, 1);
    aa.Put(0, 'p', 8, {255, 0, 0, 0}, 1, 1, 4);
    EXPECT_EQ(aa.Soft(0, 1, 1), 0x0F);
    EXPECT_EQ(aa.Soft(0, 0, 1), 0xF0);
    EXPECT_EQ(aa.Soft(0, 0, 0), 0);  // four neighbours only in the software cache
}

TEST_F(FontCacheTest, OversizedBitmapsStayInsideTheirCell) {
    HandMadeFont f(FONT_TYPE_AA, 8, 8, 1);
    std::vector<uint8_t> huge(64 * 64, 255);
    f.Put(1, 'W', 8, huge, 64, 64, 64);
    EXPECT_EQ(f->cells[1].width, 8);
    EXPECT_EQ(f->cells[1].height, 8);
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(f.Soft(0, x, 7), 0);  // the cells around keep their bytes
        EXPECT_EQ(f.Soft(2, x, 0), 0);
    }
}

TEST_F(FontCacheTest, RoundRobinReusesCellsAndUnlistsTheirOldGlyphs) {
    HANDLE_ID font = MakeFont(u"Face", 16, 4, 0, 0, 1, 0);
    FONTHANDLE_ENTRY* f = Font_Handle_GetEntry(font);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->textureCache, 0);
    int cells = f->cellCount;
    GLYPH_CACHE_CELL* first = Font_Glyph_Get(f, 0x4E00, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Font_Glyph_Get(f, 0x4E00, 1), first);  // a hit
    for (int i = 1; i < cells; i++) ASSERT_NE(Font_Glyph_Get(f, 0x4E00 + i, 1), nullptr);
    EXPECT_EQ(f->index[0x4E00].present, 1);
    ASSERT_EQ(Font_Glyph_Get(f, 0x9000, 1), first);
    EXPECT_EQ(f->index[0x4E00].present, 0);
    EXPECT_EQ(first->code, 0x9000u);
    Handle_Entry_Delete(font);
}

TEST_F(FontCacheTest, TheHighCodeListDropsItsOldestEntry) {
    HandMadeFont f(FONT_TYPE_PLAIN, 8, 8, 1);
    f->cellCount = 2024;
    Font_Cache_Reset(f.entry.get());
    for (int i = 0; i < 1025; i++) f.Put(i, 0x10000 + i, 0, {0x80, 0, 0, 0}, 1, 1, 4);
    EXPECT_EQ(f->highCodeCount, 1024);
    EXPECT_EQ(f->highCodes[0]->code, 0x10001u);
    EXPECT_EQ(f->cells[0].inUse, 0);
    EXPECT_EQ(f->highCodes[1023]->code, 0x10400u);
}

}  // namespace

namespace {

// A texture cache made by hand (no cache graph: nothing is uploaded).
struct TextureFont : HandMadeFont {
    TextureFont(int type, int w, int edge, bool wide) : HandMadeFont(type, w, w, edge) {
        FONTHANDLE_ENTRY& f = *entry;
        KV_FREE(f.softPixels);
        f.softPixels = nullptr;
        f.textureCache = 1;
        f.textureBits = wide ? 32 : 16;
        f.cellsPerColumn = 4;
        f.cellCount = 16;
        f.cacheWidth = f.cacheHeight = 4 * f.cellWidth;
        BaseImage& image = f.cacheImage;
        if (wide)
            PixelFormat_SetARGB8(&image.format);
        else
            PixelFormat_Build(&image.format, 16, 0x7C00u, 0x03E0u, 0x001Fu, 0x8000u, 0, 0, 0);
        image.width = f.cacheWidth * ((type & FONT_TYPE_EDGE_BIT) ? 2 : 1);
        image.height = f.cacheHeight;
        image.pitch = image.width * image.format.bytesPerPixel;
        image.pixels = KV_ALLOC_ZEROED(static_cast<size_t>(image.pitch) * image.height);
        Font_Cache_Reset(entry.get());
    }
};

TEST_F(FontCacheTest, TexturePixelForms) {
    TextureFont plain(FONT_TYPE_PLAIN, 8, 1, false);
    plain.Put(5, 'a', 0, {0x80, 0, 0, 0}, 2, 1, 4);
    EXPECT_EQ(plain.Tex<uint16_t>(5, 0, 0), 0xFFFF);
    EXPECT_EQ(plain.Tex<uint16_t>(5, 1, 0), 0x7FFF);
    EXPECT_EQ(plain.Tex<uint16_t>(5, 3, 3), 0x7FFF);  // the cleared rest of the cell
    TextureFont aa(FONT_TYPE_AA, 8, 1, true);
    aa.Put(0, 'b', 7, {64, 1, 0, 0}, 3, 1, 4);
    EXPECT_EQ(aa.Tex<uint32_t>(0, 0, 0), 0xFCFFFFFFu);  // a full level gives alpha 252
    EXPECT_EQ(aa.Tex<uint32_t>(0, 1, 0), 0x00FFFFFFu);  // level 1: alpha 0
    EXPECT_EQ(aa.Tex<uint32_t>(0, 2, 0), 0x00FFFFFFu);
    aa.Put(1, 'c', 8, {200, 0, 0, 0}, 1, 1, 4);
    EXPECT_EQ(aa.Tex<uint32_t>(1, 0, 0), 0xC8FFFFFFu);
    aa.Put(2, 'd', 4, {0xF0, 0, 0, 0}, 2, 1, 4);  // nibbles at 65 levels: 15 -> 64
    EXPECT_EQ(aa.Tex<uint32_t>(2, 0, 0), 0xFCFFFFFFu);
}

TEST_F(FontCacheTest, TextureOutlines) {
    TextureFont plain(FONT_TYPE_PLAIN_EDGE, 8, 1, false);
    plain.Put(0, 'o', 0, {0x80, 0, 0, 0}, 1, 1, 4);
    int ring = 0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++) ring += plain.Tex<uint16_t>(0, x, y, true) == 0xFFFF;
    EXPECT_EQ(ring, 8);  // eight neighbours in the texture cache
    EXPECT_EQ(plain.Tex<uint16_t>(0, 1, 1, false), 0xFFFF);
    EXPECT_EQ(plain.Tex<uint16_t>(0, 1, 1, true), 0x7FFF);
    // A fully covered pixel has no outline under it at 65 levels, but keeps it at 256.
    TextureFont levels(FONT_TYPE_AA_EDGE, 8, 1, true);
    levels.Put(0, 'p', 7, {64, 64, 0, 0}, 2, 1, 4);
    EXPECT_EQ(levels.Tex<uint32_t>(0, 1, 1, false), 0xFFFFFFFFu);
    EXPECT_EQ(levels.Tex<uint32_t>(0, 1, 1, true), 0x00FFFFFFu);
    EXPECT_EQ(levels.Tex<uint32_t>(0, 0, 0, true), 0xFFFFFFFFu);  // outline level 64 -> T[64]
    levels.Put(1, 'q', 8, {255, 255, 0, 0}, 2, 1, 4);
    EXPECT_EQ(levels.Tex<uint32_t>(1, 1, 1, false), 0xFFFFFFFFu);
    EXPECT_NE(levels.Tex<uint32_t>(1, 1, 1, true), 0x00FFFFFFu);
}

}  // namespace
