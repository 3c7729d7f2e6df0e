#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <optional>

namespace sonvale {

// Makes sure the StyleTTS2 files are in the local model cache, fetching what is missing from the model hub:
// the eight default stages, the token-length buckets (only when a long text needs one), and the English
// grapheme-to-phoneme models and lexicon borrowed from the Kokoro repository. The models root is the
// caller's folder or, without one, the synthesis cache's "Models". Download failures become
// StyleTTS2Error::downloadFailed; a cancellation passes through; failures to create the cache folders pass
// through unwrapped.
class StyleTTS2ResourceDownloader {
public:
    StyleTTS2ResourceDownloader() = delete;

    // The engine folder <root>/styletts2 with the eight default stages present.
    static std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path> &directory,
                                                     const DownloadProgressHandler &progressHandler = {},
                                                     const platform::CancellationToken &cancellation = {});

    // Fetches the two files of bucket `tokens` (64, 128 or 256) into the engine folder when either is
    // missing; any other size is StyleTTS2Error::noBucketAvailable, before anything is touched.
    static void ensureBucket(int tokens, const std::filesystem::path &engineFolder,
                             const platform::CancellationToken &cancellation = {});

    // The shared English grapheme-to-phoneme files in <root>/kokoro.
    static void ensureG2PAssets(const std::optional<std::filesystem::path> &directory,
                                const DownloadProgressHandler &progressHandler = {},
                                const platform::CancellationToken &cancellation = {});
    // The same files for the shared G2P model: in `directory`'s root and, when that is another folder, in
    // the default root too, which the shared model reads whatever folder an engine uses.
    static void ensureSharedG2PAssets(const std::optional<std::filesystem::path> &directory,
                                      const platform::CancellationToken &cancellation = {});

    // The "kokoro" folder of the default root holding "us_lexicon_cache.json" (never a caller's folder:
    // the lexicon is shared by every engine of the process).
    static std::filesystem::path ensureLexiconCache(const platform::CancellationToken &cancellation = {});

    // <synthesis cache>/Models, created when missing.
    static std::filesystem::path defaultCacheRoot();
};

} // namespace sonvale
