/*
 * Brings the model folder to a complete state and loads everything a synthesis needs from it. The
 * folder is checked first, downloaded into if something is absent, and then the three models and
 * the tokenizer are loaded in turn. The set is built in a local value, so an exception at any step
 * leaves the caller with no half-filled set.
 */
#include "Sonvale/TTS/NeuTts/NeuTtsModels.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxRepoAssets.hpp"
#include "Sonvale/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale {
namespace {

namespace Names = ModelNames::NeuTts;
namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

const AppLogger &neuTtsModelsLogger() {
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

} // namespace

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path> &directory,
                                const DownloadProgressHandler &progressHandler,
                                const platform::CancellationToken &cancellation) {
    const Repo repo = Repo::neuTts;
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModels();
    NeuTtsModels models;
    models.repoDir = ModelHub::repositoryFolder(repo, root);

    const ChatterboxRepoAssets assets(repo, models.repoDir, speakerFiles, "neutts", neuTtsModelsLogger());
    // Runs before the presence check, so that the check sees the folder after leftovers of
    // interrupted writes are gone.
    assets.removeInterruptedWrites(cancellation);
    // The tokenizer file is added to the required model names because it is read from the same
    // folder below; the speaker files were given to the assets object instead.
    std::set<std::string> required = Names::requiredModels();
    required.emplace(Names::tokenizerFile);
    if (!assets.allPresent(required)) {
        neuTtsModelsLogger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, nullptr,
                           cancellation);
        // Must follow the repository download, since it fetches just the speaker files that are
        // still absent afterwards.
        assets.ensureAux(cancellation);
    } else {
        neuTtsModelsLogger().info("NeuTTS-2E assets found in cache at " + models.repoDir.string());
    }

    models.prefill = assets.loadModel(Names::prefillFile, MLComputeUnits::all);
    models.decode = assets.loadModel(Names::decodeFile, MLComputeUnits::cpuAndGPU);
    models.codec = assets.loadModel(Names::codecFile, MLComputeUnits::cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(models.repoDir / Names::tokenizerFile);
    return models;
}

} // namespace sonvale
