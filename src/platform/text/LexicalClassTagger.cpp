/*
 * Splits a text into words once, at construction, and then classes the word at a byte offset by
 * its neighbours. Each word keeps its byte range in the original text and a normalized key; tagAt
 * finds the word by range and classOf compares the neighbouring keys with fixed word lists. The
 * word's own key is never consulted, and only noun, verb and other are returned. The object keeps
 * no view of the text, so the text may go away after construction.
 */
#include "platform/text/LexicalClassTagger.hpp"

#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>

namespace sonvale::platform::text {

namespace {

// The array sizes here must equal the number of words listed. A larger size would add empty
// entries, and these would match the empty key that stands for a missing neighbour.
constexpr std::array<std::string_view, 28> determiners = {
    "the",   "a",    "an",    "this",  "that",   "these",   "those",   "my",  "your", "his",
    "her",   "its",  "our",   "their", "each",   "every",   "some",    "any", "no",   "another",
    "which", "what", "whose", "such",  "either", "neither", "several", "many"};

constexpr std::array<std::string_view, 24> verb_openers = {
    "to",     "i",   "you",   "we",   "they", "he",   "she", "will",  "would",  "can",   "could", "shall",
    "should", "may", "might", "must", "do",   "does", "did", "don't", "didn't", "won't", "can't", "let's"};

constexpr std::array<std::string_view, 37> number_words = {
    "zero",     "oh",      "one",     "two",      "three",    "four",     "five",    "six",     "seven",     "eight",
    "nine",     "ten",     "eleven",  "twelve",   "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
    "nineteen", "twenty",  "thirty",  "forty",    "fifty",    "sixty",    "seventy", "eighty",  "ninety",    "hundred",
    "thousand", "million", "billion", "trillion", "half",     "point",    "dozen"};

constexpr std::array<std::string_view, 14> top_level_domains = {"com", "org", "net",  "edu", "gov", "io",  "co",
                                                                "uk",  "us",  "info", "biz", "ai",  "dev", "app"};

template <std::size_t N> bool isOneOf(const std::array<std::string_view, N> &list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool isNumberWord(std::string_view word) {
    // At least one digit is required besides the separators: "2,500" and "3.14" are numbers, "."
    // is not.
    if (!word.empty() &&
        std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; }))
        return std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    return isOneOf(number_words, word);
}

bool isEndPunctuation(char c) {
    return std::string_view("!\"'(),.:;?[]{}`").find(c) != std::string_view::npos;
}

// Lower-case ASCII without the punctuation at the word's ends.
std::string keyOf(std::string_view word) {
    // Only the ends are trimmed, so the apostrophe in "don't" survives and still matches the verb
    // list. A word made only of such punctuation gets an empty key but keeps its place among the
    // neighbours.
    while (!word.empty() && isEndPunctuation(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && isEndPunctuation(word.back()))
        word.remove_suffix(1);
    std::string key(word);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace

LexicalClassTagger::LexicalClassTagger(std::string_view text) {
    std::size_t wordBegin = 0;
    bool inWord = false;
    for (std::string_view character : characterViews(text)) {
        // The subtraction relies on each view pointing into the text's own buffer; views into a
        // copy would give meaningless offsets.
        const auto at = static_cast<std::size_t>(character.data() - text.data());
        const bool blank = isWhitespace(character);
        if (!blank && !inWord)
            wordBegin = at;
        // A word is stored when the first blank after it is met. For "hi  yo" the blank at 2
        // stores [0, 2), the second blank stores nothing, and the check after the loop stores [4,
        // 6).
        if (blank && inWord)
            words_.push_back({wordBegin, at, keyOf(text.substr(wordBegin, at - wordBegin))});
        inWord = !blank;
    }
    if (inWord)
        words_.push_back({wordBegin, text.size(), keyOf(text.substr(wordBegin))});
}

LexicalClass LexicalClassTagger::tagAt(std::size_t offset) const {
    const auto word =
        std::find_if(words_.begin(), words_.end(), [&](const Word &w) { return offset >= w.begin && offset < w.end; });
    if (word == words_.end())
        return LexicalClass::other;
    return classOf(static_cast<std::size_t>(word - words_.begin()));
}

LexicalClass LexicalClassTagger::classOf(std::size_t index) const {
    // A missing neighbour becomes an empty view, which is in none of the lists, so the first and
    // last words need no special case.
    const std::string_view previous = index > 0 ? std::string_view(words_[index - 1].key) : std::string_view();
    const std::string_view next =
        index + 1 < words_.size() ? std::string_view(words_[index + 1].key) : std::string_view();
    // Comes before the determiner rule, so in "the five percent" the word "percent" is other
    // although "the" stands two words back.
    if (isNumberWord(previous))
        return LexicalClass::other;
    // Also has to precede the determiner rule: in "the dot com" the word "dot" belongs to an
    // address and is not a noun.
    if (isOneOf(top_level_domains, next))
        return LexicalClass::other;
    const std::string_view beforePrevious = index > 1 ? std::string_view(words_[index - 2].key) : std::string_view();
    if (isOneOf(determiners, previous) || isOneOf(determiners, beforePrevious)) // "the period", "a red dot"
        return LexicalClass::noun;
    if (isOneOf(verb_openers, previous))
        return LexicalClass::verb;
    if (next == "of")
        return LexicalClass::noun;
    return LexicalClass::other;
}

} // namespace sonvale::platform::text
