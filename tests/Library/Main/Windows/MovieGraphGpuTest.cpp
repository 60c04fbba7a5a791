// A Theora movie graph drawn several times in one frame on each renderer (software, and Direct3D
// 11 and Direct3D 9 on the binary's shared GL device), its frame changed between the draws by a
// seek and by its clock: each draw shows the frame the movie stood on when it was drawn, though
// the hardware renderers keep the draws in their batch until the back screen is read. A 4:2:0
// movie reaches the graph through the decoder's YUV surface on Direct3D 9, a 4:4:4 one through
// BGRA pictures everywhere.
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Movie/Movie.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/DrawTargetPixels.h"
#include "Support/MovieTestSupport.h"
#include "Support/RendererEngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;

constexpr int kWidth = 64, kHeight = 48;  // the movie's picture
constexpr int kDraws = 4;                 // side by side from the back screen's corner
constexpr uint64_t kMs = 1'000'000;       // nanoseconds

class MovieGraphGpu : public kovra_test::RendererEngineTest {
protected:
    win::gpu::Device* SharedDevice() override { return gputest::Gl().device; }
    void SetUp() override {
        RendererEngineTest::SetUp();
        win::test::SetClock(100'000 * kMs);
    }
    void TearDown() override {
        win::test::UseSystemClock();
        RendererEngineTest::TearDown();
    }

    static MOVIEHANDLE_ENTRY* MovieOf(HANDLE_ID graph) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
        return entry ? Movie_Handle_GetEntry(entry->movie) : nullptr;
    }
};

TEST_P(MovieGraphGpu, EachDrawShowsTheFrameTheMovieStoodOnWhenItWasDrawn) {
    struct Case {
        const char* name;
        moviegen::Chroma chroma;
        bool yuvSurface;
    };
    const Case cases[] = {{"yuv420.ogv", moviegen::Chroma::k420, Direct3D9()},
                          {"yuv444.ogv", moviegen::Chroma::k444, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        moviegen::MovieSpec spec;
        spec.frames = 12;
        spec.chroma = c.chroma;
        kovra_test::WriteMovie(c.name, spec);
        const HANDLE_ID graph = LoadImageAsGraph(c.name, 0);
        ASSERT_GE(graph, 0) << log().utf8();
        MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
        ASSERT_NE(movie, nullptr);
        ASSERT_EQ(movie->theora, 1);
        EXPECT_EQ(Movie_Theora_GetYuvSurface(movie->decoder) != nullptr, c.yuvSurface);

        ASSERT_EQ(BlitGraph(0, 0, graph, 0), 0);
        ASSERT_EQ(SeekMovieGraphFrame(graph, 3), 0);
        ASSERT_EQ(BlitGraph(kWidth, 0, graph, 0), 0);
        // Playing on from frame 3, the clock moves it to frame 6 (a tenth of a second at 30 fps).
        ASSERT_EQ(PlayMovieGraph(graph, PLAY_LOOPED), 0);
        ASSERT_EQ(BlitGraph(2 * kWidth, 0, graph, 0), 0);
        win::test::AdvanceClock(100 * kMs);
        ASSERT_EQ(BlitGraph(3 * kWidth, 0, graph, 0), 0);

        const std::vector<uint32_t> shown = kovra_test::ReadBackScreenPixels(kDraws * kWidth, kHeight);
        ASSERT_EQ(shown.size(), size_t(kDraws) * kWidth * kHeight);
        const int want[kDraws] = {0, 3, 3, 6};
        for (int draw = 0; draw < kDraws; ++draw) {
            SCOPED_TRACE("draw " + std::to_string(draw));
            const auto pixel = [&](int x, int y) { return shown[size_t(y) * kDraws * kWidth + draw * kWidth + x]; };
            std::string why;
            EXPECT_EQ(kovra_test::FrameShown(pixel, kWidth, kHeight), want[draw]);
            EXPECT_TRUE(kovra_test::ShowsFrame(pixel, kWidth, kHeight, want[draw], 24, &why)) << why;
        }
        ReleaseGraph(graph);
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, MovieGraphGpu,
                         ::testing::Values(EngineRenderer::Software, EngineRenderer::Direct3D11, EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
