// The public calls that read or copy pixels, as the first things a process does after Kovra_Init,
// against the same calls after a drawn and presented frame, on each renderer with its own window
// and GL. The engine makes much of what these calls use on its first use (frame buffers,
// programs, vertex arrays, textures), so a first call in a process may take a road that no later
// one takes: the first calls run in child processes of their own. The calls after a frame run in
// this process, one after another.
#include "Kovra.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Graphics/GraphicsDevice.h"
#include "Main/Windows/Direct3D9/GraphicsD3D9.h"
#include "Platform/Kernel/Kernel.h"

#include "Support/ChildProcess.h"
#include "Support/OwnWindowRendererTest.h"
#include "Support/PngWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Kovra;

namespace {

using namespace kovra_test;  // the renderers

constexpr uint32_t kBackground = 0x102030, kRed = 0xC81E28, kGreen = 0x1EB450, kBlue = 0x2850DC;

// A pixel one call saw (0xRRGGBB) and the one it should see; `spread` per channel is allowed
// where a filter rounds.
struct Seen {
    std::string what;
    uint32_t got, want;
    int spread = 0;
};
using Sight = std::vector<Seen>;

uint32_t Color(uint32_t rgb) { return MakeScreenColor(rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF); }

uint32_t PixelOf(HANDLE_ID target, int x, int y) {
    SelectDrawTarget(target);
    return static_cast<uint32_t>(ReadDrawTargetPixel(x, y)) & 0xFFFFFF;
}

// The background over (0, 0)-(w, h) and a red rectangle at (10, 10)-(60, 40) on the draw target.
void PaintScene(HANDLE_ID target, int w, int h) {
    SelectDrawTarget(target);
    PaintRectangle(0, 0, w, h, Color(kBackground), 1);
    PaintRectangle(10, 10, 60, 40, Color(kRed), 1);
}

void ReadBackScreen(Sight& s) {
    PaintScene(SCREEN_BACK, 640, 480);
    s.push_back({"back screen, rectangle", PixelOf(SCREEN_BACK, 20, 20), kRed});
    s.push_back({"back screen, background", PixelOf(SCREEN_BACK, 100, 80), kBackground});
}

void CopyScreen(Sight& s, HANDLE_ID screen) {
    const HANDLE_ID graph = CreateDrawableGraph(128, 96, 0);
    PaintScene(screen, 640, 480);
    SelectDrawTarget(screen);
    s.push_back({"copy returns", static_cast<uint32_t>(CopyDrawTargetToGraph(0, 0, 128, 96, graph)), 0});
    s.push_back({"copy, rectangle", PixelOf(graph, 20, 20), kRed});
    s.push_back({"copy, background", PixelOf(graph, 100, 80), kBackground});
    ReleaseGraph(graph);
    SelectDrawTarget(SCREEN_BACK);
}
void CopyBackScreen(Sight& s) { CopyScreen(s, SCREEN_BACK); }
void CopyFrontScreen(Sight& s) { CopyScreen(s, SCREEN_FRONT); }

// The usual screen effect: the screen copied into a graph, filtered, and drawn back.
void FilteredScreenCopy(Sight& s) {
    const HANDLE_ID graph = CreateDrawableGraph(128, 96, 0);
    PaintScene(SCREEN_BACK, 640, 480);
    SelectDrawTarget(SCREEN_BACK);
    CopyDrawTargetToGraph(0, 0, 128, 96, graph);
    s.push_back({"invert returns", static_cast<uint32_t>(ApplyImageFilter(graph, IMAGE_FILTER_INVERT)), 0});
    SelectDrawTarget(SCREEN_BACK);
    BlitGraph(200, 0, graph, 0);
    s.push_back({"inverted copy drawn back, rectangle", PixelOf(SCREEN_BACK, 220, 20), ~kRed & 0xFFFFFF});
    s.push_back({"inverted copy drawn back, background", PixelOf(SCREEN_BACK, 300, 80), ~kBackground & 0xFFFFFF});
    ReleaseGraph(graph);
}

// A blur's passes over a screen copy: a flat area stays its colour.
void BlurredScreenCopy(Sight& s) {
    const HANDLE_ID graph = CreateDrawableGraph(128, 96, 0);
    SelectDrawTarget(SCREEN_BACK);
    PaintRectangle(0, 0, 640, 480, Color(kBlue), 1);
    CopyDrawTargetToGraph(0, 0, 128, 96, graph);
    s.push_back({"blur returns", static_cast<uint32_t>(ApplyImageFilter(graph, IMAGE_FILTER_GAUSS, 8, 100)), 0});
    s.push_back({"blurred copy", PixelOf(graph, 64, 48), kBlue, 2});
    ReleaseGraph(graph);
    SelectDrawTarget(SCREEN_BACK);
}

void DrawIntoGraph(Sight& s) {
    const HANDLE_ID graph = CreateDrawableGraph(64, 64, 0);
    PaintScene(graph, 64, 64);
    s.push_back({"drawn graph, rectangle", PixelOf(graph, 20, 20), kRed});
    s.push_back({"drawn graph, background", PixelOf(graph, 62, 50), kBackground});
    ReleaseGraph(graph);
    SelectDrawTarget(SCREEN_BACK);
}

// One drawable graph drawn into another, and copied into another.
void GraphIntoGraph(Sight& s) {
    const HANDLE_ID from = CreateDrawableGraph(64, 64, 0), drawn = CreateDrawableGraph(64, 64, 0),
                    copied = CreateDrawableGraph(64, 64, 0);
    PaintScene(from, 64, 64);
    SelectDrawTarget(drawn);
    PaintRectangle(0, 0, 64, 64, Color(kGreen), 1);
    BlitGraph(4, 4, from, 0);
    s.push_back({"graph drawn into a graph, rectangle", PixelOf(drawn, 20, 20), kRed});
    s.push_back({"graph drawn into a graph, its edge", PixelOf(drawn, 2, 2), kGreen});
    SelectDrawTarget(from);
    CopyDrawTargetToGraph(0, 0, 64, 64, copied);
    s.push_back({"graph copied into a graph, rectangle", PixelOf(copied, 20, 20), kRed});
    s.push_back({"graph copied into a graph, background", PixelOf(copied, 62, 50), kBackground});
    for (HANDLE_ID g : {from, drawn, copied}) ReleaseGraph(g);
    SelectDrawTarget(SCREEN_BACK);
}

// A picture loaded from a file, and a region of it, drawn on the back screen.
void LoadedPicture(Sight& s) {
    kovra_test::Bytes raw(16 * 8 * 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint32_t c = x < 8 ? kGreen : kBlue;
            uint8_t* p = &raw[(y * 16 + x) * 3];
            p[0] = c >> 16, p[1] = c >> 8 & 0xFF, p[2] = c & 0xFF;
        }
    kovra_test::SaveBytes("first.png", kovra_test::MakePng(16, 8, 8, PNG_COLOR_TYPE_RGB, raw));
    const HANDLE_ID picture = LoadImageAsGraph("first.png", 0);
    const HANDLE_ID region = CreateRegionGraph(8, 0, 8, 8, picture);
    SelectDrawTarget(SCREEN_BACK);
    PaintRectangle(0, 0, 640, 480, Color(kBackground), 1);
    BlitGraph(100, 100, picture, 0);
    BlitGraph(200, 100, region, 0);
    s.push_back({"loaded picture, left", PixelOf(SCREEN_BACK, 102, 104), kGreen});
    s.push_back({"loaded picture, right", PixelOf(SCREEN_BACK, 112, 104), kBlue});
    s.push_back({"region of it", PixelOf(SCREEN_BACK, 202, 104), kBlue});
    ReleaseGraph(region);
    ReleaseGraph(picture);
}

// A draw with a second render target bound keeps what the frame drew on the back screen before
// it (a renderer without more targets refuses the binding).
void SecondRenderTarget(Sight& s) {
    const HANDLE_ID second = CreateDrawableGraph(640, 480, 0);
    PaintScene(SCREEN_BACK, 640, 480);
    const int bound = BindRenderTarget(1, second, 0);
    s.push_back({"bound", static_cast<uint32_t>(bound), static_cast<uint32_t>(g_Graphics.hardwareActive ? 0 : -1)});
    PaintRectangle(100, 100, 150, 150, Color(kGreen), 1);
    if (bound == 0) BindRenderTarget(1, -1, 0);
    s.push_back({"drawn before the second target", PixelOf(SCREEN_BACK, 20, 20), kRed});
    s.push_back({"drawn with it", PixelOf(SCREEN_BACK, 120, 120), kGreen});
    ReleaseGraph(second);
}

struct Use {
    const char* name;
    void (*run)(Sight&);
};
const Use kUses[] = {
    {"ReadBackScreen", ReadBackScreen},         {"CopyBackScreen", CopyBackScreen},
    {"CopyFrontScreen", CopyFrontScreen},       {"FilteredScreenCopy", FilteredScreenCopy},
    {"BlurredScreenCopy", BlurredScreenCopy},   {"DrawIntoGraph", DrawIntoGraph},
    {"GraphIntoGraph", GraphIntoGraph},         {"LoadedPicture", LoadedPicture},
    {"SecondRenderTarget", SecondRenderTarget},
};
constexpr int kUseCount = static_cast<int>(sizeof kUses / sizeof kUses[0]);

// The children of a renderer, each running its uses in this order right after the start: every
// use whose first run takes a road of its own (out of the window-backed screen, the filters'
// passes) leads a child; an engine start costs seconds here, so the rest share one. The software
// renderer has no GL objects to make on a first use: one child runs them all.
const std::vector<std::vector<int>> kHardwareChildren = {{1}, {2}, {8}, {4, 3}, {0, 5, 6, 7}};
const std::vector<std::vector<int>> kSoftwareChildren = {{0, 1, 2, 3, 4, 5, 6, 7, 8}};

bool Near(uint32_t a, uint32_t b, int spread) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > spread) return false;
    return true;
}

class FirstUseTest : public kovra_test::OwnWindowRendererTest {
protected:
    // The engine started on the renderer with its own window (GL on Mesa for the hardware ones).
    void Start() { StartOnRenderer(1, 640, 480, "KovraFirstUse"); }
};

std::string Describe(const Seen& s) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: %06X (want %06X)", s.what.c_str(), s.got & 0xFFFFFF, s.want & 0xFFFFFF);
    return text;
}

TEST_P(FirstUseTest, TheFirstCallsOfAProcessSeeWhatTheySeeAfterAFrame) {
    const std::string role = kovra_test::ChildRole();
    if (role.rfind("first-use:", 0) == 0) {
        // The child: its uses right after the start, their pixels on standard output.
        Start();
        std::istringstream list(role.substr(10));
        for (std::string index; std::getline(list, index, ',');) {
            const int i = std::atoi(index.c_str());
            ASSERT_TRUE(i >= 0 && i < kUseCount);
            Sight sight;
            kUses[i].run(sight);
            for (const Seen& s : sight) std::printf("seen %d %08X %s\n", i, s.got, s.what.c_str());
        }
        std::printf("done\n");
        std::fflush(stdout);
        return;
    }

    // After a frame that drew, copied the screen, drew with a second target and was presented:
    // every use in turn.
    Start();
    {
        const HANDLE_ID graph = CreateDrawableGraph(128, 96, 0), second = CreateDrawableGraph(640, 480, 0);
        PaintScene(SCREEN_BACK, 640, 480);
        CopyDrawTargetToGraph(0, 0, 128, 96, graph);
        BlitGraph(300, 300, graph, 0);
        if (BindRenderTarget(1, second, 0) == 0) {
            PaintRectangle(400, 10, 420, 30, Color(kGreen), 1);
            BindRenderTarget(1, -1, 0);
        }
        ASSERT_EQ(PresentScreen(), 0);
        ReleaseGraph(second);
        ReleaseGraph(graph);
    }
    std::vector<Sight> warm(kUseCount);
    for (int i = 0; i < kUseCount; ++i) {
        kUses[i].run(warm[i]);
        for (const Seen& s : warm[i])
            EXPECT_TRUE(Near(s.got, s.want, s.spread)) << kUses[i].name << " after a frame, " << Describe(s);
    }
    Kovra_Shutdown();
    started_ = false;

    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::vector<size_t> seenOf(kUseCount, 0);
    for (const std::vector<int>& uses : GetParam() == kSoftware ? kSoftwareChildren : kHardwareChildren) {
        std::string list;
        for (int i : uses) list += (list.empty() ? "" : ",") + std::to_string(i);
        SCOPED_TRACE("child running " + list);
        int fd = -1;
        const pid_t child = kovra_test::StartChild(name, "first-use:" + list, &fd);
        ASSERT_GT(child, 0);
        std::string out;
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
        close(fd);
        EXPECT_EQ(kovra_test::WaitChild(child), 0) << out;
        EXPECT_NE(out.find("done\n"), std::string::npos) << out;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            int i = -1;
            unsigned got = 0;
            int skip = 0;
            if (std::sscanf(line.c_str(), "seen %d %8x %n", &i, &got, &skip) != 2 || i < 0 || i >= kUseCount || !skip) continue;
            ASSERT_LT(seenOf[i], warm[i].size()) << out;
            const Seen& after = warm[i][seenOf[i]++];
            Seen first = after;
            first.got = got;
            EXPECT_EQ(line.substr(static_cast<size_t>(skip)), after.what);
            const std::string where = std::string(kUses[i].name) + (i == uses[0] ? " first in its process, " : " early in its process, ");
            EXPECT_TRUE(Near(first.got, first.want, first.spread)) << where << Describe(first);
            EXPECT_TRUE(Near(first.got, after.got, first.spread)) << where << Describe(first) << "; after a frame " << Describe(after);
        }
    }
    for (int i = 0; i < kUseCount; ++i) EXPECT_EQ(seenOf[i], warm[i].size()) << kUses[i].name << " was not run in a child";
}

// A suite per renderer, so that the test run starts the three side by side.
INSTANTIATE_TEST_SUITE_P(Software, FirstUseTest, ::testing::Values(kSoftware), OwnWindowRendererName);
INSTANTIATE_TEST_SUITE_P(Direct3D11, FirstUseTest, ::testing::Values(kDirect3D11), OwnWindowRendererName);
INSTANTIATE_TEST_SUITE_P(Direct3D9, FirstUseTest, ::testing::Values(kDirect3D9), OwnWindowRendererName);

}  // namespace
