/*
 * Finds where a keyword's token sequence best fits a matrix of per-frame CTC log probabilities.
 * The keyword is expanded with blanks, and fillDPTable computes for every frame count the best
 * path score together with the frames where that path starts and last matches a symbol. One search
 * reports every score peak over the whole matrix and can merge overlapping hits, while the other
 * reports the single best fit inside a frame range. Both divide the path score by the number of
 * non-wildcard symbols, so keywords of different length can be compared.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcDPAlgorithm.hpp"

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace sonvale::CtcDPAlgorithm {
namespace {

using Matrix = std::vector<std::vector<float>>;

// One state of the expanded keyword: blank, token(id) or wildcard.
struct ExpandedSymbol {
    enum class Kind { blank, token, wildcard } kind;
    int token = 0;
};

// Leading blank, then each keyword symbol followed by a blank: 2N + 1 states.
std::vector<ExpandedSymbol> buildExpandedSequence(const std::vector<int> &keyword) {
    // Symbol i, counted from 1, lands at state 2i − 1 and its trailing blank at 2i; fillDPTable
    // reads its results by this layout. Keyword {7, 9} becomes blank, 7, blank, 9, blank.
    std::vector<ExpandedSymbol> states{{ExpandedSymbol::Kind::blank}};
    for (const int id : keyword) {
        if (id == ContextBiasingConstants::wildcardTokenId)
            states.push_back({ExpandedSymbol::Kind::wildcard});
        else
            states.push_back({ExpandedSymbol::Kind::token, id});
        states.push_back({ExpandedSymbol::Kind::blank});
    }
    return states;
}

// Wildcards add 0 to a path, so counting them in the divisor would make a score look better than
// its real tokens are.
int nonWildcardCount(const std::vector<int> &keyword) {
    return static_cast<int>(std::count_if(keyword.begin(), keyword.end(),
                                          [](int id) { return id != ContextBiasingConstants::wildcardTokenId; }));
}

float emission(const ExpandedSymbol &state, const std::vector<float> &frame, int blankId) {
    const auto classes = static_cast<long>(frame.size());
    switch (state.kind) {
    case ExpandedSymbol::Kind::token:
        // A token id outside the frame's classes makes the path unreachable, whereas a blank id
        // outside them costs nothing.
        return state.token >= 0 && state.token < classes ? frame[static_cast<std::size_t>(state.token)] : unreachable;
    case ExpandedSymbol::Kind::wildcard:
        return 0.0F;
    case ExpandedSymbol::Kind::blank:
        return blankId >= 0 && blankId < classes ? frame[static_cast<std::size_t>(blankId)] : 0.0F;
    }
    return unreachable;
}

// Whether state s may be entered straight from s − 2, past the blank between them.
bool maySkip(const std::vector<ExpandedSymbol> &states, std::size_t s) {
    if (s < 2)
        return false;
    const ExpandedSymbol &to = states[s];
    const ExpandedSymbol &from = states[s - 2];
    // CTC collapses a token repeated without a blank into one, so {7, 7} must pass through the
    // blank between its two states, while {7, 9} may skip it.
    if (to.kind == ExpandedSymbol::Kind::token)
        return !(from.kind == ExpandedSymbol::Kind::token && from.token == to.token);
    if (to.kind == ExpandedSymbol::Kind::wildcard)
        return from.kind != ExpandedSymbol::Kind::wildcard;
    // A blank is never entered by a skip, since that would jump over the keyword symbol before it.
    return false;
}

// The row in [first, last] with the largest score, starting from row 0 at the unreachable mark and
// replacing only on a strictly larger value (the first of equal maxima wins).
template <typename Score> std::size_t bestRow(std::size_t first, std::size_t last, const Score &score) {
    std::size_t best = 0;
    float bestScore = unreachable;
    for (std::size_t r = first; r <= last; ++r)
        if (score(r) > bestScore) {
            bestScore = score(r);
            best = r;
        }
    return best;
}

} // namespace

Tables fillDPTable(const Matrix &logProbs, const std::vector<int> &keywordTokens, int blankId) {
    const std::size_t frames = logProbs.size();
    const std::size_t symbols = keywordTokens.size();
    Tables tables{std::vector<std::vector<float>>(frames + 1, std::vector<float>(symbols + 1, unreachable)),
                  std::vector<std::vector<int>>(frames + 1, std::vector<int>(symbols + 1, 0)),
                  std::vector<std::vector<int>>(frames + 1, std::vector<int>(symbols + 1, 0))};
    // Column 0 is the empty keyword prefix, which costs nothing after any number of frames.
    for (auto &row : tables.dp)
        row[0] = 0.0F;
    if (symbols == 0)
        return tables;

    const std::vector<ExpandedSymbol> states = buildExpandedSequence(keywordTokens);
    const std::size_t width = states.size();
    std::vector<float> alpha((frames + 1) * width, unreachable);
    std::vector<int> start((frames + 1) * width, 0);
    std::vector<int> last((frames + 1) * width, 0);
    const auto at = [width](std::size_t row, std::size_t state) { return row * width + state; };
    // The leading blank is free at every row, so a match can begin after any frame without paying
    // for the audio before it. Its start is the row number, which is also the zero-based index of
    // the next frame.
    for (std::size_t r = 0; r <= frames; ++r) {
        alpha[at(r, 0)] = 0.0F;
        start[at(r, 0)] = static_cast<int>(r);
    }

    for (std::size_t j = 1; j <= frames; ++j) {
        const std::vector<float> &frame = logProbs[j - 1];
        for (std::size_t s = 1; s < width; ++s) {
            const float stay = alpha[at(j - 1, s)];
            const float from = alpha[at(j - 1, s - 1)];
            const float skip = maySkip(states, s) ? alpha[at(j - 1, s - 2)] : unreachable;
            std::size_t predecessor;
            // On equal scores, staying in the state wins over advancing from the neighbour, and
            // advancing wins over skipping the blank.
            if (stay >= from)
                predecessor = stay >= skip ? s : s - 2;
            else
                predecessor = from >= skip ? s - 1 : s - 2;
            const float chosen = alpha[at(j - 1, predecessor)];
            // With no live predecessor the state keeps its initial unreachable mark, so no
            // emission is added to a path that does not exist.
            if (chosen <= unreachableLimit)
                continue;
            alpha[at(j, s)] = emission(states[s], frame, blankId) + chosen;
            start[at(j, s)] = start[at(j - 1, predecessor)];
            // Only symbols move the last match; blanks inherit it, so trailing silence does not
            // lengthen a hit. The value is one past the matched frame. If 7 matches frame 2, a
            // blank frame 3 and 9 frame 4, the start is 2 and the last match 5, and it remains 5
            // through later blanks.
            last[at(j, s)] =
                states[s].kind == ExpandedSymbol::Kind::blank ? last[at(j - 1, predecessor)] : static_cast<int>(j);
        }
    }

    for (std::size_t r = 0; r <= frames; ++r)
        for (std::size_t i = 1; i <= symbols; ++i) {
            const std::size_t symbol = at(r, 2 * i - 1);
            const std::size_t blank = at(r, 2 * i);
            // A prefix may end on its symbol or on the blank after it; the better score is taken,
            // and a tie goes to the symbol.
            const std::size_t chosen = alpha[blank] <= alpha[symbol] ? symbol : blank;
            tables.dp[r][i] = alpha[chosen];
            tables.backtrack[r][i] = start[chosen];
            tables.lastMatch[r][i] = last[chosen];
        }
    return tables;
}

std::vector<Detection> mergeOverlaps(std::vector<Detection> detections) {
    // Sorting by start lets each detection be compared with the last merged one alone.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection &a, const Detection &b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const Detection &next : detections) {
        // Detections that only touch, one ending at 5 and the next starting at 5, are merged too.
        if (!merged.empty() && merged.back().endFrame >= next.startFrame) {
            Detection &last = merged.back();
            const bool nextWins = next.score > last.score;
            // The better score brings its own start, but the end is the later of the two. Score −1
            // over 3 to 8 and score −2 over 6 to 10 give −1 over 3 to 10.
            last = {std::max(last.score, next.score), nextWins ? next.startFrame : last.startFrame,
                    std::max(last.endFrame, next.endFrame)};
        } else {
            merged.push_back(next);
        }
    }
    return merged;
}

std::vector<Detection> ctcWordSpotMultiple(const Matrix &logProbs, const std::vector<int> &keywordTokens,
                                           float minScore, bool mergeOverlap, int blankId) {
    if (keywordTokens.empty() || logProbs.empty())
        return {};
    const Tables tables = fillDPTable(logProbs, keywordTokens, blankId);
    const int count = nonWildcardCount(keywordTokens);
    // A keyword made only of wildcards would otherwise divide by zero.
    const float divisor = count >= 1 ? static_cast<float>(count) : 1.0F;
    const std::size_t frames = logProbs.size();
    const std::size_t n = keywordTokens.size();
    // Each symbol consumes at least one frame, so fewer frames than symbols cannot hold the
    // keyword.
    if (frames < n)
        return {};

    const auto score = [&](std::size_t r) { return tables.dp[r][n] / divisor; };
    std::vector<Detection> detections;
    for (std::size_t r = n; r <= frames; ++r) {
        const float here = score(r);
        const float previous = r > n ? score(r - 1) : unreachable;
        const float next = r < frames ? score(r + 1) : unreachable;
        // The uneven comparison reports a plateau once, at its last row: of −3, −1, −1, −4 only
        // the second −1 is a peak.
        if (previous <= here && next < here && here >= minScore)
            detections.push_back({here, tables.backtrack[r][n], tables.lastMatch[r][n]});
    }
    if (detections.empty()) {
        const std::size_t best = bestRow(n, frames, score);
        // Row 0 means that no row beat the unreachable mark; it cannot be a real hit because the
        // search starts at row n, which is at least 1.
        const float bestScore = best == 0 ? unreachable : score(best);
        if (minScore <= bestScore)
            detections.push_back({bestScore, tables.backtrack[best][n], tables.lastMatch[best][n]});
    }
    return mergeOverlap ? mergeOverlaps(std::move(detections)) : detections;
}

Detection ctcWordSpotConstrained(const Matrix &logProbs, const std::vector<int> &keywordTokens, int searchStartFrame,
                                 int searchEndFrame, int blankId) {
    constexpr float notFound = -std::numeric_limits<float>::infinity();
    const int s = std::max(0, searchStartFrame);
    // The range is clamped to the matrix: −2 to 50 over 30 frames becomes 0 to 30. An empty or
    // reversed range then returns negative infinity.
    const int e = static_cast<int>(std::min<long long>(searchEndFrame, static_cast<long long>(logProbs.size())));
    if (keywordTokens.empty() || s >= e)
        return {notFound, s, s};
    const Matrix window(logProbs.begin() + s, logProbs.begin() + e);
    const std::size_t n = keywordTokens.size();
    if (window.size() < n)
        return {notFound, s, s};
    const Tables tables = fillDPTable(window, keywordTokens, blankId);
    // The undivided scores are enough here, as one positive divisor for all rows would not change
    // their order.
    const std::size_t best = bestRow(n, window.size(), [&](std::size_t r) { return tables.dp[r][n]; });
    const int count = nonWildcardCount(keywordTokens);
    const float value = tables.dp[best][n];
    const float score = count >= 1 ? value / static_cast<float>(count) : value;
    // The tables count from the window's first frame, so s is added back: with s at 40, a start of
    // 2 and a last match of 5 become 42 and 45.
    return {score, s + tables.backtrack[best][n], s + tables.lastMatch[best][n]};
}

} // namespace sonvale::CtcDPAlgorithm
