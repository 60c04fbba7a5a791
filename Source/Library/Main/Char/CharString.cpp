// String functions by character code (declared in Char.h).
#include "Main/Char/Char.h"

#include <cstring>

namespace Kovra {

namespace {

// Measures, copies, compares, searches and builds zero-terminated text stored in units of one, two
// or four bytes, with the character code passed to each call. The public functions first look up
// the unit width of that code, and a negative width makes them return without touching the text.
// Terminator scans load one unit at a time through memcpy, so the text needs no alignment. The
// length scan feeds copying, appending and substring search, while the character search,
// upper-casing and number output go by whole characters.
inline uint32_t Unit(const uint8_t* p, int width) {
    switch (width) {
        case 1: return p[0];
        case 2: {
            uint16_t u;
            std::memcpy(&u, p, 2);
            return u;
        }
        default: {
            uint32_t u;
            std::memcpy(&u, p, 4);
            return u;
        }
    }
}

// Units are compared as stored numbers; for the big-endian codes compare the bytes in order.
inline uint32_t OrderedUnit(const uint8_t* p, int code, int width) {
    // On a little-endian machine a plain load would swap the bytes: 01 00 would load as 1 and 00
    // FF as 0xFF00, so 0x0100 would sort before 0x00FF.
    if (code == TEXTCODE_UTF16BE) return uint32_t(p[0]) << 8 | p[1];
    if (code == TEXTCODE_UTF32BE) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return Unit(p, width);
}

}  // namespace

// Counts units, not characters, and leaves the terminator out: a UTF-16 surrogate pair counts as
// two.
int Char_String_Length(int code, const void* string) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(string);
    if (width == 1) return int(std::strlen(reinterpret_cast<const char*>(p)));
    int n = 0;
    if (width == 2) {
        while (Unit(p + size_t(n) * 2, 2) != 0) ++n;
        return n;
    }
    while (Unit(p + size_t(n) * size_t(width), width) != 0) ++n;
    return n;
}

void Char_String_Copy(int code, void* destination, const void* source) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0) return;
    // The extra unit carries the terminator along. The length is taken before any byte moves, and
    // memmove allows the two texts to overlap.
    std::memmove(destination, source, size_t(Char_String_Length(code, source) + 1) * size_t(width));
}

// Writes exactly n units: "ab" with n = 4 gives a, b, 0, 0. A source of n or more units leaves the
// destination without a terminator.
void Char_String_CopyN(int code, void* destination, const void* source, int n) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0 || n <= 0) return;
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    int i = 0;
    for (; i < n && Unit(s + size_t(i) * size_t(width), width) != 0; ++i)
        std::memcpy(d + size_t(i) * size_t(width), s + size_t(i) * size_t(width), size_t(width));
    if (i < n) std::memset(d + size_t(i) * size_t(width), 0, size_t(n - i) * size_t(width));
}

int Char_String_CopyBounded(int code, void* destination, size_t destinationUnits, const void* source) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0 || destinationUnits == 0) return 0;
    const size_t w = size_t(width);
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    size_t at = 0;
    while (Unit(s + at * w, width) != 0) {
        const int bytes = Char_Code_GetCharLength(s + at * w, code);
        // A reported length no larger than one unit, zero and negative included, counts as one
        // unit, so the loop moves on with each pass.
        const size_t units = bytes > width ? size_t(bytes) / w : 1;
        // The text may end inside a character; counting stops at the terminator, so nothing behind
        // it is read or copied.
        size_t n = 1;
        while (n < units && Unit(s + (at + n) * w, width) != 0) ++n;
        // Whole characters only, with one unit kept for the terminator. With room for 4 units and
        // two-unit characters, the first needs 0+2+1 = 3 and fits, the second needs 2+2+1 = 5 and
        // is dropped, so the result is 2.
        if (at + n + 1 > destinationUnits) break;
        std::memcpy(d + at * w, s + at * w, n * w);
        at += n;
    }
    std::memset(d + at * w, 0, w);
    return int(at);
}

void Char_String_Append(int code, void* destination, const void* source) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0) return;
    uint8_t* end = static_cast<uint8_t*>(destination) + size_t(Char_String_Length(code, destination)) * size_t(width);
    Char_String_Copy(code, end, source);
}

// Orders by unit value. A text that is a prefix of the other sorts first, because its terminator
// is below any other unit.
int Char_String_Compare(int code, const void* first, const void* second) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0) return 0;
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    for (;; a += width, b += width) {
        const uint32_t x = OrderedUnit(a, code, width);
        const uint32_t y = OrderedUnit(b, code, width);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

int Char_String_CompareAscii(int code, const void* string, const char* ascii) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0) return 0;
    const uint8_t* a = static_cast<const uint8_t*>(string);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(ascii);
    for (;; a += width, ++b) {
        const uint32_t x = OrderedUnit(a, code, width);
        const uint32_t y = *b;
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

const void* Char_String_FindString(int code, const void* string, const void* pattern) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0) return nullptr;
    const uint8_t* s = static_cast<const uint8_t*>(string);
    const uint8_t* p = static_cast<const uint8_t*>(pattern);
    const size_t patternBytes = size_t(Char_String_Length(code, pattern)) * size_t(width);
    if (patternBytes == 0) return string;  // also for an empty string
    // Candidates start on unit boundaries, so a byte match that straddles two units is not
    // reported.
    for (; Unit(s, width) != 0; s += width) {
        size_t i = 0;
        while (i < patternBytes && s[i] == p[i]) {
            // Stop at the string's terminator: it never matches a pattern unit.
            ++i;
        }
        if (i == patternBytes) return s;
    }
    return nullptr;
}

const void* Char_String_FindChar(int code, const void* string, uint32_t value) {
    if (Char_Code_GetUnitWidth(code) < 0) return nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(string);
    for (;;) {
        int bytes;
        const uint32_t v = Char_Code_ReadChar(p, code, &bytes);
        // Tested before the value, so searching for 0 gives null, not the terminator's address.
        if (v == 0) return nullptr;
        if (v == value) return p;
        p += bytes;
    }
}

void* Char_String_UpperAscii(int code, void* string) {
    if (Char_Code_GetUnitWidth(code) < 0) return nullptr;
    uint8_t* p = static_cast<uint8_t*>(string);
    for (;;) {
        int bytes;
        const uint32_t v = Char_Code_ReadChar(p, code, &bytes);
        if (v == 0) return string;
        // Decoding whole characters keeps a trail byte that equals a lower-case letter from being
        // changed.
        if (v >= 'a' && v <= 'z') Char_Code_WriteChar(v - 32, code, p);
        p += bytes;
    }
}

void* Char_String_FromInt(int code, int value, void* buffer, int radix) {
    const int width = Char_Code_GetUnitWidth(code);
    if (width < 0) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (radix >= 2 && radix <= 36) {
        if (value == 0) {
            out += Char_Code_WriteChar('0', code, out);
        } else {
            uint32_t magnitude = uint32_t(value);
            if (value < 0) {
                out += Char_Code_WriteChar('-', code, out);
                // Negating as unsigned also covers the lowest int: -2147483648 gives 2147483648,
                // which a signed negation could not hold.
                magnitude = 0u - magnitude;
            }
            char digits[33];
            int n = 0;
            // Digits come out lowest first: 254 in radix 16 stores 'e', then 'f', and the loop
            // below writes them backwards as "fe".
            while (magnitude) {
                const uint32_t d = magnitude % uint32_t(radix);
                digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
                magnitude /= uint32_t(radix);
            }
            while (n) out += Char_Code_WriteChar(uint8_t(digits[--n]), code, out);
        }
    }
    // Also reached for a radix outside 2 to 36, which leaves an empty text.
    std::memset(out, 0, size_t(width));
    return buffer;
}

}  // namespace Kovra
