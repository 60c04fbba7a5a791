// The archive-aware file set: path resolution to cached archives, the open-file table, searches
// inside archives and the public archive settings.
#include "Main/Archive/ArchiveFile.h"

#include "Main/Archive/ArchiveStream.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/File/FilePlain.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Simd.h"
#include "Main/Base/Thread.h"
#include "Main/Windows/FileWin.h"
#include "Platform/Kernel/File.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <iterator>

namespace Kovra {

namespace {

constexpr int kKindPlain = 0;
constexpr int kKindArchive = 1;

struct ARCHIVE_OPEN_FILE;

// What a kind of open file does for the set's per-file functions (the record's kind picks it once,
// at open).
struct OPEN_FILE_FUNCTIONS {
    int64_t (*tell)(ARCHIVE_OPEN_FILE* file);
    int (*seek)(ARCHIVE_OPEN_FILE* file, int64_t offset, int origin);
    size_t (*read)(void* buffer, size_t elementSize, size_t count, ARCHIVE_OPEN_FILE* file);
    int (*eof)(ARCHIVE_OPEN_FILE* file);
    int (*idleCheck)(ARCHIVE_OPEN_FILE* file);
    void (*close)(ARCHIVE_OPEN_FILE* file);
};

// Zeroed when it is handed out; a plain file's context lives in the record, so that an open
// makes one record.
struct ARCHIVE_OPEN_FILE {
    int kind;
    int cacheIndex;  // kind 1
    const OPEN_FILE_FUNCTIONS* functions;
    union {
        PLAIN_FILE_CONTEXT plain;     // kind 0
        ARCHIVE_ENTRY_STREAM stream;  // kind 1
    };
};

struct ARCHIVE_CACHE_RECORD {
    int count;
    ARCHIVE_CONTEXT context;
    char16_t path[ARCHIVE_CACHE_PATH_UNITS];
};

struct ARCHIVE_FIND_HANDLE {
    int kind;
    int cacheIndex;
    FileFindHandle plain;
    ARCHIVE_FIND_STATE* state;
};

// 0 not initialised, 1 starting or ending, 2 ready.
std::atomic<int> g_state{0};
LOCK_RECORD g_lock;

// The open-file table has a lock of its own (g_tableBusy), held for a few loads and stores: never
// across a system call, an allocation or a log line, and no other lock is taken while it is held.
// A plain file's open and close take only this one.
ARCHIVE_OPEN_FILE* g_files[ARCHIVE_OPEN_FILE_MAX];
int g_fileCount = 0;
int g_firstFreeFile = 0;  // no slot below it is free
// The open-file records of the first kKeptRecords files open at one time live here and are
// handed out again as files close; records beyond them come from the heap. An open then costs
// no allocation, as it would not either on the heap's thread cache, which cannot keep a block
// beside free room (where a record freed on its own as a rule lies).
constexpr int kKeptRecords = 64;
alignas(ARCHIVE_OPEN_FILE) unsigned char g_keptRecords[kKeptRecords][sizeof(ARCHIVE_OPEN_FILE)];
ARCHIVE_OPEN_FILE* g_freeRecords[kKeptRecords];
int g_freeRecordCount = 0;
int g_keptRecordsUsed = 0;  // of g_keptRecords, handed out at least once
std::atomic<bool> g_tableBusy{false};

struct TableGuard {
    TableGuard() {
        while (g_tableBusy.exchange(true, std::memory_order_acquire))
            while (g_tableBusy.load(std::memory_order_relaxed)) win::Sleep(0);
    }
    ~TableGuard() { g_tableBusy.store(false, std::memory_order_release); }
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;
};

// Guarded by g_lock.
ARCHIVE_CACHE_RECORD* g_cache[ARCHIVE_CACHE_MAX];
int g_cacheCount = 0;
char16_t g_extension[ARCHIVE_EXTENSION_MAX_UNITS + 1];
size_t g_extensionLength = 0;  // 0: the default
int g_keySet = 0;
char g_keyText[ARCHIVE_KEY_TEXT_MAX_BYTES + 1];
struct Remembered {
    int index = -1;
    char16_t path[ARCHIVE_REMEMBERED_PATH_UNITS];
    size_t folderUnits = 0;
} g_remembered;

const char16_t kDefaultExtension[] = u"KVA";

// Folders all of whose archive candidates kept folder listings showed to be missing, by their
// full upper-cased path: while those listings, the cached archives and the extension stay as
// they were, a path in such a folder is a plain file without the candidates being tried again.
// Guarded by g_lock.
constexpr int kAbsentFolderSlots = 64;
struct AbsentFolder {
    uint64_t listings;  // the platform's answer generation it was seen in
    uint64_t archives;  // g_archiveGeneration it was seen in; 0 for an empty slot
    size_t units;
    char16_t folder[ARCHIVE_REMEMBERED_PATH_UNITS];
};
AbsentFolder g_absentFolders[kAbsentFolderSlots];
// Moves (under g_lock) when an archive is cached, the extension changes or the layer ends.
std::atomic<uint64_t> g_archiveGeneration{1};
// The folder this thread's last look into g_absentFolders found (a copy of its slot): while the
// listings and the archives stay as they were, the thread's next path in that folder is a plain
// file without g_lock. No archive can be remembered for such a folder meanwhile: finding one
// takes an archive cached or a file that appeared, and either moves a count.
thread_local constinit AbsentFolder t_absentFolder{};

// The slot by a multiply-and-add hash of the path's bytes, eight a step.
AbsentFolder& AbsentSlot(const char16_t* folder, size_t units) {
    constexpr uint64_t kFactor = 0x9E3779B97F4A7C15ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(folder);
    const size_t n = units * sizeof(char16_t);
    uint64_t hash = n * kFactor, word;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&word, bytes + i, 8);
        hash = (hash + word) * kFactor;
    }
    word = 0;
    std::memcpy(&word, bytes + i, n - i);
    hash = (hash + word) * kFactor;
    return g_absentFolders[(hash >> 32) % kAbsentFolderSlots];  // the well-mixed high half
}

bool HoldsAbsentFolder(const AbsentFolder& slot, const char16_t* folder, size_t units, uint64_t listings) {
    return slot.archives == g_archiveGeneration && slot.listings == listings && slot.units == units &&
           std::memcmp(slot.folder, folder, units * sizeof(char16_t)) == 0;
}

// The slot that answered last: paths of one folder follow one another as a rule, and a folder
// that a slot holds is in the slot its hash gives, so the hash is left out when it holds it.
const AbsentFolder* g_lastAbsentFolder = &g_absentFolders[0];

bool IsAbsentFolder(const char16_t* folder, size_t units, uint64_t listings) {
    if (HoldsAbsentFolder(*g_lastAbsentFolder, folder, units, listings)) return true;
    const AbsentFolder& slot = AbsentSlot(folder, units);
    if (!HoldsAbsentFolder(slot, folder, units, listings)) return false;
    g_lastAbsentFolder = &slot;
    return true;
}

void RecordAbsentFolder(const char16_t* folder, size_t units, uint64_t listings) {
    if (units >= ARCHIVE_REMEMBERED_PATH_UNITS) return;
    AbsentFolder& slot = AbsentSlot(folder, units);
    slot.listings = listings;
    slot.archives = g_archiveGeneration;
    slot.units = units;
    std::memcpy(slot.folder, folder, units * sizeof(char16_t));
}

bool StartsWith(const char16_t* text, const char16_t* prefix, size_t units) {
    for (size_t i = 0; i < units; ++i)
        if (text[i] != prefix[i]) return false;
    return true;
}

// True when this call started the layer; false when it was started (or is being started).
bool StartLayer() {
    int expected = 0;
    if (!g_state.compare_exchange_strong(expected, 1)) return false;
    LockRecord_Init(&g_lock);
    // Archives that were still referenced when the layer last ended stay in the cache.
    g_remembered.index = -1;
    g_state.store(2);
    return true;
}

// Opens and closes start the layer when nobody has; a start by another thread is waited for.
void EnsureInitialized() {
    while (g_state.load() != 2 && !StartLayer()) win::Sleep(0);
}

struct Guard {
    Guard() {
        EnsureInitialized();
        KOVRA_LOCK(&g_lock);
    }
    ~Guard() { KOVRA_UNLOCK(&g_lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

bool ThreadKnowsPlain(const char16_t* full, size_t folderUnits) {
    const AbsentFolder& known = t_absentFolder;
    return known.archives != 0 && known.units == folderUnits &&
           std::memcmp(known.folder, full, folderUnits * sizeof(char16_t)) == 0 &&
           known.archives == g_archiveGeneration.load(std::memory_order_acquire) &&
           known.listings == win::PathAnswersGeneration();
}

// Under the table's lock: a zeroed kept record, or null when all are in use.
ARCHIVE_OPEN_FILE* TakeKeptRecord() {
    if (g_freeRecordCount > 0) return g_freeRecords[--g_freeRecordCount];
    if (g_keptRecordsUsed < kKeptRecords) return reinterpret_cast<ARCHIVE_OPEN_FILE*>(g_keptRecords[g_keptRecordsUsed++]);
    return nullptr;
}

// Under the table's lock: puts the record into the first free slot; the slot.
int PublishLocked(ARCHIVE_OPEN_FILE* file) {
    int slot = g_firstFreeFile;
    while (g_files[slot]) ++slot;
    g_files[slot] = file;
    ++g_fileCount;
    g_firstFreeFile = slot + 1;
    while (g_firstFreeFile < ARCHIVE_OPEN_FILE_MAX && g_files[g_firstFreeFile]) ++g_firstFreeFile;
    return slot;
}

// A zeroed record in a slot of the table, which its open (still under way: no functions yet)
// holds; null, with the reason logged, when the table is full or the heap has no room.
ARCHIVE_OPEN_FILE* ReserveSlot(int* slot) {
    bool full;
    {
        TableGuard table;
        full = g_fileCount >= ARCHIVE_OPEN_FILE_MAX;
        if (!full) {
            if (ARCHIVE_OPEN_FILE* file = TakeKeptRecord()) {
                *slot = PublishLocked(file);
                return file;
            }
        }
    }
    if (!full) {
        // Every kept record is in use: one from the heap, taken outside the table's lock.
        auto* file = static_cast<ARCHIVE_OPEN_FILE*>(KV_ALLOC_ZEROED(sizeof(ARCHIVE_OPEN_FILE)));
        if (file == nullptr) {
            Log_Text_Write(u"ファイルの情報を格納するメモリの確保に失敗しました\n");
            return nullptr;
        }
        {
            TableGuard table;
            full = g_fileCount >= ARCHIVE_OPEN_FILE_MAX;
            if (!full) {
                *slot = PublishLocked(file);
                return file;
            }
        }
        KV_FREE(file);
    }
    Log_Text_Write(u"同時に開けるファイルの数が限界を超えました\n");
    return nullptr;
}

// Takes the record out of its slot: the handle names no file from here on.
void FreeSlot(int slot) {
    TableGuard table;
    g_files[slot] = nullptr;
    --g_fileCount;
    if (slot < g_firstFreeFile) g_firstFreeFile = slot;
}

// A record out of the table, zeroed for its next use (or freed when the heap's).
void GiveBackRecord(ARCHIVE_OPEN_FILE* file) {
    // The bounds are those of the whole array: the end lies past the first row's own bytes.
    const auto* at = reinterpret_cast<const unsigned char*>(file);
    const auto* kept = reinterpret_cast<const unsigned char*>(&g_keptRecords);
    if (at < kept || at >= kept + sizeof(g_keptRecords)) {
        KV_FREE(file);
        return;
    }
    // A direct plain file wrote only the head of its context: the rest is still zero.
    const size_t touched = file->kind == kKindPlain
                               ? size_t(reinterpret_cast<unsigned char*>(&file->plain) - reinterpret_cast<unsigned char*>(file)) +
                                     File_Win_TouchedBytes(&file->plain)
                               : sizeof(*file);
    // The direct plain file's length written out: a few stores in place of a call of variable length.
    constexpr size_t kDirectTouched = offsetof(ARCHIVE_OPEN_FILE, plain) + offsetof(PLAIN_FILE_CONTEXT, reader);
    if (touched == kDirectTouched)
        std::memset(static_cast<void*>(file), 0, kDirectTouched);
    else
        std::memset(static_cast<void*>(file), 0, touched);
    TableGuard table;
    g_freeRecords[g_freeRecordCount++] = file;
}

ARCHIVE_OPEN_FILE* OpenFileOf(FileAccessHandle handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & ~ARCHIVE_HANDLE_SLOT_MASK) != ARCHIVE_HANDLE_FLAGS) return nullptr;
    const uintptr_t slot = value & ARCHIVE_HANDLE_SLOT_MASK;
    ARCHIVE_OPEN_FILE* file = slot < uintptr_t(ARCHIVE_OPEN_FILE_MAX) ? g_files[slot] : nullptr;
    return file && file->functions ? file : nullptr;  // a record whose open is under way is no file yet
}

// A stream's pending read is finished before its position or end flag is used.
void FinishPending(ARCHIVE_ENTRY_STREAM* stream) {
    while (Archive_Entry_IdleCheck(stream) != 1) win::Sleep(1);
}

void ToSearchResult(const ARCHIVE_CONTEXT* context, const ARCHIVE_FIND_ITEM& item, FILE_SEARCH_RESULT* result) {
    std::memset(result, 0, sizeof(*result));
    // Cut to the units the record holds, never inside a surrogate pair.
    char16_t name[2 * sizeof(item.name) + 1];
    const int bytes = Char_String_ConvertBounded(item.name, context->codePage, name, sizeof(name) - sizeof(char16_t),
                                                 Text_Codes_GetWide());
    size_t units = bytes > 0 ? size_t(bytes) / sizeof(char16_t) - 1 : 0;
    if (units > std::size(name) - 1) units = std::size(name) - 1;
    name[units] = 0;
    Text_Wide_CopyBounded(result->name, FILE_NAME_UNITS, name);
    result->isDirectory = item.isDirectory;
    result->size = item.size;
    const win::FILETIME creation = {win::DWORD(item.creationTime), win::DWORD(item.creationTime >> 32)};
    const win::FILETIME lastWrite = {win::DWORD(item.lastWriteTime), win::DWORD(item.lastWriteTime >> 32)};
    if (item.creationTime) File_Time_ToLocalDateTime(&creation, &result->creationTime);
    if (item.lastWriteTime) File_Time_ToLocalDateTime(&lastWrite, &result->lastWriteTime);
}

int ReleaseUnusedLocked() {
    int looked = 0;
    for (int i = 0; i < ARCHIVE_CACHE_MAX; ++i) {
        ARCHIVE_CACHE_RECORD* record = g_cache[i];
        if (record == nullptr) continue;
        ++looked;
        if (record->count > 0) continue;
        Archive_Close(&record->context);
        KV_FREE(record);
        g_cache[i] = nullptr;
        --g_cacheCount;
    }
    return looked;
}

}  // namespace

const FILE_ACCESS_TABLE ARCHIVE_FILE_ACCESS = {
    Archive_File_Open,       Archive_Access_Close,     Archive_Access_Tell,
    Archive_Access_Seek,     Archive_Access_Read,      Archive_Access_Eof,
    Archive_Access_IdleCheck, Archive_Access_SetCurrentDirectory, Archive_Access_GetCurrentDirectory,
    Archive_Access_FindFirst, Archive_Access_FindNext, Archive_Access_FindClose,
};

namespace {
// The archive-aware set is the active one from the start of the process.
struct RegisterArchiveSet {
    RegisterArchiveSet() { File_Access_SetArchiveSet(&ARCHIVE_FILE_ACCESS); }
} g_registerArchiveSet;
}  // namespace

// ---------------------------------------------------------------------------------------------
int Archive_Initialize() {
    if (!StartLayer()) return -1;
    File_Access_SetArchiveSet(&ARCHIVE_FILE_ACCESS);
    return 0;
}

int Archive_Terminate() {
    int expected = 2;
    if (!g_state.compare_exchange_strong(expected, 1)) return -1;
    KOVRA_LOCK(&g_lock);
    ReleaseUnusedLocked();
    g_remembered.index = -1;
    ++g_archiveGeneration;
    KOVRA_UNLOCK(&g_lock);
    LockRecord_Destroy(&g_lock);
    g_state.store(0);
    return 0;
}

// ---------------------------------------------------------------------------------------------
int Archive_Settings_SetExtension(const char16_t* text) {
    Guard guard;
    ++g_archiveGeneration;
    const size_t n = text ? Text_Wide_Length(text) : 0;
    if (n == 0 || n > ARCHIVE_EXTENSION_MAX_UNITS) {
        g_extensionLength = 0;
        return 0;
    }
    std::memcpy(g_extension, text, n * sizeof(char16_t));
    g_extension[n] = 0;
    g_extensionLength = n;
    return 0;
}

int Archive_Settings_SetKeyText(const char* text) {
    Guard guard;
    std::memset(g_keyText, 0, sizeof(g_keyText));
    g_keySet = text != nullptr;
    if (text) std::strncpy(g_keyText, text, ARCHIVE_KEY_TEXT_MAX_BYTES);
    return 0;
}

int SetArchiveFileExtension(const char* text) {
    if (text == nullptr) return Archive_Settings_SetExtension(nullptr);
    char16_t wide[256];
    const int bytes = Char_String_ConvertBounded(text, Text_Codes_GetNarrow(), wide, sizeof(wide), TEXTCODE_UTF16LE);
    // A text that does not fit the buffer is longer than any extension: the default.
    if (bytes <= 0 || size_t(bytes) > sizeof(wide)) return Archive_Settings_SetExtension(nullptr);
    return Archive_Settings_SetExtension(wide);
}

int SetArchiveKeyText(const char* text) { return Archive_Settings_SetKeyText(text); }

// ---------------------------------------------------------------------------------------------
namespace {
inline char16_t UpperAscii(char16_t c) { return char16_t(c - u'a') < 26 ? char16_t(c - 32) : c; }

// Eight units of `rest` a step for AppendPlainRest while they fit the output, up to the terminator:
// upper-cased into output[n, n + 8) and, with kAsWritten, as they are into written[n, n + 8) (the
// step that holds the terminator writes past it). Returns the units done, or SIZE_MAX when they
// break the plain rules; `previous` and `folder` follow the last unit done. A step reads 16 bytes
// and may read past the terminator, but never across a page: it is kept out of the sanitizers'
// view. AppendPlainRest's loop of one unit a step is its reference.
template <bool kAsWritten>
__attribute__((no_sanitize("address", "thread"))) size_t AppendPlainUnits(const char16_t* rest, char16_t* output,
                                                                          char16_t* written, size_t n,
                                                                          char16_t* previous, size_t* folder) {
    const __m128i slash = _mm_set1_epi16(u'/'), backslash = _mm_set1_epi16(u'\\'), dot = _mm_set1_epi16(u'.');
    const __m128i zero = _mm_setzero_si128(), beforeA = _mm_set1_epi16(u'a' - 1), afterZ = _mm_set1_epi16(u'z' + 1);
    const __m128i caseBit = _mm_set1_epi16(0x20);
    const size_t start = n;
    __m128i carry = _mm_cvtsi32_si128(*previous == u'\\' ? 0xFFFF : 0);
    for (; n + 8 <= FILE_PATH_UNITS - 1; n += 8, rest += 8) {
        if ((reinterpret_cast<uintptr_t>(rest) & 4095) > 4096 - 16) break;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest));
        const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
        const unsigned before = zeros ? (1u << __builtin_ctz(zeros)) - 1 : 0xFFFF;  // the units before the terminator
        const __m128i separators = _mm_cmpeq_epi16(v, backslash);
        const __m128i afterSeparator = _mm_or_si128(_mm_slli_si128(separators, 2), carry);
        const __m128i broken = _mm_or_si128(_mm_cmpeq_epi16(v, slash),
                                            _mm_and_si128(afterSeparator, _mm_or_si128(separators, _mm_cmpeq_epi16(v, dot))));
        if ((unsigned(_mm_movemask_epi8(broken)) & before) != 0) return SIZE_MAX;
        // a to z (signed compares: units from 0x8000 on are negative and stay as they are)
        const __m128i lower = _mm_and_si128(_mm_cmpgt_epi16(v, beforeA), _mm_cmplt_epi16(v, afterZ));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + n), _mm_sub_epi16(v, _mm_and_si128(lower, caseBit)));
        if constexpr (kAsWritten) _mm_storeu_si128(reinterpret_cast<__m128i*>(written + n), v);
        const unsigned mask = unsigned(_mm_movemask_epi8(separators)) & before;
        if (mask) *folder = n + size_t(31 - __builtin_clz(mask)) / 2;
        if (zeros) {
            const size_t units = size_t(__builtin_ctz(zeros)) / 2;
            if (units > 0) *previous = rest[units - 1];
            return n + units - start;
        }
        carry = _mm_srli_si128(separators, 14);
        *previous = rest[7];
    }
    return n - start;
}

// The byte masks of two halves of thirty-two units: two bits a unit, the first half in the low 32.
__attribute__((target("avx2"))) inline uint64_t Mask64(__m256i low, __m256i high) {
    return uint64_t(unsigned(_mm256_movemask_epi8(low))) | uint64_t(unsigned(_mm256_movemask_epi8(high))) << 32;
}

// AppendPlainUnits on a processor with AVX2: thirty-two units a step in two halves while they
// fit, then sixteen. A step reads 64 or 32 bytes, never across a page.
template <bool kAsWritten>
__attribute__((target("avx2"), no_sanitize("address", "thread"))) size_t AppendPlainUnitsAvx2(
    const char16_t* rest, char16_t* output, char16_t* written, size_t n, char16_t* previous, size_t* folder) {
    const __m256i slash = _mm256_set1_epi16(u'/'), backslash = _mm256_set1_epi16(u'\\'), dot = _mm256_set1_epi16(u'.');
    const __m256i zero = _mm256_setzero_si256(), beforeA = _mm256_set1_epi16(u'a' - 1), afterZ = _mm256_set1_epi16(u'z' + 1);
    const __m256i caseBit = _mm256_set1_epi16(0x20);
    const size_t start = n;
    __m256i carry = *previous == u'\\' ? _mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) : zero;
    for (; n + 32 <= FILE_PATH_UNITS - 1; n += 32, rest += 32) {
        if ((reinterpret_cast<uintptr_t>(rest) & 4095) > 4096 - 64) break;
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rest));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rest + 16));
        const uint64_t zeros = Mask64(_mm256_cmpeq_epi16(v0, zero), _mm256_cmpeq_epi16(v1, zero));
        const uint64_t before = zeros ? (uint64_t(1) << __builtin_ctzll(zeros)) - 1 : ~uint64_t(0);
        const __m256i separators0 = _mm256_cmpeq_epi16(v0, backslash), separators1 = _mm256_cmpeq_epi16(v1, backslash);
        // The separators one unit on: within each half across its two lanes, and from the first
        // half's last unit into the second's first.
        const __m256i afterSeparator0 = _mm256_or_si256(
            _mm256_alignr_epi8(separators0, _mm256_permute2x128_si256(separators0, separators0, 0x08), 14), carry);
        const __m256i afterSeparator1 =
            _mm256_alignr_epi8(separators1, _mm256_permute2x128_si256(separators1, separators0, 0x03), 14);
        const __m256i broken0 = _mm256_or_si256(
            _mm256_cmpeq_epi16(v0, slash), _mm256_and_si256(afterSeparator0, _mm256_or_si256(separators0, _mm256_cmpeq_epi16(v0, dot))));
        const __m256i broken1 = _mm256_or_si256(
            _mm256_cmpeq_epi16(v1, slash), _mm256_and_si256(afterSeparator1, _mm256_or_si256(separators1, _mm256_cmpeq_epi16(v1, dot))));
        if ((Mask64(broken0, broken1) & before) != 0) return SIZE_MAX;
        const __m256i lower0 = _mm256_and_si256(_mm256_cmpgt_epi16(v0, beforeA), _mm256_cmpgt_epi16(afterZ, v0));
        const __m256i lower1 = _mm256_and_si256(_mm256_cmpgt_epi16(v1, beforeA), _mm256_cmpgt_epi16(afterZ, v1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + n), _mm256_sub_epi16(v0, _mm256_and_si256(lower0, caseBit)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + n + 16), _mm256_sub_epi16(v1, _mm256_and_si256(lower1, caseBit)));
        if constexpr (kAsWritten) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(written + n), v0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(written + n + 16), v1);
        }
        const uint64_t mask = Mask64(separators0, separators1) & before;
        if (mask) *folder = n + size_t(63 - __builtin_clzll(mask)) / 2;
        if (zeros) {
            const size_t units = size_t(__builtin_ctzll(zeros)) / 2;
            if (units > 0) *previous = rest[units - 1];
            return n + units - start;
        }
        carry = _mm256_srli_si256(_mm256_permute2x128_si256(separators1, separators1, 0x81), 14);
        *previous = rest[31];
    }
    for (; n + 16 <= FILE_PATH_UNITS - 1; n += 16, rest += 16) {
        if ((reinterpret_cast<uintptr_t>(rest) & 4095) > 4096 - 32) break;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rest));
        const unsigned zeros = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, zero)));
        const unsigned before = zeros ? (1u << __builtin_ctz(zeros)) - 1 : 0xFFFFFFFFu;  // the units before the terminator
        const __m256i separators = _mm256_cmpeq_epi16(v, backslash);
        // The separators one unit on, across the two halves.
        const __m256i shifted =
            _mm256_alignr_epi8(separators, _mm256_permute2x128_si256(separators, separators, 0x08), 14);
        const __m256i afterSeparator = _mm256_or_si256(shifted, carry);
        const __m256i broken = _mm256_or_si256(
            _mm256_cmpeq_epi16(v, slash), _mm256_and_si256(afterSeparator, _mm256_or_si256(separators, _mm256_cmpeq_epi16(v, dot))));
        if ((unsigned(_mm256_movemask_epi8(broken)) & before) != 0) return SIZE_MAX;
        // a to z (signed compares: units from 0x8000 on are negative and stay as they are)
        const __m256i lower = _mm256_and_si256(_mm256_cmpgt_epi16(v, beforeA), _mm256_cmpgt_epi16(afterZ, v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + n), _mm256_sub_epi16(v, _mm256_and_si256(lower, caseBit)));
        if constexpr (kAsWritten) _mm256_storeu_si256(reinterpret_cast<__m256i*>(written + n), v);
        const unsigned mask = unsigned(_mm256_movemask_epi8(separators)) & before;
        if (mask) *folder = n + size_t(31 - __builtin_clz(mask)) / 2;
        if (zeros) {
            const size_t units = size_t(__builtin_ctz(zeros)) / 2;
            if (units > 0) *previous = rest[units - 1];
            return n + units - start;
        }
        carry = _mm256_srli_si256(_mm256_permute2x128_si256(separators, separators, 0x81), 14);
        *previous = rest[15];
    }
    return n - start;
}

// Appends `rest` upper-cased after output[0, at) (and, with kAsWritten, as it is after
// written[0, at)) in one pass when the general rules would copy it as it stands: names joined by
// single backslashes, none of them starting with a dot (so no "." or ".."), no slash, no
// separator at the end, and room for it all. False when it is not so (the outputs are then left
// for the general rules to write).
template <bool kAsWritten>
bool AppendPlainRest(const char16_t* rest, char16_t* output, char16_t* written, size_t at, size_t* lastSeparator) {
    size_t n = at, folder = at - 1;
    char16_t previous = u'\\';
    if (const int level = Simd_GetLevel(); level >= SIMD_LEVEL_SSE2) {
        const size_t done = level >= SIMD_LEVEL_AVX2
                                ? AppendPlainUnitsAvx2<kAsWritten>(rest, output, written, n, &previous, &folder)
                                : AppendPlainUnits<kAsWritten>(rest, output, written, n, &previous, &folder);
        if (done == SIZE_MAX) return false;
        rest += done;
        n += done;
    }
    for (; char16_t c = *rest; ++rest, ++n) {
        if (n >= FILE_PATH_UNITS - 1 || c == u'/' || (previous == u'\\' && (c == u'\\' || c == u'.'))) return false;
        if (c == u'\\') folder = n;
        output[n] = UpperAscii(c);
        if constexpr (kAsWritten) written[n] = c;
        previous = c;
    }
    if (previous == u'\\') return false;
    output[n] = 0;
    if constexpr (kAsWritten) written[n] = 0;
    *lastSeparator = folder;
    return true;
}

// Archive_Path_MakeFullUpper, which also tells where the last separator of the full path is (0
// when it has none) and, with kAsWritten, writes the same full path with the letters as they were
// written into `written` (FILE_PATH_UNITS units), in the same pass. Always inlined: a second
// caller of the open's form would otherwise make it a call of its own inside the open.
template <bool kAsWritten>
[[gnu::always_inline]] inline int MakeFull(const char16_t* path, char16_t* output, char16_t* written,
                                         size_t* lastSeparator) {
    // Only a path without a drive, or one of a single separator, starts from the current
    // directory; a network path and a drive's path never ask for it.
    const bool drive = path && path[0] && !Util_Path_IsSeparator(path[0]) && path[1] == u':';
    const bool network = path && Util_Path_IsSeparator(path[0]) && Util_Path_IsSeparator(path[1]);
    if (drive && path[2] == u'\\') {
        // "X:\" and plain names after it: the path itself, upper-cased.
        output[0] = UpperAscii(path[0]);
        output[1] = u':';
        output[2] = u'\\';
        if constexpr (kAsWritten) {
            written[0] = path[0];
            written[1] = u':';
            written[2] = u'\\';
        }
        if (path[3] && AppendPlainRest<kAsWritten>(path + 3, output, written, 3, lastSeparator)) return 0;
    }
    char16_t base[FILE_PATH_UNITS];
    base[0] = 0;
    if (!drive && !network) Util_Directory_GetCurrent(base);
    if (path && path[0] && !drive && !Util_Path_IsSeparator(path[0])) {
        // A relative path: the base without its closing separators, then the names.
        size_t n = 0;
        for (; base[n]; ++n) {
            output[n] = UpperAscii(base[n]);
            if constexpr (kAsWritten) written[n] = base[n];
        }
        while (n > 0 && Util_Path_IsSeparator(output[n - 1])) --n;
        if (n < FILE_PATH_UNITS - 1) {
            output[n] = u'\\';
            if constexpr (kAsWritten) written[n] = u'\\';
            if (AppendPlainRest<kAsWritten>(path, output, written, n + 1, lastSeparator)) return 0;
        }
    }
    char16_t* const general = kAsWritten ? written : output;
    if (File_Path_MakeFullDrive(path, general, base, FILE_PATH_UNITS, 1) != 0) {
        output[0] = 0;
        return -1;
    }
    size_t n = 0, folder = 0;
    for (; general[n]; ++n) {
        output[n] = UpperAscii(general[n]);
        if (Util_Path_IsSeparator(output[n])) folder = n;
    }
    output[n] = 0;
    *lastSeparator = folder;
    return 0;
}
}  // namespace

int Archive_Path_MakeFullUpper(const char16_t* path, char16_t* output) {
    size_t lastSeparator;
    return MakeFull<false>(path, output, nullptr, &lastSeparator);
}

namespace test {
int MakeFullForOpen(const char16_t* path, char16_t* output, char16_t* written, size_t* lastSeparator) {
    return MakeFull<true>(path, output, written, lastSeparator);
}
}  // namespace test

namespace {
// The bodies of Archive_Cache_Open and Archive_Path_Resolve, for callers that hold the lock.
// `absentLasting`, when given, tells whether the archive's file was missing by the platform's
// kept listings (see win::PathIsMissing).
int CacheOpenLocked(const char16_t* path, void* image, uint64_t imageSize, int copy, int keepScrambled, int hint,
                    int whole, int async, bool* absentLasting = nullptr) {
    if (absentLasting) *absentLasting = false;
    if (hint >= 0 && hint < ARCHIVE_CACHE_MAX && g_cache[hint] && Text_Wide_Compare(g_cache[hint]->path, path) == 0) {
        ++g_cache[hint]->count;
        return hint;
    }
    // The scan ends at the last live record.
    for (int i = 0, seen = 0; i < ARCHIVE_CACHE_MAX && seen < g_cacheCount; ++i) {
        if (!g_cache[i]) continue;
        ++seen;
        if (Text_Wide_Compare(g_cache[i]->path, path) == 0) {
            ++g_cache[i]->count;
            return i;
        }
    }
    // A path the record cannot hold could never be found again: not cached, not opened.
    if (size_t(Text_Wide_Length(path)) >= ARCHIVE_CACHE_PATH_UNITS) return -1;
    if (g_cacheCount == ARCHIVE_CACHE_MAX) ReleaseUnusedLocked();
    if (g_cacheCount == ARCHIVE_CACHE_MAX) return -1;
    // An archive file that is not there fails to open: nothing is made for it.
    if (!image && win::PathIsMissing(path, absentLasting)) return -1;
    int slot = 0;
    while (g_cache[slot]) ++slot;
    auto* record = static_cast<ARCHIVE_CACHE_RECORD*>(KV_ALLOC_ZEROED(sizeof(ARCHIVE_CACHE_RECORD)));
    if (record == nullptr) return -1;
    const char* key = g_keySet ? g_keyText : nullptr;
    int opened;
    if (image)
        opened = Archive_OpenMemoryImage(&record->context, image, imageSize, copy, keepScrambled, key, path);
    else if (whole)
        opened = Archive_LoadWholeFile(&record->context, path, key, async);
    else
        opened = Archive_OpenFile(&record->context, path, key);
    if (opened != 0) {
        KV_FREE(record);
        return -1;
    }
    record->count = 1;
    Text_Wide_Copy(record->path, path);
    g_cache[slot] = record;
    ++g_cacheCount;
    ++g_archiveGeneration;
    return slot;
}

int ResolveLocked(const char16_t* path, int* index, uint8_t* inner);
int ResolveFullLocked(const char16_t* full, size_t lastSeparator, int* index, uint8_t* inner);
}  // namespace

int Archive_Cache_Open(const char16_t* path, void* image, uint64_t imageSize, int copy, int keepScrambled, int hint,
                       int whole, int async) {
    Guard guard;
    return CacheOpenLocked(path, image, imageSize, copy, keepScrambled, hint, whole, async);
}

void Archive_Cache_Release(int index) {
    Guard guard;
    if (index >= 0 && index < ARCHIVE_CACHE_MAX && g_cache[index] && g_cache[index]->count > 0) --g_cache[index]->count;
}

int Archive_Cache_ReleaseUnused() {
    Guard guard;
    return ReleaseUnusedLocked();
}

int Archive_Cache_GetReferenceCount(int index) {
    Guard guard;
    return index >= 0 && index < ARCHIVE_CACHE_MAX && g_cache[index] ? g_cache[index]->count : -1;
}

int Archive_Cache_GetCount() {
    Guard guard;
    return g_cacheCount;
}

int Archive_Path_Resolve(const char16_t* path, int* index, uint8_t* inner) {
    Guard guard;
    return ResolveLocked(path, index, inner);
}

namespace {
int ResolveLocked(const char16_t* path, int* index, uint8_t* inner) {
    char16_t full[FILE_PATH_UNITS];
    size_t lastSeparator;
    if (MakeFull<false>(path, full, nullptr, &lastSeparator) != 0) return -1;
    return ResolveFullLocked(full, lastSeparator, index, inner);
}

// The resolve of a full upper-cased path (as MakeFull gives it, with its last separator).
int ResolveFullLocked(const char16_t* full, size_t lastSeparator, int* index, uint8_t* inner) {
    const char16_t* extension = g_extensionLength ? g_extension : kDefaultExtension;
    const size_t extensionLength = g_extensionLength ? g_extensionLength : std::size(kDefaultExtension) - 1;
    int found = -1;
    size_t rest = 0;
    Remembered& remembered = g_remembered;
    if (remembered.index >= 0 && StartsWith(full, remembered.path, remembered.folderUnits) &&
        Util_Path_IsSeparator(full[remembered.folderUnits])) {
        found = CacheOpenLocked(remembered.path, nullptr, 0, 0, 0, remembered.index, 0, 0);
        if (found < 0) return -1;
        rest = remembered.folderUnits + 1;
    } else {
        // The candidates follow from the folder part (all before the last separator) alone.
        const size_t folderUnits = lastSeparator;
        const uint64_t listings = win::PathAnswersGeneration();
        if (IsAbsentFolder(full, folderUnits, listings)) return -1;
        bool allAbsentLasting = true;
        // Each folder of the path, shortest first, as "<folder>.<extension>".
        char16_t candidate[FILE_PATH_UNITS + ARCHIVE_EXTENSION_MAX_UNITS + 2];
        size_t n = 0, i = 0;
        if (full[0] == u'\\' && full[1] == u'\\') {
            candidate[n++] = u'\\';
            candidate[n++] = u'\\';
            i = 2;
        }
        for (;;) {
            const size_t start = i;
            while (full[i] && !Util_Path_IsSeparator(full[i])) ++i;
            if (full[i] == 0 || i == start) {  // the file name itself, or an empty component
                if (allAbsentLasting) RecordAbsentFolder(full, folderUnits, listings);
                return -1;
            }
            std::memcpy(candidate + n, full + start, (i - start) * sizeof(char16_t));
            n += i - start;
            if (start == 0 && i == 2 && full[1] == u':') {
                // A drive is no folder: "X:.<extension>" would name a file in the current one.
                candidate[n++] = u'\\';
                ++i;
                continue;
            }
            candidate[n] = u'.';
            std::memcpy(candidate + n + 1, extension, (extensionLength + 1) * sizeof(char16_t));
            bool absentLasting = false;
            found = CacheOpenLocked(candidate, nullptr, 0, 0, 0, -1, 0, 0, &absentLasting);
            if (found >= 0) break;
            allAbsentLasting = allAbsentLasting && absentLasting;
            candidate[n++] = u'\\';
            ++i;
        }
        rest = i + 1;
        const size_t candidateLength = n + 1 + extensionLength;
        if (candidateLength < ARCHIVE_REMEMBERED_PATH_UNITS) {
            std::memcpy(remembered.path, candidate, (candidateLength + 1) * sizeof(char16_t));
            remembered.folderUnits = n;
            remembered.index = found;
        }
    }
    *index = found;
    if (inner) {
        const int bytes = Char_String_ConvertBounded(full + rest, TEXTCODE_UTF16LE, inner, ARCHIVE_INNER_PATH_BYTES,
                                                     g_cache[found]->context.codePage);
        // A rest too long for the archive's names names nothing in it.
        if (bytes <= 0 || size_t(bytes) > ARCHIVE_INNER_PATH_BYTES) std::memset(inner, 0, 4);
    }
    return 0;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
namespace {
int64_t PlainTell(ARCHIVE_OPEN_FILE* file) { return File_Direct_Tell(&file->plain); }
int PlainSeek(ARCHIVE_OPEN_FILE* file, int64_t offset, int origin) { return File_Direct_Seek(&file->plain, offset, origin); }
size_t PlainRead(void* buffer, size_t elementSize, size_t count, ARCHIVE_OPEN_FILE* file) {
    return File_Direct_Read(buffer, elementSize, count, &file->plain);
}
// A plain file without a reader thread reads straight from its descriptor.
size_t PlainThreadlessRead(void* buffer, size_t elementSize, size_t count, ARCHIVE_OPEN_FILE* file) {
    return File_Direct_ReadThreadless(buffer, elementSize, count, &file->plain);
}
int PlainEof(ARCHIVE_OPEN_FILE* file) { return File_Direct_Eof(&file->plain); }
int PlainIdleCheck(ARCHIVE_OPEN_FILE* file) { return File_Direct_IdleCheck(&file->plain); }
void PlainClose(ARCHIVE_OPEN_FILE* file) { File_Direct_CloseContext(&file->plain); }

int64_t EntryTell(ARCHIVE_OPEN_FILE* file) {
    FinishPending(&file->stream);
    return int64_t(file->stream.position);
}
int EntrySeek(ARCHIVE_OPEN_FILE* file, int64_t offset, int origin) { return Archive_Entry_Seek(&file->stream, offset, origin); }
size_t EntryRead(void* buffer, size_t elementSize, size_t count, ARCHIVE_OPEN_FILE* file) {
    if (elementSize == 0) return 0;
    size_t bytes;
    if (__builtin_mul_overflow(elementSize, count, &bytes)) bytes = SIZE_MAX / elementSize * elementSize;
    return Archive_Entry_Read(&file->stream, buffer, bytes) / elementSize;
}
int EntryEof(ARCHIVE_OPEN_FILE* file) {
    FinishPending(&file->stream);
    return file->stream.end ? -1 : 0;
}
int EntryIdleCheck(ARCHIVE_OPEN_FILE* file) { return Archive_Entry_IdleCheck(&file->stream); }
void EntryClose(ARCHIVE_OPEN_FILE* file) {
    Archive_Cache_Release(file->cacheIndex);
    Archive_Entry_Close(&file->stream);
}

const OPEN_FILE_FUNCTIONS kPlainFunctions = {PlainTell, PlainSeek, PlainRead, PlainEof, PlainIdleCheck, PlainClose};
const OPEN_FILE_FUNCTIONS kPlainThreadlessFunctions = {PlainTell, PlainSeek, PlainThreadlessRead,
                                                       PlainEof,  PlainIdleCheck, PlainClose};
const OPEN_FILE_FUNCTIONS kEntryFunctions = {EntryTell, EntrySeek, EntryRead, EntryEof, EntryIdleCheck, EntryClose};

// Whether the plain open can take the full path in place of the path as given: the full path
// has a drive and a separator, so it names the same file from any current directory, and the
// path is not relative to a drive's own current directory ("X:name"), which the full path takes
// from the drive's root.
bool FullNamesTheSameFile(const char16_t* path, const char16_t* full) {
    const bool driveRelative = path[0] && path[1] == u':' && !Util_Path_IsSeparator(path[2]);
    return !driveRelative && full[0] && full[1] == u':' && full[2] == u'\\';
}
}  // namespace

FileAccessHandle Archive_File_Open(const char16_t* path, int useCache, int, int async) {
    win::FileLookScope look;  // the archive candidates and the file itself, as of one moment
    EnsureInitialized();
    // The full path is made once, before any lock: upper-cased for the archives, as written for
    // the plain open (which then neither asks for the current directory nor applies the rules
    // of a path again).
    char16_t upper[FILE_PATH_UNITS], written[FILE_PATH_UNITS];
    size_t lastSeparator = 0;
    const bool full = path && MakeFull<true>(path, upper, written, &lastSeparator) == 0;
    int slot = 0;
    ARCHIVE_OPEN_FILE* file = ReserveSlot(&slot);
    if (file == nullptr) return nullptr;
    bool opened = true;
    if (full && !ThreadKnowsPlain(upper, lastSeparator)) {
        Guard guard;
        uint8_t inner[ARCHIVE_INNER_PATH_BYTES];
        int index = -1;
        if (ResolveFullLocked(upper, lastSeparator, &index, inner) == 0) {
            // Only the archive is looked in, even when a plain file of that name exists. Its
            // lookups move the context's current folder: they run under the lock.
            file->kind = kKindArchive;
            file->cacheIndex = index;
            opened = Archive_Entry_Open(&file->stream, &g_cache[index]->context, inner, async) == 0;
            if (!opened) Archive_Cache_Release(index);
            file->functions = &kEntryFunctions;
        } else if (IsAbsentFolder(upper, lastSeparator, win::PathAnswersGeneration())) {
            t_absentFolder = *g_lastAbsentFolder;
        }
    }
    // A plain file's system open runs without any lock: the slot and the record are this call's.
    if (file->kind == kKindPlain) {
        const char16_t* plainPath = full && FullNamesTheSameFile(path, written) ? written : path;
        opened = path && File_Direct_OpenContext(&file->plain, plainPath, useCache, async) == 0;
        file->functions = file->plain.threaded ? &kPlainFunctions : &kPlainThreadlessFunctions;
    }
    if (!opened) {
        FreeSlot(slot);
        GiveBackRecord(file);
        return nullptr;
    }
    return reinterpret_cast<FileAccessHandle>(uintptr_t(slot) | ARCHIVE_HANDLE_FLAGS);
}

int Archive_Access_Close(FileAccessHandle handle) {
    EnsureInitialized();
    const int slot = int(reinterpret_cast<uintptr_t>(handle) & ARCHIVE_HANDLE_SLOT_MASK);
    ARCHIVE_OPEN_FILE* file;
    {
        // Out of the table first: a second close of the handle finds nothing.
        TableGuard table;
        file = OpenFileOf(handle);
        if (file) {
            g_files[slot] = nullptr;
            --g_fileCount;
            if (slot < g_firstFreeFile) g_firstFreeFile = slot;
        }
    }
    if (file == nullptr) return -1;
    if (file->kind == kKindArchive) {
        // The entry's archive stays cached (referenced) until its stream is closed.
        Guard guard;
        file->functions->close(file);
    } else {
        file->functions->close(file);
    }
    GiveBackRecord(file);
    return 0;
}

int64_t Archive_Access_Tell(FileAccessHandle handle) {
    ARCHIVE_OPEN_FILE* file = OpenFileOf(handle);
    return file ? file->functions->tell(file) : -1;
}

int Archive_Access_Seek(FileAccessHandle handle, int64_t offset, int origin) {
    ARCHIVE_OPEN_FILE* file = OpenFileOf(handle);
    return file ? file->functions->seek(file, offset, origin) : -1;
}

size_t Archive_Access_Read(void* buffer, size_t elementSize, size_t count, FileAccessHandle handle) {
    ARCHIVE_OPEN_FILE* file = OpenFileOf(handle);
    return file ? file->functions->read(buffer, elementSize, count, file) : 0;
}

int Archive_Access_Eof(FileAccessHandle handle) {
    ARCHIVE_OPEN_FILE* file = OpenFileOf(handle);
    return file ? file->functions->eof(file) : -1;
}

int Archive_Access_IdleCheck(FileAccessHandle handle) {
    ARCHIVE_OPEN_FILE* file = OpenFileOf(handle);
    return file ? file->functions->idleCheck(file) : -1;
}

int Archive_Access_SetCurrentDirectory(const char16_t* path) {
    Util_Directory_SetCurrent(path);
    return 0;
}

int Archive_Access_GetCurrentDirectory(char16_t* buffer) {
    Util_Directory_GetCurrent(buffer);
    return 0;
}

FileFindHandle Archive_Access_FindFirst(const char16_t* pattern, FILE_SEARCH_RESULT* result) {
    win::FileLookScope look;
    auto* find = static_cast<ARCHIVE_FIND_HANDLE*>(KV_ALLOC_ZEROED(sizeof(ARCHIVE_FIND_HANDLE)));
    if (find == nullptr) return -1;
    uint8_t inner[ARCHIVE_INNER_PATH_BYTES];
    int index = -1;
    bool found;
    if (pattern == nullptr || Archive_Path_Resolve(pattern, &index, inner) != 0) {
        find->kind = kKindPlain;
        find->plain = pattern ? File_Direct_FindFirst(pattern, result) : -1;
        found = find->plain != -1;
    } else {
        Guard guard;
        find->kind = kKindArchive;
        find->cacheIndex = index;
        ARCHIVE_CONTEXT* context = &g_cache[index]->context;
        ARCHIVE_FIND_ITEM item;
        find->state = Archive_Find_First(context, inner, &item);
        found = find->state != nullptr;
        if (found && result) ToSearchResult(context, item, result);
        if (!found) Archive_Cache_Release(index);
    }
    if (!found) {
        KV_FREE(find);
        return -1;
    }
    return reinterpret_cast<FileFindHandle>(find);
}

int Archive_Access_FindNext(FileFindHandle handle, FILE_SEARCH_RESULT* result) {
    if (handle == -1 || handle == 0) return -1;
    auto* find = reinterpret_cast<ARCHIVE_FIND_HANDLE*>(handle);
    if (find->kind == kKindPlain) return File_Direct_FindNext(find->plain, result);
    ARCHIVE_FIND_ITEM item;
    if (Archive_Find_Next(find->state, &item) != 0) return -1;
    if (result) ToSearchResult(&g_cache[find->cacheIndex]->context, item, result);
    return 0;
}

int Archive_Access_FindClose(FileFindHandle handle) {
    if (handle == -1 || handle == 0) return -1;
    auto* find = reinterpret_cast<ARCHIVE_FIND_HANDLE*>(handle);
    if (find->kind == kKindPlain) {
        if (File_Direct_FindClose(find->plain) != 0) return -1;
    } else {
        Guard guard;
        Archive_Find_Close(find->state);
        Archive_Cache_Release(find->cacheIndex);
    }
    KV_FREE(find);
    return 0;
}

}  // namespace Kovra
