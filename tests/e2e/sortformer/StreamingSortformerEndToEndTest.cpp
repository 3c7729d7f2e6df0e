#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "diarizer-standins/ToneVoices.hpp"
#include "e2e/support/StandInHub.hpp"
#include "e2e/support/VoiceTurnChecks.hpp"
#include "neural-diarizer-standins/StreamingSortformerStandIn.hpp"
#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sonvale {
namespace {
namespace streaming_sortformer_end_to_end_test {

using standins::ToneVoice;
using standins::VoiceTurn;
using testing::StandInHub;

constexpr double kFrameSeconds = 0.08;

const std::vector<VoiceTurn> kScript{
    {ToneVoice::low, 1.0, 5.0},    {ToneVoice::high, 6.0, 10.0}, {ToneVoice::low, 11.0, 14.0},
    {ToneVoice::high, 15.0, 19.0}, {ToneVoice::low, 20.5, 24.0}, {ToneVoice::high, 25.0, 28.0},
};
constexpr double kSeconds = 30.0;

// Clips the end to the input, so the last slice may be shorter than count. The start is not
// clipped: at must not exceed values.size(), which the loop in stream() guarantees.
std::vector<float> samples(const std::vector<float> &values, std::size_t at, std::size_t count) {
    return {values.begin() + static_cast<std::ptrdiff_t>(at),
            values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), at + count))};
}

// Slices of 1600 samples are 100 ms at 16 kHz, deliberately usable as a live feed because they do
// not line up with the 80 ms output frames. Callers read the timeline only after
// finalizeSession().
void stream(SortformerDiarizer &diarizer, const std::vector<float> &audio) {
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        diarizer.process(samples(audio, at, 1600), std::nullopt);
    diarizer.finalizeSession();
}

void expectTurns(const DiarizerTimeline &timeline, std::int64_t slot, ToneVoice voice) {
    testing::expectVoiceTurns(timeline, slot, voice, kScript, kFrameSeconds);
}

TEST(StreamingSortformerEndToEnd, StandInPacksTheMemoriesAndTheChunkWithoutGaps) {
    testing::TemporaryDirectory folder;
    const auto bundle = standins::writeStreamingSortformerRepository(folder.path());
    const auto config = SortformerConfig::fastV2_1();
    const auto models = SortformerModels::load(config, bundle, platform::ml::MLComputeUnits::cpuOnly);
    // These numbers add up to the sizes checked below: 6 + 1 + 7 = 14 embedding rows, and 188 + 40
    // + 14 = 242 prediction rows.
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));

    // Cache rows carry the low voice's level, FIFO rows the high voice's; the chunk is silent and 104
    // mel frames long, so it has 13 output frames.
    std::vector<float> cache(3 * 512, 0.0f), fifo(2 * 512, 0.0f);
    // Only the first two of a row's 512 values are set; the louder one, -2 against -16, decides
    // which slot the row should light up.
    for (int r = 0; r < 3; ++r)
        cache[static_cast<std::size_t>(r * 512)] = -2.0f, cache[static_cast<std::size_t>(r * 512 + 1)] = -16.0f;
    for (int r = 0; r < 2; ++r)
        fifo[static_cast<std::size_t>(r * 512)] = -16.0f, fifo[static_cast<std::size_t>(r * 512 + 1)] = -2.0f;
    const std::vector<float> silentChunk(104 * 128, -16.6f);
    const auto output = models.runMainModel(silentChunk, 104, cache, 3, fifo, 2);
    // Eight mel frames make one output frame, so 104 / 8 = 13. The embeddings buffer below still
    // has its full 14 rows.
    EXPECT_EQ(output.chunkLength, 13);
    ASSERT_EQ(output.predictions.size(), 242u * 4);
    ASSERT_EQ(output.chunkEmbeddings.size(), 14u * 512);
    // With 3 cache rows and 2 FIFO rows, the FIFO has to begin at row 3 and the silent chunk at
    // row 5. A FIFO placed at a fixed later offset would leave rows 3 and 4 without the high
    // voice.
    for (int r = 0; r < 242; ++r) {
        const float slot0 = output.predictions[static_cast<std::size_t>(r * 4)];
        const float slot1 = output.predictions[static_cast<std::size_t>(r * 4 + 1)];
        if (r < 3) {
            EXPECT_GT(slot0, 0.9f) << "cache row " << r;
            EXPECT_LT(slot1, 0.1f) << "cache row " << r;
        } else if (r < 5) {
            EXPECT_LT(slot0, 0.1f) << "FIFO row " << r;
            EXPECT_GT(slot1, 0.9f) << "FIFO row " << r;
        } else {
            EXPECT_LT(slot0 + slot1, 0.1f) << "row " << r;
        }
    }
}

TEST(StreamingSortformerEndToEnd, DownloadsTheStandInStreamsTwoVoicesAndNamesAnEnrolledOne) {
    StandInHub hub(Repo::sortformer,
                   [](const std::filesystem::path &folder) { standins::writeStreamingSortformerRepository(folder); });
    testing::TemporaryDirectory store;
    const auto wav = store.path() / "call.wav";
    testing::writeFloatWav(wav, 16000, 1, standins::renderVoiceTurns(kScript, kSeconds));
    const auto audio = AudioConverter(16000.0).resampleAudioFile(wav);

    testing::LogCapture logs;
    const auto config = SortformerConfig::fastV2_1();
    auto models = SortformerModels::loadFromHuggingFace(config);
    EXPECT_TRUE(logs.contains(
        "Downloading Sortformer models from HuggingFace from bundle: v3/fp16/Sortformer_v2.1.mlmodelc..."));
    EXPECT_FALSE(hub.fetchedFiles().empty());
    EXPECT_TRUE(std::filesystem::exists(hub.repositoryFolder() / "v3/fp16/Sortformer_v2.1.mlmodelc"))
        << "the default store is the models root of the user's data folder";
    SortformerDiarizer diarizer(config);
    diarizer.initialize(std::move(models));
    EXPECT_FALSE(logs.containsFragment("Sortformer config mismatch"));

    stream(diarizer, audio);
    const auto timeline = diarizer.timeline();
    EXPECT_EQ(timeline->speakers().size(), 2u);
    expectTurns(*timeline, 0, ToneVoice::low);
    expectTurns(*timeline, 1, ToneVoice::high);

    // Clears the first pass, so the turns checked at the end can come only from the second one.
    diarizer.reset();
    const auto ana = diarizer.enrollSpeaker(standins::renderVoiceTurns({{ToneVoice::low, 0.2, 3.8}}, 4.0), std::nullopt,
                                            "Ana", false);
    ASSERT_TRUE(ana);
    EXPECT_EQ(ana->index(), 0);
    // Enrolment has to leave rows in the model's memories, and stream() follows without another
    // reset.
    EXPECT_GT(diarizer.state().fifoLength + diarizer.state().spkcacheLength, 0);
    stream(diarizer, audio);
    const auto named = diarizer.timeline()->speakers();
    ASSERT_TRUE(named.count(0));
    EXPECT_EQ(named.at(0)->name(), "Ana");
    // The same script times are expected as in the first pass, so the 4 s of enrolment audio, 50
    // frames, must not shift the timeline.
    expectTurns(*diarizer.timeline(), 0, ToneVoice::low);
    expectTurns(*diarizer.timeline(), 1, ToneVoice::high);
}

TEST(StreamingSortformerEndToEnd, InitializesFromAModelPackage) {
    testing::TemporaryDirectory folder;
    const auto package = folder.path() / "Sortformer.mlpackage";
    standins::writeStreamingSortformerStandIn(package);
    testing::LogCapture logs;
    SortformerDiarizer diarizer;
    diarizer.initialize(package, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(logs.contains("Loaded main Sortformer model (computeUnits=0)"));
    EXPECT_TRUE(logs.containsFragment("Sortformer initialized in "));
    const auto timeline = diarizer.processComplete(standins::renderVoiceTurns({{ToneVoice::high, 1.0, 4.0}}, 6.0),
                                                   std::nullopt, std::nullopt, true, {});
    ASSERT_TRUE(timeline->speakers().count(1));
    EXPECT_FALSE(timeline->speakers().count(0));
}

} // namespace streaming_sortformer_end_to_end_test
} // namespace
} // namespace sonvale
