/*
 * Ends the process, flushing the C output streams first in the sanitizer and fuzzing branches, so
 * that buffered messages come out before the stack trace or abort.
 */
#include "Main/Base/FatalEnd.h"

#include "Main/Base/Sanitizer.h"
#include "Platform/Kernel/Kernel.h"

#include <cstdio>
#include <cstdlib>

#if KOVRA_SANITIZER_RUNTIME
#include <sanitizer/common_interface_defs.h>
#endif

namespace Kovra {

void Fatal_Process_End() {
#if KOVRA_SANITIZER_RUNTIME
    fflush(nullptr);
    __sanitizer_print_stack_trace();
#endif
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    fflush(nullptr);
    abort();
#else
    win::ExitProcess(static_cast<win::UINT>(-1));
#endif
}

}  // namespace Kovra
