/*
 * Cuts a long token sequence into spans, and compares the pauses a text calls for with the
 * silences found in audio. On the text side, maxSpanTokens gives a limit that suits chunks, and
 * expectedPauseCount and spanPauseAllowances yield pause counts per span. On the audio side,
 * speechRuns turns samples into window ranges, which innerPauseCount reads; both need the same
 * sample rate, since the ranges count windows and not seconds. fitPromptLength and
 * appendWithCrossfade change the caller's buffer in place. No state is kept between calls.
 */
#include "Sonvale/TTS/LuxTts/LuxTtsContinuation.hpp"

#include "Sonvale/TTS/LuxTts/LuxTtsConstants.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace sonvale::LuxTtsContinuation {
namespace {

// 2^63 as a double: products at or beyond it do not fit a signed 64-bit integer.
constexpr double int64Bound = 9223372036854775808.0;

bool contains(const TokenSet &set, std::int64_t id) {
    return set.find(id) != set.end();
}

// Matches one whole character, so an ellipsis typed as three full stops is not found here;
// textPausePositions handles that case itself.
bool isPauseMark(std::string_view character) {
    static constexpr std::string_view marks[] = {"\u2026", "\"", "(", ")", "[", "]", "\u00AB", "\u00BB"};
    return std::find(std::begin(marks), std::end(marks), character) != std::end(marks);
}

// The cut after a boundary token nearest to `ideal` within `radius`, or -1.
std::int64_t boundaryCutNear(std::span<const std::int64_t> tokenIds, std::int64_t ideal, std::int64_t radius,
                             std::int64_t lower, std::int64_t upper, const TokenSet &boundaryTokenIds) {
    std::int64_t best = -1;
    // A cut j means that token j - 1 closes the left span, so `lower` must be at least 1.
    for (std::int64_t j = std::max(lower, ideal - radius); j <= std::min(ideal + radius, upper); ++j) {
        if (!contains(boundaryTokenIds, tokenIds[static_cast<std::size_t>(j - 1)]))
            continue;
        // The strict comparison keeps the earlier of two equally near cuts: with ideal 10, cuts at
        // 9 and 11 give 9.
        if (best < 0 || std::llabs(j - ideal) < std::llabs(best - ideal))
            best = j;
    }
    return best;
}

// Rounds up so that the windows cover at least the asked time: 0.05 s at 22050 Hz with windows of
// 220 samples is 5.01, hence 6.
int windowsFor(double seconds, int sampleRate, int windowSize) {
    return std::max(1, static_cast<int>(std::ceil(sampleRate * seconds / windowSize)));
}

} // namespace

int maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) {
    // One slot of the encoder input stays free for the pad, and the prompt's tokens share the rest
    // with the span.
    std::int64_t limit = std::min<std::int64_t>(LuxTtsConstants::maxTokens - 1 - promptTokenCount,
                                                LuxTtsConstants::continuationSpanTokens);
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        // Frames per token are taken from the prompt: 400 frames over 50 tokens are 8 each, so at
        // speed 1 the budget of 468 frames holds 58 tokens. Comparing as doubles first means a
        // huge budget is never converted to an integer.
        const double budget = std::floor(speed * LuxTtsConstants::continuationSpanFrameBudget / framesPerToken);
        if (budget < static_cast<double>(limit))
            limit = static_cast<std::int64_t>(budget);
    }
    // A long prompt can push the limit to zero or below; the result still has to be a usable span
    // length.
    return limit < 2 ? 1 : static_cast<int>(limit);
}

std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds, int maxTokens,
                                              const TokenSet &boundaryTokenIds) {
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    const std::int64_t maxSpan = std::max(maxTokens, 1);
    std::vector<std::vector<std::int64_t>> spans;
    if (maxSpan >= n) {
        if (n > 0)
            spans.emplace_back(tokenIds.begin(), tokenIds.end());
        return spans;
    }
    // Rounded up, so this is the fewest spans that can hold all tokens: 10 tokens at most 4 at a
    // time need 3.
    const std::int64_t spanCount = (n + maxSpan - 1) / maxSpan;
    const std::int64_t radius = std::max<std::int64_t>(maxSpan, 4) / 4;
    spans.reserve(static_cast<std::size_t>(spanCount));
    std::int64_t start = 0;
    for (std::int64_t i = 0; i + 1 < spanCount; ++i) {
        const std::int64_t remaining = spanCount - i - 1;
        // The target is worked out again from the actual last cut, so a cut moved to a boundary is
        // evened out over the spans that follow.
        const auto ideal = static_cast<std::int64_t>(std::round(
            static_cast<double>(start) + static_cast<double>(n - start) / static_cast<double>(spanCount - i)));
        // `lower` leaves no more than the remaining spans can hold, `upper` leaves each of them a
        // token and keeps this span within maxSpan. For 10 tokens and maxSpan 4 the first cut lies
        // in 2 to 4; without boundary tokens the spans become 3, 4 and 3.
        const std::int64_t lower = std::max(n - maxSpan * remaining, start + 1);
        const std::int64_t upper = std::min(n - remaining, start + maxSpan);
        std::int64_t cut = boundaryCutNear(tokenIds, ideal, radius, lower, upper, boundaryTokenIds);
        if (cut < 0)
            cut = std::min(upper, std::max(lower, ideal));
        spans.emplace_back(tokenIds.begin() + start, tokenIds.begin() + cut);
        start = cut;
    }
    spans.emplace_back(tokenIds.begin() + start, tokenIds.end());
    return spans;
}

int expectedPauseCount(std::span<const std::int64_t> tokenIds, const TokenSet &pauseTokenIds,
                       const TokenSet &boundaryTokenIds) {
    std::size_t end = tokenIds.size();
    // Strips just members of the boundary set, so a closing pause token drops out when it belongs
    // to that set too.
    while (end > 0 && contains(boundaryTokenIds, tokenIds[end - 1]))
        --end;
    return static_cast<int>(std::count_if(tokenIds.begin(), tokenIds.begin() + static_cast<std::ptrdiff_t>(end),
                                          [&](std::int64_t id) { return contains(pauseTokenIds, id); }));
}

std::vector<double> textPausePositions(std::string_view text) {
    const auto characters = platform::text::characterViews(text);
    const std::size_t count = characters.size();
    std::vector<double> positions;
    const auto at = [&](std::size_t i) { return static_cast<double>(i) / static_cast<double>(count); };
    for (std::size_t i = 0; i < count; ++i) {
        // Three dots give one position, that of the first dot: in "a...b" it is 1/5. The other two
        // are skipped so that they are not examined again.
        if (i + 2 < count && characters[i] == "." && characters[i + 1] == "." && characters[i + 2] == ".") {
            positions.push_back(at(i));
            i += 2;
        } else if (isPauseMark(characters[i])) {
            positions.push_back(at(i));
        }
    }
    return positions;
}

std::vector<int> spanPauseAllowances(std::span<const int> spanLengths, std::span<const double> positions) {
    std::vector<int> allowances(spanLengths.size(), 0);
    if (spanLengths.empty())
        return allowances;
    std::int64_t total = 0;
    for (const int length : spanLengths)
        total += length;
    if (total <= 0)
        return allowances;
    for (const double position : positions) {
        const double scaled = std::trunc(position * static_cast<double>(total));
        // Converting a double outside the 64-bit range is undefined, so such products are dropped
        // before the cast.
        if (!std::isfinite(scaled) || scaled >= int64Bound || scaled < -int64Bound)
            continue;
        const auto e = static_cast<std::int64_t>(scaled);
        // Stays the last span unless the walk finds an earlier one. With lengths 10 and 20,
        // position 0.5 becomes token 15, which lies past the first 10 and goes to the second span.
        std::size_t span = spanLengths.size() - 1;
        std::int64_t sum = 0;
        for (std::size_t k = 0; k < spanLengths.size(); ++k) {
            if (e < sum + spanLengths[k]) {
                span = k;
                break;
            }
            sum += spanLengths[k];
        }
        ++allowances[span];
    }
    return allowances;
}

void fitPromptLength(std::vector<float> &samples, std::int64_t frames) {
    // Resizing works at the tail, so the beginning of the audio is kept; 3 frames make 768
    // samples, a negative count empties the buffer.
    samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * LuxTtsConstants::hopLength), 0.0F);
}

bool endsWithPausePunctuation(std::span<const std::int64_t> tokenIds, const TokenSet &pauseTokenIds,
                              const TokenSet &boundaryTokenIds) {
    for (auto it = tokenIds.rbegin(); it != tokenIds.rend(); ++it) {
        const bool pause = contains(pauseTokenIds, *it);
        // A token in both sets counts as a pause, so only boundaries outside the pause set are
        // stepped over.
        if (contains(boundaryTokenIds, *it) && !pause)
            continue;
        return pause;
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, int sampleRate) {
    SpeechRuns speech;
    if (sampleRate < 1 || samples.empty())
        return speech;
    const int windowSize = sampleRate < 100 ? 1 : sampleRate / 100;
    speech.windowSize = windowSize;
    if (samples.size() < static_cast<std::size_t>(windowSize))
        return speech;
    float peak = 0.0F;
    for (const float sample : samples)
        peak = std::max(peak, std::fabs(sample));
    if (!(peak > 0.0F))
        return speech;

    const int minRun = windowsFor(0.05, sampleRate, windowSize);
    // The factor is 10^-4.5, which is -45 dB for power, because it is compared with a mean square:
    // a peak of 1.0 puts the threshold at an RMS of about 0.0056.
    const float floor = peak * peak * 3.1622778e-5F;
    const std::size_t full = samples.size() / static_cast<std::size_t>(windowSize);
    std::int64_t openStart = -1;
    // The extra pass at i == full counts as silence and closes a run that lasts to the end.
    // Samples after the last full window are ignored.
    for (std::size_t i = 0; i <= full; ++i) {
        bool voiced = false;
        if (i < full) {
            const auto window =
                samples.subspan(i * static_cast<std::size_t>(windowSize), static_cast<std::size_t>(windowSize));
            float sumOfSquares = 0.0F;
            for (const float sample : window)
                sumOfSquares += sample * sample;
            voiced = sumOfSquares / static_cast<float>(windowSize) > floor;
        }
        const auto index = static_cast<std::int64_t>(i);
        if (voiced && openStart < 0) {
            openStart = index;
        } else if (!voiced && openStart >= 0) {
            // Shorter bursts are dropped, so a click inside a silence does not split one gap into
            // two.
            if (index - openStart >= minRun)
                speech.runs.emplace_back(openStart, index);
            openStart = -1;
        }
    }
    return speech;
}

int innerPauseCount(const SpeechRuns &speech, int sampleRate) {
    if (speech.runs.size() < 2)
        return 0;
    // At 24 kHz this is 8 windows: runs ending at 20 and resuming at 27 are no pause, resuming at
    // 28 they are. Silence before the first run and after the last is not counted.
    const int minGap = windowsFor(LuxTtsConstants::pauseMinimumSeconds, sampleRate, std::max(speech.windowSize, 1));
    int pauses = 0;
    for (std::size_t k = 1; k < speech.runs.size(); ++k)
        if (speech.runs[k].first - speech.runs[k - 1].second >= minGap)
            ++pauses;
    return pauses;
}

// The output grows by the slice length less the overlap: 100 samples plus 50 with an overlap of 10
// give 140. `slice` must not view the storage of `output`, which may be reallocated here.
void appendWithCrossfade(std::span<const float> slice, std::vector<float> &output, int crossfadeSamples) {
    if (output.empty()) {
        output.assign(slice.begin(), slice.end());
        return;
    }
    if (slice.empty())
        return;
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(
        0, std::min<std::int64_t>(
               {static_cast<std::int64_t>(slice.size()), static_cast<std::int64_t>(output.size()), crossfadeSamples})));
    // A single overlapping sample is averaged, as the ramp below would divide zero by zero.
    if (n == 1) {
        output.back() = (output.back() + slice[0]) * 0.5F;
    } else if (n > 1) {
        const std::size_t base = output.size() - n;
        for (std::size_t i = 0; i < n; ++i) {
            // Runs from 0 to 1 inclusive, for n = 3 as 0, 0.5, 1, so the blend starts on the old
            // sample and ends on the new one.
            const float weight = static_cast<float>(i) / static_cast<float>(n - 1);
            output[base + i] = (1.0F - weight) * output[base + i] + weight * slice[i];
        }
    }
    output.insert(output.end(), slice.begin() + static_cast<std::ptrdiff_t>(n), slice.end());
}

} // namespace sonvale::LuxTtsContinuation
