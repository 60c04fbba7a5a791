// The TLSF heap: a two-level segregated-fit allocator over chunks of system memory obtained and
// returned through four callbacks. Every block, used or free, starts with a tag recording its
// size, neighbours, class and (when used) who allocated it; 16 guard bytes of 0xAA close both the
// tag and the block. Any inconsistency found is written out and ends the process at once.
//
// In the AddressSanitizer build a heap whose owner asks for it (the engine allocator's) tells the
// sanitizer what is not its callers': all of its chunks is poisoned but the user data of used
// blocks (the bytes asked for), so that an access to tags, guards, padding, free space or a freed
// block is reported where it happens. A freed block stays poisoned until it is handed out again,
// also while an owner holds it for reuse. The heap's own code, and code that reads the tags of
// such a heap (the helpers below among it), is built without the address checks: it reads tags
// and guards as they are.
#pragma once

#include "Main/Base/Sanitizer.h"
#include "Main/Base/Thread.h"

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#if KOVRA_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace Kovra {

// Marks memory as not the callers' (poison) or as theirs (unpoison); nothing outside the
// AddressSanitizer build. A region that begins on 8 bytes is tracked to the byte at its end.
inline void Heap_Memory_Poison(const void* address, size_t size) {
#if KOVRA_ADDRESS_SANITIZER
    if (size) __asan_poison_memory_region(address, size);
#else
    (void)address;
    (void)size;
#endif
}
inline void Heap_Memory_Unpoison(const void* address, size_t size) {
#if KOVRA_ADDRESS_SANITIZER
    if (size) __asan_unpoison_memory_region(address, size);
#else
    (void)address;
    (void)size;
#endif
}

struct HEAP_STATE;
struct HEAP_CHUNK_INFO;

// What the system-memory callbacks fill in: the address and size of one piece of memory.
struct HEAP_SYSTEM_MEMORY {
    void* address;
    size_t size;
};

using HeapSystemAllocateFn = int (*)(void* user, HEAP_SYSTEM_MEMORY* record, size_t size);  // 0 or -1
using HeapSystemAddressFn = void* (*)(void* user, HEAP_SYSTEM_MEMORY* record);
using HeapSystemSizeFn = size_t (*)(void* user, HEAP_SYSTEM_MEMORY* record);
using HeapSystemFreeFn = void (*)(void* user, HEAP_SYSTEM_MEMORY* record);

constexpr int HEAP_ALGORITHM_TLSF = 1;
constexpr int HEAP_SEARCH_FORWARD = 0;

constexpr uint32_t kHeapMagic = 0x4D454D4Bu;  // the bytes "KMEM"
constexpr size_t kHeapGuardSize = 16;
constexpr uint8_t kHeapGuardByte = 0xAA;
constexpr size_t kHeapClassOverhead = 144;  // added to a request before its class is computed
constexpr size_t kHeapSplitThreshold = 144;  // a rest this large becomes a free tag of its own
constexpr size_t kHeapMinimumChunk = 224;
constexpr int kHeapNameLength = 17;

// Tag flags; bits 0-1 hold bits 16-17 of the source line.
constexpr uint8_t HEAP_TAG_LINE_HIGH = 0x03;
constexpr uint8_t HEAP_TAG_USED = 0x04;
constexpr uint8_t HEAP_TAG_HAS_NEXT = 0x08;  // a following tag exists in the same chunk
constexpr uint8_t HEAP_TAG_HAS_PREV = 0x10;  // a preceding tag exists in the same chunk

// The reserved byte of a used tag whose block its allocator holds for reuse: the caller freed
// it, the heap still counts it as used. The dump leaves such blocks out and every call treats
// them as freed. A held block never lies beside a free or another held block of its chunk: the
// heap takes it back from its holder (HEAP_STATE::ReclaimHeld) whenever a neighbour's merge, an
// in-place growth or the rest of a split would lie beside it, so that the heap's tags are those
// it would have if the block were free.
constexpr uint8_t HEAP_TAG_HELD = 1;

struct HEAP_MEMORY_TAG {
    uint32_t MagicID;  // "KMEM"
    char Name[kHeapNameLength + 1];
    uint8_t Flags;
    uint8_t Reserved;
    uint8_t FLI;
    uint8_t SLI;
    uint16_t ID;
    uint16_t Time;
    uint16_t Line;  // bits 0-15 of the source line
    uint32_t Size;  // from this tag to the next block: tag, guards, padding and user data
    // The state of the tag before this one in its chunk, kept here so that a holder deciding
    // whether it may keep this tag's block reads only this tag and the next: 1 while that tag
    // is free (written by the heap) and 1 while it is held (written by its holder).
    uint8_t PrevFree;
    uint8_t PrevHeld;
    uint8_t* UserAddress;
    uint32_t UserSize;
    uint32_t Holder;  // while held: the holder's number for its ReclaimHeld callback (else 0)
    HEAP_MEMORY_TAG* Prev;  // address chain
    HEAP_MEMORY_TAG* Next;
    HEAP_MEMORY_TAG* ListPrev;  // used list while used, free list while free
    HEAP_MEMORY_TAG* ListNext;
    HEAP_STATE* OwnerHeap;
    HEAP_CHUNK_INFO* UseHeapMem;
    uint8_t Guard[kHeapGuardSize];
};
static_assert(sizeof(HEAP_MEMORY_TAG) <= kHeapClassOverhead - kHeapGuardSize - 4,
              "a tag, its back offset and the end guard must fit in the classing overhead");

constexpr uint32_t HEAP_CHUNK_OBTAINED = 0x1;  // came from the allocate callback; returned when empty

struct HEAP_CHUNK_INFO {
    void* SystemAddress;
    size_t SystemSize;
    uint8_t* AlignedAddress;
    size_t AlignedSize;
    uint8_t* TagArea;
    size_t TagAreaSize;
    int UseMemTagCount;
    HEAP_MEMORY_TAG* FirstTag;
    HEAP_CHUNK_INFO* Prev;
    HEAP_CHUNK_INFO* Next;
    uint32_t Flags;
    HEAP_SYSTEM_MEMORY System;
};

// One live chunk in a heap's chunk table: its tag area, from `begin` up to `end`.
struct HEAP_CHUNK_RANGE {
    uintptr_t begin;
    uintptr_t end;
    HEAP_CHUNK_INFO* chunk;
};

constexpr int HEAP_SPARE_CHUNK_MAX = 2;

struct HEAP_STATE {
    int AutoGrow;
    int GrowthUnit;
    void* UserValue;
    HeapSystemAllocateFn SystemAllocate;
    HeapSystemAddressFn SystemAddress;
    HeapSystemSizeFn SystemSize;
    HeapSystemFreeFn SystemFree;
    int Algorithm;
    size_t Aligned;
    uint16_t TagID;
    uint16_t Time;
    int UseSeparateInfo;
    HEAP_CHUNK_INFO* FirstChunk;  // newest first
    int FreeTagNum;
    uint64_t TotalFreeSize;
    HEAP_MEMORY_TAG* FirstTag;  // address chain: newest chunk first, ascending within a chunk
    HEAP_MEMORY_TAG* LastTag;
    int UseTagNum;
    uint64_t TotalUseSize;
    HEAP_MEMORY_TAG* FirstUseTag;  // used list, in address-chain order
    HEAP_MEMORY_TAG* LastUseTag;
    LOCK_RECORD Lock;
    uint32_t FirstLevelBits;
    uint32_t SecondLevelBits[32];
    HEAP_MEMORY_TAG* FreeLists[32][32];
    // The live chunks sorted by address (memory of their own, from the system), so that an
    // address is known to be the heap's before anything at it is read.
    HEAP_CHUNK_RANGE* ChunkTable;
    int ChunkCount;
    int ChunkCapacity;
    int ChunkLastFound;  // the entry that the last lookup found
    // The process's list of initialised heaps, in which the calls that are given only a block
    // find its heap.
    HEAP_STATE* HeapPrev;
    HEAP_STATE* HeapNext;
    // Set by an owner after initialisation (the engine allocator): an obtained chunk that becomes
    // empty is not handed to the free callback at once but kept here, off every list and out of
    // the chunk table, and the next growth that it is large enough for takes it instead of the
    // allocate callback. A loop that allocates and frees the heap's only block then maps nothing.
    // The value is how many such chunks are kept (at most HEAP_SPARE_CHUNK_MAX); when one more
    // empties, the oldest kept goes back. Chunks larger than twice the growth unit go back at once.
    // The end returns the kept ones.
    int KeepEmptyChunk;
    HEAP_SYSTEM_MEMORY SpareChunks[HEAP_SPARE_CHUNK_MAX];  // the kept chunks, oldest first, address null after the last
    // Changes whenever a chunk joins or leaves the chunk table, so that an owner may keep a copy
    // of the table and know when it is stale (Heap_ChunkVersion_Get, read without the lock).
    uint32_t ChunkVersion;
    // Set by an owner that holds freed blocks for reuse (the engine allocator): called under the
    // heap's serialisation for a tag marked held that lies beside a block the heap frees, splits
    // or grows; the holder takes the tag out of its keeping, clears the held mark and returns 1,
    // or returns 0 when the block is no longer held (its holder took it back into use). The heap
    // then frees the tag as a block of its own, merging it.
    int (*ReclaimHeld)(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag);
    // Set by an owner after initialisation, before the first chunk: the heap poisons what is not
    // its callers' (AddressSanitizer build only; see the top of this file).
    int PoisonBlocks;
};

// A used block's dump line, copied out of its tag (the first 16 bytes of data included).
struct HEAP_TAG_LINE {
    uint32_t Size;
    uint32_t UserSize;
    uint16_t Time;
    uint16_t ID;
    int Line;
    char Name[kHeapNameLength + 1];
    uintptr_t UserAddress;
    uint8_t DataCount;
    uint8_t Data[16];
};

// Pointer arguments below are user addresses; the flag is 0 (the tag is found through the back
// offset stored right before the user data). Before a block's tag is read, its address must lie
// in a live chunk of a heap, with its tag inside the same chunk: a foreign address, or one whose
// chunk has gone back to the system (a block freed twice, say), is written out with the call's
// wrong-address message and ends the process. FreeMemory, ReallocMemory and GetAllocSize find
// the heap among all initialised heaps, taking its lock.
int Heap_Initialize(HEAP_STATE* heap, int algorithm, size_t alignment, int autoGrow, int growthUnit, void* user,
                    HeapSystemAllocateFn allocate, HeapSystemAddressFn address, HeapSystemSizeFn size,
                    HeapSystemFreeFn free, void* initialMemory, size_t initialSize);
int Heap_Terminate(HEAP_STATE* heap);
void* Heap_Block_Allocate(HEAP_STATE* heap, size_t size, size_t alignment, int searchDirection,
                          const char* sourceFile, int sourceLine);
int FreeMemory(void* userAddress, int flag);
void* ReallocMemory(void* userAddress, int flag, size_t size, size_t alignment, const char* sourceFile,
                    int sourceLine);
size_t GetAllocSize(void* userAddress, int flag);

// The same calls for an owner that serialises every call on its heaps with a lock of its own (the
// engine allocator): the heap's lock is not taken again, so that an allocation costs one lock.
// The owner names the heap whose chunk holds the block (Heap_Chunk_Find), or null when none of
// its heaps does, which is reported as a wrong address. Checks, messages and results are those
// of the calls above, but for FreeMemoryOwned: it measures the block as GetAllocSize does (with
// its messages) before freeing it, and returns the user size that it had.
void* Heap_Block_AllocateOwned(HEAP_STATE* heap, size_t size, size_t alignment, const char* sourceFile,
                               int sourceLine);
uint32_t FreeMemoryOwned(HEAP_STATE* heap, void* userAddress);
// The same with the tag's name given ready made (as Heap_Name_Make makes it), for an owner that
// keeps the name of its caller's file.
void* Heap_Block_AllocateOwnedNamed(HEAP_STATE* heap, size_t size, size_t alignment, const char* sourceFile,
                                    int sourceLine, const char* name);
// Frees a live block whose tag its owner has found and checked as the free call checks it
// (Heap_Tag_FindLiveAtOffset): merging, and returning an empty obtained chunk.
void Heap_Block_ReleaseOwned(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag);
void* ReallocMemoryOwned(HEAP_STATE* heap, void* userAddress, size_t size, size_t alignment, const char* sourceFile,
                         int sourceLine);
size_t GetAllocSizeOwned(HEAP_STATE* heap, void* userAddress);
// The live chunk of the heap whose tag area holds the address, or null: a binary search of the
// chunk table, under the heap's lock or its owner's.
HEAP_CHUNK_INFO* Heap_Chunk_Find(HEAP_STATE* heap, const void* address);
int HeapErrorCheck(HEAP_STATE* heap);
void Heap_Tags_DumpUsed(HEAP_STATE* heap);
void Heap_Tag_Print(void* userAddress, int flag);
int Heap_SetTime(HEAP_STATE* heap, uint16_t value);
int Heap_Chunk_Add(HEAP_STATE* heap, void* memory, size_t size);
int SubHeapMemory(HEAP_STATE* heap, HEAP_CHUNK_INFO* chunk);

// The tag of a user address, found through the back offset (no check).
HEAP_MEMORY_TAG* Heap_Tag_FromUser(void* userAddress);

// Four bytes at any address, read with a plain load (no library call, which the address checks
// would see even from code built without them).
typedef uint32_t Heap_Unaligned32 __attribute__((aligned(1), may_alias));
inline uint32_t Heap_Read32(const void* address) { return *static_cast<const Heap_Unaligned32*>(address); }

// The tag of the heap's block at a user address inside one chunk range (from a copy of the chunk
// table), or null when the address is no block there; the checks of the free and size calls. A
// foreign or broken address is for those calls to report.
inline HEAP_MEMORY_TAG* Heap_Tag_FindInRange(HEAP_STATE* heap, const HEAP_CHUNK_RANGE& range, void* userAddress) {
    uintptr_t user = reinterpret_cast<uintptr_t>(userAddress);
    if (user - range.begin < sizeof(HEAP_MEMORY_TAG) + 4 || user >= range.end) return nullptr;
    const uint32_t backOffset = Heap_Read32(static_cast<uint8_t*>(userAddress) - 4);
    if (backOffset < sizeof(HEAP_MEMORY_TAG) + 4 || backOffset > user - range.begin || (user - backOffset) % 16 != 0)
        return nullptr;
    auto* tag = reinterpret_cast<HEAP_MEMORY_TAG*>(user - backOffset);
    if (tag->MagicID != kHeapMagic || tag->OwnerHeap != heap || tag->UseHeapMem != range.chunk ||
        tag->Size > range.end - reinterpret_cast<uintptr_t>(tag) ||
        reinterpret_cast<uintptr_t>(tag) + tag->Size < user + kHeapGuardSize)
        return nullptr;
    return tag;
}
inline bool Heap_Guard_Intact(const uint8_t* guard) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(guard));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kHeapGuardByte)))) == 0xFFFF;
}
inline bool Heap_Tag_GuardsIntact(HEAP_MEMORY_TAG* tag) {
    return Heap_Guard_Intact(tag->Guard) &&
           Heap_Guard_Intact(reinterpret_cast<uint8_t*>(tag) + tag->Size - kHeapGuardSize);
}
// A tag's flags, its reserved byte and its address-chain predecessor are read by holders without
// the heap's lock (to see whether a block may be held), so the heap writes them atomically.
// (The atomic builtins rather than std::atomic_ref: they are compiled in the caller, so that no
// copy of a library helper built with the address checks reads a poisoned tag.)
inline uint8_t Heap_Tag_Flags(const HEAP_MEMORY_TAG* tag) { return __atomic_load_n(&tag->Flags, __ATOMIC_ACQUIRE); }
inline uint8_t Heap_Tag_Reserved(const HEAP_MEMORY_TAG* tag) {
    return __atomic_load_n(&tag->Reserved, __ATOMIC_ACQUIRE);
}
inline void Heap_Tag_SetReserved(HEAP_MEMORY_TAG* tag, uint8_t value) {
    __atomic_store_n(&tag->Reserved, value, __ATOMIC_RELEASE);
}
inline uint32_t Heap_Tag_Holder(const HEAP_MEMORY_TAG* tag) { return __atomic_load_n(&tag->Holder, __ATOMIC_RELAXED); }
inline void Heap_Tag_SetHolder(HEAP_MEMORY_TAG* tag, uint32_t holder) {
    __atomic_store_n(&tag->Holder, holder, __ATOMIC_RELAXED);
}
inline uint8_t Heap_Tag_PrevState(const HEAP_MEMORY_TAG* tag) {
    return __atomic_load_n(&tag->PrevFree, __ATOMIC_ACQUIRE) | __atomic_load_n(&tag->PrevHeld, __ATOMIC_ACQUIRE);
}
inline void Heap_Tag_SetPrevFree(HEAP_MEMORY_TAG* tag, uint8_t value) {
    __atomic_store_n(&tag->PrevFree, value, __ATOMIC_RELEASE);
}
inline void Heap_Tag_SetPrevHeld(HEAP_MEMORY_TAG* tag, uint8_t value) {
    __atomic_store_n(&tag->PrevHeld, value, __ATOMIC_RELEASE);
}
// The tag after this one in its chunk, or null.
inline HEAP_MEMORY_TAG* Heap_Tag_NextInChunk(HEAP_MEMORY_TAG* tag) {
    return (tag->Flags & HEAP_TAG_HAS_NEXT) ? reinterpret_cast<HEAP_MEMORY_TAG*>(reinterpret_cast<uint8_t*>(tag) + tag->Size)
                                            : nullptr;
}
// Marks a used block held by a holder (its number from 1), or takes the mark off (0): the held
// mark, the holder and the next tag's note of it.
inline void Heap_Tag_SetHeld(HEAP_MEMORY_TAG* tag, uint32_t holder) {
    Heap_Tag_SetHolder(tag, holder);
    Heap_Tag_SetReserved(tag, holder ? HEAP_TAG_HELD : 0);
    if (HEAP_MEMORY_TAG* next = Heap_Tag_NextInChunk(tag)) Heap_Tag_SetPrevHeld(next, holder ? 1 : 0);
}
// Used and not held.
inline bool Heap_Tag_IsLive(const HEAP_MEMORY_TAG* tag) {
    return (Heap_Tag_Flags(tag) & HEAP_TAG_USED) != 0 && Heap_Tag_Reserved(tag) != HEAP_TAG_HELD;
}
// For a holder about to keep a freed block, after marking it held and a full fence: whether the
// block's neighbours in its chunk are live and it has at least one (the only block of a chunk is
// never kept: freeing it empties the chunk). Otherwise the block must be freed into the heap,
// where it merges.
inline bool Heap_Tag_NeighboursLive(const HEAP_MEMORY_TAG* tag) {
    const uint8_t flags = tag->Flags;
    if ((flags & (HEAP_TAG_HAS_PREV | HEAP_TAG_HAS_NEXT)) == 0) return false;
    if ((flags & HEAP_TAG_HAS_NEXT) &&
        !Heap_Tag_IsLive(reinterpret_cast<const HEAP_MEMORY_TAG*>(reinterpret_cast<const uint8_t*>(tag) + tag->Size)))
        return false;
    return !(flags & HEAP_TAG_HAS_PREV) || Heap_Tag_PrevState(tag) == 0;
}
// For an owner that keeps freed blocks of its own for reuse (the engine allocator's per-thread
// caches), on its free path: the tag of a live block whose user data begins `offset` bytes after
// its tag, with intact guards and a line below 65,536, or null. These are Heap_Tag_FindInRange's
// checks for that back offset, with Heap_Tag_IsLive and Heap_Tag_GuardsIntact; since the tag's
// place is known before the back offset is read, the back offset, the tag's lines and the front
// guard are fetched at once, and only the end guard waits for the tag's size.
inline HEAP_MEMORY_TAG* Heap_Tag_FindLiveAtOffset(HEAP_STATE* heap, const HEAP_CHUNK_RANGE& range, void* userAddress,
                                                  uintptr_t offset) {
    const uintptr_t user = reinterpret_cast<uintptr_t>(userAddress);
    if (user - range.begin < offset || user >= range.end || user % 16 != 0) return nullptr;
    auto* tag = reinterpret_cast<HEAP_MEMORY_TAG*>(user - offset);
    const uint32_t backOffset = Heap_Read32(static_cast<uint8_t*>(userAddress) - 4);
    const uint32_t size = tag->Size;
    // Every check is made, without branches.
    const int sound = int{backOffset == offset} & (tag->MagicID == kHeapMagic) & (tag->OwnerHeap == heap) &
                       (tag->UseHeapMem == range.chunk) &
                       ((tag->Flags & (HEAP_TAG_USED | HEAP_TAG_LINE_HIGH)) == HEAP_TAG_USED) &
                       (Heap_Tag_Reserved(tag) != HEAP_TAG_HELD) & Heap_Guard_Intact(tag->Guard) &
                       (size <= range.end - reinterpret_cast<uintptr_t>(tag)) & (size >= offset + kHeapGuardSize);
    if (!sound || !Heap_Guard_Intact(reinterpret_cast<uint8_t*>(tag) + size - kHeapGuardSize)) return nullptr;
    return tag;
}
// Gives a held block its new owner's name (made by Heap_Name_Make), a line below 65,536 (the
// tag's high line bits stay as they are: 0), an ID, a time and the user size; the caller then
// clears the held mark.
inline void Heap_Tag_StampReused(HEAP_MEMORY_TAG* tag, const char* name, int sourceLine, uint16_t id, uint16_t time,
                                 uint32_t userSize) {
    memcpy(tag->Name, name, sizeof(tag->Name));
    tag->Line = static_cast<uint16_t>(sourceLine < 0 ? 0 : sourceLine);
    tag->ID = id;
    tag->Time = time;
    tag->UserSize = userSize;
}
// Frees a block that its holder has taken out of its keeping for good: clears the held mark and
// releases it as FreeMemory does (merging, and returning an empty obtained chunk). Under the
// heap's lock or its owner's.
void Heap_Block_ReleaseHeld(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag);
// Takes `count` IDs off the heap's counter and returns the first; under the heap's lock or its
// owner's.
uint16_t Heap_Ids_Reserve(HEAP_STATE* heap, uint16_t count);
// Any time, without the lock.
inline uint16_t Heap_Time_Get(HEAP_STATE* heap) { return __atomic_load_n(&heap->Time, __ATOMIC_RELAXED); }
inline uint32_t Heap_ChunkVersion_Get(HEAP_STATE* heap) {
    return __atomic_load_n(&heap->ChunkVersion, __ATOMIC_ACQUIRE);
}
void Heap_ChunkVersion_Bump(HEAP_STATE* heap);
// The name a tag keeps for a source file: its last 17 characters, zero-filled to 18 bytes.
void Heap_Name_Make(char* name, const char* sourceFile);

// The dump in two steps, so that an owner can copy the lines while its blocks stand still and
// write them afterwards: copies the lines of the used blocks that are not held, in the order of
// the used list, up to `capacity`, and returns their number; prints one copied line.
int Heap_Tags_CopyUsed(HEAP_STATE* heap, HEAP_TAG_LINE* lines, int capacity);
void Heap_Tag_Copy(HEAP_MEMORY_TAG* tag, HEAP_TAG_LINE* line);
void Heap_TagLine_Print(const HEAP_TAG_LINE* line);

// The engine's system-memory callbacks: whole regions of virtual memory.
int Heap_System_Allocate(void* user, HEAP_SYSTEM_MEMORY* record, size_t size);
void* Heap_System_Address(void* user, HEAP_SYSTEM_MEMORY* record);
size_t Heap_System_Size(void* user, HEAP_SYSTEM_MEMORY* record);
void Heap_System_Free(void* user, HEAP_SYSTEM_MEMORY* record);

int Heap_Bits_Count(uint32_t bits);
int Heap_Bits_LowestSet(uint32_t bits);   // -1 for 0
int Heap_Bits_HighestSet(uint32_t bits);  // -1 for 0

// Where the heap's and the allocator's text goes (fault messages, block lines, the leak dump): the
// engine log, and with it the debugger output. Text is passed whole, line ends included.
void Heap_Log_Write(const char16_t* text);

// The heap's messages.
namespace HeapMessage {
inline constexpr char16_t kSystemAllocFailed[] =
    u"ヒープ用メモリの確保に失敗しました";
inline constexpr char16_t kTlsfCategory2[] =
    u"TLSF カテゴリ構造エラー 2  MemTag->Size %d";
inline constexpr char16_t kFreeBadMagic[] =
    u"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています";
inline constexpr char16_t kFreeGuard[] =
    u"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます";
inline constexpr char16_t kFreeDouble[] =
    u"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました";
inline constexpr char16_t kReallocBadMagic[] =
    u"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています";
inline constexpr char16_t kReallocGuard[] =
    u"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます";
inline constexpr char16_t kReallocFreed[] =
    u"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました";
inline constexpr char16_t kSizeBadMagic[] =
    u"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています";
inline constexpr char16_t kSizeFreed[] =
    u"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました";
inline constexpr char16_t kChunkTooSmall[] =
    u"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です";
inline constexpr char16_t kGrowthTooSmall[] =
    u"ヒープの自動確保サイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です";
inline constexpr char16_t kSubUsedTags[] =
    u"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d";
inline constexpr char16_t kSubFirstUsed[] =
    u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした";
inline constexpr char16_t kSubWrongChunk[] =
    u"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx";
inline constexpr char16_t kSubTwoTags[] =
    u"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります";
inline constexpr char16_t kCheckBadMagic[] =
    u"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています";
inline constexpr char16_t kCheckOutOfChunk[] =
    u"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE";
inline constexpr char16_t kCheckGuard[] =
    u"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます";
inline constexpr char16_t kCheckTagAlign[] =
    u"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE";
inline constexpr char16_t kCheckTotalUseFree[] =
    u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld";
inline constexpr char16_t kCheckTotalChunks[] =
    u"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld";
inline constexpr char16_t kCheckPrevLink[] =
    u"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx";
inline constexpr char16_t kCheckNextLink[] =
    u"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + MemTag->Size ):0x%016llx";
inline constexpr char16_t kCheckFreeBelow[] =
    u"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています";
inline constexpr char16_t kCheckFreeAbove[] =
    u"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています";
inline constexpr char16_t kCheckUsedListFree[] =
    u"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました";
inline constexpr char16_t kCheckUseCount[] =
    u"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d";
inline constexpr char16_t kCheckUseSize[] =
    u"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld";
inline constexpr char16_t kCheckCategory2[] =
    u"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー";
inline constexpr char16_t kCheckFreeSizeClass[] =
    u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d";
inline constexpr char16_t kCheckFreeClassFields[] =
    u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d";
inline constexpr char16_t kCheckFreeListUsed[] =
    u"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました";
inline constexpr char16_t kCheckCategory1[] =
    u"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー";
inline constexpr char16_t kCheckFreeCount[] =
    u"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d";
inline constexpr char16_t kCheckFreeSize[] =
    u"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld";
inline constexpr char16_t kCheckUserAlign[] =
    u"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x";
inline constexpr char16_t kCheckUserOutOfChunk[] =
    u"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE";
}  // namespace HeapMessage

}  // namespace Kovra
