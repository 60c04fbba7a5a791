// The handle table: kernel objects behind handles that carry a slot number and the slot's
// generation. A lookup counts itself in its slot with one atomic step and no lock, so the reader
// threads' wake-ups and waits never meet a process-wide lock. A thread keeps a few slots it freed
// for its next handles; the other free slots form a list that is pushed and popped with one atomic
// step each; only making new slots takes the table's mutex.
#include "Platform/Kernel/Objects.h"

#include <mutex>
#include <new>
#include <type_traits>

namespace win::detail {

// A slot's state: its generation in the upper half, then the live bit (the handle is open) and
// the number of references (the open handle's own one and one per lookup in progress).
struct alignas(64) HandleSlot {
    std::atomic<uint64_t> state{0};
    std::atomic<KernelObject*> object{nullptr};
    uint32_t index = 0;
    std::atomic<uint32_t> nextFree{0};  // while free: the next free slot's index + 1, 0 at the end
};

namespace {
constexpr uint64_t kLive = uint64_t(1) << 31;
constexpr uint64_t kReferences = kLive - 1;
constexpr uint32_t kGenerationMask = 0x3FFFFFFF;
// Handle values have bit 62 set, so no pointer, null or INVALID_HANDLE_VALUE is ever one.
constexpr uint64_t kHandleTag = uint64_t(1) << 62;
constexpr uint32_t kPageSlots = 512;
constexpr uint32_t kPageCount = 2048;  // about a million handles at most

struct Table {
    std::atomic<HandleSlot*> pages[kPageCount] = {};
    std::mutex mutex;  // guards the count of slots made and page creation
    // The first free slot's index + 1 (0 when none is free) in the low half; the high half counts
    // the changes, so that a pop never takes a stale next index for a slot freed again meanwhile.
    std::atomic<uint64_t> freeHead{0};
    uint32_t used = 0;
};

// Constant-initialised and trivially destroyed, so that it is there before the first handle and
// stays after the last (handles may be closed during exit) with no guard on a lookup.
static_assert(std::is_trivially_destructible_v<Table>);
constinit Table g_table;

Table& TheTable() { return g_table; }

uint32_t GenerationOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }

HANDLE Encode(uint32_t index, uint32_t generation) {
    return reinterpret_cast<HANDLE>(kHandleTag | (uint64_t(generation) << 32) | (uint64_t(index) + 1));
}

HandleSlot* SlotAt(uint32_t index) {
    return &TheTable().pages[index / kPageSlots].load(std::memory_order_acquire)[index % kPageSlots];
}

constexpr uint64_t kChangeStep = uint64_t(1) << 32;

HandleSlot* PopFree(Table& table) {
    uint64_t head = table.freeHead.load(std::memory_order_acquire);
    while (static_cast<uint32_t>(head) != 0) {
        HandleSlot* slot = SlotAt(static_cast<uint32_t>(head) - 1);
        const uint64_t next = ((head >> 32 << 32) + kChangeStep) | slot->nextFree.load(std::memory_order_relaxed);
        if (table.freeHead.compare_exchange_weak(head, next, std::memory_order_acquire, std::memory_order_acquire))
            return slot;
    }
    return nullptr;
}

void PushFree(Table& table, HandleSlot* slot) {
    uint64_t head = table.freeHead.load(std::memory_order_relaxed);
    do {
        slot->nextFree.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
    } while (!table.freeHead.compare_exchange_weak(head, ((head >> 32 << 32) + kChangeStep) | (slot->index + 1),
                                                   std::memory_order_release, std::memory_order_relaxed));
}

// A few slots freed by a thread serve its next handles: a handle made and closed on one thread
// then touches no shared word of the table.
void PushFreeShared(HandleSlot* slot) { PushFree(TheTable(), slot); }
using KeptSlots = KeptPerThread<HandleSlot, PushFreeShared>;

// The slot a handle names and the generation it expects; null for what is no handle of ours.
HandleSlot* Decode(HANDLE handle, uint32_t* generation) {
    const uint64_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value >> 62) != 1 || static_cast<uint32_t>(value) == 0) return nullptr;
    const uint32_t index = static_cast<uint32_t>(value) - 1;
    if (index >= kPageSlots * kPageCount) return nullptr;
    HandleSlot* page = TheTable().pages[index / kPageSlots].load(std::memory_order_acquire);
    if (!page) return nullptr;
    *generation = static_cast<uint32_t>(value >> 32) & kGenerationMask;
    return &page[index % kPageSlots];
}

// Changes the state of the slot a live handle names in one atomic step; null (and nothing
// changed) when the handle is not live.
template <class Change>
HandleSlot* ChangeLive(HANDLE handle, Change change, std::memory_order order) {
    uint32_t generation = 0;
    HandleSlot* slot = Decode(handle, &generation);
    if (!slot) return nullptr;
    uint64_t state = slot->state.load(std::memory_order_relaxed);
    do {
        if (GenerationOf(state) != generation || !(state & kLive)) return nullptr;
    } while (!slot->state.compare_exchange_weak(state, change(state), order, std::memory_order_relaxed));
    return slot;
}

// The last reference is gone from a closed handle: the object is released and the slot goes back
// to the free list under its next generation.
BOOL Destroy(HandleSlot* slot) {
    // Only the one who let go of the last reference gets here: nobody else touches the slot.
    KernelObject* object = slot->object.load(std::memory_order_relaxed);
    slot->object.store(nullptr, std::memory_order_relaxed);
    const BOOL result = object ? object->Close() : TRUE;
    const uint32_t next = (GenerationOf(slot->state.load(std::memory_order_relaxed)) + 1) & kGenerationMask;
    slot->state.store(uint64_t(next) << 32, std::memory_order_release);
    // The free list runs through the slots: freeing allocates nothing, on whichever thread it runs.
    KeptSlots::Put(slot);
    return result;
}
}  // namespace

HANDLE RegisterObject(KernelObject* object) {
    Table& table = TheTable();
    HandleSlot* slot = KeptSlots::Take();
    if (!slot) slot = PopFree(table);
    if (!slot) {
        std::lock_guard lock(table.mutex);
        if (table.used < kPageSlots * kPageCount) {
            const uint32_t index = table.used;
            HandleSlot* page = table.pages[index / kPageSlots].load(std::memory_order_relaxed);
            if (!page) {
                page = new (std::nothrow) HandleSlot[kPageSlots];
                if (!page) return nullptr;
                for (uint32_t i = 0; i < kPageSlots; ++i) page[i].index = index + i;
                table.pages[index / kPageSlots].store(page, std::memory_order_release);
            }
            ++table.used;
            slot = &page[index % kPageSlots];
        }
    }
    if (!slot) return nullptr;
    slot->object.store(object, std::memory_order_relaxed);
    const uint32_t generation = GenerationOf(slot->state.load(std::memory_order_relaxed));
    slot->state.store((uint64_t(generation) << 32) | kLive | 1, std::memory_order_release);
    return Encode(slot->index, generation);
}

KernelObject* AcquireObject(HANDLE handle, HandleSlot** out) {
    *out = nullptr;
    if (handle == GetCurrentThread()) return CurrentThread();
    HandleSlot* slot = ChangeLive(handle, [](uint64_t state) { return state + 1; }, std::memory_order_acquire);
    if (!slot) return nullptr;
    *out = slot;
    return slot->object.load(std::memory_order_relaxed);
}

void ReleaseObject(HandleSlot* slot) {
    const uint64_t previous = slot->state.fetch_sub(1, std::memory_order_acq_rel);
    if ((previous & (kLive | kReferences)) == 1) Destroy(slot);
}

BOOL CloseObject(HANDLE handle) {
    uint32_t generation = 0;
    HandleSlot* slot = Decode(handle, &generation);
    if (!slot) return FALSE;
    // Used by nobody but its handle: the handle closes and lets go of the object in one step.
    uint64_t alone = (uint64_t(generation) << 32) | kLive | 1;
    if (slot->state.compare_exchange_strong(alone, uint64_t(generation) << 32, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
        slot->object.load(std::memory_order_relaxed)->Closing();
        return Destroy(slot);
    }
    slot = ChangeLive(handle, [](uint64_t state) { return state & ~kLive; }, std::memory_order_acq_rel);
    if (!slot) return FALSE;
    // The handle's own reference keeps the object until it is dropped here.
    slot->object.load(std::memory_order_relaxed)->Closing();
    const uint64_t previous = slot->state.fetch_sub(1, std::memory_order_acq_rel);
    return (previous & kReferences) == 1 ? Destroy(slot) : TRUE;
}

}  // namespace win::detail
