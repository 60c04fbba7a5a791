// An erase of the draw target on Direct3D 11, the engine started on the recording back end: the
// log shows one colour clear and one depth clear of the rectangle clipped to the target, of the
// whole target for null, a negative corner or a rectangle that takes in all of it, and none for
// a rectangle outside it.
#include "Platform/Gpu/Recording.h"

#include "Support/RendererEngineTest.h"

#include <string>
#include <vector>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;
using win::gpu::Call;

class D3D11EraseTest : public kovra_test::RendererEngineTest {};

TEST_P(D3D11EraseTest, TheClearsOfTheLogCoverTheRectangleClippedToTheTarget) {
    win::gpu::RecordingBackend* recording = win::gpu::Recording_Of(win::test::Direct3D11_LastDevice());
    ASSERT_NE(recording, nullptr);
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);
    struct Case {
        win::RECT rect;
        bool null;
        const char* logged;  // the rectangle of both clears; null: no clear
    };
    const Case cases[] = {{{40, 30, 120, 90}, false, "40,30-120,90"},
                          {{150, 100, 5000, 5000}, false, "150,100-640,480"},
                          {{0, 0, 640, 480}, false, "0,0-640,480"},
                          {{-1, 10, 50, 60}, false, "0,0-640,480"},
                          {{}, true, "0,0-640,480"},
                          {{700, 10, 800, 60}, false, nullptr},
                          {{50, 50, 50, 80}, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.null ? std::string("null") : std::to_string(c.rect.left) + "," + std::to_string(c.rect.top) + "-" +
                                                        std::to_string(c.rect.right) + "," + std::to_string(c.rect.bottom));
        Graphics_Device_FlushVertices(0);
        win::gpu::Recording_ClearLog(recording);
        ASSERT_EQ(EraseDrawTarget(c.null ? nullptr : &c.rect), 0);
        std::vector<std::string> colors, depths;
        for (const win::gpu::CallRecord& record : win::gpu::Recording_Log(recording)) {
            if (record.call == Call::ClearColor) colors.push_back(record.detail);
            if (record.call == Call::ClearDepth) depths.push_back(record.detail);
        }
        if (!c.logged) {
            EXPECT_TRUE(colors.empty() && depths.empty());
            continue;
        }
        ASSERT_EQ(colors.size(), 1u);
        ASSERT_EQ(depths.size(), 1u);
        // The background colour (black) with alpha 0, and the depth 1.
        EXPECT_EQ(colors[0], std::string("0 0 0 0 ") + c.logged);
        EXPECT_EQ(depths[0], std::string("1 ") + c.logged);
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, D3D11EraseTest, ::testing::Values(EngineRenderer::Direct3D11),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
