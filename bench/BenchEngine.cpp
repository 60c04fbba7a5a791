// One engine start-up shared by the benchmarks: a second Kovra_Init (or a sound system started
// beside the engine's own) would be refused.
#include "BenchEngine.h"

#include "Kovra.h"
#include "Main/Windows/Window.h"
#include "Platform/DirectSound/DirectSound.h"
#include "Platform/User/User.h"

#include <SDL.h>

#include <string>

#include <unistd.h>

namespace bench {

bool Engine_Started() {
    static const bool started = [] {
        using namespace Kovra;
        SetLogFileEnabled(0);
        win::test::DirectSound_SetManualClock(true);
        ChangeWindowMode(1);
        ConfigureScreen(640, 480, 32, 60);
        ChooseVSyncWait(0);  // presents are timed without the vertical-blank wait
        const std::string caption = "KovraBench" + std::to_string(getpid());
        SetWindowCaption(caption.c_str());
        return Kovra_Init() == 0;
    }();
    return started;
}

std::string VideoLabel(void* window) {
    const char* driver = SDL_GetCurrentVideoDriver();
    std::string label = driver ? driver : "no video";
    if (!window) return label + ", no window";
    if (!(SDL_GetWindowFlags(static_cast<SDL_Window*>(window)) & SDL_WINDOW_SHOWN)) label += ", hidden";
    return label;
}

std::string Engine_VideoLabel() { return VideoLabel(win::test::SdlWindowOf(Kovra::Window_GetDrawTargetWindow())); }

}  // namespace bench
