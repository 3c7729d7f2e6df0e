#pragma once

#include <functional>
#include <vector>

namespace sonvale::testing {

class ScriptedModel;

// What a table row of synthesis settings expects: with `refused` set, the synthesis fails with that
// reason before the prefill runs; otherwise it either speaks finite samples or fails for a reason that is
// not a refused setting.
void expectRefusedOrFinite(const std::function<std::vector<float>()> &synthesize, const char *refused,
                           const ScriptedModel &prefill);

} // namespace sonvale::testing
