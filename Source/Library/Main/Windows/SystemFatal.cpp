// The common fatal exit: log the message (on standard error when no log file is written), shut the
// engine down in its normal order so that the log keeps the shut-down lines and the leak report,
// and end the process with exit code -1 (Fatal_Process_End).
#include "Main/Windows/SystemServices.h"

#include "Main/Base/Base.h"
#include "Main/Base/FatalEnd.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/WideScratch.h"
#include "Main/Windows/WindowApiLock.h"
#include "Platform/Kernel/Kernel.h"

namespace Kovra {

// The engine's whole shut-down, in its normal order: provided by the start-up and shut-down
// module.
int System_Shutdown_Run();

int System_Fatal_ExitWithMessage(const char16_t* message) {
    if (message) {
        size_t length = size_t(Text_Wide_Length(message));
        WideScratch scratch(length);
        char16_t* converted = scratch.data();
        if (!converted) return -1;
        const size_t bytes = scratch.bytes();
        // Into the current wide code (always UTF-16), with the line end in the same write so the
        // message stays one line whatever other threads log meanwhile.
        int written = Char_String_ConvertBounded(message, TEXTCODE_UTF16LE, converted, bytes - 4, TEXTCODE_UTF16LE);
        size_t units = written > 2 ? static_cast<size_t>(written) / 2 - 1 : 0;
        if (units > bytes / 2 - 2) units = bytes / 2 - 2;
        converted[units] = u'\n';
        converted[units + 1] = 0;
        Log_Text_WriteFatal(converted);
    }
    System_Shutdown_Run();
    // Closes the API lock's events and guard when they exist.
    Window_ApiLock_Destroy();
    Fatal_Process_End();
}

}  // namespace Kovra
