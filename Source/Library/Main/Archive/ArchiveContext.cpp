/*
 * Opens an archive from a caller's image, from its file with just the index in memory, or as a
 * whole-file load, and then answers lookups, listings and location requests. Each way of opening
 * checks a plain copy of the index before the context changes, and folder, entry and name records
 * are then parsed from that index on demand. Lookups by path share the context's currentFolder,
 * moving it and putting it back, so two of them must not run on one context at the same time. A
 * context is cleared before its first open, and listings end before it is closed.
 */
#include "Main/Archive/ArchiveContext.h"

#include "Main/Base/Base.h"
#include "Main/Char/Char.h"
#include "Main/File/FilePlain.h"
#include "Platform/Kernel/Kernel.h"
#include "Main/Log/Log.h"
#include "Main/Memory/Memory.h"

#include <cstring>

namespace Kovra {

// State of one listing. The folder is fixed when the listing starts, so later changes of the
// context's current folder do not affect it. The state holds no copy of the index, so it is usable
// only while the context stays open.
struct ARCHIVE_FIND_STATE {
    ARCHIVE_CONTEXT* context;
    uint8_t pattern[ARCHIVE_PATTERN_BYTES + 4];  // the name part, upper-cased
    uint64_t folder;
    uint64_t next;  // listing position to test next
};

namespace {

// One character: its value and byte length; length 0 at the end of the string (or at a byte
// that cannot begin a character).
uint32_t Next(const void* p, int codePage, int* length) {
    const uint32_t c = Char_Code_ReadChar(p, codePage, length);
    // A negative length is folded to 0 as well, so the loops that advance a pointer by length stop
    // here and never step backwards.
    if (c == 0 || *length <= 0) *length = 0;
    return c;
}

// The offset is not checked here: it has to be 0 for the root or come from a record of the
// validated index.
ARCHIVE_FOLDER FolderAt(const ARCHIVE_CONTEXT* context, uint64_t offset) {
    ARCHIVE_FOLDER folder;
    Archive_Folder_Parse(context->index + context->header.folderTableOffset + offset, context->header.version, &folder);
    return folder;
}

// firstEntry is a byte offset into the entry table, and the record size depends on the archive
// version. With firstEntry 100 and 50-byte records, i = 2 reads at 200. The caller keeps i below
// folder.count.
ARCHIVE_ENTRY EntryOf(const ARCHIVE_CONTEXT* context, const ARCHIVE_FOLDER& folder, uint64_t i) {
    ARCHIVE_ENTRY entry;
    Archive_Entry_Parse(context->index + context->header.entryTableOffset + folder.firstEntry +
                            i * Archive_Entry_GetSize(context->header.version),
                        context->header.version, &entry);
    return entry;
}

// nameOffset counts from the start of the index block itself, unlike folder and entry offsets,
// which are relative to their tables.
ARCHIVE_NAME NameOf(const ARCHIVE_CONTEXT* context, const ARCHIVE_ENTRY& entry) {
    return Archive_Name_Parse(context->index + entry.nameOffset);
}

bool NameEquals(const ARCHIVE_NAME& name, const ARCHIVE_NAME_KEY* key) {
    // The length and check value reject most names cheaply before the bytes are compared. The
    // comparison runs over whole 4-byte units, so with units = 2 it covers eight bytes, padding
    // included; MakeKey must therefore leave zeros after the name.
    return name.units == key->units && name.check == key->check &&
           std::memcmp(name.upper, key->bytes, 4 * size_t(key->units)) == 0;
}

// The first entry of the current folder of the kind with that name.
bool FindInCurrent(const ARCHIVE_CONTEXT* context, const ARCHIVE_NAME_KEY* key, bool wantFolder, ARCHIVE_ENTRY* out) {
    // A linear scan in table order. The kind is part of the test, so a file and a folder of the
    // same name do not hide each other, and out is left untouched when nothing is found.
    const ARCHIVE_FOLDER folder = FolderAt(context, context->currentFolder);
    for (uint64_t i = 0; i < folder.count; ++i) {
        const ARCHIVE_ENTRY entry = EntryOf(context, folder, i);
        const bool isFolder = (entry.attributes & ARCHIVE_ATTRIBUTE_FOLDER) != 0;
        if (isFolder == wantFolder && NameEquals(NameOf(context, entry), key)) {
            *out = entry;
            return true;
        }
    }
    return false;
}

// True when the path holds a separator character.
bool HasSeparator(const void* path, int codePage) {
    // Steps by whole characters, not bytes: in a double-byte code page such as Shift_JIS the
    // second byte of a character can have the value of a backslash.
    const uint8_t* p = static_cast<const uint8_t*>(path);
    for (int length = 0;; p += length) {
        const uint32_t c = Next(p, codePage, &length);
        if (length == 0) return false;
        if (Util_Path_IsSeparator(c)) return true;
    }
}

// The whole path is exactly this ASCII text (in the archive's code page).
bool PathIs(const void* path, int codePage, const char* ascii) {
    const uint8_t* p = static_cast<const uint8_t*>(path);
    int length = 0;
    for (; *ascii != '\0'; ++ascii, p += length) {
        const uint32_t c = Next(p, codePage, &length);
        if (length == 0 || c != uint32_t(uint8_t(*ascii))) return false;
    }
    // The path must end here too. For "." against the path ".." the first character agrees, but a
    // second one follows, so the answer is false.
    Next(p, codePage, &length);
    return length == 0;
}

// Characters of a terminated string, at most `capacity`; -1 when there are more.
int Decode(const void* string, int codePage, uint32_t* out, int capacity) {
    const uint8_t* p = static_cast<const uint8_t*>(string);
    int n = 0;
    for (int length = 0;; p += length) {
        const uint32_t c = Next(p, codePage, &length);
        // The end is tested before the capacity, so a string of exactly capacity characters still
        // fits. The output gets no terminator; the returned count is its length.
        if (length == 0) return n;
        if (n == capacity) return -1;
        out[n++] = c;
    }
}

// Copies a terminated string of at most `capacity` bytes (terminator included, cut otherwise).
void CopyName(uint8_t* destination, size_t capacity, const uint8_t* source, size_t sourceBytes, int codePage) {
    const size_t width = size_t(Char_Code_GetUnitWidth(codePage));
    // Room for one terminator of the code page's unit width is held back. Name records are padded
    // to 4-byte units, so an 8-byte name fills two units with no zero after it, and the terminator
    // written here is what ends it. capacity must be at least width.
    size_t n = sourceBytes < capacity - width ? sourceBytes : capacity - width;
    n -= n % width;
    std::memcpy(destination, source, n);
    std::memset(destination + n, 0, width);
}

// Whole-file loads set image and archives read from disk set file, so either one marks the context
// as in use. Both must be null before a first open.
bool IsOpen(const ARCHIVE_CONTEXT* context) { return context->image != nullptr || context->file != nullptr; }

// Writes no terminator: it relies on the context having just been zeroed. The last element is
// never written, so a longer path is cut and still ends in zero.
void CopyPath(ARCHIVE_CONTEXT* context, const char16_t* path) {
    if (path != nullptr)
        for (size_t i = 0; i + 1 < ARCHIVE_PATH_UNITS && path[i] != 0; ++i) context->path[i] = path[i];
}

}  // namespace

int Archive_Context_Clear(ARCHIVE_CONTEXT* context) {
    // Only zeroes the fields and releases nothing. An open context goes through Archive_Close, or
    // its memory and file handle are lost.
    std::memset(context, 0, sizeof(*context));
    return 0;
}

int Archive_OpenMemoryImage(ARCHIVE_CONTEXT* context, void* image, uint64_t imageSize, int copy, int keepScrambled,
                            const char* keyText, const char16_t* path) {
    if (IsOpen(context) || image == nullptr) return -1;
    uint8_t derived[ARCHIVE_KEY_SIZE], key[ARCHIVE_KEY_SIZE];
    Archive_Key_Derive(keyText, derived);
    ARCHIVE_HEADER header;
    uint8_t* bytes = static_cast<uint8_t*>(image);
    // derived goes in and key comes out; everything after the header is decoded with key, and that
    // is the one the context keeps.
    if (Archive_Header_Unscramble(bytes, size_t(imageSize), derived, &header, key) != 0) return -1;
    // The offset is compared first so that the subtraction cannot wrap, and no sum that could
    // overflow is formed. With an image of 1000 bytes and an index at 900, an indexSize of 200
    // exceeds the remaining 100 and is refused.
    if (header.indexOffset > imageSize || header.indexSize > imageSize - header.indexOffset) return -1;

    // Check the whole index in the clear before anything of the image changes.
    uint8_t* plainIndex = static_cast<uint8_t*>(KV_ALLOC(header.indexSize ? header.indexSize : 1));
    if (plainIndex == nullptr) return -1;
    std::memcpy(plainIndex, bytes + header.indexOffset, header.indexSize);
    Archive_Scramble_Apply(plainIndex, header.indexSize, Archive_Scramble_IndexPosition(&header), key);
    if (Archive_Index_Validate(&header, plainIndex, imageSize) != 0) {
        KV_FREE(plainIndex);
        return -1;
    }
    uint8_t* target = bytes;
    if (copy) {
        target = static_cast<uint8_t*>(KV_ALLOC(size_t(imageSize)));
        if (target == nullptr) {
            KV_FREE(plainIndex);
            return -1;
        }
        std::memcpy(target, bytes, size_t(imageSize));
        // A private copy is always unscrambled whole, so copy overrides keepScrambled.
        keepScrambled = 0;
    }
    // Past this point nothing can fail. The clear has to come before the fields are set, and it
    // also supplies the zeros CopyPath depends on.
    Archive_Context_Clear(context);
    if (keepScrambled) {
        context->index = plainIndex;
        context->indexOwned = 1;
    } else {
        // The index inside target is still scrambled at this moment, so the separate plain copy
        // guides the pass. Afterwards the index in target is readable, the copy can go, and
        // context->index points into the image without owning it.
        Archive_Image_Scramble(target, imageSize, &header, plainIndex, key);
        KV_FREE(plainIndex);
        context->index = target + header.indexOffset;
    }
    context->header = header;
    context->codePage = header.codePage;
    context->image = target;
    context->imageSize = imageSize;
    context->copy = copy ? 1 : 0;
    context->keepScrambled = keepScrambled ? 1 : 0;
    context->callerImage = copy ? bytes : nullptr;
    std::memcpy(context->key, key, ARCHIVE_KEY_SIZE);
    CopyPath(context, path);
    return 0;
}

uint64_t Archive_File_ReadScrambled(void* buffer, uint64_t count, FileAccessHandle file,
                                    const uint8_t key[ARCHIVE_KEY_SIZE], uint64_t keyPosition) {
    if (keyPosition == ARCHIVE_NONE) {
        // The position is taken before the read, because the read moves it. A position that cannot
        // be told counts as 0.
        const int64_t at = File_Direct_Tell(file);
        keyPosition = at < 0 ? 0 : uint64_t(at);
    }
    // Byte-sized elements, so that a short read still reports how much arrived.
    const uint64_t got = File_Direct_Read(buffer, 1, size_t(count), file);
    while (File_Direct_IdleCheck(file) != 1) win::Sleep(1);
    // Runs only after the wait above, since an asynchronous read may still be filling the buffer.
    // Only the bytes that arrived are unscrambled: if 30 of 100 come in from position 40, those 30
    // are decoded from key position 40.
    Archive_Scramble_Apply(buffer, got, keyPosition, key);
    return got;
}

namespace {

// The header and the index block of an open archive file, checked against the file's size.
struct FileIndex {
    ARCHIVE_HEADER header;
    uint8_t key[ARCHIVE_KEY_SIZE];
    // Starts null so that RefuseFile can be called after a failure at any stage of ReadFileIndex.
    uint8_t* index = nullptr;
    int64_t fileSize = -1;
};

// On false, out->index may already be allocated and the file is still open; the caller passes both
// to RefuseFile. On success the file position is left behind the index block, so a later read has
// to seek first.
bool ReadFileIndex(FileAccessHandle file, const char* keyText, FileIndex* out) {
    uint8_t derived[ARCHIVE_KEY_SIZE];
    Archive_Key_Derive(keyText, derived);
    uint8_t head[ARCHIVE_HEADER_SIZE_MAX] = {};
    if (File_Direct_Seek(file, 0, 2) == 0) out->fileSize = File_Direct_Tell(file);
    if (out->fileSize < 0 || File_Direct_Seek(file, 0, 0) != 0) return false;
    size_t n = File_Direct_Read(head, 1, sizeof(head), file);
    while (File_Direct_IdleCheck(file) != 1) win::Sleep(1);
    // A reported count above the file's size is cut down to it, so the zero padding of head is not
    // taken for file content. For a 20-byte file n is at most 20.
    if (n > uint64_t(out->fileSize)) n = size_t(out->fileSize);
    // h refers to out->header, which Archive_Header_Unscramble fills in the first part of the
    // condition below. The bounds tests must stay behind that call.
    const ARCHIVE_HEADER& h = out->header;
    const uint64_t size = uint64_t(out->fileSize);
    if (Archive_Header_Unscramble(head, n, derived, &out->header, out->key) != 0 || h.indexOffset > size ||
        h.indexSize > size - h.indexOffset)
        return false;
    out->index = static_cast<uint8_t*>(KV_ALLOC(h.indexSize ? h.indexSize : 1));
    return out->index != nullptr && File_Direct_Seek(file, int64_t(h.indexOffset), 0) == 0 &&
           Archive_File_ReadScrambled(out->index, h.indexSize, file, out->key, Archive_Scramble_IndexPosition(&h)) ==
               h.indexSize &&
           Archive_Index_Validate(&h, out->index, size) == 0;
}

void RefuseFile(FileAccessHandle file, FileIndex* read, const char16_t* path) {
    if (read->index != nullptr) KV_FREE(read->index);
    File_Direct_Close(file);
    Log_Format_Write(u"アーカイブファイル %s は形式が正しくないか壊れているため使用できません", path);
}

// The context takes over read.index and frees it at close. Since this starts with a clear, callers
// set file, image and the load fields afterwards.
void AdoptIndex(ARCHIVE_CONTEXT* context, const FileIndex& read, const char16_t* path) {
    Archive_Context_Clear(context);
    context->header = read.header;
    context->codePage = read.header.codePage;
    context->index = read.index;
    context->indexOwned = 1;
    context->imageSize = uint64_t(read.fileSize);
    std::memcpy(context->key, read.key, ARCHIVE_KEY_SIZE);
    CopyPath(context, path);
}

// Every operation on a context first waits for a pending whole-file load.
void FinishLoad(ARCHIVE_CONTEXT* context) {
    while (Archive_Load_Finish(context) == 0) win::Sleep(0);
}

}  // namespace

int Archive_OpenFile(ARCHIVE_CONTEXT* context, const char16_t* path, const char* keyText) {
    // An open context is refused rather than closed, so its current archive stays usable.
    if (IsOpen(context)) return -1;
    FileAccessHandle file = File_Direct_Open(path, 0, 1, 0);
    if (file == nullptr) return -1;
    FileIndex read;
    if (!ReadFileIndex(file, keyText, &read)) {
        RefuseFile(file, &read, path);
        return -1;
    }
    AdoptIndex(context, read, path);
    // With file set and image null, Archive_Close closes this handle, and ScrambleFiles answers
    // -1.
    context->file = file;
    return 0;
}

int Archive_LoadWholeFile(ARCHIVE_CONTEXT* context, const char16_t* path, const char* keyText, int async) {
    if (IsOpen(context)) return -1;
    FileAccessHandle file = File_Direct_Open(path, 0, 1, async ? 1 : 0);
    if (file == nullptr) return -1;
    FileIndex read;
    uint8_t* image = nullptr;
    bool ok = ReadFileIndex(file, keyText, &read);
    if (ok) {
        // Zeroed: bytes an asynchronous read fails to deliver are never stale memory.
        image = static_cast<uint8_t*>(KV_ALLOC_ZEROED(read.fileSize ? size_t(read.fileSize) : 1));
        ok = image != nullptr && File_Direct_Seek(file, 0, 0) == 0;
    }
    if (ok) {
        const size_t got = File_Direct_Read(image, 1, size_t(read.fileSize), file);
        // For an asynchronous read the count is not yet meaningful, so it is judged only for a
        // synchronous one. The asynchronous case is checked in Archive_Load_Finish.
        ok = async || got == size_t(read.fileSize);
    }
    if (!ok) {
        if (image != nullptr) KV_FREE(image);
        RefuseFile(file, &read, path);
        return -1;
    }
    AdoptIndex(context, read, path);
    context->image = image;
    context->wholeFile = 1;
    // A synchronous load is marked pending as well, because Archive_Load_Finish does the remaining
    // work for both: it closes the file and unscrambles the image.
    context->loadPending = 1;
    // Kept apart from context->file, which stays null, so that Archive_Close takes the branch that
    // frees the image.
    context->loadFile = file;
    if (!async) FinishLoad(context);
    return 0;
}

int Archive_Load_Finish(ARCHIVE_CONTEXT* context) {
    // Lets the function be called repeatedly: the unscrambling below works in both directions, so
    // a second pass would scramble the image again.
    if (!context->loadPending) return 1;
    if (File_Direct_IdleCheck(context->loadFile) != 1) return 0;
    // A relative seek settles the read: the position then counts the bytes that arrived.
    File_Direct_Seek(context->loadFile, 0, 1);
    // A short load is logged but still finishes with 1; the undelivered bytes are the zeros the
    // image was allocated with, passed through the unscrambling like the rest.
    if (uint64_t(File_Direct_Tell(context->loadFile)) != context->imageSize)
        Log_Format_Write(u"アーカイブファイル %s を最後まで読み込めませんでした", context->path);
    File_Direct_Close(context->loadFile);
    context->loadFile = nullptr;
    context->loadPending = 0;
    // The whole image in the clear (its header and index block too; lookups use the own index).
    Archive_Image_Scramble(context->image, context->imageSize, &context->header, context->index, context->key);
    return 1;
}

int Archive_Close(ARCHIVE_CONTEXT* context) {
    if (!IsOpen(context)) return 0;
    // The pending read still writes into the image, so it has to end before the image is freed.
    FinishLoad(context);
    if (context->file != nullptr) {
        File_Direct_Close(context->file);
    } else if (context->copy || context->wholeFile) {
        KV_FREE(context->image);
    } else if (!context->keepScrambled) {
        // Give the caller back the image as it was: its own index is still in the clear here.
        Archive_Image_Scramble(context->image, context->imageSize, &context->header, context->index, context->key);
    }
    // Not owned means the index lies inside the image: freed with the context's copy, or left in
    // the caller's memory.
    if (context->indexOwned) KV_FREE(context->index);
    Archive_Context_Clear(context);
    return 0;
}

int Archive_Context_Close(ARCHIVE_CONTEXT* context) {
    Archive_Close(context);
    return Archive_Context_Clear(context);
}

uint8_t* Archive_Memory_GetImage(const ARCHIVE_CONTEXT* context) {
    // Waiting changes the context, hence the cast. The result is null for an archive read from its
    // file, and still scrambled when the image was opened with keepScrambled.
    FinishLoad(const_cast<ARCHIVE_CONTEXT*>(context));
    return context->image;
}

int Archive_Name_MakeKey(const ARCHIVE_CONTEXT* context, ARCHIVE_NAME_KEY* key, const void* component,
                         size_t* byteLength) {
    const uint8_t* p = static_cast<const uint8_t*>(component);
    // Clears the whole key, not just the name's length, because NameEquals also compares the
    // padding behind the name.
    std::memset(key->bytes, 0, sizeof(key->bytes));
    size_t n = 0;
    for (int length = 0;; p += length) {
        const uint32_t c = Next(p, context->codePage, &length);
        if (length == 0 || Util_Path_IsSeparator(c)) break;
        // Tested before the copy, in bytes and for the whole character: with 1023 bytes stored, a
        // two-byte character would make 1025 and is refused. The four extra bytes of the buffer
        // stay zero and end the string.
        if (n + size_t(length) > ARCHIVE_NAME_KEY_BYTES) return -1;
        std::memcpy(key->bytes + n, p, size_t(length));
        n += size_t(length);
    }
    // Upper-casing comes before the check value, which is computed from the upper-cased bytes and
    // compared with the one in the name record.
    Archive_Name_Upper(key->bytes, context->codePage);
    key->check = Archive_Name_GetCheck(key->bytes, n);
    key->units = uint16_t(Archive_Name_GetUnits(n));
    if (byteLength != nullptr) *byteLength = n;
    return 0;
}

// Does not wait for a pending load: it reads only the index, which is complete from the moment the
// load starts.
int Archive_Folder_Enter(ARCHIVE_CONTEXT* context, const ARCHIVE_NAME_KEY* key) {
    ARCHIVE_ENTRY entry;
    if (!FindInCurrent(context, key, true, &entry)) return -1;
    // For a folder entry dataOffset is the offset of its record in the folder table; for a file it
    // is a position in the data area.
    context->currentFolder = entry.dataOffset;
    return 0;
}

int Archive_Folder_Walk(ARCHIVE_CONTEXT* context, const void* path, int restore, ARCHIVE_NAME_KEY* key,
                        int* failedAtLast) {
    FinishLoad(context);
    const int cp = context->codePage;
    // These special forms count only as the whole path, and they return without writing key or
    // failedAtLast. Within a longer path, "." and ".." are looked up like other names.
    if (PathIs(path, cp, ".")) return 0;
    if (PathIs(path, cp, "\\") || PathIs(path, cp, "/")) {
        context->currentFolder = 0;
        return 0;
    }
    if (PathIs(path, cp, "..")) {
        const ARCHIVE_FOLDER folder = FolderAt(context, context->currentFolder);
        if (folder.parent == ARCHIVE_NONE) return -1;
        context->currentFolder = folder.parent;
        return 0;
    }
    ARCHIVE_NAME_KEY local;
    if (key == nullptr) key = &local;
    const uint64_t saved = context->currentFolder;
    const uint8_t* p = static_cast<const uint8_t*>(path);
    for (;;) {
        int length = 0;
        const uint32_t c = Next(p, cp, &length);
        if (length == 0) return 0;
        if (Util_Path_IsSeparator(c)) {  // a leading or doubled separator
            // Since one separator is consumed after each component, a second one in a row lands
            // here and restarts from the root: a path "a", two backslashes, "b" looks for b in the
            // root.
            context->currentFolder = 0;
            p += length;
            continue;
        }
        size_t n = 0;
        if (Archive_Name_MakeKey(context, key, p, &n) != 0) {
            if (restore) context->currentFolder = saved;
            // An overlong component is reported as not the last one, even if it is, so FindEntry
            // does not go on to use the incomplete key.
            if (failedAtLast != nullptr) *failedAtLast = 0;
            return -1;
        }
        p += n;
        int after = 0;
        const uint32_t s = Next(p, cp, &after);
        const uint8_t* rest = p + (after > 0 && Util_Path_IsSeparator(s) ? after : 0);
        // Looks past the separator to see whether anything follows, so a trailing separator still
        // leaves the component the last one.
        int restLength = 0;
        Next(rest, cp, &restLength);
        if (Archive_Folder_Enter(context, key) != 0) {
            if (failedAtLast != nullptr) *failedAtLast = restLength == 0 ? 1 : 0;
            if (restore) context->currentFolder = saved;
            return -1;
        }
        p = rest;
    }
}

namespace {

// Uses the folder walk to reach the file's parent. For "a\b.txt" the walk enters a and fails at
// b.txt as the last component, leaving a current and the key of b.txt ready for the file search.
// Every exit after the walk puts the old current folder back.
int FindEntry(ARCHIVE_CONTEXT* context, const void* path, ARCHIVE_ENTRY* entry) {
    if (!IsOpen(context)) return -1;
    FinishLoad(context);
    const uint64_t saved = context->currentFolder;
    ARCHIVE_NAME_KEY key;
    if (!HasSeparator(path, context->codePage)) {
        if (Archive_Name_MakeKey(context, &key, path, nullptr) != 0) return -1;
    } else {
        int failedAtLast = 0;
        // A walk that succeeds named a folder; one that fails early passed a missing folder.
        if (Archive_Folder_Walk(context, path, 0, &key, &failedAtLast) == 0 || !failedAtLast) {
            context->currentFolder = saved;
            return -1;
        }
    }
    const bool found = FindInCurrent(context, &key, false, entry);
    context->currentFolder = saved;
    return found ? 0 : -1;
}

// The stored bytes of the files below a folder, for an archive of one version.
int ScrambleFiles(ARCHIVE_CONTEXT* context, uint64_t folder, int version) {
    if (context->image == nullptr) return -1;
    // The wait comes first because finishing the load unscrambles the image, and doing that after
    // this pass would mix the two.
    FinishLoad(context);
    if (context->header.version != version) return 0;
    return Archive_Image_ScrambleFiles(context->image, context->imageSize, &context->header, context->index, folder,
                                       context->key);
}

}  // namespace

int Archive_Entry_FindV1(ARCHIVE_CONTEXT* context, const void* path, ARCHIVE_ENTRY* entry) {
    // An empty context has version 0 and passes this test; FindEntry then refuses it because
    // nothing is open.
    return context->header.version <= 5 ? FindEntry(context, path, entry) : -1;
}

int Archive_Entry_FindV6(ARCHIVE_CONTEXT* context, const void* path, ARCHIVE_ENTRY* entry) {
    return context->header.version == 6 ? FindEntry(context, path, entry) : -1;
}

int Archive_Scramble_FilesV5(ARCHIVE_CONTEXT* context, uint64_t folder) { return ScrambleFiles(context, folder, 5); }

int Archive_Scramble_FilesV6(ARCHIVE_CONTEXT* context, uint64_t folder) { return ScrambleFiles(context, folder, 6); }

int Archive_GetFileLocation(ARCHIVE_CONTEXT* context, int codePage, const void* name, uint64_t* offset,
                            uint64_t* size) {
    uint8_t converted[ARCHIVE_PATTERN_BYTES + 4];
    if (codePage != context->codePage) {
        const int bytes = Char_String_ConvertBounded(name, codePage, converted, sizeof(converted), context->codePage);
        // An empty or failed conversion and a name too long for the buffer both end the lookup.
        if (bytes <= 0 || size_t(bytes) > sizeof(converted)) return -1;
        name = converted;
    }
    ARCHIVE_ENTRY entry;
    const auto find = context->header.version == 6 ? Archive_Entry_FindV6 : Archive_Entry_FindV1;
    if (find(context, name, &entry) != 0) return -1;
    // File entries count from the start of the data area, so with that area at 64 an entry at 200
    // gives 264.
    if (offset != nullptr) *offset = context->header.dataOffset + entry.dataOffset;
    if (size != nullptr) *size = entry.size;
    return 0;
}

// Compares characters exactly as given, so the caller upper-cases both sides when case should not
// matter, as the listing does. A name or pattern of more than kMax characters does not match, and
// neither does anything when memory runs out.
int Archive_Name_MatchWildcard(const ARCHIVE_CONTEXT* context, const void* name, const void* pattern) {
    constexpr int kMax = int(ARCHIVE_PATTERN_BYTES);
    uint32_t* n = static_cast<uint32_t*>(KV_ALLOC(2 * kMax * sizeof(uint32_t)));
    if (n == nullptr) return -1;
    // Both strings share one allocation, name first and pattern behind it, so freeing n releases
    // both.
    uint32_t* p = n + kMax;
    const int nn = Decode(name, context->codePage, n, kMax);
    const int pn = Decode(pattern, context->codePage, p, kMax);
    bool match = false;
    if (nn >= 0 && pn >= 0) {
        // Whole-name match; on a mismatch go back to the last "*" and let it take one more.
        int i = 0, j = 0, star = -1, resume = 0;
        while (i < nn) {
            if (j < pn && (p[j] == '?' || p[j] == n[i])) {
                ++i;
                ++j;
            } else if (j < pn && p[j] == '*') {
                star = j++;
                resume = i;
            } else if (star >= 0) {
                // For "A.B.C" against "*.C", the first dot agrees but B does not agree with C. The
                // pattern goes back to its dot, the star takes one more character, and the match
                // succeeds at the second dot.
                j = star + 1;
                i = ++resume;
            } else {
                break;
            }
        }
        while (j < pn && p[j] == '*') ++j;
        // Both sides must be used up, apart from trailing stars. "DATA" therefore does not match
        // "*.*", as no dot is found for the one in the pattern.
        match = i == nn && j == pn;
    }
    KV_FREE(n);
    return match ? 0 : -1;
}

int Archive_Path_Split(const ARCHIVE_CONTEXT* context, const void* path, uint8_t* name, uint8_t* folder) {
    const uint8_t* start = static_cast<const uint8_t*>(path);
    const uint8_t* namePart = start;
    const uint8_t* p = start;
    for (int length = 0;; p += length) {
        const uint32_t c = Next(p, context->codePage, &length);
        if (length == 0) break;
        // Each separator moves the start of the name, so the last one wins. In a single-byte code
        // page "data\img\*.png" gives a folder part of 9 bytes and the name "*.png".
        if (Util_Path_IsSeparator(c) || c == ':') namePart = p + length;
    }
    const size_t folderBytes = size_t(namePart - start), nameBytes = size_t(p - namePart);
    if (folderBytes > ARCHIVE_PATTERN_BYTES || nameBytes > ARCHIVE_PATTERN_BYTES) return -1;
    if (name != nullptr) {
        // Zeroing the buffer first supplies the terminator; the four bytes beyond the longest part
        // leave room for one in any unit width up to four.
        std::memset(name, 0, ARCHIVE_PATTERN_BYTES + 4);
        std::memcpy(name, namePart, nameBytes);
    }
    if (folder != nullptr) {
        std::memset(folder, 0, ARCHIVE_PATTERN_BYTES + 4);
        std::memcpy(folder, start, folderBytes);
    }
    return int(folderBytes);
}

ARCHIVE_FIND_STATE* Archive_Find_First(ARCHIVE_CONTEXT* context, const void* pattern, ARCHIVE_FIND_ITEM* item) {
    if (!IsOpen(context)) return nullptr;
    FinishLoad(context);
    uint8_t name[ARCHIVE_PATTERN_BYTES + 4], folder[ARCHIVE_PATTERN_BYTES + 4];
    const int folderBytes = Archive_Path_Split(context, pattern, name, folder);
    if (folderBytes < 0) return nullptr;
    auto* state = static_cast<ARCHIVE_FIND_STATE*>(KV_ALLOC_ZEROED(sizeof(ARCHIVE_FIND_STATE)));
    if (state == nullptr) return nullptr;
    state->context = context;
    static_assert(sizeof state->pattern == sizeof name);
    std::memcpy(state->pattern, name, sizeof name);
    // Entries are matched by their upper-case names, so the pattern is put in the same form once
    // here.
    Archive_Name_Upper(state->pattern, context->codePage);
    state->folder = context->currentFolder;
    if (folderBytes > 0) {
        const uint64_t saved = context->currentFolder;
        // Called with restore set, so a failed walk has already put the current folder back and
        // only the state needs freeing.
        if (Archive_Folder_Walk(context, folder, 1, nullptr, nullptr) != 0) {
            KV_FREE(state);
            return nullptr;
        }
        state->folder = context->currentFolder;
        context->currentFolder = saved;
    }
    // The zeroed state starts at position 0. If nothing matches, the state is freed here and the
    // caller has nothing to close.
    if (Archive_Find_Next(state, item) != 0) {
        KV_FREE(state);
        return nullptr;
    }
    return state;
}

int Archive_Find_Next(ARCHIVE_FIND_STATE* state, ARCHIVE_FIND_ITEM* item) {
    const ARCHIVE_CONTEXT* context = state->context;
    const int cp = context->codePage;
    const ARCHIVE_FOLDER folder = FolderAt(context, state->folder);
    // The root has no parent and lists only ".". In a sub-folder with 3 entries, positions 0 and 1
    // are the dot names, 2 to 4 are entries 0 to 2, and the listing ends at 5.
    const uint64_t dots = folder.parent == ARCHIVE_NONE ? 1 : 2;
    for (uint64_t position = state->next; position < dots + folder.count; ++position) {
        if (position < dots) {
            uint8_t dot[16] = {};
            // The dot names are converted because the match decodes both sides in the archive's
            // code page. Four zero bytes are held back as the terminator.
            Char_String_ConvertBounded(position == 0 ? "." : "..", TEXTCODE_WIN1252, dot, sizeof(dot) - 4, cp);
            if (Archive_Name_MatchWildcard(context, dot, state->pattern) != 0) continue;
            if (item != nullptr) {
                std::memset(item, 0, sizeof(*item));
                std::memcpy(item->name, dot, sizeof(dot));
                item->isDirectory = 1;
            }
        } else {
            const ARCHIVE_ENTRY entry = EntryOf(context, folder, position - dots);
            const ARCHIVE_NAME name = NameOf(context, entry);
            const size_t copy = 4 * size_t(name.units);
            uint8_t upper[ARCHIVE_NAME_KEY_BYTES + 4];
            // The name in the index may have no terminator, which the match needs, so it is copied
            // out first.
            CopyName(upper, sizeof(upper), name.upper, copy, cp);
            if (Archive_Name_MatchWildcard(context, upper, state->pattern) != 0) continue;
            if (item != nullptr) {
                // The match used the upper-case form; the caller receives the stored spelling.
                CopyName(item->name, sizeof(item->name), name.stored, copy, cp);
                item->isDirectory = (entry.attributes & ARCHIVE_ATTRIBUTE_FOLDER) ? 1 : 0;
                item->size = entry.size;
                item->creationTime = entry.creationTime;
                item->lastWriteTime = entry.lastWriteTime;
            }
        }
        // Moves past the match even when item is null, so a caller may step through the listing
        // without taking the results.
        state->next = position + 1;
        return 0;
    }
    // Parks the position at the end, so further calls keep returning -1.
    state->next = dots + folder.count;
    return -1;
}

int Archive_Find_Close(ARCHIVE_FIND_STATE* state) {
    if (state != nullptr) KV_FREE(state);
    return 0;
}

}  // namespace Kovra
