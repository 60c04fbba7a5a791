// LoadImageAsGraph of a 640 x 480 RGB PNG into a software graph, from a plain file and out of an
// archive, against SDL_image's IMG_Load with SDL_ConvertSurfaceFormat to XRGB8888 of the same
// plain file. Each path's pixels are checked against the picture first.
#include "BenchEngine.h"
#include "BenchPictures.h"
#include "BenchReport.h"
#include "Kovra.h"
#include "Main/Graphics/GraphicsLoad.h"
#include "Support/ArchiveLookup.h"
#include "kvpack/ArchivePack.h"

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;

namespace {

constexpr int kWidth = 640, kHeight = 480;
// The fixture packs the archive under this key and InFolder hands the same one to the lookup, so
// the two must stay equal.
constexpr const char* kKey = "bench";

// The stream is a temporary, closed at the end of the statement, so the file is complete before
// the caller goes on.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The PNG as a plain file and inside "data.dat" (as "data\\pic.png"), in a folder of their own
// that is removed at exit.
struct Fixture {
    std::string folder;
    // Stays false when packing fails; the constructor only prints the error, and each benchmark
    // tests this before it uses the files.
    bool ready = false;
    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR counts only when absolute, because InFolder changes the current directory and a
        // relative folder would then point elsewhere. The process id keeps simultaneous runs
        // apart.
        folder = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/kovra-load-bench-" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        const std::vector<uint8_t> png = bench::Picture_Png(kWidth, kHeight);
        Write(folder + "/pic.png", png);
        kvpack::PackNode root, file;
        root.folder = true;
        file.name = "pic.png";
        file.data = png;
        root.children.push_back(std::move(file));
        kvpack::PackOptions options;
        options.keyText = kKey;
        std::vector<uint8_t> image;
        std::string error;
        if (!kvpack::PackArchive(root, options, image, error)) {
            std::fprintf(stderr, "packing failed: %s\n", error.c_str());
            return;
        }
        Write(folder + "/data.dat", image);
        ready = true;
    }
    ~Fixture() {
        // The error_code overload reports a failed removal through its argument instead of
        // throwing out of a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Built on the first call and shared by all the benchmarks, so the PNG is encoded and packed once
// per process, outside the timed loops.
const Fixture& Files() {
    static const Fixture fixture;
    return fixture;
}

// Runs in the fixture's folder, with archive lookup on for the archive case.
struct InFolder {
    // Member initialisers run before the constructor body, so this holds the directory from before
    // the change.
    std::filesystem::path previous = std::filesystem::current_path();
    bool archive;
    explicit InFolder(bool archive) : archive(archive) {
        std::filesystem::current_path(Files().folder);
        if (archive) kovra_test::ArchiveLookupOn(kKey);
    }
    ~InFolder() {
        // Undoes the lookup set-up, so that a plain-file run later in the same process does not go
        // through the archive.
        if (archive) {
            EnableArchiveLookup(0);
            File_Access_SetTable(nullptr);
            SetArchiveKeyText(nullptr);
            SetArchiveFileExtension(nullptr);
        }
        std::filesystem::current_path(previous);
    }
};

// The pixel rows (32 bits, the top byte ignored) hold the picture.
bool SamePicture(const uint8_t* pixels, int pitch, int width, int height) {
    // Tightly packed, three bytes a pixel: pixel (2, 1) starts at byte (1 * 640 + 2) * 3 = 1926,
    // while in the checked rows it lies at pitch + 8.
    static const std::vector<uint8_t> rgb = bench::Picture_Rgb(kWidth, kHeight);
    // Comes before the loops because rgb holds exactly kWidth x kHeight pixels; a larger size
    // would index past its end.
    if (width != kWidth || height != kHeight) return false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = pixels + ptrdiff_t(y) * pitch + x * 4;
            const uint8_t* q = &rgb[(size_t(y) * width + x) * 3];
            // A little-endian XRGB8888 pixel lies in memory as blue, green, red, unused, so p[0]
            // pairs with q[2]: pure red is 00 00 FF here and FF 00 00 in rgb.
            if (p[0] != q[2] || p[1] != q[1] || p[2] != q[0]) return false;
        }
    return true;
}

void LoadGraph(benchmark::State& state, bool archive) {
    if (!bench::Engine_Started()) return state.SkipWithError("engine start-up failed");
    if (!Files().ready) return state.SkipWithError("the archive could not be packed");
    // Has to live until the function returns: the names below are relative to the fixture's
    // folder, and its destructor restores the state on the early return too.
    InFolder here(archive);
    // The folder holds no "data" directory, only data.dat, so the first name can be found only
    // through the archive.
    const char* name = archive ? "data\\pic.png" : "pic.png";
    const HANDLE_ID probe = LoadImageAsGraph(name, 0);
    const MEMIMG* view = probe >= 0 ? Graphics_Graph_SoftwareImage(Graphics_GetGraphEntry(probe, 0)) : nullptr;
    // The view points into the graph's own image, so the comparison has to finish before the probe
    // is released. A failed load leaves view null and counts as a mismatch.
    const bool same = view && SamePicture(view->pixels, view->body->pitch, view->width, view->height);
    ReleaseGraph(probe);
    if (!same) return state.SkipWithError("the graph does not hold the picture");
    for (auto _ : state) {
        const HANDLE_ID graph = LoadImageAsGraph(name, 0);
        benchmark::DoNotOptimize(graph);
        // Releasing inside the loop keeps graphs from piling up and is part of the measured time,
        // as SDL_FreeSurface is for the peer.
        ReleaseGraph(graph);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LoadImageAsGraph_PlainFile(benchmark::State& state) { LoadGraph(state, false); }
BENCHMARK(BM_LoadImageAsGraph_PlainFile)->Unit(benchmark::kMillisecond);

void BM_LoadImageAsGraph_Archive(benchmark::State& state) { LoadGraph(state, true); }
BENCHMARK(BM_LoadImageAsGraph_Archive)->Unit(benchmark::kMillisecond);

// The conversion makes a new surface, so the loaded one is freed whether or not it succeeds. The
// caller owns the result, which is null if either step fails.
SDL_Surface* SdlLoad(const std::string& path) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) return nullptr;
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_XRGB8888, 0);
    SDL_FreeSurface(loaded);
    return converted;
}

// Needs neither the engine nor InFolder, since it opens the file by its absolute path.
void BM_SdlImage_LoadConvert(benchmark::State& state) {
    if (!Files().ready) return state.SkipWithError("the fixture could not be written");
    const std::string path = Files().folder + "/pic.png";
    SDL_Surface* probe = SdlLoad(path);
    const bool same = probe && SamePicture(static_cast<const uint8_t*>(probe->pixels), probe->pitch, probe->w, probe->h);
    // SDL_FreeSurface ignores null, so a failed load needs no branch here.
    SDL_FreeSurface(probe);
    if (!same) return state.SkipWithError("SDL_image's surface does not hold the picture");
    for (auto _ : state) {
        SDL_Surface* surface = SdlLoad(path);
        benchmark::DoNotOptimize(surface);
        SDL_FreeSurface(surface);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdlImage_LoadConvert)->Unit(benchmark::kMillisecond);

// Both rows are set against the same plain-file peer, so the archive row also carries the cost of
// the lookup. The strings repeat the registered benchmark names and must change with them.
KOVRA_REPORT_ROW("LoadImageAsGraph 640x480 RGB PNG, plain file", "BM_LoadImageAsGraph_PlainFile",
                 "BM_SdlImage_LoadConvert", 1.3);
KOVRA_REPORT_ROW("LoadImageAsGraph 640x480 RGB PNG, from an archive", "BM_LoadImageAsGraph_Archive",
                 "BM_SdlImage_LoadConvert", 1.3);

}  // namespace
