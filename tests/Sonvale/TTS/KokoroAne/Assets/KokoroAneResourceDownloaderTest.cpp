/*
 * Checks how Kokoro assets are located, downloaded and cached, using the fixture's loopback hub
 * and temporary home instead of the network. The tests arrange a state on disk or on the hub, call
 * a static Downloader function, then compare the returned path, the remote files fetched and the
 * log lines. Three groups cover the per-language model folders, the voice packs stored inside
 * them, and the lexicon and G2P assets kept in a separate shared folder. The hub's fetch list and
 * the captured logs build up within a test, so a test that checks a second call separately clears
 * them first.
 */
#include "Sonvale/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "KokoroHubFixture.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneError.hpp"
#include "Sonvale/TTS/KokoroAne/KokoroAneVariant.hpp"
#include "Sonvale/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "kokoro-standins/KokoroStandInRepository.hpp"
#include "support/FileContents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace sonvale {
namespace {
namespace kokoro_ane_resource_downloader_test {

namespace fs = std::filesystem;
using Downloader = KokoroAneResourceDownloader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Level = AppLogger::Level;
using Strings = std::vector<std::string>;

constexpr const char *kCategory = "KokoroAneResourceDownloader";

void writeText(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Runs the action and returns the kind of the KokoroAneError it throws, copying the text to
// message when one is given. If nothing is thrown, ADD_FAILURE has already failed the test, so the
// kind returned after it is just a placeholder. Exceptions of other types are not caught here and
// reach gtest.
KokoroAneErrorCode errorKindOf(const std::function<void()> &action, std::string *message = nullptr) {
    try {
        action();
    } catch (const KokoroAneError &error) {
        if (message)
            *message = error.what();
        return error.kind();
    }
    ADD_FAILURE() << "no KokoroAneError was thrown";
    return KokoroAneErrorCode::modelNotLoaded;
}

using KokoroAneModelFolders = testing::KokoroHubTest;

TEST_F(KokoroAneModelFolders, CompleteFolderMakesNoRequestAndNoProgress) {
    const fs::path folder = seedLanguageFolder("ANE");
    writeText(folder / "vocab.json", ""); // presence is all that counts
    int progressCalls = 0;
    // With no directory given, the models root is derived from HOME, which the fixture points at
    // its temporary folder. That is why the result equals the seeded path.
    EXPECT_EQ(Downloader::ensureModels(KokoroAneVariant::english, std::nullopt,
                                       [&](const DownloadProgress &) { ++progressCalls; }),
              folder);
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(logs.contains("Kokoro english models found in cache at " + folder.string()));
}

TEST_F(KokoroAneModelFolders, OneMissingFileGivesOneHubDownload) {
    const fs::path folder = seedLanguageFolder("ANE");
    fs::remove(folder / "vocab.json");
    int progressCalls = 0;
    Downloader::ensureModels(KokoroAneVariant::spanish, modelsRoot(),
                             [&](const DownloadProgress &) { ++progressCalls; });
    // Spanish shares the "ANE" folder with English. ElementsAre demands the exact list, so the
    // files still present must not be fetched again.
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("ANE/vocab.json"));
    EXPECT_GT(progressCalls, 0);
    EXPECT_TRUE(logs.contains("Downloading Kokoro spanish models from HuggingFace..."));
}

TEST_F(KokoroAneModelFolders, MandarinAlsoNeedsItsPolyphoneModel) {
    const fs::path folder = seedLanguageFolder("ANE-zh");
    fs::remove_all(folder / "g2pw");
    Downloader::ensureModels(KokoroAneVariant::mandarin);
    EXPECT_TRUE(fs::exists(folder / "g2pw" / "g2pw.mlmodelc" / "model.mil"));
    // This loop would also pass on an empty list; the existence check above is what proves that
    // the model arrived. The loop adds that nothing outside the polyphone bundle was requested.
    for (const auto &path : hub.fetchedFiles())
        EXPECT_THAT(path, ::testing::StartsWith("ANE-zh/g2pw/g2pw.mlmodelc/"));
}

TEST_F(KokoroAneModelFolders, StaleBundleIsRepairedBeforeThePresenceTest) {
    const fs::path folder = seedLanguageFolder("ANE-ja");
    // Clear the seeded bundle first, so that none of its files remain among those written next.
    fs::remove_all(folder / "KokoroVocoder.mlmodelc");
    kokorostandins::writeBundle(folder / "KokoroVocoder.mlmodelc", false);
    Downloader::ensureModels(KokoroAneVariant::japanese);
    // Both messages are needed: the first shows that the migration ran, the second that the
    // presence test afterwards saw a complete folder and took the cache path.
    EXPECT_TRUE(logs.contains("Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_TRUE(logs.contains("Kokoro japanese models found in cache at " + folder.string()));
}

TEST_F(KokoroAneModelFolders, RepositoryFoldersFollowTheVariant) {
    EXPECT_EQ(Downloader::repositoryDirectory(KokoroAneVariant::french, std::nullopt), languageFolder("ANE"));
    // An explicit root replaces the default one, and the repository folder and the variant's
    // subfolder are appended to it.
    EXPECT_EQ(Downloader::repositoryDirectory(KokoroAneVariant::mandarin, fs::path("/models")),
              fs::path("/models/kokoro-models-coreml/ANE-zh"));
    EXPECT_TRUE(fs::is_directory(home / ".cache" / "sonvale"));
    EXPECT_FALSE(fs::exists(modelsRoot())); // only the cache root is made
}

class KokoroAneVoicePacks : public testing::KokoroHubTest {
protected:
    // These members are initialized after the base class, so home already exists when
    // languageFolder reads it. They are just paths; nothing is created on disk.
    fs::path english = languageFolder("ANE");
    fs::path mandarin = languageFolder("ANE-zh");
    fs::path japanese = languageFolder("ANE-ja");
};

TEST_F(KokoroAneVoicePacks, BinaryVoiceIsFetchedFromTheLanguageFolder) {
    struct Case {
        KokoroAneVariant variant;
        std::string voice;
        fs::path expected;
        std::string remote;
    };
    // The English voice sits directly in its language folder, while the Mandarin and Japanese ones
    // sit in a "voices" subfolder, both locally and on the hub.
    const std::vector<Case> cases{
        {KokoroAneVariant::english, "af_heart", english / "af_heart.bin", "ANE/af_heart.bin"},
        {KokoroAneVariant::mandarin, "zf_001", mandarin / "voices" / "zf_001.bin", "ANE-zh/voices/zf_001.bin"},
        {KokoroAneVariant::japanese, "jf_nezumi", japanese / "voices" / "jf_nezumi.bin", "ANE-ja/voices/jf_nezumi.bin"},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.voice);
        // Without this the fetch list would still hold the previous case's file and the exact
        // match below would fail.
        forgetRequests();
        // ensureVoicePack takes the language folder, not the folder holding the file, so a
        // "voices" level is stripped. ANE-zh/voices/zf_001.bin gives ANE-zh, and ANE/af_heart.bin
        // gives ANE.
        const fs::path folder = entry.expected.parent_path().filename() == "voices"
                                    ? entry.expected.parent_path().parent_path()
                                    : entry.expected.parent_path();
        EXPECT_EQ(Downloader::ensureVoicePack(entry.voice, folder, entry.variant), entry.expected);
        EXPECT_THAT(hub.fetchedFiles(), ElementsAre(entry.remote));
        EXPECT_EQ(testing::readFile(entry.expected), hub.content(entry.remote));
        EXPECT_TRUE(logs.contains("Downloaded voice pack '" + entry.voice + "' (510 KB)"));
    }
}

TEST_F(KokoroAneVoicePacks, ExistingVoiceFileIsReturnedWhateverItHolds) {
    // An empty file is enough, because an existing voice is returned without a size check or a
    // request.
    writeText(english / "af_heart.bin", "");
    EXPECT_EQ(Downloader::ensureVoicePack("af_heart", english, KokoroAneVariant::english), english / "af_heart.bin");
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(KokoroAneVoicePacks, WrongSizedBinaryFallsBackToJSONForEnglishOnly) {
    // A voice pack of 510 KB is 510 * 1024 = 522240 bytes. This one is 4 bytes too long, so it is
    // rejected although the download itself succeeds.
    hub.add("ANE/af_sky.bin", kokorostandins::voicePack(9, 522244));
    EXPECT_EQ(Downloader::ensureVoicePack("af_sky", english, KokoroAneVariant::english), english / "af_sky.bin");
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("ANE/af_sky.bin", "voices/af_sky.json"));
    // The rejected binary was generated from 9 and the expected JSON from 7, so equal storage
    // proves that the saved file was converted from the JSON.
    const auto converted = KokoroAneVoicePack::load(english / "af_sky.bin");
    const auto expected = KokoroAneVoicePack::load(std::string_view(kokorostandins::voicePackJSON(7)));
    EXPECT_EQ(converted.storage(), expected.storage());
    const auto jsonKB = std::to_string(hub.content("voices/af_sky.json")->size() / 1024);
    EXPECT_TRUE(
        logs.contains("Converted voice pack 'af_sky' from voices/af_sky.json (" + jsonKB + " KB \u2192 510 KB)"));

    // Here the binary is 4 bytes too short. The JSON is published as well, so its absence from the
    // fetch list means that it was not tried, rather than that it could not be found.
    hub.add("ANE-ja/voices/jf_tebukuro.bin", kokorostandins::voicePack(9, 522236));
    hub.add("voices/jf_tebukuro.json", kokorostandins::voicePackJSON(9));
    EXPECT_EQ(errorKindOf([&] { Downloader::ensureVoicePack("jf_tebukuro", japanese, KokoroAneVariant::japanese); }),
              KokoroAneErrorCode::voiceNotFound);
    // A rejected file must not stay on disk, since the next call would return it as an existing
    // voice.
    EXPECT_FALSE(fs::exists(japanese / "voices" / "jf_tebukuro.bin"));
    EXPECT_THAT(hub.fetchedFiles(), ::testing::Not(::testing::Contains("voices/jf_tebukuro.json")));
}

TEST_F(KokoroAneVoicePacks, VoiceNameIsSanitizedWhileErrorsKeepItAsGiven) {
    std::string message;
    // The space and the exclamation mark are dropped for the remote names, giving "abc", while the
    // message quotes the name as passed. French uses the "ANE" folder and tries the JSON after the
    // binary; neither is on the hub, so the voice is not found.
    EXPECT_EQ(errorKindOf([&] { Downloader::ensureVoicePack("a b!c", english, KokoroAneVariant::french); }, &message),
              KokoroAneErrorCode::voiceNotFound);
    EXPECT_THAT(message, HasSubstr("'a b!c'"));
    EXPECT_THAT(message, HasSubstr("french"));
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("ANE/abc.bin", "voices/abc.json"));

    // Nothing is left of this name after sanitizing, so the error kind differs from that of a
    // voice the hub lacks. The two spaces in the expected text are the message's own and the one
    // that starts the name.
    EXPECT_EQ(errorKindOf([&] { Downloader::ensureVoicePack(" !?", english, KokoroAneVariant::english); }, &message),
              KokoroAneErrorCode::downloadFailed);
    EXPECT_THAT(message, HasSubstr("Invalid voice name:  !?"));
}

TEST_F(KokoroAneVoicePacks, JSONVoiceMissingARowIsNotFound) {
    hub.add("voices/af_nova.json", kokorostandins::voicePackJSON(2, 300));
    EXPECT_EQ(errorKindOf([&] { Downloader::ensureVoicePack("af_nova", english, KokoroAneVariant::english); }),
              KokoroAneErrorCode::voiceNotFound);
    // The JSON was fetched but could not be converted, so no .bin may be left for a later call to
    // pick up.
    EXPECT_FALSE(fs::exists(english / "af_nova.bin"));
}

TEST_F(KokoroAneVoicePacks, DirectFetchesCarryNoAccessToken) {
    // The variable must be named so that the token stays set until the test ends.
    testing::ScopedEnvironment token("HF_TOKEN", "secret-token");
    Downloader::ensureVoicePack("af_bella", english, KokoroAneVariant::english);
    Downloader::ensureVoicePack("ef_dora", english, KokoroAneVariant::spanish);
    // Two voices take three requests because one of them needs a second fetch after its binary.
    // The fixed count also stops the loop below from passing on an empty list.
    ASSERT_EQ(hub.requests().size(), 3u);
    for (const auto &request : hub.requests())
        EXPECT_FALSE(request.headers.value("Authorization").has_value()) << request.target;
}

class KokoroAneSharedAssets : public testing::KokoroHubTest {
protected:
    // Shared assets go here, beside the kokoro-models-coreml folder that holds the language
    // folders.
    fs::path kokoro() const { return modelsRoot() / "kokoro"; }
};

TEST_F(KokoroAneSharedAssets, LexiconCacheIsFetchedOnceIntoTheKokoroFolder) {
    const auto file = Downloader::ensureLexiconCache("fr_lexicon_cache.json");
    EXPECT_EQ(file, kokoro() / "fr_lexicon_cache.json");
    EXPECT_EQ(testing::readFile(file), hub.content("fr_lexicon_cache.json"));
    EXPECT_TRUE(logs.contains("Downloading fr_lexicon_cache.json\u2026"));
    // The fetch list is not cleared before this call, so a single entry afterwards shows that the
    // second call used the file on disk.
    Downloader::ensureLexiconCache("fr_lexicon_cache.json");
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("fr_lexicon_cache.json"));

    // A file the hub lacks surfaces as the asset downloader's own error, not as a KokoroAneError,
    // and leaves nothing behind.
    EXPECT_THROW(Downloader::ensureLexiconCache("de_lexicon_cache.json"), AssetDownloader::Error);
    EXPECT_FALSE(fs::exists(kokoro() / "de_lexicon_cache.json"));
}

TEST_F(KokoroAneSharedAssets, EnglishLexiconGivesItsFolderOrNothingWithOneWarning) {
    EXPECT_EQ(Downloader::ensureEnglishLexicon(modelsRoot()), kokoro());
    EXPECT_TRUE(fs::exists(kokoro() / "us_lexicon_cache.json"));

    // No folder can be created beneath a regular file, so using one as the models root forces the
    // failure.
    const fs::path blocked = home / "not-a-folder";
    writeText(blocked, "a file where the models root should be");
    // Drop the lines of the successful call, so that the count covers the failing one alone.
    logs.clear();
    EXPECT_EQ(Downloader::ensureEnglishLexicon(blocked), std::nullopt);
    const auto warnings = messages(kCategory, Level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    // The start and end are matched separately because the text in the brackets is the underlying
    // error, which the test does not pin down.
    EXPECT_THAT(warnings[0], ::testing::StartsWith("English lexicon cache unavailable ("));
    EXPECT_THAT(warnings[0], ::testing::EndsWith(") \u2014 falling back to BART G2P only"));
}

TEST_F(KokoroAneSharedAssets, EnglishModelsComeWithTheG2POnlyVariant) {
    Downloader::ensureG2PAssets();
    for (const auto &name : ModelNames::G2P::requiredModels())
        EXPECT_TRUE(fs::exists(kokoro() / name)) << name;
    for (const auto &path : hub.fetchedFiles())
        EXPECT_THAT(path,
                    ::testing::Not(::testing::AnyOf(::testing::StartsWith("ANE"), ::testing::StartsWith("Multi"))));
    EXPECT_TRUE(logs.contains("Downloading shared kokoro G2P assets from HuggingFace..."));
    // After this the count starts at zero, and the second call must make no request at all, not
    // even for a listing.
    forgetRequests();
    Downloader::ensureG2PAssets();
    EXPECT_EQ(requestsSinceForgotten(), 0u);
}

TEST_F(KokoroAneSharedAssets, IncompleteMultilingualBundleIsFetchedAgain) {
    Downloader::ensureMultilingualG2PAssets();
    for (const auto &name : ModelNames::MultilingualG2P::requiredModels())
        for (const auto file : Downloader::compiledBundleFiles)
            EXPECT_TRUE(fs::exists(kokoro() / name / fs::path(file))) << name << "/" << file;
    EXPECT_TRUE(logs.contains("Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace..."));

    // The bundle folder itself stays, so this shows that completeness is judged by the files
    // inside it.
    fs::remove(kokoro() / "MultilingualG2PDecoder.mlmodelc" / "analytics" / "coremldata.bin");
    forgetRequests();
    logs.clear();
    Downloader::ensureMultilingualG2PAssets();
    // The rest of the decoder bundle is kept, and the untouched encoder is not downloaded again.
    EXPECT_THAT(hub.fetchedFiles(), ElementsAre("MultilingualG2PDecoder.mlmodelc/analytics/coremldata.bin"));
    EXPECT_FALSE(logs.contains("Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace..."));
}

TEST_F(KokoroAneSharedAssets, FailedMultilingualBundleStopsBeforeTheNext) {
    // The decoder is fetched before the encoder, so an error on one of its files must leave no
    // encoder folder.
    hub.fail("MultilingualG2PDecoder.mlmodelc/model.mil", 403);
    EXPECT_ANY_THROW(Downloader::ensureMultilingualG2PAssets());
    EXPECT_FALSE(fs::exists(kokoro() / "MultilingualG2PEncoder.mlmodelc"));
}

} // namespace kokoro_ane_resource_downloader_test
} // namespace
} // namespace sonvale
