/*
 * Turns a model folder's metadata into checked streaming settings. The document is parsed, each
 * field is looked up with its own fall-back, and the finished set is tested as a whole before it
 * is returned. Values of the wrong JSON type are tolerated and replaced, while integers that do
 * not fit or break a size bound stop the load. The bounds test comes last, so it covers fall-backs
 * as well as values read from the file.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/ModelJsonFile.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataSizes.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace sonvale {

namespace {

constexpr const char *kFormatMessage = "Invalid metadata.json format";

// With key "chunk_ms" and reason "is out of range" the text reads "Invalid metadata.json format:
// chunk_ms is out of range"; with no reason it ends after the key.
ASRError invalid(const std::string &key, const std::string &reason = "") {
    return ASRError::processingFailed(std::string(kFormatMessage) + ": " + key + (reason.empty() ? "" : " " + reason));
}

// The key's integer (a JSON number without fraction), else the fall-back.
std::int64_t integerOr(const nlohmann::json &document, const char *key, std::int64_t fallback) {
    const auto found = document.find(key);
    // The parser's number type decides, not the value: 16000.0 is a floating-point number and
    // takes the fall-back, as do strings and null.
    if (found == document.end() || !found->is_number_integer())
        return fallback;
    // Non-negative integers are parsed as unsigned, so 9223372036854775808 would turn negative in
    // the conversion below. It is refused instead of being replaced silently.
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw invalid(key, "is out of range");
    return found->get<std::int64_t>();
}

// The key's integers, else the fall-back when the key is missing or holds anything else.
std::vector<std::int64_t> shapeOr(const nlohmann::json &document, const char *key, std::vector<std::int64_t> fallback) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_array())
        return fallback;
    std::vector<std::int64_t> shape;
    for (const auto &element : *found) {
        // One unsuitable element discards the whole list, so [1, 24, "x", 8] gives the complete
        // fall-back and never a mixture. An empty array is returned as an empty shape.
        if (!element.is_number_integer())
            return fallback;
        if (element.is_number_unsigned() &&
            element.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw invalid(key, "is out of range");
        shape.push_back(element.get<std::int64_t>());
    }
    return shape;
}

} // namespace

NemotronStreamingConfig NemotronStreamingConfig::load(const std::filesystem::path &metadataFile) {
    const nlohmann::json document = readModelJsonFile(metadataFile, kFormatMessage);
    if (!document.is_object())
        throw ASRError::processingFailed(kFormatMessage);
    // The chunk fall-backs below differ from the struct's own defaults: 112 frames, 1120 ms and
    // 121 total frames (112 + 9) replace 224, 2240 and 233. Changing one set does not change the
    // other.
    NemotronStreamingConfig config;
    config.sampleRate = integerOr(document, "sample_rate", 16000);
    config.melFeatures = integerOr(document, "mel_features", 128);
    config.chunkMelFrames = integerOr(document, "chunk_mel_frames", 112);
    config.chunkMs = integerOr(document, "chunk_ms", 1120);
    config.preEncodeCache = integerOr(document, "pre_encode_cache", 9);
    config.totalMelFrames = integerOr(document, "total_mel_frames", 121);
    config.vocabSize = integerOr(document, "vocab_size", 1024);
    config.blankIdx = integerOr(document, "blank_idx", 1024);
    config.encoderDim = integerOr(document, "encoder_dim", 1024);
    config.decoderHidden = integerOr(document, "decoder_hidden", 640);
    config.decoderLayers = integerOr(document, "decoder_layers", 2);
    config.cacheChannelShape = shapeOr(document, "cache_channel_shape", {1, 24, 70, 1024});
    config.cacheTimeShape = shapeOr(document, "cache_time_shape", {1, 24, 1024, 8});
    // The values are matched by position. The first eleven share one integer type, so two swapped
    // entries would still compile and be checked against the wrong bounds.
    const NemotronMetadataSizes sizes{config.sampleRate,     config.melFeatures,    config.chunkMelFrames,
                                      config.chunkMs,        config.preEncodeCache, config.totalMelFrames,
                                      config.vocabSize,      config.blankIdx,       config.encoderDim,
                                      config.decoderHidden,  config.decoderLayers,  config.cacheChannelShape,
                                      config.cacheTimeShape};
    if (const auto violation = sizes.firstViolation())
        throw invalid(violation->key, violation->reason);
    return config;
}

} // namespace sonvale
