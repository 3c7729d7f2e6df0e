// The timestamp path of ParaformerManager: token times from the integrate-and-fire weights on a grid of
// 0.02 s, each moved onto the nearest run of speech energy.
#include "Sonvale/ASR/Paraformer/ParaformerConfig.hpp"
#include "Sonvale/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonvale/ASR/Shared/LogitsArgmax.hpp"
#include "Sonvale/Shared/ASRConstants.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>

namespace sonvale {

namespace {

// Seconds per step of the firing grid. One weight is copied onto three steps, so it covers 0.06 s
// of audio.
constexpr double kFineStep = 0.02;
constexpr double kEnergyHop = 0.01;
// Slightly under one, so that a sum which float rounding leaves just short of a whole token still
// fires.
constexpr float kFireThreshold = 0.9999F;
// Lower bound of the speech threshold. In digital silence the envelope's percentile is zero, and
// this keeps the threshold above it.
constexpr float kEnergyFloor = 0.0001F;
constexpr std::string_view kJoin = "@@";

// A token with its place in seconds. The piece still carries its "@@" and word boundary marks,
// which mergedWords needs to find the words.
struct Placed {
    std::string piece;
    double start;
    double end;
};

std::string withoutLeadingBoundary(std::string piece) {
    if (piece.starts_with(ASRConstants::sentencePieceWordBoundary))
        piece.erase(0, ASRConstants::sentencePieceWordBoundary.size());
    return piece;
}

// The run of at least three frames above `threshold` within [first, last] whose middle lies nearest the
// token's start frame, earliest on a tie.
std::optional<std::pair<int, int>> nearestEnergyRun(const std::vector<float> &envelope, int first, int last,
                                                    float threshold, int startFrame) {
    // Callers must keep first at or above 0 and last inside the envelope, since the frames are
    // read unchecked. Runs are cut at both limits, so only the part inside the window counts
    // towards the three frames.
    std::optional<std::pair<int, int>> best;
    long bestDistance = 0;
    for (int i = first; i <= last;) {
        if (!(envelope[static_cast<std::size_t>(i)] > threshold)) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 <= last && envelope[static_cast<std::size_t>(j + 1)] > threshold)
            ++j;
        if (j - i + 1 >= 3) {
            // Twice the distance from the run's middle to the start frame, which keeps it whole: a
            // run 10 to 13 with start frame 11 gives |23 - 22| = 1, meaning half a frame.
            const long distance = std::labs(static_cast<long>(i) + j - 2L * startFrame);
            // The strict comparison keeps the earlier run on a tie.
            if (!best || distance < bestDistance) {
                best = std::pair{i, j};
                bestDistance = distance;
            }
        }
        i = j + 1;
    }
    return best;
}

// Pieces ending in "@@" joined to the next piece; one segment per remaining word.
std::vector<TimestampedSegment> mergedWords(const std::vector<Placed> &placed) {
    std::vector<TimestampedSegment> segments;
    for (std::size_t k = 0; k < placed.size(); ++k) {
        std::string piece = placed[k].piece;
        const double start = placed[k].start;
        double end = placed[k].end;
        // The joined text is tested again after each step, so a chain such as "a@@", "b@@", "c"
        // becomes "abc", with the start of the first piece and the end of the last. The inner step
        // of k consumes the joined pieces, so the outer loop does not visit them again.
        while (piece.ends_with(kJoin)) {
            piece.erase(piece.size() - kJoin.size());
            // A marker on the very last piece has nothing to join; it is still removed and the
            // text before it kept.
            if (k + 1 >= placed.size())
                break;
            ++k;
            piece += withoutLeadingBoundary(placed[k].piece);
            end = placed[k].end;
        }
        piece = withoutLeadingBoundary(piece);
        // A piece made only of marks leaves no text and gives no segment, so there can be fewer
        // segments than tokens.
        if (!piece.empty())
            segments.push_back({std::max(start, 0.0), end, piece});
    }
    return segments;
}

} // namespace

// Adds up the weights and fires where the sum reaches the threshold, then takes one off and
// carries the rest on. Weights 0.4, 0.4, 0.4, 0.8 give sums 0.4, 0.8, 1.2 (fire at 2, 0.2 left)
// and 1.0 (fire at 3). A step fires at most once, however large its weight.
std::vector<int> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float> &alphas, float threshold) {
    std::vector<int> fires;
    float sum = 0.0F;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        if (sum >= threshold) {
            fires.push_back(static_cast<int>(i));
            sum -= 1.0F;
        }
    }
    return fires;
}

// Root mean square of consecutive frames that do not overlap. A tail shorter than one hop is
// dropped, and audio no longer than one hop gives an empty envelope, which callers must handle.
std::vector<float> ParaformerManager::energyEnvelope(const std::vector<float> &audio, int sampleRate, double hopSec) {
    const auto hop = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * hopSec));
    std::vector<float> envelope;
    if (hop >= audio.size())
        return envelope;
    for (std::size_t start = 0; start + hop <= audio.size(); start += hop) {
        double squares = 0.0;
        for (std::size_t n = start; n < start + hop; ++n)
            squares += static_cast<double>(audio[n]) * audio[n];
        envelope.push_back(static_cast<float>(std::sqrt(squares / static_cast<double>(hop))));
    }
    return envelope;
}

// Centred moving average that divides by the number of values actually covered, so the edges are
// not pulled towards zero: with window 3 the first value is the mean of two. Input no longer than
// the window comes back unchanged.
std::vector<float> ParaformerManager::smooth(const std::vector<float> &values, int window) {
    if (window < 2 || static_cast<std::size_t>(window) >= values.size())
        return values;
    const int half = window / 2;
    const int count = static_cast<int>(values.size());
    std::vector<float> smoothed(values.size());
    for (int i = 0; i < count; ++i) {
        const int from = std::max(0, i - half), to = std::min(count - 1, i + half);
        float sum = 0.0F;
        for (int k = from; k <= to; ++k)
            sum += values[static_cast<std::size_t>(k)];
        smoothed[static_cast<std::size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return smoothed;
}

// Sorts its own copy and takes the value at the rank rounded down, without interpolation: for 5
// values q = 0.5 picks index 2, for 2 values index 0, the smaller.
float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty())
        return 0.0F;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<long>(values.size()) - 1;
    const long index = std::clamp(static_cast<long>(q * static_cast<float>(last)), 0L, last);
    return values[static_cast<std::size_t>(index)];
}

std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const platform::ml::MLMultiArray &logits,
                                                                        int tokenCount,
                                                                        const std::vector<float> &alphas,
                                                                        const std::vector<float> &audio) const {
    std::vector<std::string> pieces;
    // Ids up to eosId, ids without a vocabulary entry and empty pieces are dropped here, so the
    // fires below are matched against the pieces kept and not against tokenCount.
    for (const int id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        if (id <= ParaformerConfig::eosId)
            continue;
        const auto piece = models_.vocabulary.find(id);
        if (piece != models_.vocabulary.end() && !piece->second.empty())
            pieces.push_back(piece->second);
    }
    if (pieces.empty())
        return {};

    // Each weight spans three fine steps; the tail weight closes the last token.
    std::vector<float> fine;
    fine.reserve(alphas.size() * 3 + 1);
    for (const float weight : alphas)
        fine.insert(fine.end(), 3, weight);
    fine.push_back(ParaformerConfig::cifTailThreshold);
    std::vector<int> fires = cifWoHiddenFireIndices(fine, kFireThreshold);
    // One fire per piece is expected, plus a closing one. Otherwise the weights are scaled to sum
    // to that count and fired again: 3 pieces with a total of 5 give a scale of 4 / 5 = 0.8. The
    // lower bound on the total avoids a division by zero.
    if (fires.size() != pieces.size() + 1) {
        const float total = std::accumulate(fine.begin(), fine.end(), 0.0F);
        const float scale = static_cast<float>(pieces.size() + 1) / std::max(total, 0.000001F);
        for (float &weight : fine)
            weight *= scale;
        fires = cifWoHiddenFireIndices(fine, kFireThreshold);
    }
    std::vector<double> fireTimes;
    for (const int fire : fires)
        fireTimes.push_back(kFineStep * fire);

    const std::vector<float> envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, kEnergyHop), 3);
    // Speech must exceed 2.5 times the quiet level, taken as the 10th percentile: a level of 0.002
    // gives a threshold of 0.005.
    const float threshold = envelope.empty() ? kEnergyFloor : std::max(2.5F * percentile(envelope, 0.1F), kEnergyFloor);

    // Every token gets a segment. The re-fired weights can fall just short of the last fire through float
    // rounding (long speech sums many of them), so a token may have a fire but none after it, or none at
    // all: the first lasts like a last token, the others start where the previous segment ended.
    const std::size_t timed = std::min(fireTimes.size(), pieces.size());
    std::vector<float> gaps;
    for (std::size_t k = 0; k + 1 < timed; ++k)
        gaps.push_back(static_cast<float>(fireTimes[k + 1]) - static_cast<float>(fireTimes[k]));
    // Twice the median gap between token fires, or 0.6 s when there is no gap to measure.
    const double typical = timed < 2 ? 0.6F : 2.0F * percentile(gaps, 0.5F);
    const double audioSeconds = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;

    std::vector<Placed> placed;
    double previousEnd = 0.0;
    for (std::size_t f = 0; f < pieces.size(); ++f) {
        const double start = f < timed ? fireTimes[f] : previousEnd;
        // The last token takes the second branch even when a closing fire exists. It lasts at
        // least 0.4 s unless the audio ends sooner: a median gap of 0.15 s gives 0.3, raised to
        // 0.4.
        const double duration = f + 1 < pieces.size() && f + 1 < fireTimes.size()
                                    ? fireTimes[f + 1] - start
                                    : std::min(audioSeconds - start, std::max(typical, 0.4));
        // The search reaches past the token's expected end: start 1.0 and duration 0.2 give 1.45.
        // It begins at the previous segment's end and not at the fire, which keeps the segments in
        // order.
        const double windowEnd = std::min(1.5 * duration + start + 0.15, audioSeconds);
        std::optional<std::pair<int, int>> run;
        if (!envelope.empty() && previousEnd < windowEnd) {
            const int first = std::max(0, static_cast<int>(previousEnd / kEnergyHop));
            if (first < static_cast<int>(envelope.size())) {
                const int last = std::min(std::max(static_cast<int>(windowEnd / kEnergyHop), first),
                                          static_cast<int>(envelope.size()) - 1);
                run = nearestEnergyRun(envelope, first, last, threshold, static_cast<int>(start / kEnergyHop));
            }
        }
        // Used when no run is found: the segment follows the previous one directly and lasts at
        // least 0.1 s, within the audio. The fire time then affects only the duration.
        double segmentStart = previousEnd, segmentEnd = std::min(previousEnd + std::max(duration, 0.1), audioSeconds);
        if (run) {
            segmentStart = kEnergyHop * run->first;
            segmentEnd = kEnergyHop * run->second;
        }
        placed.push_back({pieces[f], segmentStart, segmentEnd});
        // The next token searches from here, so the tokens must be placed in order.
        previousEnd = segmentEnd;
    }
    return mergedWords(placed);
}

} // namespace sonvale
