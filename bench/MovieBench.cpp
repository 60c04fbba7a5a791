// Ogg Theora movies: 300 frames of a 640 x 480 4:2:0 movie decoded and converted to BGRA by the
// engine's decoder (its thread decoding ahead, the main thread taking and converting each frame)
// against a bare libtheora decode loop with SDL_ConvertPixels from IYUV to ARGB8888, and the
// conversion of one frame alone against SDL_ConvertPixels. The movie is made by tools/moviegen in
// memory; each benchmark checks its frames first (every frame's sums, the engine's against the
// peer's, within the two conversions' rounding).
#include "BenchReport.h"
#include "Main/File/File.h"
#include "Main/Base/Simd.h"
#include "Main/Movie/UseCLibOgg.h"
#include "moviegen/MovieGen.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Kovra;

namespace {

constexpr int W = 640, H = 480;
// The two conversions round apart by up to 3 in a channel (about 1 on a frame's mean: SDL's leans
// one way); a frame taken for its neighbour moves the means by 48 or more.
constexpr double kMeanTolerance = 3.0;

int Frames() { return std::getenv("KOVRA_BENCH_SMOKE") ? 20 : 300; }

const std::vector<uint8_t>& Movie() {
    static const std::vector<uint8_t> bytes = [] {
        moviegen::MovieSpec spec;
        spec.frames = Frames();
        spec.width = W;
        spec.height = H;
        spec.texture = true;
        spec.keyframeInterval = 30;
        return moviegen::MakeMovie(spec);
    }();
    return bytes;
}

// A frame's sums of blue, green and red over the whole picture, and over each band of 16 rows
// (a frame shifted or taken twice moves the bands' sums though the whole may stay).
struct FrameSum {
    uint64_t whole[3] = {};
    std::vector<uint64_t> bands = std::vector<uint64_t>(H / 16 * 3);
};
FrameSum SumOf(const uint32_t* pixels) {
    FrameSum s;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint32_t p = pixels[y * W + x];
            for (int c = 0; c < 3; ++c) {
                const uint32_t v = p >> (8 * c) & 0xFF;
                s.whole[c] += v;
                s.bands[y / 16 * 3 + c] += v;
            }
        }
    return s;
}
// The largest mean difference per channel between two runs' frames (over a whole frame or one of
// its bands); infinity when their frame counts differ.
double WorstMeanDifference(const std::vector<FrameSum>& a, const std::vector<FrameSum>& b) {
    if (a.size() != b.size() || a.empty()) return HUGE_VAL;
    double worst = 0;
    const auto mean = [](uint64_t x, uint64_t y, double pixels) {
        return std::abs(static_cast<double>(x) - static_cast<double>(y)) / pixels;
    };
    for (size_t f = 0; f < a.size(); ++f) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, mean(a[f].whole[c], b[f].whole[c], double(W) * H));
        for (size_t i = 0; i < a[f].bands.size(); ++i) worst = std::max(worst, mean(a[f].bands[i], b[f].bands[i], double(W) * 16));
    }
    return worst;
}

// The engine's decoder over the movie in memory.
struct EngineMovie {
    MEMORY_STREAM* memory = nullptr;
    THEORA_PLAYER_STATE* state = nullptr;
    EngineMovie() {
        memory = File_MemoryStream_Create(Movie().data(), Movie().size());
        FILE_ACCESS_TABLE table{};
        table.Tell = File_MemoryStream_Tell;
        table.Seek = File_MemoryStream_Seek;
        table.Read = File_MemoryStream_Read;
        table.Eof = File_MemoryStream_GetEofFlag;
        if (memory) state = Movie_Theora_Open(&table, memory, MOVIE_STOCK_SIZE, 1, 0);
    }
    ~EngineMovie() {
        if (state) Movie_Theora_Close(state);
        if (memory) File_MemoryStream_Close(memory);
    }
    // Every frame from the first, each converted; the sum of one pixel per frame. `sums` takes
    // each frame's FrameSums.
    uint64_t PlayAll(std::vector<FrameSum>* sums = nullptr) {
        Movie_Theora_SeekFrame(state, 0);
        uint64_t sum = 0;
        for (int f = 0; f < Frames(); ++f) {
            Movie_Theora_UpdateFrame(state, 1, 0, 0);
            const BaseImage* image = Movie_Theora_GetFrameImage(state);
            const auto* pixels = static_cast<const uint32_t*>(image->pixels);
            sum += pixels[f % (W * H)] & 0xFFFFFF;
            if (sums) sums->push_back(SumOf(pixels));
            if (f + 1 < Frames()) Movie_Theora_SkipFrames(state, 1);
        }
        return sum;
    }
};

// libtheora's legacy decoder alone over the same bytes, each picture gathered into one IYUV block
// and converted by SDL.
struct PeerMovie {
    std::vector<uint8_t> iyuv = std::vector<uint8_t>(W * H * 3 / 2);
    std::vector<uint32_t> argb = std::vector<uint32_t>(W * H);
    uint64_t PlayAll(std::vector<FrameSum>* sums = nullptr) {
        const std::vector<uint8_t>& bytes = Movie();
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
        std::memcpy(buffer, bytes.data(), bytes.size());
        ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
        ogg_stream_state stream;
        theora_info info;
        theora_comment comment;
        theora_state theora;
        theora_info_init(&info);
        theora_comment_init(&comment);
        ogg_page page;
        ogg_packet packet;
        int headers = 0, frame = 0;
        bool streamReady = false, decoderReady = false;
        uint64_t sum = 0;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (!streamReady) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamReady = true;
            }
            if (ogg_stream_pagein(&stream, &page) != 0) continue;
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                if (headers < 3) {
                    theora_decode_header(&info, &comment, &packet);
                    if (++headers == 3) decoderReady = theora_decode_init(&theora, &info) == 0;
                    continue;
                }
                if (!decoderReady) continue;
                theora_decode_packetin(&theora, &packet);
                yuv_buffer yuv;
                theora_decode_YUVout(&theora, &yuv);
                uint8_t* out = iyuv.data();
                for (int y = 0; y < H; ++y) std::memcpy(out + y * W, yuv.y + y * yuv.y_stride, W);
                out += W * H;
                for (int y = 0; y < H / 2; ++y) std::memcpy(out + y * W / 2, yuv.u + y * yuv.uv_stride, W / 2);
                out += W * H / 4;
                for (int y = 0; y < H / 2; ++y) std::memcpy(out + y * W / 2, yuv.v + y * yuv.uv_stride, W / 2);
                SDL_ConvertPixels(W, H, SDL_PIXELFORMAT_IYUV, iyuv.data(), W, SDL_PIXELFORMAT_ARGB8888, argb.data(), W * 4);
                sum += argb[frame % (W * H)] & 0xFFFFFF;
                if (sums) sums->push_back(SumOf(argb.data()));
                ++frame;
            }
        }
        if (decoderReady) theora_clear(&theora);
        theora_comment_clear(&comment);
        theora_info_clear(&info);
        if (streamReady) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
        return frame == Frames() ? sum : 0;
    }
};

// Whether two BGRA pictures agree within the conversions' rounding.
bool Close(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(int((a[i] >> shift) & 255) - int((b[i] >> shift) & 255)) > tolerance) return false;
    return true;
}

void BM_MovieDecode300_Kovra(benchmark::State& state) {
    EngineMovie movie;
    PeerMovie peer;
    std::vector<FrameSum> mine, theirs;
    const bool played = movie.state && (movie.PlayAll(&mine), peer.PlayAll(&theirs)) != 0;
    const double worst = played ? WorstMeanDifference(mine, theirs) : HUGE_VAL;
    if (worst > kMeanTolerance) {
        const std::string error = "the decoder's frames differ from libtheora's with SDL's conversion (mean difference " +
                                  std::to_string(worst) + ")";
        state.SkipWithError(error.c_str());
        return;
    }
    // The engine's passes and libtheora's with SDL's conversion, timed in turn (a paired row).
    bench::Paired_Run(state, [&] { benchmark::DoNotOptimize(movie.PlayAll()); }, [&] { benchmark::DoNotOptimize(peer.PlayAll()); });
}
BENCHMARK(BM_MovieDecode300_Kovra)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 640 x 480 4:2:0 picture of smooth colours.
struct Picture {
    std::vector<uint8_t> y = std::vector<uint8_t>(W * H), u = std::vector<uint8_t>(W * H / 4),
                         v = std::vector<uint8_t>(W * H / 4), iyuv;
    Picture() {
        for (int r = 0; r < H; ++r)
            for (int x = 0; x < W; ++x) y[r * W + x] = uint8_t(16 + (x * 3 + r) % 220);
        for (int r = 0; r < H / 2; ++r)
            for (int x = 0; x < W / 2; ++x) {
                u[r * W / 2 + x] = uint8_t(40 + (x + 2 * r) % 180);
                v[r * W / 2 + x] = uint8_t(30 + (3 * x + r) % 200);
            }
        iyuv = y;
        iyuv.insert(iyuv.end(), u.begin(), u.end());
        iyuv.insert(iyuv.end(), v.begin(), v.end());
    }
    DECODED_FRAME_SLOT Slot() {
        DECODED_FRAME_SLOT slot{};
        slot.y = y.data(), slot.u = u.data(), slot.v = v.data();
        slot.yWidth = slot.yStride = W, slot.yHeight = H;
        slot.uvWidth = slot.uvStride = W / 2, slot.uvHeight = H / 2;
        return slot;
    }
};

void BM_MovieConvert420_Kovra(benchmark::State& state) {
    Movie_Theora_BuildYuvTables();
    Picture picture;
    DECODED_FRAME_SLOT slot = picture.Slot();
    std::vector<uint32_t> out(W * H), reference(W * H), sdl(W * H);
    // The wide path against the scalar one, bit for bit, and against SDL within rounding.
    const int level = Simd_GetLevel();
    Simd_SetLevel(SIMD_LEVEL_SCALAR);
    Movie_Theora_ConvertToBgra(&slot, 0, 0, W, H, reinterpret_cast<uint8_t*>(reference.data()), W * 4);
    Simd_SetLevel(level);
    Movie_Theora_ConvertToBgra(&slot, 0, 0, W, H, reinterpret_cast<uint8_t*>(out.data()), W * 4);
    SDL_ConvertPixels(W, H, SDL_PIXELFORMAT_IYUV, picture.iyuv.data(), W, SDL_PIXELFORMAT_ARGB8888, sdl.data(), W * 4);
    if (out != reference || !Close(out, sdl, 3)) {
        state.SkipWithError("the conversion differs from its scalar form or from SDL's");
        return;
    }
    // The engine's conversion and SDL's, timed in turn (a paired row).
    bench::Paired_Run(
        state,
        [&] {
            Movie_Theora_ConvertToBgra(&slot, 0, 0, W, H, reinterpret_cast<uint8_t*>(out.data()), W * 4);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            SDL_ConvertPixels(W, H, SDL_PIXELFORMAT_IYUV, picture.iyuv.data(), W, SDL_PIXELFORMAT_ARGB8888, sdl.data(), W * 4);
            benchmark::DoNotOptimize(sdl.data());
        });
}
BENCHMARK(BM_MovieConvert420_Kovra)->Unit(benchmark::kMicrosecond);

KOVRA_PAIRED_ROW("Theora 640 x 480 4:2:0, 300 frames decoded + to BGRA", "BM_MovieDecode300_Kovra/real_time",
                 "libtheora, SDL's conversion", 1.1);
KOVRA_PAIRED_ROW("YUV 4:2:0 -> BGRA, 640 x 480", "BM_MovieConvert420_Kovra", "SDL_ConvertPixels", 1.0);

}  // namespace
