// How a fatal exit ends the process once its message is written: with exit code 255 (-1). In
// sanitizer builds the stack is printed first; in fuzz builds the end is abort(), which the
// fuzzer sees as a crash, so that it keeps the input.
#pragma once

namespace Kovra {

[[noreturn]] void Fatal_Process_End();

}  // namespace Kovra
