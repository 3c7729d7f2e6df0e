/*
 * Turns a word into phoneme symbols with a vocabulary and two models that are loaded on demand.
 * phonemize() cuts the word into parts; each run encodes a part once, then calls the decoder once
 * per generated token until the end id or the step limit. Ids are made by inputIds(), extended by
 * decode() and turned back into symbols by phonemesOf(), all with the special ids that
 * loadVocabulary() stored. The public operations hold the mutex for their whole duration, and the
 * private methods rely on that. The transcription methods also need a finished load, since they
 * dereference the vocabulary and models unchecked.
 */
#include "Sonvale/TTS/G2P/G2PModel.hpp"

#include "Sonvale/TTS/G2P/G2PModelError.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// A grapheme and a phoneme table of a few hundred entries each: a few kilobytes.
constexpr std::uintmax_t kMaxVocabularyBytes = 4u << 20;

// Expects an integer value. Unsigned numbers are compared as unsigned first, because
// 18446744073709551615 read as a signed 64-bit number would turn into -1 and pass the range test.
bool fitsInt32(const nlohmann::json &value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    const auto number = value.get<std::int64_t>();
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
}

// The integer test runs before fitsInt32(), which may only see integers; a single entry such as
// 3.0 refuses the whole object. An empty object passes here and is refused later by
// loadVocabulary().
bool isInt32Object(const nlohmann::json &object) {
    if (!object.is_object())
        return false;
    for (const auto &[key, value] : object.items())
        if (!value.is_number_integer() || !fitsInt32(value))
            return false;
    return true;
}

bool isTextObject(const nlohmann::json &object) {
    if (!object.is_object())
        return false;
    for (const auto &[key, value] : object.items())
        if (!value.is_string())
            return false;
    return true;
}

// A decimal integer with an optional sign and at least one digit, nothing else.
std::optional<std::int64_t> decimalId(std::string_view text) {
    // std::from_chars reads a minus sign but not a plus, so the plus is removed by hand: "+7"
    // gives 7. The test after it refuses "+-7", which would otherwise be read as -7.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    if (text.empty() || (plus && text.front() == '-'))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing the end pointer refuses trailing text such as "12a"; a number beyond 64 bits
    // arrives as an error code.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Replaces `id` with the file's value when the key holds an integer; a value beyond 32 bits makes the
// vocabulary unusable, since the id is fed to the model.
void readSpecialId(const nlohmann::json &root, const char *key, std::int32_t &id) {
    const auto member = root.find(key);
    if (member == root.end() || !member->is_number_integer())
        return;
    if (!fitsInt32(*member))
        throw G2PModelError::vocabLoadFailed("invalid JSON structure");
    id = static_cast<std::int32_t>(member->get<std::int64_t>());
}

} // namespace

G2PModel &G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel() : logger_("com.sonvale.tts", "G2PModel"), loader_(g2p::runtimeModelLoader()) {}

void G2PModel::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

bool G2PModel::hasVocabulary() const {
    std::lock_guard lock(mutex_);
    return graphemeToId_.has_value();
}

void G2PModel::resetForTesting(g2p::ModelLoader loader) {
    std::lock_guard lock(mutex_);
    graphemeToId_.reset();
    idToPhoneme_.reset();
    // The special ids must go back to their initial values too, because loadVocabulary() keeps the
    // stored id for a key that the file lacks.
    bosTokenId_ = 1;
    eosTokenId_ = 2;
    unkTokenId_ = 3;
    encoder_.reset();
    decoder_.reset();
    loader_ = std::move(loader);
}

void G2PModel::loadLocked() {
    // idToPhoneme_ needs no test of its own: loadVocabulary() stores it together with
    // graphemeToId_.
    if (graphemeToId_ && encoder_ && decoder_)
        return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    loadVocabulary(folder);

    const fs::path encoderPath = folder / encoderFolderName;
    const fs::path decoderPath = folder / decoderFolderName;
    // Both folders are checked before either model is loaded, so a missing decoder is reported
    // without the work of loading the encoder.
    if (!fs::is_directory(encoderPath))
        throw G2PModelError::modelLoadFailed(std::string(encoderFolderName) + " not found at " + encoderPath.string());
    if (!fs::is_directory(decoderPath))
        throw G2PModelError::modelLoadFailed(std::string(decoderFolderName) + " not found at " + decoderPath.string());

    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    encoder_ = loader_(encoderPath, configuration);
    // The decoder is stored last. If its load throws on a first load, decoder_ stays null and the
    // test at the top sends the next call through the whole load again. The configuration is
    // passed by value, so the reuse setting affects the decoder alone.
    decoder_ = loader_(decoderPath, g2p::decoderConfiguration(configuration));
    logger_.info("Loaded G2P CoreML models");
}

void G2PModel::loadVocabulary(const fs::path &folder) {
    const fs::path path = folder / vocabularyFileName;
    if (!fs::exists(path))
        throw G2PModelError::vocabLoadFailed(std::string(vocabularyFileName) + " not found at " + path.string());
    const std::string text = ::platform::readWholeFile(path, kMaxVocabularyBytes);
    if (::platform::isBlankJsonText(text))
        throw G2PModelError::vocabLoadFailed(std::string(vocabularyFileName) + " at " + path.string() + " is empty");
    const nlohmann::json root = ::platform::parseJsonText(text);
    if (!root.is_object())
        throw G2PModelError::vocabLoadFailed("invalid JSON structure");
    const auto graphemes = root.find("grapheme_to_id");
    const auto phonemes = root.find("id_to_phoneme");
    if (graphemes == root.end() || !isInt32Object(*graphemes) || phonemes == root.end() || !isTextObject(*phonemes))
        throw G2PModelError::vocabLoadFailed("invalid JSON structure");

    std::unordered_map<std::string, std::int32_t> graphemeToId;
    for (const auto &[key, value] : graphemes->items()) {
        // Only keys of exactly one character are kept, since inputIds() looks words up a character
        // at a time and a key such as "th" could never match. Keys that reduce to the same
        // character share one entry, and the one visited last stays.
        auto characters = platform::text::characters(key);
        if (characters.size() == 1)
            graphemeToId[std::move(characters.front())] = static_cast<std::int32_t>(value.get<std::int64_t>());
    }
    std::unordered_map<std::int64_t, std::string> idToPhoneme;
    // Keys that are not decimal numbers are skipped without an error, while "7" and "+7" name the
    // same id and the one visited last stays.
    for (const auto &[key, value] : phonemes->items())
        if (const auto id = decimalId(key))
            idToPhoneme[*id] = value.get<std::string>();

    // The special ids are checked before anything is stored, so a refused file changes nothing.
    std::int32_t bos = bosTokenId_, eos = eosTokenId_, unk = unkTokenId_;
    // Each local copy starts from the id stored now, so a key that is missing or not an integer
    // keeps it: 1, 2 and 3 on a first load.
    readSpecialId(root, "bos_token_id", bos);
    readSpecialId(root, "eos_token_id", eos);
    readSpecialId(root, "unk_token_id", unk);
    // Without graphemes every word would spell as unknown, without phonemes it would sound as nothing.
    if (graphemeToId.empty() || idToPhoneme.empty())
        throw G2PModelError::vocabLoadFailed(std::string(vocabularyFileName) + " at " + path.string() +
                                             " holds no graphemes or no phonemes");

    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    bosTokenId_ = bos;
    eosTokenId_ = eos;
    unkTokenId_ = unk;
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (...) {
        // Any load failure ends up here, whatever its type. The bare rethrow keeps the original
        // exception for the caller.
        if (!g2p::environmentHasCI())
            throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    // A loader can hand back a null pointer without throwing; this gives no result instead of
    // dereferencing it further down.
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_)
        return std::nullopt;
    const std::vector<std::string> characters = platform::text::characters(word);
    // A long word (a web address, a run of letters, a compound) is transcribed a part at a time, so that
    // every letter is spoken: each part fits the encoder's input, and the decoder's steps when it gives
    // no more symbols than letters, as English spelling nearly always does. Short words take one run.
    auto limit = static_cast<std::size_t>(maxDecodeSteps - 1);
    // One step is kept for the end id, so 64 steps start the limit at 63. An encoder that reads up
    // to 50 ids lowers it to 48. maxWordCharacters() gives at least 1 when it gives a value, so
    // the division below never divides by zero.
    if (const auto encoderLimit = maxWordCharacters())
        limit = std::min(limit, *encoderLimit);
    // Rounds up: 130 characters with a limit of 63 give (130 + 62) / 63 = 3 parts. An empty word
    // would give 0, and the maximum turns that into one run on the start and end ids alone.
    const std::size_t parts = std::max<std::size_t>(1, (characters.size() + limit - 1) / limit);
    std::vector<std::string> phonemes;
    for (std::size_t part = 0; part < parts; ++part) {
        // Parts of nearly equal length, so that no short tail is read apart from its word.
        const std::size_t begin = characters.size() * part / parts;
        // Each end is computed exactly like the next begin, so no character is lost or read twice.
        // For 130 characters in 3 parts the borders are 0, 43, 86 and 130, which makes parts of
        // 43, 43 and 44.
        const std::size_t end = characters.size() * (part + 1) / parts;
        appendTranscription(std::span(characters).subspan(begin, end - begin), phonemes);
    }
    if (phonemes.empty())
        return std::nullopt;
    return phonemes;
}

void G2PModel::appendTranscription(std::span<const std::string> characters, std::vector<std::string> &phonemes) const {
    std::string word;
    for (const std::string &character : characters)
        word += character;
    const Transcription run = transcribe(word);
    // A run that used every step without the end symbol was cut short. A part longer than half the steps
    // may simply give more symbols than letters (stress marks, "x" as two sounds): its halves are read
    // instead. A shorter one that still runs out is a model that does not end; halving would not help.
    if (!run.ended && characters.size() > static_cast<std::size_t>(maxDecodeSteps / 2)) {
        // The symbols of the cut run are dropped, so nothing appears twice. A part of 63
        // characters splits into 31 and 32, and neither is above 32, so parts coming from
        // phonemize() are halved at most once.
        const std::size_t half = characters.size() / 2;
        appendTranscription(characters.first(half), phonemes);
        appendTranscription(characters.subspan(half), phonemes);
        return;
    }
    // A short part that ran out of steps still adds the symbols it produced.
    phonemes.insert(phonemes.end(), run.phonemes.begin(), run.phonemes.end());
}

// Reads the limit from the encoder's declared shape for "input_ids". Without that input, or with a
// constraint other than a range, it gives nothing and phonemize() falls back on the decoder's step
// limit alone.
std::optional<std::size_t> G2PModel::maxWordCharacters() const {
    const auto &inputs = encoder_->modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || !found->second.multiArrayConstraint)
        return std::nullopt;
    const auto &constraint = found->second.multiArrayConstraint->shapeConstraint;
    if (constraint.type != platform::ml::MLMultiArrayShapeConstraintType::range ||
        constraint.sizeRangeForDimension.empty())
        return std::nullopt;
    // The ids are the characters between a start and an end id; an upper bound of -1 means no limit.
    const std::int64_t upper = constraint.sizeRangeForDimension.back().second;
    // Covers -1 as well as bounds that leave no room for a character between the two special ids.
    // A bound of 3 gives 1 character, a bound of 64 gives 62.
    if (upper < 3)
        return std::nullopt;
    return static_cast<std::size_t>(upper - 2);
}

G2PModel::Transcription G2PModel::transcribe(std::string_view word) const {
    const platform::ml::MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"input_ids", g2p::int32Row(inputIds(word))}});
    std::optional<MLMultiArray> hiddenStates;
    // Whatever the runtime throws is dropped here; hiddenStates then stays empty and the failure
    // is reported as encoderPredictionFailed(), without the runtime's own message.
    try {
        hiddenStates = encoder_->prediction(input)->multiArray("encoder_hidden_states");
    } catch (...) {
    }
    if (!hiddenStates)
        throw G2PModelError::encoderPredictionFailed();
    Transcription run;
    run.phonemes = phonemesOf(decode(*hiddenStates, run.ended));
    return run;
}

// Splits the word with the same function as the vocabulary keys, so that both sides of the lookup
// have the same form. With the initial special ids, "cat" becomes [1, id of c, id of a, id of t,
// 2], and a character without an entry becomes 3. The result is two ids longer than the word,
// which is what maxWordCharacters() subtracts.
std::vector<std::int32_t> G2PModel::inputIds(std::string_view word) const {
    std::vector<std::int32_t> ids{bosTokenId_};
    for (const auto &character : platform::text::characters(word)) {
        const auto found = graphemeToId_->find(character);
        ids.push_back(found == graphemeToId_->end() ? unkTokenId_ : found->second);
    }
    ids.push_back(eosTokenId_);
    return ids;
}

namespace {

// Numbers the decoder's positions from 2 upwards: a sequence of 3 tokens gives [2, 3, 4].
MLMultiArray positionIds(std::int64_t length) {
    std::vector<std::int32_t> positions(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i)
        positions[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i + 2);
    return g2p::int32Row(positions);
}

// Row i has 0 for the tokens up to and including i and -10000 for later ones, so that a position
// takes no account of what follows it. For length 3 the first row is [0, -10000, -10000] and the
// last is all zeros.
MLMultiArray causalMask(std::int64_t length) {
    MLMultiArray mask({1, length, length}, MLMultiArrayDataType::float32);
    float *data = mask.data<float>();
    for (std::int64_t i = 0; i < length; ++i)
        for (std::int64_t k = 0; k < length; ++k)
            data[i * length + k] = k > i ? -10000.0f : 0.0f;
    return mask;
}

} // namespace

// Generates greedily, feeding the whole sequence again at each step, so the inputs grow by one
// token while hiddenStates stays the same; the reuse set in decoderConfiguration() depends on
// that. The returned sequence still begins with the start id and never contains the end id as a
// generated token. Without an end id it holds the start id plus 64 tokens, and `ended` stays
// false.
std::vector<std::int32_t> G2PModel::decode(const MLMultiArray &hiddenStates, bool &ended) const {
    std::vector<std::int32_t> sequence{bosTokenId_};
    ended = false;
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto length = static_cast<std::int64_t>(sequence.size());
        const platform::ml::MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{
            {"decoder_input_ids", g2p::int32Row(sequence)},
            {"encoder_hidden_states", hiddenStates},
            {"position_ids", positionIds(length)},
            {"causal_mask", causalMask(length)},
        });
        std::optional<MLMultiArray> logits;
        try {
            logits = decoder_->prediction(input)->multiArray("logits");
        } catch (...) {
        }
        // Only the last position predicts a new token: with 3 tokens in the sequence, row 2 of the
        // logits is read. Missing logits and logits of an unsuitable shape or type both fail the
        // run.
        const auto best = logits ? g2p::greedyChoice(*logits, length - 1) : std::nullopt;
        if (!best || *best > std::numeric_limits<std::int32_t>::max())
            throw G2PModelError::decoderPredictionFailed();
        // Tested before the push, so the end id stops the loop without entering the sequence.
        if (*best == eosTokenId_) {
            ended = true;
            break;
        }
        sequence.push_back(static_cast<std::int32_t>(*best));
    }
    return sequence;
}

std::vector<std::string> G2PModel::phonemesOf(const std::vector<std::int32_t> &sequence) const {
    std::vector<std::string> phonemes;
    for (const std::int32_t id : sequence) {
        // Removes the leading start id that decode() leaves in, along with the other special ids
        // and 0, even if the vocabulary has a symbol for them. With the initial ids, [1, 9, 3, 12]
        // leaves 9 and 12; an id without an entry is passed over silently.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_)
            continue;
        if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end())
            phonemes.push_back(found->second);
    }
    return phonemes;
}

} // namespace sonvale
