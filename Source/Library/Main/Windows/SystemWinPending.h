// Start, end and per-frame operations of subsystems that are not built yet. Start-up, shut-down
// and the pump call them in their fixed places; until each subsystem lands they do nothing and
// succeed, and the change that builds a subsystem moves its operations out of this file.
#pragma once

#include <cstdint>

#include "Main/BaseImage/BaseImageStream.h"
#include "Main/InputString/InputString.h"
#include "Main/Windows/Input.h"

namespace Kovra {

// Every subsystem has landed: none is left here.

}  // namespace Kovra
