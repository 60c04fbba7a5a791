// The archive file: a header, a data area with every file's stored bytes and an index block
// (name table, entry table, folder table), all little-endian, every byte XOR-scrambled with a
// 12-byte key. Six versions: 1 to 5 with 32-bit fields, 6 with 64-bit fields.
//
// The scrambling is obfuscation only: a repeating 12-byte XOR hides nothing from anyone who
// looks, and it proves nothing about who wrote the file.
//
// The engine only reads archives; the packer (tools/kvpack) writes them with the same key
// derivation and scrambling defined here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kovra {

constexpr size_t ARCHIVE_KEY_SIZE = 12;
constexpr int ARCHIVE_VERSION_MAX = 6;
constexpr size_t ARCHIVE_HEADER_SIZE_MAX = 48;
// All ones: the parent of the root folder, and the packed size of a file stored as it is.
constexpr uint64_t ARCHIVE_NONE = ~uint64_t(0);
constexpr uint32_t ARCHIVE_ATTRIBUTE_FOLDER = 0x10;

// The header with every field widened to 64 bits.
struct ARCHIVE_HEADER {
    int version;
    uint32_t indexSize;          // bytes of the index block
    uint64_t dataOffset;         // data area, from the start of the file
    uint64_t indexOffset;        // index block (= name table), from the start of the file
    uint64_t entryTableOffset;   // from the start of the index block
    uint64_t folderTableOffset;  // from the start of the index block
    int codePage;                // code page of the names, already checked (932 when unknown)
};

// One entry with every field widened to 64 bits. packedSize is ARCHIVE_NONE for a stored file
// (always so in version 1).
struct ARCHIVE_ENTRY {
    uint64_t nameOffset;  // from the start of the name table
    uint64_t attributes;
    uint64_t creationTime;    // FILETIME, UTC
    uint64_t lastAccessTime;  // FILETIME
    uint64_t lastWriteTime;   // FILETIME
    uint64_t dataOffset;  // file: from the data area; folder: its record in the folder table
    uint64_t size;        // unpacked bytes
    uint64_t packedSize;  // bytes of the LZ block, or ARCHIVE_NONE
};

struct ARCHIVE_FOLDER {
    uint64_t ownEntry;    // our writer: offset of the folder's own entry; ARCHIVE_NONE for the root
    uint64_t parent;      // offset of the parent's record in the folder table; ARCHIVE_NONE for the root
    uint64_t count;       // entries of the folder
    uint64_t firstEntry;  // offset of the first entry from the start of the entry table
};

// --- Key and scrambling ---------------------------------------------------------------------

// The 12-byte key of a key text (at most 12 bytes are used, read as code page 1252). Null or an
// empty text gives the no-key key, made from a fixed filler byte by the same transformation.
void Archive_Key_Derive(const char* keyText, uint8_t key[ARCHIVE_KEY_SIZE]);
// The fixed alternative key, tried once when the magic is wrong under the derived key.
void Archive_Key_GetAlternative(uint8_t key[ARCHIVE_KEY_SIZE]);

// XORs byte i with key[(firstPosition + i) mod 12]; the same call scrambles and unscrambles.
void Archive_Scramble_Apply(void* bytes, uint64_t count, uint64_t firstPosition, const uint8_t key[ARCHIVE_KEY_SIZE]);
// The same from `from` into `to`: byte i of `to` is byte i of `from` XOR key[(firstPosition + i)
// mod 12]. The two are the same bytes or do not overlap.
void Archive_Scramble_Copy(void* to, const void* from, uint64_t count, uint64_t firstPosition,
                           const uint8_t key[ARCHIVE_KEY_SIZE]);

// Key position of the first byte of the index block, and of a file's stored bytes.
uint64_t Archive_Scramble_IndexPosition(const ARCHIVE_HEADER* header);
uint64_t Archive_Scramble_FilePosition(const ARCHIVE_HEADER* header, const ARCHIVE_ENTRY* entry);

// Scrambles (or unscrambles) in place the stored bytes of every file below a folder (its
// record's offset in the folder table; 0 is the root), each from key position "its unpacked
// size", as versions 5 and 6 store them. `plainIndex` is the index block in the clear and
// already validated. -1 when the folder is not a record of the table or memory runs out.
int Archive_Image_ScrambleFiles(uint8_t* image, uint64_t imageSize, const ARCHIVE_HEADER* header,
                                const uint8_t* plainIndex, uint64_t folder, const uint8_t key[ARCHIVE_KEY_SIZE]);
// Scrambles (or unscrambles) a whole archive image in place. `plainIndex` is the index block in
// the clear and already validated (for versions 5 and 6 the files are found through it). It may
// be the image's own index block when the image is in the clear: the index is scrambled last.
int Archive_Image_Scramble(uint8_t* image, uint64_t imageSize, const ARCHIVE_HEADER* header,
                           const uint8_t* plainIndex, const uint8_t key[ARCHIVE_KEY_SIZE]);

// --- Records --------------------------------------------------------------------------------

// Header, entry and folder record sizes of a version; 0 for an unknown version.
size_t Archive_Header_GetSize(int version);
size_t Archive_Entry_GetSize(int version);
size_t Archive_Folder_GetSize(int version);

// Parses an unscrambled header of `available` bytes. -1 (header untouched) for a wrong magic,
// a version outside 1 to 6, or fewer bytes than the version's header.
int Archive_Header_Parse(const uint8_t* bytes, size_t available, ARCHIVE_HEADER* header);
// Unscrambles a copy of the first bytes of an archive with the derived key and parses it; when
// the magic is wrong, tries the alternative key once. On success writes the key that worked to
// `usedKey` and returns 0; otherwise -1.
int Archive_Header_Unscramble(const uint8_t* scrambled, size_t available, const uint8_t derivedKey[ARCHIVE_KEY_SIZE],
                              ARCHIVE_HEADER* header, uint8_t usedKey[ARCHIVE_KEY_SIZE]);

// Reads an entry or folder record of the version (the caller checked it lies in the index).
void Archive_Entry_Parse(const uint8_t* record, int version, ARCHIVE_ENTRY* entry);
void Archive_Folder_Parse(const uint8_t* record, int version, ARCHIVE_FOLDER* folder);

// A name record of the name table, read in place (entries refer to it by its offset there):
// {u16 L, u16 check, 4L bytes upper-cased name, 4L bytes stored name}, each copy zero-padded,
// both in the archive's code page. L = (n + 4) / 4 for a name of n bytes.
struct ARCHIVE_NAME {
    uint16_t units;         // L
    uint16_t check;         // the sum of the upper-cased name's bytes, modulo 65,536
    const uint8_t* upper;   // 4L bytes
    const uint8_t* stored;  // 4L bytes, the name in its own case
};
constexpr size_t ARCHIVE_NAME_HEADER_SIZE = 4;
// Reads the record's head (the caller checked its first ARCHIVE_NAME_HEADER_SIZE bytes lie in
// the index); the two copies follow it.
ARCHIVE_NAME Archive_Name_Parse(const uint8_t* record);
inline uint64_t Archive_Name_GetUnits(uint64_t nameBytes) { return (nameBytes + 4) / 4; }
inline uint64_t Archive_Name_GetRecordSize(uint64_t nameBytes) {
    return ARCHIVE_NAME_HEADER_SIZE + 8 * Archive_Name_GetUnits(nameBytes);
}
// The sum of the bytes of the upper-cased name, modulo 65,536.
uint16_t Archive_Name_GetCheck(const uint8_t* upperName, size_t nameBytes);
// Upper-cases the ASCII letters of a terminated name in the code page, walking characters so
// that no byte inside a double-byte character changes.
void Archive_Name_Upper(uint8_t* name, int codePage);

// Checks every table, record, name and stored range of an unscrambled index block against the
// index size and the archive size (stored ranges must also stay clear of the index block), and
// that the folders form a tree reached from the root whose parent fields name the folders that
// list them (all ones for the root).
// 0 when the index is sound, -1 otherwise.
int Archive_Index_Validate(const ARCHIVE_HEADER* header, const uint8_t* index, uint64_t archiveSize);

// The bytes a file takes in the data area (its packed size, or its size when stored).
inline uint64_t Archive_Entry_GetStoredSize(const ARCHIVE_ENTRY* entry) {
    return entry->packedSize == ARCHIVE_NONE ? entry->size : entry->packedSize;
}

}  // namespace Kovra
