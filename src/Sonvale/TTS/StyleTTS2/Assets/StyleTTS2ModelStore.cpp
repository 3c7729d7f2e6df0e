/*
 * Keeps the loaded stages of the engine behind one mutex. loadIfNeeded() finds the folder and
 * fills the eight default slots, and the accessors then hand out shared pointers to them. Longer
 * sequences go through bucketModel(), which rounds the token count up to a bucket and loads that
 * stage on first demand into a map of its own. A load must have found the folder before any bucket
 * can be fetched.
 */
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Shared/TtsModelFileLoader.hpp"
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <chrono>
#include <string_view>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::StyleTTS2;
using platform::ml::MLComputeUnits;

const AppLogger &styleTTS2ModelStoreLogger() {
    static const AppLogger instance("StyleTTS2ModelStore");
    return instance;
}

struct DefaultStage {
    std::string_view file;
    MLComputeUnits units;
};

// The default stages in loading order (the order of the store's stage slots). The stages that run on
// sequences of the true length stay on the CPU.
constexpr std::array<DefaultStage, 8> defaultStages{{
    {Names::textEncoderFile, MLComputeUnits::cpuOnly},
    {Names::bertFile, MLComputeUnits::all},
    {Names::refEncoderFile, MLComputeUnits::cpuAndGPU},
    {Names::fusedDiffusionSamplerFile, MLComputeUnits::all},
    {Names::durationPredictorFile, MLComputeUnits::cpuOnly},
    {Names::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
    {Names::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
    {Names::decoderUpsampleFile, MLComputeUnits::cpuOnly},
}};

} // namespace

// An empty loader is replaced here, so loader_ can be called without a test.
StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                         ModelLoader loader)
    : directory_(std::move(directory)), computeUnits_(computeUnits),
      loader_(loader ? std::move(loader) : ModelLoader(TtsModelFileLoader::runtimeLoad)) {}

StyleTTS2ModelStore::~StyleTTS2ModelStore() = default;

// Only a store made with cpuOnly overrides the stages; any other value leaves each stage its own
// preference.
MLComputeUnits StyleTTS2ModelStore::unitsFor(MLComputeUnits preferred) const {
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : preferred;
}

// Takes no lock itself: both callers already hold mutex_, which is not recursive. The callbacks
// throw, so a returned model is never null.
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::loadModel(const fs::path &folder, const std::string &fileName,
                                                                 MLComputeUnits units) const {
    auto model =
        TtsModelFileLoader::load(loader_, folder, fileName, units,
                                 {[](const std::string &name) { throw StyleTTS2Error::modelFileNotFound(name); },
                                  [](const std::string &name, const std::string &reason) {
                                      throw StyleTTS2Error::corruptedModel(name, reason);
                                  }});
    styleTTS2ModelStoreLogger().info("Loaded " + fileName);
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded(const platform::CancellationToken &cancellation) {
    // Held through the download and the whole load, so a second caller waits and then finds the
    // set complete, and accessors never see a partial one.
    std::lock_guard lock(mutex_);
    // Only a complete set counts as loaded; the last stage goes in last.
    if (stages_[decoderUpsampleStage])
        return;
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, cancellation);
    // Recorded before any stage loads, so repoDir() works even when a stage then fails.
    repoDirectory_ = folder;
    styleTTS2ModelStoreLogger().info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    try {
        // The index serves both the table and the slots, so the table's order must match the Stage
        // enumeration.
        for (std::size_t stage = 0; stage < defaultStages.size(); ++stage)
            stages_[stage] =
                loadModel(folder, std::string(defaultStages[stage].file), unitsFor(defaultStages[stage].units));
    } catch (...) {
        // Without this, the stages loaded before the failure would stay in memory and be handed
        // out by their accessors.
        stages_ = {};
        throw;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    styleTTS2ModelStoreLogger().info("StyleTTS2 default models loaded in " + platform::formatFixed(seconds, 2) + "s");
}

// The caller gets its own shared pointer, so a model in use outlives unload().
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::loaded(Stage stage) const {
    std::lock_guard lock(mutex_);
    if (!stages_[stage])
        throw StyleTTS2Error::notInitialized();
    return stages_[stage];
}

StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::textEncoder() const {
    return loaded(textEncoderStage);
}
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::bert() const {
    return loaded(bertStage);
}
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::refEncoder() const {
    return loaded(refEncoderStage);
}
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return loaded(samplerStage);
}
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::durationPredictor() const {
    return loaded(durationStage);
}
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::fusedF0nHarSource() const {
    return loaded(f0nStage);
}
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::decoderPre() const {
    return loaded(decoderPreStage);
}
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::decoderUpsample() const {
    return loaded(decoderUpsampleStage);
}

// The first fit is the smallest only because the sizes ascend: 100 tokens skip 64 and take 128,
// while 300 fit none and throw.
int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    for (const int bucket : StyleTTS2Constants::bucketTokenSizes)
        if (bucket >= tokenCount)
            return bucket;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

// Serves both bucketed stages. `stage` picks the default slot and the file name, and `buckets`
// must be the map belonging to that same stage, since its keys are bucket sizes alone.
StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::bucketModel(int tokenCount, Stage stage, BucketMap &buckets,
                                                                   const platform::CancellationToken &cancellation) {
    // Must come before the lock below, because loaded() locks the same mutex. 57 tokens stop here;
    // 58 go on to bucket 64.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens)
        return loaded(stage);
    const int bucket = resolveBucket(tokenCount);
    std::lock_guard lock(mutex_);
    if (const auto found = buckets.find(bucket); found != buckets.end())
        return found->second;
    // unload() keeps the folder, so after it buckets can be loaded again without a new
    // loadIfNeeded().
    if (!repoDirectory_)
        throw StyleTTS2Error::notInitialized();
    StyleTTS2ResourceDownloader::ensureBucket(bucket, *repoDirectory_, cancellation);
    // Bucket 128 of the BERT stage is the base name followed by "_t128.mlmodelc". Any stage other
    // than bertStage takes the sampler's name.
    const std::string base(stage == bertStage ? Names::bert : Names::fusedDiffusionSampler);
    auto model =
        loadModel(*repoDirectory_, base + "_t" + std::to_string(bucket) + ".mlmodelc", unitsFor(MLComputeUnits::all));
    // Stored only after a successful load, so a failed or cancelled fetch is tried again on the
    // next call.
    buckets.emplace(bucket, model);
    return model;
}

StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::bertModel(int tokenCount,
                                                                 const platform::CancellationToken &cancellation) {
    return bucketModel(tokenCount, bertStage, bucketBertModels_, cancellation);
}

StyleTTS2ModelStore::ModelPointer StyleTTS2ModelStore::samplerModel(int tokenCount,
                                                                    const platform::CancellationToken &cancellation) {
    return bucketModel(tokenCount, samplerStage, bucketSamplerModels_, cancellation);
}

// Returns a copy made under the lock, so a later load cannot change the path in the caller's
// hands.
fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_)
        throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    // Emptying the last slot is also what makes the next loadIfNeeded() load again.
    stages_ = {};
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

} // namespace sonvale
