/*
 * Pins the split of a text into words and marks, and the joining of such pieces back into a text.
 * Each pretoken carries the separator that stood before it, which the joining puts back; the last
 * test runs both in turn.
 */
#include "lib/Pretoken.hpp"

#include <gtest/gtest.h>

namespace dictel {
namespace {

struct PretokenCase {
    std::string_view text;
    std::vector<Pretoken> pretokens;
};

// A run of white space of any length becomes one plain blank, the no-break space U+00A0 and the
// wide space U+3000 included, and blanks at the ends leave no trace. Commas, points and hyphens
// stay inside a word, as in "a,b" and "twenty-one", while apostrophes, brackets and the en dash
// split it anywhere.
TEST(Pretokenize, SplitsWordsAndPunctuation) {
    const PretokenCase cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"a   b", {{"a", ""}, {"b", " "}}},
        {"a\tb\r\nc", {{"a", ""}, {"b", " "}, {"c", " "}}},
        {"x (hello),", {{"x", ""}, {"(", " "}, {"hello", ""}, {")", ""}, {",", ""}}},
        {"!?", {{"!", ""}, {"?", ""}}},
        {"a ...", {{"a", ""}, {".", " "}, {".", ""}, {".", ""}}},
        {"don't", {{"don", ""}, {"'", ""}, {"t", ""}}},
        {"'quoted'", {{"'", ""}, {"quoted", ""}, {"'", ""}}},
        {"a,b twenty-one", {{"a,b", ""}, {"twenty-one", " "}}},
        {"1990\u20132000", {{"1990", ""}, {"\u2013", ""}, {"2000", ""}}},
        {"\u00a75", {{"\u00a7", ""}, {"5", ""}}},
        {"\"a.b.\"", {{"\"", ""}, {"a.b", ""}, {".", ""}, {"\"", ""}}},
        {"f(x)y", {{"f", ""}, {"(", ""}, {"x", ""}, {")", ""}, {"y", ""}}},
        {"a\u00a0b\u3000c", {{"a", ""}, {"b", " "}, {"c", " "}}},
    };
    for (const PretokenCase &c : cases)
        EXPECT_EQ(pretokenize(c.text), c.pretokens) << c.text;
}

// With no separator, a blank is still added when the output ends in a closing mark and the piece
// starts with an ASCII letter or digit: "hello!" and "world" are parted, while a comma, an
// apostrophe, "é" or an empty piece adds none. An opening "(" never asks for one.
TEST(PushDetokenized, SpacingAfterClosingPunctuation) {
    struct Case {
        std::string_view output;
        std::string_view separator;
        std::string_view piece;
        std::string_view joined;
    };
    const Case cases[] = {{"", "", "a", "a"},
                          {"", " ", "a", " a"},
                          {"hello", " ", "world", "hello world"},
                          {"hello!", "", "world", "hello! world"},
                          {"hello!", "", ",", "hello!,"},
                          {"1990\u2013", "", "2000", "1990\u2013 2000"},
                          {"(", "", "2000", "(2000"},
                          {"a)", "", "b", "a) b"},
                          {"a]", "", "\u00e9", "a]\u00e9"},
                          {"a}", "", "", "a}"},
                          {"a?", "", "'", "a?'"}};
    for (const Case &c : cases) {
        // The piece is appended in place, so each row works on its own copy and the message can
        // still show the output as it was before.
        std::string output(c.output);
        push_detokenized(output, c.separator, c.piece);
        EXPECT_EQ(output, c.joined) << c.output << " + " << c.piece;
    }
}

TEST(Pretokenize, RejoinsWithSingleBlanks) {
    std::string joined;
    for (const Pretoken &pretoken : pretokenize("  Hello,\t(big)   world!\n"))
        push_detokenized(joined, pretoken.separator, pretoken.text);
    EXPECT_EQ(joined, "Hello, (big) world!");
}

} // namespace
} // namespace dictel
