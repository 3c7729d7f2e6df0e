#include "platform/text/Regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using sonvale::platform::text::Regex;

TEST(Regex, GroupsOffsetsAndUnmatchedGroups) {
    const Regex pattern("(\\d+)(?:\\.(\\d+))?");
    const auto all = pattern.matches("é 12 and 3.75");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text(), "12");
    EXPECT_EQ(all[0].groups[1], "12");
    EXPECT_FALSE(all[0].groups[2]);
    // Offsets count UTF-8 bytes: "é" is two.
    EXPECT_EQ(all[0].begin, 3u);
    EXPECT_EQ(all[0].end, 5u);
    EXPECT_EQ(all[1].groups[2], "75");
    EXPECT_FALSE(pattern.firstMatch("none"));
    EXPECT_EQ(pattern.firstMatch("x\uFF17y")->text(), "\uFF17"); // \d is any decimal digit
}

TEST(Regex, WholeMatchesReplacementAndCase) {
    EXPECT_TRUE(Regex("\\p{L}+").matchesWhole("Ǆemal"));
    EXPECT_FALSE(Regex("\\p{L}+").matchesWhole("abc1"));
    EXPECT_EQ(Regex("(\\w+)@(\\w+)").replacingAll("a@b c@d", "$2@$1"), "b@a d@c");
    EXPECT_TRUE(Regex("\u00E9t\u00E9", true).matchesWhole("\u00C9T\u00C9"));
    EXPECT_FALSE(Regex("\u00E9t\u00E9").matchesWhole("\u00C9T\u00C9"));
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}
