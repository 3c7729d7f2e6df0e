#pragma once

#include <vector>

namespace sonvale {

// Keyword alignment over per-frame CTC log-probabilities: the keyword's tokens in order, each lasting
// one or more frames, blanks around and between them, a token id of -1 matching any frame for free,
// starting and ending at any frame.
namespace CtcDPAlgorithm {

// Marks a cell no path reaches; a candidate at or below half of it counts as unreachable.
inline constexpr float unreachable = -3.4028235e38F;
inline constexpr float unreachableLimit = -1.7014117e38F;

struct Tables {
    // (frames + 1) × (keyword tokens + 1): the best score of a path that has matched the first i
    // keyword tokens by row r (row r follows frame r − 1), with its first frame and its exclusive end.
    std::vector<std::vector<float>> dp;
    std::vector<std::vector<int>> backtrack;
    std::vector<std::vector<int>> lastMatch;
};

struct Detection {
    float score; // the path's log-probability over the keyword's non-wildcard token count
    int startFrame;
    int endFrame; // exclusive
    friend bool operator==(const Detection &, const Detection &) = default;
};

// The alignment tables; with an empty keyword only column 0. A non-empty keyword needs a frame.
Tables fillDPTable(const std::vector<std::vector<float>> &logProbs, const std::vector<int> &keywordTokens, int blankId);

// Every local peak of the per-row score at or above `minScore`, or, when there is none, the best row
// if it reaches `minScore`. With `mergeOverlap` the detections are sorted by start and touching or
// overlapping ones merged (the better score and its start, the later end).
std::vector<Detection> ctcWordSpotMultiple(const std::vector<std::vector<float>> &logProbs,
                                           const std::vector<int> &keywordTokens, float minScore, bool mergeOverlap,
                                           int blankId);

// Sorted by start frame (stable), then each detection that touches or overlaps the one before is
// merged into it: the larger score with its start (the earlier start on equal scores), the later end.
std::vector<Detection> mergeOverlaps(std::vector<Detection> detections);

// The best placement inside frames [searchStartFrame, searchEndFrame), in whole-matrix frames;
// (-infinity, s, s) when the window is empty or shorter than the keyword.
Detection ctcWordSpotConstrained(const std::vector<std::vector<float>> &logProbs, const std::vector<int> &keywordTokens,
                                 int searchStartFrame, int searchEndFrame, int blankId);

} // namespace CtcDPAlgorithm

} // namespace sonvale
