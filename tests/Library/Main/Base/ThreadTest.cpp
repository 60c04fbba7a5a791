/*
 * Exercises the recursive lock record and the wrapper for parked threads, using real threads. A
 * spawned thread does not enter its function until a wake finds it parked. OsThread_Wake returns 1
 * in that case and 0 while the thread is running, so the tests retry it through WaitUntil.
 * Progress passes between test and thread through the atomics in Probe, which lives on the test's
 * stack; each thread test therefore waits for its thread to end before returning.
 */
#include "Main/Base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using namespace Kovra;

namespace {

TEST(LockRecordTest, RecordsTheHolderAndKeepsItAfterRelease) {
    LOCK_RECORD lock;
    LockRecord_Init(&lock);
    EXPECT_STREQ(lock.holderFile, "");
    std::string longName(600, 'a');
    for (size_t i = 0; i < longName.size(); ++i) longName[i] = static_cast<char>('a' + i % 26);
    LockRecord_Acquire(&lock, longName.c_str(), 77);
    // Both sides are char pointers, so this compares addresses. A caller's name must stay alive
    // for as long as holderFile may be read, which includes the time after release.
    EXPECT_EQ(lock.holderFile, longName.c_str()) << "the caller's name is kept, not copied";
    EXPECT_EQ(lock.holderLine, 77);
    EXPECT_EQ(lock.holderThreadId, win::GetCurrentThreadId());
    LockRecord_Release(&lock);
    // The holder fields stay after release.
    EXPECT_EQ(lock.holderLine, 77);
    // A null name is stored as an empty string, so holderFile can still be read as text.
    LockRecord_Acquire(&lock, nullptr, 5);
    EXPECT_STREQ(lock.holderFile, "");
    LockRecord_Release(&lock);
    LockRecord_Destroy(&lock);
}

TEST(LockRecordTest, TakenTwiceIsFreeOnlyAfterTwoReleases) {
    LOCK_RECORD lock;
    LockRecord_Init(&lock);
    ASSERT_EQ(KOVRA_LOCK(&lock), 0);
    ASSERT_EQ(KOVRA_LOCK(&lock), 0);

    std::atomic<int> state{0};  // 1: the probe holds the lock
    std::atomic<bool> firstReleaseDone{false};
    // The probe has to be a second thread, because the holder itself could always take a recursive
    // lock again.
    std::thread probe([&] {
        while (!firstReleaseDone) std::this_thread::yield();
        KOVRA_LOCK(&lock);
        state = 1;
        KOVRA_UNLOCK(&lock);
    });
    KOVRA_UNLOCK(&lock);
    firstReleaseDone = true;
    // Gives the probe time to get in if the lock were wrongly free. A slow probe cannot make the
    // check below fail.
    win::Sleep(50);
    EXPECT_EQ(state.load(), 0) << "the lock was free after one of two releases";
    KOVRA_UNLOCK(&lock);
    probe.join();
    EXPECT_EQ(state.load(), 1);
    LockRecord_Destroy(&lock);
}

// The test sets stop and the thread sets busy, while runs counts how often a thread function got
// to its end.
struct Probe {
    std::atomic<int> runs{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> busy{false};
};

void CountOnce(OS_THREAD*, void* user) { static_cast<Probe*>(user)->runs++; }

// Polls the condition (which may have effects) until it holds once, for up to 5 s.
bool WaitUntil(const std::function<bool()>& condition) {
    // This bounds the number of tries. Returning at the first success matters when the condition
    // is a wake, which must not be sent a second time.
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        win::Sleep(1);
    }
    return false;
}

TEST(OsThreadTest, RunsOnlyOnceWoken) {
    Probe probe;
    OS_THREAD thread{};
    ASSERT_EQ(OsThread_Spawn(&thread, CountOnce, &probe), 0);
    EXPECT_EQ(OsThread_HasHandle(&thread), 1);
    EXPECT_NE(thread.threadId, 0u);
    win::Sleep(30);
    EXPECT_EQ(probe.runs.load(), 0);
    // The thread parks itself at some point after creation; waking may race with that, so retry
    // until a wake finds it parked, as callers do.
    ASSERT_TRUE(WaitUntil([&] { return OsThread_Wake(&thread) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return probe.runs.load() == 1; }));
    // The exit code is final only once the thread has ended; code starts at 1 so that the 0 must
    // come from the call.
    EXPECT_EQ(win::WaitForSingleObject(thread.threadHandle, 5000), win::WAIT_OBJECT_0);
    win::DWORD code = 1;
    EXPECT_TRUE(win::GetExitCodeThread(thread.threadHandle, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_NE(OsThread_CloseHandle(&thread), 0);
    EXPECT_EQ(OsThread_HasHandle(&thread), 0);
}

// Busy until told to park, parks, then counts and ends when woken.
void BusyThenPark(OS_THREAD*, void* user) {
    auto* probe = static_cast<Probe*>(user);
    probe->busy = true;
    while (!probe->stop) std::this_thread::yield();
    // Cleared before parking, so a test that sees busy go false knows only that the park is near.
    // That is why it sleeps before checking runs.
    probe->busy = false;
    OsThread_SuspendSelf();
    probe->runs++;
}

TEST(OsThreadTest, WakingARunningThreadChangesNothing) {
    Probe probe;
    OS_THREAD thread{};
    ASSERT_EQ(OsThread_Spawn(&thread, BusyThenPark, &probe), 0);
    ASSERT_TRUE(WaitUntil([&] { return OsThread_Wake(&thread) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return probe.busy.load(); }));
    EXPECT_EQ(OsThread_Wake(&thread), 0);  // running: no effect, no pending wake
    probe.stop = true;
    ASSERT_TRUE(WaitUntil([&] { return !probe.busy.load(); }));
    win::Sleep(30);
    // A remembered wake would let OsThread_SuspendSelf return at once, and runs would already be
    // 1.
    EXPECT_EQ(probe.runs.load(), 0) << "the earlier wake must not carry over";
    ASSERT_TRUE(WaitUntil([&] { return OsThread_Wake(&thread) == 1; }));
    EXPECT_EQ(win::WaitForSingleObject(thread.threadHandle, 5000), win::WAIT_OBJECT_0);
    EXPECT_EQ(probe.runs.load(), 1);
    OsThread_CloseHandle(&thread);
}

TEST(OsThreadTest, PriorityLevelsOutsideTheTableChangeNothing) {
    Probe probe;
    OS_THREAD thread{};
    ASSERT_EQ(OsThread_Spawn(&thread, CountOnce, &probe), 0);
    // Order matters: each level outside 0 to 3 follows a valid one and must still show that one's
    // priority. Level 7 comes after 0 and stays at lowest, for instance. Level 2 is last, so
    // normal has to be set anew from highest.
    const struct {
        int level;
        int expected;
    } cases[] = {{0, win::THREAD_PRIORITY_LOWEST},    {7, win::THREAD_PRIORITY_LOWEST},
                 {1, win::THREAD_PRIORITY_BELOW_NORMAL}, {-1, win::THREAD_PRIORITY_BELOW_NORMAL},
                 {3, win::THREAD_PRIORITY_HIGHEST},   {4, win::THREAD_PRIORITY_HIGHEST},
                 {2, win::THREAD_PRIORITY_NORMAL}};
    for (const auto& c : cases) {
        OsThread_SetPriority(&thread, c.level);
        EXPECT_EQ(win::GetThreadPriority(thread.threadHandle), c.expected) << "level " << c.level;
    }
    ASSERT_TRUE(WaitUntil([&] { return OsThread_Wake(&thread) == 1; }));
    win::WaitForSingleObject(thread.threadHandle, win::INFINITE);
    OsThread_CloseHandle(&thread);
}

}  // namespace
