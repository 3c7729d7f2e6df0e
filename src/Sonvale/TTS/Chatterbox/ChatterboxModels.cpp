#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/HFClient.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/core/Error.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <system_error>

namespace sonvale {
namespace {

namespace Names = ModelNames::Chatterbox;
namespace fs = std::filesystem;

const AppLogger &chatterboxModelsLogger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

bool allFilesPresent(const fs::path &repoDir) {
    std::error_code error;
    for (const auto &name : Names::requiredModels())
        if (!fs::exists(repoDir / name, error))
            return false;
    for (const auto name : Names::auxFiles)
        if (!fs::exists(repoDir / name, error))
            return false;
    return true;
}

// Fetches each side file that is missing, one at a time, with a plain GET (no credentials) from the
// hub's file address; a file is written whole or not at all.
void ensureAuxAssets(const fs::path &repoDir, const platform::CancellationToken &cancellation) {
    const Repo repo = Repo::chatterbox;
    for (const auto name : Names::auxFiles) {
        const fs::path destination = repoDir / name;
        std::error_code error;
        if (fs::exists(destination, error))
            continue;
        fs::create_directories(destination.parent_path());
        const std::string url = ModelRegistry::resolveModel(repo.remotePath(), name, "main");
        const std::string body = AssetDownloader::fetchData(url, "chatterbox " + std::string(name), HFClient::session(),
                                                            chatterboxModelsLogger(), cancellation);
        AssetDownloader::defaultDataWriter()(body, destination);
    }
}

std::shared_ptr<const platform::ml::Model> loadModel(const fs::path &repoDir, std::string_view name) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
    return platform::ml::MLModel::load(repoDir / name, configuration);
}

// Reads the tokenizer, tables and voice and checks them against each other and the model.
void loadAux(ChatterboxModels &models, const platform::CancellationToken &cancellation) {
    cancellation.throwIfCancelled();
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(models.repoDir / Names::tokenizerFile);
    auto tables = ChatterboxTables::load(models.repoDir / Names::tablesFile);
    auto voice = ChatterboxTables::loadVoice(models.repoDir / Names::defaultVoiceFile);
    ChatterboxTables::validate(tables, voice);
    tokenizer->validate(tables.textEmb.rows);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
}

void deleteAuxFiles(const fs::path &repoDir) {
    for (const auto name : Names::auxFiles) {
        std::error_code ignored;
        fs::remove(repoDir / name, ignored);
    }
}

} // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path> &directory,
                                        const DownloadProgressHandler &progressHandler,
                                        const platform::CancellationToken &cancellation) {
    const Repo repo = Repo::chatterbox;
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModels();
    ChatterboxModels models;
    models.repoDir = root / repo.folderName();

    if (!allFilesPresent(models.repoDir)) {
        chatterboxModelsLogger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, nullptr,
                           cancellation);
        ensureAuxAssets(models.repoDir, cancellation);
    } else {
        chatterboxModelsLogger().info("Chatterbox assets found in cache at " + models.repoDir.string());
    }

    models.prefill = loadModel(models.repoDir, Names::prefillFile);
    models.decode = loadModel(models.repoDir, Names::decodeFile);
    models.flow = loadModel(models.repoDir, Names::flowFile);
    models.vocoder = loadModel(models.repoDir, Names::vocoderFile);

    try {
        loadAux(models, cancellation);
        return models;
    } catch (...) {
        const auto failure = std::current_exception();
        if (ModelHub::offlineMode()) {
            chatterboxModelsLogger().warning("Offline mode: aux assets failed to load and re-fetch blocked. " +
                             platform::describe(failure));
            throw;
        }
        if (RetryPolicy::isCancellation(failure))
            throw;
        chatterboxModelsLogger().warning("Aux assets failed to load (" + platform::describe(failure) + "); re-fetching");
    }
    deleteAuxFiles(models.repoDir);
    ensureAuxAssets(models.repoDir, cancellation);
    loadAux(models, cancellation);
    return models;
}

} // namespace sonvale
