/*
 * Cuts text into chunks that fit one generation pass and prepares the numbers and arrays for the
 * model. `chunkTextWithMetadata` is the main path: it cleans the text, returns it whole if it
 * fits, else splits it into sentences, breaks oversized ones at clauses and then at words, and
 * merges neighbours again. `TokenBudget` carries the limits through these steps and measures a
 * candidate in the form `normalizeText` gives it, so added padding and punctuation are counted.
 * The remaining functions work out cache room and frame estimates, look up token embeddings and
 * build input arrays. Nothing is kept between calls beyond constant tables and a logger.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>

namespace sonvale {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace text = platform::text;

// Put in front of short whole texts by `normalizeText`. It becomes part of the text that
// `TokenBudget::fits` counts.
constexpr std::string_view shortTextPadding = "        ";

const AppLogger &pocketTtsSynthesizerLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// Entries are lower case and without the final period, because `periodEndsSentence` brings a word
// into that form before looking it up. An entry written as "Dr." would never match.
const std::unordered_set<std::string_view> &englishAbbreviations() {
    static const std::unordered_set<std::string_view> set{
        "dr",  "mr",   "mrs",  "ms",   "prof", "sr",     "jr",   "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg",  "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",  "maj",    "cmdr", "adm", "rev", "sen", "rep"};
    return set;
}

const std::unordered_set<std::string_view> &frenchAbbreviations() {
    static const std::unordered_set<std::string_view> set{
        "m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
        "mes", "st",  "ste",  "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
        "pp",  "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
    return set;
}

// The French list is used for `french24L` alone; every other language gets the English one.
const std::unordered_set<std::string_view> &abbreviations(PocketTtsLanguage language) {
    return language == PocketTtsLanguage::french24L ? frenchAbbreviations() : englishAbbreviations();
}

// The search goes on after the inserted text, so a replacement that contains the target cannot
// cause an endless loop. `target` must not be empty, since an empty string is found at every
// position.
std::string replacingAll(std::string text, std::string_view target, std::string_view replacement) {
    for (std::size_t at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size()))
        text.replace(at, target.size(), replacement);
    return text;
}

// The pieces between single spaces, empty ones dropped.
std::vector<std::string_view> spaceSeparated(std::string_view text) {
    // The results are views into `text`, so the text has to outlive them and stay unchanged.
    std::vector<std::string_view> words;
    // The last piece ends at the text size, which sets `start` one past it and stops the loop. "a
    // b" gives "a" and "b", because the empty piece between the two spaces is skipped.
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find(' ', start), text.size());
        if (end > start)
            words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string joinedWithSpaces(const std::vector<std::string_view> &words) {
    std::string joined;
    for (const auto word : words) {
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

// Compares whole characters as byte sequences, so a multi-byte character matches only if all its
// bytes do.
bool isOneOf(std::string_view character, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), character) != set.end();
}

bool isClauseMark(std::string_view character) {
    return isOneOf(character, {",", ";", ":"});
}

// Whether the trimmed piece ending in "." closes a sentence there.
bool periodEndsSentence(const std::string &piece, std::string_view next, PocketTtsLanguage language) {
    std::string trimmed = text::trimmedBlanks(piece);
    // Removes the final period, so that the last word can be looked up without it. "Ask Dr."
    // leaves "Dr", which is found as "dr" and keeps the sentence open.
    if (!trimmed.empty())
        trimmed.pop_back();
    const auto words = spaceSeparated(trimmed);
    const std::string_view lastWord = words.empty() ? std::string_view() : words.back();
    if (abbreviations(language).contains(text::lowercased(lastWord)))
        return false;
    // A single capital letter counts as an initial, so "J. Smith" is not cut after "J.".
    const auto lastWordCharacters = text::characterViews(lastWord);
    if (lastWordCharacters.size() == 1 && text::isUppercase(lastWordCharacters.front()))
        return false;
    // `next` is the character directly after the period. A digit there means a number, so "3.14"
    // stays whole, while the end of the text closes the sentence.
    return next.empty() || !text::isNumber(next);
}

// Adds the trimmed piece unless it is empty, and empties it.
void closePiece(std::string &piece, std::vector<std::string> &pieces) {
    auto trimmed = text::trimmedBlanks(piece);
    if (!trimmed.empty())
        pieces.push_back(std::move(trimmed));
    piece.clear();
}

// Whether a candidate text fits one generation pass.
class TokenBudget {
public:
    TokenBudget(const SentencePieceTokenizer &tokenizer, std::int64_t maxTokens,
                std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language)
        : tokenizer_(tokenizer), maxTokens_(maxTokens), voiceCachePosition_(voiceCachePosition), language_(language) {}

    std::int64_t tokenCount(std::string_view candidate) const {
        return static_cast<std::int64_t>(tokenizer_.encode(candidate).size());
    }

    // Besides the token limit, the text, the voice and the expected audio must share the cache.
    // Ten words are estimated at ceil((10 * 0.5 + 2) * 12.5) = 88 frames; with 20 tokens and a
    // voice ending at 126 that makes 234 positions, which has to stay within `kvCacheMaxLen`.
    bool fits(std::string_view candidate, bool isMidSentence = false) const {
        const auto normalized = PocketTtsSynthesizer::normalizeText(candidate, isMidSentence, language_).text;
        const auto count = tokenCount(normalized);
        if (count > maxTokens_)
            return false;
        // Without a known voice position the cache cannot be reckoned up, so the token limit alone
        // decides.
        if (!voiceCachePosition_)
            return true;
        return count + *voiceCachePosition_ + PocketTtsSynthesizer::estimateRequiredCacheFrames(normalized) <=
               PocketTtsConstants::kvCacheMaxLen;
    }

    const SentencePieceTokenizer &tokenizer() const { return tokenizer_; }
    std::int64_t maxTokens() const { return maxTokens_; }
    std::optional<std::int64_t> voiceCachePosition() const { return voiceCachePosition_; }
    PocketTtsLanguage language() const { return language_; }

private:
    // Held by reference: the tokenizer has to outlive the budget.
    const SentencePieceTokenizer &tokenizer_;
    std::int64_t maxTokens_;
    std::optional<std::int64_t> voiceCachePosition_;
    PocketTtsLanguage language_;
};

// Fills each group with words until the next one no longer fits. Each candidate is measured as a
// complete text, with the final period and any padding it would get.
std::vector<std::string> wordGroups(std::string_view sentence, const TokenBudget &budget) {
    const auto words = spaceSeparated(sentence);
    // A single word cannot be divided further, so it is returned as it is even when it exceeds the
    // budget. Callers therefore cannot take it for granted that every piece fits.
    if (words.size() < 2)
        return {std::string(sentence)};

    std::vector<std::vector<std::string_view>> pieces;
    std::vector<std::string_view> group;
    for (const auto word : words) {
        auto candidate = group;
        candidate.push_back(word);
        if (budget.fits(joinedWithSpaces(candidate))) {
            group = std::move(candidate);
        } else if (!group.empty()) {
            pieces.push_back(std::move(group));
            group = {word};
        } else {
            // The word is too long even alone, but it still opens a group, so no text is lost. The
            // next word will not fit beside it and closes that group.
            group = {word};
        }
    }
    if (!group.empty())
        pieces.push_back(std::move(group));

    // A lone word at the end reads badly; borrow the previous group's last word when both still fit.
    if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() > 1) {
        // Works on copies, so the groups stay as they were if either new one fails the test. [a b
        // c] [d] becomes [a b] [c d]; the borrowed word is read before it is removed from the
        // shortened group.
        auto shortened = pieces[pieces.size() - 2];
        std::vector<std::string_view> lengthened{shortened.back(), pieces.back().front()};
        shortened.pop_back();
        if (budget.fits(joinedWithSpaces(shortened)) && budget.fits(joinedWithSpaces(lengthened))) {
            pieces[pieces.size() - 2] = std::move(shortened);
            pieces.back() = std::move(lengthened);
        }
    }

    std::vector<std::string> result;
    for (const auto &piece : pieces)
        result.push_back(joinedWithSpaces(piece));
    return result;
}

// Packs clauses together for as long as they fit, and hands a clause that is too long by itself to
// `wordGroups`. The order of the text is kept, because the collected clauses are stored before the
// pieces of the long one.
std::vector<std::string> clauseGroups(std::string_view sentence, const TokenBudget &budget) {
    std::vector<std::string> pieces;
    std::string current;
    for (const auto &clause : PocketTtsSynthesizer::splitAtClauseBoundaries(sentence)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (budget.fits(candidate)) {
            current = candidate;
            continue;
        }
        if (!current.empty())
            pieces.push_back(std::move(current));
        // A moved-from string is valid but has unspecified contents, so it is cleared before the
        // next round tests it for being empty.
        current.clear();
        if (budget.fits(clause)) {
            current = clause;
        } else {
            auto words = wordGroups(clause, budget);
            pieces.insert(pieces.end(), words.begin(), words.end());
        }
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    // A sentence of blanks alone yields no clause. Returning it unchanged means that callers get
    // at least one piece.
    if (pieces.empty())
        return {std::string(sentence)};
    return pieces;
}

// Copies as many values as both sides have: a longer input is cut to the shape, and a shorter one
// fills only the front of the array.
MLMultiArray floatArray(std::vector<std::int64_t> shape, std::span<const float> values) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::float32);
    const auto count = std::min(static_cast<std::size_t>(array.count()), values.size());
    std::copy_n(values.begin(), count, array.data<float>());
    return array;
}

} // namespace

// Brings the text to one spelling before it is measured or split. Typographic quotes and
// apostrophes become their plain forms, so both ways of writing "it's" reach the tokenizer as the
// same text.
std::string PocketTtsSynthesizer::cleanText(std::string_view input, PocketTtsLanguage language) {
    std::string cleaned = text::trimmedBlanksAndLineEnds(input);
    cleaned = replacingAll(std::move(cleaned), "\u2018", "'");
    cleaned = replacingAll(std::move(cleaned), "\u2019", "'");
    cleaned = replacingAll(std::move(cleaned), "\u201C", "\"");
    cleaned = replacingAll(std::move(cleaned), "\u201D", "\"");
    // The no-break spaces that French puts beside quotes and punctuation are turned into plain
    // ones before the whitespace runs are collapsed, so a pair of one plain and one no-break space
    // ends up as a single space.
    if (language == PocketTtsLanguage::french24L) {
        cleaned = replacingAll(std::move(cleaned), "\u00AB", "\"");
        cleaned = replacingAll(std::move(cleaned), "\u00BB", "\"");
        cleaned = replacingAll(std::move(cleaned), "\u00A0", " ");
        cleaned = replacingAll(std::move(cleaned), "\u202F", " ");
    }
    return text::replacingWhitespaceRuns(cleaned, " ");
}

// Prepares a chunk for speaking. A whole text loses trailing clause marks, gets a capital first
// letter and a closing mark; "hello there," becomes "Hello there.". The middle of a sentence is
// only cleaned, so its case and its punctuation survive.
PocketTtsSynthesizer::NormalizedText PocketTtsSynthesizer::normalizeText(std::string_view input, bool isMidSentence,
                                                                         PocketTtsLanguage language) {
    std::string normalized = cleanText(input, language);
    if (!isMidSentence) {
        auto characters = text::characterViews(normalized);
        while (!characters.empty() && isClauseMark(characters.back())) {
            // Cuts by the byte length of the last character, and repeats for a run of marks such
            // as ",;".
            normalized.resize(normalized.size() - characters.back().size());
            characters.pop_back();
        }
        normalized = text::trimmedBlanks(normalized);
        // The views point into `normalized`, so they are taken anew after each assignment to it.
        // The old ones could refer to memory that is no longer in use.
        characters = text::characterViews(normalized);
        if (!characters.empty() && text::isLetter(characters.front())) {
            // `first` may span several bytes, as "é" does in UTF-8, and its size tells where the
            // rest begins. The new string is complete before it replaces the one `first` points
            // into.
            const auto first = characters.front();
            normalized = text::uppercased(first) + normalized.substr(first.size());
            characters = text::characterViews(normalized);
        }
        if (!characters.empty() && !isOneOf(characters.back(), {".", "!", "?"}))
            normalized += '.';
    }
    const auto wordCount = static_cast<std::int64_t>(spaceSeparated(normalized).size());
    // Short whole texts get leading spaces and their own number of extra frames. A short piece
    // from the middle of a sentence does not, and is treated like a long text.
    if (!isMidSentence && wordCount < PocketTtsConstants::shortTextWordThreshold)
        return {std::string(shortTextPadding) + normalized, PocketTtsConstants::shortTextPadFrames};
    return {std::move(normalized), PocketTtsConstants::longTextExtraFrames};
}

// Closes a sentence after "!", "?" or a period that `periodEndsSentence` accepts, and keeps the
// mark with it. "Hi! Dr. Lee left." gives "Hi!" and "Dr. Lee left.".
std::vector<std::string> PocketTtsSynthesizer::splitSentences(std::string_view input, PocketTtsLanguage language) {
    const auto characters = text::characterViews(input);
    std::vector<std::string> sentences;
    std::string current;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto character = characters[i];
        current += character;
        bool endsSentence = character == "!" || character == "?";
        if (character == ".") {
            const std::string_view next = i + 1 < characters.size() ? characters[i + 1] : std::string_view();
            endsSentence = periodEndsSentence(current, next, language);
        }
        if (endsSentence)
            closePiece(current, sentences);
    }
    // Text after the last mark becomes a sentence of its own; blanks alone add nothing.
    closePiece(current, sentences);
    return sentences;
}

// Each mark stays at the end of its clause: "one, two; three" gives "one,", "two;" and "three".
// That way `clauseGroups` can join them again with single spaces and lose no punctuation.
std::vector<std::string> PocketTtsSynthesizer::splitAtClauseBoundaries(std::string_view input) {
    const auto characters = text::characterViews(input);
    std::vector<std::string> clauses;
    std::string current;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto character = characters[i];
        current += character;
        if (!isClauseMark(character))
            continue;
        // "1,000" is one number, not two clauses.
        const bool inNumber = character == "," && i > 0 && i + 1 < characters.size() &&
                              text::isNumber(characters[i - 1]) && text::isNumber(characters[i + 1]);
        if (!inNumber)
            closePiece(current, clauses);
    }
    closePiece(current, clauses);
    return clauses;
}

// The budget is a temporary, which lives until the call has returned; the result holds strings of
// its own and does not refer to it.
std::vector<std::string> PocketTtsSynthesizer::splitAtWordBoundaries(std::string_view input,
                                                                     const SentencePieceTokenizer &tokenizer,
                                                                     std::int64_t maxTokens,
                                                                     std::optional<std::int64_t> voiceCachePosition,
                                                                     PocketTtsLanguage language) {
    return wordGroups(input, TokenBudget(tokenizer, maxTokens, voiceCachePosition, language));
}

std::vector<std::string> PocketTtsSynthesizer::splitOversizedSentence(std::string_view sentence,
                                                                      const SentencePieceTokenizer &tokenizer,
                                                                      std::int64_t maxTokens,
                                                                      std::optional<std::int64_t> voiceCachePosition,
                                                                      PocketTtsLanguage language) {
    return clauseGroups(sentence, TokenBudget(tokenizer, maxTokens, voiceCachePosition, language));
}

// Works with two limits. `maxTokens` and the cache decide what has to be split, while the
// preferred limit only decides when to stop merging. A sentence above the preferred limit that
// still fits is therefore kept whole.
std::vector<PocketTtsSynthesizer::TextChunk>
PocketTtsSynthesizer::chunkTextWithMetadata(std::string_view input, const SentencePieceTokenizer &tokenizer,
                                            std::int64_t maxTokens, std::optional<std::int64_t> preferredMaxTokens,
                                            std::optional<std::int64_t> voiceCachePosition,
                                            PocketTtsLanguage language) {
    const TokenBudget budget(tokenizer, maxTokens, voiceCachePosition, language);
    // The preference can lower the limit but not raise it; without one, merging goes up to
    // `maxTokens`.
    const std::int64_t preferred = preferredMaxTokens ? std::min(maxTokens, *preferredMaxTokens) : maxTokens;
    const std::string cleaned = cleanText(input, language);
    if (budget.tokenCount(cleaned) <= preferred && budget.fits(cleaned))
        return {{cleaned, false}};

    std::vector<TextChunk> units;
    for (const auto &sentence : splitSentences(cleaned, language)) {
        if (budget.fits(sentence)) {
            units.push_back({sentence, false});
            continue;
        }
        // Pieces after the first are marked as mid-sentence, which keeps `normalizeText` from
        // giving them a capital letter or a final period.
        const auto pieces = clauseGroups(sentence, budget);
        for (std::size_t i = 0; i < pieces.size(); ++i)
            units.push_back({pieces[i], i > 0});
    }
    // Input without any words still yields one chunk, so the result is never empty.
    if (units.empty())
        return {{cleaned, false}};

    std::vector<TextChunk> chunks;
    TextChunk current = units.front();
    // Joins neighbours of the same kind only, as one flag has to hold for the whole chunk. With a
    // preferred limit of 50, sentences of 20, 20 and 15 tokens give about 40 in the first chunk
    // and 15 in the second, since all three together would pass 50.
    for (std::size_t i = 1; i < units.size(); ++i) {
        const TextChunk &unit = units[i];
        if (unit.isMidSentence == current.isMidSentence) {
            std::string candidate = current.text + " " + unit.text;
            if (budget.tokenCount(candidate) <= preferred && budget.fits(candidate, current.isMidSentence)) {
                current.text = std::move(candidate);
                continue;
            }
        }
        chunks.push_back(std::move(current));
        current = unit;
    }
    // The loop stores a chunk only when the next unit cannot join it, so the last one is still
    // open here.
    chunks.push_back(std::move(current));
    return chunks;
}

// Lowers the requested chunk size to what the voice leaves free, with one position held back. With
// a capacity of 512 and a voice ending at 126 the room is 385: a request of 512 becomes 385, and
// one of 50 stays 50.
std::int64_t PocketTtsSynthesizer::effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition) {
    if (requested < 1)
        throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
    if (voiceCachePosition < 0)
        throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
    const std::int64_t room = PocketTtsConstants::kvCacheMaxLen - 1 - voiceCachePosition;
    if (room < 1)
        throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " +
                                               std::to_string(voiceCachePosition) + " of " +
                                               std::to_string(PocketTtsConstants::kvCacheMaxLen) +
                                               " cache positions, leaving too little " + "room for generation");
    return std::min(room, requested);
}

// A snapshot takes precedence over the prompt length. The largest offset of all layers is used,
// because the fullest layer is the one that limits the room left; a snapshot without layers falls
// back to `cacheSeqLen`.
std::int64_t PocketTtsSynthesizer::voiceCachePosition(const PocketTtsVoiceData &voice) {
    if (voice.cacheSnapshot) {
        const auto &layers = voice.cacheSnapshot->layers;
        if (layers.empty())
            return voice.cacheSnapshot->cacheSeqLen;
        std::int64_t largest = layers.front().offset;
        for (const auto &layer : layers)
            largest = std::max(largest, layer.offset);
        return largest;
    }
    // A prompt takes one position more than its length, so 125 gives 126. A length below 1 counts
    // as no voice and gives 0.
    return voice.promptLength >= 1 ? voice.promptLength + 1 : 0;
}

// Estimates from the word count how many cache positions the audio will need, rounded up. Three
// words give (1.5 + 2) * 12.5 = 43.75, so 44. Whitespace runs are collapsed first, so padding in
// front of the text does not count as words.
std::int64_t PocketTtsSynthesizer::estimateRequiredCacheFrames(std::string_view input) {
    const auto words = static_cast<double>(spaceSeparated(text::replacingWhitespaceRuns(input, " ")).size());
    const double frames = std::ceil((words * 0.5 + 2.0) * 12.5);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
}

// A more generous figure than the cache estimate, since each word counts in full and not by half.
// Three words give 62.5, which is cut to 62, against 44 above.
std::int64_t PocketTtsSynthesizer::estimateMaxFrames(std::string_view input) {
    const auto words = static_cast<double>(spaceSeparated(input).size());
    return static_cast<std::int64_t>((words + 2.0) * 12.5);
}

std::vector<std::vector<float>> PocketTtsSynthesizer::embedTokens(std::span<const std::int64_t> ids,
                                                                  const PocketTtsConstantsBundle &constants) {
    const auto &table = constants.textEmbedTable;
    const auto width = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
    // The table is flat, one row of `width` floats after another. Whole rows alone are counted, so
    // a partial row at the end cannot be reached.
    const auto rows = static_cast<std::int64_t>(table.size() / width);
    // Has to come before the clamp below, which would get an upper bound of -1 under a lower bound
    // of 0, and that is undefined for `std::clamp`. With no ids to look up, an empty table is
    // accepted.
    if (rows == 0 && !ids.empty())
        throw PocketTTSError::processingFailed("PocketTTS text embedding table has no rows");
    std::vector<std::vector<float>> embedded;
    embedded.reserve(ids.size());
    for (const std::int64_t id : ids) {
        std::int64_t row = id;
        // An id outside the table is logged and moved to the nearest row, so the result keeps one
        // vector for each id. With 4000 rows, 4000 becomes 3999 and -1 becomes 0.
        if (id < 0 || id >= rows) {
            pocketTtsSynthesizerLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                             "), clamping");
            row = std::clamp<std::int64_t>(id, 0, rows - 1);
        }
        const auto begin = table.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(row) * width);
        embedded.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
    }
    return embedded;
}

MLMultiArray PocketTtsSynthesizer::createSequenceFromLatent(std::span<const float> latent) {
    return floatArray({1, 1, PocketTtsConstants::latentDim}, latent);
}

// Fills the sequence with one fixed quiet-NaN bit pattern, in the same shape as
// `createSequenceFromLatent`, so either can be given as the sequence input.
MLMultiArray PocketTtsSynthesizer::createNaNSequence() {
    MLMultiArray array({1, 1, PocketTtsConstants::latentDim}, MLMultiArrayDataType::float32);
    std::fill_n(array.data<float>(), array.count(), std::bit_cast<float>(std::uint32_t{0x7FC00000}));
    return array;
}

// Has a single dimension, unlike the sequence arrays above with their two leading dimensions of
// size 1.
MLMultiArray PocketTtsSynthesizer::createBosEmbedding(std::span<const float> bosEmbedding) {
    return floatArray({PocketTtsConstants::latentDim}, bosEmbedding);
}

} // namespace sonvale
