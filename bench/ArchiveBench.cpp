// Reading a 64 MiB file out of an archive (stored and LZ-packed, from the archive file) in 64 KiB
// reads: stored, against read() of its bytes in the archive file, plain and unscrambled, and so
// in one read of the whole file; packed, against zlib's gzread of the same bytes compressed at
// level 6 (the packed case includes the decode at open). A plain file of the same bytes read
// through the direct set against read(). And
// the packer's size and speed on a folder of mixed data against zlib level 6 (gzip -6) on each
// of its files. Each benchmark checks what it delivers before timing.
//
// KOVRA_BENCH_SMOKE=1 (the test script's one quick run) shrinks the data to a few MiB so that
// building the fixture stays quick; the measured figures come from a run without it.
#include "BenchReport.h"
#include "Main/Archive/ArchiveStream.h"
#include "Main/File/FilePlain.h"
#include "Main/Lz/Lz.h"
#include "kvpack/ArchivePack.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

bool Smoke() {
    const char* smoke = std::getenv("KOVRA_BENCH_SMOKE");
    return smoke != nullptr && smoke[0] != '\0' && smoke[0] != '0';
}

size_t FileSize() { return Smoke() ? size_t(4) << 20 : size_t(64) << 20; }

// The folder of mixed data, as game data looks: a text table, pixels of a picture (smooth with
// noise), sound samples, noise (already compressed data) and a file of mostly zeros.
kvpack::PackNode MixedFolder(size_t bytesPerFile) {
    std::mt19937 rng(11);
    kvpack::PackNode root;
    root.folder = true;
    auto add = [&](const char* name, std::vector<uint8_t> data) {
        kvpack::PackNode file;
        file.name = name;
        file.data = std::move(data);
        root.children.push_back(std::move(file));
    };
    std::string text;
    while (text.size() < bytesPerFile)
        text += std::to_string(rng() % 64) + "," + std::to_string(rng() % 5) + ",wall,floor," +
                std::to_string(rng() % 1000) + "\r\n";
    text.resize(bytesPerFile);
    add("map.csv", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<uint8_t> pixels(bytesPerFile);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i % 1024) / 4 + (i / 4096) % 64 + rng() % 4);
    add("picture.bgra", std::move(pixels));
    std::vector<uint8_t> sound(bytesPerFile);
    for (size_t i = 0; i + 1 < sound.size(); i += 2) {
        const int sample = int(12000 * std::sin(double(i) * 0.01)) + int(rng() % 64);
        sound[i] = uint8_t(sample);
        sound[i + 1] = uint8_t(sample >> 8);
    }
    add("voice.pcm", std::move(sound));
    std::vector<uint8_t> noise(bytesPerFile);
    for (auto& b : noise) b = uint8_t(rng());
    add("music.ogg", std::move(noise));
    std::vector<uint8_t> zeros(bytesPerFile);
    for (size_t i = 0; i < zeros.size(); i += 4096) zeros[i] = uint8_t(rng());
    add("save.bin", std::move(zeros));
    return root;
}

// The file read by the read benchmarks: the mixed folder's files one after another.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        const kvpack::PackNode folder = MixedFolder(FileSize() / 5 + 1);
        std::vector<uint8_t> v;
        for (const kvpack::PackNode& file : folder.children) v.insert(v.end(), file.data.begin(), file.data.end());
        v.resize(FileSize());
        return v;
    }();
    return data;
}

// Puts a written file on the disk and out of the file cache, so that its first read brings it in
// as every other fixture file is brought in. How the cache holds a file depends on how it was
// written (a 64 MiB file written in small pieces read at 0.6 times the speed of one written at
// once), and the rows compare reads of different files.
void Settle(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        std::fprintf(stderr, "%s could not be put out of the file cache\n", path.c_str());
    if (fd >= 0) close(fd);
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    Settle(path);
}

// The plain file and both archives, written once into a folder of their own, removed at exit.
struct Fixture {
    std::string folder;
    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-archive-bench-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        Write(folder + "/plain.bin", Data());
        for (bool compress : {false, true}) {
            kvpack::PackNode root, file;
            root.folder = true;
            file.name = "data.bin";
            file.data = Data();
            root.children.push_back(std::move(file));
            kvpack::PackOptions options;
            options.compress = compress;
            std::vector<uint8_t> image;
            std::string error;
            if (!kvpack::PackArchive(root, options, image, error)) {
                std::fprintf(stderr, "packing failed: %s\n", error.c_str());
                std::abort();
            }
            Write(folder + (compress ? "/packed.kva" : "/stored.kva"), image);
        }
        gzFile gz = gzopen((folder + "/data.gz").c_str(), "wb6");
        if (gz == nullptr || gzwrite(gz, Data().data(), unsigned(Data().size())) != int(Data().size()) || gzclose(gz) != Z_OK) {
            std::fprintf(stderr, "writing the gzip file failed\n");
            std::abort();
        }
        Settle(folder + "/data.gz");
    }
    ~Fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const std::string& Folder() {
    static const Fixture fixture;
    return fixture.folder;
}

// The 64 KiB every reader reads into, on a cache line's start. The kernel's copy out of the file
// cache runs at a fraction of its speed on some processors when the buffer and the file position
// lie at different offsets within a cache line, so a buffer wherever the heap puts it would make
// each side's time depend on the heap's state.
class ReadBuffer {
public:
    uint8_t* data() { return space_.data() + (64 - reinterpret_cast<uintptr_t>(space_.data()) % 64) % 64; }
    size_t size() const { return 65536; }

private:
    std::vector<uint8_t> space_ = std::vector<uint8_t>(65536 + 64);
};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Reads the whole plain file in 64 KiB reads; the bytes go to `all` when it is given.
size_t ReadPlain(const std::u16string& path, ReadBuffer& buffer, std::vector<uint8_t>* all) {
    Kovra::FileAccessHandle f = Kovra::File_Direct_Open(path.c_str(), 0, 1, 0);
    if (f == nullptr) return 0;
    size_t total = 0, n;
    while ((n = Kovra::File_Direct_Read(buffer.data(), 1, buffer.size(), f)) > 0) {
        if (all != nullptr) all->insert(all->end(), buffer.data(), buffer.data() + n);
        total += n;
    }
    Kovra::File_Direct_Close(f);
    return total;
}

// The same reads with read() and with gzread(); `all` as above.
size_t ReadPosix(const std::string& path, ReadBuffer& buffer, std::vector<uint8_t>* all) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    size_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        if (all != nullptr) all->insert(all->end(), buffer.data(), buffer.data() + n);
        total += size_t(n);
    }
    close(fd);
    return total;
}

size_t ReadGzip(const std::string& path, ReadBuffer& buffer, std::vector<uint8_t>* all) {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == nullptr) return 0;
    gzbuffer(gz, 65536);
    size_t total = 0;
    int n;
    while ((n = gzread(gz, buffer.data(), unsigned(buffer.size()))) > 0) {
        if (all != nullptr) all->insert(all->end(), buffer.data(), buffer.data() + n);
        total += size_t(n);
    }
    gzclose(gz);
    return total;
}

// A peer's read with `reader` (of a path, into a buffer, the bytes to `all` when it is given),
// once it has read `expected`; null (with the benchmark skipped) when it has not.
template <class Reader>
std::function<void()> PeerSide(benchmark::State& state, Reader reader, ReadBuffer& buffer,
                               const std::vector<uint8_t>& expected = Data()) {
    std::vector<uint8_t> all;
    if (reader(buffer, &all) != expected.size() || all != expected) {
        state.SkipWithError("the peer reads back wrong");
        return nullptr;
    }
    return [reader, &buffer] { benchmark::DoNotOptimize(reader(buffer, nullptr)); };
}

// A peer's read of `file` whole with `read`.
template <class Reader>
auto OfFile(const char* file, Reader read) {
    return [path = Folder() + file, read](ReadBuffer& buffer, std::vector<uint8_t>* all) { return read(path, buffer, all); };
}

template <class Reader>
void PeerRead(benchmark::State& state, const char* file, Reader reader) {
    ReadBuffer buffer;
    const std::function<void()> read = PeerSide(state, OfFile(file, reader), buffer);
    if (!read) return;
    for (auto _ : state) read();
    state.SetBytesProcessed(int64_t(state.iterations() * FileSize()));
}

// Where a stored entry's bytes lie in its archive file, and how they are unscrambled.
struct StoredBytes {
    std::string path;
    uint64_t start = 0, size = 0, keyPosition = 0;
    uint8_t key[Kovra::ARCHIVE_KEY_SIZE] = {};
};

// The stored entry's bytes read straight out of the archive file with read(), in 64 KiB reads;
// with `unscramble`, each read unscrambled as the entry's reads are (the entry's floor: the
// steps its format takes). Both sides then copy out of the same pages of the file cache: two
// files of the same bytes, written and settled alike, read at speeds up to 1.5 times apart
// here, so a peer reading another file would time where the system put its pages.
size_t ReadStoredBytes(const StoredBytes& stored, bool unscramble, ReadBuffer& buffer, std::vector<uint8_t>* all) {
    const int fd = open(stored.path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    size_t total = 0;
    if (lseek(fd, off_t(stored.start), SEEK_SET) == off_t(stored.start)) {
        ssize_t n;
        while (total < stored.size &&
               (n = read(fd, buffer.data(), std::min<uint64_t>(buffer.size(), stored.size - total))) > 0) {
            if (unscramble) Kovra::Archive_Scramble_Apply(buffer.data(), uint64_t(n), stored.keyPosition + total, stored.key);
            if (all != nullptr) all->insert(all->end(), buffer.data(), buffer.data() + n);
            total += size_t(n);
        }
    }
    close(fd);
    return total;
}

void BM_PackedFile_Gzread(benchmark::State& state) { PeerRead(state, "/data.gz", ReadGzip); }

// The plain file through the direct set against read() of it, the two timed in turn (a paired row).
void BM_PlainFile(benchmark::State& state) {
    const std::u16string path = Wide(Folder() + "/plain.bin");
    ReadBuffer buffer, peerBuffer;
    std::vector<uint8_t> all;
    if (ReadPlain(path, buffer, &all) != FileSize() || all != Data()) {
        state.SkipWithError("the plain file reads back wrong");
        return;
    }
    if (const std::function<void()> peer = PeerSide(state, OfFile("/plain.bin", ReadPosix), peerBuffer))
        bench::Paired_Run(state, [&] { benchmark::DoNotOptimize(ReadPlain(path, buffer, nullptr)); }, peer);
}

// Opens the file in the archive and reads it whole in 64 KiB reads.
size_t ReadEntry(Kovra::ARCHIVE_CONTEXT* context, ReadBuffer& buffer, std::vector<uint8_t>* all) {
    Kovra::ARCHIVE_ENTRY_STREAM s;
    if (Kovra::Archive_Entry_Open(&s, context, "data.bin", 0) != 0) return 0;
    size_t total = 0, n;
    while ((n = Kovra::Archive_Entry_Read(&s, buffer.data(), buffer.size())) > 0) {
        if (all != nullptr) all->insert(all->end(), buffer.data(), buffer.data() + n);
        total += n;
    }
    Kovra::Archive_Entry_Close(&s);
    return total;
}

// Reads the archive's entry whole, over and over; with a peer (made from the open archive), the
// two timed in turn (a paired row).
void ArchiveRead(benchmark::State& state, const char* archive,
                 const std::function<std::function<void()>(Kovra::ARCHIVE_CONTEXT&)>& makePeer = nullptr) {
    const std::u16string path = Wide(Folder() + archive);
    Kovra::ARCHIVE_CONTEXT context;
    Kovra::Archive_Context_Clear(&context);
    if (Kovra::Archive_OpenFile(&context, path.c_str(), nullptr) != 0) {
        state.SkipWithError("the archive does not open");
        return;
    }
    ReadBuffer buffer;
    std::vector<uint8_t> all;
    if (ReadEntry(&context, buffer, &all) != FileSize() || all != Data()) {
        state.SkipWithError("the archive reads back wrong");
    } else if (makePeer) {
        if (const std::function<void()> peer = makePeer(context))
            bench::Paired_Run(state, [&] { benchmark::DoNotOptimize(ReadEntry(&context, buffer, nullptr)); }, peer);
    } else {
        for (auto _ : state) benchmark::DoNotOptimize(ReadEntry(&context, buffer, nullptr));
        state.SetBytesProcessed(int64_t(state.iterations() * FileSize()));
    }
    Kovra::Archive_Context_Close(&context);
}

// Where the stored entry lies in the open archive.
bool Locate(benchmark::State& state, Kovra::ARCHIVE_CONTEXT& context, StoredBytes* stored) {
    Kovra::ARCHIVE_ENTRY_STREAM s;
    if (Kovra::Archive_Entry_Open(&s, &context, "data.bin", 0) != 0) {
        state.SkipWithError("the entry does not open");
        return false;
    }
    stored->path = Folder() + "/stored.kva";
    stored->start = context.header.dataOffset + s.entry.dataOffset;
    stored->size = s.entry.size;
    stored->keyPosition = Kovra::Archive_Scramble_FilePosition(&context.header, &s.entry);
    std::memcpy(stored->key, context.key, sizeof(stored->key));
    Kovra::Archive_Entry_Close(&s);
    return true;
}

// The file's bytes as they lie scrambled in the archive.
std::vector<uint8_t> Scrambled(const StoredBytes& stored) {
    std::vector<uint8_t> scrambled = Data();
    Kovra::Archive_Scramble_Apply(scrambled.data(), scrambled.size(), stored.keyPosition, stored.key);
    return scrambled;
}

// The stored entry against read() of its bytes in the archive file (peer 0) and against its
// floor, the same reads each unscrambled (peer 1).
void BM_ArchiveStored(benchmark::State& state) {
    ReadBuffer peerBuffer;
    StoredBytes stored;
    std::vector<uint8_t> scrambled;
    ArchiveRead(state, "/stored.kva", [&](Kovra::ARCHIVE_CONTEXT& context) -> std::function<void()> {
        if (!Locate(state, context, &stored)) return nullptr;
        const bool unscramble = state.range(0) == 1;
        if (!unscramble) scrambled = Scrambled(stored);
        return PeerSide(
            state,
            [&stored, unscramble](ReadBuffer& buffer, std::vector<uint8_t>* all) {
                return ReadStoredBytes(stored, unscramble, buffer, all);
            },
            peerBuffer, unscramble ? Data() : scrambled);
    });
}

// The stored entry read whole in one read into one buffer of its size, against read() of its
// bytes in one read (peer 0) and against its floor (peer 1): the same bytes read in 64 KiB reads,
// each unscrambled from the read's block into the buffer, one pass over the buffer's memory.
// Both sides read into the same buffer, touched before any timing.
size_t ReadStoredWhole(const StoredBytes& stored, bool unscramble, ReadBuffer& block, uint8_t* to) {
    const int fd = open(stored.path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    size_t total = 0;
    if (lseek(fd, off_t(stored.start), SEEK_SET) == off_t(stored.start)) {
        ssize_t n;
        if (!unscramble) {
            while (total < stored.size && (n = read(fd, to + total, stored.size - total)) > 0) total += size_t(n);
        } else {
            while (total < stored.size &&
                   (n = read(fd, block.data(), std::min<uint64_t>(block.size(), stored.size - total))) > 0) {
                Kovra::Archive_Scramble_Copy(to + total, block.data(), uint64_t(n), stored.keyPosition + total, stored.key);
                total += size_t(n);
            }
        }
    }
    close(fd);
    return total;
}

void BM_ArchiveStoredWhole(benchmark::State& state) {
    const std::u16string path = Wide(Folder() + "/stored.kva");
    Kovra::ARCHIVE_CONTEXT context;
    Kovra::Archive_Context_Clear(&context);
    if (Kovra::Archive_OpenFile(&context, path.c_str(), nullptr) != 0) {
        state.SkipWithError("the archive does not open");
        return;
    }
    StoredBytes stored;
    std::vector<uint8_t> whole(FileSize());
    ReadBuffer block;
    const bool unscramble = state.range(0) == 1;
    const auto engine = [&] {
        Kovra::ARCHIVE_ENTRY_STREAM s;
        if (Kovra::Archive_Entry_Open(&s, &context, "data.bin", 0) != 0) return size_t(0);
        const size_t n = Kovra::Archive_Entry_Read(&s, whole.data(), whole.size());
        Kovra::Archive_Entry_Close(&s);
        return n;
    };
    if (engine() != FileSize() || whole != Data()) {
        state.SkipWithError("the archive reads back wrong");
    } else if (Locate(state, context, &stored)) {
        if (ReadStoredWhole(stored, unscramble, block, whole.data()) != FileSize() ||
            whole != (unscramble ? Data() : Scrambled(stored)))
            state.SkipWithError("the peer reads back wrong");
        else
            bench::Paired_Run(
                state, [&] { benchmark::DoNotOptimize(engine()); },
                [&] { benchmark::DoNotOptimize(ReadStoredWhole(stored, unscramble, block, whole.data())); });
    }
    Kovra::Archive_Context_Close(&context);
}
void BM_ArchivePacked(benchmark::State& state) { ArchiveRead(state, "/packed.kva"); }

const kvpack::PackNode& PackFolder() {
    static const kvpack::PackNode folder = MixedFolder(Smoke() ? size_t(512) << 10 : size_t(8) << 20);
    return folder;
}

size_t FolderBytes() {
    size_t bytes = 0;
    for (const kvpack::PackNode& file : PackFolder().children) bytes += file.data.size();
    return bytes;
}

// The packer on the folder: the archive's size (index included) over the files' bytes.
void BM_PackFolder(benchmark::State& state) {
    const kvpack::PackNode& folder = PackFolder();
    kvpack::PackOptions options;
    std::vector<uint8_t> image;
    std::string error;
    {
        // Check: every file reads back from the packed image.
        if (!kvpack::PackArchive(folder, options, image, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        Kovra::ARCHIVE_CONTEXT context;
        Kovra::Archive_Context_Clear(&context);
        bool same = Kovra::Archive_OpenMemoryImage(&context, image.data(), image.size(), 1, 0, nullptr, nullptr) == 0;
        for (const kvpack::PackNode& file : folder.children) {
            Kovra::ARCHIVE_ENTRY_STREAM s;
            std::vector<uint8_t> back(file.data.size() + 1);
            same = same && Kovra::Archive_Entry_Open(&s, &context, file.name.c_str(), 0) == 0;
            same = same && Kovra::Archive_Entry_Read(&s, back.data(), back.size()) == file.data.size();
            back.pop_back();
            same = same && back == file.data;
            Kovra::Archive_Entry_Close(&s);
        }
        Kovra::Archive_Context_Close(&context);
        if (!same) {
            state.SkipWithError("the packed folder reads back wrong");
            return;
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(kvpack::PackArchive(folder, options, image, error));
    state.counters["ratio"] = double(image.size()) / double(FolderBytes());
    state.SetBytesProcessed(int64_t(state.iterations() * FolderBytes()));
}

// zlib level 6 on each file of the folder, as gzip -6 on the folder's files: compressed bytes
// over the files' bytes.
void BM_Gzip6Folder(benchmark::State& state) {
    const kvpack::PackNode& folder = PackFolder();
    std::vector<uint8_t> z;
    size_t compressed = 0;
    {
        // Check: every file inflates back.
        for (const kvpack::PackNode& file : folder.children) {
            uLongf zsize = compressBound(uLong(file.data.size()));
            z.resize(zsize);
            uLongf back = uLongf(file.data.size());
            std::vector<uint8_t> unpacked(back);
            if (compress2(z.data(), &zsize, file.data.data(), uLong(file.data.size()), 6) != Z_OK ||
                uncompress(unpacked.data(), &back, z.data(), zsize) != Z_OK || unpacked != file.data) {
                state.SkipWithError("zlib round trip differs");
                return;
            }
        }
    }
    for (auto _ : state) {
        compressed = 0;
        for (const kvpack::PackNode& file : folder.children) {
            uLongf zsize = compressBound(uLong(file.data.size()));
            z.resize(zsize);
            compress2(z.data(), &zsize, file.data.data(), uLong(file.data.size()), 6);
            compressed += zsize;
        }
    }
    state.counters["ratio"] = double(compressed) / double(FolderBytes());
    state.SetBytesProcessed(int64_t(state.iterations() * FolderBytes()));
}

}  // namespace

BENCHMARK(BM_PlainFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedFile_Gzread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveStored)->ArgName("peer")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveStoredWhole)->ArgName("peer")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchivePacked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gzip6Folder)->Unit(benchmark::kMillisecond);

KOVRA_PAIRED_ROW("archive: stored entry, 64 MiB", "BM_ArchiveStored/peer:0", "read()", 1.2);
KOVRA_PAIRED_ROW("archive: stored entry, 64 MiB (against its floor: read + unscramble)", "BM_ArchiveStored/peer:1",
                 "read() + unscramble", 1.1);
KOVRA_PAIRED_ROW("archive: stored entry, 64 MiB in one read", "BM_ArchiveStoredWhole/peer:0", "read() in one read", 0);
KOVRA_PAIRED_ROW("archive: stored entry, 64 MiB in one read (against its floor: 64 KiB reads, unscrambled into the buffer)",
                 "BM_ArchiveStoredWhole/peer:1", "read() + unscramble", 1.1);
KOVRA_REPORT_ROW("archive: packed entry, 64 MiB", "BM_ArchivePacked", "BM_PackedFile_Gzread", 1.0);
KOVRA_PAIRED_ROW("file read, direct, 64 MiB whole", "BM_PlainFile", "read()", 1.2);
KOVRA_REPORT_ROW("packer: mixed folder (gzip -6 per file)", "BM_PackFolder", "BM_Gzip6Folder", 0);
