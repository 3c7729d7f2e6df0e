/*
 * Checks words such as "period" or "dash" that can be ordinary words or the spoken names of
 * symbols. The tagger is built over a whole text and asked by byte offset, and it should answer
 * noun or verb for an ordinary word and other where a symbol may be meant. classOfWord() finds the
 * offset for the table of cases.
 */
#include "platform/text/LexicalClassTagger.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sonvale::platform::text {
namespace {

// The class of the first occurrence of `word` as a whole word of `text`.
LexicalClass classOfWord(const std::string &text, const std::string &word) {
    std::size_t at = 0;
    while ((at = text.find(word, at)) != std::string::npos) {
        const bool starts = at == 0 || text[at - 1] == ' ';
        // Only a space, a period, a comma or the end of the text closes a word here, and only a
        // space or the start opens it. A case with a tab or bracket right beside the word would
        // not be found.
        const bool ends = at + word.size() == text.size() || text[at + word.size()] == ' ' ||
                          text[at + word.size()] == '.' || text[at + word.size()] == ',';
        if (starts && ends)
            return LexicalClassTagger(text).tagAt(at);
        at += word.size();
    }
    // Records the failure without stopping the test. It is needed because the value returned next
    // would otherwise satisfy a case that expects other.
    ADD_FAILURE() << word << " not in " << text;
    return LexicalClass::other;
}

struct Case {
    std::string text;
    std::string word;
    LexicalClass want;
};

TEST(LexicalClassTagger, AmbiguousWordsAsWordsAndAsSymbols) {
    // The neighbours decide: "a pipe b" has a determiner and gives a noun, "grep pipe sort" has
    // none and gives other, and "to" or "will" leads to a verb. A number before "percent" makes it
    // other, in digits or words and in any letter case. Where a word occurs twice, as in "plus
    // ultra is their plus", the first one is tested.
    const Case cases[] = {
        {"the period ended early", "period", LexicalClass::noun},
        {"a trial period of thirty days", "period", LexicalClass::noun},
        {"hello period", "period", LexicalClass::other},
        {"add a dash of salt", "dash", LexicalClass::noun},
        {"we will dash home", "dash", LexicalClass::verb},
        {"two dash three", "dash", LexicalClass::other},
        {"my colon hurts", "colon", LexicalClass::noun},
        {"dear sir colon", "colon", LexicalClass::other},
        {"the pipe burst", "pipe", LexicalClass::noun},
        {"a pipe b", "pipe", LexicalClass::noun},
        {"grep pipe sort", "pipe", LexicalClass::other},
        {"they want to slash prices", "slash", LexicalClass::verb},
        {"and slash or", "slash", LexicalClass::other},
        {"a red dot appeared", "dot", LexicalClass::noun},
        {"example dot com", "dot", LexicalClass::other},
        {"one dot five", "dot", LexicalClass::other},
        {"plus ultra is their plus", "plus", LexicalClass::other},
        {"it is a plus", "plus", LexicalClass::noun},
        {"three plus four", "plus", LexicalClass::other},
        {"the Hash browns", "Hash", LexicalClass::noun},
        {"hash tag", "hash", LexicalClass::other},
        {"what percent of them", "percent", LexicalClass::noun},
        {"five percent", "percent", LexicalClass::other},
        {"25 percent", "percent", LexicalClass::other},
        {"Fifty  PERCENT", "PERCENT", LexicalClass::other},
        {"the dot com era", "dot", LexicalClass::other}, // an address piece wins over the determiner
        {"(the) Period.", "Period", LexicalClass::noun}, // punctuation at the ends of words is ignored
    };
    for (const Case &c : cases)
        EXPECT_EQ(classOfWord(c.text, c.word), c.want) << c.text;
}

TEST(LexicalClassTagger, OffsetsAndWhiteSpace) {
    // Offsets count bytes: the no-break space takes two, so "dot" starts at 5 and its last byte is
    // at 7.
    const std::string text = "the\u00a0dot\tof  ü";
    const LexicalClassTagger tagger(text);
    EXPECT_EQ(tagger.tagAt(text.find("dot")), LexicalClass::noun);     // a no-break space separates words
    EXPECT_EQ(tagger.tagAt(text.find("dot") + 2), LexicalClass::noun); // any byte of the word
    EXPECT_EQ(tagger.tagAt(text.find('\t')), LexicalClass::other);
    // The offset just past the end is allowed and gives other, as does offset 0 of an empty text.
    EXPECT_EQ(tagger.tagAt(text.size()), LexicalClass::other);
    EXPECT_EQ(LexicalClassTagger("").tagAt(0), LexicalClass::other);
}

} // namespace
} // namespace sonvale::platform::text
