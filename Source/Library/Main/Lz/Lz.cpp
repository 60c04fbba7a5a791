#include "Main/Lz/Lz.h"

#include <array>
#include <cstring>

namespace Kovra {

// 93 printable ASCII characters (all but the double quote and the backslash, which would need
// escapes in a literal) and the 35 bytes from 0xA1 on.
#define KOVRA_TEXT_BLOB_ALPHABET                                                                  \
    " !#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~" \
    "\241\242\243\244\245\246\247\250\251\252\253\254\255\256\257\260\261\262\263\264\265\266\267"  \
    "\270\271\272\273\274\275\276\277\300\301\302\303"

const char kTextBlobAlphabet[129] = KOVRA_TEXT_BLOB_ALPHABET;

namespace {

constexpr uint8_t kNotInCode = 0xFF;

constexpr std::array<uint8_t, 256> MakeTextCodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kNotInCode;
    constexpr char alphabet[] = KOVRA_TEXT_BLOB_ALPHABET;
    static_assert(sizeof(alphabet) == 129, "the text code has 128 characters");
    for (int i = 0; i < 128; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    return table;
}
constexpr std::array<uint8_t, 256> kTextCodeTable = MakeTextCodeTable();

inline uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline void Copy16(uint8_t* to, const uint8_t* from) {
    uint8_t chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
}

// Copies `length` bytes from `offset` bytes behind `out`. When the areas overlap, the copy
// repeats the last `offset` bytes: it goes in blocks that double in size, each taken from the
// same distance behind, which gives exactly what a byte-by-byte copy would.
inline void CopyMatch(uint8_t* out, size_t offset, size_t length) {
    const uint8_t* from = out - offset;
    if (offset >= length) {
        std::memcpy(out, from, length);
        return;
    }
    if (offset == 1) {
        std::memset(out, *from, length);
        return;
    }
    size_t block = offset;
    while (length > block) {
        std::memcpy(out, from, block);
        out += block;
        length -= block;
        block *= 2;
    }
    std::memcpy(out, from, length);
}

// The same, for the usual short match; `room` is what is left of the output from `out` on.
// A match of up to 64 bytes at a distance of at least 16, with 16 bytes of room past it, goes
// in 16-byte chunks that may run past its end (into output not written yet); each chunk is
// read from bytes already written, so the result is that of a byte-by-byte copy. A short match
// at a smaller distance goes byte by byte; the rest takes CopyMatch.
inline void CopyMatchFast(uint8_t* out, size_t offset, size_t length, size_t room) {
    const uint8_t* from = out - offset;
    if (length <= 64 && offset >= 16 && room - length >= 16) {
        uint8_t* const stop = out + length;
        do {
            Copy16(out, from);
            out += 16;
            from += 16;
        } while (out < stop);
        return;
    }
    if (length <= 32 && offset < length) {
        for (size_t i = 0; i < length; ++i) out[i] = from[i];
        return;
    }
    CopyMatch(out, offset, length);
}

}  // namespace

LZ_BLOCK_HEADER Archive_Lz_ReadHeader(const void* packed) {
    const uint8_t* in = static_cast<const uint8_t*>(packed);
    return LZ_BLOCK_HEADER{ReadU32(in), ReadU32(in + 4), in[8]};
}

int64_t Archive_Lz_DecodeBounded(const void* packed, size_t packedAvailable, void* destination,
                                 size_t destinationSize) {
    const uint8_t* in = static_cast<const uint8_t*>(packed);
    if (packedAvailable < LZ_BLOCK_HEADER_SIZE) return -1;
    const LZ_BLOCK_HEADER header = Archive_Lz_ReadHeader(in);
    const uint32_t decodedSize = header.decodedSize, packedSize = header.packedSize;
    const uint8_t escape = header.escape;
    if (packedSize < LZ_BLOCK_HEADER_SIZE || packedSize > packedAvailable || decodedSize > destinationSize)
        return -1;
    if (destination == nullptr) return decodedSize;

    const uint8_t* p = in + LZ_BLOCK_HEADER_SIZE;
    const uint8_t* const end = in + packedSize;
    uint8_t* const outStart = static_cast<uint8_t*>(destination);
    uint8_t* out = outStart;
    uint8_t* const outEnd = outStart + decodedSize;
    size_t previousOffset = 0;
    constexpr uint64_t kLowBits = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    const uint64_t escapes = kLowBits * escape;

    while (p < end) {
        // Literal run: everything up to the next escape byte. While 8 bytes of input and of
        // output are left, it goes 8 bytes at a time: the chunk is stored whole and the output
        // moves on only by the bytes before the first escape in it.
        const uint8_t* const lit = p;
        while (end - p >= 8 && outEnd - out >= 8) {
            const uint64_t chunk = Load64(p);
            Store64(out, chunk);
            const uint64_t x = chunk ^ escapes;
            const uint64_t found = (x - kLowBits) & ~x & kHighBits;
            if (found != 0) {
                // The lowest flagged byte is the first escape (only bytes above it can be
                // flagged falsely); the loads are little-endian.
                const size_t n = size_t(__builtin_ctzll(found)) >> 3;
                p += n;
                out += n;
                break;
            }
            p += 8;
            out += 8;
        }
        while (p < end && *p != escape) {
            if (out == outEnd) return -1;
            *out++ = *p++;
        }
        if (p != lit) continue;
        // An escape byte.
        if (end - p < 2) return -1;
        const uint8_t code = p[1];
        p += 2;
        if (code == escape) {
            if (out == outEnd) return -1;
            *out++ = escape;
            continue;
        }
        const unsigned d = code > escape ? code - 1u : code;
        size_t length = d >> 3;
        if (d & 4) {
            if (p == end) return -1;
            length |= size_t(*p++) << 5;
        }
        length += 4;
        const unsigned selector = d & 3;
        size_t offset;
        if (selector == 3) {
            offset = previousOffset + 1;
        } else {
            if (size_t(end - p) < selector + 1) return -1;
            size_t distance = p[0];
            if (selector >= 1) distance |= size_t(p[1]) << 8;
            if (selector == 2) distance |= size_t(p[2]) << 16;
            p += selector + 1;
            offset = distance + 1;
        }
        previousOffset = offset;
        if (offset > size_t(out - outStart) || length > size_t(outEnd - out)) return -1;
        CopyMatchFast(out, offset, length, size_t(outEnd - out));
        out += length;
    }
    if (out != outEnd) return -1;
    return decodedSize;
}

int64_t Archive_Lz_Decode(const void* packed, void* destination) {
    const LZ_BLOCK_HEADER header = Archive_Lz_ReadHeader(packed);
    if (destination == nullptr) return header.decodedSize;
    return Archive_Lz_DecodeBounded(packed, header.packedSize, destination, header.decodedSize);
}

int64_t Archive_TextBlob_Unpack(const char* text, void* destination) {
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t v[8];
    for (int i = 0; i < 5; ++i) {
        v[i] = kTextCodeTable[in[i]];
        if (v[i] == kNotInCode) return -1;
    }
    // 35 bits, most significant first: the first 32 are the four size bytes.
    const uint64_t bits = uint64_t(v[0]) << 28 | uint64_t(v[1]) << 21 | uint64_t(v[2]) << 14 |
                          uint64_t(v[3]) << 7 | uint64_t(v[4]);
    const uint32_t sizeBytes = uint32_t(bits >> 3);
    const uint32_t size = ((sizeBytes >> 24) & 0xFF) | ((sizeBytes >> 8) & 0xFF00) |
                          ((sizeBytes << 8) & 0xFF0000) | ((sizeBytes << 24) & 0xFF000000u);
    if (destination == nullptr) return size;

    uint8_t* out = static_cast<uint8_t*>(destination);
    in += 5;
    uint32_t left = size;
    while (left != 0) {
        const uint32_t bytes = left >= 7 ? 7 : left;
        // Read the whole group before writing: the destination may be the text itself.
        for (uint32_t i = 0; i <= bytes; ++i) {
            v[i] = kTextCodeTable[in[i]];
            if (v[i] == kNotInCode) return -1;
        }
        for (uint32_t k = 0; k < bytes; ++k) out[k] = uint8_t((v[k] << (k + 1)) | (v[k + 1] >> (6 - k)));
        in += bytes + 1;
        out += bytes;
        left -= bytes;
    }
    return size;
}

}  // namespace Kovra
