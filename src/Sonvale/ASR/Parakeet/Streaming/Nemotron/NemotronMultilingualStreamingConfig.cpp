/*
 * Builds a model configuration from a JSON file and resolves language codes to prompt ids. Loading
 * starts from the built-in defaults, overwrites them key by key through helpers that fall back on
 * a missing or mistyped value and throw on one out of bounds, and then checks the sizes together.
 * Later defaults are computed from earlier results, so the order of the reads matters. The lookup
 * tries ever looser spellings of a code against the loaded prompt table and ends at the default
 * id.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/ModelJsonFile.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataSizes.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace sonvale {

namespace {

// Stands alone when the document is not an object, and is the prefix of the refusals that name a
// key.
constexpr const char *kMultilingualFormatMessage = "Invalid multilingual metadata.json format";
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

ASRError refused(const std::string &key, const std::string &reason) {
    return ASRError::processingFailed(std::string(kMultilingualFormatMessage) + ": \"" + key + "\" " + reason);
}

// A JSON number with a whole value (5 and 5.0 alike); none for any other value. A whole number that a
// signed 64-bit integer cannot hold is refused.
std::optional<std::int64_t> wholeNumber(const nlohmann::json &value, const std::string &key) {
    // Tested first because the library's is_number_integer() is true for unsigned values as well,
    // and reading one above the signed maximum as int64 would change its value.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw refused(key, "is out of range");
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_number_float())
        return std::nullopt;
    const double number = value.get<double>();
    // A fraction such as 5.5 counts as a wrong type, not as a bad size: it gives none and the
    // caller falls back.
    if (!std::isfinite(number) || number != std::trunc(number))
        return std::nullopt;
    // The literals round to -2^63 and 2^63 as doubles. The upper one is excluded because it is one
    // past the largest int64, and converting it would be undefined behaviour.
    if (number < -9.2233720368547758e18 || number >= 9.2233720368547758e18)
        throw refused(key, "is out of range");
    return static_cast<std::int64_t>(number);
}

std::optional<std::int64_t> integerAt(const nlohmann::json &document, const std::string &key) {
    const auto found = document.find(key);
    return found == document.end() ? std::nullopt : wholeNumber(*found, key);
}

// The key's whole number, else the fall-back; a value outside [least, most] is refused.
std::int64_t integerOr(const nlohmann::json &document, const std::string &key, std::int64_t fallback,
                       std::int64_t least = 1, std::int64_t most = std::numeric_limits<std::int64_t>::max()) {
    // The limits apply to the fallback too, so a default computed from another key is held to the
    // same range.
    const std::int64_t value = integerAt(document, key).value_or(fallback);
    if (value < least)
        throw refused(key, "must be at least " + std::to_string(least));
    if (value > most)
        throw refused(key, "must be at most " + std::to_string(most));
    return value;
}

// The result stays 64 bits wide; only its range is narrowed.
std::int64_t int32Or(const nlohmann::json &document, const std::string &key, std::int64_t fallback) {
    const std::int64_t value = integerAt(document, key).value_or(fallback);
    if (value < kInt32Min || value > kInt32Max)
        throw refused(key, "is outside the 32-bit range");
    return value;
}

// The array's whole numbers, or none when the key is missing, not an array or holds anything else.
std::optional<std::vector<std::int64_t>> wholeNumbers(const nlohmann::json &document, const std::string &key) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_array())
        return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const auto &element : *found) {
        const auto number = wholeNumber(element, key);
        // One unsuitable element discards the whole list: [1, "a", 3] gives none, not [1, 3].
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

std::vector<std::int64_t> shapeOr(const nlohmann::json &document, const std::string &key,
                                  std::vector<std::int64_t> fallback) {
    // A missing or mistyped shape takes the fallback, whereas a list of whole numbers that is
    // empty or has a dimension below 1 is an error.
    auto shape = wholeNumbers(document, key);
    if (!shape)
        return fallback;
    if (shape->empty())
        throw refused(key, "is an empty shape");
    for (const auto dimension : *shape)
        if (dimension < 1)
            throw refused(key, "has a dimension below 1");
    // Moves the vector out of the local optional, which spares a copy.
    return std::move(*shape);
}

// The file's table replaces the fallback and is not merged with it: an "auto" entry survives only
// if the file has one, and an empty object gives an empty table.
std::map<std::string, std::int64_t> promptsOr(const nlohmann::json &document,
                                              std::map<std::string, std::int64_t> fallback) {
    const std::string key = "prompt_dictionary";
    const auto found = document.find(key);
    if (found == document.end() || !found->is_object())
        return fallback;
    std::map<std::string, std::int64_t> prompts;
    for (const auto &[code, value] : found->items()) {
        const auto id = wholeNumber(value, key);
        // A single value that is not a whole number drops the entries gathered so far and keeps
        // the fallback table.
        if (!id)
            return fallback;
        if (*id < kInt32Min || *id > kInt32Max)
            throw refused(key, "holds a prompt id outside the 32-bit range");
        prompts.emplace(code, *id);
    }
    return prompts;
}

} // namespace

NemotronMultilingualStreamingConfig
NemotronMultilingualStreamingConfig::load(const std::filesystem::path &metadataFile) {
    const nlohmann::json document = readModelJsonFile(metadataFile, kMultilingualFormatMessage);
    if (!document.is_object())
        throw ASRError::processingFailed(kMultilingualFormatMessage);
    // Starts with every default in place, so a member can be passed as the fallback of its own
    // key.
    NemotronMultilingualStreamingConfig config;
    // Bounded first: the defaults of "chunk_ms" and "total_mel_frames" are computed from it.
    config.chunkMelFrames =
        integerOr(document, "chunk_mel_frames", config.chunkMelFrames, 1, NemotronMetadataSizes::maxChunkMelFrames);
    config.sampleRate = integerOr(document, "sample_rate", config.sampleRate);
    config.melFeatures = integerOr(document, "mel_features", config.melFeatures);
    // Without the key, the length follows the chunk at 10 ms a frame: 56 mel frames give 560 ms.
    config.chunkMs = integerOr(document, "chunk_ms", config.chunkMelFrames * 10);
    config.preEncodeCache = integerOr(document, "pre_encode_cache", config.preEncodeCache, 0);
    // For a chunk of 56 mel frames the default is 56 + 9 = 65.
    config.totalMelFrames = integerOr(document, "total_mel_frames", config.chunkMelFrames + 9);
    config.vocabSize = integerOr(document, "vocab_size", config.vocabSize);
    // Has to come after the vocabulary size, which is its default. With no "blank_idx" in the
    // file, a vocabulary size beyond 32 bits is refused here, under the blank's key.
    config.blankIdx = int32Or(document, "blank_idx", config.vocabSize);
    config.encoderDim = integerOr(document, "encoder_dim", config.encoderDim);
    config.decoderHidden = integerOr(document, "decoder_hidden", config.decoderHidden);
    config.decoderLayers = integerOr(document, "decoder_layers", config.decoderLayers);
    config.cacheChannelShape = shapeOr(document, "cache_channel_shape", config.cacheChannelShape);
    config.cacheTimeShape = shapeOr(document, "cache_time_shape", config.cacheTimeShape);
    config.numPrompts = integerOr(document, "num_prompts", config.numPrompts, 1, NemotronMetadataSizes::maxVocabSize);
    config.defaultPromptId = int32Or(document, "default_prompt_id", config.defaultPromptId);
    config.promptDictionary = promptsOr(document, config.promptDictionary);
    // Filled by position, so the order must match the member order of NemotronMetadataSizes. Two
    // swapped integers would still compile and be checked against each other's bounds.
    const NemotronMetadataSizes sizes{config.sampleRate,     config.melFeatures,    config.chunkMelFrames,
                                      config.chunkMs,        config.preEncodeCache, config.totalMelFrames,
                                      config.vocabSize,      config.blankIdx,       config.encoderDim,
                                      config.decoderHidden,  config.decoderLayers,  config.cacheChannelShape,
                                      config.cacheTimeShape};
    // Most reads above enforce just a lower limit; the upper limits and the relations between
    // sizes are checked here.
    if (const auto violation = sizes.firstViolation())
        throw refused(violation->key, violation->reason);
    // Repeated ids collapse in the set. A missing or unusable list leaves the set empty, so no id
    // counts as a language tag.
    if (const auto tags = wholeNumbers(document, "lang_tag_token_ids"))
        config.langTagTokenIds = std::set<std::int64_t>(tags->begin(), tags->end());
    return config;
}

// Goes from the most exact spelling to the loosest. "PT_br" is tried as "PT_br", "PT-br", "pt-BR"
// and "pt", and the first entry found wins.
std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string> &languageCode) const {
    if (!languageCode || languageCode->empty())
        return defaultPromptId;
    const auto lookUp = [this](const std::string &code) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(code);
        return found == promptDictionary.end() ? std::nullopt : std::optional(found->second);
    };
    // The untouched code goes first, so a table key with an underscore or unusual case can still
    // be matched.
    if (const auto id = lookUp(*languageCode))
        return *id;
    std::string hyphenated = *languageCode;
    for (char &character : hyphenated)
        if (character == '_')
            character = '-';
    if (const auto id = lookUp(hyphenated))
        return *id;

    // The first non-empty part, and everything after the hyphen that ends it.
    const auto start = hyphenated.find_first_not_of('-');
    // A code made of separators alone, such as "_", has no language part to look up.
    if (start == std::string::npos)
        return defaultPromptId;
    // Without a second hyphen, end is npos and the length passed to substr is cut to what remains,
    // so "EN" gives "en".
    const auto end = hyphenated.find('-', start);
    const std::string base = platform::text::lowercased(hyphenated.substr(start, end - start));
    // The second test skips a trailing hyphen: "en-" has no region. All that follows the hyphen
    // counts as region, so "zh-Hans-CN" is tried as "zh-HANS-CN" before "zh".
    if (end != std::string::npos && end + 1 < hyphenated.size()) {
        const std::string region = platform::text::uppercased(hyphenated.substr(end + 1));
        if (const auto id = lookUp(base + "-" + region))
            return *id;
    }
    return lookUp(base).value_or(defaultPromptId);
}

} // namespace sonvale
