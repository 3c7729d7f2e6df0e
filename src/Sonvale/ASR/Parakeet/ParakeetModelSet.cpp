/*
 * Downloads, checks and loads the models and vocabulary of one Parakeet family. The file names
 * come from the family's description and the choice of encoder, and the hub opens the models. Work
 * on the folder runs under its store lock, so that models and vocabulary belong to one release. A
 * download reuses a folder that looks filled unless forced, and a forced one keeps the old folder
 * until the new copy is complete. The folder has to be the repository's folder inside a store,
 * since the hub is given its parent.
 */
#include "Sonvale/ASR/Parakeet/ParakeetModelSet.hpp"
#include "Sonvale/ASR/Parakeet/ModelFolderRemoval.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/ModelStoreLock.hpp"
#include "Sonvale/Shared/Download/WholeReleaseLoad.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "Sonvale/Shared/StringUtils.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/PathExists.hpp"
#include "platform/core/WholeFile.hpp"
#include "platform/ml/MLModel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

// The encoder file to use, and a label that serves only the log.
struct EncoderChoice {
    std::string fileName;
    std::string label;
};

// A family without a choice gets its one encoder whatever the flag says. Asking for fp32 where the
// family names no such file falls back to encoderFileName.
EncoderChoice chosenEncoder(const ParakeetModelFamily &family, bool useInt8Encoder) {
    if (!family.supportsInt8Encoder)
        return {family.encoderFileName, "default"};
    if (useInt8Encoder)
        return {family.encoderFileName, "int8"};
    return {family.fp32EncoderFileName.value_or(family.encoderFileName), "fp32"};
}

// Also true for an empty container, so an empty list or object gets past the format check and is
// reported as holding no tokens. For an object it tests the values, not the keys.
bool allStrings(const nlohmann::json &container) {
    return std::all_of(container.begin(), container.end(), [](const auto &value) { return value.is_string(); });
}

// Reads the id to piece table in either of two forms. A list numbers its pieces by position, so
// ["a", "b"] gives 0 and 1; an object carries the ids as keys, so {"7": "a"} gives 7.
ParakeetModelSet::Vocabulary loadVocabulary(const ParakeetModelFamily &family, const AppLogger &logger,
                                            const fs::path &folder) {
    const fs::path file = folder / family.vocabularyFileName;
    if (!platform::entryExistsAt(file))
        throw AsrModelsError::modelNotFound("vocab.json", file);
    const std::string text = ::platform::readWholeFile(file, kMaxTokenVocabularyBytes);
    // Tested before parsing, so that an empty file gets its own message and not the one about the
    // format.
    if (::platform::isBlankJsonText(text))
        throw AsrModelsError::loadingFailed("Vocabulary file " + file.string() + " is empty");
    // Text nested beyond any vocabulary's shape counts as unreadable, like text that is not JSON.
    const nlohmann::json json =
        ::platform::jsonNestingDepth(text, ::platform::JsonLimits{}.maxDepth) > ::platform::JsonLimits{}.maxDepth
            ? nlohmann::json(nlohmann::json::value_t::discarded)
            : nlohmann::json::parse(text, nullptr, false);
    // A discarded value is neither array nor object, so unreadable text ends in the last branch
    // along with wrong shapes.
    ParakeetModelSet::Vocabulary vocabulary;
    if (json.is_array() && allStrings(json)) {
        int id = 0;
        for (const auto &piece : json)
            vocabulary[id++] = piece.get<std::string>();
    } else if (json.is_object() && allStrings(json)) {
        // Entries whose key is not a decimal number are skipped without an error; the check for an
        // empty table catches the case where none is left.
        for (const auto &[key, piece] : json.items())
            if (const auto id = StringUtils::decimalInt(key))
                vocabulary[*id] = piece.get<std::string>();
    } else {
        throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    }
    // Without a single piece the recognizer would hear nothing in any audio.
    if (vocabulary.empty())
        throw AsrModelsError::loadingFailed("Vocabulary file " + file.string() + " holds no tokens");
    logger.info("Loaded " + family.displayName + " vocabulary with " + std::to_string(vocabulary.size()) +
                " tokens from " + file.string());
    return vocabulary;
}

// The hub fetches what its catalogue and the model names ask for; a vocabulary it does not list is
// asked for by name when the folder lacks it, so that an incomplete store is repaired.
void fetchMissingVocabulary(const ParakeetModelFamily &family, const fs::path &folder,
                            const DownloadProgressHandler &progressHandler) {
    // The parent is passed as the store, so the file reaches this folder only if the folder
    // carries the repository's name.
    if (!platform::entryExistsAt(folder / family.vocabularyFileName))
        ModelHub::download(family.repo, folder.parent_path(), std::nullopt, {family.vocabularyFileName},
                           DownloadConfig::defaultConfig(), progressHandler);
}

} // namespace

// Takes over what it is given without checks. Load makes sure that the three required models are
// there; the joint is null for a family that has none.
ParakeetModelSet::ParakeetModelSet(ModelPointer preprocessor, ModelPointer encoder, ModelPointer decoder,
                                   ModelPointer joint, Configuration configuration, Vocabulary vocabulary, int blankId)
    : preprocessor_(std::move(preprocessor)), encoder_(std::move(encoder)), decoder_(std::move(decoder)),
      joint_(std::move(joint)), configuration_(std::move(configuration)), vocabulary_(std::move(vocabulary)),
      blankId_(blankId) {}

ParakeetModelSet ParakeetModelSet::load(const ParakeetModelFamily &family, const fs::path &from, bool useInt8Encoder,
                                        const std::optional<Configuration> &configuration,
                                        const DownloadProgressHandler &progressHandler) {
    const AppLogger logger(family.loggerCategory);
    logger.info("Loading " + family.displayName + " models from: " + from.string());
    // Only the compute units of this configuration reach the hub below. The whole of it is kept in
    // the returned set.
    const Configuration inUse = configuration.value_or(defaultConfiguration());
    const EncoderChoice encoder = chosenEncoder(family, useInt8Encoder);
    // Only the chosen encoder is asked for, so the other one need not be in the folder.
    std::vector<std::string> names{family.preprocessorFileName, encoder.fileName, family.decoderFileName};
    if (family.jointFileName)
        names.push_back(*family.jointFileName);

    // The vocabulary and every model are read under one hold of the folder's lock, so that they come from
    // one release (where the folder is held without the lock, they are read again when another program
    // replaced it meanwhile).
    return loadWholeRelease(from, {}, [&]() -> ParakeetModelSet {
        // This function can run a second time when the folder was replaced, so it must build its
        // result from scratch and must not move out of the variables it captures.
        fetchMissingVocabulary(family, from, progressHandler);
        const auto loaded = ModelHub::loadModels(family.repo, names, from.parent_path(), inUse.computeUnits,
                                                 std::nullopt, DownloadConfig::defaultConfig(), progressHandler);
        // Turns a name the hub did not return into a null pointer, which the checks below report
        // with the family's name.
        const auto model = [&](const std::string &name) -> ModelPointer {
            const auto found = loaded.find(name);
            return found == loaded.end() ? nullptr : found->second;
        };
        ModelPointer preprocessor = model(family.preprocessorFileName);
        ModelPointer encoderModel = model(encoder.fileName);
        ModelPointer decoder = model(family.decoderFileName);
        if (!preprocessor || !encoderModel || !decoder)
            throw AsrModelsError::loadingFailed("Failed to load " + family.displayName +
                                                " models (preprocessor, encoder, or decoder missing)");
        // Null is accepted only when the family names no joint file; the next check separates that
        // from a failed load.
        ModelPointer joint = family.jointFileName ? model(*family.jointFileName) : nullptr;
        if (family.jointFileName && !joint)
            throw AsrModelsError::loadingFailed("Failed to load " + family.displayName + " joint model");
        logger.info("Loaded preprocessor, encoder (" + encoder.label + "), decoder" + (joint ? ", and joint" : ""));

        // Read after the models but under the same hold, so its ids match the decoder just opened.
        Vocabulary vocabulary = loadVocabulary(family, logger, from);
        logger.info("Successfully loaded " + family.displayName + " models with " + std::to_string(vocabulary.size()) +
                    " tokens");
        return {std::move(preprocessor), std::move(encoderModel), std::move(decoder), std::move(joint), inUse,
                std::move(vocabulary),   family.blankId};
    });
}

// Fills the folder and returns its path, without keeping any model open. Models already there are
// reused unless force is set; a forced run sets the old folder aside, fetches into its place and
// drops the old copy last.
fs::path ParakeetModelSet::download(const ParakeetModelFamily &family, const std::optional<fs::path> &to,
                                    bool useInt8Encoder, bool downloadBothEncoders, bool force,
                                    const DownloadProgressHandler &progressHandler) {
    const AppLogger logger(family.loggerCategory);
    const fs::path folder = to.value_or(defaultCacheDirectory(family));
    logger.info("Preparing " + family.displayName + " models at: " + folder.string());
    // One replacement of the folder at a time; the lock also settles what a killed run left. Without
    // `force` the call loads what is there and writes only what is missing.
    const ModelStoreLock lock(folder, {}, force ? ModelStoreLock::Purpose::download : ModelStoreLock::Purpose::load);
    // The presence check accepts either encoder, so this return does not promise the requested
    // precision or both encoders. Load names the exact encoder to the hub when it needs it.
    if (!force && modelsExist(family, folder)) {
        logger.info(family.displayName + " models already present at: " + folder.string());
        return folder;
    }
    // Placed after the early return, so that models already present can be used where the lock
    // cannot be had, while anything that writes needs it.
    lock.requireLocked();
    // A forced download replaces the folder only once the new copy is complete.
    std::unique_ptr<FolderSetAside> previous;
    // From here on an exception brings the old folder back when this object is destroyed. It is
    // declared after the lock and so destroyed before it, which means that the folder returns
    // while the lock is still held.
    if (force)
        previous = setAsideRepositoryFolder(folder, family.repo);

    std::vector<std::string> names{family.preprocessorFileName, family.decoderFileName};
    const EncoderChoice encoder = chosenEncoder(family, useInt8Encoder);
    names.push_back(encoder.fileName);
    // The second encoder is the one not chosen above: fp32 when int8 was asked for, and the
    // reverse.
    if (family.supportsInt8Encoder && downloadBothEncoders && family.fp32EncoderFileName) {
        const std::string other = useInt8Encoder ? *family.fp32EncoderFileName : family.encoderFileName;
        // Keeps a name from being listed twice when the family gives the same file for both
        // precisions.
        if (other != encoder.fileName)
            names.push_back(other);
    }
    if (family.jointFileName)
        names.push_back(*family.jointFileName);

    // Must follow the setting aside. Before it, a forced run would find the old vocabulary and
    // skip the fetch, then move that file away with the folder.
    fetchMissingVocabulary(family, folder, progressHandler);
    // The hub opens each model once, which proves that it runs; the opened models are not kept.
    ModelHub::loadModels(family.repo, names, folder.parent_path(), MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                         DownloadConfig::defaultConfig(), progressHandler);
    logger.info("Successfully downloaded " + family.displayName + " models");
    // Reached only when the vocabulary and the models have all come through; discarding any
    // earlier would lose the old copy on a failed download.
    if (previous)
        previous->discard();
    return folder;
}

ParakeetModelSet ParakeetModelSet::downloadAndLoad(const ParakeetModelFamily &family, const std::optional<fs::path> &to,
                                                   bool useInt8Encoder,
                                                   const std::optional<Configuration> &configuration,
                                                   const DownloadProgressHandler &progressHandler) {
    // Held through the check and the load, so that every model comes from one release.
    return loadWholeRelease(to.value_or(defaultCacheDirectory(family)), {}, [&] {
        // Download and load each take their own hold on the folder inside this one, so the lock
        // has to allow nesting. Both encoders and force are off: this call only completes a
        // folder.
        return load(family, download(family, to, useInt8Encoder, false, false, progressHandler), useInt8Encoder,
                    configuration, progressHandler);
    });
}

// Tests that the entries exist, not that they are whole or can be loaded. Any exception counts as
// absent, which keeps the noexcept promise and sends the caller on to a download.
bool ParakeetModelSet::modelsExist(const ParakeetModelFamily &family, const fs::path &folder) noexcept {
    try {
        // One encoder of either precision is enough, while the joint is required only if the
        // family names one.
        const bool encoderPresent = platform::entryExistsAt(folder / family.encoderFileName) ||
                                    (family.supportsInt8Encoder && family.fp32EncoderFileName &&
                                     platform::entryExistsAt(folder / *family.fp32EncoderFileName));
        return encoderPresent && platform::entryExistsAt(folder / family.preprocessorFileName) &&
               platform::entryExistsAt(folder / family.decoderFileName) &&
               (!family.jointFileName || platform::entryExistsAt(folder / *family.jointFileName)) &&
               platform::entryExistsAt(folder / family.vocabularyFileName);
    } catch (...) {
        return false;
    }
}

// Used by load when the caller passes no configuration.
ParakeetModelSet::Configuration ParakeetModelSet::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

// Download and downloadAndLoad both fall back to this folder. They must agree, or the outer lock
// would cover a different folder from the one being filled.
fs::path ParakeetModelSet::defaultCacheDirectory(const ParakeetModelFamily &family) {
    return MLModelConfigurationUtils::defaultModelsDirectory(family.repo);
}

} // namespace sonvale
