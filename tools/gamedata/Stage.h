// Hollowmere's stages: the room-by-room source format and its compiler, the map files (one CSV per
// floor, CR LF) and the stage validator that every shipped stage must pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gamedata {

// Tile codes of the map files.
enum Tile : int {
    kFloor = 0, kPlayer = 1, kFriend = 2, kEnemyA = 3, kHole = 4, kWall = 5, kDoor = 6,
    kLockedA = 7, kLockedB = 8, kLockedC = 9, kStairsUp = 10, kStairsDown = 11, kShelf = 12,
    kKeyA = 13, kKeyB = 14, kKeyC = 15, kPlan = 16, kDrink = 17, kSearched = 18, kOpen = 19,
    kTagged = 20, kOutside = 21, kMemoFirst = 22, kMemoLast = 44, kEnemyB = 45, kEnemyC = 46,
    kVictim = 47,
};

struct Floor {
    int width = 0, height = 0;  // in cells
    std::vector<int> cells;     // row by row
    int At(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? kOutside : cells[size_t(y * width + x)];
    }
};

struct Stage {
    int number = 0;
    std::vector<Floor> floors;
};

// Compiles a stage source (tools/gamedata/stages/README.txt). False with a message naming the
// line on any error.
bool CompileStage(const std::string& source, Stage& stage, std::string& error);

// The map file of one floor: a row per line, cells separated by commas, CR LF after each row.
std::string FloorCsv(const Floor& floor);

struct Finding {
    char rule;  // 'a' .. 'i'
    std::string message;
};

// Checks one stage given as the bytes of its floor files (floor 1 first), rules a-h:
//  a  text: CR LF line ends, lines of 2 to 253 characters, codes 0..47, equal rectangular floors
//  b  grid: rooms, wall sides and pillars hold codes of their kind, both sides of a door agree
//     and it joins two rooms, shelves have a wall behind them
//  c  start tiles: exactly one player, friend and victim
//  d  stairs: each flight leads from a room through its well to exactly one room on the next
//     floor, none off the top or bottom floor
//  e  holes: none on the lowest floor, each above a room
//  f  play: a search over the player's states (room, keys held, friend joined) reaches every key
//     and the friend, the victim's room has the doors its pattern needs, and the way out exists
//     and opens only after the friend has joined
//  g  the friend's rooms (with every inner door open) hold no unlocked way out
//  h  every room has all four sides inside the map
// Rule a stops the check; f runs only when b-e, g and h hold. Empty when the stage is good.
std::vector<Finding> ValidateStageFiles(int stageNumber, const std::vector<std::string>& files);

// Rule i over all stages: each memo page lies on at most one shelf of the game.
std::vector<Finding> ValidateMemoUse(const std::vector<Stage>& stages);

// Reads map files back (rule a's parser); false when the text is not a clean map file.
bool ParseFloorCsv(const std::string& bytes, Floor& floor, std::string& error);

}  // namespace gamedata
