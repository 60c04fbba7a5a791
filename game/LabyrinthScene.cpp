// The labyrinth scene's construction with every sprite, its start of a stage from the start tiles,
// and the two checks of who stands in or next to the player's room.
#include "LabyrinthScene.h"

#include "GameMessage.h"

#include <cstdio>
#include <cstdlib>

namespace game {

namespace {

// Enemy start tiles in the order they are taken, with each kind's damage and picture.
struct EnemyKind {
    int tile;
    int damage;
    const char* picture;
};
constexpr EnemyKind kEnemyKinds[] = {
    {TILE_START_ENEMY_A, 60, "c_enemy_a.png"},
    {TILE_START_ENEMY_B, 40, "c_enemy_b.png"},
    {TILE_START_ENEMY_C, 20, "c_enemy_c.png"},
};

// The memo icon groups: the picture name pattern, the column, the number of icons.
struct MemoGroup {
    const char* pattern;
    int x;
    int count;
};
constexpr MemoGroup kMemoGroups[] = {
    {"i_memo_%d.png", 512, 8},
    {"i_memo_a%d.png", 544, 5},
    {"i_memo_b%d.png", 576, 5},
    {"i_memo_c%d.png", 608, 5},
};

// Same floor, and in the same column or row at most one room (three cells) away.
bool near(const Actor& a, const Actor& b) {
    if (a.floor != b.floor) return false;
    return (a.x == b.x && std::abs(a.y - b.y) <= 3) || (a.y == b.y && std::abs(a.x - b.x) <= 3);
}

void placeAt(Actor& actor, int floor, int x, int y) {
    actor.floor = floor;
    actor.x = x;
    actor.y = y;
}

}  // namespace

Scene_Field::Scene_Field(LabyrinthHost& host) : host_(host) {
    fadeState = 0;
    fadeAlpha = 255;
    logoSprite = makeSprite("titlelogo_s.png", 448, 416);
    stepsIcon = makeSprite("i_steps.png", 160, 104);
    compassIcon = makeSprite("i_compass.png", 208, 104);
    frontWallSprite = makeSprite("wall_f.png", 208, 120);
    rightWallSprite = makeSprite("wall_r.png", 432, 120);
    leftWallSprite = makeSprite("wall_l.png", 160, 120);
    floorSprite = makeSprite("floor.png", 160, 312);
    stairsSprite = makeSprite("stairs_down.png", 256, 184);
    doorSprite = makeSprite("door_c.png", 288, 184);
    shelfSprite = makeSprite("shelf_c.png", 288, 272);
    fatigueIcon = makeSprite("fatigue.png", 160, 368);
    friendSprite = makeSprite("c_friend.png", 288, 240);
    enemySprite = makeSprite("c_enemy_a.png", 224, 160);
    victimSprite = makeSprite("c_victim.png", 224, 160);
    keyAIcon = makeSprite("i_key_a.png", 480, 120);
    keyBIcon = makeSprite("i_key_b.png", 480, 152);
    keyCIcon = makeSprite("i_key_c.png", 480, 184);
    drinkIcon = makeSprite("i_drink.png", 480, 216);
    planIcon = makeSprite("i_fp.png", 480, 248);
    friendIcon = makeSprite("i_friend.png", 480, 280);
    victimIcon = makeSprite("i_victim.png", 480, 312);
    helpIcon = makeSprite("i_help.png", 480, 344);
    pageSprite = makeSprite("help.png", 160, 120);
    boardSprite = makeSprite("board_fp.png", 160, 120);
    planSprite = makeSprite("fp_1_1.png", 232, 152);
    upButton = makeSprite("botton_up.png", 248, 336);
    downButton = makeSprite("botton_down.png", 280, 336);
    leftButton = makeSprite("botton_left.png", 312, 336);
    rightButton = makeSprite("botton_right.png", 344, 336);
    closeButton = makeSprite("botton_close.png", 376, 336);
    compassText[0] = '\0';

    // Nobody stands on the map until the stage starts.
    placeAt(player, -1, -1, -1);
    placeAt(friendActor, -1, -1, -1);
    placeAt(victimActor, -1, -1, -1);

    for (const MemoGroup& group : kMemoGroups)
        for (int k = 1; k <= group.count; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, group.pattern, k);
            memoIcons.push_back(makeSprite(name, group.x, 120 + 32 * (k - 1)));
        }

    // The labyrinth has no music.
    host_.stopMusic();
    fadeState = 3;
    subState = FIELD_CHECK;

    // The side walls are clicked by their trapezoids, both made from the left wall's size.
    int w = leftWallSprite.width, h = leftWallSprite.height;
    leftWallSprite.vertices = {{0, 0}, {w, 0}, {w, 193}, {0, h}};
    rightWallSprite.vertices = {{0, 0}, {w, 0}, {w, h}, {0, 193}};
}

Sprite Scene_Field::makeSprite(const char* picture, int x, int y) {
    Sprite sprite;
    sprite.image = host_.image(picture);
    sprite.x = x;
    sprite.y = y;
    host_.imageSize(sprite.image, sprite.width, sprite.height);
    return sprite;
}

void Scene_Field::startStage(int stage) {
    stageMap.load(stage);

    // Each start tile is taken from the map: the first cell holding it, which becomes floor.
    auto take = [this](int code, Actor& actor) {
        int floor = 0, x = 0, y = 0;
        if (!stageMap.findTile(code, floor, x, y)) return false;
        placeAt(actor, floor, x, y);
        stageMap.setTile(TILE_FLOOR, actor, 0, 0);
        return true;
    };
    bool playerPlaced = take(TILE_START_PLAYER, player);
    if (!playerPlaced) showMessageBox("プレイヤーの初期位置が設定されていません");
    if (!take(TILE_START_FRIEND, friendActor)) showMessageBox("友達の初期位置が設定されていません");
    if (!take(TILE_START_VICTIM, victimActor)) showMessageBox("被害者の初期位置が設定されていません");
    for (const EnemyKind& kind : kEnemyKinds) {
        Actor_Enemy enemy;
        while (take(kind.tile, enemy)) {
            enemy.damage = kind.damage;
            enemy.image = host_.image(kind.picture);
            enemy.met = false;
            enemies.push_back(enemy);
        }
    }
    // A player outside the map can neither move nor tire: the stage cannot be played, so it ends
    // as lost once the scene has faded in, instead of holding the player until the window closes.
    if (!playerPlaced) startWait(30, FIELD_GAME_OVER);
    refreshView();
}

int Scene_Field::checkEnemy() const {
    for (size_t i = 0; i < enemies.size(); ++i)
        if (player.isSamePos(enemies[i])) return static_cast<int>(i);
    for (const Actor_Enemy& enemy : enemies)
        if (near(player, enemy)) return -2;
    return -1;
}

int Scene_Field::checkFriend() const {
    if (friendActor.found || friendActor.floor != player.floor) return 0;
    if (player.isSamePos(friendActor)) return 1;
    return near(player, friendActor) ? 2 : 0;
}

}  // namespace game
