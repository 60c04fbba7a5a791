// Whether the on-screen console can draw, on each renderer as the engine starts it (Direct3D 11
// and Direct3D 9 on the recording back end): never without the main window; with the software
// renderer and Direct3D 9 once the DirectDraw object is there, with Direct3D 11 (which makes
// none) once its device is.
#include "Main/Log/LogConsole.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"

#include "Support/RendererEngineTest.h"

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;

class LogConsoleTest : public kovra_test::RendererEngineTest {};

TEST_P(LogConsoleTest, TheConsoleCanDrawOnceItsRendererCan) {
    EXPECT_EQ(LogWin_Console_CanDraw(), 1);
    // Started with the engine: printed lines are kept for the next presentation.
    EXPECT_EQ(g_LogConsole.initialised, 1);
    EXPECT_EQ(PrintOnScreenLog("missing : %s\n", "a.png"), 0);
    EXPECT_EQ(std::u16string(g_LogConsole.lines[0]), u"missing : a.png");
    EXPECT_EQ(Graphics_GetDirectDraw() != nullptr, !Direct3D11());
    if (Direct3D11()) {
        // Without its device Direct3D 11 cannot draw, the DirectDraw object being no part of it.
        win::ID3D11Device* const device = g_D3D11.device;
        g_D3D11.device = nullptr;
        EXPECT_EQ(D3D11Api_Device_Exists(), 0);
        EXPECT_EQ(LogWin_Console_CanDraw(), 0);
        g_D3D11.device = device;
    }
    Kovra_Shutdown();
    EXPECT_EQ(LogWin_Console_CanDraw(), 0);  // no window
}

INSTANTIATE_TEST_SUITE_P(Renderers, LogConsoleTest,
                         ::testing::Values(EngineRenderer::Software, EngineRenderer::Direct3D11, EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
