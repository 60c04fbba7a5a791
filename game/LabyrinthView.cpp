// How the labyrinth scene shows itself: the state of the scene turned into the pictures and
// visibility of its sprites, the frame's drawing with texts, fatigue bar, turn animation, the
// floor-plan board with the player's position, and the view and scene fades.
#include "LabyrinthScene.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace game {

namespace {

constexpr float kPi = 3.1415927f;
constexpr Kovra::HANDLE_ID kScreenBack = -2;

// The place of a room's symbol on the unrotated plan: rooms are 16 pixels apart and room (0, 0)
// lies 24 pixels right of and below the plan's corner (232, 152).
int planX(const Actor& actor) { return 16 * (actor.x / 3) + 256; }
int planY(const Actor& actor) { return 16 * (actor.y / 3) + 176; }

}  // namespace

void Scene_Field::showPicture(Sprite& sprite, const char* picture) {
    sprite.image = host_.image(picture);
    sprite.visible = true;
}

void Scene_Field::refreshView() {
    compassText[0] = "NESW"[player.direction & 3];
    compassText[1] = '\0';

    stairsSprite.visible = doorSprite.visible = shelfSprite.visible = false;
    int tile = tileInFront();
    if (tile == TILE_WALL) {
        // a plain wall
    } else if (tile >= TILE_DOOR_CLOSED && tile <= TILE_DOOR_LOCKED_C) {
        showPicture(doorSprite, "door_c.png");
    } else if (tile == TILE_STAIRS_UP) {
        showPicture(stairsSprite, "stairs_up.png");
    } else if (tile == TILE_STAIRS_DOWN) {
        showPicture(stairsSprite, "stairs_down.png");
    } else if ((tile >= TILE_SHELF_EMPTY && tile <= TILE_SHELF_DRINK) ||
               (tile >= TILE_SHELF_MEMO_FIRST && tile <= TILE_SHELF_MEMO_LAST)) {
        showPicture(shelfSprite, "shelf_c.png");
    } else if (tile == TILE_SHELF_SEARCHED) {
        showPicture(shelfSprite, "shelf_o.png");
    } else if (tile == TILE_DOOR_OPEN) {
        showPicture(doorSprite, "door_o.png");
    } else if (tile == TILE_DOOR_TAGGED) {
        showPicture(doorSprite, "door_h.png");
    } else {
        char line[32];
        std::snprintf(line, sizeof line, "未定義:tile%d", tile);
        host_.console(line);
    }

    friendSprite.visible = checkFriend() == 1;
    victimSprite.visible = victimActor.found && subState == FIELD_WAIT;
    int enemy = checkEnemy();
    enemySprite.visible = enemy >= 0;
    if (enemy >= 0) enemySprite.image = enemies[static_cast<size_t>(enemy)].image;

    keyAIcon.visible = hasKeyA;
    keyBIcon.visible = hasKeyB;
    keyCIcon.visible = hasKeyC;
    drinkIcon.visible = hasDrink;
    planIcon.visible = hasFloorPlan;
    friendIcon.visible = friendActor.found;
    victimIcon.visible = victimActor.found;
    for (size_t k = 0; k < memoIcons.size(); ++k) memoIcons[k].visible = memoFound[k];

    pageSprite.visible = subState == FIELD_PAGE;
    bool board = subState == FIELD_MAP_VIEW;
    for (Sprite* sprite : {&boardSprite, &planSprite, &upButton, &downButton, &leftButton, &rightButton, &closeButton})
        sprite->visible = board;

    // The signals that the friend or an enemy is in a neighbouring room.
    if (checkFriend() == 2) host_.playLoop("se_sign.mp3");
    else host_.stopSound("se_sign.mp3");
    if (checkEnemy() == -2) host_.playLoop("se_sign_e.mp3");
    else host_.stopSound("se_sign_e.mp3");
}

void Scene_Field::setMapImage(int floorIndex, int rotation) {
    char name[32];
    std::snprintf(name, sizeof name, "fp_%d_%d.png", stageMap.stageId, floorIndex + 1);
    planSprite.image = host_.image(name);
    planSprite.angle = rotation;
}

void Scene_Field::startViewFade(bool fromBlack) {
    viewFadeState = fromBlack ? 3 : 1;
    viewFadeAlpha = fromBlack ? 255 : 0;
}

bool Scene_Field::isViewFading() const { return viewFadeState == 1 || viewFadeState == 3; }

void Scene_Field::draw() {
    auto sprites = [this](std::initializer_list<const Sprite*> list) {
        for (const Sprite* sprite : list)
            if (sprite->visible) host_.drawSprite(*sprite);
    };
    uint32_t white = host_.screenColor(255, 255, 255);

    host_.blit(0, 0, host_.image("back.png"));
    sprites({&floorSprite, &frontWallSprite, &rightWallSprite, &leftWallSprite, &stairsSprite, &doorSprite, &shelfSprite});
    if (subState == FIELD_TURN_LEFT || subState == FIELD_TURN_RIGHT) {
        // A strip of five 320 x 240 cells: cells 0 to 3 for three frames each, then cell 4.
        int cell = std::min(waitCounter / 3, 4);
        host_.blitRegion(160, 120, cell * 320, 0, 320, 240,
                         host_.image(subState == FIELD_TURN_LEFT ? "turn_l.png" : "turn_r.png"));
    }
    sprites({&enemySprite, &friendSprite, &victimSprite, &logoSprite, &stepsIcon});
    host_.drawNumber(176, 104, white, "%03d", player.steps);
    sprites({&compassIcon});
    host_.drawNumber(224, 104, white, compassText, 0);
    sprites({&fatigueIcon});
    host_.fillBox(fatigueIcon.x, fatigueIcon.y, fatigueIcon.x + player.fatigue * 320 / 255, fatigueIcon.y + 16,
                  host_.screenColor(0, 255, 255));
    sprites({&keyAIcon, &keyBIcon, &keyCIcon, &drinkIcon});
    if (drinkIcon.visible) host_.drawNumber(drinkIcon.x + 23, drinkIcon.y + 17, white, "%d", drinkCount);
    sprites({&planIcon, &friendIcon, &victimIcon, &helpIcon});
    for (const Sprite& memo : memoIcons)
        if (memo.visible) host_.drawSprite(memo);
    sprites({&pageSprite, &boardSprite, &planSprite, &upButton, &downButton, &leftButton, &rightButton, &closeButton});
    if (boardSprite.visible) drawMapView();
    drawFadeBox(viewFadeState, viewFadeAlpha, 160, 120, 480, 360);
    drawFadeBox(fadeState, fadeAlpha, 0, 0, 640, 480);
}

void Scene_Field::drawFadeBox(int state, int alpha, int x1, int y1, int x2, int y2) {
    if (state <= 0) return;
    host_.blendMode(Kovra::BLENDING_ALPHA, alpha);
    host_.fillBox(x1, y1, x2, y2, host_.screenColor(0, 0, 0));
    host_.blendMode(Kovra::BLENDING_REPLACE, 0);
}

// The plan with the position symbols is put together unrotated in the capture screen, then that
// rectangle is drawn turned by the map rotation about the plan's centre.
void Scene_Field::drawMapView() {
    Kovra::HANDLE_ID capture = host_.captureScreen();
    host_.selectDrawTarget(capture);
    host_.drawSprite(boardSprite);
    Sprite plan = planSprite;
    plan.angle = 0;
    host_.drawSprite(plan);
    if (mapFloor == player.floor)
        host_.blitRotated(planX(player), planY(player), static_cast<float>(player.direction) * kPi * 0.5f,
                          host_.image("i_player.png"));
    if (debugMode) {
        if (!friendActor.found && friendActor.floor == mapFloor)
            host_.drawDefaultText(planX(friendActor) - 4, planY(friendActor) - 7, "F", host_.screenColor(0, 0, 255));
        // Not pure red, the transparent colour, which would be cut out of the plan below.
        uint32_t enemyColor = host_.screenColor(254, 0, 0);
        for (const Actor_Enemy& enemy : enemies)
            if (enemy.floor == mapFloor) host_.drawDefaultText(planX(enemy) - 4, planY(enemy) - 7, "e", enemyColor);
    }
    host_.selectDrawTarget(kScreenBack);
    Kovra::HANDLE_ID region = host_.regionGraph(planSprite.x, planSprite.y, planSprite.width, planSprite.height, capture);
    host_.blitRotated(planSprite.x + planSprite.width / 2, planSprite.y + planSprite.height / 2,
                      static_cast<float>(planSprite.angle) * kPi / 180.0f, region);
    host_.releaseGraph(region);
}

}  // namespace game
