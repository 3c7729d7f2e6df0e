#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/Download/DownloadError.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/UnmovableFolder.hpp"
#include "e2e/support/VoiceTurnChecks.hpp"
#include "neural-diarizer-standins/Nemotron3StandIn.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sonvale {
namespace {

namespace fs = std::filesystem;
using standins::ToneVoice;
using standins::VoiceTurn;
using testing::StandInHub;
using testing::UnmovableFolder;

// One frame is 160 samples at 16 kHz, the same 160 that appears in the frame count formula of the
// last test.
constexpr double kFrameSeconds = 0.01;

// The turns do not overlap and one second of silence separates neighbours. The same table renders
// the audio and serves as the expected result, so a change here moves both together.
const std::vector<VoiceTurn> kScript{
    {ToneVoice::low, 1.0, 4.0},    {ToneVoice::high, 5.0, 8.0},  {ToneVoice::low, 9.0, 11.5},
    {ToneVoice::high, 12.5, 15.0}, {ToneVoice::low, 16.0, 18.0},
};
// The last turn ends at 18.0 s, so the recording closes with 1.5 s of silence.
constexpr double kSeconds = 19.5;

StandInHub nemotron3Hub() {
    return StandInHub(Repo::nemotron3Diarization,
                      [](const fs::path &folder) { standins::writeNemotron3Repository(folder); });
}

// The rendered turns go through a WAV file and the converter instead of straight to the diarizer,
// so reading audio from disk is covered too. The file is already mono at the converter's target
// rate.
std::vector<float> twoVoiceCall(const fs::path &folder) {
    const auto wav = folder / "call.wav";
    testing::writeFloatWav(wav, 16000, 1, standins::renderVoiceTurns(kScript, kSeconds));
    return AudioConverter(16000.0).resampleAudioFile(wav);
}

// Counts fetches rather than distinct files: a file fetched twice counts twice, which lets a test
// tell a reused cache from a second download.
std::size_t fetchedNamed(const StandInHub &hub, const std::string &suffix) {
    const auto files = hub.fetchedFiles();
    return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [&](const std::string &path) {
        // The length test has to come first. For a path shorter than the suffix the unsigned
        // subtraction would wrap, and compare would throw std::out_of_range.
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
}

// A missing marker reads as an empty string, so comparing with a release name also fails when no
// marker was written. The trailing newline is part of the result.
std::string markerIn(const fs::path &folder) {
    std::ifstream file(folder / ".sonvale-nemotron3-weights", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every file below a folder with its content, by path from the folder.
std::map<std::string, std::optional<std::string>> filesBelow(const fs::path &folder) {
    // Only regular files are recorded, so two equal maps mean the same paths with the same bytes,
    // but an empty directory left behind would not show. Places that must be gone are therefore
    // checked separately.
    std::map<std::string, std::optional<std::string>> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.emplace(fs::relative(entry.path(), folder).string(), testing::readFile(entry.path()));
    return files;
}

// Where a folder waits while its replacement downloads.
fs::path setAsidePlace(const fs::path &folder) {
    // For a folder "store/models" this gives "store/.models.set-aside". It is a sibling of the
    // folder, so filesBelow on the folder cannot see it.
    return folder.parent_path() / ("." + folder.filename().string() + ".set-aside");
}

// One store folder goes through a first load, a second variant, a lost side file and an outdated
// marker. Every step builds on the files and fetch counts left by the one before, so the order
// matters.
TEST(Nemotron3EndToEnd, BothGraphsComeFromTheHubWithOnlyTheSideFilesTheyLack) {
    StandInHub hub = nemotron3Hub();
    const fs::path folder = hub.repositoryFolder();
    testing::LogCapture logs;

    const auto fast = Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
    EXPECT_TRUE(logs.contains("Downloading monolithic/v2/Nemotron3Diarizer_fast.mlmodelc from " +
                              Repo(Repo::nemotron3Diarization).remotePath() + "..."));
    EXPECT_TRUE(fs::exists(folder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin"));
    EXPECT_EQ(fetchedNamed(hub, "learnable_sil_emb.bin"), 1u);
    EXPECT_EQ(fetchedNamed(hub, "pre_encode_proj_t.bin"), 0u) << "the monolithic graph needs no projection";
    EXPECT_EQ(markerIn(folder), "ga-2026-09-23\n");

    const auto split = Nemotron3Models::loadFromHuggingFace(*Nemotron3Config::preset("fast32-split"));
    EXPECT_TRUE(split.preEncodeProjection());
    EXPECT_EQ(fetchedNamed(hub, "pre_encode_proj_t.bin"), 1u);
    EXPECT_EQ(fetchedNamed(hub, "learnable_sil_emb.bin"), 1u);

    // A cached bundle with a lost side file: only that file comes again.
    fs::remove(folder / "learnable_sil_emb.bin");
    // Taken after the file is removed and before the load, so the difference is exactly what the
    // repair fetched. The size is then asserted before back() is read.
    const std::size_t before = hub.fetchedFiles().size();
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
    ASSERT_EQ(hub.fetchedFiles().size(), before + 1);
    EXPECT_EQ(hub.fetchedFiles().back(), "learnable_sil_emb.bin");

    // A store from an older release: offline it is kept (and loads); online it is replaced in full.
    { std::ofstream(folder / ".sonvale-nemotron3-weights") << "ga-2025-01-01\n"; }
    // With the hub out of play the loader has to work from the outdated files. The mode must be
    // switched off again before the next load, which is expected to download.
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()));
    ModelHub::setOfflineMode(false);
    EXPECT_TRUE(logs.contains("Offline mode: keeping cached Nemotron 3 models from ga-2025-01-01"));
    EXPECT_EQ(markerIn(folder), "ga-2025-01-01\n") << "a kept older release is not marked current";
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
    EXPECT_TRUE(logs.contains("Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."));
    // The split variant was fetched earlier, but this load asks only for the fast one. If files
    // were merely overwritten in place, the split folder would still be here.
    EXPECT_FALSE(fs::exists(folder / "split")) << "the whole folder goes";
    // The three fetches are the first load, the repair of the lost file and this replacement; the
    // split and offline loads added none.
    EXPECT_EQ(fetchedNamed(hub, "learnable_sil_emb.bin"), 3u);
    EXPECT_EQ(markerIn(folder), "ga-2026-09-23\n");
    EXPECT_FALSE(fs::exists(setAsidePlace(folder))) << "nothing of the old release stays behind";
}

TEST(Nemotron3EndToEnd, AnOlderReleaseOutlivesAHubThatCannotReplaceIt) {
    StandInHub hub = nemotron3Hub();
    const fs::path folder = hub.repositoryFolder();
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
    { std::ofstream(folder / ".sonvale-nemotron3-weights") << "ga-2025-01-01\n"; }
    // Snapshot taken after the marker was rewritten, so the comparison below also demands that the
    // older marker is back.
    const auto before = filesBelow(folder);

    // The failing file belongs to the model bundle itself, so the replacement breaks off during
    // the download.
    hub.fail("monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.mil", 404);
    testing::LogCapture logs;
    EXPECT_ANY_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()));
    EXPECT_TRUE(logs.contains("Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."));
    // Comparing inside EXPECT_TRUE keeps the contents of the model files out of the failure
    // output.
    EXPECT_TRUE(filesBelow(folder) == before) << "the older release is back as it was";
    EXPECT_FALSE(fs::exists(setAsidePlace(folder)));
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast())) << "and still loads";
    ModelHub::setOfflineMode(false);
}

// The hub lists the new release's model but not its side file: the new release cannot load, so the old
// one must stay as it was rather than be deleted for it.
TEST(Nemotron3EndToEnd, ANewReleaseServedWithoutItsSideFileLeavesTheOldOneAsItWas) {
    // Carries a whole release from the first hub to the second: the first one goes out of scope at
    // the end of the block, before the second is made.
    testing::TemporaryDirectory saved;
    {
        StandInHub whole = nemotron3Hub();
        Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
        fs::copy(whole.repositoryFolder(), saved / "release", fs::copy_options::recursive);
    }
    StandInHub withoutSideFile(Repo::nemotron3Diarization, [](const fs::path &folder) {
        standins::writeNemotron3Repository(folder);
        fs::remove(folder / ModelNames::Nemotron3::silenceEmbeddingFile);
    });
    const fs::path folder = withoutSideFile.repositoryFolder();
    // A recursive copy creates the target folder itself but not its missing parents.
    fs::create_directories(folder.parent_path());
    fs::copy(saved / "release", folder, fs::copy_options::recursive);
    { std::ofstream(folder / ".sonvale-nemotron3-weights") << "ga-2025-01-01\n"; }
    const auto before = filesBelow(folder);

    EXPECT_ANY_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()));
    // Shows that the load got as far as fetching the model, so the unchanged folder below is the
    // result of a rollback and not of a load that gave up before touching anything.
    EXPECT_EQ(fetchedNamed(withoutSideFile, "model.mil"), 1u) << "the new release's model came";
    EXPECT_TRUE(filesBelow(folder) == before) << "the older release is back byte for byte";
    EXPECT_FALSE(fs::exists(setAsidePlace(folder)));
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast())) << "and still loads";
    ModelHub::setOfflineMode(false);
}

// An older release that cannot be set aside is never deleted for a download: the new release is made
// inside its folder and takes its place only once it is whole and loads.
TEST(Nemotron3EndToEnd, AnOlderReleaseThatCannotBeMovedIsReplacedOnlyOnceTheNewOneLoads) {
    StandInHub hub = nemotron3Hub();
    const fs::path folder = hub.repositoryFolder();
    Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
    // Declared after the hub and therefore destroyed before it, so the folder is released while
    // the hub object still exists. It stays in force for all loads that follow in this test.
    const UnmovableFolder unmovable(folder);
    // Opening the stream truncates the file, so the older name replaces the marker whatever it
    // held.
    const auto markOlder = [&] { std::ofstream(folder / ".sonvale-nemotron3-weights") << "ga-2025-01-01\n"; };
    // The four staging names are looked for inside the release folder and the set-aside place
    // beside it, which covers both ways of swapping releases.
    const auto expectNoStagingLeft = [&](const char *when) {
        for (const char *name : {".incoming-release", ".installing-release", ".outgoing-release", ".previous-release"})
            EXPECT_FALSE(fs::exists(folder / name)) << when << ": " << name;
        EXPECT_FALSE(fs::exists(setAsidePlace(folder))) << when;
    };

    markOlder();
    { std::ofstream(folder / "only-in-the-older-release.bin") << "old"; }
    EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()));
    EXPECT_EQ(markerIn(folder), "ga-2026-09-23\n");
    EXPECT_FALSE(fs::exists(folder / "only-in-the-older-release.bin")) << "the old release went once the new one loaded";
    expectNoStagingLeft("after a replacement");

    // The load above left a current marker, so the release has to be aged again before the
    // snapshot; otherwise the next load would have nothing to replace.
    markOlder();
    const auto before = filesBelow(folder);
    hub.fail("monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.mil", 404);
    // Caught by type so that the message can be examined. An exception of an unrelated type leaves
    // the test body and fails it.
    try {
        Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
        ADD_FAILURE() << "a release came from a hub that could not serve it";
    } catch (const DownloadError &error) {
        EXPECT_NE(std::string(error.what()).find(folder.string()), std::string::npos) << error.what();
    }
    EXPECT_TRUE(filesBelow(folder) == before) << "the older release is as it was, byte for byte";
    expectNoStagingLeft("after an outage");

    // A hub that cannot be reached: the error says so, and names where the models are looked for in the
    // store, not the staging folder the next run deletes.
    ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
    try {
        Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
        ADD_FAILURE() << "a release came from a hub that cannot be reached";
    } catch (const DownloadError &error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("Models are looked for in " +
                               (folder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc").string() + "."),
                  std::string::npos)
            << message;
        EXPECT_EQ(message.find(".incoming-release"), std::string::npos) << message;
    }
    ModelRegistry::clearBaseURL();
    EXPECT_TRUE(filesBelow(folder) == before);
    expectNoStagingLeft("after the hub could not be reached");
    // Offline, the load can only succeed from the files in the folder, which shows that they are
    // still usable after two failed replacements.
    ModelHub::setOfflineMode(true);
    EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast())) << "and still loads";
    ModelHub::setOfflineMode(false);
}

// The package's hub set to one that was there a moment ago: its port now refuses connections, as on a
// machine without network. Retries do not wait.
class HubGone {
public:
    // The server is stopped first and its address used afterwards, so the base URL names a port
    // that was really in use.
    HubGone() {
        gone_.stop();
        ModelRegistry::setBaseURL(gone_.baseURL());
        // The sleeper that does nothing removes the pauses between retries; the one it displaces
        // is kept for the destructor.
        previousSleeper_ = RetryPolicy::replaceSleeper([](auto, const auto &) {});
    }
    // Puts the sleeper back and clears the base URL, so both changes last only as long as the
    // object, also when an assertion returns early from the scope.
    ~HubGone() {
        RetryPolicy::replaceSleeper(std::move(previousSleeper_));
        ModelRegistry::clearBaseURL();
    }
    // A copy would restore the sleeper a second time on destruction.
    HubGone(const HubGone &) = delete;
    HubGone &operator=(const HubGone &) = delete;

private:
    testing::HubTestServer gone_{
        [](const testing::RecordedRequest &) { return testing::ScriptedResponse::text(500, ""); }};
    RetryPolicy::Sleeper previousSleeper_;
};

// A release placed by hand as the model-store page says (the repository's files copied into the store
// folder, no marker) loads while the hub cannot be reached, in a folder that can be moved or not, and is
// left as it was; a placed release that is not whole says which file is wrong and why. With the marker
// the page names, it is the current release and the hub is not asked at all.
TEST(Nemotron3EndToEnd, AReleasePlacedByHandLoadsWhileTheHubCannotBeReached) {
    // One row of the table: how to damage the placed release, whether its folder can be moved, and
    // what the load should say. An empty failure means that the load must succeed.
    struct Case {
        const char *name;
        bool unmovable;
        std::function<void(const fs::path &folder)> spoil;
        // A fragment of the load's failure, or none when it loads.
        std::optional<std::string> failure;
    };
    // In the last row 2044 bytes at 4 bytes per float make 511 values, one short of the 512
    // expected, so the file exists and is a whole number of floats but has the wrong length.
    const Case cases[] = {
        {"whole", false, [](const fs::path &) {}, std::nullopt},
        {"whole, unmovable folder", true, [](const fs::path &) {}, std::nullopt},
        {"without the silence embedding", false,
         [](const fs::path &folder) { fs::remove(folder / "learnable_sil_emb.bin"); },
         "Missing learnable_sil_emb.bin in "},
        {"with a short silence embedding", true,
         [](const fs::path &folder) { fs::resize_file(folder / "learnable_sil_emb.bin", 2044); },
         "learnable_sil_emb.bin has 511 floats, expected 512"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        StandInHub hub = nemotron3Hub();
        const fs::path folder = hub.repositoryFolder();
        standins::writeNemotron3Repository(folder);
        row.spoil(folder);
        const auto before = filesBelow(folder);
        // Optional because only some rows need it. It lives to the end of the loop pass, so the
        // later load with the marker also meets an unmovable folder.
        std::optional<UnmovableFolder> unmovable;
        if (row.unmovable)
            unmovable.emplace(folder);
        {
            // Limited to this block, so the hub is unreachable for the loads inside it and the
            // base URL is cleared before the marker is tried.
            const HubGone gone;
            testing::LogCapture logs;
            // Three outcomes are told apart: a load, a Nemotron3Error about the placed files, and
            // any other exception, which would mean that the connection failure hid the real
            // cause.
            try {
                Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast());
                EXPECT_FALSE(row.failure) << "loaded a release that is not whole";
                EXPECT_TRUE(
                    logs.containsFragment("Cannot reach the hub to check the Nemotron 3 models at " + folder.string()));
            } catch (const Nemotron3Error &error) {
                // Must be an assertion that returns, because the next line dereferences the
                // optional.
                ASSERT_TRUE(row.failure) << error.what();
                EXPECT_NE(std::string(error.what()).find(*row.failure), std::string::npos) << error.what();
            } catch (const std::exception &error) {
                ADD_FAILURE() << "the hub's failure, not the placed release's: " << error.what();
            }
            if (!row.failure) {
                EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(*Nemotron3Config::preset("fast32-split")));
            }
        }
        EXPECT_TRUE(filesBelow(folder) == before) << "the placed release is as it was";
        EXPECT_FALSE(fs::exists(folder / ".incoming-release"));
        EXPECT_FALSE(fs::exists(setAsidePlace(folder)));

        if (!row.failure) {
            { std::ofstream(folder / ".sonvale-nemotron3-weights") << "ga-2026-09-23\n"; }
            // Read right before the load, so an equal count afterwards means that this hub
            // received no request from it.
            const std::size_t requests = hub.requestCount();
            EXPECT_NO_THROW(Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast()));
            EXPECT_EQ(hub.requestCount(), requests) << "a marked release is current";
        }
    }
}

TEST(Nemotron3EndToEnd, WholeRecordingAndStreamAgreeAndHoldTheTwoVoices) {
    StandInHub hub = nemotron3Hub();
    testing::TemporaryDirectory scratch;
    const auto audio = twoVoiceCall(scratch.path());
    const auto config = Nemotron3Config::fast();
    // The same config picks the models and sets up the diarizer, so the two cannot disagree about
    // the variant.
    Nemotron3Diarizer diarizer(config, Nemotron3Models::loadFromHuggingFace(config));

    const auto complete = diarizer.processComplete(audio, std::nullopt);
    // For 19.5 s, or 312000 samples, this is 312112 / 160 = 1950 in whole numbers, plus 1, so 1951
    // frames.
    EXPECT_EQ(complete.frameCount, static_cast<int>((audio.size() + 112) / 160 + 1));
    // Division by 72 rounded up: 1951 frames give 2022 / 72 = 28 chunks, the last holding only 7
    // frames.
    EXPECT_EQ(diarizer.lastProfile().chunkCount, (complete.frameCount + 71) / 72);

    // The same diarizer is used again, so what it kept from the whole recording must be cleared
    // before streaming starts.
    diarizer.reset();
    std::vector<float> streamed;
    const auto keep = [&](const std::vector<Nemotron3ChunkResult> &results) {
        for (const auto &result : results)
            streamed.insert(streamed.end(), result.probabilities.begin(), result.probabilities.end());
    };
    // Blocks of 1600 samples are 0.1 s or 10 frames, so a chunk of 72 frames is spread over
    // several blocks and its borders do not line up with theirs. The last block may be shorter.
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        diarizer.appendAudio(std::span<const float>(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
        keep(diarizer.processBufferedAudio());
    }
    // Collects the results still due at the end of the stream; without them the streamed values
    // could fall short of the whole-file ones.
    keep(diarizer.finishStream());
    ASSERT_EQ(streamed.size(), complete.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i)
        ASSERT_NEAR(streamed[i], complete.probabilities[i], 1e-3f) << "value " << i;

    const DiarizerTimeline timeline(complete.probabilities, DiarizerTimelineConfig::defaultConfig(8, 0.01f), true);
    EXPECT_EQ(timeline.speakers().size(), 2u);
    // Index 0 is expected to be the low voice, which speaks first in the script, and index 1 the
    // high one.
    testing::expectVoiceTurns(timeline, 0, ToneVoice::low, kScript, kFrameSeconds, 3.0);
    testing::expectVoiceTurns(timeline, 1, ToneVoice::high, kScript, kFrameSeconds, 3.0);

    // The split graph's projection gives the same levels.
    const auto splitConfig = *Nemotron3Config::preset("fast32-split");
    Nemotron3Diarizer split(splitConfig, Nemotron3Models::loadFromHuggingFace(splitConfig));
    const auto splitResult = split.processComplete(audio, std::nullopt);
    // The loop below indexes the first result by the length of the second, so differing lengths
    // have to stop the test here.
    ASSERT_EQ(splitResult.frameCount, complete.frameCount);
    for (std::size_t i = 0; i < splitResult.probabilities.size(); ++i)
        ASSERT_NEAR(splitResult.probabilities[i], complete.probabilities[i], 1e-3f) << "value " << i;
}

} // namespace
} // namespace sonvale
