#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D11/Direct3DWrappers.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/SystemWinPending.h"
#include "Main/Windows/Window.h"
#include "Platform/Direct3D11/Direct3D11.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/User/User.h"

#include "Support/ChildProcess.h"

#include "Support/GraphicsTestSupport.h"
#include "Support/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;
using kovra_test::GraphicsTest;

namespace {

// Calls a dispatcher with value-initialised arguments.
template <class... A>
int CallWithDefaults(int (*dispatcher)(A...)) {
    return dispatcher(A{}...);
}

struct Row {
    const char* name;
    int (*call)();
    int none;
};

#define KV_TEST_ROW(group, name, params, args, none, ...) \
    {#group "_" #name, [] { return CallWithDefaults(&Graphics_##group##_##name); }, none},
const Row kRows[] = {KV_GRAPHICS_DEVICE_OPERATIONS(KV_TEST_ROW)};
#undef KV_TEST_ROW

}  // namespace

TEST_F(GraphicsTest, WithoutARendererEveryDispatcherReturnsItsFixedValue) {
    ASSERT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_SOFTWARE);
    ASSERT_EQ(g_Graphics.hardwareActive, 0);
    // A filled back end sits in the Direct3D 11 slot, but the software choice never reaches it.
    GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
    g_GraphicsBackendD3D11 = backend;
    kovra_test::RecordedResult() = 7;
    for (const Row& row : kRows) EXPECT_EQ(row.call(), row.none) << row.name;
    EXPECT_EQ(Graphics_Device_IsReady(), -1);  // non-zero: "drawing may go on"
    EXPECT_EQ(Graphics_Device_Release(), 0);
    EXPECT_EQ(Graphics_Device_ReleasePools(), 0);
    EXPECT_EQ(Graphics_Device_ReleaseIdlePools(), 0);
    EXPECT_EQ(Graphics_Device_SetDialogBoxMode(1), 0);
    EXPECT_EQ(Graphics_Device_PrepareSubBackBuffer(1), 0);
    EXPECT_TRUE(kovra_test::RecordedCalls().empty());
    g_GraphicsBackendD3D11 = GRAPHICS_BACKEND{};
}

TEST_F(GraphicsTest, UnderAHardwareChoiceEveryDispatcherForwardsToItsRenderer) {
    for (int choice : {GRAPHICS_API_D3D9, GRAPHICS_API_D3D11}) {
        GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
        test::Graphics_SetRenderer(choice, &backend);
        kovra_test::RecordedCalls().clear();
        kovra_test::RecordedResult() = 7;
        for (const Row& row : kRows) {
            kovra_test::RecordedCalls().clear();
            EXPECT_EQ(row.call(), 7) << row.name;
            ASSERT_EQ(kovra_test::RecordedCalls().size(), 1u) << row.name;
            EXPECT_EQ(kovra_test::RecordedCalls()[0].name, row.name);
        }
        kovra_test::RecordedCalls().clear();
        Graphics_Device_Release();
        Graphics_Device_OnDrawTargetChanged(SCREEN_FRONT);
        std::vector<std::string> expected = {"DeviceMask_ReleaseSurfaces", "ReleaseHandleObjects",
                                             "ReleaseDeviceObjects", "OnDrawTargetChanged"};
        std::vector<std::string> names;
        for (auto& call : kovra_test::RecordedCalls()) names.push_back(call.name);
        EXPECT_EQ(names, expected);
        // The pools go to the renderer of the choice (Direct3D 11's has none); the dialog-box
        // mode is Direct3D 9's alone.
        kovra_test::RecordedCalls().clear();
        Graphics_Device_ReleasePools();
        Graphics_Device_ReleaseIdlePools();
        Graphics_Device_SetDialogBoxMode(1);
        EXPECT_EQ(kovra_test::RecordedCalls().size(), choice == GRAPHICS_API_D3D9 ? 3u : 2u);
        test::Graphics_SetRenderer(0, nullptr);
    }
}

TEST_F(GraphicsTest, UnderAHardwareRendererThePresentIsTheRenderersFramePresentation) {
    UseRecordingRenderer();
    EXPECT_EQ(PresentScreen(), 0);
    const std::vector<std::string> names = CallNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Device_PresentFrame"), names.end());
    // Its failure is the present's.
    kovra_test::RecordedResult() = -1;
    EXPECT_EQ(PresentScreen(), -1);
    EXPECT_EQ(g_Graphics.presenting, 0);
}

TEST(GraphicsBackendTest, OnlyAFilledBackEndIsComplete) {
    GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
    EXPECT_EQ(Graphics_Backend_IsComplete(&backend), 1);
    backend.DeviceMask_ReleaseSurfaces = nullptr;
    EXPECT_EQ(Graphics_Backend_IsComplete(&backend), 0);
    backend = kovra_test::RecordingBackend();
    backend.CreateSubBackBuffer = nullptr;
    EXPECT_EQ(Graphics_Backend_IsComplete(&backend), 0);
    EXPECT_EQ(Graphics_Backend_IsComplete(&g_GraphicsBackendD3D9), 0);
    EXPECT_EQ(Graphics_Backend_IsComplete(nullptr), 0);
}

class RendererChoiceTest : public kovra_test::EngineTest {
protected:
    void TearDown() override {
        Kovra_Shutdown();
        ChangeWindowMode(0);
        SetHardwareRendering(1);
        win::test::ResetLibraryHooks();
        test::Graphics_TryDirect3D11(0);
        win::test::Direct3D11_Configure(nullptr);
        test::Graphics_TryDirect3D9(0);
        win::test::Direct3D9_Configure(nullptr);
        EngineTest::TearDown();
    }
    std::string Start(int hardware) {
        test::Log_Reset(0);
        SetLogFileEnabled(1);
        ChangeWindowMode(1);
        EXPECT_EQ(SetHardwareRendering(hardware), 0);
        std::string caption = "KovraRenderer" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        kovra_test::LogCapture capture;
        EXPECT_EQ(Kovra_Init(), 0);
        return capture.utf8();
    }
    // Each line found after the one before it.
    static void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
        size_t at = 0;
        for (const std::string& line : lines) {
            const size_t found = log.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << log;
            at = found + line.size();
        }
    }
    void ExpectSoftware() {
        EXPECT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_SOFTWARE);
        EXPECT_EQ(g_Graphics.hardwareActive, 0);
        EXPECT_EQ(g_Graphics.programmableShaders, 0);
        EXPECT_NE(Graphics_GetDirectDraw(), nullptr);
    }
};

// The test programs leave Direct3D 11 and Direct3D 9 out: the software renderer runs.
TEST_F(RendererChoiceTest, WithoutDirect3D11TheSoftwareRenderer) {
    std::string log = Start(1);
    EXPECT_EQ(log.find("d3d11.dll"), std::string::npos);
    EXPECT_EQ(log.find("d3d9.dll"), std::string::npos);
    ExpectInOrder(log, {"DirectDraw オブジェクトの取得を行います....  成功\n"});
    ExpectSoftware();
    // Settings that only work before start-up.
    EXPECT_EQ(SetHardwareRendering(0), -1);
    EXPECT_EQ(ChooseVSyncWait(0), -1);
    EXPECT_EQ(QueryHardwareRendering(), 1);
    EXPECT_EQ(QueryVSyncWait(), 1);
}

// With the engine's own setting Direct3D 11 starts (here on the recording back end) and, its back
// end complete, stands as the renderer without Direct3D 9 tried; it ends through its own
// shut-down: nothing of the device is left and its libraries are unloaded.
TEST_F(RendererChoiceTest, Direct3D11StandsAndEndsThroughItsShutDown) {
    test::Graphics_TryDirect3D11(1);
    win::test::Direct3D11Setup setup;
    setup.recording = true;
    win::test::Direct3D11_Configure(&setup);
    std::string log = Start(1);
    ExpectInOrder(log, {"d3d11.dll の読み込み.... 成功\n", "dxgi.dll の読み込み.... 成功\n",
                        "IDXGIFactory を作成します.... 成功\n", "ID3D11Device オブジェクトを取得します.... 成功\n",
                        "IDXGISwapChain を作成します.... 成功\n", "使用する機能レベル:D3D_FEATURE_LEVEL_11_0\n",
                        "深度バッファを作成します.... 成功\n", "画像の単純転送処理の初期化... 成功\n"});
    EXPECT_EQ(log.find("d3d11.dll の解放"), std::string::npos);
    EXPECT_EQ(log.find("Direct3D9"), std::string::npos);
    EXPECT_EQ(Graphics_Backend_IsComplete(&g_GraphicsBackendD3D11), 1);
    ASSERT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_D3D11);
    EXPECT_EQ(g_Graphics.hardwareActive, 1);
    EXPECT_EQ(g_Graphics.programmableShaders, 1);
    EXPECT_EQ(Graphics_Device_ReleasePools(), 0);
    EXPECT_EQ(Graphics_Device_ReleaseIdlePools(), 0);
    EXPECT_EQ(Graphics_Device_SetDialogBoxMode(1), 0);
    kovra_test::LogCapture capture;
    Kovra_Shutdown();
    ExpectInOrder(capture.utf8(), {"d3d11.dll の解放 1\n", "dxgi.dll の解放 1\n", "Direct3D11 のオブジェクト合計数 : 0\n"});
    EXPECT_EQ(D3D11Api_LiveObjectTotal(), 0);
    EXPECT_EQ(D3D11Api_Device_Exists(), 0);
    EXPECT_EQ(g_Graphics.hardwareActive, 0);
    // Nothing of its capabilities or its table is left for the next start-up's renderer.
    EXPECT_EQ(Graphics_Backend_IsComplete(&g_GraphicsBackendD3D11), 0);
    EXPECT_EQ(g_Graphics.programmableShaders, 0);
    EXPECT_EQ(g_Graphics.shaderModel, 0);
}

// Without Direct3D 11, Direct3D 9 starts on the recording back end and, its back end complete,
// stands as the renderer until the shut-down releases it; without both, the software renderer.
TEST_F(RendererChoiceTest, WithoutD3d11TheCoreTriesDirect3D9AndWithoutBothSoftware) {
    test::Graphics_TryDirect3D11(1);
    test::Graphics_TryDirect3D9(1);
    win::test::Direct3D9Setup setup;
    setup.recording = true;
    win::test::Direct3D9_Configure(&setup);
    win::test::SetLibraryMissing(u"d3d11.dll", true);
    std::string log = Start(1);
    ExpectInOrder(log, {"d3d11.dll の読み込み.... 失敗\n", "IDirect3D9Ex オブジェクトを取得します.... 成功\n",
                        "Ｚバッファを作成します.... 成功\n"});
    EXPECT_EQ(log.find("dxgi.dll"), std::string::npos);
    EXPECT_EQ(log.find("d3d9.dll の解放"), std::string::npos);
    EXPECT_EQ(Graphics_Backend_IsComplete(&g_GraphicsBackendD3D9), 1);
    EXPECT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_D3D9);
    EXPECT_EQ(g_Graphics.hardwareActive, 1);
    {
        kovra_test::LogCapture capture;
        Kovra_Shutdown();
        ExpectInOrder(capture.utf8(), {"Direct3DDevice9 の解放 2\n", "d3d9.dll の解放 1\n"});
    }
    EXPECT_EQ(win::test::Direct3D9_LiveObjects(), 0);
    EXPECT_EQ(g_Graphics.hardwareActive, 0);
    EXPECT_EQ(Graphics_Backend_IsComplete(&g_GraphicsBackendD3D9), 0);  // nothing calls into it now
    ChangeWindowMode(0);

    win::test::SetLibraryMissing(u"d3d9.dll", true);
    log = Start(1);
    ExpectInOrder(log, {"d3d11.dll の読み込み.... 失敗\n", "d3d9.dll の読み込みに失敗しました\n",
                        "DirectDraw オブジェクトの取得を行います....  成功\n"});
    EXPECT_EQ(log.find("IDirect3D9"), std::string::npos);
    ExpectSoftware();
}

TEST_F(RendererChoiceTest, WithoutDxgiTheDirect3D11StartUnloadsD3d11Again) {
    test::Graphics_TryDirect3D11(1);
    win::test::SetLibraryMissing(u"dxgi.dll", true);
    std::string log = Start(1);
    ExpectInOrder(log, {"d3d11.dll の読み込み.... 成功\n", "dxgi.dll の読み込み.... 失敗\n", "d3d11.dll の解放 1\n"});
    EXPECT_EQ(log.find("d3d9.dll"), std::string::npos);
    EXPECT_EQ(log.find("IDXGIFactory"), std::string::npos);
    ExpectSoftware();
}

// SDL's dummy video driver offers no GL: windows are made without it, Direct3D 11, tried first as
// the engine's own setting has it, cannot make its device, and the engine runs on the software
// renderer (in a child process, since the video driver is chosen once per process).
TEST_F(RendererChoiceTest, OnTheDummyVideoDriverTheEngineStartsOnSoftware) {
    if (kovra_test::ChildRole() == "dummy-video") {
        test::Graphics_TryDirect3D11(1);
        const std::string log = Start(1);
        const bool software = g_Graphics.rendererChoice == GRAPHICS_API_SOFTWARE && g_Graphics.hardwareActive == 0 &&
                              Graphics_GetDirectDraw() != nullptr && !win::gpu::GlAvailable() &&
                              log.find("ID3D11Device オブジェクトを取得します.... 失敗\n") != std::string::npos &&
                              log.find("d3d11.dll の解放 1\n") != std::string::npos;
        if (!software) std::printf("%s", log.c_str());
        std::printf("renderer=%s\n", software ? "software" : "other");
        std::fflush(stdout);
        return;
    }
    const char* previous = std::getenv("SDL_VIDEODRIVER");
    const std::string kept = previous ? previous : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    int fd = -1;
    const pid_t child =
        kovra_test::StartChild("RendererChoiceTest.OnTheDummyVideoDriverTheEngineStartsOnSoftware", "dummy-video", &fd);
    if (previous) setenv("SDL_VIDEODRIVER", kept.c_str(), 1);
    else unsetenv("SDL_VIDEODRIVER");
    ASSERT_GT(child, 0);
    EXPECT_TRUE(kovra_test::WaitForWord(fd, "renderer=software\n"));
    EXPECT_EQ(kovra_test::WaitChild(child), 0);
    close(fd);
}

// Software-only drawing tries no Direct3D, and its window is made without GL (no GL driver is
// loaded for it); windows made after it carry GL again where the driver offers it.
TEST_F(RendererChoiceTest, SoftwareOnlyTriesNoDirect3DAndMakesItsWindowWithoutGl) {
    std::string log = Start(0);
    EXPECT_EQ(log.find("d3d11.dll"), std::string::npos);
    EXPECT_EQ(log.find("d3d9.dll"), std::string::npos);
    EXPECT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_SOFTWARE);
    EXPECT_EQ(QueryHardwareRendering(), 0);
    ASSERT_TRUE(win::IsWindow(GetEngineWindowHandle()));
    EXPECT_FALSE(win::test::WindowCarriesGl(GetEngineWindowHandle()));
    EXPECT_EQ(PresentScreen(), 0);
    Kovra_Shutdown();
    ChangeWindowMode(0);
    Start(1);
    EXPECT_EQ(win::test::WindowCarriesGl(GetEngineWindowHandle()), win::gpu::GlAvailable() != 0);
}

TEST_F(GraphicsTest, StartingGraphicsAgainDoesNothing) {
    const int graphs = HandleTypes[HTYPE_GRAPH].count;
    EXPECT_EQ(Graphics_StartUp(), 0);
    EXPECT_EQ(HandleTypes[HTYPE_GRAPH].count, graphs);
    EXPECT_EQ(g_Graphics.initialised, 1);
}

TEST_F(GraphicsTest, TheFrontScreenIsPresentedAgainEvery32MsWhileItIsTheTarget) {
    win::test::SetClock(5'000'000'000'000ull);
    g_Graphics.noVSyncWait = 1;  // the vertical-blank pace would wait on the stopped clock
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ASSERT_EQ(SelectDrawTarget(SCREEN_FRONT), 0);  // arms the timer
    const int start = test::Graphics_FlushCount();
    for (int tick = 0; tick < 3; ++tick) {
        win::test::AdvanceClock(33'000'000);
        PumpWindowMessages();
    }
    EXPECT_EQ(test::Graphics_FlushCount() - start, 3);
    // Another target: the timer lapses at its next tick.
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    for (int tick = 0; tick < 3; ++tick) {
        win::test::AdvanceClock(33'000'000);
        PumpWindowMessages();
    }
    EXPECT_EQ(test::Graphics_FlushCount() - start, 3);
    g_Graphics.noVSyncWait = 0;
    win::test::UseSystemClock();
}
