// The clocks, the local date and the bounded random number.
#include "Main/Windows/SystemServices.h"

#include "Main/Base/Random.h"
#include "Main/SysLib/SysLib.h"
#include "Platform/Kernel/Kernel.h"

namespace Kovra {

SYSTEM_TIMER_STATE g_SystemTimer = {0, 0};

namespace {
// winmm's timeGetTime from the system-library table, loading the table first when it is missing.
decltype(&win::timeGetTime) TimeGetTimeEntry() {
    if (!SysLib.winmm) SysLib_LoadAll();
    return SysLib.winmm ? SysLib.timeGetTime : nullptr;
}
}  // namespace

int GetMillisecondCount() {
    auto timeGetTime = TimeGetTimeEntry();
    if (!timeGetTime) return -1;
    return static_cast<int>(timeGetTime() & 0x7FFFFFFFu);
}

uint64_t GetMicrosecondCount() {
    if (g_SystemTimer.usePerformanceCounter && g_SystemTimer.frequency > 0) {
        win::LARGE_INTEGER count;
        win::QueryPerformanceCounter(&count);
        // Full 128-bit product, low 64 bits of the quotient.
        unsigned __int128 product =
            static_cast<unsigned __int128>(static_cast<uint64_t>(count.QuadPart)) * 1000000u;
        return static_cast<uint64_t>(product / static_cast<uint64_t>(g_SystemTimer.frequency));
    }
    auto timeGetTime = TimeGetTimeEntry();
    if (timeGetTime) return static_cast<uint64_t>(timeGetTime()) * 1000u;
    return ~0ull;
}

int GetLocalDateAndTime(DATE_TIME* out) {
    win::SYSTEMTIME now;
    win::GetLocalTime(&now);
    DateTime_FromSystemTime(&now, out);
    return 0;
}

void DateTime_FromSystemTime(const win::SYSTEMTIME* time, DATE_TIME* out) {
    out->year = time->wYear;
    out->month = time->wMonth;
    out->day = time->wDay;
    out->hour = time->wHour;
    out->minute = time->wMinute;
    out->second = time->wSecond;
}

int GetRandomUpTo(int n) {
    uint64_t r = Random_Mt_Next();
    // n + 1 in 64 bits, so that n = INT_MAX does not overflow.
    uint64_t range = static_cast<uint64_t>(static_cast<uint32_t>(n)) + 1u;
    return static_cast<int>((r * range) >> 32);
}

}  // namespace Kovra
