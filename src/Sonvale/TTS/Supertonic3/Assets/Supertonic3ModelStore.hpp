#pragma once

#include "Sonvale/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "platform/core/CancellationToken.hpp"

#include <cstdint>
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

// The loaded Supertonic-3 models and configuration: the text encoder, duration predictor and vocoder,
// and the vector estimator of the chosen variant (one model of any latent length, or one per latent
// bucket of 128, 256 and 512 frames, each loaded the first time a latent needs it). Operations run one
// at a time.
//
// Compute units: the shared models and the base estimator take the store's choice; a dynamic quantized
// estimator runs on CPU and GPU and the bucket models on CPU and Neural Engine, both CPU only when the
// store is CPU only.
class Supertonic3ModelStore {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    // Opens a compiled model folder with a configuration; the runtime's loader unless a test gives one.
    using ModelLoader =
        std::function<ModelPointer(const std::filesystem::path &folder, const platform::ml::MLModelConfiguration &)>;

    struct Estimator {
        ModelPointer model;
        std::int64_t paddedLength = 0; // the latent length the model must be fed
    };

    // Nothing is loaded yet. Without a directory the models live in the synthesis cache's "Models".
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                          Supertonic3VectorEstimator vectorEstimator, ModelLoader loader = {});
    ~Supertonic3ModelStore();
    Supertonic3ModelStore(const Supertonic3ModelStore &) = delete;
    Supertonic3ModelStore &operator=(const Supertonic3ModelStore &) = delete;

    // Ensures the files, reads "tts.json" (one that cannot be read or decoded only warns and keeps the
    // configuration) and loads the models, unless every one of them is loaded already. A load that fails
    // part-way keeps none of them, so the next call starts over.
    void loadIfNeeded(const platform::CancellationToken &cancellation = {});
    bool isLoaded() const;

    // The loaded model, or Supertonic3Error::notInitialized.
    ModelPointer textEncoder() const;
    ModelPointer durationPredictor() const;
    ModelPointer vocoder() const;

    // The estimator for a latent of `latentLength` frames: the dynamic model with that length, or the
    // model of the smallest bucket that holds it (loaded on first demand) with the bucket's length. Past
    // 512 frames with buckets: Supertonic3Error::inferenceFailed of stage "vector_estimator".
    Estimator vectorEstimator(std::int64_t latentLength);

    // The engine folder once a load has found it, or Supertonic3Error::notInitialized.
    std::filesystem::path repoDir() const;
    std::filesystem::path unicodeIndexerURL() const;
    Supertonic3Config config() const;

    // Drops every model; the engine folder and configuration stay.
    void unload();

private:
    bool loadedLocked() const;
    ModelPointer loadModel(const std::filesystem::path &folder, const std::string &fileName,
                           platform::ml::MLComputeUnits units) const;
    ModelPointer loadedModel(const ModelPointer &model) const;
    void readConfig(const std::filesystem::path &folder);
    platform::ml::MLComputeUnits estimatorUnits(platform::ml::MLComputeUnits accelerated) const;

    const std::optional<std::filesystem::path> directory_;
    const platform::ml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator option_;
    const ModelLoader loader_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    ModelPointer textEncoder_;
    ModelPointer durationPredictor_;
    ModelPointer vocoder_;
    ModelPointer vectorEstimator_;
    std::map<int, ModelPointer> bucketModels_;
    Supertonic3Config config_;
};

} // namespace sonvale
