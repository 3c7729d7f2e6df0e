#pragma once

#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "Sonvale/TTS/Corvane/CorvaneVariant.hpp"
#include "platform/core/CancellationToken.hpp"

#include <filesystem>
#include <optional>

namespace sonvale {

// Makes sure a Corvane variant's nine compiled models are in the local model cache, downloading the
// variant's repository from the model hub when any is missing. A complete folder is recognised by file
// existence alone, without network access.
class CorvaneResourceDownloader {
public:
    CorvaneResourceDownloader() = delete;

    // The variant's repository folder below `directory`, or below the synthesis cache's "Models" without
    // one. A download failure becomes CorvaneError::downloadFailed; a cancellation and failures to create
    // the default folders pass through.
    static std::filesystem::path ensureModels(CorvaneVariant variant,
                                              const std::optional<std::filesystem::path> &directory,
                                              const DownloadProgressHandler &progressHandler = {},
                                              const platform::CancellationToken &cancellation = {});
};

} // namespace sonvale
