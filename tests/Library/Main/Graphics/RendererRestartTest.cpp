// A start-up that fails at one of its steps, then a shut-down and a new start in the same process:
// nothing the failed start left behind may keep the next start from standing on Direct3D 11, nor
// one without Direct3D 11 from standing on Direct3D 9. Both renderers run on the recording back
// end; each row scripts the failure of one step.
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Log/Log.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Direct3D9/Direct3D9.h"
#include "Platform/Gpu/Recording.h"
#include "Platform/Kernel/Kernel.h"

#include "Support/EngineTest.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include <unistd.h>

using namespace Kovra;
using win::gpu::Call;

namespace {

struct FailedStep {
    const char* name;
    int renderer;  // the renderer whose start fails at the step
    // Scripts the failure into the set-ups (and the library hooks) of the first start.
    void (*arrange)(win::test::Direct3D11Setup& d3d11, win::test::Direct3D9Setup& d3d9);
    const char* line;  // what the failing step logs
};

void Fail(win::gpu::RecordingScript& script, Call call, const char* detail, int skip = 0) {
    script.failures.push_back({call, detail, skip, win::E_OUTOFMEMORY});
}

const FailedStep kSteps[] = {
    // Direct3D 11: the libraries, the set-up, then each standing object in its order.
    {"d3d11.dll", GRAPHICS_API_D3D11, [](auto&, auto&) { win::test::SetLibraryMissing(u"d3d11.dll", true); },
     "d3d11.dll の読み込み.... 失敗\n"},
    {"dxgi.dll", GRAPHICS_API_D3D11, [](auto&, auto&) { win::test::SetLibraryMissing(u"dxgi.dll", true); },
     "dxgi.dll の読み込み.... 失敗\n"},
    {"factory", GRAPHICS_API_D3D11,
     [](auto&, auto&) { win::test::SetEntryMissing(u"dxgi.dll", "CreateDXGIFactory", true); },
     "API CreateDXGIFactory のアドレスを取得します.... 失敗\n"},
    {"feature level", GRAPHICS_API_D3D11, [](auto& d3d11, auto&) { d3d11.featureLevel = win::D3D_FEATURE_LEVEL_10_1; },
     "ID3D11Device オブジェクトを取得します.... 失敗\n"},
    {"swap chain", GRAPHICS_API_D3D11, [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateTexture, "RGBA8 640x480"); },
     "IDXGISwapChain を作成します.... 失敗\n"},
    {"depth buffer", GRAPHICS_API_D3D11, [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateTexture, "D16"); },
     "深度バッファ用 Texture2D の作成に失敗しました\n"},
    {"first vertex shader", GRAPHICS_API_D3D11, [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateShader, "vertex"); },
     "標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.0 の作成に失敗しました\n"},
    {"textured pixel shader", GRAPHICS_API_D3D11,
     [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateShader, "pixel", 14 + 5); },
     "固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.5 の作成に失敗しました\n"},
    {"constant buffer 5", GRAPHICS_API_D3D11, [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateBuffer, "uniform 96"); },
     "定数バッファ用の ID3D11Buffer の作成に失敗しました\n"},
    {"input layout", GRAPHICS_API_D3D11, [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateInputLayout, "", 3); },
     "標準描画用の ID3D11InputLayout の作成に失敗\n"},
    {"standard vertex buffer", GRAPHICS_API_D3D11,
     [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateBuffer, "vertex 65536"); },
     "標準描画用の頂点バッファの作成.... 失敗\n"},
    {"simple transfer", GRAPHICS_API_D3D11, [](auto& d3d11, auto&) { Fail(d3d11.script, Call::CreateSampler, ""); },
     "最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
    // Direct3D 9 (with Direct3D 11 missing): the library, the Direct3D object, the device, the
    // formats and the depth buffer.
    {"d3d9.dll", GRAPHICS_API_D3D9, [](auto&, auto&) { win::test::SetLibraryMissing(u"d3d9.dll", true); },
     "d3d9.dll の読み込みに失敗しました\n"},
    {"Direct3D object", GRAPHICS_API_D3D9,
     [](auto&, auto&) {
         win::test::SetEntryMissing(u"d3d9.dll", "Direct3DCreate9Ex", true);
         win::test::SetEntryMissing(u"d3d9.dll", "Direct3DCreate9", true);
     },
     "Direct3DCreate9 APIのアドレス取得に失敗しました\n"},
    {"device", GRAPHICS_API_D3D9,
     [](auto&, auto& d3d9) {
         d3d9.failCreateDeviceEx = 2;
         d3d9.failCreateDevice = 8;
     },
     "Direct3DDevice9 の作成に失敗しました\n"},
    {"texture format", GRAPHICS_API_D3D9,
     [](auto&, auto& d3d9) { d3d9.noTexture = {win::D3DFMT_R5G6B5, win::D3DFMT_X1R5G5B5}; },
     "使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
    {"depth buffer", GRAPHICS_API_D3D9, [](auto&, auto& d3d9) { Fail(d3d9.script, Call::CreateTexture, "D16"); },
     "Ｚバッファの作成に失敗しました\n"},
};

// Test names and messages show the step's name.
void PrintTo(const FailedStep& step, std::ostream* out) { *out << step.name; }

class RendererRestartFixture : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        test::Graphics_TryDirect3D11(1);
        test::Graphics_TryDirect3D9(1);
        test::Graphics_D3D9_Reset();
    }
    void TearDown() override {
        Kovra_Shutdown();
        ChangeWindowMode(0);
        ConfigureScreen(640, 480, 16, 60);
        win::test::ResetLibraryHooks();
        win::test::Direct3D11_Configure(nullptr);
        win::test::Direct3D9_Configure(nullptr);
        test::Graphics_TryDirect3D11(0);
        test::Graphics_TryDirect3D9(0);
        test::Graphics_D3D9_Reset();
        EngineTest::TearDown();
    }
    // Starts the engine in a window of 640 x 480 on the set-ups; the start's log.
    std::string Start(const win::test::Direct3D11Setup& d3d11, const win::test::Direct3D9Setup& d3d9) {
        win::test::Direct3D11_Configure(&d3d11);
        win::test::Direct3D9_Configure(&d3d9);
        ConfigureScreen(640, 480, 32, 60);
        test::Log_Reset(0);
        SetLogFileEnabled(1);
        ChangeWindowMode(1);
        const std::string caption = "KovraRestart" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        kovra_test::LogCapture capture;
        EXPECT_EQ(Kovra_Init(), 0);
        return capture.utf8();
    }
    void Stop() {
        Kovra_Shutdown();
        ChangeWindowMode(0);
        win::test::ResetLibraryHooks();
        EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
        EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
    }
    static win::test::Direct3D11Setup D3D11Setup() {
        win::test::Direct3D11Setup setup;
        setup.recording = true;
        return setup;
    }
    static win::test::Direct3D9Setup D3D9Setup() {
        win::test::Direct3D9Setup setup;
        setup.recording = true;
        return setup;
    }
};

// The first start fails at the step and falls back (to Direct3D 9 when Direct3D 11 failed, to
// software when Direct3D 9 did); after the shut-down the next start stands on Direct3D 11, and one
// without d3d11.dll on Direct3D 9.
class RendererRestartTest : public RendererRestartFixture, public ::testing::WithParamInterface<FailedStep> {};

TEST_P(RendererRestartTest, AfterAStartFailedAtTheStepTheNextStartsStand) {
    const FailedStep& step = GetParam();
    win::test::Direct3D11Setup d3d11 = D3D11Setup();
    win::test::Direct3D9Setup d3d9 = D3D9Setup();
    if (step.renderer == GRAPHICS_API_D3D9) win::test::SetLibraryMissing(u"d3d11.dll", true);
    step.arrange(d3d11, d3d9);
    std::string log = Start(d3d11, d3d9);
    EXPECT_EQ(g_Graphics.rendererChoice, step.renderer == GRAPHICS_API_D3D11 ? GRAPHICS_API_D3D9 : GRAPHICS_API_SOFTWARE);
    EXPECT_NE(log.find(step.line), std::string::npos) << log;
    Stop();

    log = Start(D3D11Setup(), D3D9Setup());
    EXPECT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_D3D11) << log;
    EXPECT_EQ(g_Graphics.hardwareActive, 1);
    EXPECT_EQ(g_Graphics.programmableShaders, 1);
    Stop();

    win::test::SetLibraryMissing(u"d3d11.dll", true);
    log = Start(D3D11Setup(), D3D9Setup());
    EXPECT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_D3D9) << log;
    EXPECT_EQ(g_Graphics.hardwareActive, 1);
    Stop();
}

std::string StepName(const ::testing::TestParamInfo<FailedStep>& info) {
    std::string name = info.param.renderer == GRAPHICS_API_D3D11 ? "D3D11_" : "D3D9_";
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Steps, RendererRestartTest, ::testing::ValuesIn(kSteps), StepName);

}  // namespace
