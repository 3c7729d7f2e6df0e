#pragma once

#include "Sonvale/ASR/Shared/HeardStretch.hpp"

#include <cstddef>
#include <optional>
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
// at most two words before the first of them, and what `joined` ends with after it where `next` says the same after
// it (all but at most two of those words); without those, nothing is skipped.
std::size_t overlapSeam(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                        int reach, int minMatch);

// What a decoder said over the overlap of two stretches alone (from the encoder frames that cover it).
struct OverlapHeard {
    std::vector<int> tokens;
    // It said everything it heard there: it ended on its own, or began to repeat itself and keeps one round.
    // Otherwise its room ran out first and the tokens are only the overlap's beginning.
    bool whole = true;
};

// What the overlap heard whole: all it said, or, where its decoder looped or ran out of room, what it said
// before it began to repeat itself (a stretch that hears the same sound from another start may not loop
// where it did), or before its room ran out.
OverlapHeard overlapBeginning(const OverlapHeard &overlap);

// Where what the overlap said ends among a stretch's first tokens.
struct OverlapSaid {
    std::size_t end = 0;        // the stretch's tokens up to the overlap's last one that it said
    bool throughItsEnd = false; // it said the overlap's last tokens (else only its first: it was cut within)
};
// The overlap's tokens said in order from the first of `tokens`, but for a few words misheard at the edge
// of either (before the first of them in `tokens`, or the overlap's own first ones).
OverlapSaid saidOfOverlap(const std::vector<int> &tokens, const OverlapHeard &overlap);

// How many of the overlap's first tokens a stretch cut short said (`tokens`), from what a pass over its
// samples before the overlap said (`before`; `beforeCut`: that pass was cut short too): none when that pass
// was cut too, as the stretch then was before the overlap; unknown when the two disagree.
std::optional<std::size_t> cutStretchSaidOfOverlap(const std::vector<int> &tokens, const std::vector<int> &before,
                                                   bool beforeCut, const OverlapHeard &overlap);

// How many of the overlap's first tokens a stretch cut short said (`tokens`) after what a pass over its samples
// before the overlap said (`before`, a pass that ended on its own), where it then went on with other words
// than the overlap's (invented over noise, or a loop): unknown where it said none of them, or the two passes
// disagree before the overlap.
std::optional<std::size_t> overlapSaidBeforeOtherWords(const std::vector<int> &tokens, const std::vector<int> &before,
                                                       const OverlapHeard &overlap);

// How many of the next stretch's first tokens (`next`) say what a stretch cut short said of the overlap, its
// first `said` tokens, with any word or two `next` heard at its very edge before them; where it said none,
// only such edge words that `joined` (the tokens so far) ends with: a word across the overlap's start.
std::size_t seamAfterCut(const std::vector<int> &joined, const std::vector<int> &next, const OverlapHeard &overlap,
                         std::size_t said);

// The seam decided by what the overlap heard: the next stretch's tokens that say what the overlap said
// (its first ones) are skipped as far as the tokens so far said them too: as many as `previousSaid` counts
// where the engine measured what a stretch cut short said of the overlap (a pass over what came before the
// overlap); else all when the tokens so far end with them, or when the previous stretch's last pass ran to
// its end (but a word or two it missed at its very edge); else (that pass was cut short or looped) as many
// of its first ones as the tokens so far end with, as `seamAfterCut` counts them in the next stretch. So a
// word is never skipped that only the next stretch said. An overlap that said nothing (a pause) shares
// nothing. Where the overlap's words are not known whole (its decoder looped, which hides what follows, or
// its room ran out), its beginning (`overlapBeginning`) is measured the same way where the next stretch
// said all of it and the previous stretch's last pass was cut short or looped: as `previousSaid` counts (also
// where the next stretch, cut short itself, said only its beginning), else as far as the tokens so far end
// with its first words, none where they say none of its opening words, and where they say all of it, as far
// as they end with the next stretch's first tokens. Otherwise
// the shared runs above decide; where the overlap's decoder looped and the tokens so far end with its round,
// among the next stretch's tokens up to its own round of that loop alone: what it said after that, it heard
// after the loop began, past where the tokens so far end.
std::size_t overlapSeam(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                        const OverlapHeard &overlap, std::optional<std::size_t> previousSaid, int reach, int minMatch);

} // namespace sonvale
