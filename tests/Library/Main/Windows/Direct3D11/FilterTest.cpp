// The Direct3D 11 filter back end's choices that need no device: the channel-mix shader for each
// kind of selector set, the pass plan, and the refusal of selectors and HSB kinds out of range.
#include "Main/Windows/Direct3D11/Filter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using namespace Kovra;

namespace {

TEST(D3D11Filter, ChannelMixShaderBySelectors) {
    struct Case {
        int in[4];
        int slot;
        const char* name;  // empty: the 256-shader set
        int swap;
        int out[4];
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, FILTER_SLOT_MIX_SET + 27, "", 0, {0, 1, 2, 3}},
        {{5, 6, 7, 4}, FILTER_SLOT_MIX_SET + 0x6C, "", 1, {1, 2, 3, 0}},
        {{4, 4, 4, 0}, FILTER_SLOT_MIX_SPREAD + 0, "RGBAMix_SRSRSRBR.pso", 1, {0, 0, 0, 4}},
        {{0, 0, 0, 7}, FILTER_SLOT_MIX_SPREAD + 3, "RGBAMix_SRSRSRBA.pso", 0, {0, 0, 0, 7}},
        {{2, 2, 2, 5}, FILTER_SLOT_MIX_SPREAD + 9, "RGBAMix_SBSBSBBG.pso", 0, {2, 2, 2, 5}},
        {{0, 1, 2, 6}, FILTER_SLOT_MIX_KEEP + 2, "RGBAMix_SRSGSBBB.pso", 0, {0, 1, 2, 6}},
        {{4, 5, 6, 1}, FILTER_SLOT_MIX_KEEP + 1, "RGBAMix_SRSGSBBG.pso", 1, {0, 1, 2, 5}},
        {{3, 3, 3, 4}, FILTER_SLOT_MIX_BASE, "RGBAMix_Base.pso", 0, {3, 3, 3, 4}},
        {{1, 3, 0, 6}, FILTER_SLOT_MIX_BASE, "RGBAMix_Base.pso", 0, {1, 3, 0, 6}},
    };
    for (const Case& c : cases) {
        int selectors[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        int slot = -1, swap = -1;
        char name[40] = "x";
        ASSERT_EQ(GraphFilter_D3D11_ChooseChannelMix(selectors, &slot, name, sizeof name, &swap), 0) << c.name;
        EXPECT_EQ(slot, c.slot) << c.name;
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(swap, c.swap) << c.name;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(selectors[i], c.out[i]) << c.name << " selector " << i;
    }
}

// Selectors and HSB kinds out of range are refused before any name or slot is looked up.
TEST(D3D11Filter, SelectorsAndHsbKindsOutOfRangeAreRefused) {
    for (const auto& in : {std::array<int, 4>{8, 0, 0, 0}, std::array<int, 4>{0, 0, -1, 0}, std::array<int, 4>{4, 4, 4, 9}}) {
        int selectors[4] = {in[0], in[1], in[2], in[3]};
        int slot = -1, swap = 0;
        char name[40] = "";
        EXPECT_EQ(GraphFilter_D3D11_ChooseChannelMix(selectors, &slot, name, sizeof name, &swap), -1);
        EXPECT_EQ(slot, -1);
    }
    GRAPH_FILTER_JOB job{};
    job.source = job.destination = job.blendGraph = -1;
    EXPECT_EQ(GraphFilter_D3D11_ChannelMix(&job, 0, 1, 2, 8), -1);
    EXPECT_EQ(GraphFilter_D3D11_Hsb(&job, 2, 0.0f, 0.0f, 0.0f), -1);
    EXPECT_EQ(GraphFilter_D3D11_Hsb(&job, -1, 0.0f, 0.0f, 0.0f), -1);
}

// Two passes with a work target for the Gauss filter; one pass otherwise, with a work target when
// the result moves.
TEST(D3D11Filter, PassPlan) {
    struct Case {
        int blend, type, left, destinationX, passes, work;
    };
    for (const Case c : {Case{0, 1, 0, 0, 2, 1}, Case{0, 0, 0, 0, 1, 0}, Case{1, 1, 0, 0, 1, 0}, Case{0, 5, 3, 0, 1, 1}}) {
        GRAPH_FILTER_JOB job{};
        job.blendFlag = c.blend;
        job.type = c.type;
        job.sourceLeft = c.left;
        job.destinationX = c.destinationX;
        EXPECT_EQ(GraphFilter_D3D11_Begin(&job, nullptr), 0);
        EXPECT_EQ(job.passCount, c.passes);
        EXPECT_EQ(job.workTarget, c.work);
    }
}

}  // namespace
