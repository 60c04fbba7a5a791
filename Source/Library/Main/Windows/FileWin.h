// The Windows back end of the plain file set: direct files, files with a reader thread (read-ahead
// cache, asynchronous reads), find over the file system, file times, the temporary file and the
// write wrappers of sound capture.
#pragma once

#include "Main/File/File.h"

#include "Platform/Kernel/File.h"

#include <atomic>

namespace Kovra {

constexpr size_t FILE_READER_CACHE_BYTES = 131072;

enum FileReaderCommand : int {
    FILE_READER_CLOSE = 1,  // 0 was the open: the owner opens the thread's file itself
    FILE_READER_READ = 2,
    FILE_READER_SEEK = 3,
    FILE_READER_EXIT = 4,
};

// Shared by the owner and the reader thread. The owner writes a request only while the done
// event is set. The cache and its fields are the thread's while it runs a command; at other times
// whoever holds cacheLock may use them (the thread reading ahead, the owner serving a read).
// A synchronous file with the cache sends no read or seek commands: its owner serves reads from
// the cache, reads what the cache lacks through a file of its own, and wakes the thread to read
// ahead (the command event set with no command pending). The owner opens the thread's file
// before the thread starts.
struct FILE_READER_BLOCK {
    win::DWORD threadId;  // written by the thread as it starts
    win::HANDLE thread;
    win::READ_ONLY_FILE file;  // the thread's file, none while none is open
    win::HANDLE commandEvent;  // manual reset, created clear
    win::HANDLE doneEvent;     // manual reset, created set
    int command;
    int exited;
    uint8_t* destination;
    uint64_t readPosition;
    size_t byteCount;  // in: bytes wanted; after a read: bytes delivered
    uint64_t seekTarget;
    uint8_t* cache;          // FILE_READER_CACHE_BYTES, or null without the cache flag
    uint64_t cachePosition;  // file position of the cache's first valid byte
    uint64_t cacheFill;      // valid bytes from there
    size_t cacheStart;       // where in the cache those bytes begin
    win::CRITICAL_SECTION cacheLock;
    int commandOutstanding;  // the owner's: a command was sent and its end not yet waited for
    std::atomic<int> commandPending;  // a command was sent and the thread has not taken it yet
    // Under cacheLock: the bytes the thread is reading right behind the cache's valid ones (0
    // when it is not), a wake-up sent and not yet taken, and a count that the owner moves when
    // it puts the cache elsewhere (a read in flight then arrives for nothing).
    size_t aheadInFlight;
    int aheadWanted;
    uint32_t cacheGeneration;
    // The owner's, under cacheLock: a read-ahead it asked for came too late (it read the bytes
    // itself first), and while the thread does not keep up, the distance the owner reads on its
    // own before it asks again (aheadQuietUntil: the position where it asks again).
    int aheadLate;
    uint64_t aheadBackoff;
    uint64_t aheadQuietUntil;
    // Counted by the thread after each read-ahead, under cacheLock; the owner's last look found the
    // cache empty and nothing asked for or under way (cacheIdleSeen) at count aheadCountSeen. While
    // the count stays, the owner's reads pass the cache without taking its lock.
    std::atomic<uint32_t> aheadCount;
    uint32_t aheadCountSeen;
    int cacheIdleSeen;
};

struct PLAIN_FILE_CONTEXT {
    int endFlag;
    uint64_t position;
    uint64_t size;  // taken at open
    int async;
    win::READ_ONLY_FILE file;  // a direct file, or the owner's own of a synchronous file with the cache
    // Where the direct file's system pointer stands: a seek only records its target, and the next
    // read moves the pointer when it stands elsewhere.
    uint64_t systemPosition;
    int threaded;
    int cache;
    FILE_READER_BLOCK reader;
    // An asynchronous read not yet settled: its requested byte count.
    int readPending;
    size_t readRequested;
};

// The bytes from the context's start that may hold other than zero once it is closed: a direct
// file never touches its reader block or what follows it, a threaded one may touch all.
inline size_t File_Win_TouchedBytes(const PLAIN_FILE_CONTEXT* context) {
    if (context->threaded) return sizeof(PLAIN_FILE_CONTEXT);
    return size_t(reinterpret_cast<const unsigned char*>(&context->reader) - reinterpret_cast<const unsigned char*>(context));
}

int File_Win_Open(PLAIN_FILE_CONTEXT* context, const char16_t* path, int cache);
size_t File_Win_Read(void* buffer, size_t elementSize, size_t count, PLAIN_FILE_CONTEXT* context);

// File_Win_Read of a file without a reader thread: at the context's position, straight from its
// descriptor (the system pointer moved first when a seek left it elsewhere).
inline size_t File_Win_ReadDirect(void* buffer, size_t bytes, PLAIN_FILE_CONTEXT* context) {
    if (context->systemPosition != context->position) {
        if (!win::SeekReadOnlyFile(context->file, context->position)) return 0;
        context->systemPosition = context->position;
    }
    const size_t got = win::ReadReadOnlyFile(context->file, buffer, bytes);
    context->systemPosition += got;
    return got;
}
int File_Win_Seek(PLAIN_FILE_CONTEXT* context, uint64_t position);
int File_Win_Close(PLAIN_FILE_CONTEXT* context);
int File_Win_IdleCheck(PLAIN_FILE_CONTEXT* context);
// Waits until the reader thread is idle and accounts for an asynchronous read that delivered less
// than it was asked for (the position steps back, the end flag is set). Nothing for a direct file.
void File_Win_Settle(PLAIN_FILE_CONTEXT* context);

int File_Win_FindFirst(win::HANDLE* cell, const char16_t* pattern, FILE_SEARCH_RESULT* result);
int File_Win_FindNext(win::HANDLE* cell, FILE_SEARCH_RESULT* result);
int File_Win_FindClose(win::HANDLE* cell);
int File_Win_GetCurrentDirectory(char16_t* buffer);  // buffer of FILE_PATH_UNITS
void File_Win_FindDataToResult(const win::WIN32_FIND_DATAW* data, FILE_SEARCH_RESULT* result);
void File_Time_ToLocalDateTime(const win::FILETIME* time, DATE_TIME* out);

// A new empty file in the temporary folder, open for writing; its full path goes to `path`
// (room for `pathUnits` units) when given. Null on failure.
win::HANDLE File_Temp_Create(char16_t* path, size_t pathUnits);

// Write wrappers for sound capture. They return 0, or -1 when the system call fails.
int File_Write_Close(win::HANDLE file);
int File_Write_Seek(win::HANDLE file, int32_t distance, int ignored, int origin);
int File_Write_Write(win::HANDLE file, const void* data, uint32_t byteCount, uint32_t* written);

}  // namespace Kovra
