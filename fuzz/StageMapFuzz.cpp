// libFuzzer target over the game's stage maps: the floor files of a stage as the game reads them
// through the engine's file layer, then every read the labyrinth makes of them (cells, searches,
// the neighbours of a cell, where each staircase leads). The input is a stage's floors, one after
// another, separated by form feeds (a byte no floor file holds), each written as the CSV file of
// its floor.
#include "GameMessage.h"
#include "StageMap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace game;

namespace {
constexpr int kStage = 1;
int g_floorsWritten = 0;

void WriteFloor(int floor, const uint8_t* data, size_t size) {
    const std::string path = "Data/map/stage" + std::to_string(kStage) + "_" + std::to_string(floor) + ".csv";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The floors are files of a folder of the fuzzer's own, its current folder from here on (so
    // the corpus folders are named by absolute paths, as the test command names them).
    char folder[] = "/tmp/kovra-stagemap-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    std::filesystem::current_path(folder);
    std::filesystem::create_directories("Data/map");
    setMessageBoxHook([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int floors = 0;
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i)
        if (i == size || data[i] == '\f') {
            WriteFloor(++floors, data + start, i - start);
            start = i + 1;
        }
    for (int f = floors + 1; f <= g_floorsWritten; ++f)
        std::filesystem::remove("Data/map/stage" + std::to_string(kStage) + "_" + std::to_string(f) + ".csv");
    g_floorsWritten = floors;

    StageMap map;
    map.load(kStage);
    if (map.floorCount != floors || static_cast<int>(map.floors.size()) != floors) std::abort();
    int cells = 0;
    for (int f = 0; f < map.floorCount; ++f)
        for (int y = -1; y <= static_cast<int>(map.floors[static_cast<size_t>(f)].size()); ++y) {
            const int width = y >= 0 && y < static_cast<int>(map.floors[static_cast<size_t>(f)].size())
                                  ? static_cast<int>(map.floors[static_cast<size_t>(f)][static_cast<size_t>(y)].size())
                                  : 1;
            for (int x = -1; x <= width && cells < 20000; ++x, ++cells) {
                const int tile = map.getTile(f, x, y);
                if (tile < -128 || tile > 127) std::abort();
                std::vector<int> dirs;
                map.findDirsByTile(dirs, f, x, y, TILE_STAIRS_UP);
                Actor at;
                at.floor = f;
                at.x = x;
                at.y = y;
                for (int dir = 0; dir < 4; ++dir) {
                    const Actor to = map.getPosByStairs(at, dir);
                    if (to.floor < 0 || to.floor >= map.floorCount) std::abort();
                    map.getTileByDir(to, dir, 1);
                }
            }
        }
    int floor = 0, x = 0, y = 0;
    for (int code = TILE_START_PLAYER; code <= TILE_START_VICTIM; ++code)
        if (map.findTile(code, floor, x, y) && map.getTile(floor, x, y) != code) std::abort();
    return 0;
}
