#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkToken.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/UnifiedEncoderPrecision.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonvale {

class CtcModels;
class Tokenizer;
class UnifiedMelExtractor;
class UnifiedRnntDecoder;

// Offline recognition with the unified Parakeet 0.6B transducer: a recording is cut into 15-second
// windows overlapping by 2 seconds, each decoded from a fresh decoder state, and their tokens are merged
// at the seams. Optionally the text is rescored against a custom vocabulary. Behind the streaming
// interface the appended audio is only buffered and `finish` transcribes all of it at once.
//
// Public operations run one at a time (one lock); the callback is called after the lock was released.
class UnifiedAsrManager : public StreamingAsrManager {
public:
    using ModelPointer = UnifiedModels::ModelPointer;
    using ModelLoader = UnifiedModels::ModelLoader;
    // Rescores a recording's text against its audio; none when there is nothing to change. Must not throw.
    using TextRescorer = std::function<std::optional<std::string>(
        const std::string &text, const std::vector<TokenTiming> &timings, const std::vector<float> &audio)>;

    struct TranscriptionWithTimings {
        std::string text;
        std::vector<TokenTiming> tokenTimings;
    };

    // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed. A configuration
    // that cannot cut a recording into windows is refused with ASRError::processingFailed.
    static std::shared_ptr<UnifiedAsrManager> create(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                     UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                                                     ModelLoader loader = {});
    // The same, keeping the given configuration object itself (none: the default above).
    static std::shared_ptr<UnifiedAsrManager>
    createSharing(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                  UnifiedEncoderPrecision encoderPrecision, ModelLoader loader = {});
    ~UnifiedAsrManager() override;

    std::string displayName() const override { return "Parakeet Unified 0.6B (offline 15s batch)"; }
    const UnifiedConfig &config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
    const UnifiedBatchLayout &layout() const noexcept { return layout_; }
    platform::ml::MLModelConfiguration mlConfiguration() const;
    // The configuration object the models load with.
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfigurationObject() const;

    void loadModels() override;
    void loadModels(const std::optional<std::filesystem::path> &modelsRoot,
                    const std::optional<platform::ml::MLModelConfiguration> &configuration,
                    const DownloadProgressHandler &progressHandler = {},
                    const platform::CancellationToken &cancellation = {});
    void loadModels(const std::filesystem::path &folder);

    void configureVocabularyBoosting(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                                     const std::optional<VocabularyRescorer::Config> &config = std::nullopt);
    void configureVocabularyRescoring(TextRescorer rescorer, std::size_t termCount);

    // 16 kHz mono samples to text.
    std::string transcribe(std::span<const float> samples);
    std::string transcribe(const platform::audio::AudioPCMBuffer &buffer);
    // The text (rescored when a vocabulary is configured) with the recognized timings, the last of which
    // ends no later than the recording.
    TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);

    void appendAudio(const platform::audio::AudioPCMBuffer &buffer) override;
    void appendSamples(std::span<const float> samples);
    // Does nothing: the buffered audio is transcribed by finish().
    void processBufferedAudio() override {}
    // Transcribes and empties the buffer; a failure keeps it for the next finish().
    std::string finish() override;
    void reset() override;
    void cleanup() override;
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

    // Merged tokens to timings: one frame each from its frame, cut back where the next token starts, the
    // last one ending no later than `clipDuration` (nor before its start). Tokens without a piece are
    // skipped.
    static std::vector<TokenTiming> tokenTimings(const std::vector<ChunkToken> &merged, double secondsPerFrame,
                                                 const std::unordered_map<std::int64_t, std::string> &vocabulary,
                                                 std::optional<double> clipDuration);

private:
    UnifiedAsrManager(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                      UnifiedEncoderPrecision encoderPrecision, ModelLoader loader);

    std::vector<ChunkToken> decodedTokens(std::span<const float> samples, const Tokenizer &tokenizer);
    std::vector<ChunkToken> transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                             std::int64_t chunkEnd);
    std::vector<TokenTiming> timingsOf(const std::vector<ChunkToken> &merged, std::size_t sampleCount,
                                       const Tokenizer &tokenizer) const;
    std::string transcribeLocked(std::span<const float> samples);
    void resetLocked();

    const AppLogger logger_{"UnifiedOffline"};
    const ModelLoader loader_;
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;
    const UnifiedBatchLayout layout_;

    mutable std::mutex mutex_; // guards everything below
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfiguration_;
    UnifiedModels models_;
    std::unique_ptr<UnifiedMelExtractor> melExtractor_;
    std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    PartialTranscriptCallback partialCallback_;
    TextRescorer rescorer_;
};

} // namespace sonvale
