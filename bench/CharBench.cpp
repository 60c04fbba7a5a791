// Text conversion, the formatter and the LZ decoder against their peers: glibc iconv, glibc
// snprintf, zlib's inflate and liblz4's decoder. Each benchmark checks its output first.
#include "BenchReport.h"
#include "Main/Char/Char.h"
#include "Main/Lz/Lz.h"
#include "kvpack/LzEncode.h"

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <lz4.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

// Builds fixed inputs from seeded generators, then times each engine operation and its peers on
// the same data. T() and GetPayload() keep the texts and the packed payloads in function-local
// statics, made on first use, which falls before a timed loop starts. The converters take both
// source and expected output from one Texts object, so its text has to survive conversion in
// either direction. Each side checks one result before timing, apart from snprintf, which is
// itself the reference, and a mismatch skips the benchmark. The report rows find the benchmarks by
// their registered names, as plain text.
constexpr size_t kTextBytes = 1 << 20;

// A double-byte code that comes back from UTF-16 as itself, through the engine and through
// iconv (of the codes that share a character, only the one the way back gives, where the two
// agree on it).
bool RoundTrips(unsigned v) {
    // Opened on the first call and kept, because the Texts constructor calls this for each
    // candidate code that passes its cheaper tests.
    static iconv_t toCp932 = iconv_open("CP932", "UTF-16LE");
    // The lead byte goes first: 0x82A0 becomes the bytes 82 A0 and a terminator, which is U+3042
    // in UTF-16.
    const char code[3] = {char(v >> 8), char(v), 0};
    char16_t wide[4] = {};
    char back[8] = {}, viaIconv[8] = {};
    Char_String_Convert(code, 932, wide, 1200);
    Char_String_Convert(wide, 1200, back, 932);
    char* in = reinterpret_cast<char*>(wide);
    char* out = viaIconv;
    // Two bytes are one UTF-16 unit, so the terminator is not converted. Holding back the last
    // byte of the zeroed buffer keeps viaIconv terminated for strcmp. When iconv rejects the unit
    // the buffer stays empty and the comparison fails, so the code is refused.
    size_t inLeft = 2, outLeft = sizeof viaIconv - 1;
    // Null buffers put the shared descriptor back into its initial state, so an earlier failed
    // conversion cannot affect this one.
    iconv(toCp932, nullptr, nullptr, nullptr, nullptr);
    iconv(toCp932, &in, &inLeft, &out, &outLeft);
    return std::strcmp(code, back) == 0 && std::strcmp(code, viaIconv) == 0;
}

// Takes the units as they lie in memory, two bytes each, which matches the "UTF-16LE" given to
// iconv on a little-endian machine.
std::string Bytes(const std::u16string& text) { return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2); }

// About 1 MiB of Japanese text with ASCII runs, in Shift-JIS, UTF-8 and UTF-16LE; and 1 MiB of
// mostly ASCII text, as paths and log lines are (words with now and then a kana), in UTF-16LE and
// UTF-8. Each without its terminator.
struct Texts {
    std::string sjis, utf8, utf16, asciiUtf16, asciiUtf8;
    Texts() {
        // A fixed seed and plain remainders, with no library distribution, give the same text on
        // each run and with any standard library.
        std::mt19937 rng(1);
        const uint16_t* forward = Char_Table_Forward(932);
        // The size is tested before a piece is added, so the text can end up to 11 bytes past 1
        // MiB: at one byte short, a run of 11 letters and its space still goes in whole. No
        // double-byte code is cut in half.
        while (sjis.size() < kTextBytes) {
            if (rng() % 4 == 0) {
                for (int i = 0, n = int(rng() % 12); i < n; ++i) sjis.push_back(char('a' + rng() % 26));
                sjis.push_back(' ');
            } else {
                unsigned v;
                // Draws from 0x8140 to 0x9FFB until a code is usable. The range also covers trail
                // bytes below 0x40, such as 0x8210, which the mask test drops. RoundTrips comes
                // last because it runs four conversions. Without it the UTF-16 to Shift-JIS
                // benchmarks could produce a different code for the same character and fail their
                // check against sjis.
                do v = 0x8140 + rng() % (0x9FFC - 0x8140); while (forward[v] == 0 || (v & 0xFF) < 0x40 || !RoundTrips(v));
                sjis.push_back(char(v >> 8));
                sjis.push_back(char(v));
            }
        }
        // A null output only measures. The result is in bytes and counts the terminator, hence the
        // halving here and the pop_back after the real conversion.
        std::u16string wide(size_t(Char_String_Convert(sjis.c_str(), 932, nullptr, 1200)) / 2, u'\0');
        Char_String_Convert(sjis.c_str(), 932, wide.data(), 1200);
        wide.pop_back();
        utf16 = Bytes(wide);
        // UTF-8 is made from the same UTF-16 text, so each of the three encodings can be the
        // expected result for another.
        utf8 = Utf8Of(wide);
        std::u16string ascii;
        // Half of kTextBytes in units is 1 MiB of UTF-16. Words have 2 to 11 letters, and about
        // one in 16 ends in a kana from U+3042 to U+3091 where the others have a space. A kana
        // takes three bytes in UTF-8, so asciiUtf8 is a little over half as long as asciiUtf16.
        while (ascii.size() < kTextBytes / 2) {
            for (int i = 0, n = 2 + int(rng() % 10); i < n; ++i) ascii.push_back(char16_t('a' + rng() % 26));
            ascii.push_back(rng() % 16 == 0 ? char16_t(0x3042 + rng() % 80) : u' ');
        }
        asciiUtf16 = Bytes(ascii);
        asciiUtf8 = Utf8Of(ascii);
    }
    // Measures, converts, then drops the terminator that the measured size includes. ProseUtf8
    // uses it too, and must not go through T() for it, which would build all the texts.
    static std::string Utf8Of(const std::u16string& text) {
        std::string out(size_t(Char_String_Convert(text.c_str(), 1200, nullptr, 65001)), '\0');
        Char_String_Convert(text.c_str(), 1200, out.data(), 65001);
        out.pop_back();
        return out;
    }
};
const Texts& T() {
    static const Texts texts;
    return texts;
}

// Returns the number of bytes written. The result of iconv itself is not looked at: a conversion
// that stops early leaves more of `out` unused, and the caller's size check sees the shorter
// count.
size_t Iconv(iconv_t cd, const std::string& in, std::vector<char>& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv takes a non-const input pointer because it advances it; the text itself is not
    // written.
    char* inp = const_cast<char*>(in.data());
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    iconv(cd, &inp, &inLeft, &outp, &outLeft);
    return out.size() - outLeft;
}

// The engine's conversion of `source` (in code `from`) into code `to`, checked against `expected`.
void KovraConvert(benchmark::State& state, const std::string& source, int from, const std::string& expected, int to) {
    // The engine is given no source length, so the text must end in zeros. Four bytes cover a
    // terminator of one byte as well as one of two.
    const std::string terminated = source + std::string(4, '\0');
    // The spare bytes take the terminator that the engine writes after the text.
    std::vector<char> out(expected.size() + 4);
    Char_String_Convert(terminated.data(), from, out.data(), to);
    // After SkipWithError the loop below runs no iteration, so a wrong conversion never yields a
    // time.
    if (std::memcmp(out.data(), expected.data(), expected.size()) != 0) state.SkipWithError("wrong conversion");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Char_String_Convert(terminated.data(), from, out.data(), to));
        benchmark::ClobberMemory();
    }
    // Counts source bytes, as IconvConvert does, so the two throughputs can be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

// iconv's conversion of the same text, checked against the same result.
void IconvConvert(benchmark::State& state, const std::string& source, const char* from, const std::string& expected,
                  const char* to) {
    iconv_t cd = iconv_open(to, from);
    std::vector<char> out(expected.size() + 16);
    const size_t n = Iconv(cd, source, out);
    // The size is compared first, so memcmp reads only bytes that iconv wrote. The 16 spare bytes
    // let an overlong result show up as a larger count.
    if (n != expected.size() || std::memcmp(out.data(), expected.data(), n) != 0) state.SkipWithError("iconv differs");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Iconv(cd, source, out));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void BM_ShiftJisToUtf16_Kovra(benchmark::State& s) { KovraConvert(s, T().sjis, 932, T().utf16, 1200); }
// "UTF-16LE" fixes the byte order. With plain "UTF-16" glibc would write a byte order mark first,
// and the output would no longer equal utf16.
void BM_ShiftJisToUtf16_Iconv(benchmark::State& s) { IconvConvert(s, T().sjis, "CP932", T().utf16, "UTF-16LE"); }
void BM_Utf8ToUtf16_Kovra(benchmark::State& s) { KovraConvert(s, T().utf8, 65001, T().utf16, 1200); }
void BM_Utf8ToUtf16_Iconv(benchmark::State& s) { IconvConvert(s, T().utf8, "UTF-8", T().utf16, "UTF-16LE"); }
void BM_Utf16ToUtf8_Kovra(benchmark::State& s) { KovraConvert(s, T().utf16, 1200, T().utf8, 65001); }
void BM_Utf16ToUtf8_Iconv(benchmark::State& s) { IconvConvert(s, T().utf16, "UTF-16LE", T().utf8, "UTF-8"); }
void BM_AsciiUtf16ToUtf8_Kovra(benchmark::State& s) { KovraConvert(s, T().asciiUtf16, 1200, T().asciiUtf8, 65001); }
void BM_AsciiUtf16ToUtf8_Iconv(benchmark::State& s) { IconvConvert(s, T().asciiUtf16, "UTF-16LE", T().asciiUtf8, "UTF-8"); }
void BM_Utf16ToShiftJis_Kovra(benchmark::State& s) { KovraConvert(s, T().utf16, 1200, T().sjis, 932); }
void BM_Utf16ToShiftJis_Iconv(benchmark::State& s) { IconvConvert(s, T().utf16, "UTF-16LE", T().sjis, "CP932"); }
BENCHMARK(BM_ShiftJisToUtf16_Kovra);
BENCHMARK(BM_ShiftJisToUtf16_Iconv);
BENCHMARK(BM_Utf8ToUtf16_Kovra);
BENCHMARK(BM_Utf8ToUtf16_Iconv);
BENCHMARK(BM_Utf16ToUtf8_Kovra);
BENCHMARK(BM_Utf16ToUtf8_Iconv);
BENCHMARK(BM_AsciiUtf16ToUtf8_Kovra);
BENCHMARK(BM_AsciiUtf16ToUtf8_Iconv);
BENCHMARK(BM_Utf16ToShiftJis_Kovra);
BENCHMARK(BM_Utf16ToShiftJis_Iconv);
KOVRA_REPORT_ROW("text: Shift-JIS -> UTF-16, 1 MiB", "BM_ShiftJisToUtf16_Kovra", "BM_ShiftJisToUtf16_Iconv", 1.0);
KOVRA_REPORT_ROW("text: UTF-8 -> UTF-16, 1 MiB", "BM_Utf8ToUtf16_Kovra", "BM_Utf8ToUtf16_Iconv", 1.0);
KOVRA_REPORT_ROW("text: UTF-16 -> UTF-8, 1 MiB", "BM_Utf16ToUtf8_Kovra", "BM_Utf16ToUtf8_Iconv", 1.0);
KOVRA_REPORT_ROW("text: UTF-16 -> UTF-8, 1 MiB mostly ASCII", "BM_AsciiUtf16ToUtf8_Kovra", "BM_AsciiUtf16ToUtf8_Iconv", 1.0);
KOVRA_REPORT_ROW("text: UTF-16 -> Shift-JIS, 1 MiB", "BM_Utf16ToShiftJis_Kovra", "BM_Utf16ToShiftJis_Iconv", 1.0);

// A mix of integer, string and float formats, as log lines use them.
#define MIX_FORMAT "%d:%s ハンドル %08x %-10s|%5.2f %u %g"
#define MIX_ARGS 123456, "Data\\cg\\back.png", 0xBEEFu, "Graph", 3.14159, 4000000000u, 0.000125

void BM_Format_Kovra(benchmark::State& state) {
    char out[256], expected[256];
    std::snprintf(expected, sizeof expected, MIX_FORMAT, MIX_ARGS);
    // The format text and the arguments are the very ones given to snprintf, so the two outputs
    // can be compared byte for byte.
    Char_Format_Print(65001, 0, 65001, 1200, out, sizeof out, MIX_FORMAT, MIX_ARGS);
    // The float texts agree here (no exact halves, no exponent).
    if (std::strcmp(out, expected) != 0) state.SkipWithError("formatter output differs from snprintf");
    for (auto _ : state) {
        Char_Format_Print(65001, 0, 65001, 1200, out, sizeof out, MIX_FORMAT, MIX_ARGS);
        benchmark::DoNotOptimize(out);
    }
}
void BM_Format_Snprintf(benchmark::State& state) {
    char out[256];
    for (auto _ : state) {
        std::snprintf(out, sizeof out, MIX_FORMAT, MIX_ARGS);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Format_Kovra);
BENCHMARK(BM_Format_Snprintf);
KOVRA_REPORT_ROW("text: formatter, log-line mix", "BM_Format_Kovra", "BM_Format_Snprintf", 0);

// Four unsigned integers, as counters and sizes are logged.
#define UNSIGNED_FORMAT "%u %u %u %u"
// Lengths of 1, 4, 6 and 10 digits. The last value is above INT_MAX, so a formatter that took it
// as signed would print -294967296 and fail the check.
#define UNSIGNED_ARGS 7u, 4096u, 123456u, 4000000000u

void BM_FormatUnsigned_Kovra(benchmark::State& state) {
    char out[64], expected[64];
    std::snprintf(expected, sizeof expected, UNSIGNED_FORMAT, UNSIGNED_ARGS);
    Char_Format_Print(65001, 0, 65001, 1200, out, sizeof out, UNSIGNED_FORMAT, UNSIGNED_ARGS);
    if (std::strcmp(out, expected) != 0) state.SkipWithError("formatter output differs from snprintf");
    for (auto _ : state) {
        Char_Format_Print(65001, 0, 65001, 1200, out, sizeof out, UNSIGNED_FORMAT, UNSIGNED_ARGS);
        benchmark::DoNotOptimize(out);
    }
}
void BM_FormatUnsigned_Snprintf(benchmark::State& state) {
    char out[64];
    for (auto _ : state) {
        std::snprintf(out, sizeof out, UNSIGNED_FORMAT, UNSIGNED_ARGS);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_FormatUnsigned_Kovra);
BENCHMARK(BM_FormatUnsigned_Snprintf);
// A goal of 2.0 lets the engine take up to twice snprintf's time.
KOVRA_REPORT_ROW("text: formatter, %u x 4", "BM_FormatUnsigned_Kovra", "BM_FormatUnsigned_Snprintf", 2.0);

// About 1 MiB of UTF-8 text that compresses as prose does: sentences of words drawn from a
// vocabulary of 2,000 (kanji and kana words, and some ASCII ones), the common words far more often
// (Zipf's law), with the ideographic comma and full stop and line breaks.
std::string ProseUtf8() {
    std::mt19937 rng(5);
    // U+3041 to U+3093. Like the kanji below, each is one UTF-16 unit and three bytes in UTF-8.
    auto kana = [&] { return char16_t(0x3041 + rng() % 83); };
    auto kanji = [&] { return char16_t(0x4E00 + rng() % 3000); };
    std::vector<std::u16string> words(2000);
    for (std::u16string& w : words) {
        const unsigned kind = rng() % 8;
        // About one word in eight is ASCII, with 3 to 8 letters and its own trailing space. The
        // others are one or two kanji followed by up to two kana, with no space.
        if (kind == 0) {
            for (int i = 0, n = 3 + int(rng() % 6); i < n; ++i) w.push_back(char16_t('a' + rng() % 26));
            w.push_back(u' ');
        } else {
            for (int i = 0, n = 1 + int(rng() % 2); i < n; ++i) w.push_back(kanji());
            for (int i = 0, n = int(rng() % 3); i < n; ++i) w.push_back(kana());
        }
    }
    // Ranks by Zipf's law: weight 1/rank.
    std::vector<double> weights(words.size());
    // The distribution normalises the weights. Over 2,000 ranks they add up to about 8.18, so the
    // first word is drawn about 12% of the time and the second about 6%.
    for (size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / double(i + 1);
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::u16string text;
    // A third of kTextBytes is 349,525 units, which would fill 1 MiB at three bytes each. ASCII
    // units take one byte, so the result comes out shorter.
    while (text.size() < kTextBytes / 3) {
        for (int i = 0, n = 4 + int(rng() % 12); i < n; ++i) {
            text += words[pick(rng)];
            // No comma follows the last word, where the full stop goes.
            if (i + 1 < n && rng() % 5 == 0) text += u'\u3001';
        }
        text += u'\u3002';
        if (rng() % 6 == 0) text += u'\n';
    }
    return Texts::Utf8Of(text);
}

// LZ payloads: a real code-page table and 1 MiB of UTF-8 prose.
struct Payload {
    std::vector<uint8_t> data, ours, zlib, lz4;
    explicit Payload(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        ours = kvpack::LzEncode(data);
        // compress2 reads zlibSize as the room available and writes back the size used, so the
        // buffer starts at the worst case and is cut down afterwards.
        uLongf zlibSize = compressBound(uLong(data.size()));
        zlib.resize(zlibSize);
        compress2(zlib.data(), &zlibSize, data.data(), uLong(data.size()), 6);
        zlib.resize(zlibSize);
        lz4.resize(size_t(LZ4_compressBound(int(data.size()))));
        // The argument is evaluated before resize acts, so the compressor still sees the buffer at
        // its full bound; only then is it cut to the bytes written.
        lz4.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(lz4.data()),
                                               int(data.size()), int(lz4.size()))));
    }
};
const Payload& GetPayload(int which) {
    // Both payloads are built on the first call, whichever is asked for, so a run of argument 0
    // also pays for the prose, outside the timing.
    static const Payload table([] {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(Char_Table_Forward(936));
        // 131072 bytes are 65,536 entries of two bytes, one for each 16-bit code.
        return std::vector<uint8_t>(p, p + 131072);
    }());
    static const Payload text([] {
        const std::string prose = ProseUtf8();
        return std::vector<uint8_t>(prose.begin(), prose.end());
    }());
    return which == 0 ? table : text;
}

// Throughput counts decoded bytes, so decoders with inputs of different sizes compare fairly. The
// ratio is packed over original: 32 KiB for the 128 KiB table would show 0.25, and smaller is
// denser.
void SetLzCounters(benchmark::State& state, const Payload& p, size_t packed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.data.size()));
    state.counters["ratio"] = double(packed) / double(p.data.size());
}

void BM_LzDecode_Kovra(benchmark::State& state) {
    const Payload& p = GetPayload(int(state.range(0)));
    std::vector<uint8_t> out(p.data.size());
    // The decoder is passed no sizes here, so `out` must already have the full decoded length.
    // Both the returned count and the contents are checked.
    if (Archive_Lz_Decode(p.ours.data(), out.data()) != int64_t(out.size()) || out != p.data) state.SkipWithError("bad decode");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Archive_Lz_Decode(p.ours.data(), out.data()));
        benchmark::ClobberMemory();
    }
    SetLzCounters(state, p, p.ours.size());
}
void BM_LzDecode_ZlibInflate(benchmark::State& state) {
    const Payload& p = GetPayload(int(state.range(0)));
    std::vector<uint8_t> out(p.data.size());
    uLongf size = uLongf(out.size());
    if (uncompress(out.data(), &size, p.zlib.data(), uLong(p.zlib.size())) != Z_OK || out != p.data) state.SkipWithError("bad inflate");
    for (auto _ : state) {
        // uncompress reads size as the capacity and overwrites it with the decoded length, so it
        // is set again before each run.
        size = uLongf(out.size());
        benchmark::DoNotOptimize(uncompress(out.data(), &size, p.zlib.data(), uLong(p.zlib.size())));
        benchmark::ClobberMemory();
    }
    SetLzCounters(state, p, p.zlib.size());
}
void BM_LzDecode_Lz4(benchmark::State& state) {
    const Payload& p = GetPayload(int(state.range(0)));
    std::vector<uint8_t> out(p.data.size());
    auto run = [&] {
        return LZ4_decompress_safe(reinterpret_cast<const char*>(p.lz4.data()), reinterpret_cast<char*>(out.data()),
                                   int(p.lz4.size()), int(out.size()));
    };
    // A malformed block gives a negative result, which fails the size comparison.
    if (run() != int(out.size()) || out != p.data) state.SkipWithError("bad lz4 decode");
    for (auto _ : state) {
        benchmark::DoNotOptimize(run());
        benchmark::ClobberMemory();
    }
    SetLzCounters(state, p, p.lz4.size());
}
// Argument 0: the cp936 forward table (128 KiB); 1: 1 MiB of UTF-8 prose.
BENCHMARK(BM_LzDecode_Kovra)->Arg(0)->Arg(1);
BENCHMARK(BM_LzDecode_ZlibInflate)->Arg(0)->Arg(1);
BENCHMARK(BM_LzDecode_Lz4)->Arg(0)->Arg(1);
// The "/0" is the Arg value that Google Benchmark appends to the name, so these texts must follow
// the Arg calls above.
KOVRA_REPORT_ROW("LZ decode: cp936 code-page table, 128 KiB (zlib, lz4)", "BM_LzDecode_Kovra/0", "BM_LzDecode_ZlibInflate/0,BM_LzDecode_Lz4/0", 0);
KOVRA_REPORT_ROW("LZ decode: 1 MiB UTF-8 prose, Zipf words (zlib, lz4)", "BM_LzDecode_Kovra/1", "BM_LzDecode_ZlibInflate/1,BM_LzDecode_Lz4/1", 0);

}  // namespace
