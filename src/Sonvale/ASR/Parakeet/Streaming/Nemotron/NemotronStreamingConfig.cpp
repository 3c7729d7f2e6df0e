#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/WholeFile.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace sonvale {

namespace {

constexpr const char *kFormatMessage = "Invalid metadata.json format";


ASRError invalid(const std::string &key) {
    return ASRError::processingFailed(std::string(kFormatMessage) + ": " + key);
}

// The key's integer (a JSON number without fraction), else the fall-back; `least` is the smallest
// value the engine can work with.
std::int64_t integerOr(const nlohmann::json &document, const char *key, std::int64_t fallback, std::int64_t least) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_number_integer())
        return fallback;
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw invalid(key);
    const auto value = found->get<std::int64_t>();
    if (value < least)
        throw invalid(key);
    return value;
}

std::vector<std::int64_t> shapeOr(const nlohmann::json &document, const char *key, std::vector<std::int64_t> fallback) {
    const auto found = document.find(key);
    if (found == document.end() || !found->is_array())
        return fallback;
    std::vector<std::int64_t> shape;
    for (const auto &element : *found) {
        if (!element.is_number_integer())
            return fallback;
        if (element.is_number_unsigned() &&
            element.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            throw invalid(key);
        if (element.get<std::int64_t>() < 1)
            throw invalid(key);
        shape.push_back(element.get<std::int64_t>());
    }
    if (shape.empty())
        throw invalid(key);
    return shape;
}

} // namespace

NemotronStreamingConfig NemotronStreamingConfig::load(const std::filesystem::path &metadataFile) {
    const nlohmann::json document = ::platform::parseJsonText(::platform::readWholeFile(metadataFile));
    if (!document.is_object())
        throw ASRError::processingFailed(kFormatMessage);
    NemotronStreamingConfig config;
    config.sampleRate = integerOr(document, "sample_rate", 16000, 1);
    config.melFeatures = integerOr(document, "mel_features", 128, 1);
    config.chunkMelFrames = integerOr(document, "chunk_mel_frames", 112, 1);
    config.chunkMs = integerOr(document, "chunk_ms", 1120, 1);
    config.preEncodeCache = integerOr(document, "pre_encode_cache", 9, 0);
    config.totalMelFrames = integerOr(document, "total_mel_frames", 121, 1);
    config.vocabSize = integerOr(document, "vocab_size", 1024, 1);
    config.blankIdx = integerOr(document, "blank_idx", 1024, std::numeric_limits<std::int64_t>::min());
    if (config.blankIdx < std::numeric_limits<std::int32_t>::min() ||
        config.blankIdx > std::numeric_limits<std::int32_t>::max())
        throw invalid("blank_idx");
    config.encoderDim = integerOr(document, "encoder_dim", 1024, 1);
    config.decoderHidden = integerOr(document, "decoder_hidden", 640, 1);
    config.decoderLayers = integerOr(document, "decoder_layers", 2, 1);
    config.cacheChannelShape = shapeOr(document, "cache_channel_shape", {1, 24, 70, 1024});
    config.cacheTimeShape = shapeOr(document, "cache_time_shape", {1, 24, 1024, 8});
    return config;
}

} // namespace sonvale
