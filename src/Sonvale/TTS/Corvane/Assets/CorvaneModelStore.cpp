/*
 * Finds or fetches the model folder of one variant and hands out its loaded models as shared
 * pointers. loadIfNeeded() comes first: it records the folder that synthesizer() later loads
 * buckets from. One mutex guards the encoder, the bucket map and the folder, and stays held
 * through downloads and loads, so a second caller waits and then finds the model ready.
 */
#include "Sonvale/TTS/Corvane/Assets/CorvaneModelStore.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/Corvane/Assets/CorvaneResourceDownloader.hpp"
#include "Sonvale/TTS/Corvane/CorvaneConstants.hpp"
#include "Sonvale/TTS/Corvane/CorvaneError.hpp"
#include "Sonvale/TTS/Shared/TtsModelFileLoader.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;

const AppLogger &corvaneModelStoreLogger() {
    static const AppLogger instance("CorvaneModelStore");
    return instance;
}

} // namespace

CorvaneModelStore::CorvaneModelStore(CorvaneVariant variant, std::optional<fs::path> directory,
                                     platform::ml::MLComputeUnits computeUnits, ModelLoader loader)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits),
      loader_(loader ? std::move(loader) : ModelLoader(TtsModelFileLoader::runtimeLoad)) {}

CorvaneModelStore::~CorvaneModelStore() = default;

CorvaneModelStore::ModelPointer CorvaneModelStore::loadModel(const fs::path &repoDir,
                                                             const std::string &fileName) const {
    return TtsModelFileLoader::load(
        loader_, repoDir, fileName, computeUnits_,
        {[](const std::string &name) { throw CorvaneError::modelFileNotFound(name); },
         [](const std::string &name, const std::string &reason) { throw CorvaneError::corruptedModel(name, reason); }});
}

void CorvaneModelStore::loadIfNeeded(const platform::CancellationToken &cancellation) {
    std::lock_guard lock(mutex_);
    if (encoderModel_)
        return;
    const fs::path repoDir = CorvaneResourceDownloader::ensureModels(variant_, directory_, {}, cancellation);
    // Set before the encoder loads: if that load throws, encoderModel_ stays empty and the next
    // call tries again, while synthesizer() can already use the folder.
    repoDirectory_ = repoDir;
    encoderModel_ = loadModel(repoDir, std::string(ModelNames::Corvane::encoderFile));
    corvaneModelStoreLogger().info("Corvane " + std::string(variant_.rawValue()) + " encoder loaded from " +
                                   repoDir.string());
}

CorvaneModelStore::ModelPointer CorvaneModelStore::encoder() const {
    std::lock_guard lock(mutex_);
    if (!encoderModel_)
        throw CorvaneError::notInitialized();
    return encoderModel_;
}

CorvaneModelStore::BucketModel CorvaneModelStore::synthesizer(int frames) {
    // The buckets ascend, so the first that fits is the smallest: 300 frames take 384, and 256
    // take 256. 0 is no bucket length and so marks that none fits, as with 2049 frames.
    int bucket = 0;
    for (const int candidate : CorvaneConstants::frameBuckets)
        if (candidate >= frames) {
            bucket = candidate;
            break;
        }
    if (bucket == 0)
        throw CorvaneError::durationOverflow(frames, CorvaneConstants::maxFrames);

    std::lock_guard lock(mutex_);
    if (const auto loaded = bucketModels_.find(bucket); loaded != bucketModels_.end())
        return {loaded->second, bucket};
    if (!repoDirectory_)
        throw CorvaneError::notInitialized();
    auto model = loadModel(*repoDirectory_, ModelNames::Corvane::synthesizerFile(bucket));
    // Reached only after a successful load, so a failed one leaves no entry and is tried again on
    // the next request.
    bucketModels_.emplace(bucket, model);
    corvaneModelStoreLogger().info("Corvane " + std::string(variant_.rawValue()) + " synthesizer bucket f" +
                                   std::to_string(bucket) + " loaded");
    return {std::move(model), bucket};
}

void CorvaneModelStore::unload() {
    std::lock_guard lock(mutex_);
    // Callers that still hold a pointer keep their model alive. Afterwards encoder() throws until
    // loadIfNeeded() succeeds again, but synthesizer() reloads a bucket by itself from the kept
    // folder.
    encoderModel_.reset();
    bucketModels_.clear();
}

} // namespace sonvale
