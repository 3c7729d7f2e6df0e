/*
 * Holds the Core ML models of the Supertonic-3 speech engine, with one mutex guarding all state
 * that can change, and hands the models out as shared pointers. loadIfNeeded has to succeed first:
 * it gets the engine folder from the downloader, reads the settings there and opens the models.
 * Bucketed estimators are left out of that step; vectorEstimator opens each one when a latent
 * length first calls for it. unload drops only the store's own references, so a model that a
 * caller still holds stays alive until that caller lets go.
 */
#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Shared/TtsModelFileLoader.hpp"
#include "Sonvale/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <chrono>
#include <cstdint>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Supertonic3;
using platform::ml::MLComputeUnits;

// A handful of settings: a few hundred bytes.
constexpr std::uintmax_t kMaxConfigBytes = 1u << 20;

const AppLogger &supertonic3ModelStoreLogger() {
    static const AppLogger instance("Supertonic3ModelStore");
    return instance;
}

// Without a quantization the base estimator's file is chosen and `bucket` is ignored; with one,
// the name is built from the quantization and the bucket, if there is one.
std::string estimatorFile(const Supertonic3VectorEstimator &option, std::optional<int> bucket) {
    const auto quantization = option.quantization();
    if (!quantization)
        return Names::vectorEstimatorFile();
    return Names::vectorEstimatorFile(rawValue(*quantization), bucket);
}

} // namespace

// An empty loader is replaced here, so loadModel can use loader_ without a check. config_ starts
// from the defaults, which gives config() an answer before the first load.
Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator, ModelLoader loader)
    : directory_(std::move(directory)), computeUnits_(computeUnits), option_(vectorEstimator),
      loader_(loader ? std::move(loader) : ModelLoader(TtsModelFileLoader::runtimeLoad)),
      config_(Supertonic3Config::defaults()) {}

Supertonic3ModelStore::~Supertonic3ModelStore() = default;

MLComputeUnits Supertonic3ModelStore::estimatorUnits(MLComputeUnits accelerated) const {
    // Apart from cpuOnly, the store's choice is overridden: a store set to cpuAndNeuralEngine
    // still gets cpuAndGPU when that is what `accelerated` asks for.
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : accelerated;
}

Supertonic3ModelStore::ModelPointer
Supertonic3ModelStore::loadModel(const fs::path &folder, const std::string &fileName, MLComputeUnits units) const {
    // The two callbacks turn a missing file and an unusable model into this engine's own error
    // types, so callers need not know the shared loader's.
    auto model =
        TtsModelFileLoader::load(loader_, folder, fileName, units,
                                 {[](const std::string &name) { throw Supertonic3Error::modelFileNotFound(name); },
                                  [](const std::string &name, const std::string &reason) {
                                      throw Supertonic3Error::corruptedModel(name, reason);
                                  }});
    supertonic3ModelStoreLogger().info("Loaded " + fileName);
    return model;
}

void Supertonic3ModelStore::readConfig(const fs::path &folder) {
    const fs::path file = folder / std::string(Names::configFile);
    std::error_code error;
    // With the error_code overload a failed lookup counts as an absent file instead of throwing,
    // and config_ stays as it was.
    if (!fs::exists(file, error))
        return;
    try {
        // config_ is assigned only once reading and decoding have both succeeded, so a bad file
        // cannot leave it half changed. After an earlier load it keeps that load's values.
        config_ = Supertonic3Config::decode(::platform::readWholeFile(file, kMaxConfigBytes));
    } catch (const std::exception &failure) {
        supertonic3ModelStoreLogger().warning("Failed to decode tts.json (" + std::string(failure.what()) +
                                              "); using compile-time defaults");
    }
}

// Call with mutex_ held; it takes no lock because std::mutex must not be locked twice by one
// thread. For the bucketed kind a missing estimator still counts as loaded, since those models
// come later.
bool Supertonic3ModelStore::loadedLocked() const {
    const bool shared = textEncoder_ && durationPredictor_ && vocoder_;
    return shared && (option_.kind() == Supertonic3VectorEstimator::Kind::aneBucketed || vectorEstimator_);
}

bool Supertonic3ModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return loadedLocked();
}

void Supertonic3ModelStore::loadIfNeeded(const platform::CancellationToken &cancellation) {
    // Held through the download and the loading, so a second caller waits here and then finds the
    // models loaded. Getters wait just as long.
    std::lock_guard lock(mutex_);
    if (loadedLocked())
        return;
    const fs::path folder =
        Supertonic3ResourceDownloader::ensureModels(directory_, option_.downloadVariant(), {}, cancellation);
    // Set before the models are opened and not reset when opening fails, so a folder alone does
    // not prove that the store is loaded. vectorEstimator therefore checks loadedLocked() as well.
    repoDirectory_ = folder;
    readConfig(folder);
    supertonic3ModelStoreLogger().info("Loading Supertonic-3 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    try {
        textEncoder_ = loadModel(folder, std::string(Names::textEncoderFile), computeUnits_);
        durationPredictor_ = loadModel(folder, std::string(Names::durationPredictorFile), computeUnits_);
        vocoder_ = loadModel(folder, std::string(Names::vocoderFile), computeUnits_);
        // The aneBucketed kind takes neither branch and leaves vectorEstimator_ null.
        if (option_.kind() == Supertonic3VectorEstimator::Kind::dynamic)
            vectorEstimator_ =
                loadModel(folder, estimatorFile(option_, std::nullopt), estimatorUnits(MLComputeUnits::cpuAndGPU));
        else if (option_.kind() == Supertonic3VectorEstimator::Kind::fp16Dynamic)
            vectorEstimator_ = loadModel(folder, estimatorFile(option_, std::nullopt), computeUnits_);
    } catch (...) {
        // If the vocoder failed and the earlier models stayed, textEncoder() would hand out a
        // model from a store that reports itself as not loaded.
        textEncoder_ = durationPredictor_ = vocoder_ = vectorEstimator_ = nullptr;
        bucketModels_.clear();
        throw;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    supertonic3ModelStoreLogger().info("Supertonic-3 models loaded in " + platform::formatFixed(seconds, 2) + "s");
}

// `model` refers to a member and is read only under the lock. Taking it by value would copy the
// pointer before locking and race with a load or unload.
Supertonic3ModelStore::ModelPointer Supertonic3ModelStore::loadedModel(const ModelPointer &model) const {
    std::lock_guard lock(mutex_);
    if (!model)
        throw Supertonic3Error::notInitialized();
    return model;
}

Supertonic3ModelStore::ModelPointer Supertonic3ModelStore::textEncoder() const {
    return loadedModel(textEncoder_);
}
Supertonic3ModelStore::ModelPointer Supertonic3ModelStore::durationPredictor() const {
    return loadedModel(durationPredictor_);
}
Supertonic3ModelStore::ModelPointer Supertonic3ModelStore::vocoder() const {
    return loadedModel(vocoder_);
}

Supertonic3ModelStore::Estimator Supertonic3ModelStore::vectorEstimator(std::int64_t latentLength) {
    std::lock_guard lock(mutex_);
    if (option_.kind() != Supertonic3VectorEstimator::Kind::aneBucketed) {
        if (!vectorEstimator_)
            throw Supertonic3Error::notInitialized();
        return {vectorEstimator_, latentLength};
    }
    std::optional<int> bucket;
    // The first fit is the smallest one because the buckets are tried in ascending order: with
    // 128, 256 and 512, a length of 128 takes 128, 129 takes 256, and 513 finds none.
    for (const int candidate : Names::aneBuckets)
        if (candidate >= latentLength) {
            bucket = candidate;
            break;
        }
    if (!bucket)
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                    std::to_string(Names::aneBuckets.back()) + "; use a dynamic VectorEstimator");
    // A hit needs no loaded check, because unload and a failed load both empty this map.
    if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end())
        return {found->second, *bucket};
    // An unloaded store loads no bucket either.
    if (!repoDirectory_ || !loadedLocked())
        throw Supertonic3Error::notInitialized();
    auto model =
        loadModel(*repoDirectory_, estimatorFile(option_, bucket), estimatorUnits(MLComputeUnits::cpuAndNeuralEngine));
    // Stored only after loadModel has returned, so a failed load leaves no entry behind and the
    // next request for this bucket tries again.
    bucketModels_.emplace(*bucket, model);
    return {model, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_)
        throw Supertonic3Error::notInitialized();
    return *repoDirectory_;
}

// Takes no lock of its own, as repoDir() already locks and returns a copy. Whether the file exists
// is not checked.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    return repoDir() / std::string(Names::unicodeIndexerFile);
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoder_ = durationPredictor_ = vocoder_ = vectorEstimator_ = nullptr;
    bucketModels_.clear();
}

} // namespace sonvale
