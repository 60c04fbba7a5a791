// Every test binary runs headless unless told otherwise: with no display and no audio device the
// engine starts on SDL's offscreen video and dummy audio drivers, as the test script sets them.
// A variable already set (a test run under Xvfb, the disk audio driver) is kept. The engine
// starts on the software renderer unless a test asks for Direct3D 11 or Direct3D 9.
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"

#include <cstdlib>

namespace {
const bool kHeadlessDefaults = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Kovra::test::Graphics_TryDirect3D11(0);
    Kovra::test::Graphics_TryDirect3D9(0);
    return true;
}();
}  // namespace
