/*
 * Finds, fetches and loads the mel-spectrogram and encoder models together with their vocabulary.
 * download makes a folder complete under its store lock, load reads a folder through the hub and
 * fetches missing files on the way, and downloadAndLoad joins the two; loadDirect reads a local
 * folder without the hub. The loading paths end in loadVocabulary and hand the finished parts to
 * the constructor. Both models share one configuration, which is stored beside them.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CTC/CtcModels.hpp"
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
#include "platform/ml/CompiledModelCopy.hpp"
#include "platform/ml/MLModel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

namespace {

const AppLogger &ctcModelsLogger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

// The hub fetches only what its catalogue names; the vocabulary and tokenizer files are asked for
// by name when the folder lacks one, so that an incomplete store is repaired.
void fetchMissingSideFiles(const fs::path &directory, Repo repo) {
    std::set<std::string> missing;
    for (const char *name : {CtcModels::vocabularyFile, CtcModels::tokenizerFile})
        if (!platform::entryExistsAt(directory / name))
            missing.insert(name);
    // With both files present the hub is not called at all, so a complete folder costs two
    // existence checks here.
    if (!missing.empty())
        ModelHub::download(repo, directory.parent_path(), std::nullopt, missing);
}

// Tries the model as it lies on disk first and falls back to a compiled copy when that throws. A
// missing entry is reported before either attempt, and a failure of the second load reaches the
// caller.
CtcModels::ModelPointer loadOrCompile(const fs::path &url, const std::string &label,
                                      const CtcModels::Configuration &configuration) {
    if (!platform::entryExistsAt(url))
        throw AsrModelsError::modelNotFound(label, url);
    try {
        auto model = MLModel::load(url, configuration);
        ctcModelsLogger().info("Loaded " + label + " directly from: " + url.string());
        return model;
    } catch (const std::exception &) {
        ctcModelsLogger().info("Direct load failed, attempting compilation...");
    }
    // Kept in a named local so that the copy lives until the load from its folder has returned.
    const platform::ml::CompiledModelCopy copy(url);
    return MLModel::load(copy.folder(), configuration);
}

} // namespace

// Takes the parts over without checking them; load rejects null models before it gets here.
CtcModels::CtcModels(ModelPointer melSpectrogram, ModelPointer encoder, Configuration configuration,
                     Vocabulary vocabulary, CtcModelVariant variant)
    : melSpectrogram_(std::move(melSpectrogram)), encoder_(std::move(encoder)),
      configuration_(std::move(configuration)), vocabulary_(std::move(vocabulary)), variant_(variant) {}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(variant.repo());
}

CtcModels::Configuration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

// Tests presence only, not content. An error during the check counts as absent, which keeps the
// noexcept promise and lets download go on to fetch.
bool CtcModels::modelsExist(const fs::path &directory) noexcept {
    try {
        for (const char *name : {melSpectrogramFile, encoderFile, vocabularyFile, tokenizerFile})
            if (!platform::entryExistsAt(directory / name))
                return false;
        return true;
    } catch (...) {
        return false;
    }
}

fs::path CtcModels::download(const std::optional<fs::path> &to, CtcModelVariant variant, bool force) {
    const fs::path directory = to.value_or(defaultCacheDirectory(variant));
    ctcModelsLogger().info("Preparing CTC models (" + variant.displayName() + ") at: " + directory.string());
    // One replacement of the folder at a time; the lock also settles what a killed run left. Without
    // `force` the call loads what is there and writes only what is missing.
    const ModelStoreLock lock(directory, {},
                              force ? ModelStoreLock::Purpose::download : ModelStoreLock::Purpose::load);
    // Checked after the lock is requested, so that a folder completed by another caller during the
    // wait is used as it is.
    if (!force && modelsExist(directory)) {
        ctcModelsLogger().info("CTC models already present at: " + directory.string());
        return directory;
    }
    // Placed after the early return: a complete folder can be used without this demand, while
    // everything below may write to it.
    lock.requireLocked();
    // A forced download replaces the folder only once the new copy is complete.
    std::unique_ptr<FolderSetAside> previous;
    if (force)
        previous = setAsideRepositoryFolder(directory, variant.repo());
    fetchMissingSideFiles(directory, variant.repo());
    // The returned models are dropped; the calls serve to bring the model files into the folder.
    for (const char *name : {melSpectrogramFile, encoderFile})
        ModelHub::loadModels(variant.repo(), {name}, directory.parent_path(), MLComputeUnits::cpuAndNeuralEngine);
    ctcModelsLogger().info("Successfully downloaded CTC models (" + variant.displayName() + ")");
    // Reached only when every fetch has returned. An exception above skips it, so the earlier
    // folder is never discarded for an incomplete one.
    if (previous)
        previous->discard();
    return directory;
}

CtcModels CtcModels::load(const fs::path &from, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models (" + variant.displayName() + ") from: " + from.string());
    // Built once outside the lambda, so a repeated read uses the same settings.
    const Configuration configuration = defaultConfiguration();
    // The side files, both models and the vocabulary are read under one hold of the folder's lock, so that
    // they come from one release (where the folder is held without the lock, they are read again when
    // another program replaced it meanwhile).
    return loadWholeRelease(from, {}, [&]() -> CtcModels {
        fetchMissingSideFiles(from, variant.repo());
        const auto loaded = ModelHub::loadModels(variant.repo(), {melSpectrogramFile, encoderFile}, from.parent_path(),
                                                 configuration.computeUnits);
        const auto mel = loaded.find(melSpectrogramFile);
        const auto encoder = loaded.find(encoderFile);
        // A model can be absent from the result or present as a null pointer; both must stop here,
        // before the constructor stores them.
        if (mel == loaded.end() || !mel->second || encoder == loaded.end() || !encoder->second)
            throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
        Vocabulary vocabulary = loadVocabulary(from);
        ctcModelsLogger().info("Successfully loaded CTC models (" + variant.displayName() + ") and vocabulary");
        // The configuration is copied rather than moved because the lambda may run more than once.
        return {mel->second, encoder->second, configuration, std::move(vocabulary), variant};
    });
}

// The outer call spans both steps, so that the files fetched and the files loaded belong together.
// download and load guard the same folder again inside it, so these holds have to nest. Without
// force, files already present are reused.
CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path> &to, CtcModelVariant variant) {
    return loadWholeRelease(to.value_or(defaultCacheDirectory(variant)), {},
                            [&] { return load(download(to, variant, false), variant); });
}

// Works on a folder that is already filled: it neither downloads nor takes the store lock itself,
// so the folder must stay unchanged during the call. The tokenizer file is not looked at.
CtcModels CtcModels::loadDirect(const fs::path &from, CtcModelVariant variant) {
    ctcModelsLogger().info("Loading CTC models directly from: " + from.string());
    const Configuration configuration = defaultConfiguration();
    ModelPointer mel = loadOrCompile(from / melSpectrogramFile, "MelSpectrogram", configuration);
    ModelPointer encoder = loadOrCompile(from / encoderFile, "AudioEncoder", configuration);
    ctcModelsLogger().info(std::string("CTC models loaded with computeUnits: ") +
                           platform::ml::computeUnitsName(configuration.computeUnits));
    Vocabulary vocabulary = loadVocabulary(from);
    ctcModelsLogger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                           " vocab tokens)");
    return {std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

CtcModels::Vocabulary CtcModels::loadVocabulary(const fs::path &directory) {
    const fs::path url = directory / vocabularyFile;
    if (!platform::entryExistsAt(url))
        throw AsrModelsError::modelNotFound(vocabularyFile, url);
    const std::string text = ::platform::readWholeFile(url, kMaxTokenVocabularyBytes);
    // Caught before parsing so that the error names the file instead of being a bare parser error.
    if (::platform::isBlankJsonText(text))
        throw AsrModelsError::loadingFailed("CTC vocabulary at " + url.string() + " is empty");
    const nlohmann::json json = ::platform::parseJsonText(text);
    Vocabulary vocabulary;
    // One value that is not a string rejects the whole table, while a key that is not a decimal
    // number loses only its own entry: {"0":"a","x":"b"} gives one entry, {"0":"a","1":2} gives
    // none and ends in the error below. An array or an empty object ends there too.
    const bool allStrings =
        json.is_object() && std::all_of(json.begin(), json.end(), [](const auto &value) { return value.is_string(); });
    if (allStrings)
        for (const auto &[key, piece] : json.items())
            if (const auto id = StringUtils::decimalInt(key))
                vocabulary[*id] = piece.get<std::string>();
    // The keyword spotter takes the entry count as its blank class: without entries that would be class 0,
    // and no keyword could ever be spelled.
    if (vocabulary.empty())
        throw AsrModelsError::loadingFailed("CTC vocabulary at " + url.string() + " has no entries");
    ctcModelsLogger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                           url.string());
    return vocabulary;
}

} // namespace sonvale
