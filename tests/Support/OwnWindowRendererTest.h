// An engine started on one renderer (software, Direct3D 11 or Direct3D 9) with a window of its own,
// GL on Mesa for the hardware ones, rather than on a test binary's shared GL device.
#pragma once

#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace kovra_test {

enum OwnWindowRenderer { kSoftware, kDirect3D11, kDirect3D9 };

class OwnWindowRendererTest : public EngineTestWithParam<OwnWindowRenderer> {
protected:
    // Starts the engine on the parameter's renderer, in a window (windowed: 1) or full screen (0),
    // captioned with the process's id after the prefix; fails the test if another renderer ran.
    void StartOnRenderer(int windowed, int width, int height, const char* captionPrefix) {
        if (GetParam() != kSoftware) Kovra::test::Graphics_TryDirect3D11(1);
        if (GetParam() == kDirect3D9) {
            Kovra::test::Graphics_TryDirect3D9(1);
            Kovra::test::Graphics_D3D9_Reset();
            win::test::SetLibraryMissing(u"d3d11.dll", true);
        }
        Kovra::SetLogFileEnabled(1);
        Kovra::ChangeWindowMode(windowed);
        ASSERT_EQ(Kovra::ConfigureScreen(width, height, 32, 60), 0);
        const std::string caption = captionPrefix + std::to_string(getpid());
        ASSERT_EQ(Kovra::SetWindowCaption(caption.c_str()), 0);
        ASSERT_EQ(Kovra::Kovra_Init(), 0);
        started_ = true;
        const int wanted[] = {Kovra::GRAPHICS_API_SOFTWARE, Kovra::GRAPHICS_API_D3D11, Kovra::GRAPHICS_API_D3D9};
        ASSERT_EQ(Kovra::g_Graphics.rendererChoice, wanted[GetParam()]) << log().utf8();
    }
    void TearDown() override {
        if (started_) Kovra::Kovra_Shutdown();
        Kovra::ChangeWindowMode(0);
        Kovra::test::Graphics_TryDirect3D11(0);
        Kovra::test::Graphics_TryDirect3D9(0);
        Kovra::test::Graphics_D3D9_Reset();
        win::test::ResetLibraryHooks();
        EngineTestWithParam::TearDown();
    }
    bool started_ = false;
};

inline std::string OwnWindowRendererName(const ::testing::TestParamInfo<OwnWindowRenderer>& info) {
    return info.param == kSoftware ? "Software" : info.param == kDirect3D11 ? "Direct3D11" : "Direct3D9";
}

}  // namespace kovra_test
