#pragma once

#include "Sonvale/ASR/Parakeet/TokenDeduplication/SequenceMatch.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace sonvale {

// Sequence alignment over lists of any element type; the caller's predicate decides whether a left and
// a right element match.
struct SequenceMatcher {
    // One match of length 1 per pair of the longest common subsequence, both positions ascending. The
    // trace-back prefers the diagonal when the pair matches; otherwise it follows the larger neighbour
    // and, on a tie, moves the right position. The predicate runs once per cell while filling the table
    // and again along the trace. Empty lists yield no match.
    template <typename Left, typename Right, typename Matcher>
    static std::vector<SequenceMatch> findLongestCommonSubsequence(const std::vector<Left> &left,
                                                                   const std::vector<Right> &right, Matcher &&matcher) {
        const std::size_t rows = left.size();
        const std::size_t columns = right.size();
        if (rows == 0 || columns == 0)
            return {};
        const std::size_t width = columns + 1;
        std::vector<int> table((rows + 1) * width, 0);
        const auto cell = [&](std::size_t i, std::size_t j) -> int & { return table[i * width + j]; };
        for (std::size_t i = 1; i <= rows; ++i)
            for (std::size_t j = 1; j <= columns; ++j)
                cell(i, j) = matcher(left[i - 1], right[j - 1]) ? cell(i - 1, j - 1) + 1
                                                                : std::max(cell(i - 1, j), cell(i, j - 1));

        std::vector<SequenceMatch> matches;
        std::size_t i = rows;
        std::size_t j = columns;
        while (i > 0 && j > 0) {
            if (matcher(left[i - 1], right[j - 1])) {
                matches.push_back({static_cast<int>(i - 1), static_cast<int>(j - 1), 1});
                --i;
                --j;
            } else if (cell(i, j - 1) < cell(i - 1, j)) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(matches.begin(), matches.end());
        return matches;
    }
    // The longest run of at least two elements that ends `left` and begins `right`, no longer than
    // `maxOverlap`; a single-element overlap is never reported.
    template <typename Element, typename Matcher>
    static std::optional<SequenceMatch> findSuffixPrefixMatch(const std::vector<Element> &left,
                                                              const std::vector<Element> &right, int maxOverlap,
                                                              Matcher &&matcher) {
        const int p = static_cast<int>(left.size()), c = static_cast<int>(right.size());
        if (std::min(p, maxOverlap) <= 1 || std::min(c, maxOverlap) <= 1)
            return std::nullopt;
        for (int k = std::min({p, c, maxOverlap}); k >= 2; --k) {
            bool all = true;
            for (int i = 0; i < k && all; ++i)
                all = matcher(left[static_cast<std::size_t>(p - k + i)], right[static_cast<std::size_t>(i)]);
            if (all)
                return SequenceMatch{p - k, 0, k};
        }
        return std::nullopt;
    }

    // The longest run of at least two elements from the last `maxSearchLength` of `left` that appears in
    // `right` starting before position `boundarySearchFrames`; the earliest such pair of starts for
    // that length.
    template <typename Element, typename Matcher>
    static std::optional<SequenceMatch>
    findBoundedSubstringMatch(const std::vector<Element> &left, const std::vector<Element> &right, int maxSearchLength,
                              int boundarySearchFrames, Matcher &&matcher) {
        const int p = static_cast<int>(left.size()), c = static_cast<int>(right.size());
        if (p < 2 || c < 2 || maxSearchLength < 2)
            return std::nullopt;
        for (int k = std::min(c, maxSearchLength); k >= 2; --k) {
            for (int leftStart = std::max(0, p - maxSearchLength); leftStart <= p - k; ++leftStart) {
                for (int rightStart = 0; rightStart < std::min(c - k + 1, boundarySearchFrames); ++rightStart) {
                    bool all = true;
                    for (int i = 0; i < k && all; ++i)
                        all = matcher(left[static_cast<std::size_t>(leftStart + i)],
                                      right[static_cast<std::size_t>(rightStart + i)]);
                    if (all)
                        return SequenceMatch{leftStart, rightStart, k};
                }
            }
        }
        return std::nullopt;
    }
};

} // namespace sonvale
