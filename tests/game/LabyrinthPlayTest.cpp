// The game played headless on the real engine: the fixture stage from the title to the clear and
// back to the stage select, with save.dat's bytes, the sounds, no box, no console line, and three
// screens against their goldens, on the software renderer and again on Direct3D 11 and on
// Direct3D 9 (both over GL); and
// the bot through every stage of the game's own data in one run.
#include "Assets.h"
#include "LabyrinthBot.h"
#include "LabyrinthScene.h"
#include "LabyrinthTestSupport.h"
#include "MenuScenes.h"
#include "SaveData.h"
#include "Support/GameRun.h"

#include "Main/Log/LogConsole.h"
#include "Platform/User/User.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

using namespace game;

namespace kovra_test {
namespace {

template <class T>
T* SceneAs() {
    return dynamic_cast<T*>(currentScene());
}

// The sound log as the player hears it: a stop counts only for a sound that plays.
std::vector<std::string> Heard(const std::vector<std::string>& log) {
    std::vector<std::string> heard;
    std::set<std::string> playing;
    for (const std::string& event : log) {
        if (event.rfind("play ", 0) == 0) {
            playing.insert(event.substr(5, event.rfind(' ') - 5));
            heard.push_back(event);
        } else if (playing.erase(event.substr(5))) {
            heard.push_back(event);
        }
    }
    return heard;
}

// How far two screens differ: the share of pixels whose channels differ by more than 48.
double Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return 1.0;
    size_t off = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF)) > 48) {
                ++off;
                break;
            }
    return static_cast<double>(off) / static_cast<double>(a.size());
}

class LabyrinthPlayTest : public GameRunTest {
protected:
    // Each run starts without results: none in memory from an earlier run, no save.dat.
    void SetUp() override {
        GameRunTest::SetUp();
        for (SaveRecord& record : saveRecords) record = SaveRecord{};
        saveLoaded = false;
    }
    // The game's pictures and sounds as plain folders, and the maps given (none: the game's own).
    void UseData(const std::vector<std::string>* fixtureStage) {
        std::filesystem::remove(dir() / "Data.dat");
        std::filesystem::path source = std::filesystem::path(KOVRA_SOURCE_DIR) / "game" / "Data";
        std::filesystem::create_directories("Data");
        std::filesystem::create_directory_symlink(source / "cg", "Data/cg");
        std::filesystem::create_directory_symlink(source / "sound", "Data/sound");
        if (!fixtureStage) {
            std::filesystem::create_directory_symlink(source / "map", "Data/map");
            return;
        }
        std::filesystem::create_directories("Data/map");
        labyrinth_test::WriteFloor(1, 1, *fixtureStage);
    }

    // A click (down for one frame) when asked; the game reads a press in its first frame.
    static FrameInput Press(int button, int x, int y) { return FrameInput{button, x, y, {}}; }

    // Compares the back screen with a golden picture (written next to the build when missing or
    // when KOVRA_UPDATE_GOLDENS is set, so that a new one can be looked at and committed). The
    // software goldens stand for Direct3D 11 and 9 too: there, besides, at most 0.5 % of the pixels may
    // differ by more than 2 per channel (the text's edges: the texture glyph cache has 64 levels
    // of coverage, the software one 16).
    void ExpectScreen(const char* name) {
        std::vector<uint32_t> screen = ReadBackScreen();
        std::string golden = std::string(KOVRA_SOURCE_DIR) + "/tests/Fixtures/game/" + name + ".png";
        std::string actual = std::string(KOVRA_BINARY_DIR) + "/" + (direct3D9 ? "d3d9-" : direct3D11 ? "d3d11-" : "") + name + ".png";
        WriteScreenPng(actual, screen);
        if (std::getenv("KOVRA_UPDATE_GOLDENS") && !direct3D11 && !direct3D9) WriteScreenPng(golden, screen);
        const std::vector<uint32_t> expected = ReadScreenPng(golden);
        EXPECT_LT(Difference(screen, expected), 0.01) << name << ": see " << actual;
        if (!direct3D11 && !direct3D9) return;
        const ScreenDifference d = CompareScreens(screen, expected, (direct3D9 ? "Direct3D 9 " : "Direct3D 11 ") + std::string(name));
        EXPECT_LE(d.beyond2, static_cast<int>(screen.size() / 200)) << name << ": see " << actual;
    }
};

// The replay on each renderer: 0 software, 1 Direct3D 11, 2 Direct3D 9.
class LabyrinthReplayTest : public LabyrinthPlayTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        LabyrinthPlayTest::SetUp();
        direct3D11 = GetParam() == 1;
        direct3D9 = GetParam() == 2;
    }
};

TEST_P(LabyrinthReplayTest, TheFixtureStageIsPlayedFromTheTitleToTheClear) {
    UseData(&labyrinth_test::kFixtureStage);
    Kovra::test::LogConsole_ForceCanDraw(1);
    size_t step = 0;
    std::function<FrameInput()> Decide;
    int gameOvers = 0, titles = 0, fieldFrame = 0;
    bool titleShot = false, fieldShot = false, selectShot = false;
    std::vector<std::string> scenes;
    bool pressed = false;  // a press needs the button up in the frame before it
    options.input = [&](int) -> FrameInput {
        FrameInput input = Decide();
        pressed = input.buttons != 0 && !pressed;
        return pressed ? input : FrameInput();
    };
    Decide = [&]() -> FrameInput {
        if (auto* title = SceneAs<Scene_Title>()) {
            if (title->subState == 2) return Press(1, 320, 240);
        } else if (auto* select = SceneAs<Scene_StageSelect>()) {
            if (select->subState == 1 && titles == 1) return Press(1, 160, 240);
        } else if (auto* field = SceneAs<Scene_Field>()) {
            if (field->subState == FIELD_INPUT && step < labyrinth_test::kFixtureScript.size() && !pressed) {
                const labyrinth_test::BotPress& press = labyrinth_test::kFixtureScript[step++];
                return Press(press.button, press.x, press.y);
            }
        } else if (auto* over = SceneAs<Scene_Gameover>()) {
            if (over->subState == 1) return Press(1, 320, 240);
        }
        return FrameInput();
    };
    ASSERT_EQ(Run(6000, [&](int frame) {
                  std::string kind = SceneAs<Scene_Title>()        ? "title"
                                     : SceneAs<Scene_StageSelect>() ? "select"
                                     : SceneAs<Scene_Field>()       ? "field"
                                     : SceneAs<Scene_Gameover>()    ? "gameover"
                                                                    : "?";
                  if (scenes.empty() || scenes.back() != kind) {
                      scenes.push_back(kind);
                      if (kind == "title") ++titles;
                      if (kind == "gameover") ++gameOvers;
                      if (kind == "field") fieldFrame = frame;
                  }
                  if (kind == "title" && !titleShot && SceneAs<Scene_Title>()->subState == 2) {
                      titleShot = true;
                      ExpectScreen("title");  // the same screen as the title test's golden
                  }
                  if (kind == "field" && !fieldShot && SceneAs<Scene_Field>()->subState == FIELD_INPUT) {
                      fieldShot = true;
                      ExpectScreen("play-labyrinth");
                  }
                  if (kind == "select" && titles == 2 && !selectShot && SceneAs<Scene_StageSelect>()->subState == 1) {
                      selectShot = true;
                      ExpectScreen("play-select-after-clear");
                  }
              }),
              0);
    EXPECT_EQ(scenes, (std::vector<std::string>{"title", "select", "field", "gameover", "title", "select"}));
    EXPECT_EQ(step, labyrinth_test::kFixtureScript.size());
    EXPECT_TRUE(titleShot && fieldShot && selectShot);
    EXPECT_GT(fieldFrame, 0);
    std::string expected(40, '\0');
    expected[0] = 4;
    expected[4] = 1;
    EXPECT_EQ(ReadFileBytes("save.dat"), expected);
    EXPECT_EQ(Heard(sounds), (std::vector<std::string>{
                                 "play bgm_start.mp3 3", "play se_door_o.mp3 1", "stop bgm_start.mp3",
                                 "play se_sign.mp3 3", "play se_detect.mp3 1", "play se_door_o.mp3 1",
                                 "stop se_sign.mp3", "play ji_success.mp3 1", "play se_door_o.mp3 1",
                                 "play se_door_o.mp3 1", "play se_door_o.mp3 1", "play se_door_o.mp3 1",
                                 "play ji_success.mp3 1", "play se_key.mp3 1", "play se_door_o.mp3 1",
                                 "play bgm_clear.mp3 1", "stop bgm_clear.mp3", "play bgm_start.mp3 3"}));
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Kovra::g_LogConsole.hasText, 0);
    Kovra::Log_Console_Terminate();
    Kovra::test::LogConsole_ForceCanDraw(0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, LabyrinthReplayTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 2 ? "Direct3D9" : info.param ? "Direct3D11" : "Software";
                         });

// The labyrinth's first frames at fatigue 255, read back: the bar fills its 320 pixels from x 160
// (cyan, rows 368 to 383) and stops there, and no pure-red pixel, the transparent colour of the
// game's pictures (the small logo drawn in every labyrinth frame holds some), reaches the screen.
TEST_P(LabyrinthReplayTest, TheFullFatigueBarIs320PixelsWideAndNoTransparentPixelIsDrawn) {
    UseData(&labyrinth_test::kFixtureStage);
    bool pressed = false;
    options.input = [&](int) -> FrameInput {
        FrameInput input;
        if (auto* title = SceneAs<Scene_Title>(); title && title->subState == 2) input = Press(1, 320, 240);
        if (auto* select = SceneAs<Scene_StageSelect>(); select && select->subState == 1) input = Press(1, 160, 240);
        pressed = input.buttons != 0 && !pressed;
        return pressed ? input : FrameInput();
    };
    int fullFrame = 0;
    std::vector<uint32_t> screen;
    ASSERT_EQ(Run(2000, [&](int frame) {
                  auto* field = SceneAs<Scene_Field>();
                  if (!field || field->subState != FIELD_INPUT) return;
                  if (!fullFrame) {
                      field->player.fatigue = 255;
                      fullFrame = frame;
                  } else if (screen.empty() && frame > fullFrame) {
                      screen = ReadBackScreen();
                      win::PostQuitMessage(0);
                  }
              }),
              0);
    ASSERT_EQ(screen.size(), 640u * 480u);
    for (int y : {368, 375, 383}) {
        for (int x : {160, 161, 320, 478, 479}) EXPECT_EQ(screen[size_t(y * 640 + x)], 0x00FFFFu) << x << "," << y;
        EXPECT_NE(screen[size_t(y * 640 + 480)], 0x00FFFFu) << "480," << y;
    }
    int width = 0;
    for (int x = 0; x < 640; ++x) width += screen[size_t(375 * 640 + x)] == 0x00FFFFu;
    EXPECT_EQ(width, 320);
    EXPECT_NE(screen[size_t(384 * 640 + 320)], 0x00FFFFu);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), 0xFF0000u), 0);
}

// The bot through the five stages of the game's data in one run, each chosen on the stage select
// after the last one's clear; save.dat then holds a record of each, with the victim found.
TEST_F(LabyrinthPlayTest, TheBotClearsEveryStageOfTheGameInOneRun) {
    UseData(nullptr);
    int stage = 1;
    bool pressed = false, done = false;
    labyrinth_test::LabyrinthBot bot;
    std::vector<int> steps;
    std::function<FrameInput()> decide = [&]() -> FrameInput {
        if (auto* title = SceneAs<Scene_Title>()) {
            if (title->subState == 2 && stage <= 5) return Press(1, 320, 240);
        } else if (auto* select = SceneAs<Scene_StageSelect>()) {
            if (select->subState == 1) return Press(1, 160 + 80 * (stage - 1), 240);
        } else if (auto* field = SceneAs<Scene_Field>()) {
            if (pressed) return FrameInput();
            if (std::optional<labyrinth_test::BotPress> press = bot.next(*field)) return Press(press->button, press->x, press->y);
        } else if (auto* over = SceneAs<Scene_Gameover>()) {
            if (over->subState == 1) return Press(1, 320, 240);
        }
        return FrameInput();
    };
    options.input = [&](int) -> FrameInput {
        FrameInput input = decide();
        pressed = input.buttons != 0 && !pressed;
        return pressed ? input : FrameInput();
    };
    // The labyrinth's state as its last frame left it (the scene is gone once the next runs).
    bool inField = false, friendFound = false, victimFound = false;
    int lastSteps = 0, lastFatigue = 0;
    ASSERT_EQ(Run(80000, [&](int) {
                  if (auto* field = SceneAs<Scene_Field>()) {
                      if (!inField) {
                          EXPECT_EQ(field->stageMap.stageId, stage);
                      }
                      inField = true;
                      friendFound = field->friendActor.found;
                      victimFound = field->victimActor.found;
                      lastSteps = field->player.steps;
                      lastFatigue = field->player.fatigue;
                  } else if (auto* over = SceneAs<Scene_Gameover>(); over && inField) {
                      inField = false;
                      EXPECT_EQ(over->kind, 0) << "stage " << stage;
                      EXPECT_TRUE(friendFound && victimFound) << "stage " << stage;
                      EXPECT_LT(lastFatigue, 255);
                      steps.push_back(lastSteps);
                      ++stage;
                  }
                  if (stage > 5 && SceneAs<Scene_Title>() && !done) {
                      done = true;
                      win::PostQuitMessage(0);
                  }
              }),
              0);
    ASSERT_TRUE(done);
    std::string bytes = ReadFileBytes("save.dat");
    ASSERT_EQ(bytes.size(), 40u);
    for (int k = 0; k < 5; ++k) {
        int stored = static_cast<uint8_t>(bytes[size_t(8 * k)]) | static_cast<uint8_t>(bytes[size_t(8 * k + 1)]) << 8;
        EXPECT_EQ(stored, steps[size_t(k)]) << k;
        EXPECT_LT(stored, 999);
        EXPECT_EQ(bytes[size_t(8 * k + 4)], 1) << k;
    }
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace kovra_test
