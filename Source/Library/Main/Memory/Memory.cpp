#include "Main/Memory/Memory.h"

#include "Main/Char/Char.h"
#include "Main/Memory/Heap.h"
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
// most kCacheRoomLimit, and whose neighbours in its chunk are both live blocks, stays used in its
// heap, marked held, in a bin of its thread's cache; the thread's next allocation that the bin
// serves takes it back without the allocator lock and stamps it as the heap stamps a new block
// (name, line, ID, time, user size). A block beside a free or held one is freed into the heap,
// where it merges; and when the heap frees, splits or grows a block beside a held one, it takes
// that one back from its thread (ReclaimHeld) and merges it. So the heap's tags stay those it
// would have without the caches. A full bin gives half its blocks back to the heap under the
// allocator lock; a thread's end gives back all. The count and the total stay exact: each thread
// keeps its own figures, which the getters add up. The dump leaves held blocks out, and every
// call treats them as freed.
//
// Bins by room: 16-byte steps up to 1,024 bytes, then 128-byte steps up to 4,096; a block goes to
// the bin whose bound is the last at or below its room, beside which its room is kept. A block
// serves a request of a rounded size from that size up to 128 bytes less than its room: the heap,
// carving such a free block for the request, would leave no rest to split off either, so that the
// block is the one the heap would make of it. A request takes the newest block of the lowest
// non-empty 16-byte bin in that range, or among the coarse bins the newest of its own bin or of
// the next one when that block serves it: a freed block so serves the next request of its own
// size, also between two coarse bounds.
constexpr int kFineBins = 64;
constexpr int kExactBins = kFineBins - 1;  // bins of one room each: 16 to 1,008 bytes
constexpr uint32_t kServeSlack = 128;      // the most room beyond a request that a block may have
constexpr int kBins = kFineBins + 24;
constexpr uint32_t kCacheRequestLimit = 4096;
constexpr uint64_t kCacheRoomLimit = kCacheRequestLimit + 256;
constexpr int kBinCapacity = 32;
constexpr int kChunkCopies = 64;  // chunk ranges a thread keeps to check the blocks it frees
constexpr uint16_t kIdBatch = 64;
constexpr uint32_t kHolders = 4096;  // threads with a cache at one time; later ones go without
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
    // What every call reads comes first, in as few cache lines as may be.
    // Taken by the thread around every change to its bins and to its held blocks' tags, by the
    // heap taking a held block back (ReclaimHeld) and by the dump while it copies the lines. Only
    // the thread itself takes it without the allocator lock, and never waits for that lock while
    // holding it.
    std::atomic<uint32_t> lock{0};
    int state = 0;  // 0: not yet registered; 1: registered; 2: its thread has ended or has no cache
    uint32_t holder = 0;            // its number in the held blocks' tags, from 1
    uint32_t generation = 0;        // the heaps' generation that the bins belong to
    uint16_t idNext = 0;
    uint16_t idLeft = 0;
    uint32_t chunkVersion = ~0u;  // the small heap's chunk version of the copied ranges
    const char* lastFile = nullptr;  // the source file whose tag name is in lastName
    char lastName[kHeapNameLength + 1] = {};
    // The thread's share of the count, the total and the allocations since the start; only the
    // thread writes them.
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> allocations{0};
    uint64_t exactBits = 0;  // bit b: bin b (one of the exact bins) holds a block
    HEAP_CHUNK_RANGE lastRange = {};  // the range that held the last block freed here
    uint8_t binCount[kBins] = {};
    HEAP_MEMORY_TAG* bins[kBins][kBinCapacity] = {};
    uint16_t rooms[kBins][kBinCapacity] = {};
    int chunkCount = 0;
    HEAP_CHUNK_RANGE chunks[kChunkCopies] = {};
    bool listed = false;  // in the registry
    ThreadCache* prev = nullptr;
    ThreadCache* next = nullptr;
};

// Plain data with constant initialisation: no guard on the allocation path.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache t_cache;

// The thread takes its own lock with one exchange, which is also the full fence between marking a
// block held and reading its neighbours; when it is taken, the thread's call goes the slow way.
inline bool CacheTryLock(ThreadCache& c) { return c.lock.exchange(1, std::memory_order_seq_cst) == 0; }
inline void CacheUnlock(ThreadCache& c) { c.lock.store(0, std::memory_order_release); }
void CacheLockWait(ThreadCache& c) {
    for (int spins = 0; !CacheTryLock(c); ++spins) {
        if (spins < 64)
            __builtin_ia32_pause();
        else
            win::Sleep(0);
    }
}

// A bin's count is read by its thread before it takes its lock, to go straight to the heap when
// the bin is empty; the heap taking a block back lowers it under the lock.
inline int BinCount(const ThreadCache& c, int bin) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(c.binCount[bin])).load(std::memory_order_relaxed);
}
inline uint64_t ExactBits(const ThreadCache& c) {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(c.exactBits)).load(std::memory_order_relaxed);
}
inline void SetBinCount(ThreadCache& c, int bin, int n) {
    std::atomic_ref<uint8_t>(c.binCount[bin]).store(static_cast<uint8_t>(n), std::memory_order_relaxed);
    if (bin < kExactBins) {
        uint64_t bits = n ? c.exactBits | (uint64_t(1) << bin) : c.exactBits & ~(uint64_t(1) << bin);
        std::atomic_ref<uint64_t>(c.exactBits).store(bits, std::memory_order_relaxed);
    }
}
inline bool Serves(uint32_t room, uint32_t rounded) { return room >= rounded && room - rounded <= kServeSlack; }
// The exact bins from a request's own up to kServeSlack bytes beyond it that hold a block.
inline uint64_t ServingBins(uint64_t exactBits, int bin) {
    return (exactBits >> bin) & ((uint64_t(1) << (kServeSlack / 16 + 1)) - 1);
}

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
    // The caches by holder number, for the heap taking a held block back; written under the
    // registry lock, read under the allocator lock (a cache leaves only under both).
    std::atomic<ThreadCache*> holders[kHolders + 1] = {};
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
    // None is held any more before the first is freed, so that none is looked for in a bin.
    for (int i = 0; i < count; ++i) {
        Heap_Tag_SetHeld(tags[i], 0);
    }
    for (int i = 0; i < count; ++i) Heap_Block_ReleaseHeld(&s.small, tags[i]);
}

// The room of a block that a thread may keep: from its user data to its end guard.
inline uint64_t RoomOf(const HEAP_MEMORY_TAG* tag) { return tag->Size - kHeapGuardSize - kDefaultOffset; }

// Takes a held block out of its cache's bin; the cache's lock is held. False when it is not there
// (its thread has marked it but not filed it yet).
bool Cache_Remove(ThreadCache& c, HEAP_MEMORY_TAG* tag) {
    int bin = RoomBin(RoomOf(tag));
    int n = c.binCount[bin];
    for (int i = n - 1; i >= 0; --i) {
        if (c.bins[bin][i] != tag) continue;
        memmove(c.bins[bin] + i, c.bins[bin] + i + 1, (n - 1 - i) * sizeof(HEAP_MEMORY_TAG*));
        memmove(c.rooms[bin] + i, c.rooms[bin] + i + 1, (n - 1 - i) * sizeof(uint16_t));
        SetBinCount(c, bin, n - 1);
        return true;
    }
    return false;
}

// The small heap's call for a held block beside one that it frees, splits or grows; the allocator
// lock is held, so the holder's thread is alive and at most inside one of its cache's paths. A
// block that its thread has marked but not yet filed is waited for: the thread then files it or,
// seeing the heap's change beside it, takes the mark off.
int ReclaimHeld(HEAP_STATE*, HEAP_MEMORY_TAG* tag) {
    AllocatorState& s = State();
    for (int tries = 0;; ++tries) {
        if (Heap_Tag_Reserved(tag) != HEAP_TAG_HELD) return 0;
        uint32_t holder = Heap_Tag_Holder(tag);
        ThreadCache* c = holder && holder <= kHolders ? s.holders[holder].load(std::memory_order_acquire) : nullptr;
        if (c) {
            CacheLockWait(*c);
            bool taken = Heap_Tag_Reserved(tag) == HEAP_TAG_HELD && Heap_Tag_Holder(tag) == holder && Cache_Remove(*c, tag);
            if (taken) {
                Heap_Tag_SetHeld(tag, 0);
            }
            CacheUnlock(*c);
            if (taken) return 1;
        }
        if (tries < 64)
            __builtin_ia32_pause();
        else
            win::Sleep(0);
    }
}

// Empties a cache whose heaps are gone, without reading the blocks; its thread only.
void Cache_Reset(ThreadCache& c, uint32_t generation) {
    for (int bin = 0; bin < kBins; ++bin) SetBinCount(c, bin, 0);
    std::atomic_ref<uint64_t>(c.exactBits).store(0, std::memory_order_relaxed);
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
        SetBinCount(c, bin, 0);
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
        if (c.listed) {
            if (c.prev)
                c.prev->next = c.next;
            else
                s.firstCache = c.next;
            if (c.next) c.next->prev = c.prev;
            c.listed = false;
        }
        if (c.holder) s.holders[c.holder].store(nullptr, std::memory_order_relaxed);
        c.holder = 0;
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
    std::lock_guard guard(s.registryLock);
    for (uint32_t i = 1; i <= kHolders; ++i)
        if (!s.holders[i].load(std::memory_order_relaxed)) {
            c.holder = i;
            break;
        }
    if (!c.holder) {
        c.state = 2;  // no number left: this thread's calls all go to the heaps
        return nullptr;
    }
    s.holders[c.holder].store(&c, std::memory_order_release);
    c.generation = s.generation.load(std::memory_order_relaxed);
    c.next = s.firstCache;
    if (s.firstCache) s.firstCache->prev = &c;
    s.firstCache = &c;
    c.listed = true;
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
    // The thread keeps the tag name of its last caller's file.
    const char* name = c && sourceFile && sourceFile == c->lastFile && c->lastName[0] ? c->lastName : nullptr;
    void* block = Heap_Block_AllocateOwnedNamed(heap, size, alignment, sourceFile, sourceLine, name);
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

// A free of a block that the thread has found and checked (Cache_Keepable) into the heap, under
// the allocator lock.
[[gnu::noinline]] int FreeChecked(HEAP_MEMORY_TAG* tag) {
    AllocatorState& s = *g_state.load(std::memory_order_relaxed);
    ThreadCache& c = t_cache;
    KOVRA_LOCK(&s.lock);
    Account(-1, -static_cast<int64_t>(tag->UserSize));
    Heap_Block_ReleaseOwned(&s.small, tag);
    Cache_Refresh(s, c);
    KOVRA_UNLOCK(&s.lock);
    return 0;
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
void* AllocateContended(size_t size, size_t alignment, const char* sourceFile, int sourceLine);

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
    // (A held block of this generation means that the heaps exist.)
    if (c.idLeft == 0) [[unlikely]]
        return AllocateWithIds(size, alignment, sourceFile, sourceLine);
    if (sourceFile != c.lastFile || !c.lastName[0]) [[unlikely]]
        return AllocateNamed(size, alignment, sourceFile, sourceLine);
    uint32_t rounded = static_cast<uint32_t>((size + 15) & ~size_t(15));
    int bin = RoomBin(rounded);
    int n;
    if (bin < kExactBins) [[likely]] {
        // A first look without the lock; the look that decides comes after it.
        if (!ServingBins(ExactBits(c), bin)) return AllocateLocked(size, alignment, sourceFile, sourceLine);
        if (!CacheTryLock(c)) [[unlikely]]
            return AllocateContended(size, alignment, sourceFile, sourceLine);
        uint64_t serving = ServingBins(c.exactBits, bin);
        if (!serving) {
            CacheUnlock(c);
            return AllocateLocked(size, alignment, sourceFile, sourceLine);
        }
        bin += __builtin_ctzll(serving);
        n = c.binCount[bin];
    } else {
        if (BinCount(c, bin) == 0 && (bin + 1 == kBins || BinCount(c, bin + 1) == 0))
            return AllocateLocked(size, alignment, sourceFile, sourceLine);
        if (!CacheTryLock(c)) [[unlikely]]
            return AllocateContended(size, alignment, sourceFile, sourceLine);
        n = c.binCount[bin];
        if (n == 0 || !Serves(c.rooms[bin][n - 1], rounded)) {
            if (bin + 1 == kBins || (n = c.binCount[++bin]) == 0 || !Serves(c.rooms[bin][n - 1], rounded)) {
                CacheUnlock(c);
                return AllocateLocked(size, alignment, sourceFile, sourceLine);
            }
        }
    }
    HEAP_MEMORY_TAG* tag = c.bins[bin][n - 1];
    SetBinCount(c, bin, n - 1);
    Heap_Tag_StampReused(tag, c.lastName, sourceLine, c.idNext++, Heap_Time_Get(&s.small), static_cast<uint32_t>(size));
    Heap_Tag_SetHeld(tag, 0);
    CacheUnlock(c);
    c.idLeft--;
    AddTo(c.count, 1);
    AddTo(c.total, static_cast<int64_t>(size));
    AddTo(c.allocations, 1);
    uint8_t* user = reinterpret_cast<uint8_t*>(tag) + kDefaultOffset;
    Heap_Memory_Unpoison(user, size);  // the kept block is poisoned whole
    return user;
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
    AllocatorState& s = RegisteredState();
    KOVRA_LOCK(&s.lock);
    c.idNext = Heap_Ids_Reserve(&s.small, kIdBatch);
    KOVRA_UNLOCK(&s.lock);
    c.idLeft = kIdBatch;
    return Allocate(size, alignment, sourceFile, sourceLine);
}

// The heap or the dump has the thread's cache for a moment.
[[gnu::noinline]] void* AllocateContended(size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    ThreadCache& c = t_cache;
    CacheLockWait(c);
    CacheUnlock(c);
    return Allocate(size, alignment, sourceFile, sourceLine);
}

// A free into a full bin: half the bin, the oldest blocks, goes back to the heap under one lock,
// then the block is freed again.
[[gnu::noinline]] int FreeIntoFullBin(AllocatorState& s, ThreadCache& c, int bin, void* block) {
    constexpr int kHalf = kBinCapacity / 2;
    HEAP_MEMORY_TAG* back[kHalf];
    KOVRA_LOCK(&s.lock);
    // Under the allocator lock no other thread looks into the bins.
    int n = c.binCount[bin] < kHalf ? c.binCount[bin] : kHalf;
    memcpy(back, c.bins[bin], n * sizeof(HEAP_MEMORY_TAG*));
    memmove(c.bins[bin], c.bins[bin] + n, (c.binCount[bin] - n) * sizeof(HEAP_MEMORY_TAG*));
    memmove(c.rooms[bin], c.rooms[bin] + n, (c.binCount[bin] - n) * sizeof(uint16_t));
    SetBinCount(c, bin, c.binCount[bin] - n);
    ReleaseHeld(s, back, n);
    Cache_Refresh(s, c);
    KOVRA_UNLOCK(&s.lock);
    return Memory_Block_Free(block);
}

// The heap or the dump has the thread's cache for a moment.
[[gnu::noinline]] int FreeContended(void* block) {
    ThreadCache& c = t_cache;
    CacheLockWait(c);
    CacheUnlock(c);
    return Memory_Block_Free(block);
}

// A block that the thread marked held and may not keep: the mark comes off again (the cache's
// lock is held) and the block is freed into the heap.
[[gnu::noinline]] int FreeUnkept(ThreadCache& c, HEAP_MEMORY_TAG* tag) {
    Heap_Tag_SetHeld(tag, 0);
    CacheUnlock(c);
    return FreeChecked(tag);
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
    // Freed from here on, whether the thread keeps it or the heap takes it.
    Heap_Memory_Poison(block, tag->UserSize);
    uint64_t room = RoomOf(tag);
    // A block beside a free one merges: it goes to the heap at once (a first look, without the
    // fence; the look that decides comes after it).
    if (room > kCacheRoomLimit || !Heap_Tag_NeighboursLive(tag)) return FreeChecked(tag);
    int bin = RoomBin(room);
    uint32_t userSize = tag->UserSize;
    // Marked before the lock's exchange, read after it: the heap, marking a neighbour free before
    // its own fence and looking for held marks after it, and this thread always see one another.
    Heap_Tag_SetHeld(tag, c.holder);
    if (!CacheTryLock(c)) [[unlikely]] {
        Heap_Tag_SetHeld(tag, 0);
        return FreeContended(block);
    }
    int n = c.binCount[bin];
    if (n == kBinCapacity || !Heap_Tag_NeighboursLive(tag)) [[unlikely]] {
        if (n != kBinCapacity) return FreeUnkept(c, tag);
        Heap_Tag_SetHeld(tag, 0);
        CacheUnlock(c);
        return FreeIntoFullBin(s, c, bin, block);
    }
    if (bin >= kExactBins) c.rooms[bin][n] = static_cast<uint16_t>(room);  // an exact bin's rooms are all one
    c.bins[bin][n] = tag;
    SetBinCount(c, bin, n + 1);
    CacheUnlock(c);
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
        for (ThreadCache* c = s.firstCache; c; c = c->next)
            if (c != self) CacheLockWait(*c);
        small.Take(&s.small);
        large.Take(&s.large);
        for (ThreadCache* c = s.firstCache; c; c = c->next)
            if (c != self) CacheUnlock(*c);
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
        s.large.KeepEmptyChunk = 2;
        // Blocks that threads keep lie in the small heap only.
        s.small.ReclaimHeld = ReclaimHeld;
        // The sanitizer build sees exactly what of them is a caller's.
        s.small.PoisonBlocks = 1;
        s.large.PoisonBlocks = 1;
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
