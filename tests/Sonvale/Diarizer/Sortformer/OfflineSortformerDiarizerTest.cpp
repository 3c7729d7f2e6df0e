/*
 * Runs the offline diarizer against a scripted model, so the probabilities are known in advance
 * and the tests see the work around inference: cutting mel frames into windows, checking the
 * model's answer, aligning and averaging overlaps. A test gives Fixture an activity function,
 * passes audio to processComplete() and reads the returned timeline and the inputs the model
 * recorded. The expected numbers follow one chain: 160 samples per mel frame, 8 mel frames per
 * output frame, 384 output frames per window.
 */
#include "Sonvale/Diarizer/Sortformer/OfflineSortformerDiarizer.hpp"
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace sonvale {
namespace {

using testing::ScriptedModel;

constexpr int K = 4;

// What a scripted window answers for output frame t of window `call`, slot k.
using WindowActivity = std::function<float(std::size_t call, int t, int k)>;

// Keeps its own handle on the model the diarizer runs, so a test can read the recorded calls
// afterwards. The diarizer must exist before the models, which are built from its config().
struct Fixture {
    std::shared_ptr<ScriptedModel> model;
    OfflineSortformerDiarizer diarizer;

    // overlap counts output frames: 100 is 800 mel frames, so windows start 2,272 mel frames
    // apart. shortBy drops values from the end of each answer and must not exceed its 1,536.
    explicit Fixture(WindowActivity activity, int overlap = 100, std::size_t shortBy = 0)
        : model(std::make_shared<ScriptedModel>(
              platform::ml::MLModelDescription{},
              [activity, shortBy](const ScriptedModel::Arrays &, std::size_t call) {
                  // The four slots of a frame lie side by side, so value t * 4 + k is slot k at
                  // frame t. All 384 frames are answered however short the input, which leaves the
                  // diarizer to ignore those past the valid ones.
                  std::vector<float> values;
                  for (int t = 0; t < 384; ++t)
                      for (int k = 0; k < K; ++k)
                          values.push_back(activity(call, t, k));
                  values.resize(values.size() - shortBy);
                  return ScriptedModel::Arrays{
                      {"speaker_preds", ScriptedModel::floats({1, static_cast<std::int64_t>(values.size())}, values)}};
              })),
          diarizer(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, overlap)) {
        diarizer.initialize(OfflineSortformerModels(diarizer.config(), model, 0.0));
    }

    std::vector<int> melLengths() const {
        std::vector<int> lengths;
        for (const auto &call : model->calls())
            lengths.push_back(static_cast<int>(call.at("mel_length").at(0)));
        return lengths;
    }
};

std::vector<float> tone(std::size_t samples, double rate = 16000.0) {
    std::vector<float> audio(samples);
    for (std::size_t n = 0; n < samples; ++n)
        audio[n] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(n) / rate));
    return audio;
}

float constantPerWindow(std::size_t call, int, int k) {
    return k == 0 ? 0.2f + 0.4f * static_cast<float>(call) : 0.0f;
}

TEST(OfflineSortformerDiarizer, WindowLayout) {
    struct Case {
        const char *label;
        std::size_t samples;
        int overlap;
        std::vector<int> melLengths;
        std::int64_t frames;
    };
    // Mel frames here equal 1 + (samples + 112) / 160, rounded down: 491,520 samples give 3,073. A
    // full window is followed by another; the first that is not full ends the walk. In the last
    // case 3,089 frames are walked from 0, 8, 16 and 24, so the fourth window holds 3,089 - 24 =
    // 3,065, and 3,089 / 8 rounds up to 387 output frames.
    const Case cases[] = {
        {"shorter than a window", 16000, 100, {101}, 13},
        {"30.72 s", 491520, 100, {3072, 801}, 385},
        // 3,072 mel frames exactly: a second window, wholly inside the overlap, follows.
        {"one window exactly", 491248, 100, {3072, 800}, 384},
        {"no overlap", 491520, 0, {3072, 1}, 385},
        {"negative overlap", 491520, -5, {3072, 1}, 385},
        {"overlap of a whole window steps one frame", 491520 + 160 * 16, 384, {3072, 3072, 3072, 3065}, 387},
    };
    for (const auto &c : cases) {
        Fixture fixture(constantPerWindow, c.overlap);
        const auto timeline = fixture.diarizer.processComplete(tone(c.samples));
        EXPECT_EQ(fixture.melLengths(), c.melLengths) << c.label;
        EXPECT_EQ(timeline->numFinalizedFrames(), c.frames) << c.label;
        EXPECT_EQ(timeline->numTentativeFrames(), 0) << c.label;
    }
}

TEST(OfflineSortformerDiarizer, SecondWindowOf30SecondsIsAlignedAndAveragedOverTheOverlap) {
    // Window 0 hears the voice in slot 0 throughout; window 1 hears it in slot 2.
    Fixture fixture(
        [](std::size_t call, int, int k) { return k == (call == 0 ? 0 : 2) ? (call == 0 ? 0.9f : 0.7f) : 0.1f; });
    // Window 1 starts at output frame 2,272 / 8 = 284, so the windows share frames 284 to 383.
    // Matching those pairs window 1's slot 2 with slot 0, and the pairing must also hold for frame
    // 384, where there is nothing to average.
    const auto timeline = fixture.diarizer.processComplete(tone(491520));
    ASSERT_EQ(timeline->numFinalizedFrames(), 385);
    const auto at = [&](int frame, int slot) { return timeline->probability(slot, frame); };
    EXPECT_NEAR(at(0, 0), 0.9f, 1e-6f);
    EXPECT_NEAR(at(283, 0), 0.9f, 1e-6f);
    EXPECT_NEAR(at(284, 0), 0.8f, 1e-6f); // (0.9 + 0.7) / 2
    EXPECT_NEAR(at(383, 0), 0.8f, 1e-6f);
    EXPECT_NEAR(at(384, 0), 0.7f, 1e-6f); // written by window 1 alone
    EXPECT_NEAR(at(384, 2), 0.1f, 1e-6f);
    EXPECT_NEAR(at(300, 2), 0.1f, 1e-6f);
    // The model saw window 1 from mel frame 2,272 on, with its missing frames cleared.
    const auto calls = fixture.model->calls();
    ASSERT_EQ(calls.size(), 2u);
    AudioMelSpectrogram mel;
    const auto audio = tone(491520);
    const auto expected = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const auto &second = calls[1].at("mel");
    EXPECT_EQ(calls[1].inputs.at("mel").shape(), (std::vector<std::int64_t>{1, 128, 3072}));
    // The reference stores 128 bands per frame, the model input 3,072 frames per band, hence the
    // two index forms. Window 1 has 801 real frames, so index 801 is the first cleared one.
    for (int f : {0, 77, 127}) {
        EXPECT_NEAR(second[static_cast<std::size_t>(f * 3072 + 5)], expected.mel[(2272 + 5) * 128 + f], 1e-4f);
        EXPECT_EQ(second[static_cast<std::size_t>(f * 3072 + 801)], 0.0f);
        EXPECT_EQ(second[static_cast<std::size_t>(f * 3072 + 3071)], 0.0f);
    }
    // Every segment is final.
    for (const auto &[slot, speaker] : timeline->speakers())
        EXPECT_TRUE(speaker->tentativeSegments().empty()) << slot;
    EXPECT_TRUE(timeline->hasSegments());
}

TEST(OfflineSortformerDiarizer, WithoutOverlapWindowsKeepTheirSlots) {
    // With no shared frames there is nothing to compare the windows on, so slot 1 of window 1
    // stays slot 1 instead of being matched with the earlier voice in slot 0.
    Fixture fixture([](std::size_t call, int, int k) { return k == static_cast<int>(call) ? 0.9f : 0.0f; }, 0);
    const auto timeline = fixture.diarizer.processComplete(tone(491520));
    EXPECT_NEAR(timeline->probability(0, 383), 0.9f, 1e-6f);
    EXPECT_NEAR(timeline->probability(1, 384), 0.9f, 1e-6f);
    EXPECT_NEAR(timeline->probability(0, 384), 0.0f, 1e-6f);
}

TEST(OfflineSortformerDiarizer, FailuresLeaveNoTimeline) {
    struct Case {
        const char *label;
        std::size_t samples;
        std::size_t outputValues;
        std::string description; // empty: accepted
    };
    const Case cases[] = {
        // A window of 30.72 s has 384 valid output frames; one of 1 s has 13.
        {"short full window", 491520, 1535, "Inference failed: speaker_preds holds 1535 values, 1536 needed"},
        {"short one-second window", 16000, 51, "Inference failed: speaker_preds holds 51 values, 52 needed"},
        {"exactly the valid frames", 16000, 52, ""},
    };
    for (const auto &c : cases) {
        // The table lists values kept, while shortBy wants values dropped: 1,536 - 52 = 1,484 in
        // the accepted case. That case shows that only the valid frames, 13 * 4 values, are
        // required.
        Fixture fixture([](std::size_t, int, int) { return 0.5f; }, 100, 384 * K - c.outputValues);
        try {
            const auto timeline = fixture.diarizer.processComplete(tone(c.samples));
            EXPECT_EQ(c.description, "") << c.label << " accepted";
            EXPECT_EQ(timeline->numFrames(), 13) << c.label;
        } catch (const SortformerError &error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed) << c.label;
            EXPECT_EQ(std::string(error.what()), c.description) << c.label;
        }
    }

    auto missing = std::make_shared<ScriptedModel>(
        platform::ml::MLModelDescription{},
        [](const ScriptedModel::Arrays &, std::size_t) { return ScriptedModel::Arrays{}; });
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(OfflineSortformerModels(diarizer.config(), missing, 0.0));
    try {
        diarizer.processComplete(tone(1600));
        ADD_FAILURE() << "missing output accepted";
    } catch (const SortformerError &error) {
        EXPECT_EQ(std::string(error.what()), "Inference failed: Missing speaker_preds");
    }
}

TEST(OfflineSortformerDiarizer, InputsBeforeAnyWindow) {
    OfflineSortformerDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    // Empty audio must throw too, so the check for models has to come before any early return for
    // empty input.
    for (const auto &samples : {std::vector<float>{}, tone(1600)}) {
        try {
            bare.processComplete(samples);
            ADD_FAILURE() << "ran without models";
        } catch (const SortformerError &error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::notInitialized);
            EXPECT_EQ(std::string(error.what()), "Sortformer diarizer not initialized. Call initialize() first.");
        }
    }

    struct Case {
        const char *label;
        std::vector<float> samples;
        std::optional<double> rate;
        std::vector<int> melLengths;
        std::int64_t frames;
    };
    // Empty input causes no model call yet still yields a configured timeline. A missing rate is
    // taken as 16 kHz; 48,000 samples at 48 kHz come down to 16,000, hence the same 101 mel and 13
    // output frames.
    const Case cases[] = {
        {"empty", {}, std::nullopt, {}, 0},
        {"empty at 48 kHz", {}, 48000.0, {}, 0},
        {"16 kHz as given", tone(16000), 16000.0, {101}, 13},
        {"no rate", tone(16000), std::nullopt, {101}, 13},
        {"48 kHz resampled", tone(48000, 48000.0), 48000.0, {101}, 13},
    };
    for (const auto &c : cases) {
        Fixture fixture(constantPerWindow);
        EXPECT_TRUE(fixture.diarizer.isAvailable());
        const auto timeline = fixture.diarizer.processComplete(c.samples, c.rate);
        EXPECT_EQ(fixture.melLengths(), c.melLengths) << c.label;
        EXPECT_EQ(timeline->numFrames(), c.frames) << c.label;
        EXPECT_EQ(timeline->config().numSpeakers, 4) << c.label;
        EXPECT_FLOAT_EQ(timeline->config().frameDurationSeconds, 0.08f) << c.label;
    }
}

} // namespace
} // namespace sonvale
