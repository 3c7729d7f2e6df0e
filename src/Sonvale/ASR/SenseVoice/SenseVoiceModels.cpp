/*
 * Locates, downloads and opens the files of a SenseVoice model set. The precision decides the
 * encoder's file name, and through it which files count as required, which are fetched and which
 * are opened. downloadAndLoad is the full path: it hands the hub the required files and a callback
 * to load, which opens both models and reads the vocabulary. download only makes the files present
 * and opens no model.
 */
#include "Sonvale/ASR/SenseVoice/SenseVoiceModels.hpp"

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

const AppLogger &senseVoiceModelsLogger() {
    // Built on first use and kept for the life of the program; C++ makes this initialization
    // happen once even when several threads arrive together.
    static const AppLogger logger("SenseVoiceModels");
    return logger;
}

} // namespace

// Gives the name without an extension. requiredFiles adds ".mlmodelc" to it and load opens the
// same name, so a change here moves both together.
std::string SenseVoiceModels::encoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
        return "SenseVoiceSmall_int8";
    case SenseVoiceEncoderPrecision::fp32:
        return "SenseVoiceSmall_fp32";
    case SenseVoiceEncoderPrecision::fp16:
        break;
    }
    return "SenseVoiceSmall";
}

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    // These names must match what load opens. A file missing from this set would not be noticed by
    // modelsExist, and loading would fail later instead.
    return {"SenseVoicePreprocessor.mlmodelc", encoderName(precision) + ".mlmodelc", "vocab.json"};
}

fs::path SenseVoiceModels::repositoryDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::senseVoiceSmall);
}

bool SenseVoiceModels::modelsExist(const fs::path &folder, SenseVoiceEncoderPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler &progressHandler) {
    return downloadModelSet(
        Repo::senseVoiceSmall, std::string(rawValue(precision)), "SenseVoice", force,
        [&](const fs::path &folder) { return modelsExist(folder, precision); }, progressHandler, senseVoiceModelsLogger());
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler &progressHandler) {
    const fs::path root = MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path folder = repositoryDirectory();
    // The hub is given the store's root, while the callback loads from the repository's own
    // folder. The callback captures by reference, so it must not outlive this call.
    return ModelHub::loadWithRecovery(Repo::senseVoiceSmall, root, requiredFiles(precision),
                                      std::string(rawValue(precision)), DownloadConfig::defaultConfig(),
                                      progressHandler, [&] { return load(folder, precision); });
}

SenseVoiceModels SenseVoiceModels::load(const fs::path &folder, SenseVoiceEncoderPrecision precision,
                                        const ModelBundleOpener::Loader &loader) {
    // A folder of the model store is read whole, as one release; one the caller made, as it is.
    return loadGivenFolder(folder, [&]() -> SenseVoiceModels {
        // Only fp32 may use every compute unit; a new precision would fall into the CPU and Neural
        // Engine case unless it is named here.
        const auto encoderUnits = precision == SenseVoiceEncoderPrecision::fp32
                                      ? ml::MLComputeUnits::all
                                      : ml::MLComputeUnits::cpuAndNeuralEngine;
        SenseVoiceModels models;
        models.preprocessor = ModelBundleOpener::open(folder, "SenseVoicePreprocessor", "SenseVoice",
                                                      ml::MLComputeUnits::cpuOnly, loader);
        models.encoder = ModelBundleOpener::open(folder, encoderName(precision), "SenseVoice", encoderUnits, loader);
        models.vocabulary = readTokenVocabulary(folder);
        senseVoiceModelsLogger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                                      ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
        return models;
    });
}

} // namespace sonvale
