/*
 * Checks how the synthesizer builds, advances, copies and refills its key/value cache state. A
 * state holds cache arrays and position counters; scripted models stand in for the conditioner and
 * flow networks, take those arrays as inputs and return them with moved counters, which the
 * synthesizer stores back before the next prediction. Helpers fill rows with values that reveal
 * their index, so wrong order, padding or placement shows up as a wrong number. Most cases run in
 * both layouts: one joined array per layer, or separate key and value arrays. Because array
 * handles share storage, several tests also check who holds an array before it may be overwritten.
 */
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace sonvale {
namespace {
namespace pocket_tts_kv_cache_test {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testing::arrayOf;
using testing::ScriptedModel;
using S = PocketTtsSynthesizer;

// Floats in one conditioning row, and also in one cache position of one half, since 16 x 64 =
// 1024. Offsets such as 3 * kRow therefore mean "row 3" in both kinds of array.
constexpr std::int64_t kRow = 1024;

// Joined-layout keys under converter-style names, or the split-layout fixed names.
PocketTtsLayerKeys keysFor(int layers, bool split, bool flow) {
    if (split)
        return PocketTtsLayerKeys::aneKeys(layers, flow ? PocketTtsLayerKeys::ModelKind::flowLM
                                                        : PocketTtsLayerKeys::ModelKind::conditioner);
    PocketTtsLayerKeys keys;
    // Layer 0 gets new_cache_1 and var_10, layer 1 gets new_cache_3 and var_11. The numbers do not
    // follow the layer index, so code that guessed an output name instead of looking it up in the
    // keys would fail here.
    for (int i = 0; i < layers; ++i) {
        keys.cacheKeys.push_back("new_cache_" + std::to_string(2 * i + 1));
        keys.positionKeys.push_back("var_" + std::to_string(10 + i));
    }
    // Left unset for a conditioner; the model below and the flow step both depend on whether these
    // optional names are present.
    if (flow) {
        keys.transformerOut = "hidden";
        keys.eosLogit = "logit";
    }
    return keys;
}

// A cache-carrying model: hands the cache inputs back under the output names and moves every counter
// on by "valid_len" (or 1). A flow model also returns a hidden state filled with the position and an
// end-of-speech logit. One that changes its caches returns them as new arrays one larger everywhere, and
// declares them (so the engine may hand it backings); it keeps no arrays once a prediction is over.
std::shared_ptr<ScriptedModel> cacheModel(const PocketTtsLayerKeys &keys,
                                          MLMultiArrayDataType outputType = MLMultiArrayDataType::float32,
                                          bool changesCaches = false) {
    // The unchanged case returns the same array handle, not a copy, so input and output share
    // storage. Tests that compare storage after a prediction rely on this.
    const auto handedOn = [changesCaches](const MLMultiArray &cache) {
        if (!changesCaches)
            return cache;
        // Reads and writes the elements as float32, so a changing model must be given float32
        // caches.
        MLMultiArray out(cache.shape(), MLMultiArrayDataType::float32);
        std::transform(cache.data<float>(), cache.data<float>() + cache.count(), out.data<float>(),
                       [](float value) { return value + 1.0f; });
        return out;
    };
    std::vector<ScriptedModel::Feature> declared;
    // The joined array has a leading dimension of 2, keys first and then values; the split layout
    // drops it and uses two arrays of half the size.
    const std::vector<std::int64_t> shape =
        keys.vCacheKeys ? std::vector<std::int64_t>{1, 512, 16, 64} : std::vector<std::int64_t>{2, 1, 512, 16, 64};
    // The loop condition includes changesCaches, so a model that hands its caches straight back
    // declares no outputs.
    for (std::size_t i = 0; changesCaches && i < keys.cacheKeys.size(); ++i) {
        declared.push_back({keys.cacheKeys[i], shape});
        if (keys.vCacheKeys)
            declared.push_back({(*keys.vCacheKeys)[i], shape});
    }
    auto model = std::make_shared<ScriptedModel>(
        ScriptedModel::describe({}, declared),
        [keys, outputType, handedOn](const ScriptedModel::Arrays &in, std::size_t) {
            ScriptedModel::Arrays out;
            // Only windowed prefill passes "valid_len". A window with 44 real rows moves the
            // counters by 44, not by the 256 rows of its padded input; single-row steps have no
            // such input and move by 1.
            const float step = in.count("valid_len") ? static_cast<float>(in.at("valid_len").value(0)) : 1.0f;
            float position = 0;
            for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
                const std::string index = std::to_string(i);
                position = static_cast<float>(in.at("position" + index).value(0));
                // Each layer's counter is advanced from its own input, so counters that start
                // equal stay equal, as the position check demands.
                out[keys.positionKeys[i]] = arrayOf({1}, {position + step});
                if (keys.vCacheKeys) {
                    out[keys.cacheKeys[i]] = handedOn(in.at("k_cache" + index));
                    out[(*keys.vCacheKeys)[i]] = handedOn(in.at("v_cache" + index));
                } else {
                    out[keys.cacheKeys[i]] = handedOn(in.at("cache" + index));
                }
            }
            // Both outputs use the position before the step, taken from the last layer. At
            // position 511 the hidden state is filled with 511 and the logit is 501, which tells a
            // test what the model was really fed.
            if (keys.transformerOut) {
                out[*keys.transformerOut] = arrayOf({1, 1, kRow}, std::vector<float>(kRow, position), outputType);
                out[*keys.eosLogit] = arrayOf({1, 1, 1}, {position - 10.0f}, outputType);
            }
            return out;
        });
    model->setRecordsValues(false);
    // A model that kept its input arrays would be another holder of the caches, and the
    // synthesizer could then not write them in place. The unchanging kind keeps them so that tests
    // can inspect the inputs of past calls.
    model->setKeepsArrays(!changesCaches);
    return model;
}

// Runs the body and returns the message of the PocketTTSError it throws, or a marker text if it
// throws nothing. Any other exception type passes through and fails the test.
template <typename Body> std::string failureOf(Body body) {
    try {
        body();
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.kind(), PocketTTSErrorCode::processingFailed);
        return error.text();
    }
    return "(no failure)";
}

// Gives all layers the same counter value, each in an array of its own, because a state whose
// layers disagree is refused. The caches stay as the empty state made them.
S::KVCacheState stateAt(float position, int layers = 1, bool split = false) {
    auto state = S::emptyKVCacheState(layers, split);
    for (auto &counter : state.positions)
        counter = arrayOf({1}, {position});
    return state;
}

// Position plus request may reach exactly 512 but not pass it. A negative request is refused, and
// so is a position already at 513 even when nothing more is requested.
TEST(PocketTtsKVCache, CapacityAndPositionChecks) {
    struct Capacity {
        std::int64_t current, additional;
        bool accepted;
    };
    for (const auto c : {Capacity{512, 0, true},
                         {511, 1, true},
                         {0, 512, true},
                         {512, 1, false},
                         {0, -1, false},
                         {513, 0, false},
                         {0, 513, false}}) {
        const std::string failure = failureOf([&] { S::validateKVCacheCapacity(c.current, c.additional); });
        EXPECT_EQ(failure == "(no failure)", c.accepted) << c.current << " + " << c.additional;
    }
    EXPECT_EQ(failureOf([] { S::validateKVCacheCapacity(512, 1); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");

    // Values that no integer position can represent. They must be caught while still floats, since
    // converting them to an integer is undefined behaviour in C++.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Position {
        std::vector<float> counters;
        std::string failure; // empty: the position is 5
    };
    // Counters are compared after the fraction is cut off: 5.0 and 5.7 both mean position 5, while
    // 5.0 and 6.0 disagree. An empty counter list is an error rather than position 0.
    for (const auto &c :
         std::vector<Position>{{{5.0f, 5.7f}, ""},
                               {{5.0f, 6.0f}, "PocketTTS KV cache layer positions are inconsistent"},
                               {{}, "PocketTTS KV cache state has no position counters"},
                               {{nan}, "PocketTTS KV cache position counter holds nan, not a cache position"},
                               {{inf}, "PocketTTS KV cache position counter holds inf, not a cache position"},
                               {{1e30f}, "PocketTTS KV cache position counter holds 1e+30, not a cache position"}}) {
        S::KVCacheState state;
        for (float value : c.counters)
            state.positions.push_back(arrayOf({1}, {value}));
        if (c.failure.empty())
            EXPECT_EQ(S::kvCachePosition(state), 5);
        else
            EXPECT_EQ(failureOf([&] { S::kvCachePosition(state); }), c.failure);
    }
    // A counter output of another element type is read by its type; an empty one is refused.
    S::KVCacheState halves;
    halves.positions.push_back(arrayOf({1}, {7}, MLMultiArrayDataType::float16));
    EXPECT_EQ(S::kvCachePosition(halves), 7);
    halves.positions[0] = MLMultiArray({0}, MLMultiArrayDataType::float32);
    EXPECT_EQ(failureOf([&] { S::kvCachePosition(halves); }), "position counter holds 0 values, expected at least 1");
}

// 300 rows need two predictions, 256 and then 44, with the state carried from the first into the
// second.
TEST(PocketTtsKVCache, PrefillsInWindowsOf256) {
    const auto keys = keysFor(2, false, false);
    const auto model = cacheModel(keys);
    std::vector<float> flat(300 * kRow);
    for (std::size_t k = 0; k < flat.size(); ++k)
        flat[k] = static_cast<float>(k / kRow) + 1; // row r holds r + 1
    auto state = S::emptyKVCacheState(2, false);
    S::runCondPrefill(flat, 300, state, *model, keys);
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].inputs.at("valid_len").value(0), 256);
    EXPECT_EQ(calls[1].inputs.at("valid_len").value(0), 44);
    // The input always has 256 rows. Its row 0 is source row 256, holding 257; row 43 is source
    // row 299, holding 300; from row 44 on it is zero padding that valid_len excludes.
    const MLMultiArray &second = calls[1].inputs.at("conditioning");
    EXPECT_EQ(second.shape(), (std::vector<std::int64_t>{1, 256, kRow}));
    EXPECT_EQ(second.value(0), 257);
    EXPECT_EQ(second.value(43 * kRow + 1023), 300);
    EXPECT_EQ(second.value(44 * kRow), 0);
    // The second window starts where the first one's output counter ended, so the outputs must be
    // stored in the state between predictions.
    EXPECT_EQ(calls[1].inputs.at("position1").value(0), 256);
    EXPECT_EQ(S::kvCachePosition(state), 300);
    // The model returned its input array, so finding the same storage in the state shows that the
    // output was adopted for the right layer.
    EXPECT_TRUE(state.caches[1].sharesStorageWith(calls[1].inputs.at("cache1")));

    // No tokens: no prediction, no position read, even without counters.
    S::KVCacheState bare;
    EXPECT_NO_THROW(S::runCondPrefill({}, 0, bare, *model, keys));
    // Over capacity: refused before any prediction.
    auto late = stateAt(250, 2);
    // The whole request is checked up front. The first window alone would fit, 250 + 256 = 506, so
    // a check per window would run one prediction before failing and leave the state half
    // advanced.
    EXPECT_EQ(failureOf([&] { S::runCondPrefill(flat, 300, late, *model, keys); }),
              "PocketTTS KV cache capacity exceeded: position 250, requested 300 additional position(s), capacity 512");
    // Still the two calls from the first prefill, so neither the empty nor the refused request
    // reached the model.
    EXPECT_EQ(model->calls().size(), 2u);
}

// Position 511 is the last free slot: one step brings the counter to 512, and the next is refused
// without a prediction.
TEST(PocketTtsKVCache, FlowStepAdvancesToCapacity) {
    for (const bool split : {false, true}) {
        const auto keys = keysFor(1, split, true);
        const auto model = cacheModel(keys);
        auto state = stateAt(511, 1, split);
        const auto sequence = S::createNaNSequence();
        const auto bos = S::createBosEmbedding(std::vector<float>(32, 0.5f));
        const auto result = S::runFlowLMStep(sequence, bos, state, *model, keys);
        EXPECT_EQ(result.eosLogit, 501);
        EXPECT_EQ(result.transformerOut.value(0), 511);
        EXPECT_EQ(S::kvCachePosition(state), 512);
        // The two layouts differ in their inputs as well as in their caches: the joined model
        // receives bos_emb and the split one does not.
        EXPECT_EQ(model->calls()[0].inputs.count("bos_emb"), split ? 0u : 1u) << split;
        EXPECT_EQ(model->calls()[0].inputs.count(split ? "v_cache0" : "cache0"), 1u);
        EXPECT_EQ(
            failureOf([&] { S::runFlowLMStep(sequence, bos, state, *model, keys); }),
            "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
        EXPECT_EQ(model->calls().size(), 1u);
    }
}

// Outputs may arrive as float16 and must be converted by their element type, not read as raw
// float32. Each missing output must also be reported under its own name.
TEST(PocketTtsKVCache, FlowStepReadsOutputsByTheirType) {
    const auto keys = keysFor(1, false, true);
    auto state = stateAt(12);
    const auto halves = cacheModel(keys, MLMultiArrayDataType::float16);
    const auto result = S::runFlowLMStep(S::createNaNSequence(), S::createNaNSequence(), state, *halves, keys);
    // The model returns position - 10, so a state at 12 gives exactly 2, a value float16 holds
    // without rounding.
    EXPECT_EQ(result.eosLogit, 2);

    struct Case {
        std::string drop;
        std::string failure;
    };
    for (const auto &c : {Case{"hidden", "Missing flowlm_step transformer output"},
                          {"logit", "Missing flowlm_step EOS logit"},
                          {"new_cache_1", "Missing flowlm_step cache output: new_cache_1"},
                          {"var_10", "Missing flowlm_step position output: var_10"}}) {
        const auto inner = cacheModel(keys);
        // Wraps a complete model and leaves out one named output per case, so that the message can
        // only come from that gap.
        ScriptedModel dropping(platform::ml::MLModelDescription{}, [&](const ScriptedModel::Arrays &in, std::size_t) {
            auto out = inner->predict(platform::ml::MLDictionaryFeatureProvider(in), nullptr, {});
            ScriptedModel::Arrays arrays;
            for (const auto &name : out->featureNames())
                if (name != c.drop)
                    arrays.emplace(name, *out->multiArray(name));
            return arrays;
        });
        // A new state for each case, so none depends on what a failed step left behind.
        auto fresh = stateAt(0);
        EXPECT_EQ(
            failureOf([&] { S::runFlowLMStep(S::createNaNSequence(), S::createNaNSequence(), fresh, dropping, keys); }),
            c.failure);
    }
    // Keys that are fine for a conditioner are not enough for a flow step, which needs the names
    // of both extra outputs even when the model produces them.
    auto incomplete = keys;
    incomplete.eosLogit.reset();
    EXPECT_EQ(failureOf([&] {
                  S::runFlowLMStep(S::createNaNSequence(), S::createNaNSequence(), state, *halves, incomplete);
              }),
              "flowlm_step layer keys missing transformer/eos outputs");
}

// Builds a voice snapshot whose layers each hold length * 2 * 1024 floats, the keys of all rows
// first and then the values. Layer i is filled with 1 + i and -(1 + i), so a mix-up of layers or
// halves is visible. Length 0 gives empty but valid layers.
PocketTtsVoiceCacheSnapshot snapshotOf(int layers, std::int64_t length, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = length;
    for (int i = 0; i < layers; ++i) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.offset = offset;
        for (std::int64_t k = 0; k < length * 2 * kRow; ++k)
            layer.cache.push_back(k < length * kRow ? 1.0f + i : -1.0f - i); // keys positive, values negative
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

// A snapshot stores its values right after its few keys, while a cache keeps room for 512 rows in
// each half. The fill must therefore spread the data out instead of copying it as one block.
TEST(PocketTtsKVCache, SnapshotFillsBothLayouts) {
    const auto snapshot = snapshotOf(2, 3, 3);
    const auto joined = S::kvCacheStateFromSnapshot(snapshot, 2, false);
    ASSERT_FALSE(joined.vCaches);
    // For 3 rows, layer 1 has keys in elements 0 to 3071 and zeros up to element 524287. Its
    // values begin at 512 * 1024 = 524288, not at 3072, and are again followed by zeros after
    // three rows.
    const MLMultiArray &layer1 = joined.caches[1];
    EXPECT_EQ(layer1.shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
    EXPECT_EQ(layer1.value(3 * kRow - 1), 2);
    EXPECT_EQ(layer1.value(3 * kRow), 0);
    EXPECT_EQ(layer1.value(512 * kRow), -2);
    EXPECT_EQ(layer1.value(512 * kRow + 3 * kRow - 1), -2);
    EXPECT_EQ(layer1.value(512 * kRow + 3 * kRow), 0);
    EXPECT_EQ(S::kvCachePosition(joined), 3);

    const auto split = S::kvCacheStateFromSnapshot(snapshot, 2, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ(split.caches[0].shape(), (std::vector<std::int64_t>{1, 512, 16, 64}));
    EXPECT_EQ(split.caches[0].value(0), 1);
    // In the split layout the values start at element 0 of their own array, with no offset of 512
    // rows.
    EXPECT_EQ((*split.vCaches)[0].value(3 * kRow - 1), -1);
    EXPECT_EQ((*split.vCaches)[0].value(3 * kRow), 0);

    const auto emptyVoice = S::kvCacheStateFromSnapshot(snapshotOf(1, 0, 0), 1, false);
    EXPECT_EQ(S::kvCachePosition(emptyVoice), 0);

    // One float short of 3 rows x 2 halves x 1024 = 6144. Only layer 1 is damaged, so the sizes of
    // later layers must be checked too, not just that of the first.
    auto wrongSize = snapshotOf(2, 3, 3);
    wrongSize.layers[1].cache.pop_back();
    struct Case {
        PocketTtsVoiceCacheSnapshot snapshot;
        int layers;
        std::string failure;
    };
    for (const auto &c : {Case{snapshotOf(1, 513, 0), 1, "voice snapshot seqLen 513 exceeds model capacity 512"},
                          {snapshotOf(6, 0, 0), 24, "voice snapshot layer count 6 != model layer count 24"},
                          {wrongSize, 2, "voice snapshot layer 1 has 6143 floats, expected 6144"}})
        EXPECT_EQ(failureOf([&] { S::kvCacheStateFromSnapshot(c.snapshot, c.layers, false); }), c.failure);
}

// A clone must own its arrays, keep their element types and keep the layout; the target passed as
// second argument is reused array by array.
TEST(PocketTtsKVCache, CloneIsIndependentAndKeepsTypes) {
    auto state = S::emptyKVCacheState(1, true);
    // This array has strides of its own and is not float32, so the clone has to go by element and
    // type; a plain copy of packed floats would not give back 3 and 4.
    state.caches[0] = ScriptedModel::strided({1, 2}, {1, 4}, {3, 4}, MLMultiArrayDataType::float16);
    const auto copy = S::cloneKVCacheState(state);
    ASSERT_TRUE(copy.vCaches);
    EXPECT_FALSE(copy.caches[0].sharesStorageWith(state.caches[0]));
    EXPECT_EQ(copy.caches[0].dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(copy.caches[0].toFloats(), (std::vector<float>{3, 4}));
    // Written after the clone was taken: the copy still reads 0, so the counters are duplicated as
    // well as the caches.
    state.positions[0].setValue(0, 9);
    EXPECT_EQ(copy.positions[0].value(0), 0);
    EXPECT_FALSE(S::cloneKVCacheState(S::emptyKVCacheState(1, false)).vCaches);

    // Into the arrays of a cache done with: written over where shape and type match, new arrays elsewhere,
    // never the source's own arrays.
    const auto voice = S::kvCacheStateFromSnapshot(snapshotOf(1, 2, 2), 1, true);
    // The key array fits and gets stale fives, while the value array is swapped for one of the
    // wrong shape. One state thus exercises both outcomes: overwrite the first, replace the
    // second.
    auto done = S::emptyKVCacheState(1, true);
    std::fill_n(done.caches[0].data<float>(), done.caches[0].count(), 5.0f);
    (*done.vCaches)[0] = arrayOf({1}, {5});
    // The addresses are noted before the state is moved from, since it should not be read
    // afterwards.
    const void *doneKeys = done.caches[0].dataPointer();
    const void *doneValues = (*done.vCaches)[0].dataPointer();
    const auto reused = S::cloneKVCacheState(voice, std::move(done));
    EXPECT_EQ(reused.caches[0].dataPointer(), doneKeys);
    EXPECT_EQ(reused.caches[0].toFloats(), voice.caches[0].toFloats());
    EXPECT_NE((*reused.vCaches)[0].dataPointer(), doneValues);
    EXPECT_EQ((*reused.vCaches)[0].toFloats(), (*voice.vCaches)[0].toFloats());
    // Here the reuse target holds the source's own arrays. Taking them over would make the "copy"
    // an alias, so new ones are needed although shape and type match.
    EXPECT_FALSE(S::cloneKVCacheState(voice, voice).caches[0].sharesStorageWith(voice.caches[0]));
}

// The keys, not the state, decide which outputs are required: a missing value output is an error
// even for a state that has no value caches to put it in.
TEST(PocketTtsKVCache, ExtractRequiresValueOutputsEvenWithoutValueCaches) {
    const auto keys = keysFor(1, true, false);
    auto state = S::emptyKVCacheState(1, false);
    const auto cache = arrayOf({1}, {1});
    platform::ml::MLDictionaryFeatureProvider outputs(
        ScriptedModel::Arrays{{"new_k_cache0", cache}, {"new_position0", arrayOf({1}, {4})}});
    EXPECT_EQ(failureOf([&] { S::extractCacheOutputs(outputs, state, keys, "cond_step"); }),
              "Missing cond_step v-cache output: new_v_cache0");
    outputs.set("new_v_cache0", platform::ml::MLFeatureValue(arrayOf({1}, {2})));
    S::extractCacheOutputs(outputs, state, keys, "cond_step");
    // The key output is taken over by handle, without a copy. The value output had to exist but is
    // not stored, so the state keeps its layout.
    EXPECT_TRUE(state.caches[0].sharesStorageWith(cache));
    EXPECT_FALSE(state.vCaches);
}

// A slice may end exactly at the last element, as 1 + 3 = 4 does here. Refused are 2 + 3, which
// runs past the end, a negative offset or length, and offset 5 even with length 0. Searching with
// rfind from position 0 tests that the message starts with the text.
TEST(PocketTtsKVCache, ConditioningTokenStaysInsideItsSource) {
    const std::vector<float> source{1, 2, 3, 4};
    EXPECT_EQ(S::createConditioningToken(source, 1, 3).toFloats(), (std::vector<float>{2, 3, 4}));
    for (const auto &[offset, dim] : {std::pair{2, 3}, {-1, 2}, {5, 0}, {0, -1}})
        EXPECT_EQ(failureOf([&] { S::createConditioningToken(source, offset, dim); }).rfind("conditioning token at", 0),
                  0u)
            << offset << "," << dim;
}

// Holds two separate models with the same keys, so their call lists show whether the windowed or
// the single-row path ran. The keys must stay declared before the models, because members are
// initialised in declaration order and both models are built from them.
struct PrefillRig {
    PocketTtsLayerKeys keys = keysFor(1, false, false);
    std::shared_ptr<ScriptedModel> step = cacheModel(keys);
    std::shared_ptr<ScriptedModel> prefill = cacheModel(keys);
    std::vector<float> bos = std::vector<float>(kRow, 7.0f);

    S::KVCacheState run(const PocketTtsVoiceData &voice, const std::vector<std::vector<float>> &text, bool fast,
                        std::optional<std::vector<float>> bosRow) {
        // The prefill model and its keys are passed in both modes, so only the fast flag selects
        // the path.
        return S::prefillKVCache(voice, text, bosRow, *step, keys, prefill.get(), &keys, fast);
    }
};

// Fills prompt frame f with the value f, so a row seen by a model names the frame it came from. No
// snapshot is set, which makes the synthesizer run the prompt through a model.
PocketTtsVoiceData clonedVoice(std::int64_t frames) {
    PocketTtsVoiceData voice;
    voice.promptLength = frames;
    for (std::int64_t k = 0; k < frames * kRow; ++k)
        voice.audioPrompt.push_back(static_cast<float>(k / kRow));
    return voice;
}

// Both paths must feed the same rows in the same order, the bos row, 125 frames and 3 text rows,
// and end at position 129.
TEST(PocketTtsKVCache, PrefillOfAClonedVoiceFastAndSlow) {
    const std::vector<std::vector<float>> text(3, std::vector<float>(kRow, 0.25f));
    {
        PrefillRig rig;
        const auto state = rig.run(clonedVoice(125), text, true, rig.bos);
        const auto calls = rig.prefill->calls();
        // Voice and text go in as separate prefills, 126 rows and then 3, although all 129 would
        // fit into one window of 256.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].inputs.at("valid_len").value(0), 126);
        EXPECT_EQ(calls[0].inputs.at("conditioning").value(0), 7);            // the bos-before-voice row first
        EXPECT_EQ(calls[0].inputs.at("conditioning").value(kRow * 125), 124); // then prompt frame 124
        EXPECT_EQ(calls[1].inputs.at("valid_len").value(0), 3);
        EXPECT_TRUE(rig.step->calls().empty());
        EXPECT_EQ(S::kvCachePosition(state), 129);
    }
    {
        PrefillRig rig;
        const auto state = rig.run(clonedVoice(125), text, false, rig.bos);
        const auto calls = rig.step->calls();
        // One prediction per row: call 0 is the bos row, calls 1 to 125 are frames 0 to 124, and
        // calls 126 to 128 are text.
        ASSERT_EQ(calls.size(), 129u);
        EXPECT_EQ(calls[0].inputs.at("conditioning").value(0), 7);
        EXPECT_EQ(calls[0].inputs.at("conditioning").shape(), (std::vector<std::int64_t>{1, 1, kRow}));
        EXPECT_EQ(calls[125].inputs.at("conditioning").value(0), 124);
        EXPECT_EQ(calls[128].inputs.at("conditioning").value(0), 0.25f);
        EXPECT_TRUE(rig.prefill->calls().empty());
        EXPECT_EQ(S::kvCachePosition(state), 129);
    }
}

// A cache handed back for reuse is written over: the new one holds exactly what a fresh one would (the
// voice's rows, zeros beyond, the voice's position), whatever the old arrays held; arrays of another
// layout are left alone.
TEST(PocketTtsKVCache, PrefillWritesOverARecycledCache) {
    PrefillRig rig;
    PocketTtsVoiceData stock;
    stock.cacheSnapshot = snapshotOf(1, 3, 3);
    for (const bool split : {false, true}) {
        auto used = S::emptyKVCacheState(1, split);
        // Copying the vector copies handles, not elements, so the fives written through it land in
        // the arrays of the used state.
        std::vector<MLMultiArray> arrays = used.caches;
        if (split)
            arrays.push_back((*used.vCaches)[0]);
        for (auto &array : arrays)
            std::fill_n(array.data<float>(), array.count(), 5.0f);
        // A leftover position far beyond the voice's 3 rows; if it survived the refill, the next
        // step would continue at 300.
        used.positions[0] = arrayOf({1}, {300});
        const void *memory = arrays[0].dataPointer();
        arrays.clear(); // the cache handed back is held by nobody else
        PocketTtsLayerKeys keys = keysFor(1, split, false);
        // With no text rows and a snapshot voice no prediction runs, so the step model's own keys
        // do not matter for the split case. Moving the state in leaves the callee as the sole
        // holder of the arrays.
        const auto state =
            S::prefillKVCache(stock, {}, std::nullopt, *rig.step, keys, nullptr, nullptr, false, std::move(used));
        EXPECT_EQ(state.caches[0].dataPointer(), memory);
        const S::KVCacheState fresh = S::kvCacheStateFromSnapshot(*stock.cacheSnapshot, 1, split);
        EXPECT_EQ(state.caches[0].toFloats(), fresh.caches[0].toFloats()) << split;
        if (split) {
            EXPECT_EQ((*state.vCaches)[0].toFloats(), (*fresh.vCaches)[0].toFloats());
        }
        EXPECT_EQ(S::kvCachePosition(state), 3);
        // A cloned voice starts from zeros.
        const auto cloned =
            S::prefillKVCache(PocketTtsVoiceData{}, {}, std::nullopt, *rig.step, keys, nullptr, nullptr, false, state);
        // The voice has neither snapshot nor prompt, so no bos row is required and nothing is
        // predicted. The voice rows in the state passed in must not show through.
        EXPECT_EQ(cloned.caches[0].toFloats(), S::emptyKVCacheState(1, split).caches[0].toFloats());
        EXPECT_EQ(S::kvCachePosition(cloned), 0);
    }
    // Another layout, or another layer count: new arrays, the old ones untouched.
    const auto joined = S::emptyKVCacheState(1, false);
    const auto twoLayers = S::emptyKVCacheState(2, true);
    // The joined state has the wrong array shape and the other one layer too many for a split,
    // one-layer request. The snapshot would put 1 into element 0, so reading 0 there shows the old
    // array was not written.
    for (const auto &other : {joined, twoLayers}) {
        const auto state = S::prefillKVCache(stock, {}, std::nullopt, *rig.step, keysFor(1, true, false), nullptr,
                                             nullptr, false, other);
        EXPECT_FALSE(state.caches[0].sharesStorageWith(other.caches[0]));
        EXPECT_EQ(other.caches[0].value(0), 0);
    }
}

// Every byte of a state's arrays, in order.
std::vector<unsigned char> bytesOf(const S::KVCacheState &state) {
    // The order is fixed as caches, value caches if there are any, then counters, so two states of
    // the same layout can be compared byte by byte.
    std::vector<unsigned char> bytes;
    const auto append = [&](const std::vector<MLMultiArray> &arrays) {
        for (const auto &array : arrays) {
            const auto *data = static_cast<const unsigned char *>(array.dataPointer());
            bytes.insert(bytes.end(), data, data + array.byteLength());
        }
    };
    append(state.caches);
    if (state.vCaches)
        append(*state.vCaches);
    append(state.positions);
    return bytes;
}

// Copies of a state share its arrays, and no operation changes a state as another holder sees it: a
// step writes in place only into arrays its state holds alone, and replaces those it shares.
TEST(PocketTtsKVCache, AStepLeavesEveryOtherHolderOfTheArraysAsItWas) {
    PocketTtsVoiceData stock;
    stock.cacheSnapshot = snapshotOf(1, 3, 3);
    const std::vector<float> rows(2 * kRow, 0.5f);
    for (const bool split : {false, true}) {
        const auto condKeys = keysFor(1, split, false);
        const auto flowKeys = keysFor(1, split, true);
        const auto cond = cacheModel(condKeys, MLMultiArrayDataType::float32, true);
        const auto flow = cacheModel(flowKeys, MLMultiArrayDataType::float32, true);
        const auto voice = S::kvCacheStateFromSnapshot(*stock.cacheSnapshot, 1, split);
        struct Step {
            const char *name;
            std::function<void(S::KVCacheState &)> run;
        };
        // The first three run a model that adds 1 to its caches; the last two refill the state
        // from the stored voice. Moving a state into a call does not make it the sole holder if
        // another state still shares its arrays.
        const std::vector<Step> steps{
            {"conditioner step",
             [&](S::KVCacheState &state) { S::runCondStep(std::span(rows).first(kRow), state, *cond, condKeys); }},
            {"conditioner prefill",
             [&](S::KVCacheState &state) { S::runCondPrefill(rows, 2, state, *cond, condKeys); }},
            {"flow step",
             [&](S::KVCacheState &state) {
                 S::runFlowLMStep(S::createNaNSequence(), S::createBosEmbedding(std::vector<float>(32, 0.5f)), state,
                                  *flow, flowKeys);
             }},
            {"new chunk",
             [&](S::KVCacheState &state) {
                 state = S::prefillKVCache(stock, {}, std::nullopt, *cond, condKeys, nullptr, nullptr, false,
                                           std::move(state));
             }},
            {"voice copy", [&](S::KVCacheState &state) { state = S::cloneKVCacheState(voice, std::move(state)); }},
        };
        for (const auto &step : steps) {
            const std::string what = std::string(step.name) + (split ? ", split" : ", joined");
            // Fills of 2 and -2 at position 5 differ from anything a step yields: the voice has 1
            // and -1 at position 3, and the models return 3 and -1 at position 6 or 7. A step that
            // did nothing would therefore be noticed.
            auto original = stateAt(5, 1, split);
            std::fill_n(original.caches[0].data<float>(), original.caches[0].count(), 2.0f);
            if (split)
                std::fill_n((*original.vCaches)[0].data<float>(), (*original.vCaches)[0].count(), -2.0f);
            const auto before = bytesOf(original);

            // This shares all arrays with the original, so the step has to put its results
            // elsewhere.
            S::KVCacheState copy = original;
            step.run(copy);
            EXPECT_TRUE(bytesOf(original) == before) << what;
            EXPECT_FALSE(bytesOf(copy) == before) << what << ": the step changed nothing";

            // Held alone, the arrays are written in place.
            S::KVCacheState own = S::cloneKVCacheState(original);
            const void *memory = own.caches[0].dataPointer();
            step.run(own);
            // The address stays the same even though the model computes its result in new arrays.
            EXPECT_EQ(own.caches[0].dataPointer(), memory) << what;
            // Writing in place and replacing shared arrays must give the same result, byte for
            // byte.
            EXPECT_TRUE(bytesOf(own) == bytesOf(copy)) << what;
        }
    }
}

TEST(PocketTtsKVCache, PrefillEdgeCases) {
    PrefillRig rig;
    // A snapshot voice ignores the prompt and needs no bos-before-voice row.
    PocketTtsVoiceData stock = clonedVoice(2);
    // The prompt length still says 2 while the data is gone, so any attempt to use the prompt
    // would fail its size check. Position 4 then comes from the snapshot alone.
    stock.audioPrompt.clear();
    stock.cacheSnapshot = snapshotOf(1, 4, 4);
    EXPECT_EQ(S::kvCachePosition(rig.run(stock, {}, true, std::nullopt)), 4);
    EXPECT_TRUE(rig.prefill->calls().empty() && rig.step->calls().empty());

    auto shortPrompt = clonedVoice(3);
    // One float short of 3 x 1024 = 3072, which gives the 3071 in the expected message.
    shortPrompt.audioPrompt.resize(3 * kRow - 1);
    struct Case {
        PocketTtsVoiceData voice;
        std::vector<std::vector<float>> text;
        std::optional<std::vector<float>> bos;
        std::string failure;
    };
    const std::vector<Case> cases{
        {clonedVoice(1),
         {},
         std::nullopt,
         "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
         "get constants_bin/bos_before_voice.bin (added in the Sonvale #592 fix)."},
        {clonedVoice(1), {}, std::vector<float>(1023), "bos_before_voice has 1023 floats, expected 1024"},
        {shortPrompt, {}, rig.bos, "voice audio prompt has 3071 floats, expected 3 rows of 1024"},
        {PocketTtsVoiceData{},
         {std::vector<float>(kRow), std::vector<float>(10)},
         rig.bos,
         "text embedding row 1 has 10 floats, expected 1024"},
    };
    // Both paths must report the same message, so the checks may not depend on which model would
    // run.
    for (const auto &c : cases)
        for (const bool fast : {true, false})
            EXPECT_EQ(failureOf([&] { rig.run(c.voice, c.text, fast, c.bos); }), c.failure);
    // In the last case text row 0 is valid and row 1 is not, yet nothing was predicted: all rows
    // are checked before the first one is fed to a model.
    EXPECT_TRUE(rig.prefill->calls().empty() && rig.step->calls().empty());
}

} // namespace pocket_tts_kv_cache_test
} // namespace
} // namespace sonvale
