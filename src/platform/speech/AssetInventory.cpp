/*
 * Checks that the speech model for a transcriber's locale is present on disk. The locale is tested
 * first, then each file PocketsphinxConfig lists is looked up below the model directory, and the
 * first one missing ends the check with an error.
 */
#include "platform/speech/AssetInventory.hpp"

#include "platform/speech/PocketsphinxRecognizer.hpp"
#include "platform/speech/SpeechError.hpp"
#include "platform/speech/SpeechTranscriber.hpp"

#include <system_error>

namespace sonvale::platform::speech {

AssetInventory::AssetInventory(std::filesystem::path modelDirectory) : modelDirectory_(std::move(modelDirectory)) {}

AssetInventory::AssetInventory() : AssetInventory(PocketsphinxConfig::defaultModelDirectory()) {}

std::unique_ptr<AssetInstallationRequest>
AssetInventory::assetInstallationRequest(const SpeechTranscriber &transcriber) const {
    if (!SpeechTranscriber::supportedLocale(transcriber.locale()))
        throw SpeechError(SpeechErrorCode::unsupportedLocale, "No speech model for " + transcriber.locale());
    for (const auto &file : PocketsphinxConfig::modelFiles()) {
        // With an error code, exists() reports a failed lookup as false instead of throwing, so a
        // folder that cannot be searched counts as a missing model.
        std::error_code error;
        if (!std::filesystem::exists(modelDirectory_ / file, error))
            throw SpeechError(SpeechErrorCode::modelNotInstalled,
                              "The speech model for " + transcriber.locale() + " is missing " +
                                  (modelDirectory_ / file).string() + "; install the package " +
                                  PocketsphinxConfig::kModelPackage);
    }
    // Null is the success value: nothing is left to install.
    return nullptr;
}

} // namespace sonvale::platform::speech
