#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "platform/text/Unicode.hpp"
#include "support/BlankTexts.hpp"
#include "support/InvalidUtf8Texts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace sonvale {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when none starts there: the table of
// well-formed byte sequences written out, to check the decoder against.
std::size_t wellFormedLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t index) {
        return at + index < text.size() ? static_cast<int>(static_cast<unsigned char>(text[at + index])) : -1;
    };
    const auto within = [](int value, int low, int high) { return value >= low && value <= high; };
    const int lead = byte(0);
    int secondLow = 0x80, secondHigh = 0xBF;
    std::size_t length = 0;
    if (lead <= 0x7F)
        return 1;
    if (within(lead, 0xC2, 0xDF))
        length = 2;
    else if (within(lead, 0xE0, 0xEF))
        length = 3;
    else if (within(lead, 0xF0, 0xF4))
        length = 4;
    else
        return 0;
    if (lead == 0xE0)
        secondLow = 0xA0;
    if (lead == 0xED)
        secondHigh = 0x9F;
    if (lead == 0xF0)
        secondLow = 0x90;
    if (lead == 0xF4)
        secondHigh = 0x8F;
    if (!within(byte(1), secondLow, secondHigh))
        return 0;
    for (std::size_t index = 2; index < length; ++index)
        if (!within(byte(index), 0x80, 0xBF))
            return 0;
    return length;
}

std::optional<std::size_t> referenceFaultOffset(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = wellFormedLength(text, at);
        if (length == 0)
            return at;
        at += length;
    }
    return std::nullopt;
}

void expectLocationAgrees(const std::string &text) {
    const auto location = invalidUtf8Location(text);
    const auto offset = referenceFaultOffset(text);
    ASSERT_EQ(location.has_value(), offset.has_value()) << ::testing::PrintToString(text);
    if (!offset)
        return;
    char lead[8];
    std::snprintf(lead, sizeof lead, "0x%02X", static_cast<unsigned char>(text[*offset]));
    EXPECT_TRUE(location->starts_with(lead) && location->ends_with(" at byte offset " + std::to_string(*offset)))
        << ::testing::PrintToString(text) << ": " << *location;
}

TEST(InvalidUtf8Test, NamesTheFirstIllFormedSequenceAndWhereItStarts) {
    for (const auto &invalid : testing::invalidUtf8Texts)
        EXPECT_EQ(invalidUtf8Location(invalid.text), std::string(invalid.location)) << invalid;
    EXPECT_EQ(invalidUtf8Location("\xFF\xFE"), "0xFF at byte offset 0");
}

TEST(InvalidUtf8Test, WellFormedTextHasNoLocation) {
    for (const auto &blank : testing::blankTexts)
        EXPECT_EQ(invalidUtf8Location(blank.text), std::nullopt) << blank;
    using namespace std::string_literals;
    for (const std::string &text : {"Hello."s, "\u00E9\u4E00\U0001F600\U0010FFFF"s, "nul\0inside"s, "\u3164"s})
        EXPECT_EQ(invalidUtf8Location(text), std::nullopt) << text;
}

// Every text of one or two bytes, and random texts of up to six bytes drawn from the bytes where UTF-8
// has its edges, after a good prefix: the location is found exactly where the table of well-formed
// sequences says the text first breaks. Random scalars of every plane have no location.
TEST(InvalidUtf8Test, SweepAgreesWithTheTableOfWellFormedSequences) {
    for (int first = 0; first < 256; ++first) {
        expectLocationAgrees(std::string(1, static_cast<char>(first)));
        for (int second = 0; second < 256; ++second)
            expectLocationAgrees(std::string{static_cast<char>(first), static_cast<char>(second)});
    }
    const std::uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(156);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(edges) - 1), length(1, 6), prefix(0, 2);
    const std::string prefixes[] = {"", "ok ", "\u00E9\u4E00 "};
    for (int sample = 0; sample < 200000; ++sample) {
        std::string text = prefixes[prefix(random)];
        for (std::size_t count = length(random); count > 0; --count)
            text += static_cast<char>(edges[pick(random)]);
        expectLocationAgrees(text);
    }
    // Any scalar of any plane, written as UTF-8, is well-formed.
    std::uniform_int_distribution<std::uint32_t> scalar(0, 0x10FFFF);
    for (int sample = 0; sample < 20000; ++sample) {
        std::string text;
        for (std::size_t count = length(random); count > 0; --count) {
            const char32_t value = scalar(random);
            if (value < 0xD800 || value > 0xDFFF)
                text += platform::text::utf8FromScalar(value);
        }
        EXPECT_EQ(invalidUtf8Location(text), std::nullopt) << ::testing::PrintToString(text);
    }
}

} // namespace
} // namespace sonvale
