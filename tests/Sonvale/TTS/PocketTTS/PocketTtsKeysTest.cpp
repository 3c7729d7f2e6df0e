/*
 * Checks how the names and shapes of a model's outputs are turned into ordered key lists. The
 * layer-key tests hand a scripted model, a model kind and a layer count to discover, then compare
 * the keys or the exact failure text. The Mimi tests do the same for pairing state inputs with
 * outputs and for finding the audio output. Scripted predictions return nothing, so the results
 * have to come from the model description, and the odd names and shuffled order in the cases are
 * what test the rules.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "support/ScriptedModel.hpp"

#include <gtest/gtest.h>

namespace sonvale {
namespace {
namespace pocket_tts_keys_test {

using testing::ScriptedModel;
using Kind = PocketTtsLayerKeys::ModelKind;
using Shape = std::vector<std::int64_t>;

// Shape is what marks an output as a cache: 'alpha' and 'zeta' below count as caches only because
// they have it. Positions are told apart by the shape {1}.
const Shape kCache{2, 1, 512, 16, 64};

// Wraps the features in a model whose prediction yields no arrays. The inputs default to none
// because the layer-key tests describe outputs only, while the Mimi tests need both sides.
ScriptedModel modelWithOutputs(const std::vector<ScriptedModel::Feature> &outputs,
                               const std::vector<ScriptedModel::Feature> &inputs = {}) {
    return ScriptedModel(ScriptedModel::describe(inputs, outputs),
                         [](const auto &, std::size_t) { return ScriptedModel::Arrays{}; });
}

// Six layers of conditioner outputs under converter-style names.
std::vector<ScriptedModel::Feature> layerOutputs(int layers) {
    std::vector<ScriptedModel::Feature> outputs;
    for (int i = 0; i < layers; ++i) {
        // Layer i gets cache number 2i + 1 and position number 100 + 7i, so six layers run from
        // new_cache_1 and var_100 to new_cache_11 and var_135. The list starts with a cache and
        // ends with a position, which the failure cases rely on when they cut an end off.
        outputs.push_back({"new_cache_" + std::to_string(2 * i + 1), kCache});
        outputs.push_back({"var_" + std::to_string(100 + 7 * i), {1}});
    }
    return outputs;
}

// A plain text sort would put 'new_cache_11' before 'new_cache_9', so the expected lists only hold
// when the numbers are compared as numbers.
TEST(PocketTtsLayerKeys, SortsCachesByLayerAndPositionsByTrailingNumber) {
    // Six outputs have the cache shape and six have shape {1}, matching the six layers asked for.
    // 'ignored' with {1, 2} fits no role and must be passed over without an error.
    auto outputs = std::vector<ScriptedModel::Feature>{
        {"new_cache_11", kCache}, {"new_cache_9", kCache}, {"new_cache_1", kCache}, {"new_cache_2", kCache},
        {"zeta", kCache},         {"alpha", kCache},       {"var_20", {1}},         {"offset", {1}},
        {"var_3", {1}},           {"pos_1", {1}},          {"pos_2", {1}},          {"pos_100", {1}},
        {"hidden", {1, 1, 1024}}, {"eos", {1, 1, 1}},      {"ignored", {1, 2}}};
    const auto keys = PocketTtsLayerKeys::discover(modelWithOutputs(outputs), Kind::flowLM, 6, "flowlm_step");
    // 'new_cache_1' and 'new_cache_2' share layer 0; '_11' (layer 5) follows '_9' (layer 4); unprefixed last.
    EXPECT_EQ(keys.cacheKeys,
              (std::vector<std::string>{"new_cache_1", "new_cache_2", "new_cache_9", "new_cache_11", "alpha", "zeta"}));
    // The number decides whatever the prefix: 1, 2, 3, 20, 100 mixes 'pos_' and 'var_'. 'offset'
    // has no number and goes last.
    EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"pos_1", "pos_2", "var_3", "var_20", "pos_100", "offset"}));
    EXPECT_EQ(keys.transformerOut, "hidden");
    EXPECT_EQ(keys.eosLogit, "eos");
    // Discovery leaves this optional unset here; aneKeys is what fills it in the test further
    // down.
    EXPECT_FALSE(keys.vCacheKeys);
}

// The 'hidden' output has the shape that the flowLM kind reports as transformerOut, so it is the
// kind, not the absence of such an output, that leaves the field unset.
TEST(PocketTtsLayerKeys, ConditionerDropsFlowOutputs) {
    auto outputs = layerOutputs(2);
    outputs.push_back({"hidden", {1, 1, 1024}});
    const auto keys = PocketTtsLayerKeys::discover(modelWithOutputs(outputs), Kind::conditioner, 2, "cond_prefill");
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1", "new_cache_3"}));
    EXPECT_FALSE(keys.transformerOut);
    EXPECT_FALSE(keys.eosLogit);
}

TEST(PocketTtsLayerKeys, DiscoveryFailuresNameModelAndCounts) {
    struct Case {
        std::vector<ScriptedModel::Feature> outputs;
        Kind kind;
        std::string model, message;
    };
    // Removing the first entry drops new_cache_1, and removing the last drops var_135. Caches and
    // positions then agree at five each, so only the comparison with the requested six can fail.
    auto fiveCaches = layerOutputs(6);
    // Five caches and five positions: the cache count is checked first.
    fiveCaches.erase(fiveCaches.begin());
    fiveCaches.pop_back();
    auto fivePositions = layerOutputs(6);
    // All six caches remain, so this case passes the first count check and reaches the second.
    fivePositions.pop_back();
    auto noEos = layerOutputs(6);
    // The flowLM cases have complete caches and positions, so they get as far as the check for the
    // two extra outputs. The message tells which of the two was found.
    noEos.push_back({"hidden", {1, 1, 1024}});
    auto noHidden = layerOutputs(6);
    noHidden.push_back({"eos", {1, 1, 1}});
    const std::vector<Case> cases{
        {fiveCaches, Kind::conditioner, "cond_prefill",
         "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5"},
        {fivePositions, Kind::conditioner, "cond_prefill",
         "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs"},
        {noEos, Kind::flowLM, "flowlm_step",
         "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
        {noHidden, Kind::flowLM, "flowlm_step",
         "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=true)"},
    };
    for (const auto &c : cases) {
        try {
            PocketTtsLayerKeys::discover(modelWithOutputs(c.outputs), c.kind, 6, c.model);
            // Reached only when discover returns normally; the expected message identifies the
            // case.
            ADD_FAILURE() << c.message;
        } catch (const PocketTtsLayerKeys::DiscoveryError &error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

TEST(PocketTtsLayerKeys, AneKeysAndTrailingNumbers) {
    // These names are built from the layer count alone, with no model to inspect: zero-based and
    // without an underscore before the number.
    const auto keys = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
    EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(keys.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
    EXPECT_EQ(keys.transformerOut, "transformer_out");
    EXPECT_EQ(keys.eosLogit, "is_eos");
    // With no layers vCacheKeys is present but empty, which differs from the unset optional that
    // discovery gives. The conditioner kind again leaves transformerOut unset.
    const auto empty = PocketTtsLayerKeys::aneKeys(0, Kind::conditioner);
    EXPECT_TRUE(empty.cacheKeys.empty() && empty.vCacheKeys->empty() && !empty.transformerOut);

    struct Case {
        std::string name;
        std::optional<std::int64_t> number;
    };
    // Digits at the end count with or without an underscore before them. The long run of nines
    // does not fit in 64 bits and must give no number instead of a wrapped one.
    for (const auto &c : {Case{"var_123", 123},
                          {"position12", 12},
                          {"offset", std::nullopt},
                          {"x99999999999999999999", std::nullopt},
                          {"", std::nullopt}})
        EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(c.name), c.number) << c.name;
}

TEST(PocketTtsMimiKeys, PairsByNameThenByShapeInCanonicalOrder) {
    const Shape attn{2, 1, 8, 250, 64}, conv{1, 512, 6};
    // Both attn outputs and both attn inputs are listed in reverse, so pairing in listed order
    // would give attn1_cache to var_300 first. Sorting yields attn0 with 120 and attn1 with 300.
    const auto model = modelWithOutputs(
        {{"audio", {1, 1, 1920}}, {"var_300", attn}, {"var_120", attn}, {"conv0_prev", {3}}, {"var_7", conv}},
        {{"latent", {1, 32}},
         {"attn1_cache", attn},
         {"attn0_cache", attn},
         {"conv0_prev", conv},
         {"conv0_first", conv},
         {"extra_state", {4}}});
    const auto keys = PocketTtsMimiKeys::discover(model);
    EXPECT_EQ(keys.audioOutput, "audio");
    // 'conv0_prev' pairs with its namesake though the shapes differ; 'conv0_first' takes the conv output.
    EXPECT_EQ(keys.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{{"attn0_cache", "var_120"},
                                                                            {"attn1_cache", "var_300"},
                                                                            {"conv0_prev", "conv0_prev"},
                                                                            {"conv0_first", "var_7"}}));
    // Five of the six inputs are states. 'extra_state' has no output partner, yet its shape is
    // kept and discovery does not fail; it is merely absent from the mapping.
    EXPECT_EQ(keys.stateShapes.size(), 5u);
    EXPECT_EQ(keys.stateShapes.at("extra_state"), Shape{4});
    EXPECT_EQ(keys.stateShapes.count("latent"), 0u);
}

TEST(PocketTtsMimiKeys, Failures) {
    try {
        // The only output besides the audio has shape {1, 2}, so 'conv0_prev' finds neither a
        // namesake nor a matching shape.
        PocketTtsMimiKeys::discover(
            modelWithOutputs({{"audio", {1, 1, 1920}}, {"var_1", {1, 2}}}, {{"conv0_prev", {1, 512, 6}}}));
        ADD_FAILURE();
    } catch (const PocketTtsMimiKeys::DiscoveryError &error) {
        EXPECT_EQ(std::string(error.what()),
                  "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv0_prev'");
    }
    try {
        // The name 'audio' is not enough: a shape of two dimensions is refused where three are
        // expected.
        PocketTtsMimiKeys::discover(modelWithOutputs({{"audio", {1, 1920}}}));
        ADD_FAILURE();
    } catch (const PocketTtsMimiKeys::DiscoveryError &error) {
        EXPECT_EQ(error.kind(), PocketTtsMimiKeys::DiscoveryErrorCode::missingAudioOutput);
        EXPECT_EQ(std::string(error.what()), "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    }
}

} // namespace pocket_tts_keys_test
} // namespace
} // namespace sonvale
