// The labyrinth scene: the first-person view of one stage with its actors, items and the floor-plan
// board. LabyrinthScene.cpp builds it and starts the stage, LabyrinthTurn.cpp runs its frames and
// the player's turns, LabyrinthMove.cpp the friend's and the enemies' turns, LabyrinthView.cpp
// turns its state into sprites and draws them.
#pragma once

#include "Actor.h"
#include "LabyrinthHost.h"
#include "Scene.h"
#include "Sprite.h"
#include "StageMap.h"

#include <vector>

namespace game {

// The sub-states of the labyrinth scene.
enum LabyrinthSubState : int {
    FIELD_CHECK = 0,        // resolves what the player's new position means
    FIELD_INPUT = 1,        // acts on one mouse press
    FIELD_MOVED = 2,        // the view fades to black and back after a turn
    FIELD_GAME_OVER = 3,    // leaves for the game-over scene
    FIELD_STAGE_CLEAR = 4,  // saves the result and leaves for the clear scene
    FIELD_WAIT = 5,         // counts waitCounter down, then goes on in nextSubState
    FIELD_MAP_VIEW = 6,     // the floor-plan board is open
    FIELD_PAGE = 7,         // the help page or a memo page is open
    FIELD_TURN_LEFT = 8,    // the left-turn animation
    FIELD_TURN_RIGHT = 9,   // the right-turn animation
};

constexpr int kMemoCount = 23;

class Scene_Field : public Scene {
public:
    // Builds the scene for a stage that startStage then loads; the music that plays stops.
    Scene_Field();
    explicit Scene_Field(LabyrinthHost& host);

    // Loads stage 1..5 and places the actors on their start tiles.
    void startStage(int stage);

    Scene* update() override;
    void draw() override;

    // The player's turn (LabyrinthTurn.cpp).
    void movePlayer(int floor, int x, int y, int direction, int fatigueAdd);
    void useKey(int doorCode);
    bool openMemo();
    void findVictim();
    // The index of the first enemy on the player's cell; else -2 when an enemy is in a
    // neighbouring room in a straight line (walls ignored); else -1.
    int checkEnemy() const;
    // 1 when the friend (not yet joined) is on the player's cell, 2 when near, else 0.
    int checkFriend() const;

    // The others' turns (LabyrinthMove.cpp).
    void moveFriend();
    void moveEnemy(int index);
    bool isDoorMoveBlocked(int index, int direction) const;
    bool isStairsMoveBlocked(int index, const Actor& destination) const;
    // Where stairs (tile 10 up or 11 down) in the direction of a room lead, and the direction the
    // arrival faces; false when the well on the other floor has not exactly one flight.
    bool stairsLanding(const Actor& from, int dir, int tile, Actor& landing, int& arrival) const;

    // The view (LabyrinthView.cpp).
    void refreshView();
    void setMapImage(int floorIndex, int rotation);
    void startViewFade(bool fromBlack);
    bool isViewFading() const;

    int subState = FIELD_CHECK;
    int nextSubState = 0;
    Sprite logoSprite;
    Sprite stepsIcon;
    Sprite compassIcon;
    char compassText[2] = {};
    Sprite frontWallSprite, rightWallSprite, leftWallSprite, floorSprite;
    Sprite stairsSprite, doorSprite, shelfSprite;
    Sprite fatigueIcon;
    Sprite friendSprite, enemySprite, victimSprite;
    Sprite keyAIcon, keyBIcon, keyCIcon, drinkIcon, planIcon, friendIcon, victimIcon, helpIcon;
    std::vector<Sprite> memoIcons;
    Sprite pageSprite;
    Sprite boardSprite, planSprite;  // planSprite's angle is the map rotation in degrees
    Sprite upButton, downButton, leftButton, rightButton, closeButton;
    int mapFloor = 0;
    StageMap stageMap;
    Actor_Player player;
    Actor_Friend friendActor;  // found: has joined the player
    std::vector<Actor_Enemy> enemies;
    Actor_Friend victimActor;  // found: the victim has been found
    bool hasKeyA = false, hasKeyB = false, hasKeyC = false, hasDrink = false, hasFloorPlan = false;
    bool memoFound[kMemoCount] = {};
    int drinkCount = 0;
    int viewFadeState = 0;
    int viewFadeAlpha = 255;
    int waitCounter = 0;

private:
    Sprite makeSprite(const char* picture, int x, int y);
    void showPicture(Sprite& sprite, const char* picture);
    // The code of the cell n steps in front of the player.
    int tileInFront(int n = 1) const;
    // Both cells of the wall in front: the door there becomes the code.
    void setDoorInFront(int code);
    void startWait(int frames, int next);
    void everyoneElseMoves();
    bool victimDoorsMatch();
    void check();
    void input();
    void pressLeft();
    void takeStairs();
    void pressDoor();
    void tagDoor();
    void searchShelf();
    void walk();
    void waitTurn();
    void pressOnMap();
    void drawMapView();
    void drawFadeBox(int state, int alpha, int x1, int y1, int x2, int y2);

    LabyrinthHost& host_;
};

}  // namespace game
