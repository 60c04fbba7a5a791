// The picture and sound caches on the real engine.
#include "Assets.h"
#include "Main/Log/LogConsole.h"
#include "Support/GameRun.h"

#include <gtest/gtest.h>

using namespace game;

namespace kovra_test {
namespace {

class AssetsTest : public GameRunTest {};

// The console's lines holding the text.
int ConsoleLinesWith(const std::u16string& text) {
    int count = 0;
    for (const auto& line : Kovra::g_LogConsole.lines)
        if (std::u16string(line).find(text) != std::u16string::npos) ++count;
    return count;
}

TEST_F(AssetsTest, AFileLoadsOnceAndAMissingOneGivesOneConsoleLine) {
    ASSERT_EQ(Run(1, [&](int) {
                  Kovra::HANDLE_ID back = getImageHandle("back.png");
                  EXPECT_GE(back, 0);
                  EXPECT_EQ(getImageHandle("back.png"), back);
                  EXPECT_EQ(getImageHandle("missing.png"), -1);
                  EXPECT_EQ(getImageHandle("missing.png"), -1);
                  EXPECT_EQ(getSoundHandle("missing.mp3"), -1);
                  EXPECT_EQ(ConsoleLinesWith(u"ファイルが見つかりません : Data\\cg\\missing.png"), 1);
                  EXPECT_EQ(ConsoleLinesWith(u"ファイルが見つかりません : Data\\sound\\missing.mp3"), 1);
                  // The preloaded lists are all there: nothing else reached the console.
                  EXPECT_EQ(ConsoleLinesWith(u"ファイルが見つかりません"), 2);
              }),
              0);
}

TEST_F(AssetsTest, ALoopedSoundStartsOnceAndAMissingOneDoesNothing) {
    ASSERT_EQ(Run(1, [&](int) {
                  sounds.clear();
                  EXPECT_EQ(playSoundLoop("se_sign.mp3"), 0);
                  EXPECT_EQ(playSoundLoop("se_sign.mp3"), 1);
                  EXPECT_EQ(playSoundLoop("missing.mp3"), -1);
                  EXPECT_EQ(sounds, (std::vector<std::string>{"play se_sign.mp3 3"}));
                  // The music rule: the playing music plays on; another stops it first.
                  playMusic(getSoundHandle("bgm_start.mp3"), Kovra::PLAY_LOOPED);
                  playMusic(getSoundHandle("bgm_clear.mp3"), Kovra::PLAY_BACKGROUND);
                  EXPECT_EQ(sounds, (std::vector<std::string>{"play se_sign.mp3 3", "stop bgm_start.mp3",
                                                              "play bgm_clear.mp3 1"}));
              }),
              0);
}

}  // namespace
}  // namespace kovra_test
