#include "Main/Memory/Heap.h"

#include "Main/Base/FatalEnd.h"
#include "Main/Char/Char.h"
#include "Main/Log/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace Kovra {

namespace {

constexpr uint64_t kSizeLimit = 0xFFFFF000u;  // tag sizes are 32-bit: no chunk or block beyond this

// Units are nearly always powers of two; those round with masks rather than divisions.
inline bool IsPowerOfTwo(uint64_t unit) { return (unit & (unit - 1)) == 0; }
inline uint64_t RoundUp(uint64_t value, uint64_t unit) {
    return IsPowerOfTwo(unit) ? (value + unit - 1) & ~(unit - 1) : (value + unit - 1) / unit * unit;
}
inline uint64_t RoundDown(uint64_t value, uint64_t unit) {
    return IsPowerOfTwo(unit) ? value & ~(unit - 1) : value / unit * unit;
}
inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
inline uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }
inline HEAP_MEMORY_TAG* TagAt(uintptr_t address) { return reinterpret_cast<HEAP_MEMORY_TAG*>(address); }
inline uint8_t* TagEnd(HEAP_MEMORY_TAG* tag) { return Bytes(tag) + tag->Size; }
inline bool IsUsed(const HEAP_MEMORY_TAG* tag) { return (tag->Flags & HEAP_TAG_USED) != 0; }
// Flags and address-chain predecessors are written atomically: holders read them without the
// lock (Heap_Tag_NeighboursLive).
inline void SetFlags(HEAP_MEMORY_TAG* tag, uint8_t flags) { __atomic_store_n(&tag->Flags, flags, __ATOMIC_RELAXED); }
inline void SetPrev(HEAP_MEMORY_TAG* tag, HEAP_MEMORY_TAG* prev) { __atomic_store_n(&tag->Prev, prev, __ATOMIC_RELAXED); }
inline int TagLine(const HEAP_MEMORY_TAG* tag) { return tag->Line | ((tag->Flags & HEAP_TAG_LINE_HIGH) << 16); }

uint64_t Gcd(uint64_t a, uint64_t b) {
    while (b) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// ---------------------------------------------------------------------------------------------
// Text. Messages are formatted here and handed whole to Heap_Log_Write.

// Writes one of the heap's messages, formatted by the engine's formatter, with a line end.
void WriteMessageV(const char16_t* format, va_list args) {
    char16_t text[512];
    Char_Format_PrintV(TEXTCODE_UTF16LE, 1, TEXTCODE_WIN1252, TEXTCODE_UTF16LE, text, 510, format, args);
    int n = Char_String_Length(TEXTCODE_UTF16LE, text);
    text[n] = u'\n';
    text[n + 1] = 0;
    Heap_Log_Write(text);
}

// Code page 1252 to UTF-16 (bytes 0x80-0x9F differ from Latin-1).
char16_t FromCp1252(unsigned char c) {
    static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    return (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : static_cast<char16_t>(c);
}

void WriteNarrow(const char* text) {
    std::u16string wide;
    for (const char* t = text; *t; ++t) wide += FromCp1252(static_cast<unsigned char>(*t));
    Heap_Log_Write(wide.c_str());
}

void WriteMessage(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteMessageV(format, args);
    va_end(args);
}

// The dump shows the first bytes of blocks that other threads may be writing at that moment: a
// diagnostic snapshot, read byte by byte outside the race detector's view.
__attribute__((no_sanitize("thread"))) void SnapshotUserBytes(const HEAP_MEMORY_TAG* tag, uint8_t* out,
                                                                uint32_t count) {
    const volatile uint8_t* from = tag->UserAddress;
    for (uint32_t i = 0; i < count; ++i) out[i] = from[i];
}

void PrintTag(HEAP_MEMORY_TAG* tag) {
    HEAP_TAG_LINE line;
    Heap_Tag_Copy(tag, &line);
    Heap_TagLine_Print(&line);
}

// Set while the thread writes a fatal message: its text goes to standard error when the log
// writes no file.
thread_local bool t_writingFatal = false;

// Writes the message (and the block's line, when a tag is given) and ends the process.
[[noreturn]] void Fatal(HEAP_MEMORY_TAG* tag, const char16_t* format, ...) {
    t_writingFatal = true;
    va_list args;
    va_start(args, format);
    WriteMessageV(format, args);
    va_end(args);
    if (tag) PrintTag(tag);
    Fatal_Process_End();
}

// ---------------------------------------------------------------------------------------------
// Tags.

inline uint8_t* EndGuard(HEAP_MEMORY_TAG* tag) { return TagEnd(tag) - kHeapGuardSize; }

inline void WriteFrontGuard(HEAP_MEMORY_TAG* tag) { memset(tag->Guard, kHeapGuardByte, kHeapGuardSize); }
inline void WriteEndGuard(HEAP_MEMORY_TAG* tag) { memset(EndGuard(tag), kHeapGuardByte, kHeapGuardSize); }

void StampLine(HEAP_MEMORY_TAG* tag, int line) {
    uint32_t value = line < 0 ? 0u : static_cast<uint32_t>(line);
    tag->Line = static_cast<uint16_t>(value & 0xFFFF);
    SetFlags(tag, static_cast<uint8_t>((tag->Flags & ~HEAP_TAG_LINE_HIGH) | ((value >> 16) & HEAP_TAG_LINE_HIGH)));
}

void StampIdAndTime(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    tag->ID = heap->TagID++;
    tag->Time = heap->Time;
}

// Gives a tag of a used block its owner's name (made from the file, or given ready made), line, a
// new ID taken off the heap's counter and the current time.
void StampUsed(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag, const char* sourceFile, int sourceLine, uint16_t id,
               const char* name = nullptr) {
    SetFlags(tag, tag->Flags | HEAP_TAG_USED);
    tag->MagicID = kHeapMagic;
    // Made aside and copied whole: a copy of a length known only at run time would go through
    // the library, which sees the tag as poisoned.
    char made[kHeapNameLength + 1];
    if (!name) {
        Heap_Name_Make(made, sourceFile ? sourceFile : "NoName");
        name = made;
    }
    memcpy(tag->Name, name, sizeof(tag->Name));
    Heap_Tag_SetReserved(tag, 0);
    Heap_Tag_SetHolder(tag, 0);
    tag->OwnerHeap = heap;
    StampLine(tag, sourceLine);
    tag->ID = id;
    tag->Time = heap->Time;
}

// A fresh free tag, not yet linked anywhere, with its front guard. Its end guard is the caller's:
// a rest split off a free block ends where that block did, on guard bytes already in place.
void StampFree(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag, HEAP_CHUNK_INFO* chunk, uint32_t size, uint8_t flags) {
    static constexpr char kFreeName[kHeapNameLength + 1] = "Free";
    tag->MagicID = kHeapMagic;
    memcpy(tag->Name, kFreeName, sizeof(tag->Name));
    SetFlags(tag, flags);
    Heap_Tag_SetReserved(tag, 0);
    Heap_Tag_SetHolder(tag, 0);
    Heap_Tag_SetPrevFree(tag, 0);  // a new tag follows a used one or begins its chunk
    Heap_Tag_SetPrevHeld(tag, 0);
    tag->Line = 0;
    StampIdAndTime(heap, tag);
    tag->Size = size;
    tag->UserAddress = nullptr;
    tag->UserSize = 0;
    tag->OwnerHeap = heap;
    tag->UseHeapMem = chunk;
    WriteFrontGuard(tag);
}

// Poisoning, for a heap that asks for it.
inline void Poison(HEAP_STATE* heap, const void* address, size_t size) {
    if (heap->PoisonBlocks) Heap_Memory_Poison(address, size);
}
inline void Unpoison(HEAP_STATE* heap, const void* address, size_t size) {
    if (heap->PoisonBlocks) Heap_Memory_Unpoison(address, size);
}

// A used block as its caller sees it: all of it poisoned but the `size` bytes it asked for (its
// user size, but for the first block of a new chunk, whose user size is rounded up).
inline void PoisonUsed(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag, uint64_t size) {
    Poison(heap, tag, tag->Size);
    Unpoison(heap, tag->UserAddress, size);
}

// Hands a piece of system memory back, as the caller's again.
void FreeSystem(HEAP_STATE* heap, HEAP_SYSTEM_MEMORY* record) {
    Unpoison(heap, record->address, record->size);
    heap->SystemFree(heap->UserValue, record);
}

// ---------------------------------------------------------------------------------------------
// TLSF classes and free lists.

void ClassOf(uint64_t size, int* fli, int* sli) {
    int f = 63 - __builtin_clzll(size);
    *fli = f;
    *sli = f >= 5 ? static_cast<int>((size - (1ull << f)) >> (f - 5))
                  : static_cast<int>((size - (1ull << f)) << (5 - f));
}

void FreeList_Insert(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    int fli, sli;
    ClassOf(tag->Size, &fli, &sli);
    tag->FLI = static_cast<uint8_t>(fli);
    tag->SLI = static_cast<uint8_t>(sli);
    HEAP_MEMORY_TAG*& head = heap->FreeLists[fli][sli];
    tag->ListPrev = nullptr;
    tag->ListNext = head;
    if (head) head->ListPrev = tag;
    head = tag;
    heap->SecondLevelBits[fli] |= 1u << sli;
    heap->FirstLevelBits |= 1u << fli;
}

void FreeList_Remove(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    int fli = tag->FLI, sli = tag->SLI;
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FreeLists[fli][sli] = tag->ListNext;
    if (tag->ListNext) tag->ListNext->ListPrev = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    if (!heap->FreeLists[fli][sli]) {
        heap->SecondLevelBits[fli] &= ~(1u << sli);
        if (!heap->SecondLevelBits[fli]) heap->FirstLevelBits &= ~(1u << fli);
    }
}

// The first free tag of a class above the key's own, so that any tag found is large enough.
HEAP_MEMORY_TAG* FindFree(HEAP_STATE* heap, uint64_t key) {
    if (key >= (1ull << 32)) return nullptr;
    int fli, sli;
    ClassOf(key, &fli, &sli);
    if (++sli == 32) {
        sli = 0;
        ++fli;
    }
    if (fli >= 32) return nullptr;
    uint32_t second = heap->SecondLevelBits[fli] & (~0u << sli);
    if (!second) {
        uint32_t first = fli + 1 < 32 ? heap->FirstLevelBits & (~0u << (fli + 1)) : 0;
        if (!first) return nullptr;
        fli = Heap_Bits_LowestSet(first);
        second = heap->SecondLevelBits[fli];
    }
    return heap->FreeLists[fli][Heap_Bits_LowestSet(second)];
}

// ---------------------------------------------------------------------------------------------
// Address chain and used list.

void Chain_InsertAfter(HEAP_STATE* heap, HEAP_MEMORY_TAG* after, HEAP_MEMORY_TAG* tag) {
    SetPrev(tag, after);
    tag->Next = after->Next;
    if (after->Next)
        SetPrev(after->Next, tag);
    else
        heap->LastTag = tag;
    after->Next = tag;
}

void Chain_Remove(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    if (tag->Prev)
        tag->Prev->Next = tag->Next;
    else
        heap->FirstTag = tag->Next;
    if (tag->Next)
        SetPrev(tag->Next, tag->Prev);
    else
        heap->LastTag = tag->Prev;
}

void UsedList_Insert(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    HEAP_MEMORY_TAG* before = tag->Prev;
    while (before && !IsUsed(before)) before = before->Prev;
    tag->ListPrev = before;
    tag->ListNext = before ? before->ListNext : heap->FirstUseTag;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag;
    else
        heap->LastUseTag = tag;
    if (before)
        before->ListNext = tag;
    else
        heap->FirstUseTag = tag;
}

void UsedList_Remove(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    if (tag->ListPrev)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FirstUseTag = tag->ListNext;
    if (tag->ListNext)
        tag->ListNext->ListPrev = tag->ListPrev;
    else
        heap->LastUseTag = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Carving and releasing.

// The alignment actually used for a request: the caller's (at least 16), made a multiple of the
// heap's own as well so that every user address satisfies both. 0 when it is out of range.
uint64_t CombinedAlignment(HEAP_STATE* heap, size_t alignment) {
    uint64_t a = alignment < 16 ? 16 : alignment;
    if (a > (1ull << 31)) return 0;
    if (IsPowerOfTwo(a) && IsPowerOfTwo(heap->Aligned)) return a > heap->Aligned ? a : heap->Aligned;
    a = a / Gcd(a, heap->Aligned) * heap->Aligned;
    return a > (1ull << 31) ? 0 : a;
}
inline uint64_t EffectiveAlignment(HEAP_STATE* heap, size_t alignment) {
    if (alignment == 0) return heap->Aligned <= (1ull << 31) ? heap->Aligned : 0;  // the common case
    return CombinedAlignment(heap, alignment);
}

inline uint8_t* UserAddressFor(HEAP_MEMORY_TAG* tag, uint64_t alignment) {
    return reinterpret_cast<uint8_t*>(RoundUp(Addr(tag) + sizeof(HEAP_MEMORY_TAG) + 4, alignment));
}

// The bookkeeping of a used tag that becomes free: counts and sizes, the used flag, the used list.
// It is filed in no free list yet.
void Unuse(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    tag->UseHeapMem->UseMemTagCount--;
    heap->UseTagNum--;
    heap->FreeTagNum++;
    heap->TotalUseSize -= tag->Size;
    heap->TotalFreeSize += tag->Size;
    SetFlags(tag, tag->Flags & ~HEAP_TAG_USED);
    UsedList_Remove(heap, tag);
}

// A free tag takes in the tag that follows it (free, out of every list).
void Absorb(HEAP_STATE* heap, HEAP_MEMORY_TAG* into, HEAP_MEMORY_TAG* next) {
    into->Size += next->Size;
    SetFlags(into, static_cast<uint8_t>((into->Flags & ~HEAP_TAG_HAS_NEXT) | (next->Flags & HEAP_TAG_HAS_NEXT)));
    Chain_Remove(heap, next);
    heap->FreeTagNum--;
}

// Tells the tag after this one whether this one is free.
inline void NotePrevFree(HEAP_MEMORY_TAG* tag) {
    if (HEAP_MEMORY_TAG* next = Heap_Tag_NextInChunk(tag)) Heap_Tag_SetPrevFree(next, IsUsed(tag) ? 0 : 1);
}

// A neighbour that its holder keeps for reuse is a freed block: taken back, it becomes free (out
// of every list) so that the caller can merge it. False when it is not held, or no longer.
bool ReclaimNeighbour(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    if (!heap->ReclaimHeld || Heap_Tag_Reserved(tag) != HEAP_TAG_HELD || !heap->ReclaimHeld(heap, tag)) return false;
    Unuse(heap, tag);
    return true;
}

// A free tag out of every list merges with the held blocks beside it (and, being free, with no free
// one: the caller has merged those), and tells the tag after it that it is free. A holder decides
// to keep a block after marking it held (in its tag and the next) and a full fence, and keeps it
// only when it sees live neighbours (the next tag, and the note in its own); the heap marks a tag
// free and notes it in the next before its own fence, and then looks for held marks. So one of
// the two always sees the other: a block is never kept beside a free one.
HEAP_MEMORY_TAG* MergeHeld(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag, bool backwards) {
    for (;;) {
        NotePrevFree(tag);
        if (!heap->ReclaimHeld) return tag;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        bool merged = false;
        if (backwards && (tag->Flags & HEAP_TAG_HAS_PREV) && ReclaimNeighbour(heap, tag->Prev)) {
            HEAP_MEMORY_TAG* prev = tag->Prev;
            Absorb(heap, prev, tag);
            tag = prev;
            merged = true;
        }
        if ((tag->Flags & HEAP_TAG_HAS_NEXT) && ReclaimNeighbour(heap, tag->Next)) {
            Absorb(heap, tag, tag->Next);
            merged = true;
        }
        if (!merged) return tag;
    }
}

// Turns a free tag into a used block at the user address; a large enough rest becomes a new free
// tag after it. The rest is linked before the tag is marked used: a holder reading the
// predecessor of the block after the rest either finds the rest, or finds this tag still free, or
// (having read it in between) reads the predecessor again and finds it changed; so none keeps
// that block beside the free rest.
void Carve(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag, uint8_t* user, uint64_t userSize, uint64_t rounded,
           const char* sourceFile, int sourceLine, const char* name = nullptr) {
    HEAP_CHUNK_INFO* chunk = tag->UseHeapMem;
    FreeList_Remove(heap, tag);
    const uint16_t id = heap->TagID++;  // the used tag's ID comes before the rest's
    uintptr_t usedEnd = RoundUp(Addr(user) + rounded + kHeapGuardSize, 16);
    uintptr_t blockEnd = Addr(TagEnd(tag));
    const bool split = blockEnd - usedEnd >= kHeapSplitThreshold;
    if (split) {
        HEAP_MEMORY_TAG* rest = TagAt(usedEnd);
        uint8_t restFlags = HEAP_TAG_HAS_PREV | (tag->Flags & HEAP_TAG_HAS_NEXT);
        StampFree(heap, rest, chunk, static_cast<uint32_t>(blockEnd - usedEnd), restFlags);
        Chain_InsertAfter(heap, tag, rest);
        FreeList_Insert(heap, rest);
        SetFlags(tag, tag->Flags | HEAP_TAG_HAS_NEXT);
        tag->Size = static_cast<uint32_t>(usedEnd - Addr(tag));
        WriteEndGuard(tag);
    } else {
        // The block keeps its end, and with it the end guard it already has.
        heap->FreeTagNum--;
    }
    heap->UseTagNum++;
    chunk->UseMemTagCount++;
    tag->UserSize = static_cast<uint32_t>(userSize);
    tag->UserAddress = user;
    uint32_t backOffset = static_cast<uint32_t>(user - Bytes(tag));
    memcpy(user - 4, &backOffset, 4);
    std::atomic_thread_fence(std::memory_order_release);
    StampUsed(heap, tag, sourceFile, sourceLine, id, name);
    UsedList_Insert(heap, tag);
    NotePrevFree(split ? TagAt(usedEnd) : tag);  // the rest is free as the tag was; else used now
    WriteFrontGuard(tag);
    heap->TotalFreeSize -= tag->Size;
    heap->TotalUseSize += tag->Size;
    PoisonUsed(heap, tag, tag->UserSize);
}

// Returns a used block to the free lists, merging with free neighbours and with held ones. During
// a reallocation the block does not merge backwards and its chunk is kept even when it becomes
// empty.
void Release(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag, bool reallocating) {
    HEAP_CHUNK_INFO* chunk = tag->UseHeapMem;
    // Free blocks, and those kept for reuse, are poisoned whole: the merge poisons all.
    Poison(heap, tag, tag->Size);
    Unuse(heap, tag);
    if (!reallocating && (tag->Flags & HEAP_TAG_HAS_PREV) && !IsUsed(tag->Prev)) {
        HEAP_MEMORY_TAG* prev = tag->Prev;
        FreeList_Remove(heap, prev);
        Absorb(heap, prev, tag);
        tag = prev;
    }
    if ((tag->Flags & HEAP_TAG_HAS_NEXT) && !IsUsed(tag->Next)) {
        FreeList_Remove(heap, tag->Next);
        Absorb(heap, tag, tag->Next);
    }
    FreeList_Insert(heap, MergeHeld(heap, tag, !reallocating));
    if (!reallocating && chunk->UseMemTagCount == 0 && (chunk->Flags & HEAP_CHUNK_OBTAINED))
        SubHeapMemory(heap, chunk);
}

// ---------------------------------------------------------------------------------------------
// The kept empty chunks.

int SpareCount(const HEAP_STATE* heap) {
    int n = 0;
    while (n < HEAP_SPARE_CHUNK_MAX && heap->SpareChunks[n].address) ++n;
    return n;
}

// Takes kept chunk `index` off the list, the later ones moving up.
HEAP_SYSTEM_MEMORY SpareChunk_Take(HEAP_STATE* heap, int index) {
    HEAP_SYSTEM_MEMORY record = heap->SpareChunks[index];
    for (int i = index; i + 1 < HEAP_SPARE_CHUNK_MAX; ++i) heap->SpareChunks[i] = heap->SpareChunks[i + 1];
    heap->SpareChunks[HEAP_SPARE_CHUNK_MAX - 1] = {};
    return record;
}

void SpareChunk_ReleaseAll(HEAP_STATE* heap) {
    while (heap->SpareChunks[0].address) {
        HEAP_SYSTEM_MEMORY record = SpareChunk_Take(heap, 0);
        FreeSystem(heap, &record);
    }
}

// An obtained chunk that has left the heap: kept for a later growth when the heap keeps chunks
// (the oldest kept one going back when the list is full), else handed to the free callback.
void ReturnChunk(HEAP_STATE* heap, HEAP_SYSTEM_MEMORY record) {
    int keep = heap->KeepEmptyChunk < HEAP_SPARE_CHUNK_MAX ? heap->KeepEmptyChunk : HEAP_SPARE_CHUNK_MAX;
    if (keep > 0 && record.size <= 2 * static_cast<uint64_t>(heap->GrowthUnit)) {
        int n = SpareCount(heap);
        if (n >= keep) {
            HEAP_SYSTEM_MEMORY oldest = SpareChunk_Take(heap, 0);
            FreeSystem(heap, &oldest);
            --n;
        }
        heap->SpareChunks[n] = record;  // poisoned whole while it is kept
        return;
    }
    FreeSystem(heap, &record);
}

// ---------------------------------------------------------------------------------------------
// The chunk table: the live chunks by address, in memory of its own from the system.

// The index of the first entry that begins above the address.
int ChunkTable_Above(const HEAP_STATE* heap, uintptr_t address) {
    int low = 0, high = heap->ChunkCount;
    while (low < high) {
        int middle = (low + high) / 2;
        if (heap->ChunkTable[middle].begin <= address)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Room for one more entry: false when the system refuses the memory for a larger table.
bool ChunkTable_Reserve(HEAP_STATE* heap) {
    if (heap->ChunkCount < heap->ChunkCapacity) return true;
    int capacity = heap->ChunkCapacity ? heap->ChunkCapacity * 2 : 4096 / static_cast<int>(sizeof(HEAP_CHUNK_RANGE));
    auto* table = static_cast<HEAP_CHUNK_RANGE*>(
        win::VirtualAlloc(nullptr, capacity * sizeof(HEAP_CHUNK_RANGE), win::MEM_COMMIT, win::PAGE_READWRITE));
    if (!table) return false;
    if (heap->ChunkTable) {
        memcpy(table, heap->ChunkTable, heap->ChunkCount * sizeof(HEAP_CHUNK_RANGE));
        win::VirtualFree(heap->ChunkTable, 0, win::MEM_RELEASE);
    }
    heap->ChunkTable = table;
    heap->ChunkCapacity = capacity;
    return true;
}

// Files a chunk for which ChunkTable_Reserve has made room.
void ChunkTable_Insert(HEAP_STATE* heap, HEAP_CHUNK_INFO* chunk) {
    uintptr_t begin = Addr(chunk->TagArea);
    int at = ChunkTable_Above(heap, begin);
    memmove(heap->ChunkTable + at + 1, heap->ChunkTable + at, (heap->ChunkCount - at) * sizeof(HEAP_CHUNK_RANGE));
    heap->ChunkTable[at] = {begin, begin + chunk->TagAreaSize, chunk};
    heap->ChunkCount++;
    Heap_ChunkVersion_Bump(heap);
}

void ChunkTable_Remove(HEAP_STATE* heap, HEAP_CHUNK_INFO* chunk) {
    int at = ChunkTable_Above(heap, Addr(chunk->TagArea)) - 1;
    if (at < 0 || heap->ChunkTable[at].chunk != chunk) return;
    heap->ChunkCount--;
    memmove(heap->ChunkTable + at, heap->ChunkTable + at + 1, (heap->ChunkCount - at) * sizeof(HEAP_CHUNK_RANGE));
    Heap_ChunkVersion_Bump(heap);
}

void ChunkTable_Release(HEAP_STATE* heap) {
    if (heap->ChunkTable) win::VirtualFree(heap->ChunkTable, 0, win::MEM_RELEASE);
    heap->ChunkTable = nullptr;
    heap->ChunkCount = heap->ChunkCapacity = 0;
}

// The tag of the heap's block at a user address, or null when the address is no block of the
// heap's: it lies in a live chunk behind room for a tag and the back offset, and the back offset
// leads to a tag of this heap and chunk, with the right magic, that ends inside the chunk and
// after the address. Only memory of live chunks is read.
HEAP_MEMORY_TAG* FindTag(HEAP_STATE* heap, void* userAddress) {
    HEAP_CHUNK_INFO* chunk = heap ? Heap_Chunk_Find(heap, userAddress) : nullptr;
    if (!chunk) return nullptr;
    uintptr_t begin = Addr(chunk->TagArea);
    return Heap_Tag_FindInRange(heap, {begin, begin + chunk->TagAreaSize, chunk}, userAddress);
}

// Finds the tag of a block to free, resize or measure, ending the process when it is no block.
HEAP_MEMORY_TAG* TagOrFatal(HEAP_STATE* heap, void* userAddress, const char16_t* wrongAddress) {
    HEAP_MEMORY_TAG* tag = FindTag(heap, userAddress);
    if (!tag) Fatal(nullptr, wrongAddress);
    return tag;
}

// ---------------------------------------------------------------------------------------------
// The list of initialised heaps.

struct HeapList {
    LOCK_RECORD lock;
    HEAP_STATE* first = nullptr;
    HeapList() { LockRecord_Init(&lock); }
};

// Made at the first heap's initialisation and never destroyed.
HeapList& Heaps() {
    static HeapList* list = new HeapList();
    return *list;
}

// Takes the heap off the list when it is on it (a heap may be initialised again without its end).
void HeapList_Remove(HEAP_STATE* heap) {
    HeapList& list = Heaps();
    KOVRA_LOCK(&list.lock);
    for (HEAP_STATE* on = list.first; on; on = on->HeapNext) {
        if (on != heap) continue;
        if (heap->HeapPrev)
            heap->HeapPrev->HeapNext = heap->HeapNext;
        else
            list.first = heap->HeapNext;
        if (heap->HeapNext) heap->HeapNext->HeapPrev = heap->HeapPrev;
        break;
    }
    KOVRA_UNLOCK(&list.lock);
}

void HeapList_Add(HEAP_STATE* heap) {
    HeapList& list = Heaps();
    KOVRA_LOCK(&list.lock);
    heap->HeapPrev = nullptr;
    heap->HeapNext = list.first;
    if (list.first) list.first->HeapPrev = heap;
    list.first = heap;
    KOVRA_UNLOCK(&list.lock);
}

// The initialised heap whose live chunk holds the address, returned with its lock taken; null
// when no heap holds it.
HEAP_STATE* LockHeapOf(const void* address) {
    HeapList& list = Heaps();
    KOVRA_LOCK(&list.lock);
    for (HEAP_STATE* heap = list.first; heap; heap = heap->HeapNext) {
        KOVRA_LOCK(&heap->Lock);
        if (Heap_Chunk_Find(heap, address)) {
            KOVRA_UNLOCK(&list.lock);
            return heap;
        }
        KOVRA_UNLOCK(&heap->Lock);
    }
    KOVRA_UNLOCK(&list.lock);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void Heap_Log_Write(const char16_t* text) {
    if (t_writingFatal)
        Log_Text_WriteFatal(text);
    else
        Log_Text_Write(text);
}

void Heap_Name_Make(char* name, const char* sourceFile) {
    size_t length = strlen(sourceFile);
    if (length > static_cast<size_t>(kHeapNameLength)) {
        sourceFile += length - kHeapNameLength;
        length = kHeapNameLength;
    }
    memcpy(name, sourceFile, length);
    memset(name + length, 0, kHeapNameLength + 1 - length);
}

void Heap_Block_ReleaseOwned(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) { Release(heap, tag, false); }

void Heap_Block_ReleaseHeld(HEAP_STATE* heap, HEAP_MEMORY_TAG* tag) {
    Heap_Tag_SetHeld(tag, 0);
    Release(heap, tag, false);
}

uint16_t Heap_Ids_Reserve(HEAP_STATE* heap, uint16_t count) {
    uint16_t first = heap->TagID;
    heap->TagID = static_cast<uint16_t>(first + count);
    return first;
}

void Heap_ChunkVersion_Bump(HEAP_STATE* heap) {
    std::atomic_ref<uint32_t> version(heap->ChunkVersion);
    version.store(version.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void Heap_Tag_Copy(HEAP_MEMORY_TAG* tag, HEAP_TAG_LINE* line) {
    line->Size = tag->Size;
    line->UserSize = tag->UserSize;
    line->Time = tag->Time;
    line->ID = tag->ID;
    line->Line = TagLine(tag);
    memcpy(line->Name, tag->Name, sizeof(line->Name));
    line->UserAddress = Addr(tag->UserAddress);
    line->DataCount = static_cast<uint8_t>(tag->UserSize < 16 ? tag->UserSize : 16);
    SnapshotUserBytes(tag, line->Data, line->DataCount);
}

// A block's line, formatted by the engine's formatter in code page 1252 like every dump line.
void Heap_TagLine_Print(const HEAP_TAG_LINE* tag) {
    char line[512];
    Char_Format_Print(TEXTCODE_WIN1252, 0, TEXTCODE_WIN1252, TEXTCODE_UTF16LE, line, sizeof(line),
                      "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d"
                      "  addr:%08llx  data:[",
                      static_cast<int>(tag->Size), static_cast<double>(static_cast<float>(tag->Size) / 1024.0f),
                      static_cast<int>(tag->UserSize),
                      static_cast<double>(static_cast<float>(tag->UserSize) / 1024.0f), static_cast<int>(tag->Time),
                      tag->Name, tag->Line, static_cast<int>(tag->ID), static_cast<unsigned long long>(tag->UserAddress));
    size_t n = strlen(line);
    for (uint32_t i = 0; i < tag->DataCount; ++i, n += 3)
        Char_Format_Print(TEXTCODE_WIN1252, 0, TEXTCODE_WIN1252, TEXTCODE_UTF16LE, line + n, sizeof(line) - n, "%02x ",
                          static_cast<int>(tag->Data[i]));
    if (tag->DataCount) --n;  // the final blank gives way to the closing bracket
    Char_Format_Print(TEXTCODE_WIN1252, 0, TEXTCODE_WIN1252, TEXTCODE_UTF16LE, line + n, sizeof(line) - n, "]\n");
    WriteNarrow(line);
}

int Heap_Tags_CopyUsed(HEAP_STATE* heap, HEAP_TAG_LINE* lines, int capacity) {
    int count = 0;
    for (HEAP_MEMORY_TAG* tag = heap->FirstUseTag; tag && count < capacity; tag = tag->ListNext)
        if (Heap_Tag_IsLive(tag)) Heap_Tag_Copy(tag, &lines[count++]);
    return count;
}

int Heap_Bits_Count(uint32_t bits) { return __builtin_popcount(bits); }
int Heap_Bits_LowestSet(uint32_t bits) { return bits ? __builtin_ctz(bits) : -1; }
int Heap_Bits_HighestSet(uint32_t bits) { return bits ? 31 - __builtin_clz(bits) : -1; }

HEAP_CHUNK_INFO* Heap_Chunk_Find(HEAP_STATE* heap, const void* address) {
    uintptr_t at = Addr(address);
    // A block is mostly looked up twice in a row (by its owner choosing the heap, then by the
    // heap's own check), and blocks freed together mostly share a chunk: the entry last found is
    // tried first.
    if (heap->ChunkLastFound < heap->ChunkCount) {
        const HEAP_CHUNK_RANGE& last = heap->ChunkTable[heap->ChunkLastFound];
        if (at - last.begin < last.end - last.begin) return last.chunk;
    }
    int above = ChunkTable_Above(heap, at);
    if (above == 0 || at >= heap->ChunkTable[above - 1].end) return nullptr;
    heap->ChunkLastFound = above - 1;
    return heap->ChunkTable[above - 1].chunk;
}

HEAP_MEMORY_TAG* Heap_Tag_FromUser(void* userAddress) {
    uint32_t backOffset;
    memcpy(&backOffset, Bytes(userAddress) - 4, 4);
    return reinterpret_cast<HEAP_MEMORY_TAG*>(Bytes(userAddress) - backOffset);
}

int Heap_System_Allocate(void*, HEAP_SYSTEM_MEMORY* record, size_t size) {
    void* memory = win::VirtualAlloc(nullptr, size, win::MEM_COMMIT, win::PAGE_READWRITE);
    if (!memory) return -1;
    win::MEMORY_BASIC_INFORMATION info;
    if (win::VirtualQuery(memory, &info, sizeof(info)) == 0) {
        win::VirtualFree(memory, 0, win::MEM_RELEASE);
        return -1;
    }
    record->address = memory;
    record->size = info.RegionSize;
    return 0;
}
void* Heap_System_Address(void*, HEAP_SYSTEM_MEMORY* record) { return record->address; }
size_t Heap_System_Size(void*, HEAP_SYSTEM_MEMORY* record) { return record->size; }
void Heap_System_Free(void*, HEAP_SYSTEM_MEMORY* record) { win::VirtualFree(record->address, 0, win::MEM_RELEASE); }

int Heap_Initialize(HEAP_STATE* heap, int algorithm, size_t alignment, int autoGrow, int growthUnit, void* user,
                    HeapSystemAllocateFn allocate, HeapSystemAddressFn address, HeapSystemSizeFn size,
                    HeapSystemFreeFn free, void* initialMemory, size_t initialSize) {
    HeapList_Remove(heap);
    // The state is cleared as raw bytes: its lock is made anew just below.
    memset(static_cast<void*>(heap), 0, sizeof(*heap));
    LockRecord_Init(&heap->Lock);
    KOVRA_LOCK(&heap->Lock);
    heap->Algorithm = algorithm;
    heap->AutoGrow = autoGrow;
    heap->GrowthUnit = growthUnit;
    heap->UserValue = user;
    heap->SystemAllocate = allocate;
    heap->SystemAddress = address;
    heap->SystemSize = size;
    heap->SystemFree = free;
    heap->Aligned = alignment == 0 ? 16 : RoundUp(alignment, 16);
    heap->UseSeparateInfo = 0;
    int result = 0;
    if (initialMemory && initialSize) result = Heap_Chunk_Add(heap, initialMemory, initialSize);
    KOVRA_UNLOCK(&heap->Lock);
    HeapList_Add(heap);
    return result;
}

int Heap_Terminate(HEAP_STATE* heap) {
    HeapList_Remove(heap);
    KOVRA_LOCK(&heap->Lock);
    for (HEAP_CHUNK_INFO* chunk = heap->FirstChunk; chunk;) {
        HEAP_CHUNK_INFO* next = chunk->Next;
        HEAP_SYSTEM_MEMORY record = chunk->System;
        if (chunk->Flags & HEAP_CHUNK_OBTAINED)
            FreeSystem(heap, &record);
        else
            Unpoison(heap, record.address, record.size);  // the caller's memory again
        chunk = next;
    }
    SpareChunk_ReleaseAll(heap);
    ChunkTable_Release(heap);
    KOVRA_UNLOCK(&heap->Lock);
    LockRecord_Destroy(&heap->Lock);
    memset(static_cast<void*>(heap), 0, sizeof(*heap));
    return 0;
}

int Heap_SetTime(HEAP_STATE* heap, uint16_t value) {
    // Allocators that stamp reused blocks without the heap's lock read it at any time.
    std::atomic_ref<uint16_t>(heap->Time).store(value, std::memory_order_relaxed);
    return 0;
}

int Heap_Chunk_Add(HEAP_STATE* heap, void* memory, size_t size) {
    KOVRA_LOCK(&heap->Lock);
    // On this platform a chunk record and the smallest free block need more than the nominal
    // minimum; a chunk that cannot hold both is refused the same way.
    constexpr uint64_t kRecordSpan = (sizeof(HEAP_CHUNK_INFO) + 15) / 16 * 16;
    constexpr uint64_t kMinimum = kHeapMinimumChunk > kRecordSpan + kHeapSplitThreshold
                                      ? kHeapMinimumChunk
                                      : kRecordSpan + kHeapSplitThreshold;
    HEAP_SYSTEM_MEMORY record = {};
    uint32_t flags = 0;
    if (!ChunkTable_Reserve(heap)) {
        WriteMessage(HeapMessage::kSystemAllocFailed);
        KOVRA_UNLOCK(&heap->Lock);
        return -1;
    }
    if (memory) {
        if (size == 0) {
            KOVRA_UNLOCK(&heap->Lock);
            return -1;
        }
        uint64_t start = RoundUp(Addr(memory), 16), end = RoundDown(Addr(memory) + size, 16);
        uint64_t usable = end > start ? end - start : 0;
        if (usable < kMinimum || usable > kSizeLimit) {
            WriteMessage(HeapMessage::kChunkTooSmall, static_cast<int>(usable), static_cast<int>(kMinimum));
            KOVRA_UNLOCK(&heap->Lock);
            return -1;
        }
        record.address = memory;
        record.size = size;
    } else {
        if (!heap->AutoGrow) {
            KOVRA_UNLOCK(&heap->Lock);
            return -1;
        }
        uint64_t want = size > static_cast<uint64_t>(heap->GrowthUnit) ? size : heap->GrowthUnit;
        uint64_t obtain = want > kSizeLimit ? kSizeLimit + 1 : RoundUp(want + 16, 16);
        if (obtain < kMinimum) {
            WriteMessage(HeapMessage::kGrowthTooSmall, static_cast<int>(obtain), static_cast<int>(kMinimum));
            KOVRA_UNLOCK(&heap->Lock);
            return -1;
        }
        int fit = -1;
        for (int i = SpareCount(heap) - 1; i >= 0 && fit < 0; --i)
            if (heap->SpareChunks[i].size >= obtain) fit = i;
        if (fit >= 0) {
            record = SpareChunk_Take(heap, fit);  // the one kept last, its pages most likely still warm
        } else {
            // Kept ones that are too small go back before a larger one is taken.
            SpareChunk_ReleaseAll(heap);
            if (obtain > kSizeLimit || heap->SystemAllocate(heap->UserValue, &record, obtain) != 0) {
                WriteMessage(HeapMessage::kSystemAllocFailed);
                KOVRA_UNLOCK(&heap->Lock);
                return -1;
            }
            record.address = heap->SystemAddress(heap->UserValue, &record);
            record.size = heap->SystemSize(heap->UserValue, &record);
        }
        if (RoundDown(Addr(record.address) + record.size, 16) - RoundUp(Addr(record.address), 16) > kSizeLimit) {
            FreeSystem(heap, &record);
            WriteMessage(HeapMessage::kSystemAllocFailed);
            KOVRA_UNLOCK(&heap->Lock);
            return -1;
        }
        flags = HEAP_CHUNK_OBTAINED;
    }

    // A kept chunk comes back poisoned: it is written as fresh memory, then poisoned whole.
    Unpoison(heap, record.address, record.size);
    auto* chunk = reinterpret_cast<HEAP_CHUNK_INFO*>(RoundUp(Addr(record.address), 16));
    memset(chunk, 0, sizeof(*chunk));
    chunk->SystemAddress = record.address;
    chunk->SystemSize = record.size;
    chunk->AlignedAddress = reinterpret_cast<uint8_t*>(chunk);
    chunk->AlignedSize = RoundDown(Addr(record.address) + record.size, 16) - Addr(chunk);
    chunk->TagArea = chunk->AlignedAddress + kRecordSpan;
    chunk->TagAreaSize = chunk->AlignedSize - kRecordSpan;
    chunk->Flags = flags;
    chunk->System = record;
    chunk->Next = heap->FirstChunk;
    if (heap->FirstChunk) heap->FirstChunk->Prev = chunk;
    heap->FirstChunk = chunk;
    ChunkTable_Insert(heap, chunk);

    auto* tag = reinterpret_cast<HEAP_MEMORY_TAG*>(chunk->TagArea);
    StampFree(heap, tag, chunk, static_cast<uint32_t>(chunk->TagAreaSize), 0);
    WriteEndGuard(tag);
    chunk->FirstTag = tag;
    SetPrev(tag, nullptr);
    tag->Next = heap->FirstTag;
    if (heap->FirstTag)
        SetPrev(heap->FirstTag, tag);
    else
        heap->LastTag = tag;
    heap->FirstTag = tag;
    heap->FreeTagNum++;
    heap->TotalFreeSize += tag->Size;
    FreeList_Insert(heap, tag);
    Poison(heap, chunk->AlignedAddress, chunk->AlignedSize);
    KOVRA_UNLOCK(&heap->Lock);
    return 0;
}

int SubHeapMemory(HEAP_STATE* heap, HEAP_CHUNK_INFO* chunk) {
    KOVRA_LOCK(&heap->Lock);
    HEAP_MEMORY_TAG* tag = chunk->FirstTag;
    if (chunk->UseMemTagCount != 0) Fatal(nullptr, HeapMessage::kSubUsedTags, chunk->UseMemTagCount);
    if (IsUsed(tag)) Fatal(tag, HeapMessage::kSubFirstUsed);
    if (tag->UseHeapMem != chunk)
        Fatal(tag, HeapMessage::kSubWrongChunk, static_cast<long long>(Addr(tag->UseHeapMem)),
              static_cast<long long>(Addr(chunk)));
    if (tag->Flags & HEAP_TAG_HAS_NEXT) Fatal(tag, HeapMessage::kSubTwoTags);

    heap->TotalFreeSize -= tag->Size;
    heap->FreeTagNum--;
    Chain_Remove(heap, tag);
    FreeList_Remove(heap, tag);
    if (chunk->Prev)
        chunk->Prev->Next = chunk->Next;
    else
        heap->FirstChunk = chunk->Next;
    if (chunk->Next) chunk->Next->Prev = chunk->Prev;
    ChunkTable_Remove(heap, chunk);
    if (chunk->Flags & HEAP_CHUNK_OBTAINED) ReturnChunk(heap, chunk->System);
    KOVRA_UNLOCK(&heap->Lock);
    return 0;
}

void* Heap_Block_AllocateOwned(HEAP_STATE* heap, size_t size, size_t alignment, const char* sourceFile,
                               int sourceLine) {
    return Heap_Block_AllocateOwnedNamed(heap, size, alignment, sourceFile, sourceLine, nullptr);
}

void* Heap_Block_AllocateOwnedNamed(HEAP_STATE* heap, size_t size, size_t alignment, const char* sourceFile,
                                    int sourceLine, const char* name) {
    if (size == 0) return nullptr;
    uint64_t align = EffectiveAlignment(heap, alignment);
    // Requests beyond what a 32-bit tag size can hold are carried as "too large" (the limit).
    uint64_t rounded = (align == 0 || size > kSizeLimit) ? kSizeLimit + 1 : RoundUp(size, align);
    uint64_t userSize = size;
    // The padding in front of a user address can reach alignment - 16 beyond the fixed overhead.
    uint64_t extra = align > 16 ? align - 16 : 0;
    HEAP_MEMORY_TAG* tag = rounded > kSizeLimit ? nullptr : FindFree(heap, RoundUp(rounded + kHeapClassOverhead + extra, 16));
    if (!tag) {
        if (!heap->AutoGrow || Heap_Chunk_Add(heap, nullptr, rounded + heap->GrowthUnit + extra) != 0) return nullptr;
        // The new chunk's one free tag is taken directly: searching by class could miss it when
        // the growth unit is small against the request, and grow again without end.
        tag = heap->FirstChunk->FirstTag;
        userSize = rounded;
        if (Addr(UserAddressFor(tag, align)) + rounded + kHeapGuardSize > Addr(TagEnd(tag))) return nullptr;
    }
    uint8_t* user = UserAddressFor(tag, align);
    if (Addr(user) > Addr(TagEnd(tag)) || Addr(TagEnd(tag)) - Addr(user) < rounded + kHeapGuardSize)
        Fatal(nullptr, HeapMessage::kTlsfCategory2, static_cast<int>(tag->Size));
    Carve(heap, tag, user, userSize, rounded, sourceFile, sourceLine, name);
    if (userSize > size) Poison(heap, user + size, userSize - size);
    return user;
}

void* Heap_Block_Allocate(HEAP_STATE* heap, size_t size, size_t alignment, int, const char* sourceFile,
                          int sourceLine) {
    if (size == 0) return nullptr;
    KOVRA_LOCK(&heap->Lock);
    void* user = Heap_Block_AllocateOwned(heap, size, alignment, sourceFile, sourceLine);
    KOVRA_UNLOCK(&heap->Lock);
    return user;
}

namespace {
// FreeMemory's work once the tag is known to be one; the caller serialises the heap.
void FreeTag(HEAP_MEMORY_TAG* tag) {
    if (!Heap_Tag_GuardsIntact(tag)) Fatal(tag, HeapMessage::kFreeGuard);
    if (!Heap_Tag_IsLive(tag)) Fatal(tag, HeapMessage::kFreeDouble);
    Release(tag->OwnerHeap, tag, false);
}

// ReallocMemory's work once the tag is known to be one; the caller serialises the heap.
void* ReallocTag(HEAP_MEMORY_TAG* tag, void* userAddress, size_t size, size_t alignment, const char* sourceFile,
                 int sourceLine) {
    HEAP_STATE* heap = tag->OwnerHeap;
    if (size == 0) return nullptr;
    uint64_t align = EffectiveAlignment(heap, alignment);
    if (align == 0 || size > kSizeLimit) return nullptr;
    uint64_t needed = RoundUp(size, align);
    // Checked before the same-size shortcut too: re-stamping a freed block would mark a tag that
    // sits in a free list as used.
    if (!Heap_Tag_GuardsIntact(tag)) Fatal(tag, HeapMessage::kReallocGuard);
    if (!Heap_Tag_IsLive(tag)) Fatal(tag, HeapMessage::kReallocFreed);
    uint8_t* user = Bytes(userAddress);
    if (size == tag->UserSize) {
        StampUsed(heap, tag, sourceFile, sourceLine, heap->TagID++);
        Unpoison(heap, userAddress, size);  // a rounded user size was poisoned past the request
        return userAddress;
    }

    uint64_t room = Addr(EndGuard(tag)) - Addr(user);
    HEAP_MEMORY_TAG* next = (tag->Flags & HEAP_TAG_HAS_NEXT) ? tag->Next : nullptr;
    // A following block that its holder keeps is a freed block: it becomes free first.
    if (next && ReclaimNeighbour(heap, next)) {
        if ((next->Flags & HEAP_TAG_HAS_NEXT) && !IsUsed(next->Next)) {
            FreeList_Remove(heap, next->Next);
            Absorb(heap, next, next->Next);
        }
        FreeList_Insert(heap, MergeHeld(heap, next, false));
    }
    bool fits = Addr(user) % align == 0 &&
                (RoundDown(room, align) >= needed || (next && !IsUsed(next) && RoundDown(room + next->Size, align) >= needed));
    if (fits) {
        Release(heap, tag, true);
        Carve(heap, tag, user, size, needed, sourceFile, sourceLine);
        return userAddress;
    }

    void* moved = Heap_Block_AllocateOwned(heap, size, alignment, sourceFile, sourceLine);
    if (!moved) return nullptr;
    HEAP_MEMORY_TAG* movedTag = Heap_Tag_FromUser(moved);
    uint64_t movedRoom = Addr(EndGuard(movedTag)) - Addr(moved);
    // The copy takes the whole room, past the user data, as it always has: the sanitizer sees
    // both rooms as plain memory for the copy.
    Unpoison(heap, user, room);
    Unpoison(heap, moved, movedRoom);
    memcpy(moved, user, room < movedRoom ? room : movedRoom);
    PoisonUsed(heap, movedTag, size);
    FreeTag(tag);
    return moved;
}
}  // namespace

uint32_t FreeMemoryOwned(HEAP_STATE* heap, void* userAddress) {
    if (!userAddress) return 0;
    HEAP_MEMORY_TAG* tag = TagOrFatal(heap, userAddress, HeapMessage::kSizeBadMagic);
    if (!Heap_Tag_IsLive(tag)) Fatal(tag, HeapMessage::kSizeFreed);
    uint32_t size = tag->UserSize;
    FreeTag(tag);
    return size;
}

int FreeMemory(void* userAddress, int) {
    if (!userAddress) return 0;
    HEAP_STATE* heap = LockHeapOf(userAddress);
    FreeTag(TagOrFatal(heap, userAddress, HeapMessage::kFreeBadMagic));
    KOVRA_UNLOCK(&heap->Lock);
    return 0;
}

size_t GetAllocSizeOwned(HEAP_STATE* heap, void* userAddress) {
    HEAP_MEMORY_TAG* tag = TagOrFatal(heap, userAddress, HeapMessage::kSizeBadMagic);
    if (!Heap_Tag_IsLive(tag)) Fatal(tag, HeapMessage::kSizeFreed);
    return tag->UserSize;
}

size_t GetAllocSize(void* userAddress, int) {
    HEAP_STATE* heap = LockHeapOf(userAddress);
    size_t size = GetAllocSizeOwned(heap, userAddress);
    KOVRA_UNLOCK(&heap->Lock);
    return size;
}

void* ReallocMemoryOwned(HEAP_STATE* heap, void* userAddress, size_t size, size_t alignment, const char* sourceFile,
                         int sourceLine) {
    if (!userAddress) return nullptr;
    HEAP_MEMORY_TAG* tag = TagOrFatal(heap, userAddress, HeapMessage::kReallocBadMagic);
    return ReallocTag(tag, userAddress, size, alignment, sourceFile, sourceLine);
}

void* ReallocMemory(void* userAddress, int, size_t size, size_t alignment, const char* sourceFile, int sourceLine) {
    if (!userAddress) return nullptr;
    HEAP_STATE* heap = LockHeapOf(userAddress);
    void* result = ReallocMemoryOwned(heap, userAddress, size, alignment, sourceFile, sourceLine);
    KOVRA_UNLOCK(&heap->Lock);
    return result;
}

int HeapErrorCheck(HEAP_STATE* heap) {
    KOVRA_LOCK(&heap->Lock);
    // 1. Every tag: magic, inside its chunk's tag area, guards.
    for (HEAP_MEMORY_TAG* tag = heap->FirstTag; tag; tag = tag->Next) {
        if (tag->MagicID != kHeapMagic) Fatal(nullptr, HeapMessage::kCheckBadMagic);
        HEAP_CHUNK_INFO* chunk = tag->UseHeapMem;
        if (Addr(tag) < Addr(chunk->TagArea) || Addr(tag) + sizeof(HEAP_MEMORY_TAG) > Addr(chunk->TagArea) + chunk->TagAreaSize ||
            tag->Size > Addr(chunk->TagArea) + chunk->TagAreaSize - Addr(tag) || tag->Size < sizeof(HEAP_MEMORY_TAG) + kHeapGuardSize)
            Fatal(tag, HeapMessage::kCheckOutOfChunk);
        if (!Heap_Tag_GuardsIntact(tag)) Fatal(tag, HeapMessage::kCheckGuard);
    }
    // 2. Tags start at multiples of 16.
    for (HEAP_MEMORY_TAG* tag = heap->FirstTag; tag; tag = tag->Next)
        if (Addr(tag) % 16 != 0) Fatal(tag, HeapMessage::kCheckTagAlign);
    // 3. Sizes add up.
    long long total = 0, chunkTotal = 0;
    for (HEAP_MEMORY_TAG* tag = heap->FirstTag; tag; tag = tag->Next) total += tag->Size;
    for (HEAP_CHUNK_INFO* chunk = heap->FirstChunk; chunk; chunk = chunk->Next)
        chunkTotal += static_cast<long long>(chunk->TagAreaSize);
    long long useAndFree = static_cast<long long>(heap->TotalUseSize + heap->TotalFreeSize);
    if (total != useAndFree) Fatal(nullptr, HeapMessage::kCheckTotalUseFree, total, useAndFree);
    if (total != chunkTotal) Fatal(nullptr, HeapMessage::kCheckTotalChunks, total, chunkTotal);
    // 4. Neighbours within a chunk touch.
    for (HEAP_MEMORY_TAG* tag = heap->FirstTag; tag; tag = tag->Next) {
        if ((tag->Flags & HEAP_TAG_HAS_PREV) && (!tag->Prev || TagEnd(tag->Prev) != Bytes(tag)))
            Fatal(tag, HeapMessage::kCheckPrevLink,
                  static_cast<long long>(tag->Prev ? Addr(TagEnd(tag->Prev)) : 0), static_cast<long long>(Addr(tag)));
        if ((tag->Flags & HEAP_TAG_HAS_NEXT) && Bytes(tag->Next) != TagEnd(tag))
            Fatal(tag, HeapMessage::kCheckNextLink, static_cast<long long>(Addr(tag->Next)),
                  static_cast<long long>(Addr(TagEnd(tag))));
    }
    // 5. No two free tags side by side.
    for (HEAP_MEMORY_TAG* tag = heap->FirstTag; tag; tag = tag->Next) {
        if (IsUsed(tag)) continue;
        if ((tag->Flags & HEAP_TAG_HAS_PREV) && !IsUsed(tag->Prev)) Fatal(tag, HeapMessage::kCheckFreeBelow);
        if ((tag->Flags & HEAP_TAG_HAS_NEXT) && !IsUsed(tag->Next)) Fatal(tag, HeapMessage::kCheckFreeAbove);
    }
    // 6. The used list.
    int useNum = 0;
    long long useSize = 0;
    for (HEAP_MEMORY_TAG* tag = heap->FirstUseTag; tag; tag = tag->ListNext) {
        if (!IsUsed(tag)) Fatal(tag, HeapMessage::kCheckUsedListFree);
        useNum++;
        useSize += tag->Size;
    }
    if (useNum != heap->UseTagNum) Fatal(nullptr, HeapMessage::kCheckUseCount, useNum, heap->UseTagNum);
    if (useSize != static_cast<long long>(heap->TotalUseSize))
        Fatal(nullptr, HeapMessage::kCheckUseSize, useSize, static_cast<long long>(heap->TotalUseSize));
    // 7. The TLSF index.
    int freeNum = 0;
    long long freeSize = 0;
    for (int i = 0; i < 32; ++i) {
        if (!(heap->FirstLevelBits & (1u << i))) continue;
        if (!heap->SecondLevelBits[i]) Fatal(nullptr, HeapMessage::kCheckCategory1);
        for (int j = 0; j < 32; ++j) {
            if (!(heap->SecondLevelBits[i] & (1u << j))) continue;
            if (!heap->FreeLists[i][j]) Fatal(nullptr, HeapMessage::kCheckCategory2);
            for (HEAP_MEMORY_TAG* tag = heap->FreeLists[i][j]; tag; tag = tag->ListNext) {
                int msb, sli;
                ClassOf(tag->Size, &msb, &sli);
                if (msb != i || sli != j) Fatal(nullptr, HeapMessage::kCheckFreeSizeClass, msb, i, sli, j);
                if (tag->FLI != msb || tag->SLI != sli)
                    Fatal(nullptr, HeapMessage::kCheckFreeClassFields, tag->FLI, msb, tag->SLI, sli);
                if (IsUsed(tag)) Fatal(tag, HeapMessage::kCheckFreeListUsed);
                freeNum++;
                freeSize += tag->Size;
            }
        }
    }
    // 8. Free counts.
    if (freeNum != heap->FreeTagNum) Fatal(nullptr, HeapMessage::kCheckFreeCount, freeNum, heap->FreeTagNum);
    if (freeSize != static_cast<long long>(heap->TotalFreeSize))
        Fatal(nullptr, HeapMessage::kCheckFreeSize, freeSize, static_cast<long long>(heap->TotalFreeSize));
    // 9. User addresses.
    for (HEAP_MEMORY_TAG* tag = heap->FirstUseTag; tag; tag = tag->ListNext) {
        if (Addr(tag->UserAddress) % heap->Aligned != 0)
            Fatal(tag, HeapMessage::kCheckUserAlign, static_cast<long long>(Addr(tag->UserAddress)),
                  static_cast<int>(heap->Aligned));
        if (Addr(tag->UserAddress) < Addr(tag) + sizeof(HEAP_MEMORY_TAG) + 4 ||
            Addr(tag->UserAddress) > Addr(EndGuard(tag)) || Heap_Tag_FromUser(tag->UserAddress) != tag)
            Fatal(tag, HeapMessage::kCheckUserOutOfChunk);
    }
    KOVRA_UNLOCK(&heap->Lock);
    return 0;
}

void Heap_Tag_Print(void* userAddress, int) { PrintTag(Heap_Tag_FromUser(userAddress)); }

void Heap_Tags_DumpUsed(HEAP_STATE* heap) {
    KOVRA_LOCK(&heap->Lock);
    for (HEAP_MEMORY_TAG* tag = heap->FirstUseTag; tag; tag = tag->ListNext)
        if (Heap_Tag_IsLive(tag)) PrintTag(tag);
    KOVRA_UNLOCK(&heap->Lock);
}

}  // namespace Kovra
