// Many threads parking and being woken, and many threads contending for one lock.
#include "Main/Base/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {

constexpr int kThreads = 32;
constexpr int kCycles = 2000;

struct Worker {
    OS_THREAD thread{};
    std::atomic<int> cycles{0};  // completed park/wake cycles
};

// Parks, counts a cycle when woken, and parks again, kCycles times.
void ParkRepeatedly(OS_THREAD*, void* user) {
    auto* worker = static_cast<Worker*>(user);
    for (int i = 0; i < kCycles; ++i) {
        OsThread_SuspendSelf();
        worker->cycles.fetch_add(1, std::memory_order_release);
    }
}

TEST(OsThreadConcurrencyTest, ManyParkWakeCyclesLoseNoWake) {
    std::vector<Worker> workers(kThreads);
    for (auto& w : workers) ASSERT_EQ(OsThread_Spawn(&w.thread, ParkRepeatedly, &w), 0);
    // First wake starts the function; then each wake releases exactly one park. A wake that
    // finds the thread running returns 0 and must be retried.
    for (auto& w : workers)
        while (OsThread_Wake(&w.thread) != 1) std::this_thread::yield();
    int total = kThreads * kCycles;
    std::vector<int> woken(kThreads, 0);
    int done = 0;
    while (done < total) {
        for (int i = 0; i < kThreads; ++i) {
            if (woken[i] == kCycles) continue;
            if (OsThread_Wake(&workers[i].thread) == 1) {
                ++woken[i];
                ++done;
            }
        }
    }
    for (auto& w : workers) {
        EXPECT_EQ(win::WaitForSingleObject(w.thread.threadHandle, 20000), win::WAIT_OBJECT_0);
        EXPECT_EQ(w.cycles.load(), kCycles);
        OsThread_CloseHandle(&w.thread);
    }
}

TEST(LockRecordConcurrencyTest, ContendedLockKeepsCountsExact) {
    LOCK_RECORD lock;
    LockRecord_Init(&lock);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                KOVRA_LOCK(&lock);
                KOVRA_LOCK(&lock);  // recursive take
                ++counter;
                KOVRA_UNLOCK(&lock);
                KOVRA_UNLOCK(&lock);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 20000);
    LockRecord_Destroy(&lock);
}

TEST(EventConcurrencyTest, AutoResetEventReleasesOneWaiterPerSignal) {
    win::HANDLE event = win::CreateEventW(nullptr, win::FALSE, win::FALSE, nullptr);
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (win::WaitForSingleObject(event, 10000) == win::WAIT_OBJECT_0) passed++;
        });
    for (int i = 0; i < 4; ++i) {
        win::SetEvent(event);
        for (int spin = 0; spin < 5000 && passed.load() != i + 1; ++spin) win::Sleep(1);
        EXPECT_EQ(passed.load(), i + 1);
    }
    for (auto& t : waiters) t.join();
    win::CloseHandle(event);
}

}  // namespace
