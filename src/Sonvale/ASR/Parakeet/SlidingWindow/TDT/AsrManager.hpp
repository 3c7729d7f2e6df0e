#pragma once

#include "Sonvale/ASR/Parakeet/ASRConfig.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Language.hpp"
#include "Sonvale/Shared/ProgressEmitter.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonvale::platform::ml {
class MLFeatureProvider;
class Model;
} // namespace sonvale::platform::ml

namespace sonvale {

// The batch recognizer of the Parakeet token-and-duration transducer models: it adopts a loaded model
// set and runs windows of 16 kHz mono audio (at most 240,000 samples, padded by the caller) through the
// preprocessor, the encoder (absent for the fused set) and the greedy decoder, retrying a window that
// decodes to nothing although it is audibly speech.
//
// Operations run one at a time (one mutex). Worker clones share this recognizer's models.
class AsrManager {
public:
    using Vocabulary = std::unordered_map<int, std::string>;
    using TokenIdSet = std::unordered_set<int>;

    // Which lengths one model pass tells the preprocessor and the encoder; the empty set is the
    // ordinary pass.
    struct InferenceLengthPolicy {
        int rawValue = 0;

        static constexpr int encoderFull = 1;      // every mel frame the preprocessor made is valid
        static constexpr int preprocessorFull = 2; // the whole sample array is valid
        static constexpr int trimmedTail = 4;      // the end of the audio is silenced and not counted

        bool contains(int member) const noexcept { return (rawValue & member) != 0; }
        // The members' names in declaration order joined with "+", or "actual" for the empty set.
        std::string description() const;
        bool operator==(const InferenceLengthPolicy &) const = default;
    };

    // Where a window sits in its stream and what its decode should do; handed to the decoder as is,
    // except the two lengths.
    struct PassOptions {
        std::optional<std::int64_t> originalLength = std::nullopt; // real samples before padding; none: all
        std::optional<int> actualAudioFrames = std::nullopt;       // frames to decode; none: from the length
        int contextFrameAdjustment = 0;
        bool isLastChunk = false;
        int globalFrameOffset = 0;
        std::optional<Language> language = std::nullopt;
        std::optional<int> emitTokensAfterGlobalFrame = std::nullopt;
        std::optional<int> initialTimeIndexOverride = std::nullopt;
    };

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };

    struct FrameAlignedAudio {
        std::vector<float> samples;
        std::int64_t frameAlignedLength = 0;
    };

    static constexpr std::int64_t samplesPerEncoderFrame = 1280;
    static constexpr std::int64_t maxModelSamples = 240000;

    explicit AsrManager(ASRConfig config = ASRConfig(), const std::optional<AsrModels> &models = std::nullopt);
    AsrManager(const AsrManager &) = delete;
    AsrManager &operator=(const AsrManager &) = delete;

    // ---- Models

    // Adopts the set (replacing any earlier one) with its vocabulary and punctuation ids.
    void loadModels(const AsrModels &models);
    // Empties the shared array cache; the recognizer itself is unchanged.
    void reset();
    // Forgets the model set; the vocabulary stays, so token ids still convert to text.
    void cleanup();
    // A recognizer with this one's configuration sharing its model set; none without a model set.
    std::unique_ptr<AsrManager> makeWorkerClone() const;

    bool isAvailable() const;
    // 1 for the fused set, 2 otherwise (also without a model set).
    int decoderLayerCount() const;
    // The configuration's override, else false for the v3 family and true otherwise.
    bool melChunkContext() const;
    std::optional<AsrModelVersion> modelVersion() const;
    bool seamGapRepair() const { return config_.seamGapRepair(); }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds(); }
    const ASRConfig &config() const noexcept { return config_; }
    Vocabulary vocabulary() const;
    TokenIdSet punctuationTokenIds() const;

    // The progress stream of the current session, starting one when none is active.
    ProgressEmitter::Stream transcriptionProgressStream();
    ProgressEmitter &progressEmitter() noexcept { return progressEmitter_; }

    // ---- Tokens

    // The pieces of the known ids joined, word marks turned into spaces, spaces and tabs trimmed.
    std::string convertTokensToText(const std::vector<int> &tokenIds) const;

    // Per-token times from parallel decoder lists, sorted by frame; empty when the lists disagree.
    // TDT_EMISSION_DELAY_FRAMES (frames subtracted from every token, default 1) is read on every call.
    std::vector<TokenTiming> createTokenTimings(const std::vector<int> &tokenIds, const std::vector<int> &timestamps,
                                                const std::vector<float> &confidences,
                                                const std::vector<int> &tokenDurations) const;
    // The mean token confidence within [0.1, 1]; 0.1 for an empty result, 0.5 (with a warning) when the
    // confidences do not match the tokens.
    float calculateConfidence(int tokenCount, bool isEmpty, const std::vector<float> &tokenConfidences) const;

    // ---- Model passes

    // One ordinary pass over the window; when it decodes nothing from at least two seconds of audible
    // audio with a v3-family model, the window is run again from the decoder state it began with under
    // each recovery policy until one gives a credible result. Advances `decoderState`.
    InferenceResult executeMLInferenceWithTimings(const std::vector<float> &samples, TdtDecoderState &decoderState,
                                                  const PassOptions &options,
                                                  const platform::CancellationToken &cancellation = {});

    static const std::array<InferenceLengthPolicy, 5> &emptyDecodeRecoveryPolicies();
    // At least 32,000 actual samples whose RMS reaches 0.003.
    static bool shouldRecoverEmptyDecode(const std::vector<float> &samples, std::int64_t actualLength);
    // Two tokens or more whose mean confidence reaches 0.7.
    static bool recoveryIsCredible(const TdtHypothesis &hypothesis);

    // "audio_signal" [1, N] Float32 drawn from the shared array cache and "audio_length" [1] Int32
    // (the given length, else N). The caller hands "audio_signal" back to the cache.
    std::unique_ptr<platform::ml::MLFeatureProvider> preparePreprocessorInput(const std::vector<float> &samples,
                                                                              std::optional<std::int64_t> actualLength);
    // A copy of the provider whose "mel_length" counts every mel frame; the provider itself when it has
    // no three-dimensional "mel" and "mel_length".
    static std::shared_ptr<const platform::ml::MLFeatureProvider>
    declaringFullMelLength(std::shared_ptr<const platform::ml::MLFeatureProvider> provider);
    // Zeros appended up to whole encoder frames when allowed and the result stays within the window.
    static FrameAlignedAudio frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    // An array of that shape and type with every element set to `value`.
    static platform::ml::MLMultiArray createScalarArray(std::int64_t value, const std::vector<std::int64_t> &shape,
                                                        platform::ml::MLMultiArrayDataType dataType);

private:
    // The text with every word-start mark (U+2581) turned into a space.
    static std::string spacingWordMarks(std::string_view text);
    void adopt(const AsrModels &models);
    bool isAvailableLocked() const;
    const platform::ml::MLPredictionOptions &predictionOptions();
    InferenceResult runInference(const std::vector<float> &samples, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState &decoderState, const PassOptions &options,
                                 const platform::CancellationToken &cancellation);
    TdtHypothesis decode(const platform::ml::MLMultiArray &encoderOutput, int encoderSequenceLength,
                         int framesToDecode, TdtDecoderState &decoderState, const PassOptions &options,
                         const platform::CancellationToken &cancellation);
    static std::shared_ptr<const platform::ml::MLFeatureProvider>
    prepareEncoderInput(const platform::ml::Model &encoder,
                        std::shared_ptr<const platform::ml::MLFeatureProvider> preprocessorOutput,
                        const platform::ml::MLFeatureProvider &originalInput);

    mutable std::mutex mutex_;
    AppLogger logger_;
    ASRConfig config_;
    AsrModels::ModelPointer preprocessorModel_;
    AsrModels::ModelPointer encoderModel_;
    AsrModels::ModelPointer decoderModel_;
    AsrModels::ModelPointer jointModel_;
    std::optional<AsrModels> asrModels_;
    ProgressEmitter progressEmitter_;
    Vocabulary vocabulary_;
    TokenIdSet punctuationTokenIds_{7883, 7956, 8020};
    std::optional<platform::ml::MLPredictionOptions> predictionOptions_;
};

} // namespace sonvale
