/*
 * Brings one variant's two models and vocabulary from disk or the hub into memory and hands them
 * out as shared pointers. Loading checks the compute units, makes sure the files are in place,
 * then opens the text model, the acoustic model and the vocabulary in that order. One mutex guards
 * the three pointers and is held for the whole load.
 */
#include "Sonvale/TTS/Varnel/Assets/VarnelModelStore.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonvale/TTS/Shared/TtsDownloadGuard.hpp"
#include "Sonvale/TTS/Shared/TtsModelFileLoader.hpp"
#include "Sonvale/TTS/Varnel/VarnelError.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <system_error>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Varnel;
using platform::ml::MLComputeUnits;

const AppLogger &varnelModelStoreLogger() {
    static const AppLogger instance("VarnelModelStore");
    return instance;
}

// The LSTMs of the models abort on the GPU: only the CPU and the Neural Engine may run them.
void requireSupportedUnits(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndNeuralEngine:
        return;
    case MLComputeUnits::cpuAndGPU:
        throw VarnelError::unsupportedComputeUnits("cpuAndGPU");
    case MLComputeUnits::all:
        throw VarnelError::unsupportedComputeUnits("all");
    }
    // Reached only by a value outside the four enumerators, such as an integer cast to the type.
    throw VarnelError::unsupportedComputeUnits("unknown");
}

// With the error_code overload a path that cannot be examined counts as missing, which leads to a
// download instead of an exception. Only existence is checked, not content.
bool allFilesPresent(const fs::path &repoDir) {
    std::error_code error;
    for (const auto &name : Names::requiredModels())
        if (!fs::exists(repoDir / name, error))
            return false;
    return true;
}

} // namespace

// An empty loader is replaced here, so loadModel can pass loader_ on without testing it.
VarnelModelStore::VarnelModelStore(VarnelVariant variant, std::optional<fs::path> directory,
                                   MLComputeUnits computeUnits, ModelLoader loader)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits),
      loader_(loader ? std::move(loader) : ModelLoader(TtsModelFileLoader::runtimeLoad)) {}

VarnelModelStore::~VarnelModelStore() = default;

fs::path VarnelModelStore::ensureModels(const platform::CancellationToken &cancellation) const {
    const fs::path base = directory_ ? *directory_ : TtsCacheDirectory::ensureModels();
    const fs::path repoDir = ModelHub::repositoryFolder(variant_.repo(), base);
    if (allFilesPresent(repoDir))
        return repoDir;
    varnelModelStoreLogger().info("Downloading Varnel " + std::string(variant_.rawValue()) +
                                  " CoreML models from HuggingFace\u2026");
    guardTtsDownload(
        [&] {
            ModelHub::download(variant_.repo(), base, std::nullopt, {}, DownloadConfig::defaultConfig(), {}, nullptr,
                               cancellation);
        },
        [](const std::string &description) { throw VarnelError::downloadFailed(description); });
    // Presence is not checked again here; a model still absent is reported when loadModel asks for
    // it.
    return repoDir;
}

// Both handlers throw, which is how the shared loader's two kinds of failure, a missing file and a
// failed load, become Varnel errors.
VarnelModelStore::ModelPointer VarnelModelStore::loadModel(const fs::path &repoDir, std::string_view fileName) const {
    return TtsModelFileLoader::load(
        loader_, repoDir, std::string(fileName), computeUnits_,
        {[](const std::string &name) { throw VarnelError::modelFileNotFound(name); },
         [](const std::string &name, const std::string &reason) { throw VarnelError::corruptedModel(name, reason); }});
}

void VarnelModelStore::loadIfNeeded(const platform::CancellationToken &cancellation) {
    // Held through the download and the loads: a second caller waits and then finds everything
    // loaded, and models(), vocabulary(), hasModels() and unload() wait as well.
    std::lock_guard lock(mutex_);
    if (textModel_ && acousticModel_ && vocab_)
        return;
    // Comes before ensureModels so that refused units cost no download.
    requireSupportedUnits(computeUnits_);
    const fs::path repoDir = ensureModels(cancellation);
    textModel_ = loadModel(repoDir, Names::textFile);
    acousticModel_ = loadModel(repoDir, Names::acousticFile);
    // A failure here, whatever its cause, is reported as modelFileNotFound with the reason after
    // the file name. Both models are already set by now, so hasModels() is true even when this
    // throws.
    try {
        vocab_ = std::make_shared<const KokoroAneVocab>(KokoroAneVocab::load(repoDir / Names::vocabFile));
    } catch (...) {
        throw VarnelError::modelFileNotFound(std::string(Names::vocabFile) + ": " +
                                             platform::describe(std::current_exception()));
    }
    varnelModelStoreLogger().info("Varnel " + std::string(variant_.rawValue()) + " loaded from " + repoDir.string() +
                                  " (" + platform::ml::computeUnitsName(computeUnits_) + ")");
}

// Copies the pointers under the lock, so a caller can go on using its models after unload() has
// dropped the store's own.
VarnelModelStore::Models VarnelModelStore::models() const {
    std::lock_guard lock(mutex_);
    if (!textModel_ || !acousticModel_)
        throw VarnelError::notInitialized();
    return {textModel_, acousticModel_};
}

std::shared_ptr<const KokoroAneVocab> VarnelModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_)
        throw VarnelError::notInitialized();
    return vocab_;
}

bool VarnelModelStore::hasModels() const {
    std::lock_guard lock(mutex_);
    return textModel_ && acousticModel_;
}

void VarnelModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

} // namespace sonvale
