#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonvale {

// Turns normalized English text into the phoneme string of the Kokoro models: one phoneme group per word,
// separated by single blanks, with allowed punctuation attached to the word before it. A word is resolved
// from the custom lexicon, letter names (initialisms), the pronunciation lexicon, hyphenated compounds
// and possessives, and last from the caller's fallback. Immutable; calls may run on any thread at once.
class KokoroAneEnglishPhonemizer {
public:
    // Word -> phoneme pieces, joined without separator when read. Keys are canonically composed.
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    // One word's phoneme pieces, or none; may throw, which ends the whole phonemize() call.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string &word)>;

    // Either lexicon may be null for none. `allowedPunctuation` holds single characters, composed.
    KokoroAneEnglishPhonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                               std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes,
                               std::map<std::string, std::string> customLexicon,
                               std::unordered_set<std::string> allowedPunctuation);

    // Throws KokoroAneError::inputProcessingFailed for blank input or when no word resolves, and what the
    // fallback throws.
    std::string phonemize(std::string_view text, const Fallback &fallback) const;
    // The phonemize() walk without its checks, for text taken a piece at a time: appends the text's
    // phoneme groups to `pieces`, punctuation to the group before it (across pieces too).
    void appendPhonemes(std::string_view text, const Fallback &fallback, std::vector<std::string> &pieces) const;
    // The groups joined by blanks; throws KokoroAneError::inputProcessingFailed, as phonemize() does, when
    // `input` (all the text the groups came from) is blank or gave none.
    static std::string joinedPhonemes(const std::vector<std::string> &pieces, std::string_view input);

    // The text with every smart apostrophe (U+2019, U+2018, U+02BC) replaced by "'".
    static std::string normalizeApostrophes(std::string_view text);
    // Words (letters, numbers, hyphens and inner apostrophes) and single-character punctuation tokens;
    // blanks and line ends separate and are dropped.
    static std::vector<std::string> splitWords(std::string_view text);
    // The word in lower case with only its letters, decimal digits and apostrophes.
    static std::string normalizeKey(std::string_view word);

    const std::map<std::string, std::string> &customLexicon() const noexcept { return customLexicon_; }
    const std::unordered_set<std::string> &allowedPunctuation() const noexcept { return allowedPunctuation_; }

private:
    std::optional<std::string> resolveWord(const std::string &word, bool allowFallback, const Fallback &fallback) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string &word, bool allowFallback,
                                                         const Fallback &fallback) const;
    std::optional<std::string> resolvePossessive(const std::string &word, const std::string &lowered,
                                                 const Fallback &fallback) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string &word,
                                                              const std::string &lowered) const;
    std::optional<std::string> lookupMisakiWord(const std::string &word) const;
    std::optional<std::string> spellAsLetterNames(const std::string &word) const;
    std::optional<std::string> customEntry(const std::string &word) const;

    std::shared_ptr<const Lexicon> wordToPhonemes_;
    std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes_;
    std::map<std::string, std::string> customLexicon_;
    std::unordered_set<std::string> allowedPunctuation_;
};

} // namespace sonvale
