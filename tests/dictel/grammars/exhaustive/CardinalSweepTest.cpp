// Every German and French cardinal from 0 to 1,000,000 against ICU's spell-out, after each language's
// conventions. The unit tests check all values to 10,000 and a sample above; this checks the rest.
#include "dictel/grammars/SpellOut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace dictel::test {
namespace {

std::vector<int64_t> every_value_to_a_million() {
    std::vector<int64_t> values(1'000'001);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int64_t>(i);
    return values;
}

unsigned worker_count() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

class CardinalSweep : public ::testing::TestWithParam<const char *> {};

TEST_P(CardinalSweep, EveryValueToAMillionEqualsTheReference) {
    ASSERT_TRUE(CardinalReference(GetParam()).ready());
    for (const std::string &mismatch : cardinal_mismatches(GetParam(), every_value_to_a_million(), worker_count()))
        ADD_FAILURE() << mismatch;
}

INSTANTIATE_TEST_SUITE_P(Languages, CardinalSweep, ::testing::Values("de", "fr"));

} // namespace
} // namespace dictel::test
