#pragma once

#include <filesystem>
#include <memory>

namespace sonvale::platform::speech {

class SpeechTranscriber;

// A pending installation of speech assets.
class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;
    virtual void downloadAndInstall() = 0;
};

// The speech models on this machine. They come with the system's packages, so nothing is ever
// downloaded: the inventory checks that the model files are present.
class AssetInventory {
public:
    explicit AssetInventory(std::filesystem::path modelDirectory);
    // The system's model directory.
    AssetInventory();

    // None when everything the transcriber needs is installed. Throws
    // SpeechError(unsupportedLocale) for a locale without a model, and SpeechError(modelNotInstalled),
    // naming the package to install, when model files are missing.
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const SpeechTranscriber &transcriber) const;

private:
    std::filesystem::path modelDirectory_;
};

} // namespace sonvale::platform::speech
