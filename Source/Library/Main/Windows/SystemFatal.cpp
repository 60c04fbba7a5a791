// The common fatal exit: log the message, shut the engine down in its normal order so that the
// log keeps the shut-down lines and the leak report, and end the process with exit code -1.
#include "SystemServices.h"

#include "Main/Char.h"
#include "Main/Log.h"
#include "Main/Memory.h"
#include "Main/Windows/WindowApiLock.h"
#include "Platform/Kernel/Kernel.h"

#include <string>

namespace Kovra {

// The engine's whole shut-down, in its normal order: provided by the start-up and shut-down
// module.
int System_Shutdown_Run();

int System_Fatal_ExitWithMessage(const char16_t* message) {
    if (message) {
        size_t length = std::char_traits<char16_t>::length(message);
        char16_t stackBuffer[512];
        char16_t* converted = stackBuffer;
        size_t bytes = sizeof(stackBuffer);
        if (length + 16 > 512) {
            bytes = 2 * length + 32;
            converted = static_cast<char16_t*>(KV_ALLOC(bytes));
            if (!converted) return -1;
        }
        // Into the current wide code (always UTF-16), with the line end in the same write so the
        // message stays one line whatever other threads log meanwhile.
        int written = Char_String_ConvertBounded(message, TEXTCODE_UTF16LE, converted, bytes - 4, TEXTCODE_UTF16LE);
        size_t units = written > 2 ? static_cast<size_t>(written) / 2 - 1 : 0;
        if (units > bytes / 2 - 2) units = bytes / 2 - 2;
        converted[units] = u'\n';
        converted[units + 1] = 0;
        Log_Text_WriteRaw(converted);
        if (converted != stackBuffer) KV_FREE(converted);
    }
    System_Shutdown_Run();
    // Closes the API lock's events and guard when they exist.
    Window_ApiLock_Destroy();
    win::ExitProcess(static_cast<win::UINT>(-1));
}

}  // namespace Kovra
