#include "Scene.h"

#include "Assets.h"

namespace game {

Scene::~Scene() = default;

Scene* Scene::update() {
    stepFade();
    return this;
}

void Scene::draw() { Kovra::BlitGraph(0, 0, getImageHandle("back.png"), 1); }

void Scene::stepFade() {
    if (fadeState == 1) {
        fadeAlpha += 15;
        if (fadeAlpha >= 255) {
            fadeAlpha = 255;
            fadeState = 2;
        }
    } else if (fadeState == 3) {
        fadeAlpha -= 15;
        if (fadeAlpha <= 0) {
            fadeAlpha = 0;
            fadeState = 0;
        }
    }
}

void Scene::drawFadeBox() const {
    if (fadeState <= 0) return;
    Kovra::ChangeBlendMode(Kovra::BLENDING_ALPHA, fadeAlpha);
    Kovra::PaintRectangle(0, 0, 640, 480, Kovra::MakeScreenColor(0, 0, 0), 1);
    Kovra::ChangeBlendMode(Kovra::BLENDING_REPLACE, 0);
}

}  // namespace game
