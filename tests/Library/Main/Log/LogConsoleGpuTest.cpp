// The on-screen console's lines in a presented frame, the engine started on Direct3D 11 and on
// Direct3D 9 on the binary's shared GL device.
#include "Main/Log/LogConsole.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/GameRun.h"
#include "Support/RendererEngineTest.h"

#include <vector>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;

class LogConsoleGpu : public kovra_test::RendererEngineTest {
protected:
    win::gpu::Device* SharedDevice() override { return gputest::Gl().device; }
};

TEST_P(LogConsoleGpu, PrintedLinesShowAtTheTopLeftOfTheFrame) {
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(PaintRectangle(0, 0, 640, 480, MakeScreenColor(0, 0, 0), 1), 0);
    ASSERT_EQ(PrintOnScreenLog("file not found : %s\n", "Data\\Title.png"), 0);
    ASSERT_EQ(PrintOnScreenLog("file not found : %s\n", "Data\\Floor.png"), 0);
    ASSERT_EQ(PresentScreen(), 0);
    const std::vector<uint32_t> screen = kovra_test::ReadBackScreen();
    ASSERT_EQ(screen.size(), 640u * 480u);
    // White glyphs on the first two lines of 16 pixels (near white: Direct3D 11 widens the glyph
    // textures' five bits to 248), nothing below them.
    int white[2] = {}, lit = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint32_t p = screen[static_cast<size_t>(y) * 640 + x];
            if ((p & 0xF0F0F0) == 0xF0F0F0 && y < 32) ++white[y / 16];
            if (p != 0 && y >= 36) ++lit;
        }
    EXPECT_GT(white[0], 50);
    EXPECT_GT(white[1], 50);
    EXPECT_EQ(lit, 0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, LogConsoleGpu, ::testing::Values(EngineRenderer::Direct3D11, EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
