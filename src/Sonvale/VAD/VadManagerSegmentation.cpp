/*
 * Turns block probabilities into speech segments, for a whole recording at once or block by block
 * for a live stream. The whole-recording methods end in segmentResults, which gets sample ranges
 * from detectSpeechSampleRanges and converts them to seconds; segmentSpeechAudio converts those
 * back to cut the audio. The streaming method works from the state it is given, so the caller must
 * pass the returned state with the next block. Each public method takes mutex_ once, and
 * segmentResults relies on that.
 */
#include "Sonvale/VAD/SpeechRanges.hpp"
#include "Sonvale/VAD/VadManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvale {
namespace {

constexpr double kRate = static_cast<double>(VadManager::sampleRate);

// seconds × 16,000 truncated toward zero; not-a-number and negatives give 0 and anything beyond
// `limit` gives `limit`, so no duration overflows the conversion.
std::int64_t samplesOf(double seconds, std::int64_t limit) {
    const double samples = seconds * kRate;
    if (!(samples > 0.0))
        return 0;
    // Compared as doubles before the cast, because converting a double outside the integer's range
    // is undefined.
    return samples >= static_cast<double>(limit) ? limit : static_cast<std::int64_t>(samples);
}

// Rounds to `timeResolution` decimal places, halves away from zero: sample 20,000 is 1.25 s, which
// becomes 1.3 with one place.
double roundedSeconds(std::int64_t sampleIndex, int timeResolution) {
    const double scale = std::pow(10.0, timeResolution);
    return std::round(static_cast<double>(sampleIndex) / kRate * scale) / scale;
}

} // namespace

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig &config) {
    std::lock_guard lock(mutex_);
    const auto results = processAudioSamples(samples);
    return segmentResults(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult> &results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig &config) {
    std::lock_guard lock(mutex_);
    return segmentResults(results, totalSamples, config);
}

// Takes no lock itself, so callers must hold mutex_. No results or no samples give no segments.
std::vector<VadSegment> VadManager::segmentResults(const std::vector<VadResult> &results, std::int64_t totalSamples,
                                                   const VadSegmentationConfig &config) const {
    if (results.empty() || totalSamples <= 0)
        return {};
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto &result : results)
        probabilities.push_back(result.probability);
    const float threshold = config.speechThreshold(config_.defaultThreshold);

    std::vector<VadSegment> segments;
    for (const auto &range : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
        // Start is limited first and then bounds end from below, so end never precedes it: with
        // 1,000 samples, 900 to 1,200 becomes 900 to 1,000.
        const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
        const std::int64_t end = std::clamp<std::int64_t>(range.end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / kRate, static_cast<double>(end) / kRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig &config) {
    std::vector<VadSegment> segments;
    {
        // Held only while the probabilities and segments are computed; copying the pieces below
        // needs no member of the manager.
        std::lock_guard lock(mutex_);
        segments = segmentResults(processAudioSamples(samples), static_cast<std::int64_t>(samples.size()), config);
    }
    const auto count = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    pieces.reserve(segments.size());
    for (const auto &segment : segments) {
        // Back to samples by truncation, as the segment's own sample accessors do.
        const std::int64_t start = std::clamp<std::int64_t>(samplesOf(segment.startTime, count), 0, count);
        const std::int64_t end = std::clamp<std::int64_t>(samplesOf(segment.endTime, count), start, count);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> block, const VadStreamState &state,
                                                  const VadSegmentationConfig &config, bool returnSeconds,
                                                  int timeResolution) {
    std::lock_guard lock(mutex_);
    const VadResult step = processChunkLocked(block, state.modelState);
    const float p = step.probability;
    const auto n = static_cast<std::int64_t>(block.size());
    const std::int64_t end = state.processedSamples + n;

    // A probability between the two thresholds matches neither branch below, so it changes neither
    // `triggered` nor a pending silence.
    const float speechThreshold = config.speechThreshold(config_.defaultThreshold);
    const float silenceThreshold = config.effectiveNegativeThreshold(speechThreshold);
    // Far below the integer range, so that positions plus these counts cannot overflow.
    constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max() / 4;
    const std::int64_t pad = samplesOf(config.speechPadding, kLongest);
    const std::int64_t minSilence = samplesOf(config.minSilenceDuration, kLongest);

    VadStreamResult result{state, std::nullopt, p};
    result.state.modelState = step.outputState;
    result.state.processedSamples = end;
    const auto emit = [&](VadStreamEvent::Kind kind, std::int64_t sampleIndex) {
        result.event =
            VadStreamEvent{kind, sampleIndex,
                           returnSeconds ? std::optional(roundedSeconds(sampleIndex, timeResolution)) : std::nullopt};
    };

    auto &stream = result.state;
    if (p >= speechThreshold) {
        // The start is this block's first sample less the padding: with 5,120 samples fed before,
        // a block of 512 and 0.1 s (1,600 samples) of padding, 5,632 − 1,600 − 512 = 3,520. Near
        // the stream's beginning it stays at 0.
        if (!stream.triggered)
            emit(VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(0, end - pad - n));
        stream.triggered = true;
        stream.tempEndSample.reset();
    } else if (p < silenceThreshold && stream.triggered) {
        if (!stream.tempEndSample)
            stream.tempEndSample = end;
        // The mark is the end of the first silent block, so 0.75 s (12,000 samples) with blocks of
        // 512 takes 24 more silent blocks. Subtracting n puts the end at that first block's
        // beginning plus the padding: 10,752 + 1,600 − 512 = 11,840.
        if (end - *stream.tempEndSample >= minSilence) {
            emit(VadStreamEvent::Kind::speechEnd, std::max<std::int64_t>(0, *stream.tempEndSample + pad - n));
            stream.tempEndSample.reset();
            stream.triggered = false;
        }
    }
    return result;
}

} // namespace sonvale
