/*
 * Exercises the drawing mask in two steps: sizing its buffer, then redirecting drawing through a
 * separate screen. While masking is in effect, drawing goes to the mask's draw screen, and the
 * outermost end call copies back the pixels whose mask byte is 0. Both tests work on the global
 * mask and graphics state that the graphics fixture starts up.
 */
#include "Main/Mask/Mask.h"

#include "Main/Graphics/GraphicsDevice.h"

#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kovra;
using kovra_test::GraphicsTest;

TEST_F(GraphicsTest, MaskingNeedsABufferAndGrowsWithoutShrinking) {
    EXPECT_EQ(Mask_InitializeHandles(), -1);  // graphics start-up registered the type
    EXPECT_EQ(Mask_GetUseFlag(), 1);
    EXPECT_EQ(Mask_SetUse(1), -1);  // no mask buffer
    EXPECT_EQ(Mask_GetUseFlag(), 1);
    EXPECT_EQ(Mask_SetUpMaskBuffer(0, 640, 480), 0);
    EXPECT_EQ(g_Mask.buffer, nullptr);

    ASSERT_EQ(Mask_SetUpMaskBuffer(1, 640, 480), 0);
    EXPECT_EQ(g_Mask.pitch, 640);
    // Marks the last pixel of the 640 x 480 mask, one byte per pixel, to follow it through the
    // resize.
    g_Mask.buffer[479 * 640 + 639] = 7;
    // Each dimension grows on its own: the width rises to 800, while the height stays 480 although
    // 400 is asked for. Rows move to the new pitch, so the marked byte goes from index 307199 to
    // 383839, and the added columns are 0.
    ASSERT_EQ(Mask_SetUpMaskBuffer(1, 800, 400), 0);
    EXPECT_EQ(g_Mask.width, 800);
    EXPECT_EQ(g_Mask.height, 480);
    EXPECT_EQ(g_Mask.buffer[479 * 800 + 639], 7);
    EXPECT_EQ(g_Mask.buffer[479 * 800 + 799], 0);
    EXPECT_EQ(g_Mask.drawScreen.width, 800);
    EXPECT_EQ(Mask_SetUse(1), 0);
    EXPECT_EQ(g_Mask.effective, 0);  // no mask screen was created
    EXPECT_EQ(Mask_DeleteScreen(), 0);
    EXPECT_EQ(g_Mask.buffer, nullptr);
}

TEST_F(GraphicsTest, MaskHooksActOnlyAtTheOuterPairAndWriteBackWhereTheMaskIsZero) {
    ASSERT_EQ(Mask_SetUpMaskBuffer(1, 640, 480), 0);
    // Set by hand, because setting up the buffer alone leaves masking without effect.
    g_Mask.created = 1;
    ASSERT_EQ(Mask_SetUse(1), 0);
    ASSERT_EQ(g_Mask.effective, 1);
    EXPECT_EQ(g_Graphics.softTarget, &g_Mask.drawScreen);
    MEMIMG& screen = g_Graphics.backScreen;
    // Returns a reference, so the same helper reads and writes; the pitch is in bytes and a pixel
    // takes 4.
    auto pixel = [](MEMIMG& image, int x, int y) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(image.pixels + y * image.body->pitch + x * 4);
    };
    pixel(screen, 1, 1) = 0x111111;
    pixel(screen, 2, 1) = 0x222222;
    g_Mask.buffer[1 * g_Mask.pitch + 2] = 1;  // blocks (2, 1)
    Mask_BeginDraw(0, 0, 4, 4);
    Mask_BeginDraw(0, 0, 4, 4);
    EXPECT_EQ(pixel(g_Mask.drawScreen, 1, 1), 0x111111u);  // the target was copied in
    pixel(g_Mask.drawScreen, 1, 1) = 0xABCDEF;
    pixel(g_Mask.drawScreen, 2, 1) = 0xABCDEF;
    Mask_EndDraw(0, 0, 4, 4);
    EXPECT_EQ(pixel(screen, 1, 1), 0x111111u);  // inner end: nothing yet
    Mask_EndDraw(0, 0, 4, 4);
    EXPECT_EQ(pixel(screen, 1, 1), 0xABCDEFu);
    // The blocked pixel keeps the screen's old value although the draw screen was changed there.
    EXPECT_EQ(pixel(screen, 2, 1), 0x222222u);
    // A rectangle outside the draw area does nothing.
    pixel(g_Mask.drawScreen, 1, 1) = 0x333333;
    Mask_BeginDraw(700, 500, 800, 600);
    Mask_EndDraw(700, 500, 800, 600);
    EXPECT_EQ(pixel(screen, 1, 1), 0xABCDEFu);
    EXPECT_EQ(Mask_Terminate(), 0);
    EXPECT_EQ(Mask_Terminate(), -1);
    EXPECT_EQ(Mask_SetUse(1), -1);
}
