#pragma once

#include "platform/ml/MLMultiArray.hpp"

#include <optional>

namespace sonvale::platform::ml {
class MLFeatureProvider;
}

namespace sonvale {

// What the token-and-duration decoder carries from one model window to the next for one stream: the
// prediction network's LSTM state (written in place by every decoder step), the last token fed to it,
// the cached decoder output for that token and how far the previous window's decoding went past its end.
//
// The two arrays have reference semantics: a copied state shares them, so both copies see every later
// decoder step. Decoding the same audio again from one point needs `independentCopy`.
struct TdtDecoderState {
    static constexpr std::int64_t predictionHiddenSize = 640;

    platform::ml::MLMultiArray hiddenState; // Float32 [layers, 1, 640]
    platform::ml::MLMultiArray cellState;   // Float32 [layers, 1, 640]
    std::optional<int> lastToken;
    std::optional<platform::ml::MLMultiArray> predictorOutput; // the decoder output after `lastToken`
    std::optional<int> timeJump; // frames past the end of the previous window (may be negative)

    // Zeroed aligned arrays for a prediction network of that many layers; throws the allocator's error.
    explicit TdtDecoderState(int decoderLayers);
    static TdtDecoderState make(int decoderLayers) { return TdtDecoderState(decoderLayers); }

    // New arrays with the other state's values, its last token and time jump, and no cached output, so
    // that decoding with the copy starts with a decoder step on the last token.
    static TdtDecoderState independentCopy(const TdtDecoderState &other);

    // Takes "h_out" and "c_out" of a decoder prediction; an absent output leaves its array as it was.
    void update(const platform::ml::MLFeatureProvider &decoderOutputs);

private:
    TdtDecoderState(platform::ml::MLMultiArray hidden, platform::ml::MLMultiArray cell);
};

} // namespace sonvale
