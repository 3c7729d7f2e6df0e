/*
 * Fixes the array layout given to the option chooser and the checks made on what it returns.
 * QuorvelInput turns a context and 2 to 32 options into padded arrays of fixed size; QuorvelOutput
 * takes logits, probabilities and the number of live options, and picks one. Both do their work in
 * the constructor and throw QuorvelError on refusal, so the refusal tests build a temporary inside
 * quorvelErrorOf, where "" means accepted.
 */
#include "QuorvelErrorText.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelError.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelInput.hpp"
#include "Sonvale/Decision/Quorvel/QuorvelOutput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace sonvale;
using sonvale::testing::quorvelErrorOf;

namespace {

// Repeats one text, so the 32-option case also relies on duplicate options being accepted.
std::vector<std::string> options(std::size_t count, const std::string &text = "yes") {
    return std::vector<std::string>(count, text);
}

} // namespace

// Each byte is stored as its value plus one, which leaves 0 free to mean padding: 'a' is 97 and
// becomes 98. Budgets count bytes: 224 for the context and 96 for each of 32 option slots.
TEST(QuorvelInput, EncodesBytesWithinTheirBudgets) {
    struct Case {
        const char *name;
        std::string context;
        std::vector<std::string> options;
        bool contextTruncated;
        std::vector<long long> truncatedOptions;
        // How many leading context bytes are encoded before padding starts: 3 for "ctx", and 224
        // for a context of 225.
        std::size_t contextBytesSeen;
    };
    // Slot 0 sits exactly on the 96-byte limit and slot 2 one byte past it, so only index 2 may be
    // reported as truncated.
    auto longOptions = options(3);
    longOptions[0] = std::string(96, 'a');
    longOptions[2] = std::string(97, 'b');
    const std::vector<Case> cases{
        {"224-byte context kept whole", std::string(224, 'c'), options(2), false, {}, 224},
        {"225-byte context cut", std::string(225, 'c'), options(2), true, {}, 224},
        {"96-byte option kept, 97-byte option cut", "ctx", longOptions, false, {2}, 3},
        {"one blank is an option", "ctx", {" ", "no"}, false, {}, 3},
        {"32 options", "ctx", options(32), false, {}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QuorvelInput input(c.context, c.options);
        // The size checks end the test on failure, because the loops below index up to these
        // lengths.
        ASSERT_EQ(input.contextIds.size(), 224u);
        ASSERT_EQ(input.optionIds.size(), 32u * 96u);
        ASSERT_EQ(input.optionMask.size(), 32u);
        EXPECT_EQ(input.contextWasTruncated, c.contextTruncated);
        EXPECT_EQ(input.truncatedOptionIndices, c.truncatedOptions);
        for (std::size_t i = 0; i < 224; ++i) {
            // The cast matters where char is signed: byte 0xFF would otherwise be -1 and, plus
            // one, look like padding.
            const int want = i < c.contextBytesSeen ? static_cast<unsigned char>(c.context[i]) + 1 : 0;
            ASSERT_EQ(input.contextIds[i], want) << "context byte " << i;
        }
        for (std::size_t slot = 0; slot < 32; ++slot) {
            const bool live = slot < c.options.size();
            ASSERT_EQ(input.optionMask[slot], live ? 1 : 0) << "slot " << slot;
            for (std::size_t j = 0; j < 96; ++j) {
                // Options lie one after another in a flat array, so slot 2 starts at 192. Unused
                // slots and the tail of short options must be 0.
                const int want =
                    live && j < c.options[slot].size() ? static_cast<unsigned char>(c.options[slot][j]) + 1 : 0;
                ASSERT_EQ(input.optionIds[slot * 96 + j], want) << "slot " << slot << " byte " << j;
            }
        }
    }

    // The accented letter is two bytes in UTF-8, 195 and 169, so it takes two positions, 196 and
    // 170, before the padding.
    const QuorvelInput accented("\u00E9", {"a", "b"});
    EXPECT_EQ(std::vector<std::int32_t>(accented.contextIds.begin(), accented.contextIds.begin() + 3),
              (std::vector<std::int32_t>{196, 170, 0}));
    // The highest byte becomes 256, which no longer fits in 8 bits.
    const QuorvelInput highByte("\xFF", {"\x01", "b"});
    EXPECT_EQ(highByte.contextIds[0], 256);
    EXPECT_EQ(highByte.optionIds[0], 2);
}

// The context is checked before the options: an empty context with no options at all reports the
// context. Among several empty options the lowest index is named, counting from 0.
TEST(QuorvelInput, RefusesTextsInOrder) {
    struct Case {
        std::string context;
        std::vector<std::string> options;
        std::string error;
    };
    const std::vector<Case> cases{
        {"ctx", options(1), "QUORVEL requires 2\u201332 options; received 1."},
        {"ctx", options(33), "QUORVEL requires 2\u201332 options; received 33."},
        {"ctx", {}, "QUORVEL requires 2\u201332 options; received 0."},
        {"", {}, "QUORVEL requires a nonempty context."},
        {"", {"a", ""}, "QUORVEL requires a nonempty context."},
        {"ctx", {"a", ""}, "QUORVEL option 1 is empty."},
        {"ctx", {"", ""}, "QUORVEL option 0 is empty."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(quorvelErrorOf([&] { QuorvelInput(c.context, c.options); }), c.error) << c.error;
    EXPECT_EQ(QuorvelError::emptyOption(1), QuorvelError::emptyOption(1));
    // Equality covers the option index as well as the kind of error.
    EXPECT_FALSE(QuorvelError::emptyOption(1) == QuorvelError::emptyOption(2));
}

// The choice follows the logits, not the model's raw probabilities, and a tie goes to the lowest
// index.
TEST(QuorvelOutput, ChoosesBySoftmaxOfTheLiveLogits) {
    auto logits = std::vector<float>(32, 0.0f);
    auto raw = std::vector<float>(32, 0.0f);
    raw[0] = raw[1] = 0.5f;
    logits[5] = 1e6f; // a padded slot never takes part
    const QuorvelOutput tie(logits, raw, 2);
    EXPECT_EQ(tie.selectedIndex, 0);
    EXPECT_NEAR(tie.probabilities[0], 0.5f, 1e-6f);
    EXPECT_NEAR(tie.probabilities[1], 0.5f, 1e-6f);
    EXPECT_EQ(tie.logits.size(), 2u);
    EXPECT_EQ(tie.rawProbabilities, (std::vector<float>{0.5f, 0.5f}));

    // Exponentials of numbers this large overflow a float, so the softmax has to work on
    // differences. Relative to the maximum the terms are exp(-1) = 0.3679 and 1, giving 0.3679 /
    // 1.3679 = 0.2689 and 0.7311. The raw values are still equal, yet index 1 wins.
    logits[0] = 999.0f;
    logits[1] = 1000.0f;
    const QuorvelOutput large(logits, raw, 2);
    EXPECT_EQ(large.selectedIndex, 1);
    EXPECT_NEAR(large.probabilities[0], 0.2689f, 1e-4f);
    EXPECT_NEAR(large.probabilities[1], 0.7311f, 1e-4f);

    // Equal best probabilities after a lower one: the first of them wins.
    logits[0] = 1.0f;
    logits[1] = 3.0f;
    logits[2] = 3.0f;
    raw[2] = 0.0f;
    EXPECT_EQ(QuorvelOutput(logits, raw, 3).selectedIndex, 1);
}

// Checks run in a fixed order that decides which message appears: finiteness over all slots, then
// range, then padding. With 3 live options, 1.5 in slot 5 breaks both range and padding and is
// reported as range.
TEST(QuorvelOutput, RefusesOutputsThatCannotBeTrusted) {
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        std::size_t logitCount, probabilityCount;
        long long optionCount;
        std::optional<std::pair<std::size_t, float>> logit, probability; // one value set, by index
        std::string error;
    };
    const std::string prefix = "Invalid QUORVEL output: ";
    const std::vector<Case> cases{
        {"short logits", 31, 32, 2, {}, {}, "Unexpected output size"},
        {"long probabilities", 32, 33, 2, {}, {}, "Unexpected output size"},
        {"one option", 32, 32, 1, {}, {}, "Unexpected output size"},
        {"33 options", 32, 32, 33, {}, {}, "Unexpected output size"},
        {"NaN logit in a padded slot", 32, 32, 2, {{20, nan}}, {}, "Model outputs contain a nonfinite value"},
        {"infinite probability", 32, 32, 2, {}, {{0, inf}}, "Model outputs contain a nonfinite value"},
        {"nonfinite wins over range", 32, 32, 2, {{0, -inf}}, {{1, 2.0f}}, "Model outputs contain a nonfinite value"},
        {"negative probability", 32, 32, 2, {}, {{1, -0.01f}}, "Probabilities must be between zero and one"},
        {"probability above one", 32, 32, 2, {}, {{0, 1.01f}}, "Probabilities must be between zero and one"},
        {"mass on a padded slot", 32, 32, 3, {}, {{5, 0.01f}}, "Padded options received probability mass"},
        {"range before padding", 32, 32, 3, {}, {{5, 1.5f}}, "Probabilities must be between zero and one"},
    };
    for (const auto &c : cases) {
        // Zeros everywhere form an accepted baseline with sizes of 32 and 2 options, so each error
        // comes from the values the case changes.
        std::vector<float> logits(c.logitCount, 0.0f), raw(c.probabilityCount, 0.0f);
        if (c.logit)
            logits[c.logit->first] = c.logit->second;
        if (c.probability)
            raw[c.probability->first] = c.probability->second;
        EXPECT_EQ(quorvelErrorOf([&] { QuorvelOutput(logits, raw, c.optionCount); }), prefix + c.error) << c.name;
    }
    // Negative zero in a padded slot is no mass.
    std::vector<float> logits(32, 0.0f), raw(32, 0.0f);
    // Negative zero compares equal to zero and is not below it, so it passes both the range and
    // the padding check. The raw values here add up to zero, which is not refused either.
    raw[7] = -0.0f;
    EXPECT_EQ(quorvelErrorOf([&] { QuorvelOutput(logits, raw, 2); }), "");
}
