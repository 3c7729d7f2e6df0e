#include "Sonvale/Diarizer/Sortformer/SortformerSpeakerStitcher.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace sonvale {

namespace {

// Visits every ordering of `values` by swapping in place, depth by depth; the identity comes first.
void permute(std::vector<int> &values, std::size_t depth, const std::function<void(const std::vector<int> &)> &visit) {
    if (depth == values.size()) {
        visit(values);
        return;
    }
    for (std::size_t i = 0; i < values.size() - depth; ++i) {
        if (i == 0) {
            permute(values, depth + 1, visit);
            continue;
        }
        std::swap(values[depth], values[depth + i]);
        permute(values, depth + 1, visit);
        std::swap(values[depth], values[depth + i]);
    }
}

} // namespace

std::vector<int> SortformerSpeakerStitcher::alignment(std::span<const float> global, std::span<const float> window,
                                                      int frames, int numSpeakers) {
    const auto K = static_cast<std::size_t>(std::max(numSpeakers, 0));
    std::vector<int> identity(K);
    std::iota(identity.begin(), identity.end(), 0);
    const std::size_t needed = static_cast<std::size_t>(std::max(frames, 0)) * K;
    if (frames <= 0 || K == 0 || global.size() < needed || window.size() < needed)
        return identity;

    // Co-activity of result slot g (rows) and window slot w (columns); silent result entries are skipped
    // so that they add nothing, not even a NaN from the window.
    std::vector<float> affinity(K * K, 0.0f);
    for (std::size_t t = 0; t < static_cast<std::size_t>(frames); ++t)
        for (std::size_t g = 0; g < K; ++g) {
            const float a = global[t * K + g];
            if (a == 0.0f)
                continue;
            for (std::size_t w = 0; w < K; ++w)
                affinity[g * K + w] += a * window[t * K + w];
        }

    std::vector<int> best = identity;
    float bestScore = std::numeric_limits<float>::lowest();
    std::vector<int> candidate = identity;
    permute(candidate, 0, [&](const std::vector<int> &assignment) {
        float score = 0.0f;
        for (std::size_t g = 0; g < K; ++g)
            score += affinity[g * K + static_cast<std::size_t>(assignment[g])];
        if (score > bestScore) {
            bestScore = score;
            best = assignment;
        }
    });

    std::vector<int> mapping(K);
    for (std::size_t g = 0; g < K; ++g)
        mapping[static_cast<std::size_t>(best[g])] = static_cast<int>(g);
    return mapping;
}

} // namespace sonvale
