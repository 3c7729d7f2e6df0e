/*
 * Resolves the repository folder, opens the text encoder, decoder and token table as one group,
 * and opens a vocoder when its bucket is first asked for. One mutex guards the mutable state and
 * stays held through downloading and model loading, so a second caller waits and then finds the
 * result already stored. loadIfNeeded has to run first: the getters need the objects it loads,
 * while vocoder needs only the folder it records. Callers receive shared pointers, so a model
 * handed out earlier outlives unload.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsModelStore.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsResourceDownloader.hpp"
#include "Sonvale/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "Sonvale/TTS/Shared/TtsModelFileLoader.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <chrono>
#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::LuxTts;
using platform::ml::MLComputeUnits;

const AppLogger &luxTtsModelStoreLogger() {
    static const AppLogger instance("LuxTtsModelStore");
    return instance;
}

} // namespace

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride, ModelLoader loader)
    : directory_(std::move(directory)), variant_(std::move(variant)), computeUnitsOverride_(computeUnitsOverride),
      loader_(loader ? std::move(loader) : ModelLoader(TtsModelFileLoader::runtimeLoad)) {}

LuxTtsModelStore::~LuxTtsModelStore() = default;

// Takes no lock itself: both callers already hold mutex_, which cannot be locked twice by one
// thread. The two callbacks turn the file loader's failures into LuxTtsError, so callers see one
// error type for a missing and for a damaged model.
LuxTtsModelStore::ModelPointer LuxTtsModelStore::loadModel(const fs::path &repoDir, const std::string &fileName,
                                                           MLComputeUnits units) const {
    auto model = TtsModelFileLoader::load(
        loader_, repoDir, fileName, units,
        {[](const std::string &name) { throw LuxTtsError::modelFileNotFound(name); },
         [](const std::string &name, const std::string &reason) { throw LuxTtsError::corruptedModel(name, reason); }});
    luxTtsModelStoreLogger().info("Loaded " + fileName);
    return model;
}

void LuxTtsModelStore::loadIfNeeded(const DownloadProgressHandler &progressHandler,
                                    const platform::CancellationToken &cancellation) {
    std::lock_guard lock(mutex_);
    if (textEncoder_)
        return;
    const fs::path repoDir =
        LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler, cancellation);
    // Recorded before any model is opened, so vocoder() has its folder even when a later step of
    // this load throws.
    repoDirectory_ = repoDir;
    luxTtsModelStoreLogger().info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repoDir.string() + "\u2026");
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = computeUnitsOverride_.value_or(
        variant_ == Names::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU);
    // Kept only once all three are in: a failed token table must not leave a store that reports itself
    // loaded (the text encoder marks it so) while it has no tokenizer.
    auto textEncoder = loadModel(repoDir, Names::textEncoderFile(variant_), units);
    auto fmDecoder = loadModel(repoDir, Names::fmDecoderFile(variant_), units);
    // If this constructor throws, the two local pointers release their models and textEncoder_
    // stays null, so the next call starts again from ensureModels. The pointer moves after it
    // cannot throw.
    tokenizer_ = std::make_shared<const LuxTtsTokenizer>(repoDir / Names::tokensFile);
    fmDecoder_ = std::move(fmDecoder);
    textEncoder_ = std::move(textEncoder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    luxTtsModelStoreLogger().info("LuxTTS models loaded in " + platform::formatFixed(seconds, 2) + "s");
}

LuxTtsModelStore::ModelPointer LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoder_)
        throw LuxTtsError::notInitialized();
    return textEncoder_;
}

LuxTtsModelStore::ModelPointer LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoder_)
        throw LuxTtsError::notInitialized();
    return fmDecoder_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!tokenizer_)
        throw LuxTtsError::notInitialized();
    return tokenizer_;
}

LuxTtsModelStore::ModelPointer LuxTtsModelStore::vocoder(int bucket) {
    std::lock_guard lock(mutex_);
    if (const auto loaded = vocoders_.find(bucket); loaded != vocoders_.end())
        return loaded->second;
    if (!repoDirectory_)
        throw LuxTtsError::notInitialized();
    const std::string file =
        std::string(bucket == LuxTtsConstants::vocoderBuckets[0] ? Names::vocoder282File : Names::vocoder555File);
    auto model = loadModel(*repoDirectory_, file, computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU));
    // Reached only after a successful load, so a failure leaves no entry and the next request for
    // the bucket tries again.
    vocoders_.emplace(bucket, model);
    return model;
}

// Drops only the store's own references; a synthesis that still holds a pointer keeps its model
// alive until it lets go. Clearing textEncoder_ is also what makes the next loadIfNeeded do its
// work again.
void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoder_.reset();
    fmDecoder_.reset();
    tokenizer_.reset();
    vocoders_.clear();
}

// Returns a copy made under the lock, since loadIfNeeded may be assigning the path on another
// thread.
std::optional<fs::path> LuxTtsModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

} // namespace sonvale
