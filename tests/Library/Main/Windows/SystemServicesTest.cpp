/*
 * Checks the fatal exit, the millisecond and microsecond counts and the local date and time. The
 * clock tests set and advance a substitute clock by hand, and choose through the global
 * g_SystemTimer whether microseconds come from the performance counter or the multimedia timer.
 * Both are process-wide, so the fixture's TearDown puts them back after each test. Cases that end
 * the process or hide a system function run in a child process and report through its exit code.
 */
#include "Main/Windows/SystemServices.h"

#include "Main/Base/Sanitizer.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

using namespace Kovra;

namespace {

using SystemFatalDeathTest = kovra_test::EngineTest;

// The fatal exit writes its message (to the debugger channel, with the log; on standard error
// with the log file off) and ends with -1, in sanitizer builds after the stack.
TEST_F(SystemFatalDeathTest, LogsTheMessageAndEndsWithStatus255) {
    std::string pattern = "fatal test message";
#if KOVRA_SANITIZER_RUNTIME
    pattern += ".*#[0-9]+ 0x[0-9a-f]+ in .*System_Fatal_ExitWithMessage";
#endif
    for (int logFile : {1, 0}) {
        SCOPED_TRACE(logFile);
        // An exit status keeps only the low eight bits, so -1 arrives as 255. The pattern is
        // matched against the child's standard error.
        EXPECT_EXIT(
            {
                SetLogFileEnabled(logFile);
                Kovra::System_Fatal_ExitWithMessage(u"fatal test message");
            },
            ::testing::ExitedWithCode(255), pattern);
    }
}

constexpr uint64_t kMs = 1000000ull;  // nanoseconds per millisecond

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override {
        win::test::UseSystemClock();
        win::test::SetLocalTime(nullptr);
        g_SystemTimer = {0, 0};
    }
};

TEST_F(ClockTest, MillisecondsAreThe31BitTimerAndWrap) {
    win::test::SetClock(1234 * kMs);
    EXPECT_EQ(GetMillisecondCount(), 1234);
    // This is two below the 31-bit maximum. Five more milliseconds make 0x80000002, whose low 31
    // bits are 2.
    win::test::SetClock((0x7FFFFFFFull - 2) * kMs);
    EXPECT_EQ(GetMillisecondCount(), 0x7FFFFFFD);
    win::test::AdvanceClock(5 * kMs);  // past the 31-bit range
    EXPECT_EQ(GetMillisecondCount(), 2);
}

TEST_F(ClockTest, MicrosecondsFromTheCounterStayMonotonicAcrossTheWrap) {
    win::LARGE_INTEGER frequency;
    ASSERT_TRUE(win::QueryPerformanceFrequency(&frequency));
    g_SystemTimer = {1, frequency.QuadPart};
    // The extra 500 ns are less than one microsecond and drop out of the expected count.
    win::test::SetClock((0x7FFFFFFFull - 3) * kMs + 500);
    uint64_t before = GetMicrosecondCount();
    EXPECT_EQ(before, (0x7FFFFFFFull - 3) * 1000ull);
    uint64_t previous = before;
    // The fourth step reaches 0x80000000 ms, where the 31-bit count restarts at 0; after ten steps
    // it stands at 6.
    for (int i = 0; i < 10; ++i) {
        win::test::AdvanceClock(kMs);
        uint64_t now = GetMicrosecondCount();
        EXPECT_EQ(now, previous + 1000);
        previous = now;
    }
    EXPECT_LT(GetMillisecondCount(), 10);  // the millisecond clock did wrap meanwhile
}

TEST_F(ClockTest, MicrosecondsFromTheMillisecondTimerWithoutCounter) {
    win::test::SetClock((0x80000000ull + 7) * kMs);
    // The full 32-bit count, not the 31-bit one.
    EXPECT_EQ(GetMicrosecondCount(), (0x80000000ull + 7) * 1000ull);
}

TEST_F(ClockTest, CounterProductDoesNotOverflow) {
    // A count whose product with 1,000,000 needs more than 64 bits.
    g_SystemTimer = {1, 1000000000};
    // The count is 2^56, and times one million that is about 2^76.
    win::test::SetClock(0x0100000000000000ull);
    EXPECT_EQ(GetMicrosecondCount(), 0x0100000000000000ull / 1000ull);
}

TEST_F(ClockTest, LocalDateAndTime) {
    // The third value is the day of the week, so the day of the month is the fourth, 5.
    win::SYSTEMTIME t{2024, 3, 2, 5, 7, 8, 9, 123};
    win::test::SetLocalTime(&t);
    DATE_TIME out;
    EXPECT_EQ(GetLocalDateAndTime(&out), 0);
    EXPECT_EQ(out.year, 2024);
    EXPECT_EQ(out.month, 3);
    EXPECT_EQ(out.day, 5);
    EXPECT_EQ(out.hour, 7);
    EXPECT_EQ(out.minute, 8);
    EXPECT_EQ(out.second, 9);
}

TEST(ClockDeathTest, MissingTimerGivesMinusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The timer entry is hidden in the child only, so later tests still find it.
    EXPECT_EXIT(
        {
            win::test::SetEntryMissing(u"winmm.dll", "timeGetTime", true);
            bool ok = GetMillisecondCount() == -1 && GetMicrosecondCount() == ~0ull;
            _exit(ok ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
