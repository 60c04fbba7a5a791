// The fast paths' row kernels: the plain C++ rule of each, an SSE2 form (or a word-at-a-time
// form where SSE2 has no byte shuffle) and an AVX2 form. Each wide loop leaves the last pixels to
// the plain rule.
#include "Main/BaseImage/BaseImageConvertRows.h"

#include "Main/Base/Simd.h"

#include <immintrin.h>

namespace Kovra {

namespace {

// Lets a single function use AVX2 instructions while the rest of the file keeps the build's own
// target. A function marked this way must run only on a processor with AVX2, and nothing inside
// the kernels checks that; the level passed to ConvertRow_Get decides it.
#define KV_AVX2 __attribute__((target("avx2")))

// v << 3 | 7v / 31 for a 5-bit v: v * 463 >> 11 equals 7v / 31 for every v below 32.
inline uint32_t Widen5(uint32_t v) { return (v << 3) + (v * 463 >> 11); }

// The rule of each kind, one pixel.
inline uint32_t From565(uint32_t p) { return (p & 0xF800u) << 8 | (p & 0x07E0u) << 5 | (p & 0x001Fu) << 3; }
// Bit 15 of the source is ignored. Full channels reach full white: 31 gives 248 + (14353 >> 11) =
// 248 + 7 = 255, and 16 gives 128 + 3 = 131. From565 only shifts, so its channels stop at 0xF8 or
// 0xFC instead.
inline uint32_t From555(uint32_t p) { return Widen5(p >> 10 & 31) << 16 | Widen5(p >> 5 & 31) << 8 | Widen5(p & 31); }
// Truncates each channel without rounding and drops the source's top byte. For 0xFF8040 the parts
// are 0xF800, 0x0400 and 0x0008, which makes 0xFC08.
inline uint32_t To565(uint32_t p) { return (p >> 8 & 0xF800u) | (p >> 5 & 0x07E0u) | (p >> 3 & 0x001Fu); }
// Leaves bit 15 clear, so it is free for the caller's orBits. For 0xFF8040 the parts are 0x7C00,
// 0x0200 and 0x0008, which makes 0x7E08.
inline uint32_t To555(uint32_t p) { return (p >> 9 & 0x7C00u) | (p >> 6 & 0x03E0u) | (p >> 3 & 0x001Fu); }

// ---------------------------------------------------------------------------------------------
// Plain C++, pixel by pixel (from pixel i on, so the wide forms finish their rows with them)

void Rgb888ToXrgbFrom(int i, uint8_t* d, const uint8_t* s, int n, uint32_t orBits) {
    // orBits can set bits but not clear them; 0xFF000000, for instance, fills the top byte and
    // leaves the colour alone.
    for (; i < n; ++i) PixelWord_Store32(d + i * 4, PixelWord_Load24(s + i * 3) | orBits);
}
void Rgb565ToXrgbFrom(int i, uint8_t* d, const uint8_t* s, int n, uint32_t orBits) {
    for (; i < n; ++i) PixelWord_Store32(d + i * 4, From565(PixelWord_Load16(s + i * 2)) | orBits);
}
// Takes no orBits: entries are stored as they stand, so the table must already hold the wanted top
// byte. It also needs an entry for every index that occurs in the row, up to 255, because nothing
// is range-checked here.
void PaletteTo32From(int i, uint8_t* d, const uint8_t* s, int n, const uint32_t* lut) {
    for (; i < n; ++i) PixelWord_Store32(d + i * 4, lut[s[i]]);
}
void Rgb555ToXrgbFrom(int i, uint8_t* d, const uint8_t* s, int n, uint32_t orBits) {
    for (; i < n; ++i) PixelWord_Store32(d + i * 4, From555(PixelWord_Load16(s + i * 2)) | orBits);
}
void XrgbToRgb888From(int i, uint8_t* d, const uint8_t* s, int n) {
    for (; i < n; ++i) PixelWord_Store24(d + i * 3, PixelWord_Load32(s + i * 4));
}
void XrgbToRgb565From(int i, uint8_t* d, const uint8_t* s, int n, uint32_t orBits) {
    for (; i < n; ++i) PixelWord_Store16(d + i * 2, To565(PixelWord_Load32(s + i * 4)) | orBits);
}
void XrgbToRgb555From(int i, uint8_t* d, const uint8_t* s, int n, uint32_t orBits) {
    for (; i < n; ++i) PixelWord_Store16(d + i * 2, To555(PixelWord_Load32(s + i * 4)) | orBits);
}

// The Scalar wrappers start the pixel loop at 0 and give it the parameter list shared by all
// kernels, so that it fits the table. Parameters a kind does not need stay unnamed. A count of
// zero or less writes nothing.
void Rgb888ToXrgbScalar(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    Rgb888ToXrgbFrom(0, d, s, n, orBits);
}
void Rgb565ToXrgbScalar(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    Rgb565ToXrgbFrom(0, d, s, n, orBits);
}
void PaletteTo32Scalar(uint8_t* d, const uint8_t* s, int n, const uint32_t* lut, uint32_t) {
    PaletteTo32From(0, d, s, n, lut);
}
void Rgb555ToXrgbScalar(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    Rgb555ToXrgbFrom(0, d, s, n, orBits);
}
void XrgbToRgb888Scalar(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t) { XrgbToRgb888From(0, d, s, n); }
void XrgbToRgb565Scalar(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    XrgbToRgb565From(0, d, s, n, orBits);
}
void XrgbToRgb555Scalar(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    XrgbToRgb555From(0, d, s, n, orBits);
}

// ---------------------------------------------------------------------------------------------
// SSE2 (three-byte layouts and the palette a word at a time: SSE2 has no byte shuffle or gather)

void Rgb888ToXrgbSse2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    int i = 0;
    // Four pixels are exactly 12 bytes, or three words, so this loop never reads past the pixels
    // it converts and needs no spare ones behind them.
    for (; i + 4 <= n; i += 4) {
        const uint32_t w0 = PixelWord_Load32(s + i * 3), w1 = PixelWord_Load32(s + i * 3 + 4), w2 = PixelWord_Load32(s + i * 3 + 8);
        PixelWord_Store32(d + i * 4, (w0 & 0xFFFFFFu) | orBits);
        // Pixels 1 and 2 straddle two words. With source bytes 00 to 0B read low byte first, w0 is
        // 0x03020100 and w1 is 0x07060504; this joins 03 from w0 to 05 04 from w1, giving
        // 0x050403.
        PixelWord_Store32(d + i * 4 + 4, ((w0 >> 24 | w1 << 8) & 0xFFFFFFu) | orBits);
        PixelWord_Store32(d + i * 4 + 8, ((w1 >> 16 | w2 << 16) & 0xFFFFFFu) | orBits);
        // The shift alone clears the top byte, so no mask is needed here.
        PixelWord_Store32(d + i * 4 + 12, w2 >> 8 | orBits);
    }
    Rgb888ToXrgbFrom(i, d, s, n, orBits);
}

void XrgbToRgb888Sse2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t p0 = PixelWord_Load32(s + i * 4), p1 = PixelWord_Load32(s + i * 4 + 4), p2 = PixelWord_Load32(s + i * 4 + 8),
                       p3 = PixelWord_Load32(s + i * 4 + 12);
        // The reverse packing: each word is filled up with the low bytes of the next pixel. The
        // masks remove the unused top bytes of p0, p1 and p2, which would otherwise mix into the
        // neighbour's colour; for p3 the left shift by 8 pushes that byte out.
        PixelWord_Store32(d + i * 3, (p0 & 0xFFFFFFu) | p1 << 24);
        PixelWord_Store32(d + i * 3 + 4, (p1 >> 8 & 0xFFFFu) | p2 << 16);
        PixelWord_Store32(d + i * 3 + 8, (p2 >> 16 & 0xFFu) | p3 << 8);
    }
    XrgbToRgb888From(i, d, s, n);
}

void PaletteTo32Sse2(uint8_t* d, const uint8_t* s, int n, const uint32_t* lut, uint32_t) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Fetches eight indices with two loads instead of eight; the shifts below take them out
        // lowest byte first, which is their order in memory.
        const uint32_t a = PixelWord_Load32(s + i), b = PixelWord_Load32(s + i + 4);
        PixelWord_Store32(d + i * 4, lut[a & 0xFF]);
        PixelWord_Store32(d + i * 4 + 4, lut[a >> 8 & 0xFF]);
        PixelWord_Store32(d + i * 4 + 8, lut[a >> 16 & 0xFF]);
        PixelWord_Store32(d + i * 4 + 12, lut[a >> 24]);
        PixelWord_Store32(d + i * 4 + 16, lut[b & 0xFF]);
        PixelWord_Store32(d + i * 4 + 20, lut[b >> 8 & 0xFF]);
        PixelWord_Store32(d + i * 4 + 24, lut[b >> 16 & 0xFF]);
        PixelWord_Store32(d + i * 4 + 28, lut[b >> 24]);
    }
    PaletteTo32From(i, d, s, n, lut);
}

// From565 on four 32-bit lanes, each with one source pixel in its low half. White, 0xFFFF, becomes
// 0xF8FCF8 before orBits, the same as in the plain rule, so the switch to the tail leaves no
// visible step.
inline __m128i From565x4(__m128i p, __m128i orBits) {
    const __m128i r = _mm_slli_epi32(_mm_and_si128(p, _mm_set1_epi32(0xF800)), 8);
    const __m128i g = _mm_slli_epi32(_mm_and_si128(p, _mm_set1_epi32(0x07E0)), 5);
    const __m128i b = _mm_slli_epi32(_mm_and_si128(p, _mm_set1_epi32(0x001F)), 3);
    return _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, orBits));
}

void Rgb565ToXrgbSse2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    const __m128i o = _mm_set1_epi32(static_cast<int>(orBits)), zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 2));
        // Interleaving with zero widens the 16-bit pixels to 32-bit lanes: the low unpack gives
        // pixels 0-3, the high one pixels 4-7. The loads and stores are the unaligned kind, so
        // rows may start at any address.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), From565x4(_mm_unpacklo_epi16(v, zero), o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4 + 16), From565x4(_mm_unpackhi_epi16(v, zero), o));
    }
    Rgb565ToXrgbFrom(i, d, s, n, orBits);
}

// Widen5 on eight 16-bit lanes. Inputs must be masked to 0-31 first: the largest product, 31 * 463
// = 14353, then fits its lane, whereas a value of 142 or more would overflow it and give a wrong
// result.
inline __m128i Widen5x8(__m128i v) {
    return _mm_add_epi16(_mm_slli_epi16(v, 3), _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(463)), 11));
}

void Rgb555ToXrgbSse2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    const __m128i o = _mm_set1_epi32(static_cast<int>(orBits)), m31 = _mm_set1_epi16(31);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 2));
        const __m128i r = Widen5x8(_mm_and_si128(_mm_srli_epi16(v, 10), m31));
        const __m128i g = Widen5x8(_mm_and_si128(_mm_srli_epi16(v, 5), m31));
        const __m128i b = Widen5x8(_mm_and_si128(v, m31));
        // Green and blue share one 16-bit lane, and red sits alone in another. Interleaving the
        // two puts gb in the low half and r in the high half of each 32-bit pixel, so 0x7C00 comes
        // out as 0x00FF0000 before orBits.
        const __m128i gb = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4), _mm_or_si128(_mm_unpacklo_epi16(gb, r), o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 4 + 16), _mm_or_si128(_mm_unpackhi_epi16(gb, r), o));
    }
    Rgb555ToXrgbFrom(i, d, s, n, orBits);
}

// 32-bit lanes holding 16-bit values, sign-extended so that the signed pack keeps them whole.
inline __m128i Narrowable(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// The result must pass through Narrowable: a red of 0xF800 is 63488 as a 32-bit number, which the
// signed pack would clamp to 0x7FFF. Sign-extended to 0xFFFFF800 it is -2048, and packs to 0xF800
// unchanged.
inline __m128i To565x4(__m128i p, __m128i orBits) {
    const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(0xF800));
    const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 5), _mm_set1_epi32(0x07E0));
    const __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F));
    return Narrowable(_mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, orBits)));
}
// The colour bits reach at most 0x7FFF, which the signed pack would accept as it is; Narrowable
// matters here once orBits sets bit 15.
inline __m128i To555x4(__m128i p, __m128i orBits) {
    const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 9), _mm_set1_epi32(0x7C00));
    const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 6), _mm_set1_epi32(0x03E0));
    const __m128i b = _mm_and_si128(_mm_srli_epi32(p, 3), _mm_set1_epi32(0x001F));
    return Narrowable(_mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, orBits)));
}

// One loop for both 16-bit targets. To16 converts four pixels and Rest finishes the row, so the
// two must be for the same format, or the last pixels would be written in another layout than the
// others. Being template arguments, they leave the instantiated function with the common kernel
// signature.
template <__m128i (*To16)(__m128i, __m128i), void (*Rest)(int, uint8_t*, const uint8_t*, int, uint32_t)>
void XrgbTo16Sse2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    // A 16-bit pixel can take only the low half of orBits.
    const __m128i o = _mm_set1_epi32(static_cast<int>(orBits & 0xFFFF));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = To16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4)), o);
        const __m128i b = To16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4 + 16)), o);
        // The pack puts a's four pixels before b's, which is already row order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 2), _mm_packs_epi32(a, b));
    }
    Rest(i, d, s, n, orBits);
}

// ---------------------------------------------------------------------------------------------
// AVX2

KV_AVX2 void Rgb888ToXrgbAvx2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    const __m256i o = _mm256_set1_epi32(static_cast<int>(orBits));
    // The shuffle works within each 128-bit half, so the pattern appears twice and each half needs
    // its own four pixels at its bottom. An index of -1 yields a zero byte, which leaves the top
    // byte to orBits.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int i = 0;
    // Each step reads 28 bytes for its 24: at least two more pixels must follow.
    for (; i + 10 <= n; i += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 3));
        // The second load starts at byte 12, where pixel 4 begins, and ends at byte 27. With 9
        // pixels left the source has only 27 bytes, so the loop stops and the plain rule takes
        // them; with 10 it has 30.
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 3 + 12));
        const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), _mm256_or_si256(_mm256_shuffle_epi8(v, spread), o));
    }
    Rgb888ToXrgbFrom(i, d, s, n, orBits);
}

KV_AVX2 void XrgbToRgb888Avx2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t) {
    // Drops every fourth byte and closes the gaps, leaving 12 colour bytes and four zero bytes in
    // each half.
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                            0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    // Each step writes 28 bytes for its 24 (the last four are rewritten by the next pixels).
    for (; i + 10 <= n; i += 8) {
        const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4)), gather);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 3), _mm256_castsi256_si128(v));
        // Must come after the store above: it overwrites the four zero bytes that one left at
        // offsets 12 to 15. In the other order those zeros would erase the start of pixel 4. Its
        // own four extra bytes fall within the two or more pixels still to come.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * 3 + 12), _mm256_extracti128_si256(v, 1));
    }
    XrgbToRgb888From(i, d, s, n);
}

KV_AVX2 inline __m256i From565x8(__m256i p, __m256i orBits) {
    const __m256i r = _mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0xF800)), 8);
    const __m256i g = _mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0x07E0)), 5);
    const __m256i b = _mm256_slli_epi32(_mm256_and_si256(p, _mm256_set1_epi32(0x001F)), 3);
    return _mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(b, orBits));
}

KV_AVX2 void Rgb565ToXrgbAvx2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    const __m256i o = _mm256_set1_epi32(static_cast<int>(orBits));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // Unlike the unpacks, this widening crosses the 128-bit halves and keeps the pixels in
        // order, so no permute is needed before the stores.
        const __m256i a = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 2)));
        const __m256i b = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 2 + 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), From565x8(a, o));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4 + 32), From565x8(b, o));
    }
    Rgb565ToXrgbFrom(i, d, s, n, orBits);
}

// Widen5x8 on sixteen lanes, with the same need for inputs masked to 0-31.
KV_AVX2 inline __m256i Widen5x16(__m256i v) {
    return _mm256_add_epi16(_mm256_slli_epi16(v, 3), _mm256_srli_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(463)), 11));
}

KV_AVX2 void Rgb555ToXrgbAvx2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    const __m256i o = _mm256_set1_epi32(static_cast<int>(orBits)), m31 = _mm256_set1_epi16(31);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 2));
        const __m256i r = Widen5x16(_mm256_and_si256(_mm256_srli_epi16(v, 10), m31));
        const __m256i g = Widen5x16(_mm256_and_si256(_mm256_srli_epi16(v, 5), m31));
        const __m256i b = Widen5x16(_mm256_and_si256(v, m31));
        const __m256i gb = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
        // Each 128-bit half unpacks on its own: pixels 0-3 and 8-11, then 4-7 and 12-15.
        const __m256i lo = _mm256_unpacklo_epi16(gb, r), hi = _mm256_unpackhi_epi16(gb, r);
        // 0x20 joins the lower halves of lo and hi, giving pixels 0-7; 0x31 below joins the upper
        // halves, giving 8-15.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4), _mm256_or_si256(_mm256_permute2x128_si256(lo, hi, 0x20), o));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 4 + 32),
                            _mm256_or_si256(_mm256_permute2x128_si256(lo, hi, 0x31), o));
    }
    Rgb555ToXrgbFrom(i, d, s, n, orBits);
}

// Needed for the same reason as Narrowable: the 256-bit pack also saturates as signed.
KV_AVX2 inline __m256i Narrowable8(__m256i v) { return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); }

KV_AVX2 inline __m256i To565x8(__m256i p, __m256i orBits) {
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(0xF800));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 5), _mm256_set1_epi32(0x07E0));
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 3), _mm256_set1_epi32(0x001F));
    return Narrowable8(_mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(b, orBits)));
}
KV_AVX2 inline __m256i To555x8(__m256i p, __m256i orBits) {
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 9), _mm256_set1_epi32(0x7C00));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 6), _mm256_set1_epi32(0x03E0));
    const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 3), _mm256_set1_epi32(0x001F));
    return Narrowable8(_mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(b, orBits)));
}

// The 256-bit counterpart of XrgbTo16Sse2, sixteen pixels a step; To16 and Rest must again agree
// on the format. Up to 15 pixels are left to Rest.
template <__m256i (*To16)(__m256i, __m256i), void (*Rest)(int, uint8_t*, const uint8_t*, int, uint32_t)>
KV_AVX2 void XrgbTo16Avx2(uint8_t* d, const uint8_t* s, int n, const uint32_t*, uint32_t orBits) {
    const __m256i o = _mm256_set1_epi32(static_cast<int>(orBits & 0xFFFF));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        // With a holding pixels 0-7 and b 8-15, the pack yields 0-3, 8-11, 4-7, 12-15. The
        // selector 0xD8 takes quarters 0, 2, 1, 3, which restores row order.
        const __m256i a = To16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4)), o);
        const __m256i b = To16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4 + 32)), o);
        // The pack works per 128-bit half; the permute puts the four quarters back in order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i * 2), _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
    }
    Rest(i, d, s, n, orBits);
}

// Rows are indexed by kind and columns by level: plain, SSE2, AVX2. Both orders must match the
// constants used as indices, since a swapped row would still compile. A kind added without a row
// here would get null pointers.
constexpr CONVERT_ROW kRows[CONVERT_ROW_KIND_COUNT][3] = {
    {Rgb888ToXrgbScalar, Rgb888ToXrgbSse2, Rgb888ToXrgbAvx2},
    {Rgb565ToXrgbScalar, Rgb565ToXrgbSse2, Rgb565ToXrgbAvx2},
    // The palette has no wide form: a gather (and what the compiler makes of a wide-target lookup
    // loop) is slower than plain loads.
    {PaletteTo32Scalar, PaletteTo32Sse2, PaletteTo32Sse2},
    {Rgb555ToXrgbScalar, Rgb555ToXrgbSse2, Rgb555ToXrgbAvx2},
    {XrgbToRgb888Scalar, XrgbToRgb888Sse2, XrgbToRgb888Avx2},
    {XrgbToRgb565Scalar, XrgbTo16Sse2<To565x4, XrgbToRgb565From>, XrgbTo16Avx2<To565x8, XrgbToRgb565From>},
    {XrgbToRgb555Scalar, XrgbTo16Sse2<To555x4, XrgbToRgb555From>, XrgbTo16Avx2<To555x8, XrgbToRgb555From>},
};

}  // namespace

// Picks the kernel for a conversion kind. It does not ask what the processor supports, so the
// caller must pass a level that the machine can run.
CONVERT_ROW ConvertRow_Get(int kind, int level) {
    // An unknown kind gives a null pointer, which the caller must test before calling through it.
    if (kind < 0 || kind >= CONVERT_ROW_KIND_COUNT) return nullptr;
    // An out-of-range level is clamped rather than refused: anything below scalar gets the plain
    // form, anything above AVX2 the AVX2 column, so the lookup stays inside the table.
    level = level < SIMD_LEVEL_SCALAR ? SIMD_LEVEL_SCALAR : (level > SIMD_LEVEL_AVX2 ? SIMD_LEVEL_AVX2 : level);
    return kRows[kind][level];
}

}  // namespace Kovra
