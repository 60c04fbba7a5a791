/*
 * Checks the actor setters at and beyond the edges of their ranges, and the position test with one
 * coordinate changed at a time.
 */
#include "Actor.h"

#include <gtest/gtest.h>

using namespace game;

TEST(ActorTest, FatigueIsClampedAndDirectionWrapped) {
    Actor_Player player;
    for (auto [value, stored] : {std::pair{-5, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {300, 255}}) {
        player.setFatigue(value);
        EXPECT_EQ(player.fatigue, stored) << value;
    }
    // Directions wrap modulo 4 to a non-negative result: -9 + 12 = 3. The smallest int is a
    // multiple of 4, so it gives 0.
    for (auto [value, stored] : {std::pair{-1, 3}, {0, 0}, {3, 3}, {4, 0}, {-9, 3}, {7, 3}, {-2147483647 - 1, 0}}) {
        player.setDirection(value);
        EXPECT_EQ(player.direction, stored) << value;
    }
}

TEST(ActorTest, SamePositionNeedsFloorAndCell) {
    Actor_Player player;
    player.floor = 1;
    player.x = 4;
    player.y = 7;
    Actor_Enemy enemy;
    enemy.floor = 1;
    enemy.x = 4;
    enemy.y = 7;
    EXPECT_TRUE(player.isSamePos(enemy));
    enemy.floor = 0;
    EXPECT_FALSE(player.isSamePos(enemy));
    enemy.floor = 1;
    enemy.y = 4;
    EXPECT_FALSE(player.isSamePos(enemy));
}
