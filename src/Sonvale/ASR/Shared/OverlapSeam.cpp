#include "Sonvale/ASR/Shared/OverlapSeam.hpp"

#include "Sonvale/ASR/Shared/RepetitionStart.hpp"

#include <algorithm>
#include <unordered_map>

namespace sonvale {

namespace {

// Words a stretch may mishear at its edge, before what it shares with the stretch it overlaps.
constexpr std::size_t kEdgeMishearings = 2;

// The fewest tokens after a loop's round that place a seam past it.
constexpr std::size_t kLeastHeldPastTheLoop = 2;

// A run of tokens shared by the tail of the tokens so far and the head of the next stretch's.
struct SharedRun {
    std::size_t joinedEnd; // one past the run's last token in the tokens so far
    std::size_t nextEnd;   // one past the run's last token in the next stretch's tokens
    std::size_t length;
};

// Every run ending at a pair of equal tokens, in the scan order of the merge (tail positions, then head
// positions), longest first; runs of equal length keep that order.
std::vector<SharedRun> sharedRuns(const std::vector<int> &joined, const std::vector<int> &next, std::size_t reach,
                                  std::size_t headLimit) {
    const std::size_t tailLength = std::min(reach, joined.size());
    const std::size_t headLength = std::min({reach, next.size(), headLimit});
    const std::size_t tailOffset = joined.size() - tailLength;
    std::vector<SharedRun> runs;
    std::vector<std::size_t> previous(headLength + 1, 0);
    std::vector<std::size_t> current(headLength + 1, 0);
    for (std::size_t i = 0; i < tailLength; ++i) {
        for (std::size_t j = 0; j < headLength; ++j) {
            current[j + 1] = joined[tailOffset + i] == next[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > 0)
                runs.push_back({tailOffset + i + 1, j + 1, current[j + 1]});
        }
        std::swap(previous, current);
    }
    std::stable_sort(runs.begin(), runs.end(),
                     [](const SharedRun &a, const SharedRun &b) { return a.length > b.length; });
    return runs;
}

// Tokens of `next` before the run that differ from the token the same distance before the run's copy in
// the tokens so far (or have none there): where both said the same words up to the run, none.
std::size_t misalignedBefore(const std::vector<int> &joined, const std::vector<int> &next, const SharedRun &run) {
    const std::size_t nextStart = run.nextEnd - run.length;
    const std::size_t joinedStart = run.joinedEnd - run.length;
    std::size_t misaligned = 0;
    for (std::size_t back = 1; back <= nextStart; ++back)
        if (back > joinedStart || joined[joinedStart - back] != next[nextStart - back])
            ++misaligned;
    return misaligned;
}

// Whether both copies of a short run lie in the overlap as their stretches place them: one token's share
// of slack on each side, and no check for a stretch cut short, whose tokens' places are unknown.
bool inOverlap(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
               const SharedRun &run) {
    if (previous.spread) {
        const std::size_t fromEnd = joined.size() - (run.joinedEnd - run.length);
        if (fromEnd > previous.tokens.size())
            return false;
        const double position = previous.sharePosition(previous.tokens.size() - fromEnd);
        if (position < static_cast<double>(next.start) - previous.shareLength())
            return false;
    }
    if (next.spread) {
        const double position = next.sharePosition(run.nextEnd - 1);
        if (position > static_cast<double>(previous.end) + next.shareLength())
            return false;
    }
    return true;
}

// A word said once in the tail of the tokens so far and once in the head of the next stretch.
struct SharedWord {
    std::size_t joinedAt;
    std::size_t nextAt;
};

// Where each token is said in `tokens[first, end)`: its place when said once, `kSaidAgain` when more often.
constexpr std::size_t kSaidAgain = static_cast<std::size_t>(-1);
std::unordered_map<int, std::size_t> placesOfSingleWords(const std::vector<int> &tokens, std::size_t first,
                                                         std::size_t end) {
    std::unordered_map<int, std::size_t> places;
    for (std::size_t k = first; k < end; ++k) {
        const auto [place, isNew] = places.emplace(tokens[k], k);
        if (!isNew)
            place->second = kSaidAgain;
    }
    return places;
}

// The longest chain of words said once in each of the tail and the head, in the same order in both: what
// the two stretches both heard where what else they said there (words invented over noise, a loop)
// disagrees.
std::vector<SharedWord> sharedWordChain(const std::vector<int> &joined, const std::vector<int> &next,
                                        std::size_t tailReach, std::size_t headReach) {
    const std::size_t tailStart = joined.size() - std::min(tailReach, joined.size());
    const auto inTail = placesOfSingleWords(joined, tailStart, joined.size());
    const auto inHead = placesOfSingleWords(next, 0, std::min(headReach, next.size()));
    std::vector<SharedWord> words;
    for (std::size_t k = tailStart; k < joined.size(); ++k) {
        const auto head = inHead.find(joined[k]);
        if (inTail.at(joined[k]) == k && head != inHead.end() && head->second != kSaidAgain)
            words.push_back({k, head->second});
    }
    // Longest chain rising in both: for each word, the longest chain ending with it.
    std::vector<std::size_t> length(words.size(), 1), before(words.size(), kSaidAgain);
    std::size_t longest = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        for (std::size_t e = 0; e < k; ++e)
            if (words[e].nextAt < words[k].nextAt && length[e] + 1 > length[k]) {
                length[k] = length[e] + 1;
                before[k] = e;
            }
        // Of equally long chains, the one that ends first in the next stretch: a word said once in the tokens so
        // far may come again later in it (a phrase said again), and what lies before that is the next's alone.
        if (length[k] > length[longest] || (length[k] == length[longest] && words[k].nextAt < words[longest].nextAt))
            longest = k;
    }
    std::vector<SharedWord> chain;
    for (std::size_t k = words.empty() ? kSaidAgain : longest; k != kSaidAgain; k = before[k])
        chain.push_back(words[k]);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Where the two sides disagree around what both heard (words invented over noise, a loop, a stretch cut
// short), no run is long enough and neither side's placement of its tokens can be trusted: the words both
// said once, in the same order, mark the seam, and the next stretch takes over after the last of them and
// after what the tokens so far end with past it, where the next stretch says the same next (words said more
// than once, as "the", that both heard after it), but for a few it missed at the edge of a loop. The words
// before them in the next stretch are few (those misheard at its edge), or the shared words lie past the
// overlap (a phrase said again).
std::size_t seamAtSharedWords(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                              std::size_t reach, std::size_t headLimit) {
    // The previous stretch's tokens and the next's may all lie in the overlap, whatever their number.
    const std::vector<SharedWord> chain = sharedWordChain(joined, next.tokens, std::max(reach, previous.tokens.size()),
                                                          std::min(std::max(reach, next.tokens.size()), headLimit));
    if (chain.empty() || chain.front().nextAt > kEdgeMishearings)
        return 0;
    // What the tokens so far say after the last of them, the next stretch says next, but for a few words it
    // missed at the edge of a loop before them.
    const std::size_t after = chain.back().nextAt + 1, said = joined.size() - chain.back().joinedAt - 1;
    for (std::size_t k = std::min(said, next.tokens.size() - after); k > 0 && said - k <= kEdgeMishearings; --k)
        if (std::equal(joined.end() - static_cast<std::ptrdiff_t>(k), joined.end(),
                       next.tokens.begin() + static_cast<std::ptrdiff_t>(after)))
            return after + k;
    return after;
}

// Of an overlap of `n` tokens, the fewest two stretches must say alike: all but the few misheard at its
// start, and all of a short one.
std::size_t leastOfOverlap(std::size_t n) {
    return std::max(n > kEdgeMishearings ? n - kEdgeMishearings : 0, std::min<std::size_t>(n, 3));
}

// Whether `joined` ends with what the overlap said (but for a few misheard at its start).
bool endsWithOverlap(const std::vector<int> &joined, const std::vector<int> &heard) {
    const std::size_t k = leastOfOverlap(heard.size());
    return joined.size() >= k && std::equal(heard.end() - static_cast<std::ptrdiff_t>(k), heard.end(),
                                            joined.end() - static_cast<std::ptrdiff_t>(k));
}

// The most of the overlap's first tokens that `joined` ends with (but for a few misheard at its start).
std::size_t overlapStartHeld(const std::vector<int> &joined, const std::vector<int> &heard) {
    for (std::size_t k = heard.size(); k > 0; --k)
        if (endsWithOverlap(joined, {heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(k)}))
            return k;
    return 0;
}

// The seam by shared runs, then by words said once, among the first `headLimit` tokens of `next` alone.
std::size_t seamBySharedTokens(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                               int reach, int minMatch, std::size_t headLimit) {
    if (joined.empty() || next.tokens.empty() || reach < 1)
        return 0;
    const auto longEnough = static_cast<std::size_t>(std::max(minMatch, 1));
    for (const SharedRun &run : sharedRuns(joined, next.tokens, static_cast<std::size_t>(reach), headLimit)) {
        if (run.length >= longEnough) {
            if (misalignedBefore(joined, next.tokens, run) <= std::max(kEdgeMishearings, run.length))
                return run.nextEnd;
            continue;
        }
        const bool endToStart = run.nextEnd == run.length && run.joinedEnd == joined.size();
        if (endToStart && inOverlap(joined, previous, next, run))
            return run.nextEnd;
    }
    return seamAtSharedWords(joined, previous, next, static_cast<std::size_t>(reach), headLimit);
}

// The overlap's words up to the loop its decoder fell into there and a round of it; none without a loop.
std::optional<std::vector<int>> overlapUpToItsLoop(const OverlapHeard &overlap) {
    const auto loop = findRepetitionStart(overlap.tokens);
    if (!loop)
        return std::nullopt;
    return std::vector<int>(overlap.tokens.begin(),
                            overlap.tokens.begin() + static_cast<std::ptrdiff_t>(loop->keptEnd()));
}

// How many of the next stretch's first tokens say the overlap's words up to its loop and the round, where they
// say all of them.
std::optional<std::size_t> saidThroughTheRound(const std::vector<int> &next, const std::vector<int> &upToLoop) {
    const OverlapSaid said = saidOfOverlap(next, {upToLoop, true});
    return said.throughItsEnd ? std::optional(said.end) : std::nullopt;
}

// How many of the next stretch's first tokens it said over the overlap, where a decoder looped there and
// the tokens so far end where it began to: it said the overlap's words up to the loop and a round of it,
// and so did the next stretch, which heard the same sound from the same start; what that stretch said after
// its round, it heard after the loop began, where the tokens so far hold nothing. Unknown otherwise: the
// decoder's room ran out without a loop, the tokens so far go on past the loop (a later pass heard what
// followed it), or the next stretch said something else there.
std::optional<std::size_t> saidUpToLoop(const std::vector<int> &joined, const std::vector<int> &next,
                                        const OverlapHeard &overlap) {
    const std::optional<std::vector<int>> upToLoop = overlapUpToItsLoop(overlap);
    if (!upToLoop || !endsWithOverlap(joined, *upToLoop))
        return std::nullopt;
    return saidThroughTheRound(next, *upToLoop);
}

// Whether a stretch's tokens begin with what a pass over its samples before the overlap said.
bool beginsWith(const std::vector<int> &tokens, const std::vector<int> &before) {
    return before.size() <= tokens.size() && std::equal(before.begin(), before.end(), tokens.begin());
}

// Where the previous stretch's tokens begin among the tokens so far, which end with them (or with their end).
std::vector<int>::const_iterator previousTokensStart(const std::vector<int> &joined, const HeardStretch &previous) {
    return joined.end() - static_cast<std::ptrdiff_t>(std::min(previous.tokens.size(), joined.size()));
}

// Where a decoder looped over the overlap and the tokens so far go on past its round (a later pass of the
// previous stretch heard what followed the loop), the next stretch, which said the overlap's words up to the
// loop and a round of it, takes over past what both heard after the loop began: what it says after its round
// begins with what the tokens so far hold after their copy of the round, but for a word or two at the loop's
// edge that only the tokens so far hold. Unknown where it says something else there, or where fewer than two
// words follow the round.
std::optional<std::size_t> seamPastTheLoop(const std::vector<int> &joined, const HeardStretch &previous,
                                           const std::vector<int> &next, const OverlapHeard &overlap) {
    const std::optional<std::vector<int>> upToLoop = overlapUpToItsLoop(overlap);
    if (!upToLoop || joined.empty())
        return std::nullopt;
    const std::optional<std::size_t> said = saidThroughTheRound(next, *upToLoop);
    if (!said)
        return std::nullopt;
    const std::size_t k = leastOfOverlap(upToLoop->size());
    const auto first = static_cast<std::size_t>(previousTokensStart(joined, previous) - joined.begin());
    for (std::size_t roundEnd = joined.size() - 1; roundEnd >= first + k && roundEnd >= k; --roundEnd) {
        const auto at = joined.begin() + static_cast<std::ptrdiff_t>(roundEnd);
        if (!std::equal(upToLoop->end() - static_cast<std::ptrdiff_t>(k), upToLoop->end(),
                        at - static_cast<std::ptrdiff_t>(k)))
            continue;
        const auto after = static_cast<std::size_t>(joined.end() - at);
        for (std::size_t edge = 0; edge <= kEdgeMishearings && after >= edge + kLeastHeldPastTheLoop; ++edge) {
            const auto held = static_cast<std::ptrdiff_t>(after - edge);
            if (next.size() >= *said + static_cast<std::size_t>(held) &&
                std::equal(at + static_cast<std::ptrdiff_t>(edge), joined.end(),
                           next.begin() + static_cast<std::ptrdiff_t>(*said)))
                return *said + static_cast<std::size_t>(held);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether the previous stretch's tokens say what the overlap said (but for a few misheard at its start).
bool previousSaidOverlap(const std::vector<int> &joined, const HeardStretch &previous, const std::vector<int> &heard) {
    const std::size_t k = leastOfOverlap(heard.size());
    return std::search(previousTokensStart(joined, previous), joined.end(),
                       heard.end() - static_cast<std::ptrdiff_t>(k), heard.end()) != joined.end();
}

// Whether the previous stretch's tokens say any of the overlap's first words (those it may have misheard at
// its edge, and the first after them): a pass that went on over the overlap saying other words after them
// (invented over noise), or a word said again.
bool previousSaidOverlapOpening(const std::vector<int> &joined, const HeardStretch &previous,
                                const std::vector<int> &heard) {
    const auto opening = heard.begin() + static_cast<std::ptrdiff_t>(std::min(heard.size(), kEdgeMishearings + 1));
    return std::find_first_of(previousTokensStart(joined, previous), joined.end(), heard.begin(), opening) !=
           joined.end();
}

// The most of the next stretch's first tokens, at least `from`, that the tokens so far end with, but for a word
// or two it heard at its very edge: where the previous stretch's pass said the overlap's beginning and went
// on, what it said after it. Unknown where the tokens so far end otherwise (that pass said other words there).
std::optional<std::size_t> nextHeadHeld(const std::vector<int> &joined, const std::vector<int> &next,
                                        std::size_t from) {
    for (std::size_t end = next.size(); end >= std::max<std::size_t>(from, 1); --end)
        for (std::size_t edge = 0; edge <= kEdgeMishearings && edge < end; ++edge)
            if (end - edge <= joined.size() &&
                std::equal(next.begin() + static_cast<std::ptrdiff_t>(edge),
                           next.begin() + static_cast<std::ptrdiff_t>(end),
                           joined.end() - static_cast<std::ptrdiff_t>(end - edge)))
                return end;
    return std::nullopt;
}

// How many of the next stretch's first tokens the tokens so far hold, where the previous stretch's last pass
// was cut short or looped within or before what the overlap heard whole (`heard`), which the next stretch said
// up to `nextSaid`, and no pass over what came before the overlap measured it: as far as the tokens so far end
// with the overlap's first words (that pass stopped within them), none of them where they say none of its
// opening words (it stopped before the overlap), or, where they say all of it, as far as they end with the
// next stretch's first tokens past it (it said all of it and went on). Unknown where that pass went on over
// the overlap saying other words (invented over noise): the shared runs decide.
std::optional<std::size_t> seamAfterStoppedPass(const std::vector<int> &joined, const HeardStretch &previous,
                                                const HeardStretch &next, const OverlapHeard &heard,
                                                std::size_t nextSaid) {
    const std::size_t held = overlapStartHeld(joined, heard.tokens);
    if (held == 0) {
        if (previousSaidOverlap(joined, previous, heard.tokens))
            return nextHeadHeld(joined, next.tokens, nextSaid);
        if (previousSaidOverlapOpening(joined, previous, heard.tokens))
            return std::nullopt;
    }
    return std::min(seamAfterCut(joined, next.tokens, heard, held), nextSaid);
}

// Where the overlap's own pass looped or ran out of room, what it said before that still shows how far the
// tokens so far hold the next stretch's first tokens, where the next stretch said all of it and the previous
// stretch's last pass was cut short or looped: as many as a pass over what came before the overlap shows it
// said, or as `seamAfterStoppedPass` tells; where the next stretch was cut short within it, as that pass
// shows alone. Unknown where the previous pass ran to its end or where the next stretch said something else:
// the shared runs decide.
std::optional<std::size_t> seamWithinOverlapBeginning(const std::vector<int> &joined, const HeardStretch &previous,
                                                      const HeardStretch &next, const OverlapHeard &overlap,
                                                      std::optional<std::size_t> previousSaid) {
    const OverlapHeard begun = overlapBeginning(overlap);
    if (previous.toEnd || begun.tokens.empty())
        return std::nullopt;
    const OverlapSaid nextSaid = saidOfOverlap(next.tokens, begun);
    // A next stretch cut short itself within that beginning said nothing else: every token of it is the
    // overlap's, and a measured previous stretch says how many of them the tokens so far hold.
    const bool nextCutWithin = !next.toEnd && nextSaid.end == next.tokens.size();
    if (previousSaid && (nextSaid.throughItsEnd || nextCutWithin))
        return std::min(seamAfterCut(joined, next.tokens, begun, *previousSaid), nextSaid.end);
    if (!nextSaid.throughItsEnd)
        return std::nullopt;
    return seamAfterStoppedPass(joined, previous, next, begun, nextSaid.end);
}

} // namespace

std::size_t overlapSeam(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                        int reach, int minMatch) {
    return seamBySharedTokens(joined, previous, next, reach, minMatch, next.tokens.size());
}

OverlapHeard overlapBeginning(const OverlapHeard &overlap) {
    if (overlap.whole)
        return overlap;
    const auto loop = findRepetitionStart(overlap.tokens);
    const auto end = static_cast<std::ptrdiff_t>(loop ? loop->firstInstance : overlap.tokens.size());
    return {{overlap.tokens.begin(), overlap.tokens.begin() + end}, true};
}

OverlapSaid saidOfOverlap(const std::vector<int> &tokens, const OverlapHeard &overlap) {
    const std::vector<int> &heard = overlap.tokens;
    const std::size_t n = heard.size();
    if (n == 0)
        return {0, true};
    // The overlap's last `k` tokens, all of them or all but a few misheard first, said from the start.
    for (std::size_t k = n; k >= std::max(leastOfOverlap(n), std::size_t{1}); --k)
        for (std::size_t at = 0; at <= n - k + kEdgeMishearings && at + k <= tokens.size(); ++at)
            if (std::equal(heard.end() - static_cast<std::ptrdiff_t>(k), heard.end(),
                           tokens.begin() + static_cast<std::ptrdiff_t>(at)))
                return {at + k, true};
    const auto differ = std::mismatch(tokens.begin(), tokens.end(), heard.begin(), heard.end());
    return {static_cast<std::size_t>(differ.first - tokens.begin()), false};
}

std::optional<std::size_t> cutStretchSaidOfOverlap(const std::vector<int> &tokens, const std::vector<int> &before,
                                                   bool beforeCut, const OverlapHeard &overlap) {
    if (beforeCut)
        return 0;
    if (!beginsWith(tokens, before))
        return std::nullopt;
    const std::size_t inOverlap = tokens.size() - before.size();
    if (inOverlap > overlap.tokens.size() ||
        !std::equal(tokens.begin() + static_cast<std::ptrdiff_t>(before.size()), tokens.end(), overlap.tokens.begin()))
        return std::nullopt;
    return inOverlap;
}

std::optional<std::size_t> overlapSaidBeforeOtherWords(const std::vector<int> &tokens, const std::vector<int> &before,
                                                       const OverlapHeard &overlap) {
    if (before.size() >= tokens.size() || !beginsWith(tokens, before))
        return std::nullopt;
    const auto said = std::mismatch(tokens.begin() + static_cast<std::ptrdiff_t>(before.size()), tokens.end(),
                                    overlap.tokens.begin(), overlap.tokens.end());
    const auto count = static_cast<std::size_t>(said.second - overlap.tokens.begin());
    return count > 0 ? std::optional(count) : std::nullopt;
}

std::size_t seamAfterCut(const std::vector<int> &joined, const std::vector<int> &next, const OverlapHeard &overlap,
                         std::size_t said) {
    if (said > 0) {
        const OverlapHeard begun{{overlap.tokens.begin(), overlap.tokens.begin() + static_cast<std::ptrdiff_t>(said)},
                                 true};
        return saidOfOverlap(next, begun).end;
    }
    // None of the overlap: only a word or two the next stretch heard at its very edge, before it says the
    // overlap's first words, where the tokens so far end with them (a word across the overlap's start, which
    // both heard).
    const auto opening = static_cast<std::ptrdiff_t>(std::min<std::size_t>(overlap.tokens.size(), 3));
    for (std::size_t edge = 0; edge <= kEdgeMishearings && edge + static_cast<std::size_t>(opening) <= next.size();
         ++edge) {
        const auto at = next.begin() + static_cast<std::ptrdiff_t>(edge);
        if (!std::equal(overlap.tokens.begin(), overlap.tokens.begin() + opening, at))
            continue;
        const bool held = joined.size() >= edge && std::equal(next.begin(), at, joined.end() - (at - next.begin()));
        return held ? edge : 0;
    }
    return 0;
}

std::size_t overlapSeam(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                        const OverlapHeard &overlap, std::optional<std::size_t> previousSaid, int reach, int minMatch) {
    if (!overlap.whole) {
        if (const auto seam = seamWithinOverlapBeginning(joined, previous, next, overlap, previousSaid))
            return *seam;
        if (const auto seam = seamPastTheLoop(joined, previous, next.tokens, overlap))
            return *seam;
        return seamBySharedTokens(joined, previous, next, reach, minMatch,
                                  saidUpToLoop(joined, next.tokens, overlap).value_or(next.tokens.size()));
    }
    const std::size_t nextSaid = saidOfOverlap(next.tokens, overlap).end;
    if (previousSaid)
        return std::min(seamAfterCut(joined, next.tokens, overlap, *previousSaid), nextSaid);
    if (endsWithOverlap(joined, overlap.tokens))
        return nextSaid;
    if (previous.toEnd) {
        // It heard the overlap whole, yet may have missed a word or two at its very end.
        const std::vector<int> &heard = overlap.tokens;
        for (std::size_t k = heard.size() - 1; k > 0 && k + kEdgeMishearings >= heard.size(); --k) {
            const OverlapHeard begun{{heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(k)}, true};
            if (endsWithOverlap(joined, begun.tokens))
                return saidOfOverlap(next.tokens, begun).end;
        }
        return nextSaid;
    }
    // Its last pass was cut short (or looped) before the overlap's end: it said of the overlap what the tokens
    // so far end with, measured against what the overlap heard as for a pass that ran to its end.
    return std::min(seamAfterCut(joined, next.tokens, overlap, overlapStartHeld(joined, overlap.tokens)), nextSaid);
}

} // namespace sonvale
