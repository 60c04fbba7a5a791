// The game's main loop and its menu scenes, played headless on the real engine with a scripted
// mouse and a clock that only the loop's pacing advances.
#include "Assets.h"
#include "Game.h"
#include "MenuScenes.h"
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
                      if (frame == 17) EXPECT_EQ(title->subState, 2);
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

}  // namespace
}  // namespace kovra_test
