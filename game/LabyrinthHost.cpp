// The labyrinth scene's host in the running game: the picture and sound caches, the engine's
// random numbers, keys, caption, console and drawing calls, and the game-over scene.
#include "LabyrinthHost.h"

#include "Assets.h"
#include "LabyrinthScene.h"
#include "MenuScenes.h"
#include "Scene.h"

namespace game {

namespace {

constexpr int kAltKey = 0x12;

// Keeps no state of its own: pictures, sounds, font and capture screen are game-wide, so startGame
// must have set them up before a scene draws through it.
class EngineHost final : public LabyrinthHost {
public:
    Kovra::HANDLE_ID image(const char* name) override { return getImageHandle(name); }
    void imageSize(Kovra::HANDLE_ID image, int& width, int& height) override {
        // Zeroed first, so the caller reads 0 x 0 and no stale size if the query writes nothing.
        width = height = 0;
        Kovra::QueryGraphSize(image, &width, &height);
    }
    void playOnce(const char* name) override { playSoundOnce(name); }
    void playLoop(const char* name) override { playSoundLoop(name); }
    // The game:: prefix is needed because this member hides the free function of the same name,
    // which takes a handle.
    void stopSound(const char* name) override { game::stopSound(getSoundHandle(name)); }
    void stopMusic() override {
        game::stopSound(currentBgm);
        // Forgetting the handle keeps later code from taking the stopped music for the current
        // one.
        currentBgm = -1;
    }
    int randomUpTo(int n) override { return Kovra::GetRandomUpTo(n); }
    // Goes through isKeyHeld, so in a frame with scripted input the script's keys count and the
    // keyboard is not read.
    bool debugKeysDown() override { return isKeyHeld(kAltKey) && isKeyHeld('Z'); }
    void setCaption(const char* text) override { Kovra::SetWindowCaption(text); }
    // Passed as an argument to "%s", so a percent sign in the text is not read as a format.
    void console(const char* text) override { Kovra::PrintOnScreenLog("%s", text); }
    // The caller owns the new scene; once update returns it, stepFrame hands it to the current
    // scene pointer, which deletes the old one.
    Scene* gameOverScene(int kind) override { return new Scene_Gameover(kind); }

    uint32_t screenColor(int red, int green, int blue) override { return Kovra::MakeScreenColor(red, green, blue); }
    void drawSprite(const Sprite& sprite) override { sprite.draw(); }
    void blit(int x, int y, Kovra::HANDLE_ID graph) override { Kovra::BlitGraph(x, y, graph, 1); }
    void blitRegion(int x, int y, int sourceX, int sourceY, int width, int height, Kovra::HANDLE_ID graph) override {
        Kovra::BlitGraphRegion(x, y, sourceX, sourceY, width, height, graph, 1, 0);
    }
    void blitRotated(int x, int y, double angle, Kovra::HANDLE_ID graph) override {
        Kovra::BlitGraphRotated(x, y, 1.0, angle, graph, 1, 0);
    }
    void fillBox(int x1, int y1, int x2, int y2, uint32_t color) override { Kovra::PaintRectangle(x1, y1, x2, y2, color, 1); }
    void blendMode(int mode, int parameter) override { Kovra::ChangeBlendMode(mode, parameter); }
    void drawNumber(int x, int y, uint32_t color, const char* format, int value) override {
        Kovra::DrawFormattedTextWithFont(x, y, color, fontHandle, format, value);
    }
    void drawDefaultText(int x, int y, const char* text, uint32_t color) override {
        Kovra::DrawTextWithDefaultFont(x, y, text, color, 0);
    }
    Kovra::HANDLE_ID captureScreen() override { return game::captureScreen; }
    void selectDrawTarget(Kovra::HANDLE_ID target) override { Kovra::SelectDrawTarget(target); }
    Kovra::HANDLE_ID regionGraph(int x, int y, int width, int height, Kovra::HANDLE_ID source) override {
        return Kovra::CreateRegionGraph(x, y, width, height, source);
    }
    void releaseGraph(Kovra::HANDLE_ID graph) override { Kovra::ReleaseGraph(graph); }
};

}  // namespace

LabyrinthHost& engineLabyrinthHost() {
    // Built on the first call and kept until the program exits, so the reference each scene holds
    // in host_ stays valid.
    static EngineHost host;
    return host;
}

Scene_Field::Scene_Field() : Scene_Field(engineLabyrinthHost()) {}

Scene* newFieldScene(int stage) {
    Scene_Field* scene = new Scene_Field();
    // The constructor leaves the actors at -1, off the map; this places them, so it must come
    // before the first update.
    scene->startStage(stage);
    return scene;
}

}  // namespace game
