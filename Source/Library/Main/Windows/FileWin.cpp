// Plain files on the kernel layer: direct reads on the caller's thread, or a reader thread per
// file that runs commands and reads ahead into a 128 KiB cache while idle.
#include "Main/Windows/FileWin.h"

#include "Main/Base/Base.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/SystemServices.h"

#include <algorithm>
#include <cstring>

namespace Kovra {

using namespace win;

namespace {
constexpr DWORD kReadAheadWaitMs = 100;

bool SeekTo(READ_ONLY_FILE file, uint64_t position) { return SeekReadOnlyFile(file, position); }

// Reads up to `bytes` at the file pointer; returns the bytes that arrived.
size_t ReadBytes(READ_ONLY_FILE file, uint8_t* destination, size_t bytes) {
    return ReadReadOnlyFile(file, destination, bytes);
}

// Sends a command: the thread has finished the previous one (done is set).
void SendCommand(FILE_READER_BLOCK* block, int command) {
    block->command = command;
    block->commandOutstanding = 1;
    block->commandPending.store(1, std::memory_order_release);
    ResetEvent(block->doneEvent);
    SetEvent(block->commandEvent);
}

void WaitDone(FILE_READER_BLOCK* block) {
    WaitForSingleObject(block->doneEvent, INFINITE);
    block->commandOutstanding = 0;
}

// The cache is a ring: its valid bytes start at cacheStart and may wrap around its end.
constexpr size_t kCacheBytes = FILE_READER_CACHE_BYTES;

void DropFromCache(FILE_READER_BLOCK* block, size_t n) {
    block->cacheStart = (block->cacheStart + n) % kCacheBytes;
    block->cacheFill -= n;
    block->cachePosition += n;
}

// Copies the first `n` valid bytes out and drops them.
void TakeOut(FILE_READER_BLOCK* block, uint8_t* destination, size_t n) {
    const size_t first = std::min(n, kCacheBytes - block->cacheStart);
    std::memcpy(destination, block->cache + block->cacheStart, first);
    std::memcpy(destination + first, block->cache, n - first);
    DropFromCache(block, n);
}

bool SynchronousCached(const PLAIN_FILE_CONTEXT* context) { return context->cache && !context->async; }

// Under cacheLock: asks the thread to read ahead when it is idle, the cache is less than half
// full and the owner is not reading on its own for a while; true when the owner must wake it.
bool WantAhead(FILE_READER_BLOCK* block, uint64_t position) {
    if (block->aheadInFlight != 0 || block->aheadWanted || block->cacheFill >= FILE_READER_CACHE_BYTES / 2) return false;
    if (position < block->aheadQuietUntil) return false;
    block->aheadWanted = 1;
    block->aheadLate = 0;
    return true;
}

// Under cacheLock, when the owner reads bytes itself that it had asked the thread for: the reader
// does not keep up (the caller reads faster than the thread, the bytes come from the system's
// cache). The owner then reads on its own for twice the distance of the last time before it asks
// again (up to 32 MiB), so that a thread that cannot help costs neither wake-ups nor reads; a
// read-ahead that arrives in time ends the pause.
constexpr uint64_t kLargestBackoff = uint64_t(32) << 20;

void NoteLate(FILE_READER_BLOCK* block, uint64_t position) {
    if (block->aheadLate || !(block->aheadInFlight != 0 || block->aheadWanted)) return;
    block->aheadLate = 1;
    block->aheadBackoff = std::min(std::max<uint64_t>(2 * block->aheadBackoff, kCacheBytes), kLargestBackoff);
    block->aheadQuietUntil = position + block->aheadBackoff;
}

void NoteInTime(FILE_READER_BLOCK* block) {
    if (block->aheadLate) return;
    block->aheadBackoff = 0;
    block->aheadQuietUntil = 0;
}

void Wake(FILE_READER_BLOCK* block, bool wake) {
    if (wake) SetEvent(block->commandEvent);
}

// Under cacheLock, as the owner leaves it: whether the cache is empty and the thread idle.
void NoteIdle(FILE_READER_BLOCK* block) {
    block->cacheIdleSeen = block->cacheFill == 0 && block->aheadInFlight == 0 && !block->aheadWanted;
    block->aheadCountSeen = block->aheadCount.load(std::memory_order_relaxed);
}

// True when nothing has changed since the owner found the cache empty and the thread idle.
bool StillIdle(const FILE_READER_BLOCK* block) {
    return block->cacheIdleSeen && block->aheadCount.load(std::memory_order_acquire) == block->aheadCountSeen;
}

// Serves what the cache holds from `position` on, up to `bytes`, on the owner's thread; the bytes
// served. Bytes before the position are dropped; a position outside the cache and what is being
// read behind it puts the cache there.
size_t TakeFromCache(FILE_READER_BLOCK* block, uint64_t position, uint8_t* destination, size_t bytes) {
    if (StillIdle(block)) return 0;
    // The reader thread runs at the lowest priority: the owner never waits for it to let go of the
    // lock, and reads directly instead.
    if (!TryEnterCriticalSection(&block->cacheLock)) return 0;
    const uint64_t end = block->cachePosition + block->cacheFill;
    size_t served = 0;
    if (position >= block->cachePosition && position <= end) {
        DropFromCache(block, static_cast<size_t>(position - block->cachePosition));
        served = static_cast<size_t>(std::min<uint64_t>(bytes, block->cacheFill));
        TakeOut(block, destination, served);
    } else if (!(position > end && position < end + block->aheadInFlight)) {
        block->cachePosition = position;
        block->cacheStart = 0;
        block->cacheFill = 0;
        ++block->cacheGeneration;
    }
    if (served == bytes) NoteInTime(block);
    const bool wake = served == bytes && WantAhead(block, position + served);
    NoteIdle(block);
    LeaveCriticalSection(&block->cacheLock);
    Wake(block, wake);
    return served;
}

// After the owner read up to `position` itself: an idle, empty cache moves there, and the thread
// reads ahead from it. While the owner reads on its own and the thread stays idle, the cache is
// left where it is.
void AfterDirectRead(FILE_READER_BLOCK* block, uint64_t position) {
    if (position < block->aheadQuietUntil && StillIdle(block)) return;
    if (!TryEnterCriticalSection(&block->cacheLock)) return;  // the thread is at work: asked again later
    NoteLate(block, position);
    if (block->aheadInFlight == 0 && block->cacheFill == 0 && block->cachePosition != position) {
        block->cachePosition = position;
        block->cacheStart = 0;
        ++block->cacheGeneration;
    }
    const bool wake = WantAhead(block, position);
    NoteIdle(block);
    LeaveCriticalSection(&block->cacheLock);
    Wake(block, wake);
}

// Until the thread has ended: the wait on its handle returns once it has, and the exit code
// then no longer reads STILL_ACTIVE (polled as well, should the wait fail).
void WaitForExit(HANDLE thread, DWORD pollMs) {
    WaitForSingleObject(thread, INFINITE);
    DWORD code = STILL_ACTIVE;
    while (GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) Sleep(pollMs);
}

// Fills the cache's free part (up to two pieces of the ring). The owner may take bytes from the
// front meanwhile, which leaves where the valid bytes end, or put the cache elsewhere, which the
// generation shows; so the reads themselves run without the lock.
void ReadAhead(FILE_READER_BLOCK* block) {
    EnterCriticalSection(&block->cacheLock);
    block->aheadWanted = 0;
    const size_t room = kCacheBytes - block->cacheFill;
    const size_t end = (block->cacheStart + block->cacheFill) % kCacheBytes;
    const uint64_t endPosition = block->cachePosition + block->cacheFill;
    const uint32_t generation = block->cacheGeneration;
    if (room == 0) {
        block->aheadCount.fetch_add(1, std::memory_order_release);
        LeaveCriticalSection(&block->cacheLock);
        return;
    }
    block->aheadInFlight = room;
    LeaveCriticalSection(&block->cacheLock);
    const size_t first = std::min(room, kCacheBytes - end);
    size_t got = SeekTo(block->file, endPosition) ? ReadBytes(block->file, block->cache + end, first) : 0;
    if (got == first && room > first) got += ReadBytes(block->file, block->cache, room - first);
    EnterCriticalSection(&block->cacheLock);
    block->aheadInFlight = 0;
    if (block->cacheGeneration == generation && (block->cacheStart + block->cacheFill) % kCacheBytes == end)
        block->cacheFill += got;
    block->aheadCount.fetch_add(1, std::memory_order_release);
    LeaveCriticalSection(&block->cacheLock);
}

void RunRead(FILE_READER_BLOCK* block) {
    size_t wanted = block->byteCount;
    size_t delivered = 0;
    if (block->cache && block->cachePosition == block->readPosition && block->cacheFill != 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(wanted, block->cacheFill));
        TakeOut(block, block->destination, n);
        block->destination += n;
        block->readPosition += n;
        wanted -= n;
        delivered = n;
    }
    if (wanted > 0) {
        size_t got = SeekTo(block->file, block->readPosition) ? ReadBytes(block->file, block->destination, wanted) : 0;
        delivered += got;
        if (block->cache) {
            // The cache restarts right behind this read.
            block->cachePosition = block->readPosition + got;
            block->cacheFill = 0;
            block->cacheStart = 0;
        }
    }
    block->byteCount = delivered;
}

// The reader thread of one file: runs the commands it is sent and, while it has a cache and an
// open file, reads ahead whenever no command arrives for a while.
DWORD File_Win_ReaderThread(void* parameter) {
    auto* block = static_cast<FILE_READER_BLOCK*>(parameter);
    block->threadId = GetCurrentThreadId();
    bool sequential = false;  // a read has just been served: the next bytes are fetched at once
    for (;;) {
        bool readsAhead = block->cache && block->file.held;
        if (readsAhead && sequential && WaitForSingleObject(block->commandEvent, 0) == WAIT_TIMEOUT) {
            sequential = false;
            ReadAhead(block);
            continue;
        }
        sequential = false;
        if (WaitForSingleObject(block->commandEvent, readsAhead ? kReadAheadWaitMs : INFINITE) ==
            WAIT_TIMEOUT) {
            ReadAhead(block);
            continue;
        }
        ResetEvent(block->commandEvent);
        if (block->commandPending.exchange(0, std::memory_order_acquire) == 0) {
            // Woken with no command: the owner wants the cache filled.
            if (readsAhead) ReadAhead(block);
            continue;
        }
        ResetEvent(block->doneEvent);
        switch (block->command) {
        case FILE_READER_CLOSE:
            if (block->file.held) CloseReadOnlyFile(&block->file);
            break;
        case FILE_READER_READ:
            RunRead(block);
            sequential = true;
            break;
        case FILE_READER_SEEK:
            SeekTo(block->file, block->seekTarget);
            if (block->cache) {
                block->cachePosition = block->seekTarget;
                block->cacheFill = 0;
                block->cacheStart = 0;
            }
            break;
        case FILE_READER_EXIT:
            if (block->file.held) CloseReadOnlyFile(&block->file);
            block->exited = 1;
            SetEvent(block->doneEvent);
            return 1;
        default: break;
        }
        SetEvent(block->doneEvent);
    }
}

void ReleaseReader(FILE_READER_BLOCK* block) {
    if (block->cache) KV_FREE(block->cache);
    block->cache = nullptr;
    if (block->commandEvent) CloseHandle(block->commandEvent);
    if (block->doneEvent) CloseHandle(block->doneEvent);
    block->commandEvent = block->doneEvent = nullptr;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
int File_Win_Open(PLAIN_FILE_CONTEXT* context, const char16_t* path, int cache) {
    if (!path) return -1;
    context->threaded = (cache || context->async) ? 1 : 0;
    context->cache = cache ? 1 : 0;

    // Direct files and threaded ones alike take their size here.
    READ_ONLY_FILE file{};
    if (!OpenReadOnlyFileW(path, &file, &context->size)) return -1;
    if (!context->threaded) {
        context->file = file;
        return 0;
    }
    // A synchronous file with the cache keeps this one for the reads the cache cannot serve; an
    // asynchronous one without the cache hands it to its thread.
    READ_ONLY_FILE threadFile{};
    if (SynchronousCached(context))
        context->file = file;
    else
        threadFile = file;

    FILE_READER_BLOCK* block = &context->reader;
    size_t pathLength = size_t(Text_Wide_Length(path));
    auto fail = [context, &threadFile] {
        if (context->file.held) CloseReadOnlyFile(&context->file);
        if (threadFile.held) CloseReadOnlyFile(&threadFile);
        return -1;
    };
    if (pathLength >= FILE_PATH_UNITS) return fail();  // longer than the reader takes a path
    if (cache) {
        block->cache = static_cast<uint8_t*>(KV_ALLOC(FILE_READER_CACHE_BYTES));
        if (!block->cache) {
            Log_Text_Write(u"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return fail();
        }
    }
    InitializeCriticalSection(&block->cacheLock);
    block->commandEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    block->doneEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The thread's file is opened here, before the thread starts: the open is known to have
    // worked without a round trip to a thread that has yet to be scheduled.
    if (!threadFile.held && !OpenReadOnlyFileW(path, &threadFile, nullptr)) {
        ReleaseReader(block);
        Log_Text_Write(u"ファイルのオープンに失敗しました\n");
        return fail();
    }
    block->file = threadFile;
    if (block->commandEvent && block->doneEvent)
        block->thread = CreateThread(nullptr, 0, File_Win_ReaderThread, block, 0, nullptr);
    if (!block->thread) {
        block->file = {};
        ReleaseReader(block);
        Log_Text_Write(u"ファイルアクセス専用スレッドの作成に失敗しました\n");
        return fail();
    }
    threadFile = {};  // the thread's now: it closes it when it ends
    SetThreadPriority(block->thread, THREAD_PRIORITY_LOWEST);
    return 0;
}

size_t File_Win_Read(void* buffer, size_t elementSize, size_t count, PLAIN_FILE_CONTEXT* context) {
    size_t bytes = elementSize * count;  // already limited to the bytes left in the file
    if (!context->threaded) return File_Win_ReadDirect(buffer, bytes, context);
    FILE_READER_BLOCK* block = &context->reader;
    if (SynchronousCached(context)) {
        auto* destination = static_cast<uint8_t*>(buffer);
        const size_t served = TakeFromCache(block, context->position, destination, bytes);
        if (served == bytes) return bytes;
        // The rest through the owner's own file, with no round trip to the thread.
        const uint64_t at = context->position + served;
        if (context->systemPosition != at) {
            if (!SeekTo(context->file, at)) return served;
            context->systemPosition = at;
        }
        const size_t got = ReadBytes(context->file, destination + served, bytes - served);
        context->systemPosition += got;
        AfterDirectRead(block, at + got);
        return served + got;
    }
    File_Win_Settle(context);
    block->destination = static_cast<uint8_t*>(buffer);
    block->readPosition = context->position;
    block->byteCount = bytes;
    SendCommand(block, FILE_READER_READ);
    if (context->async) {
        // The bytes arrive in the background; the count is settled once the thread is idle.
        context->readPending = 1;
        context->readRequested = bytes;
        return bytes;
    }
    WaitDone(block);
    return block->byteCount;
}

void File_Win_Settle(PLAIN_FILE_CONTEXT* context) {
    // Without a command in flight the thread is idle and the done event is set.
    if (!context->threaded || !context->reader.commandOutstanding) return;
    WaitDone(&context->reader);
    if (!context->readPending) return;
    context->readPending = 0;
    size_t delivered = context->reader.byteCount;
    if (delivered < context->readRequested) {
        context->position -= context->readRequested - delivered;
        context->endFlag = 1;
    }
}

int File_Win_Seek(PLAIN_FILE_CONTEXT* context, uint64_t position) {
    // The next read moves the system pointer, or finds the cache elsewhere and moves it.
    if (!context->threaded || SynchronousCached(context)) return 0;
    FILE_READER_BLOCK* block = &context->reader;
    File_Win_Settle(context);
    block->seekTarget = position;
    SendCommand(block, FILE_READER_SEEK);
    return 0;
}

int File_Win_Close(PLAIN_FILE_CONTEXT* context) {
    if (!context->threaded) return CloseReadOnlyFile(&context->file) ? 0 : -1;
    FILE_READER_BLOCK* block = &context->reader;
    File_Win_Settle(context);
    // The thread sets the done event as its last step: its end is waited for at once.
    SetThreadPriority(block->thread, THREAD_PRIORITY_NORMAL);
    SendCommand(block, FILE_READER_EXIT);
    WaitForExit(block->thread, 1);
    block->commandOutstanding = 0;
    ReleaseReader(block);
    CloseHandle(block->thread);
    block->thread = nullptr;
    if (context->file.held) CloseReadOnlyFile(&context->file);
    return 0;
}

int File_Win_IdleCheck(PLAIN_FILE_CONTEXT* context) {
    if (!context->threaded) return 1;
    if (WaitForSingleObject(context->reader.doneEvent, 0) != WAIT_OBJECT_0) return 0;
    File_Win_Settle(context);
    return 1;
}

// ---------------------------------------------------------------------------------------------
void File_Time_ToLocalDateTime(const FILETIME* time, DATE_TIME* out) {
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(time, &local) || !FileTimeToSystemTime(&local, &st)) {
        *out = DATE_TIME{};
        return;
    }
    DateTime_FromSystemTime(&st, out);
}

void File_Win_FindDataToResult(const WIN32_FIND_DATAW* data, FILE_SEARCH_RESULT* result) {
    size_t n = 0;
    while (n + 1 < FILE_NAME_UNITS && n < MAX_PATH && data->cFileName[n]) {
        result->name[n] = data->cFileName[n];
        ++n;
    }
    result->name[n] = 0;
    result->isDirectory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    result->size = (uint64_t(data->nFileSizeHigh) << 32) | data->nFileSizeLow;
    File_Time_ToLocalDateTime(&data->ftCreationTime, &result->creationTime);
    File_Time_ToLocalDateTime(&data->ftLastWriteTime, &result->lastWriteTime);
}

int File_Win_FindFirst(HANDLE* cell, const char16_t* pattern, FILE_SEARCH_RESULT* result) {
    WIN32_FIND_DATAW data;
    *cell = FindFirstFileW(pattern, &data);
    if (*cell == INVALID_HANDLE_VALUE) return -1;
    if (result) File_Win_FindDataToResult(&data, result);
    return 0;
}

int File_Win_FindNext(HANDLE* cell, FILE_SEARCH_RESULT* result) {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(*cell, &data)) return -1;
    if (result) File_Win_FindDataToResult(&data, result);
    return 0;
}

int File_Win_FindClose(HANDLE* cell) { return FindClose(*cell) ? 0 : -1; }

int File_Win_GetCurrentDirectory(char16_t* buffer) {
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(FILE_PATH_UNITS), buffer);
    if (length >= FILE_PATH_UNITS) {
        // Too long for the buffer: nothing was written, so give an empty text rather than garbage.
        buffer[0] = 0;
        return 0;
    }
    return static_cast<int>(length);
}

// ---------------------------------------------------------------------------------------------
HANDLE File_Temp_Create(char16_t* path, size_t pathUnits) {
    char16_t folder[256];
    DWORD length = GetTempPathW(256, folder);
    if (length == 0 || length >= 255) return nullptr;  // none, or no room for the separator
    if (folder[length - 1] != u'\\') {
        folder[length++] = u'\\';
        folder[length] = 0;
    }
    char16_t name[MAX_PATH];
    if (GetTempFileNameW(folder, u"tmp", 0, name) == 0) return nullptr;
    char16_t full[FILE_PATH_UNITS];
    if (File_Path_MakeFull(name, full, nullptr, FILE_PATH_UNITS) != 0) return nullptr;
    DeleteFileW(full);
    HANDLE file = CreateFileW(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (path) {
        size_t n = size_t(Text_Wide_Length(full));
        if (n + 1 > pathUnits) {
            // The caller could not be told where the file is: do not leave it behind.
            CloseHandle(file);
            DeleteFileW(full);
            return nullptr;
        }
        std::memcpy(path, full, (n + 1) * sizeof(char16_t));
    }
    return file;
}

int File_Write_Close(HANDLE file) { return CloseHandle(file) ? 0 : -1; }

int File_Write_Seek(HANDLE file, int32_t distance, int, int origin) {
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    return SetFilePointer(file, distance, nullptr, method) == INVALID_SET_FILE_POINTER ? -1 : 0;
}

int File_Write_Write(HANDLE file, const void* data, uint32_t byteCount, uint32_t* written) {
    DWORD done = 0;
    BOOL ok = WriteFile(file, data, byteCount, &done, nullptr);
    if (written) *written = done;
    return ok ? 0 : -1;
}

}  // namespace Kovra
