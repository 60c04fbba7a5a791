/*
 * Checks the image filters and blends pixel by pixel. Most tests turn a packed ARGB vector into a
 * graph with MakeGraph, run ApplyImageFilter or ImageFilter_Run on it, and compare what ReadGraph
 * returns with exact values. Those values are worked out by hand or come from the independent
 * formulas in Grey and GaussReference. Three tests instead install a recording renderer and switch
 * programmableShaders on, to check which device passes are called, with which arguments, and how a
 * failure travels back to the caller.
 */
#include "Main/ImageFilter/ImageFilter.h"

#include "Main/Graphics/GraphicsLoad.h"
#include "Support/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace Kovra;
using kovra_test::GraphicsTest;

namespace {

using Pixels = std::vector<uint32_t>;  // 0xAARRGGBB, row by row

// A graph with alpha holding the pixels.
HANDLE_ID MakeGraph(int width, int height, const Pixels& pixels) {
    GRAPH_CREATE_SETTINGS settings;
    GraphCreateSettings_InitFromState(&settings);
    // The comparisons cover whole 32-bit words, so the graph needs an alpha channel to bring the
    // top byte back.
    settings.alpha = 1;
    const HANDLE_ID graph = Graphics_CreateBlankGraph(&settings, width, height, 0, 0, 0, 0);
    if (graph < 0) return -1;
    BaseImage image{};
    if (BaseImage_CreateARGB8(width, height, &image) != 0) return -1;
    // Rows of the image lie pitch bytes apart, while the vector is packed at width pixels a row;
    // the two offsets must not be mixed.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            MemImg_Store32(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4, pixels[y * width + x]);
    const win::RECT whole{0, 0, width, height};
    // The result is held in a variable so that the temporary image is released on success and on
    // failure alike.
    const int result = Graphics_TransferBaseImageToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
    BaseImage_Release(&image);
    return result == 0 ? graph : -1;
}

// Copies row by row through the pitch into a packed vector, so pixel (x, y) is at y * width + x. A
// graph that can't be read gives an empty vector, which differs from any non-empty expectation.
Pixels ReadGraph(HANDLE_ID graph) {
    BaseImage image{};
    if (ImageFilter_ReadGraphPixels(graph, &image, nullptr) != 0) return {};
    Pixels pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            pixels.push_back(MemImg_Load32(static_cast<uint8_t*>(image.pixels) + y * image.pitch + x * 4));
    BaseImage_Release(&image);
    return pixels;
}

// Pixels from a seeded generator.
Pixels Noise(int count, uint32_t seed) {
    Pixels pixels(count);
    for (uint32_t& p : pixels) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same pixels on every
        // platform.
        seed = seed * 1664525u + 1013904223u;
        // Folds high bits into the low ones, which repeat with a short period in a generator of
        // this kind. Alpha varies as well as the colours.
        p = seed ^ (seed >> 13);
    }
    return pixels;
}

// Luminance in 12-bit fixed point, with alpha kept. The weights add up to 4094, not 4096, so white
// comes out as 255 x 4094 >> 12 = 254 and grey 100 as 99.
uint32_t Grey(uint32_t p) {
    const uint32_t y = (1224 * (p >> 16 & 0xFF) + 2404 * (p >> 8 & 0xFF) + 466 * (p & 0xFF)) >> 12;
    return (p & 0xFF000000u) | y << 16 | y << 8 | y;
}

// The Gaussian pass written out per pixel: every tap reads its clamped neighbour.
Pixels GaussReference(const Pixels& in, int width, int height, const int32_t* k, int n) {
    auto pass = [&](const Pixels& src, bool horizontal) {
        // Written to a separate buffer, as later taps still need the unfiltered neighbours.
        Pixels out(src.size());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Reads one channel of the pixel that lies step places away along the direction of
                // the pass; beyond an edge the edge pixel is repeated.
                auto at = [&](int step, int shift) {
                    const int px = horizontal ? std::clamp(x + step, 0, width - 1) : x;
                    const int py = horizontal ? y : std::clamp(y + step, 0, height - 1);
                    return static_cast<int32_t>(src[py * width + px] >> shift & 0xFF);
                };
                uint32_t result = 0;
                // All four channels are filtered alike, alpha included.
                for (int shift = 0; shift < 32; shift += 8) {
                    int32_t sum = 0;
                    // Weight j serves the two neighbours at distances 2j - 1 and 2j on both sides.
                    // With n = 4 the farthest tap is therefore 6 pixels away.
                    for (int j = 1; j < n; ++j)
                        sum += k[j] * (at(-(2 * j - 1), shift) + at(-2 * j, shift) + at(2 * j - 1, shift) +
                                       at(2 * j, shift));
                    // Each weight was applied to two neighbours a side, hence the halving; the
                    // shift by 16 then drops the 16.16 fraction. The weights add up to about
                    // 65536, so a channel stays within 8 bits and can't spill into the next one.
                    result |= static_cast<uint32_t>((k[0] * at(0, shift) + (sum >> 1)) >> 16) << shift;
                }
                out[y * width + x] = result;
            }
        return out;
    };
    // Horizontal first, then vertical. The first pass already truncates to 8 bits, so swapping
    // them could change the low bits.
    return pass(pass(in, true), false);
}

}  // namespace

TEST_F(GraphicsTest, MonoWithoutColourDifferencesIsTheLuminanceAndKeepsAlpha) {
    const Pixels pixels = Noise(7 * 5, 1);
    const HANDLE_ID graph = MakeGraph(7, 5, pixels);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_MONO, 0, 0), 0);
    const Pixels result = ReadGraph(graph);
    // Must hold before the loop, which indexes the result by the source's size.
    ASSERT_EQ(result.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) EXPECT_EQ(result[i], Grey(pixels[i])) << i;
}

TEST_F(GraphicsTest, MonoTintsByTheColourDifferences) {
    // Cb 255: a = 0.5; in float kb = trunc(0.5 x 1.772 x 255 x 4096) = 925409, kg = 179723, kr = 0.
    // Grey 100 has Y = 409400: red 409400 >> 12 = 99, green 589123 >> 12 = 143, blue above 0xFFFFF.
    const HANDLE_ID graph = MakeGraph(1, 1, {0x80646464u});
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_MONO, 255, 0), 0);
    // Blue is 409400 + 925409 = 1334809, above 1048575, so it is clamped to 255. Alpha 0x80 passes
    // through.
    EXPECT_EQ(ReadGraph(graph)[0], 0x80638FFFu);
}

TEST_F(GraphicsTest, GaussMatchesThePerPixelFormulaAtEveryWidthClass) {
    // 9 x 6 is smaller than the farthest tap of the 16 and 32 classes, so edges repeat.
    const Pixels pixels = Noise(9 * 6, 2);
    for (int width : {8, 16, 32}) {
        // The filter works in place, so each width starts from a fresh graph.
        const HANDLE_ID graph = MakeGraph(9, 6, pixels);
        ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, width, 250), 0);
        // The weights as the filter makes them, in 16.16.
        const int n = width / 2;
        // Sixteen entries are enough for the widest class, where n = 32 / 2.
        float w[16], total = 0;
        for (int j = 0; j < n; ++j) {
            // The strength argument is in hundredths: 250 stands for 2.5 in the exponent.
            w[j] = std::exp(-0.5f * static_cast<float>(j * j) / 2.5f);
            // Every weight but the centre's is used on both sides and so counts twice in the
            // total.
            total += j == 0 ? w[j] : 2.0f * w[j];
        }
        int32_t k[16];
        // Truncated, not rounded; rounding could shift the expected pixels by one.
        for (int j = 0; j < n; ++j) k[j] = static_cast<int32_t>(w[j] / total * 65536.0f);
        EXPECT_EQ(ReadGraph(graph), GaussReference(pixels, 9, 6, k, n)) << width;
        ReleaseGraph(graph);
    }
}

TEST_F(GraphicsTest, GaussStrengthZeroCopiesAndTheWeightsAreReused) {
    const Pixels pixels = Noise(6 * 4, 3);
    const HANDLE_ID graph = MakeGraph(6, 4, pixels);
    // At strength 0 the blur must return every pixel unchanged, alpha included.
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 8, 0), 0);
    EXPECT_EQ(ReadGraph(graph), pixels);

    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 12, 300), 0);
    // Read after the first blur, so the build that one may have caused is not counted. The next
    // two calls share its class and strength and must add none.
    const int builds = test::ImageFilter_GaussWeightBuilds();
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 16, 300), 0);  // 12 is the 16 class
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 12, 300), 0);
    EXPECT_EQ(test::ImageFilter_GaussWeightBuilds(), builds);
    // Same strength but another width class, which takes 16 weights instead of 8: exactly one new
    // build.
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 32, 300), 0);
    EXPECT_EQ(test::ImageFilter_GaussWeightBuilds(), builds + 1);
}

TEST_F(GraphicsTest, DownScaleAveragesBlocksIntoTheTopLeftCorner) {
    Pixels pixels(10 * 10);
    // Blue holds the pixel's index x + 10y, so an average tells which block it was taken from.
    for (int i = 0; i < 100; ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
    const HANDLE_ID graph = MakeGraph(10, 10, pixels);
    // 10 / 4 leaves two whole blocks each way, hence a 2 x 2 result; columns and rows 8 and 9
    // belong to no whole block.
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_DOWN_SCALE, 4), 0);
    const Pixels result = ReadGraph(graph);
    // Block (0, 0) holds blue values x + 10y for x, y < 4: sum 16 x 16.5 = 264 -> 264 >> 4 = 16.
    EXPECT_EQ(result[0], 0xFF000010u);
    EXPECT_EQ(result[1], 0xFF000014u);   // + 4
    EXPECT_EQ(result[10], 0xFF000038u);  // + 40
    EXPECT_EQ(result[11], 0xFF00003Cu);
    // Everything beyond the 2 x 2 result is untouched.
    for (int i = 0; i < 100; ++i) {
        if (i % 10 >= 2 || i / 10 >= 2) {
            EXPECT_EQ(result[i], pixels[i]) << i;
        }
    }
}

TEST_F(GraphicsTest, DownScaleDivisorsRoundUpToTwoFourOrEight) {
    const Pixels pixels = Noise(16 * 16, 4);
    // The size is 16 over the divisor in effect: arguments up to 2 give 16 / 2 = 8, 3 and 4 give
    // 4, and anything larger tested here gives 2.
    const struct {
        int argument, size;
    } cases[] = {{0, 8}, {1, 8}, {2, 8}, {3, 4}, {4, 4}, {5, 2}, {100, 2}};
    for (const auto& c : cases) {
        const HANDLE_ID graph = MakeGraph(16, 16, pixels);
        ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_DOWN_SCALE, c.argument), 0);
        const Pixels result = ReadGraph(graph);
        // The first untouched column is the result's width.
        EXPECT_EQ(result[c.size], pixels[c.size]) << c.argument;
        // The last column inside the result must have been overwritten. This relies on noise
        // pixels that differ from the average stored over them.
        EXPECT_NE(result[c.size - 1], pixels[c.size - 1]) << c.argument;
        ReleaseGraph(graph);
    }
}

TEST_F(GraphicsTest, BrightClipFillsOrKeepsByTheComparison) {
    // Luminance >> 12 of these: 0, 127, 255 (white gives 254 x 4096 + ..., above 200 x 4096).
    const Pixels pixels = {0xFF000000u, 0xFF808080u, 0xFFFFFFFFu};
    // Kind 2 picks the pixels below the threshold and kind 5 those above it. With fill 1 the
    // picked pixels take the given colour and alpha, 0x40123456; with fill 0 they are skipped.
    const struct {
        int kind, fill;
        Pixels expected;
    } cases[] = {
        {2, 1, {0x40123456u, 0x40123456u, 0xFFFFFFFFu}},  // below 200: the fill colour
        {5, 1, {0xFF000000u, 0xFF808080u, 0x40123456u}},
        {2, 0, {0xFF000000u, 0xFF808080u, 0xFFFFFFFFu}},  // copies only where not below: same pixels
        {5, 0, {0xFF000000u, 0xFF808080u, 0xFFFFFFFFu}},
    };
    for (const auto& c : cases) {
        const HANDLE_ID graph = MakeGraph(3, 1, pixels);
        const int result = c.fill ? ApplyImageFilter(graph, IMAGE_FILTER_BRIGHT_CLIP, c.kind, 200, 1,
                                                     MakeScreenColor(0x12, 0x34, 0x56), 0x40)
                                  : ApplyImageFilter(graph, IMAGE_FILTER_BRIGHT_CLIP, c.kind, 200, 0);
        ASSERT_EQ(result, 0);
        const Pixels out = ReadGraph(graph);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.kind << c.fill << i;
        ReleaseGraph(graph);
    }
    // Without a fill the failing pixels keep the destination's content, not the source's.
    const HANDLE_ID source = MakeGraph(3, 1, pixels);
    // A separate destination is needed here: run in place, a skipped pixel and a copied one look
    // the same.
    const HANDLE_ID destination = MakeGraph(3, 1, {0x11111111u, 0x22222222u, 0x33333333u});
    ASSERT_EQ(ImageFilter_Run(0, source, -1, destination, 0, IMAGE_FILTER_BRIGHT_CLIP, 0, 0, 3, 1, 0, 0, 0, 0, 0,
                              2, 200, 0),
              0);
    EXPECT_EQ(ReadGraph(destination), (Pixels{0x11111111u, 0x22222222u, 0xFFFFFFFFu}));
    const HANDLE_ID graph = MakeGraph(3, 1, pixels);
    // Kind 3 is refused, and the graph must come through unchanged.
    EXPECT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_BRIGHT_CLIP, 3, 200, 0), -1);
    EXPECT_EQ(ReadGraph(graph), pixels);
}

TEST_F(GraphicsTest, HsbAbsoluteHueZeroMakesColoursRedAndKeepsGreys) {
    // Entries 2 to 4 are greys, the first of them with alpha 0x80; the others have a distinct hue.
    const Pixels pixels = {0xFF20C040u, 0xFF3050F0u, 0x80808080u, 0xFF000000u, 0xFFFFFFFFu, 0xFFFF8000u};
    const HANDLE_ID graph = MakeGraph(6, 1, pixels);
    // The first argument 1 sets the hue outright, while 0 further down shifts it.
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_HSB, 1, 0, 0, 0), 0);
    const Pixels result = ReadGraph(graph);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const uint32_t p = result[i];
        const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        EXPECT_EQ(p >> 24, pixels[i] >> 24) << i;
        // A grey has no saturation, so setting its hue must not give it any colour.
        if (i >= 2 && i <= 4) {
            EXPECT_TRUE(r == g && g == b) << i << std::hex << " " << p;
        } else {
            EXPECT_EQ(g, b) << i;  // the hue of pure red
            EXPECT_GT(r, g) << i;
        }
    }
    // Hue shift 0 with no saturation or brightness change: greens stay greenest.
    const HANDLE_ID shifted = MakeGraph(1, 1, {0xFF20C040u});
    ASSERT_EQ(ApplyImageFilter(shifted, IMAGE_FILTER_HSB, 0, 0, 0, 0), 0);
    const uint32_t p = ReadGraph(shifted)[0];
    EXPECT_GT(p >> 8 & 0xFF, p >> 16 & 0xFF);
    EXPECT_GT(p >> 8 & 0xFF, p & 0xFF);
    // Neither a hue mode of 2 nor a last argument of 300 is accepted.
    EXPECT_EQ(ApplyImageFilter(shifted, IMAGE_FILTER_HSB, 2, 0, 0, 0), -1);
    EXPECT_EQ(ApplyImageFilter(shifted, IMAGE_FILTER_HSB, 0, 0, 0, 300), -1);
}

TEST_F(GraphicsTest, PointFiltersGiveTheirFormulas) {
    // The alphas 255, 128, 0 and 64 cover opaque, partial and fully transparent pixels. In the
    // second one, blue 64 premultiplies to 64 x 128 >> 8 = 32 and interpolates to 64 x 255 / 128 =
    // 127.
    const Pixels pixels = {0xFF102030u, 0x80FF8040u, 0x00FFFFFFu, 0x40201008u};
    // Blue is the column number plus one, so a mapped pixel shows which column was read.
    const HANDLE_ID gradient = MakeGraph(4, 1, {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u});
    const struct {
        const char* name;
        int type;
        Pixels expected;
    } cases[] = {
        {"invert", IMAGE_FILTER_INVERT, {0xFFEFDFCFu, 0x80007FBFu, 0x00000000u, 0x40DFEFF7u}},
        // channel x alpha >> 8
        {"premultiply", IMAGE_FILTER_PREMULTIPLIED_ALPHA, {0xFF0F1F2Fu, 0x807F4020u, 0x00000000u, 0x40080402u}},
        // min(255, channel x 255 / alpha); alpha 0 gives 0
        {"interpolate", IMAGE_FILTER_INTERPOLATED_ALPHA, {0xFF102030u, 0x80FFFF7Fu, 0x00000000u, 0x407F3F1Fu}},
    };
    for (const auto& c : cases) {
        const HANDLE_ID graph = MakeGraph(4, 1, pixels);
        ASSERT_EQ(ApplyImageFilter(graph, c.type), 0) << c.name;
        EXPECT_EQ(ReadGraph(graph), c.expected) << c.name;
        ReleaseGraph(graph);
    }
    // Two colours split at luminance 100: the first and last pixels are darker.
    const HANDLE_ID two = MakeGraph(4, 1, pixels);
    ASSERT_EQ(ApplyImageFilter(two, IMAGE_FILTER_TWO_COLOR, 100, MakeScreenColor(1, 2, 3), 0x11,
                               MakeScreenColor(4, 5, 6), 0x22),
              0);
    // By Grey's weights the luminances are 29, 158, 254 and 19. The alpha comes from the chosen
    // colour too, not from the source.
    EXPECT_EQ(ReadGraph(two), (Pixels{0x11010203u, 0x22040506u, 0x22040506u, 0x11010203u}));
    // The gradient map reads the gradient at i x 4 / 256; reversed, the darkest get x = 3.
    const HANDLE_ID mapped = MakeGraph(2, 1, {0xFF000000u, 0xFFFFFFFFu});
    ASSERT_EQ(ApplyImageFilter(mapped, IMAGE_FILTER_GRADIENT_MAP, gradient, 0), 0);
    // White has luminance 254, and 254 x 4 / 256 = 3 reads the last column, whose blue is 4.
    EXPECT_EQ(ReadGraph(mapped), (Pixels{0xFF000001u, 0xFF000004u}));
    const HANDLE_ID reversed = MakeGraph(2, 1, {0xFF000000u, 0xFFFFFFFFu});
    ASSERT_EQ(ApplyImageFilter(reversed, IMAGE_FILTER_GRADIENT_MAP, gradient, 1), 0);
    EXPECT_EQ(ReadGraph(reversed), (Pixels{0xFF000004u, 0xFF000001u}));
    EXPECT_EQ(ApplyImageFilter(reversed, IMAGE_FILTER_GRADIENT_MAP, -1, 0), -1);
}

TEST_F(GraphicsTest, LevelMapsThroughItsGammaTableAndRanges) {
    const Pixels pixels = {0xFF0000FFu, 0xFF808080u};
    const HANDLE_ID graph = MakeGraph(2, 1, pixels);
    // Gamma 100 leaves the levels as they are, so only the output range changes them.
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_LEVEL, 0, 255, 100, 0, 255), 0);
    // The output range applies as x 255 >> 8: 255 -> 254, 128 -> 127.
    EXPECT_EQ(ReadGraph(graph), (Pixels{0xFF0000FEu, 0xFF7F7F7Fu}));
    // An empty input range is a step at its level: below 128 -> T[0], from 128 -> T[255].
    const HANDLE_ID step = MakeGraph(3, 1, {0xFF7F7F7Fu, 0xFF808080u, 0xFF000000u});
    // 127 falls below the step and gives 0; 128 reaches T[255], which the output range turns into
    // 254 = 0xFE.
    ASSERT_EQ(ApplyImageFilter(step, IMAGE_FILTER_LEVEL, 128, 128, 100, 0, 255), 0);
    EXPECT_EQ(ReadGraph(step), (Pixels{0xFF000000u, 0xFFFEFEFEu, 0xFF000000u}));
    // A minimum above the maximum takes the maximum; output 100..200.
    const HANDLE_ID narrow = MakeGraph(2, 1, {0xFF000000u, 0xFFFFFFFFu});
    // Gamma 200 bends only the middle levels; 0 and 255 stay fixed, so the expected values need no
    // power function.
    ASSERT_EQ(ApplyImageFilter(narrow, IMAGE_FILTER_LEVEL, 0, 255, 200, 100, 200), 0);
    // 0 -> (0 x 100 + 100 << 8) >> 8 = 100; 255 -> (255 x 100 + 25600) >> 8 = 199.
    EXPECT_EQ(ReadGraph(narrow), (Pixels{0xFF646464u, 0xFFC7C7C7u}));
}

TEST_F(GraphicsTest, EveryBlendModeOnAFourByFourFixture) {
    // Columns: four source/blend pairs, rows repeat them; blend ratio 191 gives u = 191.
    const Pixels source = {0xFFC86432u, 0x801EDC80u, 0x40FF004Du, 0x0000FF80u};
    // The blend alphas are 255, 200, 0 and 255. With alpha 0 the third pair keeps its source pixel
    // in modes 0 to 15.
    const Pixels blend = {0xFF6496FAu, 0xC8F00A80u, 0x0000FF0Du, 0xFF4D4DC8u};
    // Each mode's results for the four pairs, computed from the formulas by hand.
    const struct {
        int mode;
        // The blend's alpha scales the ratio in mode 0. In the first pair the weight is 191 x 255
        // >> 8 = 190 and red is (200 x 66 + 100 x 190) >> 8 = 125 = 0x7D; in the second it is 191
        // x 200 >> 8 = 149, giving red (30 x 107 + 240 x 149) >> 8 = 152 = 0x98.
        uint32_t expected[4];
    } table[] = {
        {0, {0xFF7D89C6u, 0x80986180u, 0x40FF004Du, 0x00397AB5u}},
        {2, {0xFF6D4430u, 0x801C605Au, 0x40FF004Du, 0x0000796Bu}},
        {3, {0xFF7D190Cu, 0x800CD635u, 0x40FF004Du, 0x0000C520u}},
        {4, {0xFFF0D3CAu, 0x80A1E1CAu, 0x40FF004Du, 0x0039FFDEu}},
        {5, {0xFFD8A8C7u, 0x8099DDA5u, 0x40FF004Du, 0x0039FFCAu}},
        {6, {0xFFBF7054u, 0x802DC880u, 0x40FF004Du, 0x0000FFB6u}},
        {7, {0xFFF0CECAu, 0x80A1E1CAu, 0x40FF004Du, 0x0000FFDEu}},
        {8, {0xFF89192Fu, 0x80155B37u, 0x40FF004Du, 0x0000FF66u}},
        {9, {0xFF7D6432u, 0x801E6180u, 0x40FF004Du, 0x00007A80u}},
        {10, {0xFFC889C6u, 0x8098DC80u, 0x40FF004Du, 0x0039FFB5u}},
        {11, {0xFFBF6F5Fu, 0x803BCB80u, 0x40FF004Du, 0x0000FF9Au}},
        {12, {0xFFA778C4u, 0x80916580u, 0x40FF004Du, 0x0000B3B6u}},
        {13, {0xFF9D7BA2u, 0x8088D780u, 0x40FF004Du, 0x0039C580u}},
        {14, {0xFF7D89C6u, 0xCAB84180u, 0x40FF004Du, 0xBE4D4DC8u}},
        {15, {0xFFFFD3ECu, 0xCAC492AFu, 0x40FF004Du, 0xBE4D4DC8u}},
        {16, {0xFEC86432u, 0x6B1EDC80u, 0x10FF004Du, 0x0000FF80u}},
        {17, {0xFEC66331u, 0x6B196A6Au, 0x100F000Fu, 0x00000000u}},
    };
    Pixels sourcePixels, blendPixels;
    for (int i = 0; i < 16; ++i) {
        sourcePixels.push_back(source[i % 4]);
        blendPixels.push_back(blend[i % 4]);
    }
    const HANDLE_ID blendGraph = MakeGraph(4, 4, blendPixels);
    for (const auto& row : table) {
        const HANDLE_ID graph = MakeGraph(4, 4, sourcePixels);
        // The source graph is also the destination, so a blend must work in place.
        ASSERT_EQ(ImageFilter_Run(1, graph, blendGraph, graph, 191, row.mode, 0, 0, 4, 4, 0, 0, 0, 0, 0), 0);
        const Pixels result = ReadGraph(graph);
        // Mode 16 changes alpha alone: in the third pair the blend's alpha is 0, which leaves 64 x
        // (256 - 191) >> 8 = 16 = 0x10.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(result[i], row.expected[i % 4]) << row.mode << " " << i;
        ReleaseGraph(graph);
    }
    // The channel mix: red from the blend's alpha, green from the source's blue, blue from the
    // blend's red, alpha from the source's green.
    const HANDLE_ID mixed = MakeGraph(4, 4, sourcePixels);
    // The last four arguments choose the origin of red, green, blue and alpha in that order: 7 is
    // the blend's alpha, 2 the source's blue, 4 the blend's red and 1 the source's green. The
    // ratio of 0 does not weaken the mix.
    ASSERT_EQ(ImageFilter_Run(1, mixed, blendGraph, mixed, 0, FILTER_BLEND_RGBA_MIX, 0, 0, 4, 4, 0, 0, 0, 0, 0, 7, 2,
                              4, 1),
              0);
    EXPECT_EQ(ReadGraph(mixed)[0], 0x64FF3264u);
    EXPECT_EQ(ReadGraph(mixed)[1], 0xDCC880F0u);
    // A channel selector of 8 is out of range and refused.
    EXPECT_EQ(ImageFilter_Run(1, mixed, blendGraph, mixed, 0, FILTER_BLEND_RGBA_MIX, 0, 0, 4, 4, 0, 0, 0, 0, 0, 8, 0,
                              0, 0),
              -1);
}

TEST_F(GraphicsTest, RefusedTypesModesAndHandlesChangeNothing) {
    const Pixels pixels = Noise(4 * 4, 5);
    const HANDLE_ID graph = MakeGraph(4, 4, pixels);
    EXPECT_EQ(ApplyImageFilter(graph, 11), -1);
    EXPECT_EQ(ApplyImageFilter(graph, -1), -1);
    EXPECT_EQ(ApplyImageFilter(-1, IMAGE_FILTER_INVERT), -1);
    // The leading 1 asks for a blend, where 18 is not a mode.
    EXPECT_EQ(ImageFilter_Run(1, graph, graph, graph, 255, 18, 0, 0, 4, 4, 0, 0, 0, 0, 0), -1);
    // A blend without a blend graph is refused, though a filter takes -1 there.
    EXPECT_EQ(ImageFilter_Run(1, graph, -1, graph, 255, 0, 0, 0, 4, 4, 0, 0, 0, 0, 0), -1);
    // Left and right edge are both 2, and an empty rectangle is an error.
    EXPECT_EQ(ImageFilter_Run(0, graph, -1, graph, 0, IMAGE_FILTER_INVERT, 2, 0, 2, 4, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(ReadGraph(graph), pixels);
}

TEST_F(GraphicsTest, ClippingMovesTheRectanglesAndLeavesTheRestUntouched) {
    const Pixels pixels = Noise(6 * 5, 6);
    const Pixels background = Noise(8 * 6, 7);
    // A source left of -2 starts at 0 and lands 2 further right; the right edge is cut.
    const HANDLE_ID source = MakeGraph(6, 5, pixels);
    const HANDLE_ID destination = MakeGraph(8, 6, background);
    // The rectangle is given by its edges, right and bottom excluded. Left moves from -2 to 0 and
    // takes the destination from 3 to 5; right is cut from 20 to the source's 6, then to the 3
    // columns left before the destination's width of 8.
    ASSERT_EQ(ImageFilter_Run(0, source, -1, destination, 0, IMAGE_FILTER_INVERT, -2, 1, 20, 3, 0, 0, 0, 3, 4), 0);
    const Pixels result = ReadGraph(destination);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint32_t before = background[y * 8 + x];
            // Rows 1..2 of the source into rows 4..5, columns 0..2 into 5..7 (cut at the width).
            if (y >= 4 && x >= 5) {
                const uint32_t s = pixels[(y - 3) * 6 + (x - 5)];
                // Inverting flips the colour bits and keeps the source's alpha.
                EXPECT_EQ(result[y * 8 + x], (s & 0xFF000000u) | (~s & 0xFFFFFFu)) << x << "," << y;
            } else {
                EXPECT_EQ(result[y * 8 + x], before) << x << "," << y;
            }
        }
    // A destination point beyond the destination: nothing to do.
    EXPECT_EQ(ImageFilter_Run(0, source, -1, destination, 0, IMAGE_FILTER_INVERT, 0, 0, 6, 5, 0, 0, 0, 8, 0), 0);
    EXPECT_EQ(ReadGraph(destination), result);
}

TEST_F(GraphicsTest, AFilterOnARegionGraphStaysInsideIt) {
    const Pixels pixels = Noise(7 * 7, 8);
    const HANDLE_ID whole = MakeGraph(7, 7, pixels);
    // The region covers columns 2 to 4 and rows 3 to 4 and shares the pixels of the whole graph,
    // so reading the whole shows both the filtered part and its surroundings.
    const HANDLE_ID region = CreateRegionGraph(2, 3, 3, 2, whole);
    ASSERT_GE(region, 0);
    ASSERT_EQ(ApplyImageFilter(region, IMAGE_FILTER_MONO, 0, 0), 0);
    const Pixels result = ReadGraph(whole);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x) {
            const uint32_t p = pixels[y * 7 + x];
            const bool inside = x >= 2 && x < 5 && y >= 3 && y < 5;
            EXPECT_EQ(result[y * 7 + x], inside ? Grey(p) : p) << x << "," << y;
        }
}

TEST_F(GraphicsTest, ProgrammableShadersTakeTheRendererPasses) {
    const HANDLE_ID graph = MakeGraph(4, 4, Noise(16, 9));
    GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
    // A renderer that plans two passes into the destination.
    backend.DeviceFilter_Begin = [](GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) -> int {
        kovra_test::Record("DeviceFilter_Begin");
        // Two planned passes mean that preparation and blur are each called twice, in turn.
        job->passCount = 2;
        job->workTarget = 1;
        return 0;
    };
    backend.DeviceFilter_Gauss = [](GRAPH_FILTER_JOB* job, int width, float strength, const float* weights) -> int {
        // The record's two number fields are borrowed here: index holds the width and flag the
        // number of the pass.
        kovra_test::RecordedCalls().push_back({"DeviceFilter_Gauss", width, job->passIndex});
        // The strength argument 200 reaches the renderer divided by 100.
        EXPECT_FLOAT_EQ(strength, 2.0f);
        EXPECT_GT(weights[0], weights[1]);
        return 0;
    };
    test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
    g_Graphics.programmableShaders = 1;
    EXPECT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 20, 200), 0);
    g_Graphics.programmableShaders = 0;
    std::vector<std::string> names;
    for (const auto& call : kovra_test::RecordedCalls()) names.push_back(call.name);
    EXPECT_EQ(names, (std::vector<std::string>{"DeviceFilter_Begin", "DeviceFilter_PreparePass", "DeviceFilter_Gauss",
                                               "DeviceFilter_PreparePass", "DeviceFilter_Gauss", "DeviceFilter_End",
                                               "DeviceFilter_CopyResult"}));
    // Entry 2 is the first blur: the requested width of 20 was rounded up to the 32 class. Entry 4
    // is the second blur, with pass index 1.
    EXPECT_EQ(kovra_test::RecordedCalls()[2].index, 32);
    EXPECT_EQ(kovra_test::RecordedCalls()[4].flag, 1);
    // A failing pass preparation ends the call with -1.
    kovra_test::RecordedResult() = -1;
    // The replaced DeviceFilter_Begin returns 0 whatever RecordedResult holds, so the failure
    // comes from a later call.
    test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
    g_Graphics.programmableShaders = 1;
    EXPECT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 8, 100), -1);
    g_Graphics.programmableShaders = 0;
}

TEST_F(GraphicsTest, AFilterTheRendererFailsFailsTheCall) {
    const HANDLE_ID graph = MakeGraph(4, 4, Noise(16, 11));
    GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
    backend.DeviceFilter_Begin = [](GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) -> int {
        job->passCount = 1;
        return 0;
    };
    // Static because a lambda stored as a plain function pointer can't capture a local variable.
    static int monoResult;
    backend.DeviceFilter_Mono = [](GRAPH_FILTER_JOB*, float, float) -> int { return monoResult; };
    // Both outcomes are run, so a call that always failed or always succeeded would be noticed.
    for (const int result : {0, -1}) {
        monoResult = result;
        test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
        g_Graphics.programmableShaders = 1;
        EXPECT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_MONO, 0, 0), result);
        g_Graphics.programmableShaders = 0;
    }
}

TEST_F(GraphicsTest, AShadowMapWithABlurIsBlurredWhenItsDrawingEnds) {
    GRAPHICS_BACKEND backend = kovra_test::RecordingBackend();
    backend.DeviceFilter_Begin = [](GRAPH_FILTER_JOB* job, GRAPH_FILTER_PARAMS*) -> int {
        job->passCount = 1;
        return 0;
    };
    backend.DeviceFilter_Gauss = [](GRAPH_FILTER_JOB* job, int width, float strength, const float*) -> int {
        // Flag carries the right edge of the source rectangle here, to show that the whole map is
        // blurred.
        kovra_test::RecordedCalls().push_back({"DeviceFilter_Gauss", width, job->sourceRight});
        EXPECT_FLOAT_EQ(strength, 1.5f);
        return 0;
    };
    test::Graphics_SetRenderer(GRAPHICS_API_D3D11, &backend);
    g_Graphics.programmableShaders = 1;
    const HANDLE_ID shadow = Handle_Entry_Create(HTYPE_SHADOWMAP, 0, -1);
    SHADOWMAP_ENTRY* entry = Graphics_GetShadowMapEntry(shadow, 0);
    ASSERT_NE(entry, nullptr);
    // A bare entry starts with a width of -1, so the size is filled in by hand.
    entry->width = entry->height = 64;
    entry->savedTargets[0] = SCREEN_BACK;
    // In hundredths like the filter's strength: 150 arrives as 1.5.
    entry->blurParameter = 150;
    // Together with the two g_Graphics fields below, this imitates a drawing in progress; without
    // one, Graphics_EndShadowMapDraw returns -1.
    entry->drawing = 1;
    g_Graphics.shadowMapDrawing = 1;
    g_Graphics.shadowMapTarget = shadow;
    EXPECT_EQ(Graphics_EndShadowMapDraw(), 0);
    g_Graphics.programmableShaders = 0;
    bool blurred = false;
    // The blur must use the width class 8 and reach the right edge 64, the map's width. If there
    // were several blurs, the last would decide.
    for (const auto& call : kovra_test::RecordedCalls())
        if (call.name == "DeviceFilter_Gauss") blurred = call.index == 8 && call.flag == 64;
    EXPECT_TRUE(blurred);
    EXPECT_EQ(Handle_Entry_Delete(shadow), 0);
}

TEST_F(GraphicsTest, FiltersRunOnDrawableGraphsWithoutAlpha) {
    const HANDLE_ID graph = CreateDrawableGraph(5, 3, 0);
    ASSERT_GE(graph, 0);
    const Pixels pixels = Noise(5 * 3, 10);
    BaseImage image{};
    ASSERT_EQ(BaseImage_CreateARGB8(5, 3, &image), 0);
    for (int i = 0; i < 15; ++i) MemImg_Store32(static_cast<uint8_t*>(image.pixels) + i * 4, pixels[i]);
    const win::RECT whole{0, 0, 5, 3};
    ASSERT_EQ(Graphics_TransferBaseImageToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0), 0);
    BaseImage_Release(&image);
    ASSERT_EQ(ApplyImageFilter(graph, IMAGE_FILTER_INVERT), 0);
    // The graph has no alpha channel, so only the 24 colour bits are compared.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(kovra_test::GraphPixel32(graph, i % 5, i / 5) & 0xFFFFFFu, ~pixels[i] & 0xFFFFFFu) << i;
}
