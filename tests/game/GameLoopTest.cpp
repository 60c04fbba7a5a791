// The game's main loop and its menu scenes, played headless on the real engine with a scripted
// mouse and a clock that only the loop's pacing advances.
#include "Assets.h"
#include "Game.h"
#include "MenuScenes.h"
#include "Platform/User/User.h"
#include "Support/GameRun.h"

#include <gtest/gtest.h>

using namespace game;

namespace kovra_test {
namespace {

class GameLoopTest : public GameRunTest {};

template <class T>
T* SceneAs() {
    return dynamic_cast<T*>(currentScene());
}

TEST_F(GameLoopTest, TheTitleTakesAPressFromUpdate18AndHandsOver17UpdatesLater) {
    ClickAt(17, 320, 240);  // in the update that ends the fade-in: not looked at yet
    ClickAt(20, 320, 240);
    int pressFrame = 0, selectFrame = 0;
    ASSERT_EQ(Run(60, [&](int frame) {
                  if (auto* title = SceneAs<Scene_Title>()) {
                      if (frame == 17) { EXPECT_EQ(title->subState, 2); }
                      if (title->subState == 1 && !pressFrame) pressFrame = frame;
                  } else if (SceneAs<Scene_StageSelect>() && !selectFrame) {
                      selectFrame = frame;
                  }
              }),
              0);
    EXPECT_EQ(pressFrame, 20);
    EXPECT_EQ(selectFrame, 37);  // the update that ends the fade-out returns the stage select
    EXPECT_EQ(sounds, (std::vector<std::string>{"play bgm_start.mp3 3"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(GameLoopTest, AStageButtonStartsItsStageAndAHeldButtonDoesNotActAcrossTheSwitch) {
    ClickAt(20, 320, 240);
    HoldAt(21, 60, 160, 240);  // the title's press held on over stage button 1
    ClickAt(70, 160, 240);
    int fieldFrame = 0;
    ASSERT_EQ(Run(90, [&](int frame) {
                  if (auto* select = SceneAs<Scene_StageSelect>()) {
                      if (frame == 60) { EXPECT_EQ(select->subState, 1); }
                      if (frame == 69) { EXPECT_EQ(select->nextScene, nullptr); }
                      if (frame == 70) {
                          EXPECT_EQ(select->subState, 2);
                          EXPECT_NE(select->nextScene, nullptr);  // made in the press frame
                          EXPECT_EQ(select->stageButtons[0].image, getImageHandle("door_o.png"));
                          EXPECT_EQ(select->stageButtons[1].image, getImageHandle("stage_2.png"));
                      }
                  } else if (!fieldFrame && !SceneAs<Scene_Title>()) {
                      fieldFrame = frame;
                  }
              }),
              0);
    EXPECT_EQ(fieldFrame, 87);
    // The first stage-select draw made the save file, empty of results.
    EXPECT_EQ(ReadFileBytes("save.dat"), std::string(40, '\0'));
    // The title music plays on through the stage select and stops when the stage is made; the
    // labyrinth's first view stops the friend's and the enemies' signals (neither is near).
    EXPECT_EQ(sounds, (std::vector<std::string>{"play bgm_start.mp3 3", "play se_door_o.mp3 1", "stop bgm_start.mp3",
                                                "stop se_sign.mp3", "stop se_sign_e.mp3"}));
}

TEST_F(GameLoopTest, AWindowClosedWhileAStageFadesInDeletesTheStageNotYetHandedOver) {
    ClickAt(20, 320, 240);
    ClickAt(60, 160, 240);
    // The run ends during the fade-out: the prepared labyrinth goes with the stage select (the
    // leak check of the sanitizer build sees it otherwise).
    ASSERT_EQ(Run(65), 0);
    EXPECT_EQ(currentScene(), nullptr);
}

TEST_F(GameLoopTest, GameOverTakesNoClickBeforeUpdate130AndReturnsToTheTitleMusic) {
    options.firstScene = [] { return new Scene_Gameover(1); };
    ClickAt(127, 320, 240);
    ClickAt(130, 320, 240);
    int titleFrame = 0;
    ASSERT_EQ(Run(150, [&](int frame) {
                  if (auto* over = SceneAs<Scene_Gameover>()) {
                      if (frame == 128) { EXPECT_EQ(over->subState, 0); }
                      if (frame == 129) { EXPECT_EQ(over->subState, 1); }
                      if (frame == 130) { EXPECT_EQ(over->subState, 2); }
                  } else if (!titleFrame) {
                      titleFrame = frame;
                  }
              }),
              0);
    // The screen never faded in, so its cover still stands at 255: the fade-out ends at once.
    EXPECT_EQ(titleFrame, 131);
    EXPECT_EQ(sounds, (std::vector<std::string>{"play bgm_gameover.mp3 1", "stop bgm_gameover.mp3",
                                                "play bgm_start.mp3 3"}));
}

// Paints the screen blue and leaves for the stage-clear screen in its first update.
class BlueScene : public Scene {
public:
    Scene* update() override { return new Scene_Gameover(0); }
    void draw() override { Kovra::PaintRectangle(0, 0, 640, 480, Kovra::MakeScreenColor(0, 0, 255), 1); }
};

TEST_F(GameLoopTest, ASceneLeftIsDrawnOnceMoreIntoTheCaptureScreenThatGameOverFadesAway) {
    options.firstScene = [] { return new BlueScene(); };
    std::map<int, uint32_t> pixel;  // a point of the background outside the logo and the credit
    ASSERT_EQ(Run(130, [&](int frame) { pixel[frame] = static_cast<uint32_t>(Kovra::ReadDrawTargetPixel(320, 20)); }), 0);
    auto blue = [&](int frame) { return static_cast<int>(pixel[frame] & 0xFF); };
    auto green = [&](int frame) { return static_cast<int>(pixel[frame] >> 8 & 0xFF); };
    // Frame 2 shows the capture at 253 over the background, frame 65 at about half, frame 130
    // the background alone.
    EXPECT_GE(blue(2), 0xF0);
    EXPECT_LE(green(2), green(130) / 16 + 1);
    EXPECT_GT(blue(65), blue(130) + (0xFF - blue(130)) / 3);
    EXPECT_LT(blue(65), 0xFF - (0xFF - blue(130)) / 3);
    EXPECT_EQ(sounds, (std::vector<std::string>{"play bgm_clear.mp3 1"}));
}

TEST_F(GameLoopTest, ClosingTheWindowEndsTheLoopAtItsNextPump) {
    int last = 0;
    ASSERT_EQ(Run(0, [&](int frame) {
                  last = frame;
                  if (frame == 5) win::test::PushQuitEvent();
              }),
              0);
    EXPECT_EQ(last, 5);
    EXPECT_EQ(currentScene(), nullptr);
}

TEST_F(GameLoopTest, TheLoopSleepsToEachFrameOnItsClock) {
    ASSERT_EQ(Run(4), 0);
    EXPECT_EQ(sleeps, (std::vector<int>{16, 17, 17, 16}));
}

}  // namespace
}  // namespace kovra_test
