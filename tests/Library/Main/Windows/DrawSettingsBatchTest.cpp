// The draw settings against the hardware renderers' vertex batch, the engine started on the
// recording back end of Direct3D 11 and of Direct3D 9: a new blend parameter in the same mode or a
// new bright colour reaches the vertices drawn next and keeps them in the batch; a new blend mode,
// or a colour that turns white or leaves it, has the renderer prepare its state before the next
// draw.
#include "Main/Windows/Direct3D11/Batch.h"
#include "Main/Windows/Direct3D11/DrawMode.h"
#include "Main/Windows/Direct3D9/Batch.h"
#include "Main/Windows/Direct3D9/DrawMode.h"
#include "Platform/Gpu/Recording.h"

#include "Support/RendererEngineTest.h"

#include <cstring>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;

class DrawSettingsBatchTest : public kovra_test::RendererEngineTest {
protected:
    void SetUp() override {
        RendererEngineTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
        // A first box settles the state a box needs; from here on only the settings change.
        ASSERT_EQ(Box(0), 0);
        Graphics_Device_FlushVertices(0);
        win::gpu::Recording_ClearLog(Recording());
    }
    bool D3D9() const { return Direct3D9(); }
    win::gpu::RecordingBackend* Recording() const {
        return win::gpu::Recording_Of(D3D9() ? g_D3D9.device->gpu : win::test::Direct3D11_LastDevice());
    }
    int Draws() const { return win::gpu::Recording_Count(Recording(), win::gpu::Call::Draw); }
    // The n-th white box, 8 x 8, in a row.
    static int Box(int n) { return PaintRectangle(n * 10, 0, n * 10 + 8, 8, MakeScreenColor(255, 255, 255), 1); }
    int Pending() const { return D3D9() ? g_D3D9Batch.count : g_D3D11Batch.count; }
    // The colour of the first vertex of the n-th box in the batch as 0xAARRGGBB.
    uint32_t BoxColor(int n) const {
        // Both renderers' untextured vertices: x, y, z, w (rhw) and the colour.
        const uint8_t* at = (D3D9() ? g_D3D9Batch.arrays[0] : g_D3D11BatchVertices) + n * 6 * 20 + 16;
        uint32_t c;
        std::memcpy(&c, at, 4);
        if (!D3D9() && !g_Graphics.vertexColorBgra) c = (c & 0xFF00FF00) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
        return c;
    }
    int RendererBlendMode() const { return D3D9() ? g_D3D9DrawMode.blendMode : g_D3D11DrawMode.blendMode; }
};

TEST_P(DrawSettingsBatchTest, ParametersAndColoursReachTheVerticesOfOneDraw) {
    const int parameters[] = {128, 64, 128, 200};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ChangeBlendMode(BLENDING_ALPHA, parameters[i]), 0);
        ASSERT_EQ(Box(i), 0);
    }
    const uint32_t tints[] = {0xFF0000, 0x00FF80, 0xFF0000, 0x102030};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ChangeBrightColor(tints[i] >> 16, tints[i] >> 8 & 0xFF, tints[i] & 0xFF), 0);
        ASSERT_EQ(Box(4 + i), 0);
    }
    EXPECT_EQ(Draws(), 0);
    EXPECT_EQ(Pending(), 48);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(BoxColor(i), static_cast<uint32_t>(parameters[i]) << 24 | 0xFFFFFF) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(BoxColor(4 + i), 200u << 24 | tints[i]) << i;
    Graphics_Device_FlushVertices(0);
    EXPECT_EQ(Draws(), 1);
}

TEST_P(DrawSettingsBatchTest, ANewModeOrAColourTurningWhitePreparesTheStateFirst) {
    ASSERT_EQ(ChangeBlendMode(BLENDING_ALPHA, 128), 0);
    ASSERT_EQ(Box(0), 0);
    // The new mode: the box before it is drawn in its own mode, the next one waits in the next.
    ASSERT_EQ(ChangeBlendMode(BLENDING_ADD, 128), 0);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 1);
    ASSERT_EQ(Box(1), 0);
    EXPECT_EQ(Draws(), 1);
    EXPECT_EQ(RendererBlendMode(), BLENDING_ADD);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);
    EXPECT_EQ(Pending(), 6);
    // Between white and not white the renderer looks at its state again; among colours it does not.
    ASSERT_EQ(ChangeBrightColor(255, 0, 0), 0);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 1);
    ASSERT_EQ(Box(2), 0);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);
    ASSERT_EQ(ChangeBrightColor(0, 255, 0), 0);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);
    ASSERT_EQ(ChangeBrightColor(255, 255, 255), 0);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 1);
    ASSERT_EQ(Box(3), 0);
    EXPECT_EQ(g_Graphics.drawSettingsChanged, 0);
    Graphics_Device_FlushVertices(0);
    EXPECT_EQ(Draws(), 2);
}

INSTANTIATE_TEST_SUITE_P(Renderers, DrawSettingsBatchTest,
                         ::testing::Values(EngineRenderer::Direct3D11, EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
