/*
 * Checks how pictures arrive in software graphs and how bad input is turned away. The loading
 * tests write small PNG files, load them by name and read the graph's MEMIMG straight from memory,
 * with the colour in the low 24 bits and alpha in the top 8. Failed loads are judged by the result
 * -1, the log text and an unchanged graph count. Two tests go past loading: a transfer that is
 * clipped and a refill of the wrong size.
 */
#include "Main/Graphics/GraphicsLoad.h"

#include "Main/Handle/Handle.h"
#include "Support/GraphicsTestSupport.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

using namespace Kovra;
using kovra_test::Bytes;
using kovra_test::GraphicsTest;
using kovra_test::MakePng;
using kovra_test::SaveBytes;

namespace {

MEMIMG* Picture(HANDLE_ID graph) { return Graphics_Graph_SoftwareImage(Graphics_GetGraphEntry(graph, 0)); }

// Drops the top byte, so colours compare equal whatever alpha the picture carries. Rows are found
// through the pitch, which need not be width * 4.
uint32_t Pixel(const MEMIMG* image, int x, int y) {
    return MemImg_Load32(image->pixels + static_cast<ptrdiff_t>(y) * image->body->pitch + x * 4) & 0xFFFFFF;
}

int GraphCount() { return HandleTypes[HTYPE_GRAPH].count; }

// 3 x 2 RGB: red, green, blue / magenta, black, white.
const Bytes kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 255, 0, 0, 0, 255, 255, 255};
// The same six pixels as kRgb in 0xRRGGBB form, row by row: index 4 is x = 1, y = 1, black.
const uint32_t kRgbPixels[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF, 0x000000, 0xFFFFFF};

}  // namespace

TEST_F(GraphicsTest, APngLoadsIntoAGraphWithItsPixelsAndRunTable) {
    SaveBytes("pic.png", MakePng(3, 2, 8, PNG_COLOR_TYPE_RGB, kRgb));
    ChangeTransparentColor(1, 2, 3);  // in no pixel
    const HANDLE_ID graph = LoadImageAsGraph("pic.png", 0);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    ASSERT_EQ(QueryGraphSize(graph, &w, &h), 0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    const MEMIMG* image = Picture(graph);
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Pixel(image, i % 3, i / 3), kRgbPixels[i]) << i;
    EXPECT_EQ(image->body->runTableValid, 1);
    EXPECT_EQ(ReleaseGraph(graph), 0);
}

TEST_F(GraphicsTest, AnAlphaCompanionGivesThePictureAlpha) {
    SaveBytes("pic.png", MakePng(3, 2, 8, PNG_COLOR_TYPE_RGB, kRgb));
    // The load of pic.png finds this file by itself, by the name with _a before the extension.
    SaveBytes("pic_a.png", MakePng(3, 2, 8, PNG_COLOR_TYPE_RGB,
                                        {0, 0, 0, 80, 80, 80, 255, 255, 255, 255, 255, 255, 255, 255, 255, 10, 10, 10}));
    const HANDLE_ID graph = LoadImageAsGraph("pic.png", 0);
    ASSERT_GE(graph, 0);
    const MEMIMG* image = Picture(graph);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->body->alphaFlag, 1);
    // The companion's red channel is the alpha; the colours are the picture's.
    const uint32_t alphas[6] = {0, 80, 255, 255, 255, 10};
    for (int i = 0; i < 6; ++i) {
        // Read whole and not through Pixel, which would drop the alpha.
        const uint32_t value = MemImg_Load32(image->pixels + (i / 3) * image->body->pitch + (i % 3) * 4);
        EXPECT_EQ(value >> 24, alphas[i]) << i;
        EXPECT_EQ(value & 0xFFFFFF, kRgbPixels[i]) << i;
    }
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, AKeyedLoadKeepsTheKeyColourForTransparentDraws) {
    // Without a load flag the key colour stays in the picture, which gets no alpha: the blits
    // skip it by its value.
    SaveBytes("keyed.png", MakePng(3, 1, 8, PNG_COLOR_TYPE_RGB, {255, 0, 0, 0, 0, 255, 255, 0, 0}));
    // The key goes in before the load, because the picture's body takes it over as
    // transparentColor, checked below.
    ChangeTransparentColor(255, 0, 0);
    const HANDLE_ID graph = LoadImageAsGraph("keyed.png", 0);
    ASSERT_GE(graph, 0);
    const MEMIMG* image = Picture(graph);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->body->alphaFlag, 0);
    const uint32_t expected[3] = {0xFF0000, 0x0000FF, 0xFF0000};
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(image, x, 0), expected[x]) << x;
    EXPECT_EQ(image->body->transparentColor & 0xFFFFFF, 0xFF0000u);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, MissingAndBrokenFilesLeaveNoGraph) {
    const int before = GraphCount();
    // The message is checked from its very start below, so earlier output has to go.
    log().clear();
    EXPECT_EQ(LoadImageAsGraph("nothere.png", 0), -1);
    // The full path, in the engine's drive-letter form.
    const std::string line = log().utf8();
    // rfind with position 0 can match at the start alone, so a result of 0 means the log begins
    // with this text.
    EXPECT_EQ(line.rfind("画像ファイル ", 0), 0u) << line;
    EXPECT_NE(line.find(":\\"), std::string::npos) << line;
    EXPECT_NE(line.find("\\nothere.png がありません"), std::string::npos) << line;
    EXPECT_EQ(GraphCount(), before);

    Bytes png = MakePng(3, 2, 8, PNG_COLOR_TYPE_RGB, kRgb);
    png.resize(png.size() / 2);  // cut in the middle of its data
    SaveBytes("broken.png", png);
    SaveBytes("text.png", Bytes{'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"broken.png", "text.png"}) {
        log().clear();
        EXPECT_EQ(LoadImageAsGraph(name, 0), -1) << name;
        EXPECT_NE(log().utf8().find("Image File Load Error"), std::string::npos) << name;
        EXPECT_EQ(GraphCount(), before) << name;
    }
    EXPECT_EQ(LoadImageAsGraph(nullptr, 0), -1);

    // A name too long for the stack buffer is converted on the heap.
    std::string longName;
    while (longName.size() < 600) longName += "folder\\";
    // 86 times 7 characters give 602, and the file name brings the path to 613.
    longName += "missing.png";
    log().clear();
    EXPECT_EQ(LoadImageAsGraph(longName.c_str(), 0), -1);
    EXPECT_NE(log().utf8().find("folder\\missing.png がありません"), std::string::npos) << log().utf8();
    EXPECT_EQ(GraphCount(), before);
}

TEST_F(GraphicsTest, TransfersClipToTheGraph) {
    const HANDLE_ID graph = CreateDrawableGraph(100, 100, 0);
    ASSERT_GE(graph, 0);
    BaseImage white{};
    ASSERT_EQ(BaseImage_CreateXRGB8(10, 10, &white), 0);
    BaseImage_FillColor(&white, 255, 255, 255, 255);
    MEMIMG* picture = Picture(graph);
    // Starts from black, so that the white pixels counted below come from the transfer alone.
    MemImg_FillRect(picture, nullptr, 0);
    const win::RECT rect{0, 0, 10, 10};
    EXPECT_EQ(Graphics_TransferBaseImageToGraph(&rect, 95, 95, graph, &white, nullptr, 0, 0, 0, 0), 0);
    int written = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) written += Pixel(picture, x, y) == 0xFFFFFF;
    // 10 x 10 placed at (95, 95) leaves 5 columns and 5 rows inside the 100 x 100 graph, which
    // makes 25 pixels.
    EXPECT_EQ(written, 25);
    EXPECT_EQ(Pixel(picture, 95, 95), 0xFFFFFFu);
    // At x = 100 nothing of the rectangle falls on the graph, which is an error. An empty
    // rectangle, by contrast, counts as success.
    EXPECT_EQ(Graphics_TransferBaseImageToGraph(&rect, 100, 0, graph, &white, nullptr, 0, 0, 0, 0), -1);
    const win::RECT empty{0, 0, 0, 10};
    EXPECT_EQ(Graphics_TransferBaseImageToGraph(&empty, 0, 0, graph, &white, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(Graphics_TransferBaseImageToGraph(&rect, 0, 0, graph + 1, &white, nullptr, 0, 0, 0, 0), -1);
    BaseImage_Release(&white);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, RefillsOfAnotherSizeAreRefusedAndKeepThePixels) {
    SaveBytes("pic.png", MakePng(3, 2, 8, PNG_COLOR_TYPE_RGB, kRgb));
    const HANDLE_ID graph = LoadImageAsGraph("pic.png", 0);
    ASSERT_GE(graph, 0);
    BaseImage other{};
    ASSERT_EQ(BaseImage_CreateXRGB8(4, 2, &other), 0);
    GRAPH_LOAD_SETTINGS load;
    GraphLoadSettings_InitFromState(&load);
    // The graph is 3 x 2 and the image 4 x 2. The refusal has to come before any pixel is written:
    // the top-left one is still the red of the file.
    EXPECT_EQ(Graphics_Graph_SetupFromBaseImages(&load, 1, graph, &other, nullptr, 0), -1);
    EXPECT_EQ(Pixel(Picture(graph), 0, 0), 0xFF0000u);
    BaseImage_Release(&other);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, TheKeyTurnsIntoAlphaWithItsNeighboursColours) {
    // A blue pixel between two key pixels: they take its colour with alpha 0.
    SaveBytes("keyed.png", MakePng(3, 1, 8, PNG_COLOR_TYPE_RGB, {255, 0, 255, 0, 0, 255, 255, 0, 255}));
    ChangeTransparentColor(255, 0, 255);
    g_Graphics.transparentToAlpha = 1;
    const HANDLE_ID graph = LoadImageAsGraph("keyed.png", 0);
    // Reset before the next assertion, which on failure would leave the test with the global flag
    // still set.
    g_Graphics.transparentToAlpha = 0;
    ASSERT_GE(graph, 0);
    const MEMIMG* image = Picture(graph);
    ASSERT_EQ(image->body->alphaFlag, 1);
    for (int x = 0; x < 3; ++x) {
        const uint32_t value = MemImg_Load32(image->pixels + x * 4);
        EXPECT_EQ(value & 0xFFFFFF, 0x0000FFu) << x;
        EXPECT_EQ(value >> 24, x == 1 ? 255u : 0u) << x;
    }
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, APalettePictureKeysOnlyAMatchingIndex) {
    // Indices 0, 1, 2 over red, green, blue.
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    SaveBytes("pal.png", MakePng(3, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2}, false, palette));
    struct Case {
        int r, g, b;
        uint32_t key;
    };
    // A key colour that no entry has keys nothing: index 0 stays drawn.
    for (const Case& c : {Case{255, 0, 255, 0xFFFF}, Case{0, 255, 0, 1}, Case{255, 0, 0, 0}}) {
        // The colour has to be set before the load, which looks it up in the palette and keeps the
        // index. Green is entry 1, so the key becomes 1; magenta matches no entry and gives
        // 0xFFFF, a value no 8-bit index can equal.
        ChangeTransparentColor(c.r, c.g, c.b);
        const HANDLE_ID graph = LoadImageAsGraph("pal.png", 0);
        ASSERT_GE(graph, 0);
        const MEMIMG* image = Picture(graph);
        ASSERT_EQ(image->body->paletteFlag, 1);
        EXPECT_EQ(image->body->transparentColor, c.key) << c.r << "," << c.g << "," << c.b;
        ReleaseGraph(graph);
    }
}
