/*
 * Supplies the frame behaviour scenes share: update() moves the fade on, draw() paints the
 * backdrop, and drawFadeBox() lays the black cover over what has been drawn.
 */
#include "Scene.h"

#include "Assets.h"

namespace game {

Scene::~Scene() = default;

Scene* Scene::update() {
    stepFade();
    return this;
}

void Scene::draw() { Kovra::BlitGraph(0, 0, getImageHandle("back.png"), 1); }

void Scene::stepFade() { stepFade(fadeState, fadeAlpha); }

void Scene::stepFade(int& state, int& alpha) {
    if (state == 1) {
        alpha += 15;
        if (alpha >= 255) {
            alpha = 255;
            state = 2;
        }
    } else if (state == 3) {
        alpha -= 15;
        if (alpha <= 0) {
            alpha = 0;
            state = 0;
        }
    }
}

void Scene::drawFadeBox() const {
    // State 2 still draws the cover, so the screen stays black until the next scene takes over.
    if (fadeState <= 0) return;
    Kovra::ChangeBlendMode(Kovra::BLENDING_ALPHA, fadeAlpha);
    Kovra::PaintRectangle(0, 0, 640, 480, Kovra::MakeScreenColor(0, 0, 0), 1);
    Kovra::ChangeBlendMode(Kovra::BLENDING_REPLACE, 0);
}

}  // namespace game
