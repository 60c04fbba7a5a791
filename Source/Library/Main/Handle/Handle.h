// The handle manager: every object the engine makes for a caller lives in a handle entry, reached
// by validating its HANDLE_ID. One table per handle type holds the slots, the live list, the
// check-number counter and the type's lock.
//
// HANDLE_ID: bit 31 is 0; bits 26-30 the type number; bits 16-25 the check number (0-1022); bits
// 0-15 the slot.
#pragma once

#include "Kovra.h"
#include "Main/Base/Thread.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

constexpr int HTYPE_GRAPH = 1;
constexpr int HTYPE_SOFTIMAGE = 2;
constexpr int HTYPE_SOUND = 3;
constexpr int HTYPE_SOFTSOUND = 4;
constexpr int HTYPE_MUSIC = 5;
constexpr int HTYPE_MOVIE = 6;
constexpr int HTYPE_MASK = 7;
constexpr int HTYPE_FONT = 8;
constexpr int HTYPE_NETWORK = 10;
constexpr int HTYPE_LIGHT = 11;
constexpr int HTYPE_SHADER = 12;
constexpr int HTYPE_VERTEXBUFFER = 15;
constexpr int HTYPE_INDEXBUFFER = 16;
constexpr int HTYPE_FILE = 17;
constexpr int HTYPE_SHADOWMAP = 18;
constexpr int HTYPE_SHADERCONSTANTBUFFER = 19;

constexpr int HANDLE_TYPE_COUNT = 32;
constexpr uint32_t HANDLE_TYPE_BITS = 0x7C000000;
constexpr uint32_t HANDLE_CHECK_BITS = 0x03FF0000;
constexpr uint32_t HANDLE_SLOT_BITS = 0x0000FFFF;
constexpr int HANDLE_TYPE_SHIFT = 26;
constexpr int HANDLE_CHECK_SHIFT = 16;
constexpr int HANDLE_CHECK_LIMIT = 1023;  // check numbers run 0-1022
constexpr int HANDLE_NAME_UNITS = 64;

inline int Handle_TypeOf(HANDLE_ID handle) {
    return static_cast<int>((static_cast<uint32_t>(handle) & HANDLE_TYPE_BITS) >> HANDLE_TYPE_SHIFT);
}
inline int Handle_SlotOf(HANDLE_ID handle) { return static_cast<int>(static_cast<uint32_t>(handle) & HANDLE_SLOT_BITS); }

// A node of a doubly linked list with head and tail sentinels (handle -1 and no entry in a
// sentinel). Also used by other subsystems for lists of their own.
struct HANDLE_LINK {
    HANDLE_ID handle;
    void* entry;
    HANDLE_LINK* prev;
    HANDLE_LINK* next;
};

// The first fields of every entry; the type's own data follows in the same zero-filled block.
struct HANDLE_ENTRY_HEADER {
    int checkNumber;
    HANDLE_ID handle;
    int entrySize;      // the size at creation; a resize does not change it
    int* deleteNotify;  // set to -1 when the handle is deleted; null for none
    int asyncLoadCount;  // 0: usable. Changed by the loader's thread too: use Handle_Entry_IsLoading
    int reserved;
    int asyncJobNumber;  // the queued job's slot, or -1 when there is none
    HANDLE_LINK link;    // in the type's list of live handles
    int blockSize;       // the bytes the block holds now
};

using HANDLE_CALLBACK = int (*)(HANDLE_ENTRY_HEADER* entry);
// Returns 0 for an entry to delete, anything else to keep it.
using HANDLE_PREDICATE = int (*)(HANDLE_ENTRY_HEADER* entry);

struct HANDLE_TYPE_TABLE {
    int registered;
    HANDLE_ENTRY_HEADER** slots;  // maxCount entries, null for a free slot
    HANDLE_LINK head;             // newest handle first
    HANDLE_LINK tail;
    int typeMask;
    int entrySize;
    int maxCount;
    int count;
    int lowestUsed;
    int highestUsed;
    int nextCheck;  // survives unregistration and re-registration
    LOCK_RECORD lock;
    HANDLE_CALLBACK initCallback;
    HANDLE_CALLBACK deleteCallback;  // a result of 1 keeps the entry
    const char16_t* name;
    char16_t nameUtf16[HANDLE_NAME_UNITS];
};

// Indexed by type number; zero at program start. Renderers walk the slot arrays directly.
extern HANDLE_TYPE_TABLE HandleTypes[HANDLE_TYPE_COUNT];

// All return 0 for success and -1 for failure unless said otherwise. Type numbers are 0-31.
int Handle_Type_Register(int type, int entrySize, int maxCount, HANDLE_CALLBACK initCallback,
                         HANDLE_CALLBACK deleteCallback, const char16_t* name);
int Handle_Type_Unregister(int type);
// The new handle, or -1. With `reuse` (a former handle of the type, else -1) its value comes back
// when its slot is free.
HANDLE_ID Handle_Entry_Create(int type, int async, HANDLE_ID reuse);
// The entry, or null when the handle is not valid. The handle is validated under its type's lock;
// the entry stays valid only while nothing deletes the handle, so a caller that races a loading
// job (which may delete its handle when the load fails) holds the type's lock across the lookup
// and its use of the entry. The lock is recursive. Lock order: a type's lock may be taken inside
// another's only in the order creation and deletion callbacks take them, and a handle whose load
// is running is never deleted with its type's lock already held (the job's end of load needs it).
HANDLE_ENTRY_HEADER* Handle_Entry_Lookup(HANDLE_ID handle);
// The entry of a valid handle whose load has ended, or null: one look under the type's lock. Once
// its load has ended a loading job no longer deletes the handle.
HANDLE_ENTRY_HEADER* Handle_Entry_LookupUsable(HANDLE_ID handle);
int Handle_Entry_Delete(HANDLE_ID handle);
int Handle_Type_DeleteMatching(int type, HANDLE_PREDICATE predicate);
int Handle_Entry_Resize(HANDLE_ID handle, int newSize);
int Handle_Entry_SetDeleteNotify(HANDLE_ID handle, int* target);
int Handle_Entry_BeginAsyncLoad(HANDLE_ID handle, int jobNumber);
int Handle_Entry_EndAsyncLoad(HANDLE_ID handle);
// 1 while loading, 0 when usable, -1 for an invalid handle.
int Handle_Entry_IsLoading(HANDLE_ID handle);
int Handle_Entry_WaitAsyncLoad(HANDLE_ID handle);

int Handle_Link_InitList(HANDLE_LINK* head, HANDLE_LINK* tail);
int Handle_Link_InsertAfter(HANDLE_LINK* after, HANDLE_LINK* node, HANDLE_ID handle, void* entry);
int Handle_Link_Unlink(HANDLE_LINK* node);

}  // namespace Kovra
