/*
 * Pins three small spoken-to-written parsers: fixed phrases replaced inside a text, names of
 * punctuation marks, and single words made of letters and a number or of a number with a mark.
 * Each has its own table, run through its own parse, and "nothing" stands for an empty optional.
 */
#include "itn/en/Punctuation.hpp"
#include "itn/en/Whitelist.hpp"
#include "itn/en/Word.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dictel::itn::en {
namespace {

struct Case {
    std::string text, want;
};

// A replacement takes a capital from the phrase it replaces: "Doctor" gives "Dr." and "For
// example" gives "E.g.". A title needs a word after it, so in "doctor and doctor" only the first
// is shortened. The "İİİ" row matters because lowering that letter changes its length in UTF-8:
// positions found in a lowered copy would not fit the original text.
TEST(SpokenWhitelist, Phrases) {
    const Case cases[] = {
        {"r t x", "RTX"},
        {" R T X ", "RTX"},
        {"buy an r t x", "nothing"}, // whole-text-only phrase
        {"p c i e x eight", "PCIe x8"},
        {"cat five e", "CAT5e"},
        {"c u d n n", "cuDNN"},
        {"call doctor smith", "call dr. smith"},
        {"Call  Doctor Smith ", "Call  Dr. Smith "}, // the rest keeps its spacing and case
        {"doctor mister jones", "dr. mr. jones"},
        {"doctor and doctor", "dr. and doctor"},
        {"For example this", "E.g. this"},
        {"the s and p five hundred fell", "the S&P 500 fell"},
        {"a seven eleven store", "a 7-eleven store"},
        {"an l g a eleven fifty socket", "an LGA 1150 socket"},
        {"misses smith and saint paul", "mrs. smith and st. paul"},
        // Phrases stand as whole words only.
        {"doctoral", "nothing"},
        {"saints", "nothing"},
        {"dismisses", "nothing"},
        {"doctor's note", "dr.'s note"},
        {"İİİ doctor who", "İİİ dr. who"},
        {"hello", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(whitelist::parse(c.text).value_or("nothing"), c.want) << c.text;
}

// Case and outer blanks are ignored, but the name must otherwise match exactly: a second blank
// inside "question  mark" or a word before it gives nothing.
TEST(SpokenPunctuation, ExactNames) {
    const Case cases[] = {
        {"question mark", "?"}, {"Question Mark", "?"},         {" comma ", ","},
        {"double quote", "\""}, {"back slash", "\\"},           {"ellipsis", "..."},
        {"slash", "/"},         {"a question mark", "nothing"}, {"question  mark", "nothing"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(punctuation::parse(c.text).value_or("nothing"), c.want) << c.text;
}

// Letters take one number word, so "a b twelve" is ab12 but "b twenty five" gives nothing. A mark
// after a number is kept, set off by a blank. 10^23 is written in full before a mark, yet refused
// after a letter.
TEST(SpokenWord, LettersWithNumberAndMarkedNumbers) {
    const Case cases[] = {
        {"f sixteen", "f16"},
        {"b five", "b5"},
        {"B five", "B5"},
        {"a b twelve", "ab12"},
        {"b twenty five", "nothing"},
        {"five", "nothing"},
        {"five,", "5 ,"},
        {"twenty one!", "21 !"},
        {"minus five?", "-5 ?"},
        {"apples!", "nothing"},
        {"!", "nothing"},
        {"b one hundred sextillion", "nothing"},
        {"one hundred sextillion.", "100000000000000000000000 ."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(word::parse(c.text).value_or("nothing"), c.want) << c.text;
}

} // namespace
} // namespace dictel::itn::en
