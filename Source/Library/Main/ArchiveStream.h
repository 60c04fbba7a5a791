// Reading one file inside an open archive. A packed file is decoded whole when it is opened and
// then served from memory; a stored file is read on demand from the image, or from the archive
// file through a plain file of the stream's own, unscrambled by the archive's key positions.
#pragma once

#include "ArchiveContext.h"

namespace Kovra {

struct ARCHIVE_ENTRY_STREAM {
    ARCHIVE_CONTEXT* context;
    ARCHIVE_ENTRY entry;
    uint8_t* decoded;         // the whole unpacked file (packed files)
    FileAccessHandle file;    // the stream's own archive file (archives read from their file)
    uint64_t filePosition;    // where that file stands, or ARCHIVE_NONE when not known
    int end;
    uint64_t position;
    int async;
};

// Opens the file at `path` (archive code page) of the context. -1 when there is no such file,
// the archive file cannot be opened again, or a packed file is corrupt (its block must hold
// exactly the entry's sizes and decode within them).
int Archive_Entry_Open(ARCHIVE_ENTRY_STREAM* stream, ARCHIVE_CONTEXT* context, const void* path, int async);
// Bytes read: at most what is left; 0 at the end (the end flag is then set). A short read of
// the archive file returns what arrived.
size_t Archive_Entry_Read(ARCHIVE_ENTRY_STREAM* stream, void* buffer, size_t count);
// Origin 0 start, 1 current, 2 end; the target is kept within the file. Clears the end flag.
int Archive_Entry_Seek(ARCHIVE_ENTRY_STREAM* stream, int64_t offset, int origin);
// Reads finish before they return, so nothing is ever pending: 1.
int Archive_Entry_IdleCheck(ARCHIVE_ENTRY_STREAM* stream);
int Archive_Entry_Close(ARCHIVE_ENTRY_STREAM* stream);

}  // namespace Kovra
