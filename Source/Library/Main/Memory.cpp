#include "Main/Memory.h"

#include "Main/Char/Char.h"
#include "Main/Heap.h"
#include "Kovra.h"

#include <atomic>
#include <cstring>

namespace Kovra {

namespace {

constexpr size_t kSmallBlockLimit = 65536;
constexpr int kSmallGrowth = 4 * 1024 * 1024;
constexpr int kLargeGrowth = 32 * 1024 * 1024;

// The allocator lock serialises every call on the two heaps, which therefore run without taking
// their own locks. The count and the total change only under the allocator lock; they are atomic
// so that the getters may read them without it.
struct AllocatorState {
    LOCK_RECORD lock;
    bool heapsExist = false;
    HEAP_STATE small;
    HEAP_STATE large;
    std::atomic<uint32_t> totalSize{0};
    std::atomic<int> count{0};
    std::atomic<int64_t> allocations{0};

    AllocatorState() { LockRecord_Init(&lock); }
};

// Made by the first allocator call of the process and never destroyed.
AllocatorState& State() {
    static AllocatorState* state = new AllocatorState();
    return *state;
}

// The total line, formatted by the engine's formatter like the block lines.
void WriteTotalLine() {
    AllocatorState& s = State();
    uint32_t total = s.totalSize.load(std::memory_order_relaxed);
    char16_t line[128];
    Char_Format_Print(TEXTCODE_UTF16LE, 1, TEXTCODE_WIN1252, TEXTCODE_UTF16LE, line, 128,
                      u"\tTotal size:%d(%.3fkb)  Alloc num:%d\n", static_cast<int>(total),
                      static_cast<double>(static_cast<float>(total) * (1.0f / 1024.0f)),
                      s.count.load(std::memory_order_relaxed));
    Heap_Log_Write(line);
}

// The heap whose live chunk holds a block, or null when neither does (the heap's calls then
// report the wrong address); the allocator lock is held.
HEAP_STATE* HeapOf(AllocatorState& s, const void* block) {
    if (!s.heapsExist) return nullptr;
    if (Heap_Chunk_Find(&s.small, block)) return &s.small;
    return Heap_Chunk_Find(&s.large, block) ? &s.large : nullptr;
}

// Adds to the count and the total (the allocator lock is held).
void Account(AllocatorState& s, int blocks, uint32_t bytes) {
    s.count.store(s.count.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
    if (blocks > 0) s.allocations.store(s.allocations.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
    s.totalSize.store(s.totalSize.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

}  // namespace

void* Memory_Block_Allocate(size_t size, const char* sourceFile, int sourceLine) {
    return Memory_Block_AllocateAligned(size, 0, sourceFile, sourceLine);
}

void* Memory_Block_AllocateAligned(size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    if (!s.heapsExist) Memory_Heaps_Create();
    HEAP_STATE* heap = size <= kSmallBlockLimit ? &s.small : &s.large;
    void* block = Heap_Block_AllocateOwned(heap, size, alignment, sourceFile, sourceLine);
    if (!block) {
        Memory_Heap_DumpAll();
        Memory_Heaps_Check();
        KOVRA_UNLOCK(&s.lock);
        return nullptr;
    }
    Account(s, 1, Heap_Tag_FromUser(block)->UserSize);
    KOVRA_UNLOCK(&s.lock);
    return block;
}

void* Memory_Block_AllocateZeroed(size_t size, const char* sourceFile, int sourceLine) {
    void* block = Memory_Block_AllocateAligned(size, 0, sourceFile, sourceLine);
    if (block) memset(block, 0, size);
    return block;
}

void* Memory_Block_Reallocate(void* block, size_t newSize, const char* sourceFile, int sourceLine) {
    return Memory_Block_ReallocateAligned(block, newSize, 0, sourceFile, sourceLine);
}

void* Memory_Block_ReallocateAligned(void* block, size_t newSize, size_t alignment, const char* sourceFile,
                                     int sourceLine) {
    // A null block is a plain allocation, with the alignment asked for.
    if (!block) return Memory_Block_AllocateAligned(newSize, alignment, sourceFile, sourceLine);
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    HEAP_STATE* heap = HeapOf(s, block);
    uint32_t oldSize = static_cast<uint32_t>(GetAllocSizeOwned(heap, block));
    void* resized = ReallocMemoryOwned(heap, block, newSize, alignment, sourceFile, sourceLine);
    if (!resized) {
        Memory_Heap_DumpAll();
        KOVRA_UNLOCK(&s.lock);
        return nullptr;
    }
    Account(s, 0, Heap_Tag_FromUser(resized)->UserSize - oldSize);
    KOVRA_UNLOCK(&s.lock);
    return resized;
}

int Memory_Block_Free(void* block) {
    if (!block) return 0;
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    Account(s, -1, 0u - FreeMemoryOwned(HeapOf(s, block), block));
    KOVRA_UNLOCK(&s.lock);
    return 0;
}

int Memory_Stats_GetCount() { return State().count.load(std::memory_order_relaxed); }

int64_t Memory_Stats_GetAllocationCount() { return State().allocations.load(std::memory_order_relaxed); }

uint32_t Memory_Stats_GetTotalSize() { return State().totalSize.load(std::memory_order_relaxed); }

int Memory_Stats_LogTotal() {
    WriteTotalLine();
    return 0;
}

// Set while this thread writes the dump: an allocation that fails inside it (the log may
// allocate) does not start another dump.
namespace {
thread_local bool t_writingDump = false;
}

void Memory_Heap_DumpAll() {
    if (t_writingDump) return;
    t_writingDump = true;
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    Heap_Log_Write(u"\n");
    Heap_Log_Write(u"Alloc memory dump\n");
    if (s.heapsExist) {
        Heap_Tags_DumpUsed(&s.small);
        Heap_Tags_DumpUsed(&s.large);
    }
    WriteTotalLine();
    Heap_Log_Write(u"\n");
    KOVRA_UNLOCK(&s.lock);
    t_writingDump = false;
}

int Memory_Heaps_Check() {
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    if (s.heapsExist) {
        HeapErrorCheck(&s.small);
        HeapErrorCheck(&s.large);
    }
    KOVRA_UNLOCK(&s.lock);
    return 0;
}

int Memory_Heaps_Create() {
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    if (!s.heapsExist) {
        s.heapsExist = true;
        Heap_Initialize(&s.small, HEAP_ALGORITHM_TLSF, 16, 1, kSmallGrowth, nullptr, Heap_System_Allocate,
                        Heap_System_Address, Heap_System_Size, Heap_System_Free, nullptr, 0);
        Heap_Initialize(&s.large, HEAP_ALGORITHM_TLSF, 16, 1, kLargeGrowth, nullptr, Heap_System_Allocate,
                        Heap_System_Address, Heap_System_Size, Heap_System_Free, nullptr, 0);
        // With no block alive, an allocation would otherwise map a whole chunk and its free
        // unmap it again.
        s.small.KeepEmptyChunk = 1;
        s.large.KeepEmptyChunk = 1;
    }
    KOVRA_UNLOCK(&s.lock);
    return 0;
}

int Memory_Heaps_Tick() {
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    if (s.heapsExist) {
        uint16_t seconds = static_cast<uint16_t>(GetMillisecondCount() / 1000);
        Heap_SetTime(&s.small, seconds);
        Heap_SetTime(&s.large, seconds);
    }
    KOVRA_UNLOCK(&s.lock);
    return 0;
}

int Memory_Heaps_Release() {
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    if (s.heapsExist) {
        s.heapsExist = false;
        Heap_Terminate(&s.small);
        Heap_Terminate(&s.large);
        // The blocks are gone with their heaps.
        s.totalSize.store(0, std::memory_order_relaxed);
        s.count.store(0, std::memory_order_relaxed);
    }
    KOVRA_UNLOCK(&s.lock);
    return 0;
}

}  // namespace Kovra
