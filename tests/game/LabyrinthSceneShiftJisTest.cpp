// The labyrinth scene's start of a stage and its view: start tiles, the pictures the tile in front
// shows, what refreshView makes visible, and the drawing calls of its frames. Compiled with
// Shift-JIS literals, as the game is, so that box and console texts compare byte for byte.
#include "LabyrinthTestSupport.h"

#include <algorithm>
#include <tuple>

using namespace labyrinth_test;

namespace {

TEST_F(LabyrinthTest, StartTilesPlaceTheActorsAndEnemiesComeInScanOrderByKind) {
    FloorGrid lower(3, 2), upper(3, 2);
    lower.Room(0, 0, TILE_START_ENEMY_C).Room(1, 0, TILE_START_PLAYER).Room(2, 0, TILE_START_ENEMY_A);
    lower.Room(0, 1, TILE_START_ENEMY_B).Room(1, 1, TILE_START_ENEMY_A);
    upper.Room(0, 0, TILE_START_ENEMY_A).Room(2, 0, TILE_START_VICTIM).Room(1, 1, TILE_START_FRIEND);
    // A second player start is ignored and stays on the map.
    upper.Room(2, 1, TILE_START_PLAYER);
    WriteFloor(1, 1, lower.Rows());
    WriteFloor(1, 2, upper.Rows());
    Scene_Field& field = Start(1, false);

    // Enemies three cells away in the player's row: their signal starts at once.
    EXPECT_EQ(host.sounds, (std::vector<std::string>{"stop music", "loop se_sign_e.mp3"}));
    EXPECT_EQ(field.fadeState, 3);
    EXPECT_EQ(field.subState, FIELD_CHECK);
    auto pos = [](const Actor& a) { return std::vector<int>{a.floor, a.x, a.y}; };
    EXPECT_EQ(pos(field.player), (std::vector<int>{0, 4, 1}));
    EXPECT_EQ(pos(field.friendActor), (std::vector<int>{1, 4, 4}));
    EXPECT_EQ(pos(field.victimActor), (std::vector<int>{1, 7, 1}));
    // A first (floor 0 in row order, then floor 1), then B, then C.
    std::vector<std::vector<int>> placed;
    std::vector<int> damages;
    for (const Actor_Enemy& e : field.enemies) {
        placed.push_back(pos(e));
        damages.push_back(e.damage);
        EXPECT_FALSE(e.met);
    }
    EXPECT_EQ(placed, (std::vector<std::vector<int>>{{0, 7, 1}, {0, 4, 4}, {1, 1, 1}, {0, 1, 4}, {0, 1, 1}}));
    EXPECT_EQ(damages, (std::vector<int>{60, 60, 60, 40, 20}));
    EXPECT_EQ(host.nameOf(field.enemies[3].image), "c_enemy_b.png");
    EXPECT_EQ(host.nameOf(field.enemies[4].image), "c_enemy_c.png");
    // Every start cell taken is floor now.
    for (const auto& p : placed) EXPECT_EQ(Tile(p[0], p[1], p[2]), TILE_FLOOR);
    EXPECT_EQ(Tile(0, 4, 1), TILE_FLOOR);
    EXPECT_EQ(Tile(1, 7, 4), TILE_START_PLAYER);
    EXPECT_TRUE(boxes().empty());
    // The side walls are clicked by their trapezoids, made from the left wall's size.
    int w = field.leftWallSprite.width, h = field.leftWallSprite.height;
    ASSERT_EQ(field.rightWallSprite.vertices.size(), 4u);
    EXPECT_EQ(field.rightWallSprite.vertices[2].x, w);
    EXPECT_EQ(field.rightWallSprite.vertices[2].y, h);
    EXPECT_EQ(field.rightWallSprite.vertices[3].y, 193);
    EXPECT_EQ(field.leftWallSprite.vertices[2].y, 193);
    EXPECT_EQ(field.memoIcons.size(), 23u);
    EXPECT_EQ(host.nameOf(field.memoIcons[12].image), "i_memo_a5.png");
    EXPECT_EQ(field.memoIcons[12].x, 544);
    EXPECT_EQ(field.memoIcons[12].y, 248);
}

TEST_F(LabyrinthTest, MissingStartTilesAreReportedAndAStageWithoutPlayerEndsAsLost) {
    FloorGrid floor(2, 1);
    floor.Room(0, 0, TILE_START_ENEMY_B);
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1, false);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"プレイヤーの初期位置が設定されていません", "友達の初期位置が設定されていません",
                                                 "被害者の初期位置が設定されていません"}));
    EXPECT_EQ(field.player.floor, -1);
    EXPECT_EQ(field.friendActor.x, -1);
    EXPECT_EQ(field.victimActor.y, -1);
    EXPECT_EQ(field.enemies.size(), 1u);
    // Without a player on the map nothing could ever happen: the stage ends as lost, unsaved.
    for (int i = 0; i < 31; ++i) EXPECT_EQ(Frame(), &field) << i;
    Frame();
    EXPECT_EQ(endedKind(), 1);
    EXPECT_FALSE(std::filesystem::exists("save.dat"));

    // A stage without any floor file: the map store's box, then the three start boxes.
    boxes().clear();
    Start(4, false);
    ASSERT_EQ(boxes().size(), 4u);
    EXPECT_EQ(boxes()[0], "マップデータのオープンに失敗しました");
    EXPECT_TRUE(scene().enemies.empty());
}

// Every code the tile in front can hold: which of the stairs, door and shelf sprites shows it,
// with which picture, or the console line for a code no sprite stands for.
TEST_F(LabyrinthTest, TheTileInFrontPicksThePictureOrAConsoleLine) {
    FloorGrid floor(1, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Bystanders();
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1, false);
    auto shown = [&]() -> std::string {
        std::string s;
        for (auto [sprite, name] : {std::pair{&field.stairsSprite, "stairs"}, {&field.doorSprite, "door"},
                                    {&field.shelfSprite, "shelf"}})
            if (sprite->visible) s += std::string(s.empty() ? "" : "+") + name + " " + host.nameOf(sprite->image);
        return s;
    };
    for (int code = -1; code <= 49; ++code) {
        SCOPED_TRACE(code);
        host.consoleLines.clear();
        // code 49 stands for a cell outside the map: the player faces north off the top row.
        if (code == 49) {
            field.player.y = 0;
        } else {
            field.player.y = 1;
            field.stageMap.setTile(code, field.player, 0, 1);
        }
        field.refreshView();
        std::string expected;
        if (code >= 6 && code <= 9) expected = "door door_c.png";
        else if (code == 10) expected = "stairs stairs_up.png";
        else if (code == 11) expected = "stairs stairs_down.png";
        else if ((code >= 12 && code <= 17) || (code >= 22 && code <= 44)) expected = "shelf shelf_c.png";
        else if (code == 18) expected = "shelf shelf_o.png";
        else if (code == 19) expected = "door door_o.png";
        else if (code == 20) expected = "door door_h.png";
        EXPECT_EQ(shown(), expected);
        bool silent = code == 5 || !expected.empty();
        int printed = code == 49 ? 21 : code;
        EXPECT_EQ(host.consoleLines,
                  silent ? std::vector<std::string>{} : std::vector<std::string>{"未定義:tile" + std::to_string(printed)});
    }
}

// What refreshView makes visible besides the wall in front: the characters in the room, the
// items held, the overlays of the sub-state and the signals of the neighbouring rooms.
TEST_F(LabyrinthTest, RefreshShowsTheRoomsCharactersItemsAndSignals) {
    FloorGrid floor(3, 1);
    floor.Room(0, 0, TILE_START_PLAYER).Room(1, 0, TILE_START_FRIEND).Room(2, 0, TILE_START_ENEMY_C);
    floor.At(0, 0) = TILE_START_VICTIM;
    WriteFloor(1, 1, floor.Rows());
    Scene_Field& field = Start(1, false);
    // The friend is one room away in the player's row.
    EXPECT_EQ(host.sounds, (std::vector<std::string>{"stop music", "loop se_sign.mp3"}));
    EXPECT_FALSE(field.friendSprite.visible);
    EXPECT_FALSE(field.enemySprite.visible);

    // The friend in the player's room shows; an enemy there shows the picture of the first one
    // on the cell in list order.
    field.friendActor.x = field.player.x;
    Actor_Enemy second = field.enemies[0];
    second.image = host.image("c_enemy_a.png");
    field.enemies.push_back(second);
    for (Actor_Enemy& e : field.enemies) e.x = field.player.x;
    field.refreshView();
    EXPECT_TRUE(field.friendSprite.visible);
    EXPECT_TRUE(field.enemySprite.visible);
    EXPECT_EQ(host.nameOf(field.enemySprite.image), "c_enemy_c.png");
    EXPECT_EQ(host.sounds.back(), "stop se_sign.mp3");

    // Enemies one room away: the enemy signal; the victim only in the wait after it was found.
    for (Actor_Enemy& e : field.enemies) e.x = 4;
    field.friendActor.found = true;
    field.victimActor.found = true;
    field.hasKeyB = field.hasDrink = true;
    field.memoFound[22] = true;
    field.refreshView();
    EXPECT_EQ(host.sounds.back(), "loop se_sign_e.mp3");
    EXPECT_FALSE(field.friendSprite.visible);
    EXPECT_FALSE(field.victimSprite.visible);
    EXPECT_TRUE(field.friendIcon.visible && field.victimIcon.visible && field.keyBIcon.visible && field.drinkIcon.visible);
    EXPECT_FALSE(field.keyAIcon.visible || field.keyCIcon.visible || field.planIcon.visible);
    EXPECT_TRUE(field.memoIcons[22].visible);
    EXPECT_FALSE(field.memoIcons[0].visible);
    field.subState = FIELD_WAIT;
    field.refreshView();
    EXPECT_TRUE(field.victimSprite.visible);
    EXPECT_FALSE(field.pageSprite.visible || field.boardSprite.visible);
    field.subState = FIELD_MAP_VIEW;
    field.refreshView();
    EXPECT_TRUE(field.boardSprite.visible && field.planSprite.visible && field.closeButton.visible);
    EXPECT_FALSE(field.pageSprite.visible);
    field.subState = FIELD_PAGE;
    field.refreshView();
    EXPECT_TRUE(field.pageSprite.visible);
    EXPECT_FALSE(field.boardSprite.visible || field.upButton.visible);
}

class LabyrinthDrawTest : public LabyrinthTest {
protected:
    // A one-room stage facing a plain wall, the scene faded in and waiting for input.
    Scene_Field& Plain() {
        FloorGrid floor(1, 1);
        floor.Room(0, 0, TILE_START_PLAYER).Bystanders();
        WriteFloor(1, 1, floor.Rows());
        Scene_Field& field = Start(1);
        EXPECT_EQ(field.subState, FIELD_INPUT);
        return field;
    }
    std::vector<std::string> Drawn() {
        host.calls.clear();
        scene().draw();
        return host.calls;
    }
};

const std::vector<std::string> kIdleFrame = {
    "blit back.png 0,0",
    "sprite floor.png 160,312",
    "sprite wall_f.png 208,120",
    "sprite wall_r.png 432,120",
    "sprite wall_l.png 160,120",
    "sprite titlelogo_s.png 448,416",
    "sprite i_steps.png 160,104",
    "text 176,104 007 ffffff",
    "sprite i_compass.png 208,104",
    "text 224,104 W ffffff",
    "sprite fatigue.png 160,368",
    "box 160,368-320,384 00ffff",
    "sprite i_help.png 480,344",
};

TEST_F(LabyrinthDrawTest, AnIdleFrameDrawsTheViewTextsAndFatigueBarInOrder) {
    Scene_Field& field = Plain();
    field.player.steps = 7;
    field.player.fatigue = 128;
    field.player.direction = 3;
    field.refreshView();
    EXPECT_EQ(Drawn(), kIdleFrame);

    // Fatigue 0 and 255 give no width and the full 320 pixels.
    for (auto [fatigue, right] : {std::pair{0, 160}, {255, 480}}) {
        field.player.fatigue = fatigue;
        EXPECT_EQ(Drawn()[11], "box 160,368-" + std::to_string(right) + ",384 00ffff");
    }

    // Everything of the item column, a door and the characters, in their places in the order.
    field.player.fatigue = 128;
    field.stageMap.setTile(TILE_DOOR_OPEN, field.player, 3, 1);
    field.hasKeyA = field.hasKeyB = field.hasKeyC = field.hasDrink = field.hasFloorPlan = true;
    field.drinkCount = 12;
    field.friendActor.found = field.victimActor.found = true;
    field.memoFound[0] = field.memoFound[9] = true;
    field.friendActor.found = false;
    field.friendActor.floor = field.player.floor;
    field.friendActor.x = field.player.x;
    field.friendActor.y = field.player.y;
    field.refreshView();
    std::vector<std::string> full = kIdleFrame;
    full.insert(full.begin() + 5, {"sprite door_o.png 288,184", "sprite c_friend.png 288,240"});
    full.insert(full.end() - 1, {"sprite i_key_a.png 480,120", "sprite i_key_b.png 480,152", "sprite i_key_c.png 480,184",
                                 "sprite i_drink.png 480,216", "text 503,233 12 ffffff", "sprite i_fp.png 480,248",
                                 "sprite i_victim.png 480,312"});
    full.insert(full.end(), {"sprite i_memo_1.png 512,120", "sprite i_memo_a2.png 544,152"});
    EXPECT_EQ(Drawn(), full);
}

TEST_F(LabyrinthDrawTest, FadesCoverTheViewThenTheScreen) {
    Scene_Field& field = Plain();
    field.startViewFade(false);
    field.fadeState = 1;
    field.fadeAlpha = 30;
    Frame();
    std::vector<std::string> calls = Drawn();
    ASSERT_EQ(calls.size(), kIdleFrame.size() + 6);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 6, calls.end()),
              (std::vector<std::string>{"blend 1 15", "box 160,120-480,360 000000", "blend 0 0", "blend 1 45",
                                        "box 0,0-640,480 000000", "blend 0 0"}));
}

// The turn animation shows cell min(counter / 3, 4) of its strip for the counters 0..15, the
// first in the frame of the click, and the new direction's view in the frame after.
TEST_F(LabyrinthDrawTest, TheTurnAnimationStepsThroughItsStrip) {
    Scene_Field& field = Plain();
    std::vector<int> sourceX;
    for (auto [at, name, state] : {std::tuple{kTurnLeft, "turn_l.png", FIELD_TURN_LEFT},
                                   {kTurnRight, "turn_r.png", FIELD_TURN_RIGHT}}) {
        sourceX.clear();
        ASSERT_TRUE(Settle());
        Click(at);
        while (field.subState == state) {
            for (const std::string& call : Drawn())
                if (call.rfind("region ", 0) == 0) {
                    EXPECT_EQ(call.rfind(std::string("region ") + name + " 160,120 from ", 0), 0u) << call;
                    sourceX.push_back(std::stoi(call.substr(call.find("from ") + 5)));
                }
            Frame();
        }
        EXPECT_EQ(sourceX, (std::vector<int>{0, 0, 0, 320, 320, 320, 640, 640, 640, 960, 960, 960, 1280, 1280, 1280, 1280}));
        EXPECT_EQ(field.subState, FIELD_CHECK);
    }
    EXPECT_EQ(field.player.direction, 0);
}

// The map view: the board and the unrotated plan with the player's arrow and (in debug mode) the
// friend's and the enemies' letters go into the capture screen, whose plan rectangle is then
// drawn turned by the map rotation, through one region graph made and released in the frame.
TEST_F(LabyrinthDrawTest, TheMapViewComposesThePlanInTheCaptureScreenAndTurnsIt) {
    FloorGrid lower(3, 3), upper(3, 3);
    lower.Room(2, 1, TILE_START_PLAYER).Room(0, 0, TILE_START_FRIEND).Room(1, 2, TILE_START_ENEMY_A);
    lower.Room(0, 2, TILE_START_ENEMY_C);
    lower.Side(2, 1, 0, TILE_SHELF_PLAN);
    upper.Room(0, 0, TILE_START_VICTIM).Room(2, 2, TILE_START_ENEMY_B);
    WriteFloor(2, 1, lower.Rows());
    WriteFloor(2, 2, upper.Rows());
    Scene_Field& field = Start(2);
    Act(kShelf);
    ASSERT_TRUE(field.hasFloorPlan);
    for (int dir = 0; dir < 4; ++dir) {
        field.player.direction = dir;
        Click(kPlan);
        ASSERT_EQ(field.subState, FIELD_MAP_VIEW);
        static const char* const kAngles[] = {"0.0000000", "1.5707964", "3.1415927", "4.7123890"};
        std::vector<std::string> calls = Drawn();
        std::vector<std::string> tail(calls.end() - 15, calls.end());
        EXPECT_EQ(tail, (std::vector<std::string>{
                            "sprite board_fp.png 160,120", "sprite fp_2_1.png 232,152", "sprite botton_up.png 248,336",
                            "sprite botton_down.png 280,336", "sprite botton_left.png 312,336",
                            "sprite botton_right.png 344,336", "sprite botton_close.png 376,336", "target capture",
                            "sprite board_fp.png 160,120", "sprite fp_2_1.png 232,152",
                            std::string("rotated i_player.png 288,192 ") + kAngles[dir], "target back screen",
                            "make region of capture 232,152 176x176",
                            "rotated region of capture 232,152 176x176 320,240 0.0000000",
                            "release region of capture 232,152 176x176"}));
        Click(kMapClose);
        EXPECT_EQ(field.subState, FIELD_CHECK);
        ASSERT_TRUE(Settle());
    }

    // Turned a quarter right and up a floor, in debug mode: the plan sprite is drawn rotated on
    // the board, unrotated into the capture screen, without the player's arrow on another floor,
    // with the enemy's letter in a red that is not the transparent colour.
    debugMode = true;
    field.player.direction = 0;
    Click(kPlan);
    Click(kMapRight);
    EXPECT_EQ(field.planSprite.angle, 90);
    Click(kMapUp);
    EXPECT_EQ(field.mapFloor, 1);
    Click(kMapUp);
    EXPECT_EQ(field.mapFloor, 1);
    std::vector<std::string> calls = Drawn();
    std::vector<std::string> tail(calls.end() - 14, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "sprite fp_2_2.png 232,152 angle 90", "sprite botton_up.png 248,336",
                        "sprite botton_down.png 280,336", "sprite botton_left.png 312,336",
                        "sprite botton_right.png 344,336", "sprite botton_close.png 376,336", "target capture",
                        "sprite board_fp.png 160,120", "sprite fp_2_2.png 232,152", "default text 284,201 e fe0000",
                        "target back screen", "make region of capture 232,152 176x176",
                        "rotated region of capture 232,152 176x176 320,240 1.5707964",
                        "release region of capture 232,152 176x176"}));
    // Down again: the friend's letter and both enemies on the first floor.
    Click(kMapDown);
    Click(kMapDown);
    EXPECT_EQ(field.mapFloor, 0);
    calls = Drawn();
    std::vector<std::string> letters;
    for (const std::string& call : calls)
        if (call.rfind("default text", 0) == 0) letters.push_back(call);
    EXPECT_EQ(letters, (std::vector<std::string>{"default text 252,169 F 0000ff", "default text 268,201 e fe0000",
                                                 "default text 252,201 e fe0000"}));
    // The friend's letter goes once it has joined.
    field.friendActor.found = true;
    calls = Drawn();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.find(" F ") != c.npos; }), 0);
    // The rotation is not reduced: three more quarters left make -180.
    Click(kMapLeft);
    Click(kMapLeft);
    Click(kMapLeft);
    EXPECT_EQ(field.planSprite.angle, -180);
    Click(kPlan);
    EXPECT_EQ(field.subState, FIELD_CHECK);
}

}  // namespace
