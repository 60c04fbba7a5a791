// The engine, started once for every benchmark that needs it: window mode on the game's screen,
// no log file, no vertical-blank wait in presents, the sound output on its manual clock (the
// mixer runs only when a benchmark asks).
#pragma once

namespace bench {

// True when the engine has started; the first call starts it.
bool Engine_Started();

}  // namespace bench
