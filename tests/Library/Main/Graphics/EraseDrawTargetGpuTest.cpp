// A rectangle of the draw target erased on each renderer (software, and Direct3D 11 and Direct3D 9
// on the binary's shared GL device), on the back screen and on a drawable graph: the rectangle,
// clipped to the target, takes the background colour with alpha 0 and the rest keeps its picture;
// a rectangle with a negative left or top erases all. On Direct3D 11 the bound depth follows the
// colour.
#include "Main/BaseImage/BaseImage.h"
#include "Main/Windows/Direct3D11/StateCache.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/DrawTargetPixels.h"
#include "Support/RendererEngineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;

constexpr uint32_t kRed = 0xFF0000, kBackground = 0x204060;

class EraseDrawTargetGpu : public kovra_test::RendererEngineTest {
protected:
    win::gpu::Device* SharedDevice() override { return gputest::Gl().device; }

    // The background colour outlives the engine's start: the tests after this one get theirs back.
    void SetUp() override {
        saved_[0] = g_Graphics.backgroundRed;
        saved_[1] = g_Graphics.backgroundGreen;
        saved_[2] = g_Graphics.backgroundBlue;
        RendererEngineTest::SetUp();
        g_Graphics.backgroundRed = kBackground >> 16;
        g_Graphics.backgroundGreen = kBackground >> 8 & 0xFF;
        g_Graphics.backgroundBlue = kBackground & 0xFF;
    }
    void TearDown() override {
        RendererEngineTest::TearDown();
        g_Graphics.backgroundRed = saved_[0];
        g_Graphics.backgroundGreen = saved_[1];
        g_Graphics.backgroundBlue = saved_[2];
    }

    // The depth bound under Direct3D 11 (null under the others or when none is bound), its value
    // at (x, y) from 0 to 1.
    static win::gpu::Texture* BoundDepth() {
        if (!g_D3D11StateCache.depthView) return nullptr;
        return g_D3D11StateCache.depthView->target.texture;
    }
    static float DepthAt(win::gpu::Texture* depth, int x, int y) {
        uint32_t value = 0;
        if (gputest::Gl().device->ReadTexture(depth, 0, 0, {x, y, x + 1, y + 1}, &value, 4) < 0) return -1;
        switch (depth->desc.format) {
            case win::gpu::Format::D16: return static_cast<float>(value & 0xFFFF) / 65535.0f;
            case win::gpu::Format::D24S8: return static_cast<float>(value & 0xFFFFFF) / 16777215.0f;
            case win::gpu::Format::D32F: {
                float f;
                std::memcpy(&f, &value, 4);
                return f;
            }
            default: return -1;
        }
    }

private:
    int saved_[3] = {};
};

TEST_P(EraseDrawTargetGpu, OnlyTheRectangleClippedToTheTargetTakesTheBackground) {
    struct Case {
        const char* name;
        win::RECT rect;
        win::RECT erased;  // right and bottom past the target stand for its edge
    };
    const Case cases[] = {
        {"inside", {40, 30, 120, 90}, {40, 30, 120, 90}},
        {"one pixel", {7, 5, 8, 6}, {7, 5, 8, 6}},
        {"past the right and bottom", {150, 100, 5000, 5000}, {150, 100, 5000, 5000}},
        {"from the origin", {0, 0, 33, 21}, {0, 0, 33, 21}},
        {"empty", {50, 50, 50, 80}, {0, 0, 0, 0}},
        {"negative left", {-1, 10, 50, 60}, {0, 0, 5000, 5000}},
        {"negative top", {10, -7, 50, 60}, {0, 0, 5000, 5000}},
    };
    const bool hardware = Direct3D9() || Direct3D11();
    const HANDLE_ID graph = CreateDrawableGraph(200, 150, hardware ? 1 : 0);
    ASSERT_GE(graph, 0) << log().utf8();
    struct Target {
        const char* name;
        HANDLE_ID handle;
        int width, height;
    };
    for (const Target& target : {Target{"back screen", SCREEN_BACK, 640, 480}, Target{"graph", graph, 200, 150}}) {
        ASSERT_EQ(SelectDrawTarget(target.handle), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(target.name) + ", " + c.name);
            // Each case after a presented frame: the window's buffer has been swapped.
            ASSERT_EQ(PresentScreen(), 0);
            ASSERT_EQ(PaintRectangle(0, 0, target.width, target.height, MakeScreenColor(255, 0, 0), 1), 0);
            win::gpu::Texture* depth = BoundDepth();
            if (Direct3D11() && target.handle == SCREEN_BACK) {
                ASSERT_NE(depth, nullptr);  // the screen's depth
            }
            if (depth) {
                ASSERT_EQ(gputest::Gl().device->ClearDepth({depth, 0, 0}, 0.5f, nullptr), win::S_OK);
            }
            ASSERT_EQ(EraseDrawTarget(&c.rect), 0);
            bool alpha = false;
            const std::vector<uint32_t> pixels = kovra_test::ReadDrawTargetPixels(target.handle, target.width, target.height, &alpha);
            ASSERT_EQ(pixels.size(), static_cast<size_t>(target.width) * target.height);
            if (target.handle == graph && hardware) {
                EXPECT_TRUE(alpha);  // a graph made with alpha keeps it
            }
            int wrong = 0;
            std::string first;
            for (int y = 0; y < target.height; ++y)
                for (int x = 0; x < target.width; ++x) {
                    const bool erased = x >= c.erased.left && x < c.erased.right && y >= c.erased.top && y < c.erased.bottom;
                    // An erased pixel has alpha 0 where the target keeps alpha; a painted one is opaque.
                    const uint32_t want = erased ? (alpha ? 0 : 0xFF000000u) | kBackground : 0xFF000000u | kRed;
                    const uint32_t got = pixels[static_cast<size_t>(y) * target.width + x];
                    if (got == want) continue;
                    if (wrong++ == 0) {
                        char text[96];
                        std::snprintf(text, sizeof text, "(%d, %d) is %08X, not %08X", x, y, got, want);
                        first = text;
                    }
                }
            EXPECT_EQ(wrong, 0) << "first: " << first;
            if (!depth) continue;
            // The depth under the rectangle is 1, the rest keeps its 0.5.
            const int right = std::min<int>(c.erased.right, target.width), bottom = std::min<int>(c.erased.bottom, target.height);
            const int probes[][2] = {{c.erased.left, c.erased.top}, {right - 1, bottom - 1}, {c.erased.left - 1, c.erased.top},
                                     {right, bottom - 1}, {c.erased.left, bottom}, {target.width - 1, target.height - 1}};
            for (const auto& p : probes) {
                if (p[0] < 0 || p[1] < 0 || p[0] >= target.width || p[1] >= target.height) continue;
                const bool erased = p[0] >= c.erased.left && p[0] < right && p[1] >= c.erased.top && p[1] < bottom;
                EXPECT_NEAR(DepthAt(depth, p[0], p[1]), erased ? 1.0f : 0.5f, 0.001f) << "depth at " << p[0] << ", " << p[1];
            }
        }
    }
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    ReleaseGraph(graph);
}

INSTANTIATE_TEST_SUITE_P(Renderers, EraseDrawTargetGpu,
                         ::testing::Values(EngineRenderer::Software, EngineRenderer::Direct3D11, EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
