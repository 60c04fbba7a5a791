// The engine's fatal exit; the system back end carries it out.
#pragma once

namespace Kovra {

// Logs the message, shuts the engine down and ends the process with exit code -1. Returns -1
// only when the message cannot be converted for lack of memory.
int System_Fatal_ExitWithMessage(const char16_t* message);

}  // namespace Kovra
