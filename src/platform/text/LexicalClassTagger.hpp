#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::text {

enum class LexicalClass { noun, verb, adjective, adverb, other };

// The lexical class of a word of an English text, from the words around it. The rules are written for
// words that are both ordinary words and spoken names of symbols ("period", "dash", "colon", "pipe",
// "slash", "dot", "plus", "hash", "percent"), so that a dictated symbol can be told from the word:
// - after a number word or a number in digits: other ("five percent", "2 dash 3");
// - between the pieces of an address, before a top-level domain ("example dot com"): other;
// - after a determiner, possessive or quantifier, or one word after it ("the period", "a dash of salt",
//   "my colon", "a red dot"): noun;
// - after "to", a subject pronoun or a modal ("to slash", "we will dash"): verb;
// - before "of" ("period of time"): noun;
// - anywhere else, the end of a dictated clause included ("hello period"): other.
// Rules are tried in this order. Every other word is classed by the same rules. Words are the text's
// runs between Unicode white space, compared without ASCII case and without punctuation at their ends.
class LexicalClassTagger {
public:
    explicit LexicalClassTagger(std::string_view text);

    // The class of the word that holds the byte at `offset`; other when the offset falls on white space
    // or past the end.
    LexicalClass tagAt(std::size_t offset) const;

private:
    struct Word {
        std::size_t begin;
        std::size_t end;
        std::string key; // lower-case ASCII, end punctuation removed
    };

    LexicalClass classOf(std::size_t index) const;

    std::vector<Word> words_;
};

} // namespace sonvale::platform::text
