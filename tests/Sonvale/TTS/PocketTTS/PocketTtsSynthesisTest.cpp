/*
 * Checks speech synthesis from text to audio against a scripted rig, which lets a test decide when
 * speech ends, when a model fails and when a run is cancelled. A test usually sets the rig's
 * hooks, opens a Context on a loaded store and then calls the synthesizer, which finds its store
 * through that Context and not through an argument. Streams are read by drain, which keeps the
 * frames that came before an error, while whole covers the one-shot call with fixed settings. Rig,
 * store, context and stream are declared in that order, so they are destroyed in reverse and none
 * outlives what it works on.
 */
#include "PocketTtsSynthesisRig.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/Shared/AudioPostProcessor.hpp"
#include "platform/core/CancellationToken.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvale {
namespace {
namespace pocket_tts_synthesis_test {

using S = PocketTtsSynthesizer;
using Frame = S::AudioFrame;
constexpr auto kEnglish = PocketTtsLanguage::english;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Members are built in declaration order, so the rig must stand above the store it creates, and
// the store is destroyed first. Loading happens in the constructor, and tests set the rig's hooks
// after it but before they synthesize.
struct Loaded {
    testing::PocketTtsSynthesisRig rig;
    PocketTtsModelStore store = rig.store();
    Loaded() { store.loadIfNeeded(); }
};

// Reads a stream to its end; the text of the error that ended it, if any, goes to `failure`.
std::vector<Frame> drain(S::FrameStream &stream, std::string *failure = nullptr) {
    // Declared outside the try block so that the frames read before an error are still returned.
    std::vector<Frame> frames;
    try {
        while (auto frame = stream.next())
            frames.push_back(std::move(*frame));
    } catch (const PocketTTSError &error) {
        // Without a string to fill, an error counts as a test failure. With one, the caller must
        // check it, and it stays untouched when the stream ends normally.
        if (failure)
            *failure = error.text();
        else
            ADD_FAILURE() << error.what();
    }
    return frames;
}

// Uses the same voice, 0.7 and token limit of 512 as most streaming tests, so both ways of
// synthesizing can be compared when the seeds match. The caller must hold a Context.
S::SynthesisResult whole(const std::string &text, std::optional<std::uint64_t> seed = 1, bool deEss = false,
                         const platform::CancellationToken &cancellation = {}) {
    return S::synthesize(text, std::string("alba"), 0.7f, seed, deEss, 512, kEnglish, cancellation);
}

// Builds a voice that already fills `length` of the 512 cache positions, with 2048 floats per
// position in each of the 6 layers that the English pack has. A length of 470 means 962560 floats
// per layer and leaves 42 positions for the text and its frames.
PocketTtsVoiceCacheSnapshot snapshotAt(std::int64_t length) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = length;
    snapshot.layers.assign(6, {std::vector<float>(static_cast<std::size_t>(length * 2048), 0.1f), length});
    return snapshot;
}

// The count is the step of the end, plus the frames kept for the text length, plus 2: an end at
// step 0 of a two-word text gives 0 + 3 + 2 = 5, and one at step 3 of a six-word text gives 3 + 1
// + 2 = 6. The threshold is strict, so -3.99 ends speech and -4.0 does not.
TEST(PocketTtsSynthesis, EndOfSpeechSetsEachChunksFrameCount) {
    struct Case {
        const char *name;
        std::string text;
        std::vector<float> logits; // by step; later steps stay quiet
        std::size_t frames;
    };
    // A short sentence keeps 3 frames after end of speech, a long one 1; both then 2 more.
    const std::vector<Case> cases{
        {"end at step 0, short text", "Hi there.", {-3.99f}, 5},
        {"a logit of exactly -4 does not count", "Hi there.", {-4.0f, -4.0f, -3.0f}, 7},
        {"a NaN logit does not count", "Hi there.", {kNaN, -3.0f}, 6},
        {"a later logit does not move the end", "Hi there.", {-4.5f, -1.0f, -1.0f, -1.0f}, 6},
        {"long text keeps fewer frames", "One two three four five six.", {-9.0f, -9.0f, -9.0f, 0.0f}, 6},
        {"no end: the estimate of (words + 2) x 12.5 frames", "Hi there.", {}, 50},
    };
    for (const auto &c : cases) {
        Loaded loaded;
        // The hook owns a copy of the logits. Steps past the end of the list get kQuiet, which
        // must lie below the threshold or the last case would stop before its 50 frames.
        loaded.rig.eosLogit = [logits = c.logits](int step) {
            return step < static_cast<int>(logits.size()) ? logits[static_cast<std::size_t>(step)]
                                                            : testing::PocketTtsSynthesisRig::kQuiet;
        };
        const S::Context context(loaded.store);
        auto stream = S::synthesizeStreaming(c.text, std::string("alba"), 0.7f, 3, 512, kEnglish);
        const auto frames = drain(stream);
        ASSERT_EQ(frames.size(), c.frames) << c.name;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k].frameIndex, static_cast<std::int64_t>(k)) << c.name;
            EXPECT_EQ(frames[k].chunkCount, 1);
            EXPECT_FALSE(frames[k].utteranceIndex.has_value());
            // 1920 samples at 24000 per second last 80 ms, which agrees with the 12.5 frames per
            // second of the estimate.
            EXPECT_EQ(frames[k].samples.size(), 1920u);
        }
    }
}

TEST(PocketTtsSynthesis, EveryChunkStartsFromTheVoiceAlone) {
    Loaded loaded;
    // The step number starts from 0 again in each chunk; if it ran on through the text, only the
    // first chunk would see an end.
    loaded.rig.eosLogit = [](int step) { return step == 0 ? 0.0f : -9.0f; };
    const S::Context context(loaded.store);
    // A limit of 8 tokens cuts the text into sentences and parts of sentences.
    auto stream = S::synthesizeStreaming("Hi there. So long. Bye.", std::string("alba"), 0.7f, 3, 8, kEnglish);
    const auto frames = drain(stream);
    ASSERT_FALSE(frames.empty());
    const std::int64_t chunks = frames.front().chunkCount;
    EXPECT_GE(chunks, 3);
    // End of speech at every chunk's first step: 5 frames for a sentence start, 3 for a continuation.
    std::vector<std::int64_t> perChunk(static_cast<std::size_t>(chunks));
    for (const auto &frame : frames) {
        // The counter serves as the expected index and is raised after the comparison, so the
        // indices of a chunk must run 0, 1, 2 without gaps.
        EXPECT_EQ(frame.frameIndex, perChunk[static_cast<std::size_t>(frame.chunkIndex)]++);
        EXPECT_EQ(frame.chunkCount, chunks);
    }
    for (const auto count : perChunk)
        EXPECT_TRUE(count == 5 || count == 3) << count;
    EXPECT_EQ(perChunk.front(), 5);
    // The stock voice fills 4 positions; each chunk's text is written from there again.
    const auto positions = loaded.rig.condPositionsSeen();
    ASSERT_EQ(positions.size(), static_cast<std::size_t>(chunks));
    for (const float position : positions)
        EXPECT_EQ(position, 4.0f);
}

TEST(PocketTtsSynthesis, ExhaustedCacheFailsAfterTheFramesThatFit) {
    Loaded loaded;
    loaded.rig.eosLogit = [](int) { return -9.0f; };
    PocketTtsVoiceData voice;
    // With 470 positions taken, the cache runs out before the word estimate is reached, and the
    // stream has to end in an error instead of stopping quietly.
    voice.cacheSnapshot = snapshotAt(470);
    const S::Context context(loaded.store);
    auto stream = S::synthesizeStreaming("Hi.", voice, 0.7f, 3, 512, kEnglish);
    std::string failure;
    const auto frames = drain(stream, &failure);
    ASSERT_GT(frames.size(), 0u);
    // Each generated frame takes one position, so the position where the text ended follows from
    // the frame count: 30 frames would put it at 482.
    const std::size_t conditioned = 512 - frames.size();
    EXPECT_EQ(failure, "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended "
                       "at position " +
                           std::to_string(conditioned) + ", capacity 512");

    // Whole synthesis returns nothing of it.
    try {
        S::synthesize("Hi.", voice, 0.7f, 3, false, 512, kEnglish, {});
        ADD_FAILURE() << "no failure";
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.text(), failure);
    }
}

// An end of speech only counts as complete when its trailing frames fit the cache as well. With
// room for 30 frames, an end at step 25 needs 25 + 5 = 30 and succeeds, while one at step 26 needs
// 31 and fails.
TEST(PocketTtsSynthesis, WithTheCacheSettingTheBudgetTheTrailingFramesMustFitToo) {
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = snapshotAt(470);
    // Each run gets its own rig and store and returns the number of frames that arrived, also when
    // the stream ended in an error. No value for `eosAt` means that speech never ends.
    const auto run = [&](std::optional<int> eosAt, std::string *failure) {
        Loaded loaded;
        loaded.rig.eosLogit = [eosAt](int step) { return eosAt && step == *eosAt ? 0.0f : -9.0f; };
        const S::Context context(loaded.store);
        auto stream = S::synthesizeStreaming("Hi.", voice, 0.7f, 3, 512, kEnglish);
        return drain(stream, failure).size();
    };
    std::string failure;
    const auto room = static_cast<int>(run(std::nullopt, &failure));
    // The measured room is only valid if the cache ended the run; a run ended by the word estimate
    // would leave the string empty.
    ASSERT_FALSE(failure.empty());

    // An end at step 2 and its 5 trailing frames fit.
    failure.clear();
    // The string had to be cleared first, because drain writes to it only on an error and would
    // leave the measuring run's text in place.
    EXPECT_EQ(run(2, &failure), 7u);
    EXPECT_EQ(failure, "");
    // The last trailing frame fits exactly.
    EXPECT_EQ(run(room - 5, &failure), static_cast<std::size_t>(room));
    EXPECT_EQ(failure, "");
    // An end whose trailing frames run past the cache is still an exhausted cache.
    EXPECT_EQ(run(room - 4, &failure), static_cast<std::size_t>(room));
    EXPECT_TRUE(failure.starts_with("PocketTTS generation exhausted the KV cache")) << failure;
}

TEST(PocketTtsSynthesis, SeedsDecideTheNoise) {
    Loaded loaded;
    const S::Context context(loaded.store);
    const auto first = whole("Hi there.", 42);
    const auto again = whole("Hi there.", 42);
    const auto other = whole("Hi there.", 43);
    EXPECT_EQ(first.frameCount, 15);
    EXPECT_EQ(first.samples, again.samples);
    EXPECT_EQ(first.audio, again.audio);
    EXPECT_NE(first.samples, other.samples);
    // Leaving the seed out gives fresh noise on each call, so two such runs must differ.
    EXPECT_NE(whole("Hi there.", std::nullopt).samples, whole("Hi there.", std::nullopt).samples);
}

// Layer k reads cache k and writes the output numbered 2k + 1, so layer 2 pairs cache2 with
// new_cache_5. Equal addresses show that a step updates its cache in place.
TEST(PocketTtsSynthesis, FlowStepsWriteTheirCachesIntoTheStatesArrays) {
    Loaded loaded;
    const S::Context context(loaded.store);
    whole("Hi there.");
    const auto calls = loaded.rig.flowlm->calls();
    ASSERT_EQ(calls.size(), 16u);
    for (const auto &call : calls) {
        for (int layer = 0; layer < 6; ++layer) {
            const std::string output = "new_cache_" + std::to_string(2 * layer + 1);
            // Checked before the lookups below, since at() throws for an output that was given no
            // array.
            ASSERT_EQ(call.backingMemory.count(output), 1u);
            EXPECT_EQ(call.backingMemory.at(output), call.inputMemory.at("cache" + std::to_string(layer)));
            // Every step of the chunk writes into the same arrays: none is copied on the way.
            EXPECT_EQ(call.backingMemory.at(output), calls[0].backingMemory.at(output));
        }
    }
}

TEST(PocketTtsSynthesis, WholeSynthesisIsTheStreamFilteredAndEncoded) {
    Loaded loaded;
    const S::Context context(loaded.store);
    // The seed must equal the one passed to whole below, or the samples could not be compared.
    auto stream = S::synthesizeStreaming("Hi there.", std::string("alba"), 0.7f, 9, 512, kEnglish);
    std::vector<float> streamed;
    for (const auto &frame : drain(stream))
        streamed.insert(streamed.end(), frame.samples.begin(), frame.samples.end());

    const auto plain = whole("Hi there.", 9, false);
    EXPECT_EQ(plain.samples, streamed);
    EXPECT_EQ(plain.frameCount, 15);
    EXPECT_FALSE(plain.eosStep.has_value());
    // A WAV header of 44 bytes is followed by 2 bytes per sample: 15 frames hold 28800 samples and
    // give 57644 bytes.
    ASSERT_EQ(plain.audio.size(), 44 + 2 * streamed.size());
    EXPECT_EQ(std::string(plain.audio.begin(), plain.audio.begin() + 4), "RIFF");

    const auto filtered = whole("Hi there.", 9, true);
    std::vector<float> expected = streamed;
    AudioPostProcessor::applyTtsPostProcessing(expected, 24000.0f, -3.0f, false);
    ASSERT_EQ(filtered.samples.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        ASSERT_NEAR(filtered.samples[k], expected[k], 1e-6f) << k;
    // Without this check, post-processing that changes nothing would pass the comparison above.
    EXPECT_NE(filtered.samples, plain.samples);
}

TEST(PocketTtsSynthesis, CancelledWholeSynthesisThrows) {
    Loaded loaded;
    loaded.rig.eosLogit = [](int) { return -9.0f; };
    platform::CancellationSource source;
    // Steps count from 0, so the hook cancels during the fourth step and the expected total is 4.
    // The logits of -9 keep speech from ending before that.
    loaded.rig.onStep = [&](int step) {
        if (step == 3)
            source.cancel();
    };
    const S::Context context(loaded.store);
    EXPECT_THROW(whole("Hi there.", 1, true, source.token()), platform::CancellationError);
    // The producer stopped with the cancellation, before its next step.
    EXPECT_EQ(loaded.rig.flowSteps.load(), 4);
}

TEST(PocketTtsSynthesis, AConsumerThatStopsReadingStopsTheProducer) {
    Loaded loaded;
    loaded.rig.eosLogit = [](int) { return -9.0f; };
    const S::Context context(loaded.store);
    {
        auto stream = S::synthesizeStreaming("Hi there.", std::string("alba"), 0.7f, 3, 512, kEnglish);
        // One frame is read out of the 50 that the estimate allows, so the rest are still unread
        // when the stream is destroyed at the end of the scope.
        ASSERT_TRUE(stream.next().has_value());
    }
    // The stream waited for its producer: nothing runs after it is gone.
    const int steps = loaded.rig.flowSteps.load();
    EXPECT_GE(steps, 1);
    EXPECT_EQ(loaded.rig.flowSteps.load(), steps);
}

TEST(PocketTtsSynthesis, ModelErrorsEndTheStreamAfterTheFramesDelivered) {
    Loaded loaded;
    // Decoder calls count from 0: frames 0 and 1 are delivered, the third call fails, and the
    // reader gets both frames before the error.
    loaded.rig.failMimiAt = 2;
    const S::Context context(loaded.store);
    auto stream = S::synthesizeStreaming("Hi there.", std::string("alba"), 0.7f, 3, 512, kEnglish);
    std::string failure;
    EXPECT_EQ(drain(stream, &failure).size(), 2u);
    EXPECT_EQ(failure, "mimi failed");
}

// The conditions are met one after the other: first no context, then a store that is not loaded,
// then a limit of zero, then a voice that is too long. The first call must run while no Context is
// alive.
TEST(PocketTtsSynthesis, FailuresBeforeTheFirstFrameAreThrownByTheCall) {
    const auto message = [](auto body) -> std::string {
        try {
            body();
        } catch (const PocketTTSError &error) {
            return error.text();
        }
        return "(no failure)";
    };
    EXPECT_EQ(message([] { S::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 3, 512, kEnglish); }),
              "PocketTtsSynthesizer requires a model store context.");

    testing::PocketTtsSynthesisRig rig;
    auto unloaded = rig.store();
    {
        // The inner scope ends this context before the one for the loaded store is opened.
        const S::Context context(unloaded);
        EXPECT_EQ(message([] { S::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 3, 512, kEnglish); }),
                  "PocketTTS constants not loaded");
    }
    Loaded loaded;
    const S::Context context(loaded.store);
    EXPECT_EQ(message([] { S::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 3, 0, kEnglish); }),
              "PocketTTS maxTokensPerChunk must be greater than zero");
    PocketTtsVoiceData full;
    full.cacheSnapshot = snapshotAt(511);
    EXPECT_TRUE(message([&] { S::synthesizeStreaming("Hi.", full, 0.7f, 3, 512, kEnglish); })
                    .starts_with("PocketTTS voice conditioning uses 511 of 512 cache positions"));
}

// The store is not loaded here, so the expected message also shows that the platform check is
// reached before any complaint about missing constants.
TEST(PocketTtsSynthesis, TheStatefulPlacementSpeaksThroughASession) {
    testing::PocketTtsSynthesisRig rig;
    PocketTtsModelStore stateful(kEnglish, rig.home.path(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::aneState, PocketTtsComputeUnits::defaults(), rig.loader());
    const S::Context context(stateful);
    // Only the session builder checks the platform for model states.
    PocketTtsModelStore::setPlatformMajorVersion(14);
    try {
        S::synthesizeStreaming("Hi.", PocketTtsVoiceData{}, 0.7f, 3, 512, kEnglish);
        ADD_FAILURE() << "no failure";
    } catch (const PocketTTSError &error) {
        EXPECT_TRUE(error.text().starts_with("PocketTTS `.aneState` placement requires")) << error.text();
    }
    // The override is static and would carry over into later tests in the same process if it were
    // not cleared.
    PocketTtsModelStore::setPlatformMajorVersion(std::nullopt);
}

} // namespace pocket_tts_synthesis_test
} // namespace
} // namespace sonvale
