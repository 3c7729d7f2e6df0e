#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Repairs stretches where one speaker talks but no window voted for any cluster: such frames only got
// their cluster from the tie-break among zero votes, so the stretch is embedded again and given to the
// most similar centroid.
namespace sonvale::ZeroVoteReembedder {

struct Assignment {
    int clusterIndex;            // the first centroid with the greatest cosine
    std::vector<double> cosines; // one per centroid, in centroid order
};

// Half-open range of global frame indices.
struct FrameRun {
    std::int64_t start;
    std::int64_t end;
    bool operator==(const FrameRun &) const = default;
};

// Runs of frames that hold exactly one speaker and no activation at all, in frame order, keeping those
// at least minDurationSeconds long.
std::vector<FrameRun> detectRuns(const std::vector<int> &speakerCountPerFrame,
                                 const std::vector<std::vector<double>> &activationSums, double frameDuration,
                                 double minDurationSeconds);

// The centroid most similar to the embedding by cosine; nothing when the vectors are empty, of different
// lengths, or not finite, or when a cosine is not finite (a zero vector).
std::optional<Assignment> assignment(const std::vector<double> &embedding,
                                     const std::vector<std::vector<double>> &centroids);

} // namespace sonvale::ZeroVoteReembedder
