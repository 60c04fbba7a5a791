// Every test binary runs headless unless told otherwise: with no display and no audio device the
// engine starts on SDL's offscreen video and dummy audio drivers, as the test script sets them.
// A variable already set (a test run under Xvfb, the disk audio driver) is kept. The engine
// starts on the software renderer unless a test asks for Direct3D 11 or Direct3D 9, and with a
// window class of this process unless the test names one (its caption): the single-copy check
// would otherwise refuse a test while the game, or another test process, runs for the same user.
#include "Support/EngineTest.h"

#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Main/Windows/Window.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace kovra_test {

const std::u16string& TestWindowClass() {
    static const auto* name = [] {
        const std::string text = "KovraTest" + std::to_string(getpid());
        return new std::u16string(text.begin(), text.end());
    }();
    return *name;
}

namespace {
const bool kHeadlessDefaults = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Kovra::test::Graphics_TryDirect3D11(0);
    Kovra::test::Graphics_TryDirect3D9(0);
    Kovra::test::Window_SetDefaultClassName(TestWindowClass().c_str());
    return true;
}();
}  // namespace

}  // namespace kovra_test
