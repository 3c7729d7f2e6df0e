#pragma once

#include <vector>

namespace sonvale {

// Joins the tokens so far (`prefix`) with the next overlapping window's tokens (`suffix`). The longest
// run shared by the last `windowTokens` tokens of `prefix` and the first `windowTokens` of `suffix`
// (the first met among equally long runs) marks the seam: at least `minMatch` tokens long, `suffix`
// contributes only what follows the run; shorter, all of `suffix` is appended. `prefix` is never cut.
std::vector<int> mergeTokenStreams(const std::vector<int> &prefix, const std::vector<int> &suffix, int windowTokens,
                                   int minMatch);

} // namespace sonvale
