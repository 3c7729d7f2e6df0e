#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sonvale {

// Follows, step by step, which text position the decoder attends to while it speaks, and edits the
// guided logits before each sample: the end of speech is held back while the attention is well before
// the end of the text, and forced once the text is spoken and the decoder lingers on its end, wanders
// back into it, or repeats a token. Owned by one synthesis.
class ChatterboxAlignmentAnalyzer {
public:
    static constexpr float suppressedLogit = -32768.0F;
    static constexpr float forcedLogit = 32768.0F;

    // The text occupies key positions [textStart, textEnd) of the attention rows.
    ChatterboxAlignmentAnalyzer(std::int64_t textStart, std::int64_t textEnd, std::int64_t eosIndex);

    // One step before sampling: takes the attention rows over key positions and the most recently
    // chosen token, and may change `logits`. Refuses (returns false, changing nothing) an empty list of
    // rows, a row shorter than textStart, a text span that ends before it starts and an end-of-speech
    // index outside the logits.
    bool step(std::span<float> logits, const std::vector<std::vector<float>> &alignRows,
              std::optional<std::int64_t> nextToken);

    std::int64_t textPosition() const noexcept { return textPosition_; }
    bool isComplete() const noexcept { return complete_; }
    std::optional<std::int64_t> completedAt() const noexcept { return completedAt_; }
    std::int64_t stepCount() const noexcept { return currFramePos_; }
    const std::vector<std::vector<float>> &alignment() const noexcept { return alignment_; }
    const std::vector<std::int64_t> &recentTokens() const noexcept { return generatedTokens_; }

private:
    std::int64_t textStart_;
    std::int64_t textEnd_;
    std::int64_t eosIndex_;
    std::vector<std::vector<float>> alignment_;
    std::int64_t currFramePos_ = 0;
    std::int64_t textPosition_ = 0;
    bool complete_ = false;
    std::optional<std::int64_t> completedAt_;
    std::vector<std::int64_t> generatedTokens_;

    std::int64_t span() const noexcept { return textEnd_ - textStart_; }
    bool accepts(std::span<float> logits, const std::vector<std::vector<float>> &alignRows) const;
    std::vector<float> chunk(const std::vector<float> &row) const;
    bool hasLongTail() const;
    bool repeatsText() const;
    bool repeatsToken() const;
};

} // namespace sonvale
