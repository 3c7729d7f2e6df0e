#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvale {

// Turns English text into one IPA string, word by word: punctuation passes through, "AI" and "US" and
// other initialisms are spelled as letter names, the lexicons are consulted, and words no lexicon knows
// go to the neural grapheme-to-phoneme model; a word nothing resolves is passed on as its own letters.
// Pronunciations are written in the lexicon's notation, whose five diphthong letters (A O I Y W) are
// expanded on output. Immutable after construction and cheap to copy (the lexicons are shared); calls may
// run from any thread. Also the English front end of another engine: keep its public surface stable.
class StyleTTS2Phonemizer {
public:
    // A normalized word key (or an exact spelling) to its pronunciation, a list of phoneme pieces that are
    // joined without separator.
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    // The neural model's answer for one word: its phoneme pieces, or none. May throw.
    using WordTranscriber = std::function<std::optional<std::vector<std::string>>(const std::string &word)>;

    // The lexicons as they are, either possibly empty; words no lexicon knows go to the shared English
    // grapheme-to-phoneme model.
    StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes);
    // The same over shared lexicons (null for none) and another model for unknown words.
    StyleTTS2Phonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                        std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes, WordTranscriber transcriber);

    // The text's words as phonemes, separated by single blanks; "" for blank text. Throws
    // StyleTTS2Error::phonemizationFailed when no word was resolved; the model's failures on single words
    // are logged and the word's letters used instead.
    std::string phonemize(std::string_view text) const;
    // The same, normalized and phonemized a few sentences at a time: the cancellation is checked before
    // each piece and each word sent to the model, so a long text stops soon after a cancel
    // (CancellationError).
    std::string phonemize(std::string_view text, const platform::CancellationToken &cancellation) const;
    // The token ids of phonemize(text), after the pad id.
    std::vector<std::int32_t> encode(std::string_view text) const;

    const Lexicon &wordToPhonemes() const noexcept { return *wordToPhonemes_; }
    const Lexicon &caseSensitiveWordToPhonemes() const noexcept { return *caseSensitiveWordToPhonemes_; }

    // Words of letters, numbers, apostrophes and hyphens; any other non-blank character is a word of its
    // own; white space separates.
    static std::vector<std::string> splitWords(std::string_view text);
    // The word lower-cased with only its letters, marks, decimal digits and apostrophes.
    static std::string normalizeKey(std::string_view word);
    // The five diphthong letters of the lexicon notation written out; everything else copied.
    static std::string expandMisakiShorthand(std::string_view phonemes);

    // The shared English grapheme-to-phoneme model as a transcriber.
    static WordTranscriber sharedG2PTranscriber();

private:
    // How many words each source resolved, and whether any was resolved at all.
    struct Tally {
        int lexiconHits = 0;
        int modelHits = 0;
        bool resolved = false;
    };
    // Appends the phonemes of each word of normalized text to `pieces`.
    void appendWords(const std::vector<std::string> &words, std::vector<std::string> &pieces, Tally &tally,
                     const platform::CancellationToken &cancellation) const;
    std::optional<std::string> spellAsLetterNames(const std::string &word) const;
    const std::vector<std::string> *lookupLexicon(const std::string &word) const;
    std::string transcribe(const std::string &word, int &modelHits) const;

    AppLogger logger_;
    std::shared_ptr<const Lexicon> wordToPhonemes_;
    std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes_;
    WordTranscriber transcriber_;
};

} // namespace sonvale
