// Encoders for the engine's LZ block format and its 7-bit text code (the engine holds only the
// decoders, in Source/Library/Main/Lz/Lz.h). Shared by the code-page generator and the archive
// packer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvpack {

// Packs `data` into one LZ block (header included). The escape byte is the least frequent byte;
// matches are found greedily among the last 48 positions of
// the same hash; a selector-3 reference ("previous offset + 1") is
// used only when it is exactly that.
std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size);
inline std::vector<uint8_t> LzEncode(const std::vector<uint8_t>& data) { return LzEncode(data.data(), data.size()); }

// The text code: five characters of size, then eight characters per seven bytes.
std::string TextBlobEncode(const uint8_t* data, size_t size);
inline std::string TextBlobEncode(const std::vector<uint8_t>& data) { return TextBlobEncode(data.data(), data.size()); }

// Writes `text` as the body of a C++ string literal split over lines of at most `lineLength`
// characters, each line one literal ("..." with the code's high bytes as octal escapes).
std::string TextBlobAsLiteral(const std::string& text, size_t lineLength, const char* indent);

}  // namespace kvpack
