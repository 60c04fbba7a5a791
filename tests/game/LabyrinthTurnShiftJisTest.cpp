// The labyrinth scene's turn logic on small stages: doors, shelves, keys and the exit, stairs and
// holes, the victim's room, drinks, encounters up to game over, the clear with its save, the
// debug switch and the frame counts of turns and waits. Compiled with Shift-JIS literals, as the
// game is, so that box texts compare byte for byte.
#include "LabyrinthTestSupport.h"

#include "SaveData.h"

using namespace labyrinth_test;

namespace {

class LabyrinthTurnTest : public LabyrinthTest {
protected:
    // Faces the direction at once, as if the turn had been played.
    void Face(int dir) {
        scene().player.direction = dir;
        scene().refreshView();
    }
    std::vector<std::string> SoundsSince(size_t from) const {
        return std::vector<std::string>(host.sounds.begin() + static_cast<long>(from), host.sounds.end());
    }
};

// Left and right presses on the door in front, for every door code: both sides of the wall
// change together, with the sound, and the check runs again afterwards.
TEST_F(LabyrinthTurnTest, DoorPressesOpenCloseTagOrRattle) {
    FloorGrid floor(2, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Bystanders();
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1);
    struct Case {
        int code;
        bool right;
        int after;
        const char* sound;
    } cases[] = {
        {6, false, 19, "once se_door_o.mp3"},  {19, false, 6, "once se_door_c.mp3"},
        {20, false, 19, "once se_door_o.mp3"}, {7, false, 7, "once se_door_k.mp3"},
        {8, false, 8, "once se_door_k.mp3"},   {9, false, 9, "once se_door_k.mp3"},
        {6, true, 20, "once se_door_o.mp3"},   {19, true, 20, "once se_door_o.mp3"},
        {20, true, 20, nullptr},               {7, true, 7, "once se_door_k.mp3"},
        {9, true, 9, "once se_door_k.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.right ? " right" : " left"));
        field.stageMap.setTile(c.code, field.player, 1, 1);
        field.stageMap.setTile(c.code, field.player, 1, 2);
        Face(1);
        size_t before = host.sounds.size();
        if (c.right) RightClick(kDoor);
        else Click(kDoor);
        EXPECT_EQ(Tile(0, 2, 1), c.after);
        EXPECT_EQ(Tile(0, 3, 1), c.after);
        EXPECT_EQ(SoundsSince(before), c.sound ? std::vector<std::string>{c.sound} : std::vector<std::string>{});
        EXPECT_EQ(field.subState, FIELD_CHECK);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(field.player.steps, 0);
    }
    // A right press elsewhere, and a press that hits nothing, do nothing.
    RightClick(kShelf);
    Click(kNothing);
    EXPECT_EQ(field.subState, FIELD_INPUT);
    EXPECT_EQ(Tile(0, 2, 1), 9);
}

TEST_F(LabyrinthTurnTest, ShelvesGiveTheirItemOnceAndShowSearched) {
    FloorGrid floor(1, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Bystanders();
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1);
    struct Case {
        int code;
        bool* flag;
        const char* sound;
    } cases[] = {
        {12, nullptr, "once se_empty.mp3"},          {13, &field.hasKeyA, "once se_detect.mp3"},
        {14, &field.hasKeyB, "once se_detect.mp3"},  {15, &field.hasKeyC, "once se_detect.mp3"},
        {16, &field.hasFloorPlan, "once se_detect.mp3"}, {17, &field.hasDrink, "once se_detect.mp3"},
        {22, &field.memoFound[0], "once se_detect.mp3"}, {30, &field.memoFound[8], "once se_detect.mp3"},
        {44, &field.memoFound[22], "once se_detect.mp3"}, {18, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        field.stageMap.setTile(c.code, field.player, 0, 1);
        Face(0);
        size_t before = host.sounds.size();
        Click(kShelf);
        EXPECT_EQ(SoundsSince(before), c.sound ? std::vector<std::string>{c.sound} : std::vector<std::string>{});
        EXPECT_EQ(Tile(0, 1, 0), TILE_SHELF_SEARCHED);
        EXPECT_EQ(host.nameOf(field.shelfSprite.image), "shelf_o.png");
        if (c.flag) {
            EXPECT_TRUE(*c.flag);
        }
        EXPECT_EQ(field.subState, FIELD_INPUT);
    }
    EXPECT_FALSE(field.memoFound[1]);
    EXPECT_EQ(field.drinkCount, 1);
    EXPECT_TRUE(boxes().empty());

    // The memo and help pages open from their icons; a press anywhere closes them.
    Idle(1);
    Click({544 + 16, 120 + 16});
    EXPECT_EQ(field.subState, FIELD_PAGE);
    EXPECT_EQ(host.nameOf(field.pageSprite.image), "memo_a1.png");
    EXPECT_TRUE(field.pageSprite.visible);
    Click(kNothing);
    ASSERT_TRUE(Settle());
    Click({608 + 16, 120 + 4 * 32 + 16});
    EXPECT_EQ(host.nameOf(field.pageSprite.image), "memo_c5.png");
    Click(kHelp);
    ASSERT_TRUE(Settle());
    Click(kHelp);
    EXPECT_EQ(host.nameOf(field.pageSprite.image), "help.png");
    EXPECT_EQ(field.subState, FIELD_PAGE);
    // A memo icon not found is not there to be pressed.
    Click(kNothing);
    ASSERT_TRUE(Settle());
    Click({512 + 16, 120 + 32 + 16});
    EXPECT_EQ(field.subState, FIELD_INPUT);
}

// Two drinks: each takes 100 fatigue off (not below 0); the icon goes with the last.
TEST_F(LabyrinthTurnTest, DrinksLowerFatigueUntilNoneIsLeft) {
    FloorGrid floor(1, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Side(0, 0, 0, TILE_SHELF_DRINK).Side(0, 0, 1, TILE_SHELF_DRINK).Bystanders();
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1);
    Click(kShelf);
    Face(1);
    Click(kShelf);
    EXPECT_EQ(field.drinkCount, 2);
    field.player.fatigue = 140;
    Click(kDrink);
    EXPECT_EQ(field.player.fatigue, 40);
    EXPECT_TRUE(field.drinkIcon.visible);
    Click(kDrink);
    EXPECT_EQ(field.player.fatigue, 0);
    EXPECT_EQ(field.drinkCount, 0);
    EXPECT_FALSE(field.hasDrink);
    EXPECT_FALSE(field.drinkIcon.visible);
    EXPECT_EQ(std::count(host.sounds.begin(), host.sounds.end(), "once se_drink.mp3"), 2);
}

// Keys open doors locked for them into closed ones and stay held; the exit's door (its far room
// outside the map) opens only once the friend has joined; the walk out clears the stage, which is
// saved after the 50-frame wait.
TEST_F(LabyrinthTurnTest, KeysOpenDoorsAndTheExitWaitsForTheFriend) {
    FloorGrid floor(2, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Bystanders();
    // The west door is on the border: its far side and the room beyond are outside the map.
    floor.Side(0, 0, 3, TILE_DOOR_LOCKED_A).Door(0, 0, 1, TILE_DOOR_LOCKED_B);
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1);
    field.hasKeyA = field.hasKeyB = true;
    Face(3);
    size_t before = host.sounds.size();
    Click(kWalk);  // into a locked door
    Click(kKeyA);  // the exit, before the friend joined
    Click(kKeyB);  // the wrong key
    Click(kKeyC);  // not held: the icon is not there
    EXPECT_EQ(SoundsSince(before),
              (std::vector<std::string>{"once se_door_k.mp3", "once se_door_k.mp3", "once se_door_k.mp3"}));
    EXPECT_EQ(Tile(0, 0, 1), TILE_DOOR_LOCKED_A);
    Face(1);
    Click(kKeyB);
    EXPECT_EQ(Tile(0, 2, 1), TILE_DOOR_CLOSED);
    EXPECT_EQ(Tile(0, 3, 1), TILE_DOOR_CLOSED);
    field.friendActor.found = true;
    Face(3);
    Click(kKeyA);
    EXPECT_EQ(Tile(0, 0, 1), TILE_DOOR_CLOSED);
    EXPECT_EQ(std::count(host.sounds.begin(), host.sounds.end(), "once se_key.mp3"), 2);
    EXPECT_TRUE(field.keyAIcon.visible && field.keyBIcon.visible);
    Click(kKeyA);  // a closed door: nothing
    EXPECT_EQ(host.sounds.back(), "once se_key.mp3");
    EXPECT_EQ(field.subState, FIELD_INPUT);

    // Out through the opened door: one step and one fatigue, then 51 updates to the clear.
    field.victimActor.found = true;
    Click(kWalk);
    EXPECT_EQ(host.sounds.back(), "once se_door_o.mp3");
    EXPECT_EQ(field.player.x, -2);
    EXPECT_EQ(field.player.steps, 1);
    EXPECT_EQ(field.player.fatigue, 1);
    EXPECT_EQ(field.subState, FIELD_WAIT);
    Idle(51);
    EXPECT_EQ(field.subState, FIELD_STAGE_CLEAR);
    EXPECT_FALSE(std::filesystem::exists("save.dat"));
    Frame();
    EXPECT_EQ(endedKind(), 0);
    std::string expected(40, '\0');
    expected[0] = 1;
    expected[4] = 1;
    EXPECT_EQ(kovra_test::ReadFileBytes("save.dat"), expected);
}

// Stairs lead into the well beyond the wall; the player arrives in the room beyond the one flight
// on the other floor, facing away from it, and can go back the same way.
TEST_F(LabyrinthTurnTest, StairsArriveBeyondTheFlightOnTheOtherFloor) {
    FloorGrid lower(2, 2), upper(2, 2);
    lower.Room(0, 0, TILE_START_PLAYER).Bystanders();
    FloorGrid::StairsUp(lower, upper, 0, 0, 1, 2);
    WriteFloor(1, 1, lower.Rows());
    WriteFloor(1, 2, upper.Rows());
    Scene_Field& field = Start(1);
    Face(1);
    EXPECT_EQ(host.nameOf(field.stairsSprite.image), "stairs_up.png");
    Act(kStairs);
    auto where = [&] { return std::vector<int>{field.player.floor, field.player.x, field.player.y, field.player.direction}; };
    EXPECT_EQ(where(), (std::vector<int>{1, 4, 4, 2}));
    EXPECT_EQ(field.player.steps, 1);
    EXPECT_EQ(field.player.fatigue, 1);
    Face(0);
    EXPECT_EQ(host.nameOf(field.stairsSprite.image), "stairs_down.png");
    Act(kStairs);
    EXPECT_EQ(where(), (std::vector<int>{0, 1, 1, 3}));
    EXPECT_EQ(std::count(host.sounds.begin(), host.sounds.end(), "once se_stairs.mp3"), 2);
    EXPECT_TRUE(boxes().empty());

    // A well with two flights on the other floor: the box, and the player stays.
    Actor well;
    well.floor = 1;
    well.x = 4;
    well.y = 1;
    field.stageMap.setTile(TILE_STAIRS_DOWN, well, 3, 1);
    Face(1);
    Click(kStairs);
    EXPECT_EQ(boxes(), std::vector<std::string>{"階段の設定が異常です"});
    EXPECT_EQ(where(), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(host.sounds.back(), "once se_stairs.mp3");
    EXPECT_EQ(field.subState, FIELD_INPUT);
}

// A hole drops the player one floor at the same cell (+10 fatigue, +1 step); from the lowest floor
// the fall leaves the map, which clears the stage.
TEST_F(LabyrinthTurnTest, HolesDropAFloorAndBelowTheLowestClear) {
    FloorGrid lower(2, 1), upper(2, 1);
    upper.Room(0, 0, TILE_START_PLAYER).Door(0, 0, 1, TILE_DOOR_OPEN).Room(1, 0, TILE_HOLE).Bystanders();
    lower.Door(1, 0, 3, TILE_DOOR_OPEN).Room(0, 0, TILE_HOLE);
    WriteFloor(1, 1, lower.Rows());
    WriteFloor(1, 2, upper.Rows());
    Scene_Field& field = Start(1);
    Face(1);
    Act(kWalk);
    EXPECT_EQ(host.sounds.back(), "once se_fall.mp3");
    EXPECT_EQ((std::vector<int>{field.player.floor, field.player.x, field.player.y}), (std::vector<int>{0, 4, 1}));
    EXPECT_EQ(field.player.steps, 2);
    EXPECT_EQ(field.player.fatigue, 11);
    Face(3);
    Click(kWalk);
    Idle(34);
    EXPECT_EQ(field.player.floor, -1);
    EXPECT_EQ(field.subState, FIELD_WAIT);
    Idle(52);
    EXPECT_EQ(endedKind(), 0);
    std::string expected(40, '\0');
    expected[0] = 4;
    EXPECT_EQ(kovra_test::ReadFileBytes("save.dat"), expected);
}

// The victim is found when the player stands on its cell and the room's doors match the stage's
// pattern (north, east, south, west; -1 any).
TEST_F(LabyrinthTurnTest, TheVictimIsFoundByEachStagesDoorPattern) {
    struct Case {
        int stage;
        int doors[4];
        bool found;
    } cases[] = {
        {1, {20, 20, 20, 6}, true},   {1, {20, 20, 20, 20}, true}, {1, {20, 19, 20, 6}, false},
        {2, {20, 19, 20, 19}, true},  {2, {20, 19, 20, 6}, false},
        {3, {19, 20, 20, 6}, true},   {3, {19, 20, 6, 6}, true},   {3, {19, 20, 20, 19}, false},
        {4, {6, 19, 20, 19}, true},   {4, {6, 6, 20, 19}, true},   {4, {6, 19, 19, 19}, false},
        {5, {20, 19, 6, 20}, true},   {5, {6, 19, 6, 20}, true},   {5, {19, 19, 6, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        FloorGrid floor(3, 3);
        floor.Room(1, 1, TILE_START_PLAYER).Bystanders();
        for (int dir = 0; dir < 4; ++dir) floor.Door(1, 1, dir, c.doors[dir]);
        WriteFloor(c.stage, 1, floor.Rows());
        host.sounds.clear();
        Scene_Field& field = Start(c.stage, false);
        field.victimActor.x = field.player.x;
        field.victimActor.y = field.player.y;
        Idle(17);
        EXPECT_EQ(field.victimActor.found, c.found);
        EXPECT_EQ(field.subState, c.found ? FIELD_WAIT : FIELD_INPUT);
        if (!c.found) continue;
        EXPECT_EQ(host.sounds.back(), "once ji_success.mp3");
        EXPECT_EQ(field.waitCounter, 150);
        EXPECT_TRUE(field.victimSprite.visible);
        EXPECT_TRUE(field.victimIcon.visible);
        Idle(150);
        EXPECT_EQ(field.subState, FIELD_WAIT);
        Idle(1);
        EXPECT_EQ(field.subState, FIELD_CHECK);
    }
    EXPECT_TRUE(boxes().empty());

    // A stage id the patterns do not know: the box, and no victim.
    Scene_Field& field = Start(1, false);
    field.stageMap.stageId = 6;
    field.victimActor.x = field.player.x;
    field.victimActor.y = field.player.y;
    Idle(17);
    EXPECT_EQ(boxes(), std::vector<std::string>{"ステージIDが異常です"});
    EXPECT_FALSE(field.victimActor.found);
    EXPECT_EQ(field.subState, FIELD_INPUT);
}

// A door press completes a victim room from inside: the check runs after every door action.
TEST_F(LabyrinthTurnTest, TaggingTheLastDoorFromInsideFindsTheVictim) {
    FloorGrid floor(3, 3);
    floor.Room(1, 1, TILE_START_PLAYER).Bystanders();
    for (int dir = 0; dir < 4; ++dir) floor.Door(1, 1, dir, dir < 2 ? TILE_DOOR_TAGGED : TILE_DOOR_CLOSED);
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1, false);
    field.victimActor.x = field.player.x;
    field.victimActor.y = field.player.y;
    Idle(17);
    ASSERT_EQ(field.subState, FIELD_INPUT);
    Face(2);
    RightClick(kDoor);
    Frame();
    EXPECT_TRUE(field.victimActor.found);
    EXPECT_EQ(field.subState, FIELD_WAIT);
}

// An enemy in the player's room stays and is charged at every check after its turn: the start
// check and four waited turns tire the player to 60, 120, 180, 240 and 255; the check after the
// last meeting's wait ends the game after 30 more frames. Debug mode keeps the player going.
TEST_F(LabyrinthTurnTest, AnEnemyInTheStartRoomTiresThePlayerToGameOver) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        debugMode = debug;
        FloorGrid floor(2, 1);
        floor.Room(0, 0, TILE_START_PLAYER).Room(1, 0, TILE_START_ENEMY_A).Door(0, 0, 1, TILE_DOOR_OPEN).Bystanders();
        WriteFloor(1, 1, floor.Rows());
        host.sounds.clear();
        Scene_Field& field = Start(1, false);
        field.enemies[0].x = field.player.x;
        std::vector<int> fatigue;
        Idle(17);
        for (int turn = 0; turn < 5; ++turn) {
            EXPECT_EQ(field.subState, FIELD_WAIT);
            fatigue.push_back(field.player.fatigue);
            EXPECT_TRUE(field.enemies[0].met);
            Idle(151);
            EXPECT_EQ(field.subState, FIELD_CHECK);
            Frame();
            if (turn == 4) break;
            ASSERT_EQ(field.subState, FIELD_INPUT);
            Click(kWait);
            EXPECT_TRUE(field.enemySprite.visible);
            EXPECT_FALSE(field.enemies[0].met);
            Idle(34);
        }
        EXPECT_EQ(fatigue, (std::vector<int>{60, 120, 180, 240, 255}));
        EXPECT_EQ(std::count(host.sounds.begin(), host.sounds.end(), "once ji_enemy.mp3"), 5);
        EXPECT_EQ(field.player.steps, 4);
        if (debug) {
            EXPECT_EQ(field.subState, FIELD_INPUT);
            continue;
        }
        EXPECT_EQ(field.subState, FIELD_WAIT);
        EXPECT_EQ(field.nextSubState, FIELD_GAME_OVER);
        Idle(31);
        EXPECT_EQ(field.subState, FIELD_GAME_OVER);
        EXPECT_EQ(ended(), nullptr);
        Frame();
        EXPECT_EQ(endedKind(), 1);
        EXPECT_FALSE(std::filesystem::exists("save.dat"));
    }
}

// Two enemies on the player's cell: only the first in list order is looked at, so once it has
// been met this turn the second is not charged.
TEST_F(LabyrinthTurnTest, OnlyTheFirstEnemyOnTheCellIsCharged) {
    FloorGrid floor(2, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Room(1, 0, TILE_START_ENEMY_A).Bystanders();
    floor.At(3, 0) = TILE_START_ENEMY_C;
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1, false);
    ASSERT_EQ(field.enemies.size(), 2u);
    for (Actor_Enemy& e : field.enemies) {
        e.x = field.player.x;
        e.y = field.player.y;
    }
    field.enemies[0].met = true;
    Idle(17);
    EXPECT_EQ(field.subState, FIELD_INPUT);
    EXPECT_EQ(field.player.fatigue, 0);
}

// Frame counts: a walk through a door is checked in the 34th update after the click and takes
// the next press in the 35th; a turn is 16 updates and one check; steps stop at 999.
TEST_F(LabyrinthTurnTest, WalksTurnsAndWaitsTakeTheirFrames) {
    FloorGrid floor(2, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Door(0, 0, 1, TILE_DOOR_CLOSED).Bystanders();
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1);
    Face(1);
    Click(kWalk);
    EXPECT_EQ(Tile(0, 2, 1), TILE_DOOR_OPEN);
    EXPECT_EQ(Tile(0, 3, 1), TILE_DOOR_OPEN);
    EXPECT_EQ(field.player.x, 4);
    Idle(33);
    EXPECT_EQ(field.subState, FIELD_CHECK);
    Frame();
    EXPECT_EQ(field.subState, FIELD_INPUT);

    Click(kTurnRight);
    EXPECT_EQ(field.player.direction, 2);
    Idle(15);
    EXPECT_EQ(field.subState, FIELD_TURN_RIGHT);
    Frame();
    EXPECT_EQ(field.subState, FIELD_CHECK);
    EXPECT_EQ(field.compassText, std::string("S"));
    Frame();
    EXPECT_EQ(field.subState, FIELD_INPUT);

    field.player.steps = 998;
    field.player.fatigue = 7;
    Act(kWait);
    Act(kWait);
    EXPECT_EQ(field.player.steps, 999);
    EXPECT_EQ(field.player.fatigue, 7);
}

// Alt+Z: the floor plan is held, debug mode is on for good and the caption says so.
TEST_F(LabyrinthTurnTest, AltZSwitchesDebugModeOn) {
    FloorGrid floor(1, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Bystanders();
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1);
    host.debugKeys = true;
    Frame();
    host.debugKeys = false;
    EXPECT_TRUE(debugMode);
    EXPECT_TRUE(field.hasFloorPlan);
    EXPECT_TRUE(field.planIcon.visible);
    EXPECT_EQ(host.captions, std::vector<std::string>{"debug mode"});
    Frame();
    EXPECT_TRUE(debugMode);
    Click(kPlan);
    EXPECT_EQ(field.subState, FIELD_MAP_VIEW);
    EXPECT_EQ(host.nameOf(field.planSprite.image), "fp_1_1.png");
}

}  // namespace
