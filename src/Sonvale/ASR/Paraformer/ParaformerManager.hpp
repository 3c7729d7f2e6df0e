#pragma once

#include "Sonvale/ASR/Paraformer/ParaformerModels.hpp"
#include "Sonvale/ASR/Paraformer/TimestampedSegment.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvale::platform::ml {
class MLMultiArray;
}

namespace sonvale {

// The Paraformer recognizer: one utterance of 16 kHz audio in one non-autoregressive pass (features, a
// bucketed encoder, integrate-and-fire weights, the fired embeddings through the decoder, the best token per
// slot), as text or as words with times moved onto nearby speech energy. Audio of more than 512 feature
// frames (about 30 s), or whose weights fire more than the decoder's 128 tokens, is refused with
// ASRError::processingFailed naming the limit, never cut short silently. Operations run one at a time; nothing is kept between calls.
class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    static std::unique_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                   const DownloadProgressHandler &progressHandler = {});

    std::string transcribe(const std::filesystem::path &audioURL) const;
    std::string transcribe(const std::vector<float> &audio) const;
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path &audioURL) const;
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::vector<float> &audio) const;

    // The pieces of the first `tokenCount` slots' best ids above 2, "▁" made a blank, trimmed; "@@" kept.
    std::string decode(const platform::ml::MLMultiArray &logits, int tokenCount) const;
    // Words with times from the weights on a finer grid, aligned to runs of speech energy.
    std::vector<TimestampedSegment> decodeWithTimestamps(const platform::ml::MLMultiArray &logits, int tokenCount,
                                                         const std::vector<float> &alphas,
                                                         const std::vector<float> &audio) const;

    // Timestamp helpers.
    // Positions where the running sum reaches `threshold` (1 is taken off each time).
    static std::vector<int> cifWoHiddenFireIndices(const std::vector<float> &alphas, float threshold);
    // Root mean square of every whole hop of the samples.
    static std::vector<float> energyEnvelope(const std::vector<float> &audio, int sampleRate, double hopSec);
    static std::vector<float> smooth(const std::vector<float> &values, int window);
    static float percentile(std::vector<float> values, float q);

private:
    struct Pass;

    // The tokens' logits and what the timestamp path needs, or none when nothing fired.
    bool runPass(const std::vector<float> &audio, Pass &pass) const;

    ParaformerModels models_;
    mutable std::mutex mutex_;
};

} // namespace sonvale
