/*
 * Checks how a draw target is opened for direct pixel access and closed again. In software the
 * lock fills a BaseImage that points straight into the memory of the screen or graph, while under
 * a hardware renderer both calls go to the back end. Only one lock can be open, with
 * g_Graphics.locked as the shared flag, so a test has to unlock after each success before it can
 * lock again.
 */
#include "Main/Graphics/Graphics.h"

#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

using namespace Kovra;
using kovra_test::GraphicsTest;

TEST_F(GraphicsTest, LockingViewsARectangleOfTheScreenOrOfAGraph) {
    const MEMIMG& back = g_Graphics.backScreen;
    BaseImage image{};
    const win::RECT rect{5, 7, 9, 8};
    ASSERT_EQ(Graphics_LockDrawTargetRect(&rect, &image, -1, -1, 1, 0), 0);
    // The view starts at the rectangle's corner: 7 rows down, then 5 pixels of 4 bytes, which is
    // 20 bytes. The pitch stays that of the whole screen, since rows of the view are still a full
    // screen row apart, while the size shrinks to 9 - 5 = 4 by 8 - 7 = 1.
    EXPECT_EQ(image.pixels, back.pixels + 7 * back.body->pitch + 20);
    EXPECT_EQ(image.pitch, back.body->pitch);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.format.bitsPerPixel, 32);
    EXPECT_EQ(image.mipCount, 0);
    // One lock at a time; unlocking twice is harmless.
    EXPECT_EQ(Graphics_LockDrawTargetRect(&rect, &image, -1, -1, 1, 0), -1);
    EXPECT_EQ(Graphics_UnlockDrawTarget(), 0);
    EXPECT_EQ(Graphics_UnlockDrawTarget(), 0);

    // A region graph is viewed at its own top-left pixel, and a writable lock makes its picture's
    // run table stale.
    const HANDLE_ID graph = CreateDrawableGraph(64, 32, 0);
    ASSERT_GE(graph, 0);
    const HANDLE_ID region = CreateRegionGraph(8, 4, 16, 16, graph);
    ASSERT_GE(region, 0);
    GRAPH_ENTRY* entry = Graphics_GetGraphEntry(region, 0);
    // Set by hand so that the clearing done by the lock below can be seen.
    entry->softwareView.body->runTableValid = 1;
    const win::RECT corner{0, 0, 1, 1};
    ASSERT_EQ(Graphics_LockDrawTargetRect(&corner, &image, region, -1, 0, 0), 0);
    EXPECT_EQ(image.pixels, entry->softwareView.pixels);
    EXPECT_EQ(entry->softwareView.body->runTableValid, 0);
    Graphics_UnlockDrawTarget();
    ReleaseGraph(region);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, LockingRefusesRectanglesOutsideTheTargetAndValuesThatAreNoTarget) {
    const HANDLE_ID graph = CreateDrawableGraph(16, 16, 0);
    ASSERT_GE(graph, 0);
    struct Case {
        win::RECT rect;
        HANDLE_ID target;
    };
    // In order: no width, one pixel past 640, a negative left, a bottom past 480, right before
    // left, 17 pixels on a 16 pixel graph, and then three values that name no target.
    const Case refused[] = {
        {{0, 0, 0, 1}, -1},     {{0, 0, 641, 1}, -1},  {{-1, 0, 1, 1}, -1},  {{0, 479, 1, 481}, -1},
        {{3, 3, 2, 4}, -1},     {{0, 0, 17, 1}, graph}, {{0, 0, 1, 1}, graph + 1},
        {{0, 0, 1, 1}, 12345},  {{0, 0, 1, 1}, GRAPH_NONE},
    };
    BaseImage image{};
    for (const Case& c : refused) {
        EXPECT_EQ(Graphics_LockDrawTargetRect(&c.rect, &image, c.target, -1, 1, 0), -1)
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom << " of " << c.target;
        // A refusal must leave no lock open, or the next case would fail for that reason and prove
        // nothing about its own rectangle.
        EXPECT_EQ(g_Graphics.locked, 0);
    }
    // The screens are bounded by the screen whatever the draw target is.
    ASSERT_EQ(SelectDrawTarget(graph), 0);
    const win::RECT wide{0, 0, 640, 480};
    EXPECT_EQ(Graphics_LockDrawTargetRect(&wide, &image, SCREEN_BACK, -1, 1, 0), 0);
    Graphics_UnlockDrawTarget();
    EXPECT_EQ(Graphics_LockDrawTargetRect(&wide, &image, -1, -1, 1, 0), -1);  // the 16 x 16 target
    SelectDrawTarget(SCREEN_BACK);
    ReleaseGraph(graph);
}

TEST_F(GraphicsTest, AHardwareLockIsTheRenderersReadBack) {
    UseRecordingRenderer();
    BaseImage image{};
    const win::RECT rect{0, 0, 1, 1};
    // The recorded result is what the back end's functions return, so the first lock fails inside
    // the renderer and the second succeeds.
    kovra_test::RecordedResult() = -1;
    EXPECT_EQ(Graphics_LockDrawTargetRect(&rect, &image, SCREEN_BACK, 0, 1, 0), -1);
    EXPECT_EQ(Graphics_UnlockDrawTarget(), 0);  // nothing open: the renderer is not asked
    kovra_test::RecordedResult() = 0;
    EXPECT_EQ(Graphics_LockDrawTargetRect(&rect, &image, SCREEN_BACK, 0, 1, 0), 0);
    EXPECT_EQ(Graphics_UnlockDrawTarget(), 0);
    EXPECT_EQ(CallNames(), (std::vector<std::string>{"Device_LockTargetRect", "Device_LockTargetRect",
                                                     "Device_UnlockTarget"}));
}
