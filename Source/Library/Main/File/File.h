// The file layer: the process-wide table of file functions that every file read goes through,
// the stream functions that decoders read through, memory streams and full paths.
#pragma once

#include "Kovra.h"
#include "Main/Base/DateTime.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

// Units of the path and current-directory buffers the table's functions work with.
constexpr size_t FILE_PATH_UNITS = 1536;
constexpr size_t FILE_NAME_UNITS = 260;

// One find result; creation and last write time in local time.
struct FILE_SEARCH_RESULT {
    char16_t name[FILE_NAME_UNITS];
    int isDirectory;
    uint64_t size;
    DATE_TIME creationTime;
    DATE_TIME lastWriteTime;
};
// The same with the name in the current narrow code (filled by a caller's narrow table).
struct FILE_SEARCH_RESULT_NARROW {
    char name[FILE_NAME_UNITS];
    int isDirectory;
    uint64_t size;
    DATE_TIME creationTime;
    DATE_TIME lastWriteTime;
};

// A file-access handle: opaque, defined by the set of functions that opened it; null on failure.
using FileAccessHandle = void*;
// A find handle; -1 on failure.
using FileFindHandle = intptr_t;

// The twelve file functions, in slot order.
struct FILE_ACCESS_TABLE {
    // path, use-cache flag, reserved (the engine passes 1), asynchronous flag
    FileAccessHandle (*Open)(const char16_t* path, int useCache, int reserved, int async);
    int (*Close)(FileAccessHandle file);  // 0 or -1
    int64_t (*Tell)(FileAccessHandle file);
    int (*Seek)(FileAccessHandle file, int64_t offset, int origin);  // origin 0 start, 1 current, 2 end
    size_t (*Read)(void* buffer, size_t elementSize, size_t count, FileAccessHandle file);  // whole elements
    int (*Eof)(FileAccessHandle file);        // non-zero once a read found nothing left
    int (*IdleCheck)(FileAccessHandle file);  // 1 when no asynchronous read is in progress
    int (*SetCurrentDirectory)(const char16_t* path);
    int (*GetCurrentDirectory)(char16_t* buffer);  // buffer of FILE_PATH_UNITS
    FileFindHandle (*FindFirst)(const char16_t* pattern, FILE_SEARCH_RESULT* result);
    int (*FindNext)(FileFindHandle find, FILE_SEARCH_RESULT* result);
    int (*FindClose)(FileFindHandle find);
};

// A caller's table with paths and names in the current narrow code.
struct FILE_ACCESS_TABLE_NARROW {
    FileAccessHandle (*Open)(const char* path, int useCache, int reserved, int async);
    int (*Close)(FileAccessHandle file);
    int64_t (*Tell)(FileAccessHandle file);
    int (*Seek)(FileAccessHandle file, int64_t offset, int origin);
    size_t (*Read)(void* buffer, size_t elementSize, size_t count, FileAccessHandle file);
    int (*Eof)(FileAccessHandle file);
    int (*IdleCheck)(FileAccessHandle file);
    int (*SetCurrentDirectory)(const char* path);
    int (*GetCurrentDirectory)(char* buffer);  // buffer of FILE_PATH_UNITS bytes
    FileFindHandle (*FindFirst)(const char* pattern, FILE_SEARCH_RESULT_NARROW* result);
    int (*FindNext)(FileFindHandle find, FILE_SEARCH_RESULT_NARROW* result);
    int (*FindClose)(FileFindHandle find);
};

// Six functions over an opaque handle.
struct STREAM_FUNCTIONS {
    int64_t (*Tell)(void* handle);
    int (*Seek)(void* handle, int64_t offset, int origin);
    size_t (*Read)(void* buffer, size_t elementSize, size_t count, void* handle);
    int (*Eof)(void* handle);
    int (*IdleCheck)(void* handle);
    int (*Close)(void* handle);
};

// A copy of a stream-function table and the handle its functions are called with.
struct STREAM_SOURCE {
    STREAM_FUNCTIONS functions;
    void* handle;
};

// A readable view of a memory block (the block is not owned).
struct MEMORY_STREAM {
    const void* data;
    uint32_t size;
    uint32_t position;
    int endFlag;
};

// Installing tables. Each returns 0. A null table installs the built-in set of the archive-lookup
// state: the plain set when lookup is off, the archive-aware set when it is on.
int File_Access_SetTable(const FILE_ACCESS_TABLE* table);
// Installs adapters in front of a narrow table (copied aside): paths, patterns and the current
// directory are converted between UTF-16 and the current narrow code in buffers of
// FILE_PATH_UNITS bytes. A path whose narrow form does not fit fails (Open null, FindFirst -1,
// SetCurrentDirectory 0) without calling the table.
int File_Access_SetCharTable(const FILE_ACCESS_TABLE_NARROW* table);
const FILE_ACCESS_TABLE* File_Access_GetTable();
int File_Access_IsBuiltinTable();
// The archive layer hands its set here; until it does, the archive-aware state uses the plain set
// (which is what the archive-aware set does for a path under no archive).
void File_Access_SetArchiveSet(const FILE_ACCESS_TABLE* archiveSet);

// Calls of the active table's slots.
FileAccessHandle File_Access_Open(const char16_t* path, int useCache, int reserved, int async);
int File_Access_Close(void* file);
int64_t File_Access_Tell(void* file);
int File_Access_Seek(void* file, int64_t offset, int origin);
size_t File_Access_Read(void* buffer, size_t elementSize, size_t count, void* file);
int File_Access_Eof(void* file);
int File_Access_IdleCheck(void* file);
int File_Access_SetCurrentDirectory(const char16_t* path);
int File_Access_GetCurrentDirectory(char16_t* buffer);  // buffer of FILE_PATH_UNITS

const STREAM_FUNCTIONS* File_Access_GetStreamFunctions();
const STREAM_FUNCTIONS* File_MemoryStream_GetFunctions();

// A memory stream over `data` (null when the allocation fails or the size needs more than 32 bits).
MEMORY_STREAM* File_MemoryStream_Create(const void* data, size_t size);
int64_t File_MemoryStream_Tell(void* stream);
int File_MemoryStream_Seek(void* stream, int64_t offset, int origin);
size_t File_MemoryStream_Read(void* buffer, size_t elementSize, size_t count, void* stream);
int File_MemoryStream_GetEofFlag(void* stream);
int File_MemoryStream_Close(void* stream);

// Converts the name from the current narrow code (cut at a whole character when it does not fit)
// and copies the other fields.
void File_SearchResult_FromNarrow(const FILE_SEARCH_RESULT_NARROW* narrow, FILE_SEARCH_RESULT* wide);

// Writes the full path of `path` against `base` (null: the active table's current directory) into
// `output`, which holds `outputUnits` units. Returns 0, or -1 (output empty) when a component or
// the result does not fit.
int File_Path_MakeFull(const char16_t* path, char16_t* output, const char16_t* base, size_t outputUnits);
// The same with the archive layer's drive rule when `singleCharacterDrive` is set: a drive is
// exactly one character followed by a colon (a longer run before a colon is a relative name).
int File_Path_MakeFullDrive(const char16_t* path, char16_t* output, const char16_t* base, size_t outputUnits,
                            int singleCharacterDrive);

}  // namespace Kovra
