/*
 * Reads a stage's floors from CSV into nested vectors and answers tile questions from them,
 * indexed floor, y, x. StageMap::load must come first, as it fills the floors and then takes the
 * counts from floor 0. Reads and writes by coordinate pass through inside(), which measures the
 * row in question and not the counts, so rows may differ in length. Directions become coordinates
 * in movePos alone, and the stairs lookup is built from movePos, getTile and findDirsByTile.
 */
#include "StageMap.h"

#include "GameMessage.h"
#include "Kovra.h"

#include <cstdio>
#include <cstring>

namespace game {

namespace {

constexpr int kLineBufferSize = 256;

// A cell's number by the rules of atoi (white space, a sign, digits; anything else ends it),
// counted modulo 2^32 so that any length of digits is defined, and kept in its low 8 bits.
int8_t parseCell(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint32_t value = 0;
    // Unsigned arithmetic wraps where a signed overflow would be undefined.
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    // Only the low byte stays: "300" gives 44, and "-1" gives 0xFF, which is -1 again.
    return static_cast<int8_t>(static_cast<uint8_t>(value & 0xFFu));
}

// A row of cells from a line: the texts between commas, the last one included.
MapRow splitRow(const char* line) {
    MapRow row;
    char cell[kLineBufferSize];
    size_t length = 0;
    for (const char* c = line;; ++c) {
        // The end of the line closes a cell just as a comma does, so "1,,3" gives 1, 0, 3, a
        // trailing comma adds a 0, and an empty line gives one cell of 0.
        if (*c == ',' || *c == '\0') {
            cell[length] = '\0';
            row.push_back(parseCell(cell));
            length = 0;
            // One place is kept for the terminator; further characters of the cell are dropped.
            if (*c == '\0') break;
        } else if (length + 1 < sizeof cell) {
            cell[length++] = *c;
        }
    }
    return row;
}

// A piece of 254 characters or more, or one holding a bare LF, is a line the reader could not
// take whole: the floor it gives is not the one the file means.
void warnOfBrokenLine(const char* path, const char* line, int length) {
    if (length >= kLineBufferSize - 2 || std::strchr(line, '\n'))
        Kovra::PrintOnScreenLog("マップの行が長すぎるか CR LF で終わっていません : %s\n", path);
}

// Each index is tested before it is used to reach the next level, and x against the length of its
// own row.
bool inside(const std::vector<MapFloor>& floors, int floor, int x, int y) {
    if (floor < 0 || static_cast<size_t>(floor) >= floors.size()) return false;
    const MapFloor& rows = floors[static_cast<size_t>(floor)];
    if (y < 0 || static_cast<size_t>(y) >= rows.size()) return false;
    return x >= 0 && static_cast<size_t>(x) < rows[static_cast<size_t>(y)].size();
}

}  // namespace

void loadStageMap(int stage, std::vector<MapFloor>& floors) {
    for (int f = 1;; ++f) {
        char path[64];
        std::snprintf(path, sizeof path, "%sstage%d_%d.csv", "Data\\map\\", stage, f);
        Kovra::HANDLE_ID file = Kovra::OpenFileForReading(path, 0);
        if (file <= 0) {
            if (f == 1) showMessageBox("マップデータのオープンに失敗しました");
            return;
        }
        MapFloor floor;
        // A file that is empty still adds a floor without rows, so the floors after it keep their
        // numbers.
        if (Kovra::IsFileReadAtEnd(file) == 0) {
            char line[kLineBufferSize];
            for (;;) {
                int length = Kovra::ReadFileLine(line, kLineBufferSize, file);
                // A result below 2 ends the floor, so lines after it are not read.
                if (length < 2) break;
                warnOfBrokenLine(path, line, length);
                floor.push_back(splitRow(line));
                if (Kovra::IsFileReadAtEnd(file) != 0) break;
            }
        }
        floors.push_back(std::move(floor));
        Kovra::Handle_DeleteAny(file);
    }
}

void movePos(int& x, int& y, int dir, int n) {
    // The remainder of a negative number is negative in C++, hence the added 4: -1 becomes 3,
    // west.
    switch ((dir % 4 + 4) % 4) {
    case 0: y -= n; break;
    case 1: x += n; break;
    case 2: y += n; break;
    default: x -= n; break;
    }
}

void StageMap::load(int stage) {
    stageId = stage;
    loaded = true;
    loadStageMap(stage, floors);
    floorCount = static_cast<int>(floors.size());
    // With no floor, or a floor 0 without rows, there is no first element to measure, so the
    // counts are 0.
    rowCount = floors.empty() ? 0 : static_cast<int>(floors[0].size());
    cellCount = rowCount == 0 ? 0 : static_cast<int>(floors[0][0].size());
}

int StageMap::getTile(int floor, int x, int y) const {
    if (!loaded) showMessageBox("getTile : 未ロードです");
    if (!inside(floors, floor, x, y)) return TILE_OUTSIDE;
    return floors[static_cast<size_t>(floor)][static_cast<size_t>(y)][static_cast<size_t>(x)];
}

int StageMap::getTileByDir(const Actor& pos, int dir, int n) const {
    int x = pos.x, y = pos.y;
    movePos(x, y, dir, n);
    return getTile(pos.floor, x, y);
}

// The list is not cleared first. Neighbours beyond the edge read as TILE_OUTSIDE, so a search for
// that code finds the map's borders.
void StageMap::findDirsByTile(std::vector<int>& dirs, int floor, int x, int y, int code) const {
    for (int dir = 0; dir < 4; ++dir) {
        int cx = x, cy = y;
        movePos(cx, cy, dir, 1);
        if (getTile(floor, cx, cy) == code) dirs.push_back(dir);
    }
}

void StageMap::setTile(int code, const Actor& pos, int dir, int n) {
    if (!loaded) showMessageBox("setTile : 未ロードです");
    int x = pos.x, y = pos.y;
    movePos(x, y, dir, n);
    if (!inside(floors, pos.floor, x, y)) return;
    // The code is narrowed to one byte; values from -128 to 127 are kept as they are.
    floors[static_cast<size_t>(pos.floor)][static_cast<size_t>(y)][static_cast<size_t>(x)] = static_cast<int8_t>(code);
}

// The outputs are written only when a cell is found.
bool StageMap::findTile(int code, int& outFloor, int& outX, int& outY) const {
    if (!loaded) showMessageBox("findTile : 未ロードです");
    for (size_t f = 0; f < floors.size(); ++f)
        for (size_t y = 0; y < floors[f].size(); ++y)
            for (size_t x = 0; x < floors[f][y].size(); ++x)
                if (floors[f][y][x] == code) {
                    outFloor = static_cast<int>(f);
                    outX = static_cast<int>(x);
                    outY = static_cast<int>(y);
                    return true;
                }
    return false;
}

// From (5, 5) on floor 0 facing east, the stairs up are read at (8, 5). Floor 1 is then searched
// around (8, 5) for stairs down; if they lie east, at (9, 5), the result is three steps that way,
// (11, 5) on floor 1.
Actor StageMap::getPosByStairs(const Actor& pos, int dir) const {
    int x = pos.x, y = pos.y;
    movePos(x, y, dir, 3);
    int tile = getTile(pos.floor, x, y);
    int delta = 0;
    if (tile == TILE_STAIRS_UP) delta = 1;
    else if (tile == TILE_STAIRS_DOWN) delta = -1;
    else showMessageBox("getPosByStairs: 指定された位置が階段ではありません");
    std::vector<int> dirs;
    // The two stair codes are neighbours, so adding delta gives the opposite one: 10 + 1 = 11 and
    // 11 - 1 = 10.
    findDirsByTile(dirs, pos.floor + delta, x, y, tile + delta);
    // Several matches are reported too, but the first direction in the order 0 to 3 is still
    // taken.
    if (dirs.size() != 1) showMessageBox("階段の設定が異常（getPosByStairs）");
    Actor result;
    result.floor = pos.floor;
    result.x = pos.x;
    result.y = pos.y;
    // Without stairs, or without a landing on the other floor, the position stays where it is.
    if (delta == 0 || dirs.empty()) return result;
    movePos(x, y, dirs[0], 3);
    result.floor = pos.floor + delta;
    result.x = x;
    result.y = y;
    return result;
}

}  // namespace game
