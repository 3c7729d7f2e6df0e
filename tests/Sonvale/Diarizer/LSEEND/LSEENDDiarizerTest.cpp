/*
 * Drives LSEENDDiarizer with a scripted model, so the activities come from the test and not from
 * the sound. Audio goes in through process, addAudio, enrollSpeaker or processComplete, full
 * chunks run through the model, and the frames left after the delay is dropped land in the
 * timeline. The tests read back the timeline, the frame counters and the inputs recorded by the
 * scripted model. What they pin down is mostly state: what reset, cleanup, finalization and
 * enrollment clear, keep or restore.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDDiarizer.hpp"
#include "LSEENDDoubles.hpp"
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDError.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "support/AudioFixtures.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace sonvale {
namespace {

using testing::smallLSEENDMetadata;

// One model chunk advances by 16,000 samples; the first needs 96 more (the mel window's right half).
constexpr std::int64_t kBlock = 16000;
// A session that starts with kFirstBlock + kBlock samples therefore runs exactly two chunks: 20
// model frames, of which 18 reach the timeline.
constexpr std::int64_t kFirstBlock = kBlock + 96;

// Only the number of samples matters to most tests here, because the scripts ignore the features
// computed from them.
std::vector<float> tone(std::int64_t count, double frequency = 440.0) {
    std::vector<float> samples;
    for (std::int64_t i = 0; i < count; ++i)
        samples.push_back(static_cast<float>(0.2 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / 16000.0)));
    return samples;
}

// Activities of a chunk where each slot speaks for its first frames[slot] frames and is silent after.
std::vector<float> speaking(std::vector<int> frames) {
    // Values are frame-major with two slots, so slot 0 sits at the even indexes: speaking({3, 0})
    // puts 0.9 at indexes 0, 2 and 4 and zero elsewhere. The argument must hold two entries, since
    // both are read without a check.
    std::vector<float> values;
    for (int f = 0; f < 10; ++f)
        for (int slot = 0; slot < 2; ++slot)
            values.push_back(f < frames[static_cast<std::size_t>(slot)] ? 0.9f : 0.0f);
    return values;
}

// Steps by two because each frame holds two slots, which ties this helper to maxSpeakers = 2 in
// the small metadata.
std::vector<float> slotZero(const std::vector<float> &predictions) {
    std::vector<float> values;
    for (std::size_t i = 0; i < predictions.size(); i += 2)
        values.push_back(predictions[i]);
    return values;
}

// Member order matters: metadata must be built before scripted, whose initializer reads it. The
// model callback captures this and looks up probs and failing at the time of each prediction, so a
// test can change them after the diarizer exists. The call number belongs to scripted, not to a
// diarizer, and keeps growing across resets and across several diarizers in one test.
class LSEENDDiarizerTest : public ::testing::Test {
protected:
    LSEENDMetadata metadata = smallLSEENDMetadata();
    // What each prediction returns; tests switch it between phases.
    std::function<std::vector<float>(std::size_t call)> probs = [](std::size_t) { return std::vector<float>(20); };
    // While true, a prediction throws before the script is asked for activities.
    bool failing = false;
    std::shared_ptr<testing::ScriptedModel> scripted =
        testing::scriptedLSEEND(metadata, [this](std::size_t call, const auto &) {
            if (failing)
                throw std::runtime_error("prediction failed");
            return probs(call);
        });
    // The tests keep both handles: model goes to the diarizer, and scripted stays at hand for
    // reading the recorded inputs.
    std::shared_ptr<LSEENDModel> model = std::make_shared<LSEENDModel>(scripted);
};

TEST_F(LSEENDDiarizerTest, WithoutAModelEveryModelOperationThrowsButResetAndCleanupWork) {
    LSEENDDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_FALSE(diarizer.numSpeakers() || diarizer.modelFrameHz() || diarizer.targetSampleRate());
    // Empty audio is accepted even without a model; the same call with 100 samples is in the list
    // of refused operations below.
    EXPECT_NO_THROW(diarizer.addAudio({}));

    const auto audio = tone(100);
    // The file path does not exist, yet notInitialized is expected, so the absence of a model has
    // to be reported ahead of the missing file.
    const std::vector<std::function<void()>> operations{
        [&] { diarizer.addAudio(audio); },
        [&] { diarizer.process(); },
        [&] { diarizer.finalizeSession(); },
        [&] { diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {}); },
        [&] { diarizer.processComplete(std::filesystem::path("missing.wav"), std::nullopt, true, {}); },
        [&] { diarizer.enrollSpeaker(audio, std::nullopt, "Alice", false); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        try {
            operations[i]();
            // Gets here only if the operation returned normally; the index names the entry of the
            // list.
            ADD_FAILURE() << "operation " << i << " ran";
        } catch (const LSEENDError &error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::notInitialized) << i;
        }
    }
    EXPECT_NO_THROW(diarizer.reset());
    EXPECT_NO_THROW(diarizer.cleanup());
    // A null model is refused by initialize and by the constructor alike, and the failed
    // initialize leaves the diarizer unavailable.
    EXPECT_THROW(diarizer.initialize(std::shared_ptr<LSEENDModel>()), LSEENDError);
    EXPECT_THROW(LSEENDDiarizer(std::shared_ptr<LSEENDModel>()), LSEENDError);
    EXPECT_FALSE(diarizer.isAvailable());
}

TEST_F(LSEENDDiarizerTest, InstallingAModelTakesItsSlotsAndFrameAndKeepsTheRestOfTheConfiguration) {
    // Four slots and 0.08 s disagree with the model's two slots and 0.1 s on purpose, so the
    // checks can tell which side won. The onset threshold has no counterpart in the model and has
    // to survive.
    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig(4, 0.08f);
    config.onsetThreshold = 0.3f;
    LSEENDDiarizer diarizer(model, config);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.numSpeakers(), 2);
    EXPECT_EQ(diarizer.targetSampleRate(), 16000);
    // 0.1f is not exactly one tenth, so the derived rate is compared with a tolerance.
    EXPECT_NEAR(*diarizer.modelFrameHz(), 10.0, 1e-4);
    EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 2);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1f);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().onsetThreshold, 0.3f);

    diarizer.cleanup();
    const auto kept = diarizer.timeline();
    diarizer.initialize(model);
    // Installing a model again builds a new timeline, while the threshold set at construction
    // lives on through cleanup.
    EXPECT_NE(diarizer.timeline(), kept);
    EXPECT_FLOAT_EQ(diarizer.timeline()->config().onsetThreshold, 0.3f);
    EXPECT_TRUE(diarizer.isAvailable());
}

TEST_F(LSEENDDiarizerTest, TheDelayFramesAreDroppedAfterEveryResetAndEnrollment) {
    // Numbering the frames as call × 100 + frame makes it visible which call and frame each
    // timeline entry came from.
    probs = [](std::size_t call) { return testing::numberedFrames(call, 10); };
    LSEENDDiarizer diarizer(model);
    const auto audio = tone(kFirstBlock + kBlock);
    const auto update = diarizer.process(audio, std::nullopt);
    ASSERT_TRUE(update);
    EXPECT_EQ(slotZero(diarizer.timeline()->finalizedPredictions()),
              (std::vector<float>{2, 3, 4, 5, 6, 7, 8, 9, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
    // Two chunks of 10 frames were fed, and the first convDelay = 2 outputs were dropped: 20 fed,
    // 18 kept. The two counters differ by that delay.
    EXPECT_EQ(diarizer.numFramesProcessed(), 18);
    EXPECT_EQ(diarizer.framesFedToModel(), 20);
    // No full chunk is waiting any more, so process has no update to give.
    EXPECT_FALSE(diarizer.process());

    diarizer.reset();
    // The reset starts the delay again, so frames 200 and 201 of call 2 are missing from the
    // timeline. It also takes kFirstBlock samples again to fill the first chunk.
    diarizer.process(std::span(audio).first(kFirstBlock), std::nullopt);
    EXPECT_EQ(slotZero(diarizer.timeline()->finalizedPredictions()),
              (std::vector<float>{202, 203, 204, 205, 206, 207, 208, 209}));

    // An enrollment: slot 1 speaks during the sample.
    probs = [](std::size_t) { return speaking({0, 6}); };
    ASSERT_TRUE(diarizer.enrollSpeaker(tone(kBlock), std::nullopt, "Alice", false));
    EXPECT_EQ(diarizer.framesFedToModel(), 0);
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    // The enrollment used up some call numbers. Subtracting them lets the next chunk count as call
    // 0, whatever number of predictions the enrollment made.
    const std::size_t callsSoFar = scripted->calls().size();
    probs = [callsSoFar](std::size_t call) { return testing::numberedFrames(call - callsSoFar, 10); };
    // No reset lies between the enrollment and this audio, and a plain kBlock is enough for a
    // chunk here, unlike after a reset. The delay is still dropped once more, so the frames start
    // at 2.
    diarizer.process(tone(kBlock), std::nullopt);
    EXPECT_EQ(slotZero(diarizer.timeline()->finalizedPredictions()), (std::vector<float>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(LSEENDDiarizerTest, ARefusedOrFailingEnrollmentRestoresQueuedAudioTimelineAndFrameCount) {
    struct Case {
        const char *what;
        std::function<std::vector<float>(std::size_t)> enrollmentProbs;
        bool failing;
        bool overwriting;
    };
    // Three cases end in a refusal and the last in an exception. Where overwriting is true, the
    // occupied slot 0 cannot be the reason for the refusal, which leaves the activities
    // themselves: none at all, or speech in each frame of the chunk with no end.
    const std::vector<Case> cases{
        {"only the named slot answers",
         [](std::size_t) {
             return speaking({6, 0});
         },
         false, false},
        {"no speech",
         [](std::size_t) {
             return speaking({0, 0});
         },
         false, true},
        {"speech that never ends within the sample",
         [](std::size_t) {
             return speaking({10, 0});
         },
         false, true},
        {"the model fails",
         [](std::size_t) {
             return speaking({0, 6});
         },
         true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        probs = [](std::size_t) { return speaking({3, 0}); };
        failing = false;
        LSEENDDiarizer diarizer(model);
        ASSERT_TRUE(diarizer.timeline()->upsertSpeaker("Alice", 0));
        // Two chunks run here and leave 18 frames in the timeline; the block added next stays
        // queued, so the enrollment meets a session with unprocessed audio.
        diarizer.process(tone(kFirstBlock + kBlock), std::nullopt);
        diarizer.addAudio(tone(kBlock));
        const auto predictions = diarizer.timeline()->finalizedPredictions();
        const std::int64_t frames = diarizer.framesFedToModel();
        const std::int64_t ready = diarizer.readyChunks();
        const std::size_t callsBefore = scripted->calls().size();
        // The recorded value is the input of the last prediction, and the scripted model adds 1 to
        // it. After two chunks the inputs were 0 and 1, so the state to come back to is 2.
        const float stateBefore = scripted->calls().back().at("enc_scale")[0] + 1.0f;

        probs = c.enrollmentProbs;
        failing = c.failing;
        // A failing model surfaces as an exception and a refused enrollment as a null speaker. The
        // checks after this are the same for both, because neither may leave a trace.
        if (c.failing)
            EXPECT_THROW(diarizer.enrollSpeaker(tone(kBlock), std::nullopt, "Bob", c.overwriting), std::runtime_error);
        else
            EXPECT_EQ(diarizer.enrollSpeaker(tone(kBlock), std::nullopt, "Bob", c.overwriting), nullptr);

        EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), predictions);
        EXPECT_EQ(diarizer.framesFedToModel(), frames);
        EXPECT_EQ(diarizer.readyChunks(), ready);
        // Bob must not have been left behind, and Alice must still hold slot 0.
        const auto speakers = diarizer.timeline()->speakers();
        ASSERT_EQ(speakers.size(), 1u);
        EXPECT_EQ(speakers.at(0)->name(), "Alice");

        // The session goes on from where it was: the queued chunk runs next, on the state before the trial.
        failing = false;
        probs = [](std::size_t) { return speaking({3, 0}); };
        diarizer.process();
        const auto calls = scripted->calls();
        EXPECT_GT(calls.size(), callsBefore);
        EXPECT_EQ(calls.back().at("enc_scale")[0], stateBefore);
        // The first chunk gave 8 frames after the delay, the second 10 and the queued one 10. A
        // lost queue would stop at 18, and a delay applied again would give 26.
        EXPECT_EQ(diarizer.numFramesProcessed(), 8 + 10 + 10);
    }
}

TEST_F(LSEENDDiarizerTest, EnrollmentPrefersFreeSlotsThenTheHighestScoreThenTheLowerSlot) {
    struct Case {
        const char *what;
        std::vector<int> activeFrames;       // per slot, in every enrollment chunk
        std::optional<std::string> occupant; // name already on slot 0
        bool overwriting;
        std::optional<std::int64_t> slot;
    };
    // Each active frame has the same value 0.9, so the slot with more active frames scores higher:
    // 5 beats 3. With Alice on slot 0, slot 1 wins with 2 frames against 7 because being free
    // counts first.
    const std::vector<Case> cases{
        {"the only voice", {0, 4}, std::nullopt, false, 1},
        {"a tie keeps the lower slot", {4, 4}, std::nullopt, false, 0},
        {"the stronger voice", {3, 5}, std::nullopt, false, 1},
        {"a free slot beats a stronger named one", {7, 2}, "Alice", false, 1},
        {"overwriting takes over the named slot", {7, 0}, "Alice", true, 0},
        {"the named slot is not taken over", {7, 0}, "Alice", false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        probs = [](std::size_t) { return std::vector<float>(20); };
        LSEENDDiarizer diarizer(model);
        if (c.occupant)
            diarizer.timeline()->upsertSpeaker(*c.occupant, 0);
        // The script holds c by reference, which is fine only because the next round replaces it
        // before another prediction runs.
        probs = [&c](std::size_t) { return speaking(c.activeFrames); };
        const auto speaker = diarizer.enrollSpeaker(tone(kBlock), std::nullopt, "Bob", c.overwriting);
        ASSERT_EQ(speaker != nullptr, c.slot.has_value());
        // For a refused case the null result is the whole expectation, and the checks below would
        // dereference it.
        if (!speaker)
            continue;
        EXPECT_EQ(speaker->index(), *c.slot);
        EXPECT_EQ(speaker->name(), "Bob");
        EXPECT_EQ(diarizer.timeline()->speakers().at(*c.slot), speaker);
        // The trial's activities pick the slot but do not stay in the timeline, so the session
        // starts at frame 0.
        EXPECT_FALSE(diarizer.timeline()->hasSegments());
        EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 0);
    }
}

TEST_F(LSEENDDiarizerTest, EnrollingMidSessionWarnsAndClearsTheSegmentsButKeepsTheSpeakers) {
    probs = [](std::size_t) { return speaking({4, 0}); };
    LSEENDDiarizer diarizer(model);
    diarizer.process(tone(kFirstBlock + kBlock), std::nullopt);
    ASSERT_TRUE(diarizer.timeline()->hasSegments());
    // Starts after the first processing and before the enrollment, which is the call expected to
    // log.
    testing::LogCapture log;
    probs = [](std::size_t) { return speaking({0, 5}); };
    const auto speaker = diarizer.enrollSpeaker(tone(kBlock), std::nullopt, "Bob", false);
    ASSERT_TRUE(speaker);
    EXPECT_TRUE(log.contains("Enrolling speaker mid session. The timeline will be reset if successful."));
    EXPECT_EQ(speaker->index(), 1);
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    // One is the speaker the session found on slot 0, the other is Bob on slot 1: the reset drops
    // segments, not speakers.
    EXPECT_EQ(diarizer.timeline()->speakers().size(), 2u);
}

TEST_F(LSEENDDiarizerTest, FinalizingTwiceGivesNothingTheSecondTime) {
    probs = [](std::size_t) { return speaking({4, 0}); };
    LSEENDDiarizer diarizer(model);
    diarizer.addAudio(tone(5000));
    const auto update = diarizer.finalizeSession();
    ASSERT_TRUE(update);
    // 5,000 samples plus the drain's silence round up to a single chunk, and 10 frames less the
    // delay of 2 leave 8.
    EXPECT_EQ(diarizer.numFramesProcessed(), 8);
    EXPECT_FALSE(diarizer.finalizeSession());
    diarizer.addAudio(tone(5000));
    // Audio added after finalization yields nothing until a reset reopens the session, even though
    // the same 5,000 samples gave an update before.
    EXPECT_FALSE(diarizer.finalizeSession());
    diarizer.reset();
    diarizer.addAudio(tone(5000));
    EXPECT_TRUE(diarizer.finalizeSession());
}

TEST_F(LSEENDDiarizerTest, ProcessCompleteKeepsEnrolledNamesOnlyBeforeAnyResults) {
    LSEENDDiarizer diarizer(model);
    probs = [](std::size_t) { return speaking({0, 5}); };
    // Alice lands on slot 1, the only slot that speaks, and the timeline stays without results,
    // which is the condition for keeping her name in the next run.
    ASSERT_TRUE(diarizer.enrollSpeaker(tone(kBlock), std::nullopt, "Alice", false));

    probs = [](std::size_t) { return speaking({0, 4}); };
    std::vector<std::array<std::int64_t, 3>> progress;
    const auto audio = tone(2 * kBlock);
    const auto timeline = diarizer.processComplete(audio, std::nullopt, std::nullopt, true,
                                                   [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                       progress.push_back({done, total, chunks});
                                                   });
    ASSERT_EQ(timeline, diarizer.timeline());
    EXPECT_EQ(timeline->speakers().at(1)->name(), "Alice");
    EXPECT_TRUE(timeline->hasSegments());
    ASSERT_EQ(progress.size(), 3u); // two blocks of audio and the drained tail
    // The drained tail counts as a full block, so progress ends at 48,000 although the audio has
    // 32,000 samples.
    EXPECT_EQ(progress.back()[0], 3 * kBlock);
    EXPECT_EQ(progress.back()[2], 3);
    const auto firstRun = timeline->finalizedPredictions();
    // Three chunks of 10 frames less the delay of 2 make 28 frames, times two slots gives 56
    // values.
    EXPECT_EQ(firstRun.size(), (3u * 10u - 2u) * 2u);

    // The timeline holds results now: the next run starts without speakers, and a file gives the same.
    testing::TemporaryDirectory folder;
    const auto wav = folder.path() / "speech.wav";
    testing::writeFloatWav(wav, 16000, 1, audio);
    // The file holds the same samples at the model's rate, so the only expected difference from
    // the first run is the lost name.
    diarizer.processComplete(wav, std::nullopt, true, {});
    for (const auto &[slot, speaker] : diarizer.timeline()->speakers())
        EXPECT_FALSE(speaker->name()) << slot;
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), firstRun);
}

} // namespace
} // namespace sonvale
