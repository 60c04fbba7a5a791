// Uncontended lock round trips and a park/wake round trip, against the standard mutexes.
#include "BenchReport.h"
#include "Main/Base/Thread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>

using namespace Kovra;

static void BM_LockRecord(benchmark::State& state) {
    LOCK_RECORD lock;
    LockRecord_Init(&lock);
    long counter = 0;
    for (auto _ : state) {
        KOVRA_LOCK(&lock);
        benchmark::DoNotOptimize(++counter);
        KOVRA_UNLOCK(&lock);
    }
    if (counter != static_cast<long>(state.iterations())) state.SkipWithError("lost increments");
    LockRecord_Destroy(&lock);
}
BENCHMARK(BM_LockRecord);

static void BM_StdRecursiveMutex(benchmark::State& state) {
    std::recursive_mutex mutex;
    long counter = 0;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_StdRecursiveMutex);

static void BM_StdMutex(benchmark::State& state) {
    std::mutex mutex;
    long counter = 0;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(++counter);
    }
}
BENCHMARK(BM_StdMutex);

namespace {
struct PingPong {
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
};
void ParkLoop(OS_THREAD*, void* user) {
    auto* p = static_cast<PingPong*>(user);
    while (!p->stop) {
        p->rounds.fetch_add(1);
        OsThread_SuspendSelf();
    }
}
}  // namespace

// Wake a parked thread and wait until it has parked again.
static void BM_ParkWakeRoundTrip(benchmark::State& state) {
    PingPong p;
    OS_THREAD thread{};
    OsThread_Spawn(&thread, ParkLoop, &p);
    while (OsThread_Wake(&thread) != 1) {
    }
    for (auto _ : state) {
        while (OsThread_Wake(&thread) != 1) {
        }
    }
    p.stop = true;
    // The thread may see the flag before it parks again, so wake until it has ended.
    while (win::WaitForSingleObject(thread.threadHandle, 0) == win::WAIT_TIMEOUT) OsThread_Wake(&thread);
    win::WaitForSingleObject(thread.threadHandle, win::INFINITE);
    OsThread_CloseHandle(&thread);
}
BENCHMARK(BM_ParkWakeRoundTrip);

KOVRA_REPORT_ROW("lock: uncontended round trip", "BM_LockRecord", "BM_StdRecursiveMutex,BM_StdMutex", 0);
