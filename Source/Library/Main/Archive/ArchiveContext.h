// An open archive, held in memory or read from its file: lookup of files and folders by path, folder listings against
// a wildcard pattern, and the location of stored files in the image. Files are read through
// ARCHIVE_ENTRY_STREAM (ArchiveStream.h).
#pragma once

#include "Main/Archive/Archive.h"
#include "Main/File/File.h"

#include <cstddef>
#include <cstdint>

namespace Kovra {

constexpr size_t ARCHIVE_PATH_UNITS = 1024;
constexpr size_t ARCHIVE_NAME_KEY_BYTES = 1024;
constexpr size_t ARCHIVE_PATTERN_BYTES = 1536;

// All zero is the empty state.
struct ARCHIVE_CONTEXT {
    ARCHIVE_HEADER header;
    int codePage;
    FileAccessHandle file;   // the archive file (plain set) of an archive opened from its file
    uint8_t* image;          // the whole archive: the context's copy or the caller's image
    uint64_t imageSize;      // bytes of the image, or of the archive file
    uint8_t* index;          // the index block in the clear: own allocation or inside the image
    int indexOwned;
    uint64_t currentFolder;  // offset of the current folder's record in the folder table
    char16_t path[ARCHIVE_PATH_UNITS];
    uint8_t key[ARCHIVE_KEY_SIZE];
    int copy;           // the image is the context's own copy
    int keepScrambled;  // the caller's image stays scrambled; bytes are unscrambled as read
    const uint8_t* callerImage;
    int wholeFile;           // the image is the whole archive file, loaded by the context
    int loadPending;         // that load has not been finished yet
    FileAccessHandle loadFile;  // the plain file the pending load reads from
};

// A name prepared for comparison with the name records.
struct ARCHIVE_NAME_KEY {
    uint8_t bytes[ARCHIVE_NAME_KEY_BYTES + 4];  // upper-cased, zero-padded to 4-byte units
    uint16_t check;
    uint16_t units;
};

// One listing position as found: the name in the archive's code page (terminated).
struct ARCHIVE_FIND_ITEM {
    uint8_t name[ARCHIVE_NAME_KEY_BYTES + 4];
    int isDirectory;
    uint64_t size;
    uint64_t creationTime;   // FILETIME, UTC; 0 for "." and ".."
    uint64_t lastWriteTime;
};

struct ARCHIVE_FIND_STATE;

int Archive_Context_Clear(ARCHIVE_CONTEXT* context);

// Reads `count` bytes at the plain file's position and unscrambles them from key position
// `keyPosition`, or from the file position the read started at when it is ARCHIVE_NONE.
// Returns the bytes that arrived (fewer at the end of the file or on a failed read).
uint64_t Archive_File_ReadScrambled(void* buffer, uint64_t count, FileAccessHandle file,
                                    const uint8_t key[ARCHIVE_KEY_SIZE], uint64_t keyPosition);

// Opens an archive from its file (plain set, no cache, not asynchronous) with only the index
// block in memory. Wrong magic under both keys, an unknown version, an index that does not fit
// the file or fails its checks: -1 and the context stays empty. A file that opens but is not a
// sound archive is named in the log (a missing file is not).
int Archive_OpenFile(ARCHIVE_CONTEXT* context, const char16_t* path, const char* keyText);

// Reads the whole archive file into memory (the index block in its own allocation). With
// `async` the file read runs in the background and the image is unscrambled when the load is
// finished: by Archive_Load_Finish, or by any later operation on the context, which waits for it.
// Refused like Archive_OpenFile; a file that delivers fewer bytes than its size is refused too
// (when asynchronous, the missing bytes stay zero and a log line says so).
int Archive_LoadWholeFile(ARCHIVE_CONTEXT* context, const char16_t* path, const char* keyText, int async);
// 1 when no load is pending (any more), 0 while the file read still runs.
int Archive_Load_Finish(ARCHIVE_CONTEXT* context);

// Opens an archive image the caller holds. copy: the context unscrambles its own copy. Without
// copy and keep: the image is unscrambled in place and scrambled again at close. With keep: the
// image stays as it is; the index is copied and stored bytes are unscrambled as they are read.
// The index is checked whole before anything is changed: a refused image is left as given and
// the context stays empty. `path` (or null) is remembered for the caller.
int Archive_OpenMemoryImage(ARCHIVE_CONTEXT* context, void* image, uint64_t imageSize, int copy, int keepScrambled,
                            const char* keyText, const char16_t* path);
// Frees what the context holds (closes the archive file; an in-place image is scrambled back first) and empties it.
int Archive_Close(ARCHIVE_CONTEXT* context);
int Archive_Context_Close(ARCHIVE_CONTEXT* context);
uint8_t* Archive_Memory_GetImage(const ARCHIVE_CONTEXT* context);

// Offset of a file's stored bytes from the start of the image, and its size. The name is
// converted from `codePage` when it differs from the archive's. -1 when there is no such file.
int Archive_GetFileLocation(ARCHIVE_CONTEXT* context, int codePage, const void* name, uint64_t* offset,
                            uint64_t* size);

// Prepares the path component at `component` (up to its end, a backslash or a slash). -1 for a
// component longer than the key holds.
int Archive_Name_MakeKey(const ARCHIVE_CONTEXT* context, ARCHIVE_NAME_KEY* key, const void* component,
                         size_t* byteLength);
// Makes the current folder's sub-folder of that name current; -1 when there is none.
int Archive_Folder_Enter(ARCHIVE_CONTEXT* context, const ARCHIVE_NAME_KEY* key);
// Walks a path of folders ("." stays, "\" or "/" is the root, ".." the parent). On a failure
// reports the key of the component not found and whether it was the last one, and with
// `restore` makes the folder current again that was current before.
int Archive_Folder_Walk(ARCHIVE_CONTEXT* context, const void* path, int restore, ARCHIVE_NAME_KEY* key,
                        int* failedAtLast);
// The file a path names (relative to the current folder), or -1: a path that names a folder, or
// that passes through a missing folder or a file, finds nothing. The current folder is kept.
// FindV1 serves archives of versions 1 to 5 and FindV6 those of version 6; neither finds
// anything in an archive of the other generation.
int Archive_Entry_FindV1(ARCHIVE_CONTEXT* context, const void* path, ARCHIVE_ENTRY* entry);
int Archive_Entry_FindV6(ARCHIVE_CONTEXT* context, const void* path, ARCHIVE_ENTRY* entry);

// Scrambles (or unscrambles) in place the stored bytes of every file below a folder (its
// record's offset in the folder table; 0 is the root) of an archive held in memory: FilesV5 in
// archives of version 5, FilesV6 in those of version 6; archives of other versions are left
// alone (0). -1 when the archive is not held in memory or the folder is not one of its records.
int Archive_Scramble_FilesV5(ARCHIVE_CONTEXT* context, uint64_t folder);
int Archive_Scramble_FilesV6(ARCHIVE_CONTEXT* context, uint64_t folder);

// Splits a path after its last backslash, slash or colon into a folder part (which keeps that
// separator) and a name part; without one the whole path is the name part. Each part is copied,
// zero-padded, into its buffer of ARCHIVE_PATTERN_BYTES + 4 bytes when one is given. Returns the
// folder part's length in bytes, or -1 (nothing copied) when a part is longer than
// ARCHIVE_PATTERN_BYTES.
int Archive_Path_Split(const ARCHIVE_CONTEXT* context, const void* path, uint8_t* name, uint8_t* folder);

// Whole-name wildcard match by characters of the archive's code page: "*" any run, "?" one
// character. 0 on a match, -1 otherwise.
int Archive_Name_MatchWildcard(const ARCHIVE_CONTEXT* context, const void* name, const void* pattern);
// Lists a folder: ".", ".." (not in the root), then its entries in table order, those matching
// the pattern's name part (upper-cased). Null when the folder part is not found or nothing
// matches.
ARCHIVE_FIND_STATE* Archive_Find_First(ARCHIVE_CONTEXT* context, const void* pattern, ARCHIVE_FIND_ITEM* item);
int Archive_Find_Next(ARCHIVE_FIND_STATE* state, ARCHIVE_FIND_ITEM* item);
int Archive_Find_Close(ARCHIVE_FIND_STATE* state);

}  // namespace Kovra
