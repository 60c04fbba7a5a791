// The friend's and the enemies' turns: their preferences among doors and stairs, what blocks
// them, the player's room, holes, a pinned 50-turn trace of random walkers and the rules that
// hold for any seed. Compiled with Shift-JIS literals for the friend's stairs box.
#include "LabyrinthTestSupport.h"

#include <algorithm>
#include <initializer_list>
#include <random>

using namespace labyrinth_test;

namespace {

void Put(Actor& actor, int floor, int i, int j) {
    actor.floor = floor;
    actor.x = 3 * i + 1;
    actor.y = 3 * j + 1;
}
std::string Pos(const Actor& a) { return std::to_string(a.floor) + ":" + std::to_string(a.x) + "," + std::to_string(a.y); }
std::string Room(int floor, int i, int j) { return std::to_string(floor) + ":" + std::to_string(3 * i + 1) + "," + std::to_string(3 * j + 1); }

// The friend takes closed doors first, tagging them on both sides; it never steps into the
// player's room, and leaves the door it would have used untouched then.
TEST_F(LabyrinthTest, TheFriendTagsClosedDoorsAndKeepsOutOfThePlayersRoom) {
    FloorGrid floor(3, 1);
    floor.Room(2, 0, TILE_START_PLAYER).Room(0, 0, TILE_START_FRIEND).At(2, 0) = TILE_START_VICTIM;
    floor.Door(0, 0, 1, TILE_DOOR_CLOSED).Door(1, 0, 1, TILE_DOOR_CLOSED);
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1, false);
    field.moveFriend();
    EXPECT_EQ(Pos(field.friendActor), Room(0, 1, 0));
    EXPECT_EQ(Tile(0, 2, 1), TILE_DOOR_TAGGED);
    EXPECT_EQ(Tile(0, 3, 1), TILE_DOOR_TAGGED);
    // Now a closed door to the player's room and a tagged one back: the closed door decides.
    for (int turn = 0; turn < 5; ++turn) field.moveFriend();
    EXPECT_EQ(Pos(field.friendActor), Room(0, 1, 0));
    EXPECT_EQ(Tile(0, 5, 1), TILE_DOOR_CLOSED);
    EXPECT_EQ(host.randomCalls, 6);
    // Joined, or on the player's cell, it does not move and draws nothing.
    field.friendActor.x = field.player.x;
    field.moveFriend();
    field.friendActor.found = true;
    field.friendActor.x = 1;
    field.moveFriend();
    EXPECT_EQ(field.friendActor.x, 1);
    EXPECT_EQ(host.randomCalls, 6);
}

// Tagged doors come before stairs down, those before stairs up, those before open doors; a fall
// through a hole happens once per turn, where the turn ends, even above another hole. Stairs whose
// other end has not exactly one flight keep the friend in place, with the box.
TEST_F(LabyrinthTest, TheFriendPrefersTaggedDoorsThenStairsThenOpenDoorsAndFallsOncePerTurn) {
    FloorGrid lower(3, 3), upper(3, 3);
    // Stairs up from lower room (0, 0) south into the well (0, 1); upstairs the flight leads east
    // into room (1, 1).
    FloorGrid::StairsUp(lower, upper, 0, 0, 2, 1);
    lower.Room(2, 2, TILE_START_PLAYER).Door(0, 0, 1, TILE_DOOR_OPEN).Room(1, 2, TILE_HOLE);
    upper.Room(1, 1, TILE_START_FRIEND).Door(1, 1, 1, TILE_DOOR_TAGGED).Door(1, 1, 2, TILE_DOOR_OPEN);
    upper.Room(1, 2, TILE_HOLE);
    lower.At(2, 0) = TILE_START_VICTIM;
    WriteFloor(1, 1, lower.Rows());
    WriteFloor(1, 2, upper.Rows());
    Scene_Field& field = Start(1, false);
    Actor_Friend& f = field.friendActor;
    field.moveFriend();
    EXPECT_EQ(Pos(f), Room(1, 2, 1));
    Put(f, 1, 1, 1);
    field.stageMap.setTile(TILE_WALL, f, 1, 1);
    field.moveFriend();
    EXPECT_EQ(Pos(f), Room(0, 0, 0));
    field.moveFriend();
    EXPECT_EQ(Pos(f), Room(1, 1, 1));
    // Only the open door south is left, into a hole above a hole: one fall.
    field.stageMap.setTile(TILE_WALL, f, 3, 1);
    field.moveFriend();
    EXPECT_EQ(Pos(f), Room(0, 1, 2));
    EXPECT_EQ(Tile(1, 4, 5), TILE_DOOR_OPEN);
    EXPECT_EQ(host.randomCalls, 4);
    EXPECT_TRUE(boxes().empty());

    // A second flight at the foot of the well below: the box; the friend stays, and still falls.
    Put(f, 1, 1, 1);
    field.stageMap.setTile(TILE_STAIRS_DOWN, f, 3, 1);
    field.stageMap.setTile(TILE_HOLE, f, 0, 0);
    Actor well;
    Put(well, 0, 0, 1);
    field.stageMap.setTile(TILE_STAIRS_UP, well, 2, 1);
    field.moveFriend();
    EXPECT_EQ(boxes(), std::vector<std::string>{"階段の設定が異常（友達）"});
    EXPECT_EQ(Pos(f), Room(0, 1, 1));
    EXPECT_EQ(host.randomCalls, 5);
}

// Enemies take open, then tagged doors, leaving them open; during the player's move they keep
// out of the room the player has just entered, during a waited turn they may enter it.
TEST_F(LabyrinthTest, EnemiesPassOpenAndTaggedDoorsAndKeepOutOfTheNewRoomDuringAMove) {
    FloorGrid floor(3, 1);
    floor.Room(0, 0, TILE_START_ENEMY_B).Room(2, 0, TILE_START_PLAYER).Bystanders();
    floor.Door(0, 0, 1, TILE_DOOR_TAGGED).Door(1, 0, 1, TILE_DOOR_OPEN);
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1, false);
    Actor_Enemy& e = field.enemies[0];
    field.moveEnemy(0);
    EXPECT_EQ(Pos(e), Room(0, 1, 0));
    EXPECT_EQ(Tile(0, 2, 1), TILE_DOOR_OPEN);
    EXPECT_EQ(Tile(0, 3, 1), TILE_DOOR_OPEN);
    // Two open doors now; the seed's picks go east into the player's room, which is refused
    // while the player moves.
    int refused = 0;
    for (int turn = 0; turn < 40 && Pos(e) == Room(0, 1, 0); ++turn) {
        field.player.moving = true;
        field.moveEnemy(0);
        field.player.moving = false;
        if (Pos(e) == Room(0, 1, 0)) ++refused;
        else Put(e, 0, 1, 0);
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(Pos(e), Room(0, 1, 0));
    // In a waited turn the same pick walks in; an enemy on the player's cell stays, met cleared.
    for (int turn = 0; turn < 40 && Pos(e) != Room(0, 2, 0); ++turn) {
        field.moveEnemy(0);
        if (Pos(e) != Room(0, 2, 0)) Put(e, 0, 1, 0);
    }
    EXPECT_EQ(Pos(e), Room(0, 2, 0));
    e.met = true;
    int calls = host.randomCalls;
    field.moveEnemy(0);
    EXPECT_FALSE(e.met);
    EXPECT_EQ(Pos(e), Room(0, 2, 0));
    EXPECT_EQ(host.randomCalls, calls);
}

// A door is blocked by a hole in the room beyond, by another enemy there and by the friend
// before it joins; with every door blocked the enemy takes the stairs, whose landing is blocked
// the same way and by the player during a move. A single candidate still draws a number.
TEST_F(LabyrinthTest, BlockedDoorsSendEnemiesUpTheStairs) {
    FloorGrid lower(3, 2), upper(3, 2);
    lower.Room(1, 0, TILE_START_ENEMY_A).Room(2, 1, TILE_START_PLAYER).Room(0, 0, TILE_START_ENEMY_C);
    lower.Door(1, 0, 3, TILE_DOOR_OPEN).Door(1, 0, 1, TILE_DOOR_TAGGED);
    lower.At(2, 0) = TILE_START_VICTIM;
    FloorGrid::StairsUp(lower, upper, 1, 0, 2, 1);  // well at lower (1, 1); upstairs it leads east to (2, 1)
    upper.Room(0, 0, TILE_START_FRIEND);
    WriteFloor(1, 1, lower.Rows());
    WriteFloor(1, 2, upper.Rows());
    Scene_Field& field = Start(1, false);
    ASSERT_EQ(field.enemies.size(), 2u);
    Actor_Enemy& e = field.enemies[0];
    EXPECT_EQ(Pos(e), Room(0, 1, 0));
    EXPECT_EQ(Pos(field.enemies[1]), Room(0, 0, 0));
    // West: the other enemy. East: a hole. The stairs: the friend stands on the landing.
    field.stageMap.setTile(TILE_HOLE, e, 1, 3);
    Put(field.friendActor, 1, 2, 1);
    int calls = host.randomCalls;
    field.moveEnemy(0);
    EXPECT_EQ(Pos(e), Room(0, 1, 0));
    EXPECT_EQ(host.randomCalls, calls);
    // The joined friend blocks nothing: the only way left is the stairs, one candidate, one draw.
    field.friendActor.found = true;
    Put(field.player, 1, 2, 1);
    field.player.moving = true;
    field.moveEnemy(0);
    EXPECT_EQ(Pos(e), Room(0, 1, 0));
    field.player.moving = false;
    field.moveEnemy(0);
    EXPECT_EQ(Pos(e), Room(1, 2, 1));
    EXPECT_EQ(host.randomCalls, calls + 1);
    // Back down on a waited turn; then the landing below is a hole room.
    Put(field.player, 0, 2, 1);
    field.moveEnemy(0);
    EXPECT_EQ(Pos(e), Room(0, 1, 0));
    Put(e, 1, 2, 1);
    Actor landing;
    Put(landing, 0, 1, 0);
    field.stageMap.setTile(TILE_HOLE, landing, 0, 0);
    field.moveEnemy(0);
    EXPECT_EQ(Pos(e), Room(1, 2, 1));
    EXPECT_TRUE(boxes().empty());
}

// Two floors of 4 x 3 rooms with doors of every kind, stairs, a hole, three enemies and a friend
// that roams; the player starts in the middle of the lower floor.
void WriteWalkers() {
    FloorGrid lower(4, 3), upper(4, 3);
    lower.Room(1, 1, TILE_START_PLAYER).Room(0, 0, TILE_START_ENEMY_A).Room(2, 2, TILE_START_ENEMY_B);
    lower.Door(0, 0, 1, TILE_DOOR_OPEN).Door(1, 0, 1, TILE_DOOR_TAGGED).Door(0, 0, 2, TILE_DOOR_CLOSED);
    lower.Door(0, 1, 1, TILE_DOOR_OPEN).Door(1, 1, 1, TILE_DOOR_OPEN).Door(2, 1, 2, TILE_DOOR_OPEN);
    lower.Door(1, 1, 2, TILE_DOOR_LOCKED_A).Door(0, 2, 1, TILE_DOOR_OPEN).Door(1, 2, 1, TILE_DOOR_CLOSED);
    lower.Door(0, 1, 2, TILE_DOOR_TAGGED).Door(1, 0, 2, TILE_DOOR_OPEN);
    FloorGrid::StairsUp(lower, upper, 2, 0, 1, 2);
    upper.Room(0, 1, TILE_START_FRIEND).Room(0, 0, TILE_START_VICTIM).Room(2, 2, TILE_START_ENEMY_C);
    upper.Door(3, 1, 3, TILE_DOOR_OPEN).Door(2, 1, 3, TILE_DOOR_TAGGED).Door(1, 1, 3, TILE_DOOR_OPEN);
    upper.Door(2, 1, 2, TILE_DOOR_OPEN).Door(1, 1, 2, TILE_DOOR_CLOSED).Room(1, 2, TILE_HOLE);
    upper.Door(0, 0, 2, TILE_DOOR_CLOSED).Door(2, 2, 1, TILE_DOOR_OPEN).Door(3, 1, 2, TILE_DOOR_TAGGED);
    WriteFloor(1, 1, lower.Rows());
    WriteFloor(1, 2, upper.Rows());
}

std::string Positions(const Scene_Field& field) {
    std::string line = "F" + Pos(field.friendActor);
    for (const Actor_Enemy& e : field.enemies) line += " " + Pos(e);
    return line;
}

// Fifty waited turns at seed 4357, played through the scene's frames (in debug mode, so that the
// meetings tire the player without ending the game): the positions after each turn.
TEST_F(LabyrinthTest, RandomWalkersFollowAPinnedTraceAtSeed4357) {
    WriteWalkers();
    debugMode = true;
    Scene_Field& field = Start(1);
    std::string trace;
    for (int turn = 0; turn < 50; ++turn) {
        Act(kWait);
        trace += Positions(field) + "\n";
    }
    EXPECT_EQ(trace, R"(F1:1,1 0:4,1 0:7,4 1:10,7
F1:1,4 0:7,1 0:7,7 1:10,4
F1:1,1 0:4,1 0:7,4 1:7,4
F1:1,4 0:1,1 0:4,4 1:4,4
F1:1,1 0:4,1 0:4,4 1:1,4
F1:1,4 0:1,1 0:4,4 1:4,4
F1:1,1 0:4,1 0:4,4 1:1,4
F1:1,4 0:7,1 0:4,4 1:1,1
F1:4,4 0:4,1 0:4,4 1:1,4
F0:4,7 0:1,1 0:4,4 1:4,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:1,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:1,1 0:4,4 1:4,4
F0:7,7 0:4,1 0:4,4 1:1,4
F0:4,7 0:1,1 0:4,4 1:1,1
F0:7,7 0:4,1 0:4,4 1:1,4
F0:4,7 0:1,1 0:4,4 1:4,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:7,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:7,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:1,1 0:4,4 1:4,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:7,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:1,1 0:4,4 1:4,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:7,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:1,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:7,1 0:4,4 1:7,7
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:7,1 0:4,4 1:7,7
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:7,1 0:4,4 1:7,7
F0:7,7 0:4,1 0:4,4 1:7,4
F0:4,7 0:7,1 0:4,4 1:7,7
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:1,1 0:4,4 1:7,7
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:1,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:1,1 0:4,4 1:7,7
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:7,1 0:4,4 1:10,4
F0:7,7 0:4,1 0:4,4 1:10,7
F0:4,7 0:1,1 0:4,4 1:7,7
)");
    EXPECT_TRUE(boxes().empty());
}

// Over 200 seeds of waits and moves through doors: every enemy step goes through an open or
// tagged door or over stairs into a room without a hole, no enemy enters the player's room
// during a move, the friend never steps onto the player (it may fall onto the player's cell)
// and never passes a locked door.
TEST_F(LabyrinthTest, RandomWalkersKeepTheirRulesForAnySeed) {
    WriteWalkers();
    auto doorTargets = [](const StageMap& map, const Actor& from, std::initializer_list<int> codes) {
        std::vector<std::string> targets;
        for (int d = 0; d < 4; ++d) {
            int near = map.getTileByDir(from, d, 1), far = map.getTileByDir(from, d, 2);
            bool door = false;
            for (int c : codes) door = door || (near == c && far == c);
            if (door) {
                Actor to = from;
                movePos(to.x, to.y, d, 3);
                targets.push_back(Pos(to));
            }
            if (near == TILE_STAIRS_UP || near == TILE_STAIRS_DOWN) targets.push_back(Pos(map.getPosByStairs(from, d)));
        }
        return targets;
    };
    auto contains = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        Kovra::Random_Mt_Seed(seed);
        std::mt19937 playerChoice(seed);
        Scene_Field& field = Start(1, false);
        for (int turn = 0; turn < 60; ++turn) {
            StageMap before = field.stageMap;
            std::vector<Actor_Enemy> enemies = field.enemies;
            Actor_Friend friendBefore = field.friendActor;
            // A move through a door of the player's room (into no hole), as a walk makes it, or a
            // waited turn; then the others' turns as the player's turn gives them.
            int dir = static_cast<int>(playerChoice() % 5);
            int near = before.getTileByDir(field.player, dir, 1);
            Actor target = field.player;
            movePos(target.x, target.y, dir, 3);
            bool move = dir < 4 && (near == TILE_DOOR_CLOSED || near == TILE_DOOR_OPEN || near == TILE_DOOR_TAGGED) &&
                        before.getTile(target.floor, target.x, target.y) != TILE_HOLE;
            if (move) {
                field.stageMap.setTile(TILE_DOOR_OPEN, field.player, dir, 1);
                field.stageMap.setTile(TILE_DOOR_OPEN, field.player, dir, 2);
                before = field.stageMap;
                field.player.x = target.x;
                field.player.y = target.y;
                field.player.moving = true;
            }
            field.moveFriend();
            StageMap afterFriend = field.stageMap;
            for (size_t i = 0; i < field.enemies.size(); ++i) field.moveEnemy(static_cast<int>(i));
            field.player.moving = false;
            for (size_t i = 0; i < enemies.size(); ++i) {
                const Actor_Enemy& now = field.enemies[i];
                if (Pos(now) == Pos(enemies[i])) continue;
                ASSERT_TRUE(contains(doorTargets(afterFriend, enemies[i], {TILE_DOOR_OPEN, TILE_DOOR_TAGGED}), Pos(now)))
                    << "enemy " << i << " " << Pos(enemies[i]) << " -> " << Pos(now);
                ASSERT_NE(before.getTile(now.floor, now.x, now.y), TILE_HOLE);
                if (move) {
                    ASSERT_NE(Pos(now), Pos(field.player)) << "enemy " << i;
                }
            }
            if (!friendBefore.found) {
                Actor_Friend landed = field.friendActor;
                std::vector<std::string> ways =
                    doorTargets(before, friendBefore, {TILE_DOOR_CLOSED, TILE_DOOR_OPEN, TILE_DOOR_TAGGED});
                ways.push_back(Pos(friendBefore));
                ++landed.floor;  // before a fall
                ASSERT_TRUE(contains(ways, Pos(field.friendActor)) || contains(ways, Pos(landed)))
                    << Pos(friendBefore) << " -> " << Pos(field.friendActor);
                // It never steps onto the player; it may fall onto the player's cell from above.
                if (!move && Pos(field.friendActor) == Pos(field.player)) {
                    ASSERT_TRUE(contains(ways, Pos(landed))) << Pos(friendBefore);
                }
                // The player walking in is how the friend is met.
                if (field.checkFriend() == 1) field.friendActor.found = true;
            }
        }
    }
    EXPECT_TRUE(boxes().empty());
}

}  // namespace
