#pragma once

#include "Sonvale/TTS/Corvane/CorvaneVariant.hpp"
#include "platform/core/CancellationToken.hpp"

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

// The Corvane models of one variant: the encoder, loaded with the files, and the eight frame-bucket
// synthesizers, each loaded on the first request that needs it and kept until unload(). Operations run
// one at a time.
class CorvaneModelStore {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Opens a compiled model folder with a configuration; the runtime's loader unless a test gives one.
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    struct BucketModel {
        ModelPointer model;
        int bucket = 0;
    };

    // Nothing is loaded yet. Without a directory the models live in the synthesis cache's "Models".
    CorvaneModelStore(CorvaneVariant variant, std::optional<std::filesystem::path> directory,
                      platform::ml::MLComputeUnits computeUnits, ModelLoader loader = {});
    ~CorvaneModelStore();
    CorvaneModelStore(const CorvaneModelStore &) = delete;
    CorvaneModelStore &operator=(const CorvaneModelStore &) = delete;

    CorvaneVariant variant() const noexcept { return variant_; }

    // Ensures the files (downloading them when one is missing) and loads the encoder; returns at once when
    // it is loaded. The repository folder is remembered even when the encoder then fails to load.
    void loadIfNeeded(const platform::CancellationToken &cancellation = {});

    // The loaded encoder, or CorvaneError::notInitialized.
    ModelPointer encoder() const;

    // The synthesizer of the smallest bucket holding `frames`, with that bucket, loaded on first use.
    // Throws CorvaneError::durationOverflow past the largest bucket, notInitialized before any load, and
    // the load's errors (nothing is kept then).
    BucketModel synthesizer(int frames);

    // Drops the encoder and every bucket model; the repository folder stays known.
    void unload();

private:
    const CorvaneVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    ModelPointer encoderModel_;
    std::map<int, ModelPointer> bucketModels_;
    std::optional<std::filesystem::path> repoDirectory_;

    ModelPointer loadModel(const std::filesystem::path &repoDir, const std::string &fileName) const;
};

} // namespace sonvale
