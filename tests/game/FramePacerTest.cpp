// The main loop's pacing on a clock that the test moves.
#include "Game.h"

#include <gtest/gtest.h>

#include <vector>

using namespace game;

namespace {

// Runs `frames` frames from `start`: each frame takes `work(frame)` milliseconds before its wait,
// and the sleep takes exactly the wait. Returns the waits.
template <class Work>
std::vector<int> Waits(int start, int frames, Work work) {
    FramePacer pacer;
    int now = start;
    std::vector<int> waits;
    for (int frame = 1; frame <= frames; ++frame) {
        now = static_cast<int>((static_cast<uint32_t>(now) + work(frame)) & 0x7FFFFFFF);
        pacer.beginFrame(now);
        int wait = pacer.waitAt(now);
        waits.push_back(wait);
        now = static_cast<int>((static_cast<uint32_t>(now) + wait) & 0x7FFFFFFF);
    }
    return waits;
}

TEST(FramePacerTest, SleepsToEachSixtiethOfASecondAndRebasesEvery60Frames) {
    std::vector<int> waits = Waits(5000, 123, [](int) { return 0; });
    EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 4), (std::vector<int>{16, 17, 17, 16}));
    // A window of 60 frames sleeps 1000 ms in all, then the next window starts afresh.
    int first = 0, second = 0;
    for (int i = 0; i < 60; ++i) first += waits[i], second += waits[60 + i];
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(second, 1000);
    EXPECT_EQ(waits[60], 16);
}

TEST(FramePacerTest, ALateFrameIsCaughtUpWithoutSleepsUntilTheNextWindow) {
    // Frame 3 takes 100 ms: frames without sleep follow until the schedule is met again.
    std::vector<int> waits = Waits(5000, 70, [](int frame) { return frame == 3 ? 100 : 0; });
    EXPECT_EQ(waits[2], 0);                  // frame 3 is due at 50 and ends at 133
    EXPECT_EQ(waits[7], 0);                  // frame 8 is due at 133
    EXPECT_EQ(waits[8], 150 - 133);          // frame 9 sleeps to its slot again
    // The late window still ends at 1000 ms after its base; the next one starts then.
    EXPECT_EQ(waits[60], 16);
    // Frames longer than their slot sleep only in the first frame of each window: no window
    // catches up on an earlier one.
    std::vector<int> slow = Waits(5000, 130, [](int) { return 20; });
    for (size_t i = 0; i < slow.size(); ++i) EXPECT_EQ(slow[i], i % 60 == 0 ? 16 : 0) << "frame " << i + 1;
}

TEST(FramePacerTest, TheClockWrapAt31BitsNeitherStallsNorSleepsLong) {
    // The base is taken 20 ms before the counter wraps to 0.
    std::vector<int> waits = Waits(0x7FFFFFFF - 20, 130, [](int) { return 0; });
    for (size_t i = 0; i < waits.size(); ++i) ASSERT_LE(waits[i], 17) << "frame " << i + 1;
    EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + 3), (std::vector<int>{16, 17, 17}));
    int total = 0;
    for (int i = 0; i < 60; ++i) total += waits[i];
    EXPECT_EQ(total, 1000);
}

}  // namespace
