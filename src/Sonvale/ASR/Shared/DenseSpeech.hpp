#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace sonvale {

// Helpers for engines whose decoder holds a bounded number of tokens per pass: dense speech is decoded
// again in shorter overlapping stretches, which are then joined on their shared tokens.

// How many tokens at each end a token-stream merge compares when joining stretches of which at least one
// was dense. `stretches` are (tokens, samples) pairs; the reach holds the overlap's tokens at the densest
// stretch's rate with half again to spare (a merge that cannot reach across the whole overlap keeps part
// of it twice), and is never below `usualReach`.
int denseMergeReach(int usualReach, std::size_t overlapSamples,
                    std::initializer_list<std::pair<std::size_t, std::size_t>> stretches);

} // namespace sonvale
