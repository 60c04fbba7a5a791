/*
 * Formats values through a narrow Shift-JIS call and a wide UTF-16 call and holds both to one
 * expected text, which in places follows the Microsoft runtime and not glibc, as with three-digit
 * exponents. N and W wrap the va_list entry point with a fixed buffer and also require it to
 * return 0. Tests that need another code, a tiny destination or a larger one call
 * Char_Format_Print directly. The last test compares integer output with snprintf over random
 * values.
 */
#include "Main/Char/Char.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

// A narrow call with Shift-JIS output, and a wide call with UTF-16 output.
std::string N(const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    // Narrow arguments are read as 932 and wide ones as 1200, whatever the code of the format and
    // the output.
    EXPECT_EQ(Char_Format_PrintV(932, 0, 932, 1200, buffer, sizeof buffer, format, args), 0);
    va_end(args);
    return buffer;
}
std::u16string W(const char16_t* format, ...) {
    char16_t buffer[4096];
    va_list args;
    va_start(args, format);
    // The room is counted in units, so 4096 is passed here; sizeof would give 8192 and let the
    // call write past the end.
    EXPECT_EQ(Char_Format_PrintV(1200, 1, 932, 1200, buffer, 4096, format, args), 0);
    va_end(args);
    return buffer;
}
// Each char becomes one unit, which is right for ASCII but not for double-byte text.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

struct Case {
    const char* expected;
    std::string narrow;
    std::u16string wide;
};
// The empty u"" literal makes the whole joined format wide. The arguments are evaluated twice,
// once per call, so they must have no side effects. The ## drops the comma for a row without
// arguments, such as "%k".
#define CASE(expected, format, ...) Case{expected, N(format, ##__VA_ARGS__), W(u"" format, ##__VA_ARGS__)}

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(CharFormat, Conversions) {
    const Case cases[] = {
        CASE("  3.1", "%5.1f", 3.14159),
        CASE("42    |", "%-6d|", 42),
        CASE("+0042", "%+05d", 42),
        CASE("0x0", "%#x", 0),
        CASE("0", "%.0d", 0),
        CASE("007", "%.3d", 7),
        CASE("2", "%.0f", 2.5),
        CASE("3", "%.0f", 3.5),
        CASE("10.00", "%.2f", 9.996),
        CASE("0.12", "%.2f", 0.125),
        CASE("1.500000e+003", "%e", 1500.0),
        CASE("1.500000E-003", "%E", 0.0015),
        CASE("0.0001", "%g", 0.0001),
        CASE("1e-005", "%g", 0.00001),
        CASE("100000", "%g", 100000.0),
        CASE("1e+006", "%g", 1000000.0),
        CASE("1.23457e+008", "%g", 123456789.0),
        CASE("0", "%g", 0.0),
        CASE("1.00000", "%#g", 1.0),
        CASE("0.5", "%g", 0.5),
        CASE("3.14159", "%g", 3.14159265),
        CASE("1.5E+010", "%G", 1.5e10),
        CASE("0.000000", "%f", -0.0),
        CASE("-1.250000", "%f", -1.25),
        CASE("1.#INF00", "%f", kInf),
        CASE("-1.#INF00", "%f", -kInf),
        CASE("1.#QNAN0", "%f", kNan),
        CASE("1.#J", "%.2f", kInf),
        CASE("1.#IO", "%.3f", kInf),
        CASE("1.#INF00e+000", "%e", kInf),
        CASE("1.#INF", "%g", kInf),
        CASE("1.#QNAN", "%g", kNan),
        CASE("  1.#INF00", "%10f", kInf),
        CASE("0x1.800000p+0", "%a", 1.5),
        CASE("0x1.000000P+10", "%A", 1024.0),
        CASE("0x0.000000p+0", "%a", 0.0),
        CASE("1234567.000000", "%f", 1234567.0),
        CASE("-0012.50", "%08.2f", -12.5),
        CASE("+3.0", "%+.1f", 3.0),
        CASE(" 3", "% .0f", 3.0),
        CASE("3.", "%#.0f", 3.0),
        CASE("-1", "%hd", 65535),
        CASE("1", "%hu", 65537),
        CASE("-1", "%d", -1),
        CASE("4294967295", "%u", -1),
        CASE("-1", "%ld", 0xFFFFFFFFLL),  // "l" is 32 bits: the low half of the slot
        CASE("-9223372036854775808", "%lld", std::numeric_limits<long long>::min()),
        CASE("18446744073709551615", "%I64u", ~0ull),
        CASE("4294967296", "%llu", 4294967296ull),  // digits of values beyond 32 bits, in every radix
        CASE("123456789abcdef0", "%llx", 0x123456789abcdef0ull),
        CASE("1777777777777777777777", "%llo", ~0ull),
        CASE("-5", "%I32d", -5),
        CASE("Ld", "%Ld", 5),
        CASE("7", "%n%d", 7),
        CASE("k", "%k"),
        CASE("", "%Z"),
        CASE("ab", "a%Zb"),
        CASE("", "%"),
        CASE("x", "x%"),
        CASE("%", "%%"),
        CASE("-d", "%5-d", 1),  // a flag after the width: "%5" is dropped, the rest is text
        CASE("017", "%#o", 15),
        CASE("FF", "%X", 255),
        CASE("0XFF", "%#X", 255),
        CASE("   ff", "%*x", 5, 255),
        CASE("ff", "%*x", -5, 255),  // a negative width is no width and no "-"
        CASE("00042", "%.*d", 5, 42),
        CASE("   42", "%05.0d", 42),  // "0" is ignored with a precision
        CASE("x    ", "%-5c", 'x'),
        CASE("0000x", "%05c", 'x'),
        CASE(" 42", "% d", 42),
        CASE("+42", "%+ d", 42),
        CASE("1.0e+100", "%.1e", 1e100),
        CASE("1.000000e-300", "%e", 1e-300),
        CASE("0000000A", "%p", reinterpret_cast<void*>(10)),
        CASE("0X0000000A", "%#p", reinterpret_cast<void*>(10)),
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.narrow, c.expected);
        EXPECT_EQ(c.wide, Widen(c.expected)) << c.expected;
    }
}

TEST(CharFormat, StringsAndCharactersAcrossCodes) {
    const char sjis[] = "\x82\xA0\x82\xA2";  // hiragana a, i
    const char16_t wide[] = u"\u3042\u3044";
    // Narrow call: %s is narrow, %S wide. Wide call: the other way round.
    EXPECT_EQ(N("[%s|%S]", sjis, wide), std::string("[") + sjis + "|" + sjis + "]");
    EXPECT_EQ(W(u"[%s|%S]", wide, sjis), u"[\u3042\u3044|\u3042\u3044]");
    EXPECT_EQ(W(u"%.3S", "abcdef"), u"abc");
    // The precision applies to the converted text: one UTF-16 unit holds the character that took
    // two bytes in sjis.
    EXPECT_EQ(W(u"%.1S", sjis), u"\u3042");
    // With no conversion the same precision of 1 leaves a bare lead byte, so this cut ignores
    // character boundaries.
    EXPECT_EQ(N("%.1s", sjis), "\x82") << "the precision counts units";
    // A null string prints as empty, and the width of 5 adds no padding to it.
    EXPECT_EQ(N("[%s][%5s]", nullptr, nullptr), "[][]");
    EXPECT_EQ(N("[%5s][%-5s][%05s]", "ab", "ab", "ab"), "[   ab][ab   ][000ab]");
    EXPECT_EQ(W(u"%c%C", u'\u3042', 0x41), u"\u3042A");
    // In a narrow call %C takes a wide character, so 0x3042 comes out as two Shift-JIS bytes.
    EXPECT_EQ(N("%C", 0x3042), "\x82\xA0");
    // Output in another code: UTF-8 format, wide and Shift-JIS arguments.
    char utf8[64];
    Char_Format_Print(65001, 0, 932, 1200, utf8, sizeof utf8, "%s/%S/%d", sjis, wide, 12);
    EXPECT_EQ(std::string(utf8), "\xE3\x81\x82\xE3\x81\x84/\xE3\x81\x82\xE3\x81\x84/12");
    char32_t utf32[16];
    // The room is 16 four-byte units, not the 64 bytes of the array.
    Char_Format_Print(32766, 1, 932, 1200, utf32, 16, U"%s%d", wide, 5);
    EXPECT_EQ(std::u32string(utf32), U"\u3042\u30445");
    // A long converted argument goes through an allocated buffer.
    std::u16string longWide(3000, u'\u3042');
    // The result takes 6002 bytes and a terminator, more than the buffer in N holds, hence the
    // direct call.
    std::vector<char> out(8000);
    Char_Format_Print(932, 0, 932, 1200, out.data(), out.size(), "<%S>", longWide.c_str());
    std::string expected = "<";
    for (int i = 0; i < 3000; ++i) expected += "\x82\xA0";
    EXPECT_EQ(std::string(out.data()), expected + ">");
}

TEST(CharFormat, LongFormatAndTruncation) {
    const std::string longFormat = std::string(1000, 'q') + "%d" + std::string(1000, 'r') + "%s";
    EXPECT_EQ(N(longFormat.c_str(), 42, "end"), std::string(1000, 'q') + "42" + std::string(1000, 'r') + "end");

    // The output is cut at the destination's size, always terminated, on character boundaries.
    for (size_t units = 1; units <= 12; ++units) {
        std::vector<char> small(units);  // exact size: ASan checks the bound
        // The width of 99999 is far beyond the room, so the padding too must stop at the bound.
        // Rooms 1 and 2 give an empty string, room 3 the double-byte character alone, and room 4
        // adds the x.
        Char_Format_Print(932, 0, 932, 1200, small.data(), units, "%s%99999d%s", "\x82\xA0xyz", 5, "tail");
        const std::string got(small.data());
        EXPECT_LE(got.size(), units - 1);
        // At most 11 bytes come out, so comparing with a prefix of the full text is enough.
        EXPECT_EQ(got, std::string("\x82\xA0xyz" + std::string(99994, ' ')).substr(0, got.size()));
        EXPECT_NE(got.size(), 1u) << "a double-byte character is never cut";
        std::vector<char16_t> wideSmall(units);
        // The full text is 10 units, so a room of 10, less the terminator, ends inside the
        // surrogate pair, and 11 is the first room to hold it whole.
        Char_Format_Print(1200, 1, 932, 1200, wideSmall.data(), units, u"%.3f|%S|%s", 1.5, "\x82\xA0", u"\xD83D\xDE00");
        EXPECT_LE(std::u16string(wideSmall.data()).size(), units - 1);
    }
    char one[1] = {'x'};
    // A room of one unit leaves space for the terminator alone, which must replace the x.
    Char_Format_Print(932, 0, 932, 1200, one, 1, "abc");
    EXPECT_EQ(one[0], 0);
}

// Integer conversions agree with glibc where the two define the same thing.
TEST(CharFormat, IntegersAgreeWithGlibc) {
    const char* formats[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%.3d", "%8.3d", "%-+8.3d|", "%x", "%#x",
                             "%#10X", "%o", "%#o", "%u", "%+u", "%010u", "%-#10x|", "%.0x"};
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        // Rounds 0, 1 and 2 test -1, 0 and 1; later rounds take random bits of either sign.
        const int value = round < 3 ? round - 1 : int(rng());
        for (const char* format : formats) {
            // For 0 the expected text in the Conversions test is 0x0 under %#x and 0 under %.0d,
            // where glibc prints 0 and nothing.
            if (value == 0 && (std::string(format).find('#') != std::string::npos ||
                               std::string(format).find(".0") != std::string::npos))
                continue;  // glibc differs for 0 here
            char expected[64];
            std::snprintf(expected, sizeof expected, format, value);
            EXPECT_EQ(N(format, value), expected) << format << " " << value;
        }
    }
}
