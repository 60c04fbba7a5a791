// The sprite draw rule on the real engine: where a plain, an invisible and a rotated sprite land.
#include "Sprite.h"
#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

namespace kovra_test {
namespace {

class SpriteDrawTest : public GraphicsTest {
protected:
    // The bounding box of the back screen's green pixels after drawing the sprite onto black.
    struct Box {
        int left = 640, top = 480, right = -1, bottom = -1;
    };
    Box Drawn(const game::Sprite& sprite) {
        using namespace Kovra;
        SelectDrawTarget(-2);
        PaintRectangle(0, 0, 640, 480, MakeScreenColor(0, 0, 0), 1);
        sprite.draw();
        Box box;
        const uint32_t green = MakeScreenColor(0, 255, 0);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                if (static_cast<uint32_t>(ReadDrawTargetPixel(x, y)) == green) {
                    box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
                }
        return box;
    }
};

TEST_F(SpriteDrawTest, PlainInvisibleAndRotatedAboutTheCentre) {
    using namespace Kovra;
    HANDLE_ID picture = CreateDrawableGraph(100, 50, 0);
    ASSERT_NE(picture, -1);
    SelectDrawTarget(picture);
    PaintRectangle(0, 0, 100, 50, MakeScreenColor(0, 255, 0), 1);
    game::Sprite sprite = game::Sprite::ofImage(picture, 10, 40);
    EXPECT_EQ(sprite.width, 100);
    EXPECT_EQ(sprite.height, 50);

    Box plain = Drawn(sprite);
    EXPECT_EQ(plain.left, 10);
    EXPECT_EQ(plain.top, 40);
    EXPECT_EQ(plain.right, 109);
    EXPECT_EQ(plain.bottom, 89);

    sprite.visible = false;
    EXPECT_EQ(Drawn(sprite).right, -1);

    // Turned by 90 degrees about (60, 65): 50 wide and 100 high around the same centre.
    sprite.visible = true;
    sprite.angle = 90;
    Box turned = Drawn(sprite);
    EXPECT_NEAR(turned.left, 35, 1);
    EXPECT_NEAR(turned.right, 84, 1);
    EXPECT_NEAR(turned.top, 15, 1);
    EXPECT_NEAR(turned.bottom, 114, 1);
    ReleaseGraph(picture);
}

}  // namespace
}  // namespace kovra_test
