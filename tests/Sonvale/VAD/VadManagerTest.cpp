/*
 * Drives VadManager with a scripted model that records its inputs and computes outputs by simple
 * rules, so the tests can see both what the manager feeds the model and what it hands back. An
 * audio input is 4,160 values: 64 of context followed by a 4,096-sample block. processChunk runs
 * one block from a given or zero state, while process cuts a longer signal into blocks and passes
 * each output state to the next. The closing tests cover a manager without a model and loading
 * through an injected hub function.
 */
#include "Sonvale/VAD/VadManager.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Repo.hpp"
#include "Sonvale/VAD/VadError.hpp"
#include "VadTestModels.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "support/LogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

namespace sonvale {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using testing::ScriptedModel;

// Each sample equals its own index, so a value found in a model input or context tells which
// sample it came from. Floats hold integers of this size exactly, which is why the tests can
// compare with plain equality.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), 0.0F);
    return samples;
}

// Does no bounds check: from + count must not exceed values.size(), or the iterators run past the
// end.
std::vector<float> slice(const std::vector<float> &values, std::size_t from, std::size_t count) {
    return {values.begin() + static_cast<std::ptrdiff_t>(from),
            values.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST(VadBlockStep, CutsAndExtendsBlocksAndCarriesTheContext) {
    struct Case {
        std::size_t length;
        float expectedLast; // value at the block's last input position
        float contextFirst; // first value of the output context
    };
    // 100 samples: extended with sample 99; 5,000: cut to the first 4,096, context = samples 4,032…4,095.
    for (const auto [length, expectedLast, contextFirst] :
         {Case{100, 99, 99}, Case{4096, 4095, 4032}, Case{5000, 4095, 4032}}) {
        // A fresh model per case, so that call 0 is the call made for this length.
        auto model = testing::scriptedVadModel();
        VadManager manager(VadConfig::defaultConfig(), model);
        const auto samples = ramp(length);
        const auto result = manager.processChunk(samples);
        const auto audio = model->calls().at(0).at("audio_input");
        ASSERT_EQ(audio.size(), 4160U);
        // No state was passed in, so the 64 context positions ahead of the block are zero.
        EXPECT_THAT(slice(audio, 0, 64), Each(0.0F)) << length;
        // The last real sample sits at 64 + min(length, 4096) - 1. Length 100 gives position 163
        // holding 99; length 5,000 is capped and gives position 4,159 holding 4,095.
        EXPECT_EQ(audio.at(64 + std::min<std::size_t>(length, 4096) - 1),
                  samples.at(std::min<std::size_t>(length, 4096) - 1));
        // For length 100, positions 164 to 4,159 are padding and must repeat sample 99 instead of
        // dropping to zero.
        EXPECT_EQ(audio.back(), expectedLast) << length;
        ASSERT_EQ(result.outputState.context.size(), 64U);
        // The context is the tail of the padded block, not of the raw input: with 100 samples its
        // 64 values are all padding, so first and last are both 99. A full block gives 4,096 - 64
        // = 4,032.
        EXPECT_EQ(result.outputState.context.front(), contextFirst) << length;
        EXPECT_EQ(result.outputState.context.back(), expectedLast) << length;
    }
}

// With no last sample to repeat, the padding falls back to zero. The recorded call shows that the
// model still runs for an empty chunk, whereas process returns no results for an empty signal.
TEST(VadBlockStep, EmptyBlockIsSilenceOfZeros) {
    auto model = testing::scriptedVadModel();
    VadManager manager(VadConfig::defaultConfig(), model);
    const auto result = manager.processChunk({});
    EXPECT_THAT(model->calls().at(0).at("audio_input"), Each(0.0F));
    EXPECT_THAT(result.outputState.context, Each(0.0F));
}

TEST(VadBlockStep, WholeSignalOf4097SamplesGivesTwoBlocksTheSecondOneSampleRepeated) {
    auto model = testing::scriptedVadModel();
    VadManager manager(VadConfig::defaultConfig(), model);
    const auto samples = ramp(4097);
    const auto results = manager.process(samples);
    ASSERT_EQ(results.size(), 2U);
    const auto calls = model->calls();
    const auto &second = calls.at(1).at("audio_input");
    // The second block's context is the end of the first block, samples 4,032 to 4,095, so the
    // audio the model sees has no gap.
    EXPECT_THAT(slice(second, 0, 64), ElementsAreArray(slice(samples, 4032, 64)));
    // Only sample 4,096 is left for this block; it fills position 64 and, by repetition, the 4,095
    // positions after it.
    EXPECT_THAT(slice(second, 64, 4096), Each(4096.0F));
    // The state advanced from the zero state once per block.
    EXPECT_THAT(calls.at(1).at("hidden_state"), Each(1.0F));
    // The scripted model adds 1 to the hidden and 2 to the cell state per call. The different
    // steps would expose a swap of the two: the second call reads 1 and 2 and returns 2 and 4.
    EXPECT_THAT(calls.at(1).at("cell_state"), Each(2.0F));
    EXPECT_THAT(results.at(1).outputState.hiddenState, Each(2.0F));
    EXPECT_THAT(results.at(1).outputState.cellState, Each(4.0F));
}

// The first buffer already has the 16 kHz mono float format and must arrive unchanged. The second
// needs resampling and mixing down; its exact length may vary a little, since any count from
// 45,057 to 49,152 samples makes twelve blocks.
TEST(VadBlockStep, BuffersInTheWorkingFormatAreReadDirectlyOthersConverted) {
    using platform::audio::AudioFormat;
    using platform::audio::AudioPCMBuffer;
    // Writes the same sawtooth, 0 to 0.999 every 1,000 frames, to every channel. Indexing by
    // stride keeps this right whether or not the channels are interleaved.
    const auto filled = [](double rate, std::uint32_t channels, std::uint32_t frames) {
        auto buffer = AudioPCMBuffer::make(AudioFormat::float32(rate, channels), frames);
        buffer->setFrameLength(frames);
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t f = 0; f < frames; ++f)
                buffer->floatChannelData(c)[f * buffer->stride()] = static_cast<float>(f % 1000) / 1000.0F;
        return *buffer;
    };
    auto model = testing::scriptedVadModel();
    VadManager manager(VadConfig::defaultConfig(), model);
    const auto direct = manager.process(filled(16000, 1, 5000));
    ASSERT_EQ(direct.size(), 2U);
    // Position 64 is the first value after the context, here frame 4,096 of the signal: 4,096 %
    // 1000 = 96, hence 0.096.
    EXPECT_FLOAT_EQ(model->calls().at(1).at("audio_input").at(64), 0.096F); // sample 4,096
    // Three seconds at 48 kHz in stereo come out as about 48,000 samples at 16 kHz: twelve blocks.
    EXPECT_EQ(manager.process(filled(48000, 2, 144000)).size(), 12U);
}

TEST(VadBlockStep, ShortStateValuesLeaveTheRestOfTheInputAtZero) {
    auto model = testing::scriptedVadModel();
    VadManager manager(VadConfig::defaultConfig(), model);
    // The vectors are hidden state, cell state and context, for which the model has 128, 128 and
    // 64 places. Hidden and context are too short, the cell state too long.
    const VadState state{std::vector<float>(10, 5.0F), std::vector<float>(300, 7.0F), std::vector<float>(3, 9.0F)};
    const auto result = manager.processChunk(std::vector<float>(4096, 0.5F), state);
    const auto call = model->calls().at(0);
    EXPECT_THAT(slice(call.at("audio_input"), 0, 3), Each(9.0F));
    // A short context is placed at the front of its 64 positions, with the zeros after it: 3 + 61
    // = 64.
    EXPECT_THAT(slice(call.at("audio_input"), 3, 61), Each(0.0F));
    EXPECT_THAT(slice(call.at("hidden_state"), 0, 10), Each(5.0F));
    EXPECT_THAT(slice(call.at("hidden_state"), 10, 118), Each(0.0F));
    // Of the 300 cell values just 128 fit; the surplus is dropped without an error.
    EXPECT_THAT(call.at("cell_state"), Each(7.0F));
    EXPECT_EQ(result.outputState.cellState.size(), 128U);
}

// The comparison includes the threshold itself. 0.5 is exact in binary, so the first case really
// tests equality and not a rounded neighbour.
TEST(VadBlockStep, ProbabilityAtTheThresholdIsVoice) {
    VadManager manager(VadConfig{0.5F, false, platform::ml::MLComputeUnits::cpuOnly}, testing::scriptedVadModel());
    struct Case {
        float probability;
        bool voice;
    };
    for (const auto [probability, voice] : {Case{0.5F, true}, Case{0.49F, false}, Case{0.9F, true}}) {
        // The scripted model returns the block's first sample as its probability, so a constant
        // block sets the result directly.
        const auto result = manager.processChunk(std::vector<float>(4096, probability));
        EXPECT_FLOAT_EQ(result.probability, probability);
        EXPECT_EQ(result.isVoiceActive, voice) << probability;
    }
}

TEST(VadBlockStep, ReusesThePooledInputArrays) {
    auto model = testing::scriptedVadModel();
    VadManager manager(VadConfig::defaultConfig(), model);
    // Exactly three blocks: a length that is a multiple of 4,096 must not add an empty fourth one.
    manager.process(std::vector<float>(3 * 4096, 0.1F));
    // Comparing the first call with the third, not with its neighbour, also accepts a pool that
    // hands out two sets of arrays in turn.
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 3U);
    for (const char *name : {"audio_input", "hidden_state", "cell_state"})
        EXPECT_TRUE(calls[0].inputs.at(name).sharesStorageWith(calls[2].inputs.at(name))) << name;
}

TEST(VadBlockStep, FindsOutputsByExactNameElseByCaseInsensitiveSubstring) {
    struct Case {
        testing::VadOutputNames names;
        std::vector<std::string> extras;
        float probability;
    };
    const std::vector<Case> cases{
        // Renamed outputs are found through the substring match, in any letter case.
        {{"model/VAD_OUTPUT:0", "NEW_HIDDEN_STATE_out", "x_new_cell_state"}, {}, 0.25F},
        // "a_vad_output" sorts before "vad_output", yet the exact name wins.
        {{}, {"a_vad_output"}, 0.25F},
        // Without an exact name, the first containing name in sorted order is taken.
        {{"b_vad_output", "new_hidden_state", "new_cell_state"}, {"a_vad_output"}, -1.0F},
    };
    for (const auto &c : cases) {
        VadManager manager(VadConfig::defaultConfig(), testing::scriptedVadModel(c.names, c.extras));
        const auto result = manager.processChunk(std::vector<float>(4096, 0.25F));
        // Extra outputs carry -1, so the value shows which output was read: 0.25 for the real one,
        // -1 for the extra.
        EXPECT_FLOAT_EQ(result.probability, c.probability) << c.names.probability;
        EXPECT_THAT(result.outputState.hiddenState, Each(1.0F));
    }
}

TEST(VadBlockStep, MissingOutputsFailWithNestedMessagesAndLogs) {
    struct Case {
        testing::VadOutputNames names;
        std::string logged;
        std::string inner;
    };
    const std::vector<Case> cases{
        {{"", "new_hidden_state", "new_cell_state"}, "No vad output found", "No VAD output"},
        {{"vad_output", "", "new_cell_state"}, "No new hidden state output found", "No new hidden state output"},
        {{"vad_output", "new_hidden_state", ""}, "No new cell state output found", "No new cell state output"},
    };
    // An empty name makes the scripted model leave that output out. The other two stay in place,
    // so each case fails on one output alone.
    for (const auto &c : cases) {
        testing::LogCapture logs;
        VadManager manager(VadConfig::defaultConfig(), testing::scriptedVadModel(c.names));
        try {
            manager.processChunk(std::vector<float>(4096, 0.1F));
            // Without this line a call that returns normally would skip the catch block and pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << c.inner;
        } catch (const VadError &error) {
            EXPECT_EQ(error.kind(), VadErrorCode::modelProcessingFailed);
            // The prefix appears twice because the inner error already carries it when it is
            // wrapped in another of the same kind.
            EXPECT_EQ(std::string(error.what()), "Model processing failed: Model processing failed: " + c.inner);
        }
        EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
        EXPECT_TRUE(logs.contains("Model processing failed: Model processing failed: " + c.inner));
    }
}

// A short state going in is filled up with zeros, but a short one coming out of the model must
// throw. The hidden output has 4 values in place of 128, while the cell output is complete.
TEST(VadBlockStep, ShortStateOutputIsAProcessingFailure) {
    auto model = std::make_shared<ScriptedModel>([](const ScriptedModel::Values &, std::size_t) {
        return ScriptedModel::Features{{"vad_output", testing::arrayOf({1}, {0.5F})},
                                       {"new_hidden_state", testing::arrayOf({1, 4}, {1, 2, 3, 4})},
                                       {"new_cell_state", testing::arrayOf({1, 128}, std::vector<float>(128, 0.0F))}};
    });
    VadManager manager(VadConfig::defaultConfig(), model);
    EXPECT_THROW(manager.processChunk(std::vector<float>(4096, 0.1F)), VadError);
}

TEST(VadManagerWithoutModel, EmptySignalNeedsNoModelButABlockDoes) {
    VadManager manager(VadConfig::defaultConfig(), VadManager::ModelPointer{});
    EXPECT_FALSE(manager.isAvailable());
    // An empty signal has no blocks, so the absent model is never needed. The type is spelled out
    // because process accepts audio buffers as well as vectors.
    EXPECT_TRUE(manager.process(std::vector<float>{}).empty());
    try {
        manager.processChunk(std::vector<float>(4096, 0.0F));
        ADD_FAILURE() << "no error";
    } catch (const VadError &error) {
        EXPECT_EQ(error.kind(), VadErrorCode::notInitialized);
        EXPECT_STREQ(error.what(), "VAD system not initialized");
    }
}

TEST(VadManagerLoading, AsksTheHubForTheBundleBelowModelsAndFailsWhenItIsMissing) {
    std::filesystem::path askedFolder;
    std::vector<std::string> askedNames;
    // Builds a substitute for the hub download. The inner function copies models, since that
    // parameter is gone once hubReturning returns, but writes through references to the test's own
    // locals, which outlive both managers.
    const auto hubReturning = [&](VadManager::LoadedModels models) {
        return [&, models](const Repo &repo, const std::vector<std::string> &names, const std::filesystem::path &folder,
                           platform::ml::MLComputeUnits units, const DownloadProgressHandler &) {
            EXPECT_EQ(repo.value(), Repo::vad);
            EXPECT_EQ(units, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
            askedFolder = folder;
            askedNames = names;
            return models;
        };
    };
    const std::string file(ModelNames::VAD::sileroVadFile);
    VadManager loaded(VadConfig::defaultConfig(), std::filesystem::path("/base"), {},
                      hubReturning({{file, testing::scriptedVadModel()}}));
    EXPECT_TRUE(loaded.isAvailable());
    EXPECT_EQ(askedFolder, std::filesystem::path("/base/Models"));
    // Spelled out rather than taken from the constant, so that a changed bundle name is noticed
    // here.
    EXPECT_EQ(askedNames, std::vector<std::string>{"silero-vad-unified-256ms-v6.2.1.mlmodelc"});

    testing::LogCapture logs;
    try {
        // The hub does deliver a model, but under another name: the manager must look up its own
        // file name and not take whatever arrived. Loading happens in the constructor, so that is
        // what throws.
        VadManager missing(VadConfig::defaultConfig(), std::filesystem::path("/base"), {},
                           hubReturning({{"other.mlmodelc", testing::scriptedVadModel()}}));
        ADD_FAILURE() << "no error";
    } catch (const VadError &error) {
        EXPECT_EQ(error.kind(), VadErrorCode::modelLoadingFailed);
        EXPECT_STREQ(error.what(), "Failed to load VAD model");
    }
    EXPECT_TRUE(logs.contains("Failed to load VAD model from downloaded models"));
}

} // namespace
} // namespace sonvale
