// Boxes of different blend parameters and bright colours batched into one draw, the engine
// started on Direct3D 11 and on Direct3D 9 on the binary's shared GL device: each box shows its
// own parameter and colour, which its vertices carry.
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/GameRun.h"
#include "Support/RendererEngineTest.h"

#include <vector>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;

class DrawSettingsGpu : public kovra_test::RendererEngineTest {
protected:
    win::gpu::Device* SharedDevice() override { return gputest::Gl().device; }
};

TEST_P(DrawSettingsGpu, BoxesOfOneBatchShowTheirOwnParameterAndColour) {
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(PaintRectangle(0, 0, 640, 480, MakeScreenColor(0, 0, 0), 1), 0);
    Graphics_Device_FlushVertices(0);
    struct Box {
        int parameter;
        uint32_t bright;
        uint32_t expected;  // over black
    };
    const Box boxes[] = {{128, 0xFFFFFF, 0x808080}, {64, 0xFFFFFF, 0x404040}, {64, 0xFF0000, 0x400000},
                         {64, 0x0000FF, 0x000040}, {255, 0x00FF00, 0x00FF00}};
    for (int i = 0; i < 5; ++i) {
        const Box& b = boxes[i];
        ASSERT_EQ(ChangeBlendMode(BLENDING_ALPHA, b.parameter), 0);
        ASSERT_EQ(ChangeBrightColor(b.bright >> 16, b.bright >> 8 & 0xFF, b.bright & 0xFF), 0);
        ASSERT_EQ(PaintRectangle(20 + i * 40, 20, 50 + i * 40, 50, MakeScreenColor(255, 255, 255), 1), 0);
    }
    // All five wait in one batch.
    EXPECT_EQ(Direct3D9() ? g_D3D9Batch.count : g_D3D11Batch.count, 30);
    const std::vector<uint32_t> screen = kovra_test::ReadBackScreen();
    ASSERT_EQ(screen.size(), 640u * 480u);
    for (int i = 0; i < 5; ++i) {
        const uint32_t got = screen[static_cast<size_t>(35) * 640 + 35 + i * 40];
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(static_cast<int>(got >> shift & 0xFF), static_cast<int>(boxes[i].expected >> shift & 0xFF), 1)
                << "box " << i << " got " << std::hex << got;
    }
    EXPECT_EQ(screen[static_cast<size_t>(35) * 640 + 10], 0u);
}

INSTANTIATE_TEST_SUITE_P(Renderers, DrawSettingsGpu, ::testing::Values(EngineRenderer::Direct3D11, EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
