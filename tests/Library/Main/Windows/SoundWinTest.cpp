// The DirectSound back end: the volume conversion, the device's start and end with their log
// lines, a real SDL device under the dummy driver, and a played tone heard in the disk driver's
// output file.
#include "Kovra.h"
#include "Main/Sound/Sound.h"
#include "Main/SysLib/SysLib.h"
#include "Main/Windows/SoundWin.h"
#include "Platform/DirectSound/DirectSound.h"

#include "Support/SoundTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace Kovra;
using namespace kovra_test;

namespace {

// Each row holds the input volumes and pan, then the expected pair. With one or two channels the
// louder of the first two volumes becomes the volume and their difference the pan: {-2000, 0}
// gives volume 0 and pan 2000, towards the right. Equal volumes let the given pan through. With
// six channels only the first volume counts and the pan passes unchanged. Volumes are held to
// -10000..0, so -20000 gives -10000 and 500 gives 0.
TEST(SoundWinVolumeTest, ChannelVolumesAndPanBecomeOneVolumeAndPan) {
    struct Case {
        int channels;
        std::array<int32_t, 8> volumes;
        int pan;
        int volume, outPan;
    } cases[] = {
        {2, {0, 0}, -5000, 0, -5000},
        {2, {-2000, 0}, 0, 0, 2000},
        {2, {0, -2000}, 0, 0, -2000},
        {2, {-10000, -10000}, 0, -10000, 0},
        {2, {-20000, -20000}, 0, -10000, 0},
        {2, {500, 500}, 0, 0, 0},
        {2, {0, 0}, 10000, 0, 10000},
        {2, {-3000, -3000}, 0, -3000, 0},
        {1, {-1000, 0}, 0, 0, 1000},
        {6, {-20000, 0}, 1234, -10000, 1234},
        {6, {-500, -9000}, -300, -500, -300},
    };
    for (const Case& c : cases) {
        // No row expects 1, so an output the conversion leaves unwritten fails the comparison.
        int volume = 1, pan = 1;
        SoundWin_Volume_Convert(c.channels, c.volumes.data(), c.pan, &volume, &pan);
        EXPECT_EQ(volume, c.volume) << c.channels << " " << c.volumes[0] << " " << c.volumes[1] << " " << c.pan;
        EXPECT_EQ(pan, c.outPan) << c.channels << " " << c.volumes[0] << " " << c.volumes[1] << " " << c.pan;
    }
}

// Tests change process-wide state here: the audio driver variables, the library hooks and the
// manual clock. TearDown puts it back even when an ASSERT leaves a test early with the device
// open.
class SoundWinTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        // Copied, because a later setenv may invalidate the pointer getenv returned; nullopt keeps
        // "unset" apart from "set but empty".
        driver_ = driver ? std::optional<std::string>(driver) : std::nullopt;
        SysLib_LoadAll();
        win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
        // The rate of the waves played below, and the one at which sox reads the disk driver's raw
        // output.
        g_Sound.outputSampleRate = 44100;
    }
    void TearDown() override {
        if (g_Sound.started.load()) Sound_System_End();
        // Tests that call SoundWin_Start directly may leave the device open, as the missing
        // library test does.
        if (SoundWin_IsDevicePresent()) SoundWin_End();
        win::test::ResetLibraryHooks();
        win::test::DirectSound_SetManualClock(false);
        win::CoUninitialize();
        // The driver the process was given stays for the tests that follow.
        if (driver_)
            setenv("SDL_AUDIODRIVER", driver_->c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        EngineTest::TearDown();
    }
    std::optional<std::string> driver_;
    bool Logged(const char16_t* text) const { return Contains(log().text(), text); }
};

TEST_F(SoundWinTest, StartLogsEachStepAndTheDeviceReport) {
    win::test::DirectSound_SetManualClock(true);
    ASSERT_EQ(SoundWin_Start(), 0);
    EXPECT_EQ(SoundWin_IsDevicePresent(), 1);
    // A second start is refused while the device is present.
    EXPECT_EQ(SoundWin_Start(), -1);
    const std::u16string text = log().text();
    const char16_t* lines[] = {
        u"DirectSound の初期化を行います\n",
        u"DirectSound インターフェースの取得を行います....  成功\n",
        u"引き続きインターフェースの初期化処理...  成功\n",
        u"DirectSound デバイスを列挙します\n",
        u"Module Name : ",
        u"最大サンプリングレート:200.00KHz 最小サンプリングレート:0.10KHz ",
        u"総サウンドメモリ領域:0.00KB 空きサウンドメモリ領域:0.00KB \n",
        u"利用可能サンプリング精度\n",
        u"  Primary    16bit = OK  8bit = OK ",
        u"  Secondary  MONO = OK   STEREO = OK \n",
    };
    // Each search begins where the previous line was found, so the lines must come in this order,
    // though other text may stand between them.
    size_t at = 0;
    for (const char16_t* line : lines) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::u16string::npos) << Utf8(line) << "\n" << log().utf8();
        at = found;
    }
    // The silent buffer loops for as long as the device is open.
    EXPECT_EQ(win::test::DirectSound_PlayingCount(), 1);
    EXPECT_EQ(SoundWin_End(), 0);
    EXPECT_EQ(SoundWin_IsDevicePresent(), 0);
    // Ending the device must release the silent buffer's voice too.
    EXPECT_EQ(win::test::DirectSound_VoiceCount(), 0);
    EXPECT_TRUE(Logged(u"DirectSound の終了処理は正常に終了しました\n"));
}

TEST_F(SoundWinTest, AMissingEnumerationLibraryOnlyShortensTheReport) {
    win::test::DirectSound_SetManualClock(true);
    win::test::SetLibraryMissing(u"dsound.dll", true);
    ASSERT_EQ(SoundWin_Start(), 0);
    EXPECT_TRUE(Logged(u"DSOUND.DLL のロードに失敗しました\n"));
    EXPECT_FALSE(Logged(u"利用可能チャンネル"));
}

TEST_F(SoundWinTest, AnAudioDriverThatCannotStartFailsTheSoundSystemCleanly) {
    // SDL reads the variable when its audio starts, so it has to be set before the sound system
    // is.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(Sound_System_Start(), -1);
    EXPECT_TRUE(Logged(u"DirectSoundインターフェースの取得に失敗しました\n"));
    EXPECT_EQ(SoundWin_IsDevicePresent(), 0);
    // After the failed start no sound handle type is registered, so loading and playing return -1,
    // and so does ending a system that never started.
    EXPECT_FALSE(HandleTypes[HTYPE_SOUND].registered);
    EXPECT_EQ(LoadSoundFromFile("any.wav", 1, -1), -1);
    EXPECT_EQ(PlaySoundHandle(0, PLAY_BACKGROUND, 1), -1);
    EXPECT_EQ(Sound_System_End(), -1);
}

TEST_F(SoundWinTest, TheDummyDriverRunsARealDevice) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(Sound_System_Start(), 0);
    EXPECT_TRUE(Logged(u"DirectSound の初期化は正常に終了しました\n"));
    // 4410 frames at 44100 Hz make 0.1 s.
    WriteBytes("s.wav", PcmWave(2, 44100, 16, Samples16(Sine(4410, 2, 1000, 44100))));
    HANDLE_ID h = LoadSoundFromFile("s.wav", 1, -1);
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    // 0.1 s of sound ends within a few callback periods of real time.
    for (int i = 0; i < 300 && IsSoundHandlePlaying(h) == 1; ++i) win::Sleep(5);
    // The loop also gives up after 300 waits, so this tells a finished sound from a stuck one.
    EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    EXPECT_EQ(Sound_System_End(), 0);
}

// The tone as a listener would meet it: played through the disk driver, read back from its file,
// and measured with sox.
TEST_F(SoundWinTest, APlayedToneIsHeardInTheDiskDriversOutput) {
    if (std::system("sox --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    ASSERT_EQ(std::system("sox -n -r 44100 -b 16 -c 2 -e signed tone.wav synth 0.5 sine 1000 vol 0.5"), 0);
    const std::string out = (dir() / "out.raw").string();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ASSERT_EQ(Sound_System_Start(), 0);
    HANDLE_ID h = LoadSoundFromFile("tone.wav", 1, -1);
    ASSERT_NE(h, -1);
    ASSERT_EQ(PlaySoundHandle(h, PLAY_BACKGROUND, 1), 0);
    for (int i = 0; i < 400 && IsSoundHandlePlaying(h) == 1; ++i) win::Sleep(5);
    // Leaves time for the tone's tail to reach the file before the device closes.
    win::Sleep(100);
    ASSERT_EQ(Sound_System_End(), 0);

    const std::string played = ReadFileBytes(out);
    const std::string tone = ReadFileBytes(dir() / "tone.wav");
    ASSERT_GT(tone.size(), 44u);
    // A plain PCM header takes 44 bytes and a stereo 16-bit frame 4. Half a second at 44100 Hz is
    // 22050 frames, so a longer header would show up as a wrong count.
    const size_t frames = (tone.size() - 44) / 4;
    ASSERT_EQ(frames, 22050u);
    std::vector<int16_t> want(frames * 2), got(played.size() / 2);
    std::memcpy(want.data(), tone.data() + 44, frames * 4);
    std::memcpy(got.data(), played.data(), got.size() * 2);
    // Align on the first sound in the output, then correlate the whole tone.
    size_t start = 0;
    while (start < got.size() && got[start] == 0 && got[start + 1] == 0) start += 2;
    // The tone may itself begin with zero frames, which the search above skipped as well. If the
    // output's first sound is at sample 4098 and the tone's at 2, the tone starts at 4096.
    size_t first = 0;
    while (first < want.size() && want[first] == 0 && want[first + 1] == 0) first += 2;
    // Both are unsigned, so the subtraction would wrap if start were the smaller.
    ASSERT_GE(start, first);
    start -= first;
    // Keeps the reads below in range; a silent output, whose start lies near its end, stops here
    // too.
    ASSERT_GE(got.size(), start + want.size()) << "the output holds less than the tone";
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        xy += double(want[i]) * got[start + i];
        xx += double(want[i]) * want[i];
        yy += double(got[start + i]) * got[start + i];
    }
    // The normalised correlation is 1 for the same waveform at any gain, so loudness is left to
    // sox's amplitude below.
    EXPECT_GT(xy / std::sqrt(xx * yy), 0.99);

    // sox hears a 1 kHz tone at half of full scale.
    const std::string command = "sox -t raw -r 44100 -e signed -b 16 -c 2 " + out + " -n trim " +
                                std::to_string(start / 2) + "s 22050s remix 1 stat 2>&1";
    // The stat effect reports on stderr, hence the 2>&1 in the command. Its trim counts frames,
    // hence start / 2.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char line[256];
    while (fgets(line, sizeof line, pipe)) report += line;
    pclose(pipe);
    // Returns the number after the colon that follows the label, or -1 when the label is missing,
    // which fails both checks. The label must match sox's spacing exactly.
    auto field = [&](const char* name) {
        size_t at = report.find(name);
        if (at == std::string::npos) return -1.0;
        at = report.find(':', at);
        return std::atof(report.c_str() + at + 1);
    };
    EXPECT_NEAR(field("Rough   frequency"), 1000, 30) << report;
    EXPECT_NEAR(field("Maximum amplitude"), 0.5, 0.01) << report;
}

}  // namespace
