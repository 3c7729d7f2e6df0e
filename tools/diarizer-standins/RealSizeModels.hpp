#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace sonvale::standins {

// Seeded weights for the speed copies.
class RandomWeights {
public:
    explicit RandomWeights(std::uint32_t seed) : engine_(seed) {}
    // `count` values uniform in ±1/√fanIn, the usual initial scale, so activations stay finite.
    std::vector<float> uniform(std::size_t count, std::int64_t fanIn);
    // `count` values in [0.5, 4).
    std::vector<float> positive(std::size_t count);

private:
    std::mt19937 engine_;
};

// Networks of the production models' sizes and shapes of work, with random weights, for measuring
// the diarizer's speed only. The segmentation and embedding copies add a hundredth of their squashed
// random output to the stand-ins' output, so that a recording of tone voices still yields realistic numbers
// of speakers, embeddings and clusters.

// A learnt-filter front end (80 filters of 251 taps every 10 samples, three pooled convolutions) and
// four bidirectional recurrent layers of 128 cells, then three linear layers: "audio" [B, 1, 160000] →
// "segments" [B, 589, 7].
void writeRealSizeSegmentationModel(const std::filesystem::path &bundle, RandomWeights &random);

// A 34-layer residual network of 32 to 256 channels over the filter bank, weighted statistics pooling
// over time and a linear layer: "fbank_features" [1, 1, 80, 998] and "weights" [1, 589] → "embedding"
// [1, 256].
void writeRealSizeEmbeddingModel(const std::filesystem::path &bundle, RandomWeights &random);

// Two linear transforms around a length normalisation: "embeddings" [n, 256] → "rho" [n, 128].
void writeRealSizePldaRhoModel(const std::filesystem::path &bundle, RandomWeights &random);

} // namespace sonvale::standins
