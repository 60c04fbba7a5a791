// Handles used from several threads at once: closes that race with waits and signals, slots
// reused under new generations, and the event handshake the file reader threads run.
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace win;

namespace {

TEST(HandleConcurrencyTest, ClosingAnEventEndsItsWaitsWithTheFailureAnswer) {
    for (BOOL manual : {TRUE, FALSE}) {
        HANDLE event = CreateEventW(nullptr, manual, FALSE, nullptr);
        std::atomic<int> waiting{0};
        std::vector<DWORD> results(4, WAIT_OBJECT_0);
        std::vector<std::thread> waiters;
        for (size_t i = 0; i < results.size(); ++i)
            waiters.emplace_back([&, i] {
                waiting++;
                results[i] = WaitForSingleObject(event, INFINITE);
            });
        while (waiting.load() != 4) Sleep(0);
        Sleep(20);  // most of them are asleep on the event by now; the others look it up closed
        EXPECT_TRUE(CloseHandle(event));
        for (auto& t : waiters) t.join();
        for (DWORD result : results) EXPECT_EQ(result, WAIT_FAILED);
    }
}

// Threads signal, reset and poll handles that another thread closes and creates again (the
// slots come back under new generations): every call answers, none follows a freed object.
TEST(HandleConcurrencyTest, CallsRacingWithClosesAndReusedSlotsStayDefined) {
    constexpr int kUsers = 3;
    constexpr int kHandles = 3 * kUsers;  // each user has handles of its own
    std::atomic<HANDLE> handles[kHandles];
    for (auto& h : handles) h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> users;
    for (int u = 0; u < kUsers; ++u)
        users.emplace_back([&, u] {
            for (int i = u; !stop.load(); i = (i + kUsers) % kHandles) {
                HANDLE h = handles[i].load();
                const BOOL set = SetEvent(h);
                const DWORD wait = WaitForSingleObject(h, 0);
                ResetEvent(h);
                // Set and then still open: the event was found set.
                if (set && wait != WAIT_FAILED) {
                    EXPECT_EQ(wait, WAIT_OBJECT_0);
                }
                if (set) answered++;
            }
        });
    for (int round = 0; round < 4000 || answered.load() < 4000; ++round) {
        HANDLE old = handles[round % kHandles].exchange(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        EXPECT_TRUE(CloseHandle(old));
        EXPECT_FALSE(CloseHandle(old));
    }
    stop = true;
    for (auto& t : users) t.join();
    for (auto& h : handles) EXPECT_TRUE(CloseHandle(h.load()));
    EXPECT_GT(answered.load(), 0);
}

// Threads make and close batches of handles larger than what a thread keeps of its own, so that
// freed slots pass through the shared list from thread to thread: no slot is handed out twice
// (every handle keeps working until its own thread closes it).
TEST(HandleConcurrencyTest, SlotsFreedAndTakenOnManyThreadsAreHandedOutOnce) {
    constexpr int kThreads = 4, kBatch = 24, kRounds = 400;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            HANDLE batch[kBatch];
            for (int round = 0; round < kRounds; ++round) {
                for (HANDLE& h : batch) h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                for (HANDLE h : batch)
                    if (!SetEvent(h) || WaitForSingleObject(h, 0) != WAIT_OBJECT_0) failures++;
                for (HANDLE h : batch)
                    if (!ResetEvent(h) || WaitForSingleObject(h, 0) != WAIT_TIMEOUT || !CloseHandle(h)) failures++;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// The command and done handshake of a reader thread: two manual-reset events, each reset by the
// side that waits on it before the other sets it again. No wake-up may be lost.
TEST(HandleConcurrencyTest, ManualResetHandshakeLosesNoWakeUp) {
    HANDLE command = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    constexpr int kRounds = 20000;
    int served = 0;  // written by the worker before each done, read by the owner after it
    std::thread worker([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForSingleObject(command, 10000) != WAIT_OBJECT_0) return;
            ResetEvent(command);
            ++served;
            SetEvent(done);
        }
    });
    int rounds = 0;
    for (; rounds < kRounds; ++rounds) {
        if (WaitForSingleObject(done, 10000) != WAIT_OBJECT_0) break;
        ASSERT_EQ(served, rounds);
        ResetEvent(done);
        SetEvent(command);
    }
    EXPECT_EQ(rounds, kRounds);
    worker.join();
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(served, kRounds);
    CloseHandle(command);
    CloseHandle(done);
}

}  // namespace
