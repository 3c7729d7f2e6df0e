/*
 * Pins the fixed numbers and names tied to each output capacity, and the conversion between
 * capacities and their raw strings. The model names, bucket sizes and required files have to
 * agree, since a capacity selects all of them together.
 */
#include "Sonvale/ChatterboxNanoOutputCapacity.hpp"
#include "Sonvale/ModelNames.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace chatterbox_nano_output_capacity_test {

using Capacity = ChatterboxNanoOutputCapacity;

TEST(ChatterboxNanoOutputCapacityTest, BucketsModelsAndBudgetsPerCapacity) {
    EXPECT_EQ(flowTokenBucket(Capacity::standard), 500);
    // Two mel frames per flow token: 500 tokens need 1000 frames. The same numbers appear in the
    // flow and vocoder file names below.
    EXPECT_EQ(melFrameBucket(Capacity::standard), 1000);
    EXPECT_EQ(flowTokenBucket(Capacity::extended), 1000);
    EXPECT_EQ(melFrameBucket(Capacity::extended), 2000);
    EXPECT_EQ(flowModelName(Capacity::standard), "FlowMean-N500-fp16.mlmodelc");
    EXPECT_EQ(vocoderModelName(Capacity::standard), "HiFT-T1000-fp16.mlmodelc");
    EXPECT_EQ(flowModelName(Capacity::extended), "FlowMean-N1000-fp16.mlmodelc");
    EXPECT_EQ(vocoderModelName(Capacity::extended), "HiFT-T2000-fp16.mlmodelc");
    for (const auto capacity : allChatterboxNanoOutputCapacities) {
        const auto required = ModelNames::ChatterboxNano::requiredModels(capacity);
        EXPECT_TRUE(required.contains(std::string(flowModelName(capacity))));
        EXPECT_TRUE(required.contains(std::string(vocoderModelName(capacity))));
    }

    struct Case {
        Capacity capacity;
        std::int64_t promptTokens;
        std::int64_t budget;
    };
    // The budget is the token bucket less the prompt and three more tokens, and never below zero.
    // Standard with 150 prompt tokens gives 500 - 150 - 3 = 347; 496 leaves 1 and 497 leaves 0.
    // With 900 the difference would be -403, so 0 is expected.
    for (const auto &c : std::vector<Case>{{Capacity::standard, 150, 347},
                                           {Capacity::extended, 150, 847},
                                           {Capacity::standard, 496, 1},
                                           {Capacity::standard, 497, 0},
                                           {Capacity::standard, 900, 0},
                                           {Capacity::extended, 0, 997}})
        EXPECT_EQ(generationBudget(c.capacity, c.promptTokens), c.budget)
            << rawValue(c.capacity) << " " << c.promptTokens;
}

TEST(ChatterboxNanoOutputCapacityTest, RawValuesRoundTripExactly) {
    // Fixes the order of the list, standard first, for code that goes through it or indexes it.
    EXPECT_EQ(allChatterboxNanoOutputCapacities[0], Capacity::standard);
    EXPECT_EQ(allChatterboxNanoOutputCapacities[1], Capacity::extended);
    for (const auto capacity : allChatterboxNanoOutputCapacities)
        EXPECT_EQ(chatterboxNanoOutputCapacity(rawValue(capacity)), capacity);
    // Matching is exact: different case, a trailing space or an unknown word gives no value, not a
    // default capacity.
    for (const char *raw : {"Standard", "EXTENDED", "extended ", "", "long"})
        EXPECT_FALSE(chatterboxNanoOutputCapacity(raw).has_value()) << raw;
}

} // namespace chatterbox_nano_output_capacity_test
} // namespace
} // namespace sonvale
