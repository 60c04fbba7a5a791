/*
 * Checks the restore pass, Graphics_ReloadAllGraphs, and the loads that give it something to work
 * from. The restore tests fill graphs from files, memory, bitmaps or images, wipe the pixels by
 * hand, run the pass and compare. What comes back depends on the restore data in the graph's
 * entry, which leads back to a file or holds its own copy; a graph without it stays black.
 * Gradient pictures give away the source position of a pixel, so a cell cut or mirrored at the
 * wrong place shows. The remaining tests cover DIB loads, the shared white graph and divided
 * loads.
 */
#include "Main/Graphics/GraphicsLoad.h"

#include "Main/Handle/Handle.h"
#include "Support/GraphicsTestSupport.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Kovra;
using kovra_test::Bytes;
using kovra_test::GraphicsTest;
using kovra_test::MakePng;
using kovra_test::SaveBytes;

namespace {

uint32_t Pixel(HANDLE_ID graph, int x, int y) { return kovra_test::GraphPixel32(graph, x, y) & 0xFFFFFF; }

// Blanks the picture in memory and leaves the entry and its restore data alone, as if just the
// pixels had been lost.
void Wipe(HANDLE_ID graph) { MemImg_FillRect(&Graphics_GetGraphEntry(graph, 0)->image->picture, nullptr, 0); }

// W x H RGB whose pixel (x, y) is (2x, 2y, 16 * cell), cells of 32 x 32 counted across.
Bytes Gradient(int width, int height) {
    Bytes raw;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // 2 * x reaches 254 at x = 127, so pictures have to stay within 128 x 128. Larger ones
            // would wrap here but not in GradientPixel.
            raw.push_back(static_cast<uint8_t>(2 * x));
            raw.push_back(static_cast<uint8_t>(2 * y));
            raw.push_back(static_cast<uint8_t>(16 * (x / 32 + 4 * (y / 32))));
        }
    return raw;
}
// The formula of Gradient as one 0xRRGGBB value. For (67, 36) the cell is 67 / 32 + 4 * (36 / 32)
// = 6, which gives 0x864860.
uint32_t GradientPixel(int x, int y) {
    return static_cast<uint32_t>(2 * x) << 16 | static_cast<uint32_t>(2 * y) << 8 |
           static_cast<uint32_t>(16 * (x / 32 + 4 * (y / 32)));
}

// Counts the opens of files whose name ends in `g_watched`, over the active file table.
FILE_ACCESS_TABLE g_inner;
std::u16string g_watched;
int g_opens;
// Passes the call on to the saved table's Open, so files load as before while they are counted.
FileAccessHandle CountingOpen(const char16_t* path, int useCache, int reserved, int async) {
    const std::u16string name(path);
    // The lengths are compared first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix.
    if (name.size() >= g_watched.size() && name.compare(name.size() - g_watched.size(), g_watched.size(), g_watched) == 0)
        ++g_opens;
    return g_inner.Open(path, useCache, reserved, async);
}
void WatchOpens(const char16_t* suffix) {
    // Saved first, since CountingOpen forwards to it. Watching again with the counter still
    // installed would store CountingOpen as its own target and recurse without end.
    g_inner = *File_Access_GetTable();
    FILE_ACCESS_TABLE table = g_inner;
    table.Open = CountingOpen;
    g_watched = suffix;
    g_opens = 0;
    File_Access_SetTable(&table);
}

// Loads 12 cells of 32 x 32, 4 across and 3 down, and so asks for a picture of 128 x 96. With
// refill set, cells must already hold the graphs to fill; otherwise the new handles are written
// there.
int LoadCells(const char16_t* name, HANDLE_ID* cells, int refill = 0, int mirror = 0) {
    GRAPH_LOAD_REQUEST request;
    Graphics_LoadRequest_Init(&request);
    request.fileName = name;
    request.count = 12;
    request.countX = 4;
    request.countY = 3;
    request.cellWidth = request.cellHeight = 32;
    request.handles = cells;
    request.refill = refill;
    request.mirror = mirror;
    return Graphics_LoadDividedGraphs_Run(&request, 0, 0);
}

}  // namespace

TEST_F(GraphicsTest, TheRestorePassDecodesEachSourceOnceAndMirrorsAgain) {
    SaveBytes("pic.png", MakePng(64, 32, 8, PNG_COLOR_TYPE_RGB, Gradient(64, 32)));
    SaveBytes("cells.png", MakePng(128, 96, 8, PNG_COLOR_TYPE_RGB, Gradient(128, 96)));
    const HANDLE_ID first = LoadImageAsGraph("pic.png", 0);
    const HANDLE_ID second = LoadImageAsGraph("pic.png", 0);
    HANDLE_ID cells[12];
    ASSERT_EQ(LoadCells(u"cells.png", cells), 0);
    // Mirroring is part of the load, so the pass has to repeat it: the plain decode would put the
    // columns the wrong way round.
    const HANDLE_ID mirrored = Graphics_LoadGraph_FromWidePath(u"pic.png", 1, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(mirrored, 0);
    // The cells share one record; graphs loaded apart each have their own.
    const GRAPH_RESTORE_DATA* shared = Graphics_GetGraphEntry(cells[0], 0)->restoreData;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->referenceCount, 12);
    for (HANDLE_ID cell : cells) EXPECT_EQ(Graphics_GetGraphEntry(cell, 0)->restoreData, shared);
    EXPECT_NE(Graphics_GetGraphEntry(first, 0)->restoreData, Graphics_GetGraphEntry(second, 0)->restoreData);

    // One of the twelve cells is wiped, but the loop below checks them all, so the pass must leave
    // the others intact too.
    for (HANDLE_ID graph : {first, second, cells[0], mirrored}) Wipe(graph);
    // Installed after the loads, so that just the opens made by the pass are counted. The leading
    // backslash keeps out longer names that merely end in pic.png.
    WatchOpens(u"\\pic.png");
    log().clear();
    Graphics_ReloadAllGraphs();
    File_Access_SetTable(nullptr);
    // The two plain loads share one decode; the mirrored one needs its own.
    EXPECT_EQ(g_opens, 2);
    const std::string text = log().utf8();
    EXPECT_NE(text.find("グラフィックを復帰します"), std::string::npos) << text;
    EXPECT_NE(text.find("グラフィックの復帰が完了しました"), std::string::npos) << text;
    // Cell 7 is column 3 of row 1, so its pixel (5, 7) is picture pixel (101, 39).
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Pixel(cells[i], 5, 7), GradientPixel(i % 4 * 32 + 5, i / 4 * 32 + 7)) << i;
    for (HANDLE_ID graph : {first, second}) EXPECT_EQ(Pixel(graph, 40, 9), GradientPixel(40, 9));
    // Across a width of 64, column 40 shows source column 63 - 40 = 23.
    EXPECT_EQ(Pixel(mirrored, 40, 9), GradientPixel(63 - 40, 9));
    for (HANDLE_ID graph : {first, second, mirrored}) ReleaseGraph(graph);
    for (HANDLE_ID cell : cells) ReleaseGraph(cell);
}

TEST_F(GraphicsTest, TheRestorePassUsesItsOwnCopiesAndSkipsWhatCannotBeReloaded) {
    // Image data in memory is copied into the record: the caller's buffer may change.
    Bytes png = MakePng(64, 32, 8, PNG_COLOR_TYPE_RGB, Gradient(64, 32));
    GRAPH_LOAD_REQUEST request;
    Graphics_LoadRequest_Init(&request);
    request.imageData = png.data();
    request.imageSize = static_cast<int>(png.size());
    const HANDLE_ID fromMemory = Graphics_LoadGraph_Run(&request, 0, 0);
    ASSERT_GE(fromMemory, 0);
    // With the caller's buffer zeroed, the picture can come back from the record's copy alone.
    std::fill(png.begin(), png.end(), 0);
    // Images are copied, pixels too.
    BaseImage image{};
    ASSERT_EQ(BaseImage_CreateXRGB8(8, 8, &image), 0);
    BaseImage_FillColor(&image, 10, 20, 30, 255);
    const HANDLE_ID fromImage = CreateDrawableGraph(4, 4, 0);
    // The 4 x 4 graph takes the part of the 8 x 8 image that starts at (2, 3). The image is one
    // flat colour, so the offset does not show in the check below.
    ASSERT_EQ(Graphics_BuildGraphFromBitmaps(nullptr, nullptr, nullptr, 0, &image, nullptr, 2, 3, fromImage), 0);
    BaseImage_FillColor(&image, 0, 0, 0, 255);
    // Without restore data.
    BaseImage_FillColor(&image, 1, 2, 3, 255);
    const HANDLE_ID unrecorded = Graphics_CreateGraphFromBaseImages(&image, nullptr, 0);
    ASSERT_GE(unrecorded, 0);
    EXPECT_EQ(Graphics_GetGraphEntry(unrecorded, 0)->restoreData, nullptr);
    // A file that is gone by then.
    SaveBytes("gone.png", MakePng(4, 4, 8, PNG_COLOR_TYPE_RGB, Gradient(4, 4)));
    const HANDLE_ID gone = LoadImageAsGraph("gone.png", 0);
    ASSERT_GE(gone, 0);
    // The load is done by now, so it is the pass that meets the missing file. It logs the error
    // and leaves the graph black.
    std::remove("gone.png");

    for (HANDLE_ID graph : {fromMemory, fromImage, unrecorded, gone}) Wipe(graph);
    log().clear();
    Graphics_ReloadAllGraphs();
    EXPECT_EQ(Pixel(fromMemory, 40, 9), GradientPixel(40, 9));
    // 10, 20, 30 in hex: the colour at the time of the build, not one painted later.
    EXPECT_EQ(Pixel(fromImage, 0, 0), 0x0A141Eu);
    EXPECT_EQ(Pixel(unrecorded, 0, 0), 0u);
    EXPECT_EQ(Pixel(gone, 1, 1), 0u);
    const std::string text = log().utf8();
    EXPECT_NE(text.find("Image File Load Error : "), std::string::npos) << text;
    EXPECT_NE(text.find("gone.png"), std::string::npos) << text;
    BaseImage_Release(&image);
    for (HANDLE_ID graph : {fromMemory, fromImage, unrecorded, gone}) ReleaseGraph(graph);
}

TEST_F(GraphicsTest, BitmapsRefillAGraphFromAnOffsetAndAreRecorded) {
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 8;
    // A negative height makes the DIB top-down, so pixels[i] is column i % 8 of row i / 8. At 32
    // bits a pixel the rows need no padding.
    info.bmiHeader.biHeight = -6;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    win::HBITMAP bitmap = win::CreateDIBSection(nullptr, &info, win::DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    auto* pixels = static_cast<uint32_t*>(bits);
    // The last index, 47, puts 47 * 3 = 141 in the low byte, so no channel carries into the next.
    for (int i = 0; i < 48; ++i) pixels[i] = static_cast<uint32_t>(i) * 0x010203;
    PIXEL_FORMAT format;
    PixelFormat_SetXRGB8(&format);
    const HANDLE_ID graph = CreateDrawableGraph(3, 2, 0);
    ASSERT_EQ(Graphics_BuildGraphFromBitmaps(&format, bitmap, nullptr, 1, nullptr, nullptr, 4, 3, graph), 0);
    // The graph's (0, 0) is bitmap pixel (4, 3), index 3 * 8 + 4 = 28.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(graph, x, y), static_cast<uint32_t>((3 + y) * 8 + 4 + x) * 0x010203);
    // The record holds its own copy of the bitmap's pixels.
    win::DeleteObject(bitmap);
    // Deleting the bitmap freed its bits as well, so pixels must not be read from here on.
    Wipe(graph);
    Graphics_ReloadAllGraphs();
    EXPECT_EQ(Pixel(graph, 2, 1), static_cast<uint32_t>(4 * 8 + 6) * 0x010203);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, ADibLoadsIntoANewGraph) {
    // A bottom-up 24-bit DIB of 2 x 2 with rows padded to 8 bytes.
    win::BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    // Bytes run blue, green, red, and the bottom row comes first. 7, 8, 9 therefore starts the top
    // row and makes (0, 0) 0x090807.
    const uint8_t bits[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    GRAPH_LOAD_REQUEST request;
    Graphics_LoadRequest_Init(&request);
    request.dibInfo = &info;
    request.dibPixels = bits;
    const HANDLE_ID graph = Graphics_LoadGraph_Run(&request, 0, 0);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(Pixel(graph, 0, 0), 0x090807u);
    EXPECT_EQ(Pixel(graph, 1, 1), 0x060504u);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, TheWhiteGraphIsMadeOnceUntilItIsDeleted) {
    const HANDLE_ID white = Graphics_GetWhiteGraph();
    ASSERT_GT(white, 0);
    EXPECT_EQ(Graphics_GetWhiteGraph(), white);
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(white, 0);
    EXPECT_EQ(entry->internal, 1);
    EXPECT_EQ(entry->width, 8);
    EXPECT_EQ(entry->height, 8);
    // 16-bit picture with alpha: RGB565 in the low word, alpha in bits 16-23.
    const MEMIMG* image = kovra_test::GraphPicture(white);
    ASSERT_EQ(image->body->alphaFlag, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(MemImg_Load32(image->pixels + y * image->body->pitch + x * 4) & 0xFFFFFF, 0xFFFFFFu) << x << y;
    ReleaseGraph(white);
    // Deleting the graph has to clear the stored id as well, or the next request would hand out a
    // dead handle.
    EXPECT_EQ(g_Graphics.whiteGraph, -1);
    const HANDLE_ID again = Graphics_GetWhiteGraph();
    EXPECT_GT(again, 0);
    EXPECT_NE(again, white);
}

TEST_F(GraphicsTest, ADividedLoadCutsCellsMirrorsAndRefillsOnlyWithEnoughPicture) {
    SaveBytes("cells.png", MakePng(128, 96, 8, PNG_COLOR_TYPE_RGB, Gradient(128, 96)));
    const int before = HandleTypes[HTYPE_GRAPH].count;
    HANDLE_ID cells[12];
    ASSERT_EQ(LoadCells(u"cells.png", cells), 0);
    // Twelve cells and no base graph left.
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before + 12);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(cells[11], &w, &h), 0);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(Pixel(cells[6], 3, 4), GradientPixel(2 * 32 + 3, 32 + 4));

    HANDLE_ID mirrored[12];
    ASSERT_EQ(LoadCells(u"cells.png", mirrored, 0, 1), 0);
    // The first cell is the mirrored picture's top-right one: each cell keeps its place in the
    // order and is mirrored itself.
    EXPECT_EQ(Pixel(mirrored[0], 0, 5), GradientPixel(31, 5));
    EXPECT_EQ(Pixel(mirrored[0], 31, 5), GradientPixel(0, 5));
    // Cell 5 covers source columns 32 to 63 from row 32 on, so its mirrored left edge is column
    // 63.
    EXPECT_EQ(Pixel(mirrored[5], 0, 0), GradientPixel(63, 32));

    // A picture one pixel too narrow is refused and the cells keep their pixels; one of the
    // right size refills every cell at its place.
    Bytes white(128 * 96 * 3, 255);
    SaveBytes("narrow.png", MakePng(127, 96, 8, PNG_COLOR_TYPE_RGB, Bytes(127 * 96 * 3, 255)));
    SaveBytes("white.png", MakePng(128, 96, 8, PNG_COLOR_TYPE_RGB, white));
    EXPECT_EQ(LoadCells(u"narrow.png", cells, 1), -1);
    EXPECT_EQ(Pixel(cells[6], 3, 4), GradientPixel(2 * 32 + 3, 32 + 4));
    // Twelve plain cells and twelve mirrored ones: the refused refill neither added nor deleted a
    // graph.
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before + 24);
    ASSERT_EQ(LoadCells(u"white.png", mirrored, 1, 1), 0);
    EXPECT_EQ(Pixel(mirrored[7], 9, 9), 0xFFFFFFu);
    // Mirroring moves the first cell to the right end of the 128 columns, where it starts at 128 -
    // 32 = 96.
    EXPECT_EQ(Graphics_GetGraphEntry(mirrored[0], 0)->sourceX, 96);

    // A missing file: the line with the full path, and no handle left.
    log().clear();
    HANDLE_ID none[12];
    EXPECT_EQ(LoadCells(u"nothere.png", none), -1);
    EXPECT_NE(log().utf8().find("\\nothere.png のロードに失敗しました"), std::string::npos) << log().utf8();
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, before + 24);
    for (int i = 0; i < 12; ++i) {
        ReleaseGraph(cells[i]);
        ReleaseGraph(mirrored[i]);
    }
}
