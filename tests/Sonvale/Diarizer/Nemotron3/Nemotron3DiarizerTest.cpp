/*
 * Runs the Nemotron 3 diarizer on synthetic tones with a scripted model and checks the rows, state
 * and counters it leaves. Audio goes in whole through processComplete, or as a stream through
 * appendAudio, processBufferedAudio and finishStream, and both ways must give the same
 * probabilities. With the fast preset a full chunk yields 72 rows of 10 ms and looks 32 mel frames
 * ahead. Both ways use the same diarizer state, so reset comes between them.
 */
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Nemotron3Doubles.hpp"
#include "Sonvale/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sonvale {
namespace {

using testing::ScriptedModel;

constexpr int N = 8;

// A tone that starts half way through, so slot 0 reads silence first and then the tone's level.
std::vector<float> toneAfter(std::size_t samples, std::size_t onset) {
    // The phase counts from sample 0 and not from the onset. An onset at or past the end leaves
    // pure silence.
    std::vector<float> audio(samples, 0.0f);
    for (std::size_t i = onset; i < samples; ++i)
        audio[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
    return audio;
}

// The test keeps its own pointer to the model the diarizer runs, so it can read the recorded
// calls.
struct Setup {
    std::shared_ptr<ScriptedModel> model;
    Nemotron3Diarizer diarizer;
};

Setup make(const Nemotron3Config &config = Nemotron3Config::fast()) {
    auto model = testing::scriptedNemotron3(config);
    return Setup{model, Nemotron3Diarizer(config, testing::scriptedModels(config, model))};
}

std::vector<float> joined(const std::vector<Nemotron3ChunkResult> &results) {
    std::vector<float> all;
    for (const auto &result : results)
        all.insert(all.end(), result.probabilities.begin(), result.probabilities.end());
    return all;
}

TEST(Nemotron3Diarizer, OneSecondGivesOneRowPerMelFrameBothWays) {
    auto [model, diarizer] = make();
    const auto audio = toneAfter(16000, 8000);
    const auto complete = diarizer.processComplete(audio, std::nullopt);
    // 16000 / 160 + 1 = 101 rows. Row 10 lies at 0.1 s, before the tone starts at 0.5 s, and row
    // 80 at 0.8 s lies inside it.
    EXPECT_EQ(complete.frameCount, 101);
    ASSERT_EQ(complete.probabilities.size(), 101u * N);
    EXPECT_LT(complete.probabilities[10 * N], 0.01f);
    EXPECT_GT(complete.probabilities[80 * N], 0.5f);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 2);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 0);
    EXPECT_GT(diarizer.lastProfile().totalSeconds, 0.0);

    // The complete run leaves its rows in the state, and the stream would otherwise start from
    // them.
    diarizer.reset();
    diarizer.appendAudio(audio);
    // A full chunk waits for 72 + 32 = 104 mel frames, more than one second holds. finishStream
    // ends that wait and returns 72 rows and then the remaining 29.
    EXPECT_TRUE(diarizer.processBufferedAudio().empty());
    const auto finals = diarizer.finishStream();
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0].frameCount, 72);
    EXPECT_EQ(finals[1].frameCount, 29);
    EXPECT_EQ(diarizer.streamedFrameCount(), 101);
    const auto streamed = joined(finals);
    ASSERT_EQ(streamed.size(), complete.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i)
        ASSERT_NEAR(streamed[i], complete.probabilities[i], 1e-4f) << i;

    // Once the stream is finished, a second finish gives nothing and further audio is ignored. The
    // two appends log one message between them, not one each.
    EXPECT_TRUE(diarizer.finishStream().empty());
    const auto state = diarizer.state();
    testing::LogCapture logs;
    diarizer.appendAudio(audio);
    diarizer.appendAudio(audio);
    EXPECT_TRUE(diarizer.processBufferedAudio().empty());
    EXPECT_EQ(diarizer.state(), state);
    EXPECT_EQ(logs.messages().size(), 1u);
}

TEST(Nemotron3Diarizer, StreamInPiecesMatchesTheWholeRecording) {
    auto [model, diarizer] = make();
    // 3.5 s give 351 rows, four chunks of 72 and one of 63, so results come out during the stream
    // as well as at its end.
    const auto audio = toneAfter(56000, 20000);
    const auto complete = diarizer.processComplete(audio, std::nullopt);
    diarizer.reset();
    std::vector<Nemotron3ChunkResult> results;
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        diarizer.appendAudio(std::span<const float>(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
        for (auto &result : diarizer.processBufferedAudio())
            results.push_back(std::move(result));
    }
    for (auto &result : diarizer.finishStream())
        results.push_back(std::move(result));
    const auto streamed = joined(results);
    ASSERT_EQ(streamed.size(), complete.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i)
        ASSERT_NEAR(streamed[i], complete.probabilities[i], 1e-4f) << i;
}

TEST(Nemotron3Diarizer, SpeechMaskSkipsSilentChunksWithoutTouchingTheState) {
    auto [model, diarizer] = make();
    const auto audio = toneAfter(16000, 0);
    // The mask has one flag per 10 ms row. A skipped chunk yields zeros, makes no model call and
    // leaves the state equal to a fresh one.
    const auto silent = diarizer.processComplete(audio, std::vector<bool>(101, false));
    EXPECT_EQ(silent.frameCount, 101);
    EXPECT_TRUE(
        std::all_of(silent.probabilities.begin(), silent.probabilities.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 2);
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 0);
    EXPECT_EQ(diarizer.state(), Nemotron3StreamingState(diarizer.config()));
    EXPECT_TRUE(model->calls().empty());

    // A mask that ends inside the first core: the second chunk's core starts after it.
    const auto partial = diarizer.processComplete(audio, std::vector<bool>(50, true));
    EXPECT_EQ(diarizer.lastProfile().chunkCount, 1);
    EXPECT_EQ(diarizer.lastProfile().skippedChunks, 1);
    // The mask decides for a chunk as a whole: row 71 lies past the 50 flags and still carries the
    // model's output, while row 72 opens the skipped chunk.
    EXPECT_GT(partial.probabilities[71 * N], 0.5f);
    EXPECT_EQ(partial.probabilities[72 * N], 0.0f);
    EXPECT_EQ(diarizer.state().fifoLength, 9);
}

TEST(Nemotron3Diarizer, EmptyAudioAndModelErrors) {
    auto [model, diarizer] = make();
    const auto empty = diarizer.processComplete({}, std::nullopt);
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_TRUE(empty.probabilities.empty());

    auto failing = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{}, [](const ScriptedModel::Arrays &, std::size_t) -> ScriptedModel::Arrays {
            throw Nemotron3Error::inferenceFailed("boom");
        });
    failing->setRejectsOutputBackings(false);
    Nemotron3Diarizer broken(Nemotron3Config::fast(), testing::scriptedModels(Nemotron3Config::fast(), failing));
    EXPECT_THROW(broken.processComplete(toneAfter(16000, 0), std::nullopt), Nemotron3Error);
    // The model's error reaches the caller, and the chunk that failed is not counted.
    EXPECT_EQ(broken.lastProfile().chunkCount, 0);
}

TEST(Nemotron3Diarizer, StepRunsOneChunkAgainstTheStateOnly) {
    auto [model, diarizer] = make();
    std::vector<float> features(104 * 128, -2.0f);
    // 104 mel frames are 13 encoder frames. The last 32 are right context, so 72 rows come back
    // and 13 - 4 = 9 frames enter the FIFO. Features are passed in directly, so the stream's row
    // count and the frontend stay at 0.
    const auto result = diarizer.step(features, 104, 0, 32);
    EXPECT_EQ(result.frameCount, 72);
    EXPECT_EQ(diarizer.state().fifoLength, 9);
    EXPECT_EQ(diarizer.streamedFrameCount(), 0);
    EXPECT_EQ(diarizer.frontend().samplesReceived(), 0);
    // Left offsets round to the nearest encoder frame, right offsets up.
    diarizer.step(features, 104, 4, 25);
    EXPECT_EQ(model->calls().size(), 2u);
    EXPECT_EQ(diarizer.state().fifoLength, 9 + 8);
}

TEST(Nemotron3Diarizer, SegmentsAreRunsAboveTheThresholdOfTheMinimumLength) {
    struct Case {
        const char *what;
        std::vector<float> slot0, slot1;
        float minDuration;
        std::vector<Nemotron3Segment> expected;
    };
    // The three lengths add up to 100 in each case, because the loop below reads both slots by the
    // same index.
    const auto run = [](int off, int on, int after) {
        std::vector<float> values(static_cast<std::size_t>(off), 0.1f);
        values.insert(values.end(), static_cast<std::size_t>(on), 0.9f);
        values.insert(values.end(), static_cast<std::size_t>(after), 0.1f);
        return values;
    };
    // A frame lasts 0.01 s and a segment ends where its last frame ends, so frames 10 to 59 give
    // 0.1 to 0.6 s. The minimum is inclusive: 50 frames make exactly 0.5 s. A run still active at
    // the last frame is closed there.
    const std::vector<Case> cases{
        {"active to the end", run(0, 100, 0), run(100, 0, 0), 0.0f, {{0, 0.0f, 1.0f}}},
        {"50 frames kept at 0.5 s", run(10, 50, 40), run(100, 0, 0), 0.5f, {{0, 0.1f, 0.6f}}},
        {"49 frames dropped at 0.5 s", run(10, 49, 41), run(100, 0, 0), 0.5f, {}},
        {"value at the threshold is inactive", std::vector<float>(100, 0.5f), run(100, 0, 0), 0.0f, {}},
        {"equal starts in slot order", run(20, 10, 70), run(20, 30, 50), 0.0f, {{0, 0.2f, 0.3f}, {1, 0.2f, 0.5f}}},
        {"sorted by start", run(30, 10, 60), run(5, 10, 85), 0.0f, {{1, 0.05f, 0.15f}, {0, 0.3f, 0.4f}}},
    };
    for (const auto &c : cases) {
        // The function reads one row per frame with the slots side by side, so the two columns are
        // interleaved.
        std::vector<float> probabilities;
        for (std::size_t i = 0; i < c.slot0.size(); ++i) {
            probabilities.push_back(c.slot0[i]);
            probabilities.push_back(c.slot1[i]);
        }
        const auto segments =
            Nemotron3Diarizer::segments(probabilities, static_cast<int>(c.slot0.size()), 2, 0.5f, 0.01f, c.minDuration);
        ASSERT_EQ(segments.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].speakerIndex, c.expected[i].speakerIndex) << c.what;
            EXPECT_NEAR(segments[i].startSeconds, c.expected[i].startSeconds, 1e-6f) << c.what;
            EXPECT_NEAR(segments[i].endSeconds, c.expected[i].endSeconds, 1e-6f) << c.what;
        }
    }
}

} // namespace
} // namespace sonvale
