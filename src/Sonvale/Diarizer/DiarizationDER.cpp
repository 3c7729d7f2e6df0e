/*
 * Scores a hypothesis speaker timeline against a reference by cutting time into frames and
 * counting missed, falsely added and confused speech. compute() drives the steps in a fixed order:
 * arguments are checked, labels numbered, the frame grid sized, both timelines drawn onto grids,
 * hypothesis speakers paired with reference speakers, and the frames outside the collar counted.
 * The later steps divide by the frame step and turn times into indices, so they depend on the
 * checks and the size limit before them. Pairing looks at all frames, while scoring looks only at
 * those the collar mask leaves in. A hash for segments closes the file.
 */
#include "Sonvale/Diarizer/DiarizationDER.hpp"

#include "Sonvale/Diarizer/DiarizationDERError.hpp"
#include "Sonvale/Diarizer/HungarianAssignment.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace sonvale {
namespace DiarizationDER {
namespace {

using Kind = DiarizationDERError::Kind;

// Speaker labels numbered in order of first appearance.
struct LabelIndex {
    std::vector<std::string> labels;
    std::vector<std::size_t> ofSegment; // the label number of each segment

    explicit LabelIndex(const std::vector<DERSpeakerSegment> &segments) {
        std::unordered_map<std::string, std::size_t> numbers;
        for (const auto &segment : segments) {
            // The candidate number is the count of labels so far and is used only if the label is
            // new. Speakers A, B, A give labels {A, B} and ofSegment {0, 1, 0}.
            auto [entry, inserted] = numbers.try_emplace(segment.speaker, labels.size());
            if (inserted)
                labels.push_back(segment.speaker);
            ofSegment.push_back(entry->second);
        }
    }
    std::size_t size() const { return labels.size(); }
};

// Which speakers talk in which frame, frame-major.
class ActivityGrid {
public:
    // One byte per frame and speaker, with a frame's speakers side by side: of 3 speakers, speaker
    // 1 in frame 2 is cell 2 * 3 + 1 = 7.
    ActivityGrid(std::size_t frames, std::size_t speakers) : speakers_(speakers), cells_(frames * speakers, 0) {}

    // Marks the half-open range [from, to), and nothing when from >= to. Marking a cell twice
    // changes nothing, so overlapping segments of one speaker count once. There is no bounds
    // check; activity() clamps both ends first.
    void mark(std::size_t speaker, std::size_t from, std::size_t to) {
        for (std::size_t frame = from; frame < to; ++frame)
            cells_[frame * speakers_ + speaker] = 1;
    }
    bool active(std::size_t frame, std::size_t speaker) const { return cells_[frame * speakers_ + speaker] != 0; }
    std::size_t speakers() const { return speakers_; }

private:
    std::size_t speakers_;
    std::vector<std::uint8_t> cells_;
};

void checkArguments(const std::vector<DERSpeakerSegment> &ref, const std::vector<DERSpeakerSegment> &hyp,
                    double frameStep, double collar) {
    // The negated test also refuses NaN, which fails every comparison.
    if (!(frameStep > 0 && std::isfinite(frameStep)))
        throw DiarizationDERError(Kind::invalidFrameStep, "frameStep must be a positive number of seconds, got " +
                                                              platform::formatNumber(frameStep));
    if (!(collar >= 0 && std::isfinite(collar)))
        throw DiarizationDERError(Kind::invalidCollar, "collar must be a finite number of seconds >= 0, got " +
                                                           platform::formatNumber(collar));
    // Infinite or NaN times would spoil the frame arithmetic further on. Segments that end before
    // they start pass here and are skipped later.
    for (const auto *segments : {&ref, &hyp})
        for (const auto &segment : *segments)
            if (!std::isfinite(segment.start) || !std::isfinite(segment.end))
                throw DiarizationDERError(Kind::invalidSegmentTime,
                                          "segment of speaker \"" + segment.speaker + "\" has a non-finite time");
}

// ceil(maxEnd / frameStep) + 1 frames, refused before anything is allocated when the grid would exceed
// kMaxGridCells.
std::size_t frameCount(const std::vector<DERSpeakerSegment> &ref, const std::vector<DERSpeakerSegment> &hyp,
                       double frameStep, std::size_t speakers) {
    // Starting from zero gives at least one frame, even with no segments or only negative end
    // times.
    double maxEnd = 0;
    for (const auto *segments : {&ref, &hyp})
        for (const auto &segment : *segments)
            maxEnd = std::max(maxEnd, segment.end);
    // An end of 2.3 s in steps of 0.5 s gives ceil(4.6) + 1 = 6 frames. The count stays a double
    // until the limit is checked, since converting an oversized one to an integer would be
    // undefined.
    double frames = std::ceil(maxEnd / frameStep) + 1;
    // Counting at least one speaker keeps the frame count itself bounded when there are no labels.
    double cells = frames * static_cast<double>(std::max<std::size_t>(speakers, 1));
    if (!(cells <= static_cast<double>(kMaxGridCells)))
        throw DiarizationDERError(Kind::frameGridTooLarge,
                                  "scoring up to " + platform::formatNumber(maxEnd) + " s in frames of " +
                                      platform::formatNumber(frameStep) + " s for " + std::to_string(speakers) +
                                      " speakers needs more than " + std::to_string(kMaxGridCells) + " grid cells");
    return static_cast<std::size_t>(frames);
}

// A frame position computed in floating point, clamped to [0, frames] before it becomes an index.
std::size_t clampedFrame(double position, std::size_t frames) {
    // Clamping must come before the cast: converting a negative or too large double to an unsigned
    // integer is undefined. Times before zero land on frame 0.
    return static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(frames)));
}

// With a step of 0.5, a segment from 1.2 to 2.25 s gives positions 2.4 and 4.5, hence frames 2 and
// 3. One from 1.0 to 1.1 s rounds to 2 at both ends and marks nothing.
ActivityGrid activity(const std::vector<DERSpeakerSegment> &segments, const LabelIndex &index, std::size_t frames,
                      double frameStep) {
    ActivityGrid grid(frames, index.size());
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const auto &segment = segments[s];
        // Empty and reversed segments draw nothing, though their labels keep their numbers; a
        // speaker with no other segments stays unmapped.
        if (!(segment.start < segment.end))
            continue;
        // A time falls on its nearest frame; exactly halfway goes to the lower one.
        grid.mark(index.ofSegment[s], clampedFrame(std::ceil(segment.start / frameStep - 0.5), frames),
                  clampedFrame(std::ceil(segment.end / frameStep - 0.5), frames));
    }
    return grid;
}

// overlap[h][r]: frames where hypothesis speaker h and reference speaker r both talk, collar ignored.
std::vector<std::vector<std::int64_t>> overlapCounts(const ActivityGrid &refGrid, const ActivityGrid &hypGrid,
                                                     std::size_t frames) {
    std::vector<std::vector<std::int64_t>> overlap(hypGrid.speakers(),
                                                   std::vector<std::int64_t>(refGrid.speakers(), 0));
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (std::size_t h = 0; h < hypGrid.speakers(); ++h) {
            if (!hypGrid.active(frame, h))
                continue;
            for (std::size_t r = 0; r < refGrid.speakers(); ++r)
                if (refGrid.active(frame, r))
                    ++overlap[h][r];
        }
    return overlap;
}

constexpr std::int64_t kUnmapped = -1;

// The reference speaker of each hypothesis speaker that maximizes the total shared frames; pairs that
// share no frame stay unmapped.
std::vector<std::int64_t> speakerMapping(const std::vector<std::vector<std::int64_t>> &overlap,
                                         std::size_t refSpeakers) {
    std::size_t hypSpeakers = overlap.size();
    std::size_t size = std::max(hypSpeakers, refSpeakers);
    std::int64_t top = 0;
    for (const auto &row : overlap)
        for (std::int64_t count : row)
            top = std::max(top, count);
    // Padding cells cost as much as a pair sharing no frame, and subtracting from the largest
    // overlap keeps every cost at zero or above.
    std::vector<std::int64_t> cost(size * size, top);
    // Least cost means most shared frames. For overlaps {{5, 4}, {4, 0}} the costs are {{0, 1},
    // {1, 5}}: the crossed pairing costs 2 against 5 and shares 8 frames, where taking the largest
    // overlap first would share only 5.
    for (std::size_t h = 0; h < hypSpeakers; ++h)
        for (std::size_t r = 0; r < refSpeakers; ++r)
            cost[h * size + r] = top - overlap[h][r];
    std::vector<std::int64_t> solved = HungarianAssignment::solve(cost, static_cast<std::int64_t>(size));

    std::vector<std::int64_t> mapping(hypSpeakers, kUnmapped);
    for (std::size_t h = 0; h < hypSpeakers; ++h) {
        auto r = static_cast<std::size_t>(solved[h]);
        // The solver gives every row a column, so padding columns and pairs forced together
        // without overlap are filtered out here. The range test must come first because overlap
        // has no padding columns.
        if (r < refSpeakers && overlap[h][r] > 0)
            mapping[h] = solved[h];
    }
    return mapping;
}

// The frames that count: all of them, except a zone `collar` wide around every reference boundary.
std::vector<bool> collarMask(const std::vector<DERSpeakerSegment> &ref, std::size_t frames, double frameStep,
                             double collar) {
    std::vector<bool> scored(frames, true);
    // Without this return a zero collar would still drop a frame wherever a boundary falls between
    // two frame positions, because the zone below is rounded outwards.
    if (collar <= 0)
        return scored;
    for (const auto &segment : ref) {
        if (!(segment.start < segment.end))
            continue;
        // The collar is the full width, half on each side. With a step of 0.25 and a collar of
        // 0.5, a boundary at 1.0 s removes frames 3 and 4; one at 1.1 s removes 3, 4 and 5.
        for (double boundary : {segment.start, segment.end}) {
            std::size_t from = clampedFrame(std::floor((boundary - collar / 2) / frameStep), frames);
            std::size_t to = clampedFrame(std::ceil((boundary + collar / 2) / frameStep), frames);
            std::fill(scored.begin() + static_cast<std::ptrdiff_t>(from),
                      scored.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)), false);
        }
    }
    return scored;
}

// Counts are speaker-frames, not frames: two reference speakers talking at once add 2 to the
// reference.
struct FrameTotals {
    std::int64_t miss = 0;
    std::int64_t falseAlarm = 0;
    std::int64_t confusion = 0;
    std::int64_t reference = 0;
};

FrameTotals scoreFrames(const ActivityGrid &refGrid, const ActivityGrid &hypGrid,
                        const std::vector<std::int64_t> &mapping, const std::vector<bool> &scored) {
    FrameTotals totals;
    for (std::size_t frame = 0; frame < scored.size(); ++frame) {
        if (!scored[frame])
            continue;
        std::int64_t nRef = 0, nHyp = 0, nCorrect = 0;
        for (std::size_t r = 0; r < refGrid.speakers(); ++r)
            nRef += refGrid.active(frame, r) ? 1 : 0;
        for (std::size_t h = 0; h < hypGrid.speakers(); ++h) {
            if (!hypGrid.active(frame, h))
                continue;
            ++nHyp;
            // The unmapped test must precede the cast, which would turn -1 into a huge index.
            if (mapping[h] != kUnmapped && refGrid.active(frame, static_cast<std::size_t>(mapping[h])))
                ++nCorrect;
        }
        // With two reference speakers and one wrongly matched hypothesis speaker, miss is 1, false
        // alarm 0, confusion min(2, 1) - 0 = 1 and reference 2. Confusion cannot go negative, as a
        // one-to-one mapping keeps nCorrect within both counts.
        totals.miss += std::max<std::int64_t>(0, nRef - nHyp);
        totals.falseAlarm += std::max<std::int64_t>(0, nHyp - nRef);
        totals.confusion += std::min(nRef, nHyp) - nCorrect;
        totals.reference += nRef;
    }
    return totals;
}

} // namespace

DERResult compute(const std::vector<DERSpeakerSegment> &ref, const std::vector<DERSpeakerSegment> &hyp,
                  double frameStep, double collar) {
    checkArguments(ref, hyp, frameStep, collar);
    LabelIndex refLabels(ref);
    LabelIndex hypLabels(hyp);
    // The limit covers both grids together, hence the sum of the two label counts.
    std::size_t frames = frameCount(ref, hyp, frameStep, refLabels.size() + hypLabels.size());
    if (refLabels.size() == 0 && hypLabels.size() == 0)
        return DERResult{0, 0, 0, 0, 0, {}};

    ActivityGrid refGrid = activity(ref, refLabels, frames, frameStep);
    ActivityGrid hypGrid = activity(hyp, hypLabels, frames, frameStep);
    std::vector<std::int64_t> mapping = speakerMapping(overlapCounts(refGrid, hypGrid, frames), refLabels.size());
    FrameTotals totals = scoreFrames(refGrid, hypGrid, mapping, collarMask(ref, frames, frameStep, collar));

    // Counts stay integers until this conversion, so rounding does not build up frame by frame.
    auto seconds = [frameStep](std::int64_t count) { return static_cast<double>(count) * frameStep; };
    DERResult result{
        0, seconds(totals.confusion), seconds(totals.falseAlarm), seconds(totals.miss), seconds(totals.reference), {}};
    // With no scored reference speech the rate stays 0 even if there is false alarm, which then
    // shows only in its own field. The rate can exceed 1: 5 s of false alarm against 4 s of
    // reference gives at least 1.25.
    if (result.totalRefSpeech > 0)
        result.der = (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech;
    // Turns label numbers back into names; hypothesis speakers without a partner are left out of
    // the result.
    for (std::size_t h = 0; h < mapping.size(); ++h)
        if (mapping[h] != kUnmapped)
            result.mapping[hypLabels.labels[h]] = refLabels.labels[static_cast<std::size_t>(mapping[h])];
    return result;
}

} // namespace DiarizationDER
} // namespace sonvale

std::size_t
std::hash<sonvale::DERSpeakerSegment>::operator()(const sonvale::DERSpeakerSegment &segment) const noexcept {
    // -0 and +0 compare equal, so they must hash alike.
    auto timeHash = [](double seconds) { return std::hash<double>{}(seconds == 0 ? 0.0 : seconds); };
    std::size_t seed = std::hash<std::string>{}(segment.speaker);
    // Each time is mixed with shifted copies of the running seed, so the order of start and end
    // affects the hash.
    for (std::size_t part : {timeHash(segment.start), timeHash(segment.end)})
        seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}
