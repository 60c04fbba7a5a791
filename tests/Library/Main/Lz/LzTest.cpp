#include "Main/Lz/Lz.h"

#include "Main/Char/Char.h"
#include "kvpack/LzEncode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

std::vector<uint8_t> Block(uint32_t decoded, uint8_t escape, std::vector<uint8_t> tokens) {
    std::vector<uint8_t> b(9);
    const uint32_t packed = uint32_t(9 + tokens.size());
    for (int i = 0; i < 4; ++i) {
        b[i] = uint8_t(decoded >> (8 * i));
        b[4 + i] = uint8_t(packed >> (8 * i));
    }
    b[8] = escape;
    b.insert(b.end(), tokens.begin(), tokens.end());
    return b;
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& block) {
    const int64_t size = Archive_Lz_DecodeBounded(block.data(), block.size(), nullptr, SIZE_MAX);
    if (size < 0) return {};
    std::vector<uint8_t> out(static_cast<size_t>(size));
    EXPECT_EQ(Archive_Lz_DecodeBounded(block.data(), block.size(), out.data(), out.size()), size);
    return out;
}

void ExpectRoundTrip(const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> packed = kvpack::LzEncode(data);
    EXPECT_EQ(Archive_Lz_Decode(packed.data(), nullptr), int64_t(data.size()));
    std::vector<uint8_t> out(data.size() + 1, 0xEE);
    ASSERT_EQ(Archive_Lz_Decode(packed.data(), out.data()), int64_t(data.size()));
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the decoded size";
    out.pop_back();
    EXPECT_EQ(out, data);
}

}  // namespace

TEST(LzDecode, Vectors) {
    struct Case {
        uint32_t decoded;
        uint8_t escape;
        std::vector<uint8_t> tokens, expected;
    };
    const Case cases[] = {
        // Literals, an escaped escape, a reference with d = 8: length 5, one distance byte 3.
        {9, 0x10, {0x41, 0x42, 0x43, 0x10, 0x10, 0x10, 0x08, 0x03}, {0x41, 0x42, 0x43, 0x10, 0x41, 0x42, 0x43, 0x10, 0x41}},
        // Code 9 lies above the escape 5 and stands for d = 8.
        {9, 0x05, {0x41, 0x42, 0x43, 0x05, 0x05, 0x05, 0x09, 0x03}, {0x41, 0x42, 0x43, 0x05, 0x41, 0x42, 0x43, 0x05, 0x41}},
        // Back offset 1, length 10: d = (6 << 3) | 0, distance 0.
        {11, 0xFF, {0x5A, 0xFF, 48, 0x00}, std::vector<uint8_t>(11, 0x5A)},
        // Selector 3 after a reference with back offset 5 copies from 6 bytes back.
        {14, 0xFF, {1, 2, 3, 4, 5, 6, 0xFF, 0, 4, 0xFF, 3}, {1, 2, 3, 4, 5, 6, 2, 3, 4, 5, 5, 6, 2, 3}},
        // A length byte: d = 4 | (1 << 3), x = 1 -> length (1 | 32) + 4 = 37, two distance bytes.
        {38, 0xFF, {7, 0xFF, 13, 1, 0, 0}, std::vector<uint8_t>(38, 7)},
        // Selector 3 before any reference: back offset 0 + 1.
        {5, 0xFF, {9, 0xFF, 3}, std::vector<uint8_t>(5, 9)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(Block(c.decoded, c.escape, c.tokens)), c.expected);
    }
}

TEST(LzDecode, RefusesCorruptBlocksWithinBounds) {
    const std::vector<std::vector<uint8_t>> bad = {
        Block(4, 0xFF, {1, 2, 3}),                     // ends short of the decoded size
        Block(2, 0xFF, {1, 2, 3}),                     // literals past the decoded size
        Block(8, 0xFF, {1, 0xFF, 0, 5}),               // refers before the start
        Block(5, 0xFF, {1, 0xFF, 48, 0}),              // copy past the decoded size
        Block(5, 0xFF, {1, 0xFF}),                     // escape cut off
        Block(40, 0xFF, {1, 0xFF, 5}),                 // length byte missing
        Block(5, 0xFF, {1, 0xFF, 1}),                  // distance bytes missing
    };
    for (const auto& block : bad) {
        // Exact-size heap copies: ASan catches any read or write outside them.
        const uint32_t decoded = block[0];
        std::vector<uint8_t> out(decoded);
        EXPECT_EQ(Archive_Lz_DecodeBounded(block.data(), block.size(), out.data(), out.size()), -1);
        EXPECT_EQ(Archive_Lz_Decode(block.data(), out.data()), -1);
    }
    std::vector<uint8_t> header = Block(3, 0xFF, {1, 2, 3});
    std::vector<uint8_t> out(3);
    EXPECT_EQ(Archive_Lz_DecodeBounded(header.data(), 8, out.data(), 3), -1) << "shorter than a header";
    EXPECT_EQ(Archive_Lz_DecodeBounded(header.data(), header.size() - 1, out.data(), 3), -1) << "packed size too large";
    EXPECT_EQ(Archive_Lz_DecodeBounded(header.data(), header.size(), out.data(), 2), -1) << "destination too small";
}

TEST(LzDecode, EncoderRoundTrips) {
    std::mt19937 rng(7);
    std::vector<uint8_t> random(100000);
    for (auto& b : random) b = uint8_t(rng());
    ExpectRoundTrip(random);
    ExpectRoundTrip({});
    ExpectRoundTrip({42});

    // Repetitive data with long runs, long matches and far distances, every byte value used.
    std::vector<uint8_t> mixed;
    for (int i = 0; i < 70000; ++i) mixed.push_back(uint8_t(i % 256));
    mixed.insert(mixed.end(), 20000, 0x33);
    for (int i = 0; i < 300; ++i) mixed.push_back(uint8_t(rng() % 4));
    mixed.insert(mixed.end(), mixed.begin() + 5, mixed.begin() + 70000);
    ExpectRoundTrip(mixed);

    std::string text;
    for (int i = 0; i < 2000; ++i) text += "The quick brown fox " + std::to_string(i * 7919 % 1000) + " jumps.\n";
    ExpectRoundTrip(std::vector<uint8_t>(text.begin(), text.end()));

    // The real tables.
    for (int code : {932, 936, 949, 950}) {
        const uint16_t* forward = Char_Table_Forward(code);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(forward);
        ExpectRoundTrip(std::vector<uint8_t>(bytes, bytes + 131072));
    }
}

TEST(TextBlob, SizesAndRoundTrip) {
    // 7 bytes: five size characters and one group of eight; 8 bytes: a group and a group of two.
    EXPECT_EQ(kvpack::TextBlobEncode(std::vector<uint8_t>(7, 1)).size(), 13u);
    EXPECT_EQ(kvpack::TextBlobEncode(std::vector<uint8_t>(8, 1)).size(), 15u);
    EXPECT_EQ(kvpack::TextBlobEncode(std::vector<uint8_t>()).size(), 5u);

    std::mt19937 rng(3);
    for (size_t size : {0u, 1u, 6u, 7u, 8u, 13u, 14u, 1000u, 65537u}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = uint8_t(rng());
        const std::string text = kvpack::TextBlobEncode(data);
        EXPECT_EQ(Archive_TextBlob_Unpack(text.c_str(), nullptr), int64_t(size));
        // In place, as the table builder does it.
        std::string buffer = text;
        ASSERT_EQ(Archive_TextBlob_Unpack(buffer.data(), buffer.data()), int64_t(size));
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + std::ptrdiff_t(size)), data) << size;
    }
}

TEST(TextBlob, RefusesCharactersOutsideTheCode) {
    std::string text = kvpack::TextBlobEncode(std::vector<uint8_t>(20, 9));
    std::vector<uint8_t> out(20);
    EXPECT_EQ(Archive_TextBlob_Unpack(text.substr(0, 12).c_str(), out.data()), -1) << "cut short";
    text[7] = '"';
    EXPECT_EQ(Archive_TextBlob_Unpack(text.c_str(), out.data()), -1);
    EXPECT_EQ(Archive_TextBlob_Unpack("ab\\cd", nullptr), -1);
}

// Randomly damaged blocks never read or write outside their buffers (checked by ASan): the decoder
// either refuses them or decodes exactly the decoded size.
// Matches at every short distance and of lengths around the decoder's chunk sizes (8 and 16
// bytes), and blocks that end a few bytes after a match or inside a literal run, where the
// chunked copies must give way to exact ones.
TEST(LzDecode, RoundTripsShortDistancesAndBlockEnds) {
    std::mt19937 rng(5);
    std::vector<uint8_t> data;
    for (size_t distance = 1; distance <= 40; ++distance) {
        for (size_t length : {4, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 100, 300}) {
            const size_t start = data.size();
            for (size_t i = 0; i < distance; ++i) data.push_back(uint8_t(rng() % 3 ? rng() : 0));
            for (size_t i = 0; i < length; ++i) data.push_back(data[start + i]);
        }
    }
    ExpectRoundTrip(data);
    for (size_t tail = 0; tail < 40; ++tail) {
        std::vector<uint8_t> cut(data.begin(), data.begin() + ptrdiff_t(1000 + tail * 37));
        for (size_t i = 0; i < tail; ++i) cut.push_back(uint8_t(rng()));
        ExpectRoundTrip(cut);
    }
}

TEST(LzDecode, DamagedBlocksStayInBounds) {
    std::mt19937 rng(21);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "abcabcab" + std::to_string(i % 17) + "xyzxyz";
    const std::vector<uint8_t> packed = kvpack::LzEncode(std::vector<uint8_t>(text.begin(), text.end()));
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> damaged = packed;
        const int changes = 1 + int(rng() % 4);
        for (int i = 0; i < changes; ++i) damaged[9 + rng() % (damaged.size() - 9)] = uint8_t(rng());
        if (round % 7 == 0) damaged.resize(9 + rng() % (damaged.size() - 9));  // cut short
        std::vector<uint8_t> out(text.size());
        const int64_t result = Archive_Lz_DecodeBounded(damaged.data(), damaged.size(), out.data(), out.size());
        EXPECT_TRUE(result == -1 || result == int64_t(text.size()));
    }
}
