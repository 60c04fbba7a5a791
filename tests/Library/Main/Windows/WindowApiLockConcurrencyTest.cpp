/*
 * Checks the window API lock with real threads: one thread's nested entries need as many leaves,
 * and waiters get the lock in the order they queued. Both tests hold the lock on the main thread,
 * use WaitForQueueLength to learn that another thread is waiting, and only then leave.
 */
#include "Main/Windows/WindowApiLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {

// Spins with no time limit, so a count that never reaches n hangs the test instead of failing it.
void WaitForQueueLength(int n) {
    while (test::ApiLock_QueueLength() != n) std::this_thread::yield();
}

TEST(WindowApiLockTest, NestedEntriesNeedAsManyLeaves) {
    Window_ApiLock_Enter();
    Window_ApiLock_Enter();
    Window_ApiLock_Enter();
    std::atomic<bool> got{false};
    std::thread other([&] {
        Window_ApiLock_Enter();
        got = true;
        Window_ApiLock_Leave();
    });
    WaitForQueueLength(1);
    Window_ApiLock_Leave();
    Window_ApiLock_Leave();
    // Two of the three entries are undone here, so the other thread must still be queued.
    EXPECT_FALSE(got.load());
    EXPECT_EQ(test::ApiLock_QueueLength(), 1);
    Window_ApiLock_Leave();
    other.join();
    EXPECT_TRUE(got.load());
    Window_ApiLock_Destroy();
}

TEST(WindowApiLockTest, WaitersAcquireInTheOrderTheyQueued) {
    for (int round = 0; round < 3; ++round) {
        Window_ApiLock_Enter();
        std::mutex orderMutex;
        std::vector<int> order;
        std::vector<std::thread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&, i] {
                Window_ApiLock_Enter();
                {
                    std::lock_guard guard(orderMutex);
                    order.push_back(i);
                }
                Window_ApiLock_Leave();
            });
            WaitForQueueLength(i + 1);  // each is queued before the next starts
        }
        Window_ApiLock_Leave();
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(test::ApiLock_QueueLength(), 0);
        // After destruction the next entry makes the events again.
        Window_ApiLock_Destroy();
    }
}

}  // namespace
