#pragma once

#include "Sonvale/Diarizer/DiarizerTimelineConfig.hpp"
#include "Sonvale/Diarizer/Sortformer/OfflineSortformerConfig.hpp"
#include "Sonvale/Diarizer/Sortformer/OfflineSortformerModels.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace sonvale {

class AudioMelSpectrogram;
class DiarizerTimeline;

// Diarizes a whole recording in one call: log-mel frames, the offline Sortformer model over windows of
// 384 output frames that overlap, each window's speaker slots aligned to the result so far, overlapping
// frames averaged, and every frame handed to a new, finalized DiarizerTimeline.
//
// One lock guards the installed models and is held for a whole run, so runs on one diarizer happen one
// at a time; loading runs outside it and only the installation takes it.
class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration, results use thresholds of 0.5, no padding and 4 slots of 80 ms.
    explicit OfflineSortformerDiarizer(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1(),
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    ~OfflineSortformerDiarizer();
    OfflineSortformerDiarizer(const OfflineSortformerDiarizer &) = delete;
    OfflineSortformerDiarizer &operator=(const OfflineSortformerDiarizer &) = delete;

    bool isAvailable() const;
    const OfflineSortformerConfig &config() const noexcept { return config_; }
    const DiarizerTimelineConfig &timelineConfig() const noexcept { return timelineConfig_; }

    void initialize(const std::filesystem::path &modelPath,
                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
    // Fetches the model into the package's model store when missing, then installs it.
    void initializeFromHuggingFace(platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                   const DownloadProgressHandler &progressHandler = {});
    void initialize(OfflineSortformerModels models);

    // Samples at `sourceSampleRate` (none: already at 16 kHz). Throws SortformerError::notInitialized
    // without models, the converter's and the runtime's errors unchanged, and SortformerError for a model
    // output too short for its window. A failing call changes nothing.
    std::unique_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    // Reads and converts the file to 16 kHz mono first; read errors pass unchanged.
    std::unique_ptr<DiarizerTimeline> processComplete(const std::filesystem::path &audioFileURL);

private:
    std::vector<float> diarize(const OfflineSortformerModels &models, std::span<const float> samples);

    AppLogger logger_;
    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    mutable std::mutex lock_;
    std::optional<OfflineSortformerModels> models_;
};

} // namespace sonvale
