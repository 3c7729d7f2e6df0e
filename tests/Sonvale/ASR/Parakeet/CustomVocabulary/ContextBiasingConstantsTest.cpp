/*
 * Checks the tuning defaults for vocabulary rescoring and the readers that let environment
 * variables override them. Each reader test sets a variable for the length of a scope, calls the
 * accessor inside it and compares the result. Text that a reader can't take in full must lead to
 * the built-in default, not to a partly read value.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Sonvale/Catalogue/ScopedEnvironment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sonvale {
namespace {

namespace constants = ContextBiasingConstants;
using testing::ScopedEnvironment;

TEST(ContextBiasingConstantsTest, SimilarityByVocabularySizeAndFixedWeight) {
    const struct {
        // Sizes sit on both sides of each step: 10 is the last to get 0.5, 11 the first with 0.55,
        // and 101 the first with 0.6.
        std::int64_t size;
        float similarity;
    } cases[] = {{0, 0.5F}, {10, 0.5F}, {11, 0.55F}, {100, 0.55F}, {101, 0.6F}};
    for (const auto &c : cases) {
        const auto config = constants::rescorerConfig(c.size);
        EXPECT_EQ(config.minSimilarity, c.similarity) << c.size;
        EXPECT_EQ(config.cbw, 4.5F) << c.size;
    }
    // The thresholds are the single-precision neighbours of their decimals.
    EXPECT_EQ(constants::defaultMinSimilarity, static_cast<float>(0.52));
    // Widening a float to double is exact, so these comparisons show the side to which the decimal
    // was rounded: 0.52 down, 0.54 up.
    EXPECT_LT(static_cast<double>(constants::defaultMinSimilarity), 0.52);
    EXPECT_GT(static_cast<double>(constants::defaultMinCombinedConfidence), 0.54);
}

TEST(ContextBiasingConstantsTest, IntegerReaderTakesOnlyASignedRunOfDigits) {
    // The default is 1. The lowest 64-bit value is still read, while one past the highest falls
    // back instead of being clamped, and blanks on either side spoil the number.
    const struct {
        std::optional<std::string> text;
        std::int64_t pivot;
    } cases[] = {{"+3", 3},
                 {"-2", -2},
                 {"42", 42},
                 {"-9223372036854775808", INT64_MIN},
                 {"9223372036854775808", 1},
                 {"3.0", 1},
                 {" 3", 1},
                 {"3 ", 1},
                 {"", 1},
                 {"+", 1},
                 {"+-3", 1},
                 {std::nullopt, 1}};
    for (const auto &c : cases) {
        // The accessor must be called while this object is alive. As the expected value changes
        // from one pass to the next, the accessor can't keep the first value it read.
        ScopedEnvironment pivot("SONVA_CBW_TAPER_PIVOT", c.text);
        EXPECT_EQ(constants::defaultShortTermCbwTaperPivot(), c.pivot) << c.text.value_or("(unset)");
    }
}

TEST(ContextBiasingConstantsTest, FloatAndYesNoReadersFallBackOnAnythingElse) {
    // The default is 2.0. Signs and exponents are accepted, but a trailing letter discards the
    // whole text, so 1.5x does not become 1.5.
    const struct {
        std::optional<std::string> text;
        float exponent;
    } floats[] = {{"1.5", 1.5F},  {"+0.25", 0.25F}, {"-3", -3.0F}, {"1e2", 100.0F},     {"fast", 2.0F},
                  {"1.5x", 2.0F}, {" 1.5", 2.0F},   {"", 2.0F},    {std::nullopt, 2.0F}};
    for (const auto &c : floats) {
        ScopedEnvironment exponent("SONVA_CBW_TAPER_EXP", c.text);
        EXPECT_EQ(constants::defaultShortTermCbwTaperExponent(), c.exponent) << c.text.value_or("(unset)");
    }
    // The default is true, so unknown words count as enabled. A leading blank makes off unknown as
    // well, which is why it comes out true.
    const struct {
        std::optional<std::string> text;
        bool enabled;
    } bools[] = {{"On", true},  {"YES", true},   {"1", true},     {"0", false},   {"Off", false}, {"false", false},
                 {"no", false}, {"maybe", true}, {" true", true}, {" off", true}, {"", true},     {std::nullopt, true}};
    for (const auto &c : bools) {
        ScopedEnvironment rescue("SONVA_SPOTTER_RESCUE", c.text);
        EXPECT_EQ(constants::defaultSpotterRescueEnabled(), c.enabled) << c.text.value_or("(unset)");
    }
    // Both variables are set together to show that a bad value in one leaves the other's reading
    // alone.
    ScopedEnvironment single("SONVA_SPOTTER_MIN_SIM", "0.7");
    ScopedEnvironment multi("SONVA_SPOTTER_MIN_SIM_MULTI", "bad");
    EXPECT_EQ(constants::defaultSpotterRescueMinSimilarity(), 0.7F);
    EXPECT_EQ(constants::defaultSpotterRescueMultiWordMinSimilarity(), 0.0F);
}

} // namespace
} // namespace sonvale
