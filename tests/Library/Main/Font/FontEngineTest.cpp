// Text on the started engine's software renderer: the game's font on the 640 x 480 back screen,
// the built-in font when no system font can be made, and the on-screen log console. Set
// KOVRA_FONT_SCREENSHOT to a file name to keep the back screen as a PPM picture for a look.
#include "Main/Font/FontText.h"

#include "Main/Base/Base.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Log/LogConsole.h"
#include "Support/FakeGdiFont.h"
#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace Kovra;

namespace {

// Draws text through the engine's public calls and judges the result by reading pixels back. The
// fixture directs drawing to the back screen and clears it to black, so a non-black pixel counts
// as ink, and Ink boxes and counts it in an area. The first two tests need one exact font file and
// skip without it; the console test works on global log state that it puts back at the end.
// BuiltInFontTest reuses the fixture with system font creation made to fail.
constexpr char kUmeUiGothic[] = "/usr/share/fonts/truetype/horai-umefont/ume-ugo4.ttf";  // fonts-horai-umefont 670-5
constexpr uintmax_t kUmeUiGothicSize = 4202348;

// Right and bottom lie one past the last ink pixel. Without ink the count is 0 and the edges keep
// their start values, so check the count before using them.
struct InkBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};

class FontEngineTest : public kovra_test::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        SelectDrawTarget(-2);
        Clear();
    }
    MEMIMG& Screen() { return g_Graphics.backScreen; }
    // Reads a 32-bit pixel and drops its top byte, so colours compare as plain RGB. The pitch is
    // in bytes, hence the cast after the row is added.
    uint32_t Pixel(int x, int y) {
        return reinterpret_cast<const uint32_t*>(Screen().pixels + y * Screen().body->pitch)[x] & 0xFFFFFF;
    }
    void Clear() {
        win::RECT all{0, 0, Screen().width, Screen().height};
        MemImg_FillRect(&Screen(), &all, 0);
    }
    // The area is not clipped, so it must lie within the screen. A single pixel at (5, 7) gives
    // left 5, top 7, right 6, bottom 8.
    InkBox Ink(win::RECT area) {
        InkBox box;
        for (int y = area.top; y < area.bottom; y++)
            for (int x = area.left; x < area.right; x++) {
                if (!Pixel(x, y)) continue;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x + 1);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y + 1);
                box.count++;
            }
        return box;
    }
    // Does nothing when the variable is unset or the file cannot be opened, so a test's result
    // never depends on it.
    void KeepScreenshot() {
        const char* path = std::getenv("KOVRA_FONT_SCREENSHOT");
        if (!path) return;
        FILE* out = std::fopen(path, "wb");
        if (!out) return;
        std::fprintf(out, "P6 %d %d 255\n", Screen().width, Screen().height);
        for (int y = 0; y < Screen().height; y++)
            for (int x = 0; x < Screen().width; x++) {
                uint32_t p = Pixel(x, y);
                unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                        static_cast<unsigned char>(p)};
                std::fwrite(rgb, 1, 3, out);
            }
        std::fclose(out);
    }
};

TEST_F(FontEngineTest, TheGameFontDrawsItsCounterAndJapaneseText) {
    std::error_code error;
    // With an error code, file_size returns the largest uintmax_t for a missing file, so absence
    // and a different size both lead to the skip. The metrics checked below belong to this exact
    // file.
    if (std::filesystem::file_size(kUmeUiGothic, error) != kUmeUiGothicSize)
        GTEST_SKIP() << "fonts-horai-umefont 670-5 is not installed";
    HANDLE_ID font = CreateFontToHandle("MS UI Gothic", 13, 1, 34, -1, -1, 0, -1);
    ASSERT_NE(font, -1);
    FONTHANDLE_ENTRY* entry = Font_Handle_GetEntry(font);
    EXPECT_EQ(entry->cellWidth, 24);
    EXPECT_EQ(entry->cellHeight, 14);
    EXPECT_EQ(entry->leadingExtra, 0);
    // The same count that the cache sizing gives a software cache with cells 24 pixels wide.
    EXPECT_EQ(entry->cellCount, 568);
    EXPECT_EQ(entry->textureCache, 0);
    uint32_t white = MakeScreenColor(255, 255, 255);
    ASSERT_EQ(DrawFormattedTextWithFont(149, 264, white, font, "%03d", 42), 0);
    int width = Font_Text_WidthFirstN(u"042", -1, font, 0);
    EXPECT_GT(width, 15);
    // The whole screen is scanned, so ink astray anywhere would widen the box and fail the bounds
    // below.
    InkBox box = Ink({0, 0, 640, 480});
    ASSERT_GT(box.count, 20);
    EXPECT_GE(box.left, 149);
    EXPECT_LE(box.right, 149 + width + 1);
    EXPECT_GE(box.top, 264);
    EXPECT_LE(box.bottom, 264 + entry->cellHeight);
    // Grey levels: the 8 x 8 supersampling leaves partly covered pixels.
    bool grey = false;
    for (int y = box.top; y < box.bottom && !grey; y++)
        for (int x = box.left; x < box.right && !grey; x++) grey = Pixel(x, y) != 0 && Pixel(x, y) != 0xFFFFFF;
    EXPECT_TRUE(grey);
    // Kana and kanji come from the Japanese face.
    EXPECT_EQ(Font_Text_Draw(20, 40, u"地下迷宮へようこそ　階段を探せ", white, font, 0, 0), 0);
    EXPECT_GT(Ink({20, 40, 640, 60}).count, 200);
    // Handle -2 stands for the default font, so this line does not use the font made above.
    EXPECT_EQ(Font_Text_Draw(20, 80, u"The labyrinth awaits", MakeScreenColor(255, 200, 80), -2, 0, 0), 0);
    KeepScreenshot();
    Handle_Entry_Delete(font);
}

TEST_F(FontEngineTest, UnderAHardwareRendererTextIsUploadedIntoItsCacheAndBlitFromIt) {
    std::error_code error;
    if (std::filesystem::file_size(kUmeUiGothic, error) != kUmeUiGothicSize)
        GTEST_SKIP() << "fonts-horai-umefont 670-5 is not installed";
    GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
    backend.Device_IsReady = [] { return 1; };
    // The renderer has to be set before the font is made, because the kind of glyph cache is
    // chosen when the font is set up.
    test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
    HANDLE_ID font = CreateFontToHandle("MS UI Gothic", 13, 1, 34, -1, -1, 0, -1);
    ASSERT_NE(font, -1);
    EXPECT_EQ(Font_Handle_GetEntry(font)->textureCache, 1);
    // Drops the calls recorded while the font was made, leaving only those of the draw.
    kovra_test::RecordedCalls().clear();
    ASSERT_EQ(Font_Text_Draw(20, 40, u"Ab", MakeScreenColor(255, 255, 255), font, 0, 0), 0);
    std::vector<std::string> names;
    for (const kovra_test::DeviceCall& call : kovra_test::RecordedCalls()) names.push_back(call.name);
    // Each new glyph's cell goes into the cache texture before the glyph is drawn from it.
    const auto transfer = std::find(names.begin(), names.end(), "Device_TransferImage");
    const auto draw = std::find(names.begin(), names.end(), "Device_DrawImage");
    ASSERT_NE(transfer, names.end());
    ASSERT_NE(draw, names.end());
    EXPECT_LT(transfer - names.begin(), draw - names.begin());
    // One blit for each of the two characters.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Device_DrawImage"), 2);
    Handle_Entry_Delete(font);
}

TEST_F(FontEngineTest, TheConsoleShowsPrintedLinesOverThePicture) {
    if (!LogWin_Console_CanDraw()) test::LogConsole_ForceCanDraw(1);
    // The percent sign inside the argument must come out unchanged: the finished text is not
    // formatted a second time.
    EXPECT_EQ(PrintOnScreenLog("file not found : %s\n", "data/a%b.png"), 0);
    EXPECT_EQ(Log_Console_HasText(), 1);
    EXPECT_EQ(std::u16string(g_LogConsole.lines[0]), u"file not found : data/a%b.png");
    // The tab becomes four spaces and the carriage return leaves nothing. Without a newline this
    // line stays the current one, and the next print continues it.
    PrintOnScreenLog("a?b\tc\r");
    EXPECT_EQ(std::u16string(g_LogConsole.lines[1]), u"ab    c");
    Log_Console_Draw();
    InkBox box = Ink({0, 0, 640, 40});
    EXPECT_GT(box.count, 100);
    EXPECT_LT(box.top, 16);
    // White text with a black edge.
    bool white = false;
    for (int y = 0; y < 16 && !white; y++)
        for (int x = 0; x < 200 && !white; x++) white = Pixel(x, y) == 0xFFFFFF;
    EXPECT_TRUE(white);
    // 100 lines on a 480-pixel screen: the last 29 on lines 0 to 28, line 29 the empty current one.
    for (int i = 0; i < 100; i++) PrintOnScreenLog("line %d\n", i);
    EXPECT_EQ(std::u16string(g_LogConsole.lines[0]), u"line 71");
    EXPECT_EQ(std::u16string(g_LogConsole.lines[28]), u"line 99");
    EXPECT_EQ(g_LogConsole.lines[29][0], 0);
    // A line of 254 units wraps at the 255th; a deleted font is made again.
    std::string longLine(300, 'i');
    PrintOnScreenLog("%s", longLine.c_str());
    EXPECT_LE(Text_Wide_Length(g_LogConsole.lines[28]), 254);
    HANDLE_ID font = g_LogConsole.font;
    Handle_Entry_Delete(font);
    // Deleting the font only marks it for creation; the next print makes the new one.
    EXPECT_EQ(g_LogConsole.fontToCreate, 1);
    PrintOnScreenLog("x");
    EXPECT_GT(g_LogConsole.font, 0);
    Log_Console_Terminate();
    // The forced state is global and would otherwise carry over into later tests.
    test::LogConsole_ForceCanDraw(0);
}

// No system font can be made: the default font is the built-in one, its pictures the characters.
class BuiltInFontTest : public FontEngineTest {
protected:
    // The fake must be in place before the engine starts, so that the default font already meets
    // the failing creation.
    void SetUp() override {
        fake_ = std::make_unique<kovra_test::FakeGdiFont>();
        fake_->failCreate = true;
        FontEngineTest::SetUp();
    }
    // Reverse order: the engine shuts down while the fake still stands in for the system's font
    // calls.
    void TearDown() override {
        FontEngineTest::TearDown();
        fake_.reset();
    }
    std::unique_ptr<kovra_test::FakeGdiFont> fake_;
};

TEST_F(BuiltInFontTest, DrawsAsciiWithItsPictures) {
    EXPECT_EQ(Font_Handle_GetSize(-2), 16);
    FONTHANDLE_ENTRY* font = Font_Handle_GetEntry(-2);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->dataFont, 1);
    // One picture for each ASCII code, 0 to 127, so index 65 below is the letter A.
    EXPECT_EQ(font->imageGlyphCount, 128);
    EXPECT_EQ(g_FontSystem.builtInInUse, 1);
    EXPECT_NE(g_FontSystem.builtInGraphs[65], -1);
    EXPECT_EQ(Font_Text_WidthFirstN(u"AB", -1, -2, 0), 16);
    ASSERT_EQ(DrawTextWithDefaultFont(100, 50, "AB", MakeScreenColor(255, 255, 255), 0), 0);
    // Each character is 8 wide and 16 high, so the two boxes lie side by side from x = 100.
    InkBox a = Ink({100, 50, 108, 66}), b = Ink({108, 50, 116, 66});
    EXPECT_GT(a.count, 10);
    EXPECT_GT(b.count, 10);
    // Equal counts also show that no ink falls outside the two character boxes.
    EXPECT_EQ(Ink({0, 0, 640, 480}).count, a.count + b.count);  // magenta left out
    // The same default font stays while its pictures exist.
    HANDLE_ID handle = Font_Default_PeekHandle();
    Font_Default_Ensure();
    EXPECT_EQ(Font_Default_PeekHandle(), handle);
}

}  // namespace
