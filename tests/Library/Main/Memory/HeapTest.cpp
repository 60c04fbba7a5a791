/*
 * Drives a heap through allocation, free and reallocation and compares the outcome with the tags
 * in front of the blocks, the counters in the heap's state and the number of calls made to the
 * system. The fixture gives each test its own heap and, after terminating it, demands as many
 * system frees as allocations. Many tests hold a first block called keep, because a chunk whose
 * last block is freed goes back to the system and takes the tags under test with it. Tests of
 * faults corrupt the heap only in the child process of a death test, so the parent's heap stays
 * intact and is freed normally afterwards.
 */
#include "Main/Memory/Heap.h"

#include "Support/HeapTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace Kovra;
using kovra_test::LogCapture;
using kovra_test::MessagePattern;

namespace {

// Reaches the callbacks as their user pointer, so it has to live until the heap is terminated.
struct SystemCounts {
    int allocations = 0;
    int frees = 0;
};

// Counts the call before making it, whatever comes of it. A failed mapping without a matching free
// would therefore upset the balance that TearDown checks.
int CountingAllocate(void* user, HEAP_SYSTEM_MEMORY* record, size_t size) {
    static_cast<SystemCounts*>(user)->allocations++;
    return Heap_System_Allocate(user, record, size);
}
void CountingFree(void* user, HEAP_SYSTEM_MEMORY* record) {
    static_cast<SystemCounts*>(user)->frees++;
    Heap_System_Free(user, record);
}

// A heap of its own, growing by `growth` bytes, whose system calls are counted. The heap's text
// goes to a fresh log in the test's own directory.
class HeapTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Init(4 * 1024 * 1024);
    }
    // Terminate has to come before the comparison, because it returns the chunks still held: the
    // test with two kept chunks ends with 3 allocations and 1 free. The base class goes last,
    // since it set up the log the heap writes to.
    void TearDown() override {
        Heap_Terminate(&heap);
        EXPECT_EQ(counts.allocations, counts.frees) << "every chunk goes back to the system";
        EngineTest::TearDown();
    }
    // A test that wants another growth unit must call Heap_Terminate first, as SetUp has already
    // built a heap in the same object. The counters are not reset by this.
    void Init(int growth) {
        ASSERT_EQ(Heap_Initialize(&heap, HEAP_ALGORITHM_TLSF, 16, 1, growth, &counts, CountingAllocate,
                                  Heap_System_Address, Heap_System_Size, CountingFree, nullptr, 0),
                  0);
    }
    // The fixed file and line are what the tag tests expect to find again. Alignment 0 leaves the
    // heap's own 16 bytes.
    void* Alloc(size_t size, size_t alignment = 0) {
        return Heap_Block_Allocate(&heap, size, alignment, HEAP_SEARCH_FORWARD, "Source/Library/Main/Caller.cpp",
                                   42);
    }
    // The heap must pass its own check; a fault would end the test process.
    void Check() { EXPECT_EQ(HeapErrorCheck(&heap), 0); }

    HEAP_STATE heap;
    SystemCounts counts;
};

TEST_F(HeapTest, OneByteBlockTakesOneUnitFollowedByItsGuardAndSplitsTheRest) {
    void* keep = Alloc(100);  // the first block of a new chunk records its rounded size
    uint8_t* p = static_cast<uint8_t*>(Alloc(1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    HEAP_MEMORY_TAG* tag = Heap_Tag_FromUser(p);
    // Compared as bytes in memory, so the expected text does not depend on the byte order of the
    // integer.
    EXPECT_EQ(memcmp(&tag->MagicID, "KMEM", 4), 0);
    EXPECT_STREQ(tag->Name, "y/Main/Caller.cpp") << "the last 17 characters of the file";
    EXPECT_EQ(tag->Line, 42);
    EXPECT_EQ(tag->UserSize, 1u);
    EXPECT_EQ(GetAllocSize(p, 0), 1u);
    EXPECT_TRUE(tag->Flags & HEAP_TAG_USED);
    // The user data's 16-byte unit is followed directly by the end guard, which ends the block.
    for (int i = 16; i < 32; ++i) EXPECT_EQ(p[i], 0xAA) << i;
    // The block's size runs from its tag to the end of the guard: 16 bytes for the one byte of
    // data, rounded up, and 16 for the guard, which puts the end at p + 32.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(tag) + tag->Size, p + 32);
    for (uint8_t b : tag->Guard) EXPECT_EQ(b, 0xAA);
    // The rest of the chunk became a free tag right behind.
    HEAP_MEMORY_TAG* rest = tag->Next;
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(rest), p + 32);
    EXPECT_STREQ(rest->Name, "Free");
    EXPECT_FALSE(rest->Flags & HEAP_TAG_USED);
    EXPECT_TRUE(rest->Flags & HEAP_TAG_HAS_PREV);
    EXPECT_TRUE(tag->Flags & HEAP_TAG_HAS_NEXT);
    // The two used tags are keep and p, and the free one is the rest of the chunk.
    EXPECT_EQ(heap.UseTagNum, 2);
    EXPECT_EQ(heap.FreeTagNum, 1);
    Check();
    FreeMemory(p, 0);
    FreeMemory(keep, 0);
}

// A tag keeps the last 17 characters of the file name, so the 24-character name loses its first 7.
// The line is split: 70000 is 65536 + 4464, which puts 4464 in Line and 1 in the high bits inside
// Flags. A negative line is stored as 0.
TEST_F(HeapTest, SourceNamesAndLinesAreStoredAsTheTagKeepsThem) {
    struct Case {
        const char* file;
        int line;
        const char* name;
        int storedLine;
    } cases[] = {
        {"a.cpp", 7, "a.cpp", 7},
        {nullptr, 1, "NoName", 1},
        {"0123456789abcdefghij.cpp", 70000, "789abcdefghij.cpp", 70000},
        {"x.cpp", -5, "x.cpp", 0},
        {"x.cpp", 0x40000 + 3, "x.cpp", 3},  // 18 bits are kept
    };
    void* keep = Alloc(16);
    for (const Case& c : cases) {
        void* p = Heap_Block_Allocate(&heap, 8, 0, HEAP_SEARCH_FORWARD, c.file, c.line);
        HEAP_MEMORY_TAG* tag = Heap_Tag_FromUser(p);
        EXPECT_STREQ(tag->Name, c.name);
        // Puts the line together again. The mask must cover the lowest bits of Flags, because its
        // value is shifted up by 16 without being shifted down first.
        EXPECT_EQ(tag->Line | ((tag->Flags & HEAP_TAG_LINE_HIGH) << 16), c.storedLine) << c.line;
        FreeMemory(p, 0);
    }
    FreeMemory(keep, 0);
}

// There is no keep block here, so the free empties the chunk. The size of 1000 comes back as 1008,
// the next multiple of 16.
TEST_F(HeapTest, FreeingTheOnlyBlockReturnsItsChunkAtOnce) {
    void* p = Alloc(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(GetAllocSize(p, 0), 1008u) << "a block made after growth records its rounded size";
    FreeMemory(p, 0);
    EXPECT_EQ(counts.frees, 1);
    EXPECT_EQ(heap.FirstChunk, nullptr);
    EXPECT_EQ(heap.FirstTag, nullptr);
    EXPECT_EQ(heap.FreeTagNum, 0);
    p = Alloc(1000);
    EXPECT_EQ(counts.allocations, 2);
    FreeMemory(p, 0);
}

// A heap that keeps its empty chunk looks just as empty as one that returned it, maps nothing in a
// steady loop, and trades the kept chunk for a new one only when a growth needs more.
TEST_F(HeapTest, AKeptEmptyChunkServesTheNextGrowthsThatFitIt) {
    heap.KeepEmptyChunk = 1;
    void* p = Alloc(1000);
    void* first = p;
    // The sizes run from 1000 to 1600, and each request must land on the first address again. The
    // assertions after the free show that the kept chunk has left the chunk list and the totals,
    // although it was not returned.
    for (int i = 0; i < 100; ++i) {
        FreeMemory(p, 0);
        ASSERT_EQ(heap.FirstChunk, nullptr);
        ASSERT_EQ(heap.FirstTag, nullptr);
        ASSERT_EQ(heap.ChunkCount, 0);
        ASSERT_EQ(heap.FreeTagNum, 0);
        ASSERT_EQ(heap.TotalFreeSize, 0u);
        p = Alloc(1000 + i % 7 * 100);
        ASSERT_EQ(p, first);
        Check();
    }
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.frees, 0);
    FreeMemory(p, 0);
    p = Alloc(2 * 1024 * 1024);  // beyond the kept chunk: it goes back before a larger one comes
    EXPECT_EQ(counts.allocations, 2);
    EXPECT_EQ(counts.frees, 1);
    FreeMemory(p, 0);
    EXPECT_EQ(counts.frees, 1) << "a chunk within twice the growth unit is kept";
    p = Alloc(5 * 1024 * 1024);
    FreeMemory(p, 0);
    // Two more frees than before: the kept chunk, given up for the 5 MiB growth, and then the new
    // chunk itself when its block is freed.
    EXPECT_EQ(counts.frees, 3) << "a larger one goes back at once";
}

// A heap that keeps two empty chunks holds both through a phase where its live set shrinks and
// grows again by two chunks, maps nothing for the regrowth, and lets the oldest go when a third
// one empties.
TEST_F(HeapTest, TwoKeptChunksServeARegrowthOfTwoChunksAndTheOldestGoesWhenAThirdEmpties) {
    heap.KeepEmptyChunk = 2;
    // A growth for a block of 3 MiB adds that and the 4 MiB growth unit: two such blocks fill it.
    const size_t big = 3 * 1024 * 1024;
    void* p[6];
    for (void*& block : p) block = Alloc(big);
    ASSERT_EQ(counts.allocations, 3);
    // The blocks fill the chunks in pairs, so freeing p[0] to p[3] empties two of the three.
    // ChunkCount then shows 1, because kept chunks are not counted.
    for (int i = 0; i < 4; ++i) FreeMemory(p[i], 0);
    EXPECT_EQ(counts.frees, 0) << "two empty chunks are kept";
    EXPECT_EQ(heap.ChunkCount, 1);
    for (int i = 0; i < 4; ++i) p[i] = Alloc(big);
    EXPECT_EQ(counts.allocations, 3) << "the regrowth takes the kept chunks";
    Check();
    for (void* block : p) FreeMemory(block, 0);
    EXPECT_EQ(counts.frees, 1) << "the third empty chunk pushes the oldest kept one out";
    EXPECT_EQ(heap.ChunkCount, 0);
}

// Freeing b must join it with the free block on either side, which turns three free tags into two.
// The used block d stands between c and the chunk's tail, or c would have merged with the tail and
// upset the counts.
TEST_F(HeapTest, FreeingTheMiddleOfThreeFreeBlocksLeavesOneMergedBlock) {
    void* a = Alloc(300);
    void* b = Alloc(300);
    void* c = Alloc(300);
    void* d = Alloc(300);
    HEAP_MEMORY_TAG* ta = Heap_Tag_FromUser(a);
    // Taken before the frees, while each tag still holds its own size. The merged block must be
    // exactly this long.
    uint32_t span = Heap_Tag_FromUser(a)->Size + Heap_Tag_FromUser(b)->Size + Heap_Tag_FromUser(c)->Size;
    FreeMemory(a, 0);
    FreeMemory(c, 0);
    EXPECT_EQ(heap.FreeTagNum, 3);  // a, c and the chunk's tail
    Check();
    FreeMemory(b, 0);
    EXPECT_EQ(heap.FreeTagNum, 2);
    EXPECT_FALSE(ta->Flags & HEAP_TAG_USED);
    EXPECT_EQ(ta->Size, span);
    EXPECT_EQ(ta->Next, Heap_Tag_FromUser(d));
    Check();
    // The last used block joins its free neighbours on both sides, and the empty chunk goes back.
    FreeMemory(d, 0);
    EXPECT_EQ(counts.frees, 1);
}

TEST_F(HeapTest, ReallocationGrowsInPlaceIntoAFreeNextBlockAndMovesOtherwise) {
    void* keep = Alloc(64);
    uint8_t* a = static_cast<uint8_t*>(Alloc(100));
    for (int i = 0; i < 100; ++i) a[i] = static_cast<uint8_t>(i);
    // The next block is the chunk's free tail: the block grows where it is.
    uint8_t* grown = static_cast<uint8_t*>(ReallocMemory(a, 0, 5000, 0, "g.cpp", 3));
    // Growing in place moves only the end of the block, so the address stays and nothing has to be
    // copied.
    EXPECT_EQ(grown, a);
    EXPECT_EQ(GetAllocSize(grown, 0), 5000u);
    EXPECT_STREQ(Heap_Tag_FromUser(grown)->Name, "g.cpp");
    Check();
    // Shrinking stays in place too and gives the rest back.
    EXPECT_EQ(ReallocMemory(grown, 0, 200, 0, "g.cpp", 4), a);
    Check();
    // With a used block right behind, growing moves the block and keeps the content.
    void* blocker = Alloc(64);
    // This is the precondition of the next step: if free space lay behind a, the growth could
    // succeed in place and the move would go untested.
    EXPECT_EQ(Heap_Tag_FromUser(a)->Next, Heap_Tag_FromUser(blocker));
    uint8_t* moved = static_cast<uint8_t*>(ReallocMemory(a, 0, 20000, 0, "m.cpp", 5));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    // The first 100 bytes have now been through growth to 5000, a cut to 200 and a move.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(moved[i], i);
    EXPECT_EQ(GetAllocSize(moved, 0), 20000u);
    Check();
    FreeMemory(moved, 0);
    FreeMemory(blocker, 0);
    FreeMemory(keep, 0);
}

TEST_F(HeapTest, SameSizeReallocationOnlyRestampsTheTag) {
    void* keep = Alloc(64);
    void* p = Alloc(50);
    HEAP_MEMORY_TAG* tag = Heap_Tag_FromUser(p);
    uint16_t id = tag->ID;
    // Set after p was allocated, so finding 77 in the tag proves that the reallocation wrote it.
    Heap_SetTime(&heap, 77);
    EXPECT_EQ(ReallocMemory(p, 0, 50, 0, "other.cpp", 9), p);
    EXPECT_STREQ(tag->Name, "other.cpp");
    EXPECT_EQ(tag->Line, 9);
    EXPECT_NE(tag->ID, id);
    EXPECT_EQ(tag->Time, 77);
    // Size 0 does not free the block, unlike what callers of the C library's realloc may expect.
    // The caller still owns p and must free it.
    EXPECT_EQ(ReallocMemory(p, 0, 0, 0, "z.cpp", 1), nullptr) << "size 0 fails and keeps the block";
    EXPECT_EQ(GetAllocSize(p, 0), 50u);
    FreeMemory(p, 0);
    FreeMemory(keep, 0);
}

TEST_F(HeapTest, SizeZeroReturnsNullWithoutTouchingTheSystem) {
    EXPECT_EQ(Alloc(0), nullptr);
    EXPECT_EQ(counts.allocations, 0);
}

TEST_F(HeapTest, RequestsFarAboveTheGrowthUnitAreMetByOneNewChunk) {
    Heap_Terminate(&heap);
    // 32 times 64 KiB is 2 MiB, and the smaller request is already 4 MiB.
    Init(64 * 1024);  // the request is far beyond 32 times the growth unit
    for (size_t size : {size_t(4) << 20, size_t(48) << 20}) {
        int before = counts.allocations;
        void* p = Alloc(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(counts.allocations, before + 1);
        // Writes the full size, so a chunk made too small would fail here or in the check.
        memset(p, 0x5A, size);
        Check();
        FreeMemory(p, 0);
    }
}

// Blocks are kept until the end, so each request finds the free space at another offset.
// Alignments need not be powers of two: 24 is no multiple of 16, and doubling it gives 48, which
// is a multiple of both.
TEST_F(HeapTest, LargeAlignmentsAreMetAtEveryTagPosition) {
    std::vector<void*> blocks;
    for (size_t alignment : {32, 64, 256, 4096, 24, 48}) {
        for (size_t size : {1, 16, 100, 1000}) {
            void* p = Alloc(size, alignment);
            ASSERT_NE(p, nullptr);
            uint64_t effective = alignment % 16 ? alignment * 2 : alignment;  // also a multiple of 16
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % effective, 0u) << alignment;
            // Fills the block to its end, so one placed too close to its guard or to the next tag
            // is caught by the check.
            memset(p, 1, size);
            blocks.push_back(p);
        }
        Check();
    }
    for (void* p : blocks) FreeMemory(p, 0);
}

// 1 << 40 is asked for first as a size and then as an alignment. The captured text must be exactly
// two messages, one for each request.
TEST_F(HeapTest, ImpossibleRequestsFailWithTheSystemMessage) {
    LogCapture capture;
    EXPECT_EQ(Alloc(size_t(1) << 40), nullptr);
    EXPECT_EQ(Alloc(100, size_t(1) << 40), nullptr);
    EXPECT_EQ(capture.text(), std::u16string(HeapMessage::kSystemAllocFailed) + u"\n" +
                                  HeapMessage::kSystemAllocFailed + u"\n");
}

TEST_F(HeapTest, GivenMemoryMustHoldAChunkRecordAndOneBlock) {
    // Static because TearDown terminates the heap after the test body has returned, when a local
    // array would be gone.
    alignas(16) static uint8_t memory[4096];
    LogCapture capture;
    EXPECT_EQ(Heap_Chunk_Add(&heap, memory, 0), -1);
    EXPECT_EQ(Heap_Chunk_Add(&heap, memory, 100), -1);
    // The given size is rounded down to 16 bytes before it is judged, so 100 is reported as 96.
    EXPECT_NE(capture.utf8().find(kovra_test::Utf8(u"ヒープのサイズ( 96byte )が小さすぎます、最低でも ")), std::string::npos)
        << capture.utf8();
    EXPECT_EQ(Heap_Chunk_Add(&heap, memory, sizeof(memory)), 0);
    void* p = Alloc(1000);
    EXPECT_EQ(counts.allocations, 0) << "the given memory serves first";
    EXPECT_GT(static_cast<uint8_t*>(p), memory);
    Check();
    FreeMemory(p, 0);
    // A chunk from the system would be gone after its last block was freed. This one stays in the
    // list, ready for the next request.
    EXPECT_NE(heap.FirstChunk, nullptr) << "given memory is never handed back";
}

TEST_F(HeapTest, ABlockLineShowsSizesTimeFileLineIdAddressAndData) {
    // The first block of a chunk records a rounded size, so without it the 5-byte block would be
    // listed with 16.
    void* keep = Alloc(64);
    Heap_SetTime(&heap, 7);
    char* p = static_cast<char*>(Heap_Block_Allocate(&heap, 5, 0, HEAP_SEARCH_FORWARD, "Dir/Loader.cpp", 123));
    memcpy(p, "abcde", 5);
    HEAP_MEMORY_TAG* tag = Heap_Tag_FromUser(p);
    LogCapture capture;
    Heap_Tag_Print(p, 0);
    // The text is built at run time because the ID and the address are known only then. The rest
    // is fixed: 160 / 1024 prints as 0.156 and 5 / 1024 as 0.005.
    char expected[300];
    snprintf(expected, sizeof(expected),
             "\tsize:       160(     0.156kb)  user size:         5(     0.005kb)  time:00007  "
             "file:Dir/Loader.cpp              line:123     ID:%-5d  addr:%08llx  data:[61 62 63 64 65]\n",
             tag->ID, static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    EXPECT_EQ(capture.utf8(), expected);
    // The dump lists used blocks in address order, at most 16 data bytes each.
    void* big = Alloc(40);
    memset(big, 0xFF, 40);
    capture.clear();
    Heap_Tags_DumpUsed(&heap);
    std::string dump = capture.utf8();
    // The blocks were carved from one chunk in the order 64, 5, 40, and their positions in the
    // text must follow.
    EXPECT_LT(dump.find("user size:        64"), dump.find("user size:         5"));
    EXPECT_LT(dump.find("user size:         5"), dump.find("user size:        40"));
    EXPECT_NE(dump.find("data:[ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff]\n"), std::string::npos);
    FreeMemory(big, 0);
    FreeMemory(p, 0);
    FreeMemory(keep, 0);
}

TEST_F(HeapTest, TheAddressChainPutsTheNewestChunkFirst) {
    Heap_Terminate(&heap);
    // With a growth unit this small the second request needs a chunk of its own, whatever
    // addresses the system hands out. The used list then starts in the new chunk and ends in the
    // old one.
    Init(4096);
    void* first = Alloc(3000);
    void* second = Alloc(6000);  // does not fit the first chunk's rest
    ASSERT_EQ(counts.allocations, 2);
    EXPECT_EQ(heap.FirstTag, Heap_Tag_FromUser(second));
    EXPECT_EQ(heap.FirstUseTag, Heap_Tag_FromUser(second));
    EXPECT_EQ(heap.LastUseTag, Heap_Tag_FromUser(first));
    Check();
    FreeMemory(second, 0);
    FreeMemory(first, 0);
    EXPECT_EQ(counts.frees, 2);
}

// Chunks by the hundred (more than the chunk table first has room for), freed in a mixed order:
// every block's address leads to its own chunk and heap, also with a second heap beside.
TEST_F(HeapTest, EveryBlockIsFoundInItsOwnChunkAndHeap) {
    Heap_Terminate(&heap);
    Init(256);  // a chunk is then the request and a little more, rounded to pages
    HEAP_STATE other;
    SystemCounts otherCounts;
    ASSERT_EQ(Heap_Initialize(&other, HEAP_ALGORITHM_TLSF, 16, 1, 4096, &otherCounts, CountingAllocate,
                              Heap_System_Address, Heap_System_Size, CountingFree, nullptr, 0),
              0);
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) blocks.push_back(Alloc(5000));  // one chunk each
    // A multiple of 16, so the rounding of a chunk's first block leaves it at 96 for the size
    // check below.
    void* elsewhere = Heap_Block_Allocate(&other, 96, 0, HEAP_SEARCH_FORWARD, "x.cpp", 1);
    ASSERT_EQ(counts.allocations, 300);
    EXPECT_EQ(heap.ChunkCount, 300);
    // The table must stay sorted by address and free of overlaps, as finding a chunk from an
    // address relies on it.
    for (size_t i = 1; i < 300; ++i) ASSERT_LT(heap.ChunkTable[i - 1].end, heap.ChunkTable[i].begin);
    EXPECT_EQ(Heap_Chunk_Find(&heap, elsewhere), nullptr);
    EXPECT_EQ(Heap_Chunk_Find(&other, elsewhere), Heap_Tag_FromUser(elsewhere)->UseHeapMem);
    EXPECT_EQ(GetAllocSize(elsewhere, 0), 96u);
    uint32_t state = 7;
    while (!blocks.empty()) {
        // A fixed seed gives the same mixed order on each run. The lowest 8 bits are dropped
        // because they repeat with a short period in a generator of this kind.
        state = state * 1103515245u + 12345u;
        size_t at = (state >> 8) % blocks.size();
        HEAP_MEMORY_TAG* tag = Heap_Tag_FromUser(blocks[at]);
        ASSERT_EQ(Heap_Chunk_Find(&heap, blocks[at]), tag->UseHeapMem);
        // Each chunk holds a single block, so its tag opens the tag area and the byte in front
        // must already count as outside.
        ASSERT_EQ(Heap_Chunk_Find(&heap, reinterpret_cast<uint8_t*>(tag) - 1), nullptr) << "before the tag area";
        ASSERT_EQ(GetAllocSize(blocks[at], 0), tag->UserSize);
        FreeMemory(blocks[at], 0);
        blocks.erase(blocks.begin() + static_cast<long>(at));
        ASSERT_EQ(heap.ChunkCount, static_cast<int>(blocks.size()));
    }
    EXPECT_EQ(counts.frees, 300);
    EXPECT_EQ(other.UseTagNum, 1);
    // FreeMemory is given no heap, so it has to find this one from the address. TearDown knows
    // nothing of the second heap, which is why it is terminated and balanced by hand.
    FreeMemory(elsewhere, 0);
    Heap_Terminate(&other);
    EXPECT_EQ(otherCounts.allocations, otherCounts.frees);
}

// ---------------------------------------------------------------------------------------------
// Faults end the process with status 255 after their message.

using HeapDeathTest = HeapTest;

// The 16 bytes fill their unit exactly, so p[16] is the first byte of the guard. The pattern also
// requires the block's own line after the message.
TEST_F(HeapDeathTest, BrokenEndGuardIsReportedAtFree) {
    void* keep = Alloc(64);
    uint8_t* p = static_cast<uint8_t*>(Alloc(16));
    EXPECT_EXIT(
        {
            p[16] = 0;
            FreeMemory(p, 0);
        },
        ::testing::ExitedWithCode(255), MessagePattern(HeapMessage::kFreeGuard) + kovra_test::kNextLogLine + "\tsize:");
    // The guard was broken only in the child, so this free meets a sound block.
    FreeMemory(p, 0);
    FreeMemory(keep, 0);
}

TEST_F(HeapDeathTest, MisuseOfBlocksEndsTheProgram) {
    // Zeroed memory outside the heap. The tests pass an address 128 bytes in, so that there is
    // room in front of it where a tag would be.
    alignas(16) static uint8_t notABlock[256] = {};
    // Keeps the chunk alive while p is freed. The tag of p can then still be read, and the second
    // use is reported as a freed block and not as a wrong address.
    void* keep = Alloc(64);
    void* p = Alloc(100);
    void* q = Alloc(100);
    // Each case runs in its own child, so the frees and the damage do not add up and the parent
    // still owns all three blocks. Byte 100 + 12 is the first of the guard, as 100 rounds up to
    // 112.
    struct Case {
        std::function<void()> run;
        const char16_t* message;
    } cases[] = {
        {[&] { FreeMemory(p, 0), FreeMemory(p, 0); }, HeapMessage::kFreeDouble},
        {[&] { FreeMemory(p, 0), GetAllocSize(p, 0); }, HeapMessage::kSizeFreed},
        {[&] { FreeMemory(p, 0), ReallocMemory(p, 0, 100, 0, "r.cpp", 1); }, HeapMessage::kReallocFreed},
        {[&] { static_cast<uint8_t*>(p)[100 + 12] = 1, ReallocMemory(p, 0, 50, 0, "r.cpp", 1); },
         HeapMessage::kReallocGuard},
        {[&] { Heap_Tag_FromUser(p)->MagicID = 0, FreeMemory(p, 0); }, HeapMessage::kFreeBadMagic},
        {[&] { Heap_Tag_FromUser(p)->MagicID = 0, GetAllocSize(p, 0); }, HeapMessage::kSizeBadMagic},
        {[&] { Heap_Tag_FromUser(p)->MagicID = 0, ReallocMemory(p, 0, 8, 0, "r.cpp", 1); },
         HeapMessage::kReallocBadMagic},
        // Addresses that are no block: inside a block, and outside every heap.
        {[&] { FreeMemory(static_cast<uint8_t*>(q) + 48, 0); }, HeapMessage::kFreeBadMagic},
        {[&] { GetAllocSize(static_cast<uint8_t*>(q) + 16, 0); }, HeapMessage::kSizeBadMagic},
        {[&] { FreeMemory(notABlock + 128, 0); }, HeapMessage::kFreeBadMagic},
        {[&] { ReallocMemory(notABlock + 128, 0, 8, 0, "r.cpp", 1); }, HeapMessage::kReallocBadMagic},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(255), MessagePattern(c.message));
    FreeMemory(q, 0);
    FreeMemory(p, 0);
    FreeMemory(keep, 0);
}

// Once the last block of a chunk is freed the chunk goes back to the system: using the block
// again is reported as a wrong address, without the released memory being read.
TEST_F(HeapDeathTest, ABlockWhoseChunkHasGoneIsAWrongAddress) {
    void* p = Alloc(1000);
    FreeMemory(p, 0);
    // The cases mean something only if the chunk has really been returned.
    ASSERT_EQ(counts.frees, 1);
    struct Case {
        std::function<void()> run;
        const char16_t* message;
    } cases[] = {
        {[&] { FreeMemory(p, 0); }, HeapMessage::kFreeBadMagic},
        {[&] { GetAllocSize(p, 0); }, HeapMessage::kSizeBadMagic},
        {[&] { ReallocMemory(p, 0, 10, 0, "r.cpp", 1); }, HeapMessage::kReallocBadMagic},
    };
    // The pattern ends with the start of the next log line and asks for no block line, since no
    // tag is left to print.
    for (const Case& c : cases)
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(255), MessagePattern(c.message) + kovra_test::kNextLogLine);
}

TEST_F(HeapDeathTest, ABlockWhoseChunkIsKeptEmptyIsAWrongAddress) {
    heap.KeepEmptyChunk = 1;
    void* p = Alloc(1000);
    FreeMemory(p, 0);
    // Shows that the memory is still held, so the address must be refused because the chunk is out
    // of use and not because it is gone.
    ASSERT_EQ(counts.frees, 0);
    EXPECT_EXIT(FreeMemory(p, 0), ::testing::ExitedWithCode(255),
                MessagePattern(HeapMessage::kFreeBadMagic) + kovra_test::kNextLogLine);
}

TEST_F(HeapDeathTest, TheIntegrityCheckNamesTheFirstFault) {
    void* a = Alloc(100);
    void* b = Alloc(100);
    void* c = Alloc(100);
    FreeMemory(b, 0);
    HEAP_MEMORY_TAG* ta = Heap_Tag_FromUser(a);
    // After the free, b lies between two used blocks. This gives the cases a free tag to damage
    // and used neighbours on both sides that can be made to look free.
    HEAP_MEMORY_TAG* tb = ta->Next;  // free
    // Each case changes as little as it can, so that the checks made before the wanted one still
    // pass. Moving UserAddress by 4 breaks the alignment, while moving it by 16 keeps that intact
    // and has to be caught by a later check.
    struct Case {
        std::function<void()> corrupt;
        const char16_t* message;
    } cases[] = {
        {[&] { tb->MagicID = 1; }, HeapMessage::kCheckBadMagic},
        {[&] { tb->Guard[3] = 0; }, HeapMessage::kCheckGuard},
        {[&] { static_cast<uint8_t*>(a)[100 + 12] = 0; }, HeapMessage::kCheckGuard},
        {[&] { heap.TotalUseSize += 16; }, HeapMessage::kCheckTotalUseFree},
        {[&] { heap.FirstChunk->TagAreaSize += 16; }, HeapMessage::kCheckTotalChunks},
        {[&] { Heap_Tag_FromUser(c)->Prev = ta; }, HeapMessage::kCheckPrevLink},
        {[&] { ta->Flags &= ~(HEAP_TAG_USED | HEAP_TAG_HAS_NEXT); }, HeapMessage::kCheckFreeBelow},
        {[&] { Heap_Tag_FromUser(c)->Flags &= ~HEAP_TAG_USED; }, HeapMessage::kCheckFreeAbove},
        {[&] { heap.UseTagNum++; }, HeapMessage::kCheckUseCount},
        {[&] { heap.FreeLists[tb->FLI][tb->SLI] = nullptr; }, HeapMessage::kCheckCategory2},
        {[&] { heap.SecondLevelBits[tb->FLI] = 0; }, HeapMessage::kCheckCategory1},
        {[&] { tb->SLI ^= 1; }, HeapMessage::kCheckFreeClassFields},
        {[&] { heap.FreeTagNum++; }, HeapMessage::kCheckFreeCount},
        {[&] { ta->UserAddress += 4; }, HeapMessage::kCheckUserAlign},
        {[&] { ta->UserAddress += 16; }, HeapMessage::kCheckUserOutOfChunk},
    };
    for (const Case& k : cases)
        EXPECT_EXIT((k.corrupt(), HeapErrorCheck(&heap)), ::testing::ExitedWithCode(255), MessagePattern(k.message));
    // The damage was done in the children only, so the parent's heap must still pass.
    Check();
    FreeMemory(a, 0);
    FreeMemory(c, 0);
}

TEST_F(HeapDeathTest, AddressesInTheLinkMessagesArePrintedInFull) {
    void* a = Alloc(100);
    void* b = Alloc(100);
    void* c = Alloc(100);
    HEAP_MEMORY_TAG* ta = Heap_Tag_FromUser(a);
    HEAP_MEMORY_TAG* tc = Heap_Tag_FromUser(c);
    char pattern[160];
    // The first address is the end of a, where b's tag starts, and the second is c's tag. Both are
    // asked for with 16 hex digits, so an address cut to 32 bits would not match. The bracket is
    // escaped because the text is used as a regular expression.
    snprintf(pattern, sizeof(pattern), "Prev->Size \\):0x%016llx  MemTag:0x%016llx%s\tsize:",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ta) + ta->Size),
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(tc)), kovra_test::kNextLogLine);
    // Makes c point back past b, so the end of its supposed predecessor no longer meets its own
    // tag.
    EXPECT_EXIT((tc->Prev = ta, HeapErrorCheck(&heap)), ::testing::ExitedWithCode(255), pattern);
    FreeMemory(c, 0);
    FreeMemory(b, 0);
    FreeMemory(a, 0);
}

}  // namespace
