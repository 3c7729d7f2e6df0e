/*
 * Turns English text into phoneme groups by cutting it into tokens, resolving each word and
 * joining the groups with blanks. phonemize() runs appendPhonemes() and then joinedPhonemes(); a
 * caller that has its text in parts can call the two itself with one shared list of pieces.
 * resolveWord() holds the core: it tries its sources in a fixed order and the first answer wins,
 * so moving a step changes pronunciations. Hyphenated compounds and possessives go back into
 * resolveWord() with a shorter word. A word that nothing resolves leaves no group behind.
 */
#include "Sonvale/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/Shared/EnglishInitialisms.hpp"
#include "Sonvale/TTS/Shared/EnglishLexiconKey.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <array>

namespace sonvale {

namespace text = platform::text;

namespace {

const AppLogger &logger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

// These are matched as UTF-8 bytes and differ in length: the first two take three bytes, the last
// one two.
constexpr std::array<std::string_view, 3> kSmartApostrophes{"\u2019", "\u2018", "\u02BC"};
// Keep these in lower case with a straight apostrophe: the candidate is lowercased before the
// comparison, and the text has had its apostrophes normalized by then.
constexpr std::array<std::string_view, 6> kKnownLeadingApostropheWords{"'cause", "'em",   "'til",
                                                                       "'tis",   "'twas", "'twere"};
constexpr std::u32string_view kVoicelessNonSibilants = U"ptkf\u03B8";
constexpr std::u32string_view kSibilants = U"sz\u0283\u0292\u02A7\u02A4";

bool isWordCharacter(std::string_view character) {
    return text::isLetterCharacter(character) || text::isNumberCharacter(character);
}

// The word's entry, joinedPieces, or none when it has none or an empty one.
std::optional<std::string> entry(const KokoroAneEnglishPhonemizer::Lexicon *lexicon, const std::string &word) {
    if (!lexicon || word.empty())
        return std::nullopt;
    // Lexicon keys are canonically composed, so an "e" followed by a combining accent would miss
    // the key "é" without this step.
    const auto found = lexicon->find(text::canonicallyComposed(word));
    if (found == lexicon->end() || found->second.empty())
        return std::nullopt;
    return StringUtils::joined(found->second, "");
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "s" after a voiceless non-sibilant, "ᵻz" after a sibilant, "z" after anything else.
std::string withPossessiveEnding(std::string phonemes) {
    // The ending depends on the last sound, not on the spelling: "kæt" becomes "kæts", "bʌs"
    // becomes "bʌsᵻz" and "dɔɡ" becomes "dɔɡz". An empty string yields U+0000 here, which is in
    // neither set, and so takes "z".
    const std::u32string scalars = text::unicodeScalars(phonemes);
    const char32_t last = scalars.empty() ? U'\0' : scalars.back();
    if (kVoicelessNonSibilants.find(last) != std::u32string_view::npos)
        phonemes.append("s");
    else if (kSibilants.find(last) != std::u32string_view::npos)
        phonemes.append("\u1D7Bz");
    else
        phonemes.append("z");
    return phonemes;
}

// True when the apostrophe at `index` starts one of the known words such as "'twas".
bool startsKnownLeadingApostropheWord(const std::vector<std::string> &characters, std::size_t index) {
    // The whole run of letters is collected before comparing, so "'em" matches while "'Emily" does
    // not, although it starts with the same letters.
    std::string candidate = "'";
    for (std::size_t next = index + 1; next < characters.size() && text::isLetterCharacter(characters[next]); ++next)
        candidate += characters[next];
    if (candidate.size() == 1)
        return false;
    const std::string lowered = text::lowercased(candidate);
    for (const std::string_view known : kKnownLeadingApostropheWords)
        if (lowered == known)
            return true;
    return false;
}

} // namespace

KokoroAneEnglishPhonemizer::KokoroAneEnglishPhonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                                                       std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes,
                                                       std::map<std::string, std::string> customLexicon,
                                                       std::unordered_set<std::string> allowedPunctuation)
    : wordToPhonemes_(std::move(wordToPhonemes)), caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      customLexicon_(std::move(customLexicon)), allowedPunctuation_(std::move(allowedPunctuation)) {}

// Walks the input byte by byte. Each smart apostrophe begins with a UTF-8 lead byte, so a match
// cannot start in the middle of another character, and the result is never longer than the input.
std::string KokoroAneEnglishPhonemizer::normalizeApostrophes(std::string_view input) {
    std::string result;
    result.reserve(input.size());
    for (std::size_t at = 0; at < input.size();) {
        const auto smart =
            std::find_if(kSmartApostrophes.begin(), kSmartApostrophes.end(),
                         [&](std::string_view apostrophe) { return input.substr(at).starts_with(apostrophe); });
        if (smart != kSmartApostrophes.end()) {
            result += '\'';
            at += smart->size();
        } else {
            result += input[at++];
        }
    }
    return result;
}

// Builds one word at a time and flushes it at whatever cannot belong to it. For "don't 'tis
// 'dogs'" the tokens are "don't", "'tis", "'", "dogs" and "'".
std::vector<std::string> KokoroAneEnglishPhonemizer::splitWords(std::string_view input) {
    const std::vector<std::string> characters = text::characters(input);
    std::vector<std::string> tokens;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty())
            tokens.push_back(std::move(word));
        // The string may just have been moved from, so it is cleared to give the next word a known
        // empty start.
        word.clear();
    };
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const std::string &character = characters[index];
        if (text::isWhitespace(character)) {
            endWord();
        } else if (isWordCharacter(character) || character == "-") {
            // A hyphen counts as part of a word even when it stands alone, so " - " gives the
            // token "-", which appendPhonemes() then handles as punctuation.
            word += character;
        } else if (character == "'") {
            // An apostrophe stays inside a word only between word characters; after the last
            // letter, as in "dogs'", it becomes a token of its own.
            const bool wordFollows = index + 1 < characters.size() && isWordCharacter(characters[index + 1]);
            if (!word.empty() && wordFollows) {
                word += character;
            } else if (word.empty() && startsKnownLeadingApostropheWord(characters, index)) {
                // Only the apostrophe is stored here. The letters already checked by the helper
                // are added by the following turns of the loop.
                word = character;
            } else {
                endWord();
                tokens.push_back(character);
            }
        } else {
            endWord();
            tokens.push_back(character);
        }
    }
    endWord();
    return tokens;
}

std::string KokoroAneEnglishPhonemizer::normalizeKey(std::string_view word) {
    return englishLexiconKey(word);
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view input, const Fallback &fallback) const {
    std::vector<std::string> pieces;
    appendPhonemes(input, fallback, pieces);
    return joinedPhonemes(pieces, input);
}

void KokoroAneEnglishPhonemizer::appendPhonemes(std::string_view text, const Fallback &fallback,
                                                std::vector<std::string> &pieces) const {
    for (const std::string &token : splitWords(normalizeApostrophes(text))) {
        // A single letter or digit such as "a" is a word and has to be resolved; only other single
        // characters are punctuation.
        if (text::characters(token).size() == 1 && !isWordCharacter(token)) {
            if (!allowedPunctuation_.contains(token))
                continue;
            // Punctuation joins the group before it without a blank, so "Hi, you" gives two
            // groups, the first ending in the comma. With no group yet the mark opens one. After
            // an unresolved word the mark lands on the last word that did resolve.
            if (pieces.empty())
                pieces.push_back(token);
            else
                pieces.back() += token;
        } else if (auto phonemes = resolveWord(token, true, fallback)) {
            pieces.push_back(std::move(*phonemes));
        }
    }
}

std::string KokoroAneEnglishPhonemizer::joinedPhonemes(const std::vector<std::string> &pieces, std::string_view input) {
    // Blank input is tested first so that it gets its own message; the second error quotes the
    // trimmed text.
    const std::string trimmed = text::trimmedBlanksAndLineEnds(input);
    if (trimmed.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::string result = StringUtils::joined(pieces, " ");
    if (result.empty())
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmed + "'");
    return result;
}

// Matches the key exactly as given, without folding case or composing. The caller therefore asks
// twice, with the written word and with its normalized key.
std::optional<std::string> KokoroAneEnglishPhonemizer::customEntry(const std::string &word) const {
    const auto found = customLexicon_.find(word);
    if (found == customLexicon_.end())
        return std::nullopt;
    return found->second;
}

// Returns the phonemes of one word, or none when every source fails. `allowFallback` is false
// while a possessive's base is being tried, so that the fallback is not asked for the base.
std::optional<std::string> KokoroAneEnglishPhonemizer::resolveWord(const std::string &word, bool allowFallback,
                                                                   const Fallback &fallback) const {
    const std::string key = normalizeKey(word);
    const std::string lowered = text::lowercased(word);
    // The written form comes before the key so that entries differing only in case stay apart:
    // with both "US" and "us" in the custom lexicon, "US" gets its own entry and "Us" gets that of
    // "us".
    if (auto custom = customEntry(word))
        return custom;
    if (auto custom = customEntry(key))
        return custom;
    // These words are spelled out even if the lexicon has an entry for them, which is why this
    // test precedes the look-up. When a letter has no name the word goes on to the later steps
    // instead of failing.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto spelled = spellAsLetterNames(word))
            return spelled;
        logger().warning("Letter-name override '" + word +
                         "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                         "pronunciation");
    }
    // The lexicon is asked before the general initialism test, so a capitalized word it knows is
    // read as a word and only unknown candidates are spelled.
    if (auto known = lookupMisakiWord(word))
        return known;
    if (EnglishInitialisms::isCandidate(word))
        if (auto spelled = spellAsLetterNames(word))
            return spelled;
    // This must precede the hyphen split: "mother-in-law's" should use an entry for
    // "mother-in-law" before it is taken apart into "mother", "in" and "law's".
    if (auto whole = resolveWholeCompoundPossessive(word, lowered))
        return whole;
    if (word.find('-') != std::string::npos)
        if (auto compound = resolveHyphenatedCompound(word, allowFallback, fallback))
            return compound;
    if (auto possessive = resolvePossessive(word, lowered, fallback))
        return possessive;
    // A word such as "--" has no letters or digits, so its key is empty and there is nothing to
    // ask the fallback.
    if (!allowFallback || key.empty())
        return std::nullopt;
    std::optional<std::vector<std::string>> pieces;
    try {
        pieces = fallback(key);
    } catch (const std::exception &error) {
        logger().warning("G2P failed on word '" + key + "': " + error.what());
        // The exception goes on to the caller with its own type after logging, unlike a missing
        // answer, which only drops the word.
        throw;
    }
    if (!pieces || pieces->empty()) {
        logger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
        return std::nullopt;
    }
    return StringUtils::joined(*pieces, "");
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolveHyphenatedCompound(const std::string &word,
                                                                                 bool allowFallback,
                                                                                 const Fallback &fallback) const {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive because `start` ends one past the size. In "pre-" the last turn
    // begins at 4, finds an empty part and drops it; in "a-b" the parts are "a" and "b".
    while (start <= word.size()) {
        const std::size_t end = std::min(word.find('-', start), word.size());
        if (end > start)
            parts.push_back(word.substr(start, end - start));
        start = end + 1;
    }
    // With one part or none, as in "pre-", there is no compound, and the caller goes on with the
    // whole word. The parts hold no hyphen, so this method is not entered again for them.
    if (parts.size() < 2)
        return std::nullopt;
    std::vector<std::string> phonemes;
    for (const std::string &part : parts) {
        auto resolved = resolveWord(part, allowFallback, fallback);
        // All or nothing: one part without phonemes gives up the compound, so that no part goes
        // missing from the speech and later steps can still try the whole word.
        if (!resolved || resolved->empty())
            return std::nullopt;
        phonemes.push_back(std::move(*resolved));
    }
    return StringUtils::joined(phonemes, " ");
}

std::optional<std::string> KokoroAneEnglishPhonemizer::resolvePossessive(const std::string &word,
                                                                         const std::string &lowered,
                                                                         const Fallback &fallback) const {
    // The length test keeps a bare "'s" from being read as the possessive of nothing.
    if (text::characters(lowered).size() <= 2 || !endsWith(lowered, "'s"))
        return std::nullopt;
    // The suffix was found in the lowercased word, but the cut is made in the written one so that
    // the base keeps its case. Both "'s" and "'S" are two bytes.
    const std::string base = word.substr(0, word.size() - 2);
    if (base.empty() || base.back() == '\'')
        return std::nullopt;
    // The fallback is withheld here. If the base is unknown, resolveWord() hands it the key of the
    // whole word, apostrophe and "s" included.
    const auto phonemes = resolveWord(base, false, fallback);
    if (!phonemes || phonemes->empty())
        return std::nullopt;
    return withPossessiveEnding(*phonemes);
}

std::optional<std::string>
KokoroAneEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string &word, const std::string &lowered) const {
    if (word.find('-') == std::string::npos || !endsWith(lowered, "'s"))
        return std::nullopt;
    const std::string base = word.substr(0, word.size() - 2);
    if (base.empty() || base.back() == '\'')
        return std::nullopt;
    // The base is only looked up, custom entries before the lexicon, and is never split or sent to
    // the fallback. A miss leaves the compound to the hyphen step.
    auto phonemes = customEntry(base);
    if (!phonemes)
        phonemes = customEntry(normalizeKey(base));
    if (!phonemes)
        phonemes = lookupMisakiWord(base);
    if (!phonemes || phonemes->empty())
        return std::nullopt;
    return withPossessiveEnding(*phonemes);
}

// Goes from the most exact form to the loosest. The lowercased word keeps its hyphens while the
// key drops them, so "Well-Known" is tried as "well-known" and then as "wellknown" in the
// lowercase lexicon.
std::optional<std::string> KokoroAneEnglishPhonemizer::lookupMisakiWord(const std::string &word) const {
    const std::string key = normalizeKey(word);
    if (auto found = entry(caseSensitiveWordToPhonemes_.get(), word))
        return found;
    if (auto found = entry(caseSensitiveWordToPhonemes_.get(), key))
        return found;
    if (auto found = entry(wordToPhonemes_.get(), text::lowercased(word)))
        return found;
    return entry(wordToPhonemes_.get(), key);
}

// Takes letter names from the case-sensitive lexicon alone: "FBI" needs entries for "F", "B" and
// "I". A single missing name, or a null lexicon, makes the result none, so a word is never half
// spelled.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellAsLetterNames(const std::string &word) const {
    std::vector<std::string> letters;
    for (const std::string &character : text::characters(word)) {
        auto name = entry(caseSensitiveWordToPhonemes_.get(), character);
        if (!name)
            return std::nullopt;
        letters.push_back(std::move(*name));
    }
    if (letters.empty())
        return std::nullopt;
    return StringUtils::joined(letters, " ");
}

} // namespace sonvale
