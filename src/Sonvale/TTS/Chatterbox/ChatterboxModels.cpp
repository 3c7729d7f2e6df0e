/*
 * Assembles the multilingual model set from a folder, downloading it first when the presence check
 * fails. Leftovers of interrupted writes are removed before that check, then the four models are
 * loaded, and last the tokenizer, tables and voice. The set is returned only when complete, so an
 * exception at any step leaves the caller without one.
 */
#include "Sonvale/TTS/Chatterbox/ChatterboxModels.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/TTS/Chatterbox/Assets/ChatterboxRepoAssets.hpp"
#include "Sonvale/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"

namespace sonvale {
namespace {

namespace Names = ModelNames::Chatterbox;
namespace fs = std::filesystem;

const AppLogger &chatterboxModelsLogger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

// Reads the tokenizer, tables and voice and checks them against each other and the model.
void loadAux(ChatterboxModels &models, const platform::CancellationToken &cancellation) {
    cancellation.throwIfCancelled();
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(models.repoDir / Names::tokenizerFile);
    auto tables = ChatterboxTables::load(models.repoDir / Names::tablesFile);
    auto voice = ChatterboxTables::loadVoice(models.repoDir / Names::defaultVoiceFile);
    ChatterboxTables::validate(tables, voice);
    // Uses the row count actually loaded, not textVocabSize, since validate also accepts larger
    // tables.
    tokenizer->validate(tables.textEmb.rows);
    // The set is filled only after every check has passed, so a failed attempt leaves these
    // members as they were and loadAux can be run again.
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
}

} // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path> &directory,
                                        const DownloadProgressHandler &progressHandler,
                                        const platform::CancellationToken &cancellation) {
    const Repo repo = Repo::chatterbox;
    // The cache folder is asked for only when no directory is given.
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensureModels();
    ChatterboxModels models;
    models.repoDir = ModelHub::repositoryFolder(repo, root);

    const ChatterboxRepoAssets assets(repo, models.repoDir, Names::auxFiles, "chatterbox", chatterboxModelsLogger());
    assets.removeInterruptedWrites(cancellation);

    if (!assets.allPresent(Names::requiredModels())) {
        chatterboxModelsLogger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026");
        ModelHub::download(repo, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler, nullptr,
                           cancellation);
        assets.ensureAux(cancellation);
    } else {
        chatterboxModelsLogger().info("Chatterbox assets found in cache at " + models.repoDir.string());
    }

    // These four load outside the refetching helper below, whose callback covers only the
    // tokenizer, tables and voice.
    models.prefill = assets.loadModel(Names::prefillFile);
    models.decode = assets.loadModel(Names::decodeFile);
    models.flow = assets.loadModel(Names::flowFile);
    models.vocoder = assets.loadModel(Names::vocoderFile);

    // The callback holds models and cancellation by reference, so it has to finish before this
    // function returns.
    assets.loadAuxRefetchingOnce([&] { loadAux(models, cancellation); }, cancellation);
    return models;
}

} // namespace sonvale
