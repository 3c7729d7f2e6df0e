/*
 * Makes sure that the models, side files, voices and encoders of a language pack are on disk,
 * downloading what is absent, and returns their paths or the loaded voice. The folder returned by
 * ensureModels is the one ensureVoice expects as its language root. The disk is the only state
 * shared between calls: each method looks there first and goes to the network only when something
 * is missing. Failures of files that only some features need are logged and passed over, while a
 * missing model, voice or shared encoder is thrown to the caller.
 */
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/Shared/Download/DownloadConfig.hpp"
#include "Sonvale/Shared/Download/ModelCache.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonvale/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/text/CharacterProperties.hpp"
#include "platform/text/Unicode.hpp"

#include <vector>

namespace sonvale {

namespace fs = std::filesystem;

namespace {

const AppLogger &pocketTtsResourceDownloaderLogger() {
    static const AppLogger instance("PocketTtsResourceDownloader");
    return instance;
}

// Decides which packs get the extra voice cloning files, the speaker projection weight and the
// encoder matrix.
bool is24Layer(PocketTtsLanguage language) {
    return transformerLayers(language) == 24;
}

// Used for log messages only. Any precision other than int8 is shown as "fp16".
std::string precisionName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

std::string raw(PocketTtsLanguage language) {
    return std::string(rawValue(language));
}

// The hub address of one file of the PocketTTS repository at "main".
std::string fileAddress(const std::string &pathInRepository) {
    return ModelRegistry::resolveModel(Repo(Repo::pocketTts).remotePath(), pathInRepository, "main");
}

// Fetches one small file into memory and writes it atomically; returns its size.
std::size_t fetchSideFile(const std::string &pathInRepository, const std::string &description,
                          const fs::path &destination, const platform::CancellationToken &cancellation) {
    // The folder is created before the fetch, so a folder that cannot be made fails without any
    // network traffic.
    fs::create_directories(destination.parent_path());
    const std::string bytes = AssetDownloader::fetchData(fileAddress(pathInRepository), description,
                                                         ModelHub::session(), pocketTtsResourceDownloaderLogger(), cancellation);
    AssetDownloader::defaultDataWriter()(bytes, destination);
    return bytes.size();
}

// Deletes the model of the precision that is not in use: keeping int8 removes
// "flowlm_step.mlmodelc", and any other choice removes "flowlm_stepv2.mlmodelc". Failure to delete
// costs disk space but no function, so it is logged and not thrown.
void removeUnusedFlowlmVariant(const fs::path &languageRoot, PocketTtsPrecision keeping) {
    const std::string unused = keeping == PocketTtsPrecision::int8 ? "flowlm_step.mlmodelc" : "flowlm_stepv2.mlmodelc";
    std::error_code error;
    if (!fs::exists(languageRoot / unused, error))
        return;
    // A model loaded from this folder elsewhere keeps working: the runtime reads its weights at load time.
    fs::remove_all(languageRoot / unused, error);
    if (error)
        pocketTtsResourceDownloaderLogger().warning("Failed to remove unused PocketTTS variant " + unused + ": " + error.message());
    else
        pocketTtsResourceDownloaderLogger().info("Removed unused PocketTTS variant on disk: " + unused);
}

// Adds the file to a pack that was cached without it. Errors go to the caller, which decides how
// serious they are. Only presence is tested here; the size is checked when the constants are
// loaded.
void ensureBosBeforeVoice(PocketTtsLanguage language, const fs::path &languageRoot,
                          const platform::CancellationToken &cancellation) {
    const fs::path destination = languageRoot / "constants_bin" / "bos_before_voice.bin";
    if (fs::exists(destination))
        return;
    pocketTtsResourceDownloaderLogger().info("Backfilling bos_before_voice.bin for cached " + raw(language) + " pack...");
    const std::size_t size = fetchSideFile(repoSubdirectory(language) + "/constants_bin/bos_before_voice.bin",
                                           "bos_before_voice.bin (" + raw(language) + ")", destination, cancellation);
    pocketTtsResourceDownloaderLogger().info("Wrote bos_before_voice.bin (" + std::to_string(size) + " bytes)");
}

// Unlike the function above, this one handles its own errors and logs them at debug level, since a
// pack may simply not have the file.
void ensureSpeakerProjWeight(PocketTtsLanguage language, const fs::path &languageRoot,
                             const platform::CancellationToken &cancellation) {
    const fs::path destination = languageRoot / "constants_bin" / "speaker_proj_weight.bin";
    try {
        // The test stands inside the try block because this overload of exists() throws on a file
        // system error, which is then logged like a failed fetch.
        if (fs::exists(destination))
            return;
        const std::size_t size =
            fetchSideFile(repoSubdirectory(language) + "/constants_bin/speaker_proj_weight.bin",
                          "speaker_proj_weight.bin (" + raw(language) + ")", destination, cancellation);
        pocketTtsResourceDownloaderLogger().info("Backfilled speaker_proj_weight.bin for " + raw(language) + " (" + std::to_string(size) +
                      " bytes)");
    } catch (const std::exception &error) {
        pocketTtsResourceDownloaderLogger().debug("No speaker_proj_weight.bin for " + raw(language) + " (" + error.what() +
                       "); voice cloning there is unaffected or unsupported.");
    }
}

// The file sits at the root of the repository and not in a language folder, so one copy serves all
// packs and is fetched once.
void ensureEncoderRecoverPinv(const fs::path &repository, const platform::CancellationToken &cancellation) {
    const fs::path destination = repository / "encoder_recover_pinv.bin";
    if (fs::exists(destination))
        return;
    pocketTtsResourceDownloaderLogger().info("Fetching encoder_recover_pinv.bin (voice-clone reprojection)...");
    const std::size_t size =
        fetchSideFile("encoder_recover_pinv.bin", "encoder_recover_pinv.bin", destination, cancellation);
    pocketTtsResourceDownloaderLogger().info("Wrote encoder_recover_pinv.bin (" + std::to_string(size) + " bytes)");
}

// Reduces a failed fetch to a warning, so that a pack stays usable for everything that does not
// need this file.
void tryEnsureEncoderRecoverPinv(const fs::path &repository, const platform::CancellationToken &cancellation) {
    try {
        ensureEncoderRecoverPinv(repository, cancellation);
    } catch (const std::exception &error) {
        pocketTtsResourceDownloaderLogger().warning(std::string("Failed to fetch encoder_recover_pinv.bin: ") + error.what() +
                         ". Non-English live voice cloning will not re-project correctly until it is available; "
                         "other paths are unaffected.");
    }
}

// Splits at "/" and drops empty parts, so "/a//b/" gives "a" and "b", and an empty path gives an
// empty list.
std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further slash, find() returns its largest value and min() cuts that to the end
        // of the path. The next start then lies past the end and stops the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

// The models subdirectory is appended to a given directory as well as to the default one, so
// callers pass the parent folder and not the repository itself. The default cache folder is
// requested only when no directory is given.
fs::path PocketTtsResourceDownloader::repositoryFolder(const std::optional<fs::path> &directory) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::ensure();
    return ModelHub::repositoryFolder(Repo::pocketTts, root / std::string(PocketTtsConstants::defaultModelsSubdirectory));
}

// Filter for the language pack download, where true means that the file is left out. It works on
// the path alone and touches neither disk nor network.
bool PocketTtsResourceDownloader::shouldSkipAsset(std::string_view path, const std::set<std::string> &required) {
    const std::vector<std::string> parts = pathComponents(path);
    const std::string last = parts.empty() ? std::string() : parts.back();
    if (last == ".DS_Store" || last == "verify.wav" || last.ends_with(".mlpackage"))
        return true;
    // The test above catches a path that ends in a package; this one catches the files inside it.
    if (path.find(".mlpackage/") != std::string_view::npos)
        return true;
    // Only the outermost compiled model in the path counts.
    // "x/flowlm_step.mlmodelc/weights/weight.bin" is skipped unless "flowlm_step.mlmodelc" is
    // required, whatever the names further down. Paths without a compiled model go on to the next
    // test.
    for (const auto &part : parts) {
        if (part.ends_with(".mlmodelc")) {
            if (!required.count(part))
                return true;
            break;
        }
    }
    // The whole part must match, so "constants" is skipped while "constants_bin", which the loader
    // reads, is kept.
    for (const auto &part : parts)
        if (part == "constants")
            return true;
    return false;
}

// Must keep the same characters as the loader's function of this name. ensureVoice writes the file
// under this result, and loadVoice sanitizes once more before it looks for the file.
std::string PocketTtsResourceDownloader::sanitizedVoiceName(std::string_view voice) {
    std::string kept;
    for (const auto &character : platform::text::characters(voice))
        if (character == "_" || platform::text::isLetter(character) || platform::text::isNumber(character))
            kept += character;
    return kept;
}

// Returns the language folder once all models for the precision and placement are there. A cached
// pack only gets its missing side files, while an incomplete one goes through the full download.
fs::path PocketTtsResourceDownloader::ensureModels(PocketTtsLanguage language, const std::optional<fs::path> &directory,
                                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                                   const DownloadProgressHandler &progressHandler,
                                                   const platform::CancellationToken &cancellation) {
    const fs::path repository = repositoryFolder(directory);
    const fs::path languageRoot = repository / repoSubdirectory(language);
    const auto required = ModelNames::PocketTTS::requiredModels(precision, placement);
    // One missing model is enough to leave the cached path. Only the existence of each name is
    // tested, not its content.
    bool cached = true;
    for (const auto &name : required)
        cached = cached && fs::exists(languageRoot / name);
    if (cached) {
        pocketTtsResourceDownloaderLogger().info("PocketTTS " + raw(language) + " (" + precisionName(precision) + ") models found in cache");
        removeUnusedFlowlmVariant(languageRoot, precision);
        // The models are usable without this file, so a failed backfill must not turn a cached
        // pack into an error.
        try {
            ensureBosBeforeVoice(language, languageRoot, cancellation);
        } catch (const std::exception &error) {
            pocketTtsResourceDownloaderLogger().warning("Failed to backfill bos_before_voice.bin for " + raw(language) + ": " + error.what() +
                             ". Cloned-voice v1 prefill will fail until this file is available; shipped snapshot "
                             "voices are unaffected.");
        }
        if (is24Layer(language)) {
            ensureSpeakerProjWeight(language, languageRoot, cancellation);
            tryEnsureEncoderRecoverPinv(repository, cancellation);
        }
        return languageRoot;
    }
    pocketTtsResourceDownloaderLogger().info("Downloading PocketTTS " + raw(language) + " (" + precisionName(precision) +
                  ") language pack from HuggingFace (" + repoSubdirectory(language) + ")...");
    // The filter borrows the set of required names, which therefore has to live until the download
    // returns. It lets "constants_bin" through, so this path needs no separate backfill of the
    // files in that folder.
    ModelHub::downloadSubdirectory(
        Repo::pocketTts, repoSubdirectory(language), repository, DownloadConfig::defaultConfig(), progressHandler,
        [&required](const std::string &path) { return shouldSkipAsset(path, required); }, nullptr, cancellation);
    // Runs after the download, so if that throws, the variant already on disk is still there.
    removeUnusedFlowlmVariant(languageRoot, precision);
    // The download can finish without this model, so it is checked here, where the error can name
    // the folder to install it in, and not left to fail when the model is loaded.
    if (placement == PocketTtsModelPlacement::aneState && !fs::exists(languageRoot / "pocket_state.mlmodelc")) {
        throw PocketTTSError::modelNotFound(
            "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. Install "
            "the Trial 23 multifunction artifact (produced by the external conversion script "
            "convert_flowlm_multifunction_state.py as pocket_flowlm_mf_state.mlmodelc) at " +
            languageRoot.string() + ".");
    }
    // This file lies outside the language subdirectory, so the download above does not bring it
    // along.
    if (is24Layer(language))
        tryEnsureEncoderRecoverPinv(repository, cancellation);
    return languageRoot;
}

// Loads a stock voice, downloading it first if it is not on disk. The language root must belong to
// the given language: the root decides where the file is stored, and the language decides where it
// is fetched from.
PocketTtsVoiceData PocketTtsResourceDownloader::ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                                            const fs::path &languageRoot,
                                                            const platform::CancellationToken &cancellation) {
    const std::string kept = sanitizedVoiceName(voice);
    // Tested before any path is built, so an empty name reaches neither the disk nor the network.
    if (kept.empty())
        throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(voice));
    const fs::path file = languageRoot / "constants_bin" / (kept + ".safetensors");
    // A file on disk is used as it is. If the loader refuses it, its error goes to the caller and
    // no new download is tried.
    if (fs::exists(file))
        return PocketTtsConstantsLoader::loadVoice(kept, languageRoot);
    const std::string pathInRepository = repoSubdirectory(language) + "/constants_bin/" + kept + ".safetensors";
    const std::string address = fileAddress(pathInRepository);
    pocketTtsResourceDownloaderLogger().info("Downloading voice '" + kept + "' for " + raw(language) + " from HuggingFace (" +
                  Repo(Repo::pocketTts).remotePath() + ")...");
    const std::string bytes = AssetDownloader::fetchData(address, kept + " voice prompt (" + raw(language) + ")",
                                                         ModelHub::session(), pocketTtsResourceDownloaderLogger(), cancellation);
    fs::create_directories(file.parent_path());
    AssetDownloader::defaultDataWriter()(bytes, file);
    pocketTtsResourceDownloaderLogger().info("Downloaded voice '" + kept + "' (" + std::to_string(bytes.size() / 1024) + " KB)");
    // Reads the voice back from disk, so a fresh download passes the same checks as a cached file.
    return PocketTtsConstantsLoader::loadVoice(kept, languageRoot);
}

// Provides the encoder that all languages share, stored at the root of the repository. Only its
// folder is tested for, before and after the download.
fs::path PocketTtsResourceDownloader::ensureMimiEncoder(const std::optional<fs::path> &directory,
                                                        const platform::CancellationToken &cancellation) {
    const fs::path repository = repositoryFolder(directory);
    const fs::path encoder = repository / "mimi_encoderv2.mlmodelc";
    if (fs::exists(encoder)) {
        pocketTtsResourceDownloaderLogger().info("Mimi encoder found in cache");
        return encoder;
    }
    fs::create_directories(repository);
    pocketTtsResourceDownloaderLogger().info("Downloading Mimi encoder for voice cloning...");
    ModelHub::downloadSubdirectory(Repo::pocketTts, "mimi_encoderv2.mlmodelc", repository,
                                   DownloadConfig::defaultConfig(), {}, {}, nullptr, cancellation);
    // A download that returns without an error does not prove that the folder was created, so this
    // is confirmed before the path is handed out.
    if (!fs::exists(encoder))
        throw PocketTTSError::downloadFailed("Failed to download Mimi encoder model");
    return encoder;
}

// Provides the encoder of one language. None means that the caller should use the shared encoder,
// so ordinary failures end as a warning and that result. At most two downloads are made.
std::optional<fs::path>
PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<fs::path> &directory,
                                                   const platform::CancellationToken &cancellation) {
    try {
        const fs::path repository = repositoryFolder(directory);
        const std::string subdirectory = repoSubdirectory(language) + "/mimi_encoderv3.mlmodelc";
        const fs::path encoder = repository / subdirectory;
        // Asks again on each call, so the same test serves before the first download and after
        // both attempts. It looks for incomplete files, since an interrupted download can leave a
        // folder that exists but cannot be used.
        const auto complete = [&] { return ModelCache::incompleteFiles(repository, {subdirectory}).empty(); };
        if (complete())
            return encoder;
        fs::create_directories(repository);
        pocketTtsResourceDownloaderLogger().info("Downloading per-language Mimi encoder for " + raw(language) + " voice cloning...");
        const auto download = [&] {
            ModelHub::downloadSubdirectory(Repo::pocketTts, subdirectory, repository, DownloadConfig::defaultConfig(),
                                           {}, {}, nullptr, cancellation);
        };
        // The first attempt leaves the files already on disk in place.
        download();
        if (complete())
            return encoder;
        pocketTtsResourceDownloaderLogger().warning("Per-language Mimi encoder bundle for " + raw(language) +
                         " is corrupt after resume; clearing and re-downloading once...");
        std::error_code ignored;
        // Clearing the folder makes the second attempt start afresh instead of building on files
        // that did not pass. An error while deleting is ignored, because the completeness test
        // after the download decides the outcome.
        fs::remove_all(encoder, ignored);
        download();
        if (complete())
            return encoder;
        pocketTtsResourceDownloaderLogger().warning("Per-language Mimi encoder unavailable or incomplete for " + raw(language) +
                         "; falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    } catch (const std::exception &error) {
        // A cancelled call must end as cancelled. Returning none would send the caller on to the
        // shared encoder after the user or program had asked to stop. The plain throw passes on
        // the original exception with its type intact.
        if (RetryPolicy::isCancellation(std::current_exception()))
            throw;
        pocketTtsResourceDownloaderLogger().warning("Failed to fetch per-language Mimi encoder for " + raw(language) + ": " + error.what() +
                         ". Falling back to the shared encoder + reprojection (#793).");
        return std::nullopt;
    }
}

} // namespace sonvale
