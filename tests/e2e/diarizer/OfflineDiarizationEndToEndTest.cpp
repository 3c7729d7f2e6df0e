#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "Sonvale/ModelRegistry.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/Download/RetryPolicy.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/ModelRepositoryFixtures.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/AudioFixtures.hpp"
#include "support/FileContents.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/hub/HubTestServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using standins::ToneVoice;
using standins::VoiceTurn;
using testing::StandInHub;

constexpr double kFrameSeconds = 10.0 / 589.0;

struct ExpectedTurn {
    ToneVoice voice;
    double start;
    double end;
};

std::filesystem::path writeScript(const std::filesystem::path &folder, const std::vector<VoiceTurn> &turns,
                                  double seconds) {
    const auto path = folder / "call.wav";
    testing::writeFloatWav(path, 16000, 1, standins::renderVoiceTurns(turns, seconds));
    return path;
}

TEST(OfflineDiarizationEndToEnd, DownloadsTheModelsAndFindsTwoVoicesAtTheScriptsTurns) {
    StandInHub hub;
    testing::TemporaryDirectory folder;
    // Turn changes both ways, an overlap (22 to 24 s) and silences, over 40 s.
    const auto audio = writeScript(folder.path(),
                                   {{ToneVoice::low, 1.0, 9.0},
                                    {ToneVoice::high, 9.0, 15.0},
                                    {ToneVoice::low, 17.0, 24.0},
                                    {ToneVoice::high, 22.0, 28.0},
                                    {ToneVoice::low, 30.0, 36.0}},
                                   40.0);

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.prepareModels();
    EXPECT_FALSE(hub.fetchedFiles().empty());
    EXPECT_TRUE(std::filesystem::exists(hub.repositoryFolder() / "plda-parameters.json"));
    const DiarizationResult result = manager.process(audio);

    // Overlaps are cut: the turn that started first keeps the overlapped stretch.
    const std::vector<ExpectedTurn> expected{{ToneVoice::low, 1.0, 9.0},
                                             {ToneVoice::high, 9.0, 15.0},
                                             {ToneVoice::low, 17.0, 24.0},
                                             {ToneVoice::high, 24.0, 28.0},
                                             {ToneVoice::low, 30.0, 36.0}};
    const auto &turns = result.segments();
    ASSERT_EQ(turns.size(), expected.size());
    std::map<ToneVoice, std::string> labelOf;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const auto [label, inserted] = labelOf.emplace(expected[i].voice, turns[i].speakerId());
        EXPECT_EQ(turns[i].speakerId(), label->second) << "turn " << i << " changed speaker";
        EXPECT_NEAR(turns[i].startTimeSeconds(), expected[i].start, kFrameSeconds) << "turn " << i;
        EXPECT_NEAR(turns[i].endTimeSeconds(), expected[i].end, kFrameSeconds) << "turn " << i;
    }
    EXPECT_EQ(labelOf[ToneVoice::low], "S1");
    EXPECT_EQ(labelOf[ToneVoice::high], "S2");
}

TEST(OfflineDiarizationEndToEnd, ASilentRecordingHasNoSpeech) {
    StandInHub hub;
    testing::TemporaryDirectory folder;
    const auto audio = writeScript(folder.path(), {}, 25.0);

    OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
    manager.prepareModels();
    try {
        manager.process(audio);
        FAIL() << "a silent recording was diarized";
    } catch (const OfflineDiarizationError &error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected) << error.what();
    }
}

// Retries of the unreachable hub go by without waiting.
class InstantRetries {
public:
    InstantRetries()
        : previous_(RetryPolicy::replaceSleeper([](std::chrono::nanoseconds, const platform::CancellationToken &) {})) {
    }
    ~InstantRetries() { RetryPolicy::replaceSleeper(std::move(previous_)); }

private:
    RetryPolicy::Sleeper previous_;
};

TEST(OfflineDiarizationEndToEnd, ADamagedStoreIsKeptWhileTheHubIsDownAndRepairedWhenItAnswers) {
    StandInHub hub;
    const InstantRetries instantRetries;
    OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels();
    const auto intact = testing::filesBelow(hub.repositoryFolder());
    const auto metadata = std::find_if(intact.begin(), intact.end(),
                                       [](const auto &file) { return file.first.ends_with("metadata.json"); });
    ASSERT_NE(metadata, intact.end());
    auto damaged = intact;
    damaged[metadata->first] = "{ not json";
    testing::writeFile(hub.repositoryFolder() / metadata->first, damaged[metadata->first]);

    const auto failsAndKeepsTheStore = [&](const char *situation) {
        SCOPED_TRACE(situation);
        EXPECT_ANY_THROW(OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels());
        EXPECT_EQ(testing::filesBelow(hub.repositoryFolder()), damaged);
        for (const auto &entry : std::filesystem::directory_iterator(hub.repositoryFolder().parent_path()))
            EXPECT_EQ(entry.path().filename().string().find("set-aside"), std::string::npos) << entry.path();
    };
    const std::size_t requestsBefore = hub.requestCount();
    ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
    failsAndKeepsTheStore("hub down");
    ModelRegistry::clearBaseURL();
    ModelHub::setOfflineMode(true);
    failsAndKeepsTheStore("offline");
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(hub.requestCount(), requestsBefore);

    OfflineDiarizerManager(OfflineDiarizerConfig::defaultConfig()).prepareModels();
    EXPECT_EQ(testing::filesBelow(hub.repositoryFolder()), intact);
}

} // namespace
} // namespace sonvale
