/*
 * Turns a folder of Parakeet files into a complete AsrModels value, by one of two routes. load()
 * asks the hub loader for each model by name and then reads the vocabulary from the version's
 * folder, all inside one loadWholeRelease() call; loadFromCache() and loadWithAutoRecovery() only
 * choose its arguments. loadLocal() makes no hub request and opens the files of the given folder
 * directly, after checking the vocabulary. In both routes a missing required model ends in an
 * exception, so a returned set has its preprocessor, decoder and joint, plus an encoder unless the
 * version is fused.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/Error.hpp"
#include "platform/core/PathExists.hpp"
#include "platform/ml/MLModel.hpp"

#include <system_error>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

// One model of a loading stage and the compute units it runs with.
struct ModelSpecification {
    std::string fileName;
    MLComputeUnits computeUnits;
};

// The runtime's name of the units, or "unknown(<raw value>)".
std::string unitsName(MLComputeUnits units) {
    // There is no default case, so a value cast from an integer outside the four enumerators falls
    // through to the text below.
    switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndGPU:
    case MLComputeUnits::all:
    case MLComputeUnits::cpuAndNeuralEngine:
        return platform::ml::computeUnitsName(units);
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

// Every setting other than the units keeps its default; a caller that needs more must copy it
// over, as loadLocal() does.
platform::ml::MLModelConfiguration withUnits(MLComputeUnits units) {
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

} // namespace

AsrModels AsrModels::load(const fs::path &from, const std::optional<Configuration> &configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<ComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler &progressHandler) {
    checkPlatformSupport(version);
    logger().info("Loading ASR models from: " + from.string());
    const Configuration inUse = configuration.value_or(defaultConfiguration());
    const ComputeUnits units = inUse.computeUnits;
    // The hub puts the repository's folder below this root, and repoPath(from, version) names that
    // same folder, so the hub's files and the vocabulary read further down meet there. With `from`
    // as /m/a, the root is /m.
    const fs::path root = modelsRoot(from);
    const Repo repo = repository(version);
    const auto variant = hubVariant(version, encoderPrecision);
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    const bool fused = hasFusedEncoder(version);

    // Every model and the vocabulary are read under one hold of the folder's lock, so that they come
    // from one release (where the folder is held without the lock, they are read again when another
    // program replaced it meanwhile).
    return loadWholeRelease(repoPath(from, version), {}, [&]() -> AsrModels {
        // What gets loaded is created inside this lambda, because the whole body can run a second
        // time and must then start with nothing from the first pass.
        const auto loadOne = [&](Repo source, const std::string &fileName, ComputeUnits computeUnits,
                                 const std::optional<std::string> &withVariant) -> ModelPointer {
            const LoadedModels loaded =
                loadThroughHub({source, fileName, root, computeUnits, withVariant, progressHandler});
            // A file absent from the hub's result becomes null instead of an exception, which
            // leaves each caller to decide whether that is fatal. Exceptions from the hub itself
            // pass through.
            const auto found = loaded.find(fileName);
            return found == loaded.end() ? nullptr : found->second;
        };

        // A fused preprocessor contains the encoder and so gets the configured units, while a
        // split one stays on the CPU. The separate encoder units are ignored for the fused
        // version.
        std::vector<ModelSpecification> frontEnd{
            {std::string(preprocessorFile), fused ? units : MLComputeUnits::cpuOnly}};
        if (!fused)
            frontEnd.push_back({names.encoder, encoderComputeUnits.value_or(units)});
        LoadedModels kept;
        for (const auto &entry : frontEnd) {
            if (auto model = loadOne(repo, entry.fileName, entry.computeUnits, variant)) {
                kept[entry.fileName] = std::move(model);
                logger().info("Loaded " + entry.fileName + " with compute units: " + unitsName(entry.computeUnits));
            }
        }
        // The loop stores no entry for a model that came back null; operator[] then yields an
        // empty pointer, which the check below catches.
        ModelPointer preprocessor = kept[std::string(preprocessorFile)];
        if (!preprocessor)
            throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
        ModelPointer encoder = fused ? nullptr : kept[names.encoder];
        if (!fused && !encoder)
            throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");

        ModelPointer decoder = loadOne(repo, names.decoder, units, variant);
        if (!decoder)
            throw AsrModelsError::loadingFailed("Failed to load decoder model");
        ModelPointer joint = loadOne(repo, names.joint, units, variant);
        if (!joint)
            throw AsrModelsError::loadingFailed(
                "Failed to load joint model " + names.joint +
                (isV3Family(version) ? " (required for v3; delete the models directory to force a fresh download)"
                                     : ""));
        logger().info("Loaded " + names.joint);

        ModelPointer ctcHead;
        // The local copy is tried first. If it is absent or fails to open, ctcHead stays null and
        // the hub is asked next.
        if (version == AsrModelVersion::tdtCtc110m) {
            const fs::path local = repoPath(from, version) / ctcHeadFile;
            if (platform::existsAt(local)) {
                try {
                    ctcHead = MLModel::load(local, withUnits(units));
                    logger().info("[Beta] Loaded CTC head model from local directory");
                } catch (...) {
                    logger().warning("CTC head model found but failed to load: " + local.string());
                }
            }
            if (!ctcHead) {
                // The head is an optional extra: whatever keeps it away, the set loads without it.
                try {
                    // The head lives in another repository than the rest of the set, so the
                    // version's variant is not passed on.
                    ctcHead = loadOne(Repo::parakeetCtc110m, std::string(ctcHeadFile), units, std::nullopt);
                    if (ctcHead)
                        logger().info("[Beta] Loaded CTC head model from HF repo");
                } catch (...) {
                    logger().warning("CTC head model not available: " + platform::describe(std::current_exception()));
                }
            }
        }

        // Read after the hub calls, since those may still be filling or repairing the folder that
        // holds this file.
        Vocabulary vocabulary = parseVocabulary(repoPath(from, version) / names.vocabulary);
        logger().info("Successfully loaded all ASR models with optimized compute units");
        // The first five arguments share one pointer type, so the compiler cannot notice a swap;
        // keep them in constructor order. The configuration is copied, as a repeated run needs it
        // again.
        return {std::move(encoder),    std::move(preprocessor),
                std::move(decoder),    std::move(joint),
                std::move(ctcHead),    inUse,
                std::move(vocabulary), version};
    });
}

AsrModels AsrModels::loadFromCache(const std::optional<Configuration> &configuration, AsrModelVersion version,
                                   std::optional<ComputeUnits> encoderComputeUnits,
                                   const DownloadProgressHandler &progressHandler) {
    return load(defaultCacheDirectory(version), configuration, version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler);
}

// Adds no recovery step of its own: repairing a broken folder is left to the hub that load() goes
// through.
AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path> &from,
                                          const std::optional<Configuration> &configuration,
                                          std::optional<ComputeUnits> encoderComputeUnits,
                                          const DownloadProgressHandler &progressHandler) {
    const fs::path folder = from.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
                progressHandler);
}

AsrModels AsrModels::loadLocal(const fs::path &from, AsrModelVersion version,
                               const std::optional<Configuration> &configuration,
                               ParakeetEncoderPrecision encoderPrecision,
                               std::optional<ComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const Configuration inUse = configuration.value_or(defaultConfiguration());
    const ComputeUnits units = inUse.computeUnits;
    const ModelFileNames names = getModelFileNames(version, encoderPrecision);
    // Read before any model is opened, so a bad vocabulary fails without the cost of loading
    // models.
    Vocabulary vocabulary = parseVocabulary(from / names.vocabulary);

    // The decoder indexes the vocabulary with every id it can emit; a gap would surface mid-transcription.
    const int blank = blankId(version);
    // An empty vocabulary is refused outright, and the loop stops at the first gap. With a blank
    // id of 3, ids 0, 1 and 2 must exist: a file holding only 0 and 2 fails at 1. Ids from the
    // blank upwards are not checked.
    bool complete = !vocabulary.empty();
    for (int id = 0; complete && id < blank; ++id)
        complete = vocabulary.count(id) != 0;
    if (!complete)
        throw AsrModelsError::loadingFailed("Local vocabulary must contain every token before the blank ID");

    // Checking for the file first gives the caller an error with the name and full path, not
    // whatever the runtime reports.
    const auto loadComponent = [&](const std::string &fileName, ComputeUnits computeUnits) -> ModelPointer {
        const fs::path file = from / fileName;
        if (!platform::existsAt(file))
            throw AsrModelsError::modelNotFound(fileName, file);
        platform::ml::MLModelConfiguration componentConfiguration = withUnits(computeUnits);
        // Only this flag and the units reach the model; the configuration kept in the result is
        // the caller's whole one.
        componentConfiguration.allowLowPrecisionAccumulationOnGPU = inUse.allowLowPrecisionAccumulationOnGPU;
        return MLModel::load(file, componentConfiguration);
    };

    const bool fused = hasFusedEncoder(version);
    ModelPointer encoder = fused ? nullptr : loadComponent(names.encoder, encoderComputeUnits.value_or(units));
    // Here the head is looked for whatever the version, and only its absence is tolerated: one
    // that is present but does not open fails the whole call, where load() would log it and go on.
    ModelPointer ctcHead = platform::existsAt(from / ctcHeadFile) ? loadComponent(std::string(ctcHeadFile), units) : nullptr;
    ModelPointer preprocessor = loadComponent(std::string(preprocessorFile), fused ? units : MLComputeUnits::cpuOnly);
    ModelPointer decoder = loadComponent(names.decoder, units);
    ModelPointer joint = loadComponent(names.joint, units);
    return {std::move(encoder),    std::move(preprocessor),
            std::move(decoder),    std::move(joint),
            std::move(ctcHead),    inUse,
            std::move(vocabulary), version};
}

} // namespace sonvale
