// Line reading of a stage-map-like text through "File" handles against fgets() and getline(),
// sequential reads of a 64 MiB file in 4 KiB and 64 KiB elements through the plain file set
// (direct and with the read-ahead thread) against read() and fread(), and opening, reading and
// closing 64 small files through the engine's file access against open/read/close. Each
// benchmark first checks what it delivers.
#include "BenchReport.h"
#include "Main/File/File.h"
#include "Main/File/FileHandle.h"
#include "Main/File/FilePlain.h"
#include "Main/Memory/Memory.h"

#include "Kovra.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Reads the file whole with read() in elements of the buffer's size; the checksum.
uint64_t ReadPosix(std::vector<uint8_t>& buffer) {
    int fd = open(File().path.c_str(), O_RDONLY);
    uint64_t sum = Pass(buffer.size(), buffer, [&](uint8_t* b, size_t n) {
        ssize_t got = read(fd, b, n);
        return got > 0 ? static_cast<size_t>(got) : 0;
    });
    close(fd);
    return sum;
}

void BM_Read_Posix(benchmark::State& state) {
    std::vector<uint8_t> buffer(static_cast<size_t>(state.range(0)));
    if (ReadPosix(buffer) != File().checksum) {
        state.SkipWithError("read() delivered other bytes");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(ReadPosix(buffer));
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

// Through the plain set; range(1): 0 direct, 1 with the read-ahead thread. Timed in turn with
// read() of the same elements (a paired row).
void BM_Read_PlainSet(benchmark::State& state) {
    size_t element = static_cast<size_t>(state.range(0));
    int cached = static_cast<int>(state.range(1));
    std::vector<uint8_t> buffer(element), peerBuffer(element);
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
    if (ReadPosix(peerBuffer) != File().checksum) {
        state.SkipWithError("read() delivered other bytes");
        return;
    }
    bench::Paired_Run(state, [&] { benchmark::DoNotOptimize(run()); }, [&] { benchmark::DoNotOptimize(ReadPosix(peerBuffer)); });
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

void BM_Lines_Getline(benchmark::State& state) {
    auto run = [] {
        FILE* in = std::fopen(Lines().path.c_str(), "rb");
        if (!in) return uint64_t(0);
        char* line = nullptr;
        size_t capacity = 0;
        uint64_t sum = 0;
        ssize_t n;
        while ((n = getline(&line, &capacity, in)) > 0) {
            if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') n -= 2;
            sum = sum * 31 + static_cast<uint64_t>(n);
        }
        std::free(line);
        std::fclose(in);
        return sum;
    };
    if (run() != Lines().checksum) {
        state.SkipWithError("getline gave other lines");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}

// 64 small files of 200 bytes to 4 KiB in a folder of their own.
struct SmallFiles {
    std::string folder;
    std::vector<std::string> paths;
    std::vector<std::u16string> widePaths;
    uint64_t checksum = 0;
    SmallFiles() {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-small-files-" + std::to_string(getpid());
        mkdir(folder.c_str(), 0700);
        std::mt19937 random(3);
        for (int i = 0; i < 64; ++i) {
            std::vector<uint8_t> bytes(200 + random() % 3900);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            paths.push_back(folder + "/file" + std::to_string(i) + ".dat");
            std::u16string wide = u"Z:";
            for (char c : paths.back()) wide += c == '/' ? u'\\' : static_cast<char16_t>(c);
            widePaths.push_back(wide);
            FILE* out = std::fopen(paths.back().c_str(), "wb");
            if (out) {
                std::fwrite(bytes.data(), 1, bytes.size(), out);
                std::fclose(out);
            }
            checksum = BenchFile::Sum(bytes.data(), bytes.size(), checksum * 31 + bytes.size());
        }
    }
    ~SmallFiles() {
        for (const std::string& path : paths) unlink(path.c_str());
        rmdir(folder.c_str());
    }
};

SmallFiles& Small() {
    static SmallFiles files;
    return files;
}

// Opens, reads and closes the 64 files with `oneFile`; the sum of their bytes.
template <class OneFile>
uint64_t ReadSmallFiles(OneFile& oneFile, std::vector<uint8_t>& buffer) {
    uint64_t sum = 0;
    for (size_t i = 0; i < Small().paths.size(); ++i) {
        const size_t n = oneFile(i, buffer);
        sum = BenchFile::Sum(buffer.data(), n, sum * 31 + n);
    }
    return sum;
}

// The engine's file access against open/read/close (peer 0) and against the system calls the
// engine's open of a plain file cannot do without, made bare (peer 1: the look for changes to the
// folder listings it keeps, the count of waiting inotify events; the open; the status, its size
// and that it is a regular file, asked with the fstat system call itself as the engine asks it;
// the read and the close). The two sides are timed in turn (paired rows), each checked to read
// the files' bytes first.
void BM_SmallFiles(benchmark::State& state) {
    // A running engine's small heap always holds blocks of its own; without one held here every
    // open would take a chunk from the system and its close would give it back, which neither an
    // engine nor the POSIX side ever pays per file.
    void* held = KV_ALLOC(64);
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    std::vector<uint8_t> engineBuffer(8192), peerBuffer(8192);
    auto engineFile = [](size_t i, std::vector<uint8_t>& buffer) -> size_t {
        FileAccessHandle file = File_Access_Open(Small().widePaths[i].c_str(), 0, 1, 0);
        if (!file) return 0;
        const size_t n = File_Access_Read(buffer.data(), 1, buffer.size(), file);
        File_Access_Close(file);
        return n;
    };
    auto posixFile = [](size_t i, std::vector<uint8_t>& buffer) -> size_t {
        const int fd = open(Small().paths[i].c_str(), O_RDONLY);
        if (fd < 0) return 0;
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        close(fd);
        return n > 0 ? static_cast<size_t>(n) : 0;
    };
    auto floorFile = [notify](size_t i, std::vector<uint8_t>& buffer) -> size_t {
        int waiting = 0;
        ioctl(notify, FIONREAD, &waiting);
        const int fd = open(Small().paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return 0;
        struct stat info {};
#if defined(__x86_64__) && defined(SYS_fstat)
        const bool status = syscall(SYS_fstat, fd, &info) == 0;
#else
        const bool status = fstat(fd, &info) == 0;
#endif
        ssize_t n = status && S_ISREG(info.st_mode) ? read(fd, buffer.data(), size_t(info.st_size)) : 0;
        close(fd);
        return n > 0 ? static_cast<size_t>(n) : 0;
    };
    const bool floor = state.range(0) == 1;
    auto peer = [&] {
        return floor ? ReadSmallFiles(floorFile, peerBuffer) : ReadSmallFiles(posixFile, peerBuffer);
    };
    if (floor && (notify < 0 || inotify_add_watch(notify, Small().folder.c_str(), IN_CREATE | IN_DELETE) < 0))
        state.SkipWithError("no inotify");
    else if (ReadSmallFiles(engineFile, engineBuffer) != Small().checksum)
        state.SkipWithError("the engine's file access read other bytes");
    else if (peer() != Small().checksum)
        state.SkipWithError(floor ? "the floor's calls read other bytes" : "open/read/close read other bytes");
    else
        bench::Paired_Run(
            state, [&] { benchmark::DoNotOptimize(ReadSmallFiles(engineFile, engineBuffer)); },
            [&] { benchmark::DoNotOptimize(peer()); });
    if (notify >= 0) close(notify);
    KV_FREE(held);
}
}  // namespace

BENCHMARK(BM_Lines_ReadFileLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_Fgets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lines_Getline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallFiles)->ArgName("peer")->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read_Posix)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Fread)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_PlainSet)->Args({4096, 0})->Args({65536, 0})->Args({4096, 1})->Args({65536, 1})->Unit(benchmark::kMillisecond);

KOVRA_REPORT_ROW("ReadFileLine, 10,000 lines", "BM_Lines_ReadFileLine", "BM_Lines_Getline", 2.0);
KOVRA_REPORT_ROW("ReadFileLine, 10,000 lines (fgets)", "BM_Lines_ReadFileLine", "BM_Lines_Fgets", 0);
KOVRA_PAIRED_ROW("file read, direct, 4 KiB", "BM_Read_PlainSet/4096/0", "read()", 1.2);
KOVRA_PAIRED_ROW("file read, direct, 64 KiB", "BM_Read_PlainSet/65536/0", "read()", 1.2);
KOVRA_PAIRED_ROW("file read, read-ahead, 4 KiB", "BM_Read_PlainSet/4096/1", "read()", 1.5);
KOVRA_PAIRED_ROW("file read, read-ahead, 64 KiB", "BM_Read_PlainSet/65536/1", "read()", 1.5);
KOVRA_REPORT_ROW("file read, fread, 64 KiB", "BM_Read_Fread/65536", "BM_Read_Posix/65536", 0);
KOVRA_PAIRED_ROW("open, read, close 64 small files", "BM_SmallFiles/peer:0", "open, read, close", 1.2);
KOVRA_PAIRED_ROW("open, read, close 64 small files (against its floor: + inotify look, fstat)", "BM_SmallFiles/peer:1",
                 "the floor's system calls", 1.05);
