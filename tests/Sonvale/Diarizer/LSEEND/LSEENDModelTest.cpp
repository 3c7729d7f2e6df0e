/*
 * Exercises LSEEND metadata, state, input and model against scripted models with known outputs.
 * Metadata is decoded from JSON or from the model's config entry, and it sizes the state and input
 * arrays. The input lends its own arrays to the model as output backings, so a prediction writes
 * the next state where the following call reads it. That is why the tests compare storage
 * addresses as well as values. The warm-up count is set before a prediction, because it decides
 * how many rows come back.
 */
#include "Sonvale/Diarizer/LSEEND/LSEENDModel.hpp"
#include "LSEENDDoubles.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDError.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDInput.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDMetadata.hpp"
#include "Sonvale/Diarizer/LSEEND/LSEENDState.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sonvale {
namespace {

using testing::arrayOf;
using testing::ScriptedModel;
using testing::smallLSEENDMetadata;

// Describes the same model as smallLSEENDMetadata in snake_case, plus one unknown key that
// decoding must pass over. Tests patch copies of it, so the values must fit together: 8 units
// split into 2 heads, and 2 × 7 + 1 = 15 mel frames of context cover a step of 10.
const char *const kSnakeConfig = R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 2,
    "sample_rate": 16000, "max_nspks": 3, "hop_length": 160, "win_length": 400, "n_mels": 23,
    "context_size": 7, "subsampling": 10, "conv_delay": 2, "n_units": 8, "n_heads": 2, "enc_n_layers": 2,
    "dec_n_layers": 1, "conv_kernel_size": 3, "extra_key": "ignored"})";

// Returns a copy of the caught error so that its kind and text can be checked afterwards.
// Exceptions of another type pass through. With nothing thrown there is no Error to return, so the
// failure is recorded and a logic_error ends the test.
template <typename Error, typename Action> Error thrown(Action &&action) {
    try {
        action();
    } catch (const Error &error) {
        return error;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::logic_error("nothing thrown");
}

TEST(LSEENDMetadata, BothKeySpellingsDecodeAndTheEncodedFormRoundTrips) {
    const LSEENDMetadata expected = smallLSEENDMetadata();
    EXPECT_EQ(LSEENDMetadata::decode(kSnakeConfig), expected);
    EXPECT_EQ(LSEENDMetadata::decode(expected.encode()), expected);
    // Ten output frames span nine steps of 10 mel frames, and the context adds 7 on each side of a
    // centre frame: 90 + 14 + 1 = 105. The 512 is the first power of two that holds the 400-sample
    // window, and 8 units over 2 heads give 4.
    EXPECT_EQ(expected.melFrames(), 9 * 10 + 2 * 7 + 1);
    EXPECT_EQ(expected.nFFT(), 512);
    EXPECT_EQ(expected.headDim(), 4);
    EXPECT_TRUE(nlohmann::json::parse(expected.encode()).contains("maxNspks"));
}

// A missing key surfaces as the JSON library's own exception, while a value out of range is
// reported as an LSEENDError.
TEST(LSEENDMetadata, EveryKeyIsRequired) {
    const auto full = nlohmann::json::parse(kSnakeConfig);
    for (const auto &[key, value] : full.items()) {
        if (key == "extra_key")
            continue;
        auto missing = full;
        missing.erase(key);
        EXPECT_THROW(LSEENDMetadata::decode(missing.dump()), nlohmann::json::exception) << key;
    }
    EXPECT_THROW(LSEENDMetadata::decode("[1, 2]"), nlohmann::json::exception);
    EXPECT_THROW(LSEENDMetadata::decode(R"({"chunk_size": 10.5})"), nlohmann::json::exception);
}

TEST(LSEENDMetadata, ValuesNoModelCouldHaveAreRefusedByField) {
    struct Case {
        nlohmann::json changes;
        const char *field;
    };
    // The last two rows fail on a product. One head of 32768 units needs 2 × 32768 × 32768 =
    // 2,147,483,648 values for the encoder layers. With 4096 units the encoder needs 33,554,432
    // and passes, but 20 speakers bring the decoder to 20 × 4096 × 4096 = 335,544,320, so its
    // layer count is blamed.
    const std::vector<Case> cases{
        {{{"chunk_size", 0}}, "chunkSize"},
        {{{"frame_duration_seconds", 0.0}}, "frameDurationSeconds"},
        {{{"frame_duration_seconds", -0.1}}, "frameDurationSeconds"},
        {{{"max_speakers", -1}}, "maxSpeakers"},
        {{{"hop_length", 0}}, "hopLength"},
        {{{"subsampling", 0}}, "subsampling"},
        {{{"n_heads", 0}}, "nHeads"},
        {{{"n_heads", 3}}, "nHeads"},           // 8 units do not split into 3 heads
        {{{"context_size", 4}}, "contextSize"}, // 2 × 4 + 1 < 10: chunks would skip mel frames
        {{{"context_size", -1}}, "contextSize"},
        {{{"conv_delay", -1}}, "convDelay"},
        {{{"n_mels", 70000}}, "nMels"},
        {{{"chunk_size", 1 << 20}}, "chunkSize"},
        // Each within the per-value bound, together past what a state array may hold.
        {{{"n_units", 32768}, {"n_heads", 1}}, "encNLayers"},
        {{{"n_units", 4096}, {"n_heads", 1}, {"max_nspks", 20}}, "decNLayers"},
    };
    for (const auto &c : cases) {
        auto config = nlohmann::json::parse(kSnakeConfig);
        // The update overwrites just the listed keys, so the rest stays valid. The message names
        // the field in camelCase although the input is snake_case.
        config.update(c.changes);
        try {
            LSEENDMetadata::decode(config.dump());
            ADD_FAILURE() << c.changes << " accepted";
        } catch (const LSEENDError &error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed) << c.changes;
            EXPECT_EQ(error.message(), std::string("Invalid model metadata: ") + c.field) << c.changes;
        }
    }
    // The right context alone may be negative: 7 frames around chunks that step by 10.
    EXPECT_NO_THROW(LSEENDMetadata::decode(kSnakeConfig));
}

TEST(LSEENDModel, MetadataComesFromTheConfigEntry) {
    const auto metadata = smallLSEENDMetadata();
    const auto model = testing::scriptedLSEEND(metadata, [](auto, const auto &) { return std::vector<float>(20); });
    EXPECT_EQ(LSEENDModel(model).metadata(), metadata);

    // An unrelated entry is present, so the lookup has to go by key and not by whether the
    // dictionary is empty.
    platform::ml::MLModelDescription noConfig;
    noConfig.creatorDefinedMetadata["other"] = "{}";
    const auto bare =
        std::make_shared<ScriptedModel>([](const auto &, auto) { return ScriptedModel::Features{}; }, noConfig);
    const auto error = thrown<LSEENDError>([&] { LSEENDModel{bare}; });
    EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
    EXPECT_STREQ(error.what(), "No `config` found in model metadata");

    // The entry exists but does not parse, and the parser's exception reaches the caller
    // unchanged.
    platform::ml::MLModelDescription broken;
    broken.creatorDefinedMetadata["config"] = "{not json";
    const auto garbled =
        std::make_shared<ScriptedModel>([](const auto &, auto) { return ScriptedModel::Features{}; }, broken);
    EXPECT_THROW(LSEENDModel{garbled}, nlohmann::json::exception);
}

TEST(LSEENDState, CopiesAreDeepAndResetZeroesInPlace) {
    LSEENDState state(smallLSEENDMetadata());
    EXPECT_EQ(state.encRetKv().shape(), (std::vector<std::int64_t>{2, 1, 2, 4, 4}));
    EXPECT_EQ(state.cnnWindow().shape(), (std::vector<std::int64_t>{1, 8, 4}));
    EXPECT_EQ(state.decRetKv().shape(), (std::vector<std::int64_t>{1, 3, 2, 4, 4}));
    auto scale = state.encRetScale(); // shares the state's storage
    scale.setValue(1, 5.0);

    LSEENDState copy = state.copy();
    EXPECT_FALSE(copy.encRetScale().sharesStorageWith(state.encRetScale()));
    EXPECT_EQ(copy.encRetScale().value(1), 5.0);
    scale.setValue(1, 7.0);
    EXPECT_EQ(copy.encRetScale().value(1), 5.0);

    // With an argument, copy writes into that argument: state held 7 and takes back the 5 that the
    // copy kept.
    copy.copy(state);
    EXPECT_EQ(state.encRetScale().value(1), 5.0);
    // The address must survive a reset, because an input binds these arrays as model outputs and a
    // new allocation would leave those bindings on the old storage.
    const void *storage = state.encRetScale().dataPointer();
    state.reset();
    EXPECT_EQ(state.encRetScale().dataPointer(), storage);
    EXPECT_EQ(state.encRetScale().value(1), 0.0);
}

TEST(LSEENDInput, OutputsAreBoundOntoItsOwnArraysAndFollowAReplacedState) {
    const auto metadata = smallLSEENDMetadata();
    LSEENDInput input(metadata);
    const auto &backings = input.predictionOptions().outputBackings;
    ASSERT_EQ(backings.size(), 7u);
    EXPECT_TRUE(backings.at("probs").sharesStorageWith(input.outputProbs()));
    // The updated output lands in the state's own array, so no copy is needed after a prediction.
    EXPECT_TRUE(backings.at("dec_kv_new").sharesStorageWith(input.state().decRetKv()));
    EXPECT_EQ(input.featureNames().size(), 8u);
    EXPECT_TRUE(input.featureValue("enc_scale")->multiArrayValue()->sharesStorageWith(input.state().encRetScale()));
    EXPECT_FALSE(input.featureValue("probs").has_value());

    LSEENDState replacement(metadata);
    // The address is taken before the move. Both directions must follow the new state, or the
    // model would read from one state and write to another.
    const void *storage = replacement.encConvCache().dataPointer();
    input.setState(std::move(replacement));
    EXPECT_EQ(input.predictionOptions().outputBackings.at("enc_conv_cache_new").dataPointer(), storage);
    EXPECT_EQ(input.featureValue("enc_conv_cache")->multiArrayValue()->dataPointer(), storage);
}

TEST(LSEENDInput, LoadInputsChecksTheMaskFirstAndCountsItsZeros) {
    LSEENDInput input(smallLSEENDMetadata());
    const std::vector<float> mel(105 * 23, 0.5f);
    const std::vector<float> mask{0, 0, 0, 1, 1, 1, 1, 1, 1, 1};
    input.loadInputs(mel, mask);
    EXPECT_EQ(input.warmupFrames(), 3);
    EXPECT_EQ(input.decoderMask().value(2), 0.0);
    EXPECT_EQ(input.melFeatures().value(100), 0.5);
    // An explicit count replaces the one taken from the mask, which would be 3.
    input.loadInputs(mel, mask, 1);
    EXPECT_EQ(input.warmupFrames(), 1);

    // Both arrays have a wrong size here, and the reported 9 against 10 is the mask's. The mel
    // size would be 105 × 23 = 2415.
    const std::vector<float> shortMask(9, 1.0f), otherMel(7, 9.0f);
    const auto error = thrown<LSEENDError>([&] { input.loadInputs(otherMel, shortMask); });
    EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidInputSize);
    EXPECT_EQ(error.message(), "Input size mismatch: new=9 expected=10");
    const auto melError = thrown<LSEENDError>([&] { input.loadInputs(otherMel, mask); });
    EXPECT_EQ(melError.message(), "Input size mismatch: new=7 expected=2415");
    // The refused calls offered 9.0, so the remaining 0.5 shows that the size is checked before
    // the mel array is written.
    EXPECT_EQ(input.melFeatures().value(0), 0.5);
}

TEST(LSEENDModel, PredictionAdvancesTheStateInPlaceAndSkipsTheWarmUp) {
    const auto metadata = smallLSEENDMetadata();
    // Slot 0 of a frame reads 100 × call + frame and slot 1 reads 0, so a value tells which call
    // and frame it came from.
    const auto scripted = testing::scriptedLSEEND(
        metadata, [&](std::size_t call, const auto &) { return testing::numberedFrames(call, metadata.chunkSize); });
    const LSEENDModel model(scripted);
    LSEENDInput input(metadata);
    const void *scaleStorage = input.state().encRetScale().dataPointer();

    struct Case {
        int warmup;
        std::vector<float> slotZero;
    };
    // Warm-up frames are cut from the front: with 2 in the second call, 100 and 101 are dropped
    // and 102 to 109 remain.
    const std::vector<Case> cases{
        {10, {}}, // a whole chunk of warm-up: nothing, state still moves
        {2, {102, 103, 104, 105, 106, 107, 108, 109}},
        {0, {200, 201, 202, 203, 204, 205, 206, 207, 208, 209}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        input.setWarmupFrames(cases[i].warmup);
        const auto result = model.predict(input);
        ASSERT_EQ(result.size(), cases[i].slotZero.size() * 2) << i;
        for (std::size_t f = 0; f < cases[i].slotZero.size(); ++f) {
            EXPECT_EQ(result[2 * f], cases[i].slotZero[f]);
            EXPECT_EQ(result[2 * f + 1], 0.0f);
        }
        EXPECT_EQ(input.state().encRetScale().value(0), static_cast<double>(i + 1));
        // Index 95 is the last of the decoder array's 1 × 3 × 2 × 4 × 4 = 96 values, so the update
        // has to reach its end.
        EXPECT_EQ(input.state().decRetKv().value(95), static_cast<double>(i + 1));
    }
    EXPECT_EQ(input.state().encRetScale().dataPointer(), scaleStorage);
    // The model saw the state before each prediction advanced it.
    const auto calls = scripted->calls();
    EXPECT_EQ(calls[2].at("enc_scale")[0], 2.0f);
}

TEST(LSEENDModel, ProbsOfAnotherLayoutAreReadByStrideOrRefused) {
    const auto metadata = smallLSEENDMetadata();
    // Three columns per frame: only the first two are slots.
    auto wide = std::make_shared<ScriptedModel>(
        [](const auto &, std::size_t) {
            // Frame f holds f, -1 and 99. After 8 warm-up frames, frames 8 and 9 are left, and the
            // reader must step by three values while taking two.
            std::vector<float> values;
            for (int f = 0; f < 10; ++f)
                values.insert(values.end(), {static_cast<float>(f), -1.0f, 99.0f});
            return ScriptedModel::Features{{"probs", platform::ml::MLFeatureValue(arrayOf({1, 10, 3}, values))}};
        },
        testing::lseendDescription(metadata));
    LSEENDInput input(metadata);
    input.setWarmupFrames(8);
    EXPECT_EQ(LSEENDModel(wide).predict(input), (std::vector<float>{8, -1, 9, -1}));

    auto strided = std::make_shared<ScriptedModel>(
        [](const auto &, std::size_t) {
            // The shape fits, but neighbouring slots lie 2 values apart, so a frame's pair is not
            // one adjacent run. This layout is refused, not gathered value by value.
            platform::ml::MLMultiArray probs({1, 10, 3}, platform::ml::MLMultiArrayDataType::float32, {60, 6, 2});
            return ScriptedModel::Features{{"probs", platform::ml::MLFeatureValue(probs)}};
        },
        testing::lseendDescription(metadata));
    const auto error = thrown<LSEENDError>([&] { LSEENDModel(strided).predict(input); });
    EXPECT_EQ(error.kind(), LSEENDError::Kind::inferenceFailed);
    EXPECT_EQ(error.message(), "Probs innermost stride must be 1. CoreML model produced strides: [60, 6, 2].");

    auto narrow = std::make_shared<ScriptedModel>(
        [](const auto &, std::size_t) {
            // One column cannot fill two slots: reading a pair per frame would take the next
            // frame's value for slot 1.
            return ScriptedModel::Features{
                {"probs", platform::ml::MLFeatureValue(arrayOf({1, 10, 1}, std::vector<float>(10, 0.5f)))}};
        },
        testing::lseendDescription(metadata));
    EXPECT_EQ(thrown<LSEENDError>([&] { LSEENDModel(narrow).predict(input); }).kind(),
              LSEENDError::Kind::inferenceFailed);
}

} // namespace
} // namespace sonvale
