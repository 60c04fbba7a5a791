// The engine, started once for every benchmark that needs it: window mode on the game's screen,
// no log file, no vertical-blank wait in presents, the sound output on its manual clock (the
// mixer runs only when a benchmark asks).
#pragma once

#include <string>

namespace bench {

// True when the engine has started; the first call starts it.
bool Engine_Started();

// The SDL video driver a present into `window` (an SDL_Window) runs on, with ", hidden" when the
// window is not shown (an X server then draws nothing): the label of every row that presents.
std::string VideoLabel(void* window);
// The same for the engine's window.
std::string Engine_VideoLabel();

}  // namespace bench
