// The software pictures' SSE2 and AVX2 row kernels against the plain ones on random rows (fills of
// rows and of rectangles, premultiplying with the alpha kinds, the run scans by alpha and by key), and whole loads (converted in bands of rows)
// giving the same pixels, premultiplied copy, run table and palette count at every kernel level.
#include "Main/MemImg/MemImg.h"
#include "Main/MemImg/MemImgRows.h"
#include "Main/Base/Simd.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace Kovra;

namespace {

// Rows of 4-byte pixels whose alpha byte comes in runs of each kind, some longer than the wide
// steps; other bytes random.
std::vector<uint8_t> AlphaRuns(std::mt19937& rng, int n, int alphaByte) {
    std::vector<uint8_t> row(size_t(n) * 4);
    for (auto& b : row) b = uint8_t(rng());
    for (int x = 0; x < n;) {
        const int kind = int(rng() % 3), length = 1 + int(rng() % (rng() % 4 == 0 ? 120 : 12));
        for (int i = 0; i < length && x < n; ++i, ++x)
            row[size_t(x) * 4 + alphaByte] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(1 + rng() % 254);
    }
    return row;
}

class MemImgRowsTest : public kovra_test::EngineTest {
protected:
    void TearDown() override {
        Simd_SetLevel(Simd_GetBestLevel());
        EngineTest::TearDown();
    }
};

}  // namespace

TEST_F(MemImgRowsTest, EveryLevelGivesThePlainKernelsBytes) {
    std::mt19937 rng(23);
    for (int level = SIMD_LEVEL_SSE2; level <= Simd_GetBestLevel(); ++level) {
        for (int trial = 0; trial < 200; ++trial) {
            const int n = trial < 150 ? trial % 75 : 300 + int(rng() % 500), at = int(rng() % 4);
            SCOPED_TRACE(testing::Message() << "level " << level << " width " << n << " offset " << at);
            const uint32_t value = rng();
            // Fills and premultiplying: bytes written past the row show in the comparison.
            std::vector<uint8_t> want(size_t(at + n * 4 + 40), 0xA5), got(want);
            MemImgRow_Fill16(want.data() + at, n, uint16_t(value), SIMD_LEVEL_SCALAR);
            MemImgRow_Fill16(got.data() + at, n, uint16_t(value), level);
            ASSERT_EQ(got, want);
            MemImgRow_Fill32(want.data() + at, n, value, SIMD_LEVEL_SCALAR);
            MemImgRow_Fill32(got.data() + at, n, value, level);
            ASSERT_EQ(got, want);
            // Three rows with a gap between them: the bytes between the rows stay.
            const ptrdiff_t pitch = n * 4 + 4 + at;
            std::vector<uint8_t> wantRows(size_t(at + pitch * 3 + 40), 0x5A), gotRows(wantRows);
            for (int y = 0; y < 3; ++y) MemImgRow_Fill16(wantRows.data() + at + y * pitch, n, uint16_t(value), SIMD_LEVEL_SCALAR);
            MemImgRow_Fill16Rows(gotRows.data() + at, pitch, n, 3, uint16_t(value), level);
            ASSERT_EQ(gotRows, wantRows);
            for (int y = 0; y < 3; ++y) MemImgRow_Fill32(wantRows.data() + at + y * pitch, n, value, SIMD_LEVEL_SCALAR);
            MemImgRow_Fill32Rows(gotRows.data() + at, pitch, n, 3, value, level);
            ASSERT_EQ(gotRows, wantRows);
            // Premultiplying with the kind masks, with and without the copy, streamed or not (into a
            // 16-byte aligned row, which the stream needs).
            const std::vector<uint8_t> pixels = AlphaRuns(rng, n, 3);
            std::vector<uint8_t> source(size_t(at) + pixels.size());
            if (n > 0) std::memcpy(source.data() + at, pixels.data(), pixels.size());
            const size_t words = size_t(n + 63) / 64 + 1;
            std::vector<uint64_t> wantBits(2 * words, 0x5A5A), gotBits(wantBits);
            std::vector<uint8_t> wantCopy(want.size(), 0x3C), gotCopy(wantCopy);
            MemImgRow_PremultiplyKinds32(want.data() + at, wantCopy.data() + at, source.data() + at, n, wantBits.data(),
                                         wantBits.data() + words, false, SIMD_LEVEL_SCALAR);
            for (const bool copy : {true, false})
                for (const int stream : {0, 1}) {
                    const int to = stream ? int(16 - reinterpret_cast<uintptr_t>(got.data()) % 16) : 16 + at;
                    std::fill(got.begin(), got.end(), 0xA5);
                    MemImgRow_PremultiplyKinds32(got.data() + to, copy ? gotCopy.data() + at : nullptr, source.data() + at,
                                                 n, gotBits.data(), gotBits.data() + words, stream, level);
                    MemImgRow_EndStream();
                    ASSERT_TRUE(std::equal(want.begin() + at, want.begin() + at + n * 4, got.begin() + to))
                        << "stream " << stream;
                    ASSERT_EQ(got[size_t(to - 1)], 0xA5);
                    ASSERT_EQ(got[size_t(to + n * 4)], 0xA5);
                    ASSERT_EQ(gotBits, wantBits) << "copy " << copy << " stream " << stream;
                    ASSERT_EQ(gotCopy, wantCopy);
                }
            // The masks and the copy by the rule.
            for (int x = 0; x < n; ++x) {
                const uint8_t alpha = pixels[size_t(x) * 4 + 3];
                ASSERT_EQ(wantBits[x / 64] >> (x % 64) & 1, alpha == 0 ? 1u : 0u) << x;
                ASSERT_EQ(wantBits[words + x / 64] >> (x % 64) & 1, alpha == 255 ? 1u : 0u) << x;
            }
            if (n % 64) {
                ASSERT_EQ(wantBits[n / 64] >> (n % 64) | wantBits[words + n / 64] >> (n % 64), 0u);
            }
            ASSERT_TRUE(std::equal(pixels.begin(), pixels.end(), wantCopy.begin() + at));
            // The run scan from every start, for every kind, at both alpha places.
            for (const int alphaByte : {3, 2}) {
                const std::vector<uint8_t> row = AlphaRuns(rng, n, alphaByte);
                for (int x = 0; x < n; ++x)
                    for (int kind = 0; kind < 3; ++kind)
                        ASSERT_EQ(MemImgRow_AlphaRunEnd(row.data(), x, n, alphaByte, kind, level),
                                  MemImgRow_AlphaRunEnd(row.data(), x, n, alphaByte, kind, SIMD_LEVEL_SCALAR))
                            << "from " << x << " kind " << kind << " alpha byte " << alphaByte;
            }
            // The run scan by key: runs of key pixels among others, for each pixel size.
            for (const int bytes : {1, 2, 4}) {
                const uint32_t key = bytes == 4 ? rng() : rng() & (bytes == 2 ? 0xFFFF : 0xFF);
                std::vector<uint8_t> row(size_t(n) * bytes);
                for (auto& b : row) b = uint8_t(rng());
                for (int x = 0; x < n;) {
                    const bool isKey = rng() % 2;
                    const int length = 1 + int(rng() % (rng() % 4 == 0 ? 90 : 10));
                    for (int i = 0; i < length && x < n; ++i, ++x)
                        if (isKey) std::memcpy(&row[size_t(x) * bytes], &key, size_t(bytes));
                }
                for (int x = 0; x < n; ++x)
                    for (const bool equal : {false, true})
                        ASSERT_EQ(MemImgRow_KeyRunEnd(row.data(), x, n, bytes, key, equal, level),
                                  MemImgRow_KeyRunEnd(row.data(), x, n, bytes, key, equal, SIMD_LEVEL_SCALAR))
                            << "from " << x << " bytes " << bytes << " equal " << equal;
            }
        }
    }
}

TEST_F(MemImgRowsTest, WholeLoadsAreTheSameAtEveryLevel) {
    // 45 x 21: rows not a multiple of the conversion band; ARGB runs of every kind.
    constexpr int W = 45, H = 21;
    std::mt19937 rng(29);
    BaseImage argb;
    ASSERT_EQ(BaseImage_CreateARGB8(W, H, &argb), 0);
    for (int y = 0; y < H; ++y) {
        const std::vector<uint8_t> row = AlphaRuns(rng, W, 3);
        std::memcpy(static_cast<uint8_t*>(argb.pixels) + y * argb.pitch, row.data(), row.size());
    }
    struct Made {
        std::vector<uint8_t> pixels, premultiplied, runs;
    };
    auto load = [&](int colorKind) {
        MEMIMG image{};
        EXPECT_EQ(MemImg_Create(&image, W, H, -1, 0, colorKind, 0, 1, 1, nullptr), 0);
        EXPECT_EQ(MemImg_LoadFromBaseImage(&argb, nullptr, &image, 0, 0, W, H, 0, 0, 0), 0);
        // The rows' bytes and the table's rows (the padding and the table's rest are not written).
        Made made;
        for (int y = 0; y < H; ++y) {
            const size_t at = size_t(y) * image.body->pitch;
            made.pixels.insert(made.pixels.end(), image.pixels + at, image.pixels + at + W * 4);
            const uint8_t* pre = image.premultipliedPixels + at;
            made.premultiplied.insert(made.premultiplied.end(), pre, pre + W * 4);
        }
        for (const uint8_t* run = image.body->runTable; made.runs.size() < MEMIMG_RUN_TABLE::Capacity(W, H); ++run) {
            made.runs.push_back(*run);
            if (std::count_if(made.runs.begin(), made.runs.end(), MEMIMG_RUN_TABLE::IsRowEnd) == H) break;
        }
        EXPECT_EQ(image.body->premultipliedValid, 1);
        EXPECT_EQ(image.body->runTableValid, 1);
        MemImg_Release(&image);
        return made;
    };
    for (const int kind : {MEMIMG_COLOR_KIND_XRGB8888, MEMIMG_COLOR_KIND_RGB565}) {
        Simd_SetLevel(SIMD_LEVEL_SCALAR);
        const Made want = load(kind);
        for (int level = SIMD_LEVEL_SSE2; level <= Simd_GetBestLevel(); ++level) {
            Simd_SetLevel(level);
            const Made got = load(kind);
            EXPECT_EQ(got.pixels, want.pixels) << "kind " << kind << " level " << level;
            EXPECT_EQ(got.premultiplied, want.premultiplied) << "kind " << kind << " level " << level;
            EXPECT_EQ(got.runs, want.runs) << "kind " << kind << " level " << level;
        }
    }
    BaseImage_Release(&argb);
}

// Whole loads of 32-bit pixels with alpha against the rule at every level: the premultiplied copy
// pixel by pixel, the runs as the longest runs of one kind cut at the longest length. Sources of
// the picture's own layout are copied in the same pass; keyed XRGB sources are converted first.
// Rows wider than the piece whose kinds are gathered at once; a picture large enough to stream; a
// rectangle inside a larger source.
TEST_F(MemImgRowsTest, WholeAlphaLoadsFollowThePixelRule) {
    struct Case {
        int width, height;
        bool keyed;
        int x, y;  // where the rectangle starts in the source, which is that much larger
    } cases[] = {{45, 21, false, 0, 0}, {300, 9, true, 0, 0}, {4133, 510, false, 0, 0}, {37, 11, false, 5, 3}};
    constexpr uint32_t kKey = 0x00102030;
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        BaseImage source;
        ASSERT_EQ(c.keyed ? BaseImage_CreateXRGB8(c.x + c.width, c.y + c.height, &source)
                          : BaseImage_CreateARGB8(c.x + c.width, c.y + c.height, &source),
                  0);
        for (int y = 0; y < c.y + c.height; ++y) {
            std::vector<uint8_t> row = AlphaRuns(rng, c.x + c.width, 3);
            for (int x = 0; x < c.x + c.width; ++x) {
                uint8_t* p = &row[size_t(x) * 4];
                if (y < 2) p[3] = y == 0 ? 0 : 255;  // whole rows of one kind
                if (c.keyed && p[3] == 0) std::memcpy(p, &kKey, 4);
            }
            std::memcpy(static_cast<uint8_t*>(source.pixels) + y * source.pitch, row.data(), row.size());
        }
        for (int level = SIMD_LEVEL_SCALAR; level <= Simd_GetBestLevel(); ++level) {
            SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " keyed " << c.keyed << " level " << level);
            Simd_SetLevel(level);
            MEMIMG image{};
            ASSERT_EQ(MemImg_Create(&image, c.width, c.height, -1, kKey, MEMIMG_COLOR_KIND_XRGB8888, 0, 1, 1, nullptr), 0);
            ASSERT_EQ(MemImg_LoadFromBaseImage(&source, nullptr, &image, c.x, c.y, c.width, c.height, 0, 0, c.keyed), 0);
            EXPECT_EQ(image.body->premultipliedValid, 1);
            EXPECT_EQ(image.body->runTableValid, 1);
            std::vector<uint8_t> runs;
            for (int y = 0; y < c.height; ++y) {
                const uint8_t* from = static_cast<const uint8_t*>(source.pixels) + (c.y + y) * source.pitch + c.x * 4;
                const uint8_t* row = image.pixels + y * image.body->pitch;
                const uint8_t* pre = image.premultipliedPixels + y * image.body->pitch;
                int kind = -1, length = 0;
                auto flush = [&] {
                    for (; length > 0; length -= 64) runs.push_back(MEMIMG_RUN_TABLE::Run(kind, std::min(length, 64)));
                    length = 0;
                };
                for (int x = 0; x < c.width; ++x) {
                    const uint8_t alpha = row[x * 4 + 3];
                    if (c.keyed) {
                        ASSERT_EQ(alpha, std::memcmp(from + x * 4, &kKey, 3) == 0 ? 0 : 255) << x << ", " << y;
                    } else {
                        ASSERT_EQ(std::memcmp(row + x * 4, from + x * 4, 4), 0) << x << ", " << y;
                    }
                    for (int i = 0; i < 3; ++i) ASSERT_EQ(pre[x * 4 + i], row[x * 4 + i] * alpha >> 8) << x << ", " << y;
                    ASSERT_EQ(pre[x * 4 + 3], alpha);
                    const int k = alpha == 0 ? 0 : alpha == 255 ? 1 : 2;
                    if (k != kind) flush(), kind = k;
                    ++length;
                }
                flush();
                runs.push_back(MEMIMG_RUN_TABLE::ROW_END);
            }
            EXPECT_TRUE(std::equal(runs.begin(), runs.end(), image.body->runTable));
            MemImg_Release(&image);
        }
        BaseImage_Release(&source);
    }
}

// The used palette entries come from the highest index anywhere in the picture, also when the
// load converts it a band of rows at a time.
TEST_F(MemImgRowsTest, PaletteCountCoversEveryBand) {
    constexpr int W = 3, H = 30;
    std::vector<uint8_t> indices(W * H, 7);
    indices[W * (H - 1) + 1] = 240;
    BaseImage source{};
    PixelFormat_SetPalette8(&source.format);
    source.width = W;
    source.height = H;
    source.pitch = W;
    source.pixels = indices.data();
    MEMIMG image{};
    ASSERT_EQ(MemImg_Create(&image, W, H, -1, 7, MEMIMG_COLOR_KIND_XRGB8888, 1, 0, 1, nullptr), 0);
    EXPECT_EQ(MemImg_LoadFromBaseImage(&source, nullptr, &image, 0, 0, W, H, 0, 0, 0), 240);
    EXPECT_EQ(image.body->usedPaletteEntries, 241);
    // Row 0 is all key (one transparent run); the last row is key, index 240, key.
    EXPECT_EQ(image.body->runTable[0], MEMIMG_RUN_TABLE::Run(MEMIMG_RUN_TABLE::TRANSPARENT_RUN, 3));
    const uint8_t* last = image.body->runTable + 2 * (H - 1);
    EXPECT_EQ(last[0], MEMIMG_RUN_TABLE::Run(MEMIMG_RUN_TABLE::TRANSPARENT_RUN, 1));
    EXPECT_EQ(last[1], MEMIMG_RUN_TABLE::Run(MEMIMG_RUN_TABLE::OPAQUE_RUN, 1));
    MemImg_Release(&image);
}
