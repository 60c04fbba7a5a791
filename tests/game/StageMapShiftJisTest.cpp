// The stage map store on small floor files written into the test's folder. Compiled with
// Shift-JIS literals, as the game is, so that the box texts compare byte for byte.
#include "GameMessage.h"
#include "StageMap.h"

#include "Main/File/FileHandle.h"
#include "Main/Handle/Handle.h"
#include "Main/Log/LogConsole.h"
#include "Support/EngineTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace game;

namespace {

std::vector<std::string> boxes;
void recordBox(const char* text) { boxes.emplace_back(text); }

class StageMapTest : public kovra_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        boxes.clear();
        setMessageBoxHook(recordBox);
        std::filesystem::create_directories("Data/map");
    }
    void TearDown() override {
        setMessageBoxHook(nullptr);
        Kovra::Log_Console_Terminate();
        Kovra::test::LogConsole_ForceCanDraw(0);
        Kovra::File_Handle_TerminateType();
        EngineTest::TearDown();
    }
    static void WriteFloor(int stage, int floor, const std::string& bytes) {
        std::ofstream("Data/map/stage" + std::to_string(stage) + "_" + std::to_string(floor) + ".csv",
                      std::ios::binary)
            << bytes;
    }
    // A floor of the rows, each line ended by CR LF.
    static std::string Lines(const std::vector<std::string>& rows) {
        std::string text;
        for (const std::string& row : rows) text += row + "\r\n";
        return text;
    }
    static Actor At(int floor, int x, int y) {
        Actor a;
        a.floor = floor;
        a.x = x;
        a.y = y;
        return a;
    }
};

TEST_F(StageMapTest, CellsAreReadAsAtoiDoesAndKeepTheirLow8Bits) {
    // 300 characters, cell i holding i % 10: the first piece of 255 ends with cell 127, the
    // second begins at its comma (an empty cell) and ends with the trailing one.
    std::string longRow;
    MapRow firstPiece, secondPiece{0};
    for (int i = 0; i < 150; ++i) {
        longRow += std::to_string(i % 10) + ",";
        (i < 128 ? firstPiece : secondPiece).push_back(static_cast<int8_t>(i % 10));
    }
    secondPiece.push_back(0);
    struct Case {
        std::string file;
        std::vector<MapRow> rows;
    } cases[] = {
        {Lines({"5,6,"}), {{5, 6, 0}}},
        {Lines({" 7 ,8"}), {{7, 8}}},
        {Lines({"300,-1,+12,x9,12ab"}), {{44, -1, 12, 0, 12}}},
        // Any number of digits is defined: kept modulo 2^32, then its low 8 bits.
        {Lines({"99999999999,-99999999999"}), {{static_cast<int8_t>(99999999999LL & 0xFF),
                                                 static_cast<int8_t>(-99999999999LL & 0xFF)}}},
        // A one-character line ends the floor, and what follows is ignored.
        {Lines({"1,2", "5", "3,4"}), {{1, 2}}},
        {Lines({"", "3,4"}), {}},
        // A line of 255 characters is taken whole; the empty rest before its CR LF ends the floor.
        {Lines({std::string(253, ' ') + "19", "5,5"}), {{19}}},
        // A longer line comes in pieces of 255 characters, each a row.
        {Lines({longRow}), {firstPiece, secondPiece}},
        // LF alone ends no line: the file is one row.
        {"1,2\n3,4\n", {{1, 2, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.substr(0, 40));
        WriteFloor(1, 1, c.file);
        std::vector<MapFloor> floors;
        loadStageMap(1, floors);
        ASSERT_EQ(floors.size(), 1u);
        EXPECT_EQ(floors[0], c.rows);
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StageMapTest, ALineTheReaderCannotTakeWholeIsReportedOnTheConsole) {
    Kovra::test::LogConsole_ForceCanDraw(1);
    auto printed = [](const char16_t* name) {
        for (const auto& line : Kovra::g_LogConsole.lines)
            if (std::u16string(line).find(name) != std::u16string::npos) return true;
        return false;
    };
    WriteFloor(2, 1, "5,5,5\n5,0,5\n");
    StageMap map;
    map.load(2);
    EXPECT_TRUE(printed(u"stage2_1.csv"));
    WriteFloor(1, 1, Lines({"5,5,5", "5,0,5"}));
    map.load(1);
    EXPECT_FALSE(printed(u"stage1_1.csv"));
}

TEST_F(StageMapTest, AStageReadsItsFloorsUpToTheFirstMissingFile) {
    // An empty first line gives a floor without rows; the next floor is still read. Floor 4 is
    // never reached, since floor 3 is missing.
    WriteFloor(3, 1, Lines({"", "5,5"}));
    WriteFloor(3, 2, Lines({"5,5", "5,0"}));
    WriteFloor(3, 4, Lines({"9,9"}));
    StageMap map;
    map.load(3);
    EXPECT_TRUE(map.loaded);
    EXPECT_EQ(map.stageId, 3);
    ASSERT_EQ(map.floorCount, 2);
    EXPECT_TRUE(map.floors[0].empty());
    EXPECT_EQ(map.floors[1], (MapFloor{{5, 5}, {5, 0}}));
    EXPECT_EQ(map.rowCount, 0);
    EXPECT_EQ(map.cellCount, 0);
    EXPECT_TRUE(boxes.empty());
    // Every floor file is closed once read.
    EXPECT_EQ(Kovra::HandleTypes[Kovra::HTYPE_FILE].count, 0);

    StageMap missing;
    missing.load(4);
    EXPECT_EQ(boxes, std::vector<std::string>{"マップデータのオープンに失敗しました"});
    EXPECT_EQ(missing.floorCount, 0);
    EXPECT_EQ(missing.getTile(0, 0, 0), TILE_OUTSIDE);
}

TEST_F(StageMapTest, ReadsAndWritesKeepToTheCellsOfEachRow) {
    // Floor 0 is wider than it is high; floor 1 has a short row.
    WriteFloor(2, 1, Lines({"0,1,2,3", "4,5,6,7", "8,9,10,11"}));
    WriteFloor(2, 2, Lines({"12,13,14,15", "16,17"}));
    StageMap map;
    map.load(2);
    EXPECT_EQ(map.rowCount, 3);
    EXPECT_EQ(map.cellCount, 4);
    EXPECT_EQ(map.floorCount, 2);
    struct Case {
        int floor, x, y, tile;
    } cases[] = {
        {0, 3, 0, 3}, {0, 0, 2, 8}, {0, 3, 2, 11}, {1, 3, 0, 15}, {1, 1, 1, 17},
        {0, -1, 0, 21}, {0, 0, -1, 21}, {-1, 0, 0, 21}, {0, 4, 0, 21}, {0, 0, 3, 21},
        {2, 0, 0, 21}, {1, 2, 1, 21}, {1, 0, 2, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.floor << "," << c.x << "," << c.y);
        EXPECT_EQ(map.getTile(c.floor, c.x, c.y), c.tile);
        const std::vector<MapFloor> before = map.floors;
        map.setTile(40, At(c.floor, c.x, c.y), 0, 0);
        std::vector<MapFloor> expected = before;
        if (c.tile != 21) expected[size_t(c.floor)][size_t(c.y)][size_t(c.x)] = 40;
        EXPECT_EQ(map.floors, expected);
        map.floors = before;
    }
    // Reads and writes by direction start at the actor's cell, on its floor; 0 steps is the cell.
    EXPECT_EQ(map.getTileByDir(At(0, 1, 1), 1, 2), 7);
    EXPECT_EQ(map.getTileByDir(At(1, 1, 1), 0, 1), 13);
    EXPECT_EQ(map.getTileByDir(At(0, 1, 1), 2, 5), TILE_OUTSIDE);
    map.setTile(-3, At(0, 2, 2), 0, 0);
    EXPECT_EQ(map.getTile(0, 2, 2), -3);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StageMapTest, DirectionsAndCellsAreFoundInTheirOrder) {
    WriteFloor(2, 1, Lines({"0,1,2,3", "4,5,6,7", "8,9,10,11"}));
    WriteFloor(2, 2, Lines({"12,13,14,15", "16,17"}));
    StageMap map;
    map.load(2);
    for (int dir = 0; dir < 4; ++dir) map.setTile(33, At(0, 1, 1), dir, 1);
    std::vector<int> dirs{9};
    map.findDirsByTile(dirs, 0, 1, 1, 33);
    EXPECT_EQ(dirs, (std::vector<int>{9, 0, 1, 2, 3}));
    map.setTile(0, At(0, 1, 1), 1, 1);
    dirs.clear();
    map.findDirsByTile(dirs, 0, 1, 1, 33);
    EXPECT_EQ(dirs, (std::vector<int>{0, 2, 3}));
    // Outside counts as the code 21 all around.
    dirs.clear();
    map.findDirsByTile(dirs, 0, -5, 0, TILE_OUTSIDE);
    EXPECT_EQ(dirs.size(), 4u);

    // Floors first, then rows from the top, then cells from the left.
    map.setTile(30, At(1, 0, 0), 0, 0);
    map.setTile(30, At(0, 3, 1), 0, 0);
    map.setTile(30, At(0, 2, 2), 0, 0);
    int floor = -1, x = -1, y = -1;
    EXPECT_TRUE(map.findTile(30, floor, x, y));
    EXPECT_EQ(floor * 100 + y * 10 + x, 13);
    map.setTile(0, At(0, 3, 1), 0, 0);
    map.setTile(0, At(0, 2, 2), 0, 0);
    EXPECT_TRUE(map.findTile(30, floor, x, y));
    EXPECT_EQ(floor * 100 + y * 10 + x, 100);
    // A start tile replaced by 0 is no longer found, and the outputs stay as they were.
    map.setTile(0, At(0, 1, 0), 0, 0);
    floor = x = y = 7;
    EXPECT_FALSE(map.findTile(1, floor, x, y));
    EXPECT_EQ(floor * 100 + y * 10 + x, 777);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(StageMapTest, MovePosTakesTheDirectionModulo4) {
    struct Case {
        int dir, x, y;
    } cases[] = {{0, 10, 7}, {1, 13, 10}, {2, 10, 13}, {3, 7, 10}, {-1, 7, 10}, {4, 10, 7}, {5, 13, 10}, {-6, 10, 13}};
    for (const Case& c : cases) {
        int x = 10, y = 10;
        movePos(x, y, c.dir, 3);
        EXPECT_EQ(x, c.x) << c.dir;
        EXPECT_EQ(y, c.y) << c.dir;
    }
}

TEST_F(StageMapTest, StairsLeadToTheRoomBesideTheMatchingStairsOnTheOtherFloor) {
    // Floor 0: the room (1, 1) has stairs up to the east, its well at (4, 1); on floor 1 the
    // stairs down from the well lead west into the room (1, 1).
    WriteFloor(5, 1, Lines({"5,5,5,5,5,5", "5,0,10,10,10,5", "5,5,5,5,5,5"}));
    WriteFloor(5, 2, Lines({"5,5,5,5,5,5", "5,0,11,11,11,5", "5,5,5,5,5,5"}));
    StageMap map;
    map.load(5);
    Actor up = map.getPosByStairs(At(0, 1, 1), 1);
    EXPECT_EQ(std::vector<int>({up.floor, up.x, up.y}), std::vector<int>({1, 1, 1}));
    Actor down = map.getPosByStairs(At(1, 1, 1), 1);
    EXPECT_EQ(std::vector<int>({down.floor, down.x, down.y}), std::vector<int>({0, 1, 1}));
    EXPECT_TRUE(boxes.empty());

    // No stairs three cells away (here outside the map): both boxes, and the position stays.
    Actor none = map.getPosByStairs(At(0, 1, 1), 0);
    EXPECT_EQ(std::vector<int>({none.floor, none.x, none.y}), std::vector<int>({0, 1, 1}));
    EXPECT_EQ(boxes, (std::vector<std::string>{"getPosByStairs: 指定された位置が階段ではありません",
                                               "階段の設定が異常（getPosByStairs）"}));
    // Stairs without a landing on the other floor: the second box, and the position stays.
    boxes.clear();
    map.setTile(5, At(1, 4, 1), 3, 1);
    Actor nowhere = map.getPosByStairs(At(0, 1, 1), 1);
    EXPECT_EQ(std::vector<int>({nowhere.floor, nowhere.x, nowhere.y}), std::vector<int>({0, 1, 1}));
    EXPECT_EQ(boxes, std::vector<std::string>{"階段の設定が異常（getPosByStairs）"});
}

TEST_F(StageMapTest, AMapNotYetLoadedIsReportedAndActsEmpty) {
    StageMap map;
    EXPECT_EQ(map.getTile(0, 0, 0), TILE_OUTSIDE);
    std::vector<int> dirs;
    map.findDirsByTile(dirs, 0, 0, 0, 0);
    map.setTile(1, At(0, 0, 0), 0, 0);
    int floor = 3, x = 3, y = 3;
    EXPECT_FALSE(map.findTile(21, floor, x, y));
    EXPECT_TRUE(dirs.empty());
    EXPECT_EQ(floor + x + y, 9);
    std::vector<std::string> expected(5, "getTile : 未ロードです");
    expected.push_back("setTile : 未ロードです");
    expected.push_back("findTile : 未ロードです");
    EXPECT_EQ(boxes, expected);
}

}  // namespace
