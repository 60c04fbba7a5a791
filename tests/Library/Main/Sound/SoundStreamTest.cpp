// Stream sounds on the mixer's manual clock, refilled after every 441 output frames as the sound
// thread would be every 10 ms: the ring arithmetic, the end of a play, loops, stop and resume,
// starvation and the pause at the end.
#include "Main/Sound/Sound.h"

#include "Support/SoundDecoder.h"
#include "Support/SoundSystemTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;
using namespace kovra_test;

namespace {

constexpr int kStep = 441;

class SoundStreamTest : public SoundTest {
protected:
    // Loads `name` as a stream sound of the create kind.
    HANDLE_ID LoadStream(const std::string& name, int createKind = SOUND_CREATE_STREAM_IMAGE) {
        SOUNDLOADING_PARAMS params;
        SoundLoadParams_InitDefault(&params);
        params.createKind = createKind;
        const std::u16string path(name.begin(), name.end());
        return Sound_File_Load(&params, path.c_str(), 1, -1, 0, 0);
    }
    // One period: 441 frames of output, then the refill.
    std::vector<int16_t> Step() {
        std::vector<int16_t> out = Render(kStep);
        Sound_Streams_RefillAll();
        return out;
    }
    std::vector<int16_t> Steps(int count) {
        std::vector<int16_t> all;
        for (int i = 0; i < count; ++i) {
            std::vector<int16_t> part = Step();
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    static SOUND_STREAM_STATE& Stream(HANDLE_ID h) { return Entry(h)->stream; }
};

// Whether `out` holds `source` from frame `from` on (wrapping when `loop`), stereo frames.
::testing::AssertionResult Continues(const std::vector<int16_t>& out, const std::vector<int16_t>& source, size_t from,
                                     bool loop) {
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t at = from * 2 + i;
        const int16_t expected = loop ? source[at % source.size()] : at < source.size() ? source[at] : 0;
        if (out[i] != expected)
            return ::testing::AssertionFailure() << "sample " << i << ": " << out[i] << " instead of " << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(SoundStreamTest, TheRingIsRefilledAheadOfTheCursorAndWraps) {
    const std::vector<int16_t> data = Ramp(44100 * 3);
    HANDLE_ID h = LoadStream(Wave("s.wav", data));
    ASSERT_NE(h, -1);
    SOUND_STREAM_STATE& s = Stream(h);
    EXPECT_EQ(Entry(h)->kind, SOUND_KIND_STREAM);
    EXPECT_EQ(s.ringSize, 176400);
    EXPECT_EQ(s.writeCursor, 132300);
    EXPECT_EQ(s.guardCursor, 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(GetSoundHandleLengthMs(h), 3000);

    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    std::vector<int16_t> out = Step();
    EXPECT_EQ(s.writeCursor, 154348);
    EXPECT_EQ(s.guardCursor, 22048);
    // No write while the cursor is behind the guard.
    int refused = 0;
    while (Cursor(Entry(h), 0) < 22048) {
        std::vector<int16_t> part = Render(kStep);
        out.insert(out.end(), part.begin(), part.end());
        refused += Sound_Stream_Refill(h, 0) == -1;
    }
    EXPECT_EQ(refused, 11);
    EXPECT_EQ(s.writeCursor, 176396);
    EXPECT_EQ(s.guardCursor, 44096);
    while (s.writeCursor == 176396) {
        std::vector<int16_t> part = Step();
        out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_EQ(s.writeCursor, 22044);  // 4 bytes at the ring's end, 22,044 from its start
    EXPECT_EQ(s.guardCursor, 66144);
    std::vector<int16_t> rest = Steps(200);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_TRUE(Continues(out, data, 0, false));
}

TEST_F(SoundStreamTest, APlayThatDoesNotLoopEndsOnceTheCursorPassesTheData) {
    const std::vector<int16_t> data = Ramp(22050);  // 88,200 bytes
    HANDLE_ID h = LoadStream(Wave("s.wav", data));
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    const std::vector<int16_t> out = Steps(50);
    EXPECT_EQ(Cursor(Entry(h), 0), 88200);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    Step();
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_TRUE(Continues(out, data, 0, false));
    EXPECT_EQ(Render(kStep), std::vector<int16_t>(2 * kStep, 0));
    // The next play starts from the beginning.
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 0), 0);
    EXPECT_TRUE(Continues(Steps(60), data, 0, false));
}

TEST_F(SoundStreamTest, ALoopedPlayRepeatsWithoutAGapAndSwitchingPlaysResets) {
    const std::vector<int16_t> data = Ramp(13000);
    HANDLE_ID h = LoadStream(Wave("s.wav", data));
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_LOOPED, 1), 0);
    EXPECT_TRUE(Continues(Steps(300), data, 0, true));  // 3 s: ten rounds
    // Once the source has ended, a play that does not loop starts again from its start, even
    // without starting over.
    StopSoundHandle(h);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 0), 0);
    EXPECT_TRUE(Continues(Steps(40), data, 0, false));
}

TEST_F(SoundStreamTest, StopAndPlayContinueOrStartOver) {
    const std::vector<int16_t> data = Ramp(44100 * 2);
    HANDLE_ID h = LoadStream(Wave("s.wav", data));
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    Steps(30);
    EXPECT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 0), -1);  // it plays: left alone
    ASSERT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(Steps(5), std::vector<int16_t>(10 * kStep, 0));
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 0), 0);
    EXPECT_TRUE(Continues(Steps(40), data, 30 * kStep, false));
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    EXPECT_TRUE(Continues(Steps(40), data, 0, false));
}

TEST_F(SoundStreamTest, AStarvedStreamWritesNothingUntilTheCursorIsBackInSpan) {
    const std::vector<int16_t> data = Ramp(44100 * 4);
    HANDLE_ID h = LoadStream(Wave("s.wav", data));
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    Steps(10);
    Render(44100 * 9 / 10);  // no refill for 0.9 s: the cursor overtook the data
    SOUND_STREAM_STATE& s = Stream(h);
    const int written = s.writeCursor;
    EXPECT_EQ(Sound_Stream_Refill(h, 0), -1);
    EXPECT_EQ(s.writeCursor, written);
    int steps = 0;
    while (s.writeCursor == written && steps < 100) {
        Step();
        ++steps;
    }
    EXPECT_LE(steps, 26);  // within a quarter of a second of play
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
}

TEST_F(SoundStreamTest, EightBitMonoPadsWithItsSilenceByte) {
    std::string bytes;
    for (int i = 0; i < 2205; ++i) bytes += static_cast<char>(0x80 + (i % 50) - 25);  // 0.1 s
    WriteBytes("s.wav", PcmWave(1, 22050, 8, bytes));
    HANDLE_ID h = LoadStream("s.wav", SOUND_CREATE_STREAM_FILE);
    ASSERT_NE(h, -1);
    SOUND_STREAM_STATE& s = Stream(h);
    EXPECT_EQ(s.ringSize, 22050);
    EXPECT_EQ(s.writeCursor, 2205);  // the data, then its end and 2,756 bytes of 0x80
    EXPECT_EQ(s.endReached, 1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    const std::vector<int16_t> out = Steps(12);
    for (size_t i = 2 * 2 * 2205 + 8; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);

    // A longer source fills 0.75 s at first, then 1/8 s a refill.
    WriteBytes("long.wav", PcmWave(1, 22050, 8, std::string(22050 * 2, '\x90')));
    HANDLE_ID longer = LoadStream("long.wav");
    ASSERT_NE(longer, -1);
    EXPECT_EQ(Stream(longer).writeCursor, 16537);
    ASSERT_EQ(PlaySoundHandle(longer, PLAY_BACKGROUND, 1), 0);
    Step();
    EXPECT_EQ(Stream(longer).writeCursor, 16537 + 2756);
}

// A source without a single sample ends its play instead of padding silence for ever.
TEST_F(SoundStreamTest, AnEmptySourceEnds) {
    ASSERT_TRUE(RunTool("sox -R -n -r 8000 -c 1 -b 16 in.wav synth 0.5 sine 440"));
    ASSERT_TRUE(RunTool("sox -R in.wav -e ima-adpcm ima.wav"));
    std::string ima = ReadFileBytes("ima.wav");
    const size_t data = ima.find("data") + 8;
    ima.resize(data + 100);  // less than one block
    WriteBytes("empty.wav", ima);
    ASSERT_EQ(SoundConvert_Start(), 0);
    HANDLE_ID h = LoadStream("empty.wav");
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundHandleLengthMs(h), 0);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    Steps(2);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    Handle_Entry_Delete(h);  // its decoder's streams go before the ACM functions
    SoundConvert_End();
}

TEST_F(SoundStreamTest, PlayWaitReturnsOnceTheStreamHasEnded) {
    const std::vector<int16_t> data = Ramp(4410);
    HANDLE_ID h = LoadStream(Wave("s.wav", data));
    ASSERT_NE(h, -1);
    static int pumps;
    pumps = 0;
    // The pump of a one-processor machine: it refills the streams.
    test::Sound_SetPump([]() {
        ++pumps;
        Render(kStep);
        Sound_Streams_RefillAll();
        return 0;
    });
    ASSERT_EQ(PlaySoundHandle(h, PLAY_WAIT, 1), 0);
    EXPECT_EQ(pumps, 11);  // the cursor passes 17,640 bytes in the eleventh pass
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

TEST_F(SoundStreamTest, ALoopedOggVorbisStreamMeetsItsStartAtTheSeam) {
    const std::string ogg = EncodeSine("s.ogg", "-r 44100 -c 2 -b 16", 0.4, "oggenc --quiet -q 3 -o s.ogg in.wav");
    ASSERT_FALSE(ogg.empty());
    SoundDecoder whole(ogg, DECODE_SKIP_WAVE);
    ASSERT_EQ(whole.result, 0);
    const std::string bytes = whole.ReadAll();
    std::vector<int16_t> data(bytes.size() / 2);
    std::memcpy(data.data(), bytes.data(), data.size() * 2);
    HANDLE_ID h = LoadStream("s.ogg");
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_LOOPED, 1), 0);
    EXPECT_TRUE(Continues(Steps(150), data, 0, true));  // 1.5 s: the seam three times
}

// Two samples are too few for a playback buffer: the memory sound becomes a stream, whose ring
// is one second.
TEST_F(SoundStreamTest, ASoundWhoseBufferCannotBeMadeIsStreamed) {
    WriteBytes("tiny.wav", PcmWave(1, 8000, 8, "\x10\xF0"));
    HANDLE_ID h = LoadSoundFromFile("tiny.wav", 1, -1);
    ASSERT_NE(h, -1);
    EXPECT_TRUE(Logged(u"DirectSoundBuffer の作成に失敗しました\n"));
    EXPECT_EQ(Entry(h)->kind, SOUND_KIND_STREAM);
    EXPECT_EQ(Stream(h).ringSize, 8000);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    Steps(3);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

// A deactivation pause that catches the ring just past its end does not start it again on
// resume: the refill that stops it drops the pause's memo.
TEST_F(SoundStreamTest, APauseAtTheEndDoesNotRestartTheRing) {
    HANDLE_ID h = LoadStream(Wave("s.wav", Ramp(22050)));
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    for (int i = 0; i < 50; ++i) Step();
    Render(kStep);  // past the end, not yet refilled
    ASSERT_EQ(Sound_Handles_PauseAll(1), 0);
    Sound_Streams_RefillAll();
    ASSERT_EQ(Sound_Handles_PauseAll(0), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(PlayingSounds(), 0);
}

TEST_F(SoundStreamTest, UndecodableStreamsLogAndLeaveNoHandle) {
    WriteBytes("bad.wav", std::string(1000, 'x'));
    EXPECT_EQ(LoadStream("bad.wav"), -1);
    EXPECT_TRUE(Logged(u"音声データのオープンに失敗しました"));
    EXPECT_EQ(LoadStream("missing.wav", SOUND_CREATE_STREAM_FILE), -1);
    EXPECT_TRUE(Logged(u"Sound File Open Error : "));
}

}  // namespace
