// The public header as a game uses it: nothing of the engine but Kovra.h is included, so the
// rectangle a call takes is made from the header's own definition.
#include "Kovra.h"

#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

static_assert(sizeof(win::RECT) == 16);
static_assert(offsetof(win::RECT, left) == 0 && offsetof(win::RECT, top) == 4 && offsetof(win::RECT, right) == 8 &&
              offsetof(win::RECT, bottom) == 12);

class KovraHeader : public kovra_test::EngineTest {};

TEST_F(KovraHeader, APanelMadeFromTheHeadersRectangleIsErasedAlone) {
    Kovra::ChangeWindowMode(1);
    ASSERT_EQ(Kovra::ConfigureScreen(640, 480, 32, 60), 0);
    ASSERT_EQ(Kovra::Kovra_Init(), 0);
    ASSERT_EQ(Kovra::PaintRectangle(0, 0, 640, 480, Kovra::MakeScreenColor(255, 0, 0), 1), 0);
    win::RECT panel{};
    panel.left = 100;
    panel.top = 50;
    panel.right = panel.left + 20;
    panel.bottom = panel.top + 10;
    ASSERT_EQ(Kovra::EraseDrawTarget(&panel), 0);
    const int red = Kovra::ReadDrawTargetPixel(0, 0) & 0xFFFFFF;
    EXPECT_NE(red, Kovra::ReadDrawTargetPixel(100, 50) & 0xFFFFFF);
    EXPECT_EQ(Kovra::ReadDrawTargetPixel(119, 59), Kovra::ReadDrawTargetPixel(100, 50));
    for (const auto& outside : {std::pair{99, 50}, std::pair{120, 50}, std::pair{100, 49}, std::pair{100, 60}})
        EXPECT_EQ(Kovra::ReadDrawTargetPixel(outside.first, outside.second) & 0xFFFFFF, red)
            << outside.first << ", " << outside.second;
    Kovra::Kovra_Shutdown();
    Kovra::ChangeWindowMode(0);
}

}  // namespace
