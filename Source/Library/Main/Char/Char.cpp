/*
 * Converts text between character codes, one character at a time or as whole strings, and builds
 * the code-page tables this needs. A whole-string call first asks for a direct converter for its
 * pair of codes; when there is none, it loops over read, map and write steps for single
 * characters. Unicode is the pivot: a double-byte native value goes through a forward table to a
 * code point, and through an inverse table to another code page. The tables are shared static
 * data, filled once on first use, so code that indexes them must run after the build. Output
 * passes through a bounded writer that keeps counting after the room is gone, which lets the same
 * loops measure, cut or convert.
 */
#include "Main/Char/Char.h"

#include "Main/Char/CharTables.h"
#include "Main/Lz/Lz.h"
#include "Main/Base/Simd.h"

#include <emmintrin.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

namespace Kovra {

// The unpacked table bytes are decoded straight into the uint16_t arrays with no byte swapping, so
// a big-endian build would read wrong values.
static_assert(std::endian::native == std::endian::little, "the tables are stored little-endian");

namespace {

// Code-page tables: forward by native value, inverse by code point. Slot order 932, 936, 949, 950.
uint16_t g_forward[4][65536];
uint16_t g_inverse[4][65536];
// Set after the four slots are filled. The release store in Char_Tables_Build pairs with the
// acquire load in EnsureTables, so a thread that sees true also sees the finished tables.
std::atomic<bool> g_tablesBuilt{false};
std::once_flag g_tablesOnce;

// The slot indexes both g_forward and g_inverse, and its order must match kCodes in
// Char_Tables_Build. Callers test for -1 before indexing.
inline int TableSlot(int code) {
    switch (code) {
        case TEXTCODE_SHIFT_JIS: return 0;
        case TEXTCODE_GBK: return 1;
        case TEXTCODE_UHC: return 2;
        case TEXTCODE_BIG5: return 3;
        default: return -1;
    }
}

inline bool IsUnicode(int code) {
    return code == TEXTCODE_UTF16LE || code == TEXTCODE_UTF16BE || code == TEXTCODE_UTF32LE ||
           code == TEXTCODE_UTF32BE || code == TEXTCODE_UTF8;
}

// Once the tables exist this costs one atomic load; before that, threads meet in the call_once
// inside Char_Tables_Build and wait there until the tables are complete.
inline void EnsureTables() {
    if (!g_tablesBuilt.load(std::memory_order_acquire)) Char_Tables_Build();
}

// Assembles the unit from single bytes, so the address needs no alignment.
inline uint16_t Load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
inline uint32_t Load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline void Store16(uint8_t* p, uint16_t v, bool bigEndian) {
    if (bigEndian) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}
// Byte i counted from the least significant end goes to index i, or to 3 - i for big-endian:
// 0x1F600 is stored as 00 F6 01 00 or as 00 01 F6 00.
inline void Store32(uint8_t* p, uint32_t v, bool bigEndian) {
    for (int i = 0; i < 4; ++i) p[bigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
}

// The count of leading one bits gives the length, including the five- and six-byte forms.
// Continuation bytes (0x80 to 0xBF), 0xFE and 0xFF cannot begin a character and give -1.
inline int Utf8Length(uint8_t b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    if ((b & 0xFC) == 0xF8) return 5;
    if ((b & 0xFE) == 0xFC) return 6;
    return -1;
}

// Bytes outside these two ranges stand alone, among them 0xA0 to 0xDF, so a test for the high bit
// alone would split 932 text wrongly.
inline bool Is932Lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Encodes v as UTF-8 (1 to 6 bytes); 0 for 0x80000000 and above.
inline int EncodeUtf8(uint32_t v, uint8_t* out) {
    int n;
    if (v < 0x80) {
        out[0] = uint8_t(v);
        return 1;
    }
    if (v < 0x800) n = 2;
    else if (v <= 0xFFFF) n = 3;
    else if (v <= 0x1FFFFF) n = 4;
    else if (v <= 0x3FFFFFF) n = 5;
    else if (v <= 0x7FFFFFFF) n = 6;
    else return 0;
    // Marker bits of the first byte, indexed by length; entries 0 and 1 are placeholders.
    static const uint8_t kLead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Fills from the last byte backwards, six bits at a time, and what remains of v belongs in the
    // first byte. For 0x20AC n is 3: the loop writes AC, then 82, and leaves 2, which gives E2.
    for (int i = n - 1; i > 0; --i) {
        out[i] = uint8_t(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = uint8_t(kLead[n] | v);
    return n;
}

// Encodes v as UTF-16 units in byte order; 0 above 0x10FFFF.
inline int EncodeUtf16(uint32_t v, uint8_t* out, bool bigEndian) {
    if (v > 0x10FFFF) return 0;
    // Values up to 0xFFFF take one unit as they are, surrogate values included.
    if (v <= 0xFFFF) {
        Store16(out, uint16_t(v), bigEndian);
        return 2;
    }
    // Subtracting 64 from v / 1024 is the same as subtracting 0x10000 from v. For 0x1F600, 125 -
    // 64 is 0x3D, so the pair is D83D DE00.
    Store16(out, uint16_t(0xD800 + ((v / 1024 - 64) & 0x3FF)), bigEndian);
    Store16(out + 2, uint16_t(0xDC00 + (v & 0x3FF)), bigEndian);
    return 4;
}

// ---------------------------------------------------------------------------------------------
// The output of a conversion: writes while there is room (a character that does not fit stops
// all further writing) and counts every byte.
struct Output {
    // The next write position. It may be null when room is 0, since nothing is written then.
    uint8_t* p;
    size_t room;
    size_t total = 0;

    inline void Put(const uint8_t* bytes, int n) {
        total += size_t(n);
        if (size_t(n) <= room) {
            for (int i = 0; i < n; ++i) p[i] = bytes[i];
            p += n;
            room -= size_t(n);
        } else {
            // Giving up the leftover room keeps the output a prefix of the full result. With 2
            // bytes left, a 3-byte character is dropped, and a 1-byte character after it must not
            // slip into the gap.
            room = 0;
        }
    }
    // Terminators go through Put, so they are counted and obey the room like a character. n may be
    // at most 4, the size of kZeros.
    inline void PutZeros(int n) {
        static const uint8_t kZeros[4] = {0, 0, 0, 0};
        Put(kZeros, n);
    }
};

// ---------------------------------------------------------------------------------------------
// Direct converters: one loop per (source, destination) pair, with the reading and writing
// inlined. A source reader returns false at the end of the string.

template <int Code>
struct Reader;

template <>
struct Reader<TEXTCODE_SHIFT_JIS> {
    // The end is told by the return value and not by u: a code whose table entry is 0 still
    // returns true, and the string goes on.
    static inline bool Next(const uint8_t*& s, uint32_t& u) {
        const uint8_t b = s[0];
        if (b == 0) return false;
        if (Is932Lead(b)) {
            // A lead byte right before the terminator ends the string; stepping over two bytes
            // here would jump past the terminator.
            if (s[1] == 0) return false;
            u = g_forward[0][b << 8 | s[1]];
            s += 2;
        } else {
            u = g_forward[0][b];
            s += 1;
        }
        return true;
    }
};

// A high surrogate joins with the next unit without a check that it is a low one; a low surrogate
// on its own passes through as its own value. A high surrogate directly before the terminator is
// dropped and ends the string.
template <bool BigEndian>
struct Utf16Reader {
    static inline bool Next(const uint8_t*& s, uint32_t& u) {
        const uint16_t a = Load16(s, BigEndian);
        if (a == 0) return false;
        if (a >= 0xD800 && a <= 0xDBFF) {
            const uint16_t b = Load16(s + 2, BigEndian);
            if (b == 0) return false;
            u = (uint32_t(a & 0x3FF) * 1024 + (b & 0x3FF)) + 0x10000;
            s += 4;
        } else {
            u = a;
            s += 2;
        }
        return true;
    }
};
template <>
struct Reader<TEXTCODE_UTF16LE> : Utf16Reader<false> {};
template <>
struct Reader<TEXTCODE_UTF16BE> : Utf16Reader<true> {};

// Values are not range-checked here; it is left to the writer to refuse what its code cannot hold.
template <bool BigEndian>
struct Utf32Reader {
    static inline bool Next(const uint8_t*& s, uint32_t& u) {
        u = Load32(s, BigEndian);
        if (u == 0) return false;
        s += 4;
        return true;
    }
};
template <>
struct Reader<TEXTCODE_UTF32LE> : Utf32Reader<false> {};
template <>
struct Reader<TEXTCODE_UTF32BE> : Utf32Reader<true> {};

template <>
struct Reader<TEXTCODE_UTF8> {
    static inline bool Next(const uint8_t*& s, uint32_t& u) {
        const uint8_t b = s[0];
        if (b < 0x80) {
            if (b == 0) return false;
            u = b;
            s += 1;
            return true;
        }
        const int n = Utf8Length(b);
        // With no length for this byte there is no way to step on, so the string ends here.
        if (n < 0) return false;
        // Masks for the data bits of the first byte, indexed by length: for E2 the length is 3 and
        // the mask 0x0F leaves 2.
        static const uint8_t kPayload[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
        uint32_t v = b & kPayload[n];
        for (int i = 1; i < n; ++i) {
            // Checked byte by byte, so a character cut by the terminator ends the string before a
            // byte beyond it is touched.
            if (s[i] == 0) return false;
            v = v << 6 | (s[i] & 0x3F);
        }
        u = v;
        s += n;
        return true;
    }
};

template <int Code>
struct Writer;

template <>
struct Writer<TEXTCODE_WIN1252> {
    // The unit width in bytes, which ConvertDirect uses as the size of the terminator. The other
    // writers define it for the same purpose.
    static constexpr int kWidth = 1;
    static inline void Put(Output& out, uint32_t u) {
        if (u <= 0xFF) {
            const uint8_t b = uint8_t(u);
            out.Put(&b, 1);
        }
    }
};

template <>
struct Writer<TEXTCODE_SHIFT_JIS> {
    static constexpr int kWidth = 1;
    static inline void Put(Output& out, uint32_t u) {
        // Keeps the index inside the 65536 entries of the inverse table.
        if (u > 0xFFFF) return;
        const uint16_t t = g_inverse[0][u];
        if (t < 256) {
            const uint8_t b = uint8_t(t);
            out.Put(&b, 1);
        } else {
            // The native value holds the lead byte in its high half: 0x82A0 is written as 82 A0.
            const uint8_t b[2] = {uint8_t(t >> 8), uint8_t(t)};
            out.Put(b, 2);
        }
    }
};

template <bool BigEndian>
struct Utf16Writer {
    static constexpr int kWidth = 2;
    static inline void Put(Output& out, uint32_t u) {
        uint8_t b[4];
        const int n = EncodeUtf16(u, b, BigEndian);
        if (n) out.Put(b, n);
    }
};
template <>
struct Writer<TEXTCODE_UTF16LE> : Utf16Writer<false> {};
template <>
struct Writer<TEXTCODE_UTF16BE> : Utf16Writer<true> {};

template <bool BigEndian>
struct Utf32Writer {
    static constexpr int kWidth = 4;
    static inline void Put(Output& out, uint32_t u) {
        uint8_t b[4];
        Store32(b, u, BigEndian);
        out.Put(b, 4);
    }
};
template <>
struct Writer<TEXTCODE_UTF32LE> : Utf32Writer<false> {};
template <>
struct Writer<TEXTCODE_UTF32BE> : Utf32Writer<true> {};

template <>
struct Writer<TEXTCODE_UTF8> {
    static constexpr int kWidth = 1;
    static inline void Put(Output& out, uint32_t u) {
        uint8_t b[6];
        const int n = EncodeUtf8(u, b);
        if (n) out.Put(b, n);
    }
};

template <int From, int To>
size_t ConvertDirect(const uint8_t* s, Output& out) {
    uint32_t u;
    while (Reader<From>::Next(s, u)) Writer<To>::Put(out, u);
    out.PutZeros(Writer<To>::kWidth);
    return out.total;
}

// The two conversions on the main road get loops of their own, writing UTF-16LE units straight
// into the output (same rules as Output: a unit that does not fit ends all writing).
struct Utf16Run {
    uint8_t* d;
    size_t room;  // units
    size_t units = 0;
    // The byte that whole units cannot use: 7 bytes of room make 3 units and one odd byte.
    const size_t oddByte;

    explicit Utf16Run(const Output& out) : d(out.p), room(out.room / 2), oddByte(out.room & 1) {}
    inline void Unit(uint16_t u) {
        if (room) {
            d[0] = uint8_t(u);
            d[1] = uint8_t(u >> 8);
            d += 2;
            --room;
        }
        ++units;
    }
    inline void Pair(uint32_t v) {
        if (room >= 2) {
            Unit(uint16_t(0xD800 + ((v / 1024 - 64) & 0x3FF)));
            Unit(uint16_t(0xDC00 + (v & 0x3FF)));
        } else {
            // A surrogate pair is written whole or not at all. Clearing the room also keeps a
            // later single unit from taking the one place that was left.
            room = 0;
            units += 2;
        }
    }
    size_t Finish(Output& out) {
        out.p = d;
        // Turns units back into bytes. Once no unit fits, the odd byte is dropped as well, since
        // the two-byte terminator could not use it. The run bypasses Output, so position, room and
        // total must be handed back before PutZeros.
        out.room = room * 2 + (room ? oddByte : 0);
        out.total += units * 2;
        out.PutZeros(2);
        return out.total;
    }
};

size_t Convert932ToUtf16(const uint8_t* s, Output& out) {
    Utf16Run run(out);
    for (;;) {
        const uint8_t b = *s;
        if (b < 0x80) {
            if (b == 0) break;
            // Bytes below 0x80 go through the table too, so the result agrees with
            // Reader<TEXTCODE_SHIFT_JIS>.
            run.Unit(g_forward[0][b]);
            s += 1;
        } else if (Is932Lead(b)) {
            if (s[1] == 0) break;
            run.Unit(g_forward[0][b << 8 | s[1]]);
            s += 2;
        } else {
            run.Unit(g_forward[0][b]);
            s += 1;
        }
    }
    return run.Finish(out);
}

size_t ConvertUtf8ToUtf16(const uint8_t* s, Output& out) {
    Utf16Run run(out);
    for (;;) {
        uint32_t v = *s;
        if (v < 0x80) {
            if (v == 0) break;
            ++s;
        } else if ((v & 0xE0) == 0xC0 && s[1] != 0) {
            v = (v & 0x1F) << 6 | (s[1] & 0x3F);
            s += 2;
        } else if ((v & 0xF0) == 0xE0 && s[1] != 0 && s[2] != 0) {
            v = (v & 0x0F) << 12 | uint32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
            // Longer forms, cut characters and bad first bytes come here; the general reader
            // either decodes them, moving s and setting v, or ends the string.
            s += 3;
        } else if (!Reader<TEXTCODE_UTF8>::Next(s, v)) {
            break;
        }
        if (v <= 0xFFFF) run.Unit(uint16_t(v));
        else if (v <= 0x10FFFF) run.Pair(v);
    }
    return run.Finish(out);
}

// Up to `most` (a multiple of 8) ASCII units from s into d, eight a step, stopping before a step
// that holds a unit of 0x80 or more or the terminating zero; returns the units converted. A step
// reads 16 bytes and may read past the terminator, but never across a page (so never past mapped
// memory): it is kept out of the sanitizers' view, as a string routine's wide reads are.
__attribute__((no_sanitize("address", "thread"))) size_t AsciiUnitsToUtf8(const uint8_t* s, uint8_t* d, size_t most) {
    // A unit that has no bit in common with 0xFF80 is below 0x80.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80)), zero = _mm_setzero_si128();
    size_t done = 0;
    for (; done < most; done += 8, s += 16, d += 8) {
        if ((reinterpret_cast<uintptr_t>(s) & 4095) > 4096 - 16) break;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high), zero), ended = _mm_cmpeq_epi16(v, zero);
        // andnot keeps the units that are ASCII and not zero; the mask is 0xFFFF when all eight
        // qualify. Otherwise the whole step is left to the caller's loop.
        if (_mm_movemask_epi8(_mm_andnot_si128(ended, ascii)) != 0xFFFF) break;
        // Packs the eight units into eight bytes; each is below 0x80, so saturation changes
        // nothing.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
    }
    return done;
}

// UTF-16LE into UTF-8 with the output's rules, in a loop of its own: runs of ASCII eight units a
// step, other characters written straight into the output.
size_t ConvertUtf16ToUtf8(const uint8_t* s, Output& out) {
    uint8_t* d = out.p;
    size_t room = out.room, total = out.total;
    // The wide path changes speed and not the result, so a lower SIMD level gives the same bytes.
    const bool wide = Simd_GetLevel() >= SIMD_LEVEL_SSE2;
    for (;;) {
        uint32_t u = Load16(s, false);
        if (u < 0x80) {
            if (u == 0) break;
            if (wide && room >= 16) {
                // The limit keeps at least 8 bytes of room back: room 20 gives 20 / 8 * 8 - 8 = 8,
                // leaving 12. When measuring, room is 0 and this path is not taken.
                const size_t n = AsciiUnitsToUtf8(s, d, room / 8 * 8 - 8);
                s += n * 2, d += n, room -= n, total += n;
                // s has moved, so the unit must be loaded again. It may now be non-ASCII, which
                // goes back to the top for the other branch, or the terminator. If n was 0 it is
                // the same ASCII unit, and the code below still moves on by one.
                u = Load16(s, false);
                if (u >= 0x80) continue;
                if (u == 0) break;
            }
            s += 2;
            ++total;
            if (room) {
                *d++ = uint8_t(u);
                --room;
            }
            continue;
        }
        int n;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate takes the next unit whatever it is, as the general reader does.
            const uint32_t low = Load16(s + 2, false);
            if (low == 0) break;
            u = ((u & 0x3FF) * 1024 + (low & 0x3FF)) + 0x10000;
            s += 4;
            n = 4;
        } else {
            s += 2;
            // Surrogate pairs took the branch above, so a unit here needs at most three bytes; a
            // low surrogate on its own is one of these.
            n = u < 0x800 ? 2 : 3;
        }
        total += size_t(n);
        if (size_t(n) > room) {
            // Same rule as Output::Put: the character is already counted, and no later one may be
            // written.
            room = 0;
            continue;
        }
        if (n == 2) {
            d[0] = uint8_t(0xC0 | u >> 6);
            d[1] = uint8_t(0x80 | (u & 0x3F));
        } else if (n == 3) {
            d[0] = uint8_t(0xE0 | u >> 12);
            d[1] = uint8_t(0x80 | (u >> 6 & 0x3F));
            d[2] = uint8_t(0x80 | (u & 0x3F));
        } else {
            d[0] = uint8_t(0xF0 | u >> 18);
            d[1] = uint8_t(0x80 | (u >> 12 & 0x3F));
            d[2] = uint8_t(0x80 | (u >> 6 & 0x3F));
            d[3] = uint8_t(0x80 | (u & 0x3F));
        }
        d += n;
        room -= size_t(n);
    }
    out.p = d;
    out.room = room;
    out.total = total;
    out.PutZeros(1);
    return out.total;
}

using DirectConverter = size_t (*)(const uint8_t*, Output&);

// Picks the instantiation for the destination. Codes 936, 949 and 950 have no Writer, so they give
// null and take the general path. A new destination needs a Writer and a case here.
template <int From>
DirectConverter DirectFor(int to) {
    switch (to) {
        case TEXTCODE_WIN1252: return &ConvertDirect<From, TEXTCODE_WIN1252>;
        case TEXTCODE_SHIFT_JIS: return &ConvertDirect<From, TEXTCODE_SHIFT_JIS>;
        case TEXTCODE_UTF16LE: return &ConvertDirect<From, TEXTCODE_UTF16LE>;
        case TEXTCODE_UTF16BE: return &ConvertDirect<From, TEXTCODE_UTF16BE>;
        case TEXTCODE_UTF32LE: return &ConvertDirect<From, TEXTCODE_UTF32LE>;
        case TEXTCODE_UTF32BE: return &ConvertDirect<From, TEXTCODE_UTF32BE>;
        case TEXTCODE_UTF8: return &ConvertDirect<From, TEXTCODE_UTF8>;
        default: return nullptr;
    }
}

// The direct converter of a pair, or null for the general path.
DirectConverter Char_Convert_Pair(int from, int to) {
    // Equal codes use the general path, which reads and rewrites each character. So do sources
    // without a Reader, such as 1252 and the code pages other than 932.
    if (from == to) return nullptr;
    switch (from) {
        case TEXTCODE_SHIFT_JIS: return to == TEXTCODE_UTF16LE ? &Convert932ToUtf16 : DirectFor<TEXTCODE_SHIFT_JIS>(to);
        case TEXTCODE_UTF16LE: return to == TEXTCODE_UTF8 ? &ConvertUtf16ToUtf8 : DirectFor<TEXTCODE_UTF16LE>(to);
        case TEXTCODE_UTF16BE: return DirectFor<TEXTCODE_UTF16BE>(to);
        case TEXTCODE_UTF32LE: return DirectFor<TEXTCODE_UTF32LE>(to);
        case TEXTCODE_UTF32BE: return DirectFor<TEXTCODE_UTF32BE>(to);
        case TEXTCODE_UTF8: return to == TEXTCODE_UTF16LE ? &ConvertUtf8ToUtf16 : DirectFor<TEXTCODE_UTF8>(to);
        default: return nullptr;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Per character

int Char_Code_GetUnitWidth(int code) {
    switch (code) {
        case TEXTCODE_SHIFT_JIS:
        case TEXTCODE_GBK:
        case TEXTCODE_UHC:
        case TEXTCODE_BIG5:
        case TEXTCODE_WIN1252:
        case TEXTCODE_UTF8: return 1;
        case TEXTCODE_UTF16LE:
        case TEXTCODE_UTF16BE: return 2;
        case TEXTCODE_UTF32LE:
        case TEXTCODE_UTF32BE: return 4;
        default: return -1;
    }
}
int Char_Code_UnitWidth(int code) { return Char_Code_GetUnitWidth(code); }

int Char_Code_GetCharLength(const void* character, int code) {
    const uint8_t* p = static_cast<const uint8_t*>(character);
    switch (code) {
        case TEXTCODE_SHIFT_JIS: return Is932Lead(p[0]) ? 2 : 1;
        case TEXTCODE_GBK:
        case TEXTCODE_UHC:
        case TEXTCODE_BIG5: return p[0] >= 0x80 ? 2 : 1;
        case TEXTCODE_WIN1252: return 1;
        // The first unit's high byte tells a high surrogate (D8 to DB); it is the second byte in
        // little-endian and the first in big-endian. The length comes from the first unit alone,
        // so Char_Code_ReadChar must still look for a terminator inside the character.
        case TEXTCODE_UTF16LE: return (p[1] >= 0xD8 && p[1] <= 0xDB) ? 4 : 2;
        case TEXTCODE_UTF16BE: return (p[0] >= 0xD8 && p[0] <= 0xDB) ? 4 : 2;
        case TEXTCODE_UTF32LE:
        case TEXTCODE_UTF32BE: return 4;
        case TEXTCODE_UTF8: return Utf8Length(p[0]);
        default: return -1;
    }
}
int Char_Code_MeasureChar(const void* character, int code) { return Char_Code_GetCharLength(character, code); }

// Tests for a full zero unit first, then takes the length from the first unit and decodes by unit
// width. A value of 0 means stop, whether from the terminator, a cut character, a bad first byte
// or an unsupported code, and callers must not step by byteCount then, as it can be -1.
uint32_t Char_Code_ReadChar(const void* character, int code, int* byteCount) {
    const uint8_t* p = static_cast<const uint8_t*>(character);
    const int width = Char_Code_GetUnitWidth(code);
    int count = width;
    uint32_t value = 0;
    if (width < 0) {
        count = -1;
    } else {
        bool terminator = true;
        // The whole unit must be zero: in UTF-16LE the bytes 00 30 are a character although the
        // first is 0.
        for (int i = 0; i < width; ++i) terminator = terminator && p[i] == 0;
        if (!terminator) {
            const int length = Char_Code_GetCharLength(p, code);
            const bool big = code == TEXTCODE_UTF16BE || code == TEXTCODE_UTF32BE;
            count = length;
            if (length < 0) {
                value = 0;
            } else if (width == 1) {
                // A following byte of 0 is the terminator: the cut character ends the string.
                int i = 1;
                while (i < length && p[i] != 0) ++i;
                if (i < length) {
                    // value stays 0. For the UTF-8 bytes E3 81 00, length is 3, the scan stops at
                    // i = 2 and the count is 2.
                    count = i;
                } else if (code == TEXTCODE_UTF8) {
                    static const uint8_t kPayload[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
                    value = p[0] & kPayload[length];
                    for (int k = 1; k < length; ++k) value = value << 6 | (p[k] & 0x3F);
                } else {
                    value = length == 2 ? uint32_t(p[0]) << 8 | p[1] : p[0];
                }
            } else if (width == 2) {
                const uint16_t a = Load16(p, big);
                if (length == 4) {
                    const uint16_t b = Load16(p + 2, big);
                    if (b == 0) count = 2;
                    else value = (uint32_t(a & 0x3FF) * 1024 + (b & 0x3FF)) + 0x10000;
                } else {
                    value = a;
                }
            } else {
                value = Load32(p, big);
            }
        }
    }
    if (byteCount) *byteCount = count;
    return value;
}
uint32_t Char_Code_DecodeChar(const void* character, int code, int* byteCount) {
    return Char_Code_ReadChar(character, code, byteCount);
}

int Char_Code_WriteChar(uint32_t value, int code, void* destination) {
    // Stands in for a null destination, so measuring and writing share one path; six bytes hold
    // the longest form, UTF-8's.
    uint8_t buffer[6];
    uint8_t* out = destination ? static_cast<uint8_t*>(destination) : buffer;
    switch (code) {
        case TEXTCODE_SHIFT_JIS:
        case TEXTCODE_GBK:
        case TEXTCODE_UHC:
        case TEXTCODE_BIG5:
            if (value >= 256) {
                out[0] = uint8_t(value >> 8);  // the value is a 16-bit native code
                out[1] = uint8_t(value);
                return 2;
            }
            out[0] = uint8_t(value);
            return 1;
        case TEXTCODE_WIN1252: out[0] = uint8_t(value); return 1;
        case TEXTCODE_UTF16LE: return EncodeUtf16(value, out, false);
        case TEXTCODE_UTF16BE: return EncodeUtf16(value, out, true);
        case TEXTCODE_UTF32LE: Store32(out, value, false); return 4;
        case TEXTCODE_UTF32BE: Store32(out, value, true); return 4;
        case TEXTCODE_UTF8: return EncodeUtf8(value, out);
        default: return 0;
    }
}
int Char_Code_EncodeChar(uint32_t value, int code, void* destination) {
    return Char_Code_WriteChar(value, code, destination);
}

// Between two code pages the value takes two lookups: a 932 value is turned into a code point by
// g_forward[0], and that indexes the inverse table of the destination.
uint32_t Char_Code_MapChar(uint32_t value, int sourceCode, int destinationCode) {
    EnsureTables();
    if (sourceCode == destinationCode) return value;
    const int s = TableSlot(sourceCode);
    const int d = TableSlot(destinationCode);
    if (s >= 0) {
        if (destinationCode == TEXTCODE_WIN1252) return value < 256 ? value : 0;
        const uint32_t u = value <= 0xFFFF ? g_forward[s][value] : 0;
        if (d >= 0) return g_inverse[d][u];
        if (IsUnicode(destinationCode)) return u;
        return 0;
    }
    if (IsUnicode(sourceCode)) {
        // Code points from 0x10000 up lie outside the inverse table and have no counterpart in
        // these code pages.
        if (d >= 0) return value < 0x10000 ? g_inverse[d][value] : 0;
        if (IsUnicode(destinationCode)) return value;
        if (destinationCode == TEXTCODE_WIN1252) return value < 256 ? value : 0;
        return 0;
    }
    if (sourceCode == TEXTCODE_WIN1252) return value;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Whole strings

int Char_String_ConvertBounded(const void* source, int sourceCode, void* destination, size_t destinationBytes,
                               int destinationCode) {
    // Must come before the direct converters, which index the tables without checking that they
    // are built.
    EnsureTables();
    // A null destination gets room 0 whatever size was passed, which turns the conversion into a
    // pure measurement.
    Output out{static_cast<uint8_t*>(destination), destination ? destinationBytes : 0};
    if (DirectConverter direct = Char_Convert_Pair(sourceCode, destinationCode))
        return int(direct(static_cast<const uint8_t*>(source), out));

    const uint8_t* s = static_cast<const uint8_t*>(source);
    const int width = Char_Code_GetUnitWidth(destinationCode);
    for (;;) {
        int bytes;
        const uint32_t v = Char_Code_ReadChar(s, sourceCode, &bytes);
        // Leaves before s moves, because bytes may be -1 here.
        if (v == 0) break;
        s += bytes;
        const uint32_t mapped = Char_Code_MapChar(v, sourceCode, destinationCode);
        // v is not 0 at this point, so a 0 means the character has no counterpart. An unsupported
        // destination has width -1 and adds nothing, so its result is 0 bytes.
        if (mapped == 0) {
            if (width > 0) out.PutZeros(width);
            continue;
        }
        uint8_t encoded[6];
        const int n = Char_Code_WriteChar(mapped, destinationCode, encoded);
        if (n) out.Put(encoded, n);
    }
    if (width > 0) out.PutZeros(width);
    return int(out.total);
}

int Char_String_Convert(const void* source, int sourceCode, void* destination, int destinationCode) {
    // SIZE_MAX switches the limit off, so the destination must hold the full result; a first call
    // with a null destination gives that size.
    return Char_String_ConvertBounded(source, sourceCode, destination, SIZE_MAX, destinationCode);
}

// Skipping exactly the string's length succeeds: for "ab", n = 2 gives the address of the
// terminator and n = 3 gives null.
const void* Char_String_SkipChars(const void* string, int code, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(string);
    for (int i = 0; i < n; ++i) {
        int bytes;
        if (Char_Code_ReadChar(p, code, &bytes) == 0) return nullptr;
        p += bytes;
    }
    return p;
}

// Counts up to the first read of 0, so a cut character or a bad UTF-8 first byte also ends the
// count.
int Char_String_CountChars(const void* string, int code) {
    const uint8_t* p = static_cast<const uint8_t*>(string);
    int count = 0;
    int bytes;
    while (Char_Code_ReadChar(p, code, &bytes) != 0) {
        p += bytes;
        ++count;
    }
    return count;
}

int Char_String_DecodeToCodePoints(const void* string, int code, uint32_t* destination) {
    const uint8_t* p = static_cast<const uint8_t*>(string);
    // Counted in bytes, so size / 4 is the index of the next value. For "ab" it reaches 8, the
    // closing 0 goes to index 2 and the result is 12.
    int size = 0;
    int bytes;
    uint32_t v;
    while ((v = Char_Code_ReadChar(p, code, &bytes)) != 0) {
        if (destination) destination[size / 4] = v;
        p += bytes;
        size += 4;
    }
    if (destination) destination[size / 4] = 0;
    return size + 4;
}

// ---------------------------------------------------------------------------------------------
// Tables

int Char_Tables_Build() {
    std::call_once(g_tablesOnce, [] {
        static const int kCodes[4] = {TEXTCODE_SHIFT_JIS, TEXTCODE_GBK, TEXTCODE_UHC, TEXTCODE_BIG5};
        for (int slot = 0; slot < 4; ++slot) {
            // The compiled-in text is unpacked in place, then decoded into the forward table.
            char* text = CharTables_Data(kCodes[slot]);
            // With a null destination the first call gives the unpacked size; the second unpacks
            // over its own input and must report the same size. The packed text is overwritten by
            // this, one more reason the build may run only once.
            const int64_t packedSize = Archive_TextBlob_Unpack(text, nullptr);
            if (packedSize < int64_t(LZ_BLOCK_HEADER_SIZE) || Archive_TextBlob_Unpack(text, text) != packedSize ||
                Archive_Lz_DecodeBounded(text, size_t(packedSize), g_forward[slot], sizeof g_forward[slot]) !=
                    int64_t(sizeof g_forward[slot])) {
                std::memset(g_forward[slot], 0, sizeof g_forward[slot]);  // a broken build: no mapping
            }
            // i rises, so when several native codes share a code point the highest one is kept: of
            // 0x81E0 and 0x8790 it would be 0x8790. Code points that no native code reaches keep
            // the 0 of static storage.
            for (uint32_t i = 0; i < 65536; ++i) g_inverse[slot][g_forward[slot][i]] = uint16_t(i);
        }
        g_tablesBuilt.store(true, std::memory_order_release);
    });
    return 0;
}

// The slot is checked first, so a code without tables does not start the build. The pointer is to
// 65536 static entries that live as long as the program and must not be freed.
const uint16_t* Char_Table_Forward(int code) {
    const int slot = TableSlot(code);
    if (slot < 0) return nullptr;
    EnsureTables();
    return g_forward[slot];
}

const uint16_t* Char_Table_Inverse(int code) {
    const int slot = TableSlot(code);
    if (slot < 0) return nullptr;
    EnsureTables();
    return g_inverse[slot];
}

}  // namespace Kovra
