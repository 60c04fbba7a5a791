// The bot plays each of the game's five stages to its way out, with three seeds: the friend has
// joined, the victim is found, under 999 steps and below 255 fatigue, without a message box, and
// save.dat then holds a record of each stage.
#include "LabyrinthBot.h"
#include "LabyrinthTestSupport.h"

using namespace labyrinth_test;

namespace {

// The parameter is the random seed, so each seed plays all five stages as a test of its own.
class LabyrinthBotTest : public LabyrinthTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    // The base set-up has to run first: the copies go to the relative folder Data/map, and
    // copy_file neither creates a folder nor replaces a file that is already there, but throws.
    void SetUp() override {
        LabyrinthTest::SetUp();
        for (const auto& file : std::filesystem::directory_iterator(std::string(KOVRA_SOURCE_DIR) + "/game/Data/map"))
            std::filesystem::copy_file(file.path(), "Data/map" / file.path().filename());
    }
};

TEST_P(LabyrinthBotTest, ClearsEveryStageWithTheFriendAndTheVictim) {
    // Seeded once for the whole run, not per stage: the draws made in one stage decide where the
    // random sequence stands when the next one starts.
    Kovra::Random_Mt_Seed(GetParam());
    for (int stage = 1; stage <= 5; ++stage) {
        SCOPED_TRACE(stage);
        Scene_Field& field = Start(stage, false);
        LabyrinthBot bot;
        int frames = 0;
        // The cap turns a bot that walks in circles into an end of the loop instead of a hang.
        // Frames in which the bot has no press still have to run, since they move the scene on to
        // its next wait for input.
        for (; frames < 200000 && !ended(); ++frames) {
            std::optional<BotPress> press = bot.next(field);
            if (press) Frame(press->button == 1, press->button == 2, {press->x, press->y});
            else Frame();
        }
        ASSERT_EQ(endedKind(), 0) << "after " << frames << " frames: steps " << field.player.steps << ", fatigue "
                                  << field.player.fatigue << ", friend " << field.friendActor.found << ", victim "
                                  << field.victimActor.found;
        EXPECT_TRUE(field.friendActor.found);
        EXPECT_TRUE(field.victimActor.found);
        EXPECT_LT(field.player.steps, 999);
        EXPECT_LT(field.player.fatigue, 255);
        EXPECT_EQ(saveRecords[stage - 1].bestSteps, field.player.steps);
    }
    EXPECT_TRUE(boxes().empty());
    std::string bytes = kovra_test::ReadFileBytes("save.dat");
    ASSERT_EQ(bytes.size(), 40u);
    for (int stage = 0; stage < 5; ++stage) {
        // Each stage has an 8-byte record with the step count first, low byte first. Both low
        // bytes are tested together because a count such as 256 is stored as 0, 1. Byte 4 is 1
        // when the victim was found.
        EXPECT_NE(bytes[size_t(8 * stage)] | bytes[size_t(8 * stage + 1)], 0) << stage;
        EXPECT_EQ(bytes[size_t(8 * stage + 4)], 1) << stage;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LabyrinthBotTest, ::testing::Values(4357u, 1u, 2026u));

}  // namespace

namespace {

// The end-to-end fixture stage played on the scene alone: the sounds, the counts and save.dat.
TEST_F(LabyrinthTest, TheFixtureStageIsClearedWithTheFriendAndTheVictim) {
    WriteFloor(1, 1, kFixtureStage);
    Scene_Field& field = Start(1);
    for (size_t i = 0; i < kFixtureScript.size(); ++i) {
        SCOPED_TRACE(i);
        // A press counts only once the scene waits for input again, so each one is preceded by
        // settling.
        ASSERT_TRUE(Settle());
        ASSERT_EQ(ended(), nullptr);
        const BotPress& press = kFixtureScript[i];
        Frame(press.button == 1, press.button == 2, {press.x, press.y});
        if (i == 0) {
            EXPECT_TRUE(field.hasKeyA);
            EXPECT_EQ(Tile(0, 4, 0), TILE_SHELF_SEARCHED);
        }
    }
    // Rooms lie 3 cells apart, so the four walks take x from 4 to 7, back to 4, to 1 and out to
    // -2.
    EXPECT_EQ(field.player.x, -2);
    EXPECT_EQ(field.player.steps, 4);
    EXPECT_EQ(field.player.fatigue, 4);
    EXPECT_TRUE(field.friendActor.found && field.victimActor.found);
    // The stage stays up for 51 frames after the last press settles into them; the 52nd ends it.
    Idle(51);
    EXPECT_EQ(ended(), nullptr);
    Frame();
    EXPECT_EQ(endedKind(), 0);
    EXPECT_EQ(host.sounds, (std::vector<std::string>{
                               "stop music", "loop se_sign.mp3", "once se_detect.mp3", "once se_door_o.mp3",
                               "stop se_sign.mp3", "once ji_success.mp3", "once se_door_o.mp3", "once se_door_o.mp3",
                               "once se_door_o.mp3", "once se_door_o.mp3", "once ji_success.mp3", "once se_key.mp3",
                               "once se_door_o.mp3"}));
    std::string expected(40, '\0');
    expected[0] = 4;
    expected[4] = 1;
    EXPECT_EQ(kovra_test::ReadFileBytes("save.dat"), expected);
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(host.consoleLines.empty());
}

}  // namespace
