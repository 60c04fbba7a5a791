/*
 * Checks the base helpers for text codes, number conversion, wide arithmetic, memory and the
 * current directory against fixed values or the compiler's own 128-bit arithmetic. Several of them
 * depend on process-wide state: the OEM code page, the chosen language, the floating-point
 * rounding mode and the current directory. Tests that change such state reset it, because later
 * tests in the same process would otherwise see it.
 */
#include "Main/Base/Base.h"

#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace Kovra;

TEST(BaseCodes, FromTheOemCodePage) {
    struct Case {
        unsigned oem;
        int narrow, language;
    };
    // Page 437 has no language of its own here and falls back to 932 with language 1.
    for (const Case& c : {Case{437, 932, 1}, Case{932, 932, 1}, Case{936, 936, 4}, Case{949, 949, 2}, Case{950, 950, 3}}) {
        // Language 0 means not chosen yet. Asking for the language leaves it at 0, while asking
        // for the narrow code settles it from the OEM page, so the order of the checks below
        // matters.
        Text_Codes_SetLanguage(0);
        win::test::SetOemCodePage(c.oem);
        EXPECT_EQ(Text_Codes_GetLanguage(), 0);
        EXPECT_EQ(Text_Codes_GetNarrow(), c.narrow) << c.oem;
        EXPECT_EQ(Text_Codes_GetLanguage(), c.language);
        EXPECT_EQ(Text_Codes_GetWide(), 1200);
    }
    // Settles the defaults anew, so that the last case's page 950 does not carry over into other
    // tests.
    win::test::SetOemCodePage(0);
    Text_Codes_SetLanguage(0);
    Text_Codes_EnsureDefaults();
}

TEST(BaseCodes, CurrentCodeWrappers) {
    Text_Codes_SetLanguage(0);
    char narrow[64];
    // %S takes a string of the other width and converts it. U+3044 becomes the Shift-JIS bytes 82
    // A2, which relies on the narrow code being 932.
    Text_Narrow_Printf(narrow, "%s:%S:%d", "\x82\xA0", u"\u3044", 3);
    EXPECT_EQ(std::string(narrow), "\x82\xA0:\x82\xA2:3");
    char16_t wide[64];
    Text_Wide_Printf(wide, u"%s:%S:%5.2f", u"\u3042", "\x82\xA2", 2.5);
    EXPECT_EQ(std::u16string(wide), u"\u3042:\u3044: 2.50");
    Text_Wide_Copy(wide, u"ab");
    Text_Wide_Append(wide, u"c\u3042");
    EXPECT_EQ(Text_Wide_Length(wide), 4);
    EXPECT_EQ(Text_Wide_FindChar(wide, u'\u3042'), wide + 3);
    EXPECT_EQ(Text_Wide_FindString(wide, u"bc"), wide + 1);
    // Only ASCII letters change, so the kana at the end stays as it is.
    EXPECT_EQ(std::u16string(Text_Wide_UpperAscii(wide)), u"ABC\u3042");
    EXPECT_EQ(std::u16string(Text_Wide_FromInt(-42, wide, 10)), u"-42");
    EXPECT_EQ(Text_Narrow_Compare("a", "b"), -1);
}

TEST(BaseMath, TruncationAndWideArithmetic) {
    const int saved = std::fegetround();
    // Rounding to nearest would turn -2.7 into -3 and 2.7 into 3, so these results show that the
    // conversion ignores the current rounding mode.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(Util_Math_TruncDToI(-2.7), -2);
    EXPECT_EQ(Util_Math_TruncFToI(2.7f), 2);
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(Util_Math_TruncDToI(-2.7), -2);
    std::fesetround(saved);
    // NaN and values outside the int range give INT_MIN. The fraction is dropped before the range
    // counts, so -2147483648.9 and 2147483647.9 still fit.
    EXPECT_EQ(Util_Math_TruncDToI(std::nan("")), INT_MIN);
    EXPECT_EQ(Util_Math_TruncDToI(3e9), INT_MIN);
    EXPECT_EQ(Util_Math_TruncDToI(-2147483648.9), INT_MIN);
    EXPECT_EQ(Util_Math_TruncDToI(2147483647.9), INT_MAX);
    const double d4[4] = {1.9, -1.9, 0.5, -0.5};
    int i4[4];
    Util_Math_TruncD4ToI4(d4, i4);
    // Folds the four results into one number: 1, -1, 0 and 0 give 1 - 10 = -9.
    EXPECT_EQ(i4[0] + 10 * i4[1] + 100 * i4[2] + 1000 * i4[3], 1 - 10);
    EXPECT_EQ(Util_Math_AbsInt(-5), 5);
    // INT_MIN has no positive counterpart in an int and comes back unchanged, so callers can still
    // get a negative result.
    EXPECT_EQ(Util_Math_AbsInt(INT_MIN), INT_MIN);
    EXPECT_EQ(Util_Math_AbsF(-0.0f), 0.0f);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign was removed.
    EXPECT_FALSE(std::signbit(Util_Math_AbsD(-0.0)));

    // The 128-bit value is four 32-bit words, lowest first. Dividing by zero gives 0 instead of
    // trapping.
    const uint32_t big[4] = {0, 1000000, 0, 0};  // 10^6 * 2^32
    EXPECT_EQ(Util_Math_Divide128(big, 1000000), uint64_t(1) << 32);
    EXPECT_EQ(Util_Math_Divide128(big, 0), 0u);
    std::mt19937_64 rng(9);
    for (int i = 0; i < 2000; ++i) {
        // The random shifts give operands of widely varying bit lengths, so small and large values
        // both occur. Setting the lowest bit keeps the divisor from being zero.
        const uint64_t a = rng() >> (rng() % 64), b = rng() >> (rng() % 64), divisor = (rng() >> (rng() % 64)) | 1;
        uint32_t product[4];
        Util_Math_Multiply64(a, b, product);
        const unsigned __int128 expected = (unsigned __int128)a * b;
        unsigned __int128 got = 0;
        for (int k = 3; k >= 0; --k) got = got << 32 | product[k];
        ASSERT_TRUE(got == expected) << a << " * " << b;
        if (product[3] >> 31) continue;  // dividends stay below 2^127
        // The quotient can need more than 64 bits, for example with a divisor of 1. The result is
        // then its low 64 bits.
        ASSERT_EQ(Util_Math_Divide128(product, divisor), uint64_t(expected / divisor)) << a << " " << b << " " << divisor;
    }
    EXPECT_EQ(Util_Math_RemainderU64(~uint64_t{0}, 10), 5u);
    // The dividend is a multiple of the divisor with a quotient of 2^32, which does not fit in 32
    // bits.
    EXPECT_EQ(Util_Math_RemainderU64(uint64_t{0xFFFFFFFF} << 32, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(Util_Math_RemainderU64(12345, 0), 0u);
    float s, c;
    Util_Math_SinCosF(0.5f, &s, &c);
    EXPECT_FLOAT_EQ(s, std::sin(0.5f));
    EXPECT_FLOAT_EQ(c, std::cos(0.5f));
}

// The cases are bit patterns because NaN kinds differ only in the fraction: its top bit set means
// quiet, clear with other bits set means signaling. 0x0010000000000000 is the smallest normal
// value and 0x800FFFFFFFFFFFFF the subnormal of largest magnitude, so both sides of that border
// are covered.
TEST(BaseMath, FloatClasses) {
    const struct {
        uint64_t bits;
        UTIL_FLOAT_CLASS kind;
    } cases[] = {
        {0x7FF0000000000001, UTIL_FLOAT_CLASS_SIGNALING_NAN},
        {0xFFF4000000000000, UTIL_FLOAT_CLASS_SIGNALING_NAN},
        {0x7FF8000000000000, UTIL_FLOAT_CLASS_QUIET_NAN},
        {0xFFF8000000000001, UTIL_FLOAT_CLASS_QUIET_NAN},
        {0xFFF0000000000000, UTIL_FLOAT_CLASS_NEGATIVE_INFINITY},
        {0x7FF0000000000000, UTIL_FLOAT_CLASS_POSITIVE_INFINITY},
        {0xBFF0000000000000, UTIL_FLOAT_CLASS_NEGATIVE_NORMAL},
        {0x0010000000000000, UTIL_FLOAT_CLASS_POSITIVE_NORMAL},
        {0x800FFFFFFFFFFFFF, UTIL_FLOAT_CLASS_NEGATIVE_SUBNORMAL},
        {0x0000000000000001, UTIL_FLOAT_CLASS_POSITIVE_SUBNORMAL},
        {0x8000000000000000, UTIL_FLOAT_CLASS_NEGATIVE_ZERO},
        {0x0000000000000000, UTIL_FLOAT_CLASS_POSITIVE_ZERO},
    };
    for (const auto& c : cases) EXPECT_EQ(Util_Math_FloatClass(std::bit_cast<double>(c.bits)), c.kind) << std::hex << c.bits;
}

TEST(BaseMemory, CopyMoveFillCompare) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Source and target overlap in both directions. Here a simple front-to-back copy would repeat
    // the first 1 through the whole range; the next move goes towards lower addresses.
    Util_Memory_Move(bytes + 1, bytes, 5);
    EXPECT_EQ(std::string(bytes, bytes + 8), std::string("\1\1\2\3\4\5\7\10", 8));
    Util_Memory_Move(bytes, bytes + 2, 6);
    EXPECT_EQ(std::string(bytes, bytes + 6), std::string("\2\3\4\5\7\10", 6));
    const uint8_t a[2] = {1, 2}, b[2] = {1, 3};
    // The result only says whether the bytes differ. Unlike memcmp it gives 1 in both orders, so
    // it cannot be used for sorting.
    EXPECT_EQ(Util_Memory_Compare(a, b, 2), 1);
    EXPECT_EQ(Util_Memory_Compare(b, a, 2), 1);
    EXPECT_EQ(Util_Memory_Compare(a, b, 1), 0);
    EXPECT_EQ(Util_Memory_Compare(a, b, 0), 0);
    uint32_t words[3] = {0, 0, 7};
    // The count is in 32-bit words, not bytes: two words are filled and the third keeps its 7.
    Util_Memory_Fill32(words, 0xDEADBEEF, 2);
    EXPECT_EQ(words[1], 0xDEADBEEFu);
    EXPECT_EQ(words[2], 7u);
    Util_Memory_Fill(bytes, 0xAB, 3);
    EXPECT_EQ(bytes[2], 0xAB);
    EXPECT_EQ(bytes[3], 5);
}

TEST(BaseDirectory, GetThenSetLeavesTheDirectoryUnchanged) {
    char16_t before[1024], after[1024];
    Util_Directory_GetCurrent(before);
    ASSERT_NE(before[0], 0);
    EXPECT_EQ(Util_Directory_SetCurrent(before), 0);
    Util_Directory_GetCurrent(after);
    EXPECT_EQ(std::u16string(after), std::u16string(before));

    // A missing folder and a path of 1100 characters both fail with -1, and a failed call must
    // leave the current directory where it was.
    EXPECT_EQ(Util_Directory_SetCurrent(u"Z:\\no\\such\\folder\\at\\all"), -1);
    const std::u16string tooLong(1100, u'a');
    EXPECT_EQ(Util_Directory_SetCurrent(tooLong.c_str()), -1);
    Util_Directory_GetCurrent(after);
    EXPECT_EQ(std::u16string(after), std::u16string(before));
}
