// The kernel family against its reference: every entry of every mode's table drawn on small
// random images and compared with the slow reference, a pinned checksum of a seeded run over the
// whole table, and the run-table path against the per-pixel path.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/MemImgDraw/MemImgDrawKernel.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <random>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

const uint32_t kModes[MEMIMGDRAW_MODE_COUNT] = {BLENDING_REPLACE, BLENDING_ALPHA, BLENDING_ADD, BLENDING_SUBTRACT,
                                                 BLENDING_MODULATE, BLENDING_COMPLEMENT_ALPHA, BLENDING_MODULATE_ALPHA};

// Draws one random case that the dispatcher sends to (level, path, source, variant) of mode, at
// the given level (the reference level draws the same case with the reference), and returns the
// destination's checksum. The same seed gives the same case at every level. what, when given,
// receives the case and the pixels drawn, for a failure message. foreignRuns gives the run-table
// path a table that does not describe the pixels (the kernels must follow the table, not the
// pixels' own alpha or key).
uint64_t DrawCase(uint32_t seed, int level, int path, int source, unsigned variant, uint32_t mode, int mmx,
                  std::string* what = nullptr, bool foreignRuns = false) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const bool runs = path == MEMIMGDRAW_PATH_RUNS, scaled = path == MEMIMGDRAW_PATH_SCALED, rotated = path == MEMIMGDRAW_PATH_ROTATED;
    const bool transparent = (variant & MEMIMGDRAW_VARIANT_TRANSPARENT) != 0;
    const bool tint = (variant & MEMIMGDRAW_VARIANT_TINT) != 0, blendOn = (variant & MEMIMGDRAW_VARIANT_BLEND) != 0;

    // Odd and even widths, now and then past one 64-pixel run; sub-views off the run path.
    const int width = pick(4) == 0 ? 60 + pick(12) : 1 + pick(13), height = 1 + pick(6);
    const uint32_t key = static_cast<uint32_t>(rng()) & (IsPalette(source) ? 0xFF : (ColourKindOf(source) ? 0xFFFFFFFF : 0xFFFF));
    const bool subView = !runs && pick(3) == 0;
    Image body = MakeSource(source, width + (subView ? 3 : 0), height + (subView ? 2 : 0), key);
    // Key densities from none (so that whole blocks of the several-per-step loops are drawn) to most.
    const int keyPercents[] = {0, 5, 30, 90};
    FillRandom(body.get(), rng, keyPercents[pick(4)]);
    Image view = subView ? SubView(body, 2, 1, width, height) : std::move(body);
    if (runs && foreignRuns) {
        std::mt19937 tableRng(seed ^ 0x7AB1Eu);
        BuildForeignRunTable(view.get(), tableRng);
    } else if (runs) {
        BuildRunTable(view.get());
    }

    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, width + 2, height + 2);
    FillRandom(blend.get(), rng);
    Image dst = MakeImage(ColourKindOf(source), 80, 12);
    FillRandom(dst.get(), rng);

    const uint32_t bright = tint ? static_cast<uint32_t>(rng()) & 0xFFFFFF : 0xFFFFFF | (static_cast<uint32_t>(rng()) & 0xFF000000);
    // Now and then the parameter values that modes treat apart.
    const int drawn = pick(256), special[] = {0, 1, 127, 128, 129, 254, 255, 252};
    const int p = drawn < 48 ? special[drawn % 8] : drawn;
    const win::RECT area = runs ? win::RECT{0, 0, 80, 12} : win::RECT{1 + pick(3), pick(2), 30 + pick(50), 9 + pick(3)};
    DrawState state(area, mode, p, bright);
    MemImg_SetBlendImageBorder(pick(256), pick(256));
    MmxFlag flag(mmx);
    Level at(level);

    // The run-table path needs the flag at exactly 1 and no clipping; the per-pixel path with the
    // flag takes 2 when the draw would otherwise qualify.
    const int flagValue = runs ? 1 : (transparent ? 1 + pick(2) : 0);
    const int x = runs ? 4 : -3 + pick(10), y = runs ? 0 : -2 + pick(5);
    const int useFlag = !runs && flagValue == 1 && view->body->runTableValid == 1 ? 2 : flagValue;
    MEMIMG* blendImage = blendOn ? blend.get() : nullptr;
    std::string said = std::string(SourceName(source)) + " " + std::to_string(width) + "x" + std::to_string(height) +
                       (subView ? " sub-view" : "") + (runs && foreignRuns ? " foreign run table" : "") + " key " + std::to_string(key) + " flag " + std::to_string(useFlag) +
                       " p " + std::to_string(p) + " bright " + std::to_string(bright);
    if (scaled) {
        // Enlarged, reduced or mirrored, sometimes clipped.
        const int rw = 1 + pick(2 * width + 3), rh = 1 + pick(2 * height + 3);
        int x1 = -2 + pick(8), y1 = -1 + pick(4), x2 = x1 + rw, y2 = y1 + rh;
        if (rw == width && rh == height) x2 += 1;
        if (pick(3) == 0) std::swap(x1, x2);
        if (pick(3) == 0) std::swap(y1, y2);
        const win::RECT rect{x1, y1, x2, y2};
        said += " rect " + std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," + std::to_string(y2);
        MemImgDraw_ScaledBlt(dst.get(), view.get(), &rect, useFlag, blendImage);
    } else if (rotated) {
        // Any angle, now and then none or a quarter or half turn; enlarged, reduced or turned over
        // by a negative scale; centred anywhere about the area, so that boxes are clipped.
        const float angles[] = {0.0f, 1.5707964f, 3.1415927f, -1.5707964f};
        const float scales[] = {1.0f, 2.0f, 0.5f, -1.0f};
        const float angle = pick(3) == 0 ? angles[pick(4)] : static_cast<float>(pick(20000)) / 1000.0f - 10.0f;
        const float scale = pick(2) == 0 ? scales[pick(4)] : static_cast<float>(pick(6000)) / 1000.0f - 3.0f;
        const int cx = -4 + pick(44), cy = -3 + pick(16);
        said += " centre " + std::to_string(cx) + "," + std::to_string(cy) + " angle " + std::to_string(angle) + " scale " +
                std::to_string(scale);
        MemImgDraw_RotatedBlt(dst.get(), view.get(), cx, cy, angle, scale, useFlag, 0, blendImage);
    } else {
        said += " at " + std::to_string(x) + "," + std::to_string(y);
        MemImgDraw_PlainBlt(dst.get(), view.get(), x, y, useFlag, blendImage);
    }
    if (what) *what = said + "\n" + Dump(dst.get());
    return Checksum(dst.get());
}

// A long seeded run over the paths of one mode's table (the entries of level 0) at one level,
// folded into one checksum.
uint64_t SeededRun(uint32_t mode, int level, int firstPath, int endPath) {
    const MEMIMGDRAW_MODE_KERNELS* table = MemImgDraw_ModeTables[MemImgDraw_ModeIndex(mode)];
    uint64_t h = 14695981039346656037ull;
    for (int path = firstPath; path < endPath; ++path)
        for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source)
            for (unsigned variant = 0; variant < MEMIMGDRAW_VARIANT_COUNT; ++variant) {
                if (!table->kernel[0][path][source][variant][0]) continue;
                for (uint32_t trial = 0; trial < 40; ++trial) {
                    const uint32_t seed = 0x5EED0000u + trial * 977 + variant * 61 + source * 13 + path * 3;
                    h = (h ^ DrawCase(seed, level, path, source, variant, mode, static_cast<int>(trial % 3 == 0))) * 1099511628211ull;
                }
            }
    return h;
}

}  // namespace

using MemImgDrawKernelTest = kovra_test::EngineTest;

// Every non-null entry of every mode's table, at both table levels, both MMX settings and both
// SIMD instruction sets, gives the reference's pixels.
TEST_F(MemImgDrawKernelTest, EveryTableEntryMatchesTheReference) {
    int entries = 0;
    for (int m = 0; m < MEMIMGDRAW_MODE_COUNT; ++m) {
        const MEMIMGDRAW_MODE_KERNELS* table = MemImgDraw_ModeTables[m];
        if (!table) continue;
        for (int level = 0; level < MEMIMGDRAW_TABLE_LEVELS; ++level)
            for (int path = 0; path < MEMIMGDRAW_PATH_COUNT; ++path)
                for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source)
                    for (unsigned variant = 0; variant < MEMIMGDRAW_VARIANT_COUNT; ++variant) {
                        if (!table->kernel[level][path][source][variant][0]) continue;
                        ++entries;
                        // Run-table entries also meet tables that do not describe their pixels.
                        const uint32_t trials = path == MEMIMGDRAW_PATH_RUNS ? 48 : 24;
                        for (uint32_t trial = 0; trial < trials; ++trial) {
                            const uint32_t seed = trial * 7919 + variant * 131 + source * 17 + path * 5 + m;
                            const int mmx = static_cast<int>(trial & 1);
                            const bool foreign = trial >= 24;
                            // Every third trial keeps the SIMD kernels to SSE2.
                            SimdLevel simd(trial % 3 == 2 ? SIMD_LEVEL_SSE2 : Simd_GetBestLevel());
                            const uint64_t got = DrawCase(seed, level, path, source, variant, kModes[m], mmx, nullptr, foreign);
                            const uint64_t want =
                                DrawCase(seed, MEMIMGDRAW_LEVEL_REFERENCE, path, source, variant, kModes[m], mmx, nullptr, foreign);
                            if (got == want) continue;
                            std::string gotWhat, wantWhat;
                            DrawCase(seed, level, path, source, variant, kModes[m], mmx, &gotWhat, foreign);
                            DrawCase(seed, MEMIMGDRAW_LEVEL_REFERENCE, path, source, variant, kModes[m], mmx, &wantWhat, foreign);
                            FAIL() << "mode " << kModes[m] << " level " << level << " path " << path << " variant " << variant
                                   << " mmx " << mmx << "\n"
                                   << gotWhat << "reference:\n"
                                   << wantWhat;
                        }
                    }
    }
    EXPECT_GT(entries, 0);
}

// A long seeded run over each mode's table folded into one checksum per mode, pinned: a kernel
// that drifts from the pixels it gave when pinned fails here even if the reference drifts with it.
TEST_F(MemImgDrawKernelTest, SeededRunChecksumIsPinned) {
    struct Pin {
        uint32_t mode;
        uint64_t checksum;
    } pins[] = {
        {BLENDING_REPLACE, 0x2713972a6eeed4b0ull},
        {BLENDING_ALPHA, 0xb79e8156e11efef2ull},
        {BLENDING_ADD, 0xa69f91330e17ffccull},
        {BLENDING_SUBTRACT, 0xb19912ec45566ffdull},
        {BLENDING_MODULATE, 0xd963fc9ecc96657eull},
        {BLENDING_COMPLEMENT_ALPHA, 0xdac8ab1fad393a30ull},
        {BLENDING_MODULATE_ALPHA, 0xd68ecca6ba7e3ff5ull},
    };
    for (const Pin& pin : pins) {
        ASSERT_NE(MemImgDraw_ModeTables[MemImgDraw_ModeIndex(pin.mode)], nullptr);
        for (int level = 0; level <= MEMIMGDRAW_LEVEL_REFERENCE; ++level) {
            const uint64_t h = SeededRun(pin.mode, level, 0, MEMIMGDRAW_PATH_ROTATED);
            EXPECT_EQ(h, pin.checksum) << "mode " << pin.mode << " level " << level << std::hex << " got 0x" << h;
        }
    }
}

// The same for the rotated blit's loops.
TEST_F(MemImgDrawKernelTest, RotatedSeededRunChecksumIsPinned) {
    struct Pin {
        uint32_t mode;
        uint64_t checksum;
    } pins[] = {
        {BLENDING_REPLACE, 0xc7048626622eda0bull},
        {BLENDING_ALPHA, 0x118ca1a336c565f8ull},
        {BLENDING_ADD, 0x776e162da7eb41ull},
        {BLENDING_SUBTRACT, 0xff24d87b61a395a5ull},
        {BLENDING_MODULATE, 0xd92afffebea8d49bull},
        {BLENDING_COMPLEMENT_ALPHA, 0x10e11baf497d220bull},
        {BLENDING_MODULATE_ALPHA, 0x796ac8071ed7c26full},
    };
    for (const Pin& pin : pins) {
        ASSERT_NE(MemImgDraw_ModeTables[MemImgDraw_ModeIndex(pin.mode)], nullptr);
        for (int level = 0; level <= MEMIMGDRAW_LEVEL_REFERENCE; ++level) {
            const uint64_t h = SeededRun(pin.mode, level, MEMIMGDRAW_PATH_ROTATED, MEMIMGDRAW_PATH_ROTATED + 1);
            EXPECT_EQ(h, pin.checksum) << "mode " << pin.mode << " level " << level << std::hex << " got 0x" << h;
        }
    }
}

// Images of long runs (whole SIMD steps of key pixels, of alpha 0, of alpha 255 and of one
// translucent alpha, and runs longer than a vector row), which random pixels seldom give, in
// every mode through both plain paths and the scaled blit, at both SIMD instruction sets.
TEST_F(MemImgDrawKernelTest, LongRunsMatchTheReference) {
    for (uint32_t mode : kModes)
        for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source)
            for (int simd : {SIMD_LEVEL_SSE2, SIMD_LEVEL_AVX2})
                for (int flag : {0, 1, 2}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " " << SourceName(source) << " simd " << simd << " flag " << flag);
                    const int width = 150, height = 3;
                    const uint32_t key = IsPalette(source) ? 5 : (ColourKindOf(source) ? 0x00FF0000 : 0xF800);
                    Image src = MakeSource(source, width, height, key);
                    std::mt19937 rng(mode * 11 + source);
                    FillRandom(src.get(), rng, 0);
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x) {
                            const int band = (x / 19 + y) % 4;
                            const uint32_t v = Get(src.get(), x, y);
                            if (IsAlpha(source)) {
                                const uint32_t a = band == 0 ? 0 : (band == 1 ? 255 : (band == 2 ? 128 : v >> 24));
                                Set(src.get(), x, y, ColourKindOf(source) ? (v & 0xFFFFFF) | a << 24 : (v & 0xFF00FFFF) | (a & 0xFF) << 16);
                            } else if (band == 0) {
                                Set(src.get(), x, y, key);
                            }
                        }
                    if (flag == 1) BuildRunTable(src.get());
                    Image dst = MakeImage(ColourKindOf(source), width + 4, height + 2);
                    FillRandom(dst.get(), rng);
                    DrawState state({0, 0, width + 4, height + 2}, mode, 100 + 28 * (source & 1), 0xFFFFFF);
                    MmxFlag mmx(1);
                    SimdLevel at(simd);
                    const win::RECT rect{1, 0, width * 2 + 1, height + 1};
                    EXPECT_TRUE(MatchesReference(dst.get(), [&](MEMIMG* d) { MemImgDraw_PlainBlt(d, src.get(), 2, 1, flag, nullptr); }));
                    EXPECT_TRUE(MatchesReference(dst.get(), [&](MEMIMG* d) { MemImgDraw_ScaledBlt(d, src.get(), &rect, flag, nullptr); }));
                }
}

// For random keyed and alpha images the run-table path (flag 1, valid table) and the per-pixel
// path (flag 2) give the same pixels in every variant of the modes where the two paths agree.
TEST_F(MemImgDrawKernelTest, RunTablePathEqualsPerPixelPath) {
    const uint32_t agreeing[] = {BLENDING_REPLACE, BLENDING_MODULATE, BLENDING_COMPLEMENT_ALPHA, BLENDING_MODULATE_ALPHA};
    for (uint32_t mode : agreeing)
        for (int source = 0; source < MEMIMGDRAW_SOURCE_COUNT; ++source)
            for (unsigned variant = 0; variant < MEMIMGDRAW_VARIANT_COUNT; ++variant)
                for (uint32_t trial = 0; trial < 8; ++trial) {
                    std::mt19937 rng(trial * 31 + source * 7 + variant);
                    const int width = 1 + static_cast<int>(rng() % 90), height = 1 + static_cast<int>(rng() % 4);
                    Image src = MakeSource(source, width, height, rng() & (IsPalette(source) ? 0xFF : 0xFFFF));
                    FillRandom(src.get(), rng, 40);
                    BuildRunTable(src.get());
                    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, width, height);
                    FillRandom(blend.get(), rng);
                    Image runs = MakeImage(ColourKindOf(source), width + 2, height + 1);
                    FillRandom(runs.get(), rng);
                    Image pixels = Copy(runs.get());
                    const uint32_t bright = (variant & MEMIMGDRAW_VARIANT_TINT) ? rng() & 0xFFFFFF : 0xFFFFFF;
                    DrawState state({0, 0, width + 2, height + 1}, mode, static_cast<int>(rng() % 256), bright);
                    MEMIMG* b = (variant & MEMIMGDRAW_VARIANT_BLEND) ? blend.get() : nullptr;
                    MemImgDraw_PlainBlt(runs.get(), src.get(), 1, 1, 1, b);
                    MemImgDraw_PlainBlt(pixels.get(), src.get(), 1, 1, 2, b);
                    ASSERT_TRUE(SamePixels(runs.get(), pixels.get()))
                        << "mode " << mode << " " << SourceName(source) << " variant " << variant << "\nrun-table path:\n"
                        << Dump(runs.get()) << "per-pixel path:\n"
                        << Dump(pixels.get());
                }
}

// Opaque spans of 32-bit pixels long enough for the block copy, at each of the four destination
// alignments of a 16-byte store, between key pixels: the run-table path leaves the pixels on
// both sides of each span untouched and copies the span exactly.
TEST_F(MemImgDrawKernelTest, RunTableCopiesWideSpansAtEveryAlignment) {
    constexpr uint32_t kKey = 0x00FF0000u;
    for (int span : {16, 17, 19, 20, 31, 64, 65, 80, 127})
        for (int at = 0; at < 4; ++at) {
            SCOPED_TRACE(testing::Message() << "span " << span << " at " << at);
            const int width = span + 4;
            Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, width, 2, kKey);
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < width; ++x) Set(src.get(), x, y, x < 2 + y || x >= 2 + span ? kKey : Picture(x, y));
            BuildRunTable(src.get());
            Image runs = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, width + 8, 3);
            std::mt19937 rng(static_cast<uint32_t>(span * 4 + at));
            FillRandom(runs.get(), rng);
            Image pixels = Copy(runs.get());
            DrawState state({0, 0, width + 8, 3});
            MemImgDraw_PlainBlt(runs.get(), src.get(), at, 1, 1, nullptr);
            MemImgDraw_PlainBlt(pixels.get(), src.get(), at, 1, 2, nullptr);
            ASSERT_TRUE(SamePixels(runs.get(), pixels.get())) << "run-table path:\n" << Dump(runs.get()) << "per-pixel path:\n" << Dump(pixels.get());
        }
}

// A white pixel of alpha 255 inside a translucent run over 0x10000000 takes the per-pixel-alpha
// formula like the rest of its run, (255 * 255) >> 8 per channel with the destination's top byte
// kept, at every level and instruction set, in mode 0 and in mode 1 at p = 255; runs long enough
// for the vector rows and the row tails.
TEST_F(MemImgDrawKernelTest, OpaquePixelInTranslucentRunTakesTheAlphaFormula) {
    for (uint32_t mode : {BLENDING_REPLACE, BLENDING_ALPHA})
        for (int level = 0; level <= MEMIMGDRAW_LEVEL_REFERENCE; ++level)
            for (int simd : {SIMD_LEVEL_SSE2, SIMD_LEVEL_AVX2})
                for (int width : {1, 5, 16, 23}) {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " level " << level << " simd " << simd << " width " << width);
                    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_ALPHA, width, 1);
                    for (int x = 0; x < width; ++x) Set(src.get(), x, 0, 0xFFFFFFFF);
                    src->body->runTable[0] = MEMIMG_RUN_TABLE::Run(2, width);
                    src->body->runTable[1] = MEMIMG_RUN_TABLE::ROW_END;
                    src->body->runTableValid = 1;
                    Image dst = FilledImage(MEMIMG_COLOR_KIND_XRGB8888, width, 1, 0x10000000);
                    DrawState state({0, 0, width, 1}, mode, 255);
                    Level at(level);
                    SimdLevel set(simd);
                    MemImgDraw_PlainBlt(dst.get(), src.get(), 0, 0, 1, nullptr);
                    for (int x = 0; x < width; ++x) EXPECT_EQ(Get(dst.get(), x, 0), 0x10FEFEFEu) << "pixel " << x;
                }
}

// A million random pairs through each packed add (merged, plain packed, byte-saturating, 16-bit
// merged and paired) and each packed subtract (packed, byte-saturating, 16-bit packed and paired)
// against the reference's per-channel description.
TEST_F(MemImgDrawKernelTest, PackedAddAndSubtractEqualThePerChannelDescription) {
    struct Form {
        const char* what;
        uint32_t mode;
        int source, path, mmx;
    } forms[] = {
        {"32-bit merged add", BLENDING_ADD, MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_PATH_RUNS, 1},
        {"32-bit packed add", BLENDING_ADD, MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_PATH_PIXEL, 0},
        {"32-bit saturating add", BLENDING_ADD, MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_PATH_PIXEL, 1},
        {"16-bit merged add", BLENDING_ADD, MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMGDRAW_PATH_RUNS, 0},
        {"16-bit paired add", BLENDING_ADD, MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMGDRAW_PATH_PIXEL, 0},
        {"32-bit packed subtract", BLENDING_SUBTRACT, MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_PATH_PIXEL, 0},
        {"32-bit saturating subtract", BLENDING_SUBTRACT, MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_PATH_PIXEL, 1},
        {"16-bit packed subtract", BLENDING_SUBTRACT, MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMGDRAW_PATH_RUNS, 0},
        {"16-bit paired subtract", BLENDING_SUBTRACT, MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMGDRAW_PATH_PIXEL, 0},
    };
    const int w = 1024, h = 1000;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.what);
        std::mt19937 rng(form.mode * 7 + form.source * 3 + form.path + form.mmx);
        Image src = MakeSource(form.source, w, h, 0xFFFFFFFF);
        FillRandom(src.get(), rng, 0);
        if (form.path == MEMIMGDRAW_PATH_RUNS) BuildRunTable(src.get());
        Image fast = MakeImage(ColourKindOf(form.source), w, h);
        FillRandom(fast.get(), rng, 0);
        Image reference = Copy(fast.get());
        DrawState state({0, 0, w, h}, form.mode, 255);
        MmxFlag mmx(form.mmx);
        {
            Level at(MEMIMGDRAW_LEVEL_FAST);
            MemImgDraw_PlainBlt(fast.get(), src.get(), 0, 0, 1, nullptr);
        }
        {
            Level at(MEMIMGDRAW_LEVEL_REFERENCE);
            MemImgDraw_PlainBlt(reference.get(), src.get(), 0, 0, 1, nullptr);
        }
        EXPECT_TRUE(SamePixels(fast.get(), reference.get()));
    }
}

TEST_F(MemImgDrawKernelTest, LevelSettingRefusesUnknownLevels) {
    Level keep(MEMIMGDRAW_LEVEL_FAST);
    EXPECT_EQ(MemImgDraw_SetLevel(3), -1);
    EXPECT_EQ(MemImgDraw_SetLevel(-1), -1);
    EXPECT_EQ(MemImgDraw_GetLevel(), MEMIMGDRAW_LEVEL_FAST);
    EXPECT_EQ(MemImgDraw_SetLevel(MEMIMGDRAW_LEVEL_REFERENCE), 0);
    EXPECT_EQ(MemImgDraw_GetLevel(), MEMIMGDRAW_LEVEL_REFERENCE);
}
