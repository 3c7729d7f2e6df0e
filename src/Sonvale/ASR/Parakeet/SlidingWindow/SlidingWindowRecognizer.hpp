#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sonvale {

// The window decoder behind a sliding-window recognizer: the batch recognizer's window transcription
// and token helpers. The recognizer over a loaded Parakeet model set is the one in use; a caller may
// bring another (a scripted one in tests).
class SlidingWindowRecognizer {
public:
    virtual ~SlidingWindowRecognizer() = default;

    virtual AsrManager::ChunkTranscription
    transcribeChunk(const std::vector<float> &samples, TdtDecoderState &decoderState,
                    const std::vector<int> &previousTokens, const std::vector<int> &previousTokenTimestamps,
                    int globalFrameOffset, bool isLastChunk, const std::optional<Language> &language) = 0;
    virtual std::string convertTokensToText(const std::vector<int> &tokenIds) const = 0;
    virtual std::vector<TokenTiming> createTokenTimings(const std::vector<int> &tokenIds,
                                                        const std::vector<int> &timestamps,
                                                        const std::vector<float> &confidences) const = 0;
    virtual float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float> &confidences) const = 0;
    // LSTM layers of the decoder state the windows carry.
    virtual int decoderLayerCount() const = 0;
    // Releases the models.
    virtual void cleanup() = 0;
};

} // namespace sonvale
