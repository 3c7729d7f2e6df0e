/*
 * Exercises the regex wrapper on UTF-8 text: searching, whole matches, replacement, options, group
 * ranges and the time limit. Results carry byte offsets into the text that was passed in, and a
 * group that took no part is empty both in groups and in groupRanges. The tests build their own
 * patterns and share nothing.
 */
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
    // The end is exclusive: "é" fills bytes 0 and 1, the space byte 2, and "12" bytes 3 and 4.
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

TEST(Regex, GroupRangesAreUtf8OffsetsAndMultilineAnchors) {
    // "é" takes two bytes and one UTF-16 unit, "𝒳" four bytes and two units.
    const std::string text = "é𝒳 ab\nx: cd";
    const auto all = Regex("(^|: )(\\p{L}+)", Regex::multiline).matches(text);
    ASSERT_EQ(all.size(), 3u);
    for (const auto &match : all)
        for (std::size_t group = 0; group < match.groups.size(); ++group) {
            // The first group can match the empty string at a line start. It still took part, so
            // it must have a range, with begin equal to end.
            ASSERT_TRUE(match.groupRanges[group]);
            const auto [begin, end] = *match.groupRanges[group];
            EXPECT_EQ(text.substr(begin, end - begin), *match.groups[group]);
        }
    EXPECT_EQ(*all[0].groups[2], "é𝒳");
    EXPECT_EQ(*all[1].groups[2], "x");
    // The first line takes 2 + 4 + 1 + 2 bytes and the line feed one more, which puts "x" at byte
    // 10.
    EXPECT_EQ(all[1].begin, 10u);
    EXPECT_EQ(*all[2].groups[2], "cd");
    // Without the multiline option ^ holds only at the start of the text, so the "x" after the
    // line feed is not found.
    EXPECT_EQ(Regex("^(\\p{L}+)").matches(text).size(), 1u);

    const auto optional = Regex("a(x)?b").firstMatch("zab");
    ASSERT_TRUE(optional);
    EXPECT_FALSE(optional->groupRanges[1]);
    EXPECT_EQ(optional->groupRanges[0]->begin, 1u);
    EXPECT_TRUE(Regex("(?<!\\p{L})é", Regex::caseInsensitive | Regex::multiline).firstMatch("x \u00C9"));
}

TEST(Regex, ATimeLimitStopsRunawayBacktrackingInEverySearch) {
    // Nested repetition backtracks exponentially on a run of "a" without the final "b".
    const std::string text(40, 'a');
    // The third argument is the time limit. The same object serves all the searches below, so it
    // must remain usable after a timeout.
    const Regex limited("(a+)+b", 0u, 10);
    EXPECT_THROW(limited.matches(text), sonvale::platform::text::RegexTimeout);
    EXPECT_THROW(limited.firstMatch(text), sonvale::platform::text::RegexTimeout);
    EXPECT_THROW(limited.matchesWhole(text), sonvale::platform::text::RegexTimeout);
    // Ordinary searches stay well inside the limit.
    EXPECT_EQ(limited.matches("aab ab").size(), 2u);
}
