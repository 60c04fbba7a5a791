// The plain set of file functions over the Windows back end.
#include "Main/File/FilePlain.h"

#include "Main/Memory/Memory.h"
#include "Main/Windows/FileWin.h"

namespace Kovra {

namespace {
// Handles of this set are bare pointers: a file handle is the address of its context, and a find
// handle is the address of a heap cell that holds the Windows search handle. The casts check
// nothing, so only values returned by File_Direct_Open and File_Direct_FindFirst may come back
// here.
PLAIN_FILE_CONTEXT* Context(FileAccessHandle file) { return static_cast<PLAIN_FILE_CONTEXT*>(file); }
win::HANDLE* Cell(FileFindHandle find) { return reinterpret_cast<win::HANDLE*>(find); }
}  // namespace

// The entries are matched by position, so their order must follow the members of
// FILE_ACCESS_TABLE.
const FILE_ACCESS_TABLE PLAIN_FILE_ACCESS = {
    File_Direct_Open,      File_Direct_Close,   File_Direct_Tell,
    File_Direct_Seek,      File_Direct_Read,    File_Direct_Eof,
    File_Direct_IdleCheck, File_Direct_SetCurrentDirectory, File_Direct_GetCurrentDirectory,
    File_Direct_FindFirst, File_Direct_FindNext, File_Direct_FindClose,
};

int File_Direct_OpenContext(PLAIN_FILE_CONTEXT* context, const char16_t* path, int useCache, int async) {
    // Stored before the open because File_Win_Open takes no async argument and can learn of it
    // only from the context.
    context->async = async ? 1 : 0;
    return File_Win_Open(context, path, useCache) != 0 ? -1 : 0;
}

int File_Direct_CloseContext(PLAIN_FILE_CONTEXT* context) { return File_Win_Close(context) != 0 ? -1 : 0; }

FileAccessHandle File_Direct_Open(const char16_t* path, int useCache, int, int async) {
    auto* context = static_cast<PLAIN_FILE_CONTEXT*>(KV_ALLOC_ZEROED(sizeof(PLAIN_FILE_CONTEXT)));
    if (!context) return nullptr;
    if (File_Direct_OpenContext(context, path, useCache, async) != 0) {
        // File_Direct_OpenContext does not free the context when it fails, so that is done here.
        KV_FREE(context);
        return nullptr;
    }
    return context;
}

int File_Direct_Close(FileAccessHandle file) {
    // When the close fails, the context stays allocated and the handle still points to it.
    if (File_Direct_CloseContext(Context(file)) != 0) return -1;
    KV_FREE(file);
    return 0;
}

int64_t File_Direct_Tell(FileAccessHandle file) { return static_cast<int64_t>(Context(file)->position); }

// The target is clamped to the range from 0 to the file size. With 100 bytes, origin 2 and offset
// -30 give 70, while origin 0 and offset 500 give 100. The end flag is cleared even at 100; the
// next read there sets it again.
int File_Direct_Seek(FileAccessHandle file, int64_t offset, int origin) {
    PLAIN_FILE_CONTEXT* context = Context(file);
    File_Win_Settle(context);  // a relative seek needs the settled position
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = static_cast<int64_t>(context->position); break;
    case 2: base = static_cast<int64_t>(context->size); break;
    default: return -1;
    }
    int64_t target;
    // A sum that overflows is pinned according to the sign of the offset, and the clamps below
    // then bring it into the file.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
    if (target < 0) target = 0;
    if (static_cast<uint64_t>(target) > context->size) target = static_cast<int64_t>(context->size);
    if (File_Win_Seek(context, static_cast<uint64_t>(target)) != 0) return -1;
    context->position = static_cast<uint64_t>(target);
    context->endFlag = 0;
    return 0;
}

namespace {
// The read of both forms; kThreadless for a context without a reader thread, which has nothing
// to settle and reads from its descriptor itself.
template <bool kThreadless>
size_t ReadContext(void* buffer, size_t elementSize, size_t count, PLAIN_FILE_CONTEXT* context) {
    // Leaves before the division by elementSize below, with the end flag untouched.
    if (elementSize == 0) return 0;
    if constexpr (!kThreadless) File_Win_Settle(context);
    if (context->position >= context->size) {
        context->endFlag = 1;
        return 0;
    }
    uint64_t left = context->size - context->position;
    // A product too large for size_t counts as asking for more than is left. The count is then cut
    // to whole elements: with 10 bytes left, ten elements of 4 become two, or 8 bytes. Such a cut
    // read does not set the end flag if it gets all 8.
    size_t bytes;
    // Bytes are the common element: no division for them.
    if (__builtin_mul_overflow(elementSize, count, &bytes) || bytes > left)
        count = elementSize == 1 ? static_cast<size_t>(left) : static_cast<size_t>(left / elementSize);
    // Fewer bytes remain than one element needs; they stay unread and the position does not move.
    if (count == 0) {
        context->endFlag = 1;
        return 0;
    }
    size_t requested = elementSize * count;
    size_t got = kThreadless ? File_Win_ReadDirect(buffer, requested, context)
                             : File_Win_Read(buffer, elementSize, count, context);
    // The position advances by bytes, including those of an incomplete last element. With elements
    // of 4, getting 6 bytes moves it by 6 and returns 1.
    context->position += got;
    // A file that shrank since it was opened, or a failing read, ends the data here.
    if (got < requested) context->endFlag = 1;
    return elementSize == 1 ? got : got / elementSize;
}
}  // namespace

size_t File_Direct_Read(void* buffer, size_t elementSize, size_t count, FileAccessHandle file) {
    return ReadContext<false>(buffer, elementSize, count, Context(file));
}

size_t File_Direct_ReadThreadless(void* buffer, size_t elementSize, size_t count, PLAIN_FILE_CONTEXT* context) {
    return ReadContext<true>(buffer, elementSize, count, context);
}

int File_Direct_Eof(FileAccessHandle file) { return Context(file)->endFlag ? -1 : 0; }

int File_Direct_IdleCheck(FileAccessHandle file) { return File_Win_IdleCheck(Context(file)); }

// Passes on the result of the Windows call as it is, not mapped to 0 or -1.
int File_Direct_SetCurrentDirectory(const char16_t* path) { return win::SetCurrentDirectoryW(path); }

int File_Direct_GetCurrentDirectory(char16_t* buffer) { return File_Win_GetCurrentDirectory(buffer); }

FileFindHandle File_Direct_FindFirst(const char16_t* pattern, FILE_SEARCH_RESULT* result) {
    auto* cell = static_cast<win::HANDLE*>(KV_ALLOC(sizeof(win::HANDLE)));
    if (!cell) return -1;
    if (File_Win_FindFirst(cell, pattern, result) != 0) {
        KV_FREE(cell);
        return -1;
    }
    return reinterpret_cast<FileFindHandle>(cell);
}

int File_Direct_FindNext(FileFindHandle find, FILE_SEARCH_RESULT* result) {
    return File_Win_FindNext(Cell(find), result);
}

int File_Direct_FindClose(FileFindHandle find) {
    // The cell is freed only after the search has closed, since it holds the handle being closed.
    if (File_Win_FindClose(Cell(find)) != 0) return -1;
    KV_FREE(Cell(find));
    return 0;
}

}  // namespace Kovra
