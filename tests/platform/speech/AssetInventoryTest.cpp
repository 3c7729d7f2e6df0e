/*
 * Checks how the inventory tells a usable speech model from a missing one. A null request means
 * that nothing has to be installed, while a missing file and an unsupported locale both end in a
 * SpeechError, told apart by its code. The first test looks at the machine's own model, so it
 * passes only where that model is installed.
 */
#include "platform/speech/AssetInventory.hpp"

#include "platform/speech/PocketsphinxRecognizer.hpp"
#include "platform/speech/SpeechError.hpp"
#include "platform/speech/SpeechTranscriber.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

namespace sonvale::platform::speech {
namespace {

const SpeechTranscriber kEnglish("en-US", SpeechTranscriber::Preset::progressiveTranscription);

TEST(AssetInventory, NeedsNoInstallationWhenTheSystemModelIsPresent) {
    EXPECT_EQ(AssetInventory().assetInstallationRequest(kEnglish), nullptr);
}

TEST(AssetInventory, NamesThePackageWhenAModelFileIsMissing) {
    sonvale::testing::TemporaryDirectory directory;
    try {
        // Nothing was written into the directory, so the lookup has to fail there whatever the
        // machine has installed.
        AssetInventory(directory.path()).assetInstallationRequest(kEnglish);
        FAIL() << "a missing model was taken as installed";
    } catch (const SpeechError &error) {
        EXPECT_EQ(error.errorCode(), SpeechErrorCode::modelNotInstalled);
        // The message must name both the package to install and the directory that was searched.
        EXPECT_NE(std::string(error.what()).find(PocketsphinxConfig::kModelPackage), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(directory.path().string()), std::string::npos) << error.what();
    }
}

TEST(AssetInventory, RefusesALocaleWithoutAModel) {
    const SpeechTranscriber german("de-DE", SpeechTranscriber::Options{});
    try {
        AssetInventory().assetInstallationRequest(german);
        FAIL() << "a locale without a model was taken as installed";
    } catch (const SpeechError &error) {
        EXPECT_EQ(error.errorCode(), SpeechErrorCode::unsupportedLocale);
    }
}

} // namespace
} // namespace sonvale::platform::speech
