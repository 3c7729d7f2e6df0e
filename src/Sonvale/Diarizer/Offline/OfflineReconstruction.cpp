/*
 * Turns per-window speaker weights and cluster labels into a sorted list of speaker turns.
 * Overlapping windows are laid onto one global frame grid, where their votes are summed per
 * cluster; the summed weights decide how many speakers talk in a frame, and the strongest clusters
 * fill those places. Runs of frames with the same cluster become turns, which are merged across
 * short gaps, filtered by length and, if configured, cut so that they do not overlap. The order
 * matters, since the later steps rely on turns sorted by start. A separate step averages the
 * embeddings of the finished turns per speaker label.
 */
#include "Sonvale/Diarizer/Offline/OfflineReconstruction.hpp"

#include "Sonvale/Diarizer/Offline/SegmentationOutput.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace sonvale {
namespace {

using Rows = std::vector<std::vector<double>>;

// One value per frame of the global grid and cluster slot, in one allocation: ten hours hold about two
// million frames, and a heap row per frame would cost more than its values.
class SlotTable {
public:
    // Frame f and slot s live at index f × slots + s, so with 3 slots frame 2 starts at index 6.
    SlotTable(std::size_t frames, std::size_t slots) : slots_(slots), values_(frames * slots, 0.0) {}

    // A table without slots has no rows to count, and the check avoids dividing by zero.
    std::size_t frames() const { return slots_ == 0 ? 0 : values_.size() / slots_; }
    std::size_t slots() const { return slots_; }
    // The span borrows the table's storage and must not outlive it; the frame index is not
    // checked.
    std::span<double> operator[](std::size_t frame) { return {values_.data() + frame * slots_, slots_}; }
    std::span<const double> operator[](std::size_t frame) const { return {values_.data() + frame * slots_, slots_}; }

    // Expands the table into one vector per frame, at the cost described above, for the
    // re-embedding step that takes nested rows.
    Rows rows() const {
        Rows copy(frames());
        for (std::size_t frame = 0; frame < copy.size(); ++frame)
            copy[frame].assign((*this)[frame].begin(), (*this)[frame].end());
        return copy;
    }

private:
    std::size_t slots_;
    std::vector<double> values_;
};

// NaN never reaches a result as a quality: it reads as no confidence at all.
double clampUnit(double value) {
    // The comparison is false for NaN, which therefore takes the 0 branch; testing for `value <=
    // 0.0` instead would let NaN through.
    return value > 0.0 ? std::min(value, 1.0) : 0.0;
}
float clampUnit(float value) {
    return value > 0.0F ? std::min(value, 1.0F) : 0.0F;
}

// The global frame grid every window is laid onto; frame g covers [g × frameDuration, (g + 1) × frameDuration).
struct FrameGrid {
    // At least 1, so that the last valid index, frameCount - 1, is not negative.
    std::int64_t frameCount;
    std::size_t clusterSlots; // at least 1, so speech without centroids still lands somewhere
    double frameDuration;
};

// Votes gathered from the windows, with two different denominators: activationCounts holds how
// many votes a cluster received at a frame, coverCounts how many window frames landed there
// whether or not they voted for it.
struct FrameVotes {
    SlotTable activationSums;
    SlotTable activationCounts;
    std::vector<double> weightSums;
    std::vector<double> coverCounts;
};

// A turn still being extended. scoreSum divided by frameCount is its quality, and frameCount
// starts at 1, so the division is defined.
struct Accumulator {
    double start;
    double end;
    double scoreSum;
    std::int64_t frameCount;
};

// Without a stored offset, windows are assumed to follow one another without overlap: window 3 of
// 10-second windows starts at 30 s.
double windowOffset(const SegmentationOutput &segmentation, std::int64_t window, double windowDurationSeconds) {
    const auto index = static_cast<std::size_t>(window);
    return index < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[index]
                                                    : windowDurationSeconds * static_cast<double>(window);
}

// Nothing when an offset or the frame count is not a finite number: such a grid cannot be indexed.
std::optional<FrameGrid> makeGrid(const SegmentationOutput &segmentation, std::size_t centroidCount,
                                  double windowDurationSeconds) {
    // The caller has already made sure that the frame duration is above 0, which the division
    // below needs.
    const double frameDuration = segmentation.frameDuration;
    const double windowSpan = static_cast<double>(segmentation.numFrames) * frameDuration;
    double recordingEnd = 0.0;
    for (std::int64_t window = 0; window < segmentation.numChunks; ++window) {
        const double offset = windowOffset(segmentation, window, windowDurationSeconds);
        if (!std::isfinite(offset))
            return std::nullopt;
        // The end is the maximum over the windows, not that of the last one, so offsets need not
        // be in ascending order.
        recordingEnd = std::max(recordingEnd, offset + windowSpan);
    }
    // Rounded up so that a partly filled last frame is kept: an end at 10.2 s with 0.5 s frames
    // gives 20.4 and so 21 frames.
    const double frameCount = std::ceil(recordingEnd / frameDuration);
    // Written as a negation so that NaN is refused too. The test has to come before the cast,
    // because converting a double outside the integer's range is undefined.
    if (!(frameCount < 0x1p62))
        return std::nullopt;
    return FrameGrid{std::max<std::int64_t>(static_cast<std::int64_t>(frameCount), 1),
                     std::max<std::size_t>(centroidCount, 1), frameDuration};
}

// Window offsets need not be multiples of the frame duration, so a time goes to the nearest frame:
// 1.3 s with 0.5 s frames is 2.6 and lands on frame 3. Clamping happens before the cast, so a
// negative time falls on frame 0 and one past the end on the last frame.
std::size_t globalFrame(double seconds, const FrameGrid &grid) {
    const double frame = std::round(seconds / grid.frameDuration);
    return static_cast<std::size_t>(std::clamp(frame, 0.0, static_cast<double>(grid.frameCount - 1)));
}

// The vote of each cluster in one window frame: the strongest weight among the local speakers mapped to it.
// Only positive votes count afterwards, so starting every cluster at 0 gives the same outcome.
void clusterVotes(std::span<const float> weights, const std::vector<int> &labels, std::vector<double> &votes) {
    // The buffer is reused from frame to frame, so votes of the previous frame must be cleared
    // first.
    std::fill(votes.begin(), votes.end(), 0.0);
    const std::size_t speakers = std::min(labels.size(), weights.size());
    for (std::size_t speaker = 0; speaker < speakers; ++speaker) {
        const int label = labels[speaker];
        // Negative labels mark speakers without a cluster. Labels past the slots are skipped as
        // well, which keeps the index below in range.
        if (label < 0 || static_cast<std::size_t>(label) >= votes.size())
            continue;
        auto &vote = votes[static_cast<std::size_t>(label)];
        // Two local speakers mapped to one cluster do not add up: labels {0, 0, 1} with weights
        // {0.3, 0.8, 0.5} give the votes {0.8, 0.5}.
        vote = std::max(vote, static_cast<double>(weights[speaker]));
    }
}

void addWindowVotes(const FrameMatrix &frames, const std::vector<int> &labels, double offset, const FrameGrid &grid,
                    FrameVotes &votes) {
    std::vector<double> frameVotes(grid.clusterSlots);
    for (std::size_t frame = 0; frame < frames.frames(); ++frame) {
        const auto weights = frames[frame];
        const std::size_t g = globalFrame(offset + grid.frameDuration * static_cast<double>(frame), grid);
        clusterVotes(weights, labels, frameVotes);
        // Unclustered local speakers still count as talking.
        double weightSum = 0.0;
        for (float weight : weights)
            weightSum += static_cast<double>(weight);
        votes.weightSums[g] += weightSum;
        // Counted even when the weights are zero, so that windows hearing silence pull the speaker
        // count down.
        votes.coverCounts[g] += 1.0;
        for (std::size_t cluster = 0; cluster < grid.clusterSlots; ++cluster) {
            // A window that gives a cluster no weight is left out of that cluster's count, so it
            // does not lower the cluster's mean.
            if (frameVotes[cluster] > 0.0) {
                votes.activationSums[g][cluster] += frameVotes[cluster];
                votes.activationCounts[g][cluster] += 1.0;
            }
        }
    }
}

FrameVotes collectVotes(const SegmentationOutput &segmentation, const std::vector<std::vector<int>> &hardClusters,
                        const FrameGrid &grid, double windowDurationSeconds) {
    const auto frames = static_cast<std::size_t>(grid.frameCount);
    FrameVotes votes{SlotTable(frames, grid.clusterSlots), SlotTable(frames, grid.clusterSlots),
                     std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    // Stands in for windows without labels. Their weights still raise the speaker count, but with
    // -2 for each speaker they vote for no cluster.
    const std::vector<int> noClusters(static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)),
                                      -2);
    for (std::int64_t window = 0; window < segmentation.numChunks; ++window) {
        const auto index = static_cast<std::size_t>(window);
        // A window without weights is skipped entirely and so does not count as covering its
        // frames either.
        if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty())
            continue;
        const auto &labels = index < hardClusters.size() ? hardClusters[index] : noClusters;
        addWindowVotes(segmentation.speakerWeights[index], labels,
                       windowOffset(segmentation, window, windowDurationSeconds), grid, votes);
    }
    return votes;
}

// The mean vote of each cluster over the windows that voted for it at that frame.
SlotTable meanActivation(const FrameVotes &votes) {
    // Votes of 0.9 and 0.6 give 0.75 even if five windows cover the frame, because only the two
    // that voted are counted. A cluster without votes gets 0 instead of 0 divided by 0.
    const auto frames = votes.activationSums.frames();
    SlotTable means(frames, votes.activationSums.slots());
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto sums = votes.activationSums[frame];
        const auto counts = votes.activationCounts[frame];
        std::transform(sums.begin(), sums.end(), counts.begin(), means[frame].begin(),
                       [](double sum, double count) { return count > 0.0 ? sum / count : 0.0; });
    }
    return means;
}

// The mean summed weight of the windows covering each frame, rounded half to even so that an exact tie
// between two windows does not always lean towards more speakers.
std::vector<int> speakerCounts(const FrameVotes &votes, std::int64_t numSpeakers, std::size_t clusterSlots) {
    // A frame cannot hold more speakers than a window distinguishes, nor more than there are
    // cluster slots to assign.
    const double limit = static_cast<double>(
        std::max<std::int64_t>(0, std::min<std::int64_t>(numSpeakers, static_cast<std::int64_t>(clusterSlots))));
    std::vector<int> counts(votes.weightSums.size(), 0);
    for (std::size_t frame = 0; frame < counts.size(); ++frame) {
        if (!(votes.coverCounts[frame] > 0.0))
            continue;
        // In the default rounding mode, means of 1.5 and 2.5 both become 2, and 0.5 becomes 0.
        const double rounded = std::nearbyint(votes.weightSums[frame] / votes.coverCounts[frame]);
        // The limit is applied while the value is still a double, so that the cast to int stays in
        // range; NaN fails the comparison and gives 0.
        counts[frame] = rounded > 0.0 ? static_cast<int>(std::min(rounded, limit)) : 0;
    }
    return counts;
}

// The n clusters with the largest activation sums; equal sums keep the lower index first, which also
// fills up with the lowest unvoted clusters when fewer than n received votes.
std::vector<std::vector<int>> activeClusters(const std::vector<int> &counts, const SlotTable &activationSums) {
    // The clusters of a frame are listed strongest first. Sums {0.2, 0.9, 0.9} with a count of 2
    // give {1, 2}, and a count of 0 leaves the list empty.
    std::vector<std::vector<int>> perFrame(counts.size());
    for (std::size_t frame = 0; frame < counts.size(); ++frame) {
        if (counts[frame] <= 0)
            continue;
        const auto sums = activationSums[frame];
        std::vector<int> order(sums.size());
        std::iota(order.begin(), order.end(), 0);
        // The comparison needs sums free of NaN to be a valid ordering, which holds because only
        // votes above 0 are added.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return sums[static_cast<std::size_t>(a)] > sums[static_cast<std::size_t>(b)];
        });
        order.resize(std::min(order.size(), static_cast<std::size_t>(counts[frame])));
        perFrame[frame] = std::move(order);
    }
    return perFrame;
}

std::vector<float> narrowedCentroid(int cluster, const Rows &centroids) {
    if (cluster >= 0 && static_cast<std::size_t>(cluster) < centroids.size()) {
        const auto &centroid = centroids[static_cast<std::size_t>(cluster)];
        return {centroid.begin(), centroid.end()};
    }
    // A cluster without a centroid gets zeros of the same length as the others, so embeddings stay
    // comparable in size; without any centroids the vector is empty.
    return std::vector<float>(centroids.empty() ? 0 : centroids.front().size(), 0.0F);
}

// Labels count from 1, so cluster 0 becomes "S1". The end is passed in separately because a turn
// closed by a later frame ends where that frame starts, while one open at the end of the grid uses
// its own stored end.
TimedSpeakerSegment makeTurn(int cluster, const Accumulator &accumulator, double end, const Rows &centroids) {
    const double quality = accumulator.scoreSum / static_cast<double>(accumulator.frameCount);
    return TimedSpeakerSegment("S" + std::to_string(cluster + 1), narrowedCentroid(cluster, centroids),
                               static_cast<float>(accumulator.start), static_cast<float>(end),
                               static_cast<float>(clampUnit(quality)));
}

bool contains(const std::vector<int> &clusters, int cluster) {
    return std::find(clusters.begin(), clusters.end(), cluster) != clusters.end();
}

// Open turns are keyed by cluster in an ordered map, so the turns that end together come out in
// ascending cluster order.
std::vector<TimedSpeakerSegment> buildTurns(const std::vector<std::vector<int>> &perFrameClusters,
                                            const SlotTable &meanActivation, double frameDuration,
                                            const Rows &centroids) {
    std::vector<TimedSpeakerSegment> turns;
    std::map<int, Accumulator> open;
    for (std::size_t frame = 0; frame < perFrameClusters.size(); ++frame) {
        // Computed from the index instead of adding up durations, so rounding errors do not
        // accumulate over a long recording.
        const double tStart = frameDuration * static_cast<double>(frame);
        const double tEnd = tStart + frameDuration;
        const auto &active = perFrameClusters[frame];
        // Turns whose cluster is no longer active are closed before this frame opens new ones.
        // With 0.1 s frames, a cluster active in frames 2 to 4 opens at 0.2 s and is closed while
        // frame 5 is handled, at 0.5 s, with a frame count of 3.
        for (auto it = open.begin(); it != open.end();) {
            if (contains(active, it->first)) {
                ++it;
                continue;
            }
            if (it->second.start < tStart)
                turns.push_back(makeTurn(it->first, it->second, tStart, centroids));
            // erase returns the next entry, so the loop must not advance the iterator itself here.
            it = open.erase(it);
        }
        const auto means = meanActivation[frame];
        for (int cluster : active) {
            const double score = cluster >= 0 && static_cast<std::size_t>(cluster) < means.size()
                                     ? means[static_cast<std::size_t>(cluster)]
                                     : 0.0;
            // try_emplace leaves an existing entry untouched, so the initial values apply only
            // when a turn opens, and a running turn is extended below.
            auto [it, opened] = open.try_emplace(cluster, Accumulator{tStart, tEnd, score, 1});
            if (!opened) {
                it->second.end = tEnd;
                it->second.scoreSum += score;
                it->second.frameCount += 1;
            }
        }
    }
    // Turns that last until the final frame have no later frame to close them, so they are emitted
    // here.
    for (const auto &[cluster, accumulator] : open)
        if (accumulator.start < accumulator.end)
            turns.push_back(makeTurn(cluster, accumulator, accumulator.end, centroids));
    return turns;
}

// Turns are produced in the order they end, not the order they start. The stable sort keeps that
// order among equal starts, which makes the result repeatable.
void sortByStart(std::vector<TimedSpeakerSegment> &segments) {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto &a, const auto &b) { return a.startTimeSeconds() < b.startTimeSeconds(); });
}

// The duration-weighted quality of two merged turns; the plain mean when neither has a duration.
float mergedQuality(const TimedSpeakerSegment &current, const TimedSpeakerSegment &next) {
    const auto d1 = static_cast<double>(current.durationSeconds());
    const auto d2 = static_cast<double>(next.durationSeconds());
    // For 3 s at 0.8 and 1 s at 0.4 this gives (2.4 + 0.4) / 4 = 0.7; the gap between the turns
    // has no part in it.
    if (d1 + d2 > 0.0) {
        const double weighted =
            d1 * static_cast<double>(current.qualityScore()) + d2 * static_cast<double>(next.qualityScore());
        return static_cast<float>(clampUnit(weighted / (d1 + d2)));
    }
    return clampUnit((current.qualityScore() + next.qualityScore()) * 0.5F);
}

} // namespace

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config)
    : OfflineReconstruction(std::move(config), AppLogger("OfflineReconstruction")) {}

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
    : config_(std::move(config)), logger_(std::move(logger)) {}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(const SegmentationOutput &segmentation,
                                                                      const std::vector<std::vector<int>> &hardClusters,
                                                                      const std::vector<std::vector<double>> &centroids,
                                                                      const SpanEmbedder &spanEmbedder) const {
    // Testing for "not above 0" also refuses a NaN frame duration, which a plain `<= 0.0` would
    // let through.
    if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(segmentation.frameDuration > 0.0))
        return {};
    const double windowDuration = config_.segmentation.windowDurationSeconds;
    const auto grid = makeGrid(segmentation, centroids.size(), windowDuration);
    if (!grid)
        return {};
    const FrameVotes votes = collectVotes(segmentation, hardClusters, *grid, windowDuration);
    const SlotTable means = meanActivation(votes);
    const std::vector<int> counts = speakerCounts(votes, segmentation.numSpeakers, grid->clusterSlots);
    logSpeakerCountHistogram(counts, votes.coverCounts);
    // Ranking uses the sums, not the means, so agreement between windows counts: two votes of 0.6
    // beat a single vote of 0.9. The means serve only as the quality of the turns.
    std::vector<std::vector<int>> perFrameClusters = activeClusters(counts, votes.activationSums);
    // Re-embedding compares against centroids and needs the callback, so it is skipped if either
    // is absent, even when enabled.
    if (config_.zeroVoteReembed.enabled && !centroids.empty() && spanEmbedder)
        applyZeroVoteReembed(perFrameClusters, counts, votes.activationSums.rows(), grid->frameDuration, centroids,
                             spanEmbedder);
    auto turns = buildTurns(perFrameClusters, means, grid->frameDuration, centroids);
    // The larger of the two settings wins, so lowering just one of them may change nothing.
    const double gapThreshold =
        std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
    // Merging has to come before the length filter: two pieces of 0.6 s with a gap of 0.1 s
    // survive a minimum of 1 s as one turn of 1.3 s, but would both be dropped if filtered first.
    return sanitize(mergeSegments(std::move(turns), gapThreshold));
}

void OfflineReconstruction::logSpeakerCountHistogram(const std::vector<int> &speakerCountPerFrame,
                                                     const std::vector<double> &coverCounts) const {
    std::map<int, std::int64_t> histogram;
    // Frames no window covers also have a count of 0; leaving them out keeps the 0 entry to frames
    // that were heard as silent. Both vectors must have the same length.
    for (std::size_t frame = 0; frame < speakerCountPerFrame.size(); ++frame)
        if (coverCounts[frame] > 0.0)
            ++histogram[speakerCountPerFrame[frame]];
    if (histogram.empty())
        return;
    std::string message = "Speaker-count histogram ";
    for (auto it = histogram.begin(); it != histogram.end(); ++it) {
        if (it != histogram.begin())
            message += ", ";
        message += std::to_string(it->first) + ":" + std::to_string(it->second);
    }
    logger_.debug(message);
}

// Only neighbours in start order are compared, so a turn of another speaker in between prevents a
// merge. S1 from 0 to 2 s, S2 from 1 to 3 s and S1 from 2.1 to 4 s stay three turns, whatever the
// threshold.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) {
    if (segments.empty())
        return {};
    sortByStart(segments);
    std::vector<TimedSpeakerSegment> merged;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t index = 1; index < segments.size(); ++index) {
        const auto &next = segments[index];
        const double gap = static_cast<double>(next.startTimeSeconds()) - static_cast<double>(current.endTimeSeconds());
        // Overlapping turns of one speaker have a negative gap and so merge under a threshold of 0
        // as well.
        if (next.speakerId() == current.speakerId() && gap <= gapThreshold) {
            // The maximum keeps a turn that lies inside the current one from shortening it. The
            // embedding of the earlier turn is kept.
            current = TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                          std::max(current.endTimeSeconds(), next.endTimeSeconds()),
                                          mergedQuality(current, next));
        } else {
            merged.push_back(std::move(current));
            current = next;
        }
    }
    merged.push_back(std::move(current));
    return merged;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    sortByStart(segments);
    // The stricter of the two minimum lengths applies, and a turn of exactly that length is kept.
    const float minimum = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                   static_cast<float>(config_.segmentation.minDurationOn));
    std::erase_if(segments, [&](const auto &segment) { return segment.durationSeconds() < minimum; });
    // Cutting overlaps depends on the sort above and comes after the filter, so a turn that is too
    // short cannot take time from a longer one.
    return config_.postProcessing.exclusiveSegments ? excludeOverlaps(segments) : segments;
}

// The earlier-starting turn keeps an overlapped stretch; the later one starts where it ends.
std::vector<TimedSpeakerSegment>
OfflineReconstruction::excludeOverlaps(const std::vector<TimedSpeakerSegment> &segments) const {
    const auto minimum = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
    std::vector<TimedSpeakerSegment> exclusive;
    for (const auto &segment : segments) {
        const float start = segment.startTimeSeconds();
        const float end = segment.endTimeSeconds();
        // Comparing with the last kept turn is enough, because kept turns do not overlap and their
        // ends only increase.
        const float cutStart = exclusive.empty() ? start : std::max(start, exclusive.back().endTimeSeconds());
        // A turn that is fully covered or too short after the cut is dropped, and the next one is
        // then still measured against the last kept turn.
        if (end <= cutStart || end - cutStart < minimum)
            continue;
        const float duration = end - start;
        // Quality shrinks with the share that remains: a turn from 2 to 6 s with quality 0.8, cut
        // to start at 3 s, keeps 0.75 of its length and gets 0.6.
        const float kept = duration > 0.0F ? (end - cutStart) / duration : 1.0F;
        exclusive.emplace_back(segment.speakerId(), segment.embedding(), cutStart, end,
                               clampUnit(segment.qualityScore() * kept));
    }
    return exclusive;
}

DiarizationResult::SpeakerDatabase
OfflineReconstruction::buildSpeakerDatabase(const std::vector<TimedSpeakerSegment> &segments) {
    std::map<std::string, std::pair<std::vector<float>, int>> sums;
    for (const auto &segment : segments) {
        // The first turn of a label provides the starting sum and a count of 1, so it must not be
        // added again below.
        auto [it, first] = sums.try_emplace(segment.speakerId(), segment.embedding(), 1);
        if (first)
            continue;
        auto &[sum, count] = it->second;
        const auto &embedding = segment.embedding();
        // Every turn of a label carries the same centroid; the bound only guards memory if one does not.
        for (std::size_t i = 0; i < std::min(sum.size(), embedding.size()); ++i)
            sum[i] += embedding[i];
        ++count;
    }
    DiarizationResult::SpeakerDatabase database;
    for (auto &[label, entry] : sums) {
        auto &[sum, count] = entry;
        // A plain mean over turns, in which a short turn weighs as much as a long one. The count
        // is at least 1, so the division is defined.
        const float scale = 1.0F / static_cast<float>(count);
        for (float &value : sum)
            value *= scale;
        database.emplace(label, std::move(sum));
    }
    return database;
}

} // namespace sonvale
