// Runs the game headless and deterministic inside a test: in the test's temporary directory with
// the build's packed game data, on a clock that stands still from the engine's start-up on except
// where the loop's pacing sleeps, with random numbers seeded then, with a window caption of its own (runs side by side would refuse each other), a
// scripted mouse, and logs of the sounds played and stopped and of the message boxes shown.
#pragma once

#include "Game.h"
#include "Support/EngineTest.h"

#include <map>
#include <string>
#include <vector>

namespace kovra_test {

class GameRunTest : public EngineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A left click at (x, y): the button down in frames `frame` and `frame` + 1.
    void ClickAt(int frame, int x, int y);
    // The left button held down over (x, y) from `first` to `last` frame.
    void HoldAt(int first, int last, int x, int y);

    // Runs the game for `frames` frames; `look` (if set) is called at the end of every frame.
    // Returns run's result.
    int Run(int frames, std::function<void(int frame)> look = {});

    // The options Run uses: caption, frame limit, script, sleep and look; tests may change them.
    game::RunOptions options;
    // 1: the run's engine starts on the Direct3D 11 renderer (on GL) in place of the software one.
    int direct3D11 = 0;
    // 1: Direct3D 11 is tried but its library is missing, so the choice falls to Direct3D 9 (on
    // GL, with the base pixel shaders as the device reports shader model 3.0).
    int direct3D9 = 0;
    std::map<int, game::FrameInput> script;   // by frame; frames not listed hold nothing
    std::vector<int> sleeps;                  // every pacing sleep, in milliseconds
    std::vector<std::string> sounds;          // "play <name> <type>" and "stop <name>", in order
    std::vector<std::string> boxes;           // message-box texts
    std::string caption;
    // Called right after the engine started, once the clock stands and the random numbers are
    // seeded.
    std::function<void()> afterInit;
};

// The back screen's pixels (0x00RRGGBB), row by row, as the software renderer holds them.
std::vector<uint32_t> ReadBackScreen();
// Writes 640 x 480 pixels as an RGB PNG.
bool WriteScreenPng(const std::string& path, const std::vector<uint32_t>& pixels);
// Reads an RGB(A) PNG of 640 x 480 into pixels; empty when it cannot.
std::vector<uint32_t> ReadScreenPng(const std::string& path);

// How two screens differ: pixels whose largest channel difference is above 0, 2, 8 and 48.
struct ScreenDifference {
    int any = 0, beyond2 = 0, beyond8 = 0, beyond48 = 0;
};
// Counts the differences (sizes that differ count every pixel as beyond 48) and prints them
// under `name`.
ScreenDifference CompareScreens(const std::vector<uint32_t>& shot, const std::vector<uint32_t>& golden,
                                const std::string& name);

// The virtual clock's start (milliseconds since the clock's zero) and the random numbers' seed,
// both set right after the engine's start-up.
constexpr int kGameClockStart = 100000;
constexpr uint32_t kGameSeed = 4357;

}  // namespace kovra_test
