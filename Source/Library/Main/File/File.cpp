// The active file-access table and its switching, the stream-function instances, memory streams
// and full paths.
#include "Main/File/File.h"

#include "Main/Base/Base.h"
#include "Main/File/FilePlain.h"
#include "Main/Memory/Memory.h"

#include <cstring>

namespace Kovra {

namespace {
// The active table: a plain process-wide record, changed on the main thread while no file opened
// through the old table is open, and read by every thread that opens or reads files.
FILE_ACCESS_TABLE g_active = {
    File_Direct_Open,      File_Direct_Close,   File_Direct_Tell,
    File_Direct_Seek,      File_Direct_Read,    File_Direct_Eof,
    File_Direct_IdleCheck, File_Direct_SetCurrentDirectory, File_Direct_GetCurrentDirectory,
    File_Direct_FindFirst, File_Direct_FindNext, File_Direct_FindClose,
};
// Selects, together with g_archiveSet, what a null table stands for. It starts on, but has no
// effect until an archive set is given.
bool g_archiveLookup = true;
// Only the pointer is kept, so the table behind it must stay alive while it is set here.
const FILE_ACCESS_TABLE* g_archiveSet = nullptr;

const FILE_ACCESS_TABLE& BuiltinSet(bool archiveLookup) {
    return archiveLookup && g_archiveSet ? *g_archiveSet : PLAIN_FILE_ACCESS;
}

bool IsAsciiAlnum(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}
// Takes in both halves of a pair, so a character beyond the 16-bit range can be part of a drive
// name.
bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// A bounded output text: every append checks the room left, terminator included.
struct PathWriter {
    char16_t* out;
    size_t capacity;
    size_t length = 0;
    bool overflow = false;

    void Append(const char16_t* text, size_t n) {
        // The overflow flag stays set, so a short piece cannot be added after a longer one was
        // dropped. With capacity 4, three units fit (0+3+1) and four do not.
        if (overflow || length + n + 1 > capacity) {
            overflow = true;
            return;
        }
        std::memcpy(out + length, text, n * sizeof(char16_t));
        length += n;
    }
    void Append(char16_t c) { Append(&c, 1); }
};

MEMORY_STREAM* AsMemory(void* stream) { return static_cast<MEMORY_STREAM*>(stream); }
// Memory reads finish within the call, so there is nothing to wait for.
int MemoryIdleCheck(void*) { return 1; }

// These entries look up the active table at each call, so a stream using them follows a table
// switch.
const STREAM_FUNCTIONS kFileAccessStream = {
    File_Access_Tell, File_Access_Seek, File_Access_Read,
    File_Access_Eof,  File_Access_IdleCheck, File_Access_Close,
};
const STREAM_FUNCTIONS kMemoryStream = {
    File_MemoryStream_Tell,       File_MemoryStream_Seek, File_MemoryStream_Read,
    File_MemoryStream_GetEofFlag, MemoryIdleCheck,        File_MemoryStream_Close,
};
}  // namespace

// ---------------------------------------------------------------------------------------------
int File_Access_SetTable(const FILE_ACCESS_TABLE* table) {
    // The whole table is copied, so the caller's record may go away afterwards; the functions it
    // points to may not.
    g_active = table ? *table : BuiltinSet(g_archiveLookup);
    return 0;
}

// Points at the live record, whose contents change with the next installation.
const FILE_ACCESS_TABLE* File_Access_GetTable() { return &g_active; }

int File_Access_IsBuiltinTable() {
    const FILE_ACCESS_TABLE& builtin = BuiltinSet(g_archiveLookup);
    // Every slot but IdleCheck takes part.
    bool same = g_active.Open == builtin.Open && g_active.Close == builtin.Close &&
                g_active.Tell == builtin.Tell && g_active.Seek == builtin.Seek &&
                g_active.Read == builtin.Read && g_active.Eof == builtin.Eof &&
                g_active.SetCurrentDirectory == builtin.SetCurrentDirectory &&
                g_active.GetCurrentDirectory == builtin.GetCurrentDirectory &&
                g_active.FindFirst == builtin.FindFirst && g_active.FindNext == builtin.FindNext &&
                g_active.FindClose == builtin.FindClose;
    return same ? 1 : 0;
}

void File_Access_SetArchiveSet(const FILE_ACCESS_TABLE* archiveSet) {
    // Must be asked before g_archiveSet changes: the test compares with the set selected now, and
    // afterwards an installed built-in set could look like a caller's table and stay in place. A
    // caller's own table is left alone.
    bool builtin = File_Access_IsBuiltinTable() == 1;
    g_archiveSet = archiveSet;
    if (builtin) File_Access_SetTable(nullptr);
}

int EnableArchiveLookup(int flag) {
    bool on = flag != 0;
    if (on == g_archiveLookup) return 0;
    // Asked before the flag flips, for the same reason as in File_Access_SetArchiveSet.
    bool builtin = File_Access_IsBuiltinTable() == 1;
    g_archiveLookup = on;
    if (builtin) File_Access_SetTable(nullptr);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Each call goes to the slot as the table stands at the time of the call.
FileAccessHandle File_Access_Open(const char16_t* path, int useCache, int reserved, int async) {
    // Slots may be null; each wrapper then returns its own failure or neutral value.
    auto open = g_active.Open;
    return open ? open(path, useCache, reserved, async) : nullptr;
}
int File_Access_Close(void* file) {
    auto close = g_active.Close;
    return close ? close(file) : -1;
}
int64_t File_Access_Tell(void* file) {
    auto tell = g_active.Tell;
    return tell ? tell(file) : -1;
}
int File_Access_Seek(void* file, int64_t offset, int origin) {
    auto seek = g_active.Seek;
    return seek ? seek(file, offset, origin) : -1;
}
size_t File_Access_Read(void* buffer, size_t elementSize, size_t count, void* file) {
    auto read = g_active.Read;
    return read ? read(buffer, elementSize, count, file) : 0;
}
int File_Access_Eof(void* file) {
    auto eof = g_active.Eof;
    // The fallback is non-zero, so a caller that tests for non-zero takes the file as ended.
    return eof ? eof(file) : -1;
}
int File_Access_IdleCheck(void* file) {
    auto idle = g_active.IdleCheck;
    // Without the slot a file counts as idle, so a loop that waits while the answer is 0 ends at
    // once.
    return idle ? idle(file) : 1;
}
int File_Access_SetCurrentDirectory(const char16_t* path) {
    auto set = g_active.SetCurrentDirectory;
    return set ? set(path) : 0;
}
int File_Access_GetCurrentDirectory(char16_t* buffer) {
    auto get = g_active.GetCurrentDirectory;
    return get ? get(buffer) : 0;
}

const STREAM_FUNCTIONS* File_Access_GetStreamFunctions() { return &kFileAccessStream; }
const STREAM_FUNCTIONS* File_MemoryStream_GetFunctions() { return &kMemoryStream; }

// ---------------------------------------------------------------------------------------------
MEMORY_STREAM* File_MemoryStream_Create(const void* data, size_t size) {
    // Size and position are 32-bit fields. The data is not copied, so the block must outlive the
    // stream.
    if (size > UINT32_MAX) return nullptr;
    auto* stream = static_cast<MEMORY_STREAM*>(KV_ALLOC(sizeof(MEMORY_STREAM)));
    if (!stream) return nullptr;
    stream->data = data;
    stream->size = static_cast<uint32_t>(size);
    stream->position = 0;
    stream->endFlag = 0;
    return stream;
}

int64_t File_MemoryStream_Tell(void* stream) { return AsMemory(stream)->position; }

// Clamps the target to the range from 0 to size and returns 0 in each case. With size 100 and
// position 40, offset -50 from the current position lands on 0, and offset 10 from the end lands
// on 100.
int File_MemoryStream_Seek(void* handle, int64_t offset, int origin) {
    MEMORY_STREAM* stream = AsMemory(handle);
    int64_t target;
    bool overflow = false;
    switch (origin) {
    case 0: target = offset; break;
    case 1: overflow = __builtin_add_overflow(int64_t(stream->position), offset, &target); break;
    case 2: overflow = __builtin_add_overflow(int64_t(stream->size), offset, &target); break;
    default: target = 0; break;
    }
    // When the sum does not fit 64 bits, the sign of the offset tells which end to clamp to.
    if (overflow) target = offset < 0 ? 0 : stream->size;
    if (target < 0) target = 0;
    if (target > stream->size) target = stream->size;
    stream->position = static_cast<uint32_t>(target);
    stream->endFlag = 0;
    return 0;
}

size_t File_MemoryStream_Read(void* buffer, size_t elementSize, size_t count, void* handle) {
    MEMORY_STREAM* stream = AsMemory(handle);
    if (elementSize == 0 || count == 0) return 0;
    // Only a read that starts at the end sets the flag; one that takes the last bytes leaves it
    // clear, and so does a seek to the end.
    if (stream->position == stream->size) {
        stream->endFlag = 1;
        return 0;
    }
    const auto* from = static_cast<const uint8_t*>(stream->data) + stream->position;
    size_t left = stream->size - stream->position;
    size_t wanted;
    size_t bytes, elements;
    // A product that overflows is treated as a request for more than is left. With 10 bytes left,
    // 5 elements of 4 bytes give 2 elements and 8 bytes; the next such read copies the last 2
    // bytes and returns 1.
    if (!__builtin_mul_overflow(elementSize, count, &wanted) && wanted <= left) {
        bytes = wanted;
        elements = count;
    } else if (left / elementSize > 0) {
        elements = left / elementSize;
        bytes = elements * elementSize;
    } else {
        // Less than one element left: the remaining bytes count as one.
        bytes = left;
        elements = 1;
    }
    std::memcpy(buffer, from, bytes);
    // The byte count never exceeds what was left, so the position cannot pass the size.
    stream->position += static_cast<uint32_t>(bytes);
    stream->endFlag = 0;
    return elements;
}

int File_MemoryStream_GetEofFlag(void* stream) { return AsMemory(stream)->endFlag; }

int File_MemoryStream_Close(void* stream) {
    // Frees the stream record only; the data block stays with its owner.
    KV_FREE(stream);
    return 0;
}

// ---------------------------------------------------------------------------------------------
int File_Path_MakeFull(const char16_t* path, char16_t* output, const char16_t* base, size_t outputUnits) {
    return File_Path_MakeFullDrive(path, output, base, outputUnits, 0);
}

// Writes a prefix first (network start, drive or base), then adds the components of the path one
// by one, resolving "." and ".." in the output itself. Base C:\a\b with path ..\c is cut back to
// C:\a and ends as C:\a\c.
int File_Path_MakeFullDrive(const char16_t* path, char16_t* output, const char16_t* base, size_t outputUnits,
                            int singleCharacterDrive) {
    if (!output || outputUnits == 0) return -1;
    char16_t current[FILE_PATH_UNITS];
    if (!base) {
        // Emptied first because the slot may be null and then writes nothing; the last unit is
        // zeroed afterwards so that the text ends within the buffer.
        current[0] = 0;
        File_Access_GetCurrentDirectory(current);
        current[FILE_PATH_UNITS - 1] = 0;
        base = current;
    }
    PathWriter out{output, outputUnits};
    auto fail = [&] {
        output[0] = 0;
        return -1;
    };
    if (!path) {
        // A null path yields the base as it stands, with no separators or dots resolved.
        out.Append(base, size_t(Text_Wide_Length(base)));
        if (out.overflow) return fail();
        output[out.length] = 0;
        return 0;
    }

    const char16_t* p = path;
    if (Util_Path_IsSeparator(p[0]) && Util_Path_IsSeparator(p[1])) {
        // A network path: each component adds its own backslash, so the second one follows.
        out.Append(u'\\');
        p += 2;
    } else if (Util_Path_IsSeparator(p[0])) {
        // Root of the base's drive.
        size_t driveLength = 0;
        while (driveLength < 2 && base[driveLength]) ++driveLength;
        // Takes at most the first two units of the base: D:\a with path \x gives D:\x.
        out.Append(base, driveLength);
        p += 1;
    } else if (singleCharacterDrive && p[0] && p[1] == u':') {
        out.Append(p, 2);
        p += 2;
        if (*p == u'\\') ++p;
    } else {
        // Under the single-character rule this loop does not run, so run stays at p and the path
        // is joined to the base. Otherwise a longer name such as disk1: counts as a drive.
        const char16_t* run = p;
        while (!singleCharacterDrive && (IsAsciiAlnum(*run) || IsSurrogate(*run))) ++run;
        if (run > p && *run == u':') {
            out.Append(p, static_cast<size_t>(run - p) + 1);
            p = run + 1;
            if (Util_Path_IsSeparator(*p)) ++p;
        } else {
            size_t baseLength = size_t(Text_Wide_Length(base));
            while (baseLength > 0 && Util_Path_IsSeparator(base[baseLength - 1])) --baseLength;
            out.Append(base, baseLength);
        }
    }

    while (*p) {
        while (Util_Path_IsSeparator(*p)) ++p;
        const char16_t* start = p;
        while (*p && !Util_Path_IsSeparator(*p)) ++p;
        size_t n = static_cast<size_t>(p - start);
        // Only separators were left at the end of the path, so the outer loop ends next.
        if (n == 0) continue;
        if (n >= FILE_PATH_UNITS) return fail();  // longer than a component may be
        if (n == 1 && start[0] == u'.') continue;
        if (n == 2 && start[0] == u'.' && start[1] == u'.') {
            // Back to the last separator or colon; a colon stays, so the root is never left.
            size_t cut = out.length;
            while (cut > 0 && !Util_Path_IsSeparator(output[cut - 1]) && output[cut - 1] != u':') --cut;
            // Drops the separator too: C:\a goes back to C:, and another ".." stops at the colon
            // and leaves C: unchanged.
            if (cut > 0 && Util_Path_IsSeparator(output[cut - 1])) --cut;
            out.length = cut;
            continue;
        }
        out.Append(u'\\');
        out.Append(start, n);
    }
    // Checked once at the end, since overflow stays set: a path that grows too long midway fails
    // even if a later ".." would shorten it.
    if (out.overflow) return fail();
    // Each append kept one unit free, so the terminator fits.
    output[out.length] = 0;
    return 0;
}

}  // namespace Kovra
