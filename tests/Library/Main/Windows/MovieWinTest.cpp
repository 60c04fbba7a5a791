#include "Main/Graphics/GraphicsLoad.h"
#include "Main/Movie/Movie.h"
#include "Main/Sound/Sound.h"
#include "Main/Movie/UseCLibOgg.h"

#include "Support/GraphicsTestSupport.h"
#include "Support/MovieTestSupport.h"
#include "Support/SoundTestSupport.h"

#include <gtest/gtest.h>

using namespace Kovra;
using moviegen::Audio;
using moviegen::MovieSpec;

namespace {

constexpr uint64_t kUs = 1000;  // nanoseconds

MovieSpec Spec(int frames, Audio audio = Audio::kNone, double audioSeconds = 0) {
    MovieSpec s;
    s.frames = frames;
    s.audio = audio;
    s.audioSeconds = audioSeconds;
    s.keyframeInterval = 6;
    return s;
}

// The engine started on the software renderer with the clock in the test's hands.
class MovieTest : public kovra_test::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        win::test::SetClock(100'000'000 * kUs);
        sounds_ = HandleTypes[HTYPE_SOUND].count;
    }
    void TearDown() override {
        GraphicsTest::TearDown();
        win::test::UseSystemClock();
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
    }
    static void Advance(int64_t microseconds) { win::test::AdvanceClock(static_cast<uint64_t>(microseconds) * kUs); }
    static MOVIEHANDLE_ENTRY* MovieOf(HANDLE_ID graph) {
        GRAPH_ENTRY* entry = Graphics_GetGraphEntry(graph, 0);
        return entry ? Movie_Handle_GetEntry(entry->movie) : nullptr;
    }
    // Draws the graph at the back screen's corner and reads back the frame its blocks spell.
    static int Shown(HANDLE_ID graph) {
        EXPECT_EQ(BlitGraph(0, 0, graph, 0), 0);
        return kovra_test::FrameShown(BackPixel, 64, 48);
    }
    static uint32_t BackPixel(int x, int y) {
        const MEMIMG& back = g_Graphics.backScreen;
        return MemImg_Load32(back.pixels + static_cast<ptrdiff_t>(y) * back.body->pitch + x * 4) & 0xFFFFFF;
    }
    int sounds_ = 0;
};

}  // namespace

// The clock's frame of a play time, and the first microsecond of a frame that a resume restarts
// from: the start time trunc(10^6 / fps x c) of the plain formula can read as frame c - 1.
TEST(MovieClockTest, TheClockReadsFramesFromItsFixedPointRate) {
    EXPECT_EQ(test::Movie_Clock_FrameAt(1'000'000, 30.0), 30u);
    EXPECT_EQ(test::Movie_Clock_FrameAt(999'999, 30.0), 29u);
    EXPECT_EQ(test::Movie_Clock_FrameAt(1'000'000, 24000.0 / 1001), 23u);
    EXPECT_EQ(test::Movie_Clock_FrameAt(int64_t(1) << 40, 30.0), 32985348u);  // a 128-bit product
    EXPECT_EQ(test::Movie_Clock_FrameAt(233'333, 30.0), 6u);
    EXPECT_EQ(test::Movie_Clock_FrameStart(7, 30.0), 233'334);
    for (double fps : {30.0, 24000.0 / 1001, 15.0, 29.97, 60.0})
        for (int frame : {1, 2, 7, 29, 1000, 123457}) {
            const int64_t start = test::Movie_Clock_FrameStart(frame, fps);
            EXPECT_EQ(test::Movie_Clock_FrameAt(start, fps), uint32_t(frame)) << fps << " " << frame;
            EXPECT_EQ(test::Movie_Clock_FrameAt(start - 1, fps), uint32_t(frame - 1)) << fps << " " << frame;
        }
}

// An Ogg Theora file loads as a movie graph that BlitGraph shows at its clock's frame: stopped on
// frame 0 until played, 30 frames after a second at 30 fps, round to the start when looping, and
// at half the pace at play rate 0.5.
TEST_F(MovieTest, AMovieGraphShowsTheFrameOfItsClock) {
    kovra_test::WriteMovie("m.ogv", Spec(45));
    const HANDLE_ID graph = LoadImageAsGraph("m.ogv", 0);
    ASSERT_GE(graph, 0);
    MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->theora, 1);
    EXPECT_EQ(movie->sound, -1);
    EXPECT_EQ(movie->lengthMs, 1500);
    EXPECT_EQ(Shown(graph), 0);
    Advance(400'000);
    EXPECT_EQ(Shown(graph), 0);  // not playing yet
    EXPECT_EQ(IsMovieGraphPlaying(graph), 0);

    ASSERT_EQ(PlayMovieGraph(graph, PLAY_LOOPED), 0);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 1);
    Advance(1'000'000);
    EXPECT_EQ(Shown(graph), 30);
    EXPECT_EQ(GetMovieGraphFrame(graph), 30);
    Advance(500'000 + 70'000);  // 1.57 s: frame 47 of 45
    EXPECT_EQ(Shown(graph), 2);
    movie->playRate = 0.5;
    Advance(1'000'000);  // + 15 frames
    EXPECT_EQ(Shown(graph), 17);
    ReleaseGraph(graph);
}

// A looping movie that wraps starts its sound again from the start, unless the sound outlasts the
// video (a resume plays it looped then); a movie that plays once keeps playing on its last frame
// while its sound plays and ends with it.
TEST_F(MovieTest, TheSoundTrackRestartsOnAWrapAndEndsAMovieThatPlaysOnce) {
    const struct {
        const char* name;
        double audioSeconds;
        int restarted;
    } cases[] = {{"same.ogv", 0, 1}, {"longer.ogv", 3.0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kovra_test::WriteMovie(c.name, Spec(10, Audio::kAfterVideo, c.audioSeconds));
        const HANDLE_ID graph = LoadImageAsGraph(c.name, 0);
        ASSERT_GE(graph, 0);
        MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
        ASSERT_GE(movie->sound, 0);
        EXPECT_EQ(movie->audioLonger, 1 - c.restarted);
        EXPECT_NEAR(movie->soundLengthMs, c.audioSeconds > 0 ? 3000 : 333, 60);
        ASSERT_EQ(PlayMovieGraph(graph, PLAY_LOOPED), 0);
        EXPECT_EQ(IsSoundHandlePlaying(movie->sound), 1);
        Advance(200'000);
        EXPECT_EQ(Shown(graph), 6);
        StopSoundHandle(movie->sound);
        Advance(200'000);  // frame 12 of 10: the movie wrapped
        EXPECT_EQ(Shown(graph), 2);
        EXPECT_EQ(IsSoundHandlePlaying(movie->sound), c.restarted);
        ReleaseGraph(graph);
    }

    kovra_test::WriteMovie("once.ogv", Spec(10, Audio::kAfterVideo, 20.0));
    const HANDLE_ID graph = LoadImageAsGraph("once.ogv", 0);
    ASSERT_GE(graph, 0);
    MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
    ASSERT_EQ(PlayMovieGraph(graph, PLAY_BACKGROUND), 0);
    Advance(2'000'000);
    EXPECT_EQ(Shown(graph), 9);
    EXPECT_EQ(Shown(graph), 9);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 1);  // the sound still plays
    StopSoundHandle(movie->sound);
    EXPECT_EQ(Shown(graph), 9);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
    EXPECT_EQ(movie->stopped, 1);
    // Played again, it starts from its first frame.
    ASSERT_EQ(PlayMovieGraph(graph, PLAY_BACKGROUND), 0);
    EXPECT_EQ(Shown(graph), 0);
    Advance(100'000);
    EXPECT_EQ(Shown(graph), 3);
    ReleaseGraph(graph);
}

TEST_F(MovieTest, ASilentMovieThatPlaysOnceStopsOnItsLastFrame) {
    kovra_test::WriteMovie("m.ogv", Spec(10));
    const HANDLE_ID graph = LoadImageAsGraph("m.ogv", 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(PlayMovieGraph(graph, PLAY_BACKGROUND), 0);
    Advance(5'000'000);
    EXPECT_EQ(Shown(graph), 9);
    EXPECT_EQ(Shown(graph), 9);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
    ReleaseGraph(graph);
}

// Window deactivation pauses every playing movie (one last update, its sound stopped); activation
// resumes it at the first microsecond of the frame it showed, so the next update neither steps
// back a frame nor counts a wrap.
TEST_F(MovieTest, PauseAndResumeKeepTheClockOnTheFrameShown) {
    kovra_test::WriteMovie("m.ogv", Spec(30, Audio::kAfterVideo, 20.0));
    const HANDLE_ID graph = LoadImageAsGraph("m.ogv", 0);
    ASSERT_GE(graph, 0);
    MOVIEHANDLE_ENTRY* movie = MovieOf(graph);
    ASSERT_EQ(PlayMovieGraph(graph, PLAY_LOOPED), 0);
    Advance(250'000);
    ASSERT_EQ(Movie_PauseAll(), 0);
    EXPECT_EQ(GetMovieGraphFrame(graph), 7);  // the last update before the pause
    EXPECT_EQ(movie->stopped, 1);
    EXPECT_EQ(movie->playing, 1);
    EXPECT_EQ(IsSoundHandlePlaying(movie->sound), 0);
    Advance(5'000'000);
    EXPECT_EQ(Shown(graph), 7);
    ASSERT_EQ(Movie_ResumeAll(), 0);
    EXPECT_EQ(movie->playTime, 233'334);
    EXPECT_EQ(IsSoundHandlePlaying(movie->sound), 1);
    EXPECT_EQ(Shown(graph), 7);
    Advance(33'333);
    EXPECT_EQ(Shown(graph), 8);
    // A movie paused by the caller stays paused through an activation.
    ASSERT_EQ(PauseMovieGraph(graph), 0);
    ASSERT_EQ(Movie_ResumeAll(), 0);
    Advance(1'000'000);
    EXPECT_EQ(Shown(graph), 8);
    EXPECT_EQ(IsMovieGraphPlaying(graph), 0);
    ReleaseGraph(graph);
}

TEST_F(MovieTest, SeekingShowsTheFrameAskedForAndOtherGraphsAreRefused) {
    kovra_test::WriteMovie("m.ogv", Spec(30));
    const HANDLE_ID graph = LoadImageAsGraph("m.ogv", 0);
    ASSERT_GE(graph, 0);
    for (const auto& [asked, frame] : {std::pair{20, 20}, {3, 3}, {-5, 0}, {999, 29}}) {
        ASSERT_EQ(SeekMovieGraphFrame(graph, asked), 0);
        EXPECT_EQ(GetMovieGraphFrame(graph), frame);
        EXPECT_EQ(Shown(graph), frame);
    }
    // Playing goes on from the frame sought.
    ASSERT_EQ(SeekMovieGraphFrame(graph, 12), 0);
    ASSERT_EQ(PlayMovieGraph(graph, PLAY_LOOPED), 0);
    Advance(100'000);
    EXPECT_EQ(Shown(graph), 15);
    const HANDLE_ID plain = CreateDrawableGraph(8, 8, 0);
    for (HANDLE_ID other : {plain, HANDLE_ID(-1), graph + 1}) {
        EXPECT_EQ(PlayMovieGraph(other, PLAY_LOOPED), -1);
        EXPECT_EQ(PauseMovieGraph(other), -1);
        EXPECT_EQ(SeekMovieGraphFrame(other, 1), -1);
        EXPECT_EQ(IsMovieGraphPlaying(other), -1);
        EXPECT_EQ(GetMovieGraphFrame(other), -1);
    }
    ReleaseGraph(plain);
    ReleaseGraph(graph);
}

// Deleting a playing movie's graph deletes the movie, joins its decode thread and deletes its
// sound track.
TEST_F(MovieTest, DeletingAPlayingMovieJoinsItsThreadAndDropsItsSound) {
    kovra_test::WriteMovie("m.ogv", Spec(20, Audio::kBeforeVideo));
    const HANDLE_ID graph = LoadImageAsGraph("m.ogv", 0);
    ASSERT_GE(graph, 0);
    EXPECT_EQ(test::Movie_Theora_RunningThreads(), 1);
    EXPECT_EQ(HandleTypes[HTYPE_SOUND].count, sounds_ + 1);
    ASSERT_EQ(PlayMovieGraph(graph, PLAY_LOOPED), 0);
    Advance(300'000);
    EXPECT_EQ(Shown(graph), 9);
    ASSERT_EQ(ReleaseGraph(graph), 0);
    EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
    EXPECT_EQ(HandleTypes[HTYPE_MOVIE].count, 0);
    EXPECT_EQ(HandleTypes[HTYPE_SOUND].count, sounds_);
}

// A file that is no picture and no Ogg Theora movie goes to the DirectShow player, which plays
// nothing yet; a frameless or cut Theora file fails the same way. Nothing is left behind.
TEST_F(MovieTest, FilesThatDoNotOpenAsMoviesLeaveNoHandleAndNoThread) {
    const auto headers = moviegen::MakeHeadersOnly(Spec(10, Audio::kAfterVideo));
    const auto whole = moviegen::MakeMovie(Spec(10, Audio::kAfterVideo));
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool frameless;
    } cases[] = {
        {"junk.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"no-frames.ogv", headers, true},
        {"cut.ogv", std::vector<uint8_t>(whole.begin(), whole.begin() + 1500), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log().clear();
        ASSERT_TRUE(moviegen::WriteFile(c.name, c.bytes));
        EXPECT_EQ(LoadImageAsGraph(c.name, 0), -1);
        EXPECT_TRUE(kovra_test::Contains(log().text(), u"ムービーファイルオープン処理時にエラーが発生しました"));
        EXPECT_EQ(kovra_test::Contains(log().text(), u"Theora ムービーにフレームがありません"), c.frameless);
        EXPECT_EQ(HandleTypes[HTYPE_MOVIE].count, 0);
        EXPECT_EQ(HandleTypes[HTYPE_SOUND].count, sounds_);
        EXPECT_EQ(test::Movie_Theora_RunningThreads(), 0);
    }
}
