#pragma once

#include "support/ScriptedModel.hpp"

#include <cstdint>
#include <vector>

namespace sonvale::testing {

// The key and value caches of a scripted prefill and stateful decoder pair: `layers` layers of
// `layerElements` values each.
struct ScriptedKvCaches {
    std::int64_t layers;
    std::int64_t layerElements;

    // Adds the flattened caches a prefill hands over as "kv_k" and "kv_v": key i of layer l is 100 l + i,
    // every value its key's negative.
    void addPrefillOutputs(ScriptedModel::Arrays &outputs) const;
    // The decoder's half-precision states "kv_k_<l>" and "kv_v_<l>", layer by layer.
    std::vector<ScriptedModel::Feature> states() const;
    // Appends what every layer's key and value state holds to `keys` and `values`.
    void readStates(platform::ml::MLState &state, std::vector<float> &keys, std::vector<float> &values) const;
};

} // namespace sonvale::testing
