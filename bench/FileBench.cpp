// Line reading of a stage-map-like text through "File" handles against fgets(), and sequential
// reads of a 64 MiB file in 4 KiB and 64 KiB elements through the plain file set
// (direct and with the read-ahead thread) against read() and fread(). Each benchmark first
// checks what it delivers.
#include "Main/File/File.h"
#include "Main/File/FileHandle.h"
#include "Main/File/FilePlain.h"

#include "Kovra.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Kovra;

namespace {
constexpr size_t kFileBytes = size_t(64) << 20;

// The file, written once per run into the temporary folder and removed at exit.
struct BenchFile {
    std::string path;
    std::u16string widePath;
    uint64_t checksum = 0;

    BenchFile() {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-file-bench-" + std::to_string(getpid());
        std::vector<uint64_t> data(kFileBytes / 8);
        std::mt19937_64 random(7);
        for (uint64_t& word : data) word = random();
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out) {
            std::fwrite(data.data(), 1, kFileBytes, out);
            std::fclose(out);
        }
        checksum = Sum(reinterpret_cast<const uint8_t*>(data.data()), kFileBytes, 0);
        widePath = u"Z:";
        for (char c : path) widePath += c == '/' ? u'\\' : static_cast<char16_t>(c);
    }
    ~BenchFile() { unlink(path.c_str()); }

    static uint64_t Sum(const uint8_t* bytes, size_t n, uint64_t sum) {
        for (size_t i = 0; i < n; i += 512) sum = sum * 31 + bytes[i];
        return sum;
    }
};

BenchFile& File() {
    static BenchFile file;
    return file;
}

// One pass over the file; returns the sampled checksum, or 0 when the bytes fell short.
template <class ReadFn>
uint64_t Pass(size_t element, std::vector<uint8_t>& buffer, ReadFn read) {
    uint64_t sum = 0;
    size_t total = 0;
    for (;;) {
        size_t n = read(buffer.data(), element);
        if (n == 0) break;
        sum = BenchFile::Sum(buffer.data(), n, sum);
        total += n;
    }
    return total == kFileBytes ? sum : 0;
}

void Report(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Read_Posix(benchmark::State& state) {
    size_t element = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(element);
    auto run = [&] {
        int fd = open(File().path.c_str(), O_RDONLY);
        uint64_t sum = Pass(element, buffer, [&](uint8_t* b, size_t n) {
            ssize_t got = read(fd, b, n);
            return got > 0 ? static_cast<size_t>(got) : 0;
        });
        close(fd);
        return sum;
    };
    if (run() != File().checksum) {
        state.SkipWithError("read() delivered other bytes");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run());
    Report(state);
}

void BM_Read_Fread(benchmark::State& state) {
    size_t element = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(element);
    auto run = [&] {
        FILE* in = std::fopen(File().path.c_str(), "rb");
        uint64_t sum = Pass(element, buffer, [&](uint8_t* b, size_t n) { return std::fread(b, 1, n, in); });
        std::fclose(in);
        return sum;
    };
    if (run() != File().checksum) {
        state.SkipWithError("fread() delivered other bytes");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run());
    Report(state);
}

// Through the plain set; range(1): 0 direct, 1 with the read-ahead thread.
void BM_Read_PlainSet(benchmark::State& state) {
    size_t element = static_cast<size_t>(state.range(0));
    int cached = static_cast<int>(state.range(1));
    std::vector<uint8_t> buffer(element);
    auto run = [&] {
        FileAccessHandle file = PLAIN_FILE_ACCESS.Open(File().widePath.c_str(), cached, 1, 0);
        if (!file) return uint64_t(0);
        uint64_t sum = Pass(element, buffer, [&](uint8_t* b, size_t n) {
            return PLAIN_FILE_ACCESS.Read(b, n, 1, file) * n;
        });
        PLAIN_FILE_ACCESS.Close(file);
        return sum;
    };
    if (run() != File().checksum) {
        state.SkipWithError("the plain set delivered other bytes");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run());
    Report(state);
}
// A stage-map-like text: 10,000 CSV rows with CR LF line ends.
struct LineFile {
    std::string path;
    uint64_t checksum = 0;
    LineFile() {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-line-bench-" + std::to_string(getpid()) + ".csv";
        std::string text;
        for (int row = 0; row < 10000; ++row) {
            std::string line;
            for (int x = 0; x < 24; ++x) line += (x ? "," : "") + std::to_string((row * 7 + x * 13) % 23 - 4);
            checksum = checksum * 31 + line.size();
            text += line + "\r\n";
        }
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out) {
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
    }
    ~LineFile() { unlink(path.c_str()); }
};

LineFile& Lines() {
    static LineFile file;
    return file;
}

void BM_Lines_ReadFileLine(benchmark::State& state) {
    auto run = [] {
        HANDLE_ID handle = OpenFileForReading(Lines().path.c_str(), 0);
        if (handle <= 0) return uint64_t(0);
        char buffer[256];
        uint64_t sum = 0;
        int n;
        while ((n = ReadFileLine(buffer, sizeof buffer, handle)) >= 0) sum = sum * 31 + static_cast<uint64_t>(n);
        Handle_Entry_Delete(handle);
        return sum;
    };
    if (run() != Lines().checksum) {
        state.SkipWithError("ReadFileLine gave other lines");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}

void BM_Lines_Fgets(benchmark::State& state) {
    auto run = [] {
        FILE* in = std::fopen(Lines().path.c_str(), "rb");
        if (!in) return uint64_t(0);
        char buffer[256];
        uint64_t sum = 0;
        while (std::fgets(buffer, sizeof buffer, in)) {
            size_t n = std::strlen(buffer);
            if (n >= 2 && buffer[n - 2] == '\r' && buffer[n - 1] == '\n') n -= 2;
            sum = sum * 31 + n;
        }
        std::fclose(in);
        return sum;
    };
    if (run() != Lines().checksum) {
        state.SkipWithError("fgets gave other lines");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}
}  // namespace

BENCHMARK(BM_Lines_ReadFileLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_Fgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Posix)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Fread)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_PlainSet)->Args({4096, 0})->Args({65536, 0})->Args({4096, 1})->Args({65536, 1})->Unit(benchmark::kMillisecond);
