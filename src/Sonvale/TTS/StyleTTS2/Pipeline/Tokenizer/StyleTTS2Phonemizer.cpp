/*
 * Turns English text into a string of phonemes and, on request, into token ids. The text is
 * normalized piece by piece, each piece is split into words and punctuation, and each word goes
 * through a chain of sources: letter-name overrides, the lexicons, spelling as initials and
 * finally a transcriber function. One list of results and one tally run across all pieces, and the
 * tally decides at the end whether anything was resolved. The lexicons are shared and constant, so
 * lookups change nothing.
 */
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include "Sonvale/Shared/StringUtils.hpp"
#include "Sonvale/TTS/G2P/G2PModel.hpp"
#include "Sonvale/TTS/Shared/EnglishInitialisms.hpp"
#include "Sonvale/TTS/Shared/EnglishLexiconKey.hpp"
#include "Sonvale/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Sonvale/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {

namespace text = platform::text;

namespace {

// Punctuation is defined by the id range 1 to 16 in the symbol table, so renumbering that table
// changes what counts as punctuation here.
bool isPunctuationSymbol(const std::string &character) {
    const auto &ids = StyleTTS2TextCleaner::dictionary();
    const auto found = ids.find(character);
    return found != ids.end() && found->second >= 1 && found->second <= 16;
}

// The explicit test for emptiness is needed because all_of is true for an empty range.
bool isPunctuationWord(const std::string &word) {
    const std::vector<std::string> characters = text::characters(word);
    return !characters.empty() && std::all_of(characters.begin(), characters.end(), isPunctuationSymbol);
}

// Replaces a null lexicon with an empty one, so the lookups can dereference the pointers without
// checking.
std::shared_ptr<const StyleTTS2Phonemizer::Lexicon>
sharedOrEmpty(std::shared_ptr<const StyleTTS2Phonemizer::Lexicon> lexicon) {
    return lexicon ? std::move(lexicon) : std::make_shared<const StyleTTS2Phonemizer::Lexicon>();
}

// The first `count` characters of the text as written.
std::string leadingCharacters(std::string_view input, std::size_t count) {
    const std::vector<std::size_t> offsets = text::characterOffsets(input);
    // With more offsets than count, offsets[count] is where the first dropped character starts, so
    // the cut never falls inside a multi-byte character.
    if (offsets.size() <= count)
        return std::string(input);
    return std::string(input.substr(0, offsets[count]));
}

} // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes)
    : StyleTTS2Phonemizer(std::make_shared<const Lexicon>(std::move(wordToPhonemes)),
                          std::make_shared<const Lexicon>(std::move(caseSensitiveWordToPhonemes)),
                          sharedG2PTranscriber()) {}

StyleTTS2Phonemizer::StyleTTS2Phonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                                         std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes,
                                         WordTranscriber transcriber)
    : logger_("StyleTTS2Phonemizer"), wordToPhonemes_(sharedOrEmpty(std::move(wordToPhonemes))),
      caseSensitiveWordToPhonemes_(sharedOrEmpty(std::move(caseSensitiveWordToPhonemes))),
      transcriber_(std::move(transcriber)) {}

// The shared model is asked for inside the lambda, so building a phonemizer does not touch it; the
// first word that needs the fallback does.
StyleTTS2Phonemizer::WordTranscriber StyleTTS2Phonemizer::sharedG2PTranscriber() {
    return [](const std::string &word) { return G2PModel::shared().phonemize(word); };
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view input) const {
    return phonemize(input, platform::CancellationToken());
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view input,
                                           const platform::CancellationToken &cancellation) const {
    const std::string trimmed = text::trimmedScalars(input, text::isWhiteSpace);
    // Blank input gives an empty string and is not an error, unlike text in which no word can be
    // resolved.
    if (trimmed.empty())
        return {};
    std::vector<std::string> pieces;
    Tally tally;
    std::size_t wordCount = 0;
    // The callback appends to the same list for each piece, so words from neighbouring pieces end
    // up separated by one space, just like words within a piece.
    EnglishTextNormalizer::normalizeForFrontendInPieces(trimmed, cancellation, [&](const std::string &normalized) {
        const std::vector<std::string> words = splitWords(normalized);
        wordCount += words.size();
        appendWords(words, pieces, tally, cancellation);
    });
    if (!wordToPhonemes_->empty())
        logger_.debug("Phonemized " + std::to_string(wordCount) + " tokens \u2014 lexicon hits: " +
                      std::to_string(tally.lexiconHits) + ", G2P fallback: " + std::to_string(tally.modelHits));
    // The list of results cannot answer this, because transcribe hands back the plain word when it
    // fails. Punctuation alone counts as resolved, and one resolved word is enough for the whole
    // text.
    if (!tally.resolved)
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  leadingCharacters(input, 40) + "')");
    return StringUtils::joined(pieces, " ");
}

void StyleTTS2Phonemizer::appendWords(const std::vector<std::string> &words, std::vector<std::string> &pieces,
                                      Tally &tally, const platform::CancellationToken &cancellation) const {
    const auto &overrides = EnglishInitialisms::letterNameOverrides();
    for (const std::string &word : words) {
        if (isPunctuationWord(word)) {
            pieces.push_back(word);
            tally.resolved = true;
            continue;
        }
        // Tested before the lexicon, whose entry for the same word would otherwise win. The word
        // is compared as written, so case matters.
        if (overrides.contains(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                pieces.push_back(std::move(*spelled));
                ++tally.lexiconHits;
                tally.resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + word +
                           "' unspellable (missing per-letter lexicon entries); falling back to the bundled "
                           "pronunciation");
        }
        // An entry without phonemes counts as missing, and the word moves on to the next source.
        if (const auto *entry = lookupLexicon(word); entry && !entry->empty()) {
            pieces.push_back(expandMisakiShorthand(StringUtils::joined(*entry, "")));
            ++tally.lexiconHits;
            tally.resolved = true;
            continue;
        }
        // Comes after the lexicon, so an initialism with its own entry keeps that pronunciation
        // and is not spelled out.
        if (EnglishInitialisms::isCandidate(word)) {
            if (auto spelled = spellAsLetterNames(word)) {
                pieces.push_back(std::move(*spelled));
                ++tally.lexiconHits;
                tally.resolved = true;
                continue;
            }
        }
        // Polled just before the transcriber runs; words settled by the earlier sources skip it.
        cancellation.throwIfCancelled();
        const int hitsBefore = tally.modelHits;
        pieces.push_back(transcribe(word, tally.modelHits));
        // transcribe returns text in either case, so a grown hit count is the only sign of
        // success. Once set, the flag stays set.
        tally.resolved = tally.resolved || tally.modelHits > hitsBefore;
    }
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view input) const {
    return StyleTTS2TextCleaner::encode(phonemize(input), true);
}

// The model's pronunciation of the word, or the word itself when the model has none or fails.
std::string StyleTTS2Phonemizer::transcribe(const std::string &word, int &modelHits) const {
    std::optional<std::vector<std::string>> pieces;
    try {
        pieces = transcriber_(word);
    } catch (const std::exception &error) {
        // The hit count stays unchanged on this path, which tells the caller that the word was not
        // resolved. Only exceptions derived from std::exception are absorbed; others leave the
        // method.
        logger_.warning("G2P failed for '" + word + "': " + error.what() + "; passing graphemes");
        return word;
    }
    if (!pieces || pieces->empty()) {
        logger_.notice("G2P returned nil for '" + word + "'; passing graphemes");
        return word;
    }
    ++modelHits;
    return expandMisakiShorthand(StringUtils::joined(*pieces, ""));
}

// Letters, numbers, the straight apostrophe and the hyphen build words; whitespace ends a word,
// and any other character ends it and stands alone. "Don't stop, now" gives "Don't", "stop", ","
// and "now".
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view input) {
    std::vector<std::string> words;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty())
            words.push_back(std::move(word));
        // A moved-from string has unspecified content, so it is cleared before the next word is
        // collected.
        word.clear();
    };
    for (std::string &character : text::characters(input)) {
        if (text::isWhitespace(character)) {
            endWord();
        } else if (text::isLetterCharacter(character) || text::isNumberCharacter(character) || character == "'" ||
                   character == "-") {
            word += character;
        } else {
            endWord();
            words.push_back(std::move(character));
        }
    }
    endWord();
    return words;
}

std::string StyleTTS2Phonemizer::normalizeKey(std::string_view word) {
    return englishLexiconKey(word);
}

std::string StyleTTS2Phonemizer::expandMisakiShorthand(std::string_view phonemes) {
    std::string expanded;
    expanded.reserve(phonemes.size() + 8);
    for (const std::string &character : text::charactersAsWritten(phonemes)) {
        if (character == "A")
            expanded += "e\u026A";
        else if (character == "O")
            expanded += "o\u028A";
        else if (character == "I")
            expanded += "a\u026A";
        else if (character == "Y")
            expanded += "\u0254\u026A";
        else if (character == "W")
            expanded += "a\u028A";
        else
            expanded += character;
    }
    return expanded;
}

// Tries the word as written in the case-sensitive lexicon, then its normalized key there, then
// that key in the general lexicon. The first entry found ends the search even if it holds no
// phonemes. The pointer refers into a lexicon this object shares, so it must not be kept beyond
// the lexicon's life; null means no entry.
const std::vector<std::string> *StyleTTS2Phonemizer::lookupLexicon(const std::string &word) const {
    const auto find = [](const Lexicon &lexicon, const std::string &key) -> const std::vector<std::string> * {
        if (lexicon.empty())
            return nullptr;
        const auto found = lexicon.find(key);
        return found == lexicon.end() ? nullptr : &found->second;
    };
    if (const auto *exact = find(*caseSensitiveWordToPhonemes_, word))
        return exact;
    const std::string key = normalizeKey(word);
    if (key.empty())
        return nullptr;
    if (const auto *entry = find(*caseSensitiveWordToPhonemes_, key))
        return entry;
    return find(*wordToPhonemes_, key);
}

// All or nothing: one character without a usable entry in the case-sensitive lexicon gives no
// result, never a partial spelling. "TV" needs entries for "T" and "V" and yields both names in
// one string, separated by a space.
std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(const std::string &word) const {
    if (caseSensitiveWordToPhonemes_->empty())
        return std::nullopt;
    std::vector<std::string> names;
    for (const std::string &character : text::characters(word)) {
        const auto found = caseSensitiveWordToPhonemes_->find(character);
        if (found == caseSensitiveWordToPhonemes_->end() || found->second.empty())
            return std::nullopt;
        names.push_back(expandMisakiShorthand(StringUtils::joined(found->second, "")));
    }
    if (names.empty())
        return std::nullopt;
    return StringUtils::joined(names, " ");
}

} // namespace sonvale
