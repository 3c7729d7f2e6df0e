#pragma once

#include "Sonvale/ASR/Shared/HeardStretch.hpp"

#include <cstddef>
#include <vector>

namespace sonvale {

// Where the tokens of the next of two overlapping stretches take over from the tokens so far: how many of
// `next`'s first tokens say again what `joined` (the tokens so far, ending with what was kept of
// `previous`'s) said in the stretches' overlap. Appending the rest of `next` keeps one copy of what both
// heard and every token either said.
//
// The seam is a run of tokens shared by the last `reach` tokens of `joined` and the first `reach` of
// `next`, the longest first (the first met among equally long ones). A run of `minMatch` tokens or more
// is taken when the tokens `next` said before the run are, position by position, those `joined` said
// before its copy of the run, but for a few (at most two, or the run's length when longer: words misheard
// at the stretch's edge). That keeps a run found deep in `next` (a phrase or loop said again later, or
// met by chance among few distinct words) from dropping what `next` alone heard before it. A shorter run (sparse
// speech, or a stretch cut short just inside the overlap) must end `joined` and start `next`, and lie in the overlap by
// each stretch's own placement of its tokens (their share of the stretch when they were spread over it). Without such a
// run (the sides disagree around what both heard, as over noise where each invents its own words), the seam follows
// the last of the words said once in `joined`'s tail and once in `next`, in the same order in both, where `next` said
// at most two words before the first of them; without those, nothing is skipped.
std::size_t overlapSeam(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                        int reach, int minMatch);

} // namespace sonvale
