#pragma once

#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrEouProvider.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrRawTokenProvider.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrTokenTimestampProvider.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale::platform::ml {
class Model;
}

namespace sonvale {

class RnntDecoder;
class Tokenizer;

// Streaming recognition with the cache-aware end-of-utterance transducer: fixed chunks of 16 kHz audio
// (overlapping for the two short sizes) go through log-mel features, one encoder prediction that carries
// its four caches on to the next chunk, and greedy decoding that stops at the end-of-utterance token. An
// end of utterance is confirmed once the token was followed by `eouDebounceMs` of chunks without words.
//
// Public operations run one at a time (one lock). The partial and end-of-utterance callbacks are called
// after the lock was released, so a callback may call back into the engine. A chunk's results (caches,
// decoder state, tokens, counters) are kept only when the whole chunk succeeded, so a failed chunk,
// which stays buffered, can be retried as if it were new.
class StreamingEouAsrManager : public StreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Loads one compiled model; the runtime's loader unless a caller (a test) supplies another.
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &)>;
    using TextCallback = std::function<void(const std::string &text)>;

    static constexpr std::int64_t kMelBins = 128;
    static const std::vector<std::int64_t> &channelCacheShape(); // [17, 1, 70, 512]
    static const std::vector<std::int64_t> &timeCacheShape();    // [17, 1, 512, 8]

    static std::shared_ptr<StreamingEouAsrManager> create(platform::ml::MLModelConfiguration configuration = {},
                                                          StreamingChunkSize chunkSize = StreamingChunkSize::ms160,
                                                          int eouDebounceMs = 1280, bool debugFeatures = false,
                                                          ModelLoader loader = {});
    // The same, keeping the given configuration object itself.
    static std::shared_ptr<StreamingEouAsrManager>
    createSharing(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration, StreamingChunkSize chunkSize,
                  int eouDebounceMs = 1280, bool debugFeatures = false, ModelLoader loader = {});
    ~StreamingEouAsrManager() override;

    // "Parakeet EOU 120M (<durationMs>ms)".
    std::string displayName() const override;
    StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
    bool eouDetected() const;
    platform::ml::MLModelConfiguration configuration() const;
    // The configuration object the models load with.
    std::shared_ptr<const platform::ml::MLModelConfiguration> configurationObject() const;
    bool debugFeatures() const noexcept { return debugFeatures_; }
    int eouDebounceMs() const;
    void setEouDebounceMs(int milliseconds);

    // Loads from the default store, downloading what is missing.
    void loadModels() override;
    // The repository's folder below `baseDirectory` (by default <models root>/parakeet-eou-streaming,
    // so that folder name occurs twice in the path, as stored folders have it), downloaded when files
    // are missing and repaired once when loading fails.
    void loadModels(const std::optional<std::filesystem::path> &baseDirectory,
                    const std::optional<platform::ml::MLModelConfiguration> &configuration,
                    const DownloadProgressHandler &progressHandler = {},
                    const platform::CancellationToken &cancellation = {});
    // Loads the models and vocabulary of a local folder. SONVA_EOU_FUSED=1 selects the fused
    // decoder+joint model when the folder has one.
    void loadModels(const std::filesystem::path &directory);

    void appendAudio(const platform::audio::AudioPCMBuffer &buffer) override;
    // Appends `seconds` of zero samples (nothing for a negative, zero or non-finite duration). Throws
    // ASRError::processingFailed, appending nothing, above kMaxInjectedSilenceSeconds.
    void injectSilence(double seconds);
    static constexpr double kMaxInjectedSilenceSeconds = 600.0;
    // appendAudio() then processBufferedAudio(); text reaches the caller through the callbacks.
    std::string process(const platform::audio::AudioPCMBuffer &buffer);
    void processBufferedAudio() override;
    std::string finish() override;
    void reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override {
        setPartialCallback(std::move(callback));
    }
    void setPartialCallback(TextCallback callback);
    void setEouCallback(TextCallback callback);
    std::string getPartialTranscript() const override;
    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;

    // Writes {"mel_features": [...], "count": n} with every decoded chunk's mel features (kept only
    // with debugFeatures on), pretty-printed.
    void saveDebugFeatures(const std::filesystem::path &file) const;

    // The default base folder: <models root>/parakeet-eou-streaming.
    static std::filesystem::path defaultCacheDirectory();
    // The folder a chunk size's models are read from below a base folder: its repository's folder.
    static std::filesystem::path modelDirectory(const std::filesystem::path &baseDirectory, StreamingChunkSize size);

private:
    struct Caches {
        platform::ml::MLMultiArray preCache;
        platform::ml::MLMultiArray channel;
        platform::ml::MLMultiArray time;
        platform::ml::MLMultiArray channelLen;
    };
    // Callbacks due after a chunk, called once the lock is released.
    using Notifications = std::vector<std::pair<TextCallback, std::string>>;

    StreamingEouAsrManager(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration,
                           StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures, ModelLoader loader);

    void resetStates();
    void resetStreamLocked();
    // One chunk through features, encoder and decoder; commits its results only on success.
    void processChunkAndDecode(std::span<const float> chunk, Notifications &notifications);
    void runDebounce(bool chunkHadTokens, bool chunkMetEou, Notifications &notifications);
    std::string transcriptLocked() const;
    // Runs the chunk loop; returns after the last whole chunk.
    void processWholeChunks();
    static std::vector<std::int64_t> computeTokenTimestampsMs(std::int64_t baseFrame,
                                                              const std::vector<std::int64_t> &tokenFrames,
                                                              std::int64_t frameDurationMs);

    const AppLogger logger_{"StreamingEOU"};
    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    const ModelLoader loader_;
    const AudioConverter audioConverter_;

    mutable std::mutex mutex_; // guards everything below
    AudioMelSpectrogram melProcessor_;
    std::shared_ptr<const platform::ml::MLModelConfiguration> configuration_;
    int eouDebounceMs_;
    ModelPointer streamingEncoder_;
    ModelPointer decoder_;
    ModelPointer joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<Caches> caches_;

    int processedChunks_ = 0;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    TextCallback eouCallback_;
    TextCallback partialCallback_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    std::vector<float> debugFeatureBuffer_;
};

} // namespace sonvale
