#pragma once

#include "support/ScriptedModel.hpp"

#include <functional>
#include <memory>

namespace sonvale::testing {

// A scripted LocalVQE model of `samples` samples per call that delays its microphone input by one 256-
// sample hop, carried in the state "hist", like the stand-in delay lines. `beforeCall` runs first in
// every prediction (with the call's index), so a test can hold a call or make it fail.
std::shared_ptr<ScriptedModel> delayLineDouble(std::int64_t samples,
                                               std::function<void(std::size_t call)> beforeCall = {});

// Distinct, exactly representable samples (also in half precision): index × 2⁻⁸ wrapped into [-1, 1).
std::vector<float> rampSamples(std::size_t count, std::size_t first = 0);

} // namespace sonvale::testing
