// The turns of the friend and of the enemies after each turn of the player: a random step from
// room to room through the doors and stairs of their room, by fixed preferences.
#include "LabyrinthScene.h"

#include "GameMessage.h"

#include <algorithm>

namespace game {

namespace {

bool at(const Actor& actor, int floor, int x, int y) { return actor.floor == floor && actor.x == x && actor.y == y; }
bool samePos(const Actor& a, const Actor& b) { return at(a, b.floor, b.x, b.y); }

template <class T>
const T& pick(LabyrinthHost& host, const std::vector<T>& list) {
    return list[static_cast<size_t>(host.randomUpTo(static_cast<int>(list.size()) - 1))];
}

}  // namespace

// Stairs lead into the stair well three cells away; on the other floor exactly one side of the
// well holds the matching stairs, and the landing is the room beyond that flight.
bool Scene_Field::stairsLanding(const Actor& from, int dir, int tile, Actor& landing, int& arrival) const {
    int x = from.x, y = from.y;
    movePos(x, y, dir, 3);
    bool up = tile == TILE_STAIRS_UP;
    int floor = from.floor + (up ? 1 : -1);
    std::vector<int> dirs;
    stageMap.findDirsByTile(dirs, floor, x, y, up ? TILE_STAIRS_DOWN : TILE_STAIRS_UP);
    if (dirs.size() != 1) return false;
    arrival = dirs[0];
    movePos(x, y, arrival, 3);
    landing.floor = floor;
    landing.x = x;
    landing.y = y;
    return true;
}

void Scene_Field::moveFriend() {
    Actor_Friend& f = friendActor;
    if (f.found || checkFriend() == 1) return;
    // The first kind of way out of the room that exists decides: closed doors (which the friend
    // tags on both sides as it passes), tagged doors, stairs down, stairs up, open doors.
    static constexpr int kWays[] = {TILE_DOOR_CLOSED, TILE_DOOR_TAGGED, TILE_STAIRS_DOWN, TILE_STAIRS_UP, TILE_DOOR_OPEN};
    for (int way : kWays) {
        std::vector<int> dirs;
        stageMap.findDirsByTile(dirs, f.floor, f.x, f.y, way);
        if (dirs.empty()) continue;
        int d = pick(host_, dirs);
        Actor target = f;
        movePos(target.x, target.y, d, 3);
        if (way == TILE_STAIRS_DOWN || way == TILE_STAIRS_UP) {
            int arrival = 0;
            if (!stairsLanding(f, d, way, target, arrival)) {
                showMessageBox("階段の設定が異常（友達）");
                break;
            }
        }
        // The friend never steps into the player's room; its turn ends there.
        if (samePos(player, target)) return;
        if (way == TILE_DOOR_CLOSED) {
            stageMap.setTile(TILE_DOOR_TAGGED, f, d, 1);
            stageMap.setTile(TILE_DOOR_TAGGED, f, d, 2);
        }
        f.floor = target.floor;
        f.x = target.x;
        f.y = target.y;
        break;
    }
    if (stageMap.getTile(f.floor, f.x, f.y) == TILE_HOLE) --f.floor;
}

void Scene_Field::moveEnemy(int index) {
    Actor_Enemy& enemy = enemies[static_cast<size_t>(index)];
    enemy.met = false;
    if (player.isSamePos(enemy)) return;
    std::vector<int> doors;
    stageMap.findDirsByTile(doors, enemy.floor, enemy.x, enemy.y, TILE_DOOR_OPEN);
    stageMap.findDirsByTile(doors, enemy.floor, enemy.x, enemy.y, TILE_DOOR_TAGGED);
    std::erase_if(doors, [&](int d) { return isDoorMoveBlocked(index, d); });
    if (!doors.empty()) {
        int d = pick(host_, doors);
        int x = enemy.x, y = enemy.y;
        movePos(x, y, d, 3);
        // During the player's move no enemy enters the room the player has just entered.
        if (player.moving && at(player, enemy.floor, x, y)) return;
        stageMap.setTile(TILE_DOOR_OPEN, enemy, d, 1);
        stageMap.setTile(TILE_DOOR_OPEN, enemy, d, 2);
        enemy.x = x;
        enemy.y = y;
        return;
    }
    std::vector<int> stairs;
    stageMap.findDirsByTile(stairs, enemy.floor, enemy.x, enemy.y, TILE_STAIRS_DOWN);
    stageMap.findDirsByTile(stairs, enemy.floor, enemy.x, enemy.y, TILE_STAIRS_UP);
    std::vector<Actor> destinations;
    for (int d : stairs) {
        Actor destination = stageMap.getPosByStairs(enemy, d);
        if (!isStairsMoveBlocked(index, destination)) destinations.push_back(destination);
    }
    if (destinations.empty()) return;
    const Actor& destination = pick(host_, destinations);
    enemy.floor = destination.floor;
    enemy.x = destination.x;
    enemy.y = destination.y;
}

bool Scene_Field::isDoorMoveBlocked(int index, int direction) const {
    const Actor_Enemy& enemy = enemies[static_cast<size_t>(index)];
    if (stageMap.getTileByDir(enemy, direction, 3) == TILE_HOLE) return true;
    int x = enemy.x, y = enemy.y;
    movePos(x, y, direction, 3);
    for (size_t j = 0; j < enemies.size(); ++j)
        if (static_cast<int>(j) != index && at(enemies[j], enemy.floor, x, y)) return true;
    return !friendActor.found && at(friendActor, enemy.floor, x, y);
}

bool Scene_Field::isStairsMoveBlocked(int index, const Actor& destination) const {
    if (stageMap.getTile(destination.floor, destination.x, destination.y) == TILE_HOLE) return true;
    for (size_t j = 0; j < enemies.size(); ++j)
        if (static_cast<int>(j) != index && samePos(enemies[j], destination)) return true;
    if (!friendActor.found && samePos(friendActor, destination)) return true;
    return player.moving && samePos(player, destination);
}

}  // namespace game
