// Reading one file inside an open archive. A packed file is decoded whole when it is opened and
// then served from memory; a stored file is read on demand from the image, or from the archive
// file through a plain file of the stream's own, unscrambled by the archive's key positions.
#pragma once

#include "Main/Archive/ArchiveContext.h"

namespace Kovra {

// What an asynchronous stream still has to do with bytes it has read from the archive file.
enum ARCHIVE_PENDING : int {
    ARCHIVE_PENDING_NONE = 0,
    ARCHIVE_PENDING_PACKED = 1,  // the packed bytes: unscramble and decode them
    ARCHIVE_PENDING_STORED = 2,  // stored bytes in the caller's buffer: unscramble them
};

struct ARCHIVE_ENTRY_STREAM {
    ARCHIVE_CONTEXT* context;
    ARCHIVE_ENTRY entry;
    uint8_t* decoded;         // the whole unpacked file (packed files)
    uint8_t* packed;          // packed bytes read but not decoded yet (asynchronous streams)
    FileAccessHandle file;    // the stream's own archive file (archives read from their file)
    uint64_t filePosition;    // where that file stands, or ARCHIVE_NONE when not known
    int end;
    uint64_t position;
    int async;
    int pending;                  // ARCHIVE_PENDING
    uint64_t fileReadPosition;    // where in the archive file the last read began
    uint8_t* pendingDestination;  // a stored read's buffer, and its length
    uint64_t pendingLength;
    int failed;  // a deferred decode found the packed file corrupt: it reads as empty
    uint8_t* staging;  // the block that stored reads at an unfavourable alignment go through
};

// Opens the file at `path` (archive code page) of the context. -1 when there is no such file,
// the archive file cannot be opened again, or a packed file is corrupt (its block must hold
// exactly the entry's sizes and decode within them).
//
// With `async`, a stream over an archive file defers the unscrambling and decoding of what it
// reads to the next call that needs the data (IdleCheck, Read, Seek, Close): a packed file is
// read at open and decoded later; a stored read leaves its bytes scrambled in the caller's
// buffer until then. The stream's own file has no reader thread, so the reads themselves are
// done when they return. A packed file that then fails to decode reads as empty.
int Archive_Entry_Open(ARCHIVE_ENTRY_STREAM* stream, ARCHIVE_CONTEXT* context, const void* path, int async);
// Bytes read: at most what is left; 0 at the end (the end flag is then set). A short read of
// the archive file returns what arrived. Finishes a pending read first.
size_t Archive_Entry_Read(ARCHIVE_ENTRY_STREAM* stream, void* buffer, size_t count);
// Origin 0 start, 1 current, 2 end; the target is kept within the file. Clears the end flag.
// Finishes a pending read first.
int Archive_Entry_Seek(ARCHIVE_ENTRY_STREAM* stream, int64_t offset, int origin);
// One attempt at finishing a pending read: 1 when nothing is pending any more, 0 while the
// stream's file is still busy.
int Archive_Entry_IdleCheck(ARCHIVE_ENTRY_STREAM* stream);
// Finishes a pending read, then frees everything the stream holds.
int Archive_Entry_Close(ARCHIVE_ENTRY_STREAM* stream);

}  // namespace Kovra
