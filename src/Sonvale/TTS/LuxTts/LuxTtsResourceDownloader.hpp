#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonvale {

// Makes sure the LuxTTS repository holds every file a variant needs, downloading it through the model
// hub only when one is missing.
class LuxTtsResourceDownloader {
public:
    // The repository folder <directory or the synthesis cache's "Models">/<repository folder> with every
    // required file of the variant present. Only the variants "gpu" and "ane" exist: any other text
    // (which would name a folder elsewhere) fails with LuxTtsError::modelFileNotFound. A failed download
    // becomes LuxTtsError::downloadFailed; a cancellation passes through.
    static std::filesystem::path ensureModels(const std::optional<std::filesystem::path> &directory,
                                              const std::string &variant,
                                              const DownloadProgressHandler &progressHandler = {},
                                              const platform::CancellationToken &cancellation = {});

    // Refuses a variant other than "gpu" and "ane" with LuxTtsError::modelFileNotFound naming it.
    static void checkVariant(std::string_view variant);
};

} // namespace sonvale
