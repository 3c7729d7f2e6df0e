/*
 * Drives the engine through prefill, frame generation and snapshot handling, checking both the
 * results and what reaches the models. Most tests use a rig of two scripted models whose cache
 * buffers come in several memory layouts, so that positions, outputs and failures can be forced at
 * will. A scripted model never changes its cache, so the last test writes a small real model whose
 * two functions share one cache and shows that prefilled values come back in a later frame.
 * Positions run from 0 to 512, and a request past that end has to fail before a model is called.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceCacheSnapshot.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/writer/ModelWriter.hpp"
#include "support/ScriptedModel.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace sonvale {
namespace {
namespace pocket_tts_state_engine_test {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::arrayOf;
using testing::ScriptedModel;
using Engine = PocketTtsStateEngine;

// One key or value buffer holds 512 positions of 1024 values, 524288 elements in all.
constexpr std::int64_t kBuffer = Engine::bufferElements;

// The engine accepts dense and padded; flat3 and single are there to be refused, the first for its
// rank and the second for its element type.
enum class Layout { dense, padded, flat3, single };

// Two layers of key and value buffers: dense [512, 1024] halves, rank-4 halves with padded strides,
// rank-3 halves with padded strides, or dense single precision.
ScriptedModel::Arrays buffers(Layout layout) {
    ScriptedModel::Arrays arrays;
    for (const auto *prefix : {"k_cache", "v_cache"}) {
        for (int i = 0; i < 2; ++i) {
            const std::string name = prefix + std::to_string(i);
            switch (layout) {
            case Layout::dense:
                arrays.emplace(name, MLMultiArray({512, 1024}, MLMultiArrayDataType::float16));
                break;
            case Layout::padded:
                // Each run of 64 values takes 72 elements, so 8 are padding. A position is 16 such
                // runs, 1152 elements apart from the next, though it holds only 1024 values.
                arrays.emplace(name, MLMultiArray({1, 512, 16, 64}, MLMultiArrayDataType::float16,
                                                  {512 * 16 * 72, 16 * 72, 72, 1}));
                break;
            case Layout::flat3:
                // Same strides as the padded layout but without the leading axis of length 1, so
                // only the rank sets the two apart.
                arrays.emplace(name, MLMultiArray({512, 16, 64}, MLMultiArrayDataType::float16, {16 * 72, 72, 1}));
                break;
            case Layout::single:
                arrays.emplace(name, MLMultiArray({512, 1024}, MLMultiArrayDataType::float32));
                break;
            }
        }
    }
    return arrays;
}

// The scripted models capture the rig's address and read its fields on each call. A test can
// therefore change a field after construction, but the rig must not be copied or moved while its
// models are in use.
struct Rig {
    bool reportsPosition = false;
    float eos = -5;
    std::vector<std::string> dropped;
    std::shared_ptr<ScriptedModel> prefill, generate;
    std::unique_ptr<Engine> engine;

    explicit Rig(Layout layout = Layout::dense, MLMultiArrayDataType latentType = MLMultiArrayDataType::float32) {
        const auto factory = [layout] { return buffers(layout); };
        // By default the model returns no position, which leaves the engine to count tokens
        // itself. When it does report one, the extra 1000 makes it impossible to confuse with the
        // engine's own sum.
        prefill = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{},
            [this](const ScriptedModel::Arrays &in, std::size_t, platform::ml::MLState *) {
                ScriptedModel::Arrays out;
                if (reportsPosition)
                    out["new_position"] = arrayOf({1}, {static_cast<float>(in.at("position").value(0)) + 1000});
                return out;
            },
            factory);
        generate = std::make_shared<ScriptedModel>(
            platform::ml::MLModelDescription{},
            [this, latentType](const ScriptedModel::Arrays &in, std::size_t, platform::ml::MLState *) {
                // The latent is the sum of both inputs, so a test sees that each arrived: 0.25 in
                // the sequence and 0.5 of noise give 0.75, which is exact in half precision too.
                std::vector<float> latent(32);
                for (int i = 0; i < 32; ++i)
                    latent[i] = static_cast<float>(in.at("sequence").value(i) + in.at("latent_init").value(i));
                ScriptedModel::Arrays out{{"latent_final", arrayOf({1, 32}, latent, latentType)},
                                          {"is_eos", arrayOf({1}, {eos})}};
                // Outputs are built in full and then removed by name, so a test can take away one
                // and leave the other intact.
                for (const auto &name : dropped)
                    out.erase(name);
                return out;
            },
            factory);
        prefill->setRecordsValues(false);
        // The layer count must match the two layers that the buffer factory makes.
        engine = std::make_unique<Engine>(PocketTtsStateModels{prefill, generate}, 2);
    }
};

// Returns the error's text so that a test can compare whole messages. If nothing is thrown, the
// placeholder text makes that comparison fail; an exception of an unrelated type passes through
// and fails the test by itself.
template <typename Body> std::string failureOf(Body body) {
    try {
        body();
    } catch (const PocketTTSError &error) {
        return error.text();
    }
    return "(no failure)";
}

// Builds layers of length * 2048 floats: the first half are keys of 0.5, the second half values of
// -0.25. The two constants differ so that swapped halves would show. A length of 125 gives 128000
// of each.
PocketTtsVoiceCacheSnapshot voiceSnapshot(int layers, std::int64_t length) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = length;
    for (int i = 0; i < layers; ++i) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.offset = length;
        for (std::int64_t k = 0; k < length * 2048; ++k)
            layer.cache.push_back(k < length * 1024 ? 0.5f : -0.25f);
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

TEST(PocketTtsStateEngine, PrefillWindowsAndPositions) {
    Rig rig;
    // An empty prefill must return without calling the model.
    rig.engine->prefill({}, 0);
    EXPECT_TRUE(rig.prefill->calls().empty());
    std::vector<float> flat(300 * 1024, 1.0f);
    // 300 tokens exceed the 256-token window, so they are split into calls of 256 and 44, the
    // second starting at position 256.
    rig.engine->prefill(flat, 300);
    const auto calls = rig.prefill->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].inputs.at("valid_len").value(0), 256);
    EXPECT_EQ(calls[1].inputs.at("valid_len").value(0), 44);
    EXPECT_EQ(calls[1].inputs.at("position").value(0), 256);
    // The last window is still full size: row 43 ends with real data, and everything from row 44
    // on must be zero rather than left over from the first window.
    EXPECT_EQ(calls[1].inputs.at("conditioning").value(44 * 1024 - 1), 1);
    EXPECT_EQ(calls[1].inputs.at("conditioning").value(44 * 1024), 0);
    // Both windows must work on the same state, or the second would not see the first one's cache.
    EXPECT_EQ(calls[0].state, calls[1].state);
    EXPECT_EQ(rig.engine->position(), 300);

    rig.reportsPosition = true;
    // Counting by itself, the engine would go from 300 to 301; the model answers 300 + 1000.
    rig.engine->prefill(flat, 1);
    EXPECT_EQ(rig.engine->position(), 1300); // the model's own count wins
}

TEST(PocketTtsStateEngine, CapacityBoundaries) {
    Rig rig;
    // Two layers of full-size zeroed buffers. Resetting to this snapshot moves the engine straight
    // to a chosen position without prefilling up to it.
    Engine::Fp16Snapshot at400{std::vector<std::vector<std::uint16_t>>(2, std::vector<std::uint16_t>(kBuffer)),
                               std::vector<std::vector<std::uint16_t>>(2, std::vector<std::uint16_t>(kBuffer)), 400};
    rig.engine->reset(at400);
    // 400 + 113 = 513 is one position too many. The whole request is refused up front, so not even
    // its first window reaches the model.
    EXPECT_EQ(failureOf([&] { rig.engine->prefill(std::vector<float>(113 * 1024), 113); }),
              "PocketTTS KV cache capacity exceeded: position 400, requested 113 additional position(s), capacity 512");
    EXPECT_TRUE(rig.prefill->calls().empty());
    // 400 + 112 = 512 fills the cache exactly, which is allowed.
    rig.engine->prefill(std::vector<float>(112 * 1024), 112);
    EXPECT_EQ(rig.engine->position(), 512);

    // At 511 one position is left: the first frame takes it, and the next is refused without a
    // model call.
    at400.position = 511;
    rig.engine->reset(at400);
    const std::vector<float> latent(32, 0.25f), noise(32, 0.5f);
    const auto frame = rig.engine->generateFrame(latent, noise);
    EXPECT_EQ(frame.latent, std::vector<float>(32, 0.75f));
    EXPECT_EQ(frame.eosLogit, -5);
    EXPECT_EQ(rig.engine->position(), 512);
    EXPECT_EQ(failureOf([&] { rig.engine->generateFrame(latent, noise); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    EXPECT_EQ(rig.generate->calls().size(), 1u);
}

TEST(PocketTtsStateEngine, GenerateOutputsAndArguments) {
    // The model answers in half precision here, and the engine must still hand out the same 32
    // floats.
    Rig halves(Layout::dense, MLMultiArrayDataType::float16);
    const std::vector<float> latent(32, 0.25f), noise(32, 0.5f);
    EXPECT_EQ(halves.engine->generateFrame(latent, noise).latent, std::vector<float>(32, 0.75f));

    for (const std::string output : {"latent_final", "is_eos"}) {
        // A fresh rig for each output keeps the position check below independent of the previous
        // round.
        Rig rig;
        rig.dropped = {output};
        try {
            rig.engine->generateFrame(latent, noise);
            ADD_FAILURE() << output;
        } catch (const Engine::StateError &error) {
            EXPECT_EQ(error.kind(), Engine::StateErrorCode::missingOutput);
            EXPECT_EQ(error.name(), output);
        }
        // A frame that fails for want of an output must not use up a position.
        EXPECT_EQ(rig.engine->position(), 0);
    }
    Rig rig;
    // Wrong sizes are caught before prediction, which the empty call list at the end confirms.
    EXPECT_EQ(failureOf([&] { rig.engine->generateFrame(std::vector<float>(31), noise); }),
              "generate sequence has 31 values, expected 32");
    EXPECT_EQ(failureOf([&] { rig.engine->generateFrame(latent, {}); }), "generate noise has 0 values, expected 32");
    EXPECT_TRUE(rig.generate->calls().empty());
}

TEST(PocketTtsStateEngine, SnapshotsRoundTripThroughEveryBufferLayout) {
    const auto snapshot = Engine::fp16Snapshot(voiceSnapshot(2, 125), 2);
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    EXPECT_EQ(snapshot.position, 125);
    const std::uint16_t half = platform::ml::floatToHalf(0.5f), quarter = platform::ml::floatToHalf(-0.25f);
    // 125 positions * 1024 values = 128000 filled elements; the other 524288 - 128000 = 396288
    // must be zero. Index 127999 is thus the last filled element and 128000 the first empty one.
    EXPECT_EQ(std::count(snapshot.kBuffers[1].begin(), snapshot.kBuffers[1].end(), half), 128000);
    EXPECT_EQ(std::count(snapshot.kBuffers[1].begin(), snapshot.kBuffers[1].end(), 0), 396288);
    EXPECT_EQ(snapshot.vBuffers[0][127999], quarter);
    EXPECT_EQ(snapshot.vBuffers[0][128000], 0);

    for (const auto layout : {Layout::dense, Layout::padded}) {
        Rig rig(layout);
        rig.engine->reset(snapshot);
        EXPECT_EQ(rig.engine->position(), 125);
        // Snapshots are compared whole, position included. For the padded layout this also shows
        // that capturing packs the values without their padding, since the snapshot came from
        // dense data.
        EXPECT_EQ(rig.engine->captureSnapshot(), snapshot);
        // Zeroing has to clear what the reset just wrote as well as the position.
        rig.engine->resetToZero();
        const auto zeros = rig.engine->captureSnapshot();
        EXPECT_EQ(zeros.position, 0);
        EXPECT_EQ(zeros.kBuffers[0], std::vector<std::uint16_t>(kBuffer, 0));
    }
    // The padded layout puts each value at its strided place and leaves the padding alone.
    Rig padded(Layout::padded);
    padded.engine->reset(snapshot);
    // The test has no direct way to the engine's state, so it generates one frame and takes the
    // state from the recorded call. The scripted model writes nothing to the cache, so the
    // contents are still those of the snapshot.
    padded.engine->generateFrame(std::vector<float>(32), std::vector<float>(32));
    padded.generate->calls().at(0).state->withMultiArray("v_cache1", [&](MLMultiArray &buffer) {
        // value() counts logical elements and skips padding, while the raw pointer counts memory
        // slots: logical element 64 sits in slot 72.
        EXPECT_EQ(buffer.value(127999), -0.25);
        EXPECT_EQ(buffer.value(128000), 0);
        const auto *raw = buffer.data<std::uint16_t>();
        EXPECT_EQ(raw[63], quarter);
        EXPECT_EQ(raw[64], 0); // padding after the first 64 values
        EXPECT_EQ(raw[72], quarter);
    });
}

TEST(PocketTtsStateEngine, RefusesUnsupportedBuffersAndShortSnapshots) {
    for (const auto layout : {Layout::flat3, Layout::single}) {
        Rig rig(layout);
        // Both operations must refuse the layout by themselves. The error names k_cache0 as the
        // first buffer they come to.
        for (const auto &operation : std::vector<std::function<void()>>{[&] { rig.engine->resetToZero(); },
                                                                        [&] { rig.engine->captureSnapshot(); }}) {
            try {
                operation();
                ADD_FAILURE();
            } catch (const Engine::StateError &error) {
                EXPECT_EQ(error.kind(), Engine::StateErrorCode::unsupportedStateLayout);
                EXPECT_EQ(error.name(), "k_cache0");
            }
        }
    }
    Rig rig;
    // The layer count is right but each buffer has only 5 elements. In the message, "expected" is
    // the snapshot's size and "actual" the model's.
    Engine::Fp16Snapshot wrongSize{{std::vector<std::uint16_t>(5), std::vector<std::uint16_t>(5)},
                                   {std::vector<std::uint16_t>(5), std::vector<std::uint16_t>(5)},
                                   3};
    try {
        rig.engine->reset(wrongSize);
        ADD_FAILURE();
    } catch (const Engine::StateError &error) {
        EXPECT_EQ(error.kind(), Engine::StateErrorCode::stateBufferMismatch);
        EXPECT_EQ(std::string(error.what()), "stateBufferMismatch(name: k_cache0, expected: 5, actual: 524288)");
    }
    // The refused snapshot carried position 3, which must not have been taken over.
    EXPECT_EQ(rig.engine->position(), 0);
    // The buffer is full size here, so only the number of layers can be the cause.
    Engine::Fp16Snapshot oneLayer{{std::vector<std::uint16_t>(kBuffer)}, {std::vector<std::uint16_t>(kBuffer)}, 3};
    EXPECT_EQ(failureOf([&] { rig.engine->reset(oneLayer); }),
              "state snapshot holds 1 key and 1 value buffers, the model has 2 layers");

    // Two positions make 2 * 2048 = 4096 floats per layer; one extra in the second layer gives
    // 4097 and shows that layers past the first are checked.
    auto uneven = voiceSnapshot(2, 2);
    uneven.layers[1].cache.push_back(1);
    struct Case {
        PocketTtsVoiceCacheSnapshot snapshot;
        int layers;
        std::string failure;
    };
    // Each snapshot breaks one rule only. The one of 513 positions has a cache of matching size,
    // so nothing but the capacity check can reject it.
    for (const auto &c : {Case{voiceSnapshot(6, 0), 24, "voice snapshot layer count 6 != model layer count 24"},
                          {voiceSnapshot(1, 513), 1, "voice snapshot seqLen 513 exceeds capacity 512"},
                          {uneven, 2, "voice snapshot layer 1 has 4097 floats, expected 4096"}})
        EXPECT_EQ(failureOf([&] { Engine::fp16Snapshot(c.snapshot, c.layers); }), c.failure);
}

// A generated two-function model sharing one layer's fp16 cache: "prefill" adds the first conditioning
// row to every cache row and reports position + valid_len; "generate" returns the first 32 cached
// values plus the noise, and the position as its logit.
std::filesystem::path writeStatefulModel(const std::filesystem::path &folder) {
    using namespace platform::ml::writer;
    ModelWriter model("ios18", "prefill");
    // Both functions must declare the same state names, types and shapes, since a single state is
    // passed to both. No operation uses v_cache0, but the engine expects a value buffer beside
    // each key buffer.
    const auto states = [&model] {
        model.state("k_cache0", DType::fp16, {512, 1024}).state("v_cache0", DType::fp16, {512, 1024});
    };
    states();
    // The first row is cut out as [1, 1, 1024], flattened to [1, 1024] so that it broadcasts over
    // all 512 cache rows, and cast to fp16 to match the state. It is added to the old contents, so
    // repeated prefills accumulate.
    model.input("conditioning", DType::fp32, {1, 256, 1024})
        .input("valid_len", DType::fp32, {1})
        .input("position", DType::fp32, {1})
        .op("read_state", {{"input", ref("k_cache0")}}, {{"old", DType::fp16, {512, 1024}}})
        .op("slice_by_size", {{"x", ref("conditioning")}, {"begin", ints({0, 0, 0})}, {"size", ints({1, 1, 1024})}},
            {{"row", DType::fp32, {1, 1, 1024}}})
        .op("reshape", {{"x", ref("row")}, {"shape", ints({1, 1024})}}, {{"flatRow", DType::fp32, {1, 1024}}})
        .op("cast", {{"x", ref("flatRow")}, {"dtype", str("fp16")}}, {{"row16", DType::fp16, {1, 1024}}})
        .op("add", {{"x", ref("old")}, {"y", ref("row16")}}, {{"sum", DType::fp16, {512, 1024}}})
        .op("write_state", {{"data", ref("sum")}, {"input", ref("k_cache0")}})
        .op("add", {{"x", ref("position")}, {"y", ref("valid_len")}}, {{"new_position", DType::fp32, {1}}})
        .output("new_position");
    // Starts the second function, which has its own inputs and outputs and needs the states
    // declared again.
    model.function("generate");
    states();
    model.input("sequence", DType::fp32, {1, 1, 32})
        .input("latent_init", DType::fp32, {1, 32})
        .input("position", DType::fp32, {1})
        .op("read_state", {{"input", ref("k_cache0")}}, {{"cached", DType::fp16, {512, 1024}}})
        .op("slice_by_size", {{"x", ref("cached")}, {"begin", ints({0, 0})}, {"size", ints({1, 32})}},
            {{"head", DType::fp16, {1, 32}}})
        .op("cast", {{"x", ref("head")}, {"dtype", str("fp32")}}, {{"head32", DType::fp32, {1, 32}}})
        .op("add", {{"x", ref("head32")}, {"y", ref("latent_init")}}, {{"latent_final", DType::fp32, {1, 32}}})
        .op("identity", {{"x", ref("position")}}, {{"is_eos", DType::fp32, {1}}})
        .output("latent_final")
        .output("is_eos");
    const auto path = folder / "pocket_state.mlmodelc";
    model.write(path);
    return path;
}

TEST(PocketTtsStateEngine, OneStateServesBothFunctionsOfARealModel) {
    testing::TemporaryDirectory folder;
    const auto path = writeStatefulModel(folder.path());
    // Loads the same file once per function, which gives the engine two models that differ only in
    // the function they run.
    const auto load = [&](const std::string &function) {
        platform::ml::MLModelConfiguration configuration;
        configuration.functionName = function;
        return std::shared_ptr<const platform::ml::Model>(platform::ml::MLModel::load(path, configuration));
    };
    Engine engine(PocketTtsStateModels{load("prefill"), load("generate")}, 1);
    // Only the first of three rows is non-zero, because the model reads no other. Steps of 0.5 up
    // to 15.5 are exact in fp16, so the results can be compared for equality.
    std::vector<float> conditioning(3 * 1024, 0.0f);
    for (int k = 0; k < 1024; ++k)
        conditioning[k] = static_cast<float>(k % 32) * 0.5f;
    engine.prefill(conditioning, 3);
    EXPECT_EQ(engine.position(), 3);
    const auto frame = engine.generateFrame(std::vector<float>(32, 0.0f), std::vector<float>(32, 1.0f));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(frame.latent[i], static_cast<float>(i) * 0.5f + 1) << i;
    // The logit is the position the engine passed in: 3 after the prefill, before the frame itself
    // moves it on to 4.
    EXPECT_EQ(frame.eosLogit, 3);
    EXPECT_EQ(engine.position(), 4);

    // A snapshot of the state restores it after further changes.
    const auto saved = engine.captureSnapshot();
    // 1023 % 32 = 31, and 31 * 0.5 = 15.5.
    EXPECT_EQ(saved.kBuffers[0][1023], platform::ml::floatToHalf(15.5f));
    // Element 2 of the row is 1. A second prefill raises the cached value to 2, restoring the
    // snapshot brings back 1, and zeroing leaves 0; the noise is zero throughout.
    engine.prefill(conditioning, 1);
    EXPECT_EQ(engine.generateFrame(std::vector<float>(32), std::vector<float>(32)).latent[2], 2);
    engine.reset(saved);
    EXPECT_EQ(engine.generateFrame(std::vector<float>(32), std::vector<float>(32)).latent[2], 1);
    engine.resetToZero();
    EXPECT_EQ(engine.generateFrame(std::vector<float>(32), std::vector<float>(32)).latent[2], 0);
}

} // namespace pocket_tts_state_engine_test
} // namespace
} // namespace sonvale
