/*
 * Turns per-block speech probabilities into sample ranges of speech. Durations in seconds first
 * become sample counts, then RangeDetector takes the blocks in time order and keeps the open
 * range, the pause in progress and the earlier pauses where an over-long range could be cut.
 * finish() closes a range still open at the end of the signal and must come after the last step().
 * Padding and a final clamp to the audio length follow, so the detector itself works on unpadded
 * positions.
 */
#include "Sonvale/VAD/SpeechRanges.hpp"

#include "Sonvale/VAD/VadSegmentationConfig.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace sonvale {
namespace {

constexpr std::int64_t kSampleRate = 16000;
constexpr std::int64_t kBlockSize = 4096;

// A pause remembered inside the open segment as a possible split point.
struct CandidateSilence {
    // First silent block of the pause; the duration runs from there to the block where speech
    // returned.
    std::int64_t start;
    std::int64_t duration;
    // Lowest probability among the blocks below the silence threshold; blocks between the two
    // thresholds do not enter it.
    float minProbability;
};

// seconds × 16,000 truncated toward zero, saturated at `limit`: a duration that reaches the limit
// cannot change any comparison within the signal, and an infinite or huge one must not overflow.
// Not-a-number and negative durations count as 0.
std::int64_t saturatedSamples(double seconds, std::int64_t limit) {
    const double samples = seconds * static_cast<double>(kSampleRate);
    // Written as a negated comparison because every comparison with not-a-number is false, so that
    // case also lands here.
    if (!(samples > 0.0))
        return 0;
    // Must precede the cast: converting a double that does not fit the integer type is undefined.
    if (samples >= static_cast<double>(limit))
        return limit;
    return static_cast<std::int64_t>(samples);
}

struct SampleCounts {
    std::int64_t minSpeech;
    std::int64_t padding;
    std::int64_t minSilence;
    std::int64_t minPauseAtMaxSpeech;
    std::optional<std::int64_t> maxSpeech; // none: unlimited
};

SampleCounts sampleCounts(const VadSegmentationConfig &config, std::int64_t limit) {
    SampleCounts counts{saturatedSamples(config.minSpeechDuration, limit),
                        saturatedSamples(config.speechPadding, limit),
                        saturatedSamples(config.minSilenceDuration, limit),
                        saturatedSamples(config.minSilenceAtMaxSpeech, limit), std::nullopt};
    // Below this bound the limit is exact; from it on no distance within the signal can exceed it,
    // which is the same as no limit.
    const std::int64_t unreachable = limit + kBlockSize + 2 * counts.padding;
    // The block and both paddings are taken off because the limit is tested only at block starts
    // and padding comes later. With 10 s and 0.25 s padding: 160,000 - 4,096 - 8,000 = 147,904.
    // The first block start beyond that lies at most 4,096 further, so a range cut there is at
    // most 152,000 samples, or 160,000 once padded.
    const std::int64_t longest = saturatedSamples(config.maxSpeechDuration, unreachable);
    if (longest < unreachable)
        counts.maxSpeech = std::max<std::int64_t>(0, longest - kBlockSize - 2 * counts.padding);
    return counts;
}

// Among pauses of equal length the earliest wins, since only a strictly longer one replaces it.
// The pointer refers into the vector and is null when no pause is at or below the ceiling.
const CandidateSilence *longestOf(const std::vector<CandidateSilence> &candidates, float ceiling) {
    const CandidateSilence *best = nullptr;
    for (const auto &candidate : candidates)
        if (candidate.minProbability <= ceiling && (!best || candidate.duration > best->duration))
            best = &candidate;
    return best;
}

// Prefers the longest pause that got quiet enough; failing that, the longest or the latest one, as
// configured. Returns a copy because the caller clears the candidates before it has finished with
// the pause.
std::optional<CandidateSilence> chooseSplitPause(const std::vector<CandidateSilence> &candidates,
                                                 const VadSegmentationConfig &config) {
    if (const auto *quiet = longestOf(candidates, config.silenceThresholdForSplit))
        return *quiet;
    if (candidates.empty())
        return std::nullopt;
    if (!config.useMaxPossibleSilenceAtMaxSpeech)
        return candidates.back();
    return *longestOf(candidates, INFINITY);
}

class RangeDetector {
public:
    RangeDetector(std::int64_t audioLength, float speechThreshold, const VadSegmentationConfig &config,
                  const SampleCounts &counts)
        : audioLength_(audioLength), speechThreshold_(speechThreshold),
          silenceThreshold_(config.effectiveNegativeThreshold(speechThreshold)), config_(config), counts_(counts) {}

    // Positions must rise from call to call. A probability between the two thresholds is neither
    // speech nor silence: it leaves a pending pause running but cannot end the range, which only a
    // silent block does.
    void step(std::int64_t position, float probability) {
        const bool speech = probability >= speechThreshold_;
        const bool silence = probability < silenceThreshold_;
        if (speech) {
            rememberPendingPause(position);
            if (!triggered_) {
                triggered_ = true;
                start_ = position;
                return;
            }
        }
        if (!triggered_)
            return;
        // Tested before silence is handled, so a block past the limit goes through the split and
        // not through extendSilence.
        if (counts_.maxSpeech && position - start_ > *counts_.maxSpeech) {
            splitLongSpeech(position, probability, silence);
            return;
        }
        if (silence)
            extendSilence(position, probability);
    }

    // Speech still open runs to the end of the audio, including a trailing pause that was too
    // short to close it.
    std::vector<SpeechRange> finish() {
        if (triggered_ && start_ < audioLength_ && audioLength_ - start_ >= counts_.minSpeech)
            ranges_.push_back({start_, audioLength_});
        return ranges_;
    }

private:
    // Called when speech returns. The pause becomes a split candidate only if it is strictly
    // longer than the configured minimum; either way the next pause starts from nothing.
    void rememberPendingPause(std::int64_t position) {
        if (!pendingStart_)
            return;
        const std::int64_t duration = position - *pendingStart_;
        if (duration > counts_.minPauseAtMaxSpeech)
            candidates_.push_back({*pendingStart_, duration, *lowest_});
        pendingStart_.reset();
        lowest_.reset();
    }

    void splitLongSpeech(std::int64_t position, float probability, bool silence) {
        const auto pause = chooseSplitPause(candidates_, config_);
        const std::int64_t cut = pause ? pause->start : position;
        if (start_ < cut && cut - start_ >= counts_.minSpeech)
            ranges_.push_back({start_, std::min(cut, audioLength_)});
        // With no pause, or one that lasted right up to this block, nothing after the cut is
        // carried on: the detector goes idle until a later block reaches the speech threshold.
        if (!pause || pause->start + pause->duration >= position) {
            reset();
            return;
        }
        candidates_.clear();
        // The rest of the speech continues as a new range from the end of the chosen pause, so the
        // pause itself belongs to neither range.
        start_ = pause->start + pause->duration;
        pendingStart_.reset();
        lowest_.reset();
        if (silence) {
            pendingStart_ = position;
            lowest_ = probability;
            // The pause was just set to begin here and has length 0, so this ends the range only
            // when the minimum silence is 0.
            endIfSilenceLongEnough(position);
        }
    }

    void extendSilence(std::int64_t position, float probability) {
        if (!pendingStart_)
            pendingStart_ = position;
        lowest_ = lowest_ ? std::min(*lowest_, probability) : probability;
        endIfSilenceLongEnough(position);
    }

    // The range ends where the pause began, not where it was confirmed. With a minimum of 12,000
    // samples and a pause from 8,192, the silent block at 20,480 is the first to qualify (12,288),
    // and the range ends at 8,192.
    void endIfSilenceLongEnough(std::int64_t position) {
        if (position - *pendingStart_ < counts_.minSilence)
            return;
        if (start_ < *pendingStart_ && *pendingStart_ - start_ >= counts_.minSpeech)
            ranges_.push_back({start_, std::min(*pendingStart_, audioLength_)});
        reset();
    }

    void reset() {
        triggered_ = false;
        start_ = 0;
        pendingStart_.reset();
        lowest_.reset();
        candidates_.clear();
    }

    std::int64_t audioLength_;
    float speechThreshold_;
    float silenceThreshold_;
    // Held by reference, so the configuration must outlive the detector.
    const VadSegmentationConfig &config_;
    SampleCounts counts_;

    bool triggered_ = false;
    std::int64_t start_ = 0;
    // Set only while a range is open, and always together with lowest_, which is why either can be
    // read once this one is known to be set.
    std::optional<std::int64_t> pendingStart_;
    std::optional<float> lowest_;
    std::vector<CandidateSilence> candidates_;
    std::vector<SpeechRange> ranges_;
};

} // namespace

void padSpeechRanges(std::vector<SpeechRange> &ranges, std::int64_t padding, std::int64_t audioLength) {
    if (ranges.empty())
        return;
    ranges.front().start = std::max<std::int64_t>(0, ranges.front().start - padding);
    for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
        const std::int64_t gap = ranges[i + 1].start - ranges[i].end;
        // With padding 3,000, a gap of 4,096 is below 6,000, so each side takes 2,048 and the
        // ranges meet without overlapping. In an odd gap such as 5 each takes 2 and one sample
        // stays between them.
        const std::int64_t share = gap < 2 * padding ? gap / 2 : padding;
        ranges[i].end = std::min(ranges[i].end + share, audioLength);
        ranges[i + 1].start = std::max<std::int64_t>(0, ranges[i + 1].start - share);
    }
    ranges.back().end = std::min(ranges.back().end + padding, audioLength);
}

std::vector<SpeechRange> detectSpeechSampleRanges(std::span<const float> probabilities, std::int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig &config) {
    if (probabilities.empty())
        return {};
    const auto blocks = static_cast<std::int64_t>(probabilities.size());
    // Every position and length of this run stays below this bound, so durations saturate at it.
    // Capped far below the integer range so that sums of a few such counts cannot overflow.
    constexpr std::int64_t kLargestLimit = std::int64_t{1} << 60;
    // The extra 1 keeps a saturated duration above any real distance, so an infinite minimum is
    // never met by a range as long as the signal.
    const std::int64_t limit =
        std::min(std::max<std::int64_t>(audioLengthSamples, blocks * kBlockSize), kLargestLimit) + 1;
    const SampleCounts counts = sampleCounts(config, limit);

    RangeDetector detector(audioLengthSamples, threshold, config, counts);
    for (std::int64_t i = 0; i < blocks; ++i)
        detector.step(i * kBlockSize, probabilities[static_cast<std::size_t>(i)]);
    auto ranges = detector.finish();
    padSpeechRanges(ranges, counts.padding, audioLengthSamples);

    // The given length may be shorter than the blocks cover, so a range can start beyond it; such
    // ranges shrink to nothing here and are dropped.
    std::vector<SpeechRange> kept;
    for (auto range : ranges) {
        range.start = std::clamp<std::int64_t>(range.start, 0, std::max<std::int64_t>(0, audioLengthSamples));
        range.end = std::clamp<std::int64_t>(range.end, range.start, std::max(range.start, audioLengthSamples));
        if (range.start < range.end)
            kept.push_back(range);
    }
    return kept;
}

} // namespace sonvale
