/*
 * Checks what survives when the screen mode changes or the device is reset. A real mode change
 * throws graphs and draw state away and keeps the default font's settings. A device reset runs the
 * renderer's release and recreate steps in a fixed order and puts the draw state back. The outcome
 * is read from g_Graphics, the log text and, for the reset, the calls noted by a recording
 * renderer.
 */
#include "Main/Font/FontHandle.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Window.h"

#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kovra;
using kovra_test::GraphicsTest;

TEST_F(GraphicsTest, ASwitchToTheSameModeDoesNothing) {
    const HANDLE_ID graph = CreateDrawableGraph(8, 8, 0);
    // Cleared here because an empty log is the proof that no mode change was started.
    log().clear();
    EXPECT_EQ(Graphics_SwitchScreenMode(-1, -1, -1, 0, -1), 0);
    // These values are the mode already running, so naming it in full is no change either.
    EXPECT_EQ(Graphics_SwitchScreenMode(640, 480, 32, 0, 60), 0);
    EXPECT_TRUE(log().text().empty()) << log().utf8();
    EXPECT_GE(QueryGraphSize(graph, nullptr, nullptr), 0);  // still there
    EXPECT_EQ(Graphics_IsSwitchingScreenMode(), 0);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, AModeChangeRestartsGraphicsKeepingOnlyTheDefaultFontsSettings) {
    ASSERT_EQ(Font_Default_SetSettings(nullptr, 20, 3, 1, -1, 2, 1), 0);
    ASSERT_EQ(Font_Default_SetSpacing(4), 0);
    // The id -2 reaches the default font: the size 20 set above is read back through it.
    ASSERT_EQ(Font_Handle_IsValid(-2), 1);
    char16_t nameBefore[FONT_NAME_UNITS] = {};
    int before[6];
    ASSERT_EQ(Font_Handle_GetSettings(nameBefore, &before[0], &before[1], -2, &before[2], &before[3], &before[4],
                                      &before[5]),
              0);
    const HANDLE_ID graph = CreateDrawableGraph(8, 8, 0);
    ASSERT_GE(graph, 0);
    // Draw target and blend mode are moved away from the values expected after the change, so that
    // their reset shows.
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    ChangeBlendMode(BLENDING_ALPHA, 100);

    ASSERT_EQ(ConfigureScreen(800, 600, 32, 60), 0);
    EXPECT_NE(log().text().find(u"画面モード変更処理を開始します\n"), std::u16string::npos);
    EXPECT_NE(log().text().find(u"画面モード変更処理は正常に終了しました\n"), std::u16string::npos);
    EXPECT_EQ(QueryGraphSize(graph, nullptr, nullptr), -1);  // every graph is gone
    EXPECT_EQ(g_Graphics.backScreen.width, 800);
    EXPECT_EQ(g_Graphics.backScreen.height, 600);
    EXPECT_EQ(QueryDrawTarget(), SCREEN_FRONT);
    EXPECT_EQ(g_Graphics.blendMode, BLENDING_REPLACE);
    EXPECT_EQ(g_Graphics.drawArea.right, 800);
    EXPECT_EQ(Graphics_IsSwitchingScreenMode(), 0);

    char16_t nameAfter[FONT_NAME_UNITS] = {};
    int after[6];
    ASSERT_EQ(Font_Handle_GetSettings(nameAfter, &after[0], &after[1], -2, &after[2], &after[3], &after[4],
                                      &after[5]),
              0);
    EXPECT_EQ(std::u16string(nameAfter), std::u16string(nameBefore));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(after[i], before[i]) << i;
    // Equal values before and after would not prove that the setting was taken at all, so the size
    // is also held against the 20 that was set.
    EXPECT_EQ(after[0], 20);
    EXPECT_EQ(Font_Handle_GetSpacing(-2), 4);

    // Drawing and presenting go on in the new mode.
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    EXPECT_EQ(PaintRectangle(790, 590, 800, 600, MakeScreenColor(255, 255, 255), 1), 0);
    EXPECT_EQ(PresentScreen(), 0);
}

namespace {
// Number of calls to the restore handler; a global because the handler takes no arguments. Set it
// to 0 before use.
int g_restoreCalls;
int CountRestore() {
    ++g_restoreCalls;
    return 0;
}
}  // namespace

TEST_F(GraphicsTest, ADeviceRestoreRebuildsInOrderAndPutsTheDrawStateBack) {
    UseRecordingRenderer();
    g_Graphics.renderTargetCount = 2;
    ASSERT_EQ(SetClipRectangle(10, 20, 300, 200), 0);
    MAT44D world;
    Math_Matrix_IdentityD(&world);
    // Differs from the identity, so a world matrix that was merely reset would show.
    world.m[3][0] = 7.0;
    Graphics_SetWorldMatrix(&world);
    // Copies, because the reset works on g_Graphics itself and the comparison needs the earlier
    // values.
    const MAT44D view = g_Graphics.view.d, viewport = g_Graphics.viewport.d;
    g_restoreCalls = 0;
    SetRestoreHandler(CountRestore);
    // Drops the calls recorded during the set-up, so that positions count from the reset.
    kovra_test::RecordedCalls().clear();

    ASSERT_EQ(Graphics_ResetDevice(), 0);
    EXPECT_EQ(g_restoreCalls, 1);
    const std::vector<std::string> names = CallNames();
    // Index of the first call with this name, or -1 if there was none.
    auto position = [&](const char* name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        return -1;
    };
    const char* order[] = {"ReleaseHandleObjects", "ReleaseDeviceObjects", "RecreateDevice", "RecreateHandleObjects",
                           "ApplyInitialDeviceState", "ReapplyAllStates", "Device_BindRenderTargetSlot"};
    for (size_t i = 0; i < std::size(order); ++i) {
        EXPECT_GE(position(order[i]), 0) << order[i];
        if (i > 0) { EXPECT_GT(position(order[i]), position(order[i - 1])) << order[i]; }
    }
    EXPECT_EQ(g_Graphics.drawArea.left, 10);
    EXPECT_EQ(g_Graphics.drawArea.bottom, 200);
    EXPECT_EQ(g_Graphics.world.d.m[3][0], 7.0);
    EXPECT_EQ(g_Graphics.view.d.m[3][2], view.m[3][2]);
    EXPECT_EQ(g_Graphics.viewport.d.m[0][0], viewport.m[0][0]);
    EXPECT_EQ(g_Lights.forceAll, 1);
    SetRestoreHandler(nullptr);
    g_Graphics.renderTargetCount = 1;
}

TEST_F(GraphicsTest, TheSoftwareRendererRebuildsOnlyItsVerticalBlankObject) {
    const HANDLE_ID graph = CreateDrawableGraph(8, 8, 0);
    ASSERT_EQ(Graphics_RebuildDisplay(0, -1, -1, -1, -1), 0);
    EXPECT_NE(Graphics_GetDirectDraw(), nullptr);
    // The graph outlives this rebuild, unlike a mode change.
    EXPECT_GE(QueryGraphSize(graph, nullptr, nullptr), 0);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, ChangingTheWindowModeAfterStartUpSwitchesTheDisplayMode) {
    ASSERT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(QueryFullScreen(), 1);
    EXPECT_EQ(g_Graphics.initialised, 1);
    EXPECT_EQ(g_Graphics.displayModeChanged, 1);
    // The presents after the change paint the display black first, one frame each.
    const int black = g_Graphics.blackFrameCount;
    EXPECT_GT(black, 0);
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_EQ(g_Graphics.blackFrameCount, black - 1);
    // A screen the display cannot show in full screen (8 bits) falls back to the previous mode;
    // in full screen only the size counts for the result.
    EXPECT_EQ(ConfigureScreen(640, 480, 8, 0), 0);
    EXPECT_NE(log().text().find(u"画面モード変更処理は正常に終了しました\n"), std::u16string::npos);
    // The refused 8 bits show here and not in the result, which is 0 because the size was met.
    EXPECT_EQ(QueryColorBits(), 32);
    EXPECT_EQ(g_Graphics.initialised, 1);
}
