/*
 * Checks the archive format's building blocks on small byte arrays, without archive files: key
 * derivation, the position-dependent XOR that scrambles data, name records and header parsing. The
 * header tests build on the key and scramble functions, since they scramble a plain header
 * themselves before asking for it back. The scramble test changes the process-wide SIMD level and
 * sets it back at its end.
 */
#include "Main/Archive/Archive.h"
#include "Main/Base/Simd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

// Gives the key as a vector of the full key size, so comparing two results compares each key byte.
std::vector<uint8_t> Key(const char* text) {
    std::vector<uint8_t> key(ARCHIVE_KEY_SIZE);
    Archive_Key_Derive(text, key.data());
    return key;
}

}  // namespace

TEST(ArchiveKey, DerivationCutsAtTwelveBytesAndTreatsEmptyAsNoKey) {
    EXPECT_EQ(Key(nullptr), Key(""));
    // The first text is exactly 12 bytes, so the longer one differs only past the cut. The next
    // pair differs in the twelfth byte, which must still count.
    EXPECT_EQ(Key("abcdefghijkl"), Key("abcdefghijklmnopqrst"));
    EXPECT_NE(Key("abcdefghijkl"), Key("abcdefghijkm"));
    EXPECT_NE(Key("a"), Key(nullptr));
    std::vector<uint8_t> alternative(ARCHIVE_KEY_SIZE);
    Archive_Key_GetAlternative(alternative.data());
    EXPECT_NE(alternative, Key(nullptr));
}

// The expected bytes come from a plain XOR with the 12-byte repeating key. Starting at position
// 17, the first byte uses key[5], because 17 % 12 = 5.
TEST(ArchiveScramble, UsesTheKeyByteOfEachPositionAndUndoesItself) {
    const std::vector<uint8_t> key = Key("throwaway");
    // Short, exactly one block of the fast path, three (a pair and one alone) and several blocks
    // with a ragged tail, at every instruction-set level.
    const int best = Simd_GetLevel();
    for (int level = SIMD_LEVEL_SCALAR; level <= best; ++level) {
        Simd_SetLevel(level);
        for (size_t size : {30, 96, 300, 1000}) {
            std::vector<uint8_t> bytes(size);
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
            std::vector<uint8_t> scrambled = bytes;
            Archive_Scramble_Apply(scrambled.data(), scrambled.size(), 17, key.data());
            for (size_t i = 0; i < bytes.size(); ++i)
                ASSERT_EQ(scrambled[i], bytes[i] ^ key[(17 + i) % 12]) << level << " " << size << " " << i;
            // XOR with the same key bytes cancels out, but only if the second call gets the same
            // start position as the first.
            Archive_Scramble_Apply(scrambled.data(), scrambled.size(), 17, key.data());
            EXPECT_EQ(scrambled, bytes);
            // Into other bytes at every offset from a vector's alignment: the same bytes.
            for (size_t shift = 0; shift < 32; ++shift) {
                // The 0xEE filler leaves at least one known byte behind the output for each shift
                // up to 31, which shows a write past the end.
                std::vector<uint8_t> to(size + 32 + 1, 0xEE);
                // The position grows with the shift, so alignment and key phase change together:
                // shift 7 starts at position 24, which is key[0].
                Archive_Scramble_Copy(to.data() + shift, bytes.data(), size, 17 + shift, key.data());
                for (size_t i = 0; i < size; ++i)
                    ASSERT_EQ(to[shift + i], bytes[i] ^ key[(17 + shift + i) % 12]) << level << " " << size << " " << shift;
                EXPECT_EQ(to[shift + size], 0xEE);
            }
        }
    }
    Simd_SetLevel(best);
}

// The expected counts follow length / 4 + 1: a name of 3 bytes takes one unit, while one of 4
// bytes already takes two.
TEST(ArchiveName, UnitsAndCheck) {
    EXPECT_EQ(Archive_Name_GetUnits(1), 1u);
    EXPECT_EQ(Archive_Name_GetUnits(3), 1u);
    EXPECT_EQ(Archive_Name_GetUnits(4), 2u);
    EXPECT_EQ(Archive_Name_GetUnits(5), 2u);
    EXPECT_EQ(Archive_Name_GetRecordSize(4), 4u + 16u);
    uint8_t name[8] = "abc";
    Archive_Name_Upper(name, 932);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "ABC");
    // The check is the sum of the upper-cased bytes: 65 + 66 + 67 = 198.
    EXPECT_EQ(Archive_Name_GetCheck(name, 3), 198);
}

// Changing the trail byte 0x61 to 0x41 would turn the character into a different one, so the
// upper-casing has to step over lead and trail byte together.
TEST(ArchiveName, UpperCasingLeavesShiftJisTrailBytes) {
    // 0x83 0x61 is one Shift-JIS character whose trail byte is 'a'.
    uint8_t name[] = {'a', 0x83, 0x61, 'b', 0, 0};
    Archive_Name_Upper(name, 932);
    const uint8_t expected[] = {'A', 0x83, 0x61, 'B', 0, 0};
    EXPECT_EQ(0, std::memcmp(name, expected, sizeof(name)));
    // With code page 1200 each character is two bytes, low byte first, and ends at a two-byte
    // zero.
    uint8_t wide[] = {'a', 0, 'b', 0, 0, 0};
    Archive_Name_Upper(wide, 1200);
    EXPECT_EQ(wide[0], 'A');
    EXPECT_EQ(wide[2], 'B');
}

// One buffer serves all versions, with only the version field changing. An unknown code page falls
// back to 932, and a header one byte shorter than its version's size is refused.
TEST(ArchiveHeader, ParsesEachVersionAndRefusesOthers) {
    std::vector<uint8_t> h(48, 0);
    h[0] = 'K';
    h[1] = 'V';
    h[4] = 0x10;   // index size
    h[8] = 0x18;   // data offset
    h[12] = 0x30;  // index offset (versions 1-5)
    h[24] = 0xA9;  // code page 0x3A9 = 937, unknown, or in v6 the entry table offset low byte
    h[25] = 0x03;
    ARCHIVE_HEADER header;
    for (int version = 1; version <= 6; ++version) {
        h[2] = uint8_t(version);
        ASSERT_EQ(Archive_Header_Parse(h.data(), Archive_Header_GetSize(version), &header), 0) << version;
        EXPECT_EQ(header.version, version);
        EXPECT_EQ(header.indexSize, 0x10u);
        EXPECT_EQ(header.codePage, 932);
        EXPECT_EQ(Archive_Header_Parse(h.data(), Archive_Header_GetSize(version) - 1, &header), -1);
    }
    h[2] = 4;
    h[24] = 0xE9;  // 65001 = 0xFDE9
    h[25] = 0xFD;
    ASSERT_EQ(Archive_Header_Parse(h.data(), 28, &header), 0);
    EXPECT_EQ(header.codePage, 65001);
    // 0x106 has a valid low byte of 6, so it is refused only if the version is read as a 16-bit
    // value.
    for (int version : {0, 7, 0x106}) {
        h[2] = uint8_t(version);
        h[3] = uint8_t(version >> 8);
        EXPECT_EQ(Archive_Header_Parse(h.data(), h.size(), &header), -1) << version;
    }
}

TEST(ArchiveHeader, UnscrambleTriesTheAlternativeKeyOnceAndRefusesWrongMagic) {
    std::vector<uint8_t> plain(24, 0);
    plain[0] = 'K';
    plain[1] = 'V';
    plain[2] = 1;
    const std::vector<uint8_t> derived = Key("mine");
    std::vector<uint8_t> alternative(ARCHIVE_KEY_SIZE);
    Archive_Key_GetAlternative(alternative.data());
    ARCHIVE_HEADER header;
    std::vector<uint8_t> used(ARCHIVE_KEY_SIZE);
    // The caller passes the derived key both times. The second header is scrambled with the
    // alternative key, and the used key must report which of the two opened it.
    for (const auto& key : {derived, alternative}) {
        std::vector<uint8_t> s = plain;
        Archive_Scramble_Apply(s.data(), s.size(), 0, key.data());
        ASSERT_EQ(Archive_Header_Unscramble(s.data(), s.size(), derived.data(), &header, used.data()), 0);
        EXPECT_EQ(used, key);
    }
    std::vector<uint8_t> other = plain;
    Archive_Scramble_Apply(other.data(), other.size(), 0, Key("other").data());
    EXPECT_EQ(Archive_Header_Unscramble(other.data(), other.size(), derived.data(), &header, used.data()), -1);
    // Here key and magic are right, and the unsupported version alone must cause the refusal.
    plain[2] = 7;
    Archive_Scramble_Apply(plain.data(), plain.size(), 0, derived.data());
    EXPECT_EQ(Archive_Header_Unscramble(plain.data(), plain.size(), derived.data(), &header, used.data()), -1);
}
