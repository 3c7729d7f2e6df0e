/*
 * Drives the streaming manager through loading, chunked recognition, finishing, retry after errors
 * and reset, with scripted networks in place of real ones. NemotronFixture writes the settings and
 * vocabulary to a temporary folder, supplies the loader and scripts which token each encoded frame
 * yields. Audio goes in through appendAudio, processBufferedAudio runs the whole chunks, and
 * finish runs what is left. The doubles record their inputs, so a test can check the caches and
 * mel frames carried between chunks as well as the text, times and callbacks that come out.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "NemotronDoubles.hpp"
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/LogCapture.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvale {
namespace {
namespace streaming_nemotron_asr_manager_test {

namespace fs = std::filesystem;
using namespace testing::nemotron;
using platform::ml::MLMultiArray;
using testing::ScriptedModel;
using Ids = std::vector<int>;

// Small settings: 10 mel frames (1600 samples) per chunk, 3 carried, small caches.
constexpr const char *kMetadata = R"({"chunk_mel_frames": 10, "pre_encode_cache": 3, "total_mel_frames": 13,
    "chunk_ms": 100, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2]})";
// Has to follow chunk_mel_frames in kMetadata: 10 frames of 160 samples each, a tenth of a second
// at the 16 kHz that bufferOf uses.
constexpr std::size_t kChunk = 1600;

// The offset shifts the phase: tone(n, k) equals the samples k to k + n - 1 of one long tone.
std::vector<float> tone(std::size_t count, std::size_t offset = 0) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.3F * static_cast<float>(std::sin(0.05 * static_cast<double>(i + offset)));
    return samples;
}

// Wraps samples as 16 kHz mono float audio. The capacity is at least 1, so an empty vector still
// gets a buffer, with a frame length of 0.
platform::audio::AudioPCMBuffer bufferOf(const std::vector<float> &samples) {
    auto buffer =
        platform::audio::AudioPCMBuffer::make(platform::audio::AudioFormat::float32(16000, 1),
                                              static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return std::move(*buffer);
}

// Holds the folder, the doubles and their scripts for one engine. The encoder and the loader
// capture this, so a fixture must not move and must outlive the engine's use of them. Scripts and
// switches are read at each encoder call, so a test may set them after construction.
struct NemotronFixture {
    testing::TemporaryDirectory folder;
    // Scripts by chunk index, from 0 within a stream; a chunk that isn't listed gets a default
    // ChunkScript.
    std::map<int, ChunkScript> chunks;
    // Asked with the number of the encoder call, where 0 is the load-time probe; true makes that
    // call throw.
    std::function<bool(std::size_t call)> failEncoder;
    bool zeros = false;
    // The loader reads these pointers when it is called, so a test can swap a double up to the
    // moment of loading.
    std::shared_ptr<ScriptedModel> encoder, decoder = decoderDouble(), joint = jointDouble(), fused = fusedDouble();
    // One entry for each loader call, in the order of loading.
    std::vector<platform::ml::MLModelConfiguration> configurations;

    // With nullptr as metadata no metadata.json is written, and the engine keeps its built-in
    // settings.
    explicit NemotronFixture(bool withFused = false, const char *metadata = kMetadata) {
        if (metadata)
            std::ofstream(folder / "metadata.json") << metadata;
        std::ofstream(folder / "tokenizer.json")
            << R"({"5": "\u2581five", "6": "\u2581six", "7": "\u2581seven", "8": "ty"})";
        // An empty directory is enough to make the engine see the bundle, since the loader goes by
        // the name alone.
        if (withFused)
            fs::create_directories(folder / "decoder_joint.mlmodelc");
        encoder = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{}, [this](const ScriptedModel::Arrays &in, std::size_t call) {
                if (failEncoder && failEncoder(call))
                    throw std::runtime_error("encoder failed");
                // The chunk index comes from the stream's own cache and not from a call count:
                // fresh caches hold 1, which is chunk 0, and each answer returns a length one
                // higher. A retried chunk therefore gets the same script again, and a reset stream
                // starts over at chunk 0.
                const int chunk = static_cast<int>(in.at("cache_len").value(0)) - 1;
                ChunkScript script = chunks.count(chunk) ? chunks.at(chunk) : ChunkScript{};
                MLMultiArray encoded = encodedFrames(script);
                // Keeps the shape the script gave, so that the values alone can make the engine
                // reject the output.
                if (zeros)
                    encoded = MLMultiArray(encoded.shape(), platform::ml::MLMultiArrayDataType::float32);
                // The channel and time caches come back as they went in; only cache_len advances,
                // from 1 to 2 after chunk 0.
                return ScriptedModel::Arrays{
                    {"encoded", encoded},
                    {"cache_channel_out", in.at("cache_channel")},
                    {"cache_time_out", in.at("cache_time")},
                    {"cache_len_out", testing::arrayOf({1}, {static_cast<float>(chunk + 2)},
                                                       platform::ml::MLMultiArrayDataType::int32)}};
            });
    }

    // Maps bundle names to the doubles. An unknown name throws, so a request for any other bundle
    // fails the load.
    StreamingNemotronAsrManager::ModelLoader loader() {
        return [this](const fs::path &bundle, const platform::ml::MLModelConfiguration &configuration)
                   -> StreamingNemotronAsrManager::ModelPointer {
            // Recorded before the name is looked at, so a request that ends in the exception is
            // counted too.
            configurations.push_back(configuration);
            const auto name = bundle.filename().string();
            // The encoder has to be asked for inside a subfolder named "encoder"; the other
            // bundles are matched by file name alone.
            if (name == "encoder_int8.mlmodelc" && bundle.parent_path().filename() == "encoder")
                return encoder;
            if (name == "decoder.mlmodelc")
                return decoder;
            if (name == "joint.mlmodelc")
                return joint;
            if (name == "decoder_joint.mlmodelc")
                return fused;
            throw std::runtime_error("no model " + bundle.string());
        };
    }

    // With load set to false the engine comes back without models, for tests of the state before
    // loading or of the load itself.
    std::shared_ptr<StreamingNemotronAsrManager> make(bool load = true) {
        auto engine = StreamingNemotronAsrManager::create(std::nullopt, std::nullopt, loader());
        if (load)
            engine->loadModels(folder.path());
        return engine;
    }

    // The encoder's calls after the load-time probe.
    std::vector<ScriptedModel::Call> chunkCalls() const {
        // Needs an engine that has loaded: the first call is taken to be the probe, and erasing
        // from an empty list is undefined.
        auto calls = encoder->calls();
        calls.erase(calls.begin());
        return calls;
    }
};

// Appends and processes at once. With the default offset each call starts the tone anew, so
// repeated feeds bring identical audio.
void feed(StreamingNemotronAsrManager &engine, std::size_t samples, std::size_t offset = 0) {
    engine.appendAudio(bufferOf(tone(samples, offset)));
    engine.processBufferedAudio();
}

TEST(StreamingNemotronAsrManagerTest, LoadsWithTheFoldersSettingsAndDefaultConfiguration) {
    NemotronFixture fixture;
    auto engine = fixture.make(false);
    // The built-in settings show until a folder's metadata replaces them; its chunk_ms of 100
    // gives the name after loading.
    EXPECT_EQ(engine->displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(engine->getPartialTranscript(), "");
    EXPECT_EQ(engine->mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(engine->mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    engine->loadModels(fixture.folder.path());
    EXPECT_EQ(engine->displayName(), "Nemotron 0.6B (100ms)");
    // Encoder, decoder and joint; this folder has no fused bundle, so none is asked for.
    ASSERT_EQ(fixture.configurations.size(), 3u);
    EXPECT_EQ(fixture.configurations[0].computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);

    // The probe: a fixed ramp over the full input and fresh caches.
    const auto probe = fixture.encoder->calls().front();
    EXPECT_EQ(probe.inputs.at("mel").shape(), (std::vector<std::int64_t>{1, 128, 13}));
    // The values lie band by band, 13 frames each, so index 18 is band 1, frame 5 (1 × 13 + 5).
    EXPECT_NEAR(probe.at("mel")[18], 0.11F, 1e-6);
    EXPECT_EQ(probe.at("mel_length"), std::vector<float>{13});
    EXPECT_EQ(probe.at("cache_len"), std::vector<float>{1});

    // Without metadata the current settings stay.
    NemotronFixture bare(false, nullptr);
    EXPECT_EQ(bare.make()->displayName(), "Nemotron 0.6B (2240ms)");
}

// The load-time probe has to turn an encoder that runs but answers only zeros into a load error.
TEST(StreamingNemotronAsrManagerTest, AnEncoderAnsweringZerosFailsTheLoad) {
    NemotronFixture fixture;
    fixture.zeros = true;
    auto engine = fixture.make(false);
    try {
        engine->loadModels(fixture.folder.path());
        // Reached only when the load went through, which would make the test pass without checking
        // anything.
        ADD_FAILURE();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.kind(), ASRErrorCode::encoderInstantiationFailed);
        EXPECT_EQ(std::string(error.what()), std::string("Encoder ANE program failed to instantiate: ") +
                                                 StreamingNemotronAsrManager::kZeroOutputMessage);
    }
}

// Compares the encoder's mel input with spectrograms computed here. Each input has 13 columns: 3
// carried from the chunk before, then 10 of its own.
TEST(StreamingNemotronAsrManagerTest, CarriesTheLastMelFramesIntoTheNextChunk) {
    NemotronFixture fixture;
    auto engine = fixture.make();
    const auto audio = tone(2 * kChunk);
    engine->appendAudio(bufferOf(audio));
    engine->processBufferedAudio();
    const auto calls = fixture.chunkCalls();
    ASSERT_EQ(calls.size(), 2u);
    const NemotronMelExtractor extractor;
    // Each chunk is transformed on its own, with no samples from its neighbour. 1600 samples give
    // 11 columns, one more than the chunk's part of the input takes.
    const auto first = extractor.melSpectrogram(std::span<const float>(audio.data(), kChunk)).toFloats();
    const auto second = extractor.melSpectrogram(std::span<const float>(audio.data() + kChunk, kChunk)).toFloats();
    // Reads band m at frame t from a flat array stored band by band. The frame count must be that
    // of the array: 13 for inputs, 11 for spectrograms.
    const auto column = [](const std::vector<float> &mel, std::int64_t frames, std::int64_t m, std::int64_t t) {
        return mel[static_cast<std::size_t>(m * frames + t)];
    };
    // The first, a middle and the last band stand for all 128.
    for (const std::int64_t m : {0, 40, 127}) {
        const auto &in1 = calls[0].at("mel"), &in2 = calls[1].at("mel");
        for (std::int64_t t = 0; t < 3; ++t) {
            EXPECT_EQ(column(in1, 13, m, t), 0.0F);                                // nothing carried yet
            EXPECT_NEAR(column(in2, 13, m, t), column(first, 11, m, 8 + t), 1e-5); // frames 8…10 of the first
        }
        // Own frames are columns 0 to 9 of the spectrogram. The carried ones are 8 to 10, so
        // columns 8 and 9 reach the encoder twice and column 10 only through the carry.
        for (std::int64_t t = 0; t < 10; ++t) {
            EXPECT_NEAR(column(in1, 13, m, 3 + t), column(first, 11, m, t), 1e-5);
            EXPECT_NEAR(column(in2, 13, m, 3 + t), column(second, 11, m, t), 1e-5);
        }
    }
    EXPECT_EQ(calls[0].at("cache_len"), std::vector<float>{1});
    // The length the encoder returned for the first chunk is fed back with the second.
    EXPECT_EQ(calls[1].at("cache_len"), std::vector<float>{2});
    // The full 13 even for the first chunk, whose 3 carried columns are only zeros.
    EXPECT_EQ(calls[0].at("mel_length"), std::vector<float>{13});
}

TEST(StreamingNemotronAsrManagerTest, DecodesGreedilyWithTimesAcrossChunks) {
    NemotronFixture fixture;
    // Token 5 on frame 0 of 3 encoded frames. The frame counts matter, because they set the time
    // at which the next chunk begins.
    fixture.chunks[0] = {{{0, {5}}}, 3};
    fixture.chunks[1] = {{{1, {6, 8}}}, 0 + 3};
    fixture.chunks[2] = {{{2, {7, kBlank, false, 6}}}, 3}; // 6 ties with 7 and wins as the lower index
    auto engine = fixture.make();
    std::vector<std::string> partials;
    engine->setPartialCallback([&](const std::string &text) {
        partials.push_back(text);
        EXPECT_EQ(engine->getPartialTranscript(), text); // callbacks run without the engine's lock
    });
    feed(*engine, 3 * kChunk);
    const auto timings = engine->getTokenTimings();
    Ids ids;
    for (const auto &timing : timings)
        ids.push_back(timing.tokenId);
    EXPECT_EQ(ids, (Ids{5, 6, 8, 6, 7}));
    ASSERT_EQ(timings.size(), 5u);
    EXPECT_EQ(timings[0].token, "\u2581five");
    // Token 6 is on frame 1 of the second chunk, after 3 frames of the first: 4 × 0.08 = 0.32
    // seconds.
    EXPECT_DOUBLE_EQ(timings[1].startTime, (3 + 1) * 0.08);
    // Six earlier frames plus frame 2 make 8 × 0.08 = 0.64 seconds; the token lasts one frame and
    // ends at 0.72.
    EXPECT_DOUBLE_EQ(timings[4].startTime, (2 * 3 + 2) * 0.08);
    EXPECT_DOUBLE_EQ(timings[4].endTime, (2 * 3 + 2) * 0.08 + 0.08);
    EXPECT_EQ(timings[4].confidence, 1.0F);
    // One callback per chunk with tokens, each with the whole text so far. The second chunk's
    // tokens 6 and 8 arrive together as "sixty".
    EXPECT_EQ(partials, (std::vector<std::string>{"five", "five sixty", "five sixty six seven"}));

    // The first step after loading is fed the blank with zero states.
    const auto firstStep = fixture.decoder->calls().front();
    EXPECT_EQ(firstStep.at("token"), std::vector<float>{kBlank});
    EXPECT_EQ(firstStep.inputs.at("h_in").shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(firstStep.at("h_in")[0], 0.0F);
    // The joint sees only the decoder output's first step.
    for (const auto &call : fixture.joint->calls())
        EXPECT_NE(call.at("decoder")[0], -7.0F);
}

// Covers three borders of the decode loop: a chunk of blanks, a chunk without frames and a frame
// that never reaches its blank.
TEST(StreamingNemotronAsrManagerTest, CapsTheTokensOfOneFrameAndSkipsEmptyChunks) {
    NemotronFixture fixture;
    fixture.chunks[0] = {{}, 2}; // blanks only: no callback
    fixture.chunks[1] = {{}, 0}; // no frames at all
    // Frame 0 goes on answering 5. The cap has to end it after ten tokens, or frame 1 with its 6
    // would not be reached.
    fixture.chunks[2] = {{{0, {5, kBlank, true}}, {1, {6}}}, 2};
    auto engine = fixture.make();
    int callbacks = 0;
    engine->setPartialCallback([&](const std::string &) { ++callbacks; });
    feed(*engine, 2 * kChunk);
    EXPECT_EQ(callbacks, 0);
    // Eleven tokens come out of this chunk, but the callback runs once per chunk and not per
    // token.
    feed(*engine, kChunk);
    EXPECT_EQ(callbacks, 1);
    const auto timings = engine->getTokenTimings();
    ASSERT_EQ(timings.size(), 11u); // ten on frame 0, then frame 1's token
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_EQ(timings[k].tokenId, 5);
    EXPECT_EQ(timings[10].tokenId, 6);
    // The blank chunk's 2 frames still count towards the time, so the third chunk begins at 0.16
    // seconds.
    EXPECT_DOUBLE_EQ(timings[0].startTime, 2 * 0.08);                              // the frameless chunk added no time
    EXPECT_EQ(fixture.chunkCalls().back().at("cache_len"), std::vector<float>{3}); // its caches were kept
}

// The folder holds the fused bundle here, and neither the decoder nor the joint may run even once.
TEST(StreamingNemotronAsrManagerTest, PrefersTheFusedNetwork) {
    NemotronFixture fixture(true);
    fixture.chunks[0] = {{{0, {5}}, {2, {6}}}, 3};
    auto engine = fixture.make();
    feed(*engine, kChunk);
    EXPECT_EQ(engine->getPartialTranscript(), "five six");
    EXPECT_FALSE(fixture.fused->calls().empty());
    EXPECT_TRUE(fixture.decoder->calls().empty());
    EXPECT_TRUE(fixture.joint->calls().empty());
}

// First a stream that was partly processed, then one where finish has to do all the work.
TEST(StreamingNemotronAsrManagerTest, FinishRunsEverythingLeftAndHandsTheTimingsOver) {
    {
        NemotronFixture fixture;
        // The only token belongs to the chunk that finish has to run, so "six" proves that the
        // rest was recognized.
        fixture.chunks[1] = {{{0, {6}}}, 3};
        auto engine = fixture.make();
        // 2400 samples: one full chunk of 1600, with 800 left waiting.
        engine->appendAudio(bufferOf(tone(kChunk + kChunk / 2)));
        engine->processBufferedAudio();
        EXPECT_EQ(fixture.chunkCalls().size(), 1u); // half a chunk waits
        const auto [text, timings] = engine->finishWithTokenTimings();
        EXPECT_EQ(text, "six");
        EXPECT_EQ(fixture.chunkCalls().size(), 2u);
        ASSERT_EQ(timings.size(), 1u);
        // The timings moved out with the result, so the engine holds none for a later reader.
        EXPECT_TRUE(engine->getTokenTimings().empty());
        // With nothing buffered, a second finish returns no text and doesn't run the encoder
        // again.
        EXPECT_EQ(engine->finish(), "");
        EXPECT_EQ(fixture.chunkCalls().size(), 2u);
        EXPECT_TRUE(engine->finishWithTokenTimings().second.empty());
    }
    {
        // Two and a half chunks appended without processing: every sample is recognized.
        NemotronFixture fixture;
        // Token 7 is scripted for index 2, the half chunk at the end; losing those samples would
        // leave only "five".
        fixture.chunks = {{0, {{{0, {5}}}, 3}}, {2, {{{0, {7}}}, 3}}};
        auto engine = fixture.make();
        engine->appendAudio(bufferOf(tone(2 * kChunk + kChunk / 2)));
        EXPECT_EQ(engine->finish(), "five seven");
        EXPECT_EQ(fixture.chunkCalls().size(), 3u);
    }
}

// A chunk that throws must leave text, times, caches and waiting audio as they were before it, so
// that a retried run can't be told from one without errors.
TEST(StreamingNemotronAsrManagerTest, AFailedChunkIsRetriedAsIfItWereNew) {
    const std::map<int, ChunkScript> script{
        {0, {{{0, {5}}}, 3}}, {1, {{{0, {6}}, {1, {7, 8}}}, 3}}, {2, {{{2, {5}}}, 3}}};
    // Builds a new fixture for each run and returns text, timings and callbacks as one tuple, so
    // runs can be compared whole. A null function means no failures of that kind.
    const auto run = [&](std::function<bool(std::size_t)> failEncoder, std::function<bool(std::size_t)> failJoint) {
        NemotronFixture fixture;
        fixture.chunks = script;
        fixture.failEncoder = std::move(failEncoder);
        // Swapped before make(), because the loader hands out the pointer during the load.
        if (failJoint)
            fixture.joint = std::make_shared<ScriptedModel>(
                platform::ml::MLModelDescription{}, [failJoint](const ScriptedModel::Arrays &in, std::size_t call) {
                    if (failJoint(call))
                        throw std::runtime_error("joint failed");
                    return logitsFor(in.at("encoder").toFloats(), static_cast<float>(in.at("decoder").value(0)));
                });
        auto engine = fixture.make();
        std::vector<std::string> partials;
        engine->setPartialCallback([&](const std::string &text) { partials.push_back(text); });
        engine->appendAudio(bufferOf(tone(3 * kChunk)));
        // Each failure below happens once, so the second attempt gets through; the bound keeps a
        // chunk that went on failing from looping forever.
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                engine->processBufferedAudio();
                break;
            } catch (const std::runtime_error &) {
            }
        }
        auto [text, timings] = engine->finishWithTokenTimings();
        return std::tuple{text, timings, partials};
    };
    const auto uninterrupted = run(nullptr, nullptr);
    // Chunk 1 gives "six" and then 7 and 8 as "seventy"; chunk 2 adds the last "five".
    EXPECT_EQ(std::get<0>(uninterrupted), "five six seventy five");
    std::size_t encoderFailures = 0, jointFailures = 0;
    // The second chunk's encoder call (the probe is call 0) fails once; then a joint call in its middle.
    EXPECT_EQ(run([&](std::size_t call) { return call == 2 && encoderFailures++ == 0; }, nullptr), uninterrupted);
    // The first chunk takes joint calls 0 to 3: token 5, its blank, and one blank for each other
    // frame. In the second, call 4 yields 6, call 5 the blank, and call 6 throws on frame 1. Token
    // 6 is already decoded then and must not appear twice after the retry.
    EXPECT_EQ(run(nullptr, [&](std::size_t call) { return call == 6 && jointFailures++ == 0; }), uninterrupted);
    // Without these counts, a run in which the failure never happened would also match.
    EXPECT_EQ(encoderFailures, 1u);
    EXPECT_EQ(jointFailures, 1u);
}

// After the reset, the next chunk must look like a first one in its caches, mel input and times.
// The second half tries a folder whose settings are refused and checks that the engine still
// works.
TEST(StreamingNemotronAsrManagerTest, ResetStartsAFreshStreamAndAReloadOfUnusableSizesChangesNothing) {
    NemotronFixture fixture;
    fixture.chunks[0] = {{{1, {5}}}, 3};
    auto engine = fixture.make();
    // Two chunks, so that caches, carried mel frames and elapsed time have all left their starting
    // values.
    feed(*engine, kChunk);
    feed(*engine, kChunk);
    engine->reset();
    EXPECT_EQ(engine->getPartialTranscript(), "");
    feed(*engine, kChunk);
    const auto call = fixture.chunkCalls().back();
    EXPECT_EQ(call.at("cache_len"), std::vector<float>{1});
    // Index 0 lies in the 3 carried columns, which hold zeros only at the start of a stream.
    EXPECT_EQ(call.at("mel")[0], 0.0F); // no mel cache
    ASSERT_EQ(engine->getTokenTimings().size(), 1u);
    EXPECT_DOUBLE_EQ(engine->getTokenTimings()[0].startTime, 0.08); // times restart at 0

    // Caches of four billion values: refused when the metadata is read, before anything is replaced, so
    // the engine goes on with the models, sizes and state it had.
    NemotronFixture huge(false, R"({"chunk_mel_frames": 10, "pre_encode_cache": 3, "total_mel_frames": 13,
        "cache_channel_shape": [1, 1024, 1024, 1025]})");
    // The engine keeps the loader of the first fixture even for the other folder, so a probe would
    // show up in this fixture's encoder.
    const std::size_t before = fixture.chunkCalls().size();
    try {
        engine->loadModels(huge.folder.path());
        ADD_FAILURE() << "loaded";
    } catch (const ASRError &error) {
        // The message has to name the offending key, which also rules out a failure for some other
        // reason.
        EXPECT_NE(std::string(error.what()).find("cache_channel_shape"), std::string::npos) << error.what();
    }
    EXPECT_EQ(fixture.chunkCalls().size(), before) << "no load-time probe ran";
    EXPECT_NO_THROW(engine->reset());
    // One more chunk runs on the models loaded at first, starting from the fresh caches of the
    // reset.
    feed(*engine, kChunk);
    EXPECT_EQ(fixture.chunkCalls().size(), before + 1);
    EXPECT_EQ(fixture.chunkCalls().back().at("cache_len"), std::vector<float>{1});
}

// An engine without models refuses to recognize, yet appendAudio accepts audio that a later load
// can use.
TEST(StreamingNemotronAsrManagerTest, NothingRunsBeforeLoading) {
    NemotronFixture fixture;
    auto engine = fixture.make(false);
    EXPECT_THROW(engine->process(bufferOf(tone(kChunk))), ASRError); // appends nothing
    EXPECT_THROW(engine->finish(), ASRError);
    engine->appendAudio(bufferOf(tone(2 * kChunk + 100))); // buffered all the same
    EXPECT_THROW(engine->processBufferedAudio(), ASRError);
    engine->loadModels(fixture.folder.path());
    engine->processBufferedAudio();
    // The 3300 samples appended give two chunks and 100 left over. Had the refused process() call
    // kept its 1600, there would be enough for a third.
    EXPECT_EQ(fixture.chunkCalls().size(), 2u);
    // Cleanup takes the engine back to the unloaded state, where processing is refused again.
    engine->cleanup();
    EXPECT_THROW(engine->processBufferedAudio(), ASRError);
}

} // namespace streaming_nemotron_asr_manager_test
} // namespace
} // namespace sonvale
