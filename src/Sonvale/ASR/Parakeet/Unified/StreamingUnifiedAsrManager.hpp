#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Sonvale/ASR/Parakeet/WordTiming.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/UnifiedEncoderPrecision.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sonvale {

class CtcModels;
class UnifiedMelExtractor;
class UnifiedRnntDecoder;

// Streaming recognition with the unified Parakeet 0.6B transducer: each window holds left context, one
// new chunk and look-ahead, and only the chunk's frames are decoded, with the prediction network's state
// carried over the whole stream. Samples no later window needs are trimmed.
//
// With a custom vocabulary the text recognized from then on waits in segments of about 15 seconds of
// audio, which are rescored against their audio once complete (and at `finish`, whatever is left);
// text from before the vocabulary was configured is settled and never rescored.
//
// Public operations run one at a time (one lock); the partial callback is called after the lock was
// released, so it may call back into the engine.
class StreamingUnifiedAsrManager : public StreamingAsrManager {
public:
    using ModelPointer = UnifiedModels::ModelPointer;
    using ModelLoader = UnifiedModels::ModelLoader;
    // Rescores a segment's text against its audio (timings relative to the audio's first sample); none
    // when there is nothing to change. Must not throw.
    using SegmentRescorer = std::function<std::optional<std::string>(
        const std::string &text, const std::vector<TokenTiming> &timings, const std::vector<float> &audio)>;

    static constexpr double vocabSegmentSeconds = 15.0;
    static constexpr double vocabPreRollSeconds = 1.0;

    // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed. A configuration
    // whose windows could never advance is refused with ASRError::processingFailed.
    static std::shared_ptr<StreamingUnifiedAsrManager>
    create(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
           UnifiedEncoderPrecision encoderPrecision, ModelLoader loader = {});
    // The same, keeping the given configuration object itself (none: the default above).
    static std::shared_ptr<StreamingUnifiedAsrManager>
    createSharing(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                  UnifiedEncoderPrecision encoderPrecision, ModelLoader loader = {});
    ~StreamingUnifiedAsrManager() override;

    // "Parakeet Unified 0.6B (<latency>ms)".
    std::string displayName() const override;
    const UnifiedConfig &config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;
    // The configuration object the models load with.
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfigurationObject() const;

    void loadModels() override;
    // Downloads the unified repository into `modelsRoot` (by default the model store) when files are
    // missing, then loads it; a given configuration replaces the encoder's.
    void loadModels(const std::optional<std::filesystem::path> &modelsRoot,
                    const std::optional<platform::ml::MLModelConfiguration> &configuration,
                    const DownloadProgressHandler &progressHandler = {},
                    const platform::CancellationToken &cancellation = {});
    void loadModels(const std::filesystem::path &folder);

    // Builds a boosting session for the vocabulary (its error is thrown and nothing changes) and boosts
    // everything recognized from the next sample on.
    void configureVocabularyBoosting(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                                     const std::optional<VocabularyRescorer::Config> &config = std::nullopt);
    // The same with a ready rescorer, for a vocabulary of `termCount` terms.
    void configureVocabularyRescoring(SegmentRescorer rescorer, std::size_t termCount);

    void appendAudio(const platform::audio::AudioPCMBuffer &buffer) override;
    // Appends samples that are already 16 kHz mono.
    void appendSamples(std::span<const float> samples);
    void processBufferedAudio() override;
    // Decodes everything still held back, rescores what waits and returns the transcript; the stream
    // plans no further window until reset().
    std::string finish() override;
    void reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;
    // The timings recognized since the last consume, handed over once.
    std::vector<TokenTiming> consumeTokenTimings();
    std::vector<WordTiming> consumeWordTimings();

    // How many leading timings form a segment: with `force` all, else those before the last word start
    // (index at least 1); none when there is no such cut.
    static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming> &timings, bool force);
    // The timings that start at or after the segment start, moved to start from it.
    static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming> &timings,
                                                        double segmentStartSeconds);

private:
    using Notifications = std::vector<std::pair<PartialTranscriptCallback, std::string>>;

    StreamingUnifiedAsrManager(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration,
                               UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision, ModelLoader loader);

    void requireModels() const;
    // Plans and processes windows while they are due; the lock is taken per window.
    void processDueWindows(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::WindowPlan &plan, Notifications &notifications);
    std::string currentTranscript() const;
    void maybeRescoreSegment(bool force, Notifications &notifications);
    void dropVocabAudio(std::int64_t count);
    void trimSamples();
    void resetLocked();
    static void notify(const Notifications &notifications);

    const AppLogger logger_{"UnifiedStreaming"};
    const ModelLoader loader_;
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;

    mutable std::mutex mutex_; // guards everything below
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfiguration_;
    UnifiedModels models_;
    std::unique_ptr<UnifiedMelExtractor> melExtractor_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    SegmentRescorer rescorer_;
    std::string rescoredTranscript_;
    std::vector<TokenTiming> vocabTimings_;
    std::vector<float> vocabAudio_;
    std::int64_t vocabAudioGlobalStart_ = 0;
};

} // namespace sonvale
