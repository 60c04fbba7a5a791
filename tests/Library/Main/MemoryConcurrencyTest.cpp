/*
 * Runs the allocator from several threads at once and judges it by block contents, counters and
 * the log. In the first test each worker fills its blocks with its own byte value, so memory
 * shared by mistake shows up as a foreign byte. The other two run heap dumps on the main thread
 * against a log writer and against threads that allocate and free. Results are checked after the
 * workers are joined, when the figures stand still.
 */
#include "Main/Memory.h"

#include "Main/Log.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Kovra;

namespace {

// Several threads allocate, resize and free at once; every block keeps its content, and the
// counts and the heaps are consistent afterwards.
TEST(MemoryConcurrencyTest, ThreadsShareTheAllocator) {
    int baseCount = Memory_Stats_GetCount();
    uint32_t baseTotal = Memory_Stats_GetTotalSize();
    std::vector<std::thread> threads;
    // Sized before the threads start, and each worker touches only its own element, so the tallies
    // need no lock.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 random(t + 1);
            std::vector<std::pair<uint8_t*, size_t>> live;
            for (int op = 0; op < 20000; ++op) {
                // An empty list forces an allocation, which keeps the modulo by live.size() below
                // from dividing by zero.
                if (live.size() < 64 && (live.empty() || random() % 2)) {
                    // About one request in 16 draws from up to 200,000 bytes, so both the small
                    // and the large heap are used.
                    size_t size = 1 + random() % (random() % 16 ? 1024 : 200000);
                    auto* p = static_cast<uint8_t*>(KV_ALLOC(size));
                    if (!p) {
                        failures[t]++;
                        continue;
                    }
                    memset(p, t + 1, size);
                    live.push_back({p, size});
                } else {
                    size_t i = random() % live.size();
                    auto [p, size] = live[i];
                    if (p[0] != t + 1 || p[size - 1] != t + 1) failures[t]++;
                    if (random() % 4 == 0) {
                        size_t newSize = 1 + random() % 4096;
                        auto* q = static_cast<uint8_t*>(KV_REALLOC(p, newSize));
                        // The new size is at least 1, so the first byte must survive even the
                        // smallest resize. On null the entry stays as it was, since the old block
                        // is still allocated.
                        if (!q || q[0] != t + 1) failures[t]++;
                        if (q) {
                            memset(q, t + 1, newSize);
                            live[i] = {q, newSize};
                        }
                        continue;
                    }
                    KV_FREE(p);
                    live[i] = live.back();
                    live.pop_back();
                }
            }
            for (auto& [p, size] : live) KV_FREE(p);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(Memory_Stats_GetCount(), baseCount);
    EXPECT_EQ(Memory_Stats_GetTotalSize(), baseTotal);
    EXPECT_EQ(Memory_Heaps_Check(), 0);
}

using MemoryLogConcurrencyTest = kovra_test::EngineTest;

// The dump writes to the log under the allocator's lock while another thread writes texts long
// enough for the log to allocate: neither may wait for the other's lock.
TEST_F(MemoryLogConcurrencyTest, DumpsAndLongLogTextsRunTogether) {
    void* held = KV_ALLOC(100);
    std::thread writer([] {
        std::u16string text(400, u'x');
        text += u"\n";
        for (int i = 0; i < 300; ++i) Log_Text_Write(text.c_str());
    });
    for (int i = 0; i < 100; ++i) Memory_Heap_DumpAll();
    writer.join();
    KV_FREE(held);
    std::string bytes = kovra_test::ReadFileBytes(dir() / "Log.txt");
    // 400 characters of two bytes make 800 bytes per text, times 300 texts; line ends and the
    // dumps come on top.
    EXPECT_GT(bytes.size(), 300u * 800u);
}

// Dumps while other threads free and take back blocks they keep: every dump is whole and the
// figures agree once the threads are done.
TEST_F(MemoryLogConcurrencyTest, DumpsWhileThreadsReuseTheirBlocks) {
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&done, t] {
            std::mt19937 random(t + 7);
            std::vector<void*> live;
            while (!done.load(std::memory_order_relaxed)) {
                // At 100 blocks the worker can only free; with none and an even draw it simply
                // loops again.
                if (live.size() < 100 && random() % 2) {
                    live.push_back(KV_ALLOC(16 + random() % 2000));
                } else if (!live.empty()) {
                    size_t i = random() % live.size();
                    KV_FREE(live[i]);
                    live[i] = live.back();
                    live.pop_back();
                }
            }
            for (void* p : live) KV_FREE(p);
        });
    for (int i = 0; i < 50; ++i) Memory_Heap_DumpAll();
    // Set only after the last dump, so the workers stay busy during all 50.
    done = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Memory_Heaps_Check(), 0);
    std::string bytes = kovra_test::Utf8(kovra_test::ReadLogFile(dir() / "Log.txt"));
    size_t dumps = 0;
    for (size_t at = bytes.find("Alloc memory dump"); at != std::string::npos; at = bytes.find("Alloc memory dump", at + 1))
        ++dumps;
    // A failed allocation would write a dump too, so a surplus also fails here.
    EXPECT_EQ(dumps, 50u);
}

}  // namespace
