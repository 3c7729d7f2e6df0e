#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sonvale {

class JapaneseTokenizer;

// Turns Japanese text into the phoneme string Kokoro speaks: prepares the text (wave dashes between
// numbers, katakana phonetic extensions, compatibility folding, numbers read out in hiragana), has the
// tokenizer split it into words, joins words that form an entry of the word list, maps each reading kana
// by kana with context rules (small kana, ー, っ, ん, iteration marks) and spaces the result like text.
class JapaneseCutlet {
public:
    // A word before conversion. Category 3: each surface character goes through the kana table;
    // category 6: the hiragana reading is converted kana by kana; any other category is not spoken
    // unless the surface is plain ASCII.
    struct Word {
        std::string surface;
        std::string hira;
        std::int64_t charType = 0;
        bool operator==(const Word &) const = default;
    };

    // One converted word: its phonemes and whether a blank follows it.
    struct Token {
        std::string surface;
        bool space = false;
        bool operator==(const Token &) const = default;
    };

    // The converter's word list: concatenations of tokenizer words that are read as one word.
    class WordList {
    public:
        WordList() = default;
        WordList(std::initializer_list<std::string> entries);
        explicit WordList(std::unordered_set<std::string> entries);

        bool contains(const std::string &word) const { return entries_.count(word) != 0; }
        const std::unordered_set<std::string> &entries() const noexcept { return entries_; }
        // The byte length of the longest entry; no longer concatenation needs a lookup.
        std::size_t longestEntry() const noexcept { return longestEntry_; }

    private:
        std::unordered_set<std::string> entries_;
        std::size_t longestEntry_ = 0;
    };

    // Half-width katakana and punctuation folded to their full-width forms (ｶﾞ becomes ガ); a full-width
    // tilde right before a decimal digit becomes the wave dash 〜.
    static std::string foldingHalfWidthForms(std::string_view text);
    // The text prepared for the tokenizer: 〜 or ～ before a digit read as から, phonetic extensions
    // replaced, NFKC folding, and every run of ASCII digits replaced by a blank and its reading.
    static std::string normalize(std::string_view text);
    // A single scalar of decimal numeric type (ASCII and full-width digits alike).
    static bool isDecimalDigit(std::string_view character);
    static std::string katakanaToHiragana(std::string_view text);
    // The phoneme string of a text; empty for empty input or when nothing is spoken.
    static std::string phonemize(std::string_view text, const JapaneseTokenizer &tokenizer, const WordList &words);

    // The steps of `phonemize`, open to tests.
    static std::vector<Token> romajiTokens(const std::vector<Word> &words, const WordList &dictionaryWords);
    static std::string romajiWord(const Word &word);
    static std::string singleMapping(const std::optional<std::string> &previous, const std::string &current,
                                     const std::optional<std::string> &next);
    static std::optional<std::string> addDakuten(const std::string &character);
    static std::string removingSpacesAroundGlottalStop(std::string_view text);
    // The kana table's phonemes for a key of one or two characters.
    static std::optional<std::string> kanaPhonemes(const std::string &key);
};

} // namespace sonvale
