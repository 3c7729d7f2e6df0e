#pragma once

#include "Sonvale/ASR/Parakeet/ASRConfig.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtModelInference.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Language.hpp"
#include "platform/core/CancellationToken.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonvale {

// Greedy token-and-duration transducer decoding of one model window: the decoder model (an LSTM
// prediction network) consumes the previous token, the joint model predicts the next token and how
// many encoder frames it lasts. Everything that lasts from window to window is in the caller's
// TdtDecoderState.
class TdtDecoderV3 {
public:
    using Vocabulary = std::unordered_map<int, std::string>;

    // Where the window sits in its stream and what the caller wants of it.
    struct Window {
        int contextFrameAdjustment = 0;   // frames added to the start (left context not decoded again)
        bool isLastChunk = false;         // flush at the end of audio and carry no time jump
        int globalFrameOffset = 0;        // added to every local frame recorded for a token
        std::optional<Language> language; // enables the top-K outputs and the script filter
        const Vocabulary *vocabulary = nullptr;
        const std::unordered_set<int> *punctuationTokenIds = nullptr; // none: 7883, 7956, 8020
        std::optional<int> emitTokensAfterGlobalFrame;                // earlier tokens are decoded but suppressed
        std::optional<int> initialTimeIndexOverride;                  // start here whatever the state says
    };

    TdtDecoderV3(AppLogger logger, ASRConfig config, TdtModelInference modelInference = {});

    // Decodes the window's encoder output ([1, H, T] or [1, T, H], Float32) and advances `state`.
    // Blocks; cancellation is tested before every joint step and thrown as CancellationError. Any
    // error ends the call (the state may have been advanced by then).
    TdtHypothesis decodeWithTimings(const platform::ml::MLMultiArray &encoderOutput, int encoderSequenceLength,
                                    int actualAudioFrames, const platform::ml::Model &decoderModel,
                                    const platform::ml::Model &jointModel, TdtDecoderState &state, const Window &window,
                                    const platform::CancellationToken &cancellation = {});

    // Keeps a French decode from writing a word of the English blocklist when the top-K candidates hold
    // a Latin-script alternative: the best such candidate replaces `label`, with its softmax
    // probability over the candidates as `score`.
    static void applyEnglishBlocklist(int &label, float &score, const std::vector<int> &topKIds,
                                      const std::vector<float> &topKLogits, const Vocabulary &vocabulary, int blankId);
    static const std::unordered_set<int> &englishBlocklistIds();
    static const std::unordered_set<int> &defaultPunctuationTokenIds();

    const ASRConfig &config() const noexcept { return config_; }
    TdtModelInference &modelInference() noexcept { return modelInference_; }

private:
    AppLogger logger_;
    ASRConfig config_;
    TdtModelInference modelInference_;
};

} // namespace sonvale
