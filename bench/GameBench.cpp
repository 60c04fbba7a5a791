// One frame of the game's title and stage-select screens, idle: input, update, draw and the
// present into the window (the label names the video driver: only an X server makes the present
// real, see GraphicsPresentBench.cpp), against memcpy of one 640 x 480 32-bit frame. The game runs
// in a folder of its own (its save file goes there) that reads the committed game data; each
// screen is first compared with its test golden.
#include "BenchEngine.h"
#include "Assets.h"
#include "BenchReport.h"
#include "Game.h"
#include "Kovra.h"
#include "MenuScenes.h"

#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The game's folder: "Data" is the committed data, "save.dat" holds the results the
// stage-select golden shows. Removed at exit.
struct GameFolder {
    std::filesystem::path path;
    bool ready = false;
    GameFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovra-bench-game-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        path = pattern;
        std::error_code error;
        std::filesystem::create_directory_symlink(std::filesystem::path(KOVRA_SOURCE_DIR) / "game" / "Data",
                                                  path / "Data", error);
        const uint8_t save[40] = {4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 57, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE7, 3, 0, 0, 0, 0, 0, 0};
        std::ofstream(path / "save.dat", std::ios::binary).write(reinterpret_cast<const char*>(save), sizeof save);
        ready = !error;
    }
    ~GameFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The share of pixels of the back screen that differ from the golden by more than 8 in a channel.
double DifferingShare(const char* golden) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::string file = std::string(KOVRA_SOURCE_DIR) + "/tests/Fixtures/game/" + golden;
    if (!png_image_begin_read_from_file(&image, file.c_str()) || image.width != 640 || image.height != 480) return 1.0;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(640 * 480 * 3);
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return 1.0;
    int off = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            uint32_t pixel = static_cast<uint32_t>(Kovra::ReadDrawTargetPixel(x, y));
            const uint8_t* want = &rgb[(y * 640 + x) * 3];
            for (int c = 0; c < 3; ++c)
                if (std::abs(static_cast<int>(pixel >> (16 - 8 * c) & 0xFF) - want[c]) > 8) {
                    ++off;
                    break;
                }
        }
    return off / (640.0 * 480.0);
}

// Runs the game from `first` until its fade-in has ended, then times idle frames; the screen is
// checked against the golden first.
void RunFrames(benchmark::State& state, const std::function<game::Scene*()>& first, const char* golden) {
    static GameFolder folder;
    if (!bench::Engine_Started() || !folder.ready) {
        state.SkipWithError("the engine or the game's folder is not ready");
        return;
    }
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    int red, green, blue;
    Kovra::QueryTransparentColor(&red, &green, &blue);
    game::startGame(first);
    game::FrameInput idle;
    for (int i = 0; i < 20; ++i) {
        game::stepFrame(&idle);
        Kovra::PresentScreen();
    }
    if (DifferingShare(golden) > 0.005) state.SkipWithError("the screen differs from its golden");
    state.SetLabel(bench::Engine_VideoLabel());
    for (auto _ : state) {
        game::stepFrame(&idle);
        Kovra::PresentScreen();
    }
    game::endGame();
    // The title music would sound on in the mixer benchmarks.
    game::stopSound(game::currentBgm);
    game::currentBgm = -1;
    Kovra::Handle_DeleteAny(game::fontHandle);
    Kovra::ReleaseGraph(game::captureScreen);
    Kovra::ChangeTransparentColor(red, green, blue);
    Kovra::SetArchiveKeyText(nullptr);
    Kovra::SetArchiveFileExtension(nullptr);
    std::filesystem::current_path(previous);
}

void BM_GameTitleFrame(benchmark::State& state) {
    RunFrames(state, [] { return new game::Scene_Title(); }, "title.png");
}

void BM_GameStageSelectFrame(benchmark::State& state) {
    RunFrames(state, [] { return new game::Scene_StageSelect(); }, "stage_select.png");
}

}  // namespace

BENCHMARK(BM_GameTitleFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GameStageSelectFrame)->Unit(benchmark::kMicrosecond);

KOVRA_REPORT_ROW("Hollowmere title frame (update, draw, present)", "BM_GameTitleFrame", "BM_Memcpy/0", 20.0);
KOVRA_REPORT_ROW("Hollowmere stage-select frame (update, draw, present)", "BM_GameStageSelectFrame", "BM_Memcpy/0", 20.0);
