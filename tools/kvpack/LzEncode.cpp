#include "kvpack/LzEncode.h"

#include "Main/Lz/Lz.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kvpack {

namespace {

constexpr size_t kMinMatch = 4;
constexpr size_t kMaxMatch = 8195;
constexpr size_t kMaxOffset = size_t(1) << 24;
constexpr int kHashBits = 16;
constexpr int kChainDepth = 48;

inline uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The four bytes times an odd number: a one-to-one mix whose top bits are the hash and whose
// low bits, with the hash, give the four bytes back.
inline uint32_t Mix4(const uint8_t* p) { return Read32(p) * 2654435761u; }
inline uint32_t Hash4(const uint8_t* p) { return Mix4(p) >> (32 - kHashBits);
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

// Length of the common prefix of a and b, at most `limit`, eight bytes at a time.
inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t length = 0;
    while (length + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (x != y) return length + size_t(__builtin_ctzll(x ^ y) >> 3);
        length += 8;
    }
    while (length < limit && a[length] == b[length]) ++length;
    return length;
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
    // Each hash bucket remembers its last kChainDepth positions, newest first, in a ring of its
    // own beside the four bytes found there: a search reads one bucket instead of chasing links
    // through the whole input. The candidates and their order are those of a hash chain cut at
    // kChainDepth links; positions whose four bytes differ are passed over, as they could not
    // give a match anyway. The rings are kept between calls (only the fill counts are reset),
    // so small inputs do not pay for clearing them.
    // A bucket's rings hold the low bits of each position's mix (the hash is the bucket), so
    // equal tags mean equal bytes.
    static_assert(kHashBits == 16, "the tag is the mix's other 16 bits");
    thread_local std::vector<uint16_t> ringBytes;
    thread_local std::vector<uint32_t> ringPositions;
    thread_local std::vector<uint8_t> fill, next;
    const size_t buckets = size_t(1) << kHashBits;
    if (ringBytes.empty()) {
        ringBytes.resize(buckets * kChainDepth);
        ringPositions.resize(buckets * kChainDepth);
    }
    fill.assign(buckets, 0);
    next.assign(buckets, 0);
    size_t previousOffset = 0;

    auto insert = [&](size_t pos) {
        if (pos + kMinMatch > size) return;
        const uint32_t mix = Mix4(data + pos);
        const uint32_t h = mix >> (32 - kHashBits);
        ringBytes[h * kChainDepth + next[h]] = uint16_t(mix);
        ringPositions[h * kChainDepth + next[h]] = uint32_t(pos);
        next[h] = uint8_t(next[h] + 1 == kChainDepth ? 0 : next[h] + 1);
        if (fill[h] < kChainDepth) ++fill[h];
    };

    size_t pos = 0;
    while (pos < size) {
        size_t bestLength = 0, bestOffset = 0;
        if (pos + kMinMatch <= size) {
            const size_t limit = std::min(kMaxMatch, size - pos);
            const uint8_t* b = data + pos;
            const uint32_t mix = Mix4(b);
            const uint32_t h = mix >> (32 - kHashBits);
            const uint16_t bytes = uint16_t(mix);
            const uint16_t* ringBytesAt = &ringBytes[h * kChainDepth];
            const uint32_t* ringPositionsAt = &ringPositions[h * kChainDepth];
            // The next position's bucket is most often searched next: fetch it meanwhile.
            if (pos + 1 + kMinMatch <= size) {
                const uint16_t* ahead = &ringBytes[Hash4(b + 1) * kChainDepth];
                for (size_t line = 0; line < kChainDepth * sizeof(uint16_t); line += 64)
                    __builtin_prefetch(reinterpret_cast<const char*>(ahead) + line);
            }
            // The slots holding the same four bytes, as bits in age order: bit j stands for slot
            // (next + j) mod kChainDepth, so the newest position is the highest bit.
            uint64_t same = 0;
            for (int slot = 0; slot < kChainDepth; ++slot) same |= uint64_t(ringBytesAt[slot] == bytes) << slot;
            if (fill[h] < kChainDepth) same &= (uint64_t(1) << fill[h]) - 1;
            const unsigned first = next[h];
            uint64_t byAge = (same >> first | same << (kChainDepth - first)) & ((uint64_t(1) << kChainDepth) - 1);
            for (; byAge != 0; byAge &= ~(uint64_t(1) << (63 - __builtin_clzll(byAge)))) {
                const unsigned j = unsigned(63 - __builtin_clzll(byAge));
                const unsigned slot = (first + j) % kChainDepth;
                const size_t candidate = ringPositionsAt[slot];
                const size_t offset = pos - candidate;
                if (offset > kMaxOffset) break;
                const uint8_t* a = data + candidate;
                // Candidates come nearest first, so a farther one of equal length costs no less,
                // except one that the previous offset + 1 reaches. Any other must match one byte
                // beyond the best length to be taken.
                if (bestLength != 0 && a[bestLength] != b[bestLength] && offset != previousOffset + 1) continue;
                const size_t length = MatchLength(a, b, limit);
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
        } else if (c == '?' && column > 0 && text[i - 1] == '?' && column + 1 < lineLength && i + 1 < text.size() &&
                   text[i + 1] != 0 && std::strchr("=/'()!<>-", text[i + 1])) {
            out += "\\?";  // "??" and one of these would read as a trigraph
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
