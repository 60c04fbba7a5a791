// Clocks: the millisecond clock, the performance counter and the local date, all read from one
// monotonic source that tests can replace.
#include "Platform/Kernel/Kernel.h"

#include <atomic>
#include <mutex>

#include <time.h>

namespace win {
namespace {
std::atomic<bool> g_testClock{false};
// Written before g_testClock is set with release order, so a reader that sees the flag also sees
// the time stored with it.
std::atomic<uint64_t> g_testNanoseconds{0};

// Guards the flag and the date together, since a SYSTEMTIME has several fields and could otherwise
// be read half written.
std::mutex g_localTimeMutex;
bool g_testLocalTimeSet = false;
SYSTEMTIME g_testLocalTime{};

uint64_t NowNanoseconds() {
    if (g_testClock.load(std::memory_order_acquire)) return g_testNanoseconds.load();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
}  // namespace

// Wraps to 0 after 2^32 ms, about 49.7 days, so intervals should be taken by unsigned subtraction.
// Fractions are dropped: 1,999,999 ns reads as 1.
DWORD timeGetTime() { return static_cast<DWORD>(NowNanoseconds() / 1000000ull); }

UINT timeGetDevCaps(TIMECAPS* caps, UINT size) {
    if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

// The clock is always as fine as the system allows, so periods change nothing.
UINT timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }
UINT timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = static_cast<int64_t>(NowNanoseconds());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    // Counts per second. It must match the nanosecond unit of QueryPerformanceCounter: a
    // difference of 500,000,000 counts is half a second.
    frequency->QuadPart = 1000000000;
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* out) {
    if (!out) return;
    {
        std::lock_guard lock(g_localTimeMutex);
        if (g_testLocalTimeSet) {
            *out = g_testLocalTime;
            return;
        }
    }
    timespec now;
    // A date needs the wall clock, so this does not go through NowNanoseconds, and test::SetClock
    // does not move it; test::SetLocalTime does.
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    out->wYear = static_cast<WORD>(local.tm_year + 1900);
    out->wMonth = static_cast<WORD>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out->wDay = static_cast<WORD>(local.tm_mday);
    out->wHour = static_cast<WORD>(local.tm_hour);
    out->wMinute = static_cast<WORD>(local.tm_min);
    // tm_sec may be 60 in a leap second, which is reported as 59.
    out->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

namespace test {
void SetClock(uint64_t nanoseconds) {
    g_testNanoseconds.store(nanoseconds);
    g_testClock.store(true, std::memory_order_release);
}
// Moves the stored time only, so it shows in the clocks only while the test clock is on.
void AdvanceClock(uint64_t nanoseconds) { g_testNanoseconds.fetch_add(nanoseconds); }
void UseSystemClock() { g_testClock.store(false, std::memory_order_release); }
void SetLocalTime(const SYSTEMTIME* time) {
    std::lock_guard lock(g_localTimeMutex);
    // Null goes back to the system date.
    g_testLocalTimeSet = time != nullptr;
    if (time) g_testLocalTime = *time;
}
}  // namespace test

}  // namespace win
