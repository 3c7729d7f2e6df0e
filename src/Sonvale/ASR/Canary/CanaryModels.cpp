/*
 * Names, fetches, checks and opens the set of models that one Canary precision needs. The
 * precision chosen by the caller runs through every step: it picks the bundle names, the list of
 * required files and the compute units. downloadAndLoad chains the steps, passing the folder that
 * download returns to load, while a caller with its own folder can call load directly. No state is
 * kept here between calls apart from a shared logger.
 */
#include "Sonvale/ASR/Canary/CanaryModels.hpp"

#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ASR/Shared/ModelSetDownload.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

#include <system_error>

namespace sonvale {
namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

const AppLogger &canaryModelsLogger() {
    static const AppLogger logger("CanaryModels");
    return logger;
}

// No default label, so a compiler can warn when a new enumerator is not handled. fp16 leaves the
// switch for the empty suffix: its encoder is plain "Encoder", while int4 gives "EncoderInt4".
std::string precisionSuffix(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4:
        return "Int4";
    case CanaryPrecision::int8:
        return "Int8";
    case CanaryPrecision::fp16:
        break;
    }
    return "";
}

} // namespace

std::string CanaryModels::encoderName(CanaryPrecision precision) {
    return "Encoder" + precisionSuffix(precision);
}

std::string CanaryModels::decoderName(CanaryPrecision precision) {
    return "Decoder" + precisionSuffix(precision);
}

fs::path CanaryModels::repositoryDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::canary1bV2);
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler &progressHandler) {
    const std::string variant(rawValue(precision));
    return downloadModelSet(
        Repo::canary1bV2, variant, "Canary (" + variant + ")", force,
        [precision](const fs::path &folder) { return modelsExist(folder, precision); }, progressHandler,
        canaryModelsLogger());
}

CanaryModels CanaryModels::load(const fs::path &folder, CanaryPrecision precision,
                                const ModelBundleOpener::Loader &loader) {
    // A folder of the model store is read whole, as one release; one the caller made, as it is.
    return loadGivenFolder(folder, [&]() -> CanaryModels {
        const auto preprocessorUnits = ml::MLComputeUnits::cpuOnly;
        const auto encoderDecoderUnits =
            precision == CanaryPrecision::int8 ? ml::MLComputeUnits::cpuOnly : ml::MLComputeUnits::cpuAndNeuralEngine;
        const auto projectionUnits = ml::MLComputeUnits::cpuAndNeuralEngine;

        // Filled locally and returned only when complete: if a later step throws, the models
        // already opened are released with it.
        CanaryModels models;
        models.preprocessor = ModelBundleOpener::open(folder, "Preprocessor", "Canary", preprocessorUnits, loader);
        models.encoder = ModelBundleOpener::open(folder, encoderName(precision), "Canary", encoderDecoderUnits, loader);
        models.decoder = ModelBundleOpener::open(folder, decoderName(precision), "Canary", encoderDecoderUnits, loader);
        models.projection = ModelBundleOpener::open(folder, "Projection", "Canary", projectionUnits, loader);
        models.tokenizer = std::make_shared<const Tokenizer>(folder / "vocab.json");
        canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
        return models;
    });
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler &progressHandler) {
    // Both steps run inside the callback, so the fetch and the read belong to the same
    // whole-release load.
    return loadWholeRelease(repositoryDirectory(), {},
                            [&] { return load(download(precision, false, progressHandler), precision); });
}

bool CanaryModels::modelsExist(const fs::path &folder, CanaryPrecision precision) {
    for (const auto &entry : ModelNames::Canary::requiredModels(precision)) {
        // With an error code, a failed lookup does not throw; the entry counts as absent. Only
        // presence is tested, not content.
        std::error_code error;
        if (!fs::exists(folder / entry, error))
            return false;
    }
    return true;
}

} // namespace sonvale
