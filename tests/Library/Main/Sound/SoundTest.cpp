// Sound handles, loading and play control, and the sound system's start, end and pause, on the
// mixer's manual clock: every output sample and cursor is exact.
#include "Kovra.h"
#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Sound/Sound.h"
#include "Main/SoundConvert/SoundConvert.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/SoundWin.h"
#include "Platform/DirectSound/DirectSound.h"

#include "Platform/Mci/Mci.h"
#include "Support/SoundSystemTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Kovra;
using namespace kovra_test;

namespace {

// Ramp(n) yields n stereo frames, so the sound holds 4,000 frames and the buffer length is counted
// in frames, not in bytes or single values.
TEST_F(SoundTest, ThreeBufferSoundPlaysItsBuffersInTurn) {
    const std::vector<int16_t> data = Ramp(4000);
    HANDLE_ID h = LoadSoundFromFile(Wave("s.wav", data).c_str(), 3, -1);
    ASSERT_NE(h, -1);
    SOUNDHANDLE_ENTRY* e = Entry(h);
    ASSERT_EQ(e->bufferCount, 3);
    EXPECT_EQ(e->buffers[1].length, 4000);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);

    // currentBuffer moves on before a play starts, so a fresh handle at 0 uses buffer 1 first and
    // comes back to 0 on the third play.
    const int order[] = {1, 2, 0};
    for (int buffer : order) {
        ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
        EXPECT_EQ(e->currentBuffer, buffer);
        EXPECT_EQ(Playing(e, buffer), 1);
        // Rendering 100 frames between plays sets the buffers apart: after the loop buffer 1 is at
        // frame 300, buffer 2 at 200 and buffer 0 at 100, all far from the end at 4,000.
        Render(100);
    }
    // Three plays sound at once, each from its own start.
    EXPECT_EQ(PlayingSounds(), 3);
    // The fourth restarts buffer 1 from the beginning.
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    EXPECT_EQ(e->currentBuffer, 1);
    // Buffer 1 stood at 300 frames, which is byte 1,200, so a cursor of 0 proves a restart and not
    // just a buffer left running.
    EXPECT_EQ(Cursor(e, 1), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    EXPECT_EQ(StopSoundHandle(h), 0);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(PlayingSounds(), 0);
}

// A last argument of 0 means the play does not start over. Cursors are in bytes and a 16-bit
// stereo frame takes 4 of them, so each cursor expected here is the number of rendered frames
// times 4.
TEST_F(SoundTest, PlaysThatDoNotStartOverJoinThePreviousBufferInStep) {
    std::vector<int16_t> data(2 * 4000, 1000);
    HANDLE_ID h = LoadSoundFromFile(Wave("s.wav", data).c_str(), 3, -1);
    ASSERT_NE(h, -1);
    SOUNDHANDLE_ENTRY* e = Entry(h);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    Render(100);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 0), 0);
    // Both cursors must be at 400 here, the 100 frames buffer 1 has played. A buffer started from
    // 0 would lag behind and the summed samples below would come from different places.
    EXPECT_EQ(Cursor(e, 2), Cursor(e, 1));
    Render(50);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 0), 0);
    // 100 + 50 frames have been rendered, and 150 * 4 = 600.
    EXPECT_EQ(Cursor(e, 0), 600);
    // The three sound in step: every output sample is three times the data's.
    EXPECT_EQ(Render(10), std::vector<int16_t>(20, 3000));
    // The fourth finds buffer 1 still playing and changes nothing.
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 0), 0);
    // The 10 frames rendered for the sum check bring the total to 160, and 160 * 4 = 640. A
    // restart would show 0 here.
    EXPECT_EQ(Cursor(e, 1), 640);
    EXPECT_EQ(PlayingSounds(), 3);

    // One buffer stopped and played again without starting over continues where it stopped.
    HANDLE_ID one = LoadSoundFromFile("s.wav", 1, -1);
    SOUNDHANDLE_ENTRY* o = Entry(one);
    PlaySoundHandle(one, PLAY_BACKGROUND, 1);
    Render(300);
    StopSoundHandle(one);
    PlaySoundHandle(one, PLAY_BACKGROUND, 0);
    // 300 frames * 4 bytes = 1,200: stopping keeps the cursor, and only the play with a last
    // argument of 1 further down takes it back to 0.
    EXPECT_EQ(Cursor(o, 0), 1200);
    PlaySoundHandle(one, PLAY_BACKGROUND, 1);
    EXPECT_EQ(Cursor(o, 0), 0);
}

// A requested count above 10 is cut to 10 and the load still succeeds. A count of 0 is accepted
// too and gives a valid handle that has nothing to play.
TEST_F(SoundTest, BufferCountsAreBoundedAndASoundWithoutBuffersCannotPlay) {
    const std::string path = Wave("s.wav", Ramp(100));
    HANDLE_ID many = LoadSoundFromFile(path.c_str(), 11, -1);
    ASSERT_NE(many, -1);
    EXPECT_EQ(Entry(many)->bufferCount, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Entry(many)->buffers[i].valid, 1);

    HANDLE_ID none = LoadSoundFromFile(path.c_str(), 0, -1);
    ASSERT_NE(none, -1);
    EXPECT_EQ(Entry(none)->bufferCount, 0);
    // The refusal must hold on repeated calls, here more of them than the largest buffer count, so
    // no play may leave state behind that lets a later one through.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(PlaySoundHandle(none, PLAY_BACKGROUND, 1), -1);
    // The answers are 0 and not -1, because the handle itself is valid: it is merely silent, and
    // stopping it counts as success.
    EXPECT_EQ(IsSoundHandlePlaying(none), 0);
    EXPECT_EQ(StopSoundHandle(none), 0);
}

TEST_F(SoundTest, LengthAndFrequency) {
    // The vector holds two channels, so this is 88,200 frames, which at 44,100 Hz last exactly
    // 2,000 ms.
    HANDLE_ID h = LoadSoundFromFile(Wave("s.wav", std::vector<int16_t>(88200 * 2)).c_str(), 1, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(GetSoundHandleLengthMs(h), 2000);
    EXPECT_EQ(GetSoundHandleFrequency(h), 44100);
    // The rate comes first and the sample count second: 441 * 1000 / 22050 = 20.
    EXPECT_EQ(Sound_SamplesToMs(22050, 441), 20);

    // An entry frequency of 0 plays at the data's own rate.
    HANDLE_ID slow = LoadSoundFromFile(Wave("m.wav", std::vector<int16_t>(2000), 22050, 1).c_str(), 1, -1);
    ASSERT_NE(slow, -1);
    Entry(slow)->frequency = 0;
    PlaySoundHandle(slow, PLAY_BACKGROUND, 1);
    Render(441);
    // The output runs at 44,100 Hz, so 441 output frames use up 220.5 frames of 22,050 Hz data.
    // The cursor shows the 220 whole ones, at 2 bytes per mono frame: 440.
    EXPECT_EQ(Cursor(Entry(slow), 0), 440);
    EXPECT_EQ(GetSoundHandleFrequency(slow), 22050);
    // 2,000 frames * 1000 / 22050 is 90.7, and the length is cut down to whole milliseconds, not
    // rounded.
    EXPECT_EQ(GetSoundHandleLengthMs(slow), 90);
}

TEST_F(SoundTest, FilesThatCannotBeLoadedLogWhyAndLeaveNoHandle) {
    EXPECT_EQ(LoadSoundFromFile("missing.wav", 3, -1), -1);
    EXPECT_TRUE(Logged(u"File Open Error : "));
    // The path, a line break and the second message are matched as one string, which pins down
    // their order as well as their text.
    EXPECT_TRUE(Logged(u"missing.wav\nSound File Load Error : "));
    log().clear();
    // Each entry breaks the load in its own way, among them bytes without a RIFF header, a sample
    // rate of 0, 4-bit ADPCM with only four data bytes, and a chunk that claims almost 4 GB.
    const std::string hostile[] = {
        "not a sound at all",
        Riff(Chunk("fmt ", FmtBody(1, 2, 0, 16)) + Chunk("data", "abcd")),
        Riff(Chunk("fmt ", FmtBody(2, 1, 8000, 4)) + Chunk("data", "abcd")),
        Riff(Chunk("LIST", "x", 0xFFFFFFF0) + Chunk("fmt ", FmtBody(1, 1, 8000, 16))),
        "",
    };
    for (const std::string& bytes : hostile) {
        WriteBytes("bad.wav", bytes);
        EXPECT_EQ(LoadSoundFromFile("bad.wav", 1, -1), -1);
        EXPECT_TRUE(Logged(u"音声ファイルのＰＣＭへの変換に失敗しました\n"));
        EXPECT_TRUE(Logged(u"Sound File Setup Error : "));
        // Clearing the log on each round keeps one file's messages from satisfying the checks made
        // for the next.
        log().clear();
    }
    // A count of 0 shows that each failed load also gave back any handle it had taken.
    EXPECT_EQ(HandleTypes[HTYPE_SOUND].count, 0);
    EXPECT_EQ(LoadSoundFromFile(nullptr, 1, -1), -1);
}

TEST_F(SoundTest, SoundsOverThreeMinutesAreStreamed) {
    // 8 kHz 8-bit mono: 180.9 s stays a memory sound, 181 s is streamed.
    WriteBytes("short.wav", PcmWave(1, 8000, 8, std::string(180 * 8000 + 7999, '\x80')));
    WriteBytes("long.wav", PcmWave(1, 8000, 8, std::string(181 * 8000, '\x80')));
    HANDLE_ID h = LoadSoundFromFile("short.wav", 1, -1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(Entry(h)->kind, SOUND_KIND_MEMORY);
    // The file has 180 * 8000 + 7999 = 1,447,999 samples at 8 per millisecond, which gives
    // 180,999.875 and is cut to 180,999.
    EXPECT_EQ(GetSoundHandleLengthMs(h), 180999);
    HANDLE_ID streamed = LoadSoundFromFile("long.wav", 1, -1);
    ASSERT_NE(streamed, -1);
    EXPECT_EQ(Entry(streamed)->kind, SOUND_KIND_STREAM);
    EXPECT_EQ(Entry(streamed)->stream.sources[0].kind, SOUND_CREATE_STREAM_IMAGE);
    EXPECT_EQ(GetSoundHandleLengthMs(streamed), 181000);
}

// The bytes a memory sound's first playback buffer holds.
std::string BufferBytes(SOUNDHANDLE_ENTRY* e) {
    void *first = nullptr, *second = nullptr;
    int firstBytes = 0, secondBytes = 0;
    // A failed lock yields an empty string, which differs from the expected PCM, so the caller's
    // comparison fails instead of reading through a null pointer.
    if (SoundBuffer_Lock(&e->buffers[0], 0, e->pcmSize, &first, &firstBytes, &second, &secondBytes) != 0) return {};
    std::string bytes(static_cast<const char*>(first), static_cast<size_t>(firstBytes));
    // The bytes are copied out before this call, since the pointers from the lock may not be used
    // once the buffer is unlocked.
    SoundBuffer_Unlock(&e->buffers[0], first, firstBytes, second, secondBytes);
    return bytes;
}

// Each case is loaded twice, once from disk and once from the same bytes in memory. Both handles
// must end up with the same format and buffer contents, so a change to one path that the other
// lacks shows here.
TEST_F(SoundTest, WaveFilesReadFromTheFileHoldWhatTheirImageDecodesTo) {
    const std::string pcm = Samples16(Ramp(700));
    const std::vector<float> floats = {0.5f, -0.25f, 1.5f, -1.0f, 0.0f, 0.001f};
    std::string floatPcm;
    // The expected samples come from the engine's own conversion, so 1.5, which lies outside the
    // 16-bit range, is held to the same rule as the values within it.
    for (float f : floats) floatPcm += Samples16({SoundConvert_FloatToPcm16(f)});
    // In the case with the cut frame, the data chunk claims 0x7FFFFFFF bytes but 2,802 follow: 700
    // frames of 4 bytes and the 2 bytes "xy". Only the 2,800 bytes of whole frames may be loaded.
    const struct {
        const char* what;
        std::string file, pcm;
        int rate;
    } cases[] = {
        {"16-bit stereo", PcmWave(2, 44100, 16, pcm), pcm, 44100},
        {"8-bit mono", PcmWave(1, 22050, 8, pcm.substr(0, 1001)), pcm.substr(0, 1001), 22050},
        {"an odd chunk and an 18-byte format before the data",
         Riff(Chunk("fmt ", FmtBody(1, 2, 8000, 16, -1, -1, true)) + Chunk("LIST", "abc") + Chunk("data", pcm)), pcm,
         8000},
        {"a data size past the end and a last frame cut short",
         Riff(Chunk("fmt ", FmtBody(1, 2, 44100, 16))) + "data" + std::string("\xFF\xFF\xFF\x7F", 4) + pcm + "xy",
         pcm, 44100},
        {"32-bit float", Riff(Chunk("fmt ", FmtBody(3, 2, 48000, 32)) + Chunk("data", Floats(floats))), floatPcm,
         48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("w.wav", c.file);
        HANDLE_ID fromFile = LoadSoundFromFile("w.wav", 2, -1);
        ASSERT_NE(fromFile, -1);
        SOUNDLOADING_PARAMS params;
        SoundLoadParams_InitDefault(&params);
        // The setup from memory fills an existing entry, so the handle has to be allocated first.
        // The load from a file does this itself.
        HANDLE_ID fromImage = Sound_Handle_Allocate(0, 0);
        ASSERT_EQ(Sound_Memory_Setup(&params, fromImage, c.file.data(), static_cast<int>(c.file.size()), 2, 0), 0);
        SOUNDHANDLE_ENTRY* f = Entry(fromFile);
        SOUNDHANDLE_ENTRY* i = Entry(fromImage);
        EXPECT_EQ(f->kind, SOUND_KIND_MEMORY);
        EXPECT_EQ(f->bufferCount, 2);
        EXPECT_EQ(GetSoundHandleFrequency(fromFile), c.rate);
        EXPECT_EQ(std::memcmp(&f->format, &i->format, sizeof f->format), 0);
        EXPECT_EQ(f->pcmSize, static_cast<int>(c.pcm.size()));
        EXPECT_EQ(std::string(static_cast<const char*>(f->pcmBlock), static_cast<size_t>(f->pcmSize)), c.pcm);
        EXPECT_EQ(BufferBytes(f), c.pcm);
        EXPECT_EQ(BufferBytes(i), c.pcm);
        // Both handles go at the end of every round, which is what lets the count after the loop
        // be 0.
        Handle_Entry_Delete(fromFile);
        Handle_Entry_Delete(fromImage);
    }
    EXPECT_EQ(HandleTypes[HTYPE_SOUND].count, 0);
}

TEST_F(SoundTest, LongPathsLoadThroughAHeapCopy) {
    // The length is spread over two folders and a file name because common file systems limit a
    // single name to 255 bytes.
    const std::string folder = std::string(200, 'a') + "/" + std::string(200, 'b');
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + std::string(100, 'c') + ".wav";
    // The path has 200 + 1 + 200 + 1 + 100 + 4 = 506 characters. This check keeps the test
    // meaningful if the parts above are ever shortened.
    ASSERT_GT(path.size(), 496u);
    Wave(path, Ramp(10));
    EXPECT_NE(LoadSoundFromFile(path.c_str(), 1, -1), -1);
}

TEST_F(SoundTest, PlayWaitReturnsWhenTheSoundEndsOrThePumpReportsTheEnd) {
    HANDLE_ID h = LoadSoundFromFile(Wave("s.wav", Ramp(2000)).c_str(), 1, -1);
    ASSERT_NE(h, -1);
    // The counter is static so that the lambdas below can use it without a capture; a capturing
    // lambda does not convert to a plain function pointer.
    static int pumps;
    pumps = 0;
    // The clock moves only when something renders, so the pump has to do it: without the Render
    // call the waiting play would never see the sound end. Four passes reach frame 1,764, the
    // fifth passes 2,000.
    test::Sound_SetPump([]() {
        ++pumps;
        Render(441);
        return 0;
    });
    ASSERT_EQ(PlaySoundHandle(h, PLAY_WAIT, 1), 0);
    EXPECT_EQ(pumps, 5);  // 2,000 frames are consumed by the fifth pass of 441
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);

    // This pump renders nothing and returns 1, so the wait ends after one call while the sound
    // goes on playing.
    test::Sound_SetPump([]() {
        ++pumps;
        return 1;
    });
    pumps = 0;
    ASSERT_EQ(PlaySoundHandle(h, PLAY_WAIT, 1), 0);
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(IsSoundHandlePlaying(h), 1);
    // Play type 2 plays once and does not wait.
    pumps = 0;
    StopSoundHandle(h);
    ASSERT_EQ(PlaySoundHandle(h, 2, 1), 0);
    EXPECT_EQ(pumps, 0);
    // 2,000 frames are exactly the sound's length, so a looped play would still be running after
    // this.
    Render(2000);
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
}

TEST_F(SoundTest, DeactivationPausesAndResumesFromTheSameSample) {
    const std::vector<int16_t> data = Ramp(1000);
    HANDLE_ID music = LoadSoundFromFile(Wave("m.wav", data).c_str(), 3, -1);
    HANDLE_ID effect = LoadSoundFromFile("m.wav", 1, -1);
    HANDLE_ID stopped = LoadSoundFromFile("m.wav", 1, -1);
    ASSERT_NE(music, -1);
    PlaySoundHandle(music, PLAY_LOOPED, 1);  // buffer 1 plays, buffer 0 is idle
    PlaySoundHandle(effect, PLAY_BACKGROUND, 1);
    Render(1200);  // the effect has ended, the music is 200 frames into its second round
    EXPECT_EQ(IsSoundHandlePlaying(effect), 0);
    // This sound starts only after the render, so it is still at its first frame when the pause
    // comes.
    PlaySoundHandle(stopped, PLAY_LOOPED, 1);

    ASSERT_EQ(Sound_Handles_PauseAll(1), 0);
    // No buffer sounds during the pause, yet the handles go on reporting 1: the state they report
    // is the one the pause has noted for resuming.
    EXPECT_EQ(PlayingSounds(), 0);
    EXPECT_EQ(IsSoundHandlePlaying(music), 1);
    EXPECT_EQ(IsSoundHandlePlaying(stopped), 1);
    EXPECT_EQ(Render(100), std::vector<int16_t>(200, 0));
    // Stopping a paused sound must also clear what the pause noted for it, or the resume below
    // would start it again.
    StopSoundHandle(stopped);
    EXPECT_EQ(IsSoundHandlePlaying(stopped), 0);
    // A second pause keeps the first one's memo.
    ASSERT_EQ(Sound_Handles_PauseAll(1), 0);

    // Had the second pause taken new notes, it would have found every buffer silent and nothing
    // would resume here. Only the music comes back: the effect had ended before the pause and the
    // other sound was stopped during it.
    ASSERT_EQ(Sound_Handles_PauseAll(0), 0);
    EXPECT_EQ(IsSoundHandlePlaying(effect), 0);
    EXPECT_EQ(IsSoundHandlePlaying(stopped), 0);
    EXPECT_EQ(PlayingSounds(), 1);
    std::vector<int16_t> out = Render(1000);
    // 1,200 frames into a loop of 1,000 is frame 200, so output frame i must equal data frame (200
    // + i) % 1000. The silence rendered during the pause must not have moved the music. Index 2 *
    // i picks the left channel.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(out[2 * i], data[2 * ((200 + i) % 1000)]) << i;
}

TEST_F(SoundTest, KeptSoundsSurviveTheFirstDeletionAndShutDownLeavesNothing) {
    SOUNDLOADING_PARAMS params;
    SoundLoadParams_InitDefault(&params);
    params.keep = 1;
    Wave("s.wav", Ramp(500));
    char16_t path[] = u"s.wav";
    HANDLE_ID kept = Sound_File_Load(&params, path, 2, -1, 0, 0);
    HANDLE_ID plain = LoadSoundFromFile("s.wav", 2, -1);
    ASSERT_NE(kept, -1);
    ASSERT_NE(plain, -1);
    PlaySoundHandle(kept, PLAY_LOOPED, 1);
    PlaySoundHandle(plain, PLAY_LOOPED, 1);
    // The sweep deletes the plain sound although it is playing and spares the one loaded with keep
    // set. The -1 below means the handle is no longer valid, whereas 0 would mean a sound that is
    // merely stopped.
    Handle_Type_DeleteMatching(HTYPE_SOUND, Sound_Handle_IsKept);
    EXPECT_EQ(IsSoundHandlePlaying(plain), -1);
    EXPECT_EQ(IsSoundHandlePlaying(kept), 1);
    // The end deletes the rest, playing or not; TearDown checks no block is left.
    ASSERT_EQ(Sound_System_End(), 0);
    EXPECT_EQ(IsSoundHandlePlaying(kept), -1);
    EXPECT_FALSE(HandleTypes[HTYPE_SOUND].registered);
    EXPECT_TRUE(Logged(u"DirectSound の終了処理は正常に終了しました\n"));
}

TEST_F(SoundTest, StartAndEndAreRefusedOutOfTurn) {
    // The fixture has already started the sound system, so a second start is refused.
    EXPECT_EQ(Sound_System_Start(), -1);
    ASSERT_EQ(Sound_System_End(), 0);
    EXPECT_EQ(Sound_System_End(), -1);
    // Without the back end every operation refuses.
    EXPECT_EQ(LoadSoundFromFile("s.wav", 1, -1), -1);
    EXPECT_EQ(Sound_Handles_PauseAll(1), -1);
    EXPECT_EQ(Sound_PlayList_DropStopped(), -1);
}

TEST_F(SoundTest, QueuedLoadsRefuseTheHandleUntilTheJobHasRun) {
    // The workers start only further down, so the queued job cannot have run when the refusals are
    // checked and the result does not depend on timing.
    ASSERT_EQ(Async_Initialize(win::GetCurrentThreadId()), 0);
    System_AsyncDefault_Set(1);
    HANDLE_ID h = LoadSoundFromFile(Wave("s.wav", Ramp(300)).c_str(), 2, -1);
    // The default is switched back at once so that only this one load is queued.
    System_AsyncDefault_Set(0);
    ASSERT_NE(h, -1);
    EXPECT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), -1);
    EXPECT_EQ(IsSoundHandlePlaying(h), -1);
    ASSERT_EQ(Async_Workers_Start(2), 0);
    // Pumping the main thread lets work that has to run there finish. The limit of 2,000 rounds
    // with a 1 ms sleep turns a stuck job into a failed check instead of a hang.
    for (int i = 0; i < 2000 && Handle_Entry_IsLoading(h) == 1; ++i) {
        Async_MainThread_Pump();
        win::Sleep(1);
    }
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    EXPECT_EQ(Entry(h)->bufferCount, 2);
    // A queued load of a missing file deletes its own handle.
    System_AsyncDefault_Set(1);
    HANDLE_ID missing = LoadSoundFromFile("missing.wav", 1, -1);
    System_AsyncDefault_Set(0);
    // The handle is valid at first even though the file is missing, because the open fails only
    // once the job runs.
    ASSERT_NE(missing, -1);
    for (int i = 0; i < 2000 && Handle_Entry_IsLoading(missing) == 1; ++i) {
        Async_MainThread_Pump();
        win::Sleep(1);
    }
    EXPECT_EQ(IsSoundHandlePlaying(missing), -1);
    // The workers are stopped before the async system they take their jobs from is terminated.
    Async_Workers_Stop();
    Async_Terminate();
}

// The MCI notification replays a looped piece from its start, else closes a playing device.
TEST(SoundMidiTest, NotificationsReplayOrClose) {
    struct Sent {
        uint32_t message;
        uintptr_t flags;
        uint32_t from;
    };
    // The list is static so that the hook below can fill it without a capture.
    static std::vector<Sent> sent;
    test::Sound_SetMciSend([](uint32_t, uint32_t message, uintptr_t flags, uintptr_t parameters) -> uint32_t {
        const auto* play = reinterpret_cast<const win::MCI_PLAY_PARMS*>(parameters);
        // A command sent without parameters is recorded as 0xFFFFFFFF, so it cannot be mistaken
        // for a play from position 0.
        sent.push_back({message, flags, play ? play->dwFrom : 0xFFFFFFFFu});
        return 0;
    });
    struct Case {
        int loop, playing;
        std::vector<uint32_t> messages;
        int playingAfter;
    };
    // The fields are loop, playing, the messages expected and playing afterwards. Looping wins
    // over the playing flag: with loop 1 the piece is replayed and marked as playing even if the
    // flag was 0.
    const Case cases[] = {{1, 0, {win::MCI_PLAY}, 1}, {1, 1, {win::MCI_PLAY}, 1}, {0, 1, {win::MCI_CLOSE}, 0}, {0, 0, {}, 0}};
    for (const Case& c : cases) {
        sent.clear();
        test::Sound_Midi_SetState(c.loop, c.playing);
        EXPECT_EQ(Sound_Midi_OnMciNotify(), 0);
        ASSERT_EQ(sent.size(), c.messages.size());
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].message, c.messages[i]);
        if (!sent.empty() && sent[0].message == win::MCI_PLAY) {
            // MCI_FROM makes the device honour dwFrom, and MCI_NOTIFY asks for another message at
            // the next end. Without the latter the piece would repeat only once.
            EXPECT_EQ(sent[0].flags, win::MCI_FROM | win::MCI_NOTIFY);
            EXPECT_EQ(sent[0].from, 0u);
        }
        EXPECT_EQ(test::Sound_Midi_Playing(), c.playingAfter);
    }
    // The hook and the MIDI state outlive this test, so both are put back.
    test::Sound_SetMciSend(nullptr);
    test::Sound_Midi_SetState(0, 0);
    // Without a device the stub refuses every command.
    EXPECT_EQ(win::mciSendCommandW(1, win::MCI_CLOSE, 0, 0), win::MCIERR_INVALID_DEVICE_ID);
}

}  // namespace

TEST_F(SoundTest, Mp3AndOggVorbisFilesLoad) {
    // An empty result means the encoder could not be run or produced nothing, so the test stops
    // here instead of blaming the loader.
    ASSERT_FALSE(EncodeSine("s.mp3", "-r 44100 -c 2 -b 16", 2, "lame --quiet -b 128 --cbr in.wav s.mp3").empty());
    ASSERT_FALSE(EncodeSine("s.ogg", "-r 22050 -c 1 -b 16", 2, "oggenc --quiet -o s.ogg in.wav").empty());
    // The converter has to be started before either compressed file is loaded.
    ASSERT_EQ(SoundConvert_Start(), 0);
    HANDLE_ID mp3 = LoadSoundFromFile("s.mp3", 1, -1);
    HANDLE_ID ogg = LoadSoundFromFile("s.ogg", 1, -1);
    ASSERT_NE(mp3, -1);
    ASSERT_NE(ogg, -1);
    EXPECT_EQ(GetSoundHandleFrequency(mp3), 44100);
    EXPECT_GE(GetSoundHandleLengthMs(mp3), 2000);  // the encoder's delay and padding included
    EXPECT_EQ(GetSoundHandleFrequency(ogg), 22050);
    // The length can be exact here, unlike for the MP3, because an Ogg Vorbis stream records its
    // final sample position.
    EXPECT_EQ(GetSoundHandleLengthMs(ogg), 2000);
    PlaySoundHandle(mp3, PLAY_BACKGROUND, 1);
    Render(441);
    // The decoded sound is 16-bit stereo, so 441 frames move the cursor by 4 bytes each, to 1,764.
    EXPECT_EQ(Cursor(Entry(mp3), 0), 441 * 4);
    EXPECT_EQ(SoundConvert_End(), 0);
}
