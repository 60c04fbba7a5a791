// The formatted-text engine: printf into any character code (declared in Char.h).
#include "Main/Char/Char.h"

#include "Main/Base/Base.h"
#include "Main/Memory/Memory.h"

#include <cmath>
#include <cstring>

namespace Kovra {

namespace {

// Where the output goes: whole characters are written while they fit, leaving room for the
// terminator; the first one that does not fit ends all writing.
struct Sink {
    // Points at the next byte to write; it moves forward together with the drop in room, so the
    // two must be changed as a pair.
    uint8_t* p;
    size_t room;  // bytes left for text
    int code;
    // Bytes in one unit of the output code: 1 for byte codes, 2 for UTF-16. Lengths and the
    // terminator are counted in these units.
    int width;

    inline void Raw(const uint8_t* bytes, size_t n) {
        if (n <= room) {
            std::memcpy(p, bytes, n);
            p += n;
            room -= n;
        } else {
            // Zeroing room, rather than just skipping, keeps a later and shorter character from
            // slipping in after the gap.
            room = 0;
        }
    }
    inline void Char(uint32_t v) {
        // ASCII takes a short path without the encoder. When it does not fit, it falls through to
        // the encoder, and Raw then refuses it and closes the sink.
        if (v < 0x80 && room >= size_t(width)) {
            if (width == 1 && code != TEXTCODE_UTF16LE) {
                *p++ = uint8_t(v);
                room -= 1;
                return;
            }
            if (code == TEXTCODE_UTF16LE) {
                p[0] = uint8_t(v);
                p[1] = 0;
                p += 2;
                room -= 2;
                return;
            }
        }
        uint8_t encoded[8];
        const int n = Char_Code_WriteChar(v, code, encoded);
        // A character the encoder yields no bytes for is dropped without closing the sink, so the
        // text after it still appears.
        if (n > 0) Raw(encoded, size_t(n));
    }
    inline void Ascii(const char* text, size_t n) {
        for (size_t i = 0; i < n && room; ++i) Char(uint8_t(text[i]));
    }
    // A zero or negative count writes nothing, which lets callers pass width minus length
    // unchecked. Testing room stops a width of up to 2147483647 from spinning on once the output
    // is full.
    inline void Repeat(uint32_t v, long long count) {
        for (long long i = 0; i < count && room; ++i) Char(v);
    }
    // `units` units of a string in the output code; near the end of the room, whole characters.
    void Units(const uint8_t* s, size_t units) {
        const size_t bytes = units * size_t(width);
        if (bytes <= room) {
            Raw(s, bytes);
            return;
        }
        size_t at = 0;
        while (at < bytes) {
            int n = Char_Code_GetCharLength(s + at, code);
            // A length of zero or less would stall the loop, so such a character advances by one
            // unit.
            if (n <= 0) n = width;
            // A precision may end the string inside a character; this keeps the copy within the
            // units asked for.
            if (at + size_t(n) > bytes) n = int(bytes - at);
            if (size_t(n) > room) break;
            Raw(s + at, size_t(n));
            at += size_t(n);
        }
        // The string did not fit as a whole, so nothing may follow it, even if a few bytes are
        // still free.
        room = 0;
    }
    // Needs no check of room: Char_Format_PrintV held back one unit for the terminator when it
    // computed the room.
    void Terminate() {
        for (int i = 0; i < width; ++i) p[i] = 0;
    }
};

// Only H, LL and I64 change how Integer reads its argument; with the others it takes a plain int
// or unsigned. Character, String and Float do not look at the size.
enum class Size { None, H, L, LL, W, I, I32, I64 };

struct Spec {
    bool space = false, alt = false, plus = false, minus = false, zero = false;
    // -1 means not given, for the width and the precision alike. Integer, String and Float must
    // tell a missing precision from an explicit 0.
    int width = -1;
    int precision = -1;
    Size size = Size::None;
};

// Precisions above this are taken as this: the longest float text (309 integer digits, the
// point and the fraction) then stays under the 1,024-character limit.
constexpr int kMaxFloatPrecision = 512;
// The fixed form is the longest: 309 + 1 + 512 = 822 characters. The float writers do not check
// bounds and add no terminator; they return the length, so this size must grow with the precision
// limit.
constexpr int kFloatText = 1100;

// Above n = 308 the product overflows to infinity, so the rounding step 1 / PowerOfTen(p) becomes
// 0 and leaves the value as it is.
double PowerOfTen(int n) {
    double v = 1;
    for (int i = 0; i < n; ++i) v *= 10;
    return v;
}

// Fraction digits, each the truncated integer part of fraction * base taken modulo base.
inline double FractionDigits(double fraction, int count, int base, const char* digits, char* out, int& n) {
    for (int i = 0; i < count; ++i) {
        const double t = fraction * base;
        const double whole = std::trunc(t);
        out[n++] = digits[int(std::fmod(whole, base))];
        fraction = t - whole;
    }
    return fraction;
}

// Expects a finite x that is not negative. The first pass develops the digits; if the remainder
// calls for rounding up, one unit of the last place is added and all digits are developed again,
// so a carry reaches the integer part by itself. 9.96 with p = 1 leaves 0.6, becomes 10.06 and
// gives "10.0".
int FormatFixed(double x, int p, bool alt, char* out) {
    for (int pass = 0;; ++pass) {
        int n = 0;
        double whole = std::trunc(x);
        const double fraction = x - whole;
        if (whole < 1) {
            out[n++] = '0';
        } else {
            // The largest double has 309 integer digits, so 400 places suffice. They come out last
            // digit first and are turned round below.
            char reversed[400];
            int k = 0;
            while (whole >= 1 && k < 400) {
                reversed[k++] = char('0' + int(std::fmod(whole, 10)));
                whole = std::trunc(whole / 10);
            }
            while (k) out[n++] = reversed[--k];
        }
        if (p > 0 || alt) out[n++] = '.';
        const double rest = FractionDigits(fraction, p, 10, "0123456789", out, n);
        // Only a remainder above one half rounds up, so an exact half stays: 2.5 with p = 0 gives
        // "2". The pass test is essential, as the raised value can again leave more than a half
        // (10.06 leaves 0.6) and would climb without end.
        if (pass == 0 && rest * 10 > 5) {
            x += 1 / PowerOfTen(p);
            continue;
        }
        return n;
    }
}

// The value scaled into [1, 10) (0 stays 0) with its exponent.
void ScaleTen(double x, double& m, int& exponent) {
    m = x;
    exponent = 0;
    if (m == 0) return;
    while (m >= 10) {
        m /= 10;
        ++exponent;
    }
    while (m < 1) {
        m *= 10;
        --exponent;
    }
}

// Leading digit and p further digits of m in [1, 10), rounded once; m and the exponent are
// updated when the rounding carries.
void DevelopDigits(double& m, int& exponent, int p, char* digits) {
    for (int pass = 0;; ++pass) {
        int n = 0;
        const double lead = std::trunc(m);
        digits[n++] = char('0' + int(lead));
        const double rest = FractionDigits(m - lead, p, 10, "0123456789", digits, n);
        if (pass == 0 && rest * 10 > 5) {
            m += 1 / PowerOfTen(p);
            // The lead must stay a single digit, so a carry to 10 is moved into the exponent
            // before the digits are developed again.
            if (m >= 10) {
                m /= 10;
                ++exponent;
            }
            continue;
        }
        return;
    }
}

// Appends at n and returns the new length. Exponent 5 with three digits at least gives "e+005";
// longer exponents are written in full.
int PutExponent(char* out, int n, char letter, int exponent, int minDigits) {
    out[n++] = letter;
    out[n++] = exponent < 0 ? '-' : '+';
    unsigned e = unsigned(exponent < 0 ? -exponent : exponent);
    char reversed[12];
    int k = 0;
    // The loop body runs once even for exponent 0, so at least one digit appears.
    do {
        reversed[k++] = char('0' + e % 10);
        e /= 10;
    } while (e);
    while (k < minDigits) reversed[k++] = '0';
    while (k) out[n++] = reversed[--k];
    return n;
}

// 12345.678 with p = 2 scales to 1.2345678 and exponent 4, and comes out as "1.23e+004".
int FormatExponent(double x, int p, bool alt, bool upper, char* out) {
    double m;
    int exponent;
    ScaleTen(x, m, exponent);
    // Room for the lead and up to 512 further digits; this relies on Float having limited the
    // precision.
    char digits[kMaxFloatPrecision + 2];
    DevelopDigits(m, exponent, p, digits);
    int n = 0;
    out[n++] = digits[0];
    if (p > 0 || alt) out[n++] = '.';
    for (int i = 1; i <= p; ++i) out[n++] = digits[i];
    return PutExponent(out, n, upper ? 'E' : 'e', exponent, 3);
}

int FormatGeneral(double x, int p, bool alt, bool upper, char* out) {
    // P counts significant digits, not fraction digits: 6 when no precision is given, and at least
    // 1 because the lead is needed.
    const int P = p < 0 ? 6 : p == 0 ? 1 : p;
    double m;
    int x10;
    ScaleTen(x, m, x10);
    char digits[kMaxFloatPrecision + 2];
    // Rounding comes before the choice of form, since a carry can change it. 99.6 with P = 2
    // develops to "10" with x10 = 2, which is no longer below P, so the result is "1e+002".
    DevelopDigits(m, x10, P - 1, digits);
    // Stays -1 for the value 0, where all digits are '0'; both forms below then write no fraction
    // unless alt is set.
    int last = -1;  // index of the last non-zero digit
    for (int i = 0; i < P; ++i)
        if (digits[i] != '0') last = i;
    int n = 0;
    if ((-4 <= x10 && x10 < 0) || (0 <= x10 && x10 < P)) {
        // Fixed form from the developed digits: digit i stands for 10^(x10 - i).
        int fractionDigits = P - 1 - x10;
        if (!alt) {
            // Trailing zeros are dropped by ending at the last non-zero digit. For 0.05, last is 0
            // and x10 is -2, so two fraction digits are needed; for 100, last - x10 is -2 and
            // there are none.
            const int needed = last - x10;
            fractionDigits = needed < 0 ? 0 : needed < fractionDigits ? needed : fractionDigits;
        }
        if (x10 < 0) {
            out[n++] = '0';
        } else {
            for (int i = 0; i <= x10; ++i) out[n++] = digits[i];
        }
        if (fractionDigits > 0 || alt) out[n++] = '.';
        for (int j = 1; j <= fractionDigits; ++j) {
            const int i = x10 + j;
            // A negative i is a place between the point and the first developed digit: 0.05 takes
            // '0' for i = -1, then digits[0].
            out[n++] = (i >= 0 && i < P) ? digits[i] : '0';
        }
        return n;
    }
    out[n++] = digits[0];
    const int follow = alt ? P - 1 : (last > 0 ? last : 0);
    if (follow > 0 || alt) out[n++] = '.';
    for (int i = 1; i <= follow; ++i) out[n++] = digits[i];
    return PutExponent(out, n, upper ? 'E' : 'e', x10, 3);
}

// Brings the value into [1, 2) by powers of two, so the lead is '1', or '0' for the value 0, and
// the exponent is a binary one. It must not be given infinity, which halving never brings below 2.
int FormatHex(double x, int p, bool alt, bool upper, char* out) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    double m = x;
    int exponent = 0;
    if (m != 0) {
        while (m >= 2) {
            m /= 2;
            ++exponent;
        }
        while (m < 1) {
            m *= 2;
            --exponent;
        }
    }
    for (int pass = 0;; ++pass) {
        int n = 0;
        out[n++] = '0';
        out[n++] = 'x';
        out[n++] = m >= 1 ? '1' : '0';
        if (p > 0 || alt) out[n++] = '.';
        const double rest = FractionDigits(m - std::trunc(m), p, 16, hex, out, n);
        if (pass == 0 && rest * 16 > 8) {
            // One unit of the last hex digit is 16^-p, that is 2^(-4p). With p = 1, 1.984375
            // develops to 1.f with 0.75 left, rises to 2.046875, is halved to 1.0234375 and gives
            // "0x1.0p+1".
            m += std::ldexp(1.0, -4 * p);
            if (m >= 2) {
                m /= 2;
                ++exponent;
            }
            continue;
        }
        return PutExponent(out, n, upper ? 'P' : 'p', exponent, 1);
    }
}

// Infinity and NaN: the text by length.
int FormatSpecial(bool nan, char conversion, int precision, bool alt, char* out) {
    // Entry i is exactly i characters long, so the wanted length is the index. A new text must
    // keep this and the cap below in step.
    static const char* const kNan[] = {"", "1", "1.", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
    static const char* const kInf[] = {"", "1", "1.", "1.$", "1.#J", "1.#IO", "1.#INF"};
    const char lower = char(conversion | 0x20);
    const bool upper = conversion != lower;
    // This form wraps the 'f' text of the same precision between "00" and a fixed exponent of +0.
    if (lower == 'a') {
        int n = 0;
        out[n++] = '0';
        out[n++] = '0';
        n += FormatSpecial(nan, 'f', precision, alt, out + n);
        out[n++] = upper ? 'P' : 'p';
        out[n++] = '+';
        out[n++] = '0';
        return n;
    }
    // k is the number of places after the point. For 'g' the precision counts significant digits,
    // so the lead is taken off: the default 6 becomes 5.
    int k = precision < 0 ? 6 : precision;
    if (lower == 'g') k = precision < 0 ? 5 : (precision == 0 ? 0 : precision - 1);
    int n = 0;
    if (k == 0) {
        out[n++] = '1';
        if (alt) out[n++] = '.';
        return n;
    }
    // Lead and point take two places. With the default precision of 'f', infinity wants 8
    // characters, is capped at the 6 of "1.#INF", and is filled up with zeros to "1.#INF00".
    int length = k + 2;
    const int cap = nan ? 7 : 6;
    if (length > cap) length = cap;
    const char* text = nan ? kNan[length] : kInf[length];
    for (; text[n]; ++n) out[n] = text[n];
    // 'g' drops trailing zeros, so its text gets no filling.
    if (lower == 'g') return n;
    while (n < k + 2) out[n++] = '0';
    if (lower == 'e') {
        out[n++] = upper ? 'E' : 'e';
        out[n++] = '+';
        out[n++] = '0';
        out[n++] = '0';
        out[n++] = '0';
    }
    return n;
}

// The digits of a magnitude above 0, last first: the remainders of repeated unsigned division by
// the radix (Util_Math_RemainderU64's arithmetic), with the radix fixed per case so that the
// compiler divides by multiplying, and in 32 bits once the value fits.
template <unsigned kRadix>
inline int ReversedDigitsIn(uint64_t magnitude, const char* set, char* reversed) {
    // A magnitude of 0 yields no digits at all, which the caller must handle. The longest result
    // is 22 characters, a full 64-bit value in octal, and fits the caller's 24.
    int k = 0;
    while (magnitude > 0xFFFFFFFFu) {
        reversed[k++] = set[magnitude % kRadix];
        magnitude /= kRadix;
    }
    for (uint32_t v = uint32_t(magnitude); v; v /= kRadix) reversed[k++] = set[v % kRadix];
    return k;
}
inline int ReversedDigits(uint64_t magnitude, unsigned radix, const char* set, char* reversed) {
    switch (radix) {
        case 10: return ReversedDigitsIn<10>(magnitude, set, reversed);
        case 16: return ReversedDigitsIn<16>(magnitude, set, reversed);
        // Every radix but 10 and 16 is treated as 8; Integer asks for just these three.
        default: return ReversedDigitsIn<8>(magnitude, set, reversed);
    }
}

// One character of the format: plain ASCII is read here, anything else by the code's reader.
inline uint32_t ReadFormatChar(const uint8_t* f, int code, int width, int* n) {
    if (width == 1 && f[0] < 0x80) {
        *n = 1;
        return f[0];
    }
    if (code == TEXTCODE_UTF16LE && f[1] == 0 && f[0] < 0x80) {
        *n = 2;
        return f[0];
    }
    return Char_Code_ReadChar(f, code, n);
}

struct Formatter {
    Sink sink;
    int narrowCode, wideCode;
    bool wideCall;
    // A pointer, so that what one method takes from the list stays taken for the next. Passing the
    // va_list itself by value would leave the caller's position undefined.
    va_list* ap;

    // Lower-case letters take the call's own kind of text and upper-case ones the opposite: in a
    // wide call 's' is wide and 'S' narrow, in a narrow call the reverse.
    int ArgumentCode(char conversion) const {
        const bool lowerCase = conversion == 'c' || conversion == 's';
        return lowerCase == wideCall ? wideCode : narrowCode;
    }

    void Integer(const Spec& spec, char conversion) {
        uint64_t magnitude;
        bool negative = false;
        const bool wide64 = spec.size == Size::LL || spec.size == Size::I64;
        if (conversion == 'd' || conversion == 'i') {
            int64_t v;
            // A short arrives promoted to int, so it must be read as int and cut down afterwards.
            if (spec.size == Size::H) v = int16_t(va_arg(*ap, int));
            else if (wide64) v = va_arg(*ap, long long);
            else v = va_arg(*ap, int);
            negative = v < 0;
            // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
            // magnitude 2^63 does not fit an int64_t.
            magnitude = negative ? 0 - uint64_t(v) : uint64_t(v);
        } else if (conversion == 'p') {
            magnitude = uint64_t(reinterpret_cast<uintptr_t>(va_arg(*ap, void*)));
        } else {
            if (spec.size == Size::H) magnitude = uint16_t(va_arg(*ap, unsigned));
            else if (wide64) magnitude = va_arg(*ap, unsigned long long);
            else magnitude = va_arg(*ap, unsigned);
        }
        const unsigned radix = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16 : 10;
        const bool upper = conversion == 'X' || conversion == 'p';
        // Pointers have a fixed minimum of 8 digits, whatever precision the format gives. As this
        // counts as a given precision, the '0' flag has no effect on them.
        const int precisionGiven = conversion == 'p' ? 8 : spec.precision;
        const int precision = precisionGiven < 0 ? 1 : precisionGiven;
        const long long width = spec.width < 0 ? 0 : spec.width;
        // Zero filling to the width gives way to left alignment and to an explicit precision.
        const bool zero = spec.zero && !spec.minus && precisionGiven < 0;

        char sign = 0;
        if (conversion == 'd' || conversion == 'i') sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
        char digits[24];
        int count = 0;
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        if (magnitude == 0) {
            // For 0 the digits normally come from the precision zeros: the default precision 1
            // gives "0" and 3 gives "000". Precision 0 adds none, so the digit is put here.
            if (precision == 0) digits[count++] = '0';
        } else {
            char reversed[24];
            const int k = ReversedDigits(magnitude, radix, set, reversed);
            for (int i = k; i;) digits[count++] = reversed[--i];
        }
        const long long precisionZeros = precision > count ? precision - count : 0;
        const char* prefix = "";
        if (spec.alt) {
            if (conversion == 'o') prefix = "0";
            else if (conversion == 'x') prefix = "0x";
            else if (conversion == 'X' || conversion == 'p') prefix = "0X";
        }
        const size_t prefixLength = std::strlen(prefix);
        // What the width leaves after sign, prefix, zeros and digits; negative when the text is
        // wider. %8.4d with -42 has 1 + 0 + 2 + 2, leaving 3 spaces before "-0042".
        const long long rest = width - ((sign ? 1 : 0) + (long long)prefixLength + precisionZeros + count);
        if (!spec.minus && !zero) sink.Repeat(' ', rest);
        if (sign) sink.Char(uint8_t(sign));
        sink.Ascii(prefix, prefixLength);
        // Zeros of the width go between prefix and digits, spaces before the sign: %#08x with 255
        // gives "0x0000ff".
        if (zero) sink.Repeat('0', rest);
        sink.Repeat('0', precisionZeros);
        sink.Ascii(digits, size_t(count));
        if (spec.minus) sink.Repeat(' ', rest);
    }

    void Character(const Spec& spec, char conversion) {
        const int argumentCode = ArgumentCode(conversion);
        const unsigned slot = unsigned(va_arg(*ap, int));
        const int unitWidth = Char_Code_GetUnitWidth(argumentCode);
        // Keeps only the bits of one unit; a negative char promoted to int would otherwise carry
        // its sign bits into the character value.
        uint32_t v = unitWidth == 1 ? (slot & 0xFF) : unitWidth == 2 ? (slot & 0xFFFF) : slot;
        if (argumentCode != sink.code) v = Char_Code_MapChar(v, argumentCode, sink.code);
        const long long pad = spec.width < 2 ? 0 : spec.width - 1;
        if (!spec.minus) sink.Repeat(spec.zero ? '0' : ' ', pad);
        sink.Char(v);
        if (spec.minus) sink.Repeat(' ', pad);
    }

    void String(const Spec& spec, char conversion) {
        const void* argument = va_arg(*ap, const void*);
        // A null string writes nothing, not even the padding, but its argument is already taken,
        // so later conversions stay in step.
        if (argument == nullptr) return;
        const int argumentCode = ArgumentCode(conversion);
        const uint8_t* text = static_cast<const uint8_t*>(argument);
        alignas(4) uint8_t stackBuffer[512];
        void* heapBuffer = nullptr;
        if (argumentCode != sink.code) {
            // The first call has no destination and only asks for the size in bytes; the second
            // one converts. Short results stay on the stack and longer ones go to the heap.
            const int size = Char_String_Convert(argument, argumentCode, nullptr, sink.code);
            if (size <= 0) return;  // unsupported output code
            if (size_t(size) <= sizeof stackBuffer) {
                text = stackBuffer;
            } else {
                heapBuffer = KV_ALLOC(size_t(size));
                if (!heapBuffer) return;
                text = static_cast<const uint8_t*>(heapBuffer);
            }
            Char_String_Convert(argument, argumentCode, const_cast<uint8_t*>(text), sink.code);
        }
        size_t length = size_t(Char_String_Length(sink.code, text));
        // Precision and width count units of the output code after conversion, not characters or
        // units of the argument.
        if (spec.precision >= 0 && size_t(spec.precision) < length) length = size_t(spec.precision);
        const long long pad = spec.width > (long long)length ? spec.width - (long long)length : 0;
        if (!spec.minus) sink.Repeat(spec.zero ? '0' : ' ', pad);
        sink.Units(text, length);
        if (spec.minus) sink.Repeat(' ', pad);
        // Must come after Units, because text points into this buffer.
        if (heapBuffer) KV_FREE(heapBuffer);
    }

    void Float(const Spec& spec, char conversion) {
        const double value = va_arg(*ap, double);
        const UTIL_FLOAT_CLASS kind = Util_Math_FloatClass(value);
        const bool isNan = kind == UTIL_FLOAT_CLASS_SIGNALING_NAN || kind == UTIL_FLOAT_CLASS_QUIET_NAN;
        const bool isInf = kind == UTIL_FLOAT_CLASS_NEGATIVE_INFINITY || kind == UTIL_FLOAT_CLASS_POSITIVE_INFINITY;
        const bool negative = !isNan && value < 0;  // -0.0 is not below 0
        const double magnitude = negative ? -value : value;
        const bool zero = spec.zero && !spec.minus;
        const bool plus = spec.plus;
        const bool space = spec.space && !plus;
        int precision = spec.precision;
        // This bound is what keeps the digit buffers and text large enough, so it must be applied
        // before any of the writers is called.
        if (precision > kMaxFloatPrecision) precision = kMaxFloatPrecision;
        const int p = precision < 0 ? 6 : precision;
        const bool upper = conversion >= 'A' && conversion <= 'Z';

        char text[kFloatText];
        int n;
        // Infinity must be taken out here, as the scaling loops below would not end on it.
        if (isNan || isInf) {
            n = FormatSpecial(isNan, conversion, precision, spec.alt, text);
        } else {
            switch (conversion | 0x20) {
                case 'f': n = FormatFixed(magnitude, p, spec.alt, text); break;
                case 'e': n = FormatExponent(magnitude, p, spec.alt, upper, text); break;
                // Gets the precision with -1 intact, since it applies its own default and turns 0
                // into 1.
                case 'g': n = FormatGeneral(magnitude, precision, spec.alt, upper, text); break;
                default: n = FormatHex(magnitude, p, spec.alt, upper, text); break;
            }
        }
        const char sign = negative ? '-' : plus ? '+' : space ? ' ' : 0;
        const long long width = spec.width < 0 ? 0 : spec.width;
        // %+08.2f with 3.14159 has the text "3.14" and a sign, so rest is 3 and the result is
        // "+0003.14". Unlike in Integer, a precision does not switch zero filling off.
        const long long rest = width - n - (sign ? 1 : 0);
        if (!spec.minus && !zero) sink.Repeat(' ', rest);
        if (sign) sink.Char(uint8_t(sign));
        if (zero && !spec.minus) sink.Repeat('0', rest);
        sink.Ascii(text, size_t(n));
        if (spec.minus) sink.Repeat(' ', rest);
    }

    // Copies plain text and collects each specification in a Spec until a conversion letter or an
    // invalid character ends it. The format is read in the output code, so both must use the same
    // encoding.
    void Run(const uint8_t* f) {
        const int code = sink.code;
        const int width = sink.width;
        for (;;) {
            int n;
            uint32_t c = ReadFormatChar(f, code, width, &n);
            if (c == 0) return;
            f += n;
            if (c != '%') {
                sink.Char(c);
                continue;
            }
            c = ReadFormatChar(f, code, width, &n);
            if (c == '%') {
                sink.Char('%');
                f += n;
                continue;
            }
            Spec spec;
            // These record which parts have been passed, since flags, width, precision and size
            // are accepted only in that order.
            bool afterWidth = false, afterDot = false, afterSize = false;
            bool done = false;
            while (!done) {
                c = ReadFormatChar(f, code, width, &n);
                if (c == 0) return;  // a specification cut by the end writes nothing
                switch (c) {
                    case ' ':
                    case '#':
                    case '+':
                    case '-':
                        if (afterWidth || afterDot || afterSize) {
                            // As f has not moved, the outer loop prints the rest: "%5+d" gives
                            // "+d" and takes no argument.
                            done = true;  // invalid: the character is read again as text
                            break;
                        }
                        if (c == ' ') spec.space = true;
                        if (c == '#') spec.alt = true;
                        if (c == '+') spec.plus = true;
                        if (c == '-') spec.minus = true;
                        f += n;
                        break;
                    case '*': {
                        if (afterSize) {
                            done = true;
                            break;
                        }
                        const int v = va_arg(*ap, int);
                        // A negative argument is stored as -1, meaning not given. The value is
                        // taken at once, so width and precision come before the converted value in
                        // the argument list.
                        if (afterDot) spec.precision = v < 0 ? -1 : v;
                        else {
                            spec.width = v < 0 ? -1 : v;
                            afterWidth = true;
                        }
                        f += n;
                        break;
                    }
                    case '.':
                        if (afterDot || afterSize) {
                            done = true;
                            break;
                        }
                        afterDot = true;
                        // A point with no number after it means precision 0, not the default.
                        spec.precision = 0;
                        f += n;
                        break;
                    case 'h':
                        spec.size = Size::H;
                        afterSize = true;
                        f += n;
                        break;
                    case 'l':
                        f += n;
                        spec.size = Size::L;
                        if (ReadFormatChar(f, code, width, &n) == 'l') {
                            spec.size = Size::LL;
                            f += n;
                        }
                        afterSize = true;
                        break;
                    case 'w':
                        spec.size = Size::W;
                        afterSize = true;
                        f += n;
                        break;
                    case 'I': {
                        f += n;
                        spec.size = Size::I;
                        int n1, n2;
                        const uint32_t d1 = ReadFormatChar(f, code, width, &n1);
                        if (d1 == '3' || d1 == '6') {
                            const uint32_t d2 = ReadFormatChar(f + n1, code, width, &n2);
                            if ((d1 == '3' && d2 == '2') || (d1 == '6' && d2 == '4')) {
                                spec.size = d1 == '3' ? Size::I32 : Size::I64;
                                f += n1 + n2;
                            }
                        }
                        afterSize = true;
                        break;
                    }
                    case 'Z':
                        f += n;  // dropped with the Z
                        done = true;
                        break;
                    case 'c':
                    case 'C':
                        f += n;
                        Character(spec, char(c));
                        done = true;
                        break;
                    case 'd':
                    case 'i':
                    case 'o':
                    case 'u':
                    case 'x':
                    case 'X':
                    case 'p':
                        f += n;
                        Integer(spec, char(c));
                        done = true;
                        break;
                    case 'e':
                    case 'E':
                    case 'f':
                    case 'g':
                    case 'G':
                    case 'a':
                    case 'A':
                        f += n;
                        Float(spec, char(c));
                        done = true;
                        break;
                    case 's':
                    case 'S':
                        f += n;
                        String(spec, char(c));
                        done = true;
                        break;
                    case 'n':
                        // Nothing is stored and no argument is taken, so the next conversion reads
                        // the argument in this place.
                        f += n;
                        done = true;
                        break;
                    default:
                        if (c >= '0' && c <= '9' && !afterSize) {
                            // A leading '0' is a flag; once a number has begun, the loop below
                            // takes zeros as digits. "%010d" sets zero and then reads the width
                            // 10.
                            if (c == '0' && !afterWidth && !afterDot) {
                                spec.zero = true;
                                f += n;
                                break;
                            }
                            // A number of at most 256 digits; larger values saturate.
                            long long v = 0;
                            int digits = 0;
                            while (c >= '0' && c <= '9') {
                                if (++digits > 256) break;
                                v = v * 10 + (c - '0');
                                // Limiting v after each digit keeps v * 10 + 9 within a long long,
                                // however many digits follow, and makes the later cast to int
                                // exact.
                                if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
                                f += n;
                                c = ReadFormatChar(f, code, width, &n);
                            }
                            if (digits > 256) {
                                done = true;  // refused: the rest is read as text
                                break;
                            }
                            if (afterDot) spec.precision = int(v);
                            else {
                                spec.width = int(v);
                                afterWidth = true;
                            }
                            break;
                        }
                        done = true;  // invalid: the character is read again as text
                        break;
                }
            }
        }
    }
};

}  // namespace

int Char_Format_PrintV(int outputCode, int wideCall, int narrowCode, int wideCode, void* destination,
                       size_t destinationUnits, const void* format, va_list args) {
    const int width = Char_Code_GetUnitWidth(outputCode);
    // An unsupported output code or a missing or empty destination leaves memory untouched,
    // without even a terminator.
    if (width < 0 || destination == nullptr || destinationUnits == 0) return 0;
    // One unit is held back for the terminator: 10 units of UTF-16 give 18 bytes of text. Very
    // large counts, which callers may use for "no limit", get a fixed huge room so that the
    // multiplication cannot overflow.
    const size_t room = destinationUnits >= SIZE_MAX / 8 ? SIZE_MAX / 2 : (destinationUnits - 1) * size_t(width);
    Formatter formatter{Sink{static_cast<uint8_t*>(destination), room, outputCode, width}, narrowCode, wideCode,
                        wideCall != 0, nullptr};
    va_list ap;
    // Works on a copy, so the caller's list is not advanced. A local va_list also has an address
    // of the right type, which a parameter lacks where va_list is an array.
    va_copy(ap, args);
    formatter.ap = &ap;
    formatter.Run(static_cast<const uint8_t*>(format));
    va_end(ap);
    formatter.sink.Terminate();
    // The result is 0 in all cases; it tells neither the length written nor whether the text was
    // cut.
    return 0;
}

int Char_Format_Print(int outputCode, int wideCall, int narrowCode, int wideCode, void* destination,
                      size_t destinationUnits, const void* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = Char_Format_PrintV(outputCode, wideCall, narrowCode, wideCode, destination, destinationUnits,
                                          format, args);
    va_end(args);
    return result;
}

}  // namespace Kovra
