// "File" handles: files opened for reading through the active file table, possibly as a job of
// the asynchronous loader, with end-of-file tests and line reading in the current narrow code.
#include "Main/File/FileHandle.h"

#include "Main/ASyncLoad/ASyncLoad.h"
#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/File/File.h"
#include "Main/Handle/Handle.h"
#include "Main/Memory/Memory.h"

#include <atomic>
#include <cstring>

#include <emmintrin.h>

namespace Kovra {

namespace {
std::atomic<int> g_typeRegistered{0};

constexpr int kStackPathUnits = 512;
constexpr size_t kJobPathUnits = 1024;

FILE_HANDLE_ENTRY* EntryOf(HANDLE_ID handle) {
    if (handle < 0 || Handle_TypeOf(handle) != HTYPE_FILE || !g_typeRegistered.load()) return nullptr;
    return reinterpret_cast<FILE_HANDLE_ENTRY*>(Handle_Entry_Lookup(handle));
}

// The file of a handle that the public operations may use: valid, not loading, of kind 0 and
// open; else null. Validity and the end of the load are one look under the type's lock (a job
// whose open failed deletes its handle); after it, no job deletes the handle.
FileAccessHandle UsableFile(HANDLE_ID handle, FILE_HANDLE_ENTRY** usable = nullptr) {
    if (handle < 0 || Handle_TypeOf(handle) != HTYPE_FILE || !g_typeRegistered.load()) return nullptr;
    auto* entry = reinterpret_cast<FILE_HANDLE_ENTRY*>(Handle_Entry_LookupUsable(handle));
    if (usable) *usable = entry;
    return entry && entry->kind == FILE_HANDLE_KIND_FILE ? entry->file : nullptr;
}

void WaitIdle(FileAccessHandle file) {
    while (File_Access_IdleCheck(file) == 0) win::Sleep(0);
}

// Reads whole elements at the stream position, waiting for an asynchronous read to finish; the
// bytes that arrived (an asynchronous read reports what it was asked for; the position tells what
// arrived).
int64_t ReadArrived(FileAccessHandle file, void* buffer, int width, size_t elements, int64_t start) {
    size_t got = File_Access_Read(buffer, static_cast<size_t>(width), elements, file);
    WaitIdle(file);
    int64_t arrived = File_Access_Tell(file) - start;
    int64_t bytes = static_cast<int64_t>(got) * width;
    if (arrived >= 0 && arrived < bytes) bytes = arrived - arrived % width;
    return bytes;
}

enum class LineEnd { Block, Nul, CrLf, Cut };

// From `offset` on, the first of the `count` bytes that is a NUL, a CR or not ASCII (or `count`).
// In a code of one-byte units every byte below 0x80 is a character of its own, so the bytes
// skipped need no further look; sixteen are tested a step.
int64_t SkipPlainAscii(const uint8_t* bytes, int64_t offset, int64_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi8(13);
    while (offset + 16 <= count) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + offset));
        // A byte's top bit marks it as not ASCII; the compares mark NUL and CR the same way.
        const int stops = _mm_movemask_epi8(_mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, cr))));
        if (stops) return offset + __builtin_ctz(static_cast<unsigned>(stops));
        offset += 16;
    }
    while (offset < count && bytes[offset] != 0 && bytes[offset] != 13 && bytes[offset] < 0x80) ++offset;
    return offset;
}

// Walks the characters of a block of `count` bytes from its first: a NUL character, a CR directly
// followed by a LF within the block, or a character cut by the block's end stops the walk at the
// offset where it stands; else the walk reaches the block's end.
LineEnd WalkLine(const uint8_t* bytes, int64_t count, int code, int width, int64_t* reached) {
    auto unit = [&](int64_t at) {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
        return value;
    };
    int64_t offset = 0;
    LineEnd end = LineEnd::Block;
    while (offset < count) {
        if (width == 1) {
            offset = SkipPlainAscii(bytes, offset, count);
            if (offset >= count) break;
            if (bytes[offset] < 0x80) {
                if (bytes[offset] == 0) {
                    end = LineEnd::Nul;
                    break;
                }
                if (offset + 2 <= count && bytes[offset + 1] == 10) {
                    end = LineEnd::CrLf;
                    break;
                }
                offset++;  // a CR without its LF in the block
                continue;
            }
        }
        int length = Char_Code_GetCharLength(reinterpret_cast<const char*>(bytes + offset), code);
        if (length <= 0) length = width;  // a byte no character starts with: taken alone
        if (offset + length > count) {
            end = LineEnd::Cut;
            break;
        }
        if (length == width) {
            uint32_t c = unit(offset);
            if (c == 0) {
                end = LineEnd::Nul;
                break;
            }
            if (c == 13 && offset + 2 * width <= count && unit(offset + width) == 10) {
                end = LineEnd::CrLf;
                break;
            }
        }
        offset += length;
    }
    *reached = offset;
    return end;
}

// Makes the seek that the last line served from the read-ahead left pending.
void SettleLineSeek(FILE_HANDLE_ENTRY* entry, FileAccessHandle file) {
    if (!entry->lineSeekPending) return;
    entry->lineSeekPending = 0;
    File_Access_Seek(file, entry->lineSeekTarget, 0);
}

int64_t WholeUnits(size_t bytes, int width) { return static_cast<int64_t>(bytes - bytes % width); }

// The bytes a direct read of `window` bytes at `start` (the stream position) would bring, from
// the entry's read-ahead, refilled from the stream when it does not hold them; null for a window
// beyond what the read-ahead takes, or when no memory can be had for it.
const uint8_t* LineWindow(FILE_HANDLE_ENTRY* entry, FileAccessHandle file, int64_t start, size_t window, int width,
                          int64_t* count) {
    constexpr size_t kMinimumRead = 16384;
    constexpr size_t kLargestWindow = 1 << 20;
    if (window > kLargestWindow) return nullptr;
    if (entry->lineBuffer && start >= entry->linePosition &&
        start <= entry->linePosition + static_cast<int64_t>(entry->lineFill)) {
        size_t have = entry->lineFill - static_cast<size_t>(start - entry->linePosition);
        if (have >= window || entry->lineAtEnd) {
            *count = WholeUnits(have < window ? have : window, width);
            return entry->lineBuffer + (start - entry->linePosition);
        }
    }
    if (entry->lineCapacity < window || !entry->lineBuffer) {
        size_t capacity = window * 4 > kMinimumRead ? window * 4 : kMinimumRead;
        if (entry->lineBuffer) KV_FREE(entry->lineBuffer);
        entry->lineFill = entry->lineCapacity = 0;
        // Room behind the bytes for the longest character that a walk may look into.
        entry->lineBuffer = static_cast<uint8_t*>(KV_ALLOC(capacity + 8));
        if (!entry->lineBuffer) return nullptr;
        entry->lineCapacity = capacity;
    }
    SettleLineSeek(entry, file);  // the stream goes to `start`
    int64_t got = ReadArrived(file, entry->lineBuffer, 1, entry->lineCapacity, start);
    entry->linePosition = start;
    entry->lineFill = got > 0 ? static_cast<size_t>(got) : 0;
    entry->lineAtEnd = entry->lineFill < entry->lineCapacity;
    memset(entry->lineBuffer + entry->lineFill, 0, 8);
    *count = WholeUnits(entry->lineFill < window ? entry->lineFill : window, width);
    return entry->lineBuffer;
}

int OpenJob(ASYNC_JOB* job) {
    int offset = 0;
    HANDLE_ID handle = Async_Param_GetInt(job->params, offset);
    const char16_t* path = Async_Param_GetWideString(job->params, offset);
    int async = Async_Param_GetInt(job->params, offset);
    return File_Handle_OpenJob(handle, path, async);
}
}  // namespace

int File_Handle_InitializeType() {
    if (g_typeRegistered.load()) return -1;
    if (Handle_Type_Register(HTYPE_FILE, sizeof(FILE_HANDLE_ENTRY), FILE_HANDLE_MAX_COUNT, nullptr,
                             File_Handle_OnDelete, u"File") != 0)
        return -1;
    g_typeRegistered.store(1);
    return 0;
}

int File_Handle_TerminateType() {
    if (!g_typeRegistered.load()) return -1;
    Handle_Type_DeleteMatching(HTYPE_FILE, nullptr);
    Handle_Type_Unregister(HTYPE_FILE);
    g_typeRegistered.store(0);
    return 0;
}

int File_Handle_OnDelete(HANDLE_ENTRY_HEADER* header) {
    auto* entry = reinterpret_cast<FILE_HANDLE_ENTRY*>(header);
    if (entry->kind == FILE_HANDLE_KIND_FILE && entry->file) {
        File_Access_Close(entry->file);
        entry->file = nullptr;
        if (entry->lineBuffer) KV_FREE(entry->lineBuffer);
        entry->lineBuffer = nullptr;
    } else if (entry->kind == FILE_HANDLE_KIND_MEMORY && entry->memory) {
        KV_FREE(entry->memory);
        entry->memory = nullptr;
    }
    return 0;
}

int File_Handle_OpenNow(HANDLE_ID handle, const char16_t* path, int async, int fromJob) {
    FILE_HANDLE_ENTRY* entry = EntryOf(handle);
    if (!entry || entry->kind != FILE_HANDLE_KIND_FILE) return -1;
    if (!fromJob && Handle_Entry_IsLoading(handle) != 0) return -1;
    entry->file = File_Access_Open(path, 0, 1, async ? 1 : 0);
    return entry->file ? 0 : -1;
}

int File_Handle_OpenJob(HANDLE_ID handle, const char16_t* path, int async) {
    int result = File_Handle_OpenNow(handle, path, async, 1);
    // The end of the load and the deletion of a failed handle are one step for other threads.
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_FILE];
    KOVRA_LOCK(&table.lock);
    Handle_Entry_EndAsyncLoad(handle);
    if (result != 0) Handle_Entry_Delete(handle);
    KOVRA_UNLOCK(&table.lock);
    return result;
}

HANDLE_ID File_Handle_Open(const char16_t* path, int async, int useLoader) {
    if (!g_typeRegistered.load()) File_Handle_InitializeType();
    HANDLE_ID handle = Handle_Entry_Create(HTYPE_FILE, 0, -1);
    if (handle == -1) return -1;
    FILE_HANDLE_ENTRY* entry = EntryOf(handle);
    if (!entry) return -1;
    entry->kind = FILE_HANDLE_KIND_FILE;

    if (!useLoader) {
        if (!path || File_Handle_OpenNow(handle, path, async, 0) != 0) {
            Handle_Entry_Delete(handle);
            return 0;
        }
        return handle;
    }

    // The job opens the full path of this moment, whatever the current directory is later.
    char16_t full[kJobPathUnits];
    if (!path || File_Path_MakeFull(path, full, nullptr, kJobPathUnits) != 0) {
        Handle_Entry_Delete(handle);
        return 0;
    }
    int bytes = 0;
    Async_Param_PutInt(nullptr, bytes, handle);
    Async_Param_PutWideString(nullptr, bytes, full);
    Async_Param_PutInt(nullptr, bytes, async);
    ASYNC_JOB* job = Async_Job_Allocate(bytes);
    if (!job) {
        Handle_Entry_Delete(handle);
        return 0;
    }
    int offset = 0;
    Async_Param_PutInt(job->params, offset, handle);
    Async_Param_PutWideString(job->params, offset, full);
    Async_Param_PutInt(job->params, offset, async);
    job->process = OpenJob;
    // The type's lock keeps the job's own deletion (after a failed open) away until the load is
    // recorded with the handle.
    HANDLE_TYPE_TABLE& table = HandleTypes[HTYPE_FILE];
    KOVRA_LOCK(&table.lock);
    Handle_Entry_BeginAsyncLoad(handle, -1);
    Async_Job_Submit(job);
    entry->header.asyncJobNumber = job->slot;
    KOVRA_UNLOCK(&table.lock);
    return handle;
}

HANDLE_ID OpenFileForReading(const char* path, int async) {
    if (!path) return 0;
    int code = Text_Codes_GetNarrow();
    int length = Char_String_Length(code, path);
    char16_t stackPath[kStackPathUnits];
    char16_t* wide = stackPath;
    if (length + 16 > kStackPathUnits) {
        wide = static_cast<char16_t*>(KV_ALLOC(2 * static_cast<size_t>(length) + 32));
        if (!wide) return -1;
    }
    int needed = Char_String_Convert(path, code, nullptr, TEXTCODE_UTF16LE);
    size_t room = wide == stackPath ? sizeof stackPath : 2 * static_cast<size_t>(length) + 32;
    HANDLE_ID result = 0;
    if (needed > 0 && static_cast<size_t>(needed) <= room) {
        Char_String_Convert(path, code, wide, TEXTCODE_UTF16LE);
        result = File_Handle_Open(wide, async, System_AsyncDefault_Get());
    }
    if (wide != stackPath) KV_FREE(wide);
    return result;
}

int IsFileReadAtEnd(HANDLE_ID handle) {
    FILE_HANDLE_ENTRY* entry = nullptr;
    FileAccessHandle file = UsableFile(handle, &entry);
    if (!file) return -1;
    SettleLineSeek(entry, file);
    int64_t position = File_Access_Tell(file);
    File_Access_Seek(file, 0, 2);
    int64_t size = File_Access_Tell(file);
    File_Access_Seek(file, position, 0);
    return position == size ? 1 : 0;
}

int ReadFileLine(char* buffer, int size, HANDLE_ID handle) {
    FILE_HANDLE_ENTRY* entry = nullptr;
    FileAccessHandle file = UsableFile(handle, &entry);
    if (!file || !buffer || size < 1) return -1;
    // After a pending seek the end flag is clear.
    if (!entry->lineSeekPending && File_Access_Eof(file) != 0) return -1;
    int code = Text_Codes_GetNarrow();
    int width = Char_Code_GetUnitWidth(code);
    if (width <= 0) return -1;
    int64_t start = entry->lineSeekPending ? entry->lineSeekTarget : File_Access_Tell(file);
    size_t elements = static_cast<size_t>(size - 1);
    int64_t offset = 0;

    // A line that ends in a CR LF, or before a character cut by the end of the bytes that a read
    // would bring, is served from the read-ahead: the stream then goes where the direct read
    // would seek it. Otherwise the stream goes back and the line is read directly, which leaves
    // the stream and its end flag as that read does.
    int64_t count = 0;
    const uint8_t* ahead = LineWindow(entry, file, start, elements * width, width, &count);
    if (ahead) {
        LineEnd end = WalkLine(ahead, count, code, width, &offset);
        if (end == LineEnd::CrLf || (end == LineEnd::Cut && offset > 0)) {
            memcpy(buffer, ahead, static_cast<size_t>(offset));
            for (int i = 0; i < width; ++i) buffer[offset + i] = 0;
            entry->lineSeekPending = 1;
            entry->lineSeekTarget = start + offset + (end == LineEnd::CrLf ? 2 * width : 0);
            return static_cast<int>(offset);
        }
        entry->lineSeekPending = 0;
        File_Access_Seek(file, start, 0);
    } else {
        SettleLineSeek(entry, file);
    }

    int64_t bytes = ReadArrived(file, buffer, width, elements, start);
    if (bytes <= 0) return -1;
    LineEnd end = WalkLine(reinterpret_cast<const uint8_t*>(buffer), bytes, code, width, &offset);
    if (end == LineEnd::CrLf) File_Access_Seek(file, start + offset + 2 * width, 0);
    if (end == LineEnd::Cut) {
        // A character cut by the block's end is left for the next call (unless it is all the
        // block holds, which happens only at the end of a broken file).
        if (offset > 0)
            File_Access_Seek(file, start + offset, 0);
        else
            offset = bytes;
    }
    for (int i = 0; i < width; ++i) buffer[offset + i] = 0;
    return static_cast<int>(offset);
}

}  // namespace Kovra
