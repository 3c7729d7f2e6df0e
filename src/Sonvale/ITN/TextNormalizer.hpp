#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvale {

struct ASRResult;

// Spoken-to-written normalization of transcripts ("twenty one dollars" -> "$21"), English
// written-to-spoken normalization by rules, and the process-wide custom spoken-to-written rules, all
// done by the dictel library. Every member gives its input back unchanged when the library answers
// nothing (invalid UTF-8, a result it cannot hand over). The library reads a text only up to its first
// NUL character. Instances keep no state: any number may be used from any thread.
class TextNormalizer {
public:
    static TextNormalizer &shared();

    bool isNativeAvailable() const { return true; }
    bool isTnAvailable() const { return true; }

    // The whole text as one piece, without hiding any word.
    std::string normalize(std::string_view text) const;

    // A sentence, with runs of up to 16 pieces rewritten. Words that would otherwise become symbols
    // ("period", "dash", "dot"...) are hidden from the library where they are used as ordinary words.
    std::string normalizeSentence(std::string_view text) const;
    // The same with runs of at most `maxSpanTokens` pieces (0 means 16; the library never tries more than 64,
    // except for a spelled web or e-mail address, read whole up to `maxSpanTokens` pieces).
    std::string normalizeSentence(std::string_view text, uint32_t maxSpanTokens) const;

    // The result unchanged when the sentence normalization changes nothing; otherwise a copy with the new
    // text and without performance metrics.
    ASRResult normalize(const ASRResult &result) const;

    std::string tnNormalize(std::string_view text) const;
    std::string tnNormalizeSentence(std::string_view text) const;

    void addRule(std::string_view spoken, std::string_view written) const;
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    int64_t ruleCount() const;

    std::optional<std::string> version() const;

    // The nine words that are both ordinary words and spoken symbol names.
    static const std::vector<std::string> &ambiguousWords();

    struct Masking {
        std::string text;                                      // pieces joined by single blanks
        std::vector<std::pair<char32_t, std::string>> restore; // placeholder -> hidden word as written
    };
    // Splits the text at blanks (U+0020) and replaces each ambiguous word that the lexical-class tagger
    // calls a noun, verb, adjective or adverb by a private-use placeholder, from U+E000 up, skipping every
    // code point the text already holds. A text of one piece is never masked; without any ambiguous word
    // the text comes back unchanged.
    static Masking maskAmbiguousWords(std::string_view text);
};

} // namespace sonvale
