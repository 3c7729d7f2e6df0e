#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace sonvale {

// Helpers for engines whose decoder holds a bounded number of tokens per pass: dense speech is decoded
// again in shorter overlapping stretches, which are then joined on their shared tokens.

// How many tokens at each end a token-stream merge compares when joining stretches of which at least one
// was dense. `stretches` are (tokens, samples) pairs; the reach holds the overlap's tokens at the densest
// stretch's rate with half again to spare (a merge that cannot reach across the whole overlap keeps part
// of it twice), and is never below `usualReach`.
int denseMergeReach(int usualReach, std::size_t overlapSamples,
                    std::initializer_list<std::pair<std::size_t, std::size_t>> stretches);

// How many leading tokens to keep of a pass that never ended on its own: all of them, unless the pass
// ends by repeating one run of tokens over and over (the loop a decoder falls into on noise or music);
// then everything before the second time round. A run counts as repeating when it comes at least three
// times in a row and the repeats span at least four tokens.
std::size_t tokensBeforeRepeating(const std::vector<int> &tokens);

} // namespace sonvale
