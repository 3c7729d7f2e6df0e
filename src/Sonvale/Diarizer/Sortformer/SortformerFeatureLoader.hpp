#pragma once

#include <optional>
#include <span>
#include <vector>

namespace sonvale {

struct SortformerConfig;

// Walks the log-mel features of a whole 16 kHz recording chunk by chunk, each chunk being a core of
// `chunkLen` output frames with up to `chunkLeftContext` frames before it and a full right context after
// it. All counts are mel frames. Used once, from the first chunk to the last.
class SortformerFeatureLoader {
public:
    struct Chunk {
        std::vector<float> chunkFeatures; // frame-major, melFeatures values per mel frame
        int chunkLength = 0;
        int leftOffset = 0;
        int rightOffset = 0;
    };

    // Throws SortformerError::configurationError for a configuration that validate() refuses.
    SortformerFeatureLoader(const SortformerConfig &config, std::span<const float> audio);

    // The next chunk, or none once no further core has its whole right context.
    std::optional<Chunk> next();

    int numChunks() const noexcept { return numChunks_; }
    int lc() const noexcept { return lc_; }
    int rc() const noexcept { return rc_; }
    int chunkLen() const noexcept { return chunkLen_; }
    int melFeatures() const noexcept { return melFeatures_; }
    const std::vector<float> &featSeq() const noexcept { return featSeq_; }
    int featLength() const noexcept { return featLength_; }
    int featSeqLength() const noexcept { return featSeqLength_; }
    int startFeat() const noexcept { return startFeat_; }
    int endFeat() const noexcept { return endFeat_; }

private:
    int numChunks_ = 0;
    int lc_ = 0;
    int rc_ = 0;
    int chunkLen_ = 0;
    int melFeatures_ = 0;
    std::vector<float> featSeq_;
    int featLength_ = 0;
    int featSeqLength_ = 0;
    int startFeat_ = 0;
    int endFeat_ = 0;
};

} // namespace sonvale
