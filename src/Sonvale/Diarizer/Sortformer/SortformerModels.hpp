#pragma once

#include "Sonvale/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

class ANEMemoryOptimizer;

namespace platform::ml {
class Model;
}

// The loaded streaming Sortformer model with its six input arrays, allocated once, aligned, and
// refilled for every chunk. Copies share the model and the arrays, so a model set serves one run at a
// time; the streaming diarizer's lock keeps its runs apart.
class SortformerModels {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    // The chunk and memory sizes a model was exported with, in output frames.
    struct EmbeddedConfig {
        int chunkLen = 0;
        int chunkLeftContext = 0;
        int chunkRightContext = 0;
        int fifoLen = 0;
        int spkcacheLen = 0;
        bool operator==(const EmbeddedConfig &) const = default;
    };

    struct MainModelOutput {
        // Frame-major probabilities of the cache frames, the FIFO frames and the chunk's frames.
        std::vector<float> predictions;
        // Frame-major pre-encoder embeddings of the chunk; the first chunkLength frames are valid.
        std::vector<float> chunkEmbeddings;
        int chunkLength = 0;
    };

    // Throws the allocator's DiarizerError when the input arrays cannot be made.
    SortformerModels(const SortformerConfig &config, ModelPointer main, double compilationDuration);

    // Loads a compiled model folder, or compiles a model package first. Without compute units the
    // configuration's recommendation applies.
    static SortformerModels load(const SortformerConfig &config, const std::filesystem::path &mainModelPath,
                                 std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
    // Fetches the configuration's bundle from the Sortformer repository into `cacheDirectory` (default:
    // the package's model store) when missing, and loads it, repairing the folder once.
    static SortformerModels loadFromHuggingFace(const SortformerConfig &config,
                                                const std::optional<std::filesystem::path> &cacheDirectory = {},
                                                std::optional<platform::ml::MLComputeUnits> computeUnits = {},
                                                const DownloadProgressHandler &progressHandler = {});

    // All compute units, except for the fp16 high-context builds on a host with less than 8 GiB of
    // memory (the host's own when none is given), which run on the CPU only.
    static platform::ml::MLComputeUnits
    recommendedComputeUnits(const SortformerConfig &config,
                            std::optional<std::uint64_t> physicalMemoryBytes = std::nullopt);
    // For callers that load the model themselves: CPU and Neural Engine on CI, all units otherwise.
    static platform::ml::MLModelConfiguration defaultConfiguration();

    const ModelPointer &mainModel() const noexcept { return mainModel_; }
    double compilationDuration() const noexcept { return compilationDuration_; }

    // The sizes in the model's metadata; none when any of the five is missing or not a decimal integer.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One chunk with the two memories. Inputs longer than their arrays are cut, shorter ones padded
    // with zeros. Throws SortformerError::inferenceFailed for a missing output; the runtime's errors
    // pass unchanged.
    MainModelOutput runMainModel(std::span<const float> chunk, int chunkLength, std::span<const float> spkcache,
                                 int spkcacheLength, std::span<const float> fifo, int fifoLength) const;

private:
    ModelPointer mainModel_;
    double compilationDuration_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    platform::ml::MLMultiArray chunkArray_;
    platform::ml::MLMultiArray fifoArray_;
    platform::ml::MLMultiArray spkcacheArray_;
    platform::ml::MLMultiArray chunkLengthArray_;
    platform::ml::MLMultiArray fifoLengthArray_;
    platform::ml::MLMultiArray spkcacheLengthArray_;
};

} // namespace sonvale
