#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace sonvale {

class KokoroAneLexicon;

// The French phonology of the Kokoro engine: sentence level (tokens, fixed phrases, acronyms,
// elision, stress classes, hyphenated compounds, liaison, joining) and word level (look-up order,
// stress placement, the adjustment of raw transcriptions, the liaison consonant of a word). There are no
// letter-to-sound rules: a word nobody knows is silent. Pure functions over constant tables.
namespace FrenchPhonology {

enum class Stress { primary, secondary, none };

struct Pronunciation {
    enum class Source { lexicon, raw };
    Source source = Source::raw;
    std::string phonemes;
    bool hAspire = false; // lexicon entries only

    static Pronunciation lexicon(std::string phonemes, bool hAspire) {
        return {Source::lexicon, std::move(phonemes), hAspire};
    }
    static Pronunciation raw(std::string phonemes) { return {Source::raw, std::move(phonemes), false}; }
};

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
};

using Lookup = std::function<std::optional<Pronunciation>(const std::string &word)>;
using IsLexiconEntry = std::function<bool(const std::string &word)>;
using Piece = std::tuple<bool, std::string, bool>; // (isWord, text, spaceBefore)

// ---- Sentence level
std::string phonemize(std::string_view text, const IsLexiconEntry &isLexiconEntry, const Lookup &lookup);
std::vector<Token> tokenize(std::string_view text);
// The number of tokens a fixed phrase covers from `index`, with its phonemes.
std::optional<std::pair<size_t, std::string>> matchPhrase(const std::vector<Token> &tokens, size_t index);
bool isSpelledAcronym(std::string_view word);
std::string spell(std::string_view lowerWord);
std::string join(const std::vector<Piece> &pieces);

// ---- Word level
std::optional<Pronunciation> lookup(const std::string &word, const KokoroAneLexicon &lexicon);
// (phonemes, hAspire)
std::pair<std::string, bool> wordPhonemes(const std::string &word, Stress stress, const Lookup &lookup);
// Index of the stressable vowel (a final schwa passes the stress to the vowel before it); -1 for none.
long lastVowelIndex(std::u32string_view scalars);
std::string addStress(std::string_view phonemes, Stress stress);
std::string stripStress(std::string_view phonemes);
bool startsWithVowel(std::string_view phonemes);
// Brings a raw transcription of the written word to the engine's phoneme conventions.
std::string mapToEspeak(std::string_view phonemes, std::string_view word);
// The phonemes with the word's liaison consonant, if it has one.
std::string applyLiaison(std::string_view word, std::string_view phonemes);
// Capture group 1 of every match; an invalid pattern gives none.
std::vector<std::string> allMatches(std::string_view text, std::string_view pattern);

} // namespace FrenchPhonology
} // namespace sonvale
