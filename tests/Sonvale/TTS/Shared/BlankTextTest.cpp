/*
 * Pins which texts isBlankText counts as blank, with the blank ones taken from a shared support
 * list.
 */
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "support/BlankTexts.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace sonvale {
namespace {

TEST(BlankTextTest, EveryWayOfWritingNothingIsBlank) {
    for (const auto &blank : testing::blankTexts)
        EXPECT_TRUE(isBlankText(blank.text)) << blank.name;
}

TEST(BlankTextTest, AnythingVisibleOrPronounceableIsNotBlank) {
    // Invalid UTF-8 such as a lone FF byte or a cut-off E2 80 counts as text.
    for (const std::string_view text : {"a", " a ", "\u200Bhi\u200B", "...", "?!", "-", "7", "\u3002", "\u00B7",
                                        "\u0301", "\u4E00", "\U0001F600", "\x01", "\xFF", " \xE2\x80"})
        EXPECT_FALSE(isBlankText(text)) << text;
}

} // namespace
} // namespace sonvale
