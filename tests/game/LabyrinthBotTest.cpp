// The bot plays each of the game's five stages to its way out, with three seeds: the friend has
// joined, the victim is found, under 999 steps and below 255 fatigue, without a message box, and
// save.dat then holds a record of each stage.
#include "LabyrinthBot.h"
#include "LabyrinthTestSupport.h"

using namespace labyrinth_test;

namespace {

class LabyrinthBotTest : public LabyrinthTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        LabyrinthTest::SetUp();
        for (const auto& file : std::filesystem::directory_iterator(std::string(KOVRA_SOURCE_DIR) + "/game/Data/map"))
            std::filesystem::copy_file(file.path(), "Data/map" / file.path().filename());
    }
};

TEST_P(LabyrinthBotTest, ClearsEveryStageWithTheFriendAndTheVictim) {
    Kovra::Random_Mt_Seed(GetParam());
    for (int stage = 1; stage <= 5; ++stage) {
        SCOPED_TRACE(stage);
        Scene_Field& field = Start(stage, false);
        LabyrinthBot bot;
        int frames = 0;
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
        EXPECT_NE(bytes[size_t(8 * stage)] | bytes[size_t(8 * stage + 1)], 0) << stage;
        EXPECT_EQ(bytes[size_t(8 * stage + 4)], 1) << stage;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LabyrinthBotTest, ::testing::Values(4357u, 1u, 2026u));

}  // namespace
