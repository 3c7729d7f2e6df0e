#pragma once

#include "Sonvale/Enhancement/LocalVQE/LocalVqeConfig.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

namespace platform::ml {
class Model;
}
class LocalVqeStream;

// Entry point of LocalVQE enhancement: holds one LocalVQE model, chosen by variant and block size, and
// enhances whole microphone signals against a reference signal (arrays or audio files), or hands out
// streams for live audio. Each whole-signal call runs on a stream of its own, so calls may run at once
// from several threads and share only the model.
class LocalVqeManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int hopSize = 256;
    // The model's output lags its input by one hop; streams remove it.
    static constexpr int outputDelaySamples = 256;

    // Loads the configuration's model from the model store, downloading the repository's files when
    // they are missing (the hub's own errors are rethrown unchanged).
    static std::unique_ptr<LocalVqeManager> load(const LocalVqeConfig &config,
                                                 const DownloadProgressHandler &progressHandler = {},
                                                 const platform::CancellationToken &cancellation = {});
    // Loads the configuration's compiled model from `modelDirectory`.
    static std::unique_ptr<LocalVqeManager> fromDirectory(const LocalVqeConfig &config,
                                                          const std::filesystem::path &modelDirectory);
    // Uses `model` as it is; its contract is checked when a stream is made. A null model leaves the
    // manager unavailable.
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<const platform::ml::Model> model);
    ~LocalVqeManager();

    // As many enhanced samples as `mic` holds. Lengths must agree.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               const platform::CancellationToken &cancellation = {}) const;
    // The same against a silent reference.
    std::vector<float> process(std::span<const float> mic, const platform::CancellationToken &cancellation = {}) const;
    // Audio files of any format, read as 16 kHz mono; the reference (silence when absent) is cut or
    // zero-padded to the microphone's length.
    std::vector<float> process(const std::filesystem::path &micFile,
                               const std::optional<std::filesystem::path> &referenceFile,
                               const platform::CancellationToken &cancellation = {}) const;

    // A new stream on the loaded model, with the configuration's block size.
    std::unique_ptr<LocalVqeStream> makeStream() const;

    const LocalVqeConfig &config() const noexcept { return config_; }
    bool isAvailable() const noexcept { return model_ != nullptr; }

private:
    LocalVqeConfig config_;
    AppLogger logger_{"LocalVqeManager"};
    std::shared_ptr<const platform::ml::Model> model_;
};

} // namespace sonvale
