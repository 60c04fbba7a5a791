// The path mapping's wide passes: the length of a wide text (SSE2) and the copy of plain names
// (SSE2, and AVX2 where the processor has it).
#include "Platform/Kernel/FileInternal.h"

#include <cstdint>
#include <string>

#include <immintrin.h>

namespace win::detail {

// The units before the terminator, eight a step from the aligned place at or before `text`. The
// steps read aligned 16 bytes, so never across a page, and may read around the text: they are
// kept out of the sanitizers' view.
__attribute__((no_sanitize("address", "thread"))) size_t WideLength(const char16_t* text) {
    if (reinterpret_cast<uintptr_t>(text) & 1) return std::char_traits<char16_t>::length(text);
    const auto* step = reinterpret_cast<const __m128i*>(reinterpret_cast<uintptr_t>(text) & ~uintptr_t(15));
    const int skip = int(reinterpret_cast<uintptr_t>(text) & 15);
    unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(step), _mm_setzero_si128()))) >> skip << skip;
    while (zeros == 0) zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(++step), _mm_setzero_si128())));
    return size_t(reinterpret_cast<const char*>(step) + __builtin_ctz(zeros) - reinterpret_cast<const char*>(text)) / 2;
}

// Copies names from `p` to `out` as host names, eight units a step, while a step needs none of
// ParsePath's rules: printable ASCII that Windows allows in a name, and separators (written as
// "/") each followed by a name that does not start with a dot; `p` starts a name. The step that
// holds the terminator is copied up to it when it is such. Returns the units copied and, in
// `lastStart`, where the last name begun among them starts (0 for the first). Up to seven bytes
// after the copied ones may be written, never at `room` or past it. A step reads 16 bytes and may
// read past the terminator, but never across a page: it is kept out of the sanitizers' view.
__attribute__((no_sanitize("address", "thread"))) size_t CopyPlainNames(const char16_t* p, char* out,
                                                                        size_t* lastStart, size_t room) {
    const __m128i backslash = _mm_set1_epi16(u'\\'), slash = _mm_set1_epi16(u'/'), dot = _mm_set1_epi16(u'.');
    const __m128i less = _mm_set1_epi16(u'<'), greater = _mm_set1_epi16(u'>'), colon = _mm_set1_epi16(u':');
    const __m128i quote = _mm_set1_epi16(u'"'), bar = _mm_set1_epi16(u'|'), question = _mm_set1_epi16(u'?');
    const __m128i star = _mm_set1_epi16(u'*'), beforeSpace = _mm_set1_epi16(31), del = _mm_set1_epi16(0x7F);
    __m128i carry = _mm_cvtsi32_si128(0xFFFF);  // what comes before `p` counts as a separator
    size_t done = 0, start = 0;
    for (;; done += 8) {
        if ((reinterpret_cast<uintptr_t>(p + done) & 4095) > 4096 - 16 || room - done < 8) break;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + done));
        const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, _mm_setzero_si128())));
        const unsigned before = zeros ? (1u << __builtin_ctz(zeros)) - 1 : 0xFFFF;  // the units before the terminator
        const __m128i separators = _mm_or_si128(_mm_cmpeq_epi16(v, backslash), _mm_cmpeq_epi16(v, slash));
        const __m128i refused = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, less), _mm_cmpeq_epi16(v, greater)),
                         _mm_or_si128(_mm_cmpeq_epi16(v, colon), _mm_cmpeq_epi16(v, quote))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, bar), _mm_cmpeq_epi16(v, question)), _mm_cmpeq_epi16(v, star)));
        // 32 to 0x7E (signed compares: units from 0x8000 on are negative)
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi16(v, beforeSpace), _mm_cmplt_epi16(v, del));
        const __m128i afterSeparator = _mm_or_si128(_mm_slli_si128(separators, 2), carry);
        const __m128i broken = _mm_or_si128(refused, _mm_and_si128(afterSeparator, _mm_or_si128(separators, _mm_cmpeq_epi16(v, dot))));
        if ((unsigned(_mm_movemask_epi8(_mm_andnot_si128(broken, printable))) & before) != before) break;
        const __m128i host = _mm_or_si128(_mm_andnot_si128(separators, v), _mm_and_si128(separators, slash));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(host, host));
        if (const unsigned mask = unsigned(_mm_movemask_epi8(separators)) & before)
            start = done + size_t(31 - __builtin_clz(mask)) / 2 + 1;
        if (zeros) {
            done += size_t(__builtin_ctz(zeros)) / 2;  // the units before the terminator
            break;
        }
        carry = _mm_srli_si128(separators, 14);
    }
    *lastStart = start;
    return done;
}

// CopyPlainNames thirty-two units a step (the same rules, up to thirty-one bytes written after
// the copied ones), on a processor with AVX2. The units are narrowed to bytes first (from 0xFF on
// to 0xFF, which is no printable ASCII), and the refused characters are found by their two
// nibbles. A step reads 64 bytes, never across a page.
__attribute__((target("avx2"), no_sanitize("address", "thread"))) size_t CopyPlainNamesAvx2(const char16_t* p,
                                                                                          char* out,
                                                                                          size_t* lastStart,
                                                                                          size_t room) {
    // A byte is refused when the rows of its low and of its high nibble share a bit: bit 0 for '"'
    // and '*', bit 1 for ':', '<', '>' and '?', bit 2 for '|'.
    const __m256i lowRows = _mm256_setr_epi8(0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 6, 0, 2, 2,  //
                                             0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 6, 0, 2, 2);
    const __m256i highRows = _mm256_setr_epi8(0, 0, 1, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                              0, 0, 1, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F), widest = _mm256_set1_epi16(0xFF), zero = _mm256_setzero_si256();
    const __m256i backslash = _mm256_set1_epi8('\\'), slash = _mm256_set1_epi8('/'), dot = _mm256_set1_epi8('.');
    const __m256i beforeSpace = _mm256_set1_epi8(31), del = _mm256_set1_epi8(0x7F);
    __m256i carry = _mm256_setr_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0);  // before `p`: a separator
    size_t done = 0, start = 0;
    for (;; done += 32) {
        if ((reinterpret_cast<uintptr_t>(p + done) & 4095) > 4096 - 64 || room - done < 32) break;
        const __m256i first = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + done)), widest);
        const __m256i second = _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + done + 16)), widest);
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);  // the 32 units in order
        const unsigned zeros = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
        const unsigned before = zeros ? (1u << __builtin_ctz(zeros)) - 1 : 0xFFFFFFFFu;  // the units before the terminator
        const __m256i separators = _mm256_or_si256(_mm256_cmpeq_epi8(v, backslash), _mm256_cmpeq_epi8(v, slash));
        const __m256i rows = _mm256_and_si256(_mm256_shuffle_epi8(lowRows, _mm256_and_si256(v, nibble)),
                                              _mm256_shuffle_epi8(highRows, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        const __m256i allowed = _mm256_cmpeq_epi8(rows, zero);
        // 32 to 0x7E (signed compares: bytes from 0x80 on are negative)
        const __m256i printable = _mm256_and_si256(_mm256_cmpgt_epi8(v, beforeSpace), _mm256_cmpgt_epi8(del, v));
        // The separators one unit on, across the two halves.
        const __m256i shifted =
            _mm256_alignr_epi8(separators, _mm256_permute2x128_si256(separators, separators, 0x08), 15);
        const __m256i afterSeparator = _mm256_or_si256(shifted, carry);
        const __m256i broken = _mm256_and_si256(afterSeparator, _mm256_or_si256(separators, _mm256_cmpeq_epi8(v, dot)));
        const __m256i good = _mm256_andnot_si256(broken, _mm256_and_si256(allowed, printable));
        if ((unsigned(_mm256_movemask_epi8(good)) & before) != before) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), _mm256_blendv_epi8(v, slash, separators));
        if (const unsigned mask = unsigned(_mm256_movemask_epi8(separators)) & before)
            start = done + size_t(31 - __builtin_clz(mask)) + 1;
        if (zeros) {
            done += size_t(__builtin_ctz(zeros));  // the units before the terminator
            break;
        }
        // The last unit's separator flag, as the first unit's of the next step.
        carry = _mm256_srli_si256(_mm256_permute2x128_si256(separators, separators, 0x81), 15);
    }
    *lastStart = start;
    return done;
}

}  // namespace win::detail
