#include "Main/Memory.h"

#include "Main/Char/Char.h"
#include "Main/Heap.h"
#include "Kovra.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace Kovra {

namespace {

constexpr size_t kSmallBlockLimit = 65536;
constexpr int kSmallGrowth = 4 * 1024 * 1024;
constexpr int kLargeGrowth = 32 * 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// Per-thread caches of freed small blocks.
//
// A freed small-heap block of the default alignment whose room (user address to end guard) is at
// most kCacheRoomLimit stays used in its heap, marked held, in a bin of its thread's cache; the
// thread's next allocation that the bin serves takes it back without the allocator lock and
// stamps it as the heap stamps a new block (name, line, ID, time, user size). A full bin gives
// half its blocks back to the heap under the allocator lock; a thread's end gives back all.
// The count and the total stay exact: each thread keeps its own figures, which the getters add
// up. The dump leaves held blocks out, and every call treats them as freed.
//
// Bins by room: 16-byte steps up to 1,024 bytes, then 128-byte steps up to 4,096; a block goes to
// the bin whose bound is the last at or below its room, beside which its room is kept. A request
// looks in the bin of its rounded size the same way and takes its newest block when that block's
// room holds it (in a 16-byte bin every block does), else, among the coarse bins, the newest of
// the next bin, whose every block holds it: a freed block so serves the next request of its own
// size, also between two coarse bounds.
constexpr int kFineBins = 64;
constexpr int kBins = kFineBins + 24;
constexpr uint32_t kCacheRequestLimit = 4096;
constexpr uint64_t kCacheRoomLimit = kCacheRequestLimit + 256;
constexpr int kBinCapacity = 32;
constexpr int kChunkCopies = 64;  // chunk ranges a thread keeps to check the blocks it frees
constexpr uint16_t kIdBatch = 64;
// Where the user data of a block with the default alignment begins, from its tag.
constexpr uintptr_t kDefaultOffset = (sizeof(HEAP_MEMORY_TAG) + 4 + 15) & ~uintptr_t(15);

inline int RoomBin(uint64_t room) {
    if (room < 1024) [[likely]]
        return static_cast<int>(room >> 4) - 1;
    if (room < 1152) return kFineBins - 1;
    int bin = kFineBins + static_cast<int>((room - 1152) >> 7);
    return bin < kBins ? bin : kBins - 1;
}

struct ThreadCache {
    // Set by the thread around every change to a held block's tag; the dump's request that it
    // keep out of its blocks' tags while the dump copies the lines (see CacheEnter).
    std::atomic<uint32_t> busy{0};
    std::atomic<uint32_t> stop{0};
    int state = 0;                  // 0: not yet registered; 1: registered; 2: its thread has ended
    uint32_t generation = 0;        // the heaps' generation that the bins belong to
    // The thread's share of the count, the total and the allocations since the start; only the
    // thread writes them.
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> allocations{0};
    uint16_t idNext = 0;
    uint16_t idLeft = 0;
    uint32_t chunkVersion = ~0u;  // the small heap's chunk version of the copied ranges
    int chunkCount = 0;
    HEAP_CHUNK_RANGE lastRange = {};  // the range that held the last block freed here
    HEAP_CHUNK_RANGE chunks[kChunkCopies] = {};
    const char* lastFile = nullptr;  // the source file whose tag name is in lastName
    char lastName[kHeapNameLength + 1] = {};
    uint8_t binCount[kBins] = {};
    HEAP_MEMORY_TAG* bins[kBins][kBinCapacity] = {};
    uint16_t rooms[kBins][kBinCapacity] = {};
    ThreadCache* prev = nullptr;
    ThreadCache* next = nullptr;
};

// Plain data with constant initialisation: no guard on the allocation path.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache t_cache;

// How a thread and the dump keep out of each other around the tags of the thread's held blocks.
// With a process-wide fence the thread marks itself busy and reads the dump's stop flag with
// plain stores and loads; the dump sets every stop flag, fences every thread and waits until
// none is busy, so that one of the two always sees the other. Without one (or under the race
// detector, which does not know it) both take the busy flag with an exchange. A thread that
// finds a dump at work takes the allocator lock instead, and with it waits for the dump.
enum class CacheMode { Unknown, Fenced, Exchanged };
std::atomic<CacheMode> g_cacheMode{CacheMode::Unknown};

void DecideCacheMode() {
#if defined(__SANITIZE_THREAD__)
    CacheMode mode = CacheMode::Exchanged;
#else
    CacheMode mode = win::FlushProcessWriteBuffers() ? CacheMode::Fenced : CacheMode::Exchanged;
#endif
    g_cacheMode.store(mode, std::memory_order_relaxed);
}

inline bool CacheEnter(ThreadCache& c) {
    if (g_cacheMode.load(std::memory_order_relaxed) == CacheMode::Fenced) {
        c.busy.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (c.stop.load(std::memory_order_acquire) == 0) return true;
        c.busy.store(0, std::memory_order_release);
        return false;
    }
    return c.busy.exchange(1, std::memory_order_acquire) == 0;
}
inline void CacheLeave(ThreadCache& c) { c.busy.store(0, std::memory_order_release); }

inline void AddTo(std::atomic<int64_t>& figure, int64_t value) {
    figure.store(figure.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
}

// The allocator lock serialises every call on the two heaps, which therefore run without taking
// their own locks. The figures of ended threads and the registry of caches live under a lock of
// their own, which the getters take.
struct AllocatorState {
    LOCK_RECORD lock;
    bool heapsExist = false;
    HEAP_STATE small;
    HEAP_STATE large;
    // Changes when the heaps are released: caches of an older generation are emptied unread.
    std::atomic<uint32_t> generation{1};
    std::mutex registryLock;
    ThreadCache* firstCache = nullptr;
    std::atomic<int64_t> retiredCount{0};
    std::atomic<int64_t> retiredTotal{0};
    std::atomic<int64_t> retiredAllocations{0};

    AllocatorState() { LockRecord_Init(&lock); }
};

// Made by the first allocator call of the process and never destroyed.
std::atomic<AllocatorState*> g_state{nullptr};
[[gnu::noinline]] AllocatorState& MakeState() {
    static AllocatorState* state = new AllocatorState();
    g_state.store(state, std::memory_order_release);
    return *state;
}
[[gnu::always_inline]] inline AllocatorState& State() {
    AllocatorState* state = g_state.load(std::memory_order_acquire);
    return state ? *state : MakeState();
}

struct Figures {
    int64_t count = 0, total = 0, allocations = 0;
};

Figures SumFigures() {
    AllocatorState& s = State();
    std::lock_guard guard(s.registryLock);
    Figures f{s.retiredCount.load(std::memory_order_relaxed), s.retiredTotal.load(std::memory_order_relaxed),
              s.retiredAllocations.load(std::memory_order_relaxed)};
    for (ThreadCache* c = s.firstCache; c; c = c->next) {
        f.count += c->count.load(std::memory_order_relaxed);
        f.total += c->total.load(std::memory_order_relaxed);
        f.allocations += c->allocations.load(std::memory_order_relaxed);
    }
    return f;
}

// Adds to the calling thread's figures (those of the ended threads once its cache is gone).
void Account(int blocks, int64_t bytes) {
    ThreadCache& c = t_cache;
    if (c.state == 1) {
        AddTo(c.count, blocks);
        AddTo(c.total, bytes);
        if (blocks > 0) AddTo(c.allocations, blocks);
        return;
    }
    AllocatorState& s = State();
    s.retiredCount.fetch_add(blocks, std::memory_order_relaxed);
    s.retiredTotal.fetch_add(bytes, std::memory_order_relaxed);
    if (blocks > 0) s.retiredAllocations.fetch_add(blocks, std::memory_order_relaxed);
}

// The total line, formatted by the engine's formatter like the block lines.
void WriteTotalLine() {
    Figures f = SumFigures();
    uint32_t total = static_cast<uint32_t>(f.total);
    char16_t line[128];
    Char_Format_Print(TEXTCODE_UTF16LE, 1, TEXTCODE_WIN1252, TEXTCODE_UTF16LE, line, 128,
                      u"\tTotal size:%d(%.3fkb)  Alloc num:%d\n", static_cast<int>(total),
                      static_cast<double>(static_cast<float>(total) * (1.0f / 1024.0f)), static_cast<int>(f.count));
    Heap_Log_Write(line);
}

// The heap whose live chunk holds a block, or null when neither does (the heap's calls then
// report the wrong address); the allocator lock is held.
HEAP_STATE* HeapOf(AllocatorState& s, const void* block) {
    if (!s.heapsExist) return nullptr;
    if (Heap_Chunk_Find(&s.small, block)) return &s.small;
    return Heap_Chunk_Find(&s.large, block) ? &s.large : nullptr;
}

// Gives held blocks back to the small heap; the allocator lock is held and the blocks are out of
// every bin.
void ReleaseHeld(AllocatorState& s, HEAP_MEMORY_TAG* const* tags, int count) {
    for (int i = 0; i < count; ++i) Heap_Block_ReleaseHeld(&s.small, tags[i]);
}

// Empties a cache whose heaps are gone, without reading the blocks; its thread only.
void Cache_Reset(ThreadCache& c, uint32_t generation) {
    memset(c.binCount, 0, sizeof(c.binCount));
    c.generation = generation;
    c.chunkVersion = ~0u;
    c.chunkCount = 0;
    c.lastRange = {};
    c.idLeft = 0;
}

// Gives every held block of the calling thread back; the allocator lock is held.
void Cache_Flush(AllocatorState& s, ThreadCache& c) {
    if (c.generation != s.generation.load(std::memory_order_relaxed)) return;
    for (int bin = 0; bin < kBins; ++bin) {
        int n = c.binCount[bin];
        c.binCount[bin] = 0;
        ReleaseHeld(s, c.bins[bin], n);
    }
}

// Runs when a thread that used the allocator ends: its blocks and figures go to the process.
struct CacheEnd {
    ~CacheEnd() {
        ThreadCache& c = t_cache;
        AllocatorState& s = State();
        KOVRA_LOCK(&s.lock);
        if (s.heapsExist) Cache_Flush(s, c);
        std::lock_guard guard(s.registryLock);
        if (c.prev)
            c.prev->next = c.next;
        else
            s.firstCache = c.next;
        if (c.next) c.next->prev = c.prev;
        s.retiredCount.fetch_add(c.count.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s.retiredTotal.fetch_add(c.total.load(std::memory_order_relaxed), std::memory_order_relaxed);
        s.retiredAllocations.fetch_add(c.allocations.load(std::memory_order_relaxed), std::memory_order_relaxed);
        c.count.store(0, std::memory_order_relaxed);
        c.total.store(0, std::memory_order_relaxed);
        c.allocations.store(0, std::memory_order_relaxed);
        c.state = 2;
        KOVRA_UNLOCK(&s.lock);
    }
};

ThreadCache* Cache_Register();

// The calling thread's cache, registered at its first use; null once the thread is ending.
[[gnu::always_inline]] inline ThreadCache* Cache() {
    ThreadCache& c = t_cache;
    if (c.state == 1) [[likely]]
        return &c;
    return c.state == 2 ? nullptr : Cache_Register();
}

[[gnu::noinline]] ThreadCache* Cache_Register() {
    ThreadCache& c = t_cache;
    thread_local CacheEnd end;  // its destructor runs when the thread ends
    (void)end;
    AllocatorState& s = State();
    if (g_cacheMode.load(std::memory_order_relaxed) == CacheMode::Unknown) DecideCacheMode();
    std::lock_guard guard(s.registryLock);
    c.generation = s.generation.load(std::memory_order_relaxed);
    c.next = s.firstCache;
    if (s.firstCache) s.firstCache->prev = &c;
    s.firstCache = &c;
    c.state = 1;
    return &c;
}

// Refreshes what the thread keeps under the allocator lock: the small heap's chunk ranges.
void Cache_Refresh(AllocatorState& s, ThreadCache& c) {
    uint32_t generation = s.generation.load(std::memory_order_relaxed);
    if (c.generation != generation) Cache_Reset(c, generation);
    if (!s.heapsExist) return;
    uint32_t version = Heap_ChunkVersion_Get(&s.small);
    if (c.chunkVersion != version) {
        int n = s.small.ChunkCount < kChunkCopies ? s.small.ChunkCount : kChunkCopies;
        if (n > 0) memcpy(c.chunks, s.small.ChunkTable, n * sizeof(HEAP_CHUNK_RANGE));
        c.chunkCount = n;
        c.lastRange = n > 0 ? c.chunks[0] : HEAP_CHUNK_RANGE{};
        c.chunkVersion = version;
    }
}

// The small-heap tag of a block that the thread may keep, or null when the block is not one (not
// in a chunk the thread knows, not live, broken guards, aligned beyond the default, a line above
// 65,535): the caller then frees it under the lock, where every fault is reported.
HEAP_MEMORY_TAG* Cache_Keepable(AllocatorState& s, ThreadCache& c, void* block) {
    if (c.generation != s.generation.load(std::memory_order_relaxed) ||
        c.chunkVersion != Heap_ChunkVersion_Get(&s.small))
        return nullptr;
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    if (at - c.lastRange.begin >= c.lastRange.end - c.lastRange.begin) [[unlikely]] {
        int found = -1;
        for (int i = 0; found < 0 && i < c.chunkCount; ++i)
            if (at - c.chunks[i].begin < c.chunks[i].end - c.chunks[i].begin) found = i;
        if (found < 0) return nullptr;
        c.lastRange = c.chunks[found];
    }
    // Only blocks with the default place of the user data are kept.
    return Heap_Tag_FindLiveAtOffset(&s.small, c.lastRange, block, kDefaultOffset);
}

// An allocation from the heaps under the allocator lock (and the calling thread's first call).
[[gnu::noinline]] void* AllocateLocked(size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    AllocatorState& s = State();
    ThreadCache* c = Cache();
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
    Account(1, Heap_Tag_FromUser(block)->UserSize);
    if (c) Cache_Refresh(s, *c);
    KOVRA_UNLOCK(&s.lock);
    return block;
}

// A free into the heaps under the allocator lock.
[[gnu::noinline]] int FreeLocked(void* block) {
    AllocatorState& s = State();
    ThreadCache* c = Cache();
    KOVRA_LOCK(&s.lock);
    Account(-1, -static_cast<int64_t>(FreeMemoryOwned(HeapOf(s, block), block)));
    if (c) Cache_Refresh(s, *c);
    KOVRA_UNLOCK(&s.lock);
    return 0;
}

// The paths that the thread's cache serves. They are kept free of calls except in tail position
// (every other case goes to a function of its own), so that a call they serve saves and restores
// few registers. The allocator state exists once the thread's cache is registered.
AllocatorState& RegisteredState() { return *g_state.load(std::memory_order_relaxed); }

void* AllocateNamed(size_t size, size_t alignment, const char* sourceFile, int sourceLine);
void* AllocateWithIds(size_t size, size_t alignment, const char* sourceFile, int sourceLine);

// An allocation from the thread's cache when its bin holds a block for the request, else from
// the heaps.
[[gnu::always_inline]] inline void* Allocate(size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    ThreadCache& c = t_cache;
    if (c.state != 1 || size - 1 >= kCacheRequestLimit || alignment > 16) [[unlikely]]
        return AllocateLocked(size, alignment, sourceFile, sourceLine);
    AllocatorState& s = RegisteredState();
    if (c.generation != s.generation.load(std::memory_order_relaxed) || static_cast<unsigned>(sourceLine) >= 65536u)
        [[unlikely]]
        return AllocateLocked(size, alignment, sourceFile, sourceLine);
    uint32_t rounded = static_cast<uint32_t>((size + 15) & ~size_t(15));
    int bin = RoomBin(rounded);
    int n = c.binCount[bin];
    if (n == 0 || c.rooms[bin][n - 1] < rounded) {
        if (rounded <= 1024 || bin + 1 == kBins || (n = c.binCount[++bin]) == 0)
            return AllocateLocked(size, alignment, sourceFile, sourceLine);
    }
    // (A held block of this generation means that the heaps exist.)
    if (c.idLeft == 0) [[unlikely]]
        return AllocateWithIds(size, alignment, sourceFile, sourceLine);
    if (sourceFile != c.lastFile || !c.lastName[0]) [[unlikely]]
        return AllocateNamed(size, alignment, sourceFile, sourceLine);
    if (!CacheEnter(c)) [[unlikely]]
        return AllocateLocked(size, alignment, sourceFile, sourceLine);
    HEAP_MEMORY_TAG* tag = c.bins[bin][n - 1];
    c.binCount[bin] = static_cast<uint8_t>(n - 1);
    Heap_Tag_StampReused(tag, c.lastName, sourceLine, c.idNext++, Heap_Time_Get(&s.small), static_cast<uint32_t>(size));
    tag->Reserved = 0;
    CacheLeave(c);
    c.idLeft--;
    AddTo(c.count, 1);
    AddTo(c.total, static_cast<int64_t>(size));
    AddTo(c.allocations, 1);
    return reinterpret_cast<uint8_t*>(tag) + kDefaultOffset;
}

// The name that the tags of the thread's reused blocks get changes with the caller's file.
[[gnu::noinline]] void* AllocateNamed(size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    ThreadCache& c = t_cache;
    Heap_Name_Make(c.lastName, sourceFile ? sourceFile : "NoName");
    c.lastFile = sourceFile;
    return Allocate(size, alignment, sourceFile, sourceLine);
}

// The thread takes a new batch of tag IDs off the small heap's counter.
[[gnu::noinline]] void* AllocateWithIds(size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    ThreadCache& c = t_cache;
    c.idNext = Heap_Ids_Reserve(&RegisteredState().small, kIdBatch);
    c.idLeft = kIdBatch;
    return Allocate(size, alignment, sourceFile, sourceLine);
}

// A free into a full bin: half the bin, the oldest blocks, goes back to the heap under one lock,
// then the block is freed again.
[[gnu::noinline]] int FreeIntoFullBin(AllocatorState& s, ThreadCache& c, int bin, void* block) {
    constexpr int kHalf = kBinCapacity / 2;
    HEAP_MEMORY_TAG* back[kHalf];
    memcpy(back, c.bins[bin], sizeof(back));
    memmove(c.bins[bin], c.bins[bin] + kHalf, (kBinCapacity - kHalf) * sizeof(HEAP_MEMORY_TAG*));
    memmove(c.rooms[bin], c.rooms[bin] + kHalf, (kBinCapacity - kHalf) * sizeof(uint16_t));
    c.binCount[bin] = kBinCapacity - kHalf;
    KOVRA_LOCK(&s.lock);
    ReleaseHeld(s, back, kHalf);
    Cache_Refresh(s, c);
    KOVRA_UNLOCK(&s.lock);
    return Memory_Block_Free(block);
}

// A free into the thread's cache when it may keep the block, else into the heap.
[[gnu::always_inline]] inline int Free(void* block) {
    ThreadCache& c = t_cache;
    if (c.state != 1 || !block) [[unlikely]]
        return block ? FreeLocked(block) : 0;
    AllocatorState& s = RegisteredState();
    HEAP_MEMORY_TAG* tag = Cache_Keepable(s, c, block);
    if (!tag) [[unlikely]]
        return FreeLocked(block);
    uint64_t room = reinterpret_cast<uintptr_t>(tag) + tag->Size - kHeapGuardSize - reinterpret_cast<uintptr_t>(block);
    if (room > kCacheRoomLimit) return FreeLocked(block);
    int bin = RoomBin(room);
    if (c.binCount[bin] == kBinCapacity) [[unlikely]]
        return FreeIntoFullBin(s, c, bin, block);
    if (!CacheEnter(c)) [[unlikely]]
        return FreeLocked(block);
    uint32_t userSize = tag->UserSize;
    tag->Reserved = HEAP_TAG_HELD;
    CacheLeave(c);
    c.rooms[bin][c.binCount[bin]] = static_cast<uint16_t>(room);
    c.bins[bin][c.binCount[bin]++] = tag;
    AddTo(c.count, -1);
    AddTo(c.total, -static_cast<int64_t>(userSize));
    return 0;
}
}  // namespace

void* Memory_Block_Allocate(size_t size, const char* sourceFile, int sourceLine) {
    return Allocate(size, 0, sourceFile, sourceLine);
}

void* Memory_Block_AllocateAligned(size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    return Allocate(size, alignment, sourceFile, sourceLine);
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
    Account(0, static_cast<int64_t>(Heap_Tag_FromUser(resized)->UserSize) - oldSize);
    KOVRA_UNLOCK(&s.lock);
    return resized;
}

int Memory_Block_Free(void* block) { return Free(block); }

int Memory_Stats_GetCount() { return static_cast<int>(SumFigures().count); }

int64_t Memory_Stats_GetAllocationCount() { return SumFigures().allocations; }

uint32_t Memory_Stats_GetTotalSize() { return static_cast<uint32_t>(SumFigures().total); }

int Memory_Stats_LogTotal() {
    WriteTotalLine();
    return 0;
}

// Set while this thread writes the dump: an allocation that fails inside it (the log may
// allocate) does not start another dump.
namespace {
thread_local bool t_writingDump = false;

// The lines of one heap's live blocks, copied while every other thread's cache stands still;
// the memory comes from the system, so that the copy is no block of its own dump.
struct DumpCopy {
    HEAP_TAG_LINE* lines = nullptr;
    size_t bytes = 0;
    int count = 0;
    ~DumpCopy() {
        if (lines) win::VirtualFree(lines, 0, win::MEM_RELEASE);
    }
    void Take(HEAP_STATE* heap) {
        int capacity = heap->UseTagNum;
        if (capacity <= 0) return;
        bytes = static_cast<size_t>(capacity) * sizeof(HEAP_TAG_LINE);
        lines = static_cast<HEAP_TAG_LINE*>(win::VirtualAlloc(nullptr, bytes, win::MEM_COMMIT, win::PAGE_READWRITE));
        if (lines) count = Heap_Tags_CopyUsed(heap, lines, capacity);
    }
    void Print() const {
        for (int i = 0; i < count; ++i) Heap_TagLine_Print(&lines[i]);
    }
};
}  // namespace

void Memory_Heap_DumpAll() {
    if (t_writingDump) return;
    t_writingDump = true;
    AllocatorState& s = State();
    KOVRA_LOCK(&s.lock);
    DumpCopy small, large;
    if (s.heapsExist) {
        // Other threads change the tags of the blocks they keep only under their cache's lock;
        // the lines are copied under all of them and written after, since writing to the log may
        // wait for a thread that is waiting for its own cache.
        std::lock_guard guard(s.registryLock);
        ThreadCache* self = &t_cache;
        bool fenced = g_cacheMode.load(std::memory_order_relaxed) == CacheMode::Fenced;
        for (ThreadCache* c = s.firstCache; c; c = c->next) {
            if (c == self) continue;
            if (fenced)
                c->stop.store(1, std::memory_order_relaxed);
            else
                while (c->busy.exchange(1, std::memory_order_acquire) != 0) win::Sleep(0);
        }
        if (fenced) {
            win::FlushProcessWriteBuffers();
            for (ThreadCache* c = s.firstCache; c; c = c->next)
                while (c != self && c->busy.load(std::memory_order_acquire) != 0) win::Sleep(0);
        }
        small.Take(&s.small);
        large.Take(&s.large);
        for (ThreadCache* c = s.firstCache; c; c = c->next) {
            if (c == self) continue;
            if (fenced)
                c->stop.store(0, std::memory_order_release);
            else
                c->busy.store(0, std::memory_order_release);
        }
    }
    Heap_Log_Write(u"\n");
    Heap_Log_Write(u"Alloc memory dump\n");
    small.Print();
    large.Print();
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
        // Blocks that threads keep are gone with the heaps: their caches empty themselves unread.
        s.generation.fetch_add(1, std::memory_order_relaxed);
        Heap_Terminate(&s.small);
        Heap_Terminate(&s.large);
        // The blocks are gone with their heaps: the figures start again from zero.
        std::lock_guard guard(s.registryLock);
        int64_t count = 0, total = 0;
        for (ThreadCache* c = s.firstCache; c; c = c->next) {
            count += c->count.load(std::memory_order_relaxed);
            total += c->total.load(std::memory_order_relaxed);
        }
        s.retiredCount.store(-count, std::memory_order_relaxed);
        s.retiredTotal.store(-total, std::memory_order_relaxed);
    }
    KOVRA_UNLOCK(&s.lock);
    return 0;
}

}  // namespace Kovra
