// Every test binary runs headless unless told otherwise: with no display and no audio device the
// engine starts on SDL's offscreen video and dummy audio drivers, as the test script sets them.
// A variable already set (a test run under Xvfb, the disk audio driver) is kept.
#include <cstdlib>

namespace {
const bool kHeadlessDefaults = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();
}  // namespace
