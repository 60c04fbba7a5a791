// What the labyrinth scene asks of the engine and of the rest of the game: pictures and sounds by
// name, random picks, the debug keys, the caption and console, the scene that follows, and every
// drawing call of its frame. The scene reaches them only through this interface, so that tests
// can run its logic and check its drawing without an engine (tests/game/LabyrinthTestSupport.h)
// and the benchmark can count the calls of a frame.
#pragma once

#include "Kovra.h"

#include <cstdint>

namespace game {

class Scene;
struct Sprite;

class LabyrinthHost {
public:
    virtual ~LabyrinthHost() = default;

    // The picture cache: the graph of "Data\cg\<name>" (-1 when it cannot be loaded), and its size.
    virtual Kovra::HANDLE_ID image(const char* name) = 0;
    virtual void imageSize(Kovra::HANDLE_ID image, int& width, int& height) = 0;

    // Sounds by file name under "Data\sound\": once in the background from the start; looped
    // unless it plays already; stopped. stopMusic stops the music that plays and forgets it.
    virtual void playOnce(const char* name) = 0;
    virtual void playLoop(const char* name) = 0;
    virtual void stopSound(const char* name) = 0;
    virtual void stopMusic() = 0;

    // An integer from 0 to n inclusive.
    virtual int randomUpTo(int n) = 0;
    // Alt and Z are both held down now.
    virtual bool debugKeysDown() = 0;
    virtual void setCaption(const char* text) = 0;
    // One line of text (already formatted) on the on-screen log console.
    virtual void console(const char* text) = 0;
    // The game-over scene of the kind (1 game over, 0 stage clear), made as every scene is.
    virtual Scene* gameOverScene(int kind) = 0;

    // Drawing onto the current draw target.
    virtual uint32_t screenColor(int red, int green, int blue) = 0;
    virtual void drawSprite(const Sprite& sprite) = 0;
    virtual void blit(int x, int y, Kovra::HANDLE_ID graph) = 0;  // transparent colour on
    virtual void blitRegion(int x, int y, int sourceX, int sourceY, int width, int height, Kovra::HANDLE_ID graph) = 0;
    virtual void blitRotated(int x, int y, double angle, Kovra::HANDLE_ID graph) = 0;  // scale 1, about (x, y)
    virtual void fillBox(int x1, int y1, int x2, int y2, uint32_t color) = 0;
    virtual void blendMode(int mode, int parameter) = 0;
    // The game font's formatted text of one int (a format without a conversion ignores it).
    virtual void drawNumber(int x, int y, uint32_t color, const char* format, int value) = 0;
    // The engine's default font, edge colour 0.
    virtual void drawDefaultText(int x, int y, const char* text, uint32_t color) = 0;
    // The graph of the game's capture screen, draw-target selection, and region graphs.
    virtual Kovra::HANDLE_ID captureScreen() = 0;
    virtual void selectDrawTarget(Kovra::HANDLE_ID target) = 0;
    virtual Kovra::HANDLE_ID regionGraph(int x, int y, int width, int height, Kovra::HANDLE_ID source) = 0;
    virtual void releaseGraph(Kovra::HANDLE_ID graph) = 0;
};

// The host of the running game: the game's caches and the engine.
LabyrinthHost& engineLabyrinthHost();

}  // namespace game
