#include "Main/Base/Random.h"

#include "Main/Windows/SystemServices.h"

#include "Support/Mt1998Reference.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace Kovra;

namespace {

TEST(RandomTest, Seed4357GivesThePublishedSequence) {
    Random_Mt_Seed(4357);
    EXPECT_EQ(Random_Mt_Next(), 2867219139u);
    EXPECT_EQ(Random_Mt_Next(), 1585203162u);
    EXPECT_EQ(Random_Mt_Next(), 3113124129u);
}

TEST(RandomTest, MatchesStdMt19937AcrossManyBlocks) {
    for (uint32_t seed : {4357u, 0u, 1u, 0xFFFFFFFFu, 123456789u}) {
        Random_Mt_Seed(seed);
        std::mt19937 reference = kovra_test::Mt19937With1998Seed(seed);
        for (int i = 0; i < 10000; ++i) {
            uint32_t expected = static_cast<uint32_t>(reference());
            ASSERT_EQ(Random_Mt_Next(), expected) << "seed " << seed << " draw " << i;
        }
    }
}

TEST(RandomTest, ReseedingRestartsTheSequence) {
    Random_Mt_Seed(99);
    uint32_t first[700];
    for (uint32_t& v : first) v = Random_Mt_Next();
    Random_Mt_Seed(99);
    for (uint32_t v : first) EXPECT_EQ(Random_Mt_Next(), v);
    // The 625th draw continues into a new block rather than repeating the first.
    EXPECT_NE(first[624], first[0]);
}

TEST(RandomDeathTest, UnseededFirstDrawIsTheDefaultSeed) {
    // A fresh process, so that no earlier test has seeded the generator.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = Random_Mt_Next() == 2867219139u && Random_Mt_Next() == 1585203162u;
            _exit(ok ? 7 : 8);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(RandomTest, GetRandomUpToStaysInRange) {
    Random_Mt_Seed(2024);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(GetRandomUpTo(0), 0);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int v = GetRandomUpTo(3);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 4u);
    // n = INT_MAX: n + 1 must not overflow; the result is the draw's top 31 bits.
    Random_Mt_Seed(4357);
    EXPECT_EQ(GetRandomUpTo(0x7FFFFFFF), static_cast<int>(2867219139u >> 1));
    // The result is floor(r * (n + 1) / 2^32).
    Random_Mt_Seed(4357);
    EXPECT_EQ(GetRandomUpTo(99), static_cast<int>((2867219139ull * 100u) >> 32));
}

}  // namespace
