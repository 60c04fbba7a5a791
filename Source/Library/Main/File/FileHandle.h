// "File" handles (type 17): a file opened for reading through the active file table. The public
// operations are in Kovra.h; a handle is closed by deleting it through the handle manager.
#pragma once

#include "Main/File/File.h"
#include "Main/Handle/Handle.h"

namespace Kovra {

constexpr int FILE_HANDLE_MAX_COUNT = 32768;
constexpr int FILE_HANDLE_KIND_FILE = 0;    // a file opened through the active table
constexpr int FILE_HANDLE_KIND_MEMORY = 1;  // a memory block owned by the entry (never created)

struct FILE_HANDLE_ENTRY {
    HANDLE_ENTRY_HEADER header;
    int kind;
    FileAccessHandle file;  // null until the open has succeeded
    void* memory;
    // ReadFileLine's read-ahead: the file's bytes from linePosition on (lineFill of them; the read
    // that brought them reached the end of the file when lineAtEnd is set). Lines that end in a
    // CR LF inside it are served from it; the stream is left where a direct read would leave it.
    uint8_t* lineBuffer;
    size_t lineCapacity;
    size_t lineFill;
    int64_t linePosition;
    int lineAtEnd;
    // A line served from the read-ahead leaves the stream where the direct read would have put it
    // (lineSeekTarget, end flag clear) by a seek that is made when the stream is next used; the
    // handle's operations answer from the target until then.
    int lineSeekPending;
    int64_t lineSeekTarget;
};

// 0, or -1 when the type is already registered (or cannot be).
int File_Handle_InitializeType();
// Deletes every file handle (closing its file) and unregisters the type; -1 when not registered.
int File_Handle_TerminateType();
int File_Handle_OnDelete(HANDLE_ENTRY_HEADER* entry);
// The body of OpenFileForReading with a UTF-16 path: the handle, 0 when the file cannot be opened
// (or the open cannot be queued), -1 when no handle can be made. With the loader, the open runs
// as a job and the handle is refused by every operation until it has ended.
HANDLE_ID File_Handle_Open(const char16_t* path, int async, int useLoader);
int File_Handle_OpenNow(HANDLE_ID handle, const char16_t* path, int async, int fromJob);
// The job's work: opens, ends the handle's load, and deletes the handle when the open failed.
int File_Handle_OpenJob(HANDLE_ID handle, const char16_t* path, int async);

}  // namespace Kovra
