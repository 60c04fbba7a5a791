/*
 * Runs the screens before and after the labyrinth, each as a small state machine that update()
 * steps after the fade. update() returns the scene itself to stay, or a new one to replace it:
 * title to stage select, stage select to the labyrinth, result screen back to title. Presses are
 * read only in a waiting state, so a click cannot restart a fade under way. Each draw() paints the
 * backdrop first and the black cover last, over everything else.
 */
#include "MenuScenes.h"

#include "Assets.h"
#include "SaveData.h"

namespace game {

Scene_Title::Scene_Title() {
    logoSprite = Sprite::ofImage(getImageHandle("titlelogo.png"), 160, 120);
    playMusic(getSoundHandle("bgm_start.mp3"), Kovra::PLAY_LOOPED);
    // fadeAlpha starts at 255, so the fade-in begins from full black.
    fadeState = 3;
    subState = 0;
}

Scene* Scene_Title::update() {
    stepFade();
    switch (subState) {
    case 0:
        if (fadeEnded()) subState = 2;
        break;
    case 2:
        if (leftPressed()) {
            fadeState = 1;
            subState = 1;
        }
        break;
    case 1:
        if (fadeEnded()) return new Scene_StageSelect();
        break;
    }
    return this;
}

void Scene_Title::draw() {
    Scene::draw();
    logoSprite.draw();
    drawFadeBox();
}

Scene_StageSelect::Scene_StageSelect() {
    static const char* const pictures[5] = {"stage_1.png", "stage_2.png", "stage_3.png", "stage_4.png", "stage_5.png"};
    for (int k = 0; k < 5; ++k) stageButtons[k] = Sprite::ofImage(getImageHandle(pictures[k]), 128 + 80 * k, 176);
    fadeState = 3;
    subState = 0;
}

Scene* Scene_StageSelect::update() {
    stepFade();
    switch (subState) {
    case 0:
        if (fadeEnded()) subState = 1;
        break;
    case 1:
        if (leftPressed())
            for (int k = 0; k < 5; ++k)
                if (stageButtons[k].hitTest(mouseX, mouseY)) selectStage(k + 1, stageButtons[k]);
        break;
    case 2:
        // release() gives up ownership to the caller; otherwise the unique_ptr would delete the
        // new scene along with this one.
        if (fadeEnded() && nextScene) return nextScene.release();
        break;
    }
    return this;
}

void Scene_StageSelect::selectStage(int stage, Sprite& button) {
    button.image = getImageHandle("door_o.png");
    playSoundOnce("se_door_o.mp3");
    fadeState = 1;
    nextScene.reset(newFieldScene(stage));
    subState = 2;
}

void Scene_StageSelect::draw() {
    Scene::draw();
    for (int k = 0; k < 5; ++k) {
        stageButtons[k].draw();
        // The first draw reads the file. loadSaveData() sets saveLoaded even when it fails, so the
        // disk is not tried again every frame.
        if (!saveLoaded) loadSaveData();
        const SaveRecord& record = saveRecords[k];
        Kovra::DrawFormattedTextWithFont(149 + 80 * k, 264, Kovra::MakeScreenColor(0, 0, 0), fontHandle, "%03d",
                                         record.bestSteps);
        // Zero steps marks a stage not yet cleared, which gets no icon.
        if (record.bestSteps > 0) Kovra::BlitGraph(128 + 80 * k, 304, getImageHandle("i_friend.png"), 1);
        if (record.victimFound) Kovra::BlitGraph(160 + 80 * k, 304, getImageHandle("i_victim.png"), 1);
    }
    drawFadeBox();
}

Scene_Gameover::Scene_Gameover(int kind) : kind(kind) {
    logoSprite = Sprite::ofImage(getImageHandle("titlelogo_s.png"), 448, 416);
    creditSprite = Sprite::ofImage(getImageHandle("credit.png"), 160, 120);
    captureAlpha = 255;
    subState = 0;
    playMusic(getSoundHandle(kind != 0 ? "bgm_gameover.mp3" : "bgm_clear.mp3"), Kovra::PLAY_BACKGROUND);
}

Scene* Scene_Gameover::update() {
    stepFade();
    switch (subState) {
    case 0:
        // From 255 in steps of 2 the value reaches 1, then -1 after 128 updates; the 129th sets it
        // to 0 and starts waiting for a press.
        if (captureAlpha > 0) captureAlpha -= 2;
        else {
            captureAlpha = 0;
            subState = 1;
        }
        break;
    case 1:
        if (leftPressed()) {
            fadeState = 1;
            subState = 2;
        }
        break;
    case 2:
        if (fadeEnded()) return new Scene_Title();
        break;
    }
    return this;
}

void Scene_Gameover::draw() {
    Scene::draw();
    logoSprite.draw();
    creditSprite.draw();
    if (captureAlpha > 0) {
        Kovra::ChangeBlendMode(Kovra::BLENDING_ALPHA, captureAlpha);
        Kovra::BlitGraph(0, 0, captureScreen, 1);
        Kovra::ChangeBlendMode(Kovra::BLENDING_REPLACE, 0);
    }
    drawFadeBox();
}

}  // namespace game
