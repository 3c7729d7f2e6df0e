/*
 * Checks a set of model sizes against fixed bounds and reports the first that fails, with its key
 * and a reason. Single values go through a range check, cache shapes through a check of rank,
 * dimensions and element count. The order of the table decides which of several violations is
 * reported.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataSizes.hpp"

namespace sonvale {

namespace {

using Violation = NemotronMetadataSizes::Violation;

// Both limits are inclusive: a value equal to either one passes.
std::optional<Violation> outside(const char *key, std::int64_t value, std::int64_t least, std::int64_t most) {
    if (value < least)
        return Violation{key, "must be at least " + std::to_string(least)};
    if (value > most)
        return Violation{key, "must be at most " + std::to_string(most)};
    return std::nullopt;
}

std::optional<Violation> badShape(const char *key, const std::vector<std::int64_t> &shape) {
    if (shape.empty() || static_cast<std::int64_t>(shape.size()) > NemotronMetadataSizes::maxCacheRank)
        return Violation{key, "must have 1 to " + std::to_string(NemotronMetadataSizes::maxCacheRank) + " dimensions"};
    // Running product of the dimensions seen so far. The shape [1, 24, 56, 1024] reaches
    // 1,376,256, well inside the limit of 2^28 = 268,435,456.
    std::int64_t elements = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 1)
            return Violation{key, "has a dimension below 1"};
        // Checked before multiplying: both factors are at most the bound, so the product cannot overflow.
        if (dimension > NemotronMetadataSizes::maxCacheElements ||
            elements > NemotronMetadataSizes::maxCacheElements / dimension)
            return Violation{key, "must hold at most " + std::to_string(NemotronMetadataSizes::maxCacheElements) +
                                      " values"};
        elements *= dimension;
    }
    return std::nullopt;
}

} // namespace

std::optional<NemotronMetadataSizes::Violation> NemotronMetadataSizes::firstViolation() const {
    // A row whose limits use another size stands after that size's own row, so the size at the
    // root is the one reported. With 9 carried frames, the total must lie in 10 … 6009.
    const std::optional<Violation> checks[] = {
        outside("sample_rate", sampleRate, 1, maxSampleRate),
        outside("mel_features", melFeatures, 1, maxMelFeatures),
        outside("chunk_mel_frames", chunkMelFrames, 1, maxChunkMelFrames),
        outside("chunk_ms", chunkMs, 1, maxChunkMs),
        outside("pre_encode_cache", preEncodeCache, 0, maxChunkMelFrames),
        outside("total_mel_frames", totalMelFrames, preEncodeCache + 1, preEncodeCache + maxChunkMelFrames),
        outside("vocab_size", vocabSize, 1, maxVocabSize),
        outside("blank_idx", blankIdx, 0, vocabSize),
        outside("encoder_dim", encoderDim, 1, maxWidth),
        outside("decoder_hidden", decoderHidden, 1, maxWidth),
        outside("decoder_layers", decoderLayers, 1, maxDecoderLayers),
        badShape("cache_channel_shape", cacheChannelShape),
        badShape("cache_time_shape", cacheTimeShape),
    };
    for (const auto &check : checks)
        if (check)
            return check;
    return std::nullopt;
}

} // namespace sonvale
