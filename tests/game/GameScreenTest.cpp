// Pictures of the menu screens on the real engine, compared with the committed goldens within a
// small tolerance (the text's edges may differ with the font packages), on the software renderer
// and again on Direct3D 11 and on Direct3D 9 against the same goldens. KOVRA_UPDATE_GOLDENS=1 writes the goldens
// anew instead (from the software run).
#include "MenuScenes.h"
#include "Support/GameRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace game;

namespace kovra_test {
namespace {

class GameScreenTest : public GameRunTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        GameRunTest::SetUp();
        direct3D11 = GetParam() == 1;
        direct3D9 = GetParam() == 2;
        hardware = GetParam() != 0;
        renderer = direct3D9 ? "Direct3D 9 " : direct3D11 ? "Direct3D 11 " : "software ";
        prefix = direct3D9 ? "d3d9-" : direct3D11 ? "d3d11-" : "";
    }
    int hardware = 0;
    std::string renderer, prefix;
    // Compares the back screen with the golden: at most 0.5 % of the pixels may differ by more
    // than 8 per channel. On Direct3D 11 and 9 at most 0.5 % may differ by more than 2 either (the
    // texture glyph cache has 64 levels of coverage where the software one has 16, so the text's
    // edges differ; everything else is point-sampled or blended alike).
    void ExpectGolden(const std::vector<uint32_t>& shot, const std::string& name) {
        std::string path = std::string(KOVRA_TEST_FIXTURES) + "/game/" + name;
        if (std::getenv("KOVRA_UPDATE_GOLDENS")) {
            if (!hardware) { ASSERT_TRUE(WriteScreenPng(path, shot)); }
            return;
        }
        std::vector<uint32_t> golden = ReadScreenPng(path);
        ASSERT_EQ(golden.size(), shot.size()) << path;
        const ScreenDifference d = CompareScreens(shot, golden, renderer + name);
        const int most = static_cast<int>(shot.size() / 200);
        EXPECT_LE(d.beyond8, most) << name << ": " << d.beyond8 << " pixels differ";
        if (hardware) { EXPECT_LE(d.beyond2, most) << name << ": " << d.beyond2 << " pixels differ by more than 2"; }
        if (HasFailure()) WriteScreenPng(::testing::TempDir() + "/" + prefix + name, shot);
    }
};

TEST_P(GameScreenTest, TheTitleAfterItsFadeIn) {
    std::vector<uint32_t> shot;
    ASSERT_EQ(Run(20, [&](int frame) {
                  if (frame == 20) shot = ReadBackScreen();
              }),
              0);
    ExpectGolden(shot, "title.png");
}

TEST_P(GameScreenTest, TheStageSelectShowsTheSavedResults) {
    // Stage 1 cleared in 4 steps with the victim found, stage 3 in 57 without, stage 5 in 999.
    const uint8_t save[40] = {4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 57, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 3, 0, 0, 0, 0, 0, 0};
    std::ofstream("save.dat", std::ios::binary).write(reinterpret_cast<const char*>(save), sizeof save);
    ClickAt(20, 320, 240);
    std::vector<uint32_t> shot;
    ASSERT_EQ(Run(60, [&](int frame) {
                  if (frame == 60) {
                      ASSERT_NE(dynamic_cast<Scene_StageSelect*>(currentScene()), nullptr);
                      shot = ReadBackScreen();
                  }
              }),
              0);
    ExpectGolden(shot, "stage_select.png");
}

INSTANTIATE_TEST_SUITE_P(Renderers, GameScreenTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 2 ? "Direct3D9" : info.param ? "Direct3D11" : "Software";
                         });

}  // namespace
}  // namespace kovra_test
