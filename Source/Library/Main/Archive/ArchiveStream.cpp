#include "Main/Archive/ArchiveStream.h"

#include "Main/File/FilePlain.h"
#include "Main/Lz/Lz.h"
#include "Main/Memory/Memory.h"
#include "Platform/Kernel/Kernel.h"

#include <cstring>

namespace Kovra {

namespace {

inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t DataStart(const ARCHIVE_ENTRY_STREAM* s) { return s->context->header.dataOffset + s->entry.dataOffset; }

// Key position of the byte at `offset` of the file's stored bytes.
uint64_t KeyPosition(const ARCHIVE_ENTRY_STREAM* s, uint64_t offset) {
    return Archive_Scramble_FilePosition(&s->context->header, &s->entry) + offset;
}

// Decodes a packed block whose header must agree with the entry.
bool Decode(const uint8_t* block, const ARCHIVE_ENTRY& entry, uint8_t* decoded) {
    if (Get32(block) != entry.size || Get32(block + 4) != entry.packedSize) return false;
    return Archive_Lz_DecodeBounded(block, size_t(entry.packedSize), decoded, size_t(entry.size)) ==
           int64_t(entry.size);
}

// One attempt at finishing what an asynchronous read left to do; true when nothing is pending.
bool FinishAttempt(ARCHIVE_ENTRY_STREAM* s) {
    if (s->pending == ARCHIVE_PENDING_NONE) return true;
    if (File_Direct_IdleCheck(s->file) != 1) return false;
    const uint8_t* key = s->context->key;
    if (s->pending == ARCHIVE_PENDING_PACKED) {
        Archive_Scramble_Apply(s->packed, s->entry.packedSize, KeyPosition(s, 0), key);
        if (!Decode(s->packed, s->entry, s->decoded)) {
            // Nothing of the file can be given: it reads as empty from now on.
            KV_FREE(s->decoded);
            s->decoded = nullptr;
            s->failed = 1;
        }
        KV_FREE(s->packed);
        s->packed = nullptr;
    } else {
        Archive_Scramble_Apply(s->pendingDestination, s->pendingLength,
                               KeyPosition(s, s->fileReadPosition - DataStart(s)), key);
        s->pendingDestination = nullptr;
        s->pendingLength = 0;
    }
    s->pending = ARCHIVE_PENDING_NONE;
    return true;
}

void Finish(ARCHIVE_ENTRY_STREAM* s) {
    while (!FinishAttempt(s)) win::Sleep(1);
}

// A stored read goes straight into the caller's buffer and is unscrambled there in place, while
// its bytes are still in the cache, or through the stream's staging block, placed at the file
// position's offset within a cache line, and is unscrambled from there into the caller's buffer
// (the unscrambling pass that every stored read makes anyway). Through the block go reads of at
// least kStagedReadMinimum bytes
// - at a pair of offsets within a cache line where the buffer's lies 1 to 31 bytes past the file
//   position's: the system's copy out of the file cache slows to a fifth of its speed there on
//   some processors (AMD's string copy, on this machine), other pairs copy at full speed;
// - of more than kInPlaceMaximum bytes: the first bytes of such a read have left the cache by the
//   time the system's copy ends, so unscrambling in place would read and write the buffer in
//   memory a second time (from 4 MiB on here; a whole 64 MiB read took 1.2-1.3 times as long).
constexpr size_t kStagingBytes = size_t(64) << 10;
constexpr size_t kStagingAlignment = 64;
constexpr size_t kStagedReadMinimum = 4096;
constexpr size_t kInPlaceMaximum = size_t(2) << 20;

bool SlowCopyPair(const uint8_t* buffer, uint64_t at) {
    const size_t bufferOffset = reinterpret_cast<uintptr_t>(buffer) & (kStagingAlignment - 1);
    const size_t fileOffset = size_t(at & (kStagingAlignment - 1));
    return bufferOffset > fileOffset && bufferOffset - fileOffset < kStagingAlignment / 2;
}

// A stored read from the stream's file at `at`, unscrambled from key position keyPosition.
uint64_t ReadStored(ARCHIVE_ENTRY_STREAM* s, uint8_t* buffer, size_t count, uint64_t at, uint64_t keyPosition) {
    const uint8_t* key = s->context->key;
    const bool staged = count >= kStagedReadMinimum && (count > kInPlaceMaximum || SlowCopyPair(buffer, at));
    if (staged && s->staging == nullptr)
        s->staging = static_cast<uint8_t*>(KV_ALLOC(kStagingBytes + kStagingAlignment));
    if (!staged || s->staging == nullptr) return Archive_File_ReadScrambled(buffer, count, s->file, key, keyPosition);
    uint8_t* const stage =
        s->staging + ((at - reinterpret_cast<uintptr_t>(s->staging)) & (kStagingAlignment - 1));
    uint64_t done = 0;
    while (done < count) {
        const size_t want = count - done < kStagingBytes ? size_t(count - done) : kStagingBytes;
        const size_t got = File_Direct_Read(stage, 1, want, s->file);
        Archive_Scramble_Copy(buffer + done, stage, got, keyPosition + done, key);
        done += got;
        if (got < want) break;
    }
    return done;
}

}  // namespace

int Archive_Entry_Open(ARCHIVE_ENTRY_STREAM* stream, ARCHIVE_CONTEXT* context, const void* path, int async) {
    std::memset(stream, 0, sizeof(*stream));
    stream->context = context;
    stream->async = async;
    stream->filePosition = ARCHIVE_NONE;
    const auto find = context->header.version == 6 ? Archive_Entry_FindV6 : Archive_Entry_FindV1;
    if (find(context, path, &stream->entry) != 0) return -1;
    if (context->image == nullptr) {
        stream->file = File_Direct_Open(context->path, 0, 1, 0);
        if (stream->file == nullptr) return -1;
    }
    const ARCHIVE_ENTRY& e = stream->entry;
    if (e.packedSize == ARCHIVE_NONE) return 0;

    stream->decoded = static_cast<uint8_t*>(KV_ALLOC(e.size ? size_t(e.size) : 1));
    uint8_t* packed = nullptr;
    bool ok = stream->decoded != nullptr;
    if (ok && context->image != nullptr && !context->keepScrambled) {
        ok = Decode(context->image + DataStart(stream), e, stream->decoded);
    } else if (ok) {
        packed = static_cast<uint8_t*>(KV_ALLOC(size_t(e.packedSize)));
        ok = packed != nullptr;
        if (ok && context->image != nullptr) {
            Archive_Scramble_Copy(packed, context->image + DataStart(stream), e.packedSize, KeyPosition(stream, 0),
                                  context->key);
        } else if (ok) {
            stream->fileReadPosition = DataStart(stream);
            ok = File_Direct_Seek(stream->file, int64_t(DataStart(stream)), 0) == 0;
            if (ok && async) {
                // Read now; unscramble and decode when the data is first needed.
                ok = File_Direct_Read(packed, 1, size_t(e.packedSize), stream->file) == e.packedSize;
                if (ok) {
                    stream->filePosition = DataStart(stream) + e.packedSize;
                    stream->packed = packed;
                    stream->pending = ARCHIVE_PENDING_PACKED;
                    return 0;
                }
            } else if (ok) {
                ok = Archive_File_ReadScrambled(packed, e.packedSize, stream->file, context->key,
                                                KeyPosition(stream, 0)) == e.packedSize;
            }
        }
        ok = ok && Decode(packed, e, stream->decoded);
    }
    if (packed != nullptr) KV_FREE(packed);
    if (!ok) {
        Archive_Entry_Close(stream);
        return -1;
    }
    return 0;
}

size_t Archive_Entry_Read(ARCHIVE_ENTRY_STREAM* stream, void* buffer, size_t count) {
    Finish(stream);
    const uint64_t size = stream->failed ? 0 : stream->entry.size;
    if (stream->end) return 0;
    if (stream->position >= size) {
        stream->end = 1;
        return 0;
    }
    if (count > size - stream->position) count = size_t(size - stream->position);
    if (count == 0) return 0;
    const ARCHIVE_CONTEXT* context = stream->context;
    if (stream->decoded != nullptr) {
        std::memcpy(buffer, stream->decoded + stream->position, count);
    } else if (context->image != nullptr) {
        const uint8_t* from = context->image + DataStart(stream) + stream->position;
        if (context->keepScrambled)
            Archive_Scramble_Copy(buffer, from, count, KeyPosition(stream, stream->position), context->key);
        else
            std::memcpy(buffer, from, count);
    } else {
        const uint64_t at = DataStart(stream) + stream->position;
        if (stream->filePosition != at && File_Direct_Seek(stream->file, int64_t(at), 0) != 0) {
            stream->filePosition = ARCHIVE_NONE;
            return 0;
        }
        stream->fileReadPosition = at;
        if (stream->async) {
            // Read now; unscramble when the data is first needed.
            count = File_Direct_Read(buffer, 1, count, stream->file);
            stream->pending = ARCHIVE_PENDING_STORED;
            stream->pendingDestination = static_cast<uint8_t*>(buffer);
            stream->pendingLength = count;
        } else {
            count = size_t(ReadStored(stream, static_cast<uint8_t*>(buffer), count, at,
                                      KeyPosition(stream, stream->position)));
        }
        stream->filePosition = at + count;
    }
    stream->end = 0;
    stream->position += count;
    return count;
}

int Archive_Entry_Seek(ARCHIVE_ENTRY_STREAM* stream, int64_t offset, int origin) {
    Finish(stream);
    const int64_t size = stream->failed ? 0 : int64_t(stream->entry.size);
    int64_t base = 0;
    if (origin == 1) base = int64_t(stream->position);
    if (origin == 2) base = size;
    int64_t target = offset > 0 && base > INT64_MAX - offset ? size : base + offset;
    if (target > size) target = size;
    if (target < 0) target = 0;
    stream->position = uint64_t(target);
    stream->end = 0;
    return 0;
}

int Archive_Entry_IdleCheck(ARCHIVE_ENTRY_STREAM* stream) { return FinishAttempt(stream) ? 1 : 0; }

int Archive_Entry_Close(ARCHIVE_ENTRY_STREAM* stream) {
    if (stream->context != nullptr) Finish(stream);
    if (stream->decoded != nullptr) KV_FREE(stream->decoded);
    if (stream->packed != nullptr) KV_FREE(stream->packed);
    if (stream->staging != nullptr) KV_FREE(stream->staging);
    if (stream->file != nullptr) File_Direct_Close(stream->file);
    std::memset(stream, 0, sizeof(*stream));
    return 0;
}

}  // namespace Kovra
