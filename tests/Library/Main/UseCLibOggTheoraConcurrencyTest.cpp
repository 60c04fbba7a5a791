// The Theora decoder's thread against the main thread: skips, seeks and frame takes while the
// thread decodes ahead, and closing while it is busy. Run under ThreadSanitizer as well.
#include "Main/File/File.h"
#include "Main/UseCLibOgg.h"

#include "Support/EngineTest.h"
#include "Support/MovieTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Kovra;

namespace {

class TheoraThreadTest : public kovra_test::EngineTest {
protected:
    void TearDown() override {
        // Every test must have closed its player by now; a thread still counted here would run on
        // into the base class's teardown.
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
        EngineTest::TearDown();
    }
    // Tells which frame is really shown by reading its number back from the picture, independently
    // of the player's own frame counter.
    static int FrameOf(THEORA_PLAYER_STATE* state) {
        Movie_Theora_UpdateFrame(state, 1, 0, 0);
        const BaseImage* image = Movie_Theora_GetFrameImage(state);
        return kovra_test::FrameShown(
            [image](int x, int y) {
                uint32_t pixel;
                // Rows are stepped by the pitch, which need not equal width * 4. The copy avoids
                // an unaligned or wrongly typed read, and the mask below drops the pixel's top
                // byte.
                std::memcpy(&pixel, static_cast<const uint8_t*>(image->pixels) + static_cast<ptrdiff_t>(y) * image->pitch + x * 4,
                            4);
                return pixel & 0xFFFFFF;
            },
            image->width, image->height);
    }
};

moviegen::MovieSpec Spec() {
    moviegen::MovieSpec spec;
    spec.frames = 40;
    spec.width = 32;
    spec.height = 32;
    // Most frames lie between key frames, so reaching one of them means decoding forward from an
    // earlier key frame.
    spec.keyframeInterval = 7;
    return spec;
}

}  // namespace

TEST_F(TheoraThreadTest, EveryRequestedFrameArrivesWhileTheThreadDecodesAhead) {
    kovra_test::WriteMovie("m.ogv", Spec());
    FileAccessHandle file = File_Access_Open(u"m.ogv", 0, 1, 0);
    ASSERT_NE(file, nullptr);
    THEORA_PLAYER_STATE* state = Movie_Theora_Open(File_Access_GetTable(), file, MOVIE_STOCK_SIZE, 1, 0);
    ASSERT_NE(state, nullptr);
    // A fixed seed repeats the same skips and seeks on every run, leaving thread timing as the
    // part that varies.
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    int expected = 0;
    for (int i = 0; i < 150; ++i) {
        if (i % 10 == 9) {
            expected = next(40);
            Movie_Theora_SeekFrame(state, expected);
        } else {
            const int step = 1 + next(i % 3 == 0 ? 12 : 2);
            Movie_Theora_SkipFrames(state, step);
            // Skipping past the last frame wraps to the start: from frame 38, a step of 5 leads to
            // 43 % 40 = 3.
            expected = (expected + step) % 40;
        }
        // The counter must be right before the frame is taken, however far the thread has got.
        ASSERT_EQ(Movie_Theora_GetCurrentFrame(state), expected);
        // Sometimes the frame is taken at once, sometimes the thread is left to run ahead first.
        if (i % 4 == 0) OsThread_SleepMs(1);
        ASSERT_EQ(FrameOf(state), expected) << i;
    }
    // The player goes first because its thread may still be reading through the file.
    Movie_Theora_Close(state);
    File_Access_Close(file);
}

TEST_F(TheoraThreadTest, ClosingWhileTheThreadDecodesJoinsIt) {
    kovra_test::WriteMovie("m.ogv", Spec());
    for (int i = 0; i < 8; ++i) {
        FileAccessHandle file = File_Access_Open(u"m.ogv", 0, 1, 0);
        ASSERT_NE(file, nullptr);
        THEORA_PLAYER_STATE* state = Movie_Theora_Open(File_Access_GetTable(), file, MOVIE_STOCK_SIZE, 1, 0);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 1);
        // A far skip keeps the thread busy decoding when the close arrives.
        Movie_Theora_SkipFrames(state, 5 + i * 4);
        // Even rounds close at once and odd ones wait 1, 3, 5 or 7 ms, so the close meets the
        // thread at different points.
        if (i & 1) OsThread_SleepMs(static_cast<uint32_t>(i));
        Movie_Theora_Close(state);
        File_Access_Close(file);
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
    }
}
