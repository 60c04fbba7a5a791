// The engine, started once for every benchmark that needs it: window mode on the game's screen,
// no log file, no vertical-blank wait in presents, the sound output on its manual clock (the
// mixer runs only when a benchmark asks).
#pragma once

#include <string>

namespace bench {

// True when the engine has started; the first call starts it, on the software renderer, or on
// Direct3D 11 when KOVRA_BENCH_RENDERER is "direct3d11" (scripts/bench.sh runs the Direct3D 11
// rows in a second run of the suite that way).
bool Engine_Started();
// True when the engine has started on Direct3D 11; and whether the run asks for it.
bool Engine_OnDirect3D11();
bool Engine_OnDirect3D11Asked();

// The SDL video driver a present into `window` (an SDL_Window) runs on, with ", hidden" when the
// window is not shown (an X server then draws nothing): the label of every row that presents.
std::string VideoLabel(void* window);
// The same for the engine's window, with the renderer it runs on.
std::string Engine_VideoLabel();

}  // namespace bench
