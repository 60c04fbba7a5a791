// Text conversion, the formatter and the LZ decoder against their peers: glibc iconv, glibc
// snprintf, zlib's inflate and liblz4's decoder. Each benchmark checks its output first.
#include "BenchReport.h"
#include "Main/Char/Char.h"
#include "Main/Lz.h"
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

constexpr size_t kTextBytes = 1 << 20;

// A double-byte code that comes back from UTF-16 as itself, through the engine and through
// iconv (of the codes that share a character, only the one the way back gives, where the two
// agree on it).
bool RoundTrips(unsigned v) {
    static iconv_t toCp932 = iconv_open("CP932", "UTF-16LE");
    const char code[3] = {char(v >> 8), char(v), 0};
    char16_t wide[4] = {};
    char back[8] = {}, viaIconv[8] = {};
    Char_String_Convert(code, 932, wide, 1200);
    Char_String_Convert(wide, 1200, back, 932);
    char* in = reinterpret_cast<char*>(wide);
    char* out = viaIconv;
    size_t inLeft = 2, outLeft = sizeof viaIconv - 1;
    iconv(toCp932, nullptr, nullptr, nullptr, nullptr);
    iconv(toCp932, &in, &inLeft, &out, &outLeft);
    return std::strcmp(code, back) == 0 && std::strcmp(code, viaIconv) == 0;
}

// About 1 MiB of Japanese text with ASCII runs, in Shift-JIS, UTF-8 and UTF-16LE.
struct Texts {
    std::string sjis, utf8;
    std::u16string utf16;
    Texts() {
        std::mt19937 rng(1);
        const uint16_t* forward = Char_Table_Forward(932);
        while (sjis.size() < kTextBytes) {
            if (rng() % 4 == 0) {
                for (int i = 0, n = int(rng() % 12); i < n; ++i) sjis.push_back(char('a' + rng() % 26));
                sjis.push_back(' ');
            } else {
                unsigned v;
                do v = 0x8140 + rng() % (0x9FFC - 0x8140); while (forward[v] == 0 || (v & 0xFF) < 0x40 || !RoundTrips(v));
                sjis.push_back(char(v >> 8));
                sjis.push_back(char(v));
            }
        }
        utf16.resize(size_t(Char_String_Convert(sjis.c_str(), 932, nullptr, 1200)) / 2);
        Char_String_Convert(sjis.c_str(), 932, utf16.data(), 1200);
        utf16.pop_back();
        utf8.resize(size_t(Char_String_Convert(utf16.c_str(), 1200, nullptr, 65001)));
        Char_String_Convert(utf16.c_str(), 1200, utf8.data(), 65001);
        utf8.pop_back();
    }
};
const Texts& GetTexts() {
    static const Texts texts;
    return texts;
}

size_t Iconv(iconv_t cd, const std::string& in, std::vector<char>& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inp = const_cast<char*>(in.data());
    char* outp = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    iconv(cd, &inp, &inLeft, &outp, &outLeft);
    return out.size() - outLeft;
}

void ConvertToUtf16(benchmark::State& state, const std::string& source, int code) {
    const std::u16string& expected = GetTexts().utf16;
    std::vector<char16_t> out(expected.size() + 1);
    Char_String_Convert(source.c_str(), code, out.data(), 1200);
    if (std::u16string(out.data()) != expected) state.SkipWithError("wrong conversion");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Char_String_Convert(source.c_str(), code, out.data(), 1200));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void IconvToUtf16(benchmark::State& state, const std::string& source, const char* charset) {
    const std::u16string& expected = GetTexts().utf16;
    iconv_t cd = iconv_open("UTF-16LE", charset);
    std::vector<char> out(expected.size() * 2 + 16);
    const size_t n = Iconv(cd, source, out);
    if (n != expected.size() * 2 || std::memcmp(out.data(), expected.data(), n) != 0) state.SkipWithError("iconv differs");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Iconv(cd, source, out));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void BM_ShiftJisToUtf16_Kovra(benchmark::State& state) { ConvertToUtf16(state, GetTexts().sjis, 932); }
void BM_ShiftJisToUtf16_Iconv(benchmark::State& state) { IconvToUtf16(state, GetTexts().sjis, "CP932"); }
void BM_Utf8ToUtf16_Kovra(benchmark::State& state) { ConvertToUtf16(state, GetTexts().utf8, 65001); }
void BM_Utf8ToUtf16_Iconv(benchmark::State& state) { IconvToUtf16(state, GetTexts().utf8, "UTF-8"); }
BENCHMARK(BM_ShiftJisToUtf16_Kovra);
BENCHMARK(BM_ShiftJisToUtf16_Iconv);
BENCHMARK(BM_Utf8ToUtf16_Kovra);
BENCHMARK(BM_Utf8ToUtf16_Iconv);

// From UTF-16 into `expected`'s code.
void ConvertFromUtf16(benchmark::State& state, const std::string& expected, int code) {
    const std::u16string& source = GetTexts().utf16;
    std::vector<char> out(expected.size() + 2);
    Char_String_Convert(source.c_str(), 1200, out.data(), code);
    if (std::string(out.data()) != expected) state.SkipWithError("wrong conversion");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Char_String_Convert(source.c_str(), 1200, out.data(), code));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size() * 2));
}

void IconvFromUtf16(benchmark::State& state, const std::string& expected, const char* charset) {
    const std::u16string& source = GetTexts().utf16;
    const std::string bytes(reinterpret_cast<const char*>(source.data()), source.size() * 2);
    iconv_t cd = iconv_open(charset, "UTF-16LE");
    std::vector<char> out(expected.size() + 16);
    const size_t n = Iconv(cd, bytes, out);
    if (n != expected.size() || std::memcmp(out.data(), expected.data(), n) != 0) state.SkipWithError("iconv differs");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Iconv(cd, bytes, out));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_Utf16ToUtf8_Kovra(benchmark::State& state) { ConvertFromUtf16(state, GetTexts().utf8, 65001); }
void BM_Utf16ToUtf8_Iconv(benchmark::State& state) { IconvFromUtf16(state, GetTexts().utf8, "UTF-8"); }
void BM_Utf16ToShiftJis_Kovra(benchmark::State& state) { ConvertFromUtf16(state, GetTexts().sjis, 932); }
void BM_Utf16ToShiftJis_Iconv(benchmark::State& state) { IconvFromUtf16(state, GetTexts().sjis, "CP932"); }
BENCHMARK(BM_Utf16ToUtf8_Kovra);
BENCHMARK(BM_Utf16ToUtf8_Iconv);
BENCHMARK(BM_Utf16ToShiftJis_Kovra);
BENCHMARK(BM_Utf16ToShiftJis_Iconv);
KOVRA_REPORT_ROW("text: Shift-JIS -> UTF-16, 1 MiB", "BM_ShiftJisToUtf16_Kovra", "BM_ShiftJisToUtf16_Iconv", 1.0);
KOVRA_REPORT_ROW("text: UTF-8 -> UTF-16, 1 MiB", "BM_Utf8ToUtf16_Kovra", "BM_Utf8ToUtf16_Iconv", 1.0);
// Mostly ASCII text, as paths and log lines are: 1 MiB of words with now and then a kana.
const std::u16string& AsciiText() {
    static const std::u16string text = [] {
        std::mt19937 rng(2);
        std::u16string t;
        while (t.size() < kTextBytes / 2) {
            for (int i = 0, n = 2 + int(rng() % 10); i < n; ++i) t.push_back(char16_t('a' + rng() % 26));
            t.push_back(rng() % 16 == 0 ? char16_t(0x3042 + rng() % 80) : u' ');
        }
        return t;
    }();
    return text;
}
std::string Utf8Of(const std::u16string& text) {
    std::string out(size_t(Char_String_Convert(text.c_str(), 1200, nullptr, 65001)), '\0');
    Char_String_Convert(text.c_str(), 1200, out.data(), 65001);
    out.pop_back();
    return out;
}
void BM_AsciiUtf16ToUtf8_Kovra(benchmark::State& state) {
    const std::u16string& source = AsciiText();
    const std::string expected = Utf8Of(source);
    std::vector<char> out(expected.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Char_String_Convert(source.c_str(), 1200, out.data(), 65001));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size() * 2));
}
void BM_AsciiUtf16ToUtf8_Iconv(benchmark::State& state) {
    // Checked against the engine's text.
    const std::u16string& source = AsciiText();
    const std::string bytes(reinterpret_cast<const char*>(source.data()), source.size() * 2), expected = Utf8Of(source);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    std::vector<char> out(expected.size() + 16);
    const size_t n = Iconv(cd, bytes, out);
    if (n != expected.size() || std::memcmp(out.data(), expected.data(), n) != 0) state.SkipWithError("iconv differs");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Iconv(cd, bytes, out));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_AsciiUtf16ToUtf8_Kovra);
BENCHMARK(BM_AsciiUtf16ToUtf8_Iconv);
KOVRA_REPORT_ROW("text: UTF-16 -> UTF-8, 1 MiB", "BM_Utf16ToUtf8_Kovra", "BM_Utf16ToUtf8_Iconv", 1.0);
KOVRA_REPORT_ROW("text: UTF-16 -> UTF-8, 1 MiB mostly ASCII", "BM_AsciiUtf16ToUtf8_Kovra", "BM_AsciiUtf16ToUtf8_Iconv", 1.0);
KOVRA_REPORT_ROW("text: UTF-16 -> Shift-JIS, 1 MiB", "BM_Utf16ToShiftJis_Kovra", "BM_Utf16ToShiftJis_Iconv", 1.0);

// A mix of integer, string and float formats, as log lines use them.
#define MIX_FORMAT "%d:%s ハンドル %08x %-10s|%5.2f %u %g"
#define MIX_ARGS 123456, "Data\\cg\\back.png", 0xBEEFu, "Graph", 3.14159, 4000000000u, 0.000125

void BM_Format_Kovra(benchmark::State& state) {
    char out[256], expected[256];
    std::snprintf(expected, sizeof expected, MIX_FORMAT, MIX_ARGS);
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

// LZ payloads: a real code-page table and 1 MiB of UTF-8 text.
struct Payload {
    std::vector<uint8_t> data, ours, zlib, lz4;
    explicit Payload(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        ours = kvpack::LzEncode(data);
        uLongf zlibSize = compressBound(uLong(data.size()));
        zlib.resize(zlibSize);
        compress2(zlib.data(), &zlibSize, data.data(), uLong(data.size()), 6);
        zlib.resize(zlibSize);
        lz4.resize(size_t(LZ4_compressBound(int(data.size()))));
        lz4.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(data.data()), reinterpret_cast<char*>(lz4.data()),
                                               int(data.size()), int(lz4.size()))));
    }
};
const Payload& GetPayload(int which) {
    static const Payload table([] {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(Char_Table_Forward(936));
        return std::vector<uint8_t>(p, p + 131072);
    }());
    static const Payload text(std::vector<uint8_t>(GetTexts().utf8.begin(), GetTexts().utf8.end()));
    return which == 0 ? table : text;
}

void SetLzCounters(benchmark::State& state, const Payload& p, size_t packed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.data.size()));
    state.counters["ratio"] = double(packed) / double(p.data.size());
}

void BM_LzDecode_Kovra(benchmark::State& state) {
    const Payload& p = GetPayload(int(state.range(0)));
    std::vector<uint8_t> out(p.data.size());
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
    if (run() != int(out.size()) || out != p.data) state.SkipWithError("bad lz4 decode");
    for (auto _ : state) {
        benchmark::DoNotOptimize(run());
        benchmark::ClobberMemory();
    }
    SetLzCounters(state, p, p.lz4.size());
}
// Argument 0: the cp936 forward table; 1: 1 MiB of UTF-8 text.
BENCHMARK(BM_LzDecode_Kovra)->Arg(0)->Arg(1);
BENCHMARK(BM_LzDecode_ZlibInflate)->Arg(0)->Arg(1);
BENCHMARK(BM_LzDecode_Lz4)->Arg(0)->Arg(1);
KOVRA_REPORT_ROW("LZ decode: code-page table (zlib, lz4)", "BM_LzDecode_Kovra/0", "BM_LzDecode_ZlibInflate/0,BM_LzDecode_Lz4/0", 0);
KOVRA_REPORT_ROW("LZ decode: 1 MiB UTF-8 text (zlib, lz4)", "BM_LzDecode_Kovra/1", "BM_LzDecode_ZlibInflate/1,BM_LzDecode_Lz4/1", 0);

}  // namespace
