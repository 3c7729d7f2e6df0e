#include "Sonvale/ASR/Shared/OverlapSeam.hpp"

#include <algorithm>

namespace sonvale {

namespace {

// A run of tokens shared by the tail of the tokens so far and the head of the next stretch's.
struct SharedRun {
    std::size_t joinedEnd; // one past the run's last token in the tokens so far
    std::size_t nextEnd;   // one past the run's last token in the next stretch's tokens
    std::size_t length;
};

// Every run ending at a pair of equal tokens, in the scan order of the merge (tail positions, then head
// positions), longest first; runs of equal length keep that order.
std::vector<SharedRun> sharedRuns(const std::vector<int> &joined, const std::vector<int> &next, std::size_t reach) {
    const std::size_t tailLength = std::min(reach, joined.size());
    const std::size_t headLength = std::min(reach, next.size());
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

} // namespace

std::size_t overlapSeam(const std::vector<int> &joined, const HeardStretch &previous, const HeardStretch &next,
                        int reach, int minMatch) {
    if (joined.empty() || next.tokens.empty() || reach < 1)
        return 0;
    const auto longEnough = static_cast<std::size_t>(std::max(minMatch, 1));
    for (const SharedRun &run : sharedRuns(joined, next.tokens, static_cast<std::size_t>(reach))) {
        if (run.length >= longEnough) {
            if (misalignedBefore(joined, next.tokens, run) <= std::max<std::size_t>(2, run.length))
                return run.nextEnd;
            continue;
        }
        const bool endToStart = run.nextEnd == run.length && run.joinedEnd == joined.size();
        if (endToStart && inOverlap(joined, previous, next, run))
            return run.nextEnd;
    }
    return 0;
}

} // namespace sonvale
