/*
 * Turns a language code and a chunk length into a variant folder on disk, fetching it when the
 * local copy is incomplete. downloadVariant drives the work: variantFolderName gives the path used
 * both in the repository and below the local repository folder, variantFolderIsComplete decides
 * whether to fetch, and tokenizerHasCorruptBlankEntry decides whether a cached tokenizer.json is
 * replaced. An error in the first fetch reaches the caller, while a failed tokenizer replacement
 * puts the old file back and still returns the folder. The manager's members are not touched; the
 * state lives in the files.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonvale/ASR/Shared/TokenVocabularyFile.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/JsonReader.hpp"
#include "platform/core/RegularFile.hpp"
#include "platform/text/Unicode.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <stdexcept>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

namespace {

// A file system error, such as a denied lookup, counts as absent instead of throwing.
bool present(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

bool modelPresent(const fs::path &folder, const std::string &stem) {
    return present(folder / (stem + ".mlmodelc")) || present(folder / (stem + ".mlpackage"));
}

// A decimal integer: an optional sign, then digits only.
std::optional<long long> decimalId(const std::string &key) {
    std::size_t start = (!key.empty() && (key[0] == '+' || key[0] == '-')) ? 1 : 0;
    // A lone sign or an empty key has no digits. Eighteen digits stay below the long long maximum
    // of about 9.2e18, so std::stoll cannot overflow: "+12" gives 12 and "12a" gives nothing.
    if (start == key.size() || key.size() - start > 18)
        return std::nullopt;
    for (std::size_t k = start; k < key.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(key[k])))
            return std::nullopt;
    return std::stoll(key);
}

void removeQuietly(const fs::path &path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

void fetchVariant(const std::string &variant, const fs::path &repositoryFolder,
                  const DownloadProgressHandler &progressHandler) {
    // The predicate matches .mlpackage paths, the form that downloadVariant's "(.mlmodelc only)"
    // message rules out.
    ModelHub::downloadSubdirectory(
        Repo::nemotronMultilingual, variant, repositoryFolder, DownloadConfig::defaultConfig(), progressHandler,
        [](const std::string &path) { return path.find(".mlpackage") != std::string::npos; });
}

} // namespace

// Tests prefixes, so a region suffix does not matter: "es-MX" becomes "es-mx" and gives latin,
// while "ja-JP" or an empty code gives multilingual.
std::string Manager::languageDirectory(const std::string &languageCode) {
    const std::string lower = platform::text::lowercased(languageCode);
    static const std::array<const char *, 6> latin{"en", "es", "fr", "it", "pt", "de"};
    for (const char *prefix : latin)
        if (lower.starts_with(prefix))
            return "latin";
    return "multilingual";
}

// "es-MX" with 560 gives "latin/560ms".
std::string Manager::variantFolderName(const std::string &languageCode, std::int64_t chunkMs) {
    return languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
}

bool Manager::tokenizerHasCorruptBlankEntry(const fs::path &tokenizerPath, const fs::path &metadataPath) {
    try {
        const auto config = NemotronMultilingualStreamingConfig::load(metadataPath);
        const auto vocabulary =
            ::platform::parseJsonText(::platform::readRegularFile(tokenizerPath, kMaxTokenVocabularyBytes));
        if (!vocabulary.is_object())
            return false;
        // Runs over the whole object first, so that one non-string value gives false whatever the
        // order of the entries.
        for (const auto &[key, value] : vocabulary.items())
            if (!value.is_string())
                return false;
        for (const auto &[key, value] : vocabulary.items()) {
            const auto id = decimalId(key);
            // With blankIdx 100, the entry "100": "<blank>" is correct, while "7": "<blank>" marks
            // the file as corrupt. Keys that are not integers are passed over.
            if (id && value.get<std::string>() == "<blank>" && *id != config.blankIdx)
                return true;
        }
        return false;
    } catch (const std::exception &) {
        // A file that cannot be read or parsed is not reported as corrupt, so it triggers no new
        // download.
        return false;
    }
}

// Asks for the same minimum that loading enforces: metadata, tokenizer, encoder and one way to
// decode, either a fused model or both halves of the bare pair.
bool Manager::variantFolderIsComplete(const fs::path &folder) {
    const bool fused = modelPresent(folder, "decoder_joint") || modelPresent(folder, "decoder_joint_argmax") ||
                       modelPresent(folder, "decoder_joint_noencproj");
    const bool barePair = modelPresent(folder, "decoder") && modelPresent(folder, "joint");
    return present(folder / "metadata.json") && present(folder / "tokenizer.json") && modelPresent(folder, "encoder") &&
           (fused || barePair);
}

fs::path Manager::downloadVariant(const std::string &languageCode, std::int64_t chunkMs,
                                  const std::optional<fs::path> &to, const DownloadProgressHandler &progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const std::string variant = variantFolderName(languageCode, chunkMs);
    const fs::path base = to ? *to : MLModelConfigurationUtils::defaultModelsDirectory();
    const fs::path repositoryFolder = ModelHub::repositoryFolder(Repo::nemotronMultilingual, base);
    const fs::path folder = repositoryFolder / variant;

    // A folder an interrupted download left behind is fetched again; the hub resumes it.
    if (!variantFolderIsComplete(folder)) {
        logger.info("Downloading multilingual variant " + variant + " (.mlmodelc only)...");
        fetchVariant(variant, repositoryFolder, progressHandler);
        return folder;
    }

    const fs::path tokenizer = folder / "tokenizer.json";
    if (!tokenizerHasCorruptBlankEntry(tokenizer, folder / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + folder.string());
        return folder;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file");
    // Moved aside, not deleted: the old copy can come back if the fetch fails, and a
    // tokenizer.json found after the fetch must be a new one.
    const fs::path backup = folder / "tokenizer.json.corrupt";
    removeQuietly(backup);
    fs::rename(tokenizer, backup);
    try {
        fetchVariant(variant, repositoryFolder, progressHandler);
        // A listing without the file is no repair either.
        if (!present(tokenizer))
            throw std::runtime_error("the hub listed no tokenizer.json for " + variant);
    } catch (const std::exception &error) {
        // Restoring is best effort; an error here is swallowed and the caller still gets the
        // folder.
        std::error_code ignored;
        fs::rename(backup, tokenizer, ignored);
        logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() +
                       "); keeping the cached copy");
        return folder;
    }
    removeQuietly(backup);
    logger.info("Repaired tokenizer.json for " + variant);
    return folder;
}

SharedNemotronMultilingualModels Manager::downloadAndPreloadShared(
    const std::string &languageCode, std::int64_t chunkMs, const std::optional<fs::path> &to,
    std::optional<platform::ml::MLModelConfiguration> configuration, const DownloadProgressHandler &progressHandler) {
    const auto folder = downloadVariant(languageCode, chunkMs, to, progressHandler);
    return preloadShared(folder, std::move(configuration));
}

} // namespace sonvale
