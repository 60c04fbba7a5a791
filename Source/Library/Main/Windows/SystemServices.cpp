// The clocks, the local date and the bounded random number.
#include "SystemServices.h"

#include "Main/Random.h"
#include "Platform/Kernel/Kernel.h"

#include <atomic>

namespace Kovra {

SYSTEM_TIMER_STATE g_SystemTimer = {0, 0};

namespace {
using TimeGetTimeFunction = win::DWORD (*)();

std::atomic<TimeGetTimeFunction> g_timeGetTime{nullptr};

// winmm's timeGetTime, loaded on first use; null while the library or entry is missing.
TimeGetTimeFunction TimeGetTimeEntry() {
    TimeGetTimeFunction function = g_timeGetTime.load(std::memory_order_acquire);
    if (function) return function;
    win::HMODULE winmm = win::LoadLibraryW(u"winmm.dll");
    if (!winmm) return nullptr;
    function = reinterpret_cast<TimeGetTimeFunction>(win::GetProcAddress(winmm, "timeGetTime"));
    if (!function) {
        win::FreeLibrary(winmm);
        return nullptr;
    }
    TimeGetTimeFunction expected = nullptr;
    // Keep one reference to the library for the life of the process, as a loaded table would.
    if (!g_timeGetTime.compare_exchange_strong(expected, function, std::memory_order_acq_rel))
        win::FreeLibrary(winmm);
    return function;
}
}  // namespace

int GetMillisecondCount() {
    TimeGetTimeFunction timeGetTime = TimeGetTimeEntry();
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
    TimeGetTimeFunction timeGetTime = TimeGetTimeEntry();
    if (timeGetTime) return static_cast<uint64_t>(timeGetTime()) * 1000u;
    return ~0ull;
}

int GetLocalDateAndTime(DATE_TIME* out) {
    win::SYSTEMTIME now;
    win::GetLocalTime(&now);
    out->year = now.wYear;
    out->month = now.wMonth;
    out->day = now.wDay;
    out->hour = now.wHour;
    out->minute = now.wMinute;
    out->second = now.wSecond;
    return 0;
}

int GetRandomUpTo(int n) {
    uint64_t r = Random_Mt_Next();
    // n + 1 in 64 bits, so that n = INT_MAX does not overflow.
    uint64_t range = static_cast<uint64_t>(static_cast<uint32_t>(n)) + 1u;
    return static_cast<int>((r * range) >> 32);
}

}  // namespace Kovra
