/*
 * Numbers a prefill's cache outputs, describes a decoder's matching states and reads those states
 * back, so that both sides can be compared element by element. The outputs are flat arrays with
 * the layers end to end, while the states are one buffer a layer; reading them in layer order
 * gives the flat order again.
 */
#include "support/ScriptedKvCaches.hpp"

#include <string>

namespace sonvale::testing {

void ScriptedKvCaches::addPrefillOutputs(ScriptedModel::Arrays &outputs) const {
    const std::int64_t count = layers * layerElements;
    std::vector<float> keys(static_cast<std::size_t>(count)), values(keys.size());
    for (std::int64_t k = 0; k < count; ++k) {
        // With 4 elements a layer, k = 6 is element 2 of layer 1 and gets 102. Beyond 100 elements
        // a layer, keys of neighbouring layers repeat.
        keys[static_cast<std::size_t>(k)] = static_cast<float>(100 * (k / layerElements) + k % layerElements);
        values[static_cast<std::size_t>(k)] = -keys[static_cast<std::size_t>(k)];
    }
    outputs.insert_or_assign("kv_k", arrayOf({count}, keys));
    outputs.insert_or_assign("kv_v", arrayOf({count}, values));
}

std::vector<ScriptedModel::Feature> ScriptedKvCaches::states() const {
    std::vector<ScriptedModel::Feature> features;
    for (std::int64_t l = 0; l < layers; ++l)
        for (const char *name : {"kv_k_", "kv_v_"})
            features.push_back(
                {name + std::to_string(l), {layerElements}, platform::ml::MLMultiArrayDataType::float16});
    return features;
}

void ScriptedKvCaches::readStates(platform::ml::MLState &state, std::vector<float> &keys,
                                  std::vector<float> &values) const {
    const auto append = [&state](const std::string &name, std::vector<float> &into) {
        state.withMultiArray(name, [&into](platform::ml::MLMultiArray &buffer) {
            const auto held = buffer.toFloats();
            into.insert(into.end(), held.begin(), held.end());
        });
    };
    for (std::int64_t l = 0; l < layers; ++l) {
        append("kv_k_" + std::to_string(l), keys);
        append("kv_v_" + std::to_string(l), values);
    }
}

} // namespace sonvale::testing
