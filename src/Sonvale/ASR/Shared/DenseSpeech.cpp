#include "Sonvale/ASR/Shared/DenseSpeech.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

namespace {

// Tokens at the end of `tokens` that repeat the ones `period` places before them.
std::size_t repeatedTailLength(const std::vector<int> &tokens, std::size_t period) {
    std::size_t length = 0;
    for (std::size_t i = tokens.size(); i > period && tokens[i - 1] == tokens[i - 1 - period]; --i)
        ++length;
    return length;
}

} // namespace

int denseMergeReach(int usualReach, std::size_t overlapSamples,
                    std::initializer_list<std::pair<std::size_t, std::size_t>> stretches) {
    double density = 0.0; // tokens per sample
    for (const auto &[tokens, samples] : stretches)
        if (samples > 0)
            density = std::max(density, static_cast<double>(tokens) / static_cast<double>(samples));
    return std::max(usualReach, static_cast<int>(std::ceil(1.5 * density * static_cast<double>(overlapSamples))));
}

std::size_t tokensBeforeRepeating(const std::vector<int> &tokens) {
    constexpr std::size_t kShortestRepeats = 4;
    std::size_t kept = tokens.size();
    for (std::size_t period = 1; 3 * period <= tokens.size(); ++period) {
        const std::size_t repeats = repeatedTailLength(tokens, period);
        if (repeats >= 2 * period && repeats >= kShortestRepeats)
            kept = std::min(kept, tokens.size() - repeats);
    }
    return kept;
}

} // namespace sonvale
