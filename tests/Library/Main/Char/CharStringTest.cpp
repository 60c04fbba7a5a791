/*
 * Checks length, comparison, copying, searching, upper-casing and integer output on strings whose
 * code is given by number. Most of these work unit by unit, a unit being one, two or four bytes by
 * code, while bounded copy, character search and upper-casing respect whole characters. Filler
 * characters in the destinations show exactly how far a copy writes.
 */
#include "Main/Char/Char.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace Kovra;

TEST(CharString, LengthCopyAppendCompare) {
    EXPECT_EQ(Char_String_Length(1200, u""), 0);
    // Length counts units and not characters, so a surrogate pair is 2.
    EXPECT_EQ(Char_String_Length(1200, u"\xD83D\xDE00"), 2);
    EXPECT_EQ(Char_String_Length(32766, U"ab"), 2);
    // An unknown code gives length 0 whatever the text holds.
    EXPECT_EQ(Char_String_Length(99, "ab"), 0);

    EXPECT_EQ(Char_String_Compare(932, "ab", "abc"), -1);
    EXPECT_EQ(Char_String_Compare(932, "abc", "ab"), 1);
    EXPECT_EQ(Char_String_Compare(1200, u"ab", u"ab"), 0);
    // Bytes compare as unsigned; as signed chars 0x80 would be -128 and sort first.
    EXPECT_EQ(Char_String_Compare(932, "\x80", "\x7F"), 1);
    // Whole units are compared. On a little-endian machine a bytewise compare would see 00 against
    // FF first and give -1.
    EXPECT_EQ(Char_String_Compare(1200, u"\xFF00", u"\x00FF"), 1);
    const char be1[] = {0x01, 0x00, 0, 0}, be2[] = {0x00, 0x02, 0, 0};  // 0x0100 > 0x0002
    // Read in the wrong byte order these would be 0x0001 and 0x0200, and the result would flip to
    // -1.
    EXPECT_EQ(Char_String_Compare(1201, be1, be2), 1);
    EXPECT_EQ(Char_String_CompareAscii(1200, u"Log", "Log"), 0);
    EXPECT_EQ(Char_String_CompareAscii(1200, u"Lo", "Log"), -1);
    // The narrow byte is widened without its sign: 0xE9 stays 0x00E9 and does not become 0xFFE9.
    EXPECT_EQ(Char_String_CompareAscii(1200, u"\x00E9", "\xE9"), 0);

    char16_t buffer[16];
    Char_String_Copy(1200, buffer, u"ab");
    Char_String_Append(1200, buffer, u"cd");
    EXPECT_EQ(std::u16string(buffer), u"abcd");

    char16_t n5[6];
    std::fill(std::begin(n5), std::end(n5), u'#');
    // A short source is padded with zeros up to the count of 5, and the sixth unit keeps its
    // filler.
    Char_String_CopyN(1200, n5, u"ab", 5);
    EXPECT_EQ(std::u16string(n5, 6), std::u16string(u"ab\0\0\0#", 6));
    char n2[4] = {'#', '#', '#', '#'};
    // A source that fills the count gets no terminator, so the result is not a string by itself.
    Char_String_CopyN(932, n2, "abc", 2);
    EXPECT_EQ(std::string(n2, 4), "ab##");
    Char_String_CopyN(932, n2, "zz", 0);
    EXPECT_EQ(n2[0], 'a');
}

// Whole characters while they and the terminator fit; always terminated.
TEST(CharString, CopyBoundedCutsAtCharacters) {
    struct Case {
        const char16_t* source;
        size_t room;
        std::u16string expected;  // the destination's first room units
    } cases[] = {
        {u"abc", 4, std::u16string(u"abc\0", 4)},
        {u"abc", 3, std::u16string(u"ab\0", 3)},
        {u"a\xD83D\xDE00", 3, std::u16string(u"a\0#", 3)},  // the pair does not fit: not split
        {u"a\xD83D\xDE00", 4, std::u16string(u"a\xD83D\xDE00\0", 4)},
        {u"a\xD83D", 3, std::u16string(u"a\xD83D\0", 3)},   // a lone lead unit ends at the terminator
        {u"abc", 1, std::u16string(u"\0", 1)},
    };
    for (const Case& c : cases) {
        char16_t out[8];
        // The filler shows both a write past the room and any padding after the terminator.
        std::fill(std::begin(out), std::end(out), u'#');
        const int copied = Char_String_CopyBounded(1200, out, c.room, c.source);
        EXPECT_EQ(std::u16string(out, c.room), c.expected) << c.room;
        EXPECT_EQ(out[c.room], u'#');
        // The count returned leaves out the terminator.
        EXPECT_EQ(copied, int(std::u16string(out).size()));
    }
    char16_t untouched[1] = {u'#'};
    // With no room not even the terminator is written, so the result is not a string.
    EXPECT_EQ(Char_String_CopyBounded(1200, untouched, 0, u"a"), 0);
    EXPECT_EQ(untouched[0], u'#');
    // A double-byte character of 932 is never cut between its bytes.
    char sjis[3];
    // The whole text needs 4 bytes with its terminator, so in 3 the copy stops after the a and
    // leaves a byte unused.
    EXPECT_EQ(Char_String_CopyBounded(932, sjis, 3, "a\x82\xA0"), 1);
    EXPECT_EQ(std::string(sjis), "a");
}

TEST(CharString, FindUpperFromInt) {
    const char16_t* abc = u"abc";
    // An empty pattern matches at the start.
    EXPECT_EQ(Char_String_FindString(1200, abc, u""), abc);
    EXPECT_EQ(Char_String_FindString(1200, u"", u"a"), nullptr);
    EXPECT_EQ(Char_String_FindString(1200, abc, u"bc"), abc + 1);
    EXPECT_EQ(Char_String_FindString(1200, abc, u"cd"), nullptr);
    // Unit by unit: "\x5C" is found inside the double-byte character 95 5C.
    const char* sjis = "\x95\x5C\x82\xA0";
    EXPECT_EQ(Char_String_FindString(932, sjis, "\x5C"), sjis + 1);
    // By character: 82A0 is found as a character, the trail byte 5C is not.
    EXPECT_EQ(Char_String_FindChar(932, sjis, 0x82A0), sjis + 2);
    EXPECT_EQ(Char_String_FindChar(932, sjis, 0x5C), nullptr);
    const char* utf8 = "\xE3\x81\x84\xE3\x81\x82";
    EXPECT_EQ(Char_String_FindChar(65001, utf8, 0x3042), utf8 + 3);

    char16_t mixed[] = u"ab\u3042Z-z\u3093";
    EXPECT_EQ(Char_String_UpperAscii(1200, mixed), mixed);
    EXPECT_EQ(std::u16string(mixed), u"AB\u3042Z-Z\u3093");
    char narrow[] = "\x82\x61x";  // the trail byte 0x61 is not a letter
    Char_String_UpperAscii(932, narrow);
    EXPECT_EQ(std::string(narrow), "\x82\x61X");

    struct Case {
        int value, radix;
        const char* text;
    };
    // A negative value gets a minus sign in radix 16 too, not its two's complement digits. INT_MIN
    // has no positive int counterpart, so plain negation would overflow. A radix of 1 gives an
    // empty string.
    const Case cases[] = {{-255, 16, "-ff"}, {0, 10, "0"}, {INT_MIN, 10, "-2147483648"}, {INT_MAX, 36, "zik0zj"},
                          {5, 2, "101"}, {7, 1, ""}};
    for (const Case& c : cases) {
        // The longest result is 32 binary digits, a sign and a terminator, 34 units in all.
        char text[40];
        char16_t wide[40];
        EXPECT_STREQ(static_cast<char*>(Char_String_FromInt(932, c.value, text, c.radix)), c.text);
        Char_String_FromInt(1200, c.value, wide, c.radix);
        EXPECT_EQ(std::u16string(wide), std::u16string(c.text, c.text + std::strlen(c.text)));
    }
}
