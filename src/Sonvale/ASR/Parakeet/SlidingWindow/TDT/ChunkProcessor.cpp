/*
 * Works out where a long recording is cut into chunks, using the loudness of audio read from the
 * sample source. A layout fixes chunk length and stride in whole frames; the starts are then
 * either plain multiples of the stride or shifted to quiet frame boundaries. The shifting runs
 * from left to right, because the limits of each start depend on the one chosen before it. The
 * range checks on counts keep the position arithmetic from overflowing, and the measuring methods
 * change no member.
 */
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.hpp"
#include "Sonvale/Shared/AudioSampleSource.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sonvale {
namespace {

// Counts stay far below the 64-bit range so that sums of a few positions and lengths cannot overflow
// (2^50 samples are about 2000 years of audio).
constexpr std::int64_t largestCount = std::int64_t{1} << 50;
// Bounds the product of seconds and sample rate, so that strideSamples can convert it to a 64-bit
// integer.
constexpr double largestOverlapSeconds = static_cast<double>(largestCount) / ChunkProcessor::sampleRate;

// Consecutive chunks overlap by at least six frames.
constexpr std::int64_t minimumOverlapSamples = 6 * ChunkProcessor::frameSamples;
// Samples kept free at the end of the model window.
constexpr std::int64_t windowMarginSamples = 160;

// The wide search looks 50 frames (4 s) to either side of the nominal start and accepts only a
// very quiet boundary; the narrow one looks 6 frames (0.48 s) and is content with less. With a
// median energy of 0.01, the limits are 0.0005 and 0.0035.
constexpr std::int64_t wideSearchFrames = 50;
constexpr std::int64_t narrowSearchFrames = 6;
constexpr float wideAcceptRatio = 0.05f;
constexpr float narrowAcceptRatio = 0.35f;
constexpr float boundaryScoreRatio = 0.8f;

constexpr std::int64_t warmupBlockSamples = 320;
constexpr std::int64_t warmupLookaheadSamples = 3200;
// These two levels are RMS values, while the boundary ratios above apply to mean squares, so the
// numbers are not comparable with each other.
constexpr float warmupSpeechRms = 0.003f;
constexpr float speechEndRms = 0.0005f;

std::int64_t wholeFrames(std::int64_t samples) {
    return samples / ChunkProcessor::frameSamples * ChunkProcessor::frameSamples;
}

void requireCount(const char *name, std::int64_t value, std::int64_t largest) {
    if (value < 0 || value > largest)
        throw ASRError::processingFailed("ChunkProcessor " + std::string(name) + " must be from 0 to " +
                                         std::to_string(largest) + ", got " + std::to_string(value));
}

void requirePositive(const char *name, std::int64_t value) {
    if (value < 1 || value > largestCount)
        throw ASRError::processingFailed("ChunkProcessor " + std::string(name) + " must be from 1 to " +
                                         std::to_string(largestCount) + ", got " + std::to_string(value));
}

// Single precision, summed in sample order: the quiet-boundary thresholds were tuned on these sums.
float sumOfSquares(const std::vector<float> &samples) {
    float sum = 0.0f;
    for (const float sample : samples)
        sum += sample * sample;
    return sum;
}

// Needs at least one sample, as an empty list would give 0 / 0, which is NaN and fails every
// threshold comparison. Both callers read one sample or more.
float rms(const std::vector<float> &samples) {
    return std::sqrt(sumOfSquares(samples) / static_cast<float>(samples.size()));
}

// The upper median (index count / 2 of the ascending order).
float upperMedian(std::vector<float> energies) {
    // The list is taken by value because nth_element reorders it. It must not be empty, or the
    // iterator would point past the end; callers test for that first.
    const auto middle = energies.begin() + static_cast<std::ptrdiff_t>(energies.size() / 2);
    std::nth_element(energies.begin(), middle, energies.end());
    return *middle;
}

// A boundary is clearly quiet when its energy is at most `ratio` of the median, or, when the median
// itself is silent, when it is silent too.
bool isClearlyQuiet(float best, float median, float ratio) {
    return median > 0.0f ? best <= ratio * median : best <= 0.0f;
}

struct BoundarySearch {
    std::vector<float> energies;
    std::int64_t best = 0;
    float bestEnergy = 0.0f;
};

} // namespace

ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                               AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)), totalSamples_(totalSamples), logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds), melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {
    if (!sampleSource_)
        throw ASRError::processingFailed("ChunkProcessor sampleSource is missing");
    requireCount("totalSamples", totalSamples_, largestCount);
    if (!std::isfinite(overlapSeconds_) || overlapSeconds_ < 0.0 || overlapSeconds_ > largestOverlapSeconds)
        throw ASRError::processingFailed("ChunkProcessor overlapSeconds must be a finite number from 0 to " +
                                         platform::formatNumber(largestOverlapSeconds) + ", got " +
                                         platform::formatNumber(overlapSeconds_));
    requireCount("melContextSamples", melContextSamples_, largestCount);
    // The smaller limit keeps the prefix within largestCount after chunkLayout multiplies it by
    // frameSamples.
    requireCount("noMelWarmupPrefixFrames", noMelWarmupPrefixFrames_, largestCount / frameSamples);
}

ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
    const std::int64_t context = melChunkContext ? melContextSamples_ : 0;
    // Without mel context, 240000 - 160 = 239840 samples are cut down to 187 frames, or 239360
    // samples. The lower bound of one frame applies when the context uses up the window.
    const std::int64_t chunk = wholeFrames(std::max(modelWindowSamples - context - windowMarginSamples, frameSamples));
    const bool allowsWarmup = !melChunkContext && modelVersion && isV3Family(*modelVersion);
    const std::int64_t warmup = allowsWarmup ? noMelWarmupPrefixFrames_ * frameSamples : 0;
    return {chunk, strideSamples(chunk), context, warmup};
}

std::int64_t ChunkProcessor::strideSamples(std::int64_t forChunkSamples) const {
    const auto requested = static_cast<std::int64_t>(overlapSeconds_ * sampleRate);
    // For a chunk of 239360 samples and 2 s of overlap, 32000 samples are exactly 25 frames, so
    // the stride is 207360, or 162 frames. Capping the overlap at half a chunk keeps a large
    // setting from bringing the stride close to zero.
    const std::int64_t overlap = wholeFrames(std::min(forChunkSamples / 2, requested));
    return wholeFrames(std::max(forChunkSamples - overlap, frameSamples));
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
    requirePositive("strideSamples", strideSamples);
    std::vector<ChunkStartDecision> starts{{0, false}};
    for (std::int64_t start = strideSamples; start < totalSamples_; start += strideSamples)
        starts.push_back({start, false});
    return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision>
ChunkProcessor::silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                          bool canUseWarmupPrefix) const {
    requirePositive("chunkSamples", chunkSamples);
    requirePositive("strideSamples", strideSamples);
    std::vector<ChunkStartDecision> starts{{0, false}};
    if (totalSamples_ < 1)
        return starts;
    // The last frame boundary that still lies inside the recording: 2560 samples give frame 1,
    // because the boundary of frame 2 would be the end itself.
    const std::int64_t lastFrame = (totalSamples_ - 1) / frameSamples;
    std::int64_t previous = 0;

    // The loop steps through the nominal starts, not the chosen ones, so shifting a start neither
    // adds nor removes a chunk and does not pile up over later nominal positions.
    for (std::int64_t nominal = strideSamples; nominal < totalSamples_; nominal += strideSamples) {
        const std::int64_t minStart = previous + frameSamples;
        const std::int64_t maxStart = previous + chunkSamples - minimumOverlapSamples;
        const std::int64_t nominalFrame = nominal / frameSamples;
        // The nominal start cut down to a frame, but at least one frame after the previous start.
        // The upper limit is applied last and wins when the two conflict, since exceeding it would
        // eat into the minimum overlap.
        const std::int64_t fallback = std::min(maxStart, std::max(nominalFrame * frameSamples, minStart));

        // Candidate boundaries after the previous start and no later than maxStart, frame 0 excluded;
        // the first strictly quietest one wins.
        const auto search = [&](std::int64_t reach) {
            BoundarySearch result;
            const std::int64_t last = std::min(nominalFrame + reach, lastFrame);
            for (std::int64_t frame = std::max<std::int64_t>(1, nominalFrame - reach); frame <= last; ++frame) {
                const std::int64_t boundary = frame * frameSamples;
                if (boundary <= previous || boundary > maxStart)
                    continue;
                const float energy = frameBoundaryEnergy(frame);
                if (result.energies.empty() || energy < result.bestEnergy) {
                    result.best = boundary;
                    result.bestEnergy = energy;
                }
                result.energies.push_back(energy);
            }
            return result;
        };

        ChunkStartDecision decision{fallback, false};
        const BoundarySearch wide = search(wideSearchFrames);
        // The median is taken over the same candidates as the minimum, so quiet is judged against
        // the audio nearby and not against a fixed level.
        const float wideMedian = wide.energies.empty() ? 0.0f : upperMedian(wide.energies);
        if (!wide.energies.empty() && isClearlyQuiet(wide.bestEnergy, wideMedian, wideAcceptRatio)) {
            decision = {wide.best, canUseWarmupPrefix && shouldUseWarmupPrefix(wide.best)};
            // A quiet boundary before the fallback, with speech right after it, gives way to the
            // fallback when both the fallback and the end of the chunk it would start sit in loud audio.
            const std::int64_t chunkEnd = wide.best + chunkSamples - minimumOverlapSamples;
            // Here chunkEnd is the latest start the next chunk could take if this boundary were
            // kept. Loud means above 0.8 of the wide median at both places. The test can succeed
            // only when warm-up prefixes are allowed, and falling back also drops the prefix.
            if (wideMedian > 0.0f && decision.useWarmupPrefix && wide.best < fallback && chunkEnd < totalSamples_) {
                const float threshold = boundaryScoreRatio * wideMedian;
                if (boundaryEnergyScore(fallback, frameSamples) > threshold &&
                    boundaryEnergyScore(chunkEnd, frameSamples) > threshold)
                    decision = {fallback, false};
            }
        } else {
            const BoundarySearch narrow = search(narrowSearchFrames);
            if (!narrow.energies.empty() &&
                isClearlyQuiet(narrow.bestEnergy, upperMedian(narrow.energies), narrowAcceptRatio))
                decision = {narrow.best, false};
        }

        // Reached only when the chunk is no longer than the minimum overlap of 7680 samples:
        // maxStart then does not lie after the previous start, and both searches come back empty.
        // Advancing by the stride, capped at the total, keeps the starts from going backwards.
        if (decision.start <= previous)
            decision.start = std::min(totalSamples_, previous + strideSamples);
        starts.push_back(decision);
        previous = decision.start;
    }
    return starts;
}

bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
    // Checks up to ten blocks of 320 samples. Near the end the last block may be shorter, and the
    // next round then finds the position at the total and returns true.
    for (std::int64_t offset = 0; offset < warmupLookaheadSamples;) {
        const std::int64_t position = at + offset;
        if (position >= totalSamples_)
            return true;
        const std::int64_t count = std::min(warmupBlockSamples, totalSamples_ - position);
        if (rms(readWindow(position, count)) >= warmupSpeechRms)
            return true;
        offset += count;
    }
    return false;
}

float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
    return meanEnergy(std::max<std::int64_t>(centeredAt - halfWindowSamples, 0),
                      std::min(centeredAt + halfWindowSamples, totalSamples_));
}

std::int64_t ChunkProcessor::speechEndSamples() const {
    std::int64_t end = totalSamples_;
    if (end < 1)
        return end;
    // The windows are laid from the end backwards and need not match the frame grid: 4000 samples
    // are read as 2720 to 4000, 1440 to 2720, 160 to 1440 and 0 to 160. The result is the end of a
    // window, so some quiet samples may follow the last loud one.
    for (;;) {
        const std::int64_t start = end < frameSamples ? 0 : end - frameSamples;
        if (rms(readWindow(start, end - start)) >= speechEndRms)
            return end;
        if (end <= frameSamples)
            return totalSamples_;
        end = start;
    }
}

// The count must not be negative, because the conversion to size_t would turn it into a huge
// allocation.
std::vector<float> ChunkProcessor::readWindow(std::int64_t start, std::int64_t count) const {
    std::vector<float> buffer(static_cast<std::size_t>(count), 0.0f);
    sampleSource_->copySamples(buffer.data(), start, count);
    return buffer;
}

float ChunkProcessor::meanEnergy(std::int64_t begin, std::int64_t end) const {
    if (end <= begin)
        return 0.0f;
    const std::vector<float> samples = readWindow(begin, end - begin);
    return sumOfSquares(samples) / static_cast<float>(samples.size());
}

// Averages the frame before and the frame after the boundary, clipped to the recording. This is
// the same window as boundaryEnergyScore with a half width of one frame, so those scores can be
// compared with the median of these energies.
float ChunkProcessor::frameBoundaryEnergy(std::int64_t frame) const {
    const std::int64_t boundary = frame * frameSamples;
    return meanEnergy(std::max<std::int64_t>(boundary - frameSamples, 0),
                      std::min(boundary + frameSamples, totalSamples_));
}

} // namespace sonvale
