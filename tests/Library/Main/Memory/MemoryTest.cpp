#include "Main/Memory/Memory.h"

#include "Support/HeapTestSupport.h"
#include "Main/Memory/Heap.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Kovra;
using kovra_test::LogCapture;
using kovra_test::MessagePattern;

namespace {

// The allocator's text goes to a fresh log in the test's own directory.
using MemoryTest = kovra_test::EngineTest;
using MemoryDeathTest = MemoryTest;

HEAP_STATE* OwnerOf(void* block) { return Heap_Tag_FromUser(block)->OwnerHeap; }

// The blocks that a dump lists, and the total line's figures.
struct DumpFigures {
    int blocks = 0;
    long long userSizes = 0;
    long long totalSize = -1;
    int allocNum = -1;
};

DumpFigures ReadDump(const std::string& dump) {
    DumpFigures figures;
    for (size_t at = dump.find("user size:"); at != std::string::npos; at = dump.find("user size:", at + 1)) {
        figures.blocks++;
        figures.userSizes += std::stoll(dump.substr(at + 10, 10));
    }
    size_t total = dump.find("\tTotal size:");
    size_t num = dump.find("Alloc num:", total == std::string::npos ? 0 : total);
    if (total != std::string::npos && num != std::string::npos) {
        figures.totalSize = std::stoll(dump.substr(total + 12));
        figures.allocNum = std::stoi(dump.substr(num + 10));
    }
    return figures;
}

TEST_F(MemoryTest, BlocksUpTo64KiBComeFromTheSmallHeapAndLargerOnesFromTheLargeHeap) {
    void* tiny = KV_ALLOC(16);
    void* at = KV_ALLOC(65536);
    void* above = KV_ALLOC(65537);
    void* big = KV_ALLOC(1 << 20);
    ASSERT_TRUE(tiny && at && above && big);
    EXPECT_EQ(OwnerOf(at), OwnerOf(tiny));
    EXPECT_EQ(OwnerOf(above), OwnerOf(big));
    EXPECT_NE(OwnerOf(above), OwnerOf(tiny));
    // A block keeps its heap when it is resized across the limit.
    void* grown = KV_REALLOC(at, 200000);
    EXPECT_EQ(OwnerOf(grown), OwnerOf(tiny));
    void* shrunk = KV_REALLOC(above, 10);
    EXPECT_EQ(OwnerOf(shrunk), OwnerOf(big));
    for (void* p : {tiny, grown, shrunk, big}) KV_FREE(p);
    Memory_Heaps_Check();
}

TEST_F(MemoryTest, CountAndTotalFollowAllocationsReallocationsAndFrees) {
    int count = Memory_Stats_GetCount();
    uint32_t total = Memory_Stats_GetTotalSize();
    int64_t allocations = Memory_Stats_GetAllocationCount();
    void* keep = KV_ALLOC(32);  // not the first block of a chunk, so sizes are recorded as asked
    void* a = KV_ALLOC(100);
    EXPECT_EQ(Memory_Stats_GetCount(), count + 2);
    EXPECT_EQ(Memory_Stats_GetTotalSize(), total + GetAllocSize(keep, 0) + 100);
    a = KV_REALLOC(a, 300);
    EXPECT_EQ(Memory_Stats_GetCount(), count + 2);
    EXPECT_EQ(Memory_Stats_GetTotalSize(), total + GetAllocSize(keep, 0) + 300);
    EXPECT_EQ(KV_FREE(nullptr), 0);
    EXPECT_EQ(Memory_Stats_GetCount(), count + 2);
    KV_FREE(a);
    KV_FREE(keep);
    EXPECT_EQ(Memory_Stats_GetCount(), count);
    EXPECT_EQ(Memory_Stats_GetTotalSize(), total);
    // Allocations only add to their own count, a reallocation in place included.
    EXPECT_EQ(Memory_Stats_GetAllocationCount(), allocations + 2);
}

TEST_F(MemoryTest, ZeroedAndAlignedForms) {
    void* keep = KV_ALLOC(32);
    uint8_t* dirty = static_cast<uint8_t*>(KV_ALLOC(4000));
    memset(dirty, 0xCD, 4000);
    KV_FREE(dirty);
    uint8_t* zeroed = static_cast<uint8_t*>(KV_ALLOC_ZEROED(4000));
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(zeroed[i], 0) << i;
    void* aligned = KV_ALLOC_ALIGNED(100, 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
    // Reallocating null honours the alignment asked for.
    void* fresh = KV_REALLOC_ALIGNED(nullptr, 100, 64);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fresh) % 64, 0u);
    void* moved = KV_REALLOC_ALIGNED(fresh, 100000, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(moved) % 64, 0u);
    void* plain = KV_REALLOC(nullptr, 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(plain) % 16, 0u);
    for (void* p : {keep, static_cast<void*>(zeroed), aligned, moved, plain}) KV_FREE(p);
    Memory_Heaps_Check();
}

TEST_F(MemoryTest, FailedRequestsReturnNullAndWriteTheDump) {
    void* keep = KV_ALLOC(48);
    memcpy(keep, "kept", 5);
    int count = Memory_Stats_GetCount();
    LogCapture capture;
    EXPECT_EQ(KV_ALLOC(0), nullptr);
    std::string dump = capture.utf8();
    EXPECT_EQ(dump.rfind("\nAlloc memory dump\n", 0), 0u) << dump;
    EXPECT_NE(dump.find("data:[6b 65 70 74 00"), std::string::npos) << "the held block is listed";
    capture.clear();
    EXPECT_EQ(KV_REALLOC(keep, 0), nullptr);
    EXPECT_EQ(capture.utf8().rfind("\nAlloc memory dump\n", 0), 0u);
    EXPECT_STREQ(static_cast<char*>(keep), "kept") << "the block stays";
    capture.clear();
    EXPECT_EQ(KV_ALLOC(size_t(1) << 42), nullptr);
    EXPECT_EQ(capture.utf8().rfind(kovra_test::Utf8(HeapMessage::kSystemAllocFailed) + "\n\nAlloc memory dump\n", 0),
              0u);
    EXPECT_EQ(KV_REALLOC(keep, size_t(1) << 42), nullptr);
    EXPECT_STREQ(static_cast<char*>(keep), "kept");
    EXPECT_EQ(Memory_Stats_GetCount(), count);
    KV_FREE(keep);
}

TEST_F(MemoryTest, DumpListsExactlyTheCountedBlocks) {
    std::vector<void*> blocks;
    for (size_t size : {1, 100, 65536, 65537, 3000000}) blocks.push_back(KV_ALLOC(size));
    LogCapture capture;
    Memory_Heap_DumpAll();
    DumpFigures figures = ReadDump(capture.utf8());
    EXPECT_EQ(figures.blocks, Memory_Stats_GetCount());
    EXPECT_EQ(figures.allocNum, Memory_Stats_GetCount());
    EXPECT_EQ(figures.userSizes, Memory_Stats_GetTotalSize());
    EXPECT_EQ(figures.totalSize, Memory_Stats_GetTotalSize());
    // The total line on its own is the dump's.
    std::string dump = capture.utf8();
    capture.clear();
    Memory_Stats_LogTotal();
    std::string total = capture.utf8();
    EXPECT_EQ(total.rfind("\tTotal size:", 0), 0u) << total;
    EXPECT_NE(dump.find(total), std::string::npos) << dump;
    for (void* p : blocks) KV_FREE(p);
}

TEST_F(MemoryTest, TheDumpIsWrittenToTheLogFile) {
    void* keep = KV_ALLOC(48);
    {
        LogCapture quiet;
        Memory_Heap_DumpAll();
    }
    std::string text = kovra_test::Utf8(kovra_test::ReadLogFile(dir() / "Log.txt"));
    EXPECT_NE(text.find(":Alloc memory dump\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("user size:        48"), std::string::npos) << text;
    EXPECT_NE(text.find(":\tTotal size:"), std::string::npos) << text;
    KV_FREE(keep);
}

TEST_F(MemoryTest, TheTickGivesNewBlocksTheTimeInSeconds) {
    void* keep = KV_ALLOC(10);  // the heaps exist
    win::test::SetClock(123456789ull * 1000000ull);  // 123,456.789 s
    Memory_Heaps_Tick();
    void* p = KV_ALLOC(10);
    const uint16_t time = Heap_Tag_FromUser(p)->Time;  // copied: gtest's helpers read with the address checks
    EXPECT_EQ(time, 123456 & 0xFFFF);
    win::test::UseSystemClock();
    KV_FREE(p);
    KV_FREE(keep);
}

TEST_F(MemoryTest, RandomisedMixKeepsTheCountsAndTheHeapsConsistent) {
    std::mt19937 random(20261215);
    std::vector<std::pair<uint8_t*, size_t>> live;
    auto pickSize = [&]() -> size_t {
        unsigned r = random() % 100;
        if (r < 80) return 1 + random() % 512;
        if (r < 97) return 1 + random() % 70000;
        return 1 + random() % (3 << 20);
    };
    auto verify = [](const uint8_t* p, size_t size) {
        size_t n = size < 8 ? size : 8;
        for (size_t i = 0; i < n; ++i)
            if (p[i] != static_cast<uint8_t>((reinterpret_cast<uintptr_t>(p) >> 4) + i)) return false;
        return true;
    };
    auto stamp = [](uint8_t* p, size_t size, const uint8_t* from) {
        size_t n = size < 8 ? size : 8;
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((reinterpret_cast<uintptr_t>(from) >> 4) + i);
    };
    int baseCount = Memory_Stats_GetCount();
    for (int op = 1; op <= 100000; ++op) {
        unsigned r = random() % 10;
        if (live.empty() || (r < 5 && live.size() < 4000)) {
            size_t size = pickSize();
            uint8_t* p = static_cast<uint8_t*>(KV_ALLOC(size));
            ASSERT_NE(p, nullptr);
            stamp(p, size, p);
            live.push_back({p, size});
        } else if (r < 7) {
            size_t i = random() % live.size();
            auto [p, size] = live[i];
            size_t newSize = pickSize();
            uint8_t* q = static_cast<uint8_t*>(KV_REALLOC(p, newSize));
            ASSERT_NE(q, nullptr);
            // The first bytes moved with the block: they still carry the old address's stamp.
            size_t kept = size < newSize ? size : newSize;
            size_t n = kept < 8 ? kept : 8;
            for (size_t k = 0; k < n; ++k) ASSERT_EQ(q[k], static_cast<uint8_t>((reinterpret_cast<uintptr_t>(p) >> 4) + k));
            stamp(q, newSize, q);
            live[i] = {q, newSize};
        } else {
            size_t i = random() % live.size();
            ASSERT_TRUE(verify(live[i].first, live[i].second));
            KV_FREE(live[i].first);
            live[i] = live.back();
            live.pop_back();
        }
        ASSERT_EQ(Memory_Stats_GetCount(), baseCount + static_cast<int>(live.size()));
        if (op % 1000 == 0) Memory_Heaps_Check();
        if (op % 20000 == 0) {
            LogCapture capture;
            Memory_Heap_DumpAll();
            DumpFigures figures = ReadDump(capture.utf8());
            ASSERT_EQ(figures.blocks, Memory_Stats_GetCount());
            ASSERT_EQ(figures.userSizes, Memory_Stats_GetTotalSize());
            ASSERT_EQ(figures.allocNum, Memory_Stats_GetCount());
        }
    }
    for (auto& [p, size] : live) KV_FREE(p);
    EXPECT_EQ(Memory_Stats_GetCount(), baseCount);
    Memory_Heaps_Check();
}

// A freed small block is kept by its thread and handed out again: the dump leaves it out while it
// is kept, and lists it under its new owner once it is taken again.
TEST_F(MemoryTest, AReusedBlockIsListedUnderItsNewOwnerOnly) {
    void* keep = KV_ALLOC(48);
    void* first = Memory_Block_Allocate(200, "Old/Owner.cpp", 11);
    memset(first, 0x61, 200);
    Memory_Block_Free(first);
    int count = Memory_Stats_GetCount();
    LogCapture capture;
    Memory_Heap_DumpAll();
    EXPECT_EQ(capture.utf8().find("Owner.cpp"), std::string::npos) << capture.utf8();
    EXPECT_EQ(ReadDump(capture.utf8()).blocks, count);
    win::test::SetClock(7000ull * 1000000ull);
    Memory_Heaps_Tick();
    void* again = Memory_Block_Allocate(190, "Dir/NewOwner.cpp", 22);
    win::test::UseSystemClock();
    EXPECT_EQ(Memory_Stats_GetCount(), count + 1);
    HEAP_MEMORY_TAG* tag = Heap_Tag_FromUser(again);
    // Copied: gtest's helpers and the library's string calls read with the address checks.
    const uint32_t userSize = tag->UserSize;
    const uint16_t time = tag->Time;
    char name[sizeof(tag->Name)];
    for (size_t i = 0; i < sizeof(name); ++i) name[i] = tag->Name[i];
    EXPECT_EQ(userSize, 190u);
    EXPECT_EQ(time, 7);
    EXPECT_STREQ(name, "Dir/NewOwner.cpp");
    capture.clear();
    Memory_Heap_DumpAll();
    std::string dump = capture.utf8();
    size_t line = dump.find("user size:       190(     0.186kb)  time:00007  file:Dir/NewOwner.cpp ");
    ASSERT_NE(line, std::string::npos) << dump;
    EXPECT_EQ(dump.find("line:22 ", line), dump.find("line:", line)) << dump;
    EXPECT_EQ(dump.find("Old/Owner.cpp"), std::string::npos);
    KV_FREE(again);
    KV_FREE(keep);
    Memory_Heaps_Check();
}

// Where blocks lie. These run on fresh heaps in a child process, so that blocks allocated one after
// another from the heap lie side by side. A block with a line above 65,535 goes to the heap and
// back by itself; the thread may keep the others when they are freed.
constexpr int kHeapLine = 70000;
void* HeapOnly(size_t size) { return Memory_Block_Allocate(size, __FILE__, kHeapLine); }
HEAP_MEMORY_TAG* TagOf(void* block) { return Heap_Tag_FromUser(block); }
uint8_t* EndOf(HEAP_MEMORY_TAG* tag) { return reinterpret_cast<uint8_t*>(tag) + tag->Size; }
uint8_t* Start(void* block) { return reinterpret_cast<uint8_t*>(TagOf(block)); }
bool IsFree(HEAP_MEMORY_TAG* tag) { return !(tag->Flags & HEAP_TAG_USED); }

#define LAYOUT_TRUE(condition)                                                          \
    do {                                                                                \
        if (!(condition)) {                                                             \
            fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            return false;                                                               \
        }                                                                               \
    } while (0)

// Runs the layout check on fresh heaps in a child process, with the heaps checked after it.
void ExpectLayout(bool (*layout)()) {
    EXPECT_EXIT(
        {
            Memory_Heaps_Release();
            bool ok = layout();
            Memory_Heaps_Check();
            win::ExitProcess(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The block a thread keeps serves its next request of the same size, whatever the size's bin.
TEST_F(MemoryDeathTest, AKeptBlockServesTheNextRequestOfItsSize) {
    ExpectLayout([] {
        void* keep = HeapOnly(48);
        std::vector<void*> blocks;
        for (size_t size : {1, 200, 1024, 1100, 1152, 3304, 4096}) {
            void* p = KV_ALLOC(size);
            blocks.push_back(HeapOnly(64));  // a live block after it
            KV_FREE(p);
            LAYOUT_TRUE(TagOf(p)->Reserved == HEAP_TAG_HELD);
            void* q = KV_ALLOC(size);
            LAYOUT_TRUE(q == p && GetAllocSize(q, 0) == size);
            blocks.push_back(q);
        }
        for (void* b : blocks) KV_FREE(b);
        KV_FREE(keep);
        return true;
    });
}

// Freed blocks merge both ways whichever of them the thread would keep: freeing three neighbours
// in any order leaves one free block from the first to the block after the last, and nothing held.
TEST_F(MemoryDeathTest, NeighboursFreedInAnyOrderMergeIntoOneFreeBlock) {
    ExpectLayout([] {
        const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        void* keep = HeapOnly(48);
        for (const auto& order : orders) {
            void* before = HeapOnly(64);  // live neighbours around the three
            void* blocks[3];
            for (void*& b : blocks) b = KV_ALLOC(100);
            void* after = HeapOnly(64);
            LAYOUT_TRUE(EndOf(TagOf(before)) == Start(blocks[0]) && EndOf(TagOf(blocks[2])) == Start(after));
            for (int i : order) KV_FREE(blocks[i]);
            HEAP_MEMORY_TAG* merged = TagOf(after)->Prev;
            LAYOUT_TRUE(merged == TagOf(blocks[0]));
            LAYOUT_TRUE(IsFree(merged) && merged->Reserved != HEAP_TAG_HELD);
            LAYOUT_TRUE(EndOf(merged) == Start(after));
            Memory_Heaps_Check();
            KV_FREE(before);
            KV_FREE(after);
        }
        KV_FREE(keep);
        return Memory_Stats_GetCount() == 0;
    });
}

// A block freed between two live ones is kept, and taken back into the merge when a neighbour is
// freed into the heap; the count and the dump keep their view of it.
TEST_F(MemoryDeathTest, AKeptBlockJoinsTheMergeOfANeighbourFreedIntoTheHeap) {
    ExpectLayout([] {
        void* keep = HeapOnly(48);
        void* kept = KV_ALLOC(200);
        void* neighbour = HeapOnly(200);
        void* after = HeapOnly(64);
        KV_FREE(kept);
        LAYOUT_TRUE(TagOf(kept)->Reserved == HEAP_TAG_HELD);  // between two live blocks the thread keeps it
        KV_FREE(neighbour);
        HEAP_MEMORY_TAG* merged = TagOf(kept);
        LAYOUT_TRUE(IsFree(merged) && merged->Reserved != HEAP_TAG_HELD);
        LAYOUT_TRUE(EndOf(merged) == Start(after));
        LAYOUT_TRUE(Memory_Stats_GetCount() == 2);
        LogCapture capture;
        Memory_Heap_DumpAll();
        LAYOUT_TRUE(ReadDump(capture.utf8()).blocks == 2);
        KV_FREE(after);
        KV_FREE(keep);
        return true;
    });
}

// A block grows in place over the block after it once that one is freed, kept or not.
TEST_F(MemoryDeathTest, ABlockGrowsInPlaceOverAFreedNeighbour) {
    ExpectLayout([] {
        void* keep = HeapOnly(48);
        for (bool heapFree : {false, true}) {
            auto* grown = static_cast<uint8_t*>(HeapOnly(100));
            void* neighbour = heapFree ? HeapOnly(400) : KV_ALLOC(400);
            void* after = HeapOnly(64);
            LAYOUT_TRUE(EndOf(TagOf(grown)) == Start(neighbour) && EndOf(TagOf(neighbour)) == Start(after));
            memset(grown, 0x3C, 100);
            KV_FREE(neighbour);
            LAYOUT_TRUE(KV_REALLOC(grown, 300) == grown);
            LAYOUT_TRUE(grown[99] == 0x3C && GetAllocSize(grown, 0) == 300);
            // The rest of the neighbour follows as a free block up to the next live one.
            HEAP_MEMORY_TAG* rest = TagOf(grown)->Next;
            LAYOUT_TRUE(IsFree(rest) && EndOf(rest) == Start(after));
            KV_FREE(grown);
            KV_FREE(after);
        }
        KV_FREE(keep);
        return true;
    });
}

// A one-byte block takes one unit and its guard from a free block whose rest is 144 bytes or more:
// here a free block too small alone, merged with a kept neighbour.
TEST_F(MemoryDeathTest, AOneByteBlockEndsAfterOneUnitAndItsGuard) {
    ExpectLayout([] {
        void* keep = HeapOnly(48);
        void* small = HeapOnly(32);  // alone, a free block that a one-byte block takes whole
        void* neighbour = KV_ALLOC(100);
        void* after = HeapOnly(64);
        KV_FREE(neighbour);
        KV_FREE(small);
        auto* one = static_cast<uint8_t*>(HeapOnly(1));
        LAYOUT_TRUE(one == small);
        LAYOUT_TRUE(EndOf(TagOf(one)) == one + 32);
        HEAP_MEMORY_TAG* rest = TagOf(one)->Next;
        LAYOUT_TRUE(IsFree(rest) && EndOf(rest) == Start(after));
        KV_FREE(one);
        KV_FREE(after);
        KV_FREE(keep);
        return true;
    });
}

// A thread's kept blocks go back to the heap when it ends; what it left allocated stays counted.
TEST_F(MemoryTest, AnEndingThreadGivesItsKeptBlocksBack) {
    int count = Memory_Stats_GetCount();
    uint32_t total = Memory_Stats_GetTotalSize();
    void* probe = KV_ALLOC(16);
    HEAP_STATE* small = Heap_Tag_FromUser(probe)->OwnerHeap;
    KV_FREE(probe);
    auto heldBlocks = [small] {
        int held = 0;
        for (HEAP_MEMORY_TAG* tag = small->FirstUseTag; tag; tag = tag->ListNext) held += tag->Reserved == HEAP_TAG_HELD;
        return held;
    };
    int heldBefore = heldBlocks();
    void* left = nullptr;
    std::thread worker([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 500; ++i) blocks.push_back(KV_ALLOC(16 + i * 8));
        left = KV_ALLOC(300);
        for (void* p : blocks) KV_FREE(p);
    });
    worker.join();
    EXPECT_EQ(Memory_Stats_GetCount(), count + 1);
    EXPECT_EQ(Memory_Stats_GetTotalSize(), total + 300);
    // Nothing of the ended thread is held any more: its blocks were all given back.
    EXPECT_EQ(heldBlocks(), heldBefore);
    KV_FREE(left);
    EXPECT_EQ(Memory_Stats_GetCount(), count);
    EXPECT_EQ(Memory_Stats_GetTotalSize(), total);
    Memory_Heaps_Check();
}

// ---------------------------------------------------------------------------------------------
// These run in a child process, where releasing the heaps cannot harm the rest of the tests.

// Blocks kept by a thread are freed blocks to every call.
TEST_F(MemoryDeathTest, AKeptBlockIsAFreedBlockToEveryCall) {
    struct Case {
        const char* name;
        void (*call)(void*);
        const char16_t* message;
    };
    const Case cases[] = {
        {"free", [](void* p) { KV_FREE(p); }, HeapMessage::kSizeFreed},
        {"size", [](void* p) { GetAllocSize(p, 0); }, HeapMessage::kSizeFreed},
        {"realloc", [](void* p) { KV_REALLOC(p, 500); }, HeapMessage::kSizeFreed},  // it measures the block first
        {"heap free", [](void* p) { FreeMemory(p, 0); }, HeapMessage::kFreeDouble},
        {"heap realloc", [](void* p) { ReallocMemory(p, 0, 500, 0, "x.cpp", 1); }, HeapMessage::kReallocFreed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // On fresh heaps the block lies between two live ones, so that the thread keeps it.
                Memory_Heaps_Release();
                HeapOnly(64);
                void* p = KV_ALLOC(64);
                HeapOnly(64);
                KV_FREE(p);
                if (Heap_Tag_FromUser(p)->Reserved != HEAP_TAG_HELD) win::ExitProcess(2);
                c.call(p);
            },
            ::testing::ExitedWithCode(255), MessagePattern(c.message) + kovra_test::kNextLogLine + "\tsize:");
    }
}

// Releasing the heaps takes every thread's kept blocks with them; the thread allocates afresh.
TEST_F(MemoryDeathTest, ReleasedHeapsTakeTheKeptBlocksWithThem) {
    EXPECT_EXIT(
        {
            // Every other block of a row on fresh heaps lies between two live ones and is kept.
            Memory_Heaps_Release();
            void* row[40];
            for (void*& b : row) b = KV_ALLOC(100);
            for (int i = 0; i < 40; i += 2) KV_FREE(row[i]);
            if (Heap_Tag_FromUser(row[20])->Reserved != HEAP_TAG_HELD) win::ExitProcess(2);
            Memory_Heaps_Release();
            void* p = KV_ALLOC(100);
            bool fresh = p && Memory_Stats_GetCount() == 1 && Heap_Tag_FromUser(p)->Reserved == 0;
            KV_FREE(p);
            void* q = KV_ALLOC(100);
            bool reused = q == p;
            KV_FREE(q);
            Memory_Heaps_Check();
            win::ExitProcess(fresh && reused && Memory_Stats_GetCount() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoryDeathTest, TheEmptyEnginesDumpIsFourLines) {
    EXPECT_EXIT(
        {
            Memory_Heaps_Release();
            LogCapture capture;
            Memory_Heap_DumpAll();
            std::u16string empty = u"\nAlloc memory dump\n\tTotal size:0(0.000kb)  Alloc num:0\n\n";
            bool exact = capture.text() == empty;
            // Allocating again after the release makes the heaps anew.
            void* p = KV_ALLOC(10);
            bool again = p && Memory_Stats_GetCount() == 1;
            KV_FREE(p);
            capture.clear();
            Memory_Heap_DumpAll();
            win::ExitProcess(exact && again && capture.text() == empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Sizes in KiB are printed by the engine's formatter, which rounds an exact half down.
TEST_F(MemoryDeathTest, KilobytesRoundAnExactHalfDown) {
    EXPECT_EXIT(
        {
            Memory_Heaps_Release();
            // Each is the first block of its heap's chunk and so records its size rounded to 16,
            // which these already are.
            void* small = KV_ALLOC(192);
            void* large = KV_ALLOC(70080 - 192);
            LogCapture capture;
            Memory_Heap_DumpAll();
            std::string dump = capture.utf8();
            bool ok = dump.find("user size:       192(     0.187kb)") != std::string::npos &&
                      dump.find("user size:     69888(    68.250kb)") != std::string::npos &&
                      dump.find("\tTotal size:70080(68.437kb)  Alloc num:2\n") != std::string::npos;
            if (!ok) fprintf(stderr, "%s", dump.c_str());
            KV_FREE(small);
            KV_FREE(large);
            win::ExitProcess(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

int g_dumpsSeen = 0;
void FailWhileDumping(const char16_t* text, void*) {
    if (std::u16string(text).find(u"Alloc memory dump") != std::u16string::npos) g_dumpsSeen++;
    if (g_dumpsSeen > 1) return;  // already failed: stop the recursion here
    if (KV_ALLOC(0) != nullptr) g_dumpsSeen = 100;
}

// The log may allocate while the dump is written; a failure there must not dump again (which
// would recurse without end).
TEST_F(MemoryDeathTest, AFailureWhileTheDumpIsWrittenWritesNoSecondDump) {
    EXPECT_EXIT(
        {
            alarm(30);  // a second dump from inside the capture would hang rather than end
            win::test::SetDebugOutputSink(&FailWhileDumping, nullptr, true);
            void* p = KV_ALLOC(0);
            win::test::SetDebugOutputSink(nullptr, nullptr, false);
            win::ExitProcess(p == nullptr && g_dumpsSeen == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MemoryDeathTest, AnOverrunIsReportedAtFree) {
    void* keep = KV_ALLOC(64);
    uint8_t* p = static_cast<uint8_t*>(KV_ALLOC(16));
    EXPECT_EXIT(
        {
            p[16] = 'x';
            KV_FREE(p);
        },
        ::testing::ExitedWithCode(255), MessagePattern(HeapMessage::kFreeGuard));
    KV_FREE(p);
    KV_FREE(keep);
}

// Damage at either end of a block's header is found by a free that the thread could otherwise
// keep: each byte below is read by the thread's own check before the heap's.
TEST_F(MemoryDeathTest, DamageInFrontOfABlockIsReportedAtFree) {
    struct Case {
        const char* name;
        int offset;  // from the user address
        const char16_t* message;
    };
    const Case cases[] = {
        {"front guard", -9, HeapMessage::kFreeGuard},
        {"first front guard byte", -24, HeapMessage::kFreeGuard},
        {"magic", -128, HeapMessage::kSizeBadMagic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* keep = KV_ALLOC(64);
        uint8_t* p = static_cast<uint8_t*>(KV_ALLOC(48));
        ASSERT_EQ(reinterpret_cast<uint8_t*>(Heap_Tag_FromUser(p)), p - 128);
        EXPECT_EXIT(
            {
                p[c.offset] ^= 0x11;
                KV_FREE(p);
            },
            ::testing::ExitedWithCode(255), MessagePattern(c.message));
        KV_FREE(p);
        KV_FREE(keep);
    }
}

TEST_F(MemoryDeathTest, ADoubleFreeIsReported) {
    void* keep = KV_ALLOC(64);
    void* p = KV_ALLOC(64);
    void* after = KV_ALLOC(64);
    EXPECT_EXIT(
        {
            KV_FREE(p);
            KV_FREE(p);
        },
        ::testing::ExitedWithCode(255), MessagePattern(HeapMessage::kSizeFreed) + kovra_test::kNextLogLine + "\tsize:");
    for (void* b : {keep, p, after}) KV_FREE(b);
}

// The only block of its chunk: freeing it returns the chunk, and freeing it again must not read
// the released memory.
TEST_F(MemoryDeathTest, ADoubleFreeAfterTheChunkHasGoneIsReported) {
    EXPECT_EXIT(
        {
            Memory_Heaps_Release();
            void* p = KV_ALLOC(100000);
            HEAP_STATE* large = OwnerOf(p);
            KV_FREE(p);
            if (large->FirstChunk) win::ExitProcess(2);
            KV_FREE(p);
        },
        ::testing::ExitedWithCode(255), MessagePattern(HeapMessage::kSizeBadMagic) + kovra_test::kNextLogLine);
}

TEST_F(MemoryDeathTest, AForeignPointerIsReported) {
    alignas(16) static uint8_t notABlock[256] = {};
    EXPECT_EXIT(KV_FREE(notABlock + 128), ::testing::ExitedWithCode(255), MessagePattern(HeapMessage::kSizeBadMagic));
}

}  // namespace
