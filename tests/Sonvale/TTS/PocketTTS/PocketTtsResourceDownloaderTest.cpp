/*
 * Runs the PocketTTS asset downloader against a fake model hub and a temporary home directory,
 * then checks what was requested, what is left on disk and which error comes out. The fixture
 * points the hub's base URL at the fake; a test publishes files there, calls the static downloader
 * functions and reads the hub's request records afterwards. Language packs keep the same relative
 * path on the hub and below the local repository folder, so one string such as v2.1/english names
 * both sides.
 */
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "FakeModelHub.hpp"
#include "Sonvale/Download/DownloadTestSupport.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/Shared/AssetDownloader.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/PocketTtsFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using Downloader = PocketTtsResourceDownloader;
using testing::FakeModelHub;

// Serialises a two-piece SentencePiece vocabulary: the U+2581 word-boundary mark and the letter a,
// both scored -1.
std::string tokenizer() {
    return testing::SentencePieceModelFile().piece("\u2581", -1.0f).piece("a", -1.0f).bytes();
}

struct PocketTtsHub : ::testing::Test {
    testing::TemporaryDirectory home;
    // Declaration order matters: scope takes its URL from hub, so hub has to be built first, and
    // reverse destruction ends the scope before the hub goes away.
    FakeModelHub hub{Repo::pocketTts, "main"};
    testing::ScopedHub scope{hub.baseURL()};
    testing::VirtualSleeper sleeper;

    fs::path repository() const { return Downloader::repositoryFolder(home.path()); }
    fs::path english() const { return repository() / "v2.1/english"; }

    // The english pack as the hub publishes it: every variant, sources and a stock voice.
    void publishEnglish() {
        for (const std::string model : {"cond_prefill", "cond_prefill_ane", "flowlm_step", "flowlm_stepv2",
                                        "flowlm_step_ane", "flow_decoder_fused", "mimi_decoder"}) {
            // Two files per model folder, so each selected model shows up as two entries in the
            // list of fetched files.
            hub.add("v2.1/english/" + model + ".mlmodelc/model.mil", model);
            hub.add("v2.1/english/" + model + ".mlmodelc/coremldata.bin", "data");
        }
        // The package, the source constants and the wav below are decoys: the skip rule rejects
        // them for both precisions.
        hub.add("v2.1/english/flowlm_step.mlpackage/Manifest.json", "{}");
        hub.add("v2.1/english/constants/x.npy", "source constants");
        hub.add("v2.1/english/constants_bin/tokenizer.model", tokenizer());
        // 4096 bytes is the size of 1024 four-byte floats; the backfill test checks this length on
        // disk.
        hub.add("v2.1/english/constants_bin/bos_before_voice.bin", std::string(4096, '\0'));
        hub.add("v2.1/english/verify.wav", "RIFF");
        // The vector has six entries, which the voice test later sees as six snapshot layers.
        hub.add("v2.1/english/constants_bin/alba.safetensors",
                testing::voiceSafetensors(2, std::vector<std::int64_t>(6, 2)));
    }
};

TEST(PocketTtsResourceDownloaderRules, SkipRuleAndVoiceNames) {
    // The two sets differ in a single folder: fp16 needs flowlm_step, int8 needs flowlm_stepv2.
    // That is why the first two cases below have opposite answers.
    const std::set<std::string> fp16{"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                                     "mimi_decoder.mlmodelc", "constants_bin"};
    const std::set<std::string> int8{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                                     "mimi_decoder.mlmodelc", "constants_bin"};
    struct Case {
        std::string path;
        bool skippedFp16, skippedInt8;
    };
    // A path is kept when the folder directly below the pack root is in the required set, however
    // deep the file lies. The suffix counts, so flowlm_step.mlpackage is not flowlm_step.mlmodelc,
    // and the doubled slash in the last case must not hide the folder name.
    for (const auto &c : std::vector<Case>{
             {"v2.1/english/flowlm_stepv2.mlmodelc/model.mil", true, false},
             {"v2.1/english/flowlm_step.mlmodelc/weights/weight.bin", false, true},
             {"v2.1/english/constants/x.npy", true, true},
             {"v2.1/english/constants_bin/tokenizer.model", false, false},
             {"v2.1/english/flowlm_step.mlpackage", true, true},
             {"v2.1/english/flowlm_step.mlpackage/Manifest.json", true, true},
             {"v2.1/english/.DS_Store", true, true},
             {"v2.1/english/verify.wav", true, true},
             {"v2.1/english/pocket_state.mlmodelc/model.mil", true, true},
             {"v2.1/english//mimi_decoder.mlmodelc/model.mil", false, false},
         }) {
        EXPECT_EQ(Downloader::shouldSkipAsset(c.path, fp16), c.skippedFp16) << c.path;
        EXPECT_EQ(Downloader::shouldSkipAsset(c.path, int8), c.skippedInt8) << c.path;
    }
    EXPECT_EQ(Downloader::sanitizedVoiceName("alba!"), "alba");
    // Dropping dots and slashes leaves a single path component, while letters outside ASCII,
    // digits and underscores stay. A name made only of dropped characters becomes empty, which the
    // caller has to handle.
    EXPECT_EQ(Downloader::sanitizedVoiceName("../../etc/passwd"), "etcpasswd");
    EXPECT_EQ(Downloader::sanitizedVoiceName("voix_é2"), "voix_é2");
    EXPECT_EQ(Downloader::sanitizedVoiceName("?!."), "");
}

TEST_F(PocketTtsHub, DownloadsOnlyThePlacementsModelsAndRemovesTheOtherPrecision) {
    publishEnglish();
    // Leaves an fp16 step model from an earlier run in place, so the int8 request has something to
    // clear away.
    fs::create_directories(english() / "flowlm_step.mlmodelc");
    testing::writeFile(english() / "flowlm_step.mlmodelc/model.mil", "stale fp16");
    const fs::path root = Downloader::ensureModels(PocketTtsLanguage::english, home.path(), PocketTtsPrecision::int8,
                                                   PocketTtsModelPlacement::gpu);
    EXPECT_EQ(root, english());
    auto fetched = hub.fetchedFiles();
    // Sorted so that the comparison does not depend on the download order. Four models with two
    // files each plus three constants give the eleven expected paths.
    std::sort(fetched.begin(), fetched.end());
    EXPECT_EQ(
        fetched,
        (std::vector<std::string>{
            "v2.1/english/cond_prefill.mlmodelc/coremldata.bin", "v2.1/english/cond_prefill.mlmodelc/model.mil",
            "v2.1/english/constants_bin/alba.safetensors", "v2.1/english/constants_bin/bos_before_voice.bin",
            "v2.1/english/constants_bin/tokenizer.model", "v2.1/english/flow_decoder_fused.mlmodelc/coremldata.bin",
            "v2.1/english/flow_decoder_fused.mlmodelc/model.mil", "v2.1/english/flowlm_stepv2.mlmodelc/coremldata.bin",
            "v2.1/english/flowlm_stepv2.mlmodelc/model.mil", "v2.1/english/mimi_decoder.mlmodelc/coremldata.bin",
            "v2.1/english/mimi_decoder.mlmodelc/model.mil"}));
    EXPECT_FALSE(fs::exists(english() / "flowlm_step.mlmodelc"));

    // A complete cache makes no request at all.
    hub.resetStatistics();
    // Compared with a baseline instead of zero, so the check does not depend on which counters the
    // reset clears.
    const auto requests = hub.requestCount();
    Downloader::ensureModels(PocketTtsLanguage::english, home.path(), PocketTtsPrecision::int8,
                             PocketTtsModelPlacement::gpu);
    EXPECT_EQ(hub.requestCount(), requests);

    // The stateful placement's model is not published: refused after the download, naming the folder.
    try {
        Downloader::ensureModels(PocketTtsLanguage::english, home.path(), PocketTtsPrecision::int8,
                                 PocketTtsModelPlacement::aneState);
        // Reached only when nothing was thrown.
        ADD_FAILURE();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.kind(), PocketTTSErrorCode::modelNotFound);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the text begins with this prefix.
        EXPECT_EQ(error.text().rfind("pocket_state.mlmodelc is required for the `.aneState` placement but is not "
                                     "published upstream. Install the Trial 23 multifunction artifact (",
                                     0),
                  0u);
        EXPECT_NE(error.text().find("pocket_flowlm_mf_state.mlmodelc"), std::string::npos);
        EXPECT_TRUE(error.text().ends_with(") at " + english().string() + "."));
    }
}

TEST_F(PocketTtsHub, CachedPackBackfillsOnlyAMissingBosRow) {
    publishEnglish();
    // Empty folders are enough to count as a cached pack. The tokenizer is absent too, yet the
    // expected fetch list holds only the BOS row, so the contents of the folders are not checked
    // in general.
    for (const auto &name : {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc",
                             "mimi_decoder.mlmodelc", "constants_bin"})
        fs::create_directories(english() / name);
    Downloader::ensureModels(PocketTtsLanguage::english, home.path(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu);
    EXPECT_EQ(hub.fetchedFiles(), std::vector<std::string>{"v2.1/english/constants_bin/bos_before_voice.bin"});
    EXPECT_EQ(testing::readFile(english() / "constants_bin/bos_before_voice.bin")->size(), 4096u);
}

TEST_F(PocketTtsHub, VoicesAreFetchedOnceAndA404WritesNothing) {
    publishEnglish();
    fs::create_directories(english() / "constants_bin");
    testing::writeFile(english() / "constants_bin/tokenizer.model", tokenizer());
    testing::LogCapture logs;
    // The name is sanitised before it becomes a file name, so "alba!" is stored as
    // alba.safetensors and the later request for "alba" finds it. One fetch in total proves the
    // reuse.
    const auto voice = Downloader::ensureVoice("alba!", PocketTtsLanguage::english, english());
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 6u);
    EXPECT_TRUE(fs::exists(english() / "constants_bin/alba.safetensors"));
    Downloader::ensureVoice("alba", PocketTtsLanguage::english, english());
    EXPECT_EQ(hub.fetchedFiles().size(), 1u);

    try {
        Downloader::ensureVoice("marius", PocketTtsLanguage::english, english());
        ADD_FAILURE();
    } catch (const AssetDownloader::Error &error) {
        // The HTTP status survives in the exception, and the message names both the voice and the
        // language.
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_NE(std::string(error.what()).find("marius voice prompt (english)"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(english() / "constants_bin/marius.safetensors"));
    try {
        // This name sanitises to nothing, so it is refused with a PocketTTSError instead of a
        // download error, and the message quotes the name as it was given.
        Downloader::ensureVoice("?!", PocketTtsLanguage::english, english());
        ADD_FAILURE();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.text(), "Invalid voice name: ?!");
    }
}

TEST_F(PocketTtsHub, PackEncoderFallsBackButACancellationIsThrown) {
    hub.add("v2.1/german/mimi_encoderv3.mlmodelc/model.mil", "encoder");
    // The file is published but its download answers 500. The pack encoder is optional, so the
    // failure comes back as an empty result, not as an exception.
    hub.fail("v2.1/german/mimi_encoderv3.mlmodelc/model.mil", 500);
    EXPECT_FALSE(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, home.path()));

    platform::CancellationSource cancelled;
    // Cancelled before the call starts. It must not be swallowed like the server error above, or a
    // caller would carry on with the fallback after being told to stop.
    cancelled.cancel();
    EXPECT_THROW(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, home.path(), cancelled.token()),
                 platform::CancellationError);

    hub.add("mimi_encoderv2.mlmodelc/model.mil", "shared encoder");
    // The shared encoder sits at the repository root, outside the language folders, and its path
    // is returned directly instead of as an optional result.
    const auto shared = Downloader::ensureMimiEncoder(home.path());
    EXPECT_EQ(shared, repository() / "mimi_encoderv2.mlmodelc");
    EXPECT_EQ(testing::readFile(shared / "model.mil"), "shared encoder");
}

} // namespace
} // namespace sonvale
