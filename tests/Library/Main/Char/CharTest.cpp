/*
 * Checks conversion between Shift-JIS, GBK, UHC, Big5, 1252 and the Unicode encodings, from the
 * lookup tables up to whole strings. A forward table turns a native value into a UTF-16 unit and
 * an inverse table turns it back; character reading, writing and mapping are tested on their own,
 * then string conversion by byte-exact cases. A null destination makes a conversion return its
 * size in bytes, terminator included, and callers here measure first and write second. Large runs
 * then check the cp932 round trip and agreement with iconv.
 */
#include "Main/Char/Char.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <random>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(uint8_t(x));
    return b;
}
// The bytes are laid out by shifts, so the test data does not depend on the byte order of the
// machine.
Bytes U16LE(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) {
        b.push_back(uint8_t(u));
        b.push_back(uint8_t(u >> 8));
    }
    return b;
}
Bytes U16BE(std::initializer_list<uint16_t> units) {
    Bytes b;
    for (uint16_t u : units) {
        b.push_back(uint8_t(u >> 8));
        b.push_back(uint8_t(u));
    }
    return b;
}
// Big order takes the shifts 24, 16, 8, 0 and little order 0, 8, 16, 24.
Bytes U32(std::initializer_list<uint32_t> units, bool big) {
    Bytes b;
    for (uint32_t u : units)
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(u >> (8 * (big ? 3 - i : i))));
    return b;
}

// Runs a conversion twice, first to measure and then to write, and requires both passes to report
// the same size. The result is trimmed to that size and so still ends with the terminator.
Bytes Convert(const Bytes& source, int from, int to, int* size) {
    Bytes padded = source;
    padded.insert(padded.end(), 8, 0xCC);  // nothing may be read past the terminator's unit
    const int measured = Char_String_Convert(padded.data(), from, nullptr, to);
    // The spare bytes also keep data() from being null when the measured size is 0, since a null
    // destination would turn the second call into another measurement.
    Bytes out(size_t(measured > 0 ? measured : 0) + 4, 0xEE);
    *size = Char_String_Convert(padded.data(), from, out.data(), to);
    EXPECT_EQ(measured, *size) << from << " -> " << to;
    out.resize(size_t(*size));
    return out;
}

}  // namespace

TEST(CharTables, SpotValuesAndInverseRule) {
    struct Spot {
        int code;
        uint16_t native, unicode;
    };
    // A double-byte value indexes the table as lead * 256 + trail, a single byte as itself. These
    // pairs are one-to-one in both directions, so each is checked through the forward and the
    // inverse table.
    const Spot spots[] = {
        {932, 0x82A0, 0x3042}, {932, 0xA1, 0xFF61}, {932, 0x955C, 0x8868}, {932, 0xDF, 0xFF9F},
        {932, 0x5C, 0x5C},     {932, 0x815F, 0xFF3C}, {936, 0xB0A1, 0x554A}, {949, 0xB0A1, 0xAC00},
        {950, 0xA440, 0x4E00},
    };
    for (const Spot& s : spots) {
        EXPECT_EQ(Char_Table_Forward(s.code)[s.native], s.unicode) << s.code << " " << std::hex << s.native;
        EXPECT_EQ(Char_Table_Inverse(s.code)[s.unicode], s.native) << s.code;
    }
    // UTF-16 needs no table, so the lookup gives null and callers must not index it blindly.
    EXPECT_EQ(Char_Table_Forward(1200), nullptr);
    for (int code : {932, 936, 949, 950}) {
        const uint16_t* forward = Char_Table_Forward(code);
        const uint16_t* inverse = Char_Table_Inverse(code);
        // Ascending overwrite: the highest native value of each code point is kept; entry 0 holds
        // the highest undefined native value.
        std::vector<int> highest(65536, -1);
        // Undefined native values map to 0, so they all land in highest[0]. For 936, where 0xFFFF
        // is undefined, that entry ends as 0xFFFF.
        for (int i = 0; i < 65536; ++i) highest[forward[i]] = i;
        for (int u = 0; u < 65536; ++u)
            ASSERT_EQ(inverse[u], highest[u] < 0 ? 0 : highest[u]) << code << " U+" << std::hex << u;
        EXPECT_EQ(forward[inverse[0]], 0);
    }
}

TEST(CharConvert, Cases) {
    struct Case {
        const char* what;
        Bytes source;
        int from, to;
        Bytes expected;  // terminator included
    };
    // A character without a counterpart has two outcomes. U+0E01 becomes a 0 byte in 932 and 950,
    // while a surrogate pair going to 932 or U+20AC going to 1252 disappears. Malformed input ends
    // the text: a lone UTF-8 continuation byte stops the reading, and a lead byte cut off by the
    // terminator is dropped. An overlong form is still decoded: C0 AF gives 0 * 64 + 0x2F, a
    // slash.
    const Case cases[] = {
        {"sjis hiragana a", B({0x82, 0xA0, 0}), 932, 1200, U16LE({0x3042, 0})},
        {"sjis trail 5C", B({0x95, 0x5C, 0x41, 0}), 932, 1200, U16LE({0x8868, 0x41, 0})},
        {"sjis half-width kana to utf8", B({0xB1, 0}), 932, 65001, B({0xEF, 0xBD, 0xB1, 0})},
        {"pair to utf8", U16LE({0xD83D, 0xDE00, 0}), 1200, 65001, B({0xF0, 0x9F, 0x98, 0x80, 0})},
        {"pair to sjis is dropped", U16LE({0xD83D, 0xDE00, 0}), 1200, 932, B({0})},
        {"pair to utf16be", U16LE({0xD83D, 0xDE00, 0}), 1200, 1201, U16BE({0xD83D, 0xDE00, 0})},
        {"utf8 4 bytes to utf16", B({0xF0, 0x9F, 0x98, 0x80, 0}), 65001, 1200, U16LE({0xD83D, 0xDE00, 0})},
        {"utf16be pair to utf32le", U16BE({0xD83D, 0xDE00, 0}), 1201, 32766, U32({0x1F600, 0}, false)},
        {"unrepresentable in sjis is a 0 byte", U16LE({0x41, 0x0E01, 0x42, 0}), 1200, 932, B({0x41, 0, 0x42, 0})},
        {"utf16 to sjis double byte", U16LE({0x8868, 0}), 1200, 932, B({0x95, 0x5C, 0})},
        {"1252 0x80 is U+0080", B({0x80, 0}), 1252, 1200, U16LE({0x80, 0})},
        {"U+00E9 to 1252", U16LE({0xE9, 0}), 1200, 1252, B({0xE9, 0})},
        {"U+20AC to 1252 is dropped", U16LE({0x41, 0x20AC, 0x42, 0}), 1200, 1252, B({0x41, 0x42, 0})},
        {"lone continuation ends utf8", B({0x41, 0x80, 0x42, 0}), 65001, 1200, U16LE({0x41, 0})},
        {"lone continuation, general path", B({0x41, 0x80, 0x42, 0}), 65001, 936, B({0x41, 0})},
        {"overlong utf8 accepted", B({0xC0, 0xAF, 0}), 65001, 1200, U16LE({0x2F, 0})},
        {"utf32 above utf16 range dropped", U32({0x41, 0x110000, 0x42, 0}, false), 32766, 1200, U16LE({0x41, 0x42, 0})},
        {"utf32 big to utf8 six bytes", U32({0x7FFFFFFF, 0}, true), 32767, 65001, B({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0})},
        {"utf32 0x80000000 to utf8 dropped", U32({0x80000000u, 0x41, 0}, false), 32766, 65001, B({0x41, 0})},
        {"gbk to utf16 (general)", B({0xB0, 0xA1, 0x41, 0}), 936, 1200, U16LE({0x554A, 0x41, 0})},
        {"gbk to gbk copies", B({0xB0, 0xA1, 0x41, 0}), 936, 936, B({0xB0, 0xA1, 0x41, 0})},
        {"utf16 to uhc (general)", U16LE({0xAC00, 0}), 1200, 949, B({0xB0, 0xA1, 0})},
        {"general path zero unit", U16LE({0x41, 0x0E01, 0x42, 0}), 1200, 950, B({0x41, 0, 0x42, 0})},
        {"sjis to big5 via unicode", B({0x88, 0xEA, 0}), 932, 950, B({0xA4, 0x40, 0})},
        {"unsupported source reads as empty", B({0x41, 0}), 1200 + 7, 1200, U16LE({0})},
        {"unsupported destination writes nothing", U16LE({0x41, 0}), 1200, 12345, B({})},
        {"cut sjis lead before terminator", B({0x41, 0x82, 0}), 932, 1200, U16LE({0x41, 0})},
        {"cut high surrogate", U16LE({0x41, 0xD83D, 0}), 1200, 65001, B({0x41, 0})},
        {"cut utf8 lead", B({0x41, 0xE3, 0x81, 0}), 65001, 1200, U16LE({0x41, 0})},
        {"cut utf8 lead, general path", B({0x41, 0xE3, 0}), 65001, 949, B({0x41, 0})},
    };
    for (const Case& c : cases) {
        int size = 0;
        // Comparing by size and not by string length matters, as some expected results hold a 0
        // byte before the end.
        const Bytes out = Convert(c.source, c.from, c.to, &size);
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(CharConvert, SizeCountsEverythingAfterAnUnrepresentableCharacter) {
    const Bytes text = U16LE({0x41, 0x0E01, 0x42, 0x43, 0});
    // U+0E01 turns into one 0 byte, so the output is 41 00 42 43 00. The size is 5 and not the 2
    // that a scan for the first zero would give.
    EXPECT_EQ(Char_String_Convert(text.data(), 1200, nullptr, 932), 5);
    EXPECT_EQ(Char_String_Convert(text.data(), 1200, nullptr, 949), 5);
}

TEST(CharConvert, BoundedWritesNoMoreThanItsRoom) {
    const Bytes text = B({0x82, 0xA0, 0x82, 0xA2, 0x41, 0});
    // The full output is 8 bytes in all three codes: 2 + 2 + 2 + 2 in UTF-16 and 3 + 3 + 1 + 1 in
    // UTF-8. The size needed is returned for each room, so a caller sees a cut by comparing the
    // two.
    for (size_t room = 0; room <= 8; ++room) {
        Bytes out(room);  // exact size: ASan checks the bound
        EXPECT_EQ(Char_String_ConvertBounded(text.data(), 932, out.data(), room, 1200), 8);
        EXPECT_EQ(Char_String_ConvertBounded(text.data(), 932, out.data(), room, 65001), 8);
        EXPECT_EQ(Char_String_ConvertBounded(text.data(), 932, out.data(), room, 1201), 8);
    }
}

TEST(CharCode, PerCharacterOperations) {
    uint8_t out[8];
    // Code points above 0x10FFFF have no surrogate pair, so the length is 0.
    EXPECT_EQ(Char_Code_WriteChar(0x110000, 1200, out), 0);
    EXPECT_EQ(Char_Code_WriteChar(0x7FFFFFFF, 65001, out), 6);
    EXPECT_EQ(Bytes(out, out + 6), B({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}));
    // UTF-8 here reaches 31 bits in six bytes; a value with bit 31 set has no form and gives 0.
    EXPECT_EQ(Char_Code_WriteChar(0x80000000u, 65001, nullptr), 0);
    // The offset above 0x10000 is 0 here, which leaves the bare surrogate bases D800 and DC00.
    EXPECT_EQ(Char_Code_WriteChar(0x10000, 1201, out), 4);
    EXPECT_EQ(Bytes(out, out + 4), B({0xD8, 0x00, 0xDC, 0x00}));
    // Writing does no mapping: the value is already native and is split into lead and trail byte.
    EXPECT_EQ(Char_Code_WriteChar(0x82A0, 932, out), 2);
    EXPECT_EQ(Bytes(out, out + 2), B({0x82, 0xA0}));
    EXPECT_EQ(Char_Code_WriteChar(0x41, 7, out), 0);

    int n = 0;
    const Bytes c0 = B({0xC0, 0x80, 0});
    // A value of 0 is ambiguous, and the length tells the cases apart: this overlong zero has
    // length 2, the stray continuation byte below has -1.
    EXPECT_EQ(Char_Code_ReadChar(c0.data(), 65001, &n), 0u);
    EXPECT_EQ(n, 2);
    const Bytes cont = B({0x80, 0});
    EXPECT_EQ(Char_Code_ReadChar(cont.data(), 65001, &n), 0u);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(Char_Code_GetCharLength(cont.data(), 65001), -1);
    const Bytes zero16 = U16LE({0});
    EXPECT_EQ(Char_Code_ReadChar(zero16.data(), 1200, &n), 0u);
    EXPECT_EQ(n, 2);
    const Bytes pair = U16BE({0xDBFF, 0xDFFF, 0});
    // Both halves carry ten set bits: 0x10000 + 0x3FF * 0x400 + 0x3FF = 0x10FFFF.
    EXPECT_EQ(Char_Code_ReadChar(pair.data(), 1201, &n), 0x10FFFFu);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Char_Code_GetUnitWidth(32767), 4);
    EXPECT_EQ(Char_Code_UnitWidth(4), -1);
    // 4 is taken as a code here and is not a known one, so the value is 0 and the length -1.
    EXPECT_EQ(Char_Code_ReadChar(pair.data(), 4, &n), 0u);
    EXPECT_EQ(n, -1);

    // Mapping.
    EXPECT_EQ(Char_Code_MapChar(0x82A0, 932, 1200), 0x3042u);
    // For UTF-8 the character value is the code point, not its packed bytes.
    EXPECT_EQ(Char_Code_MapChar(0x3042, 65001, 932), 0x82A0u);
    // The inverse table ends at 0xFFFF, so a higher code point has no entry and maps to 0.
    EXPECT_EQ(Char_Code_MapChar(0x10000, 1200, 932), 0u);
    EXPECT_EQ(Char_Code_MapChar(0x1F600, 1200, 32767), 0x1F600u);
    EXPECT_EQ(Char_Code_MapChar(0x20AC, 1200, 1252), 0u);
    // Between 1252 and a double-byte code these values pass unchanged, even 0x1234, which no
    // single byte can hold.
    EXPECT_EQ(Char_Code_MapChar(0x99, 936, 1252), 0x99u);
    EXPECT_EQ(Char_Code_MapChar(0x1234, 1252, 949), 0x1234u);
    EXPECT_EQ(Char_Code_MapChar(0x41, 7, 1200), 0u);
    // An undefined source value maps to the destination inverse table's entry 0.
    EXPECT_EQ(Char_Table_Forward(936)[0xFFFF], 0);
    // The result is not 0, so a test for 0 does not catch an undefined source value on this path.
    EXPECT_EQ(Char_Code_MapChar(0xFFFF, 936, 932), Char_Table_Inverse(932)[0]);
    EXPECT_NE(Char_Table_Inverse(932)[0], 0);
}

TEST(CharString, Walking) {
    const Bytes sjis = B({0x82, 0xA0, 0x41, 0x95, 0x5C, 0});
    EXPECT_EQ(Char_String_CountChars(sjis.data(), 932), 3);
    EXPECT_EQ(Char_String_SkipChars(sjis.data(), 932, 0), sjis.data());
    EXPECT_EQ(Char_String_SkipChars(sjis.data(), 932, 2), sjis.data() + 3);
    // Skipping exactly as many characters as the text has lands on the terminator, offset 2 + 1 +
    // 2 = 5; one more gives null.
    EXPECT_EQ(Char_String_SkipChars(sjis.data(), 932, 3), sjis.data() + 5);
    EXPECT_EQ(Char_String_SkipChars(sjis.data(), 932, 4), nullptr);
    uint32_t points[4];
    // The size is in bytes and includes the terminator: three characters and a zero, four bytes
    // each.
    EXPECT_EQ(Char_String_DecodeToCodePoints(sjis.data(), 932, nullptr), 16);
    EXPECT_EQ(Char_String_DecodeToCodePoints(sjis.data(), 932, points), 16);
    // Despite the function's name the elements are native values: 0x82A0 is the Shift-JIS value,
    // not U+3042.
    EXPECT_EQ(points[0], 0x82A0u);
    EXPECT_EQ(points[2], 0x955Cu);
    EXPECT_EQ(points[3], 0u);
    const Bytes utf32 = U32({0x1F600, 0x41, 0}, false);
    EXPECT_EQ(Char_String_CountChars(utf32.data(), 32766), 2);
}

// Every defined cp932 character survives the trip through UTF-16, except duplicates, where the
// highest native value is the one that comes back.
TEST(CharConvert, Cp932RoundTrip) {
    const uint16_t* forward = Char_Table_Forward(932);
    const uint16_t* inverse = Char_Table_Inverse(932);
    // Starts at 1 because a 0 byte would end the text.
    for (int v = 1; v < 65536; ++v) {
        if (forward[v] == 0) continue;
        // Bytes 81 to 9F and E0 upward open a double-byte character; any other high byte would be
        // read as a character by itself.
        const bool lead = (v >> 8) >= 0x81 && ((v >> 8) <= 0x9F || (v >> 8) >= 0xE0);
        if (v >= 256 && !lead) continue;  // not reachable by decoding
        Bytes text;
        if (v >= 256) text.push_back(uint8_t(v >> 8));
        text.push_back(uint8_t(v));
        text.push_back(0);
        // Eight bytes are ample: one character and its terminator take 4 in UTF-16 and at most 3
        // in Shift-JIS.
        Bytes wide(8), back(8);
        Char_String_Convert(text.data(), 932, wide.data(), 1200);
        Char_String_Convert(wide.data(), 1200, back.data(), 932);
        // The inverse table decides what comes back, so of two native values for one code point
        // the lower one returns as the higher.
        const uint32_t expected = inverse[forward[v]];
        const Bytes want = expected >= 256 ? B({int(expected >> 8), int(expected & 0xFF), 0}) : B({int(expected), 0});
        ASSERT_EQ(Bytes(back.begin(), back.begin() + std::ptrdiff_t(want.size())), want) << std::hex << v;
    }
}

// UTF-8 <-> UTF-16 agrees with glibc iconv on a large random valid text.
TEST(CharConvert, Utf8AgreesWithIconv) {
    std::mt19937 rng(11);
    std::u32string points;
    for (int i = 0; i < 300000; ++i) {
        uint32_t c;
        // One branch for each UTF-8 length from one to four bytes. None can give 0, which would
        // end the text early.
        switch (rng() % 4) {
            case 0: c = 1 + rng() % 0x7F; break;
            case 1: c = 0x80 + rng() % (0x800 - 0x80); break;
            case 2: c = 0x800 + rng() % (0x10000 - 0x800); break;
            default: c = 0x10000 + rng() % (0x110000 - 0x10000); break;
        }
        // Surrogates are not characters by themselves and iconv would reject them, so they are
        // replaced.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0x3042;
        points.push_back(c);
    }
    std::string utf8;
    for (char32_t c : points) {
        uint8_t b[6];
        const int n = Char_Code_WriteChar(c, 65001, b);
        utf8.append(reinterpret_cast<char*>(b), size_t(n));
    }
    auto viaIconv = [](const char* to, const char* from, const std::string& in) {
        iconv_t cd = iconv_open(to, from);
        // Four times the input is enough: UTF-16 at most doubles UTF-8, and UTF-8 takes at most 3
        // bytes for 2 of UTF-16.
        std::string out(in.size() * 4 + 16, '\0');
        char* inp = const_cast<char*>(in.data());
        char* outp = out.data();
        size_t inLeft = in.size(), outLeft = out.size();
        // iconv moves the pointers and lowers the remaining counts as it goes, and outLeft then
        // gives the length to trim to.
        EXPECT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), size_t(-1));
        iconv_close(cd);
        out.resize(out.size() - outLeft);
        return out;
    };
    // Naming the byte order keeps iconv from putting a byte order mark in front.
    const std::string expected16 = viaIconv("UTF-16LE", "UTF-8", utf8);
    std::string ours16(size_t(Char_String_Convert(utf8.c_str(), 65001, nullptr, 1200)), '\0');
    Char_String_Convert(utf8.c_str(), 65001, ours16.data(), 1200);
    // The extra 2 bytes are our terminator; iconv was given the text without one.
    ASSERT_EQ(ours16.size(), expected16.size() + 2);
    EXPECT_TRUE(ours16.compare(0, expected16.size(), expected16) == 0);

    // The terminator kept in ours16 is what ends this reverse conversion, as no length is passed.
    std::string back(size_t(Char_String_Convert(ours16.data(), 1200, nullptr, 65001)), '\0');
    Char_String_Convert(ours16.data(), 1200, back.data(), 65001);
    EXPECT_EQ(back.size(), utf8.size() + 1);
    // The comparison fails on a length difference too, so iconv's reverse result must be exactly
    // as long as the original UTF-8.
    EXPECT_TRUE(back.compare(0, utf8.size(), viaIconv("UTF-8", "UTF-16LE", expected16)) == 0);
}
