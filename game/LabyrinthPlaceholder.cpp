// Stands in for the labyrinth scene until it is built: a scene that stops the music as the
// labyrinth does, loads the stage's map and shows only the background, fading in. The labyrinth
// scene's own newFieldScene replaces this file.
#include "Assets.h"
#include "Scene.h"
#include "StageMap.h"

namespace game {

namespace {

class PlaceholderField : public Scene {
public:
    StageMap stageMap;

    PlaceholderField() {
        stopSound(currentBgm);
        currentBgm = -1;
        fadeState = 3;
    }
    void draw() override {
        Scene::draw();
        drawFadeBox();
    }
};

}  // namespace

Scene* newFieldScene(int stage) {
    auto* scene = new PlaceholderField();
    scene->stageMap.load(stage);
    return scene;
}

}  // namespace game
