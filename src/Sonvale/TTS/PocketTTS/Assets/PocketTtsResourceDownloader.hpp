#pragma once

#include "Sonvale/PocketTtsModelPlacement.hpp"
#include "Sonvale/PocketTtsPrecision.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace sonvale {

// Puts the PocketTTS files on disk: a language pack with the models of one precision and placement,
// voice files one at a time, the two Mimi encoders used for cloning, and the small side files older
// cached packs may lack. Every operation looks at the disk first and skips what is there.
class PocketTtsResourceDownloader {
public:
    PocketTtsResourceDownloader() = delete;

    // The language folder, `<root>/Models/<repository folder>/v2.1/<language>`.
    static std::filesystem::path ensureModels(PocketTtsLanguage language,
                                              const std::optional<std::filesystem::path> &directory,
                                              PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                              const DownloadProgressHandler &progressHandler = {},
                                              const platform::CancellationToken &cancellation = {});
    static PocketTtsVoiceData ensureVoice(std::string_view voice, PocketTtsLanguage language,
                                          const std::filesystem::path &languageRoot,
                                          const platform::CancellationToken &cancellation = {});
    // The shared encoder's folder at the repository root.
    static std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path> &directory,
                                                   const platform::CancellationToken &cancellation = {});
    // The pack's own encoder, or none when it cannot be had; only a cancellation is thrown.
    static std::optional<std::filesystem::path>
    ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<std::filesystem::path> &directory,
                          const platform::CancellationToken &cancellation = {});

    // The repository folder below the cache root (the synthesis cache root when none is given).
    static std::filesystem::path repositoryFolder(const std::optional<std::filesystem::path> &directory);
    // True for files of a pack download that are not needed: sources, other compiled variants, "constants".
    static bool shouldSkipAsset(std::string_view path, const std::set<std::string> &required);
    // Keeps only letters, digits (of any script) and "_"; empty when nothing is left.
    static std::string sanitizedVoiceName(std::string_view voice);
};

} // namespace sonvale
