#include "Main/Memory/Memory.h"

#include "Main/Memory/Heap.h"
#include "Main/Log/Log.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <algorithm>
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
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 random(t + 1);
            std::vector<std::pair<uint8_t*, size_t>> live;
            for (int op = 0; op < 20000; ++op) {
                if (live.size() < 64 && (live.empty() || random() % 2)) {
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

// Whether a freed block lies beside another freed one in the small heap: free, or kept by a thread.
bool FreedBesideFreed(HEAP_STATE* heap) {
    auto freed = [](const HEAP_MEMORY_TAG* tag) {
        return !(tag->Flags & HEAP_TAG_USED) || tag->Reserved == HEAP_TAG_HELD;
    };
    for (HEAP_MEMORY_TAG* tag = heap->FirstTag; tag; tag = tag->Next)
        if ((tag->Flags & HEAP_TAG_HAS_NEXT) && freed(tag) && freed(tag->Next)) return true;
    return false;
}

// Threads free neighbouring blocks at once, each keeping what it may: whenever they stand still,
// no freed block lies beside another (every merge has happened), and the heaps are consistent.
TEST(MemoryConcurrencyTest, NeighboursFreedByDifferentThreadsStillMerge) {
    constexpr int kThreads = 4;
    constexpr int kBlocks = 400;
    constexpr int kRounds = 30;
    void* probe = KV_ALLOC(16);
    HEAP_STATE* small = Heap_Tag_FromUser(probe)->OwnerHeap;
    KV_FREE(probe);
    std::vector<void*> blocks(kBlocks);
    std::barrier sync(kThreads + 1);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(t + 11);
            std::vector<void*> mine;
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();  // the blocks are handed out
                for (int i = t; i < kBlocks; i += kThreads) mine.push_back(blocks[i]);
                std::shuffle(mine.begin(), mine.end(), random);
                // Free most, taking some back for a while in between.
                while (mine.size() > 10) {
                    KV_FREE(mine.back());
                    mine.pop_back();
                    if (random() % 4 == 0) {
                        void* again = KV_ALLOC(16 + random() % 200);
                        if (!again) failures[t]++;
                        KV_FREE(again);
                    }
                }
                sync.arrive_and_wait();  // the main thread looks at the heap
                sync.arrive_and_wait();
                for (void* p : mine) KV_FREE(p);
                mine.clear();
            }
        });
    for (int round = 0; round < kRounds; ++round) {
        // Neighbours from the heap (a line above 65,535 takes the heap's way), restamped in place
        // with a line that lets the threads keep them, and handed to the threads in turn.
        for (int i = 0; i < kBlocks; ++i) {
            size_t size = 16 * (1 + (i * 7) % 19);
            blocks[i] = KV_REALLOC(Memory_Block_Allocate(size, __FILE__, 70000), size);
        }
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        EXPECT_FALSE(FreedBesideFreed(small)) << round;
        EXPECT_EQ(Memory_Heaps_Check(), 0);
        sync.arrive_and_wait();
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    EXPECT_FALSE(FreedBesideFreed(small));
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
    done = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Memory_Heaps_Check(), 0);
    std::string bytes = kovra_test::Utf8(kovra_test::ReadLogFile(dir() / "Log.txt"));
    size_t dumps = 0;
    for (size_t at = bytes.find("Alloc memory dump"); at != std::string::npos; at = bytes.find("Alloc memory dump", at + 1))
        ++dumps;
    EXPECT_EQ(dumps, 50u);
}

}  // namespace
