/*
 * Names, fetches and opens the set of models and the vocabulary that the recognizer needs. The
 * precision picks the encoder and decoder names, and those names feed both the list of required
 * files and the loading, so what is checked on disk is what gets opened. Fetching and loading can
 * be done separately, or in one call that wraps the loading in the hub's recovery.
 */
#include "Sonvale/ASR/Paraformer/ParaformerModels.hpp"

#include "Sonvale/ASR/Shared/ModelSetDownload.hpp"
#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace sonvale {
namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

// A function-local static is built on first use, so the logger does not depend on the order in
// which globals are initialized.
const AppLogger &paraformerModelsLogger() {
    static const AppLogger logger("ParaformerModels");
    return logger;
}

} // namespace

std::string ParaformerModels::encoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "ParaformerEncoder_int8" : "ParaformerEncoder";
}

std::string ParaformerModels::decoderName(ParaformerPrecision precision) {
    return precision == ParaformerPrecision::int8 ? "ParaformerDecoder_int8" : "ParaformerDecoder";
}

// Only the encoder and decoder differ between precisions; the other three files are shared. A
// folder complete for one precision can therefore be incomplete for the other. The base names must
// stay the same as those opened in load.
std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    return {"ParaformerPreprocessor.mlmodelc", encoderName(precision) + ".mlmodelc", "ParaformerCifAlphas.mlmodelc",
            decoderName(precision) + ".mlmodelc", "vocab.json"};
}

fs::path ParaformerModels::repositoryDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::paraformerLargeZh);
}

bool ParaformerModels::modelsExist(const fs::path &folder, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler &progressHandler) {
    // The completeness test is bound to the requested precision, so files of the other one do not
    // satisfy it.
    return downloadModelSet(
        Repo::paraformerLargeZh, std::nullopt, "Paraformer", force,
        [&](const fs::path &folder) { return modelsExist(folder, precision); }, progressHandler, paraformerModelsLogger());
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler &progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = repositoryDirectory();
    // The hub gets the general models directory as its root, while the loading callback opens the
    // repository's own folder.
    return ModelHub::loadWithRecovery(Repo::paraformerLargeZh, root, requiredFiles(precision), std::nullopt,
                                      DownloadConfig::defaultConfig(), progressHandler,
                                      [&] { return load(folder, precision); });
}

ParaformerModels ParaformerModels::load(const fs::path &folder, ParaformerPrecision precision,
                                        const ModelBundleOpener::Loader &loader) {
    // A folder of the model store is read whole, as one release; one the caller made, as it is.
    return loadGivenFolder(folder, [&]() -> ParaformerModels {
        // The preprocessor is opened for the CPU alone, while the other three models may also use
        // the Neural Engine.
        const auto cpu = ml::MLComputeUnits::cpuOnly;
        const auto neural = ml::MLComputeUnits::cpuAndNeuralEngine;
        ParaformerModels models;
        models.preprocessor = ModelBundleOpener::open(folder, "ParaformerPreprocessor", "Paraformer", cpu, loader);
        models.encoder = ModelBundleOpener::open(folder, encoderName(precision), "Paraformer", neural, loader);
        models.cifAlphas = ModelBundleOpener::open(folder, "ParaformerCifAlphas", "Paraformer", neural, loader);
        models.decoder = ModelBundleOpener::open(folder, decoderName(precision), "Paraformer", neural, loader);
        // Read from the same folder as the models, inside the same callback, so the ids and the
        // decoder come from one set.
        models.vocabulary = readTokenVocabulary(folder);
        paraformerModelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                                      ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
        return models;
    });
}

} // namespace sonvale
