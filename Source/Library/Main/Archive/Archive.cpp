#include "Main/Archive/Archive.h"

#include "Main/Char/Char.h"
#include "Main/Lz/Lz.h"
#include "Main/Memory/Memory.h"
#include "Main/Base/Simd.h"

#include <cstring>
#include <immintrin.h>

namespace Kovra {

namespace {

// Our own fixed choices, shared with the packer through this file: the byte that stands in for
// a missing key text, and the key tried when the derived one gives the wrong magic.
constexpr uint8_t kNoKeyFiller = 0xA7;
constexpr uint8_t kAlternativeKey[ARCHIVE_KEY_SIZE] = {0x3C, 0x91, 0x5E, 0xD2, 0x07, 0xB8,
                                                       0x6A, 0xF3, 0x24, 0x8D, 0xC5, 0x19};

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// A 32-bit field of all ones widens to ARCHIVE_NONE.
inline uint64_t GetField(const uint8_t* p, int version) {
    if (version >= 6) return Get64(p);
    const uint32_t v = Get32(p);
    return v == 0xFFFFFFFFu ? ARCHIVE_NONE : v;
}

bool IsKnownCodePage(uint64_t code) {
    switch (code) {
        case 932: case 936: case 949: case 950: case 1200: case 1201: case 32766: case 32767: case 65001:
            return true;
        default:
            return false;
    }
}

// offset + length <= limit, without overflow.
// The most bytes one byte of LZ tokens can stand for: a three-byte reference copies up to 8195.
constexpr uint64_t kLzMostPerByte = 2732;

inline bool Fits(uint64_t offset, uint64_t length, uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

// Both copies of a name must end in a zero unit of the code page, so that reading a name never
// runs past its record.
bool EndsInZeroUnit(const uint8_t* copy, uint64_t bytes, int unitWidth) {
    for (int i = 1; i <= unitWidth; ++i)
        if (copy[bytes - uint64_t(i)] != 0) return false;
    return true;
}

}  // namespace

void Archive_Key_Derive(const char* keyText, uint8_t key[ARCHIVE_KEY_SIZE]) {
    uint8_t source[ARCHIVE_KEY_SIZE];
    size_t n = 0;
    if (keyText != nullptr)
        while (n < ARCHIVE_KEY_SIZE && keyText[n] != '\0') {
            source[n] = uint8_t(keyText[n]);
            ++n;
        }
    if (n == 0) source[n++] = kNoKeyFiller;
    // A small fixed mix: every key byte depends on every text byte and on its position.
    uint32_t state = 0x811C9DC5u;
    for (size_t i = 0; i < n; ++i) state = (state ^ source[i]) * 0x01000193u;
    for (size_t i = 0; i < ARCHIVE_KEY_SIZE; ++i) {
        state = (state ^ source[i % n] ^ uint32_t(i) << 8) * 0x01000193u;
        state ^= state >> 15;
        key[i] = uint8_t(state >> 7);
    }
}

void Archive_Key_GetAlternative(uint8_t key[ARCHIVE_KEY_SIZE]) {
    std::memcpy(key, kAlternativeKey, ARCHIVE_KEY_SIZE);
}

namespace {

// The XOR of the 96-byte pattern over whole blocks of `from` into `to` (the same bytes, or
// bytes apart from them), the pattern held in registers. Each step loads all of its bytes before
// it stores any, so that the stores of an unscrambling in place never hold up the next loads.
void ScrambleBlocksSse2(uint8_t* to, const uint8_t* from, uint64_t blocks, const uint8_t* pattern) {
    const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i k0 = load(pattern), k1 = load(pattern + 16), k2 = load(pattern + 32);
    const __m128i k3 = load(pattern + 48), k4 = load(pattern + 64), k5 = load(pattern + 80);
    for (; blocks > 0; --blocks, to += 96, from += 96) {
        const __m128i a = load(from), b = load(from + 16), c = load(from + 32);
        const __m128i d = load(from + 48), e = load(from + 64), f = load(from + 80);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_xor_si128(a, k0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_xor_si128(b, k1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm_xor_si128(c, k2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), _mm_xor_si128(d, k3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 64), _mm_xor_si128(e, k4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 80), _mm_xor_si128(f, k5));
    }
}

__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void StoreXor256(uint8_t* p, __m256i v, __m256i k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_xor_si256(v, k));
}

// Two blocks a step.
__attribute__((target("avx2"))) void ScrambleBlocksAvx2(uint8_t* to, const uint8_t* from, uint64_t blocks,
                                                        const uint8_t* pattern) {
    const __m256i k0 = Load256(pattern), k1 = Load256(pattern + 32), k2 = Load256(pattern + 64);
    for (; blocks >= 2; blocks -= 2, to += 192, from += 192) {
        const __m256i a = Load256(from), b = Load256(from + 32), c = Load256(from + 64);
        const __m256i d = Load256(from + 96), e = Load256(from + 128), f = Load256(from + 160);
        StoreXor256(to, a, k0);
        StoreXor256(to + 32, b, k1);
        StoreXor256(to + 64, c, k2);
        StoreXor256(to + 96, d, k0);
        StoreXor256(to + 128, e, k1);
        StoreXor256(to + 160, f, k2);
    }
    if (blocks > 0) {
        const __m256i a = Load256(from), b = Load256(from + 32), c = Load256(from + 64);
        StoreXor256(to, a, k0);
        StoreXor256(to + 32, b, k1);
        StoreXor256(to + 64, c, k2);
    }
}

}  // namespace

void Archive_Scramble_Apply(void* bytes, uint64_t count, uint64_t firstPosition, const uint8_t key[ARCHIVE_KEY_SIZE]) {
    Archive_Scramble_Copy(bytes, bytes, count, firstPosition, key);
}

void Archive_Scramble_Copy(void* to, const void* from, uint64_t count, uint64_t firstPosition,
                           const uint8_t key[ARCHIVE_KEY_SIZE]) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    // The key laid out from the first byte's position over 96 bytes (a whole number of keys
    // and of vector widths), applied a block at a time.
    constexpr size_t kBlock = 8 * ARCHIVE_KEY_SIZE;
    uint8_t pattern[kBlock];
    const size_t k = size_t(firstPosition % ARCHIVE_KEY_SIZE);
    std::memcpy(pattern, key + k, ARCHIVE_KEY_SIZE - k);
    std::memcpy(pattern + ARCHIVE_KEY_SIZE - k, key, k);
    for (size_t j = ARCHIVE_KEY_SIZE; j < kBlock; j += ARCHIVE_KEY_SIZE) std::memcpy(pattern + j, pattern, ARCHIVE_KEY_SIZE);
    const uint64_t blocks = count / kBlock;
    const int level = Simd_GetLevel();
    if (level >= SIMD_LEVEL_AVX2)
        ScrambleBlocksAvx2(d, s, blocks, pattern);
    else if (level == SIMD_LEVEL_SSE2)
        ScrambleBlocksSse2(d, s, blocks, pattern);
    else
        for (uint64_t i = 0; i < blocks * kBlock; i += kBlock)
            for (size_t j = 0; j < kBlock; ++j) d[i + j] = s[i + j] ^ pattern[j];
    for (uint64_t i = blocks * kBlock, j = 0; i < count; ++i, ++j) d[i] = s[i] ^ pattern[j];
}

uint64_t Archive_Scramble_IndexPosition(const ARCHIVE_HEADER* header) {
    return header->version <= 4 ? header->indexOffset : 0;
}

uint64_t Archive_Scramble_FilePosition(const ARCHIVE_HEADER* header, const ARCHIVE_ENTRY* entry) {
    return header->version <= 4 ? header->dataOffset + entry->dataOffset : entry->size;
}

size_t Archive_Header_GetSize(int version) {
    if (version >= 1 && version <= 3) return 24;
    if (version == 4 || version == 5) return 28;
    return version == 6 ? 48 : 0;
}

size_t Archive_Entry_GetSize(int version) {
    if (version == 1) return 40;
    if (version >= 2 && version <= 5) return 44;
    return version == 6 ? 64 : 0;
}

size_t Archive_Folder_GetSize(int version) {
    if (version >= 1 && version <= 5) return 16;
    return version == 6 ? 32 : 0;
}

int Archive_Header_Parse(const uint8_t* bytes, size_t available, ARCHIVE_HEADER* header) {
    if (available < 4 || bytes[0] != 'K' || bytes[1] != 'V') return -1;
    const int version = Get16(bytes + 2);
    const size_t size = Archive_Header_GetSize(version);
    if (size == 0 || available < size) return -1;
    ARCHIVE_HEADER h{};
    h.version = version;
    h.indexSize = Get32(bytes + 4);
    h.codePage = 932;
    if (version <= 5) {
        h.dataOffset = Get32(bytes + 8);
        h.indexOffset = Get32(bytes + 12);
        h.entryTableOffset = Get32(bytes + 16);
        h.folderTableOffset = Get32(bytes + 20);
        if (version >= 4 && IsKnownCodePage(Get32(bytes + 24))) h.codePage = int(Get32(bytes + 24));
    } else {
        h.dataOffset = Get64(bytes + 8);
        h.indexOffset = Get64(bytes + 16);
        h.entryTableOffset = Get64(bytes + 24);
        h.folderTableOffset = Get64(bytes + 32);
        if (IsKnownCodePage(Get64(bytes + 40))) h.codePage = int(Get64(bytes + 40));
    }
    *header = h;
    return 0;
}

int Archive_Header_Unscramble(const uint8_t* scrambled, size_t available, const uint8_t derivedKey[ARCHIVE_KEY_SIZE],
                              ARCHIVE_HEADER* header, uint8_t usedKey[ARCHIVE_KEY_SIZE]) {
    const uint8_t* keys[2] = {derivedKey, kAlternativeKey};
    const size_t n = available < ARCHIVE_HEADER_SIZE_MAX ? available : ARCHIVE_HEADER_SIZE_MAX;
    for (const uint8_t* key : keys) {
        uint8_t plain[ARCHIVE_HEADER_SIZE_MAX];
        std::memcpy(plain, scrambled, n);
        Archive_Scramble_Apply(plain, n, 0, key);
        if (n < 2 || plain[0] != 'K' || plain[1] != 'V') continue;
        // The magic decides the key; a bad version under the right key is not retried.
        if (Archive_Header_Parse(plain, n, header) != 0) return -1;
        std::memcpy(usedKey, key, ARCHIVE_KEY_SIZE);
        return 0;
    }
    return -1;
}

void Archive_Entry_Parse(const uint8_t* record, int version, ARCHIVE_ENTRY* entry) {
    const size_t w = version >= 6 ? 8 : 4;
    entry->nameOffset = GetField(record, version);
    entry->attributes = GetField(record + w, version);
    // The times are 8 bytes in every version.
    const size_t t = 2 * w;
    entry->creationTime = Get64(record + t);
    entry->lastAccessTime = Get64(record + t + 8);
    entry->lastWriteTime = Get64(record + t + 16);
    const size_t rest = t + 24;
    entry->dataOffset = GetField(record + rest, version);
    entry->size = GetField(record + rest + w, version);
    entry->packedSize = version == 1 ? ARCHIVE_NONE : GetField(record + rest + 2 * w, version);
}

void Archive_Folder_Parse(const uint8_t* record, int version, ARCHIVE_FOLDER* folder) {
    const size_t w = version >= 6 ? 8 : 4;
    folder->ownEntry = GetField(record, version);
    folder->parent = GetField(record + w, version);
    folder->count = GetField(record + 2 * w, version);
    folder->firstEntry = GetField(record + 3 * w, version);
}

ARCHIVE_NAME Archive_Name_Parse(const uint8_t* record) {
    const uint16_t units = Get16(record);
    const uint8_t* upper = record + ARCHIVE_NAME_HEADER_SIZE;
    return ARCHIVE_NAME{units, Get16(record + 2), upper, upper + 4 * size_t(units)};
}

uint16_t Archive_Name_GetCheck(const uint8_t* upperName, size_t nameBytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < nameBytes; ++i) sum += upperName[i];
    return uint16_t(sum);
}

void Archive_Name_Upper(uint8_t* name, int codePage) {
    for (;;) {
        int length = 0;
        const uint32_t c = Char_Code_ReadChar(name, codePage, &length);
        if (c == 0 || length <= 0) return;
        if (c >= 'a' && c <= 'z') {
            // One unit holding the letter: its low byte sits first or last by byte order.
            const bool bigEndian = codePage == TEXTCODE_UTF16BE || codePage == TEXTCODE_UTF32BE;
            name[bigEndian ? length - 1 : 0] = uint8_t(c - 'a' + 'A');
        }
        name += length;
    }
}

int Archive_Index_Validate(const ARCHIVE_HEADER* header, const uint8_t* index, uint64_t archiveSize) {
    const int version = header->version;
    const uint64_t entrySize = Archive_Entry_GetSize(version);
    const uint64_t folderSize = Archive_Folder_GetSize(version);
    const uint64_t indexSize = header->indexSize;
    const int unitWidth = Char_Code_GetUnitWidth(header->codePage);
    if (entrySize == 0 || unitWidth <= 0 || !Fits(header->indexOffset, indexSize, archiveSize) || header->dataOffset > archiveSize)
        return -1;
    if (header->entryTableOffset > indexSize || !Fits(header->folderTableOffset, folderSize, indexSize)) return -1;
    const uint64_t entryTableSize = indexSize - header->entryTableOffset;
    const uint64_t folderTableSize = indexSize - header->folderTableOffset;
    const uint8_t* entries = index + header->entryTableOffset;
    const uint8_t* folders = index + header->folderTableOffset;

    // Walk the folders breadth first from the root. A tree holds each record once, so more
    // folders than the table has room for means a cycle or a shared folder. Each folder's
    // parent field must name the folder that lists it (all ones for the root): ".." follows it.
    const uint64_t maxFolders = folderTableSize / folderSize;
    uint64_t* queue = static_cast<uint64_t*>(KV_ALLOC(size_t(maxFolders) * 2 * sizeof(uint64_t)));
    if (queue == nullptr) return -1;
    uint64_t* parents = queue + maxFolders;
    uint64_t queued = 1;
    queue[0] = 0;
    parents[0] = ARCHIVE_NONE;
    int result = 0;
    for (uint64_t q = 0; q < queued && result == 0; ++q) {
        ARCHIVE_FOLDER folder;
        Archive_Folder_Parse(folders + queue[q], version, &folder);
        if (folder.parent != parents[q] || folder.firstEntry > entryTableSize ||
            folder.count > (entryTableSize - folder.firstEntry) / entrySize) {
            result = -1;
            break;
        }
        for (uint64_t i = 0; i < folder.count; ++i) {
            ARCHIVE_ENTRY entry;
            Archive_Entry_Parse(entries + folder.firstEntry + i * entrySize, version, &entry);
            // The name record, both copies inside the index and each ending in a zero byte.
            if (!Fits(entry.nameOffset, ARCHIVE_NAME_HEADER_SIZE, indexSize)) { result = -1; break; }
            const ARCHIVE_NAME name = Archive_Name_Parse(index + entry.nameOffset);
            const uint64_t copy = 4 * uint64_t(name.units);
            if (name.units == 0 || !Fits(entry.nameOffset + ARCHIVE_NAME_HEADER_SIZE, 2 * copy, indexSize) ||
                !EndsInZeroUnit(name.upper, copy, unitWidth) || !EndsInZeroUnit(name.stored, copy, unitWidth)) {
                result = -1;
                break;
            }
            if (entry.attributes & ARCHIVE_ATTRIBUTE_FOLDER) {
                if (!Fits(entry.dataOffset, folderSize, folderTableSize) || queued == maxFolders) {
                    result = -1;
                    break;
                }
                parents[queued] = queue[q];
                queue[queued++] = entry.dataOffset;
            } else {
                // Stored bytes inside the archive and clear of the index block: unscrambling a
                // file of versions 5 and 6 must not change the index once it has been checked.
                const uint64_t stored = Archive_Entry_GetStoredSize(&entry);
                const uint64_t start = header->dataOffset + entry.dataOffset;
                if (entry.dataOffset > archiveSize - header->dataOffset || !Fits(start, stored, archiveSize) ||
                    (stored != 0 && start < header->indexOffset + indexSize && header->indexOffset < start + stored) ||
                    (entry.packedSize != ARCHIVE_NONE &&
                     (entry.packedSize < LZ_BLOCK_HEADER_SIZE ||
                      (entry.size + kLzMostPerByte - 1) / kLzMostPerByte > entry.packedSize - LZ_BLOCK_HEADER_SIZE))) {
                    result = -1;
                    break;
                }
            }
        }
    }
    KV_FREE(queue);
    return result;
}

int Archive_Image_ScrambleFiles(uint8_t* image, uint64_t imageSize, const ARCHIVE_HEADER* header,
                                const uint8_t* plainIndex, uint64_t folder, const uint8_t key[ARCHIVE_KEY_SIZE]) {
    const int version = header->version;
    const uint64_t entrySize = Archive_Entry_GetSize(version);
    const uint64_t folderSize = Archive_Folder_GetSize(version);
    if (folderSize == 0 || header->folderTableOffset > header->indexSize) return -1;
    const uint64_t folderCount = (header->indexSize - header->folderTableOffset) / folderSize;
    if (folder % folderSize != 0 || folder / folderSize >= folderCount) return -1;
    const uint8_t* folders = plainIndex + header->folderTableOffset;
    const uint8_t* entries = plainIndex + header->entryTableOffset;
    // Every entry of a validated index is one of a folder's entries: walk the folders below
    // this one breadth first, records in order, as validation does.
    uint64_t* queue = static_cast<uint64_t*>(KV_ALLOC(size_t(folderCount) * sizeof(uint64_t)));
    if (queue == nullptr) return -1;
    uint64_t queued = 1;
    queue[0] = folder;
    for (uint64_t q = 0; q < queued; ++q) {
        ARCHIVE_FOLDER record;
        Archive_Folder_Parse(folders + queue[q], version, &record);
        for (uint64_t i = 0; i < record.count; ++i) {
            ARCHIVE_ENTRY entry;
            Archive_Entry_Parse(entries + record.firstEntry + i * entrySize, version, &entry);
            if (entry.attributes & ARCHIVE_ATTRIBUTE_FOLDER) {
                if (queued < folderCount) queue[queued++] = entry.dataOffset;
            } else if (entry.size != 0) {
                const uint64_t at = header->dataOffset + entry.dataOffset;
                const uint64_t stored = Archive_Entry_GetStoredSize(&entry);
                if (Fits(at, stored, imageSize)) Archive_Scramble_Apply(image + at, stored, entry.size, key);
            }
        }
    }
    KV_FREE(queue);
    return 0;
}

int Archive_Image_Scramble(uint8_t* image, uint64_t imageSize, const ARCHIVE_HEADER* header,
                           const uint8_t* plainIndex, const uint8_t key[ARCHIVE_KEY_SIZE]) {
    const int version = header->version;
    if (version <= 4) {
        // One stream: every byte's key position is its offset in the file.
        Archive_Scramble_Apply(image, imageSize, 0, key);
        return 0;
    }
    const uint64_t headerSize = Archive_Header_GetSize(version);
    if (!Fits(0, headerSize, imageSize) || !Fits(header->indexOffset, header->indexSize, imageSize)) return -1;
    if (Archive_Image_ScrambleFiles(image, imageSize, header, plainIndex, 0, key) != 0) return -1;
    // Header and index last, so that `plainIndex` may be the image's own index when scrambling.
    Archive_Scramble_Apply(image, headerSize, 0, key);
    Archive_Scramble_Apply(image + header->indexOffset, header->indexSize, 0, key);
    return 0;
}

}  // namespace Kovra
