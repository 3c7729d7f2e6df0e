/*
 * Finds stretches of frames that have one counted speaker but only zero activation sums, and picks
 * the centroid that best matches an embedding by cosine. The two public functions share no state
 * and do not call each other, so turning a run into an embedding lies with the caller. Unusable
 * input gives an empty list or nullopt instead of an exception.
 */
#include "Sonvale/Diarizer/Offline/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale::ZeroVoteReembedder {
namespace {

// NaN compares unequal to zero, so a NaN activation keeps the frame out of a run.
bool hasNoActivation(const std::vector<double> &row) {
    // An empty row also counts as having no activation, since all_of is true for an empty range.
    return std::all_of(row.begin(), row.end(), [](double value) { return value == 0.0; });
}

bool allFinite(const std::vector<double> &values) {
    return std::all_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
}

// Walks the length of `a`, so `b` must be at least as long; assignment compares the sizes before
// it passes a centroid.
double dot(const std::vector<double> &a, const std::vector<double> &b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace

std::vector<FrameRun> detectRuns(const std::vector<int> &speakerCountPerFrame,
                                 const std::vector<std::vector<double>> &activationSums, double frameDuration,
                                 double minDurationSeconds) {
    // Written as a negation so that a NaN duration is rejected too; `frameDuration <= 0.0` would
    // let it through.
    if (!(frameDuration > 0.0))
        return {};
    // Frames present in only one of the inputs are ignored, which keeps both lookups below in
    // range.
    const auto frameCount = static_cast<std::int64_t>(std::min(speakerCountPerFrame.size(), activationSums.size()));
    std::vector<FrameRun> runs;
    std::optional<std::int64_t> runStart;
    // `end` is exclusive: frames 4 to 7 close with end 8, and at 0.25 s per frame they last 1.0 s,
    // which meets a minimum of 1.0. The start is cleared for a dropped run as well, so the next
    // qualifying frame opens a new one.
    auto closeRun = [&](std::int64_t end) {
        if (static_cast<double>(end - *runStart) * frameDuration >= minDurationSeconds)
            runs.push_back({*runStart, end});
        runStart.reset();
    };
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        const auto index = static_cast<std::size_t>(frame);
        const bool qualifies = speakerCountPerFrame[index] == 1 && hasNoActivation(activationSums[index]);
        if (qualifies && !runStart)
            runStart = frame;
        else if (!qualifies && runStart)
            closeRun(frame);
    }
    // A run that reaches the last frame has no failing frame after it to close it.
    if (runStart)
        closeRun(frameCount);
    return runs;
}

std::optional<Assignment> assignment(const std::vector<double> &embedding,
                                     const std::vector<std::vector<double>> &centroids) {
    if (embedding.empty() || centroids.empty() || !allFinite(embedding))
        return std::nullopt;
    const double embeddingSquares = dot(embedding, embedding);
    Assignment result{0, {}};
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t index = 0; index < centroids.size(); ++index) {
        const auto &centroid = centroids[index];
        if (centroid.size() != embedding.size())
            return std::nullopt;
        // A zero vector makes this 0/0, and the resulting NaN rejects the whole call, even when
        // earlier centroids gave finite cosines.
        const double cosine = dot(embedding, centroid) / std::sqrt(embeddingSquares * dot(centroid, centroid));
        if (!std::isfinite(cosine))
            return std::nullopt;
        result.cosines.push_back(cosine);
        // The strict comparison keeps the first of equal cosines, and the start at minus infinity
        // lets a negative cosine win.
        if (cosine > best) {
            best = cosine;
            result.clusterIndex = static_cast<int>(index);
        }
    }
    return result;
}

} // namespace sonvale::ZeroVoteReembedder
