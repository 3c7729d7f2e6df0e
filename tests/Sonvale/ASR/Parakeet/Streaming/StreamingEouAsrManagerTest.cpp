/*
 * Drives StreamingEouAsrManager through scripted models, so that each test decides which tokens an
 * audio chunk yields. EouFixture holds the doubles and hands them out through a model loader;
 * audio goes in with appendAudio, processBufferedAudio cuts it into chunks, and finish pads and
 * decodes the rest. The encoder double picks a chunk's script by the cache length the engine
 * passes back, so the results depend on the engine carrying its caches correctly. The tests cover
 * chunk layout, timestamps, callbacks, the end-of-utterance debounce, retries after failures,
 * loading, reset, injected silence and saved features.
 */
#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "EouDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "asr-standins/TdtStandInModels.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/LogCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace sonvale {
namespace {
namespace streaming_eou_asr_manager_test {

namespace fs = std::filesystem;
using namespace testing::eou;
using platform::ml::MLMultiArray;
using testing::ScriptedModel;
using Ids = std::vector<std::int64_t>;
using Size = StreamingChunkSize;

constexpr const char *kFusedFile = "decoder_joint_decision_fused.mlmodelc";

std::vector<float> tone(std::size_t count, std::size_t offset = 0) {
    std::vector<float> samples(count);
    // The value depends on the position, so a window cut at a wrong start gives different
    // features. The sum stays within 0.45 either way, as 0.3 × 1.5 is its upper limit.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.3F * static_cast<float>(std::sin(0.07 * static_cast<double>(i + offset)) +
                                               0.5 * std::sin(0.011 * static_cast<double>((i + offset) % 977)));
    return samples;
}

platform::audio::AudioPCMBuffer bufferOf(const std::vector<float> &samples) {
    // An empty vector still gets a capacity of one frame; the frame length below is what tells the
    // engine that there are 0 samples.
    auto buffer =
        platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                              static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return std::move(*buffer);
}

// Sets or unsets an environment variable for one scope and puts back what was there before,
// including its absence. Only the pointer to the name is kept, so the name must outlive the
// object; the callers pass string literals.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const char *value) : name_(name) {
        // The old value is copied, since the text getenv points to may change once setenv or
        // unsetenv runs.
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// A model folder with "vocab.json", scripted models served by file name, and an encoder whose output
// follows a script per chunk. The encoder reads the chunk's number from the channel-cache length it was
// given and returns that length + 1, so a chunk that was dropped or counted twice shows in the result.
struct EouFixture {
    // The encoder and the loader capture this, so a fixture must stay in place and outlive the
    // calls of its engine.
    testing::TemporaryDirectory folder;
    // Scripts by chunk number, read at each encoder call, so a test may change them after make().
    // A number without an entry is a silent chunk.
    std::map<int, FrameScript> chunks;
    std::function<bool(std::size_t call)> failEncoder;
    std::vector<fs::path> loaded;
    // The loader returns whatever these hold when the engine loads, so a test that swaps one has
    // to do it before.
    std::shared_ptr<ScriptedModel> encoder, decoder = decoderDouble(), joint = jointDouble(), fused = fusedDouble();

    EouFixture() {
        std::ofstream(folder / "vocab.json")
            << R"({"5": "\u2581five", "6": "\u2581six", "7": "\u2581seven", "8": "ty"})";
        encoder = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &in, std::size_t call) {
                if (failEncoder && failEncoder(call))
                    throw std::runtime_error("encoder failed");
                // The number comes from the engine's cache and not from the call count: a failed
                // chunk that is tried again finds the same script, and after a reset the numbers
                // start at 0 again.
                const int chunk = static_cast<int>(in.at("cache_last_channel_len").value(0));
                const auto script = chunks.count(chunk) ? chunks.at(chunk) : FrameScript{};
                // The pre-cache is filled with the next chunk's number, which lets a test
                // recognise whose output the following call received.
                auto preCache = in.at("pre_cache").toFloats();
                std::fill(preCache.begin(), preCache.end(), static_cast<float>(chunk + 1));
                // Twenty frames are more than any chunk size decodes (2, 4 or 16), so the bound on
                // valid frames matters.
                return ScriptedModel::Arrays{
                    {"encoded_output", encoderFrames(20, script)},
                    {"new_pre_cache", testing::arrayOf(in.at("pre_cache").shape(), preCache)},
                    {"new_cache_last_channel", in.at("cache_last_channel")},
                    {"new_cache_last_time", in.at("cache_last_time")},
                    {"new_cache_last_channel_len", testing::arrayOf({1}, {static_cast<float>(chunk + 1)},
                                                                    platform::ml::MLMultiArrayDataType::int32)}};
            });
    }

    StreamingEouAsrManager::ModelLoader loader() {
        return [this](const fs::path &bundle,
                      const platform::ml::MLModelConfiguration &) -> StreamingEouAsrManager::ModelPointer {
            loaded.push_back(bundle);
            const auto name = bundle.filename().string();
            if (name == "streaming_encoder.mlmodelc")
                return encoder;
            if (name == "decoder.mlmodelc")
                return decoder;
            if (name == "joint_decision.mlmodelc")
                return joint;
            if (name == kFusedFile)
                return fused;
            throw std::runtime_error("no model " + name);
        };
    }

    // Returns an engine with the models loaded unless load is false, for tests that need the
    // unloaded state or load by themselves.
    std::shared_ptr<StreamingEouAsrManager> make(Size size, int debounceMs = 1280, bool debugFeatures = false,
                                                 bool load = true) {
        auto engine = StreamingEouAsrManager::create({}, size, debounceMs, debugFeatures, loader());
        if (load)
            engine->loadModels(folder.path());
        return engine;
    }
};

// Feeds `count` chunks' worth of audio (the first chunk whole, then one shift per further chunk).
void feedChunks(StreamingEouAsrManager &engine, int count) {
    const Size size = engine.chunkSize();
    // For ms160 and 3 chunks this is 2560 + 2 × 1280 = 5120 samples. The count holds when no audio
    // is pending: the 1280 samples that an earlier ms160 chunk left would turn a single chunk into
    // two.
    const auto samples = static_cast<std::size_t>(size.chunkSamples() + (count - 1) * size.shiftSamples());
    engine.appendAudio(bufferOf(tone(samples)));
    engine.processBufferedAudio();
}

TEST(StreamingEouAsrManagerTest, ChunkSizesAndDisplayNames) {
    struct Case {
        Size size;
        int chunkSamples, melFrames, durationMs, validOutputLen, preCacheSize, shiftSamples, frameMs;
        std::string subdirectory, name;
        Repo repo;
    };
    // The columns depend on one another at 16 samples per ms. The shift equals the valid frames
    // times their length (4 × 80 ms = 320 ms = 5120 samples), and the mel frames are one per 160
    // samples plus one (10080 / 160 + 1 = 64).
    for (const auto &c :
         {Case{Size::ms160, 2560, 17, 160, 2, 16, 1280, 40, "160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160},
          Case{Size::ms320, 10080, 64, 630, 4, 9, 5120, 80, "320ms", "Parakeet EOU 120M (630ms)", Repo::parakeetEou320},
          Case{Size::ms1280, 20480, 129, 1280, 16, 16, 20480, 80, "1280ms", "Parakeet EOU 120M (1280ms)",
               Repo::parakeetEou1280}}) {
        EXPECT_EQ(c.size.chunkSamples(), c.chunkSamples);
        EXPECT_EQ(c.size.melFrames(), c.melFrames);
        EXPECT_EQ(c.size.durationMs(), c.durationMs);
        EXPECT_EQ(c.size.validOutputLen(), c.validOutputLen);
        EXPECT_EQ(c.size.preCacheSize(), c.preCacheSize);
        EXPECT_EQ(c.size.shiftSamples(), c.shiftSamples);
        EXPECT_EQ(c.size.frameDurationMs(), c.frameMs);
        EXPECT_EQ(c.size.modelSubdirectory(), c.subdirectory);
        EXPECT_EQ(c.size.repo(), c.repo);
        EXPECT_EQ(StreamingEouAsrManager::create({}, c.size)->displayName(), c.name);
    }
}

TEST(StreamingEouAsrManagerTest, SlidesOverlappingChunksAndCarriesTheCaches) {
    for (const Size size : {Size::ms160, Size::ms320, Size::ms1280}) {
        EouFixture fixture;
        auto engine = fixture.make(size);
        const auto audio = tone(static_cast<std::size_t>(size.chunkSamples() + 2 * size.shiftSamples()));
        engine->appendAudio(bufferOf(audio));
        engine->processBufferedAudio();

        const auto calls = fixture.encoder->calls();
        ASSERT_EQ(calls.size(), 3u) << size.durationMs();
        AudioMelSpectrogram mel;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const auto &inputs = calls[k].inputs;
            EXPECT_EQ(inputs.at("audio_signal").shape(), (std::vector<std::int64_t>{1, 128, size.melFrames()}));
            EXPECT_EQ(inputs.at("pre_cache").shape(), (std::vector<std::int64_t>{1, 128, size.preCacheSize()}));
            EXPECT_EQ(inputs.at("cache_last_channel").shape(), (std::vector<std::int64_t>{17, 1, 70, 512}));
            EXPECT_EQ(inputs.at("cache_last_time").shape(), (std::vector<std::int64_t>{17, 1, 512, 8}));
            EXPECT_EQ(calls[k].at("audio_length"), std::vector<float>{static_cast<float>(size.melFrames())});
            EXPECT_EQ(calls[k].at("cache_last_channel_len"), std::vector<float>{static_cast<float>(k)});
            EXPECT_EQ(calls[k].at("pre_cache").front(), static_cast<float>(k)); // the previous chunk's output
            // Chunk k starts k shifts into the audio, its features computed on its own.
            const std::size_t start = k * static_cast<std::size_t>(size.shiftSamples());
            const auto expected = mel.computeFlat(
                std::span<const float>(audio.data() + start, static_cast<std::size_t>(size.chunkSamples())), 0.0F);
            const auto &actual = calls[k].at("audio_signal");
            ASSERT_EQ(actual.size(), expected.mel.size());
            for (std::size_t i = 0; i < actual.size(); i += 97)
                EXPECT_NEAR(actual[i], expected.mel[i], 1e-4) << size.durationMs() << " chunk " << k << " value " << i;
        }
        // What is left after the last shift (nothing for the non-overlapping size) ends the stream.
        engine->finish();
        // After three shifts ms160 has 1280 samples left and ms320 has 4960, one padded chunk
        // each; ms1280 has none.
        EXPECT_EQ(fixture.encoder->calls().size(), size == Size::ms1280 ? 3u : 4u) << size.durationMs();
    }
}

TEST(StreamingEouAsrManagerTest, TimesTokensFromTheStreamStart) {
    struct Case {
        Size size;
        int chunk, frame;
        std::int64_t ms;
    };
    // A token's time is its chunk's start plus its frame's offset: 2 × 80 + 1 × 40 = 200, 1 × 320
    // + 3 × 80 = 560 and 1 × 1280 + 15 × 80 = 2480 ms.
    for (const auto &c :
         {Case{Size::ms160, 2, 1, 200}, Case{Size::ms320, 1, 3, 560}, Case{Size::ms1280, 1, 15, 2480}}) {
        EouFixture fixture;
        fixture.chunks[0] = {{0, {5}}};
        fixture.chunks[c.chunk] = {{c.frame, {6, 9}}};
        fixture.chunks[c.chunk + 1] = {{c.frame + 5, {7}}}; // beyond the decoded frames
        auto engine = fixture.make(c.size);
        feedChunks(*engine, c.chunk + 2);
        EXPECT_EQ(engine->getTokenTimestampsMs(), (Ids{0, c.ms, c.ms})) << c.size.durationMs();
        // Id 9 has no entry in the vocabulary: the raw list keeps it as a placeholder, while the
        // transcript leaves it out.
        EXPECT_EQ(engine->getRawTokenStrings(), (std::vector<std::string>{"\u2581five", "\u2581six", "<id:9>"}));
        EXPECT_EQ(engine->getPartialTranscript(), "five six");
    }
}

TEST(StreamingEouAsrManagerTest, ReportsTheGrowingTranscriptAfterChunksWithWords) {
    EouFixture fixture;
    // Chunks 1 and 3 have no tokens and must not trigger the callback. Piece 8 has no word mark,
    // so it joins "six" to make "sixty".
    fixture.chunks = {{0, {{0, {5}}}}, {2, {{1, {6, 8}}}}};
    auto engine = fixture.make(Size::ms160);
    std::vector<std::string> texts, readBack;
    engine->setPartialTranscriptCallback([&](const std::string &text) {
        texts.push_back(text);
        readBack.push_back(engine->getPartialTranscript()); // the engine is free while callbacks run
    });
    feedChunks(*engine, 4);
    EXPECT_EQ(texts, (std::vector<std::string>{"five", "five sixty"}));
    EXPECT_EQ(readBack, texts);
}

TEST(StreamingEouAsrManagerTest, ConfirmsTheEndOfUtteranceAfterTheDebounce) {
    {
        // The first chunk ends with the token, the next one is silent: 1280 ms later, at 2560 ms.
        EouFixture fixture;
        fixture.chunks[0] = {{2, {kEou}}};
        auto engine = fixture.make(Size::ms1280);
        int confirmations = 0;
        engine->setEouCallback([&](const std::string &) { ++confirmations; });
        // A pause is timed from the end of the chunk that holds the token, here 1280 ms and not
        // the token's frame at 160 ms. After the first chunk it has therefore lasted 0 ms, after
        // the second the full 1280.
        feedChunks(*engine, 1);
        EXPECT_FALSE(engine->eouDetected());
        feedChunks(*engine, 1);
        EXPECT_TRUE(engine->eouDetected());
        EXPECT_EQ(engine->getEouTimestampsMs(), Ids{2560});
        EXPECT_EQ(confirmations, 1);
    }
    {
        // 320 ms chunks: a word cancels the first pause; the second pause is confirmed after four more
        // silent chunks; a pause after the confirmation is not reported again.
        EouFixture fixture;
        // Chunk 1's pause ends with the word in chunk 2. Chunk 3 ends at 1280 ms, so the debounce
        // is over at 2560 ms, the end of chunk 7. The token in chunk 9 would be due at chunk 13,
        // and the 16 rounds reach past that.
        fixture.chunks = {{0, {{0, {5}}}},    {1, {{0, {kEou}}}}, {2, {{1, {6}}}},
                          {3, {{0, {kEou}}}}, {8, {{0, {7}}}},    {9, {{1, {kEou}}}}};
        auto engine = fixture.make(Size::ms320);
        std::vector<std::pair<int, std::string>> confirmed;
        int chunk = 0;
        engine->setEouCallback([&](const std::string &text) { confirmed.emplace_back(chunk, text); });
        for (; chunk < 16; ++chunk) { // one chunk per round
            // 10080 samples make the first chunk; after it 4960 stay, and 5120 more complete
            // exactly one chunk again.
            engine->appendAudio(bufferOf(tone(chunk == 0 ? 10080 : 5120)));
            engine->processBufferedAudio();
        }
        EXPECT_EQ(confirmed, (std::vector<std::pair<int, std::string>>{{7, "five six"}}));
        EXPECT_EQ(engine->getEouTimestampsMs(), Ids{2560});
    }
    {
        // Without a debounce the chunk that meets the token confirms; a token among words starts none.
        EouFixture fixture;
        // Chunk 0 has a word beside its token, so it confirms nothing even with no debounce. Chunk
        // 2 holds the token alone and confirms at its own end, 3 × 1280 = 3840 ms.
        fixture.chunks = {{0, {{0, {5, kEou}}}}, {1, {}}, {2, {{1, {kEou}}}}};
        auto engine = fixture.make(Size::ms1280, 0);
        feedChunks(*engine, 2);
        EXPECT_FALSE(engine->eouDetected());
        feedChunks(*engine, 1);
        EXPECT_EQ(engine->getEouTimestampsMs(), Ids{3840});
    }
}

TEST(StreamingEouAsrManagerTest, FinishDecodesEverythingLeftOnce) {
    {
        EouFixture fixture;
        fixture.chunks = {{0, {{0, {5}}}}, {2, {{3, {6}}}}};
        auto engine = fixture.make(Size::ms1280);
        // Two and a half chunks appended without processing: every sample is decoded.
        engine->appendAudio(bufferOf(tone(20480 * 2 + 10240)));
        EXPECT_EQ(engine->finish(), "five six");
        EXPECT_EQ(fixture.encoder->calls().size(), 3u);
        EXPECT_EQ(engine->getTokenTimestampsMs(), Ids{}); // emptied with the transcript
        // The first call emptied the buffer as well, so the second one has nothing to pad and
        // leaves the encoder alone.
        EXPECT_EQ(engine->finish(), "");
        EXPECT_EQ(fixture.encoder->calls().size(), 3u);
    }
    {
        EouFixture fixture;
        auto engine = fixture.make(Size::ms160);
        engine->appendAudio(bufferOf(std::vector<float>(100, 0.5F)));
        // A call to process() with no new samples must not pad or decode the 100 that wait;
        // padding belongs to finish().
        EXPECT_EQ(engine->process(bufferOf({})), "");
        EXPECT_TRUE(fixture.encoder->calls().empty()); // fewer samples than a chunk wait
        engine->finish();
        ASSERT_EQ(fixture.encoder->calls().size(), 1u);
        // The padded chunk: 100 samples of 0.5, zeros after them.
        const auto expected = AudioMelSpectrogram().computeFlat(
            [] {
                std::vector<float> chunk(2560, 0.0F);
                std::fill_n(chunk.begin(), 100, 0.5F);
                return chunk;
            }(),
            0.0F);
        EXPECT_NEAR(fixture.encoder->calls()[0].at("audio_signal")[3], expected.mel[3], 1e-4);
    }
}

// Each chunk decodes only its first shift of samples (the rest is look-ahead), so finish() goes on with
// padded chunks until every sample buffered has been in a decoded stretch.
TEST(StreamingEouAsrManagerTest, FinishDecodesUntilEverySampleWasInADecodedStretch) {
    struct Case {
        Size size;
        std::size_t samples, chunks;
    };
    // The expected count is samples / shift rounded up. 5121 samples at a shift of 5120 need a
    // second chunk for the one sample left; 20161 make two full chunks and two padded ones, since
    // 9921 remain after the second.
    for (const auto &c :
         {Case{Size::ms320, 5120, 1}, Case{Size::ms320, 5121, 2}, Case{Size::ms320, 10079, 2},
          Case{Size::ms320, 10080 + 5120 + 4961, 4}, Case{Size::ms160, 1280, 1}, Case{Size::ms160, 1281, 2},
          Case{Size::ms160, 2560 + 2559, 4}, Case{Size::ms1280, 20479, 1}, Case{Size::ms1280, 20481, 2}}) {
        EouFixture fixture;
        // A word on the first decoded frame of every chunk: the chunks' tokens show which were decoded.
        for (int chunk = 0; chunk < 8; ++chunk)
            fixture.chunks[chunk] = {{0, {5 + chunk % 2}}};
        auto engine = fixture.make(c.size);
        engine->appendAudio(bufferOf(tone(c.samples)));
        const std::string text = engine->finish();
        EXPECT_EQ(fixture.encoder->calls().size(), c.chunks) << c.size.durationMs() << " ms, " << c.samples;
        std::string expected;
        // The alternating words also show a chunk decoded twice or skipped: four chunks give "five
        // six five six". The scripts go up to chunk 7, so one chunk decoded too many adds a word.
        for (std::size_t k = 0; k < c.chunks; ++k)
            expected += k == 0 ? "five" : k % 2 ? " six" : " five";
        EXPECT_EQ(text, expected) << c.size.durationMs() << " ms, " << c.samples;
    }
}

TEST(StreamingEouAsrManagerTest, AFailedChunkIsRetriedAsIfItWereNew) {
    const std::map<int, FrameScript> script{{0, {{0, {5}}}}, {1, {{0, {6}}, {1, {7, 8}}}}, {2, {{0, {kEou}}}}};
    // Runs the same stream with the given failures and returns its text, times and partial
    // transcripts, so that two runs compare with a single equality check.
    const auto run = [&](std::function<bool(std::size_t)> failEncoder, std::function<bool(std::size_t)> failJoint) {
        EouFixture fixture;
        fixture.chunks = script;
        fixture.failEncoder = std::move(failEncoder);
        // The wrapper replaces the joint before make() loads it. It passes each call that doesn't
        // fail on to an ordinary joint double, so the tokens stay the same.
        if (failJoint)
            fixture.joint = std::make_shared<ScriptedModel>(
                platform::ml::MLModelDescription{},
                [failJoint, inner = jointDouble()](const ScriptedModel::Arrays &in, std::size_t call) {
                    if (failJoint(call))
                        throw std::runtime_error("joint failed");
                    return ScriptedModel::Arrays{
                        {"token_id",
                         *inner->prediction(platform::ml::MLDictionaryFeatureProvider(in))->multiArray("token_id")}};
                });
        auto engine = fixture.make(Size::ms1280, 0);
        std::vector<std::string> partials;
        engine->setPartialCallback([&](const std::string &text) { partials.push_back(text); });
        engine->appendAudio(bufferOf(tone(20480 * 3)));
        // An attempt that throws leaves the audio from the failed chunk on in the buffer, so the
        // next attempt needs no new samples. Three attempts are enough for the one failure
        // injected.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                engine->processBufferedAudio();
                break;
            } catch (const std::runtime_error &) {
            }
        }
        // Read before finish(), which empties the token times together with the transcript.
        const auto times = engine->getTokenTimestampsMs();
        const auto eou = engine->getEouTimestampsMs();
        const std::string text = engine->finish();
        return std::tuple{text, times, eou, partials};
    };
    const auto uninterrupted = run(nullptr, nullptr);
    EXPECT_EQ(std::get<0>(uninterrupted), "five six seventy");
    EXPECT_EQ(std::get<2>(uninterrupted), Ids{3840});
    // A counter goes up only when the chosen call number comes, so it makes the failure happen
    // once, and its final value of 1 proves that it did happen.
    std::size_t encoderFailures = 0, jointFailures = 0;
    // The second chunk's encoder call fails once; then a joint call in the middle of the second chunk.
    EXPECT_EQ(run([&](std::size_t call) { return call == 1 && encoderFailures++ == 0; }, nullptr), uninterrupted);
    // By joint call 4 token 5 has already been decoded, so the retry must start from the decoder
    // state and transcript held before the failed chunk; otherwise a word could come out twice.
    EXPECT_EQ(run(nullptr, [&](std::size_t call) { return call == 4 && jointFailures++ == 0; }), uninterrupted);
    EXPECT_EQ(encoderFailures, 1u);
    EXPECT_EQ(jointFailures, 1u);
}

TEST(StreamingEouAsrManagerTest, BeforeLoadingChunksFailAndTheirSamplesStay) {
    EouFixture fixture;
    auto engine = fixture.make(Size::ms160, 1280, false, false);
    fixture.chunks[0] = {{0, {5}}};
    engine->appendAudio(bufferOf(tone(2560)));
    try {
        engine->processBufferedAudio();
        ADD_FAILURE();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::notInitialized);
    }
    EXPECT_EQ(engine->getPartialTranscript(), "");
    EXPECT_THROW(engine->finish(), ASRError);  // the chunk is still there to decode
    engine->loadModels(fixture.folder.path()); // loading empties the pending audio
    engine->appendAudio(bufferOf(tone(2560)));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->getPartialTranscript(), "five");

    // After cleanup the engine is unloaded again; loading again keeps the callbacks.
    std::vector<std::string> partials;
    engine->setPartialCallback([&](const std::string &text) { partials.push_back(text); });
    engine->cleanup();
    engine->appendAudio(bufferOf(tone(2560)));
    EXPECT_THROW(engine->processBufferedAudio(), ASRError);
    engine->loadModels(fixture.folder.path());
    engine->reset();
    feedChunks(*engine, 1);
    EXPECT_EQ(partials, std::vector<std::string>{"five"});
}

TEST(StreamingEouAsrManagerTest, PicksTheFusedModelOnlyWhenAskedAndPresent) {
    struct Case {
        const char *value;
        bool fusedFile, usesFused, warns;
    };
    // Only the exact value "1" asks for the fused model; "true" is ignored without a warning, even
    // with the bundle present.
    for (const auto &c : {Case{nullptr, true, false, false}, Case{"true", true, false, false},
                          Case{"1", false, false, true}, Case{"1", true, true, false}}) {
        // Set before the engine is created and loaded, and put back at the end of each round so
        // that no case sees another's value.
        const ScopedVariable variable("SONVA_EOU_FUSED", c.value);
        testing::LogCapture log;
        EouFixture fixture;
        if (c.fusedFile)
            fs::create_directories(fixture.folder / kFusedFile);
        fixture.chunks[0] = {{0, {5}}};
        auto engine = fixture.make(Size::ms160);
        feedChunks(*engine, 1);
        const std::string label = std::string(c.value ? c.value : "unset") + (c.fusedFile ? " with file" : "");
        EXPECT_EQ(fixture.fused->calls().empty(), !c.usesFused) << label;
        EXPECT_EQ(fixture.decoder->calls().empty(), c.usesFused) << label;
        EXPECT_EQ(log.contains("SONVA_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                               fixture.folder.path().string() + "; using reference decoder+joint path"),
                  c.warns)
            << label;
        EXPECT_EQ(log.contains("SONVA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)"),
                  c.usesFused)
            << label;
    }
}

TEST(StreamingEouAsrManagerTest, DownloadsIntoTheRepositoryFolderBelowItsOwnBase) {
    testing::TemporaryDirectory home;
    const ScopedVariable data("XDG_DATA_HOME", home.path().c_str());
    // The name appears twice: once as the engine's base directory, once as the repository's folder
    // inside it.
    const fs::path expected = home / "Sonvale/Models/parakeet-eou-streaming/parakeet-eou-streaming/160ms";
    fs::create_directories(expected);
    // The files have to be there to count as downloaded; the engine itself receives the fixture's
    // doubles from the loader.
    for (const char *name : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
        standins::asr::writeTdtDecoderModel(expected / name, standins::asr::kTdt110mShape);
    std::ofstream(expected / "vocab.json") << R"({"5": "\u2581five"})";
    ModelHub::setOfflineMode(true); // everything is in place: nothing may be fetched
    EouFixture fixture;
    auto engine = fixture.make(Size::ms160, 1280, false, false);
    // Offline mode is a static switch of ModelHub, so it is turned off on both ways out; left on,
    // it would reach tests that run later in the process.
    try {
        engine->loadModels();
    } catch (...) {
        ModelHub::setOfflineMode(false);
        throw;
    }
    ModelHub::setOfflineMode(false);
    EXPECT_EQ(StreamingEouAsrManager::defaultCacheDirectory(), home / "Sonvale/Models/parakeet-eou-streaming");
    ASSERT_EQ(fixture.loaded.size(), 3u);
    EXPECT_EQ(fixture.loaded[0], expected / "streaming_encoder.mlmodelc");
}

TEST(StreamingEouAsrManagerTest, ResetStartsANewStreamWithFreshCaches) {
    for (const Size size : {Size::ms160, Size::ms320, Size::ms1280}) {
        EouFixture fixture;
        fixture.chunks = {{0, {{0, {5}}}}, {1, {{0, {kEou}}}}, {2, {}}};
        auto engine = fixture.make(size, 0);
        feedChunks(*engine, 3);
        // Without a confirmed end here, the checks after the reset would pass on an engine that
        // cleared nothing.
        ASSERT_FALSE(engine->getEouTimestampsMs().empty());
        engine->reset();
        EXPECT_TRUE(engine->getEouTimestampsMs().empty());
        EXPECT_FALSE(engine->eouDetected());
        EXPECT_EQ(engine->getPartialTranscript(), "");
        feedChunks(*engine, 1);
        // The last call must be the new stream's first chunk. Samples left over from before the
        // reset would add a chunk for ms160, and the last call would then carry filled caches.
        const auto first = fixture.encoder->calls().back();
        EXPECT_EQ(first.inputs.at("pre_cache").shape(), (std::vector<std::int64_t>{1, 128, size.preCacheSize()}));
        for (const char *name : {"pre_cache", "cache_last_channel", "cache_last_time", "cache_last_channel_len"}) {
            const auto &values = first.at(name);
            EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0F; })) << name;
        }
        EXPECT_EQ(engine->getTokenTimestampsMs(), Ids{0}); // chunk 0 again, from a blank decoder state
        EXPECT_EQ(fixture.joint->calls().back().at("decoder_step")[0], 5.0F);
    }
}

TEST(StreamingEouAsrManagerTest, InjectsSilenceOnlyForAPositiveDuration) {
    // None of these throws: they are dropped silently, infinity included, while a finite duration
    // that is too long is refused in the next test.
    for (const double seconds : std::initializer_list<double>{-1.0, 0.0, std::nan(""), INFINITY, -INFINITY}) {
        EouFixture fixture;
        auto engine = fixture.make(Size::ms160);
        engine->injectSilence(seconds);
        engine->finish();
        EXPECT_TRUE(fixture.encoder->calls().empty()) << seconds;
    }
    EouFixture fixture;
    auto engine = fixture.make(Size::ms160);
    engine->injectSilence(0.5); // 8000 samples: chunks at 0, 1280, … 5120, then 1600 left
    engine->processBufferedAudio();
    EXPECT_EQ(fixture.encoder->calls().size(), 5u);
    EXPECT_EQ(fixture.encoder->calls()[0].at("audio_signal"), fixture.encoder->calls()[4].at("audio_signal"));
    engine->finish(); // the 1600 left: two padded chunks, as a chunk decodes its first 1280 only
    EXPECT_EQ(fixture.encoder->calls().size(), 7u);
}

TEST(StreamingEouAsrManagerTest, RefusesSilenceBeyondItsBoundAndAppendsNothing) {
    // Past the bound, and past what a sample count or the memory could hold.
    for (const double seconds : {600.001, 1e7, 1.2e15, 1e300, std::numeric_limits<double>::max()}) {
        EouFixture fixture;
        auto engine = fixture.make(Size::ms160);
        try {
            engine->injectSilence(seconds);
            ADD_FAILURE() << seconds << " accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(error.kind(), ASRErrorCode::processingFailed);
            EXPECT_NE(std::string(error.what()).find("at most 600 seconds"), std::string::npos) << error.what();
        }
        // finish() pads and decodes even one pending sample, so no encoder call means that nothing
        // was appended.
        engine->finish();
        EXPECT_TRUE(fixture.encoder->calls().empty()) << seconds;
    }
}

TEST(StreamingEouAsrManagerTest, SavesTheDecodedChunksFeatures) {
    for (const bool debug : {false, true}) {
        EouFixture fixture;
        auto engine = fixture.make(Size::ms160, 1280, debug);
        feedChunks(*engine, 2);
        engine->saveDebugFeatures(fixture.folder / "features.json");
        std::ifstream input(fixture.folder / "features.json");
        const auto document = nlohmann::json::parse(input);
        // Two chunks of 128 × 17 values make 4352. Without the debug flag the file is still
        // written, with a count of 0 and an empty list.
        const std::size_t count = debug ? 2 * 128 * 17 : 0;
        EXPECT_EQ(document.at("count").get<std::size_t>(), count);
        ASSERT_EQ(document.at("mel_features").size(), count);
        if (debug) {
            // Chunks are stored one after another, so index 2176 is the first value of the second.
            EXPECT_NEAR(document.at("mel_features")[128 * 17].get<float>(),
                        fixture.encoder->calls()[1].at("audio_signal")[0], 1e-4);
        }
    }
    EouFixture fixture;
    EXPECT_ANY_THROW(fixture.make(Size::ms160)->saveDebugFeatures(fixture.folder / "missing" / "features.json"));
}

} // namespace streaming_eou_asr_manager_test
} // namespace
} // namespace sonvale
