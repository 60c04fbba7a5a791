// Why the map view's enemy letters are not drawn in pure red: the plan is put together in the
// capture screen and drawn from there with the transparent colour on, so anything in pure red
// that the capture screen holds with the key's value is cut out of the plan. On the software
// renderer a filled box in pure red is; a letter in pure red survives only because the text path
// writes its pixels without the spare byte that the key carries. One red step darker shows
// whatever path drew it.
#include "Main/BaseImage/BaseImage.h"
#include "Support/GraphicsTestSupport.h"

namespace {

class LabyrinthMapViewTest : public kovra_test::GraphicsTest {};

TEST_F(LabyrinthMapViewTest, PureRedInThePlanIsCutOutAndTheLettersRedIsNot) {
    using namespace Kovra;
    ASSERT_EQ(ChangeTransparentColor(255, 0, 0), 0);
    HANDLE_ID capture = CreateDrawableGraph(640, 480, 0);
    ASSERT_NE(capture, -1);
    ASSERT_EQ(SelectDrawTarget(capture), 0);
    PaintRectangle(0, 0, 640, 480, MakeScreenColor(255, 255, 255), 1);
    ASSERT_EQ(DrawTextWithDefaultFont(100, 100, "e", MakeScreenColor(255, 0, 0), 0), 0);
    ASSERT_EQ(DrawTextWithDefaultFont(200, 100, "e", MakeScreenColor(254, 0, 0), 0), 0);
    PaintRectangle(300, 100, 316, 116, MakeScreenColor(255, 0, 0), 1);
    PaintRectangle(400, 100, 416, 116, MakeScreenColor(254, 0, 0), 1);
    SelectDrawTarget(-2);
    PaintRectangle(0, 0, 640, 480, MakeScreenColor(0, 255, 0), 1);
    HANDLE_ID region = CreateRegionGraph(80, 80, 352, 60, capture);
    ASSERT_NE(region, -1);
    // Drawn unturned about the rectangle's centre, as the map view draws the plan.
    EXPECT_EQ(BlitGraphRotated(80 + 176, 80 + 30, 1.0, 0.0, region, 1, 0), 0);
    ReleaseGraph(region);
    ReleaseGraph(capture);
    auto count = [](int x0, uint32_t rgb) {
        int n = 0;
        for (int y = 96; y < 124; ++y)
            for (int x = x0 - 4; x < x0 + 16; ++x) n += (static_cast<uint32_t>(ReadDrawTargetPixel(x, y)) & 0xFFFFFF) == rgb;
        return n;
    };
    EXPECT_EQ(count(300, 0xFF0000), 0);
    EXPECT_EQ(count(300, 0x00FF00), 16 * 16);
    EXPECT_GT(count(100, 0xFF0000), 20);
    EXPECT_GT(count(200, 0xFE0000), 20);
    EXPECT_EQ(count(200, 0x00FF00), 0);
    EXPECT_EQ(count(400, 0xFE0000), 16 * 16);
}

}  // namespace
