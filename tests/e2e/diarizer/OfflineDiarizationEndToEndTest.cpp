#include "Sonvale/Diarizer/Offline/OfflineDiarizationError.hpp"
#include "Sonvale/Diarizer/Offline/OfflineDiarizerManager.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/StandInHub.hpp"
#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace sonvale
