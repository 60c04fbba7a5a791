// The game's entry and main loop: the engine's start-up, the game-wide resources, one scene at a
// time at 60 frames per second, and the shut-down. A test mode runs the same loop headless and
// deterministic: a frame limit, the pacing's sleep handed to the test (whose clock it advances),
// a hook right after the engine's start-up (to seed its random numbers), scripted input per
// frame, a first scene of the test's choice and a look at each finished frame.
#pragma once

#include "Scene.h"

#include <functional>
#include <vector>

namespace game {

// What the player holds in one frame.
struct FrameInput {
    int buttons = 0;  // bit 0 left, bit 1 right
    int x = 0, y = 0;
    std::vector<int> keys;  // virtual-key codes held (0x12 Alt, 'Z')
};

struct RunOptions {
    // The window's caption; also the name by which a second running copy is refused, so tests
    // running side by side give each run its own.
    const char* caption = "Hollowmere";
    // Frames to run (counting from 1) before the loop ends as if the window had been closed;
    // 0 runs until the window is closed.
    int frameLimit = 0;
    // Called right after the engine started (a test seeds the random numbers here).
    std::function<void()> afterInit;
    // The input of frame n (from 1), in place of the mouse and the keyboard.
    std::function<FrameInput(int frame)> input;
    // The pacing sleep, in place of sleeping: a test advances its clock by the milliseconds.
    std::function<void(int milliseconds)> sleep;
    // Makes the first scene in place of the title (a test starts in the scene it looks at).
    std::function<Scene*()> firstScene;
    // Called at the end of frame n, after the present and the pacing; currentScene() is then the
    // scene whose update comes next.
    std::function<void(int frame)> afterFrame;
};

// Starts the engine and the game and runs the loop until the window is closed (or the frame
// limit); -1 when the engine cannot start (an error box is shown), else 0.
int run(const RunOptions& options = RunOptions());

// The game on an engine that already runs: the archive settings, the draw target and
// transparent colour, the assets, the font, the capture screen and the first scene. Used by run
// and by the frame benchmark. `first` makes the first scene in place of the title.
void startGame(const std::function<Scene*()>& first = {});
// One frame of the main loop without its pacing: input, update, draw, the scene switch.
// `input` null reads the mouse.
void stepFrame(const FrameInput* input);
// Deletes the current scene.
void endGame();

// The scene that runs now (the one whose update comes next), and the number of frames run.
Scene* currentScene();
int frameCount();

// The loop's pacing: a frame index and a base time retaken every 60 frames; the wait of each
// frame is the time left until base + index x 1000 / 60 (none after a late frame). The clock
// counts milliseconds in 31 bits, so the time since the base is taken modulo 2^31 and a wrap
// never makes a long wait.
class FramePacer {
public:
    // At the start of a frame: retakes the base at index 0 or 60, then advances the index.
    void beginFrame(int now);
    // The milliseconds to sleep at `now` (0: none).
    int waitAt(int now) const;

private:
    int index_ = 0;
    int base_ = 0;
};

}  // namespace game
