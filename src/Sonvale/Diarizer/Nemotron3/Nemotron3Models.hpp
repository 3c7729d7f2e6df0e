#pragma once

#include "Sonvale/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvale {

class ANEMemoryOptimizer;
struct Nemotron3StreamingState;

namespace platform::ml {
class Model;
class MLFeatureProvider;
} // namespace platform::ml

// One compiled Nemotron 3 bundle with its side files, run on one chunk at a time. The monolithic graph
// embeds the chunk itself; for the split graph the chunk's projection into embeddings runs here, and the
// model receives the cache, FIFO and chunk embeddings packed into one sequence. Inputs and output
// backings are allocated once and reused, so a model set serves one run at a time.
class Nemotron3Models {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;

    static constexpr int projectionRows = 1024;
    static constexpr float paddingBias = -30000.0f;

    struct Output {
        // Frame-major probabilities per encoder frame: cache frames, FIFO frames, then the chunk's frames.
        std::vector<float> predictions;
        // The same at 10 ms, upsampleFactor rows per encoder frame.
        std::vector<float> highResPredictions;
        // Frame-major embeddings of the chunk's chunkEncFrames frames.
        std::vector<float> chunkEmbeddings;
        // Valid encoder frames of the chunk.
        int chunkLength = 0;
        double inputPrepSeconds = 0.0;
        double predictSeconds = 0.0;
        double readbackSeconds = 0.0;
    };

    // Makes the inputs, the output backings (typed as the model declares its outputs, Float16 when it
    // declares none) and the prediction options. A split configuration needs the projection
    // (projectionRows × preEncoderDims values). Throws the allocator's DiarizerError, or
    // Nemotron3Error::modelLoadFailed for side data of the wrong size.
    Nemotron3Models(const Nemotron3Config &config, ModelPointer model, std::vector<float> silenceEmbedding,
                    std::optional<std::vector<float>> preEncodeProjection, double compilationDuration);
    ~Nemotron3Models();
    Nemotron3Models(Nemotron3Models &&) noexcept;
    Nemotron3Models &operator=(Nemotron3Models &&) noexcept;

    // The bundle directory/modelFileName (or its uncompiled .mlpackage, compiled on the spot) with the
    // side files from `directory`.
    static Nemotron3Models load(const Nemotron3Config &config, const std::filesystem::path &directory,
                                platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly);
    static Nemotron3Models load(const Nemotron3Config &config, const std::filesystem::path &modelURL,
                                const std::filesystem::path &assetsDirectory,
                                platform::ml::MLComputeUnits computeUnits);
    // The configuration's bundle from the model store below `cacheDirectory` (the package's models folder
    // when none is given): a folder from another weights release is replaced (kept in offline mode, and
    // kept aside until the current release is in, so a failed download puts it back), the bundle's
    // folder is downloaded when its "coremldata.bin" is missing, and only the missing side files are
    // fetched. A folder without a weights marker (placed by hand) is replaced too, but while the hub
    // cannot be reached the bundle and side files it holds load as they are. The progress handler
    // receives the bundle download's progress.
    static Nemotron3Models
    loadFromHuggingFace(const Nemotron3Config &config,
                        const std::optional<std::filesystem::path> &cacheDirectory = std::nullopt,
                        platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
                        const DownloadProgressHandler &progressHandler = {});
    // Whether a model-store folder's weights marker does not name the current release, so that the folder
    // is to be replaced (logged); in offline mode it is kept, with a warning.
    static bool replacesStaleCache(const std::filesystem::path &folder);
    // The release tag in a model-store folder's weights marker, blanks trimmed; none without a marker.
    static std::optional<std::string> cachedRelease(const std::filesystem::path &folder);

    const ModelPointer &model() const noexcept { return model_; }
    const Nemotron3Config &config() const noexcept { return config_; }
    const std::vector<float> &silenceEmbedding() const noexcept { return silenceEmbedding_; }
    const std::optional<std::vector<float>> &preEncodeProjection() const noexcept { return preEncodeProjection_; }
    double compilationDuration() const noexcept { return compilationDuration_; }
    // Whether predictions still hand the runtime preallocated output arrays.
    bool usesOutputBackings() const noexcept { return !options_.outputBackings.empty(); }

    // One chunk of the monolithic graph: `chunk` holds chunkMelFrames × melFeatures values (cut or
    // zero-padded to that), `chunkLength` its valid mel frames. Throws Nemotron3Error::inferenceFailed for
    // a missing output or one of another size than the configuration implies; the runtime's errors pass
    // unchanged.
    Output run(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState &state);
    // The same for the split graph; Nemotron3Error::invalidState on a monolithic model set.
    Output runSplit(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState &state);

    // Dense row-major floats of an output array, whatever its strides and element type.
    static std::vector<float> floats(const platform::ml::MLMultiArray &array);

private:
    std::unique_ptr<platform::ml::MLFeatureProvider> predict(const platform::ml::MLFeatureProvider &input);
    platform::ml::MLMultiArray outputOrBacking(const platform::ml::MLFeatureProvider &output, const char *name,
                                               std::size_t expectedCount) const;
    void checkState(const Nemotron3StreamingState &state) const;

    Nemotron3Config config_;
    ModelPointer model_;
    std::vector<float> silenceEmbedding_;
    std::optional<std::vector<float>> preEncodeProjection_;
    double compilationDuration_;
    std::unique_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    platform::ml::MLMultiArray chunkArray_;
    platform::ml::MLMultiArray chunkLengthArray_;
    platform::ml::MLMultiArray spkcacheArray_;
    platform::ml::MLMultiArray spkcacheLengthArray_;
    platform::ml::MLMultiArray fifoArray_;
    platform::ml::MLMultiArray fifoLengthArray_;
    std::optional<platform::ml::MLMultiArray> packedArray_;
    std::optional<platform::ml::MLMultiArray> attnBiasArray_;
    std::optional<platform::ml::MLMultiArray> outputMaskArray_;
    std::map<std::string, platform::ml::MLMultiArray> backings_;
    platform::ml::MLPredictionOptions options_;
    std::vector<float> embeddingScratch_;
};

} // namespace sonvale
