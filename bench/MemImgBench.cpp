// A whole load of a 1024 x 1024 ARGB8888 sprite into a software picture with its premultiplied
// copy and run table, against a plain memcpy of the same pixels (the memory-bandwidth limit).
#include "Main/MemImg.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

constexpr int N = 1024;

// A disc of opaque pixels with a translucent rim on a transparent ground, colours varying.
BaseImage Sprite() {
    BaseImage image;
    BaseImage_CreateARGB8(N, N, &image);
    for (int y = 0; y < N; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch);
        for (int x = 0; x < N; ++x) {
            const int dx = x - N / 2, dy = y - N / 2, d2 = dx * dx + dy * dy;
            const uint32_t alpha = d2 < 400 * 400 ? 255 : (d2 < 420 * 420 ? (x * 7 + y) & 0xFF : 0);
            row[x] = alpha << 24 | (uint32_t)(x * 3 & 0xFF) << 16 | (uint32_t)(y & 0xFF) << 8 | (uint32_t)((x ^ y) & 0xFF);
        }
    }
    return image;
}

// The run table and premultiplied copy worked out pixel by pixel.
bool Matches(const MEMIMG& image) {
    const MEMIMG_BODY* body = image.body;
    const uint8_t* runs = body->runTable;
    for (int y = 0; y < N; ++y) {
        const uint8_t* row = image.pixels + y * body->pitch;
        const uint8_t* pre = image.premultipliedPixels + y * body->pitch;
        int x = 0;
        for (; !MEMIMG_RUN_TABLE::IsRowEnd(*runs); ++runs) {
            const int kind = MEMIMG_RUN_TABLE::KindOf(*runs), length = MEMIMG_RUN_TABLE::LengthOf(*runs);
            for (int i = 0; i < length; ++i, ++x) {
                if (x >= N) return false;
                const uint8_t a = row[x * 4 + 3];
                if (kind != (a == 0 ? 0 : a == 255 ? 1 : 2)) return false;
                for (int c = 0; c < 3; ++c)
                    if (pre[x * 4 + c] != (row[x * 4 + c] * a >> 8)) return false;
                if (pre[x * 4 + 3] != a) return false;
            }
        }
        ++runs;
        if (x != N) return false;
    }
    return true;
}

void BM_MemImgWholeLoadWithRunTable(benchmark::State& state) {
    BaseImage source = Sprite();
    MEMIMG image{};
    MemImg_Create(&image, N, N, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 1, 1, nullptr);
    if (MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, N, N, 0, 0, 0) < 0 || !Matches(image))
        state.SkipWithError("run table or premultiplied copy differs from the pixels");
    for (auto _ : state) {
        MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, N, N, 0, 0, 0);
        benchmark::DoNotOptimize(image.body->runTable[0]);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{N} * N * 4);
    MemImg_Release(&image);
    BaseImage_Release(&source);
}
BENCHMARK(BM_MemImgWholeLoadWithRunTable)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPixels(benchmark::State& state) {
    std::vector<uint8_t> from(size_t{N} * N * 4, 0x5A), to(size_t{N} * N * 4);
    std::memcpy(to.data(), from.data(), to.size());
    if (to != from) state.SkipWithError("memcpy");
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{N} * N * 4);
}
BENCHMARK(BM_MemcpyPixels)->Unit(benchmark::kMicrosecond);

}  // namespace
