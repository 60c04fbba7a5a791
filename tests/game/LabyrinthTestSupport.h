// Tests of the labyrinth scene: a host that records what the scene asks for (sounds, caption,
// console lines, the next scene, every drawing call) with the pictures' real sizes read from the
// game's data, and a fixture that writes stage floors into the test's folder, starts the scene on
// them and drives its frames with scripted mouse presses.
#pragma once

#include "GameMessage.h"
#include "LabyrinthScene.h"
#include "SaveData.h"

#include "Main/File/FileHandle.h"
#include "Main/Log/LogConsole.h"
#include "Main/Base/Random.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace labyrinth_test {

using namespace game;

// The size in a PNG file's header (0 x 0 when it cannot be read).
inline void PngSize(const std::string& path, int& width, int& height) {
    width = height = 0;
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return;
    auto be32 = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    width = be32(16);
    height = be32(20);
}

// A scene the host hands out in place of the game-over scene.
struct GameOverMarker : Scene {
    int kind = 0;
};

class RecordingHost : public LabyrinthHost {
public:
    // Sound changes as the player hears them: "once x", "loop x" when x starts looping, "stop x"
    // when a looping x stops, "stop music".
    std::vector<std::string> sounds;
    std::vector<std::string> calls;     // drawing calls of the frames drawn
    std::vector<std::string> consoleLines;
    std::vector<std::string> captions;
    bool debugKeys = false;
    int randomCalls = 0;

    std::string nameOf(Kovra::HANDLE_ID handle) const {
        for (const auto& [name, h] : images_)
            if (h == handle) return name;
        for (const auto& [h, name] : regions_)
            if (h == handle) return name;
        return handle == kCapture ? "capture" : handle == -2 ? "back screen" : "graph " + std::to_string(handle);
    }

    Kovra::HANDLE_ID image(const char* name) override {
        auto found = images_.find(name);
        if (found != images_.end()) return found->second;
        int w = 0, h = 0;
        PngSize(std::string(KOVRA_SOURCE_DIR) + "/game/Data/cg/" + name, w, h);
        Kovra::HANDLE_ID handle = w > 0 ? 100 + static_cast<int>(images_.size()) : -1;
        images_[name] = handle;
        sizes_[handle] = {w, h};
        return handle;
    }
    void imageSize(Kovra::HANDLE_ID image, int& width, int& height) override {
        auto found = sizes_.find(image);
        width = found == sizes_.end() ? 0 : found->second.first;
        height = found == sizes_.end() ? 0 : found->second.second;
    }
    void playOnce(const char* name) override { sounds.push_back(std::string("once ") + name); }
    void playLoop(const char* name) override {
        if (looping_.insert(name).second) sounds.push_back(std::string("loop ") + name);
    }
    void stopSound(const char* name) override {
        if (looping_.erase(name)) sounds.push_back(std::string("stop ") + name);
    }
    void stopMusic() override { sounds.push_back("stop music"); }
    int randomUpTo(int n) override {
        ++randomCalls;
        return Kovra::GetRandomUpTo(n);
    }
    bool debugKeysDown() override { return debugKeys; }
    void setCaption(const char* text) override { captions.emplace_back(text); }
    void console(const char* text) override { consoleLines.emplace_back(text); }
    Scene* gameOverScene(int kind) override {
        auto* scene = new GameOverMarker;
        scene->kind = kind;
        return scene;
    }

    uint32_t screenColor(int red, int green, int blue) override {
        return static_cast<uint32_t>(red << 16 | green << 8 | blue);
    }
    void drawSprite(const Sprite& sprite) override {
        calls.push_back("sprite " + nameOf(sprite.image) + " " + At(sprite.x, sprite.y) +
                        (sprite.angle ? " angle " + std::to_string(sprite.angle) : ""));
    }
    void blit(int x, int y, Kovra::HANDLE_ID graph) override { calls.push_back("blit " + nameOf(graph) + " " + At(x, y)); }
    void blitRegion(int x, int y, int sourceX, int sourceY, int width, int height, Kovra::HANDLE_ID graph) override {
        calls.push_back("region " + nameOf(graph) + " " + At(x, y) + " from " + At(sourceX, sourceY) + " " +
                        std::to_string(width) + "x" + std::to_string(height));
    }
    void blitRotated(int x, int y, double angle, Kovra::HANDLE_ID graph) override {
        char text[32];
        std::snprintf(text, sizeof text, "%.7f", angle);
        calls.push_back("rotated " + nameOf(graph) + " " + At(x, y) + " " + text);
    }
    void fillBox(int x1, int y1, int x2, int y2, uint32_t color) override {
        char text[16];
        std::snprintf(text, sizeof text, "%06x", color);
        calls.push_back("box " + At(x1, y1) + "-" + At(x2, y2) + " " + text);
    }
    void blendMode(int mode, int parameter) override {
        calls.push_back("blend " + std::to_string(mode) + " " + std::to_string(parameter));
    }
    void drawNumber(int x, int y, uint32_t color, const char* format, int value) override {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        char colour[16];
        std::snprintf(colour, sizeof colour, "%06x", color);
        calls.push_back("text " + At(x, y) + " " + text + " " + colour);
    }
    void drawDefaultText(int x, int y, const char* text, uint32_t color) override {
        char colour[16];
        std::snprintf(colour, sizeof colour, "%06x", color);
        calls.push_back("default text " + At(x, y) + " " + text + " " + colour);
    }
    Kovra::HANDLE_ID captureScreen() override { return kCapture; }
    void selectDrawTarget(Kovra::HANDLE_ID target) override { calls.push_back("target " + nameOf(target)); }
    Kovra::HANDLE_ID regionGraph(int x, int y, int width, int height, Kovra::HANDLE_ID source) override {
        Kovra::HANDLE_ID handle = 900 + nextRegion_++;
        std::string name = "region of " + nameOf(source) + " " + At(x, y) + " " + std::to_string(width) + "x" +
                           std::to_string(height);
        regions_[handle] = name;
        calls.push_back("make " + name);
        return handle;
    }
    void releaseGraph(Kovra::HANDLE_ID graph) override { calls.push_back("release " + nameOf(graph)); }

private:
    static constexpr Kovra::HANDLE_ID kCapture = 50;
    static std::string At(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
    std::map<std::string, Kovra::HANDLE_ID> images_;
    std::map<Kovra::HANDLE_ID, std::pair<int, int>> sizes_;
    std::map<Kovra::HANDLE_ID, std::string> regions_;
    std::set<std::string> looping_;
    int nextRegion_ = 0;
};

// A floor of cols x rows rooms on the map grid: room (i, j) is the cell (3i + 1, 3j + 1), the two
// cells between neighbouring rooms are the two sides of their wall, everything else is wall (5).
class FloorGrid {
public:
    FloorGrid(int cols, int rows) : width_(3 * cols), height_(3 * rows), cells_(size_t(width_ * height_), TILE_WALL) {
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < cols; ++i) Room(i, j, TILE_FLOOR);
    }
    int& At(int x, int y) { return cells_[size_t(y * width_ + x)]; }
    FloorGrid& Room(int i, int j, int code) {
        At(3 * i + 1, 3 * j + 1) = code;
        return *this;
    }
    // The cell n steps from room (i, j) in the direction.
    int& Step(int i, int j, int dir, int n) {
        int x = 3 * i + 1, y = 3 * j + 1;
        movePos(x, y, dir, n);
        return At(x, y);
    }
    // Both sides of the wall of room (i, j) in the direction.
    FloorGrid& Door(int i, int j, int dir, int code) {
        Step(i, j, dir, 1) = code;
        Step(i, j, dir, 2) = code;
        return *this;
    }
    // The near side only (a shelf).
    FloorGrid& Side(int i, int j, int dir, int code) {
        Step(i, j, dir, 1) = code;
        return *this;
    }
    // Stairs up from room (i, j) in the direction dir: its wall and the well, the room slot beyond,
    // hold stairs up here; on the floor above the well holds stairs down with its one flight
    // leading out in direction d.
    static void StairsUp(FloorGrid& lower, FloorGrid& upper, int i, int j, int dir, int d) {
        lower.Door(i, j, dir, TILE_STAIRS_UP);
        lower.Step(i, j, dir, 3) = TILE_STAIRS_UP;
        int x = 3 * i + 1, y = 3 * j + 1;
        movePos(x, y, dir, 3);
        upper.At(x, y) = TILE_STAIRS_DOWN;
        movePos(x, y, d, 1);
        upper.At(x, y) = TILE_STAIRS_DOWN;
        movePos(x, y, d, 1);
        upper.At(x, y) = TILE_STAIRS_DOWN;
    }
    // The friend's and the victim's start tiles on two pillars of the top wall, where they neither
    // move, nor meet anyone, nor are near any room.
    FloorGrid& Bystanders() {
        At(0, 0) = TILE_START_FRIEND;
        At(2, 0) = TILE_START_VICTIM;
        return *this;
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int y = 0; y < height_; ++y) {
            std::string row;
            for (int x = 0; x < width_; ++x) row += (x ? "," : "") + std::to_string(cells_[size_t(y * width_ + x)]);
            rows.push_back(row);
        }
        return rows;
    }

private:
    int width_, height_;
    std::vector<int> cells_;
};

// Writes floor f (from 1) of the stage into the current folder, one row per line, each ended by
// CR LF.
inline void WriteFloor(int stage, int floor, const std::vector<std::string>& rows) {
    std::ofstream out("Data/map/stage" + std::to_string(stage) + "_" + std::to_string(floor) + ".csv", std::ios::binary);
    for (const std::string& row : rows) out << row << "\r\n";
}

// Screen points that hit each target of the labyrinth view.
struct Point {
    int x, y;
};
constexpr Point kKeyA{496, 136}, kKeyB{496, 168}, kKeyC{496, 200}, kDrink{496, 232}, kPlan{496, 264},
    kHelp{496, 360}, kTurnLeft{176, 200}, kTurnRight{464, 200}, kStairs{270, 300}, kDoor{320, 230},
    kShelf{320, 292}, kWalk{230, 150}, kWait{320, 345}, kNothing{20, 20};
constexpr Point kMapUp{256, 344}, kMapDown{288, 344}, kMapLeft{320, 344}, kMapRight{352, 344}, kMapClose{384, 344};

class LabyrinthTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        boxes().clear();
        setMessageBoxHook([](const char* text) { boxes().emplace_back(text); });
        std::filesystem::create_directories("Data/map");
        debugMode = false;
        mouseLeftCount = mouseRightCount = mouseX = mouseY = 0;
        Kovra::Random_Mt_Seed(4357);
        for (SaveRecord& record : saveRecords) record = SaveRecord{};
        saveLoaded = false;
    }
    void TearDown() override {
        scene_.reset();
        setMessageBoxHook(nullptr);
        debugMode = false;
        mouseLeftCount = mouseRightCount = 0;
        Kovra::Log_Console_Terminate();
        Kovra::File_Handle_TerminateType();
        EngineTest::TearDown();
    }

    static std::vector<std::string>& boxes() {
        static std::vector<std::string> list;
        return list;
    }

    // A new scene on the stage whose floors are written, its opening fade run out.
    Scene_Field& Start(int stage, bool fadeIn = true) {
        ended_.reset();
        scene_ = std::make_unique<Scene_Field>(host);
        scene_->startStage(stage);
        if (fadeIn) Idle(17);
        return *scene_;
    }
    Scene_Field& scene() { return *scene_; }

    // One frame: update (with the mouse as given) and, when asked, draw.
    Scene* Frame(int left = 0, int right = 0, Point at = kNothing, bool drawToo = false) {
        mouseLeftCount = left;
        mouseRightCount = right;
        mouseX = at.x;
        mouseY = at.y;
        Scene* next = scene_->update();
        if (drawToo) scene_->draw();
        mouseLeftCount = mouseRightCount = 0;
        if (next != scene_.get()) ended_.reset(next);
        return next;
    }
    void Idle(int frames) {
        for (int i = 0; i < frames; ++i) Frame();
    }
    void Click(Point at) { Frame(1, 0, at); }
    void RightClick(Point at) { Frame(0, 1, at); }
    // Frames without input until the scene waits for a press again (or leaves); false when that
    // takes more than the budget.
    bool Settle(int budget = 400) {
        for (int i = 0; i < budget; ++i) {
            if (ended_) return true;
            if (scene_->subState == FIELD_INPUT) return true;
            Frame();
        }
        return false;
    }
    // Clicks and lets the turn run out.
    void Act(Point at) {
        Click(at);
        ASSERT_TRUE(Settle());
    }
    // The scene handed over (null while it stays).
    Scene* ended() const { return ended_.get(); }
    int endedKind() const {
        auto* marker = dynamic_cast<GameOverMarker*>(ended_.get());
        return marker ? marker->kind : -1;
    }
    int Tile(int floor, int x, int y) const { return scene_->stageMap.getTile(floor, x, y); }

    RecordingHost host;

private:
    std::unique_ptr<Scene_Field> scene_;
    std::unique_ptr<Scene> ended_;
};

}  // namespace labyrinth_test
