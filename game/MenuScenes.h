// The scenes around the labyrinth: the title screen, the stage-select screen with each stage's
// best result, and the game-over screen (also the stage-clear screen), on which the labyrinth's
// last picture fades away.
#pragma once

#include "Scene.h"
#include "Sprite.h"

#include <memory>

namespace game {

// subState: 0 fading in, 2 waiting for a press, 1 fading out to the stage select.
class Scene_Title : public Scene {
public:
    int subState = 0;
    Sprite logoSprite;

    Scene_Title();
    Scene* update() override;
    void draw() override;
};

// subState: 0 fading in, 1 waiting for a press on a stage button, 2 fading out to the stage.
class Scene_StageSelect : public Scene {
public:
    int subState = 0;
    Sprite stageButtons[5];
    // The labyrinth scene of the chosen stage, held until it is handed over; a scene left
    // without handing it over deletes it.
    std::unique_ptr<Scene> nextScene;

    Scene_StageSelect();
    Scene* update() override;
    void draw() override;
    // Opens the button's door, plays its sound, starts the fade-out and makes the stage's
    // labyrinth scene at once (a second choice replaces the first).
    void selectStage(int stage, Sprite& button);
};

// kind 1 game over, 0 stage clear. subState: 0 the captured picture fades away (2 per update),
// 1 waiting for a press, 2 fading out to the title.
class Scene_Gameover : public Scene {
public:
    int subState = 0;
    int kind = 0;
    Sprite logoSprite;
    Sprite creditSprite;
    int captureAlpha = 255;

    explicit Scene_Gameover(int kind);
    Scene* update() override;
    void draw() override;
};

}  // namespace game
