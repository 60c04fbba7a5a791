// The game's music as a listener meets it: the engine's output through SDL's disk audio driver,
// read back from its file.
#include "MenuScenes.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/GameRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace game;

namespace kovra_test {
namespace {

class GameSoundTest : public GameRunTest {
protected:
    // Runs the frames in real time on the disk driver; the loudest sample of the output.
    int LoudestSample(int frames) {
        const std::string out = (dir() / "out.raw").string();
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        const std::string before = driver ? driver : "";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
        options.sleep = [](int milliseconds) {
            win::Sleep(static_cast<win::DWORD>(milliseconds));
            win::test::AdvanceClock(static_cast<uint64_t>(milliseconds) * 1000000u);
        };
        int result = Run(frames);
        unsetenv("SDL_DISKAUDIOFILE");
        if (driver)
            setenv("SDL_AUDIODRIVER", before.c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        EXPECT_EQ(result, 0);
        const std::string played = ReadFileBytes(out);
        EXPECT_GT(played.size(), 4096u) << "the driver wrote almost nothing";
        std::vector<int16_t> samples(played.size() / 2);
        std::memcpy(samples.data(), played.data(), samples.size() * 2);
        int loudest = 0;
        for (int16_t s : samples) loudest = std::max(loudest, std::abs(static_cast<int>(s)));
        return loudest;
    }
};

TEST_F(GameSoundTest, TheTitleMusicIsHeard) { EXPECT_GT(LoudestSample(60), 1000); }

TEST_F(GameSoundTest, AScenePlayingNothingIsSilent) {
    options.firstScene = [] { return new Scene(); };
    EXPECT_EQ(LoudestSample(60), 0);
}

}  // namespace
}  // namespace kovra_test
