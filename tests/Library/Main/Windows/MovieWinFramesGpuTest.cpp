// Movie frames through the DirectShow layer drawn on each renderer (software, and Direct3D 11 and
// Direct3D 9 on the binary's shared GL device) against libavcodec's decode converted by libswscale:
// H.264, VP8 and VP9 in MP4, WebM and Matroska, at widths that are no multiple of 16, odd ones
// among them, and even and odd heights. Every pixel of the first, a middle and the last frame must be within 3 of the
// reference, the rightmost columns too.
#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Movie/Movie.h"
#include "Platform/DirectShow/DirectShow.h"
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/DrawTargetPixels.h"
#include "Support/RendererEngineTest.h"

#include "moviegen/AvGen.h"
#include "moviegen/MovieGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;
using moviegen::AvContainer;
using moviegen::AvVideo;

constexpr int kFrames = 5;
constexpr win::LONGLONG kFrameTime = 333333;  // 30 frames a second

class MovieFramesGpu : public kovra_test::RendererEngineTest {
protected:
    win::gpu::Device* SharedDevice() override { return gputest::Gl().device; }

    static MOVIEHANDLE_ENTRY* MovieOf(HANDLE_ID graph) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
        return entry ? Movie_Handle_GetEntry(entry->movie) : nullptr;
    }

    // Plays the movie unclocked from its start up to frame `frame`, which the renderer then holds.
    static void PlayUpTo(MOVIEHANDLE_ENTRY* movie, int frame) {
        void* object = nullptr;
        ASSERT_EQ(movie->graph->QueryInterface(win::IID_IMediaFilter, &object), win::S_OK);
        static_cast<win::IMediaFilter*>(object)->SetSyncSource(nullptr);
        static_cast<win::IMediaFilter*>(object)->Release();
        ASSERT_EQ(movie->control->Stop(), win::S_OK);
        win::LONGLONG start = 0, stop = frame * kFrameTime + kFrameTime / 2;
        ASSERT_EQ(movie->seeking->SetPositions(&start, win::AM_SEEKING_AbsolutePositioning, &stop,
                                               win::AM_SEEKING_AbsolutePositioning),
                  win::S_OK);
        ASSERT_EQ(movie->control->Run(), win::S_OK);
        ASSERT_EQ(movie->graph->QueryInterface(win::IID_IMediaEvent, &object), win::S_OK);
        auto* events = static_cast<win::IMediaEvent*>(object);
        win::LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(20000, &code), win::S_OK);
        EXPECT_EQ(code, win::EC_COMPLETE);
        events->Release();
    }


    // Draws the graph's picture, in two halves when it is wider than the screen, and compares each
    // pixel with the reference's BGRA; empty when all are within 3, else the columns that are not
    // and the first pixel that is not.
    static std::string Compare(HANDLE_ID graph, int width, int height, const std::vector<uint8_t>& want) {
        int bad = 0, firstColumn = width, lastColumn = -1;
        std::string first;
        const int screen = 640;
        for (int left = 0; left < width; left += screen) {
            const int from = std::min(left, std::max(width - screen, 0)), shown = std::min(width, screen);
            EXPECT_EQ(BlitGraph(-from, 0, graph, 0), 0);
            const std::vector<uint32_t> got = kovra_test::ReadBackScreenPixels(shown, height);
            if (got.size() != size_t(shown) * height) return "the back screen could not be read";
            for (int y = 0; y < height; ++y)
                for (int sx = 0; sx < shown; ++sx) {
                    const int x = from + sx;
                    const uint32_t pixel = got[size_t(y) * shown + sx];
                    const uint8_t* ref = want.data() + (size_t(y) * width + x) * 4;
                    const int d = std::max({std::abs(int(pixel >> 16) - ref[2]), std::abs(int((pixel >> 8) & 255) - ref[1]),
                                            std::abs(int(pixel & 255) - ref[0])});
                    if (d <= 3) continue;
                    if (bad++ == 0) {
                        char text[128];
                        std::snprintf(text, sizeof text, "(%d, %d) is %06X, not %02X%02X%02X", x, y, pixel, ref[2], ref[1],
                                      ref[0]);
                        first = text;
                    }
                    firstColumn = std::min(firstColumn, x);
                    lastColumn = std::max(lastColumn, x);
                }
        }
        if (bad == 0) return {};
        return std::to_string(bad) + " pixels off in columns " + std::to_string(firstColumn) + "-" +
               std::to_string(lastColumn) + ", first " + first;
    }
};

TEST_P(MovieFramesGpu, FramesOfAnyWidthMatchTheDecodeConvertedByLibswscale) {
    struct Codec {
        const char* name;
        AvContainer container;
        AvVideo video;
    };
    const Codec codecs[] = {{"h264.mp4", AvContainer::kMp4, AvVideo::kH264},
                            {"vp8.webm", AvContainer::kWebm, AvVideo::kVp8},
                            {"vp9.webm", AvContainer::kWebm, AvVideo::kVp9},
                            {"vp8.mkv", AvContainer::kMkv, AvVideo::kVp8},
                            {"vp9.mkv", AvContainer::kMkv, AvVideo::kVp9}};
    // libswscale converts even heights of 4:2:0 by blocks of 8 pixels, odd ones by another road.
    const int sizes[][2] = {{854, 30}, {854, 31}, {642, 22}, {641, 18}, {33, 11}, {17, 8}};
    for (const Codec& codec : codecs)
        for (const auto& size : sizes) {
            const int width = size[0], height = size[1];
            const std::string name = std::to_string(width) + "x" + std::to_string(height) + "-" + codec.name;
            SCOPED_TRACE(name);
            moviegen::AvSpec spec;
            spec.container = codec.container;
            spec.video = codec.video;
            spec.width = width;
            spec.height = height;
            spec.frames = kFrames;
            spec.texture = true;
            const std::vector<uint8_t> bytes = moviegen::MakeAvMovie(spec);
            ASSERT_FALSE(bytes.empty());
            ASSERT_TRUE(moviegen::WriteFile(name, bytes));
            int refWidth = 0, refHeight = 0;
            const std::vector<std::vector<uint8_t>> reference = moviegen::DecodeAvMovie(name.c_str(), &refWidth, &refHeight);
            ASSERT_EQ(reference.size(), size_t(kFrames));
            ASSERT_EQ(refWidth, width);
            ASSERT_EQ(refHeight, height);

            const HANDLE_ID graph = LoadImageAsGraph(name.c_str(), 0);
            ASSERT_GE(graph, 0) << log().utf8();
            MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
            ASSERT_NE(movie, nullptr);
            EXPECT_EQ(movie->width, width);
            EXPECT_EQ(movie->height, height);
            for (int frame : {0, kFrames / 2, kFrames - 1}) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                PlayUpTo(movie, frame);
                EXPECT_EQ(Compare(graph, width, height, reference[size_t(frame)]), "");
            }
            ReleaseGraph(graph);
        }
}

INSTANTIATE_TEST_SUITE_P(Renderers, MovieFramesGpu,
                         ::testing::Values(EngineRenderer::Software, EngineRenderer::Direct3D11, EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
