// A player for tests: it reads the labyrinth scene's state (the map, the actors, the items) and
// clicks its way through a stage: it searches the shelves with keys and drinks, chases the
// friend, sets the doors of the victim's room to the stage's pattern, and leaves through a way out
// once the friend has joined. It plans a cheapest way over the rooms every turn, since the friend
// and the enemies move; rooms with an enemy cost more, holes are a last resort.
#pragma once

#include "LabyrinthScene.h"

#include <map>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

namespace labyrinth_test {

using namespace game;

struct BotPress {
    int button = 1;  // 1 left, 2 right
    int x = 0, y = 0;
};

class LabyrinthBot {
public:
    // The press to make in this frame (none while the scene is not waiting for one).
    std::optional<BotPress> next(const Scene_Field& field) {
        if (field.subState != FIELD_INPUT || field.fadeState == 1 || field.fadeState == 3) return std::nullopt;
        const Actor_Player& p = field.player;
        if (field.hasDrink && p.fatigue >= 150) return left(496, 232);
        if (!field.victimActor.found && p.isSamePos(field.victimActor)) {
            if (auto press = setVictimDoors(field)) return press;
        }
        // Goals in order: the shelves worth searching, the friend, the victim's room, the way out.
        Plan plan = planFrom(field);
        auto best = [&](auto wanted) -> std::optional<Goal> {
            std::optional<Goal> found;
            for (const auto& [room, cost] : plan.cost) {
                for (int d = 0; d < 4; ++d) {
                    if (!wanted(room, d)) continue;
                    if (!found || cost < found->cost) found = Goal{room, d, cost};
                }
            }
            return found;
        };
        const StageMap& map = field.stageMap;
        auto shelf = [&](const Room& r, int d) {
            int t = map.getTileByDir(actorAt(r), d, 1);
            return (t >= TILE_SHELF_KEY_A && t <= TILE_SHELF_KEY_C) || t == TILE_SHELF_DRINK;
        };
        auto atRoom = [](const Actor& a) { return [a](const Room& r, int d) { return d == 0 && r == Room{a.floor, a.x, a.y}; }; };
        auto exit = [&](const Room& r, int d) {
            return field.friendActor.found && plan.exits.count({r, d});
        };
        std::optional<Goal> goal = best(shelf);
        if (!goal && !field.friendActor.found) goal = best(atRoom(field.friendActor));
        if (!goal && !field.victimActor.found) goal = best(atRoom(field.victimActor));
        if (!goal) goal = best(exit);
        if (!goal) return floorPress();
        Room here{p.floor, p.x, p.y};
        if (goal->room == here) {
            // Search the shelf, or step out through the way out.
            if (shelf(here, goal->dir)) return face(p, goal->dir) ? *face(p, goal->dir) : left(320, 292);
            if (plan.exits.count({here, goal->dir})) return cross(field, goal->dir);
            return floorPress();
        }
        // The first step of the way to the goal.
        Room step = goal->room;
        while (plan.from.at(step).first != here) step = plan.from.at(step).first;
        return cross(field, plan.from.at(step).second);
    }

private:
    using Room = std::tuple<int, int, int>;  // floor, x, y
    struct Goal {
        Room room;
        int dir;
        int cost;
    };
    struct Plan {
        std::map<Room, int> cost;
        std::map<Room, std::pair<Room, int>> from;  // the room before and the direction taken
        std::map<std::pair<Room, int>, bool> exits;  // a way out of the map from a room
    };

    static Actor actorAt(const Room& r) {
        Actor a;
        a.floor = std::get<0>(r);
        a.x = std::get<1>(r);
        a.y = std::get<2>(r);
        return a;
    }
    static BotPress left(int x, int y) { return BotPress{1, x, y}; }
    static BotPress right(int x, int y) { return BotPress{2, x, y}; }
    static BotPress floorPress() { return left(320, 345); }

    // The turn towards the direction, or none when the player faces it.
    static std::optional<BotPress> face(const Actor_Player& p, int dir) {
        int turn = (dir - p.direction + 4) % 4;
        if (turn == 0) return std::nullopt;
        return turn == 3 ? left(176, 200) : left(464, 200);
    }

    static bool hasKey(const Scene_Field& f, int tile) {
        return (tile == TILE_DOOR_LOCKED_A && f.hasKeyA) || (tile == TILE_DOOR_LOCKED_B && f.hasKeyB) ||
               (tile == TILE_DOOR_LOCKED_C && f.hasKeyC);
    }

    // Through the wall in the direction: turn, unlock, then walk or take the stairs.
    static BotPress cross(const Scene_Field& f, int dir) {
        if (auto turn = face(f.player, dir)) return *turn;
        int t = f.stageMap.getTileByDir(f.player, dir, 1);
        if (t == TILE_STAIRS_UP || t == TILE_STAIRS_DOWN) return left(270, 300);
        if (t == TILE_DOOR_LOCKED_A) return left(496, 136);
        if (t == TILE_DOOR_LOCKED_B) return left(496, 168);
        if (t == TILE_DOOR_LOCKED_C) return left(496, 200);
        return left(230, 150);
    }

    // Where a way through the wall of a room leads (nullopt: nowhere); outside the map counts as
    // a way out.
    static std::optional<Room> through(const Scene_Field& f, const Room& r, int d, bool& out) {
        out = false;
        const StageMap& map = f.stageMap;
        Actor a = actorAt(r);
        int t = map.getTileByDir(a, d, 1);
        bool door = t == TILE_DOOR_CLOSED || t == TILE_DOOR_OPEN || t == TILE_DOOR_TAGGED || hasKey(f, t);
        int x = a.x, y = a.y;
        movePos(x, y, d, 3);
        if (door) {
            if (map.getTile(a.floor, x, y) == TILE_OUTSIDE) {
                out = true;
                return std::nullopt;
            }
            return Room{a.floor, x, y};
        }
        if (t != TILE_STAIRS_UP && t != TILE_STAIRS_DOWN) return std::nullopt;
        Actor landing;
        int arrival = 0;
        if (!f.stairsLanding(a, d, t, landing, arrival)) return std::nullopt;
        return Room{landing.floor, landing.x, landing.y};
    }

    // Cheapest ways from the player's room: a move costs 1, a room with an enemy 40 more, a hole
    // (which drops the player a floor) 1000 more.
    Plan planFrom(const Scene_Field& f) {
        Plan plan;
        Room start{f.player.floor, f.player.x, f.player.y};
        using Entry = std::pair<int, Room>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        plan.cost[start] = 0;
        open.push({0, start});
        while (!open.empty()) {
            auto [cost, room] = open.top();
            open.pop();
            if (cost != plan.cost[room]) continue;
            for (int d = 0; d < 4; ++d) {
                bool out = false;
                std::optional<Room> next = through(f, room, d, out);
                if (out) plan.exits[{room, d}] = true;
                if (!next) continue;
                int step = 1;
                for (const Actor_Enemy& e : f.enemies)
                    if (Room{e.floor, e.x, e.y} == *next) step += 40;
                if (f.stageMap.getTile(std::get<0>(*next), std::get<1>(*next), std::get<2>(*next)) == TILE_HOLE) {
                    if (std::get<0>(*next) == 0) continue;  // a fall out of the map would end the stage
                    step += 1000;
                    std::get<0>(*next) -= 1;
                }
                auto known = plan.cost.find(*next);
                if (known != plan.cost.end() && known->second <= cost + step) continue;
                plan.cost[*next] = cost + step;
                plan.from[*next] = {room, d};
                open.push({cost + step, *next});
            }
        }
        return plan;
    }

    // In the victim's room: one door action towards the stage's pattern (nullopt when the doors
    // match, or no door can be changed).
    static std::optional<BotPress> setVictimDoors(const Scene_Field& f) {
        static constexpr int kPatterns[5][4] = {
            {-1, -1, -1, -1},
            {TILE_DOOR_TAGGED, TILE_DOOR_OPEN, TILE_DOOR_TAGGED, TILE_DOOR_OPEN},
            {TILE_DOOR_OPEN, TILE_DOOR_TAGGED, -1, TILE_DOOR_CLOSED},
            {TILE_DOOR_CLOSED, -1, TILE_DOOR_TAGGED, TILE_DOOR_OPEN},
            {-1, TILE_DOOR_OPEN, TILE_DOOR_CLOSED, TILE_DOOR_TAGGED},
        };
        int stage = f.stageMap.stageId;
        if (stage < 1 || stage > 5) return std::nullopt;
        int wanted[4];
        for (int d = 0; d < 4; ++d) wanted[d] = kPatterns[stage - 1][d];
        if (stage == 1) {
            // Three tagged doors of the room's doors, the ones that can be tagged.
            int tagged = 0;
            for (int d = 0; d < 4; ++d) tagged += f.stageMap.getTileByDir(f.player, d, 1) == TILE_DOOR_TAGGED;
            for (int d = 0; d < 4 && tagged < 3; ++d) {
                int t = f.stageMap.getTileByDir(f.player, d, 1);
                if (t == TILE_DOOR_CLOSED || t == TILE_DOOR_OPEN) {
                    wanted[d] = TILE_DOOR_TAGGED;
                    ++tagged;
                }
            }
        }
        for (int d = 0; d < 4; ++d) {
            int t = f.stageMap.getTileByDir(f.player, d, 1);
            if (wanted[d] < 0 || t == wanted[d]) continue;
            bool door = t == TILE_DOOR_CLOSED || t == TILE_DOOR_OPEN || t == TILE_DOOR_TAGGED;
            if (!door) continue;
            if (auto turn = face(f.player, d)) return *turn;
            // Tagging is a right press (6 or 19 to 20); a left press opens 6 and 20 to 19 and
            // closes 19 to 6.
            if (wanted[d] == TILE_DOOR_TAGGED) return right(320, 230);
            return left(320, 230);
        }
        return std::nullopt;
    }
};

}  // namespace labyrinth_test

namespace labyrinth_test {

// The fixture stage of the end-to-end run: one floor of three rooms, the victim in the west room,
// the player in the middle facing a shelf with key A, the friend in the east room; the way out is
// the west border door, locked for key A. Nothing in it draws a random number.
inline const std::vector<std::string> kFixtureStage = {
    "5,6,5,5,13,5,5,5,5",
    "7,47,6,6,1,6,6,2,5",
    "5,6,5,5,5,5,5,5,5",
};

// Its script: each press is made once the labyrinth waits for input. Key A from the shelf; east
// to meet the friend; back west into the victim's room; its north, east and south doors tagged;
// key A on the west door, and out.
inline const std::vector<BotPress> kFixtureScript = {
    {1, 320, 292},                                // search the shelf
    {1, 464, 200}, {1, 230, 150},                 // turn right, walk east to the friend
    {1, 464, 200}, {1, 464, 200}, {1, 230, 150},  // turn back, walk west
    {1, 230, 150},                                // into the victim's room
    {1, 464, 200}, {2, 320, 230},                 // north door tagged
    {1, 464, 200}, {2, 320, 230},                 // east door tagged
    {1, 464, 200}, {2, 320, 230},                 // south door tagged: the victim is found
    {1, 464, 200}, {1, 496, 136},                 // facing west, key A
    {1, 230, 150},                                // out
};

}  // namespace labyrinth_test
