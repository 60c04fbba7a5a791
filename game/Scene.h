// The scenes the game runs one at a time (title, stage select, labyrinth, game over), their common
// fade to and from black, and the game-wide state every scene reads: the mouse of this frame, the
// game's font, the capture screen and the debug switch.
#pragma once

#include "Kovra.h"

namespace game {

// A scene advances one frame in update and paints itself in draw. Every field starts at a fixed
// value (the scene's memory counts as zero-filled before its constructor runs).
class Scene {
public:
    // 0 no fade; 1 fading to black; 2 fully black (the fade-out ended); 3 fading in from black.
    int fadeState = 0;
    int fadeAlpha = 255;  // the black cover's opacity, 0..255

    virtual ~Scene();
    // Advances one frame and returns the scene to run next: itself to stay, else a new scene
    // that the main loop then owns. The base performs only the fade step.
    virtual Scene* update();
    // Paints onto the draw target. The base draws "back.png" at (0, 0).
    virtual void draw();

protected:
    // The fade step, at the start of every update: +15 per update in state 1 up to 255 (then
    // state 2), -15 in state 3 down to 0 (then state 0); from 0 or 255 a fade takes 17 updates.
    void stepFade();
    // The same rule on any fade's state and opacity (the labyrinth's view fade has its own).
    static void stepFade(int& state, int& alpha);
    // Neither fading out nor fading in.
    bool fadeEnded() const { return fadeState != 1 && fadeState != 3; }
    // The black cover over the whole screen at fadeAlpha, at the end of every draw, while
    // fadeState is not 0.
    void drawFadeBox() const;
};

// The labyrinth scene of a stage (1 to 5), made and with its stage started; the stage-select
// scene calls it when a stage is chosen. Defined with the labyrinth scene.
Scene* newFieldScene(int stage);

// Game-wide state, alive for the whole run.
extern int mouseLeftCount;   // frames the left button has been held, this one included; 0 while up
extern int mouseRightCount;  // the same for the right button
extern int mouseX, mouseY;   // the cursor in draw-screen coordinates, read once per frame
extern Kovra::HANDLE_ID fontHandle;     // the game's font for numbers and letters
extern Kovra::HANDLE_ID captureScreen;  // 640 x 480: the last picture of the scene left
extern bool debugMode;

// The press rule: a click acts in the frame in which its button's count is 1, so a button held
// on does not repeat and a press begun in another scene counts as held.
inline bool leftPressed() { return mouseLeftCount == 1; }
inline bool rightPressed() { return mouseRightCount == 1; }

// The physical state of a key (a Windows virtual-key code: 0x12 Alt, 'Z') at the moment of the
// call: true while it is held.
bool isKeyHeld(int virtualKey);

}  // namespace game
