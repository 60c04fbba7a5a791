// Process-wide services of the system module: the fatal exit, the millisecond and microsecond
// clocks, the local date and time, and the bounded random number.
#pragma once

#include "Kovra.h"
#include "Main/Base/DateTime.h"
#include "Main/System/Fatal.h"
#include "Platform/Kernel/Kernel.h"

#include <cstdint>

namespace Kovra {

// How the microsecond clock reads time. Start-up sets the flag when the performance counter has
// a non-zero frequency, and clears it again when the counter proves coarser than timeGetTime.
struct SYSTEM_TIMER_STATE {
    int usePerformanceCounter;
    int64_t frequency;  // counts per second
};
extern SYSTEM_TIMER_STATE g_SystemTimer;

// System_Fatal_ExitWithMessage is declared in Main/System/Fatal.h.

// GetMillisecondCount, GetMicrosecondCount and GetRandomUpTo are public (Kovra.h): timeGetTime in
// 31 bits; microseconds from the performance counter, else from the millisecond timer; one draw
// of the engine's generator scaled into 0..n.
int GetLocalDateAndTime(DATE_TIME* out);
// The six fields of a system date and time.
void DateTime_FromSystemTime(const win::SYSTEMTIME* time, DATE_TIME* out);

}  // namespace Kovra
