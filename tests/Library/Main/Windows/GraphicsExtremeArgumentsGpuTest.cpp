// Every public draw and transfer call with extreme coordinates and sizes, the engine started on
// Direct3D 11 and on Direct3D 9 (its base pixel shaders) on the binary's shared GL device: each
// returns cleanly, with 0 or -1, drawing what the coordinates give or nothing, plain and through
// the draw states that take other roads, and leaves the device drawing ordinary calls as before.
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/EngineTest.h"
#include "Support/ExtremeArguments.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

using namespace Kovra;

namespace {

constexpr int kDirect3D11 = 1, kDirect3D9 = 2;

class ExtremeArgumentsGpu : public kovra_test::EngineTestWithParam<int> {
protected:
    void SetUp() override {
        EngineTestWithParam::SetUp();
        ASSERT_NE(gputest::Gl().device, nullptr);
        direct3D9_ = GetParam() == kDirect3D9;
        if (direct3D9_) {
            win::test::Direct3D9Setup setup;
            setup.sharedDevice = gputest::Gl().device;
            win::test::Direct3D9_Configure(&setup);
            test::Graphics_TryDirect3D9(1);
            test::Graphics_D3D9_Reset();
        } else {
            win::test::Direct3D11Setup setup;
            setup.sharedDevice = gputest::Gl().device;
            win::test::Direct3D11_Configure(&setup);
            test::Graphics_TryDirect3D11(1);
        }
        SetLogFileEnabled(1);
        ChangeWindowMode(1);
        ASSERT_EQ(ConfigureScreen(640, 480, 32, 60), 0);
        const std::string caption = "KovraExtremeGpu" + std::to_string(getpid());
        ASSERT_EQ(SetWindowCaption(caption.c_str()), 0);
        ASSERT_EQ(Kovra_Init(), 0);
        started_ = true;
        ASSERT_EQ(g_Graphics.rendererChoice, direct3D9_ ? GRAPHICS_API_D3D9 : GRAPHICS_API_D3D11) << log().utf8();
        ASSERT_EQ(g_Graphics.programmableShaders, 1) << "the renderer's base shaders were not made";
    }
    void TearDown() override {
        if (started_) Kovra_Shutdown();
        ChangeWindowMode(0);
        test::Graphics_TryDirect3D11(0);
        test::Graphics_TryDirect3D9(0);
        if (direct3D9_) {
            test::Graphics_D3D9_Reset();
            win::test::Direct3D9_Configure(nullptr);
        } else {
            win::test::Direct3D11_Configure(nullptr);
        }
        test::Graphics_SetRenderer(0, nullptr);
        EngineTestWithParam::TearDown();
    }
    bool direct3D9_ = false, started_ = false;
};

TEST_P(ExtremeArgumentsGpu, PublicCallsTakeExtremeCoordinatesAndSizes) {
    const HANDLE_ID graph = kovra_test::LoadExtremePicture();
    ASSERT_GE(graph, 0);
    ASSERT_NO_FATAL_FAILURE(kovra_test::SweepEveryPublicCall(graph));
    // The device still draws an ordinary picture where it is told.
    ASSERT_EQ(EraseDrawTarget(nullptr), 0);
    ASSERT_EQ(BlitGraph(300, 200, graph, 0), 0);
    const std::vector<uint32_t> screen = kovra_test::ReadBackScreen();
    ASSERT_EQ(screen.size(), 640u * 480u);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(screen[static_cast<size_t>(200 + y) * 640 + 300 + x], kovra_test::ExtremePicturePixel(x, y)) << x << "," << y;
    ReleaseGraph(graph);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ExtremeArgumentsGpu, ::testing::Values(kDirect3D11, kDirect3D9),
                         [](const auto& info) { return std::string(info.param == kDirect3D9 ? "Direct3D9" : "Direct3D11"); });

}  // namespace
