#pragma once

#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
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
#include <utility>
#include <vector>

namespace sonvale::platform::ml {
class Model;
}

namespace sonvale {

class NemotronMelExtractor;
class Tokenizer;

// English cache-aware streaming recognition with the Nemotron 0.6B transducer in fixed, non-overlapping
// chunks. Context between chunks is carried by the mel cache (the previous chunk's last mel frames), the
// encoder's three caches, the prediction network's states and the last token. A chunk's effects are
// committed only when the whole chunk succeeded, so a failed chunk, which stays buffered, can be
// retried as if it were new.
//
// Public operations run one at a time (one lock); the partial callback is called after the lock was
// released, so it may call back into the engine.
class StreamingNemotronAsrManager : public StreamingAsrManager {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &)>;

    static constexpr int kMaxSymbolsPerFrame = 10;
    static constexpr double kFrameSeconds = 0.08;
    static constexpr const char *kZeroOutputMessage =
        "Nemotron int8 encoder returned all-zero output on a load-time probe — the ANE program did not "
        "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start "
        "failure in issue #739; re-download or update the encoder model.";

    // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed. Without a chunk
    // size the 2240 ms repository is used.
    static std::shared_ptr<StreamingNemotronAsrManager>
    create(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
           std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt, ModelLoader loader = {});
    // The same, keeping the given configuration object itself (none: the default above).
    static std::shared_ptr<StreamingNemotronAsrManager>
    createSharing(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration,
                  std::optional<NemotronChunkSize> requestedChunkSize, ModelLoader loader = {});
    ~StreamingNemotronAsrManager() override;

    // "Nemotron 0.6B (<chunkMs>ms)" of the current configuration.
    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    platform::ml::MLModelConfiguration mlConfiguration() const;
    // The configuration object the models load with.
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfigurationObject() const;

    void loadModels() override;
    void loadModels(const std::optional<std::filesystem::path> &modelsRoot,
                    const std::optional<platform::ml::MLModelConfiguration> &configuration,
                    const DownloadProgressHandler &progressHandler = {},
                    const platform::CancellationToken &cancellation = {});
    // Loads one model folder; an encoder that answers a probe with zeros only fails the load with
    // ASRError::encoderInstantiationFailed.
    void loadModels(const std::filesystem::path &folder);

    void appendAudio(const platform::audio::AudioPCMBuffer &buffer) override;
    std::string process(const platform::audio::AudioPCMBuffer &buffer);
    void processBufferedAudio() override;
    // Runs every whole chunk, then the rest padded with zeros to one chunk; returns the transcript and
    // hands the stream's token timings over to finishWithTokenTimings().
    std::string finish() override;
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    // Never throws: when fresh model state cannot be made, the state is dropped and chunks fail with
    // ASRError::notInitialized until a reset or load succeeds.
    void reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override {
        setPartialCallback(std::move(callback));
    }
    void setPartialCallback(PartialTranscriptCallback callback);
    std::string getPartialTranscript() const override;
    std::vector<TokenTiming> getTokenTimings() const;

private:
    // What carries from chunk to chunk.
    struct StreamState {
        platform::ml::MLMultiArray cacheChannel;
        platform::ml::MLMultiArray cacheTime;
        platform::ml::MLMultiArray cacheLen;
        std::optional<platform::ml::MLMultiArray> melCache;
        platform::ml::MLMultiArray hState;
        platform::ml::MLMultiArray cState;
        std::int32_t lastToken;
    };
    struct StepOutput {
        std::int64_t token;
        platform::ml::MLMultiArray h;
        platform::ml::MLMultiArray c;
    };
    using Notifications = std::vector<std::pair<PartialTranscriptCallback, std::string>>;

    StreamingNemotronAsrManager(std::shared_ptr<const platform::ml::MLModelConfiguration> configuration,
                                std::optional<NemotronChunkSize> requestedChunkSize, ModelLoader loader);

    void resetStates();
    void resetLocked();
    bool encoderProducesNonZeroOutput() const;
    void requireModels() const;
    void processWholeChunks();
    void processChunk(std::span<const float> chunk, Notifications &notifications);
    StepOutput decodeStep(const StreamState &state, const platform::ml::MLMultiArray &frame) const;
    std::string transcriptLocked() const;

    const AppLogger logger_{"NemotronStreaming"};
    const ModelLoader loader_;
    const AudioConverter audioConverter_;
    const std::optional<NemotronChunkSize> requestedChunkSize_;

    mutable std::mutex mutex_; // guards everything below
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfiguration_;
    NemotronStreamingConfig config_;
    std::unique_ptr<NemotronMelExtractor> melExtractor_;
    ModelPointer encoder_;
    ModelPointer decoder_;
    ModelPointer joint_;
    ModelPointer decoderJoint_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::optional<StreamState> state_;

    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    PartialTranscriptCallback partialCallback_;
    int processedChunks_ = 0;
};

} // namespace sonvale
