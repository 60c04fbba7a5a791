#include "LzEncode.h"

#include "Library/Main/Lz.h"

#include <algorithm>
#include <array>

namespace kvpack {

namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8195;
constexpr size_t kMaxOffset = size_t(1) << 24;
constexpr int kHashBits = 16;
constexpr int kChainDepth = 48;

inline uint32_t Hash4(const uint8_t* p) {
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return (v * 2654435761u) >> (32 - kHashBits);
}

inline size_t DistanceBytes(size_t offset) {
    const size_t distance = offset - 1;
    return distance < 0x100 ? 1 : distance < 0x10000 ? 2 : 3;
}

// Bytes a reference costs (escape, code, length byte, distance bytes).
inline size_t ReferenceCost(size_t length, size_t offset, size_t previousOffset) {
    const size_t extension = (length - 4) >= 32 ? 1 : 0;
    return 2 + extension + (offset == previousOffset + 1 ? 0 : DistanceBytes(offset));
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> LzEncode(const uint8_t* data, size_t size) {
    std::array<size_t, 256> counts{};
    for (size_t i = 0; i < size; ++i) ++counts[data[i]];
    const uint8_t escape = uint8_t(std::min_element(counts.begin(), counts.end()) - counts.begin());

    std::vector<uint8_t> out(Kovra::LZ_BLOCK_HEADER_SIZE);
    out.reserve(size / 2 + 64);
    std::vector<int64_t> head(size_t(1) << kHashBits, -1);
    std::vector<int64_t> chain(size, -1);
    size_t previousOffset = 0;

    auto insert = [&](size_t pos) {
        if (pos + kMinMatch > size) return;
        const uint32_t h = Hash4(data + pos);
        chain[pos] = head[h];
        head[h] = int64_t(pos);
    };

    size_t pos = 0;
    while (pos < size) {
        size_t bestLength = 0, bestOffset = 0;
        if (pos + kMinMatch <= size) {
            const size_t limit = std::min(kMaxMatch, size - pos);
            int64_t candidate = head[Hash4(data + pos)];
            for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth, candidate = chain[size_t(candidate)]) {
                const size_t offset = pos - size_t(candidate);
                if (offset > kMaxOffset) break;
                const uint8_t* a = data + candidate;
                const uint8_t* b = data + pos;
                size_t length = 0;
                while (length < limit && a[length] == b[length]) ++length;
                if (length > bestLength ||
                    (length == bestLength && length && ReferenceCost(length, offset, previousOffset) <
                                                           ReferenceCost(bestLength, bestOffset, previousOffset))) {
                    bestLength = length;
                    bestOffset = offset;
                    if (length == limit) break;
                }
            }
        }
        // A reference must cost fewer bytes than the literals it replaces.
        size_t literalCost = 0;
        for (size_t i = 0; i < bestLength; ++i) literalCost += data[pos + i] == escape ? 2 : 1;
        if (bestLength >= kMinMatch && ReferenceCost(bestLength, bestOffset, previousOffset) < literalCost) {
            const size_t v = bestLength - 4;
            const bool extension = v >= 32;
            const unsigned selector = bestOffset == previousOffset + 1 ? 3u : unsigned(DistanceBytes(bestOffset) - 1);
            const unsigned d = unsigned((v & 31) << 3) | (extension ? 4u : 0u) | selector;
            // d is at most 254 except for the combination length bits 31, extension, selector 3.
            if (d == 255) {
                // Fall back to an explicit distance for that one combination.
                const unsigned explicitSelector = unsigned(DistanceBytes(bestOffset) - 1);
                const unsigned d2 = unsigned((v & 31) << 3) | 4u | explicitSelector;
                out.push_back(escape);
                out.push_back(uint8_t(d2 < escape ? d2 : d2 + 1));
                out.push_back(uint8_t(v >> 5));
                for (unsigned i = 0; i <= explicitSelector; ++i) out.push_back(uint8_t((bestOffset - 1) >> (8 * i)));
            } else {
                out.push_back(escape);
                out.push_back(uint8_t(d < escape ? d : d + 1));
                if (extension) out.push_back(uint8_t(v >> 5));
                if (selector != 3)
                    for (unsigned i = 0; i <= selector; ++i) out.push_back(uint8_t((bestOffset - 1) >> (8 * i)));
            }
            previousOffset = bestOffset;
            for (size_t i = 0; i < bestLength; ++i) insert(pos + i);
            pos += bestLength;
        } else {
            out.push_back(data[pos]);
            if (data[pos] == escape) out.push_back(escape);
            insert(pos);
            ++pos;
        }
    }
    PutU32(out, 0, uint32_t(size));
    PutU32(out, 4, uint32_t(out.size()));
    out[8] = escape;
    return out;
}

std::string TextBlobEncode(const uint8_t* data, size_t size) {
    std::string text;
    text.reserve(5 + (size / 7 + 1) * 8);
    auto emitBits = [&](const uint8_t* bytes, size_t count, size_t characters) {
        // The bytes as one bit string, most significant first, cut into 7-bit values (the last
        // one padded with zero bits).
        for (size_t c = 0; c < characters; ++c) {
            unsigned value = 0;
            for (size_t bit = c * 7; bit < c * 7 + 7; ++bit) {
                const size_t byte = bit / 8;
                const unsigned b = byte < count ? (bytes[byte] >> (7 - bit % 8)) & 1u : 0u;
                value = value << 1 | b;
            }
            text.push_back(Kovra::kTextBlobAlphabet[value]);
        }
    };
    const uint8_t sizeBytes[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    emitBits(sizeBytes, 4, 5);
    for (size_t at = 0; at < size; at += 7) {
        const size_t count = std::min<size_t>(7, size - at);
        emitBits(data + at, count, count + 1);
    }
    return text;
}

std::string TextBlobAsLiteral(const std::string& text, size_t lineLength, const char* indent) {
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (column == 0) {
            out += indent;
            out += '"';
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            static const char kOctal[] = "01234567";
            out += '\\';
            out += kOctal[c >> 6];
            out += kOctal[(c >> 3) & 7];
            out += kOctal[c & 7];
        } else {
            out += char(c);
        }
        if (++column == lineLength || i + 1 == text.size()) {
            out += "\"\n";
            column = 0;
        }
    }
    if (text.empty()) {
        out += indent;
        out += "\"\"\n";
    }
    return out;
}

}  // namespace kvpack
