#pragma once

#include "Sonvale/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sonvale {

// The user's readings of Mandarin words, looked up before the dictionary. Each word maps to tokens: a
// pinyin syllable with a tone digit, or Kokoro bopomofo symbols copied verbatim. Every entry is checked
// when the lexicon is built, so a lexicon that exists can always be spoken.
class MandarinCustomLexicon {
public:
    class Token {
    public:
        enum class Kind { syllable, bopomofo };

        static Token syllable(MandarinPinyinNormalizer::Syllable syllable);
        static Token bopomofo(std::string symbols);

        Kind kind() const noexcept { return kind_; }
        // The payload of its kind; the other one is empty.
        const MandarinPinyinNormalizer::Syllable &syllableValue() const noexcept { return syllable_; }
        const std::string &bopomofoValue() const noexcept { return bopomofo_; }

        bool operator==(const Token &) const = default;

    private:
        Kind kind_ = Kind::syllable;
        MandarinPinyinNormalizer::Syllable syllable_;
        std::string bopomofo_;
    };

    using Entries = std::unordered_map<std::string, std::vector<Token>>;
    using TokenTexts = std::unordered_map<std::string, std::vector<std::string>>;

    struct Match {
        int length = 0; // in characters
        std::vector<Token> tokens;
    };

    MandarinCustomLexicon() = default;
    explicit MandarinCustomLexicon(Entries entries);
    // Parses every token text ("zi4", "@ㄗㄭ4"); the first fault throws KokoroAneError::inputProcessingFailed.
    explicit MandarinCustomLexicon(const TokenTexts &entries);

    static const MandarinCustomLexicon &empty();

    // Reads a lexicon file: one word per line followed by its tokens, blank lines and "#" comments
    // skipped. Throws KokoroAneError::inputProcessingFailed for bytes that are not UTF-8 or a bad entry;
    // a read failure is thrown as it comes.
    static MandarinCustomLexicon load(const std::filesystem::path &from);
    static MandarinCustomLexicon parse(std::string_view text);

    std::size_t count() const noexcept { return entries_.size(); }
    bool isEmpty() const noexcept { return entries_.empty(); }
    const Entries &entries() const noexcept { return entries_; }
    int maxKeyCharCount() const noexcept { return maxKeyCharCount_; }

    // The longest word that starts at `from` in the characters, with its length; none when no word does.
    std::optional<Match> longestMatch(const std::vector<std::string> &characters, std::size_t from) const;

    // Both lexicons' entries; the other's tokens win for a word in both.
    MandarinCustomLexicon merged(const MandarinCustomLexicon &other) const;

    bool operator==(const MandarinCustomLexicon &) const = default;

private:
    static MandarinCustomLexicon fromTokenTexts(const std::vector<std::pair<std::string, std::vector<std::string>>> &);

    Entries entries_;
    int maxKeyCharCount_ = 0;
};

} // namespace sonvale
