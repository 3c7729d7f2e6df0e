#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/StandInHub.hpp"
#include "sortformer-standins/OfflineSortformerStandIn.hpp"
#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sonvale {
namespace {

using standins::ToneVoice;
using standins::VoiceTurn;
using testing::StandInHub;

// One output frame spans eight 10 ms mel frames, so a turn starting at 31.0 s is expected near
// frame 387.5.
constexpr double kFrameSeconds = 0.08;

// 70 s of two voices. Windows start at 0, 22.72 and 45.44 s; the low voice opens the first one, the
// high voice the two later ones, so the model numbers the voices the other way round there.
const std::vector<VoiceTurn> kScript{
    {ToneVoice::low, 1.0, 9.0},   {ToneVoice::high, 11.0, 19.0}, {ToneVoice::high, 22.0, 29.0},
    {ToneVoice::low, 31.0, 38.0}, {ToneVoice::low, 40.0, 43.5},  {ToneVoice::high, 44.0, 50.0},
    {ToneVoice::low, 52.0, 60.0}, {ToneVoice::high, 62.0, 68.0},
};
constexpr double kSeconds = 70.0;

StandInHub sortformerHub() {
    return StandInHub(Repo::sortformer,
                      [](const std::filesystem::path &folder) { standins::writeOfflineSortformerRepository(folder); });
}

// The swapped windows of the next test depend on this numbering rule. Using the same timing with
// the voices exchanged shows that slot 0 follows the order of arrival and not the pitch.
TEST(OfflineSortformerEndToEnd, StandInPutsTheVoiceHeardFirstInSlotZero) {
    testing::TemporaryDirectory folder;
    standins::writeOfflineSortformerRepository(folder.path());
    const auto models = OfflineSortformerModels::load(
        OfflineSortformerConfig(),
        folder.path() / ModelNames::Sortformer::offlineBundle(ModelNames::Sortformer::ModelPrecision::fp16),
        platform::ml::MLComputeUnits::cpuOnly);
    AudioMelSpectrogram front;
    struct Case {
        const char *label;
        std::vector<VoiceTurn> turns;
        int frame;    // an output frame where the voice heard second talks
        int silentAt; // an output frame of silence
    };
    // Frame 60 is 4.8 s, inside the second turn, and frame 45 is 3.6 s, in the gap between the
    // turns.
    const Case cases[] = {
        {"low first", {{ToneVoice::low, 0.5, 3.0}, {ToneVoice::high, 4.0, 6.0}}, 60, 45},
        {"high first", {{ToneVoice::high, 0.5, 3.0}, {ToneVoice::low, 4.0, 6.0}}, 60, 45},
    };
    for (const auto &c : cases) {
        const auto mel = front.computeFlatTransposed(standins::renderVoiceTurns(c.turns, 8.0), 0.0f,
                                                     AudioMelSpectrogram::PaddingMode::center);
        const auto preds = models.runOffline(mel.mel, static_cast<int>(mel.numFrames));
        // Even 8 s of audio yield the full 384 rows of 4 slots, with slot k of frame f at f * 4 +
        // k. ASSERT stops here on a wrong size, since the checks below index up to row 200.
        ASSERT_EQ(preds.size(), 384u * 4) << c.label;
        EXPECT_GT(preds[20 * 4 + 0], 0.9f) << c.label << ": first voice in slot 0";
        EXPECT_LT(preds[20 * 4 + 1], 0.1f) << c.label;
        EXPECT_GT(preds[c.frame * 4 + 1], 0.9f) << c.label << ": second voice in slot 1";
        EXPECT_LT(preds[c.frame * 4 + 0], 0.1f) << c.label;
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(preds[c.silentAt * 4 + k], 0.1f) << c.label << " silence, slot " << k;
        // Frames past the valid mel frames say nothing.
        EXPECT_LT(preds[200 * 4 + 0] + preds[200 * 4 + 1], 1e-3f) << c.label;
    }
}

// The turns that start at 22.0 and 44.0 s are still running when the second and third windows
// open. If those windows' slots were not matched to the earlier ones, their turns would land on
// the wrong speaker.
TEST(OfflineSortformerEndToEnd, DownloadsTheModelAndFollowsBothVoicesAcrossSwappedWindows) {
    StandInHub hub = sortformerHub();
    testing::TemporaryDirectory folder;
    const auto wav = folder.path() / "call.wav";
    testing::writeFloatWav(wav, 16000, 1, standins::renderVoiceTurns(kScript, kSeconds));

    testing::LogCapture logs;
    OfflineSortformerDiarizer diarizer;
    diarizer.initializeFromHuggingFace(platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(logs.contains("Downloading offline Sortformer model: v3/fp16/SortformerOffline_v2.1.mlmodelc..."));
    EXPECT_TRUE(logs.containsFragment("Offline Sortformer model loaded from HuggingFace in "));
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_FALSE(hub.fetchedFiles().empty());
    EXPECT_TRUE(std::filesystem::exists(
        hub.repositoryFolder() / ModelNames::Sortformer::offlineBundle(ModelNames::Sortformer::ModelPrecision::fp16)));

    const auto timeline = diarizer.processComplete(wav);
    // 70 s give 7000 hops of 10 ms plus one frame from centre padding; 7001 / 8 = 875.125 rounds
    // up to the 876 frames in the log line below.
    EXPECT_EQ(timeline->numFinalizedFrames(), static_cast<std::int64_t>(std::ceil(7001.0 / 8.0)));
    EXPECT_TRUE(logs.contains("Offline diarization: 3 window(s), 876 frames"));
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    for (const auto &[slot, voice] : {std::pair{0, ToneVoice::low}, std::pair{1, ToneVoice::high}}) {
        ASSERT_TRUE(speakers.count(slot)) << "slot " << slot;
        const auto segments = speakers.at(slot)->finalizedSegments();
        EXPECT_TRUE(speakers.at(slot)->tentativeSegments().empty());
        std::vector<VoiceTurn> expected;
        for (const auto &turn : kScript)
            if (turn.voice == voice)
                expected.push_back(turn);
        // Each voice has four turns in the script, so a turn cut in two at a window border fails
        // here too.
        ASSERT_EQ(segments.size(), expected.size()) << "slot " << slot;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            // Turn times can fall between frames, as 1.0 s does at 12.5, so the match is allowed
            // two frames, or 160 ms, either way.
            EXPECT_NEAR(static_cast<double>(segments[i].startFrame), expected[i].startSeconds / kFrameSeconds, 2.0)
                << "slot " << slot << " turn " << i;
            EXPECT_NEAR(static_cast<double>(segments[i].endFrame), expected[i].endSeconds / kFrameSeconds, 2.0)
                << "slot " << slot << " turn " << i;
        }
    }
}

// Covers the local route without a hub: an .mlpackage is Core ML's source form, unlike the
// compiled .mlmodelc bundle of the download test.
TEST(OfflineSortformerEndToEnd, CompilesAModelPackageOnLoad) {
    testing::TemporaryDirectory folder;
    const auto package = folder.path() / "SortformerOffline.mlpackage";
    standins::writeOfflineSortformerStandIn(package);
    testing::LogCapture logs;
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(package, platform::ml::MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(logs.containsFragment("(computeUnits=1)"));
    const auto timeline = diarizer.processComplete(
        standins::renderVoiceTurns({{ToneVoice::high, 1.0, 4.0}, {ToneVoice::low, 5.0, 8.0}}, 10.0));
    const auto speakers = timeline->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    // The high voice speaks first here and so owns slot 0, near frame 12.5; the low voice follows
    // in slot 1, near 62.5.
    ASSERT_EQ(speakers.at(0)->finalizedSegments().size(), 1u);
    EXPECT_NEAR(static_cast<double>(speakers.at(0)->finalizedSegments()[0].startFrame), 1.0 / kFrameSeconds, 2.0);
    ASSERT_EQ(speakers.at(1)->finalizedSegments().size(), 1u);
    EXPECT_NEAR(static_cast<double>(speakers.at(1)->finalizedSegments()[0].startFrame), 5.0 / kFrameSeconds, 2.0);
}

} // namespace
} // namespace sonvale
