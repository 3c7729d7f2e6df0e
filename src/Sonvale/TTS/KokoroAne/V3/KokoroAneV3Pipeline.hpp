#pragma once

#include "Sonvale/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

namespace platform::ml {
class MLFeatureProvider;
class MLMultiArray;
class Model;
} // namespace platform::ml

// The bucketed v3 back-end of the Kokoro engine: fixed-shape text encoders per token-count bucket and
// decoders per frame-count bucket, a source generator fed by the harmonic source computed on the
// processor, and the seven base models of the checkpoint for inputs longer than the largest bucket.
// Every request takes the smallest bucket that fits and pads to it. One synthesis runs at a time; further
// callers wait for the lock.
class KokoroAneV3Pipeline {
public:
    struct Result {
        std::vector<float> samples; // 24 kHz mono, 600 per acoustic frame, all finite
        std::int64_t acousticFrames = 0;
        std::vector<std::int32_t> predictedDurations; // frames per input id, each at least 1
        // Milliseconds per model run under its key ("PostAlbert", "Albert_64", "Decoder_120", …) and
        // "NativeSource" for the harmonic source.
        std::map<std::string, double> timings;
        bool usedFastVocoder = false; // false: the base noise, vocoder and tail made the audio
    };

    using Models = std::map<std::string, std::shared_ptr<const platform::ml::Model>>;

    // How bundles become models: the runtime's compiler and loader unless a caller (a test) counts or
    // replaces them.
    struct ModelAccess {
        std::function<std::filesystem::path(const std::filesystem::path &package)> compile;
        std::function<std::shared_ptr<const platform::ml::Model>(
            const std::filesystem::path &bundle, const platform::ml::MLModelConfiguration &configuration)>
            load;
    };

    static constexpr std::int32_t maxInputId = 177;
    static constexpr std::size_t minInputIds = 2;
    static constexpr std::size_t maxInputIds = 512;
    static constexpr std::size_t styleValues = 256;
    static constexpr std::int64_t maxAcousticFrames = 2000;
    static constexpr std::int64_t samplesPerFrame = 600;
    static constexpr std::int64_t bertWidth = 768;

    // Loads "native-source.json" of the fast folder, finds the buckets and opens every model, compiling
    // packages that have no compiled bundle beside them yet. Fails with missingModel("Static buckets")
    // when either folder holds no bucket model, missingModel(stem) for an absent base model, the file
    // system's or runtime's error otherwise.
    KokoroAneV3Pipeline(const std::filesystem::path &baseDirectory, const std::filesystem::path &fastDirectory,
                        const std::filesystem::path &decoderDirectory, const ModelAccess &access = {});
    // A set already loaded: keys as in the model table ("Albert", "Albert_64", "Decoder_120",
    // "SourceGenerator", …).
    KokoroAneV3Pipeline(Models models, std::vector<int> albertBuckets, std::vector<int> decoderBuckets,
                        KokoroAneV3NativeSource source);
    ~KokoroAneV3Pipeline();
    KokoroAneV3Pipeline(const KokoroAneV3Pipeline &) = delete;
    KokoroAneV3Pipeline &operator=(const KokoroAneV3Pipeline &) = delete;

    // Ids with the boundary 0 at both ends, the voice's 256 style values (128 timbre, then 128 prosody)
    // and the speed. Throws invalidInput("Expected 2...512 valid tokens, finite 256-value style and
    // positive speed") for broken inputs, the run's errors (invalidInput, missingOutput, missingModel),
    // the runtime's prediction errors and the cancellation error, checked before each prediction.
    Result synthesize(const std::vector<std::int32_t> &inputIds, const std::vector<float> &style, float speed,
                      const platform::CancellationToken &cancellation = {});

    const std::vector<int> &albertBuckets() const noexcept { return albertBuckets_; }
    const std::vector<int> &decoderBuckets() const noexcept { return decoderBuckets_; }
    const Models &models() const noexcept { return models_; }

    // The bucket sizes of the bundles in `folder` named `prefix` + a decimal number, ".mlpackage" or
    // ".mlmodelc", ascending and each once. A folder that cannot be listed fails with the file system's
    // error.
    static std::vector<int> discoverBuckets(const std::filesystem::path &folder, std::string_view prefix);

    // A new half-precision array like `array` whose last dimension has `length` positions: cut, or padded
    // with zeros at the end. Throws invalidInput("Invalid resize shape") unless `array` is half precision
    // of rank 2 or 3 with a first dimension of 1 and `length` is at least 1.
    static platform::ml::MLMultiArray resizeTime(const platform::ml::MLMultiArray &array, std::int64_t length);

private:
    class Run;

    Models models_;
    std::vector<int> albertBuckets_;
    std::vector<int> decoderBuckets_;
    KokoroAneV3NativeSource source_;
    std::mutex lock_;
};

} // namespace sonvale
