// Full screen on a display larger than the screen, on each renderer with its own window and GL:
// the window lies over the display with the display's size as its client area, and a presented
// picture whose corners are marked shows all four corners where the letterbox puts them. Run on
// SDL's offscreen driver and once more on a real X server (GraphicsFullScreenUnderXvfb).
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Gpu/GlBackend.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/User/User.h"

#include "Support/OwnWindowRendererTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;

namespace {

using namespace kovra_test;  // the renderers

constexpr int kScreenW = 640, kScreenH = 480, kMark = 16;
constexpr uint32_t kTopLeft = 0xFF0000, kTopRight = 0x00FF00, kBottomLeft = 0x0000FF, kBottomRight = 0xFFFFFF,
                   kBackground = 0x282828;

class FullScreenTest : public kovra_test::OwnWindowRendererTest {
protected:
    void SetUp() override {
        OwnWindowRendererTest::SetUp();
        StartOnRenderer(0, kScreenW, kScreenH, "KovraFullScreen");
    }
    // The window's pixels (0x00RRGGBB) over the display's size; empty when they cannot be read.
    std::vector<uint32_t> WindowPixels(int width, int height) const {
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        const win::HWND window = Window_GetDrawTargetWindow();
        if (GetParam() == kSoftware) {
            if (!win::test::ReadWindowPixels(window, pixels.data(), width, height)) return {};
            return pixels;
        }
        const bool direct3D11 = GetParam() == kDirect3D11;
        win::gpu::Device* device = direct3D11 ? win::test::Direct3D11_LastDevice() : (g_D3D9.device ? g_D3D9.device->gpu : nullptr);
        if (!device) return {};
        // SDL's offscreen driver keeps a GL window's surface at the size the window was made at:
        // there the picture is the buffer the renderer presents, which the present copies pixel
        // for pixel into a client area of its size.
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        bool bgra = false;
        win::HRESULT read;
        if (driver && std::string(driver) == "offscreen") {
            win::gpu::Texture* shown = direct3D11 ? (g_D3D11SwapChains[0].buffer ? g_D3D11SwapChains[0].buffer->texture : nullptr)
                                                  : (g_D3D9.device->backBuffer ? g_D3D9.device->backBuffer->core : nullptr);
            if (!shown || shown->desc.width != width || shown->desc.height != height) return {};
            bgra = !direct3D11;  // X8R8G8B8
            read = device->ReadTexture(shown, 0, 0, {0, 0, width, height}, pixels.data(), width * 4);
        } else {
            read = win::gpu::test::Gl_ReadWindow(device, {0, 0, width, height}, pixels.data());
        }
        if (read < 0) return {};
        for (uint32_t& p : pixels) p = bgra ? p & 0xFFFFFF : (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
        return pixels;
    }
};

TEST_P(FullScreenTest, TheWindowCoversTheDisplayAndShowsTheWholePicture) {
    int displayW = 0, displayH = 0;
    ASSERT_EQ(Graphics_QueryDisplayDesktop(0, nullptr, nullptr, nullptr, nullptr, &displayW, &displayH), 0);
    if (displayW <= kScreenW || displayH <= kScreenH) GTEST_SKIP() << "the display is not larger than the screen";

    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(PaintRectangle(0, 0, kScreenW, kScreenH, MakeScreenColor(0x28, 0x28, 0x28), 1), 0);
    const struct {
        int x, y;
        uint32_t color;
    } marks[4] = {{0, 0, kTopLeft},
                  {kScreenW - kMark, 0, kTopRight},
                  {0, kScreenH - kMark, kBottomLeft},
                  {kScreenW - kMark, kScreenH - kMark, kBottomRight}};
    for (const auto& m : marks)
        ASSERT_EQ(PaintRectangle(m.x, m.y, m.x + kMark, m.y + kMark,
                                 MakeScreenColor(m.color >> 16, m.color >> 8 & 0xFF, m.color & 0xFF), 1),
                  0);
    // A few frames, the window's messages taken between them, as the game's loop has it.
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(PumpWindowMessages(), 0);
        ASSERT_EQ(PresentScreen(), 0);
    }

    const win::HWND window = Window_GetDrawTargetWindow();
    win::RECT client{};
    ASSERT_TRUE(win::GetClientRect(window, &client));
    EXPECT_EQ(client.right - client.left, displayW);
    EXPECT_EQ(client.bottom - client.top, displayH);

    // Where the screen lands on the display: the letterbox, or the top-left corner unscaled.
    const bool scaled = g_Graphics.scalingMode == 1 || g_Graphics.scalingMode == 2;
    const win::RECT box = scaled ? g_Graphics.letterbox : win::RECT{0, 0, kScreenW, kScreenH};
    ASSERT_LE(box.right, displayW);
    ASSERT_LE(box.bottom, displayH);
    const std::vector<uint32_t> shown = WindowPixels(displayW, displayH);
    ASSERT_EQ(shown.size(), static_cast<size_t>(displayW) * displayH) << "the window's pixels cannot be read";
    const auto at = [&](int x, int y) { return shown[static_cast<size_t>(y) * displayW + x]; };
    // Four pixels in from each corner of the picture: the mark, whatever the scale.
    EXPECT_EQ(at(box.left + 4, box.top + 4), kTopLeft);
    EXPECT_EQ(at(box.right - 5, box.top + 4), kTopRight);
    EXPECT_EQ(at(box.left + 4, box.bottom - 5), kBottomLeft);
    EXPECT_EQ(at(box.right - 5, box.bottom - 5), kBottomRight);
    EXPECT_EQ(at((box.left + box.right) / 2, (box.top + box.bottom) / 2), kBackground);
}

INSTANTIATE_TEST_SUITE_P(Renderers, FullScreenTest, ::testing::Values(kSoftware, kDirect3D11, kDirect3D9),
                         OwnWindowRendererName);

}  // namespace
