#include "toolkit/BuildQueue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace dictel::test {
namespace {

using grammars::BuildQueue;

// The heaviest waiting grammar that fits beside those being built goes first; one that fits nowhere
// waits until the others are done and then runs alone.
TEST(BuildQueue, HandsOutTheHeaviestGrammarThatFitsBesideThoseBeingBuilt) {
    //                  0  1  2  3  4  5
    BuildQueue queue({5, 4, 3, 2, 1, 9}, [] { return 7; });
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(5)) << "alone, although above the budget";
    queue.finished(5);
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(0));
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(3)) << "4 and 3 do not fit beside 5";
    queue.finished(0);
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(1));
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(4)) << "4 + 2 + 1 is the budget";
    queue.finished(1);
    queue.finished(3);
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(2));
    queue.finished(2);
    queue.finished(4);
    EXPECT_EQ(queue.take(), std::nullopt);
}

// The budget is asked for at every choice: memory freed elsewhere on the machine lets more run at once.
TEST(BuildQueue, FollowsABudgetThatChanges) {
    std::uint64_t budget = 4;
    BuildQueue queue({3, 3}, [&] { return budget; });
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(0));
    budget = 6;
    EXPECT_EQ(queue.take(), std::optional<std::size_t>(1));
}

// Equal weights go in their given order.
TEST(BuildQueue, KeepsTheGivenOrderAmongEqualWeights) {
    BuildQueue queue({1, 2, 1, 2}, [] { return 100; });
    for (const std::size_t expected : {1, 3, 0, 2})
        EXPECT_EQ(queue.take(), std::optional<std::size_t>(expected));
    EXPECT_EQ(queue.take(), std::nullopt);
}

} // namespace
} // namespace dictel::test
