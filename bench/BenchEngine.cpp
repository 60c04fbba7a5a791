// One engine start-up shared by the benchmarks: a second Kovra_Init (or a sound system started
// beside the engine's own) would be refused.
#include "BenchEngine.h"

#include "Kovra.h"
#include "Platform/DirectSound/DirectSound.h"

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

}  // namespace bench
