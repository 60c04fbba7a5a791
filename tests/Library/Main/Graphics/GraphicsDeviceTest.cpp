#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/SystemWin.h"
#include "Main/Windows/SystemWinPending.h"

#include "Support/GraphicsTestSupport.h"
#include "Support/HeapTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

#define KV_TEST_ROW(group, name, params, args, none) \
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
        // Pools and the dialog-box mode are Direct3D 9's alone.
        kovra_test::RecordedCalls().clear();
        Graphics_Device_ReleasePools();
        Graphics_Device_SetDialogBoxMode(1);
        EXPECT_EQ(kovra_test::RecordedCalls().size(), choice == GRAPHICS_API_D3D9 ? 2u : 0u);
        test::Graphics_SetRenderer(0, nullptr);
    }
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
};

TEST_F(RendererChoiceTest, Direct3D11ThenDirect3D9ThenTheSoftwareRenderer) {
    std::string log = Start(1);
    size_t d3d11 = log.find("d3d11.dll の読み込み.... 失敗\n");
    size_t d3d9 = log.find("d3d9.dll の読み込みに失敗しました\n");
    size_t ddraw = log.find("DirectDraw オブジェクトの取得を行います....  成功\n");
    ASSERT_NE(d3d11, std::string::npos) << log;
    ASSERT_NE(d3d9, std::string::npos) << log;
    ASSERT_NE(ddraw, std::string::npos) << log;
    EXPECT_LT(d3d11, d3d9);
    EXPECT_LT(d3d9, ddraw);
    EXPECT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_SOFTWARE);
    EXPECT_EQ(g_Graphics.hardwareActive, 0);
    EXPECT_NE(Graphics_GetDirectDraw(), nullptr);
    // Settings that only work before start-up.
    EXPECT_EQ(SetHardwareRendering(0), -1);
    EXPECT_EQ(ChooseVSyncWait(0), -1);
    EXPECT_EQ(QueryHardwareRendering(), 1);
    EXPECT_EQ(QueryVSyncWait(), 1);
}

TEST_F(RendererChoiceTest, SoftwareOnlyTriesNoDirect3D) {
    std::string log = Start(0);
    EXPECT_EQ(log.find("d3d11.dll"), std::string::npos);
    EXPECT_EQ(log.find("d3d9.dll"), std::string::npos);
    EXPECT_EQ(g_Graphics.rendererChoice, GRAPHICS_API_SOFTWARE);
    EXPECT_EQ(QueryHardwareRendering(), 0);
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
