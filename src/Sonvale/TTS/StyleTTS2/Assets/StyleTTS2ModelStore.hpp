#pragma once

#include "platform/core/CancellationToken.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sonvale {

namespace platform::ml {
class Model;
struct MLModelConfiguration;
enum class MLComputeUnits : int;
} // namespace platform::ml

// The loaded StyleTTS2 stages: the eight default ones, loaded together with a compute-unit choice per stage,
// and the BERT and diffusion-sampler stages of the longer token buckets, each fetched and loaded on first
// demand. Operations run one at a time.
class StyleTTS2ModelStore {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Opens a compiled model folder with a configuration; the runtime's loader unless a test gives one.
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    // Nothing is loaded yet. Without a directory the models live in the synthesis cache's "Models".
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                        ModelLoader loader = {});
    ~StyleTTS2ModelStore();
    StyleTTS2ModelStore(const StyleTTS2ModelStore &) = delete;
    StyleTTS2ModelStore &operator=(const StyleTTS2ModelStore &) = delete;

    // Ensures the files and loads the eight default stages, unless all of them are loaded already. A load
    // that fails part-way keeps none of them, so the next call starts over.
    void loadIfNeeded(const platform::CancellationToken &cancellation = {});

    // The loaded stage, or StyleTTS2Error::notInitialized.
    ModelPointer textEncoder() const;
    ModelPointer bert() const;
    ModelPointer refEncoder() const;
    ModelPointer fusedDiffusionSampler() const;
    ModelPointer durationPredictor() const;
    ModelPointer fusedF0nHarSource() const;
    ModelPointer decoderPre() const;
    ModelPointer decoderUpsample() const;

    // The stage for a sequence of `tokenCount` ids: the default one up to 57 ids, else the one of the
    // smallest bucket that holds them, fetched and loaded the first time it is needed.
    ModelPointer bertModel(int tokenCount, const platform::CancellationToken &cancellation = {});
    ModelPointer samplerModel(int tokenCount, const platform::CancellationToken &cancellation = {});

    // The smallest of 64, 128 and 256 that is at least `tokenCount`, or StyleTTS2Error::noBucketAvailable.
    static int resolveBucket(int tokenCount);

    // The engine folder once a load has found it, or StyleTTS2Error::notInitialized.
    std::filesystem::path repoDir() const;

    // Drops every model; the engine folder stays known.
    void unload();

private:
    enum Stage {
        textEncoderStage,
        bertStage,
        refEncoderStage,
        samplerStage,
        durationStage,
        f0nStage,
        decoderPreStage,
        decoderUpsampleStage,
        stageCount
    };
    using BucketMap = std::map<int, ModelPointer>;

    ModelPointer loaded(Stage stage) const;
    ModelPointer bucketModel(int tokenCount, Stage stage, BucketMap &bucket,
                             const platform::CancellationToken &cancellation);
    ModelPointer loadModel(const std::filesystem::path &folder, const std::string &fileName,
                           platform::ml::MLComputeUnits units) const;
    platform::ml::MLComputeUnits unitsFor(platform::ml::MLComputeUnits preferred) const;

    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::array<ModelPointer, stageCount> stages_;
    BucketMap bucketBertModels_;
    BucketMap bucketSamplerModels_;
};

} // namespace sonvale
