/*
 * Keeps the entries behind handles in one table per type number and checks a handle before its
 * entry is touched. A type is registered first; Handle_Entry_Create then picks a slot, allocates a
 * zeroed entry and packs type, check number and slot into the returned value. Later calls find the
 * table from the type bits and go through Validate. Slots, counters and the live list change under
 * the type's lock, except while a type is set up or cleared away. Deletion gives that lock up
 * while a load still runs.
 */
#include "Main/Handle/Handle.h"

#include "Kovra.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"

#include <atomic>
#include <cstring>

namespace Kovra {

HANDLE_TYPE_TABLE HandleTypes[HANDLE_TYPE_COUNT];

namespace {

std::atomic_ref<int> LoadCount(HANDLE_ENTRY_HEADER* entry) { return std::atomic_ref<int>(entry->asyncLoadCount); }

// The validation every operation on a handle makes.
HANDLE_ENTRY_HEADER* Validate(HANDLE_TYPE_TABLE& table, HANDLE_ID handle) {
    if (!table.registered || handle < 0) return nullptr;
    if ((static_cast<uint32_t>(handle) & HANDLE_TYPE_BITS) != static_cast<uint32_t>(table.typeMask)) return nullptr;
    int slot = Handle_SlotOf(handle);
    if (slot >= table.maxCount) return nullptr;
    HANDLE_ENTRY_HEADER* entry = table.slots[slot];
    if (!entry) return nullptr;
    // Tells a stale handle from the slot's present owner. If 0x04050003 (type 1, check 5, slot 3)
    // is deleted and slot 3 is filled again with check 6, the old value fails here.
    if (static_cast<uint32_t>(entry->checkNumber << HANDLE_CHECK_SHIFT) != (static_cast<uint32_t>(handle) & HANDLE_CHECK_BITS))
        return nullptr;
    return entry;
}

HANDLE_TYPE_TABLE& TableOf(HANDLE_ID handle) { return HandleTypes[Handle_TypeOf(handle)]; }

// Waits, outside the type's lock, until the handle's load has ended or the handle is gone,
// running the main thread's loader requests meanwhile. The entry is only read under the lock: the
// job may delete its handle when its load fails.
void WaitWhileLoading(HANDLE_TYPE_TABLE& table, HANDLE_ID handle) {
    for (;;) {
        Async_MainThread_Pump();
        win::Sleep(0);
        // Taken anew on each round, so the job can get the lock in between to end its load or
        // delete the handle.
        KOVRA_LOCK(&table.lock);
        HANDLE_ENTRY_HEADER* entry = Validate(table, handle);
        bool loading = entry && LoadCount(entry).load() != 0;
        KOVRA_UNLOCK(&table.lock);
        if (!loading) return;
    }
}

int NextUsedSlotDown(const HANDLE_TYPE_TABLE& table, int from) {
    for (int slot = from - 1; slot > 0; --slot)
        if (table.slots[slot]) return slot;
    // Slot 0 needs no look: the caller has handles left and none is higher, so it must be the used
    // one.
    return 0;
}

int NextUsedSlotUp(const HANDLE_TYPE_TABLE& table, int from) {
    for (int slot = from + 1; slot < table.maxCount; ++slot)
        if (table.slots[slot]) return slot;
    return from;
}

// Deletion under the type's lock, which the caller holds; may release and retake it to wait for a
// running job.
int DeleteLocked(HANDLE_TYPE_TABLE& table, HANDLE_ID handle) {
    HANDLE_ENTRY_HEADER* entry = Validate(table, handle);
    if (!entry) return -1;

    if (LoadCount(entry).load() != 0) {
        // -2 means the load has to be waited for. It is also the start value, so an entry with no
        // job number waits too; any other result goes straight on to deletion.
        int removed = -2;
        if (entry->asyncJobNumber >= 0) removed = Async_Job_Remove(entry->asyncJobNumber, 1);
        if (removed == -2) {
            KOVRA_UNLOCK(&table.lock);
            WaitWhileLoading(table, handle);
            KOVRA_LOCK(&table.lock);
            // The job may have deleted the handle itself when its load failed.
            entry = Validate(table, handle);
            if (!entry) return 0;
        }
    }

    // Runs while the entry is still whole and listed. A result of 1 leaves before any step below,
    // so the handle stays valid although 0 is returned.
    if (table.deleteCallback && table.deleteCallback(entry) == 1) return 0;

    if (entry->deleteNotify) *entry->deleteNotify = -1;
    Handle_Link_Unlink(&entry->link);
    int slot = Handle_SlotOf(handle);
    KV_FREE(entry);
    table.slots[slot] = nullptr;
    --table.count;

    // Keeps the used range tight. With slots 0, 2 and 5 in use, deleting 5 would move highestUsed
    // to 2, deleting 0 would move lowestUsed to 2, and deleting 2 would change neither.
    if (table.count == 0) {
        table.lowestUsed = 0;
        table.highestUsed = 0;
    } else if (slot == table.highestUsed) {
        table.highestUsed = NextUsedSlotDown(table, slot);
    } else if (slot == table.lowestUsed) {
        table.lowestUsed = NextUsedSlotUp(table, slot);
    }
    return 0;
}

}  // namespace

int Handle_Type_Register(int type, int entrySize, int maxCount, HANDLE_CALLBACK initCallback,
                         HANDLE_CALLBACK deleteCallback, const char16_t* name) {
    HANDLE_TYPE_TABLE& table = HandleTypes[type];
    if (table.registered) return -1;

    // The counter outlives the clearing, so handles from an earlier registration do not at once
    // match new entries in the same slots.
    int nextCheck = table.nextCheck;
    std::memset(static_cast<void*>(&table), 0, sizeof table);
    table.nextCheck = nextCheck;

    table.entrySize = entrySize;
    table.initCallback = initCallback;
    table.deleteCallback = deleteCallback;
    table.typeMask = type << HANDLE_TYPE_SHIFT;
    table.maxCount = maxCount;
    table.name = name;
    // The engine's wide code is UTF-16 itself, so the name is copied as it stands (cut to fit).
    int units = 0;
    if (name)
        for (; units < HANDLE_NAME_UNITS - 1 && name[units]; ++units) table.nameUtf16[units] = name[units];
    table.nameUtf16[units] = 0;

    table.slots = static_cast<HANDLE_ENTRY_HEADER**>(KV_ALLOC_ZEROED(sizeof(HANDLE_ENTRY_HEADER*) * maxCount));
    if (!table.slots) return -1;

    Handle_Link_InitList(&table.head, &table.tail);
    LockRecord_Init(&table.lock);
    table.registered = 1;
    return 0;
}

int Handle_Type_Unregister(int type) {
    HANDLE_TYPE_TABLE& table = HandleTypes[type];
    if (!table.registered) return -1;
    // Must come first: deletion still needs the slot array, the lock and the delete callback.
    Handle_Type_DeleteMatching(type, nullptr);
    KV_FREE(table.slots);
    LockRecord_Destroy(&table.lock);
    int nextCheck = table.nextCheck;
    std::memset(static_cast<void*>(&table), 0, sizeof table);
    table.nextCheck = nextCheck;
    return 0;
}

HANDLE_ID Handle_Entry_Create(int type, int async, HANDLE_ID reuse) {
    HANDLE_TYPE_TABLE& table = HandleTypes[type];
    if (!table.registered) return -1;
    KOVRA_LOCK(&table.lock);

    if (table.count == table.maxCount) {
        KOVRA_UNLOCK(&table.lock);
        return Log_Format_Write(u"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません",
                                table.nameUtf16, table.maxCount);
    }

    // A value to reuse is taken only when it belongs to this type and its slot exists.
    if (reuse >= 0 && ((static_cast<uint32_t>(reuse) & HANDLE_TYPE_BITS) != static_cast<uint32_t>(table.typeMask) ||
                       Handle_SlotOf(reuse) >= table.maxCount))
        reuse = -1;

    int slot;
    // The former slot is taken back only if it is free. Otherwise the choice falls just above the
    // used range, then just below it, then to a scan for a gap. With maxCount 4 and slots 2 and 3
    // used, slot 1 is next; with 1 and 3 used, the scan gives 0.
    if (reuse >= 0 && !table.slots[Handle_SlotOf(reuse)]) {
        slot = Handle_SlotOf(reuse);
    } else if (table.count == 0) {
        slot = 0;
    } else if (table.highestUsed + 1 < table.maxCount) {
        slot = table.highestUsed + 1;
    } else if (table.lowestUsed - 1 > 0) {
        slot = table.lowestUsed - 1;
    } else {
        slot = 0;
        while (table.slots[slot]) ++slot;
    }

    auto* entry = static_cast<HANDLE_ENTRY_HEADER*>(KV_ALLOC_ZEROED(table.entrySize));
    if (!entry) {
        KOVRA_UNLOCK(&table.lock);
        return Log_Format_Write(u"%sハンドルのデータを格納するメモリ領域の確保に失敗しました", table.nameUtf16);
    }
    table.slots[slot] = entry;

    int check;
    // A reused value keeps its check number and does not advance the counter. Otherwise the
    // counter steps on, giving 1 first and going from 1022 back to 0.
    if (reuse >= 0) {
        check = static_cast<int>((static_cast<uint32_t>(reuse) & HANDLE_CHECK_BITS) >> HANDLE_CHECK_SHIFT);
    } else {
        check = table.nextCheck + 1;
        if (check >= HANDLE_CHECK_LIMIT) check = 0;
        table.nextCheck = check;
    }

    entry->checkNumber = check;
    entry->entrySize = table.entrySize;
    entry->blockSize = table.entrySize;
    if (async) {
        entry->asyncLoadCount = 1;
        // Zero would name a job slot, so -1 makes a deletion wait for the load until a job number
        // is set.
        entry->asyncJobNumber = -1;
    }
    HANDLE_ID handle = (check << HANDLE_CHECK_SHIFT) | table.typeMask | slot;
    entry->handle = handle;

    if (++table.count == 1) {
        table.lowestUsed = slot;
        table.highestUsed = slot;
    } else {
        if (slot > table.highestUsed) table.highestUsed = slot;
        if (slot < table.lowestUsed) table.lowestUsed = slot;
    }

    Handle_Link_InsertAfter(&table.head, &entry->link, handle, entry);
    if (table.initCallback) table.initCallback(entry);
    KOVRA_UNLOCK(&table.lock);
    return handle;
}

namespace {
// Runs `use` on the handle's entry under the type's lock, so that the entry cannot be freed while
// it is used; -1 for a handle that is not valid.
template <typename Use>
int WithEntry(HANDLE_ID handle, Use use) {
    if (handle < 0) return -1;
    HANDLE_TYPE_TABLE& table = TableOf(handle);
    if (!table.registered) return -1;
    KOVRA_LOCK(&table.lock);
    HANDLE_ENTRY_HEADER* entry = Validate(table, handle);
    int result = entry ? use(entry) : -1;
    KOVRA_UNLOCK(&table.lock);
    return result;
}
}  // namespace

// The slot is read under the type's lock: a loading job may delete the handle while its owner
// polls it.
HANDLE_ENTRY_HEADER* Handle_Entry_Lookup(HANDLE_ID handle) {
    HANDLE_ENTRY_HEADER* found = nullptr;
    WithEntry(handle, [&](HANDLE_ENTRY_HEADER* entry) {
        found = entry;
        return 0;
    });
    return found;
}

HANDLE_ENTRY_HEADER* Handle_Entry_LookupUsable(HANDLE_ID handle) {
    HANDLE_ENTRY_HEADER* found = nullptr;
    WithEntry(handle, [&](HANDLE_ENTRY_HEADER* entry) {
        if (LoadCount(entry).load() == 0) found = entry;
        return 0;
    });
    return found;
}

int Handle_Entry_Delete(HANDLE_ID handle) {
    if (handle < 0) return -1;
    HANDLE_TYPE_TABLE& table = TableOf(handle);
    if (!table.registered) return -1;
    KOVRA_LOCK(&table.lock);
    int result = DeleteLocked(table, handle);
    KOVRA_UNLOCK(&table.lock);
    return result;
}

int Handle_DeleteAny(HANDLE_ID handle) { return Handle_Entry_Delete(handle); }

int Handle_Type_DeleteMatching(int type, HANDLE_PREDICATE predicate) {
    HANDLE_TYPE_TABLE& table = HandleTypes[type];
    if (!table.registered) return -1;
    for (;;) {
        // One handle is picked per round and deleted after the lock is released, since a running
        // load needs the lock to end. The table may change meanwhile, so the next round searches
        // again from lowestUsed.
        KOVRA_LOCK(&table.lock);
        HANDLE_ID chosen = -1;
        if (table.count > 0) {
            for (int slot = table.lowestUsed; slot <= table.highestUsed; ++slot) {
                HANDLE_ENTRY_HEADER* entry = table.slots[slot];
                if (entry && (!predicate || predicate(entry) == 0)) {
                    chosen = entry->handle;
                    break;
                }
            }
        }
        KOVRA_UNLOCK(&table.lock);
        if (chosen < 0) return 0;
        Handle_Entry_Delete(chosen);
    }
}

int Handle_Entry_Resize(HANDLE_ID handle, int newSize) {
    return WithEntry(handle, [&](HANDLE_ENTRY_HEADER* entry) {
        // A resize to the creation size does nothing, unless the block was made smaller meanwhile
        // (it must hold the size its owner now relies on).
        if (newSize == entry->entrySize && entry->blockSize >= newSize) return 0;
        auto* moved = static_cast<HANDLE_ENTRY_HEADER*>(KV_REALLOC(entry, newSize));
        if (!moved) return -1;
        moved->blockSize = newSize;
        // A moved block takes its link node with it, so the slot, the node's own entry pointer and
        // both neighbours must point at the new address. The sentinels make sure that both
        // neighbours exist.
        if (moved != entry) {
            TableOf(handle).slots[Handle_SlotOf(handle)] = moved;
            moved->link.entry = moved;
            moved->link.prev->next = &moved->link;
            moved->link.next->prev = &moved->link;
        }
        return 0;
    });
}

int Handle_Entry_SetDeleteNotify(HANDLE_ID handle, int* target) {
    return WithEntry(handle, [&](HANDLE_ENTRY_HEADER* entry) {
        // Deletion writes -1 through this pointer, so the target has to live as long as the handle
        // or be replaced by null first.
        entry->deleteNotify = target;
        return 0;
    });
}

int Handle_Entry_BeginAsyncLoad(HANDLE_ID handle, int jobNumber) {
    return WithEntry(handle, [&](HANDLE_ENTRY_HEADER* entry) {
        entry->asyncJobNumber = jobNumber;
        // Counts add up: a handle created with `async` set stands at 1, this makes it 2, and two
        // ends are then needed before it is usable.
        LoadCount(entry).fetch_add(1);
        return 0;
    });
}

int Handle_Entry_EndAsyncLoad(HANDLE_ID handle) {
    return WithEntry(handle, [](HANDLE_ENTRY_HEADER* entry) {
        LoadCount(entry).fetch_sub(1);
        return 0;
    });
}

int Handle_Entry_IsLoading(HANDLE_ID handle) {
    return WithEntry(handle, [](HANDLE_ENTRY_HEADER* entry) { return LoadCount(entry).load() != 0 ? 1 : 0; });
}

int Handle_Entry_WaitAsyncLoad(HANDLE_ID handle) {
    if (handle < 0) return -1;
    HANDLE_TYPE_TABLE& table = TableOf(handle);
    if (!table.registered) return -1;
    KOVRA_LOCK(&table.lock);
    HANDLE_ENTRY_HEADER* entry = Validate(table, handle);
    if (!entry) {
        KOVRA_UNLOCK(&table.lock);
        return -1;
    }
    if (LoadCount(entry).load() != 0) {
        KOVRA_UNLOCK(&table.lock);
        WaitWhileLoading(table, handle);
        KOVRA_LOCK(&table.lock);
    }
    // Zero tells only that the wait is over. The job may have deleted the handle when its load
    // failed, so the entry has to be looked up again.
    KOVRA_UNLOCK(&table.lock);
    return 0;
}

// With a sentinel at each end, a real node has two neighbours, and inserting or unlinking needs no
// null test.
int Handle_Link_InitList(HANDLE_LINK* head, HANDLE_LINK* tail) {
    head->handle = -1;
    head->entry = nullptr;
    head->prev = nullptr;
    head->next = tail;
    tail->handle = -1;
    tail->entry = nullptr;
    tail->prev = head;
    tail->next = nullptr;
    return 0;
}

int Handle_Link_InsertAfter(HANDLE_LINK* after, HANDLE_LINK* node, HANDLE_ID handle, void* entry) {
    node->handle = handle;
    node->entry = entry;
    node->prev = after;
    node->next = after->next;
    // after->next must still be the old successor here, so this step precedes the one that
    // replaces it. `after` may be the head but not the tail, which has no successor.
    after->next->prev = node;
    after->next = node;
    return 0;
}

// The node keeps its old pointers, so unlinking it twice would write into neighbours that may be
// gone.
int Handle_Link_Unlink(HANDLE_LINK* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    return 0;
}

}  // namespace Kovra
