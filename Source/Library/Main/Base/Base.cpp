/*
 * Binds the Char_ string and format functions to two process-wide character codes, and supplies
 * directory, arithmetic and memory helpers. Text calls fetch their code through Narrow or Wide,
 * which apply the defaults first, so no start-up call is needed. The three atomics are the state
 * shared between calls, and the language doubles as the mark that the defaults are in place. While
 * it is 0, the next text call overwrites both codes, so a caller with codes of its own must see
 * that a language is set as well. The directory functions convert between the wide code and the
 * UTF-16 of the system calls.
 */
#include "Main/Base/Base.h"

#include "Main/Char/Char.h"
#include "Platform/Kernel/File.h"
#include "Platform/Kernel/Kernel.h"

#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace Kovra {

namespace {
// Any thread's first text call may apply the defaults: the language is stored last and read
// first, so a thread that sees it set also sees the codes.
std::atomic<int> g_language{0};
std::atomic<int> g_narrowCode{0};
std::atomic<int> g_wideCode{0};

inline int Narrow() {
    Text_Codes_EnsureDefaults();
    // Relaxed is enough here: the acquire load in Text_Codes_EnsureDefaults that saw a language
    // also made the code stores before it visible.
    return g_narrowCode.load(std::memory_order_relaxed);
}
inline int Wide() {
    Text_Codes_EnsureDefaults();
    return g_wideCode.load(std::memory_order_relaxed);
}
}  // namespace

void Text_Codes_EnsureDefaults() {
    // Two threads may both get past this test on first use; they work out the same values from the
    // same OEM code page.
    if (g_language.load(std::memory_order_acquire) != 0) return;
    Text_Codes_SetWide(TEXTCODE_UTF16LE);
    // Each case stores the narrow code before the language. The other way round, another thread
    // could see the language set and still read a narrow code of 0. Code page 949 gives 949 and
    // language 2; 437 has no case and gives 932 and language 1.
    switch (win::GetOEMCP()) {
        case 936: Text_Codes_SetNarrow(936); Text_Codes_SetLanguage(4); break;
        case 949: Text_Codes_SetNarrow(949); Text_Codes_SetLanguage(2); break;
        case 950: Text_Codes_SetNarrow(950); Text_Codes_SetLanguage(3); break;
        default: Text_Codes_SetNarrow(932); Text_Codes_SetLanguage(1); break;
    }
}
// Does not apply the defaults, unlike the two getters below, so it can return 0 where they return
// a code.
int Text_Codes_GetLanguage() { return g_language.load(std::memory_order_acquire); }
int Text_Codes_GetNarrow() { return Narrow(); }
int Text_Codes_GetWide() { return Wide(); }
// The release store publishes the codes stored before it, so set the codes first. Storing 0 makes
// the next text call apply the defaults again.
void Text_Codes_SetLanguage(int language) { g_language.store(language, std::memory_order_release); }
void Text_Codes_SetNarrow(int code) { g_narrowCode.store(code, std::memory_order_relaxed); }
void Text_Codes_SetWide(int code) { g_wideCode.store(code, std::memory_order_relaxed); }

int Text_Narrow_PrintfV(char* destination, const char* format, va_list args) {
    const int narrow = Narrow();
    // Both current codes go in the same order here and in the wide version; only the leading code
    // and the flag after it differ.
    return Char_Format_PrintV(narrow, 0, narrow, Wide(), destination, CHAR_FORMAT_UNBOUNDED, format, args);
}
int Text_Narrow_Printf(char* destination, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = Text_Narrow_PrintfV(destination, format, args);
    va_end(args);
    return result;
}
int Text_Wide_PrintfV(char16_t* destination, const char16_t* format, va_list args) {
    const int wide = Wide();
    return Char_Format_PrintV(wide, 1, Narrow(), wide, destination, CHAR_FORMAT_UNBOUNDED, format, args);
}
int Text_Wide_Printf(char16_t* destination, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = Text_Wide_PrintfV(destination, format, args);
    va_end(args);
    return result;
}

void Text_Narrow_Append(char* destination, const char* source) { Char_String_Append(Narrow(), destination, source); }
void Text_Wide_Append(char16_t* destination, const char16_t* source) { Char_String_Append(Wide(), destination, source); }
int Text_Narrow_Compare(const char* first, const char* second) { return Char_String_Compare(Narrow(), first, second); }
int Text_Wide_Compare(const char16_t* first, const char16_t* second) { return Char_String_Compare(Wide(), first, second); }
void Text_Narrow_Copy(char* destination, const char* source) { Char_String_Copy(Narrow(), destination, source); }
void Text_Wide_Copy(char16_t* destination, const char16_t* source) { Char_String_Copy(Wide(), destination, source); }
int Text_Narrow_Length(const char* string) { return Char_String_Length(Narrow(), string); }
int Text_Wide_Length(const char16_t* string) { return Char_String_Length(Wide(), string); }
void Text_Wide_CopyN(char16_t* destination, const char16_t* source, int n) {
    Char_String_CopyN(Wide(), destination, source, n);
}
int Text_Wide_CopyBounded(char16_t* destination, size_t destinationUnits, const char16_t* source) {
    return Char_String_CopyBounded(Wide(), destination, destinationUnits, source);
}
const char16_t* Text_Wide_FindChar(const char16_t* string, char16_t character) {
    return static_cast<const char16_t*>(Char_String_FindChar(Wide(), string, character));
}
const char16_t* Text_Wide_FindString(const char16_t* string, const char16_t* pattern) {
    return static_cast<const char16_t*>(Char_String_FindString(Wide(), string, pattern));
}
char16_t* Text_Wide_UpperAscii(char16_t* string) {
    return static_cast<char16_t*>(Char_String_UpperAscii(Wide(), string));
}
char16_t* Text_Wide_FromInt(int value, char16_t* buffer, int radix) {
    return static_cast<char16_t*>(Char_String_FromInt(Wide(), value, buffer, radix));
}

// ---------------------------------------------------------------------------------------------

namespace {
// Counts UTF-16 units with the terminator. GetCurrentDirectoryW takes it as it is, while the
// converter is given bytes, 2,048 of them.
constexpr int kDirectoryUnits = 1024;
}

int Util_Directory_SetCurrent(const char16_t* path) {
    char16_t utf16[kDirectoryUnits];
    const int size = Char_String_ConvertBounded(path, Wide(), utf16, sizeof utf16, TEXTCODE_UTF16LE);
    // The size is in bytes and includes the terminator: 1,023 units and a terminator make 2,048
    // and pass, one unit more makes 2,050 and is refused.
    if (size <= 0 || size_t(size) > sizeof utf16) return -1;  // too long: refused, never cut
    return win::SetCurrentDirectoryW(utf16) ? 0 : -1;
}

char16_t* Util_Directory_GetCurrent(char16_t* buffer) {
    char16_t utf16[kDirectoryUnits];
    const win::DWORD length = win::GetCurrentDirectoryW(kDirectoryUnits, utf16);
    // On success the system returns the length without the terminator, at most 1,023 here; when
    // the buffer is too small it returns the size needed, which is 1,024 or more. 0 means the call
    // failed.
    if (length == 0 || length >= win::DWORD(kDirectoryUnits)) {
        buffer[0] = 0;
        return buffer;
    }
    const int size = Char_String_ConvertBounded(utf16, TEXTCODE_UTF16LE, buffer, kDirectoryUnits * sizeof(char16_t), Wide());
    // The conversion to the wide code can fail even though the directory was read; emptying the
    // buffer keeps partial text from the caller.
    if (size <= 0 || size_t(size) > kDirectoryUnits * sizeof(char16_t)) buffer[0] = 0;
    return buffer;
}

// ---------------------------------------------------------------------------------------------

int Util_Math_AbsInt(int value) { return value < 0 ? int(0u - unsigned(value)) : value; }
float Util_Math_AbsF(float value) { return std::fabs(value); }
double Util_Math_AbsD(double value) { return std::fabs(value); }
float Util_Math_SqrtF(float value) { return std::sqrt(value); }
double Util_Math_SqrtD(double value) { return std::sqrt(value); }
float Util_Math_AcosF(float value) { return float(std::acos(double(value))); }
float Util_Math_ExpF(float value) { return float(std::exp(double(value))); }
float Util_Math_PowF(float x, float y) { return float(std::pow(double(x), double(y))); }
double Util_Math_Log10D(double value) { return std::log10(value); }
double Util_Math_Atan2D(double y, double x) { return std::atan2(y, x); }
void Util_Math_SinCosF(float angle, float* sine, float* cosine) {
    // Both results come from the one widened angle and are rounded to float only at the end.
    const long double a = angle;
    *sine = float(std::sin(a));
    *cosine = float(std::cos(a));
}
void Util_Math_SinCosD(double angle, double* sine, double* cosine) {
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

int Util_Math_TruncDToI(double value) {
    // A C++ conversion truncates toward zero in every rounding mode; outside the range (and for
    // NaN) it is undefined, so those give what the processor's conversion gives.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT_MIN;
    // The limits above are exclusive and lie one beyond the int range at each end, so fractions
    // still pass: -2147483648.9 gives the lowest int and 2147483647.9 the highest. NaN makes the
    // comparison false, which is why the test is written negated.
    return int(value);
}
// Every float is exact as a double, so the range test there holds unchanged.
int Util_Math_TruncFToI(float value) { return Util_Math_TruncDToI(double(value)); }
void Util_Math_TruncF4ToI4(const float values[4], int out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = Util_Math_TruncFToI(values[i]);
}
void Util_Math_TruncD4ToI4(const double values[4], int out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = Util_Math_TruncDToI(values[i]);
}

// Schoolbook multiplication on 32-bit halves. For a = b = 2^32 + 1 all four partial products are
// 1, middle is 2, and the words come out as 1, 2, 1, 0.
void Util_Math_Multiply64(uint64_t a, uint64_t b, uint32_t product[4]) {
    const uint64_t aLow = uint32_t(a), aHigh = a >> 32, bLow = uint32_t(b), bHigh = b >> 32;
    const uint64_t ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
    // Sums three values below 2^32, so it cannot overflow 64 bits; what exceeds 32 bits is the
    // carry that goes into high.
    const uint64_t middle = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
    const uint64_t low = (middle << 32) | uint32_t(ll);
    const uint64_t high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    product[0] = uint32_t(low);
    product[1] = uint32_t(low >> 32);
    product[2] = uint32_t(high);
    product[3] = uint32_t(high >> 32);
}

// For 100 / 7 the divisor is doubled to 56 (shift 3). Then 56, 28 and 14 are subtracted in turn,
// leaving 2, and set bits 3, 2 and 1: 14.
uint64_t Util_Math_Divide128(const uint32_t dividend[4], uint64_t divisor) {
    if (divisor == 0) return 0;
    uint64_t remLow = uint64_t(dividend[1]) << 32 | dividend[0];
    uint64_t remHigh = uint64_t(dividend[3]) << 32 | dividend[2];
    // Captures the remainder by reference, so the same test serves while the divisor is scaled up
    // and later, as the remainder shrinks.
    auto fits = [&](uint64_t dHigh, uint64_t dLow) { return dHigh < remHigh || (dHigh == remHigh && dLow <= remLow); };
    // Shift the divisor left while it does not exceed the remainder (and does not overflow).
    uint64_t dLow = divisor, dHigh = 0;
    int shift = 0;
    if (!fits(dHigh, dLow)) return 0;
    // Once the top bit of dHigh is set, another doubling would lose it.
    while (!(dHigh >> 63)) {
        const uint64_t nHigh = dHigh << 1 | dLow >> 63, nLow = dLow << 1;
        if (!fits(nHigh, nLow)) break;
        dHigh = nHigh;
        dLow = nLow;
        ++shift;
    }
    uint64_t quotient = 0;
    for (; shift >= 0; --shift) {
        if (fits(dHigh, dLow)) {
            // Must be worked out before remLow changes; the low half may wrap, and the borrow
            // takes the missing 1 from the high half.
            const uint64_t borrow = remLow < dLow ? 1 : 0;
            remLow -= dLow;
            remHigh -= dHigh + borrow;
            // Quotient bits from 64 up are dropped, and shifting a 64-bit value that far is
            // undefined. 2^64 / 1 therefore gives 0.
            if (shift < 64) quotient |= uint64_t(1) << shift;
        }
        dLow = dLow >> 1 | dHigh << 63;
        dHigh >>= 1;
    }
    return quotient;
}

// The remainder is below a 32-bit divisor, so the narrowing loses nothing.
uint32_t Util_Math_RemainderU64(uint64_t value, uint32_t divisor) {
    return divisor == 0 ? 0 : uint32_t(value % divisor);
}

UTIL_FLOAT_CLASS Util_Math_FloatClass(double value) {
    // Works on the bits because comparisons cannot tell -0.0 from 0.0 or one NaN from another.
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const bool negative = bits >> 63;
    const uint64_t exponent = bits >> 52 & 0x7FF, fraction = bits & ((uint64_t(1) << 52) - 1);
    if (exponent == 0x7FF) {
        if (fraction == 0) return negative ? UTIL_FLOAT_CLASS_NEGATIVE_INFINITY : UTIL_FLOAT_CLASS_POSITIVE_INFINITY;
        // The fraction is not 0 here, so this is a NaN; its top bit, bit 51, marks a quiet one.
        return fraction >> 51 ? UTIL_FLOAT_CLASS_QUIET_NAN : UTIL_FLOAT_CLASS_SIGNALING_NAN;
    }
    if (exponent != 0) return negative ? UTIL_FLOAT_CLASS_NEGATIVE_NORMAL : UTIL_FLOAT_CLASS_POSITIVE_NORMAL;
    // With an exponent of 0 the fraction separates subnormals from zeros: the smallest positive
    // double has a fraction of 1.
    if (fraction != 0) return negative ? UTIL_FLOAT_CLASS_NEGATIVE_SUBNORMAL : UTIL_FLOAT_CLASS_POSITIVE_SUBNORMAL;
    return negative ? UTIL_FLOAT_CLASS_NEGATIVE_ZERO : UTIL_FLOAT_CLASS_POSITIVE_ZERO;
}

void Util_Memory_Copy(void* destination, const void* source, size_t n) {
    // memcpy requires valid pointers even for a size of 0; the test lets callers pass null with n
    // = 0.
    if (n) std::memcpy(destination, source, n);
}
void Util_Memory_Move(void* destination, const void* source, size_t n) {
    if (n && destination != source) std::memmove(destination, source, n);
}
void Util_Memory_Fill(void* destination, int value, size_t n) {
    if (n) std::memset(destination, value, n);
}
void Util_Memory_Fill32(void* destination, uint32_t value, size_t n) {
    // Copying each word through memcpy lets the destination have any alignment. The room needed is
    // 4 * n bytes.
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, &value, 4);
}
int Util_Memory_Compare(const void* first, const void* second, size_t n) {
    // The sign of memcmp is dropped, so the result cannot be used for ordering.
    return n && std::memcmp(first, second, n) != 0 ? 1 : 0;
}

}  // namespace Kovra
