#pragma once

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/VAD/VadConfig.hpp"
#include "Sonvale/VAD/VadResult.hpp"
#include "Sonvale/VAD/VadSegment.hpp"
#include "Sonvale/VAD/VadSegmentationConfig.hpp"
#include "Sonvale/VAD/VadStreamResult.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

class ANEMemoryOptimizer;
class AudioConverter;
class Repo;

namespace platform::audio {
class AudioPCMBuffer;
}
namespace platform::ml {
class Model;
}

// The Silero-style voice activity detector: one recurrent model run over 16 kHz mono audio in blocks of
// 4,096 samples, giving each block a speech probability and the state for the next block. Whole
// signals, single streamed blocks with an explicit state, speech segmentation and streaming start/end
// events all go through the same block step. Public operations run one at a time (one lock); the
// model's three input arrays are pooled and reused by every block.
class VadManager {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    using LoadedModels = std::map<std::string, ModelPointer>;
    // Brings the named models of a repository into <models folder>/<its folder> and loads them: the
    // model hub's loader with its single repair, or a stand-in in tests.
    using HubLoad = std::function<LoadedModels(
        const Repo &repo, const std::vector<std::string> &modelNames, const std::filesystem::path &modelsFolder,
        platform::ml::MLComputeUnits computeUnits, const DownloadProgressHandler &progressHandler)>;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t chunkSize = 4096;

    // A manager over an already loaded model, used unchanged.
    VadManager(VadConfig config, ModelPointer vadModel);
    // Loads the model from the default model store, downloading it when needed.
    explicit VadManager(VadConfig config, const DownloadProgressHandler &progressHandler = {});
    // The same below `modelDirectory` (its "Models" folder) instead of the default base folder.
    VadManager(VadConfig config, const std::filesystem::path &modelDirectory,
               const DownloadProgressHandler &progressHandler = {});
    // Loading through `hubLoad`; no directory means the default base folder.
    VadManager(VadConfig config, const std::optional<std::filesystem::path> &modelDirectory,
               const DownloadProgressHandler &progressHandler, const HubLoad &hubLoad);
    ~VadManager();
    VadManager(const VadManager &) = delete;
    VadManager &operator=(const VadManager &) = delete;

    // The model hub's loader.
    static HubLoad hubLoad();

    bool isAvailable() const;
    const VadConfig &config() const noexcept { return config_; }
    const VadConfig &currentConfig() const noexcept { return config_; }

    // One result per 4,096-sample block of the whole signal, from the zero state.
    std::vector<VadResult> process(std::span<const float> samples);
    std::vector<VadResult> process(const std::vector<float> &samples) {
        return process(std::span<const float>(samples));
    }
    std::vector<VadResult> process(const std::filesystem::path &audioFile);
    std::vector<VadResult> process(const platform::audio::AudioPCMBuffer &buffer);

    // One block (cut or extended to 4,096 samples) from `inputState`, or from the zero state.
    VadResult processChunk(std::span<const float> block, const std::optional<VadState> &inputState = std::nullopt);

    // ---- Speech segmentation
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig &config = VadSegmentationConfig::defaultConfig());
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult> &results, std::int64_t totalSamples,
                                          const VadSegmentationConfig &config = VadSegmentationConfig::defaultConfig());
    std::vector<std::vector<float>>
    segmentSpeechAudio(std::span<const float> samples,
                       const VadSegmentationConfig &config = VadSegmentationConfig::defaultConfig());

    // ---- Streaming events
    VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    VadStreamResult processStreamingChunk(std::span<const float> block, const VadStreamState &state,
                                          const VadSegmentationConfig &config = VadSegmentationConfig::defaultConfig(),
                                          bool returnSeconds = false, int timeResolution = 1);

    // The models root the VAD model is read below: `baseDirectory`'s "Models" folder, else the model store.
    static std::filesystem::path modelsFolder(const std::optional<std::filesystem::path> &baseDirectory = std::nullopt);

private:
    struct BlockOutput;

    void loadUnifiedModel(const std::optional<std::filesystem::path> &baseDirectory,
                          const DownloadProgressHandler &progressHandler, const HubLoad &hubLoad);
    static std::filesystem::path defaultBaseDirectory();

    // Unlocked forms, for operations that already hold the lock.
    VadResult processChunkLocked(std::span<const float> block, const std::optional<VadState> &inputState);
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    std::vector<VadSegment> segmentResults(const std::vector<VadResult> &results, std::int64_t totalSamples,
                                           const VadSegmentationConfig &config) const;
    BlockOutput processUnifiedModel(std::span<const float> block, const VadState &state);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    std::unique_ptr<AudioConverter> audioConverter_;
    std::unique_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    ModelPointer vadModel_;
    mutable std::mutex mutex_;
};

} // namespace sonvale
