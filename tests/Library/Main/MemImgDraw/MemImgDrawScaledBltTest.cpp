// The scaled blit's frame: which source pixel each destination pixel shows (both axes, mirrored,
// clipped, every copy loop), the hand-over to the plain blit, degenerate and far-off rectangles,
// the blend image's mirroring and the refusals. Each test runs at every level.
#include "Main/MemImgDraw/MemImgDraw.h"
#include "Main/Base/Simd.h"
#include "Support/BlitTestSupport.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace Kovra;
using namespace kovra_test::blit;

namespace {

class ScaledBlt : public kovra_test::EngineTestWithParam<int> {
protected:
    Level level_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Levels, ScaledBlt,
                         ::testing::Values(MEMIMGDRAW_LEVEL_FAST, MEMIMGDRAW_LEVEL_SCALAR, MEMIMGDRAW_LEVEL_REFERENCE));

// A source whose pixel (or palette entry) at index i along its long axis holds i + 1.
Image Indexed(int source, int w, int h) {
    Image image = MakeSource(source, w, h, 0xFFFFFFFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t i = static_cast<uint32_t>(w > 1 ? x : y);
            Set(image.get(), x, y, IsPalette(source) ? i : ((i + 1) | (IsAlpha(source) ? 0xFFFF0000u : 0)));
        }
    if (IsPalette(source))
        for (int i = 0; i < 256; ++i) SetPalette(image.get(), i, static_cast<uint32_t>(i + 1));
    return image;
}

// The source indices shown along the rectangle's visible extent.
std::vector<int> Shown(const MEMIMG* dst, int from, int count, bool vertical) {
    std::vector<int> out;
    for (int n = from; n < from + count; ++n) out.push_back(static_cast<int>(Get(dst, vertical ? 0 : n, vertical ? n : 0) & 0xFFFF) - 1);
    return out;
}

}  // namespace

TEST_P(ScaledBlt, EachPixelShowsTheSourcePixelOfItsPosition) {
    struct Case {
        int sourceExtent, rectExtent, clipped;  // columns cut off by the draw area
        bool mirrored;
        std::vector<int> shown;
    } cases[] = {
        {8, 4, 0, false, {0, 2, 4, 6}},
        {8, 4, 1, false, {2, 4, 6}},
        {8, 4, 1, true, {5, 3, 1}},
        {12, 3, 0, false, {0, 4, 8}},
        {640, 480, 0, false, {0, 1, 2, 4, 5, 6, 8, 9}},
        {9, 3, 0, false, {0, 3, 6}},
        {3, 7, 0, false, {0, 0, 0, 1, 1, 2, 2}},
        {3, 7, 2, false, {0, 1, 1, 2, 2}},
        {4, 4, 0, true, {3, 2, 1, 0}},
        {1, 5, 0, false, {0, 0, 0, 0, 0}},
    };
    for (int source : {MEMIMGDRAW_SOURCE_32_DIRECT, MEMIMGDRAW_SOURCE_32_PALETTE, MEMIMGDRAW_SOURCE_16_DIRECT, MEMIMGDRAW_SOURCE_16_ALPHA})
        for (const Case& c : cases)
            for (bool vertical : {false, true})
                for (int flag : {0, 2}) {
                    if (IsAlpha(source) && flag == 0) continue;  // blended by alpha, not copied
                    SCOPED_TRACE(testing::Message() << SourceName(source) << " " << c.sourceExtent << " -> " << c.rectExtent << " clipped "
                                                    << c.clipped << (c.mirrored ? " mirrored" : "") << (vertical ? " rows" : " columns")
                                                    << " flag " << flag);
                    const int shown = static_cast<int>(c.shown.size());
                    Image src = vertical ? Indexed(source, 1, c.sourceExtent) : Indexed(source, c.sourceExtent, 1);
                    Image dst = MakeImage(ColourKindOf(source), vertical ? 1 : 16, vertical ? 16 : 1);
                    const int from = 3;  // the rectangle starts at 3 - clipped, the draw area at 3
                    DrawState state(vertical ? win::RECT{0, from, 1, from + shown} : win::RECT{from, 0, from + shown, 1});
                    int a = from - c.clipped, b = a + c.rectExtent;
                    if (c.mirrored) std::swap(a, b);
                    const win::RECT rect = vertical ? win::RECT{0, a, 1, b} : win::RECT{a, 0, b, 1};
                    MemImgDraw_ScaledBlt(dst.get(), src.get(), &rect, flag, nullptr);
                    EXPECT_EQ(Shown(dst.get(), from, shown, vertical), c.shown) << Dump(dst.get());
                    EXPECT_EQ(Get(dst.get(), 0, 0) | Get(dst.get(), vertical ? 0 : from + shown, vertical ? from + shown : 0), 0u);
                }
}

// Whole-factor enlargements repeat every pixel in a k x k block; a 1 x 1 source fills the
// rectangle.
TEST_P(ScaledBlt, WholeFactorsRepeatPixelsInBlocks) {
    DrawState state({0, 0, 16, 16});
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) Set(src.get(), x, y, static_cast<uint32_t>(10 * y + x + 1));
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 16, 16);
    const win::RECT rect{1, 2, 10, 8};  // 3 x 3 blocks
    MemImgDraw_ScaledBlt(dst.get(), src.get(), &rect, 0, nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 1 && x < 10 && y >= 2 && y < 8;
            ASSERT_EQ(Get(dst.get(), x, y), inside ? static_cast<uint32_t>(10 * ((y - 2) / 3) + (x - 1) / 3 + 1) : 0u)
                << x << "," << y << "\n" << Dump(dst.get());
        }

    Image one = MakeSource(MEMIMGDRAW_SOURCE_16_PALETTE, 1, 1);
    SetPalette(one.get(), 0, 0xBEEF);
    Image filled = MakeImage(MEMIMG_COLOR_KIND_RGB565, 16, 16);
    const win::RECT big{15, 15, 0, 0};  // mirrored both ways: columns and rows 0..14
    MemImgDraw_ScaledBlt(filled.get(), one.get(), &big, 0, nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(Get(filled.get(), x, y), x < 15 && y < 15 ? 0xBEEFu : 0u) << x << "," << y;
    // The kernels' palette buffer holds the source's entries after the draw.
    if (GetParam() != MEMIMGDRAW_LEVEL_REFERENCE) {
        EXPECT_EQ(g_MemImgDrawScaledPalette[0] | g_MemImgDrawScaledPalette[1] << 8, 0xBEEF);
    }
}

// Shrunk rows of 32-bit pixels against the reference at every kernel level, with and without the
// key: widths of whole steps of four and with one to three pixels left, mirrored too.
TEST_P(ScaledBlt, ShrunkRowsMatchTheReference) {
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 256, 40, 0x00FF0000u);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 256; ++x) Set(src.get(), x, y, (x + y) % 9 == 0 ? 0x00FF0000u : Picture(x, y));
    for (int width : {100, 101, 102, 103, 5})
        for (bool mirrored : {false, true})
            for (int flag : {0, 2})
                for (int simd = SIMD_LEVEL_SCALAR; simd <= Simd_GetBestLevel(); ++simd) {
                    SCOPED_TRACE(testing::Message() << "width " << width << (mirrored ? " mirrored" : "") << " flag " << flag << " simd " << simd);
                    SimdLevel at(simd);
                    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 110, 20);
                    DrawState state({0, 0, 110, 20});
                    const win::RECT rect = mirrored ? win::RECT{width + 3, 1, 3, 18} : win::RECT{3, 1, width + 3, 18};
                    EXPECT_TRUE(MatchesReference(dst.get(), [&](MEMIMG* d) { MemImgDraw_ScaledBlt(d, src.get(), &rect, flag, nullptr); }));
                }
}

// A same-size unmirrored rectangle is drawn by the plain blit, its run-table path included
// (shown by a stale table of transparent runs); mirrored, it stays on the scaled path.
TEST_P(ScaledBlt, SameSizeGoesToThePlainBlitUnlessMirrored) {
    DrawState state({0, 0, 8, 4});
    Image src = Indexed(MEMIMGDRAW_SOURCE_32_DIRECT, 4, 1);
    src->body->runTable[0] = MEMIMG_RUN_TABLE::Run(MEMIMG_RUN_TABLE::TRANSPARENT_RUN, 4);
    src->body->runTable[1] = MEMIMG_RUN_TABLE::ROW_END;
    src->body->runTableValid = 1;
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 4);
    const win::RECT same{2, 1, 6, 2}, mirrored{6, 1, 2, 2};
    MemImgDraw_ScaledBlt(dst.get(), src.get(), &same, 1, nullptr);
    EXPECT_EQ(Checksum(dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 4).get())) << Dump(dst.get());
    MemImgDraw_ScaledBlt(dst.get(), src.get(), &same, 2, nullptr);
    EXPECT_EQ(Shown(SubView(dst, 0, 1, 8, 1).get(), 2, 4, false), (std::vector<int>{0, 1, 2, 3}));
    MemImgDraw_ScaledBlt(dst.get(), src.get(), &mirrored, 1, nullptr);
    EXPECT_EQ(Shown(SubView(dst, 0, 1, 8, 1).get(), 2, 4, false), (std::vector<int>{3, 2, 1, 0}));
}

// Rectangles with an empty side, wholly outside the draw area (however far), beyond the range
// of the 16.16 arithmetic, or of sources that cannot be drawn, draw nothing.
TEST_P(ScaledBlt, DegenerateFarAndOutOfRangeRectanglesDrawNothing) {
    DrawState state({0, 0, 8, 8});
    Image src = Indexed(MEMIMGDRAW_SOURCE_32_DIRECT, 4, 4);
    Image gray = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 4, 4), gray16 = MakeImage(MEMIMG_COLOR_KIND_GRAY16, 4, 4);
    std::memset(gray->pixels, 9, static_cast<size_t>(gray->body->pitch) * 4);
    const win::RECT rects[] = {
        {2, 2, 2, 6},           {2, 2, 6, 2},        {100000, 0, 100007, 5}, {0, 100000, 5, 100007},
        {-100007, 0, -100000, 5}, {8, 0, 12, 5},    {0, -40, 5, 0},         {0, 0, 40000, 6},
        {INT_MIN, 0, INT_MAX, 4}, {0, 0, 7, 32768}, {INT_MAX, INT_MAX, INT_MIN, INT_MIN},
    };
    for (const win::RECT& r : rects) {
        Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 8);
        MemImgDraw_ScaledBlt(dst.get(), src.get(), &r, 0, nullptr);
        MemImgDraw_ScaledBlt(dst.get(), src.get(), &r, 2, gray.get());
        EXPECT_EQ(Checksum(dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 8).get()))
            << r.left << "," << r.top << "," << r.right << "," << r.bottom << "\n" << Dump(dst.get());
    }
    // Single-channel sources are not drawn (onto a single-channel destination of their kind).
    Image grayDst = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 8, 8), gray16Dst = MakeImage(MEMIMG_COLOR_KIND_GRAY16, 8, 8);
    const win::RECT scaled{0, 0, 8, 8};
    MemImgDraw_ScaledBlt(grayDst.get(), gray.get(), &scaled, 0, nullptr);
    MemImgDraw_ScaledBlt(gray16Dst.get(), gray16.get(), &scaled, 0, nullptr);
    MemImgDraw_PlainBlt(grayDst.get(), gray.get(), 0, 0, 0, nullptr);
    EXPECT_EQ(Checksum(grayDst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_GRAY8, 8, 8).get()));
    EXPECT_EQ(Checksum(gray16Dst.get()), Checksum(MakeImage(MEMIMG_COLOR_KIND_GRAY16, 8, 8).get()));
}

// The blend byte of a source pixel is the one at that pixel's own place, mirrored with it; a blend
// image smaller than the source draws nothing.
TEST_P(ScaledBlt, BlendImageFollowsTheSourcePixel) {
    DrawState state({0, 0, 8, 2});
    Image src = MakeSource(MEMIMGDRAW_SOURCE_32_DIRECT, 4, 1);
    for (int x = 0; x < 4; ++x) Set(src.get(), x, 0, 0x00FFFFFF);
    Image blend = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 4, 1);
    const uint32_t bytes[] = {0, 64, 128, 255};
    for (int x = 0; x < 4; ++x) Set(blend.get(), x, 0, bytes[x]);
    Image dst = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 2);
    const win::RECT mirrored{8, 0, 0, 1};  // 2x, mirrored
    MemImgDraw_ScaledBlt(dst.get(), src.get(), &mirrored, 0, blend.get());
    for (int x = 0; x < 8; ++x) {
        const uint32_t c = 255 * bytes[3 - x / 2] / 256;
        EXPECT_EQ(Get(dst.get(), x, 0), c * 0x010101u) << x;
    }
    Image small = MakeImage(MEMIMG_COLOR_KIND_GRAY8, 3, 1);
    std::memset(small->pixels, 255, 3);
    Image none = MakeImage(MEMIMG_COLOR_KIND_XRGB8888, 8, 2);
    MemImgDraw_ScaledBlt(none.get(), src.get(), &mirrored, 0, small.get());
    EXPECT_EQ(Get(none.get(), 0, 0) | Get(none.get(), 7, 0), 0u);
}
