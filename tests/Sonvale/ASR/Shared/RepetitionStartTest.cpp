#include "Sonvale/ASR/Shared/RepetitionStart.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {

TEST(RepetitionStartTest, FindsTheEarliestRunRepeatedUpToTheEnd) {
    const struct {
        std::vector<int> tokens;
        std::optional<std::pair<std::size_t, std::size_t>> start; // first instance, period
    } cases[] = {
        {{7, 7, 7, 7, 7, 7}, {{0, 1}}},
        {{1, 2, 3, 9, 9, 9, 9}, {{3, 1}}},
        {{1, 2, 3, 4, 5, 4, 5, 4}, {{3, 2}}},       // 4 5 4 5 4: three tokens repeated
        {{1, 2, 3, 4, 5, 6, 4, 5, 6}, {{3, 3}}},    // twice, three tokens repeated
        {{8, 1, 2, 3, 1, 2, 3, 1, 2, 3}, {{1, 3}}}, // not period 6, which starts no earlier
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{0, 9}}},
        {{1, 2, 3, 9, 9, 9}, std::nullopt}, // two tokens repeated: "no no no" is speech
        {{1, 2, 1, 2}, std::nullopt},
        {{1, 2, 3, 4, 5, 6, 7, 8}, std::nullopt},
        {{9, 9, 9, 9, 1}, std::nullopt}, // the repetition ended
        {{}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.tokens));
        const auto found = findRepetitionStart(c.tokens);
        ASSERT_EQ(found.has_value(), c.start.has_value());
        if (found) {
            EXPECT_EQ(found->firstInstance, c.start->first);
            EXPECT_EQ(found->period, c.start->second);
            EXPECT_EQ(found->keptEnd(), c.start->first + c.start->second);
        }
    }
}

} // namespace
} // namespace sonvale
