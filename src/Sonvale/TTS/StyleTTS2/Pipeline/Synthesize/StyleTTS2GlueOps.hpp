#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::ml {
class MLMultiArray;
}

// The arithmetic between the StyleTTS2 stages: durations from logits, the token-to-frame alignment and
// the features repeated along it, transposes, the one-frame vocoder shift and the style blend. Flat
// tensors are row-major; a C × T feature map holds (c, t) at c × T + t. Sizes that do not fit together
// can only come from a malformed stage output and throw StyleTTS2Error::invalidTensorShape naming the
// step; nothing is read or written out of range.
class StyleTTS2GlueOps {
public:
    StyleTTS2GlueOps() = delete;

    struct Alignment {
        // N × F, one 1 per frame column in the row of the token that owns the frame.
        std::vector<float> matrix;
        std::int64_t totalFrames = 0;
    };

    struct BlendedStyle {
        // Acoustic style for the decoder stages.
        std::vector<float> ref128;
        // Prosodic style for the duration and pitch stages.
        std::vector<float> s128;
    };

    // Frames per token from logits of shape [1, N, K]: round(Σ_j logistic(x[0, i, j])) with halves away from
    // zero, at least 1. Elements are read by index, so any strides are honoured.
    static std::vector<std::int64_t> roundDurations(const platform::ml::MLMultiArray &logits);
    static Alignment buildAlignmentMatrix(std::span<const std::int64_t> durations);
    // features (C × N) × alignment (N × F) = C × F: each token's features repeated over its frames.
    static std::vector<float> matmulAligned(std::span<const float> features, std::int64_t channels, std::int64_t realN,
                                            std::span<const float> alignment, std::int64_t totalFrames);
    static std::vector<float> transposeLast2D(std::span<const float> x, std::int64_t rows, std::int64_t cols);
    // Each channel one frame later, the first frame repeated and the last dropped.
    static std::vector<float> hifiganShift(std::span<const float> x, std::int64_t channels, std::int64_t frames);
    // alpha and beta weigh the predicted halves against the reference halves of 256-value styles.
    static BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha,
                                   float beta);
};

} // namespace sonvale
