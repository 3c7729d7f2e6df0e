/*
 * Checks the edit distance between two texts and between two sequences of ints or strings. Texts
 * are compared by the characters a reader sees, not by bytes or code points.
 */
#include "Sonvale/Shared/StringUtils.hpp"

#include <gtest/gtest.h>

using sonvale::StringUtils;

TEST(StringUtils, EditDistanceOfTexts) {
    struct Case {
        const char *first;
        const char *second;
        int want;
    };
    // The flag row shows the unit of counting: each flag is two code points, and both differ, yet
    // the distance is 1.
    const Case cases[] = {
        {"book", "back", 2},
        {"", "abc", 3},
        {"abc", "", 3},
        {"same", "same", 0},
        {"kitten", "sitting", 3},
        {"cafe\u0301", "caf\u00E9", 0},                      // decomposed and composed accent
        {"na\u00EFve", "naive", 1},                          // an accented letter is one element
        {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7", 1}, // one flag for another
    };
    for (const auto &c : cases)
        EXPECT_EQ(StringUtils::levenshteinDistance(c.first, c.second), c.want) << c.first << " / " << c.second;
}

TEST(StringUtils, EditDistanceOfSequences) {
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    // Whole words are the elements here: "the" becomes "a" and "sat" is added, which makes 2.
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<std::string>{"the", "cat"},
                                               std::vector<std::string>{"a", "cat", "sat"}),
              2);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{7, 7}), 2);
}
