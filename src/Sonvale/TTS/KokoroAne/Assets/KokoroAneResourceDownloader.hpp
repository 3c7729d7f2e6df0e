#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

class AppLogger;
class KokoroAneVariant;

// Makes sure the model, voice, lexicon and grapheme-to-phoneme files of the Kokoro engine are in the
// local cache, fetching what is missing from the model hub, and says where they are. Stateless: calls may
// run on any thread at once. Every operation takes an optional models root; without one the folder
// "Models" of the synthesis cache root is used.
//
// Layout below the models root: the folder of each language's repository ("<repository>/ANE",
// "<repository>/ANE-zh", "<repository>/ANE-ja") and "kokoro" for the lexicon caches and the shared
// grapheme-to-phoneme models.
class KokoroAneResourceDownloader {
public:
    KokoroAneResourceDownloader() = delete;

    static constexpr std::string_view modelsSubdirectory = "Models";
    // The files whose presence makes a compiled multilingual model bundle complete, in the order tested.
    static constexpr std::array<std::string_view, 5> compiledBundleFiles{
        "coremldata.bin", "model.mil", "metadata.json", "weights/weight.bin", "analytics/coremldata.bin"};

    // Category "KokoroAneResourceDownloader".
    static const AppLogger &logger();

    // `directory`, else <synthesis cache root>/Models; only the cache root is created.
    static std::filesystem::path modelsRoot(const std::optional<std::filesystem::path> &directory);
    // The models root joined with the folder name of the variant's repository.
    static std::filesystem::path repositoryDirectory(KokoroAneVariant variant,
                                                     const std::optional<std::filesystem::path> &directory);

    // Repairs stale cached bundles, then downloads the variant's repository folder unless every
    // required file is present; returns the folder. The progress handler hears only of downloads.
    static std::filesystem::path ensureModels(KokoroAneVariant variant,
                                              const std::optional<std::filesystem::path> &directory = std::nullopt,
                                              const DownloadProgressHandler &progressHandler = {},
                                              const platform::CancellationToken &cancellation = {});

    // The voice's "<name>.bin" in `repoDirectory` ("voices/<name>.bin" for Mandarin and Japanese),
    // fetched when missing: the binary form first, then for the other languages the JSON form, converted.
    // The name keeps only its letters, digits and underscores. Throws KokoroAneError::voiceNotFound
    // (with the name as given) when no form can be had.
    static std::filesystem::path ensureVoicePack(const std::string &voice, const std::filesystem::path &repoDirectory,
                                                 KokoroAneVariant variant,
                                                 const platform::CancellationToken &cancellation = {});

    // <root>/kokoro/<fileName>, fetched from the repository's root when missing.
    static std::filesystem::path
    ensureLexiconCache(const std::string &fileName,
                       const std::optional<std::filesystem::path> &directory = std::nullopt,
                       const platform::CancellationToken &cancellation = {});
    // The folder <root>/kokoro holding the English lexicon cache, or none (with a warning) when it cannot
    // be had; never fails, the lexicon being optional.
    static std::optional<std::filesystem::path>
    ensureEnglishLexicon(const std::optional<std::filesystem::path> &directory = std::nullopt,
                         const platform::CancellationToken &cancellation = {});
    // The English grapheme-to-phoneme models in <root>/kokoro.
    static void ensureG2PAssets(const std::optional<std::filesystem::path> &directory = std::nullopt,
                                const DownloadProgressHandler &progressHandler = {},
                                const platform::CancellationToken &cancellation = {});
    // The multilingual grapheme-to-phoneme bundles in <root>/kokoro, each fetched again whole when
    // incomplete.
    static void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path> &directory = std::nullopt,
                                            const DownloadProgressHandler &progressHandler = {},
                                            const platform::CancellationToken &cancellation = {});

    // The Mandarin pinyin tables in <repoDirectory>/g2p, each fetched from "ANE-zh/assets" when absent
    // (presence is all that counts); returns the folder. The progress handler is not called.
    static std::filesystem::path ensureMandarinG2P(const std::filesystem::path &repoDirectory,
                                                   const DownloadProgressHandler &progressHandler = {},
                                                   const platform::CancellationToken &cancellation = {});
    // The three jieba HMM tables in <repoDirectory>/g2p; none (with a warning) when one cannot be had.
    static std::optional<std::filesystem::path>
    ensureMandarinJiebaHmm(const std::filesystem::path &repoDirectory, const platform::CancellationToken &cancellation = {});
    // The g2pW side files in <repoDirectory>/g2pw, fetched from "ANE-zh/g2pw", beside the compiled model
    // that came with the model folder; none (logged) when a file or the model is missing.
    static std::optional<std::filesystem::path>
    ensureMandarinG2pw(const std::filesystem::path &repoDirectory, const platform::CancellationToken &cancellation = {});
    // The Japanese dictionary files in <repoDirectory>/g2p, fetched from "ANE-ja/assets"; returns the
    // folder. A cached file that fails its check stays in place until a whole new copy is renamed over it;
    // when none can come (the hub out of reach or offline, the store not writable), the load fails naming
    // the file and what is wrong with it (DownloadError, "Failed to load <file>: …"), every file kept.
    // Replacements hold the store lock of <repoDirectory> and first settle what a killed one left (a
    // part-fetched file, an earlier release's rejected copy set aside); a whole dictionary with nothing
    // beside it is read without it.
    static std::filesystem::path ensureJapaneseG2P(const std::filesystem::path &repoDirectory,
                                                   const platform::CancellationToken &cancellation = {});

    // baseURL/<mapped repository path>/resolve/main/<path>; throws ModelRegistry::Error when the text is
    // no address.
    static std::string fileAddress(const std::string &repoRemotePath, const std::string &path);
    // The body of one GET of `address` without an access token or retry; throws the transport failure,
    // or AssetDownloader::Error for a status outside 200...299.
    static std::string fetchDirect(const std::string &description, const std::string &address,
                                   const platform::CancellationToken &cancellation = {});
};

} // namespace sonvale
