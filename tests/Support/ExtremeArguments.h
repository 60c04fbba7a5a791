// The sweep of every public draw and transfer call with extreme coordinates and sizes (the int
// range's ends, +-2^30, huge and non-finite floats), run on whichever renderer the engine started
// on, plain and through the draw states that take other roads: each call must return cleanly, with
// 0 or -1, drawing what the coordinates give or nothing.
// The test build halts on any signed overflow (UBSan).
#pragma once

#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Mask/Mask.h"
#include "Platform/Kernel/Kernel.h"
#include "Support/GameRun.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kovra_test {

// The extreme values of each argument kind: i int, f float, d double.
inline std::vector<double> ExtremeValues(char kind) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    switch (kind) {
        case 'i': return {INT_MIN, INT_MIN + 1.0, -1073741824.0, -1, 0, 1073741824.0, INT_MAX - 10.0, INT_MAX};
        case 'f': return {-FLT_MAX, -2147483648.0, -1073741824.0, 1073741824.0, 2147483648.0, FLT_MAX, nan, inf, -inf};
        default: return {-DBL_MAX, -1073741824.0, 1e-300, 1073741824.0, DBL_MAX, nan, inf, -inf};
    }
}

struct PublicCall {
    const char* name;
    std::string kinds;             // one letter per swept argument
    std::vector<double> ordinary;  // the value of each argument while another one is swept
    std::function<int(const std::vector<double>&)> run;
};

// The 8 x 16 picture the sweep draws, every pixel a colour of its own, none the key.
inline uint32_t ExtremePicturePixel(int x, int y) {
    return static_cast<uint32_t>((16 + x * 20) << 16 | (16 + y * 10) << 8 | 99);
}
inline Kovra::HANDLE_ID LoadExtremePicture() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) rgb.insert(rgb.end(), {static_cast<uint8_t>(16 + x * 20), static_cast<uint8_t>(16 + y * 10), 99});
    SaveBytes("picture.png", MakePng(8, 16, 8, PNG_COLOR_TYPE_RGB, rgb));
    return Kovra::LoadImageAsGraph("picture.png", 0);
}

// Every public draw and transfer call, drawing graph g (the picture above) and copying into
// small (a 16 x 16 drawable graph), on a 640 x 480 screen.
inline std::vector<PublicCall> ExtremeArgumentCalls(int g, int small) {
    using namespace Kovra;
    auto I = [](double v) { return static_cast<int>(v); };
    auto F = [](double v) { return static_cast<float>(v); };
    return {
        {"BlitGraph", "ii", {10, 10}, [=](auto& a) { return BlitGraph(I(a[0]), I(a[1]), g, 1); }},
        {"BlitGraphF", "ff", {10, 10}, [=](auto& a) { return BlitGraphF(F(a[0]), F(a[1]), g, 1); }},
        {"StretchBlitGraph", "iiii", {10, 10, 30, 50},
         [=](auto& a) { return StretchBlitGraph(I(a[0]), I(a[1]), I(a[2]), I(a[3]), g, 1); }},
        {"StretchBlitGraphF", "ffff", {10, 10, 30, 50},
         [=](auto& a) { return StretchBlitGraphF(F(a[0]), F(a[1]), F(a[2]), F(a[3]), g, 1); }},
        {"BlitGraphRotated", "iidd", {100, 100, 1.5, 0.5},
         [=](auto& a) { return BlitGraphRotated(I(a[0]), I(a[1]), a[2], a[3], g, 1, 0); }},
        {"BlitGraphRotated mirrored", "iidd", {100, 100, 2.0, -1.0},
         [=](auto& a) { return BlitGraphRotated(I(a[0]), I(a[1]), a[2], a[3], g, 1, 1); }},
        {"BlitGraphMirrored", "ii", {10, 10}, [=](auto& a) { return BlitGraphMirrored(I(a[0]), I(a[1]), g, 1); }},
        {"BlitGraphMirroredF", "ff", {10, 10}, [=](auto& a) { return BlitGraphMirroredF(F(a[0]), F(a[1]), g, 1); }},
        {"BlitGraphRegion", "iiiiii", {100, 100, 1, 2, 5, 10},
         [=](auto& a) { return BlitGraphRegion(I(a[0]), I(a[1]), I(a[2]), I(a[3]), I(a[4]), I(a[5]), g, 1, 0); }},
        {"BlitGraphRegion mirrored", "iiiiii", {100, 100, 1, 2, 5, 10},
         [=](auto& a) { return BlitGraphRegion(I(a[0]), I(a[1]), I(a[2]), I(a[3]), I(a[4]), I(a[5]), g, 1, 1); }},
        {"BlitGraphToQuadF", "ffffffff", {10, 10, 60, 12, 58, 70, 8, 66},
         [=](auto& a) {
             return BlitGraphToQuadF(F(a[0]), F(a[1]), F(a[2]), F(a[3]), F(a[4]), F(a[5]), F(a[6]), F(a[7]), g, 1);
         }},
        {"BlitGraphRegionF", "ffffff", {20, 20, 1, 2, 5, 10},
         [=](auto& a) { return BlitGraphRegionF(F(a[0]), F(a[1]), F(a[2]), F(a[3]), F(a[4]), F(a[5]), g, 1, 0); }},
        {"BlitGraphRegionF mirrored", "ffffff", {20, 20, 1, 2, 5, 10},
         [=](auto& a) { return BlitGraphRegionF(F(a[0]), F(a[1]), F(a[2]), F(a[3]), F(a[4]), F(a[5]), g, 1, 1); }},
        {"StretchBlitGraphRegionF", "ffffffff", {20, 20, 60, 90, 1, 2, 5, 10},
         [=](auto& a) {
             return StretchBlitGraphRegionF(F(a[0]), F(a[1]), F(a[2]), F(a[3]), F(a[4]), F(a[5]), F(a[6]), F(a[7]), g, 1);
         }},
        {"BlitGraphFourVertices", "ffff", {10, 10, 60, 60},
         [=](auto& a) {
             FOUR_VERTICES v{{F(a[0]), F(a[2]), F(a[0]), F(a[2])}, {F(a[1]), F(a[1]), F(a[3]), F(a[3])}, {0, 1, 0, 1}, {0, 0, 1, 1}, g};
             return BlitGraphFourVertices(&v);
         }},
        {"SubmitVertices2D", "ff", {10, 10},
         [=](auto& a) {
             SCREEN_VERTEX v[3] = {{F(a[0]), F(a[1]), 0, 1, 255, 255, 255, 255, 0, 0},
                                   {F(a[0]) + 10, F(a[1]), 0, 1, 255, 255, 255, 255, 1, 0},
                                   {F(a[0]), F(a[1]) + 10, 0, 1, 255, 255, 255, 255, 0, 1}};
             return SubmitVertices2D(v, 3, 4, g, 1);
         }},
        {"PaintRectangle filled", "iiii", {10, 10, 40, 30},
         [=](auto& a) { return PaintRectangle(I(a[0]), I(a[1]), I(a[2]), I(a[3]), 0x123456, 1); }},
        {"PaintRectangle frame", "iiii", {10, 10, 40, 30},
         [=](auto& a) { return PaintRectangle(I(a[0]), I(a[1]), I(a[2]), I(a[3]), 0x123456, 0); }},
        {"PaintCircle disc", "iii", {100, 100, 20}, [=](auto& a) { return PaintCircle(I(a[0]), I(a[1]), I(a[2]), 0x654321, 1, 1); }},
        {"PaintCircle outline", "iii", {100, 100, 20}, [=](auto& a) { return PaintCircle(I(a[0]), I(a[1]), I(a[2]), 0x654321, 0, 1); }},
        {"PaintCircle ring", "iiii", {100, 100, 20, 4},
         [=](auto& a) { return PaintCircle(I(a[0]), I(a[1]), I(a[2]), 0x654321, 1, I(a[3])); }},
        {"EraseDrawTarget", "iiii", {10, 10, 40, 30},
         [=](auto& a) {
             const win::RECT rect{I(a[0]), I(a[1]), I(a[2]), I(a[3])};
             return EraseDrawTarget(&rect);
         }},
        {"CreateDrawableGraph", "ii", {16, 8},
         [=](auto& a) {
             const HANDLE_ID made = CreateDrawableGraph(I(a[0]), I(a[1]), 0);
             return made >= 0 ? ReleaseGraph(made) : made;
         }},
        {"CreateRegionGraph", "iiii", {1, 2, 4, 4},
         [=](auto& a) {
             const HANDLE_ID made = CreateRegionGraph(I(a[0]), I(a[1]), I(a[2]), I(a[3]), g);
             if (made < 0) return made;
             BlitGraph(30, 30, made, 1);
             return ReleaseGraph(made);
         }},
        {"CopyDrawTargetToGraph", "iiii", {10, 10, 26, 26},
         [=](auto& a) { return CopyDrawTargetToGraph(I(a[0]), I(a[1]), I(a[2]), I(a[3]), small); }},
        {"SetClipRectangle", "iiii", {5, 5, 600, 400},
         [=](auto& a) {
             const int result = SetClipRectangle(I(a[0]), I(a[1]), I(a[2]), I(a[3]));
             // Everything else draws through the clip set.
             BlitGraph(-3, -3, g, 1);
             BlitGraphRegion(10, 10, 0, 0, 8, 8, g, 1, 0);
             PaintCircle(100, 100, 30, 0x00FF00, 1, 5);
             PaintRectangle(0, 0, 640, 480, 0x0000FF, 0);
             SetClipRectangle(0, 0, 640, 480);
             return result;
         }},
        {"ReadDrawTargetPixel", "ii", {3, 4}, [=](auto& a) { return ReadDrawTargetPixel(I(a[0]), I(a[1])) == -1 ? -1 : 0; }},
        {"DrawTextWithDefaultFont", "ii", {10, 10},
         [=](auto& a) { return DrawTextWithDefaultFont(I(a[0]), I(a[1]), "Abc", 0xFFFFFF, 0); }},
        {"DrawFormattedTextWithFont", "ii", {10, 10},
         [=](auto& a) { return DrawFormattedTextWithFont(I(a[0]), I(a[1]), 0xFFFFFF, -2, "%d", 123); }},
    };
}

// Each call with each argument at each extreme, the others ordinary; then all at once. Every
// result must be 0 or -1.
inline void SweepExtremeArguments(const std::vector<PublicCall>& calls) {
    for (const PublicCall& call : calls) {
        ASSERT_EQ(call.kinds.size(), call.ordinary.size()) << call.name;
        auto check = [&](const std::vector<double>& args) {
            const int result = call.run(args);
            std::string said;
            for (double v : args) said += " " + std::to_string(v);
            EXPECT_TRUE(result == 0 || result == -1) << call.name << said << " gave " << result;
        };
        for (size_t i = 0; i < call.kinds.size(); ++i)
            for (double v : ExtremeValues(call.kinds[i])) {
                std::vector<double> args = call.ordinary;
                args[i] = v;
                check(args);
            }
        for (size_t k = 0; k < ExtremeValues('i').size(); ++k) {
            std::vector<double> args = call.ordinary;
            for (size_t i = 0; i < args.size(); ++i) {
                const std::vector<double> values = ExtremeValues(call.kinds[i]);
                args[i] = values[k % values.size()];
            }
            check(args);
        }
    }
}

// The sweep through each draw state that takes a renderer down other roads: plain; blended and
// tinted; through a wipe graph; into a graph; through the mask.
inline void SweepExtremeArgumentsThroughDrawStates(const std::vector<PublicCall>& calls) {
    using namespace Kovra;
    const HANDLE_ID wipe = CreateDrawableGraph(640, 480, 0), target = CreateDrawableGraph(64, 48, 0);
    ASSERT_GE(wipe, 0);
    ASSERT_GE(target, 0);
    struct DrawState {
        const char* name;
        std::function<void()> set, unset;
    };
    const std::vector<DrawState> states = {
        {"plain", [] {}, [] {}},
        {"blended",
         [] {
             ChangeBlendMode(BLENDING_ALPHA, 128);
             ChangeBrightColor(200, 150, 100);
         },
         [] {
             ChangeBlendMode(BLENDING_REPLACE, 255);
             ChangeBrightColor(255, 255, 255);
         }},
        {"wipe graph", [&] { ASSERT_EQ(SelectWipeGraph(wipe, 128, 64), 0); }, [] { SelectWipeGraph(-1, 0, 0); }},
        {"into a graph", [&] { ASSERT_EQ(SelectDrawTarget(target), 0); }, [] { SelectDrawTarget(SCREEN_BACK); }},
        {"masked",
         [] {
             ASSERT_EQ(Mask_SetUpMaskBuffer(1, 640, 480), 0);
             ASSERT_EQ(Mask_SetUse(1), 0);
         },
         [] { Mask_SetUse(0); }},
    };
    for (const DrawState& state : states) {
        SCOPED_TRACE(state.name);
        state.set();
        SweepExtremeArguments(calls);
        state.unset();
    }
    ReleaseGraph(target);
    ReleaseGraph(wipe);
}

// The cases that overflowed: a picture past the right end of the range draws nothing; a region
// of the whole range's width draws the picture's first 10 rows at (100, 100).
inline void ExpectExtremeEdgeDraws(Kovra::HANDLE_ID graph) {
    using namespace Kovra;
    ASSERT_EQ(EraseDrawTarget(nullptr), 0);
    EXPECT_EQ(BlitGraph(INT_MAX - 10, 0, graph, 0), 0);
    EXPECT_EQ(BlitGraph(INT_MIN, 0, graph, 0), 0);
    std::vector<uint32_t> screen = ReadBackScreen();
    ASSERT_EQ(screen.size(), 640u * 480u);
    int drawn = 0;
    for (uint32_t pixel : screen) drawn += pixel != 0;
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(BlitGraphRegion(100, 100, 0, 0, INT_MAX, 10, graph, 0, 0), 0);
    screen = ReadBackScreen();
    ASSERT_EQ(screen.size(), 640u * 480u);
    auto at = [&](int x, int y) { return screen[static_cast<size_t>(y) * 640 + x]; };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(100 + x, 100 + y), y < 10 ? ExtremePicturePixel(x, y) : 0u) << x << "," << y;
    EXPECT_EQ(at(108, 100), 0u);
}

// The whole check on the renderer that runs: every public call through every draw state, then
// the edge draws, with the extreme picture `graph` and a small graph made for the transfers.
inline void SweepEveryPublicCall(Kovra::HANDLE_ID graph) {
    using namespace Kovra;
    const HANDLE_ID small = CreateDrawableGraph(16, 16, 0);
    ASSERT_GE(small, 0);
    SweepExtremeArgumentsThroughDrawStates(ExtremeArgumentCalls(graph, small));
    ExpectExtremeEdgeDraws(graph);
    ReleaseGraph(small);
}

}  // namespace kovra_test
