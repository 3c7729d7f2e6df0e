/*
 * Runs the offline transcription engine against scripted models, so the expected words, times and
 * window lengths follow from numbers set in the tests. A fixture writes the vocabulary, supplies
 * the loader and scripts the encoder through frameAt or a failure switch; the engine is then fed
 * silence of a chosen length. Samples become mel frames of 160 samples, then encoder frames of
 * 1280, then tokens and text. The doubles record their calls, so tests can check what reached the
 * models too.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "UnifiedDoubles.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {

using namespace testing::unified;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

// The callback set in make() and the encoder double both capture the fixture's address, so it must
// stay in place and outlive the engine. Tests declare the fixture first, which destroys the engine
// before it.
struct OfflineFixture : UnifiedFixture {
    std::vector<std::string> finals;

    std::shared_ptr<UnifiedAsrManager> make(UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8,
                                            std::optional<MLModelConfiguration> configuration = std::nullopt,
                                            bool load = true) {
        auto engine = UnifiedAsrManager::create(configuration, smallConfig(), precision, loader());
        engine->setPartialTranscriptCallback([this](const std::string &text) { finals.push_back(text); });
        if (load)
            engine->loadModels(folder.path());
        return engine;
    }
};

// Silence is enough as input because the encoder double ignores the mel values; only the sample
// count matters.
std::vector<float> quiet(std::size_t count) {
    return std::vector<float>(count, 0.0F);
}

TEST(UnifiedAsrManagerTest, LoadsTheOfflineEncoderOfItsPrecision) {
    const MLModelConfiguration all{MLComputeUnits::all, false, std::nullopt};
    // Both rows request all compute units. The int8 encoder is still expected on
    // cpuAndNeuralEngine, the fp16 encoder keeps the request, and the decoder goes to cpuOnly
    // either way.
    for (const auto &[precision, file, units] :
         {std::tuple{UnifiedEncoderPrecision::int8, "parakeet_unified_encoder_int8.mlmodelc",
                     MLComputeUnits::cpuAndNeuralEngine},
          std::tuple{UnifiedEncoderPrecision::fp16, "parakeet_unified_encoder.mlmodelc", MLComputeUnits::all}}) {
        OfflineFixture fixture;
        auto engine = fixture.make(precision, all);
        EXPECT_EQ(engine->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
        ASSERT_TRUE(fixture.configurations.contains(file)) << file;
        EXPECT_EQ(fixture.configurations.at(file).computeUnits, units);
        EXPECT_EQ(fixture.configurations.at("parakeet_unified_decoder.mlmodelc").computeUnits, MLComputeUnits::cpuOnly);
    }
}

TEST(UnifiedAsrManagerTest, CutsTheRecordingIntoFifteenSecondWindows) {
    struct Case {
        std::size_t samples;
        std::vector<std::int64_t> melLengths;
    };
    // A window holds 239360 samples, or 1496 mel frames, and the next starts 207360 samples later.
    // 240000 samples therefore need a second window over the last 32640, which gives 204 frames.
    // At 450000 the second window ends at 446720, so a third takes the last 35280 samples and
    // gives 220.
    for (const auto &c :
         {Case{239000, {1493}}, Case{240000, {1496, 204}}, Case{450000, {1496, 1496, (450000 - 2 * 207360) / 160}}}) {
        OfflineFixture fixture;
        auto engine = fixture.make();
        engine->transcribe(quiet(c.samples));
        EXPECT_EQ(fixture.melLengths(), c.melLengths) << c.samples;
        for (const auto &call : fixture.encoder->calls())
            EXPECT_EQ(call.inputs.at("mel").shape(), (std::vector<std::int64_t>{1, 128, 1501}));
        // Every window starts from a fresh decoder state.
        std::size_t fresh = 0;
        // The decoder double adds 1 to the hidden state on each run, so a zero h_in with the blank
        // as target shows that no state was carried over.
        for (const auto &call : fixture.decoder->calls())
            fresh += call.at("targets")[0] == kBlank && call.at("h_in")[0] == 0.0F;
        EXPECT_EQ(fresh, c.melLengths.size());
    }
}

TEST(UnifiedAsrManagerTest, TheSecondWindowsTokensCarryStreamFrames) {
    OfflineFixture fixture;
    // The second window starts 162 encoder frames into the recording, so its frame 8 is stream
    // frame 170 and its frame 20 is stream frame 182. At 0.08 s per frame the three tokens start
    // at 8.0, 13.6 and 14.56 s.
    fixture.frameAt = [](std::size_t call, std::int64_t t) {
        if (call == 0)
            return t == 100 ? Frame{400, kBlank, false, 0.9F} : t == 170 ? Frame{500} : Frame{};
        return t == 8 ? Frame{500} : t == 20 ? Frame{600, kBlank, false, 0.4F} : Frame{};
    };
    auto engine = fixture.make();
    const auto result = engine->transcribeWithTimings(quiet(240000));
    // Token 500 of the overlap is heard by both windows at frame 170 and kept once.
    EXPECT_EQ(result.text, "w400 w500 w600");
    ASSERT_EQ(result.tokenTimings.size(), 3u);
    EXPECT_NEAR(result.tokenTimings[0].startTime, 8.0, 1e-9);
    EXPECT_NEAR(result.tokenTimings[1].startTime, 170 * 0.08, 1e-9);
    EXPECT_NEAR(result.tokenTimings[2].startTime, 182 * 0.08, 1e-9);
    EXPECT_EQ(result.tokenTimings[2].confidence, 0.4F);
    EXPECT_EQ(result.tokenTimings[2].token, " w600");
}

TEST(UnifiedAsrManagerTest, TimingsEndWithinTheRecording) {
    const std::unordered_map<std::int64_t, std::string> vocabulary{{5, "\u2581a"}, {6, "b"}};
    // Id 7 has no vocabulary entry, so it yields no timing and does not bound its neighbour: the
    // first token ends where the next kept one starts.
    const std::vector<ChunkToken> tokens{{5, 10, 0.5F, 0}, {7, 11, 0.5F, 0}, {6, 10, 0.5F, 0}, {5, 29, 0.5F, 0}};
    struct Case {
        std::optional<double> clip;
        double lastEnd;
    };
    // The last token starts at 29 * 0.08 = 2.32 s and would last one frame, to 2.4 s. A clip of
    // 2.35 shortens it, a clip of 2.0 lies before its start and leaves zero length, and 3.0
    // changes nothing.
    for (const auto &c : {Case{std::nullopt, 2.4}, Case{2.35, 2.35}, Case{2.0, 2.32}, Case{3.0, 2.4}}) {
        const auto timings = UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, c.clip);
        ASSERT_EQ(timings.size(), 3u);
        // Two tokens on frame 10: the first ends where the second starts.
        EXPECT_NEAR(timings[0].endTime, 0.8, 1e-9);
        EXPECT_NEAR(timings[1].endTime, 0.88, 1e-9);
        EXPECT_NEAR(timings[2].endTime, c.lastEnd, 1e-9) << c.clip.value_or(-1);
    }
}

TEST(UnifiedAsrManagerTest, TheStreamingInterfaceTranscribesAtFinish) {
    OfflineFixture fixture;
    fixture.frameAt = [](std::size_t, std::int64_t t) { return t == 3 ? Frame{42} : Frame{}; };
    int failures = 1;
    // The counter makes the first encoder call throw and lets later ones through.
    fixture.failEncoder = [&](std::size_t) { return failures-- > 0; };
    auto engine = fixture.make();
    engine->appendSamples(quiet(20000));
    engine->processBufferedAudio();
    EXPECT_TRUE(fixture.encoder->calls().empty());
    EXPECT_EQ(engine->getPartialTranscript(), "");
    EXPECT_THROW(engine->finish(), std::runtime_error);
    // The failed finish kept the audio: the retry transcribes the same window.
    EXPECT_EQ(engine->finish(), "w42");
    EXPECT_EQ(fixture.melLengths(), (std::vector<std::int64_t>{125, 125}));
    EXPECT_EQ(engine->getPartialTranscript(), "w42");
    EXPECT_EQ(fixture.finals, std::vector<std::string>{"w42"});
    // A successful finish empties the buffer, so the next one has nothing to transcribe and also
    // clears the transcript.
    EXPECT_EQ(engine->finish(), "");
    EXPECT_EQ(engine->getPartialTranscript(), "");
    engine->appendSamples(quiet(20000));
    engine->reset();
    EXPECT_EQ(engine->finish(), "");
    EXPECT_EQ(fixture.encoder->calls().size(), 2u);
}

TEST(UnifiedAsrManagerTest, ABoostedTranscriptKeepsItsRecognizedTimings) {
    OfflineFixture fixture;
    fixture.frameAt = [](std::size_t, std::int64_t t) { return t == 3 ? Frame{42} : t == 6 ? Frame{43} : Frame{}; };
    auto engine = fixture.make();
    std::vector<std::pair<std::string, std::size_t>> calls;
    // The callback's text replaces the transcript while the timings still describe the recognized
    // tokens, so the two can differ in wording.
    engine->configureVocabularyRescoring(
        [&](const std::string &text, const std::vector<TokenTiming> &timings, const std::vector<float> &audio) {
            calls.emplace_back(text, audio.size());
            return timings.size() == 2 ? std::optional<std::string>("Kubernetes w43") : std::nullopt;
        },
        1);
    const auto result = engine->transcribeWithTimings(quiet(20000));
    EXPECT_EQ(result.text, "Kubernetes w43");
    ASSERT_EQ(result.tokenTimings.size(), 2u);
    EXPECT_EQ(result.tokenTimings[0].token, " w42");
    EXPECT_EQ(engine->transcribe(quiet(20000)), "Kubernetes w43");
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::size_t>>{{"w42 w43", 20000}, {"w42 w43", 20000}}));
    // No result keeps the recognized text.
    fixture.frameAt = [](std::size_t, std::int64_t t) { return t == 3 ? Frame{42} : Frame{}; };
    EXPECT_EQ(engine->transcribe(quiet(20000)), "w42");
}

TEST(UnifiedAsrManagerTest, AnEncoderLengthOutsideItsFramesIsHeldToThem) {
    struct Case {
        float length;
        const char *text;
    };
    // The encoder's output has 1501 / 8 = 187 frames. A length of 1e12 is cut to those and so
    // reaches frame 150, NaN and -5 count as no frames, and 4 covers frames 0 to 3.
    for (const Case c : {Case{1e12F, "w42 w43"}, Case{std::nanf(""), ""}, Case{-5.0F, ""}, Case{4.0F, "w42"}}) {
        OfflineFixture fixture;
        // Frame 3 is audio, frame 150 lies past the 20000 samples but inside the encoder's output.
        fixture.frameAt = [](std::size_t, std::int64_t t) {
            return t == 3 ? Frame{42} : t == 150 ? Frame{43} : Frame{};
        };
        fixture.encoderLength = c.length;
        EXPECT_EQ(fixture.make()->transcribe(quiet(20000)), c.text) << c.length;
    }
}

TEST(UnifiedAsrManagerTest, FailuresWithoutModelsOrEncoderOutput) {
    OfflineFixture fixture;
    auto engine = fixture.make(UnifiedEncoderPrecision::int8, std::nullopt, false);
    engine->appendSamples(quiet(100));
    EXPECT_THROW(engine->transcribe(quiet(100)), ASRError);
    EXPECT_THROW(engine->finish(), ASRError);
    engine->loadModels(fixture.folder.path());
    EXPECT_EQ(engine->transcribe(std::vector<float>{}), "");
    EXPECT_TRUE(fixture.encoder->calls().empty());
    fixture.encoderAnswers = false;
    try {
        engine->transcribe(quiet(100));
        ADD_FAILURE();
    } catch (const ASRError &error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: Unified encoder failed to produce output");
    }
    testing::LogCapture logs;
    engine->cleanup();
    EXPECT_TRUE(logs.contains("UnifiedAsrManager resources cleaned up"));
    // After cleanup() the engine fails as it did before loading.
    EXPECT_THROW(engine->transcribe(quiet(100)), ASRError);
}

} // namespace
} // namespace sonvale
