/*
 * Finds the longest run common to the end of one token list and the start of the next with a
 * two-row table, then appends the second list from behind that run.
 */
#include "Sonvale/ASR/Shared/TokenStreamMerge.hpp"

#include <algorithm>
#include <cstddef>

namespace sonvale {

std::vector<int> mergeTokenStreams(const std::vector<int> &prefix, const std::vector<int> &suffix, int windowTokens,
                                   int minMatch) {
    if (prefix.empty())
        return suffix;
    if (suffix.empty())
        return prefix;
    // A negative window counts as 0: nothing is compared and the lists are simply concatenated.
    const std::size_t window = static_cast<std::size_t>(std::max(windowTokens, 0));
    const std::size_t tailLength = std::min(window, prefix.size());
    const std::size_t headLength = std::min(window, suffix.size());
    const int *tail = prefix.data() + (prefix.size() - tailLength);
    const int *head = suffix.data();

    // run[j + 1]: length of the common run ending at the current tail position and head position j.
    std::vector<std::size_t> previous(headLength + 1, 0);
    std::vector<std::size_t> current(headLength + 1, 0);
    std::size_t bestLength = 0;
    std::size_t bestHeadEnd = 0; // one past the run's last head position
    for (std::size_t i = 0; i < tailLength; ++i) {
        for (std::size_t j = 0; j < headLength; ++j) {
            // A match extends the run that ended one position earlier in both lists, the diagonal
            // neighbour; a mismatch resets it to 0.
            current[j + 1] = tail[i] == head[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > bestLength) {
                bestLength = current[j + 1];
                bestHeadEnd = j + 1;
            }
        }
        std::swap(previous, current);
    }

    std::vector<int> merged = prefix;
    const bool joined = bestLength > 0 && bestLength >= static_cast<std::size_t>(std::max(minMatch, 0));
    // Suffix tokens before the run go too: 1 2 3 4 and 9 3 4 5 with minMatch 2 give bestHeadEnd 3,
    // hence 1 2 3 4 5.
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(joined ? bestHeadEnd : 0), suffix.end());
    return merged;
}

} // namespace sonvale
