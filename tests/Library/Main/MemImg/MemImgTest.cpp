/*
 * Exercises picture views and the reference-counted bodies behind them: creation, sub-views,
 * loading from a BaseImage, copying and filling, then the lookup tables of the software drawing
 * state. A view holds a pixel pointer and a size, while pitch, format, palette and the derived
 * buffers belong to the body that views share. A whole load fills the pixels and rebuilds the
 * premultiplied colours and the run table, and a later write clears their validity flags, so many
 * tests create, load, inspect the body and release. The last three tests work on the global
 * g_SoftDrawState instead of a picture.
 */
#include "Main/MemImg/MemImg.h"
#include "Main/Memory/Memory.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

// A BaseImage of 32-bit pixels given row by row (ARGB8888, or XRGB8888 with alpha 0).
BaseImage Picture32(int width, int height, const std::vector<uint32_t>& pixels, bool alpha) {
    BaseImage image;
    // GoogleTest's fatal ASSERT macros need a function returning void, so this helper records a
    // failure with EXPECT.
    EXPECT_EQ(alpha ? BaseImage_CreateARGB8(width, height, &image) : BaseImage_CreateXRGB8(width, height, &image), 0);
    // Rows are copied one by one because the picture's pitch may exceed width x 4. The caller owns
    // the returned pixels and gives them back with BaseImage_Release.
    for (int y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(image.pixels) + y * image.pitch, &pixels[y * width], width * 4);
    return image;
}

// The table carries no length, so the caller passes how many bytes it expects, end-of-row marks
// included. The picture must have been created with a run table, or the pointer is null.
std::vector<uint8_t> RunTable(const MEMIMG& image, size_t bytes) {
    return std::vector<uint8_t>(image.body->runTable, image.body->runTable + bytes);
}

// Works only for pictures with 4 bytes a pixel. The coordinates are relative to the view, but the
// row step is the body's pitch, so it reads sub-views correctly too.
uint32_t Pixel32(const MEMIMG& image, int x, int y) {
    uint32_t v;
    std::memcpy(&v, image.pixels + y * image.body->pitch + x * 4, 4);
    return v;
}

using MemImgTest = kovra_test::EngineTest;

}  // namespace

TEST_F(MemImgTest, CreateLaysOutPitchShiftAndPixelSize) {
    // Pitch -1 asks for a computed pitch: row bytes rounded up to a multiple of 16, so 640 x 4
    // stays 2560. The shift is set only when the pitch is the power of two reached from the row
    // bytes: 5 pixels of 2 bytes give 10, and 16 is the next power, so the shift is 4. In every
    // other case it is -1.
    struct Case {
        int width, kind, palette, alpha, pitch;
        int wantPitch, wantShift, wantBytes, wantPalette, wantAlpha;
    } cases[] = {
        {640, 1, 0, 0, -1, 2560, -1, 4, 0, 0},
        {256, 1, 0, 0, -1, 1024, 10, 4, 0, 0},
        {3, 0, 0, 0, -1, 16, -1, 2, 0, 0},      // row bytes 6: pitch 16, but 16 is not the power above 6
        {4, 0, 0, 1, -1, 16, 4, 4, 0, 1},       // 16-bit with alpha is 4 bytes a pixel
        {8, 0, 1, 1, -1, 16, -1, 1, 1, 0},      // palette wins over alpha
        {5, 2, 1, 1, -1, 16, -1, 1, 0, 0},      // single-channel kinds take neither flag
        {5, 3, 0, 0, -1, 16, 4, 2, 0, 0},
        {640, 1, 0, 0, 4096, 4096, 12, 4, 0, 0},  // a given pitch is kept
        {640, 1, 0, 0, 3000, 3000, -1, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " kind " << c.kind << " pitch " << c.pitch);
        MEMIMG image{};
        // The 7 is the transparent colour, the 1 asks for a run table, and the null pointer makes
        // the body allocate its own pixels.
        ASSERT_EQ(MemImg_Create(&image, c.width, 2, c.pitch, 7, c.kind, c.palette, c.alpha, 1, nullptr), 0);
        const MEMIMG_BODY* body = image.body;
        EXPECT_EQ(image.magic, MEMIMG_MAGIC);
        EXPECT_EQ(body->referenceCount, 1);
        EXPECT_EQ(body->pitch, c.wantPitch);
        EXPECT_EQ(body->pitchShift, c.wantShift);
        EXPECT_EQ(body->format->bytesPerPixel, c.wantBytes);
        EXPECT_EQ(body->paletteFlag, c.wantPalette);
        EXPECT_EQ(body->alphaFlag, c.wantAlpha);
        EXPECT_EQ(body->transparentColor, 7u);
        // The lookup uses the wanted flags, not the requested ones: with both flags set on kind 0
        // the palette wins, so the descriptor is the one without alpha.
        EXPECT_EQ(body->format, MemImg_GetPixelFormat(c.kind, c.wantAlpha, c.wantPalette));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image.pixels) % MEMIMG_PITCH_ALIGN, 0u);
        EXPECT_EQ(body->palette != nullptr, c.wantPalette == 1);
        // The second table starts 1024 bytes in, the size of 256 four-byte entries. The 16-bit
        // palette case has two-byte entries and still keeps this distance.
        if (body->palette) {
            EXPECT_EQ(body->paletteCopy, body->palette + 1024);
        }
        EXPECT_EQ(body->premultipliedBuffer != nullptr, c.wantAlpha == 1);
        EXPECT_EQ(image.premultipliedPixels, body->premultipliedBuffer);
        // Every case requests a run table, and the GRAY8 kind still gets none.
        EXPECT_EQ(body->runTable != nullptr, c.kind != MEMIMG_COLOR_KIND_GRAY8);
        // The OR is 0 only when both flags are 0: the buffers exist after creation but describe
        // nothing until a load fills them.
        EXPECT_EQ(body->premultipliedValid | body->runTableValid, 0);
        MemImg_Release(&image);
    }
}

TEST_F(MemImgTest, CreateRefusesSetUpViewsAndBadArgumentsWithoutLeaks) {
    MEMIMG image{};
    ASSERT_EQ(MemImg_Create(&image, 4, 4, -1, 0, 1, 0, 0, 0, nullptr), 0);
    // A plain struct copy takes no reference, so it serves only for the byte comparison and must
    // not be released.
    MEMIMG copy = image;
    // A view that is already set up is refused before anything changes. Overwriting it would lose
    // its only pointer to the first body, along with that body's reference.
    EXPECT_EQ(MemImg_Create(&image, 8, 8, -1, 0, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(std::memcmp(&copy, &image, sizeof image), 0);
    EXPECT_EQ(image.body->width, 4);
    MemImg_Release(&image);
    EXPECT_EQ(image.magic, 0u);
    EXPECT_EQ(image.body, nullptr);
    MemImg_Release(&image);  // a second release does nothing

    // One bad argument per row. The loop asks for a palette, so a row of 4 pixels needs 4 bytes:
    // pitch 3 is one byte short, and pitch 0 is not a request for a computed pitch, which only -1
    // is.
    struct Bad {
        int width, height, pitch, kind;
    } bad[] = {{0, 4, -1, 1}, {4, -1, -1, 1}, {4, 4, -1, 4}, {4, 4, -1, -1}, {4, 4, 3, 1}, {4, 4, 0, 1}};
    for (const Bad& b : bad) {
        MEMIMG view{};
        EXPECT_EQ(MemImg_Create(&view, b.width, b.height, b.pitch, 0, b.kind, 1, 0, 1, nullptr), -1);
        EXPECT_EQ(view.magic, 0u);
        EXPECT_EQ(view.body, nullptr);  // nothing left behind for a later create or release
    }
}

TEST_F(MemImgTest, BorrowedPixelsAreUsedAndNeverFreed) {
    // Three rows at pitch 32, which is exactly 8 pixels of 4 bytes. The vector must outlive the
    // view, since the view points straight into it.
    std::vector<uint8_t> pixels(32 * 3);
    MEMIMG image{};
    ASSERT_EQ(MemImg_Create(&image, 8, 3, 32, 0, 1, 0, 0, 0, pixels.data()), 0);
    EXPECT_EQ(image.pixels, pixels.data());
    EXPECT_EQ(image.body->pixelsBorrowed, 1);
    EXPECT_EQ(image.body->pitchShift, 5);
    // Release must leave borrowed pixels alone: the vector frees them itself at the end of the
    // test, and a second free would corrupt the heap.
    MemImg_Release(&image);
}

TEST_F(MemImgTest, CreateSimpleUsesDefaultKindAndNoExtras) {
    MEMIMG image;
    std::memset(&image, 0x5A, sizeof image);  // CreateSimple clears the view itself
    // The default kind is kept outside the view and is read when the kind argument is -1, so it
    // has to be set before the create call. An explicit kind, as in the second create, overrides
    // it.
    MemImg_SetDefaultKind(0);
    ASSERT_EQ(MemImg_CreateSimple(&image, 10, 2, -1), 0);
    EXPECT_EQ(image.body->colorKind, 0);
    // Ten pixels of 2 bytes make 20 bytes, rounded up to 32.
    EXPECT_EQ(image.body->pitch, 32);
    EXPECT_EQ(image.body->runTable, nullptr);
    EXPECT_EQ(image.body->palette, nullptr);
    MemImg_Release(&image);
    ASSERT_EQ(MemImg_CreateSimple(&image, 10, 2, 1), 0);
    EXPECT_EQ(image.body->colorKind, 1);
    MemImg_Release(&image);
}

TEST_F(MemImgTest, PixelFormatDescriptors) {
    // 16-bit colour with alpha uses a 32-bit word: 565 colour in the low half and alpha in byte 2.
    // With a palette the pixel is an 8-bit index, while the masks still describe the colours of
    // that kind. Kinds 2 and 3 have a single channel, so all four masks are equal and the flags
    // change nothing.
    struct Row {
        int kind, alpha, palette, bits;
        uint32_t red, green, blue, alphaMask;
    } rows[] = {
        {0, 0, 0, 16, 0xF800, 0x07E0, 0x001F, 0},          {0, 1, 0, 32, 0xF800, 0x07E0, 0x001F, 0xFF0000},
        {0, 0, 1, 8, 0xF800, 0x07E0, 0x001F, 0},           {0, 1, 1, 8, 0xF800, 0x07E0, 0x001F, 0xFF0000},
        {1, 0, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0},          {1, 1, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {1, 0, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0},           {1, 1, 1, 8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        {2, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF},              {3, 1, 1, 16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.kind << r.alpha << r.palette);
        const PIXEL_FORMAT* f = MemImg_GetPixelFormat(r.kind, r.alpha, r.palette);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f, MemImg_GetPixelFormat(r.kind, r.alpha, r.palette));  // one shared descriptor
        EXPECT_EQ(f->bitsPerPixel, r.bits);
        EXPECT_EQ(f->bytesPerPixel, r.bits / 8);
        EXPECT_EQ(f->redMask, r.red);
        EXPECT_EQ(f->greenMask, r.green);
        EXPECT_EQ(f->blueMask, r.blue);
        EXPECT_EQ(f->alphaMask, r.alphaMask);
    }
    // The four masks share one byte, so alpha starts at bit 0 like the colours and no bit is left
    // over.
    const PIXEL_FORMAT* gray = MemImg_GetPixelFormat(2, 0, 0);
    EXPECT_EQ(gray->redWidth, 8);
    EXPECT_EQ(gray->alphaShift, 0);
    EXPECT_EQ(gray->spareMask, 0u);
    EXPECT_EQ(MemImg_GetPixelFormat(4, 0, 0), nullptr);
    EXPECT_EQ(MemImg_GetPixelFormat(-1, 0, 0), nullptr);
}

TEST_F(MemImgTest, SubViewSharesTheBodyAndOutlivesItsSource) {
    MEMIMG image{}, sub{};
    ASSERT_EQ(MemImg_Create(&image, 16, 8, -1, 0, 0, 0, 1, 1, nullptr), 0);
    MEMIMG_BODY* body = image.body;
    // The rectangle ends exactly on the bottom edge (2 + 6 = 8), which is still inside. The new
    // view adds a reference instead of copying pixels.
    ASSERT_EQ(MemImg_MakeSubView(&sub, &image, 3, 2, 5, 6), 0);
    EXPECT_EQ(sub.body, body);
    EXPECT_EQ(body->referenceCount, 2);
    EXPECT_EQ(sub.width, 5);
    EXPECT_EQ(sub.height, 6);
    // The alpha flag makes this 16-bit picture 4 bytes a pixel, so 16 pixels give pitch 64 and the
    // offset is 2 x 64 + 3 x 4 = 140 bytes. The premultiplied buffer has the same layout and
    // therefore the same offset.
    EXPECT_EQ(sub.pixels, image.pixels + 2 * body->pitch + 3 * 4);
    EXPECT_EQ(sub.premultipliedPixels, image.premultipliedPixels + 2 * body->pitch + 3 * 4);

    // A sub-view of a sub-view is placed relative to it.
    MEMIMG inner{};
    ASSERT_EQ(MemImg_MakeSubView(&inner, &sub, 1, 1, 4, 5), 0);
    EXPECT_EQ(inner.pixels, sub.pixels + body->pitch + 4);
    MemImg_Release(&inner);

    // Rectangles reaching past the source leave the out view alone.
    MEMIMG untouched;
    // The fill pattern makes any write to the refused view visible, and the reference count
    // checked below shows that no reference was taken either.
    std::memset(&untouched, 0x33, sizeof untouched);
    const MEMIMG before = untouched;
    // In order: 12 + 5 passes width 16, 3 + 6 passes height 8, a negative x, a negative width, and
    // a width far beyond the picture.
    const int outside[][4] = {{12, 0, 5, 1}, {0, 3, 1, 6}, {-1, 0, 1, 1}, {0, 0, -1, 1}, {0, 0, 0x7FFFFFFF, 1}};
    for (const auto& r : outside) MemImg_MakeSubView(&untouched, &image, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(std::memcmp(&before, &untouched, sizeof before), 0);
    EXPECT_EQ(body->referenceCount, 2);

    MemImg_Release(&image);
    // The raw body pointer may still be read because the sub-view holds the last reference. After
    // the sub-view is released it must not be touched.
    EXPECT_EQ(body->referenceCount, 1);
    sub.pixels[0] = 1;  // still owned (AddressSanitizer would see a freed buffer)
    EXPECT_EQ(MemImg_IsValid(&sub), 1);
    EXPECT_EQ(MemImg_IsValid(&image), 0);
    MemImg_Release(&sub);
}

TEST_F(MemImgTest, RunTableEncodesRunsOfEachKind) {
    // Row 0: 130 transparent pixels; row 1: 2 opaque, 1 transparent, 127 opaque.
    const uint32_t key = 0x00FF00FF;
    std::vector<uint32_t> pixels(260, key);
    // Row 1 starts at index 130, so index 132 below is its third pixel.
    for (int x = 130; x < 260; ++x) pixels[x] = 0x00123456;
    pixels[132] = key;
    BaseImage source = Picture32(130, 2, pixels, false);
    MEMIMG image{};
    ASSERT_EQ(MemImg_Create(&image, 130, 2, -1, key, 1, 0, 0, 1, nullptr), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 130, 2, 0, 0, 0), 0);
    EXPECT_EQ(image.body->runTableValid, 1);
    // The top two bits give the run type (0 transparent, 1 opaque, 2 translucent, 3 end of row)
    // and the low six bits the length minus one, so a run holds at most 64 pixels. Row 0 is 64 +
    // 64 + 2 = 130 transparent pixels, then 0xC0. Row 1 is 2 opaque, 1 transparent, and 127 opaque
    // split into 64 + 63.
    EXPECT_EQ(RunTable(image, 9), (std::vector<uint8_t>{0x3F, 0x3F, 0x01, 0xC0, 0x41, 0x00, 0x7F, 0x7E, 0xC0}));
    MemImg_Release(&image);
    BaseImage_Release(&source);

    // Alpha pictures: alpha 0 transparent, 255 opaque, anything else translucent.
    BaseImage alpha = Picture32(5, 1, {0x00FFFFFF, 0xFF000000, 0xFF000000, 0x01000000, 0xFE000000}, true);
    ASSERT_EQ(MemImg_Create(&image, 5, 1, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&alpha, nullptr, &image, 0, 0, 5, 1, 0, 0, 0), 0);
    // One transparent pixel, two opaque, then alpha 1 and alpha 254 joined in a single translucent
    // run of two. The key plays no part in this table.
    EXPECT_EQ(RunTable(image, 4), (std::vector<uint8_t>{0x00, 0x41, 0x81, 0xC0}));
    MemImg_Release(&image);

    // 16-bit with alpha reads the alpha in byte 2.
    ASSERT_EQ(MemImg_Create(&image, 5, 1, -1, 0, 0, 0, 1, 1, nullptr), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&alpha, nullptr, &image, 0, 0, 5, 1, 0, 0, 0), 0);
    EXPECT_EQ(RunTable(image, 4), (std::vector<uint8_t>{0x00, 0x41, 0x81, 0xC0}));
    MemImg_Release(&image);
    BaseImage_Release(&alpha);

    // 16-bit pictures compare the key as 16 bits; the picture converts white to 0xFFFF.
    BaseImage white = Picture32(3, 1, {0xFFFFFF, 0, 0xFFFFFF}, false);
    ASSERT_EQ(MemImg_Create(&image, 3, 1, -1, 0xABCDFFFF, 0, 0, 0, 1, nullptr), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&white, nullptr, &image, 0, 0, 3, 1, 0, 0, 0), 0);
    // The key is 0xABCDFFFF, and its upper half is ignored: both white pixels match 0xFFFF and
    // become transparent runs around the opaque black one.
    EXPECT_EQ(RunTable(image, 4), (std::vector<uint8_t>{0x00, 0x40, 0x00, 0xC0}));
    MemImg_Release(&image);
    BaseImage_Release(&white);
}

TEST_F(MemImgTest, WholeLoadsRebuildPartialLoadsInvalidate) {
    // Row 1 is four equal translucent white pixels. Row 0 mixes alpha 0x80, 0xFF, 0 and 1, so each
    // rounding check below has its own pixel.
    BaseImage source = Picture32(4, 2, {0x80102030, 0xFF405060, 0, 0x01FFFFFF, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF}, true);
    MEMIMG image{};
    ASSERT_EQ(MemImg_Create(&image, 4, 2, -1, 0, 1, 0, 1, 1, nullptr), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 4, 2, 0, 0, 0), 0);
    EXPECT_EQ(image.body->premultipliedValid, 1);
    EXPECT_EQ(image.body->runTableValid, 1);
    uint32_t premultiplied;
    std::memcpy(&premultiplied, image.premultipliedPixels, 4);
    // For the first pixel 0x10 x 0x80 >> 8 is 0x08, and 0x20 and 0x30 give 0x10 and 0x18.
    EXPECT_EQ(premultiplied, 0x80081018u);  // each colour byte x alpha >> 8, alpha kept
    std::memcpy(&premultiplied, image.premultipliedPixels + 12, 4);
    // Alpha 1 takes even 0xFF down to 0, as 255 >> 8 is 0, while the pixel keeps its alpha.
    EXPECT_EQ(premultiplied, 0x01000000u);

    // This copies a 2 x 2 block from the source's corner to x 2. A partial load only drops the
    // validity flags; the next whole load rebuilds the tables.
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 2, 2, 2, 0, 0), 0);
    EXPECT_EQ(image.body->premultipliedValid, 0);
    EXPECT_EQ(image.body->runTableValid, 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 4, 2, 0, 0, 0), 0);
    EXPECT_EQ(image.body->runTableValid, 1);

    // A whole load of a smaller sub-view describes only the sub-view: the body-wide tables stay
    // invalid, since a full-size view of the same body would read them.
    MEMIMG sub{};
    ASSERT_EQ(MemImg_MakeSubView(&sub, &image, 1, 0, 3, 2), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &sub, 0, 0, 3, 2, 0, 0, 0), 0);
    EXPECT_EQ(image.body->premultipliedValid, 0);
    EXPECT_EQ(image.body->runTableValid, 0);
    MemImg_Release(&sub);
    MemImg_Release(&image);

    // The 16-bit premultiplied word: each field x alpha / 256, alpha in byte 2.
    ASSERT_EQ(MemImg_Create(&image, 4, 2, -1, 0, 0, 0, 1, 1, nullptr), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 4, 2, 0, 0, 0), 0);
    // Byte 3 is masked off below because this layout gives it no meaning.
    uint32_t pixel = Pixel32(image, 3, 0);  // 0xFFFF with alpha 1
    EXPECT_EQ(pixel & 0xFFFFFF, 0x01FFFFu);
    // Four pixels of 4 bytes give pitch 16, so offset 16 is the start of row 1. Alpha 0x80 halves
    // the fields 31, 63 and 31 to 15, 31 and 15, which pack to 0x7BEF.
    std::memcpy(&premultiplied, image.premultipliedPixels + 16, 4);  // (0, 1): 0xFFFF, alpha 0x80
    EXPECT_EQ(premultiplied, 0x807BEFu);
    MemImg_Release(&image);
    BaseImage_Release(&source);
}

TEST_F(MemImgTest, LoadsPalettesAndCountsUsedEntries) {
    BaseImage source{};
    PixelFormat_SetPalette8(&source.format);
    // Entries are stored blue, green, red, spare, so entry 200 is blue 200, green 55, red 100. The
    // spare 0x77 is there to show that it does not reach the loaded palette.
    for (int i = 0; i < 256; ++i) source.format.palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0x77};
    source.width = 4;
    source.height = 1;
    source.pitch = 4;
    uint8_t indices[4] = {9, 200, 9, 3};
    // The pixels point at a local array, so this source is not passed to BaseImage_Release.
    source.pixels = indices;

    for (int kind : {1, 0}) {
        SCOPED_TRACE(kind);
        MEMIMG image{};
        // In a palette picture the transparent colour is an index: 9 here, not a colour value.
        ASSERT_EQ(MemImg_Create(&image, 4, 1, -1, 9, kind, 1, 0, 1, nullptr), 0);
        ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 4, 1, 0, 0, 0), 0);
        // This is the highest index in use plus one (200 + 1), not the number of different
        // indices, which is three.
        EXPECT_EQ(image.body->usedPaletteEntries, 201);
        EXPECT_EQ(std::memcmp(image.pixels, indices, 4), 0);
        // Indices 9, 200, 9, 3 against key 9 alternate between transparent and opaque runs of one
        // pixel.
        EXPECT_EQ(RunTable(image, 5), (std::vector<uint8_t>{0x00, 0x40, 0x00, 0x40, 0xC0}));
        uint32_t entry = 0;
        if (kind == 1) {
            std::memcpy(&entry, image.body->palette + 200 * 4, 4);
            EXPECT_EQ(entry, 0x006437C8u);  // red 100, green 55, blue 200; the spare byte is dropped
        } else {
            std::memcpy(&entry, image.body->palette + 200 * 2, 2);
            // Two-byte entries, so index 200 lies at byte 400. The fields are 12, 13 and 25,
            // packed as 0x61B9.
            EXPECT_EQ(entry, (100u >> 3) << 11 | (55u >> 2) << 5 | 200u >> 3);
        }
        EXPECT_EQ(std::memcmp(image.body->palette, image.body->paletteCopy, kind == 1 ? 1024 : 512), 0);
        MemImg_Release(&image);
    }
}

TEST_F(MemImgTest, LoadRefusesRectanglesOutsideEitherPicture) {
    BaseImage source = Picture32(4, 4, std::vector<uint32_t>(16, 0), false);
    MEMIMG image{};
    ASSERT_EQ(MemImg_Create(&image, 4, 4, -1, 0, 1, 0, 0, 1, nullptr), 0);
    // Source x 1 plus width 4 passes the source's edge. The next call has the same fault on the
    // destination side, with y 1 plus height 4.
    EXPECT_EQ(MemImg_LoadFromBaseImage(&source, nullptr, &image, 1, 0, 4, 4, 0, 0, 0), -1);
    EXPECT_EQ(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 4, 4, 0, 1, 0), -1);
    EXPECT_EQ(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 0, 4, 0, 0, 0), -1);
    // The second argument is a separate alpha picture, and it too must cover the rectangle; 2 x 2
    // is too small for 4 x 4.
    BaseImage small = Picture32(2, 2, std::vector<uint32_t>(4, 0), true);
    EXPECT_EQ(MemImg_LoadFromBaseImage(&source, &small, &image, 0, 0, 4, 4, 0, 0, 0), -1);
    MemImg_Release(&image);
    EXPECT_EQ(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, 4, 4, 0, 0, 0), -1);  // released view
    BaseImage_Release(&small);
    BaseImage_Release(&source);
}

TEST_F(MemImgTest, CopyRectConvertsAndUsesThePicturesOwnPalette) {
    BaseImage source = Picture32(2, 1, {0x00FF0000, 0x0000FF00}, false);
    MEMIMG color{}, sixteen{};
    ASSERT_EQ(MemImg_Create(&color, 2, 1, -1, 0, 1, 0, 0, 1, nullptr), 0);
    ASSERT_EQ(MemImg_Create(&sixteen, 4, 2, -1, 0, 0, 0, 0, 1, nullptr), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &color, 0, 0, 2, 1, 0, 0, 0), 0);
    ASSERT_GE(MemImg_LoadFromBaseImage(&source, nullptr, &sixteen, 0, 0, 2, 1, 0, 0, 0), 0);
    sixteen.body->runTableValid = 1;  // as if it had been loaded whole

    // A null rectangle means the whole source. Its 2 x 1 pixels end exactly at the corner of the 4
    // x 2 destination, the last position that fits.
    EXPECT_GE(MemImg_CopyRect(&sixteen, &color, nullptr, 2, 1), 0);
    uint16_t out[2];
    // Byte 4 of the second row is x 2 at 2 bytes a pixel, and the 4 bytes read are both copied
    // pixels.
    std::memcpy(out, sixteen.pixels + sixteen.body->pitch + 4, 4);
    EXPECT_EQ(out[0], 0xF800);
    EXPECT_EQ(out[1], 0x07E0);
    EXPECT_EQ(sixteen.body->runTableValid, 0);  // its pixels changed

    const win::RECT outside{1, 0, 3, 1};
    // CopyRect refuses a rectangle that leaves the source (right edge 3, width 2) or the
    // destination (3 + 2 over 4) rather than clipping it, unlike FillRect.
    EXPECT_EQ(MemImg_CopyRect(&sixteen, &color, &outside, 0, 0), -1);
    EXPECT_EQ(MemImg_CopyRect(&sixteen, &color, nullptr, 3, 0), -1);

    // A palette picture's colours live in its body, not in the shared descriptor.
    MEMIMG palette{};
    ASSERT_EQ(MemImg_Create(&palette, 2, 1, -1, 0, 1, 1, 0, 0, nullptr), 0);
    const uint32_t entries[2] = {0x00112233, 0x00445566};
    std::memcpy(palette.body->palette, entries, 8);
    // The indices are in reverse order, so the colours come out swapped only if each one is looked
    // up in the body's palette.
    palette.pixels[0] = 1;
    palette.pixels[1] = 0;
    EXPECT_GE(MemImg_CopyRect(&color, &palette, nullptr, 0, 0), 0);
    EXPECT_EQ(Pixel32(color, 0, 0) & 0xFFFFFF, 0x445566u);
    EXPECT_EQ(Pixel32(color, 1, 0) & 0xFFFFFF, 0x112233u);

    MemImg_Release(&palette);
    MemImg_Release(&sixteen);
    MemImg_Release(&color);
    BaseImage_Release(&source);
}

// A rectangle copied within one picture (a scroll) lands as the pixels stood before the copy, in
// every direction and also between two views of the same picture.
TEST_F(MemImgTest, CopyRectWithinOnePictureCopiesThePixelsAsTheyWere) {
    struct Case {
        int fromX, fromY, toX, toY;
    };
    // The 6 x 5 rectangle overlaps its target in every case. Copying forwards would overwrite
    // unread pixels when moving right or down, and copying backwards when moving left or up.
    const Case cases[] = {{0, 0, 1, 1}, {1, 1, 0, 0}, {0, 0, 2, 0}, {2, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromX << "," << c.fromY << " -> " << c.toX << "," << c.toY);
        MEMIMG image{}, view{};
        ASSERT_EQ(MemImg_Create(&image, 8, 6, -1, 0, 1, 0, 0, 0, nullptr), 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) {
                // With x below 16 each value is unique and tells which pixel it came from.
                const uint32_t value = uint32_t(y * 16 + x);
                std::memcpy(image.pixels + y * image.body->pitch + x * 4, &value, 4);
            }
        // The copy goes through two different views, so the overlap shows only in the shared
        // pixels, not in the view pointers.
        ASSERT_EQ(MemImg_MakeSubView(&view, &image, 0, 0, 8, 6), 0);
        const win::RECT from{c.fromX, c.fromY, c.fromX + 6, c.fromY + 5};
        ASSERT_GE(MemImg_CopyRect(&view, &image, &from, c.toX, c.toY), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(Pixel32(image, c.toX + x, c.toY + y), uint32_t((c.fromY + y) * 16 + c.fromX + x)) << x << "," << y;
        MemImg_Release(&view);
        MemImg_Release(&image);
    }
}

TEST_F(MemImgTest, FillRectClipsAndStoresRawValues) {
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        MEMIMG image{};
        ASSERT_EQ(MemImg_Create(&image, 6, 4, -1, 0, kind, 0, 0, 1, nullptr), 0);
        const int bytes = image.body->format->bytesPerPixel;
        std::memset(image.pixels, 0, image.body->pitch * 4);
        // Set by hand, so that the fill has a valid table to invalidate.
        image.body->runTableValid = 1;
        // Clipping to the 6 x 4 picture leaves x 4 and 5 in rows 0 and 1, as right and bottom are
        // exclusive.
        const win::RECT rect{4, -3, 100, 2};
        MemImg_FillRect(&image, &rect, 0xA1B2C3D4);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                uint32_t v = 0;
                std::memcpy(&v, image.pixels + y * image.body->pitch + x * bytes, bytes);
                // The value is stored without conversion, cut to the pixel size: 0xC3D4 in 2
                // bytes, 0xD4 in 1. Four bytes need their own branch because shifting a 32-bit
                // value by 32 is undefined.
                const uint32_t want = x >= 4 && y < 2 ? 0xA1B2C3D4u & (bytes == 4 ? 0xFFFFFFFFu : (1u << bytes * 8) - 1) : 0;
                EXPECT_EQ(v, want) << x << "," << y;
            }
        }
        EXPECT_EQ(image.body->runTableValid, 0);
        MemImg_FillRect(&image, nullptr, 0);
        for (int y = 0; y < 4; ++y)
            for (int i = 0; i < 6 * bytes; ++i) EXPECT_EQ(image.pixels[y * image.body->pitch + i], 0);
        MemImg_Release(&image);
    }
}

TEST(MemImgDrawStateTest, ArithmeticTables) {
    ASSERT_EQ(MemImg_InitializeTables(), 0);
    const SOFT_DRAW_STATE& s = g_SoftDrawState;
    // Row p holds p x d / 255 for d from -255 to 255, and SoftDiffRow points at d = 0 so negative
    // indices work. Here -128 / 255 truncates to 0.
    EXPECT_EQ(SoftDiffRow(128)[-1], 0);
    EXPECT_EQ(SoftDiffRow(255)[-255], -255);
    EXPECT_EQ(SoftDiffRow(255)[255], 255);
    EXPECT_EQ(SoftDiffRow(100)[-200], -78);  // -78.4 truncates toward zero
    // The same row addressed without the helper: column 255 is d = 0.
    EXPECT_EQ(s.diff[100][255 + 200], 78);
    EXPECT_EQ(s.mul[255][255], 255);
    EXPECT_EQ(s.mul[128][255], 128);
    // 254 x 254 / 255 is just above 253, and the fraction is dropped.
    EXPECT_EQ(s.mul[254][254], 253);
    for (int p = 0; p < 256; ++p) EXPECT_EQ(SoftDiffRow(p)[0], 0);
    for (int r = 0; r < 64; ++r) {
        for (int j = 0; j < 64; ++j) {
            // The first index is the weight of the second out of 63, so 63 returns r and 0 returns
            // j.
            EXPECT_EQ(s.blend6[63][r][j], r);
            EXPECT_EQ(s.blend6[0][r][j], j);
        }
    }
    EXPECT_EQ(s.blend6[32][63][0], 32);
    // Weight 1 leaves 62 parts of 63 for the last index.
    EXPECT_EQ(s.blend6[1][0][63], 62);
}

TEST(MemImgDrawStateTest, BlendImageBorderTable) {
    // With parameter 0 the whole table is 255, whatever the range.
    MemImg_SetBlendImageBorder(0, 37);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g_SoftDrawState.threshold[i], 255) << i;
    MemImg_SetBlendImageBorder(255, 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g_SoftDrawState.threshold[i], i == 255 ? 1 : 0) << i;
    // At full range and parameter 128 each entry equals its index.
    MemImg_SetBlendImageBorder(128, 255);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(g_SoftDrawState.threshold[i], i) << i;
    MemImg_SetBlendImageBorder(128, -1);  // out of range: brought to range 0 instead of dividing by zero
    EXPECT_EQ(g_SoftDrawState.threshold[200], 255);
}

TEST(MemImgDrawStateTest, SettersStoreWhatTheyAreGiven) {
    const win::RECT area{1, 2, 30, 40};
    MemImg_SetDrawArea(&area);
    // 300 lies above the usual 255 and is stored unclamped, so any limit has to be applied
    // elsewhere.
    MemImg_SetBlendMode(BLENDING_MODULATE_ALPHA, 300);
    MemImg_SetBrightColor(0x00FF8000);
    EXPECT_EQ(std::memcmp(&g_SoftDrawState.drawArea, &area, sizeof area), 0);
    EXPECT_EQ(g_SoftDrawState.blendMode, 11u);
    EXPECT_EQ(g_SoftDrawState.blendParameter, 300);
    EXPECT_EQ(g_SoftDrawState.brightColor, 0x00FF8000u);
}
