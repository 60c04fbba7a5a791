// The labyrinth scene's whole frames on the software renderer: update, draw and present into the
// window (the label names the video driver: only an X server makes the present real), for the
// idle view (every item and memo icon held, an enemy in the room), the turn animation and the map
// view, against one memcpy of a 640 x 480 32-bit frame in the same run. Each reports the engine
// allocations and the scene's engine calls per frame by name. Before timing, each checks its frame
// by a few pixels of the back screen. Presents do not wait for the vertical blank while they run.
// On Direct3D 11 (the second run of scripts/bench.sh) each frame also stands beside its own calls
// replayed in plain GL on the same driver.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "GlReplay.h"
#include "Assets.h"
#include "Game.h"
#include "LabyrinthScene.h"
#include "Main/Graphics/Graphics.h"
#include "Main/Memory/Memory.h"
#include "Main/Windows/Direct3D11/GraphicsD3D11.h"
#include "Platform/Direct3D11/Direct3D11.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace game;

namespace {

// The engine host, counting its calls by name.
class CountingHost final : public LabyrinthHost {
public:
    std::map<std::string, long> calls;
    LabyrinthHost& engine = engineLabyrinthHost();

    Kovra::HANDLE_ID image(const char* name) override { return ++calls["image"], engine.image(name); }
    void imageSize(Kovra::HANDLE_ID image, int& w, int& h) override { ++calls["imageSize"], engine.imageSize(image, w, h); }
    void playOnce(const char* name) override { ++calls["playOnce"], engine.playOnce(name); }
    void playLoop(const char* name) override { ++calls["playLoop"], engine.playLoop(name); }
    void stopSound(const char* name) override { ++calls["stopSound"], engine.stopSound(name); }
    void stopMusic() override { ++calls["stopMusic"], engine.stopMusic(); }
    int randomUpTo(int n) override { return ++calls["random"], engine.randomUpTo(n); }
    bool debugKeysDown() override { return ++calls["debugKeys"], engine.debugKeysDown(); }
    void setCaption(const char* text) override { ++calls["caption"], engine.setCaption(text); }
    void console(const char* text) override { ++calls["console"], engine.console(text); }
    Scene* gameOverScene(int kind) override { return engine.gameOverScene(kind); }
    uint32_t screenColor(int r, int g, int b) override { return ++calls["color"], engine.screenColor(r, g, b); }
    void drawSprite(const Sprite& sprite) override { ++calls["sprite"], engine.drawSprite(sprite); }
    void blit(int x, int y, Kovra::HANDLE_ID graph) override { ++calls["blit"], engine.blit(x, y, graph); }
    void blitRegion(int x, int y, int sx, int sy, int w, int h, Kovra::HANDLE_ID graph) override {
        ++calls["blitRegion"], engine.blitRegion(x, y, sx, sy, w, h, graph);
    }
    void blitRotated(int x, int y, double angle, Kovra::HANDLE_ID graph) override {
        ++calls["blitRotated"], engine.blitRotated(x, y, angle, graph);
    }
    void fillBox(int x1, int y1, int x2, int y2, uint32_t color) override {
        ++calls["fillBox"], engine.fillBox(x1, y1, x2, y2, color);
    }
    void blendMode(int mode, int parameter) override { ++calls["blendMode"], engine.blendMode(mode, parameter); }
    void drawNumber(int x, int y, uint32_t color, const char* format, int value) override {
        ++calls["text"], engine.drawNumber(x, y, color, format, value);
    }
    void drawDefaultText(int x, int y, const char* text, uint32_t color) override {
        ++calls["defaultText"], engine.drawDefaultText(x, y, text, color);
    }
    Kovra::HANDLE_ID captureScreen() override { return engine.captureScreen(); }
    void selectDrawTarget(Kovra::HANDLE_ID target) override { ++calls["drawTarget"], engine.selectDrawTarget(target); }
    Kovra::HANDLE_ID regionGraph(int x, int y, int w, int h, Kovra::HANDLE_ID source) override {
        return ++calls["regionGraph"], engine.regionGraph(x, y, w, h, source);
    }
    void releaseGraph(Kovra::HANDLE_ID graph) override { ++calls["releaseGraph"], engine.releaseGraph(graph); }
};

enum class View { Idle, Turn, MapView };

CountingHost* host = nullptr;
Scene_Field* field = nullptr;

// The game on stage 3's labyrinth, from the game's own data folder. The game benchmarks start and
// end games of their own, and with the repetitions interleaved they can run in between: the
// labyrinth is started again whenever it is no longer the scene that runs.
bool GameStarted() {
    if (!bench::Engine_Started()) return false;
    if (field && currentScene() == field) return true;
    field = nullptr;
    std::error_code error;
    std::filesystem::path previous = std::filesystem::current_path(error);
    std::filesystem::current_path(KOVRA_GAME_DIR, error);
    if (error) return false;
    if (!host) host = new CountingHost;
    startGame([] {
        field = new Scene_Field(*host);
        field->startStage(3);
        return field;
    });
    // The pictures the frames load on their first use.
    for (const char* name : {"turn_l.png", "turn_r.png", "i_player.png", "fp_3_1.png", "fp_3_2.png", "fp_3_3.png"})
        getImageHandle(name);
    std::filesystem::current_path(previous, error);
    return field != nullptr;
}

// Puts the labyrinth into the view: everything held, an enemy in the room, and for the map view
// the plan turned a quarter.
void Arrange(View view) {
    Scene_Field& f = *field;
    f.fadeState = 0;
    f.viewFadeState = 0;
    f.hasKeyA = f.hasKeyB = f.hasKeyC = f.hasDrink = f.hasFloorPlan = true;
    f.drinkCount = 3;
    for (bool& memo : f.memoFound) memo = true;
    f.player.fatigue = 128;
    if (!f.enemies.empty()) {
        f.enemies[0].floor = f.player.floor;
        f.enemies[0].x = f.player.x;
        f.enemies[0].y = f.player.y;
        f.enemies[0].met = true;
    }
    f.subState = view == View::MapView ? FIELD_MAP_VIEW : view == View::Turn ? FIELD_TURN_RIGHT : FIELD_INPUT;
    f.waitCounter = 0;
    f.mapFloor = f.player.floor;
    f.setMapImage(f.mapFloor, 90);
    f.refreshView();
}

void Frame(View view) {
    // The turn's counter runs 0 to 14 and starts again, so that every frame draws the turn.
    if (view == View::Turn && field->waitCounter >= 15) field->waitCounter = 0;
    FrameInput none;
    stepFrame(&none);
    Kovra::PresentScreen();
}

uint32_t Pixel(int x, int y) { return static_cast<uint32_t>(Kovra::ReadDrawTargetPixel(x, y)) & 0xFFFFFFu; }

// The view area on a grid of 8 pixels.
std::vector<uint32_t> ViewArea() {
    std::vector<uint32_t> pixels;
    for (int y = 120; y < 360; y += 8)
        for (int x = 160; x < 480; x += 8) pixels.push_back(Pixel(x, y));
    return pixels;
}

void BM_LabyrinthFrame(benchmark::State& state, View view) {
    if (!GameStarted()) return state.SkipWithError("the game could not start (game data, engine)");
    // The frame's own cost: presents do not wait for the vertical blank here.
    const int vsyncOff = Kovra::g_Graphics.noVSyncWait;
    Kovra::g_Graphics.noVSyncWait = 1;
    Arrange(View::Idle);
    Frame(View::Idle);
    // The fatigue bar: cyan over half its width.
    if (Pixel(161, 369) != 0x00FFFFu || Pixel(319, 383) != 0x00FFFFu || Pixel(321, 369) == 0x00FFFFu) {
        Kovra::g_Graphics.noVSyncWait = vsyncOff;
        return state.SkipWithError("the fatigue bar is not where the frame should draw it");
    }
    // The turn strip's middle cell, or the board, covers most of the view.
    std::vector<uint32_t> idle = ViewArea();
    Arrange(view);
    field->waitCounter = 6;
    Frame(view);
    std::vector<uint32_t> shown = ViewArea();
    size_t changed = 0;
    for (size_t i = 0; i < idle.size(); ++i) changed += idle[i] != shown[i];
    if (view != View::Idle && changed < idle.size() / 4) {
        Kovra::g_Graphics.noVSyncWait = vsyncOff;
        return state.SkipWithError("the turn or the board did not cover the view");
    }
    host->calls.clear();
    int blocksBefore = Kovra::Memory_Stats_GetCount();
    int64_t allocations = Kovra::Memory_Stats_GetAllocationCount();
    state.SetLabel(bench::Engine_VideoLabel());
    for (auto _ : state) Frame(view);
    double frames = static_cast<double>(state.iterations());
    state.counters["allocs/frame"] = static_cast<double>(Kovra::Memory_Stats_GetAllocationCount() - allocations) / frames;
    state.counters["blocks+"] = Kovra::Memory_Stats_GetCount() - blocksBefore;
    for (const auto& [name, count] : host->calls) state.counters[name + "/frame"] = static_cast<double>(count) / frames;
    Kovra::g_Graphics.noVSyncWait = vsyncOff;
}
BENCHMARK_CAPTURE(BM_LabyrinthFrame, Idle, View::Idle)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LabyrinthFrame, Turn, View::Turn)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LabyrinthFrame, MapView, View::MapView)->Unit(benchmark::kMicrosecond);

// On Direct3D 11, the peer of a frame: its calls recorded from the engine's device (the frame run
// as above) and replayed in plain GL on the engine's window. The replayed picture must match the
// engine's in the view area.
void BM_LabyrinthFrame_GlReplay(benchmark::State& state, View view) {
    if (!GameStarted()) return state.SkipWithError("the game could not start (game data, engine)");
    if (!bench::Engine_OnDirect3D11()) return state.SkipWithError("the engine does not run on Direct3D 11");
    bench::KeepCurrentContext keep;
    const int vsyncOff = Kovra::g_Graphics.noVSyncWait;
    Kovra::g_Graphics.noVSyncWait = 1;
    Arrange(view);
    field->waitCounter = 6;
    Frame(view);
    // Both recorded frames draw the same turn step.
    bench::GlReplay replay;
    const bool recorded = replay.Record(Kovra::g_D3D11.device->gpu, [view] {
        if (view == View::Turn) field->waitCounter = 6;
        Frame(view);
    });
    Kovra::g_Graphics.noVSyncWait = vsyncOff;
    if (!recorded) return state.SkipWithError(replay.Error().c_str());
    std::vector<uint32_t> engine;
    for (int y = 120; y < 360; y += 8)
        for (int x = 160; x < 480; x += 8) engine.push_back(Pixel(x, y));
    if (!replay.Prepare()) return state.SkipWithError(replay.Error().c_str());
    replay.Replay();
    size_t i = 0;
    for (int y = 120; y < 360; y += 8)
        for (int x = 160; x < 480; x += 8)
            if (replay.ShownPixel(x, y) != engine[i++]) return state.SkipWithError("the replayed frame differs from the engine's");
    state.SetLabel(bench::Engine_VideoLabel() + ", " + std::to_string(replay.Draws()) + " draws");
    for (auto _ : state) replay.Replay();
    replay.Leave();
}

// The peer: one 640 x 480 32-bit frame copied.
void BM_FrameCopy640x480(benchmark::State& state) {
    std::vector<uint32_t> from(640 * 480), to(640 * 480);
    for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<uint32_t>(i * 2654435761u);
    std::memcpy(to.data(), from.data(), from.size() * 4);
    if (to != from) return state.SkipWithError("the copy differs");
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(from.size() * 4));
}
BENCHMARK(BM_FrameCopy640x480)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {
// The goal against one copy is the software renderer's; the Direct3D 11 run shows that ratio
// without it and measures its frames against their own calls in plain GL.
const bool kRows = [] {
    const bool gpu = bench::Engine_OnDirect3D11Asked();
    const double copyGoal = gpu ? 0 : 20.0;
    bench::Report_AddRow("labyrinth frame: idle view (update, draw, present)", "BM_LabyrinthFrame/Idle", "BM_FrameCopy640x480",
                         copyGoal);
    bench::Report_AddRow("labyrinth frame: turn animation", "BM_LabyrinthFrame/Turn", "BM_FrameCopy640x480", copyGoal);
    bench::Report_AddRow("labyrinth frame: map view", "BM_LabyrinthFrame/MapView", "BM_FrameCopy640x480", copyGoal);
    if (!gpu) return true;
    const struct {
        const char* name;
        View view;
        const char* operation;
    } views[] = {{"Idle", View::Idle, "labyrinth frame on Direct3D 11: idle view against its calls in plain GL"},
                 {"Turn", View::Turn, "labyrinth frame on Direct3D 11: turn animation against its calls in plain GL"},
                 {"MapView", View::MapView, "labyrinth frame on Direct3D 11: map view against its calls in plain GL"}};
    for (const auto& v : views) {
        const std::string peer = std::string("BM_LabyrinthFrame_GlReplay/") + v.name;
        benchmark::RegisterBenchmark(peer.c_str(), BM_LabyrinthFrame_GlReplay, v.view)->Unit(benchmark::kMicrosecond);
        bench::Report_AddRow(v.operation, (std::string("BM_LabyrinthFrame/") + v.name).c_str(), peer.c_str(), 1.3);
    }
    return true;
}();
}  // namespace
