// Pictures of the menu screens on the real engine, compared with the committed goldens within a
// small tolerance (the text's edges may differ with the font packages). KOVRA_UPDATE_GOLDENS=1
// writes the goldens anew instead.
#include "MenuScenes.h"
#include "Support/GameRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace game;

namespace kovra_test {
namespace {

class GameScreenTest : public GameRunTest {
protected:
    // Compares the back screen with the golden: at most 0.5 % of the pixels may differ, by any
    // amount, and the rest by at most 8 per channel.
    void ExpectGolden(const std::vector<uint32_t>& shot, const std::string& name) {
        std::string path = std::string(KOVRA_TEST_FIXTURES) + "/game/" + name;
        if (std::getenv("KOVRA_UPDATE_GOLDENS")) {
            ASSERT_TRUE(WriteScreenPng(path, shot));
            return;
        }
        std::vector<uint32_t> golden = ReadScreenPng(path);
        ASSERT_EQ(golden.size(), shot.size()) << path;
        int off = 0;
        for (size_t i = 0; i < shot.size(); ++i) {
            int most = 0;
            for (int c = 0; c < 24; c += 8)
                most = std::max(most, std::abs(static_cast<int>(shot[i] >> c & 0xFF) - static_cast<int>(golden[i] >> c & 0xFF)));
            if (most > 8) ++off;
        }
        EXPECT_LE(off, static_cast<int>(shot.size() / 200)) << name << ": " << off << " pixels differ";
        if (HasFailure()) WriteScreenPng(::testing::TempDir() + "/" + name, shot);
    }
};

TEST_F(GameScreenTest, TheTitleAfterItsFadeIn) {
    std::vector<uint32_t> shot;
    ASSERT_EQ(Run(20, [&](int frame) {
                  if (frame == 20) shot = ReadBackScreen();
              }),
              0);
    ExpectGolden(shot, "title.png");
}

TEST_F(GameScreenTest, TheStageSelectShowsTheSavedResults) {
    // Stage 1 cleared in 4 steps with the victim found, stage 3 in 57 without, stage 5 in 999.
    const uint8_t save[40] = {4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 57, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 3, 0, 0, 0, 0, 0, 0};
    std::ofstream("save.dat", std::ios::binary).write(reinterpret_cast<const char*>(save), sizeof save);
    ClickAt(20, 320, 240);
    std::vector<uint32_t> shot;
    ASSERT_EQ(Run(60, [&](int frame) {
                  if (frame == 60) {
                      ASSERT_NE(dynamic_cast<Scene_StageSelect*>(currentScene()), nullptr);
                      shot = ReadBackScreen();
                  }
              }),
              0);
    ExpectGolden(shot, "stage_select.png");
}

}  // namespace
}  // namespace kovra_test
