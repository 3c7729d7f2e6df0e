/*
 * Drives the streaming manager with scripted models and checks which audio windows reach the
 * encoder and which frames are decoded from them. Audio is appended, processing decodes the
 * windows that are complete, and finish decodes the rest; after that a reset is needed before new
 * audio counts. An encoder frame spans 1280 samples, or 0.08 s, and token timings are turned back
 * into frame numbers to show that none is skipped or repeated. The later tests add a recording
 * rescorer and follow which text, timings and audio it is handed.
 */
#include "Sonvale/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "UnifiedDoubles.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/text/Unicode.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {

using namespace testing::unified;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using testing::LogCapture;

constexpr std::int64_t kFrame = 1280;

// The sine restarts at zero with each call, so equal counts give equal samples. The reset test
// relies on this when it compares two streams.
std::vector<float> audio(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.1F * static_cast<float>(std::sin(0.02 * static_cast<double>(i)));
    return samples;
}

// The count is passed as the capacity first; the frame length must then be set as well, since it
// tells how many of those samples are valid audio.
platform::audio::AudioPCMBuffer bufferOf(const std::vector<float> &samples) {
    auto buffer = platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                                        static_cast<std::uint32_t>(samples.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return std::move(*buffer);
}

// Every encoder frame speaks its own token: 10 + its index in the window modulo 50, so neighbours differ.
Frame everyFrameSpeaks(std::size_t, std::int64_t t) {
    return Frame{static_cast<int>(10 + t % 50)};
}

// Adds the manager and a record of its partial transcripts to the shared doubles. By default every
// frame carries a token; a test that needs silence replaces frameAt.
struct StreamingFixture : UnifiedFixture {
    std::vector<std::string> partials;

    StreamingFixture() { frameAt = everyFrameSpeaks; }

    // Passing load = false gives an engine without models, for tests of what happens before or
    // instead of loading.
    std::shared_ptr<StreamingUnifiedAsrManager> make(UnifiedConfig config = smallConfig(),
                                                     UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
                                                     std::optional<MLModelConfiguration> configuration = std::nullopt,
                                                     bool load = true) {
        auto engine = StreamingUnifiedAsrManager::create(configuration, config, precision, loader());
        // The callback captures the fixture, so the fixture has to outlive the engine; the tests
        // declare it first.
        engine->setPartialTranscriptCallback([this](const std::string &text) { partials.push_back(text); });
        if (load)
            engine->loadModels(folder.path());
        return engine;
    }
};

// The stream frames of the timings (start / 0.08 s).
std::vector<std::int64_t> framesOf(const std::vector<TokenTiming> &timings) {
    // Rounding is needed because a time such as 0.24 divided by 0.08 may fall just below the whole
    // number.
    std::vector<std::int64_t> frames;
    for (const auto &timing : timings)
        frames.push_back(std::llround(timing.startTime / 0.08));
    return frames;
}

// The end is excluded: range(13, 31) gives 13 to 30.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> values;
    for (std::int64_t k = from; k < to; ++k)
        values.push_back(k);
    return values;
}

TEST(StreamingUnifiedAsrManagerTest, LoadsTheEncoderOfItsContextWithTheComputeUnitRule) {
    LogCapture logs;
    StreamingFixture fixture;
    const MLModelConfiguration all{MLComputeUnits::all, false, std::nullopt};
    struct Case {
        UnifiedEncoderPrecision precision;
        std::optional<MLModelConfiguration> configuration;
        const char *encoderFile;
        MLComputeUnits encoderUnits;
    };
    // The int8 encoder runs on CPU and Neural Engine even when the caller asks for all units,
    // while fp16 follows the caller. A context of 7 chunk frames plus 1 look-ahead frame gives 8 *
    // 80 ms = 640 ms latency.
    const std::vector<Case> cases{
        {UnifiedEncoderPrecision::int8, std::nullopt, "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc",
         MLComputeUnits::cpuAndNeuralEngine},
        {UnifiedEncoderPrecision::int8, all, "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc",
         MLComputeUnits::cpuAndNeuralEngine},
        {UnifiedEncoderPrecision::fp16, all, "parakeet_unified_encoder_streaming_70_7_1.mlmodelc", MLComputeUnits::all},
    };
    for (const auto &c : cases) {
        // The fixture is shared by the cases; clearing the record makes sure that each finding
        // comes from the current load.
        fixture.configurations.clear();
        auto engine = fixture.make(smallConfig(7, 1), c.precision, c.configuration);
        EXPECT_EQ(engine->displayName(), "Parakeet Unified 0.6B (640ms)");
        ASSERT_TRUE(fixture.configurations.contains(c.encoderFile)) << c.encoderFile;
        EXPECT_EQ(fixture.configurations.at(c.encoderFile).computeUnits, c.encoderUnits) << c.encoderFile;
        EXPECT_EQ(fixture.configurations.at("parakeet_unified_decoder.mlmodelc").computeUnits, MLComputeUnits::cpuOnly);
        EXPECT_EQ(fixture.configurations.at("parakeet_unified_joint_decision_single_step.mlmodelc").computeUnits,
                  MLComputeUnits::cpuOnly);
    }
    EXPECT_TRUE(logs.contains("Parakeet Unified models loaded (latency 640ms)."));
}

TEST(StreamingUnifiedAsrManagerTest, AFailingEncoderLoadExplainsItselfOnlyForInt8) {
    for (const auto precision : allUnifiedEncoderPrecisions) {
        LogCapture logs;
        StreamingFixture fixture;
        auto engine = fixture.make(smallConfig(), precision, std::nullopt, false);
        // Stands in for the fixture's loader and fails for each model it is asked for.
        const auto failing = [](const std::filesystem::path &,
                                const MLModelConfiguration &) -> UnifiedModels::ModelPointer {
            throw std::runtime_error("no plan");
        };
        auto broken = StreamingUnifiedAsrManager::create(std::nullopt, smallConfig(), precision, failing);
        EXPECT_THROW(broken->loadModels(fixture.folder.path()), std::runtime_error);
        // Both sides are booleans: the two fragments must be logged together for int8, and must
        // not be for the other precision. The original exception is passed on either way.
        EXPECT_EQ(logs.containsFragment("int8 unified encoder failed to load.") &&
                      logs.containsFragment("Underlying error: no plan"),
                  precision == UnifiedEncoderPrecision::int8);
        // A failed load leaves the engine without models, so processing is refused even though no
        // audio was appended.
        EXPECT_THROW(broken->processBufferedAudio(), ASRError);
    }
}

TEST(StreamingUnifiedAsrManagerTest, RefusesAConfigurationThatNeverAdvances) {
    // With a chunk of 0 frames a window would end where it began, so the configuration is rejected
    // at creation, before any model is loaded.
    EXPECT_THROW(StreamingUnifiedAsrManager::create(std::nullopt, smallConfig(0, 13), UnifiedEncoderPrecision::int8),
                 ASRError);
}

TEST(StreamingUnifiedAsrManagerTest, HoldsBackTheLookAheadUntilTheFinalWindow) {
    StreamingFixture fixture;
    auto engine = fixture.make();
    // 40000 samples are 2.5 s, more than one window of 33280 but too few for a second.
    engine->appendAudio(bufferOf(audio(40000)));
    engine->processBufferedAudio();
    // One window, samples 0 to 33280: 26 encoder frames of which the last 13 are look-ahead.
    EXPECT_EQ(fixture.melLengths(), std::vector<std::int64_t>{208});
    // Consuming also empties the list, which is why the next call starts at 13 and not at 0 again.
    EXPECT_EQ(framesOf(engine->consumeTokenTimings()), range(0, 13));
    EXPECT_EQ(fixture.partials.size(), 1u);

    const std::string text = engine->finish();
    // The final window covers samples 0 to 40000 (250 mel frames, 31 encoder frames) without look-ahead.
    EXPECT_EQ(fixture.melLengths(), (std::vector<std::int64_t>{208, 250}));
    EXPECT_EQ(framesOf(engine->consumeTokenTimings()), range(13, 31));
    // The final window starts at sample 0 again, but its first 13 frames are not decoded a second
    // time. Its last frame is 30, which speaks token 10 + 30 = 40.
    EXPECT_TRUE(text.starts_with("w10 w11 w12")) << text;
    EXPECT_TRUE(text.ends_with("w39 w40")) << text;
    EXPECT_EQ(engine->getPartialTranscript(), text);

    // Nothing more is planned until a reset.
    engine->appendSamples(audio(40000));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->finish(), text);
    EXPECT_EQ(fixture.encoder->calls().size(), 2u);
}

TEST(StreamingUnifiedAsrManagerTest, DecodesEveryFrameOfALongStreamOnceAsBuffersArrive) {
    StreamingFixture fixture;
    // Each window speaks other tokens, so that a frame decoded again would differ from its neighbour.
    fixture.frameAt = [](std::size_t call, std::int64_t t) {
        return Frame{static_cast<int>(10 + (100 * static_cast<std::int64_t>(call) + t) % 900)};
    };
    auto engine = fixture.make();
    const auto samples = audio(300000);
    // Buffers of 7000 samples do not line up with the 1280-sample frames, so window borders fall
    // inside buffers. The last one holds only 6000 samples, hence the minimum.
    for (std::size_t at = 0; at < samples.size(); at += 7000) {
        engine->appendSamples(std::span(samples).subspan(at, std::min<std::size_t>(7000, samples.size() - at)));
        engine->processBufferedAudio();
    }
    engine->finish();
    // 300000 samples hold 234 whole frames; window starts move on, so the tokens repeat with the frames
    // of each window, but every stream frame is decoded exactly once and in order.
    EXPECT_EQ(framesOf(engine->consumeTokenTimings()), range(0, 234));
    // The final window starts at sample 177920, which is frame 139, and runs to the end of the
    // audio: 122080 samples, or 763 mel frames.
    EXPECT_EQ(fixture.melLengths().back(), (300000 - 177920) / 160);
}

TEST(StreamingUnifiedAsrManagerTest, TimingsOfTokensSharingAFrame) {
    StreamingFixture fixture;
    // Frame 2 emits two tokens in a row, 5 and 1000, both with probability 0.25; the other frames
    // are silent.
    fixture.frameAt = [](std::size_t, std::int64_t t) { return t == 2 ? Frame{5, 1000, false, 0.25F} : Frame{}; };
    auto engine = fixture.make();
    engine->appendSamples(audio(40000));
    EXPECT_EQ(engine->finish(), "w5s");
    // Both tokens start at 2 * 0.08 = 0.16 s. The first ends where the second starts, giving it no
    // length, and the last one ends a frame later at 0.24 s.
    const std::vector<TokenTiming> expected{{" w5", 5, 0.16, 0.16, 0.25F}, {"s", 1000, 0.16, 0.24, 0.25F}};
    const auto timings = engine->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(timings[k].token, expected[k].token);
        EXPECT_EQ(timings[k].tokenId, expected[k].tokenId);
        EXPECT_NEAR(timings[k].startTime, expected[k].startTime, 1e-9);
        EXPECT_NEAR(timings[k].endTime, expected[k].endTime, 1e-9);
        EXPECT_EQ(timings[k].confidence, expected[k].confidence);
    }
    // Word timings are built from the same pending tokens, and those were just consumed.
    EXPECT_TRUE(engine->consumeWordTimings().empty());
}

TEST(StreamingUnifiedAsrManagerTest, WordTimingsAreHandedOverOnce) {
    StreamingFixture fixture;
    fixture.frameAt = [](std::size_t, std::int64_t t) { return t == 2 ? Frame{5, 1000} : t == 5 ? Frame{6} : Frame{}; };
    auto engine = fixture.make();
    engine->appendSamples(audio(40000));
    engine->finish();
    const auto words = engine->consumeWordTimings();
    // Token 1000 has no leading space and joins "w5" to make "w5s", which ends with its last
    // token; token 6 opens a word of its own.
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "w5s");
    EXPECT_NEAR(words[0].endTime, 0.24, 1e-9);
    EXPECT_EQ(words[1].word, "w6");
    // Taking the words uses up the tokens too, the reverse of the order in the test above.
    EXPECT_TRUE(engine->consumeTokenTimings().empty());
}

TEST(StreamingUnifiedAsrManagerTest, EmissionsWithoutPiecesStillReportTheTranscript) {
    StreamingFixture fixture;
    // Token 1001 counts as an emission but adds no text and no timing. The callback still fires
    // once, with an empty string.
    fixture.frameAt = [](std::size_t, std::int64_t t) { return t == 1 ? Frame{1001} : Frame{}; };
    auto engine = fixture.make();
    engine->appendSamples(audio(33280));
    engine->processBufferedAudio();
    EXPECT_EQ(fixture.partials, std::vector<std::string>{""});
    EXPECT_TRUE(engine->consumeTokenTimings().empty());
}

TEST(StreamingUnifiedAsrManagerTest, AFailedDecodeLeavesItsFramesForTheNextWindow) {
    bool failing = false;
    StreamingFixture fixture;
    // The joint throws while the flag is set. The flag is captured by reference, so it can be
    // switched between two calls on the same engine, and the joint is replaced before make loads
    // the models.
    fixture.joint = jointDouble({true, [&](std::size_t) { return failing; }});
    auto engine = fixture.make();
    engine->appendSamples(audio(33280));
    engine->processBufferedAudio();
    // 16640 samples are 13 frames, one chunk, which completes the next window.
    engine->appendSamples(audio(16640));
    failing = true;
    EXPECT_THROW(engine->processBufferedAudio(), std::runtime_error);
    failing = false;
    // The stream now holds 66560 samples, or 52 frames. Less the 13 of look-ahead, 39 are due,
    // including the 13 whose decoding failed.
    engine->appendSamples(audio(16640));
    engine->processBufferedAudio();
    // Frames 13 … 25 of the failed window are decoded by the next one, which reaches back over them.
    EXPECT_EQ(framesOf(engine->consumeTokenTimings()), range(0, 39));
}

TEST(StreamingUnifiedAsrManagerTest, FailuresOfMissingModelsAndOutputs) {
    StreamingFixture fixture;
    auto engine = fixture.make(smallConfig(), UnifiedEncoderPrecision::int8, std::nullopt, false);
    // Audio may arrive before the models. Both failing calls must leave it in place, because the
    // finish after loading returns the text of all 31 frames.
    engine->appendSamples(audio(40000));
    EXPECT_THROW(engine->processBufferedAudio(), ASRError);
    EXPECT_THROW(engine->finish(), ASRError);
    engine->loadModels(fixture.folder.path());
    EXPECT_EQ(engine->finish(), "w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22 w23 w24 w25 w26 w27 w28 w29 w30 "
                                "w31 w32 w33 w34 w35 w36 w37 w38 w39 w40");

    fixture.encoderAnswers = false;
    // The stream was finished, so without a reset the new audio would be ignored and the encoder
    // not called.
    engine->reset();
    engine->appendSamples(audio(40000));
    try {
        engine->processBufferedAudio();
        // Reached only if nothing was thrown, which would otherwise let the test pass.
        ADD_FAILURE();
    } catch (const ASRError &error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Unified encoder failed to produce output");
    }
}

TEST(StreamingUnifiedAsrManagerTest, ResetStartsANewStreamAndCleanupDropsTheModels) {
    StreamingFixture fixture;
    auto engine = fixture.make();
    // An empty stream finishes with an empty text and does not bother the encoder.
    EXPECT_EQ(engine->finish(), "");
    EXPECT_TRUE(fixture.encoder->calls().empty());
    engine->reset();
    engine->appendSamples(audio(40000));
    const std::string first = engine->finish();
    engine->reset();
    EXPECT_EQ(engine->getPartialTranscript(), "");
    engine->appendSamples(audio(40000));
    EXPECT_EQ(engine->finish(), first);
    // The prediction network starts the new stream from the blank with zero states.
    std::size_t blanks = 0;
    // Both conditions hold for the first prediction of a stream, so two streams give two matches.
    // A state carried across the reset would lower the count.
    for (const auto &call : fixture.decoder->calls())
        if (call.at("targets")[0] == kBlank && call.at("h_in")[0] == 0.0F)
            ++blanks;
    EXPECT_EQ(blanks, 2u);

    LogCapture logs;
    engine->cleanup();
    EXPECT_TRUE(logs.contains("StreamingUnifiedAsrManager resources cleaned up"));
    // The cleanup dropped the models, so the engine is back to refusing work until they are loaded
    // again.
    EXPECT_THROW(engine->finish(), ASRError);
}

// A rescorer that upper-cases what it is given and records every call.
struct RecordingRescorer {
    struct Call {
        std::string text;
        std::vector<TokenTiming> timings;
        std::size_t audioSamples;
    };
    std::vector<Call> calls;

    StreamingUnifiedAsrManager::SegmentRescorer function() {
        // The returned function captures this object, so the recorder must live as long as the
        // engine may call it.
        return [this](const std::string &text, const std::vector<TokenTiming> &timings,
                      const std::vector<float> &audio) -> std::optional<std::string> {
            calls.push_back({text, timings, audio.size()});
            std::string upper = text;
            // The cast to unsigned char is required, as toupper is undefined for negative values
            // other than EOF.
            for (auto &c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return platform::text::trimmedBlanks(upper);
        };
    }
};

TEST(StreamingUnifiedAsrManagerTest, TextBeforeTheVocabularyIsNeverRescored) {
    StreamingFixture fixture;
    // The first window speaks on its chunk; later ones only after 2.08 s, where the boosted audio begins.
    fixture.frameAt = [](std::size_t call, std::int64_t t) {
        return (call == 0 ? t < 13 : t >= 26) ? everyFrameSpeaks(call, t) : Frame{};
    };
    RecordingRescorer rescorer;
    auto engine = fixture.make();
    engine->appendSamples(audio(33280));
    engine->processBufferedAudio();
    // The vocabulary is set in mid-stream. Frames 0 to 12 are already decoded at this point, and
    // 33280 samples have gone by.
    engine->configureVocabularyRescoring(rescorer.function(), 3);
    EXPECT_EQ(engine->getPartialTranscript(), "w10 w11 w12 w13 w14 w15 w16 w17 w18 w19 w20 w21 w22");
    engine->appendSamples(audio(40000));
    const std::string text = engine->finish();
    ASSERT_EQ(rescorer.calls.size(), 1u);
    const auto &call = rescorer.calls[0];
    // Frame 26 is the first of the later window to speak, with token 10 + 26 = 36.
    EXPECT_TRUE(call.text.starts_with(" w36 w37")) << call.text;
    // Timings are relative to the segment's audio: 26 * 0.08 = 2.08 s in the stream, less the 2.08
    // s that passed before the vocabulary was set.
    EXPECT_NEAR(call.timings.front().startTime, 0.0, 1e-9);
    EXPECT_EQ(call.audioSamples, 40000u);
    EXPECT_TRUE(text.starts_with("w10 w11")) << text;
    // The seam keeps one space between the untouched and the rescored text, although the rescorer
    // trims its result.
    EXPECT_NE(text.find("w22 W36 W37"), std::string::npos) << text;
}

TEST(StreamingUnifiedAsrManagerTest, FourteenSecondsAreRescoredAtFinishAsOneSegment) {
    StreamingFixture fixture;
    RecordingRescorer rescorer;
    auto engine = fixture.make();
    engine->configureVocabularyRescoring(rescorer.function(), 1);
    // The second round shows that the vocabulary outlives a reset and that no audio or text of the
    // first stream leaks into the next segment.
    for (int stream = 0; stream < 2; ++stream) {
        rescorer.calls.clear();
        const auto samples = audio(14 * 16000);
        for (std::size_t at = 0; at < samples.size(); at += 16000) {
            engine->appendSamples(std::span(samples).subspan(at, 16000));
            engine->processBufferedAudio();
        }
        EXPECT_TRUE(rescorer.calls.empty());
        const std::string text = engine->finish();
        ASSERT_EQ(rescorer.calls.size(), 1u) << stream;
        const auto &call = rescorer.calls[0];
        // 14 s are 224000 samples, or exactly 175 frames with one token each. That stays below the
        // 15 s at which a segment is cut, so everything waits for finish.
        EXPECT_EQ(call.timings.size(), 175u);
        EXPECT_NEAR(call.timings.back().startTime, 174 * 0.08, 1e-9);
        // The audio of the segment is what the engine kept: the last window's worth while nothing waited
        // for rescoring (none here, as the vocabulary came first) or all of it.
        EXPECT_EQ(call.audioSamples, 14u * 16000u);
        EXPECT_TRUE(text.starts_with("W10 W11")) << text;
        // The next stream is boosted from its first sample.
        engine->reset();
    }
}

TEST(StreamingUnifiedAsrManagerTest, SegmentsAreCutAtWordStartsOnceFifteenSecondsWait) {
    StreamingFixture fixture;
    RecordingRescorer rescorer;
    auto engine = fixture.make();
    engine->configureVocabularyRescoring(rescorer.function(), 1);
    // 20 s give 320000 samples and 250 frames, enough for one cut along the way and a remainder at
    // finish.
    const auto samples = audio(20 * 16000);
    for (std::size_t at = 0; at < samples.size(); at += 16000) {
        engine->appendSamples(std::span(samples).subspan(at, 16000));
        engine->processBufferedAudio();
    }
    // After 15 s one segment went, holding every token but the last word start.
    ASSERT_EQ(rescorer.calls.size(), 1u);
    // Copied rather than referenced, since the finish below adds a call and may move the vector's
    // elements.
    const auto first = rescorer.calls[0];
    // Taken before finish, so its upper-case beginning proves that the first segment was replaced
    // while the stream was still running.
    const auto partial = engine->getPartialTranscript();
    engine->finish();
    ASSERT_EQ(rescorer.calls.size(), 2u);
    // The second segment's timings are relative to the audio kept: one second before its first token.
    const auto &second = rescorer.calls[1];
    EXPECT_NEAR(second.timings.front().startTime, 1.0, 1e-6);
    // Together the two segments hold each of the 250 tokens, so the cut neither loses nor repeats
    // one.
    EXPECT_EQ(first.timings.size() + second.timings.size(), 250u);
    EXPECT_TRUE(partial.starts_with("W10")) << partial;
}

TEST(StreamingUnifiedAsrManagerTest, SegmentCutsAndLocalTimings) {
    // A leading space in the token marks the start of a word.
    const auto timing = [](const char *token, double start) { return TokenTiming{token, 1, start, start + 0.08, 1}; };
    const std::vector<TokenTiming> words{timing(" a", 0), timing("b", 0.08), timing(" c", 0.16), timing("d", 0.24)};
    struct Case {
        std::vector<TokenTiming> timings;
        bool force;
        std::optional<std::size_t> cut;
    };
    // The result is the number of tokens to hand over. Forced, all 4 go; otherwise the cut lies at
    // the last word start, index 2 for " c", because that word may still grow. A word start at
    // index 0 leaves nothing in front of it, so there is no cut, and an empty list has none even
    // when forced.
    const std::vector<Case> cases{{{}, true, std::nullopt},
                                  {words, true, 4u},
                                  {words, false, 2u},
                                  {{timing(" a", 0), timing("b", 0.08)}, false, std::nullopt},
                                  {{timing("a", 0), timing(" b", 0.08)}, false, 1u}};
    for (const auto &c : cases)
        EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(c.timings, c.force), c.cut);

    // Tokens that start before the segment's 0.1 s are dropped, even "b", which lasts until 0.16.
    // The others are shifted: " c" starts at 0.16 - 0.1 = 0.06 and "d" ends at 0.32 - 0.1 = 0.22.
    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(words, 0.1);
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0].token, " c");
    EXPECT_NEAR(local[0].startTime, 0.06, 1e-9);
    EXPECT_NEAR(local[1].endTime, 0.22, 1e-9);
}

} // namespace
} // namespace sonvale
