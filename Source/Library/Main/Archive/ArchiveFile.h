// The archive-aware set of file functions: for every path, each folder on the way (shortest
// first) may stand as an archive file named like it with "." and the archive extension appended,
// and then the rest of the path is read from that archive only. Paths under no archive open as
// plain files. Open archives stay in a cache with reference counts; open files live in a table
// whose slot numbers, with the four top bits set, are this set's file-access handles.
#pragma once

#include "Main/Archive/ArchiveContext.h"
#include "Main/File/File.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

constexpr int ARCHIVE_OPEN_FILE_MAX = 32768;
constexpr int ARCHIVE_CACHE_MAX = 4096;
constexpr uintptr_t ARCHIVE_HANDLE_FLAGS = 0xF0000000u;
constexpr uintptr_t ARCHIVE_HANDLE_SLOT_MASK = 0x0FFFFFFFu;
constexpr size_t ARCHIVE_CACHE_PATH_UNITS = 520;       // an archive's full path in the cache
constexpr size_t ARCHIVE_REMEMBERED_PATH_UNITS = 256;  // the archive found last
constexpr size_t ARCHIVE_EXTENSION_MAX_UNITS = 63;
constexpr size_t ARCHIVE_KEY_TEXT_MAX_BYTES = 12;
// The in-archive path in the archive's code page (up to 4 bytes for each UTF-16 unit).
constexpr size_t ARCHIVE_INNER_PATH_BYTES = 4 * FILE_PATH_UNITS;

extern const FILE_ACCESS_TABLE ARCHIVE_FILE_ACCESS;

// 0, or -1 when already initialised: creates the lock and hands this set to the file-access
// table. Engine start-up calls it; the first Open (or Close) does when nobody has.
int Archive_Initialize();
// 0, or -1 when not initialised: closes every cached archive that no open file or search
// references (those stay cached), deletes the lock.
int Archive_Terminate();

// The extension without the dot: 1 to 63 UTF-16 units; null, empty or longer restores "KVA".
int Archive_Settings_SetExtension(const char16_t* text);
// Null forgets the key text; any other text is kept as bytes, cut to its first 12.
int Archive_Settings_SetKeyText(const char* text);

// The full path against the process's current directory with every ASCII letter upper-cased,
// into `output` of FILE_PATH_UNITS units. 0, or -1 (output empty) when it does not fit.
int Archive_Path_MakeFullUpper(const char16_t* path, char16_t* output);
namespace test {
// Archive_Path_MakeFullUpper as the open makes it: also the full path with the letters as
// written into `written` (FILE_PATH_UNITS units) and where its last separator is (0: none).
int MakeFullForOpen(const char16_t* path, char16_t* output, char16_t* written, size_t* lastSeparator);
}  // namespace test
// 0 when an archive holds the path: its cache index (its reference count raised by one) and,
// when `inner` is given, the rest of the path in the archive's code page (ARCHIVE_INNER_PATH_BYTES).
// -1 when no archive stands for a folder of the path.
int Archive_Path_Resolve(const char16_t* path, int* index, uint8_t* inner);
// The cached archive of that path (its count raised by one), opened when not cached yet: from
// `image` when given (copy and keep-scrambled flags as for Archive_OpenMemoryImage), else the
// whole file into memory (`whole`, possibly asynchronous), else from the file with only its
// index in memory. `hint` (or -1) is tried first. The cache index, or -1.
int Archive_Cache_Open(const char16_t* path, void* image, uint64_t imageSize, int copy, int keepScrambled, int hint,
                       int whole, int async);
// Lowers the reference count by one unless it is already 0.
void Archive_Cache_Release(int index);
// Closes every cached archive whose count is 0; returns the number of cached archives looked at.
int Archive_Cache_ReleaseUnused();
// The reference count of a cached archive, -1 for an empty slot; the number of cached archives.
int Archive_Cache_GetReferenceCount(int index);
int Archive_Cache_GetCount();

// The set's twelve functions.
FileAccessHandle Archive_File_Open(const char16_t* path, int useCache, int reserved, int async);
int Archive_Access_Close(FileAccessHandle file);
int64_t Archive_Access_Tell(FileAccessHandle file);
int Archive_Access_Seek(FileAccessHandle file, int64_t offset, int origin);
size_t Archive_Access_Read(void* buffer, size_t elementSize, size_t count, FileAccessHandle file);
int Archive_Access_Eof(FileAccessHandle file);
int Archive_Access_IdleCheck(FileAccessHandle file);
int Archive_Access_SetCurrentDirectory(const char16_t* path);
int Archive_Access_GetCurrentDirectory(char16_t* buffer);
FileFindHandle Archive_Access_FindFirst(const char16_t* pattern, FILE_SEARCH_RESULT* result);
int Archive_Access_FindNext(FileFindHandle find, FILE_SEARCH_RESULT* result);
int Archive_Access_FindClose(FileFindHandle find);

}  // namespace Kovra
