#include "Sonvale/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sonvale {
namespace {

TEST(SortformerSpeakerStitcher, AlignmentCases) {
    const float nan = std::nanf("");
    struct Case {
        const char *label;
        std::vector<float> global, window;
        int frames, speakers;
        std::vector<int> want;
    };
    const std::vector<float> active{1, 0, 0, 0, 0, 0, 1, 0};
    const Case cases[] = {
        {"no frames", active, active, 0, 4, {0, 1, 2, 3}},
        {"no speakers", active, active, 2, 0, {}},
        {"global block too short", {1, 0, 0}, active, 2, 4, {0, 1, 2, 3}},
        {"window block too short", active, {0, 0, 0, 0, 1, 0, 0}, 2, 4, {0, 1, 2, 3}},
        {"silent result", std::vector<float>(8, 0.0f), {0, 1, 0, 0, 1, 0, 0, 0}, 2, 4, {0, 1, 2, 3}},
        // Result slot 0 speaks where window slot 2 does and result slot 2 where window slot 0 does.
        {"two-slot swap", {0.9f, 0, 0, 0, 0, 0, 0.8f, 0}, {0, 0, 0.7f, 0, 0.6f, 0, 0, 0}, 2, 4, {2, 1, 0, 3}},
        // A NaN in the window where the result is silent adds nothing.
        {"zero result values skipped",
         {0.9f, 0, 0, 0, 0, 0, 0.8f, 0},
         {0, nan, 0.7f, nan, 0.6f, 0, 0, 0},
         2,
         4,
         {2, 1, 0, 3}},
        // K = 3, every slot scored by one frame: result slot g wants window slot p[g] = [1, 2, 0],
        // the fourth permutation visited; the inverse maps window slot w to result slot g.
        {"three slots, fourth permutation", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1, 1, 0, 0}, 3, 3, {2, 0, 1}},
        // The identity and [1, 0, 2] score alike; the identity, always visited first, wins.
        {"three slots tie", {1, 1, 0}, {1, 1, 0}, 1, 3, {0, 1, 2}},
        // [1, 0, 2] (third) and [2, 0, 1] (sixth) score alike: the swap order keeps the third.
        {"three slots tie, visiting order", {1, 0, 1}, {0, 1, 1}, 1, 3, {1, 0, 2}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SortformerSpeakerStitcher::alignment(c.global, c.window, c.frames, c.speakers), c.want) << c.label;
}

} // namespace
} // namespace sonvale
