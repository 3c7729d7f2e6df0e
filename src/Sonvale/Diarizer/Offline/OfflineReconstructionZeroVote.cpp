/*
 * Overwrites the frame clusters of zero-vote runs with the cluster chosen from a fresh embedding
 * of that stretch of audio. ZeroVoteReembedder finds the runs and picks the cluster, while the
 * caller's span embedder supplies the embedding in between. A run that gets no cluster keeps what
 * the grid already holds, and either outcome is logged.
 */
#include "Sonvale/Diarizer/Offline/OfflineReconstruction.hpp"

#include "Sonvale/Diarizer/Offline/ZeroVoteReembedder.hpp"
#include "platform/core/NumberFormat.hpp"

#include <cstdio>
#include <string>

namespace sonvale {
namespace {

// Frame indices become seconds here, so a run from 100 to 250 with 0.02 s frames reads
// "[2.00s–5.00s]".
std::string spanText(const ZeroVoteReembedder::FrameRun &run, double frameDuration) {
    return "[" + platform::formatFixed(static_cast<double>(run.start) * frameDuration, 2) + "s\xE2\x80\x93" +
           platform::formatFixed(static_cast<double>(run.end) * frameDuration, 2) + "s]";
}

std::string cosinesText(const std::vector<double> &cosines) {
    std::string text;
    for (std::size_t index = 0; index < cosines.size(); ++index)
        text += (index == 0 ? "" : ", ") + platform::formatFixed(cosines[index], 3);
    return text;
}

} // namespace

void OfflineReconstruction::applyZeroVoteReembed(std::vector<std::vector<int>> &perFrameClusters,
                                                 const std::vector<int> &speakerCountPerFrame,
                                                 const std::vector<std::vector<double>> &activationSums,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>> &centroids,
                                                 const SpanEmbedder &spanEmbedder) const {
    const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, frameDuration,
                                                     config_.zeroVoteReembed.minDurationSeconds);
    for (const auto &run : runs) {
        const auto embedding =
            spanEmbedder(static_cast<double>(run.start) * frameDuration, static_cast<double>(run.end) * frameDuration);
        // A missing embedding and a refused assignment both end as an empty optional, so one
        // warning covers the two cases.
        const auto assigned = embedding
                                  ? ZeroVoteReembedder::assignment({embedding->begin(), embedding->end()}, centroids)
                                  : std::nullopt;
        if (!assigned) {
            logger_.warning("Zero-vote re-embed " + spanText(run, frameDuration) +
                            ": embedding failed; keeping tie-break assignment");
            continue;
        }
        // The run's end is exclusive. Each frame's whole list is replaced, so a frame that held
        // several clusters is left with exactly one.
        for (auto frame = run.start; frame < run.end; ++frame)
            perFrameClusters[static_cast<std::size_t>(frame)] = {assigned->clusterIndex};
        // The logged label is one above the cluster index, so cluster 0 appears as S1.
        logger_.info("Zero-vote re-embed " + spanText(run, frameDuration) + ": assigned S" +
                     std::to_string(assigned->clusterIndex + 1) + " (cosines [" + cosinesText(assigned->cosines) +
                     "])");
    }
}

} // namespace sonvale
