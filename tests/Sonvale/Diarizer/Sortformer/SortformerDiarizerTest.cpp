/*
 * Checks the streaming diarizer against a scripted model whose answers are simple arithmetic on
 * its inputs, so every expected count follows from sample counts. Samples become mel frames, mel
 * frames become overlapping chunks, and each chunk's predictions feed the state and the timeline
 * that the tests inspect. The tests compare piecewise streaming with whole-recording processing,
 * then cover closing a session, enrollment, failures and concurrent readers. With the
 * configuration used here, a chunk finalizes 6 output frames of 8 mel frames each and leaves 7
 * more tentative. A fixture must install the scripted model with initialize before audio can be
 * processed, and the order of steps within a test matters because state carries over.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "support/LogCapture.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonvale {
namespace {
namespace sortformer_diarizer_test {

using testing::ScriptedModel;

constexpr int K = 4;
constexpr int D = 512;
// An output frame whose loudest mel bin is above this counts as speech for the scripted model.
constexpr float kSpeechLevel = -10.0f;

// A streaming Sortformer double: it packs the present cache, FIFO and chunk rows without gaps, as the
// length inputs say, and puts each chunk frame that holds speech into `activeSlot`. Slot 3 carries the
// frame's mel level and the memory lengths, so any difference in the mel frames or the state reaches
// the predictions.
struct ScriptedSortformer {
    // Atomic because tests change it between runs while the model may be called elsewhere. Slot 3
    // can't be activated this way, since answer gives that slot its own formula.
    std::atomic<int> activeSlot{0};
    // Zero-based index over all the calls of this model's lifetime, counting failed ones. The
    // default -1 equals no call index, so nothing fails.
    std::atomic<long> failAt{-1};
    // Runs before the failure check, so it also sees a call that is about to fail. Unlike the
    // atomics beside it, it must be assigned only while no call is running.
    std::function<void(std::size_t)> onCall;
    std::shared_ptr<ScriptedModel> model;

    explicit ScriptedSortformer(std::map<std::string, std::string> metadata = {}) {
        platform::ml::MLModelDescription description;
        description.creatorDefinedMetadata = std::move(metadata);
        // The callback keeps a raw pointer to this object, while the shared model can be held by a
        // diarizer as well. This object must therefore stay in place and outlive the last
        // inference.
        model = std::make_shared<ScriptedModel>(
            [this](const ScriptedModel::Values &in, std::size_t call) { return answer(in, call); }, description);
    }

    ScriptedModel::Features answer(const ScriptedModel::Values &in, std::size_t call) {
        if (onCall)
            onCall(call);
        // Throwing before any output is built gives the caller nothing of this call to apply;
        // earlier calls keep their effect.
        if (failAt == static_cast<long>(call))
            throw std::runtime_error("scripted model failure");
        const int melFrames = static_cast<int>(in.at("chunk_lengths")[0]);
        const int S = static_cast<int>(in.at("spkcache_lengths")[0]);
        const int F = static_cast<int>(in.at("fifo_lengths")[0]);
        // Rounds up, so a partial group of 8 mel frames still gives an output frame: 104 gives 13,
        // 112 gives 14, and 105 would give 14 too.
        const int T = (melFrames + 7) / 8;
        const auto &mel = in.at("chunk");
        // Scaled so that one FIFO row shifts the result by 0.001 and one cache row by 0.0001. A
        // full FIFO of 40 and a cache of 188 add 0.04 + 0.0188 = 0.0588, far below the 0.9 that
        // marks speech.
        const float memory = 0.001f * static_cast<float>(F) + 0.0001f * static_cast<float>(S);
        // Rows for the cache and FIFO come first, at a flat 0.01, and the chunk's rows are
        // appended after them. The chunk's predictions thus start at row S + F, with no gap for
        // unused capacity.
        std::vector<float> preds(static_cast<std::size_t>((S + F) * K), 0.01f);
        std::vector<float> embs;
        for (int t = 0; t < T; ++t) {
            float sum = 0.0f, loudest = -1000.0f;
            int count = 0;
            // The bound at melFrames keeps padding rows out of a short last group; count then
            // holds only the values really summed, so the mean stays correct.
            for (int f = t * 8; f < std::min(melFrames, t * 8 + 8); ++f)
                for (int b = 0; b < 128; ++b, ++count) {
                    sum += mel[static_cast<std::size_t>(f * 128 + b)];
                    loudest = std::max(loudest, mel[static_cast<std::size_t>(f * 128 + b)]);
                }
            const float level = sum / static_cast<float>(count);
            // Slot 3 is tested first and so ignores activeSlot. For the other slots, only the
            // active one in a frame with speech gets 0.9; silence leaves all three at 0.02, which
            // is how a test produces a recording without a speaker.
            for (int k = 0; k < K; ++k)
                preds.push_back(k == 3 ? 0.001f * (level + 20.0f) + memory
                                       : (k == activeSlot && loudest > kSpeechLevel ? 0.9f : 0.02f));
            // The embedding depends on the mel level as well as the position, so a changed mel
            // frame also changes what is stored in the FIFO and sent back in later calls.
            for (int d = 0; d < D; ++d)
                embs.push_back(0.01f * level + 0.0001f * static_cast<float>(d));
        }
        const auto rows = static_cast<std::int64_t>(preds.size() / K);
        // The lengths are written as int32 because the model wrapper doesn't accept a float array
        // there. The names carry no "_out" suffix, which the wrapper accepts for float32 outputs.
        return {{"speaker_preds", ScriptedModel::floats({1, rows, K}, preds)},
                {"chunk_pre_encoder_embs", ScriptedModel::floats({1, T, D}, embs)},
                {"chunk_pre_encoder_lengths",
                 ScriptedModel::floats({1}, {static_cast<float>(T)}, platform::ml::MLMultiArrayDataType::int32)}};
    }

    SortformerModels models(const SortformerConfig &config = SortformerConfig::fastV2_1()) const {
        return SortformerModels(config, model, 0.0);
    }
    std::size_t callCount() const { return model->calls().size(); }
};

// Member order matters: the diarizer is declared last and so destroyed first, while the scripted
// model's callback target still exists. The same configuration goes to the diarizer and to the
// models, so the two agree on chunk and memory sizes.
struct Fixture {
    ScriptedSortformer scripted;
    SortformerDiarizer diarizer;

    explicit Fixture(SortformerConfig config = SortformerConfig::fastV2_1()) : diarizer(config) {
        diarizer.initialize(scripted.models(config));
    }
};

// Always generated for 16 kHz. The phase is computed from n rather than accumulated, so a longer
// tone begins with exactly the samples of a shorter one.
std::vector<float> tone(std::size_t samples, double hz = 440.0, float amplitude = 0.1f) {
    std::vector<float> audio(samples);
    for (std::size_t n = 0; n < samples; ++n)
        audio[n] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(n) / 16000.0));
    return audio;
}

// Speech with a pause in the middle, so that the predictions change over time.
std::vector<float> speechWithPause(std::size_t samples) {
    auto audio = tone(samples, 300.0);
    const auto second = tone(samples, 1200.0, 0.05f);
    // Both bounds are exclusive. For 54800 samples the silence covers 18267 to 27399, long enough
    // to span many whole output frames.
    for (std::size_t n = 0; n < samples; ++n)
        audio[n] = (n > samples / 3 && n < samples / 2) ? 0.0f : audio[n] + second[n];
    return audio;
}

// Joins one named input over all calls in call order. Each call contributes its full fixed-size
// array, including the zeroed tail of a shorter first chunk, so two runs compare equal only if
// their chunks were cut at the same places.
std::vector<float> chunkInputs(const ScriptedModel &model, const std::string &name) {
    std::vector<float> all;
    for (const auto &call : model.calls()) {
        const auto &values = call.at(name);
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

// A stream's chunk inputs are the whole recording's to the last bit, except in the last two mel frames,
// which the closing pad shapes: there the two paths may round apart by a unit in the last place. (They are
// the same on any number of threads; only the whole-recording path's ending differs.)
void expectSameChunkInputs(const std::vector<float> &actual, const std::vector<float> &expected, std::size_t piece) {
    // The sizes are checked first because the comparison below walks both vectors by the length of
    // the expected one. A failed ASSERT leaves only this helper; the calling test carries on with
    // its own checks.
    ASSERT_EQ(actual.size(), expected.size()) << "pieces of " << piece;
    const std::size_t closing = 2 * static_cast<std::size_t>(SortformerConfig::melFeatures);
    ASSERT_GE(expected.size(), closing);
    const auto exactEnd = expected.end() - static_cast<std::ptrdiff_t>(closing);
    const auto differ = std::mismatch(expected.begin(), exactEnd, actual.begin());
    EXPECT_TRUE(differ.first == exactEnd) << "pieces of " << piece << ": value " << (differ.first - expected.begin())
                                          << " is " << *differ.second << ", not " << *differ.first;
    // The tolerance is relative for magnitudes above 1 and absolute below: a log-mel value of -16
    // may differ by 3.2e-5, a value of 0.5 by 2e-6.
    for (std::size_t i = expected.size() - closing; i < expected.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 2e-6f * std::max(1.0f, std::fabs(expected[i])))
            << "pieces of " << piece << ", value " << i;
}

// Accepts E and types derived from it. Any other exception passes through to the test framework,
// which reports it as a failure without this label.
template <typename E, typename F> void expectThrows(F &&f, const char *label) {
    try {
        f();
        ADD_FAILURE() << label << ": no error";
    } catch (const E &) {
    }
}

TEST(SortformerDiarizer, MelFramesBecomeCompleteHalfAWindowAfterTheirCentre) {
    // Frame n is centred on sample 160n and needs 200 samples after its centre, so it completes at
    // 160n + 200: sample 200 for frame 0 and sample 360 for frame 1.
    for (const auto &[samples, frames] : {std::pair{199, 0}, std::pair{200, 1}, std::pair{360, 2}}) {
        Fixture fixture;
        fixture.diarizer.addAudio(tone(static_cast<std::size_t>(samples)));
        EXPECT_EQ(fixture.diarizer.melFramesComputed(), frames) << samples << " samples";
    }
}

TEST(SortformerDiarizer, FirstChunkRunsAt104MelFramesThenEvery7680Samples) {
    Fixture fixture;
    auto &diarizer = fixture.diarizer;
    // The first chunk needs 6 core and 7 right-context frames, 13 * 8 = 104 mel frames. The last
    // of these, frame 103, completes at 103 * 160 + 200 = 16680 samples. Each further chunk needs
    // 48 more mel frames, or 7680 samples.
    const auto audio = tone(16680 + 7680);
    EXPECT_FALSE(diarizer.process({audio.data(), 16679}, std::nullopt));
    EXPECT_EQ(fixture.scripted.callCount(), 0u);

    const auto first = diarizer.process({audio.data() + 16679, 1}, std::nullopt);
    ASSERT_TRUE(first);
    // Values are counted, not frames: 6 finalized frames times 4 slots is 24, and 7 tentative
    // frames times 4 is 28.
    EXPECT_EQ(first->chunkResult.finalizedPredictions.size(), 24u);
    EXPECT_EQ(first->chunkResult.tentativePredictions.size(), 28u);
    EXPECT_EQ(first->chunkResult.startFrame, 0);
    EXPECT_EQ(diarizer.numFramesProcessed(), 6);

    EXPECT_FALSE(diarizer.process({audio.data() + 16680, 7679}, std::nullopt));
    const auto second = diarizer.process({audio.data() + 16680 + 7679, 1}, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunkResult.startFrame, 6);
    const auto calls = fixture.scripted.model->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].at("chunk_lengths")[0], 104.0f) << "the first chunk has no left context";
    // From the second chunk on, one output frame of left context adds 8 mel frames to the 104.
    EXPECT_EQ(calls[1].at("chunk_lengths")[0], 112.0f);
    // Only the 6 core frames of the first chunk entered the FIFO. Its 7 right-context frames are
    // seen again by the second chunk and must not be stored twice.
    EXPECT_EQ(calls[1].at("fifo_lengths")[0], 6.0f);
    EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 12);
    // Still 7 rather than 14, because each chunk's tentative frames replace those of the chunk
    // before.
    EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 7);
}

TEST(SortformerDiarizer, AnyPieceSizesGiveTheWholeRecordingsFramesAndPredictions) {
    const auto audio = speechWithPause(54800);
    Fixture reference;
    const auto whole = reference.diarizer.processComplete(audio, std::nullopt, false, true, {});
    const auto expectedChunks = chunkInputs(*reference.scripted.model, "chunk");
    const auto expectedPredictions = whole->finalizedPredictions();
    ASSERT_FALSE(expectedPredictions.empty());

    // The sizes cover a single sample, exactly one mel hop, a size that drifts against the hop,
    // one slightly above a chunk's 7680-sample step, and the whole recording in one call.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{160}, std::size_t{1601}, std::size_t{7777}, audio.size()}) {
        Fixture fixture;
        for (std::size_t at = 0; at < audio.size(); at += piece)
            fixture.diarizer.process({audio.data() + at, std::min(piece, audio.size() - at)}, std::nullopt);
        fixture.diarizer.finalizeSession();
        // The last chunk's right context ends on the last mel frame, which the closing pad shapes.
        EXPECT_EQ(fixture.diarizer.melFramesComputed(), 344) << piece;
        expectSameChunkInputs(chunkInputs(*fixture.scripted.model, "chunk"), expectedChunks, piece);
        EXPECT_EQ(fixture.diarizer.timeline()->finalizedPredictions(), expectedPredictions) << piece;
        // The 344 mel frames hold chunks ending at 104, 152 and so on up to 344, six in all: 6 * 6
        // finalized frames plus the 7 promoted at the end make 43.
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), whole->numFinalizedFrames()) << piece;
    }
}

TEST(SortformerDiarizer, FinalizeSession) {
    {
        SCOPED_TRACE("the closed audio allows no chunk: the tentative frames are promoted");
        Fixture fixture;
        auto &diarizer = fixture.diarizer;
        // Exactly enough for one chunk. The next would have to end at mel frame 152, far past this
        // audio, so closing can only promote the 7 tentative frames: 6 + 7 = 13.
        diarizer.process(tone(16680), std::nullopt);
        const auto update = diarizer.finalizeSession();
        ASSERT_TRUE(update);
        EXPECT_EQ(update->chunkResult.finalizedPredictions.size(), 28u);
        EXPECT_EQ(diarizer.numFramesProcessed(), 13);
        EXPECT_EQ(diarizer.timeline()->numFinalizedFrames(), 13);
        EXPECT_EQ(diarizer.timeline()->numTentativeFrames(), 0);
        EXPECT_EQ(fixture.scripted.callCount(), 1u);

        testing::LogCapture logs;
        // Two late attempts, one through addAudio and one through process, must give a single
        // warning between them, so that a caller who keeps streaming doesn't flood the log.
        diarizer.addAudio(tone(20000));
        EXPECT_FALSE(diarizer.process(tone(20000), std::nullopt));
        EXPECT_EQ(fixture.scripted.callCount(), 1u);
        int warnings = 0;
        for (const auto &message : logs.messages())
            warnings += message == "Audio added after finalizeSession is ignored; call reset() to start a new session";
        EXPECT_EQ(warnings, 1);
        // Closing twice is harmless to the caller: the second call has nothing left to promote and
        // returns no update.
        EXPECT_FALSE(diarizer.finalizeSession());

        diarizer.reset();
        diarizer.addAudio(tone(400));
        EXPECT_EQ(diarizer.melFramesComputed(), 2) << "reset opens the intake again";
    }
    {
        SCOPED_TRACE("buffered audio runs its chunks at the end");
        Fixture fixture;
        fixture.diarizer.addAudio(tone(32000));
        // Open audio of 32000 samples completes 199 mel frames, one short of the 200 that the
        // third chunk needs. All three chunks run only because the audio is closed before the
        // remaining chunks are looked for.
        const auto update = fixture.diarizer.finalizeSession();
        ASSERT_TRUE(update);
        // 201 mel frames: cores end at 48, 96 and 144 (right context to 200), then 7 promoted frames.
        EXPECT_EQ(fixture.scripted.callCount(), 3u);
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), 25);
        EXPECT_EQ(fixture.diarizer.timeline()->numFinalizedFrames(), 25);
    }
    {
        SCOPED_TRACE("no audio");
        Fixture fixture;
        EXPECT_FALSE(fixture.diarizer.finalizeSession());
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), 0);
        EXPECT_FALSE(fixture.diarizer.finalizeSession());
    }
}

TEST(SortformerDiarizer, ProcessComplete) {
    const auto audio = speechWithPause(48000); // 301 mel frames: five chunks
    // The finalize flag decides only whether the last 7 frames are promoted; chunks, progress and
    // the processed-frame counter must be the same both ways.
    for (const bool finalize : {false, true}) {
        Fixture fixture;
        std::vector<std::array<std::int64_t, 3>> progress;
        const auto timeline =
            fixture.diarizer.processComplete(audio, std::nullopt, std::nullopt, finalize,
                                             [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                 progress.push_back({done, total, chunks});
                                             });
        ASSERT_EQ(progress.size(), 5u);
        // Progress advances by a chunk's core, 48 mel frames of 160 samples. The last report is
        // therefore 38400 of 48000: right context and leftover audio are never counted as done,
        // and a caller can't wait for done to equal total.
        for (std::size_t i = 0; i < progress.size(); ++i)
            EXPECT_EQ(progress[i], (std::array<std::int64_t, 3>{static_cast<std::int64_t>(i + 1) * 7680, 48000,
                                                                static_cast<std::int64_t>(i + 1)}));
        // Five chunks give 30 core frames, and the 7 tentative ones count here even when they are
        // not finalized. That differs from streaming, where the counter covers finalized frames
        // only.
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), 37);
        EXPECT_EQ(timeline->numFinalizedFrames(), finalize ? 37 : 30);
        EXPECT_EQ(timeline->numTentativeFrames(), finalize ? 0 : 7);
        const auto calls = fixture.scripted.model->calls();
        EXPECT_EQ(calls[0].at("chunk_lengths")[0], 104.0f);
        EXPECT_EQ(calls[1].at("chunk_lengths")[0], 112.0f);
    }
    {
        SCOPED_TRACE("too short for one chunk");
        Fixture fixture;
        const auto timeline = fixture.diarizer.processComplete(tone(16367), std::nullopt, false, true, {});
        EXPECT_EQ(timeline->numFrames(), 0);
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), 0);
        EXPECT_EQ(fixture.scripted.callCount(), 0u);
    }
    {
        SCOPED_TRACE("debug line");
        SortformerConfig config = SortformerConfig::fastV2_1();
        config.debugMode = true;
        Fixture fixture(config);
        ::testing::internal::CaptureStdout();
        fixture.diarizer.processComplete(audio, std::nullopt, false, false, {});
        // The probability total is frames times slots, 37 * 4 = 148, and includes the 7 frames
        // still tentative.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[DEBUG] Phase 2 complete: diarizerChunks=5, totalProbs=148, totalFrames=37\n");
    }
}

TEST(SortformerDiarizer, ProcessCompleteKeepsEnrolledSpeakersOnlyRightAfterEnrollment) {
    // An absent flag keeps the speakers only if no audio arrived since enrollment; an explicit
    // flag decides by itself. Names and model memories must be kept or dropped together.
    struct Case {
        const char *label;
        bool streamFirst;
        std::optional<bool> keep;
        bool kept;
    };
    const Case cases[] = {
        {"absent, right after enrollment", false, std::nullopt, true},
        {"absent, after streamed audio", true, std::nullopt, false},
        {"false", false, false, false},
        {"true after streamed audio", true, true, true},
    };
    for (const auto &c : cases) {
        Fixture fixture;
        fixture.scripted.activeSlot = 2;
        ASSERT_TRUE(fixture.diarizer.enrollSpeaker(tone(48000), std::nullopt, "Ana", false)) << c.label;
        const int fifoAfterEnrollment = fixture.diarizer.state().fifoLength;
        ASSERT_GT(fifoAfterEnrollment, 0);
        // These 100 samples are too few for even one mel frame, which takes 200. Merely having
        // added audio is enough to end the "right after enrollment" condition.
        if (c.streamFirst)
            fixture.diarizer.addAudio(tone(100));
        // Enrollment already made model calls, so this count is the index of the first call that
        // processComplete makes. That call shows which memories the run started from.
        const std::size_t before = fixture.scripted.callCount();
        const auto timeline = fixture.diarizer.processComplete(tone(20000), std::nullopt, c.keep, true, {});
        const auto speakers = timeline->speakers();
        EXPECT_EQ(speakers.count(2) && speakers.at(2)->name() == "Ana", c.kept) << c.label;
        const auto firstRun = fixture.scripted.model->calls()[before];
        EXPECT_EQ(firstRun.at("fifo_lengths")[0] > 0.0f, c.kept) << c.label << ": the enrolled memories";
    }
}

TEST(SortformerDiarizer, FailuresLeaveCountersAndTimelineConsistent) {
    {
        SCOPED_TRACE("without models nothing changes");
        SortformerDiarizer diarizer;
        EXPECT_FALSE(diarizer.isAvailable());
        // The samples are buffered before the missing model is noticed, so they remain for a later
        // process call. The calls that follow must fail without consuming or clearing that buffer.
        expectThrows<SortformerError>([&] { diarizer.process(tone(20000), std::nullopt); }, "process(samples)");
        EXPECT_GT(diarizer.melFramesComputed(), 0) << "the samples were buffered";
        const auto frames = diarizer.melFramesComputed();
        expectThrows<SortformerError>([&] { diarizer.process(); }, "process");
        expectThrows<SortformerError>([&] { diarizer.finalizeSession(); }, "finalizeSession");
        expectThrows<SortformerError>([&] { diarizer.processComplete(tone(20000), std::nullopt, {}, true, {}); },
                                      "processComplete");
        expectThrows<SortformerError>([&] { diarizer.enrollSpeaker(tone(20000), std::nullopt, "Ana", false); },
                                      "enrollSpeaker");
        EXPECT_EQ(diarizer.melFramesComputed(), frames);
        // One hop of 160 samples gives exactly one more mel frame, which could not happen if the
        // failed calls had closed or reset the intake.
        diarizer.addAudio(tone(160));
        EXPECT_EQ(diarizer.melFramesComputed(), frames + 1) << "finalizeSession did not close the audio";
    }
    struct Case {
        const char *label;
        bool cancel;
    };
    for (const auto &c : {Case{"model error", false}, Case{"cancellation", true}}) {
        SCOPED_TRACE(c.label);
        Fixture fixture;
        platform::CancellationSource source;
        if (c.cancel)
            fixture.scripted.onCall = [&](std::size_t) { source.cancel(); };
        else
            fixture.scripted.failAt = 1;
        fixture.diarizer.addAudio(tone(32000)); // three chunks
        if (c.cancel)
            expectThrows<platform::CancellationError>([&] { fixture.diarizer.process(source.token()); }, c.label);
        else
            expectThrows<std::runtime_error>([&] { fixture.diarizer.process(); }, c.label);
        EXPECT_EQ(fixture.diarizer.state().fifoLength, 6) << "the first chunk stays applied";
        // The first chunk did reach the FIFO, but its frames were to be published when the whole
        // process call succeeded. After the exception both counters stay at 0, and those 6 frames
        // never reach the timeline.
        EXPECT_EQ(fixture.diarizer.timeline()->numFrames(), 0);
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), 0);

        fixture.scripted.onCall = nullptr;
        fixture.scripted.failAt = -1;
        // With 39680 samples in total, 247 mel frames are complete, so the chunk ending at 200 can
        // run and the one ending at 248 can't. After cancellation the chunks ending at 152 and 200
        // run, giving 12 frames; after the model error only the one ending at 200 is left, giving
        // 6.
        fixture.diarizer.addAudio(tone(7680));
        ASSERT_TRUE(fixture.diarizer.process());
        // A cancelled call leaves its next chunk for the next call; a failed chunk is gone.
        EXPECT_EQ(fixture.scripted.callCount(), 3u);
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), c.cancel ? 12 : 6);
        EXPECT_EQ(fixture.diarizer.numFramesProcessed(), fixture.diarizer.timeline()->numFinalizedFrames());
        EXPECT_EQ(fixture.scripted.model->calls()[2].at("chunk_lengths")[0], 112.0f)
            << "the session continues with left context";
    }
}

TEST(SortformerDiarizer, ConfigurationMismatchIsLoggedAndTheModelInstalled) {
    const std::map<std::string, std::string> fast{{"chunk_len", "6"},
                                                  {"chunk_left_context", "1"},
                                                  {"chunk_right_context", "7"},
                                                  {"fifo_len", "40"},
                                                  {"spkcache_len", "188"}};
    auto balanced = fast;
    balanced["fifo_len"] = "188";
    // The second set differs from the diarizer's configuration in fifo_len alone, 188 against 40,
    // so a single differing field must be enough for the message. Either way the model has to be
    // usable afterwards.
    for (const auto &[metadata, mismatch] : {std::pair{fast, false}, std::pair{balanced, true}}) {
        ScriptedSortformer scripted(metadata);
        SortformerDiarizer diarizer;
        testing::LogCapture logs;
        diarizer.initialize(scripted.models());
        EXPECT_TRUE(diarizer.isAvailable());
        EXPECT_EQ(
            logs.containsFragment("diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
                                  "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188). Construct "
                                  "SortformerDiarizer with the SortformerConfig matching the model variant."),
            mismatch);
        EXPECT_TRUE(logs.contains("Sortformer initialized with pre-loaded models"));
    }
}

TEST(SortformerDiarizer, ResamplesOtherRates) {
    // The same 48000 samples last 1 second at 48 kHz and 3 seconds at 16 kHz, hence about 100 or
    // 300 mel frames. No rate means 16 kHz. The margin of 2 covers the last frame, which waits for
    // its half window, and resampling at the edges.
    for (const auto &[rate, frames] :
         {std::pair{std::optional<double>(48000.0), 100}, std::pair{std::optional<double>(16000.0), 300},
          std::pair{std::optional<double>(), 300}}) {
        Fixture fixture;
        fixture.diarizer.addAudio(tone(48000, 440.0), rate);
        EXPECT_NEAR(static_cast<double>(fixture.diarizer.melFramesComputed()), frames, 2.0);
    }
}

TEST(SortformerDiarizer, Enrollment) {
    const auto voice = tone(48000);
    Fixture fixture;
    auto &diarizer = fixture.diarizer;
    testing::LogCapture logs;

    // Half a second can't fill the 104 mel frames of a first chunk, which at 10 ms each are the
    // 1.04 seconds in the message.
    EXPECT_FALSE(diarizer.enrollSpeaker(tone(8000), std::nullopt, "Ana", false));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker named 'Ana': not enough audio was provided. Please provide at "
                              "least 1.04 seconds of speech."));

    fixture.scripted.activeSlot = 1;
    const auto ana = diarizer.enrollSpeaker(voice, std::nullopt, "Ana", false);
    ASSERT_TRUE(ana);
    EXPECT_EQ(ana->index(), 1);
    EXPECT_EQ(ana->name(), "Ana");
    EXPECT_TRUE(logs.containsFragment("Enrolled speaker named 'Ana' with 48000 samples (3.0s), spkcache="));
    fixture.scripted.activeSlot = 0;
    const auto bo = diarizer.enrollSpeaker(voice, std::nullopt, "Bo", false);
    ASSERT_TRUE(bo);
    EXPECT_EQ(bo->index(), 0);
    auto speakers = diarizer.timeline()->speakers();
    ASSERT_EQ(speakers.size(), 2u);
    EXPECT_EQ(speakers.at(1)->name(), "Ana") << "the first slot was remembered";
    // Enrollment runs real chunks but must leave no trace of them in the session: frames,
    // segments, counters and buffered audio are all cleared, while speakers and memories stay.
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
    EXPECT_FALSE(diarizer.timeline()->hasSegments());
    EXPECT_EQ(diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(diarizer.melFramesComputed(), 0);

    // The model now reports the slot that Ana holds. Without the overwrite flag the call is
    // refused and her name must survive; with it, the same slot is renamed.
    fixture.scripted.activeSlot = 1;
    EXPECT_FALSE(diarizer.enrollSpeaker(voice, std::nullopt, "Cy", false));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker named 'Cy': diarizer matched existing speaker 'Ana' at index 1 "
                              "and overwritingAssignedSpeakerName=false"));
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Ana");

    const auto cy = diarizer.enrollSpeaker(voice, std::nullopt, "Cy", true);
    ASSERT_TRUE(cy);
    EXPECT_TRUE(logs.contains("Newly-enrolled speaker named 'Cy' will overwrite the old one named Ana at index 1"));
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Cy");

    const auto unnamed = diarizer.enrollSpeaker(voice, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 1);
    EXPECT_FALSE(diarizer.timeline()->speakers().at(1)->name()) << "an unnamed overwrite clears the name";

    logs.clear();
    // Silence puts no slot above 0.02, so no speaker can be matched. The "Enrolled" line still
    // appears because it reports the processed audio, so only the return value tells whether a
    // speaker was found.
    EXPECT_FALSE(diarizer.enrollSpeaker(std::vector<float>(48000, 0.0f), std::nullopt, "Di", false));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker named 'Di' because no speech detected"));
    EXPECT_TRUE(logs.containsFragment("Enrolled speaker named 'Di' with 48000 samples (3.0s)"));
    // Empty audio takes the "no speech" path, not the "not enough audio" path that the 8000
    // samples took.
    EXPECT_FALSE(diarizer.enrollSpeaker({}, std::nullopt, std::nullopt, false));
    EXPECT_TRUE(logs.contains("Failed to enroll speaker (no name) because no speech detected"));
    EXPECT_EQ(diarizer.timeline()->speakers().size(), 2u);

    // Slot 1 is still active, so this creates real segments, the condition for the reset below.
    // The reset drops segments and frames but keeps both earlier speakers, and the new one makes
    // three.
    diarizer.process(voice, std::nullopt);
    ASSERT_TRUE(diarizer.timeline()->hasSegments());
    fixture.scripted.activeSlot = 2;
    EXPECT_TRUE(diarizer.enrollSpeaker(voice, std::nullopt, "Ed", false));
    EXPECT_TRUE(logs.contains("Trying to enroll a speaker while timeline has segments; timeline will be reset"));
    EXPECT_EQ(diarizer.timeline()->speakers().size(), 3u);
    EXPECT_EQ(diarizer.timeline()->numFrames(), 0);
}

TEST(SortformerDiarizer, FailingEnrollmentStillLeavesAFreshSession) {
    Fixture fixture;
    // Leaves unprocessed audio behind, so that the checks after the failure can tell a cleared
    // buffer from one that was merely left alone.
    fixture.diarizer.addAudio(tone(5000));
    fixture.scripted.failAt = 1;
    expectThrows<std::runtime_error>([&] { fixture.diarizer.enrollSpeaker(tone(48000), std::nullopt, "Ana", false); },
                                     "enrollSpeaker");
    EXPECT_EQ(fixture.diarizer.melFramesComputed(), 0);
    EXPECT_EQ(fixture.diarizer.numFramesProcessed(), 0);
    EXPECT_EQ(fixture.diarizer.timeline()->numFrames(), 0);
    EXPECT_TRUE(fixture.diarizer.timeline()->speakers().empty());
    // Gives exactly 2 mel frames only if neither the earlier 5000 samples nor the enrollment audio
    // remains in the buffer.
    fixture.diarizer.addAudio(tone(360));
    EXPECT_EQ(fixture.diarizer.melFramesComputed(), 2) << "the intake is open again";
}

TEST(SortformerDiarizer, ReadersOnOtherThreadsWhileStreaming) {
    Fixture fixture;
    const auto audio = speechWithPause(64000);
    std::atomic<bool> done{false};
    std::thread streamer([&] {
        for (std::size_t at = 0; at < audio.size(); at += 1600)
            fixture.diarizer.process({audio.data() + at, std::min<std::size_t>(1600, audio.size() - at)}, std::nullopt);
        fixture.diarizer.finalizeSession();
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done) {
                // Read before the timeline on purpose. The timeline only grows while streaming, so
                // taking it later can't make it look further behind; reversing the order could
                // break the bound below however well the diarizer behaves.
                const auto frames = fixture.diarizer.numFramesProcessed();
                const auto state = fixture.diarizer.state();
                // The length and the rows must come from one consistent snapshot; a state copied
                // in the middle of an update would break this equality.
                EXPECT_EQ(state.fifo.size(), static_cast<std::size_t>(state.fifoLength) * D);
                const auto timeline = fixture.diarizer.timeline();
                // The results are dropped: the calls are there to read each speaker's segments
                // while the streamer is adding to them.
                for (const auto &[slot, speaker] : timeline->speakers())
                    speaker->finalizedSegments();
                // The counter may briefly run ahead of the timeline. The allowance of 13 is one
                // chunk's 6 core frames plus the 7 promoted at the end.
                EXPECT_GE(timeline->numFinalizedFrames() + 13, frames);
            }
        });
    // The streamer sets done as its last step, so joining it first lets the readers leave their
    // loops. All threads are joined before the locals they hold by reference go away.
    streamer.join();
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(fixture.diarizer.numFramesProcessed(), fixture.diarizer.timeline()->numFinalizedFrames());
}

} // namespace sortformer_diarizer_test
} // namespace
} // namespace sonvale
