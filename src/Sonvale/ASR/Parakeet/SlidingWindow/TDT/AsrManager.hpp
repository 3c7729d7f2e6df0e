#pragma once

#include "Sonvale/ASR/Parakeet/ASRConfig.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtHypothesis.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Language.hpp"
#include "Sonvale/Shared/ProgressEmitter.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

namespace sonvale::platform::audio {
class AudioPCMBuffer;
}

namespace sonvale {

class AudioConverter;
class AudioSampleSource;
struct ASRResult;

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

    // A recording longer than one model window, for the long-audio processor.
    struct LongAudioRequest {
        // Valid for the call only: an in-memory recording is the caller's own samples, not a copy.
        std::shared_ptr<const AudioSampleSource> source;
        std::int64_t totalSamples = 0;
        double overlapSeconds = 2.0;
        std::int64_t melContextSamples = 1280;
        std::int64_t noMelWarmupPrefixFrames = 0;
        std::chrono::system_clock::time_point startTime;
        // Reports a fraction to the recognizer's progress stream; does nothing once the recognizer is gone.
        std::function<void(double)> progressHandler;
        std::optional<Language> language = std::nullopt;
        // Checked before each chunk, seam repair and dual-decode step and inside every decode.
        platform::CancellationToken cancellation = {};
    };
    // Transcribes a whole long recording with the recognizer (whose lock it does not hold), building its
    // workers with makeWorkerClone().
    using LongAudioProcessor = std::function<ASRResult(AsrManager &manager, const LongAudioRequest &request)>;
    // Puts `processor` in place for every recognizer (an empty function brings the default back) and
    // returns the previous one. The default is ChunkProcessor::process.
    static LongAudioProcessor replaceLongAudioProcessor(LongAudioProcessor processor);

    // What transcribeChunk returns: the new tokens with their window-local frames and confidences, the
    // window's valid encoder frames and how many accumulated tokens the caller takes back.
    struct ChunkTranscription {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
        int droppedPreviousTokens = 0;
    };
    struct SeamReconciliation {
        int droppedPrevious = 0;
        int droppedCurrent = 0;
        bool operator==(const SeamReconciliation &) const = default;
    };
    struct SeamInputs {
        std::vector<int> previousTokens;
        std::vector<int> previousTimestamps;
        int trailingWordStart = 0;
        std::vector<int> currentTokens;
        std::vector<int> currentTimestamps;
        std::vector<std::string> currentPieces;
        std::vector<std::string> previousPieces;
        std::vector<std::string> suppressedPieces;
        std::vector<int> suppressedTimestamps;
        int jitterFrames = 5;
        int frameTolerance = 10;
    };
    struct WordAtFrame {
        std::string core;
        int frame = 0;
        bool operator==(const WordAtFrame &) const = default;
    };
    struct DuplicateRemoval {
        std::vector<int> deduped;
        int removedCount = 0;
    };

    explicit AsrManager(ASRConfig config = ASRConfig(), const std::optional<AsrModels> &models = std::nullopt);
    ~AsrManager();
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
    ProgressEmitter &progressEmitter() noexcept { return *progressEmitter_; }

    // ---- Transcription
    //
    // Every entry point takes a cancellation token: a cancelled call throws platform::CancellationError
    // (before a window's decode, within the decoder's steps, before each chunk of a long recording, each
    // seam repair and each dual-decode step) and returns no partial result.

    // 16 kHz mono samples. Above one window the progress stream gets a session, finished with 1.0 or
    // failed with the error. A long recording is read in place, not copied.
    ASRResult transcribe(const std::vector<float> &samples, TdtDecoderState &decoderState,
                         const std::optional<Language> &language = std::nullopt,
                         const platform::CancellationToken &cancellation = {});
    // Converted to 16 kHz mono unless already in that form.
    ASRResult transcribe(const platform::audio::AudioPCMBuffer &buffer, TdtDecoderState &decoderState,
                         const std::optional<Language> &language = std::nullopt,
                         const platform::CancellationToken &cancellation = {});
    // Files estimated longer than config().streamingThreshold() go through a temporary disk-backed
    // source when streaming is on; others are read into memory.
    ASRResult transcribe(const std::filesystem::path &file, TdtDecoderState &decoderState,
                         const std::optional<Language> &language = std::nullopt,
                         const platform::CancellationToken &cancellation = {});
    // Always the long-audio processor over a disk-backed source, whose temporary file is removed on every
    // path. The decoder state is neither read nor changed.
    ASRResult transcribeDiskBacked(const std::filesystem::path &file, TdtDecoderState &decoderState,
                                   const std::optional<Language> &language = std::nullopt,
                                   const platform::CancellationToken &cancellation = {});
    // At least 0.3 s; up to one window decoded in memory on the caller's state, longer audio through
    // the long-audio processor (the state untouched).
    ASRResult transcribeWithState(const std::vector<float> &samples, TdtDecoderState &decoderState,
                                  const std::optional<Language> &language = std::nullopt,
                                  const platform::CancellationToken &cancellation = {});

    // One window of a sliding-window stream after `previousTokens` (global frames `previousTimestamps`):
    // restarts the decoder before the last accumulated word and repairs the seam.
    ChunkTranscription transcribeChunk(const std::vector<float> &samples, TdtDecoderState &decoderState,
                                       const std::vector<int> &previousTokens,
                                       const std::optional<std::vector<int>> &previousTokenTimestamps,
                                       int globalFrameOffset, bool isLastChunk,
                                       const std::optional<Language> &language = std::nullopt);
    // Drops the front of `current` that repeats the end of `previous`.
    DuplicateRemoval removeDuplicateTokenSequence(const std::vector<int> &previous, const std::vector<int> &current,
                                                  int maxOverlap,
                                                  const std::optional<std::vector<int>> &previousTimestamps,
                                                  const std::optional<std::vector<int>> &currentTimestamps,
                                                  int frameTolerance, const TokenIdSet &punctuationTokens) const;

    // ---- Seam words (pieces are vocabulary texts; word starts carry U+2581 or a space)

    static bool isPunctuationPiece(std::string_view piece);
    static bool startsWordPiece(const std::vector<std::string> &pieces, std::size_t index);
    static std::size_t wordExtent(const std::vector<std::string> &pieces, std::size_t from);
    static std::string wordCore(const std::vector<std::string> &pieces);
    static std::vector<WordAtFrame> words(const std::vector<std::string> &pieces, const std::vector<int> &timestamps,
                                          std::size_t upTo);
    static std::vector<std::string> firstWordPieces(const std::vector<std::string> &pieces);
    static std::optional<std::size_t> trailingWordStartIndex(const std::vector<std::string> &pieces);
    // How many accumulated tokens to take back and how many new tokens to drop at a window seam; (0, 0)
    // for inconsistent inputs.
    static SeamReconciliation reconcileFinalWindowSeam(const SeamInputs &inputs);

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

    // One pass under `lengthPolicy`, without the recovery (the long-audio processor runs its own).
    InferenceResult runInference(const std::vector<float> &samples, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState &decoderState, const PassOptions &options,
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
    std::vector<std::string> piecesOf(const std::vector<int> &tokenIds) const;
    std::function<void(double)> progressHandler() const;
    ASRResult runLongAudio(std::shared_ptr<const AudioSampleSource> source, std::int64_t totalSamples,
                           std::chrono::system_clock::time_point startTime, const std::optional<Language> &language,
                           const platform::CancellationToken &cancellation);
    // Runs `body` with a progress session around it when `withProgress`.
    ASRResult withProgressSession(bool withProgress, const std::function<ASRResult()> &body);
    bool isAvailableLocked() const;
    const platform::ml::MLPredictionOptions &predictionOptions();
    InferenceResult runInferenceLocked(const std::vector<float> &samples, InferenceLengthPolicy lengthPolicy,
                                       TdtDecoderState &decoderState, const PassOptions &options,
                                       const platform::CancellationToken &cancellation);
    TdtHypothesis decode(const platform::ml::MLMultiArray &encoderOutput, int encoderSequenceLength, int framesToDecode,
                         TdtDecoderState &decoderState, const PassOptions &options,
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
    // Shared with the progress handlers given to the long-audio processor, which hold it weakly.
    std::shared_ptr<ProgressEmitter> progressEmitter_ = std::make_shared<ProgressEmitter>();
    std::unique_ptr<AudioConverter> audioConverter_;
    Vocabulary vocabulary_;
    TokenIdSet punctuationTokenIds_{7883, 7956, 8020};
    std::optional<platform::ml::MLPredictionOptions> predictionOptions_;
};

} // namespace sonvale
