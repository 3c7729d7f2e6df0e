/*
 * Exercises the StyleTTS2 downloader against a scripted hub, checking which files it requests,
 * which folder it fills and how its failures read. Every test publishes the hub's files first,
 * then calls the downloader and compares the disk, the captured log and the hub's request count.
 * An unchanged request count is the proof that a repeated call was answered from disk.
 */
#include "Sonvale/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "StyleTTS2HubFixture.hpp"
#include "support/ErrorText.hpp"
#include "support/FileContents.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace styletts2_downloader_test {

namespace fs = std::filesystem;
using Downloader = StyleTTS2ResourceDownloader;
using testing::errorOf;

class StyleTTS2Downloads : public testing::StyleTTS2HubTest {};

// Stage files sit under the hub folder of the models, so a scripted failure for them needs this
// prefix; the G2P vocabulary and the lexicon are failed by their bare names.
std::string stagePath(const std::string &path) {
    return testing::styleTTS2HubFolder() + "/" + path;
}

const std::vector<std::string> defaultStageNames() {
    const auto &names = ModelNames::StyleTTS2::requiredModels();
    return {names.begin(), names.end()};
}

TEST_F(StyleTTS2Downloads, DefaultStagesComeFromTheHubOnceThenFromTheCache) {
    publish();
    // Without a directory the default root is used, and the result is its styletts2 subfolder
    // rather than the root itself.
    const fs::path folder = Downloader::ensureDefaultModels(std::nullopt);
    EXPECT_EQ(folder, defaultRoot() / "styletts2");
    for (const auto &name : defaultStageNames())
        EXPECT_TRUE(fs::exists(folder / name / "model.mil")) << name;
    // Only the default stages: the buckets wait until a long text needs them.
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc"));
    EXPECT_TRUE(logs.contains("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));

    hub.resetStatistics();
    // Counted after the first download, so the equality below covers the second call alone.
    const auto requestsBefore = hub.requestCount();
    EXPECT_EQ(Downloader::ensureDefaultModels(std::nullopt), folder);
    EXPECT_EQ(hub.requestCount(), requestsBefore);
    EXPECT_TRUE(logs.contains("StyleTTS2 default models found in cache at " + folder.string()));
}

TEST_F(StyleTTS2Downloads, FailuresBecomeDownloadFailedWithTheirPrefix) {
    publish();
    hub.fail(stagePath("decoder_pre_fp16.mlmodelc/model.mil"), 500);
    const auto defaults = errorOf([&] { Downloader::ensureDefaultModels(home / "models"); });
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // the hub's own error text behind the prefix is left open.
    EXPECT_EQ(defaults.rfind("StyleTTS2 download failed: ", 0), 0u) << defaults;
    EXPECT_EQ(defaults.find("bucket"), std::string::npos);

    hub.fail(stagePath("bert_fp16_t128.mlmodelc/model.mil"), 500);
    // ensureBucket takes the styletts2 folder itself, whereas ensureDefaultModels above takes the
    // directory that will contain it.
    fs::create_directories(home / "engine" / "styletts2");
    EXPECT_EQ(errorOf([&] {
                  Downloader::ensureBucket(128, home / "engine" / "styletts2");
              }).rfind("StyleTTS2 download failed: bucket T=128 \u2014 ", 0),
              0u);

    hub.fail(std::string(ModelNames::G2P::vocabularyFile), 500);
    EXPECT_EQ(errorOf([&] {
                  Downloader::ensureG2PAssets(home / "g2p");
              }).rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0),
              0u);

    // A 404 gets the same kind of prefix as the 500s above, here with the file name in it.
    hub.fail("us_lexicon_cache.json", 404);
    EXPECT_EQ(errorOf([&] {
                  Downloader::ensureLexiconCache();
              }).rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0),
              0u);
}

TEST_F(StyleTTS2Downloads, BucketsFetchOnlyTheirMissingFiles) {
    publish();
    const fs::path folder = home / "root" / "styletts2";
    fs::create_directories(folder);

    // Not a bucket: refused before the disk or the network is touched.
    const auto requestsBefore = hub.requestCount();
    EXPECT_EQ(errorOf([&] { Downloader::ensureBucket(100, folder); }),
              "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
    EXPECT_EQ(hub.requestCount(), requestsBefore);

    // One of the two bundles for T=64 is already on disk, so the log must announce 1 bundle, and
    // the sampler is the one that arrives.
    seed(home / "root", "styletts2", {"bert_fp16_t64.mlmodelc"});
    Downloader::ensureBucket(64, folder);
    EXPECT_TRUE(logs.contains("Fetching StyleTTS2 bucket T=64 (1 bundles)"));
    EXPECT_TRUE(fs::exists(folder / "fused_diffusion_sampler_fp16_t64.mlmodelc" / "model.mil"));
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t128.mlmodelc"));

    // Cleared so that the check for no messages sees the second call alone; a complete bucket is
    // neither fetched nor logged.
    logs.clear();
    const auto requestsAfter = hub.requestCount();
    Downloader::ensureBucket(64, folder);
    EXPECT_EQ(hub.requestCount(), requestsAfter);
    EXPECT_TRUE(messages("StyleTTS2ResourceDownloader").empty());
}

TEST_F(StyleTTS2Downloads, G2PAssetsGoToTheCallersFolderAndTheLexiconAlwaysToTheDefaultRoot) {
    publish();
    const fs::path callers = home / "elsewhere";
    // The caller's folder is a parent: the assets land in a kokoro subfolder of it.
    Downloader::ensureG2PAssets(callers);
    for (const auto &name : ModelNames::G2P::requiredModels())
        EXPECT_TRUE(fs::exists(callers / "kokoro" / name)) << name;
    EXPECT_TRUE(logs.contains("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"));

    logs.clear();
    const auto requestsBefore = hub.requestCount();
    Downloader::ensureG2PAssets(callers);
    EXPECT_EQ(hub.requestCount(), requestsBefore);
    EXPECT_TRUE(messages("StyleTTS2ResourceDownloader").empty());

    // No folder can be passed here, so the lexicon ends up under the default root even though the
    // G2P assets went elsewhere.
    const fs::path lexiconFolder = Downloader::ensureLexiconCache();
    EXPECT_EQ(lexiconFolder, defaultRoot() / "kokoro");
    EXPECT_EQ(testing::readFile(lexiconFolder / "us_lexicon_cache.json"),
              testing::publishedTinyStyleTTS2Files().at("us_lexicon_cache.json"));

    // Present already: the folder comes back without a request.
    hub.fail("us_lexicon_cache.json", 500);
    // With the 500 scripted above, a needless request would also surface as an error instead of
    // the folder.
    const auto requestsAfter = hub.requestCount();
    EXPECT_EQ(Downloader::ensureLexiconCache(), lexiconFolder);
    EXPECT_EQ(hub.requestCount(), requestsAfter);
}

} // namespace styletts2_downloader_test
} // namespace
} // namespace sonvale
