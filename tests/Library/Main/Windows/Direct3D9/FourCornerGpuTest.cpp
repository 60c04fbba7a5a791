// The four-corner draw on the Direct3D 9 renderer, the engine started on the binary's shared GL
// device: a gradient with grid lines drawn onto a trapezoid (the 8 x 8 mesh) and onto a
// parallelogram (one quad), read back and compared with the picture the corners as handed in give
// under Direct3D 9's sampling rule, pixel centres on whole numbers, point-sampled.
#include "Platform/Gpu/GpuTestSupport.h"

#include "Support/GameRun.h"
#include "Support/PngWriter.h"
#include "Support/RendererEngineTest.h"

#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

using namespace Kovra;

namespace {

using kovra_test::EngineRenderer;

constexpr int GW = 64, GH = 48;  // the graph
constexpr int SW = 640, SH = 480;

// A colour of its own for each texel, white on every eighth column and row.
uint32_t GraphPixel(int x, int y) {
    if (x % 8 == 0 || y % 8 == 0) return 0xFFFFFF;
    return static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 5) << 8 | 0x80u;
}

// A point of the draw in graph pixels (s, t) at a screen point, or why it has none to compare.
struct Sample {
    bool covered = false;
    bool unsure = false;  // on an edge of the outline or on a texel border: either answer is right
    double s = 0, t = 0;
};

// One triangle with graph coordinates at its corners.
struct Vertex {
    double x, y, s, t;
};

void SampleTriangle(const Vertex& a, const Vertex& b, const Vertex& c, double px, double py, bool outlineAB,
                    bool outlineBC, bool outlineCA, Sample& out) {
    const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (std::fabs(area) < 1e-9) return;
    const double wa = ((b.x - px) * (c.y - py) - (c.x - px) * (b.y - py)) / area;
    const double wb = ((c.x - px) * (a.y - py) - (a.x - px) * (c.y - py)) / area;
    const double wc = 1 - wa - wb;
    const double eps = 1e-4;
    if (wa < -eps || wb < -eps || wc < -eps) return;
    // On an edge of the whole outline the fill rule decides; inside, neighbouring triangles agree.
    const bool onOutline = (outlineAB && wc < eps) || (outlineBC && wa < eps) || (outlineCA && wb < eps);
    out.covered = true;
    out.unsure = out.unsure || onOutline;
    out.s = wa * a.s + wb * b.s + wc * c.s;
    out.t = wa * a.t + wb * b.t + wc * c.t;
}

// The 8 x 8 mesh of the corners (top-left, top-right, bottom-left, bottom-right): row r from
// C1 + r/7 (C3 - C1) to C2 + r/7 (C4 - C2), column c at c/7 along it; each cell is cut from its
// top-left to its bottom-right corner.
Sample SampleMesh(const double x[4], const double y[4], double px, double py) {
    Vertex grid[8][8];
    for (int r = 0; r < 8; ++r) {
        const double lx = x[0] + r * (x[2] - x[0]) / 7, ly = y[0] + r * (y[2] - y[0]) / 7;
        const double rx = x[1] + r * (x[3] - x[1]) / 7, ry = y[1] + r * (y[3] - y[1]) / 7;
        for (int c = 0; c < 8; ++c)
            grid[r][c] = {lx + c * (rx - lx) / 7, ly + c * (ry - ly) / 7, c * double(GW) / 7, r * double(GH) / 7};
    }
    Sample out;
    for (int r = 0; r < 7 && !out.covered; ++r)
        for (int c = 0; c < 7 && !out.covered; ++c) {
            const Vertex &tl = grid[r][c], &tr = grid[r][c + 1], &bl = grid[r + 1][c], &br = grid[r + 1][c + 1];
            SampleTriangle(bl, tl, br, px, py, c == 0, false, r == 6, out);
            if (!out.covered) SampleTriangle(tl, br, tr, px, py, false, c == 6, r == 0, out);
        }
    return out;
}

// One quad, its texture coordinates a sixteenth of a texel inside the graph on every side.
Sample SampleQuad(const double x[4], const double y[4], double px, double py) {
    const double in = 0.0625;
    const Vertex tl{x[0], y[0], in, in}, tr{x[1], y[1], GW - in, in}, bl{x[2], y[2], in, GH - in},
        br{x[3], y[3], GW - in, GH - in};
    Sample out;
    SampleTriangle(bl, tl, br, px, py, true, false, true, out);
    if (!out.covered) SampleTriangle(tl, br, tr, px, py, false, true, true, out);
    return out;
}

class FourCornerD3D9Gpu : public kovra_test::RendererEngineTest {
protected:
    win::gpu::Device* SharedDevice() override { return gputest::Gl().device; }
};

TEST_P(FourCornerD3D9Gpu, TheCornersAsHandedInAreSampledAtWholePixels) {
    kovra_test::Bytes raw;
    for (int y = 0; y < GH; ++y)
        for (int x = 0; x < GW; ++x) {
            const uint32_t p = GraphPixel(x, y);
            raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        }
    kovra_test::SaveBytes("gradient.png", kovra_test::MakePng(GW, GH, 8, PNG_COLOR_TYPE_RGB, raw));
    const HANDLE_ID graph = LoadImageAsGraph("gradient.png", 0);
    ASSERT_GT(graph, 0);
    ASSERT_EQ(SelectDrawTarget(SCREEN_BACK), 0);

    struct Case {
        const char* name;
        float tl[2], tr[2], br[2], bl[2];
        bool mesh;
    };
    const Case cases[] = {
        {"trapezoid", {10, 10}, {110, 20}, {100, 85}, {20, 70}, true},
        {"parallelogram", {10, 10}, {110, 20}, {100, 90}, {0, 80}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(PaintRectangle(0, 0, SW, SH, MakeScreenColor(0, 0, 0), 1), 0);
        ASSERT_EQ(BlitGraphToQuadF(k.tl[0], k.tl[1], k.tr[0], k.tr[1], k.br[0], k.br[1], k.bl[0], k.bl[1], graph, 0), 0);
        const std::vector<uint32_t> screen = kovra_test::ReadBackScreen();
        ASSERT_EQ(screen.size(), size_t(SW) * SH);
        const double x[4] = {k.tl[0], k.tr[0], k.bl[0], k.br[0]}, y[4] = {k.tl[1], k.tr[1], k.bl[1], k.br[1]};
        int differ = 0, compared = 0;
        std::ostringstream first;
        for (int py = 0; py < 128; ++py)
            for (int px = 0; px < 128; ++px) {
                const Sample s = k.mesh ? SampleMesh(x, y, px, py) : SampleQuad(x, y, px, py);
                const auto nearBorder = [](double v) { return std::fabs(v - std::round(v)) < 0.02; };
                if (s.unsure || (s.covered && (nearBorder(s.s) || nearBorder(s.t)))) continue;
                const uint32_t want = s.covered ? GraphPixel(int(std::floor(s.s)), int(std::floor(s.t))) : 0;
                const uint32_t got = screen[size_t(py) * SW + px] & 0xFFFFFF;
                ++compared;
                if (got != want && differ++ == 0)
                    first << "(" << px << ", " << py << "): " << std::hex << got << " for " << want;
            }
        EXPECT_EQ(differ, 0) << "of " << compared << " pixels; the first at " << first.str();
        EXPECT_GT(compared, 128 * 128 * 9 / 10);
    }
    EXPECT_EQ(ReleaseGraph(graph), 0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, FourCornerD3D9Gpu, ::testing::Values(EngineRenderer::Direct3D9),
                         [](const auto& info) { return kovra_test::EngineRendererName(info.param); });

}  // namespace
