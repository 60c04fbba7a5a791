// A fixture for font tests: a temporary directory (the log is written), the scripted GDI layer
// (FakeGdiFont) in place, 32-bit colour, and the font system started; all undone afterwards.
#pragma once

#include "Main/Base/Base.h"
#include "Main/Font/FontGraphics.h"
#include "Main/Font/FontHandle.h"
#include "Main/Windows/Window.h"
#include "Support/FakeGdiFont.h"
#include "Support/TempDir.h"

#include <memory>

namespace kovra_test {

class FontTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The font system runs here without the engine's window. An engine shut down by an earlier
        // test in this process leaves its window marked as closing, and fonts are not made while
        // the window closes: start from the state before any start-up.
        savedClosing_ = Kovra::g_Window.closing;
        Kovra::g_Window.closing = 0;
        Kovra::Text_Codes_EnsureDefaults();
        Kovra::test::FontGfx_SetColorBits(32);
        fake_ = std::make_unique<FakeGdiFont>();
        ConfigureFake(*fake_);
        ASSERT_EQ(Kovra::Font_System_Start(), 0);
    }
    void TearDown() override {
        Kovra::Font_System_End();
        Kovra::g_FontSystem = Kovra::FONT_SYSTEM_STATE{};  // default settings of the next test's start
        fake_.reset();
        Kovra::test::FontGfx_SetColorBits(0);
        Kovra::test::FontGfx_SetSoftTarget(nullptr, nullptr, nullptr);
        Kovra::g_Window.closing = savedClosing_;
        TempDirTest::TearDown();
    }
    // Before the font system starts (and makes its default font).
    virtual void ConfigureFake(FakeGdiFont&) {}
    FakeGdiFont& fake() { return *fake_; }
    // A synchronous font through the engine's creation path.
    Kovra::HANDLE_ID MakeFont(const char16_t* name, int size, int thickness, int type, int charSet, int edge,
                              int italic) {
        Kovra::FONT_CREATE_PARAMS params{};
        return Kovra::Font_Handle_Create(&params, name, size, thickness, type, charSet, edge, italic, -1, 0);
    }

private:
    std::unique_ptr<FakeGdiFont> fake_;
    int savedClosing_ = 0;
};

}  // namespace kovra_test
