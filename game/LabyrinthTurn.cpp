// The labyrinth scene's frames: the sub-state machine, the presses of the input sub-state, and the
// player's turns through doors, over stairs and down holes, with keys, shelves, memos, drinks,
// encounters, the victim's room, the exit and the end of the stage.
#include "LabyrinthScene.h"

#include "GameMessage.h"
#include "SaveData.h"

#include <algorithm>
#include <cstdio>

namespace game {

namespace {

// Caps player.steps at what the three-digit "%03d" counter can show; once at 999, further turns
// leave the count unchanged.
constexpr int kMaxSteps = 999;
constexpr int kExhausted = 255;

bool isLockedDoor(int tile) { return tile >= TILE_DOOR_LOCKED_A && tile <= TILE_DOOR_LOCKED_C; }
bool isMemoShelf(int tile) { return tile >= TILE_SHELF_MEMO_FIRST && tile <= TILE_SHELF_MEMO_LAST; }

}  // namespace

// Counts n cells along the player's direction: 1 is the near side of the wall, 2 its far side and
// 3 the cell a walk leads to.
int Scene_Field::tileInFront(int n) const { return stageMap.getTileByDir(player, player.direction, n); }

// A door fills two cells, one per room, and both must carry the same code, or it would look
// different from the other room.
void Scene_Field::setDoorInFront(int code) {
    stageMap.setTile(code, player, player.direction, 1);
    stageMap.setTile(code, player, player.direction, 2);
}

// FIELD_WAIT tests the counter before lowering it, so frames = 30 hands over to next on the 31st
// update, not the 30th.
void Scene_Field::startWait(int frames, int next) {
    nextSubState = next;
    subState = FIELD_WAIT;
    waitCounter = frames;
}

void Scene_Field::everyoneElseMoves() {
    moveFriend();
    for (size_t i = 0; i < enemies.size(); ++i) moveEnemy(static_cast<int>(i));
}

Scene* Scene_Field::update() {
    stepFade();
    stepFade(viewFadeState, viewFadeAlpha);
    switch (subState) {
    case FIELD_CHECK: check(); break;
    case FIELD_INPUT: input(); break;
    case FIELD_MOVED:
        // The old view stays until the fade-out has ended; the new room is then set up under full
        // black, so the change of pictures is not seen.
        if (isViewFading()) break;
        refreshView();
        startViewFade(true);
        subState = FIELD_CHECK;
        break;
    case FIELD_GAME_OVER:
        host_.stopSound("se_sign.mp3");
        host_.stopSound("se_sign_e.mp3");
        return host_.gameOverScene(1);
    case FIELD_STAGE_CLEAR:
        saveResult(stageMap.stageId, player.steps, victimActor.found);
        host_.stopSound("se_sign.mp3");
        host_.stopSound("se_sign_e.mp3");
        return host_.gameOverScene(0);
    case FIELD_WAIT:
        if (waitCounter-- <= 0) subState = nextSubState;
        break;
    case FIELD_MAP_VIEW: pressOnMap(); break;
    case FIELD_PAGE:
        if (leftPressed()) {
            subState = FIELD_CHECK;
            refreshView();
        }
        break;
    case FIELD_TURN_LEFT:
    case FIELD_TURN_RIGHT:
        // pressLeft() sets the counter to 0, so the turn ends on the 16th update. The direction
        // has changed already, but the view and compass follow only here.
        if (waitCounter++ >= 15) {
            refreshView();
            subState = FIELD_CHECK;
        }
        break;
    default: break;
    }
    return this;
}

// One case is handled per pass, in this order of priority, so exhaustion beats meeting the friend.
// Waits other than the game-over one lead back here, which lets several events in one room play
// one after another before input is allowed.
void Scene_Field::check() {
    if (!fadeEnded() || isViewFading()) return;
    int enemy = checkEnemy();
    if (!debugMode && player.fatigue >= kExhausted) {
        startWait(30, FIELD_GAME_OVER);
    } else if (checkFriend() == 1) {
        host_.playOnce("ji_success.mp3");
        friendActor.found = true;
        startWait(150, FIELD_CHECK);
    } else if (enemy >= 0 && !enemies[static_cast<size_t>(enemy)].met) {
        Actor_Enemy& met = enemies[static_cast<size_t>(enemy)];
        host_.playOnce("ji_enemy.mp3");
        startWait(150, FIELD_CHECK);
        player.setFatigue(player.fatigue + met.damage);
        // Keeps this enemy from striking again when the wait leads back to check(); that next pass
        // also tests the raised fatigue for exhaustion.
        met.met = true;
    } else if (stageMap.getTile(player.floor, player.x, player.y) == TILE_HOLE) {
        host_.playOnce("se_fall.mp3");
        movePlayer(player.floor - 1, player.x, player.y, player.direction, 10);
    } else if (!victimActor.found && player.isSamePos(victimActor) && victimDoorsMatch()) {
        findVictim();
    } else {
        subState = FIELD_INPUT;
    }
}

// The doors of the victim's room against the stage's pattern (-1: any).
bool Scene_Field::victimDoorsMatch() {
    // Rows are stages 1 to 5, columns directions 0 to 3, which the compass shows as N, E, S, W:
    // stage 2 wants north and south tagged, east and west open.
    static constexpr int kPatterns[5][4] = {
        {-1, -1, -1, -1},  // stage 1: three of the four doors tagged
        {TILE_DOOR_TAGGED, TILE_DOOR_OPEN, TILE_DOOR_TAGGED, TILE_DOOR_OPEN},
        {TILE_DOOR_OPEN, TILE_DOOR_TAGGED, -1, TILE_DOOR_CLOSED},
        {TILE_DOOR_CLOSED, -1, TILE_DOOR_TAGGED, TILE_DOOR_OPEN},
        {-1, TILE_DOOR_OPEN, TILE_DOOR_CLOSED, TILE_DOOR_TAGGED},
    };
    int stage = stageMap.stageId;
    if (stage < 1 || stage > 5) {
        showMessageBox("ステージIDが異常です");
        return false;
    }
    // Any three directions will do here, and four pass too, which a fixed row cannot express; the
    // row of -1 for this stage is not read.
    if (stage == 1) {
        std::vector<int> tagged;
        stageMap.findDirsByTile(tagged, player.floor, player.x, player.y, TILE_DOOR_TAGGED);
        return tagged.size() >= 3;
    }
    for (int dir = 0; dir < 4; ++dir) {
        int wanted = kPatterns[stage - 1][dir];
        if (wanted >= 0 && stageMap.getTileByDir(player, dir, 1) != wanted) return false;
    }
    return true;
}

void Scene_Field::input() {
    refreshView();
    if (host_.debugKeysDown()) {
        hasFloorPlan = true;
        debugMode = true;
        host_.setCaption("debug mode");
        refreshView();
    }
    if (leftPressed()) pressLeft();
    else if (rightPressed() && doorSprite.hitTest(mouseX, mouseY)) tagDoor();
}

// The first hit wins, so the order matters: stairs, door and shelf are drawn over the front wall
// and must be tested before it, or a press on them would count as a press to walk.
void Scene_Field::pressLeft() {
    int mx = mouseX, my = mouseY;
    if (keyAIcon.hitTest(mx, my)) {
        useKey(TILE_DOOR_LOCKED_A);
    } else if (keyBIcon.hitTest(mx, my)) {
        useKey(TILE_DOOR_LOCKED_B);
    } else if (keyCIcon.hitTest(mx, my)) {
        useKey(TILE_DOOR_LOCKED_C);
    } else if (drinkIcon.hitTest(mx, my)) {
        host_.playOnce("se_drink.mp3");
        if (--drinkCount <= 0) hasDrink = false;
        player.setFatigue(player.fatigue - 100);
        refreshView();
    } else if (planIcon.hitTest(mx, my)) {
        mapFloor = player.floor;
        setMapImage(mapFloor, 0);
        // Set before refreshView(), which shows or hides the board and the page by subState.
        subState = FIELD_MAP_VIEW;
        refreshView();
    } else if (helpIcon.hitTest(mx, my)) {
        showPicture(pageSprite, "help.png");
        subState = FIELD_PAGE;
        refreshView();
    } else if (openMemo()) {
        subState = FIELD_PAGE;
        refreshView();
    } else if (leftWallSprite.hitTestPolygon(mx, my)) {
        player.setDirection(player.direction - 1);
        waitCounter = 0;
        subState = FIELD_TURN_LEFT;
    } else if (rightWallSprite.hitTestPolygon(mx, my)) {
        player.setDirection(player.direction + 1);
        waitCounter = 0;
        subState = FIELD_TURN_RIGHT;
    } else if (stairsSprite.hitTest(mx, my)) {
        takeStairs();
    } else if (doorSprite.hitTest(mx, my)) {
        pressDoor();
    } else if (shelfSprite.hitTest(mx, my)) {
        searchShelf();
    } else if (frontWallSprite.hitTest(mx, my)) {
        walk();
    } else if (floorSprite.hitTest(mx, my)) {
        waitTurn();
    }
}

// The player arrives in the room beyond the flight on the other floor, facing away from it.
void Scene_Field::takeStairs() {
    int tile = tileInFront();
    if (tile != TILE_STAIRS_UP && tile != TILE_STAIRS_DOWN) return;
    host_.playOnce("se_stairs.mp3");
    Actor landing;
    int arrival = 0;
    if (!stairsLanding(player, player.direction, tile, landing, arrival)) {
        showMessageBox("階段の設定が異常です");
        return;
    }
    movePlayer(landing.floor, landing.x, landing.y, arrival, 1);
}

// A tagged door loses its tag here: one press opens it, the next closes it, and only tagDoor()
// puts the tag back.
void Scene_Field::pressDoor() {
    int tile = tileInFront();
    if (tile == TILE_DOOR_CLOSED || tile == TILE_DOOR_TAGGED) {
        host_.playOnce("se_door_o.mp3");
        setDoorInFront(TILE_DOOR_OPEN);
    } else if (tile == TILE_DOOR_OPEN) {
        host_.playOnce("se_door_c.mp3");
        setDoorInFront(TILE_DOOR_CLOSED);
    } else if (isLockedDoor(tile)) {
        host_.playOnce("se_door_k.mp3");
    }
    // The check runs again: this is how the doors of the victim's room complete its pattern.
    refreshView();
    subState = FIELD_CHECK;
}

void Scene_Field::tagDoor() {
    int tile = tileInFront();
    if (tile == TILE_DOOR_CLOSED || tile == TILE_DOOR_OPEN) {
        host_.playOnce("se_door_o.mp3");
        setDoorInFront(TILE_DOOR_TAGGED);
    } else if (isLockedDoor(tile)) {
        host_.playOnce("se_door_k.mp3");
    }
    refreshView();
    subState = FIELD_CHECK;
}

void Scene_Field::searchShelf() {
    int tile = tileInFront();
    if (tile == TILE_SHELF_SEARCHED) {
        refreshView();
        return;
    }
    bool* flag = nullptr;
    switch (tile) {
    case TILE_SHELF_EMPTY: break;
    case TILE_SHELF_KEY_A: flag = &hasKeyA; break;
    case TILE_SHELF_KEY_B: flag = &hasKeyB; break;
    case TILE_SHELF_KEY_C: flag = &hasKeyC; break;
    case TILE_SHELF_PLAN: flag = &hasFloorPlan; break;
    case TILE_SHELF_DRINK: flag = &hasDrink; break;
    default:
        if (!isMemoShelf(tile)) {
            showMessageBox("不明な棚がクリックされました。。");
            return;
        }
        // The memo codes are consecutive, so the first memo shelf gives index 0; refreshView()
        // shows the memo icon of the same index.
        flag = &memoFound[tile - TILE_SHELF_MEMO_FIRST];
        break;
    }
    // A shelf stands only on the near side of its wall.
    host_.playOnce(flag ? "se_detect.mp3" : "se_empty.mp3");
    stageMap.setTile(TILE_SHELF_SEARCHED, player, player.direction, 1);
    if (flag) *flag = true;
    // tile still holds the code read before the shelf was marked searched. Further drinks raise
    // the count even though hasDrink is already true.
    if (tile == TILE_SHELF_DRINK) ++drinkCount;
    refreshView();
}

void Scene_Field::walk() {
    int tile = tileInFront();
    if (tile == TILE_DOOR_CLOSED || tile == TILE_DOOR_TAGGED) {
        host_.playOnce("se_door_o.mp3");
        setDoorInFront(TILE_DOOR_OPEN);
        // Updates the local copy so that the press that opens the door also walks through it.
        tile = TILE_DOOR_OPEN;
    }
    if (tile == TILE_DOOR_OPEN) {
        // Shows the open door during the fade-out, since movePlayer() leaves the view alone until
        // FIELD_MOVED.
        refreshView();
        int x = player.x, y = player.y;
        // Rooms are three cells apart, so this reaches the same spot in the next room; movePos
        // works on the copies, and movePlayer() then sets the player.
        movePos(x, y, player.direction, 3);
        movePlayer(player.floor, x, y, player.direction, 1);
    } else if (isLockedDoor(tile)) {
        host_.playOnce("se_door_k.mp3");
    }
}

// A waited turn: the others move (and may enter the player's room), the step counts, fatigue
// stays.
void Scene_Field::waitTurn() {
    everyoneElseMoves();
    player.steps = std::min(player.steps + 1, kMaxSteps);
    startViewFade(false);
    subState = FIELD_MOVED;
}

void Scene_Field::pressOnMap() {
    if (debugMode && rightPressed()) everyoneElseMoves();
    if (!leftPressed()) return;
    int mx = mouseX, my = mouseY;
    if (closeButton.hitTest(mx, my) || planIcon.hitTest(mx, my)) {
        subState = FIELD_CHECK;
    } else if (upButton.hitTest(mx, my)) {
        // Floor indices start at 0, so with a floorCount of 3 the board stops at 2.
        if (mapFloor + 1 < stageMap.floorCount) setMapImage(++mapFloor, planSprite.angle);
    } else if (downButton.hitTest(mx, my)) {
        if (mapFloor - 1 >= 0) setMapImage(--mapFloor, planSprite.angle);
    } else if (leftButton.hitTest(mx, my)) {
        setMapImage(mapFloor, planSprite.angle - 90);
    } else if (rightButton.hitTest(mx, my)) {
        setMapImage(mapFloor, planSprite.angle + 90);
    } else {
        return;
    }
    refreshView();
}

// Shared by walking, stairs and falls. Step and fatigue are counted before the exit test, so the
// last move enters the saved result, and leaving wins even at full fatigue because check() does
// not run again.
void Scene_Field::movePlayer(int floor, int x, int y, int direction, int fatigueAdd) {
    player.steps = std::min(player.steps + 1, kMaxSteps);
    player.setFatigue(player.fatigue + fatigueAdd);
    player.floor = floor;
    player.x = x;
    player.y = y;
    player.setDirection(direction);
    // Outside the map (the exit, or a fall below the lowest floor) the stage is cleared.
    if (stageMap.getTileByDir(player, 0, 0) == TILE_OUTSIDE) {
        startWait(50, FIELD_STAGE_CLEAR);
        return;
    }
    // The flag is up only while the others move, after the player has the new position; waitTurn()
    // moves them without it.
    player.moving = true;
    everyoneElseMoves();
    player.moving = false;
    startViewFade(false);
    subState = FIELD_MOVED;
}

// A key opens a door locked for it into a closed one and stays held; the door to the exit opens
// only once the friend has joined.
void Scene_Field::useKey(int doorCode) {
    int tile = tileInFront();
    if (tile == doorCode) {
        // Three cells ahead is where a walk through this door would end, so this tells the exit
        // door from the others.
        if (tileInFront(3) != TILE_OUTSIDE || friendActor.found) {
            host_.playOnce("se_key.mp3");
            setDoorInFront(TILE_DOOR_CLOSED);
        } else {
            host_.playOnce("se_door_k.mp3");
        }
    } else if (isLockedDoor(tile)) {
        host_.playOnce("se_door_k.mp3");
    }
}

bool Scene_Field::openMemo() {
    static constexpr const char* kPages[] = {"memo_%d.png", "memo_a%d.png", "memo_b%d.png", "memo_c%d.png"};
    // Group g runs from its entry up to, but not including, the next one, and pages count from 1
    // in each group: k = 9 lies in group 1 and gives 9 - 8 + 1 = 2, so "memo_a2.png".
    static constexpr int kGroupStart[] = {0, 8, 13, 18, kMemoCount};
    for (int group = 0; group < 4; ++group)
        for (int k = kGroupStart[group]; k < kGroupStart[group + 1]; ++k) {
            if (!memoIcons[static_cast<size_t>(k)].hitTest(mouseX, mouseY)) continue;
            char name[32];
            std::snprintf(name, sizeof name, kPages[group], k - kGroupStart[group] + 1);
            showPicture(pageSprite, name);
            return true;
        }
    return false;
}

// The found flag and FIELD_WAIT must both be set before refreshView(), which shows the victim only
// when both hold; the picture stays until the view is refreshed after the wait.
void Scene_Field::findVictim() {
    host_.playOnce("ji_success.mp3");
    victimActor.found = true;
    nextSubState = FIELD_CHECK;
    subState = FIELD_WAIT;
    refreshView();
    waitCounter = 150;
}

}  // namespace game
