// The engine started in window mode on the game's 640 x 480 x 32 screen on the renderer a test is
// run for: the software renderer, or Direct3D 11 or Direct3D 9 on the recording back end, or on a
// GL device the test names (the GPU test binary's shared one). Shut down afterwards with the
// renderer settings put back.
#pragma once

#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace kovra_test {

enum class EngineRenderer { Software, Direct3D11, Direct3D9 };

inline std::string EngineRendererName(EngineRenderer renderer) {
    return renderer == EngineRenderer::Software ? "Software" : renderer == EngineRenderer::Direct3D11 ? "Direct3D11" : "Direct3D9";
}

class RendererEngineTest : public EngineTestWithParam<EngineRenderer> {
protected:
    // The GL device the hardware renderers run on; null: the recording back end.
    virtual win::gpu::Device* SharedDevice() { return nullptr; }
    bool Direct3D9() const { return GetParam() == EngineRenderer::Direct3D9; }
    bool Direct3D11() const { return GetParam() == EngineRenderer::Direct3D11; }

    void SetUp() override {
        EngineTestWithParam::SetUp();
        win::gpu::Device* shared = SharedDevice();
        if (Direct3D9()) {
            win::test::Direct3D9Setup setup;
            setup.recording = shared == nullptr;
            setup.sharedDevice = shared;
            win::test::Direct3D9_Configure(&setup);
            Kovra::test::Graphics_TryDirect3D9(1);
            Kovra::test::Graphics_D3D9_Reset();
        } else if (Direct3D11()) {
            win::test::Direct3D11Setup setup;
            setup.recording = shared == nullptr;
            setup.sharedDevice = shared;
            win::test::Direct3D11_Configure(&setup);
            Kovra::test::Graphics_TryDirect3D11(1);
        }
        Kovra::SetLogFileEnabled(1);
        Kovra::ChangeWindowMode(1);
        ASSERT_EQ(Kovra::ConfigureScreen(640, 480, 32, 60), 0);
        const std::string caption = "KovraRendererEngine" + std::to_string(getpid());
        ASSERT_EQ(Kovra::SetWindowCaption(caption.c_str()), 0);
        ASSERT_EQ(Kovra::Kovra_Init(), 0);
        started_ = true;
        const int wanted = Direct3D9()    ? Kovra::GRAPHICS_API_D3D9
                           : Direct3D11() ? Kovra::GRAPHICS_API_D3D11
                                          : Kovra::GRAPHICS_API_SOFTWARE;
        ASSERT_EQ(Kovra::g_Graphics.rendererChoice, wanted) << log().utf8();
    }
    void TearDown() override {
        if (started_) Kovra::Kovra_Shutdown();
        Kovra::ChangeWindowMode(0);
        Kovra::test::Graphics_TryDirect3D11(0);
        Kovra::test::Graphics_TryDirect3D9(0);
        Kovra::test::Graphics_D3D9_Reset();
        win::test::Direct3D9_Configure(nullptr);
        win::test::Direct3D11_Configure(nullptr);
        EngineTestWithParam::TearDown();
    }

private:
    bool started_ = false;
};

}  // namespace kovra_test
