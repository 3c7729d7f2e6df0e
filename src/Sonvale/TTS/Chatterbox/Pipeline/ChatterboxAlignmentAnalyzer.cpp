/*
 * Each step appends the attention rows, cut to the text span, to a growing history, moves a text
 * position by small jumps only, and then rewrites the logits. Completion is a one-way flag, and
 * completedAt_ is an index into that history from which the tail checks sum. Forcing the end of
 * speech comes after holding it back, so it wins when both apply.
 */
#include "Sonvale/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>
#include <array>

namespace sonvale {
namespace {

constexpr std::int64_t trackBack = 3;
constexpr std::int64_t trackForward = 6;
constexpr std::int64_t completionMargin = 3;
constexpr float tailThreshold = 5.0F;
constexpr float repetitionThreshold = 5.0F;
constexpr std::int64_t repetitionMargin = 5;
constexpr std::int64_t minimumCheckedSpan = 6;
constexpr std::size_t tokenWindow = 8;

// The first of equal values wins, and an empty row gives 0.
std::int64_t argmax(const std::vector<float> &row) {
    std::int64_t best = 0;
    for (std::size_t i = 1; i < row.size(); ++i)
        if (row[i] > row[static_cast<std::size_t>(best)])
            best = static_cast<std::int64_t>(i);
    return best;
}

} // namespace

ChatterboxAlignmentAnalyzer::ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd,
                                                         std::int64_t eosIndex)
    : textStart_(textStart), textEnd_(textEnd), eosIndex_(eosIndex) {}

bool ChatterboxAlignmentAnalyzer::accepts(std::span<float> logits,
                                          const std::vector<std::vector<float>> &alignRows) const {
    if (alignRows.empty() || textStart_ < 0 || textEnd_ < textStart_)
        return false;
    if (eosIndex_ < 0 || eosIndex_ >= static_cast<std::int64_t>(logits.size()))
        return false;
    // Rows may end before textEnd, because chunk pads them. A row ending before textStart would
    // put the copy's start outside it.
    return std::all_of(alignRows.begin(), alignRows.end(),
                       [&](const auto &row) { return static_cast<std::int64_t>(row.size()) >= textStart_; });
}

// The row's text span, zero-padded to the span's length, with the positions beyond the step count masked.
std::vector<float> ChatterboxAlignmentAnalyzer::chunk(const std::vector<float> &row) const {
    std::vector<float> values(static_cast<std::size_t>(span()), 0.0F);
    const std::int64_t end = std::min(static_cast<std::int64_t>(row.size()), textEnd_);
    std::copy(row.begin() + textStart_, row.begin() + std::max(end, textStart_), values.begin());
    // In the third step currFramePos_ is 2, so positions 0 to 2 survive. Attention thus can't
    // place the speech further into the text than the steps taken so far.
    for (std::int64_t i = currFramePos_ + 1; i < span(); ++i)
        values[static_cast<std::size_t>(i)] = 0.0F;
    return values;
}

bool ChatterboxAlignmentAnalyzer::step(std::span<float> logits, const std::vector<std::vector<float>> &alignRows,
                                       std::optional<std::int64_t> nextToken) {
    if (!accepts(logits, alignRows))
        return false;
    const std::int64_t s = span();
    for (const auto &row : alignRows)
        alignment_.push_back(chunk(row));

    // Only the last row passed in decides the position, though the others are kept for the tail
    // checks.
    const std::int64_t cur = argmax(alignment_.back());
    const std::int64_t move = cur - textPosition_;
    // From position 10, peaks at 7 to 16 are followed. A peak at 6 or 17 counts as a stray jump
    // and leaves the position at 10.
    if (move >= -trackBack && move <= trackForward)
        textPosition_ = cur;
    // A span of 20 completes at position 17, and a span of three or less completes in the first
    // step.
    if (!complete_)
        complete_ = textPosition_ >= s - completionMargin;

    bool longTail = false;
    bool repetition = false;
    if (complete_) {
        // The current rows are already in the history, so the tail is empty in this step and
        // begins with the next one.
        if (!completedAt_)
            completedAt_ = static_cast<std::int64_t>(alignment_.size());
        longTail = hasLongTail();
        repetition = repeatsText();
    }

    if (nextToken) {
        generatedTokens_.push_back(*nextToken);
        if (generatedTokens_.size() > tokenWindow)
            generatedTokens_.erase(generatedTokens_.begin(),
                                   generatedTokens_.end() - static_cast<std::ptrdiff_t>(tokenWindow));
    }

    const auto eos = static_cast<std::size_t>(eosIndex_);
    // This uses the raw peak and not the smoothed position, so a stray jump backwards also holds
    // the end back. Spans under six positions are exempt.
    if (s >= minimumCheckedSpan && cur < s - completionMargin)
        logits[eos] = suppressedLogit;
    if (longTail || repetition || repeatsToken()) {
        std::fill(logits.begin(), logits.end(), suppressedLogit);
        logits[eos] = forcedLogit;
    }
    // Advanced last, because chunk masks this step's rows with the old count.
    ++currFramePos_;
    return true;
}

// Whether the tail rows, added column by column over the last three text positions, reach 5 in any.
bool ChatterboxAlignmentAnalyzer::hasLongTail() const {
    // A span under three positions fills fewer sums and the rest stay 0. With 0.8 on the last
    // position in each row, the sum reaches the threshold at the seventh tail row, with 5.6.
    const std::int64_t n = std::min<std::int64_t>(3, span());
    std::array<float, 3> sums{};
    for (auto row = alignment_.begin() + *completedAt_; row != alignment_.end(); ++row)
        for (std::int64_t k = 0; k < n; ++k)
            sums[static_cast<std::size_t>(k)] += (*row)[static_cast<std::size_t>(span() - n + k)];
    return *std::max_element(sums.begin(), sums.end()) >= tailThreshold;
}

// Whether the tail rows attend back into the text (all but its last five positions) by more than 5.
bool ChatterboxAlignmentAnalyzer::repeatsText() const {
    // Keeps the searched range non-empty: a span of 6 leaves one position, while a span of 5 would
    // leave none to take a maximum of.
    if (span() < minimumCheckedSpan)
        return false;
    float total = 0.0F;
    for (auto row = alignment_.begin() + *completedAt_; row != alignment_.end(); ++row)
        total += std::max(0.0F, *std::max_element(row->begin(), row->begin() + (span() - repetitionMargin)));
    return total > repetitionThreshold;
}

// Applies before completion as well. Tokens 7, 7 alone are not enough, but 4, 7, 7 are.
bool ChatterboxAlignmentAnalyzer::repeatsToken() const {
    const std::size_t held = generatedTokens_.size();
    return held >= 3 && generatedTokens_[held - 1] == generatedTokens_[held - 2];
}

} // namespace sonvale
