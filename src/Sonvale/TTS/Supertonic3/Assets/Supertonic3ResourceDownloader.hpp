#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sonvale {

struct Supertonic3VoiceStyle;

// Puts the Supertonic-3 files into the local model cache, fetching what is missing from the model hub:
// the shared models, "tts.json", "unicode_indexer.json" and the vector estimator(s) of a variant, and one
// preset voice style at a time. The models root is the caller's folder or, without one, the synthesis
// cache's "Models"; the engine folder is <root>/supertonic-3. Hub failures become
// Supertonic3Error::downloadFailed; a cancellation passes through; failures to create the cache folders pass
// through unwrapped.
class Supertonic3ResourceDownloader {
public:
    Supertonic3ResourceDownloader() = delete;

    // The engine folder, with every file of the variant ("dyn-<q>", "ane-<q>", or none for the base
    // estimator) present.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path> &directory,
                                              const std::optional<std::string> &veVariant,
                                              const DownloadProgressHandler &progressHandler = {},
                                              const platform::CancellationToken &cancellation = {});

    // The voice's style file, <engine folder>/voice_styles/<voice>.json, fetched alone from the
    // repository's "voice_styles" folder when missing.
    static std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                                    const std::optional<std::filesystem::path> &directory,
                                                    const DownloadProgressHandler &progressHandler = {},
                                                    const platform::CancellationToken &cancellation = {});

    // The voice's style, fetched when missing and loaded.
    static Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                                const std::optional<std::filesystem::path> &directory,
                                                const DownloadProgressHandler &progressHandler = {},
                                                const platform::CancellationToken &cancellation = {});
};

} // namespace sonvale
