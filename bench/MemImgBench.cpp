// Software pictures against the memory-bandwidth limit: a whole load of an ARGB8888 sprite with
// its premultiplied copy and run table, and fills and copies of whole pictures, each against
// memcpy or memset of the same number of bytes. Each checks its pixels before timing.
#include "BenchReport.h"
#include "Main/MemImg/MemImg.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Kovra;

namespace {

// Benchmarks take an index into kSizes as their argument, so a name ending in /2 means 1920 x
// 1080.
struct Size {
    int width, height;
};
// 640 x 480, 1024 x 1024, 1920 x 1080.
constexpr Size kSizes[] = {{640, 480}, {1024, 1024}, {1920, 1080}};

// A disc of opaque pixels with a translucent rim on a transparent ground, colours varying.
BaseImage Sprite(Size size) {
    // The caller owns the returned image and must release it.
    BaseImage image;
    BaseImage_CreateARGB8(size.width, size.height, &image);
    // At 640 x 480 the radius is 192 and the rim ends at 212, inside the half height of 240, so
    // the disc is not cut off.
    const int cx = size.width / 2, cy = size.height / 2, r = (size.height * 2) / 5;
    for (int y = 0; y < size.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch);
        for (int x = 0; x < size.width; ++x) {
            const int dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
            // Squared distances avoid a root. Alpha in the rim changes from pixel to pixel, which
            // breaks it into many short runs, while the ground and the disc give long ones.
            const uint32_t alpha = d2 < r * r ? 255 : (d2 < (r + 20) * (r + 20) ? (x * 7 + y) & 0xFF : 0);
            row[x] = alpha << 24 | (uint32_t)(x * 3 & 0xFF) << 16 | (uint32_t)(y & 0xFF) << 8 | (uint32_t)((x ^ y) & 0xFF);
        }
    }
    return image;
}

// The run table and premultiplied copy worked out pixel by pixel.
bool Matches(const MEMIMG& image) {
    const MEMIMG_BODY* body = image.body;
    // One pointer walks the table through all rows; it is not set anew for each row, so every row
    // must end on its marker.
    const uint8_t* runs = body->runTable;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + y * body->pitch;
        const uint8_t* pre = image.premultipliedPixels + y * body->pitch;
        int x = 0;
        for (; !MEMIMG_RUN_TABLE::IsRowEnd(*runs); ++runs) {
            const int kind = MEMIMG_RUN_TABLE::KindOf(*runs), length = MEMIMG_RUN_TABLE::LengthOf(*runs);
            for (int i = 0; i < length; ++i, ++x) {
                // Tested before the pixel is read, so a run that is too long fails instead of
                // reading past the row.
                if (x >= image.width) return false;
                const uint8_t a = row[x * 4 + 3];
                // Kind 0 is fully transparent, 1 fully opaque, 2 anything between.
                if (kind != (a == 0 ? 0 : a == 255 ? 1 : 2)) return false;
                for (int c = 0; c < 3; ++c)
                    if (pre[x * 4 + c] != (row[x * 4 + c] * a >> 8)) return false;
                if (pre[x * 4 + 3] != a) return false;
            }
        }
        // Steps over the row's end marker to the first run of the next row.
        ++runs;
        // Runs that stop short of the width are an error too.
        if (x != image.width) return false;
    }
    return true;
}

// Pixel bytes alone, without row padding, so that the memcpy and memset peers move the same
// amount. 1920 x 1080 gives 8,294,400.
int64_t Bytes(Size size) { return int64_t{size.width} * size.height * 4; }

void BM_MemImgLoad_Kovra(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    BaseImage source = Sprite(size);
    MEMIMG image{};
    MemImg_Create(&image, size.width, size.height, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 1, 1, nullptr);
    // A failed load ends the test before Matches looks at the tables. There is no return after the
    // error: the timed loop does not run once the state is skipped, and both images still reach
    // their release.
    if (MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, size.width, size.height, 0, 0, 0) < 0 || !Matches(image))
        state.SkipWithError("run table or premultiplied copy differs from the pixels");
    for (auto _ : state) {
        MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, size.width, size.height, 0, 0, 0);
        benchmark::DoNotOptimize(image.body->runTable[0]);
    }
    state.SetBytesProcessed(state.iterations() * Bytes(size));
    MemImg_Release(&image);
    BaseImage_Release(&source);
}

void BM_MemImgFill_Kovra(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    MEMIMG image{};
    MemImg_Create(&image, size.width, size.height, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr);
    const uint32_t value = 0x00336699u;
    MemImg_FillRect(&image, nullptr, value);
    bool same = true;
    // Both loop conditions test same, so the first wrong pixel ends the whole scan. All four bytes
    // count, including the zero top byte of the value.
    for (int y = 0; y < size.height && same; ++y)
        for (int x = 0; x < size.width && same; ++x) {
            uint32_t v;
            std::memcpy(&v, image.pixels + y * image.body->pitch + x * 4, 4);
            same = v == value;
        }
    if (!same) state.SkipWithError("the fill left other pixels");
    for (auto _ : state) {
        MemImg_FillRect(&image, nullptr, value);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Bytes(size));
    MemImg_Release(&image);
}

// MemImg_CopyRect of the whole picture against memcpy of as many bytes, the two timed in turn
// (a paired row).
void BM_MemImgCopy(benchmark::State& state) {
    const Size size = kSizes[state.range(0)];
    MEMIMG from{}, to{};
    MemImg_Create(&from, size.width, size.height, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr);
    MemImg_Create(&to, size.width, size.height, -1, 0, MEMIMG_COLOR_KIND_XRGB8888, 0, 0, 0, nullptr);
    // Neighbouring bytes differ by 7 and neighbouring rows by 1, so a copy shifted by a byte or a
    // row would show up.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width * 4; ++x) from.pixels[y * from.body->pitch + x] = uint8_t(x * 7 + y);
    MemImg_CopyRect(&to, &from, nullptr, 0, 0);
    bool same = true;
    // Compares the visible bytes of each row and leaves any padding out.
    for (int y = 0; y < size.height && same; ++y)
        same = std::memcmp(to.pixels + y * to.body->pitch, from.pixels + y * from.body->pitch, size_t(size.width) * 4) == 0;
    // Both peer buffers are written here, so the first timed memcpy does not meet untouched
    // memory.
    std::vector<uint8_t> peerFrom(static_cast<size_t>(Bytes(size)), 0x5A), peerTo(peerFrom.size());
    // Paired_Run is entered only after a good copy, and either way the two images are released
    // below.
    if (!same) {
        state.SkipWithError("the copy differs from the source");
    } else {
        bench::Paired_Run(
            state,
            [&] {
                MemImg_CopyRect(&to, &from, nullptr, 0, 0);
                // Makes the compiler treat the written pixels as observed, so the copy cannot be
                // dropped.
                benchmark::ClobberMemory();
            },
            [&] {
                std::memcpy(peerTo.data(), peerFrom.data(), peerTo.size());
                benchmark::DoNotOptimize(peerTo.data());
                benchmark::ClobberMemory();
            });
    }
    MemImg_Release(&from);
    MemImg_Release(&to);
}

void BM_Memcpy(benchmark::State& state) {
    const int64_t bytes = Bytes(kSizes[state.range(0)]);
    std::vector<uint8_t> from(static_cast<size_t>(bytes), 0x5A), to(static_cast<size_t>(bytes));
    std::memcpy(to.data(), from.data(), to.size());
    if (to != from) state.SkipWithError("memcpy");
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_Memset(benchmark::State& state) {
    const int64_t bytes = Bytes(kSizes[state.range(0)]);
    std::vector<uint8_t> to(static_cast<size_t>(bytes));
    std::memset(to.data(), 0x33, to.size());
    // The last byte shows that the fill went the full length.
    if (to[size_t(bytes) - 1] != 0x33) state.SkipWithError("memset");
    for (auto _ : state) {
        std::memset(to.data(), 0x33, to.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The arguments must cover those of the peers, since the rows below find both sides by name and
// index.
BENCHMARK(BM_MemImgLoad_Kovra)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemImgFill_Kovra)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemImgCopy)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memset)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

// The last number is the goal for the ratio to the peer: 3.0 lets a load take three times as long
// as the memcpy.
KOVRA_REPORT_ROW("MEMIMG whole load 640x480 ARGB", "BM_MemImgLoad_Kovra/0", "BM_Memcpy/0", 3.0);
KOVRA_REPORT_ROW("MEMIMG whole load 1024x1024 ARGB", "BM_MemImgLoad_Kovra/1", "BM_Memcpy/1", 3.0);
KOVRA_REPORT_ROW("MemImg_FillRect 640x480 XRGB8888", "BM_MemImgFill_Kovra/0", "BM_Memset/0", 1.3);
KOVRA_REPORT_ROW("MemImg_FillRect 1920x1080 XRGB8888", "BM_MemImgFill_Kovra/2", "BM_Memset/2", 1.3);
// A paired row names one benchmark, because BM_MemImgCopy times both sides itself; "memcpy" is
// only the peer's label.
KOVRA_PAIRED_ROW("MemImg_CopyRect 640x480 XRGB8888", "BM_MemImgCopy/0", "memcpy", 1.1);
KOVRA_PAIRED_ROW("MemImg_CopyRect 1920x1080 XRGB8888", "BM_MemImgCopy/2", "memcpy", 1.1);

}  // namespace
