// The stage map store: the floors of the stage being played, each a grid of one-byte tile codes
// read from one CSV file per floor, with the reads and writes by which the labyrinth scene and its
// actors see and change the labyrinth.
#pragma once

#include "Actor.h"

#include <cstdint>
#include <vector>

namespace game {

// The meaning of a cell.
enum TileCode : int8_t {
    TILE_FLOOR = 0,
    TILE_START_PLAYER = 1,
    TILE_START_FRIEND = 2,
    TILE_START_ENEMY_A = 3,
    TILE_HOLE = 4,
    TILE_WALL = 5,
    TILE_DOOR_CLOSED = 6,
    TILE_DOOR_LOCKED_A = 7,
    TILE_DOOR_LOCKED_B = 8,
    TILE_DOOR_LOCKED_C = 9,
    TILE_STAIRS_UP = 10,
    TILE_STAIRS_DOWN = 11,
    TILE_SHELF_EMPTY = 12,
    TILE_SHELF_KEY_A = 13,
    TILE_SHELF_KEY_B = 14,
    TILE_SHELF_KEY_C = 15,
    TILE_SHELF_PLAN = 16,
    TILE_SHELF_DRINK = 17,
    TILE_SHELF_SEARCHED = 18,
    TILE_DOOR_OPEN = 19,
    TILE_DOOR_TAGGED = 20,
    TILE_OUTSIDE = 21,
    TILE_SHELF_MEMO_FIRST = 22,  // memo page 1; page n is 21 + n
    TILE_SHELF_MEMO_LAST = 44,   // memo page 23
    TILE_START_ENEMY_B = 45,
    TILE_START_ENEMY_C = 46,
    TILE_START_VICTIM = 47,
};

using MapRow = std::vector<int8_t>;
using MapFloor = std::vector<MapRow>;

// Reads the floor files "Data\map\stage<stage>_<f>.csv", f = 1, 2, ... up to the first that
// cannot be opened, and appends one floor per file.
void loadStageMap(int stage, std::vector<MapFloor>& floors);

// Moves (x, y) n steps in the direction (taken modulo 4): 0 north, 1 east, 2 south, 3 west.
void movePos(int& x, int& y, int dir, int n);

class StageMap {
public:
    int stageId = 0;
    bool loaded = false;
    std::vector<MapFloor> floors;
    int rowCount = 0;   // rows of floor 0
    int cellCount = 0;  // cells of floor 0's first row
    int floorCount = 0;

    // Loads the floors of the stage.
    void load(int stage);

    // The code of a cell, or TILE_OUTSIDE outside the map.
    int getTile(int floor, int x, int y) const;
    // The code n steps from pos in the direction, on pos's floor.
    int getTileByDir(const Actor& pos, int dir, int n) const;
    // Appends, in the order 0..3, each direction whose cell one step away holds the code.
    void findDirsByTile(std::vector<int>& dirs, int floor, int x, int y, int code) const;
    // Writes the code n steps from pos in the direction (0 steps: pos itself); outside: dropped.
    void setTile(int code, const Actor& pos, int dir, int n);
    // The first cell holding the code (floors in order, rows from the top, cells from the left).
    bool findTile(int code, int& outFloor, int& outX, int& outY) const;
    // Where the staircase three cells from pos in the direction leads: the room next to the
    // matching stairs on the floor above or below. A staircase that leads nowhere is reported and
    // gives pos itself.
    Actor getPosByStairs(const Actor& pos, int dir) const;
};

}  // namespace game
