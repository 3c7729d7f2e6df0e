#pragma once

#include "Sonvale/Diarizer/Core/DiarizationResult.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerModels.hpp"
#include "Sonvale/Diarizer/Offline/PreparedDiarization.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {

class AudioSampleSource;

// Batch speaker diarization of a whole recording. A run segments the recording into windows and embeds
// every window's local speakers on two threads joined by a stream of windows, then clusters the
// embeddings and rebuilds speaker turns labelled "S1", "S2", ….
//
// The manager takes no lock: loading or installing models must not overlap other calls on the same
// manager. Runs on a manager whose models are loaded may overlap; they share only read-only values.
class OfflineDiarizerManager {
public:
    // (windows done, windows expected); called from the segmentation thread.
    using ProgressCallback = std::function<void(std::int64_t done, std::int64_t expected)>;

    // Models come from the model hub.
    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);
    // Models come from `hubLoad` instead (tests).
    OfflineDiarizerManager(OfflineDiarizerConfig config, OfflineDiarizerModels::HubLoad hubLoad);

    const OfflineDiarizerConfig &config() const noexcept { return config_; }
    const std::optional<OfflineDiarizerModels> &models() const noexcept { return models_; }

    // Installs an already loaded set, without warm-up.
    void initialize(OfflineDiarizerModels models);

    // Downloads, loads, installs and warms the models. Returns at once when models are installed and no
    // fresh download is forced. A failed load other than a cancellation or one in offline mode is answered
    // by purging the repository folder and loading once more. A forced download sets the folder aside
    // until the new copy has loaded; one that cannot be moved fails with DownloadError naming it.
    void prepareModels(const std::optional<std::filesystem::path> &directory = std::nullopt,
                       const std::optional<platform::ml::MLModelConfiguration> &configuration = std::nullopt,
                       bool forceRedownload = false, const platform::CancellationToken &cancellation = {});

    // Diarizes an audio file in any readable format through a temporary sample file, which is removed
    // before returning whatever happens.
    DiarizationResult process(const std::filesystem::path &audioFile, const ProgressCallback &progressCallback = {},
                              const platform::CancellationToken &cancellation = {});
    // Diarizes mono samples already at the configured sample rate.
    DiarizationResult process(std::vector<float> audio, const ProgressCallback &progressCallback = {},
                              const platform::CancellationToken &cancellation = {});
    // Diarizes the caller's source, which must outlive the call; `audioLoadingSeconds` is only reported.
    DiarizationResult process(const AudioSampleSource &audioSource, double audioLoadingSeconds,
                              const ProgressCallback &progressCallback = {},
                              const platform::CancellationToken &cancellation = {});

    // The first half of a run: validation, models, then segmentation and embedding extraction at once.
    PreparedDiarization prepare(std::shared_ptr<const AudioSampleSource> audioSource, double audioLoadingSeconds,
                                const ProgressCallback &progressCallback = {},
                                const platform::CancellationToken &cancellation = {});
    PreparedDiarization prepare(std::vector<float> audio, const ProgressCallback &progressCallback = {},
                                const platform::CancellationToken &cancellation = {});

    // The second half: clustering, one-to-one assignment per window, reconstruction, export and timings.
    DiarizationResult cluster(const PreparedDiarization &prepared) const;

private:
    void install(OfflineDiarizerModels models);
    OfflineDiarizerModels loadModels(const std::filesystem::path &root,
                                     const std::optional<platform::ml::MLModelConfiguration> &configuration,
                                     const platform::CancellationToken &cancellation) const;
    void prewarmModelsIfNeeded(const OfflineDiarizerModels &models) const;
    void prewarmSegmentationModel(const platform::ml::Model &segmentationModel) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels &models) const;

    void exportEmbeddings(const std::vector<TimedEmbedding> &embeddings, const std::vector<int> &assignments,
                          const std::string &path) const;

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    OfflineDiarizerModels::HubLoad hubLoad_;
    std::optional<OfflineDiarizerModels> models_;
};

} // namespace sonvale
