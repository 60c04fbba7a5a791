// The engine's LZ block format and the 7-bit text code that compiled-in data is stored in.
// Only the decoders live in the engine; the encoders are build tools (tools/kvpack).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kovra {

// LZ block: the header, stored as 9 little-endian bytes in this field order, then packed size - 9
// bytes of tokens.
struct LZ_BLOCK_HEADER {
    uint32_t decodedSize;  // bytes of output
    uint32_t packedSize;   // bytes of the whole block, this header included
    uint8_t escape;        // the byte that starts a back-reference
};
constexpr size_t LZ_BLOCK_HEADER_SIZE = 9;

// Reads the header from the block's first LZ_BLOCK_HEADER_SIZE bytes.
LZ_BLOCK_HEADER Archive_Lz_ReadHeader(const void* packed);

// Decodes one block. With a null destination returns the decoded size from the header and does
// nothing else. With a destination (of at least the decoded size) decodes the tokens, reading no
// further than the header's packed size, and returns the decoded size. A corrupt block (a token
// that would write past the decoded size, refer before the start of the output or read past the
// packed size, or tokens that end short of the decoded size) returns -1; nothing is then written
// outside the decoded size.
int64_t Archive_Lz_Decode(const void* packed, void* destination);

// The same with the caller's bounds: the block is refused (-1) when its packed size exceeds
// `packedAvailable` or its decoded size exceeds `destinationSize`, and a block shorter than its
// own header is refused too, even when only measuring (destination null).
int64_t Archive_Lz_DecodeBounded(const void* packed, size_t packedAvailable, void* destination,
                                 size_t destinationSize);

// Text code: each character stands for a 7-bit value through a 256-entry table of ours; the
// values form one bit string, most significant bit first. The first five characters carry the
// little-endian byte size, then every group of eight characters gives seven bytes.
// The 128 characters of the code, in value order (values 0 to 127).
extern const char kTextBlobAlphabet[129];

// Unpacks a text. With a null destination returns the byte size from the first five characters.
// Otherwise writes the bytes and returns the size. The destination may be the text itself: each
// group is read whole before its bytes are written. A character outside the code (the terminator
// included, so a short text never reads past its end) returns -1.
int64_t Archive_TextBlob_Unpack(const char* text, void* destination);

}  // namespace Kovra
