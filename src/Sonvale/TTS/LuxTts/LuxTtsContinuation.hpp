#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// Planning of long LuxTTS requests as a chain of spans: balanced cuts at boundary tokens, the pauses a
// span's text asks for and the pauses its audio really holds, the prompt audio for the next span and the
// crossfaded join. Pure functions; the caller passes sane input (at least one token per span).
namespace sonvale::LuxTtsContinuation {

using TokenSet = std::unordered_set<std::int64_t>;

// Stretches of speech as half-open [start, end) ranges of analysis windows, in increasing order.
struct SpeechRuns {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    int windowSize = 1;
};

// Largest span in tokens that the token input and the frame budget allow for a prompt with this many
// mel frames per token at this speed; at least 1.
int maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed);

// Spans of at most `maxTokens` (>= 1) tokens, as even as possible, each cut after a boundary token near
// its ideal position when one lies close enough. They concatenate to the input; an empty input has none.
std::vector<std::vector<std::int64_t>> chunks(std::span<const std::int64_t> tokenIds, int maxTokens,
                                              const TokenSet &boundaryTokenIds);

// Pause tokens inside the span; punctuation at its very end (before trailing boundary tokens) counts not.
int expectedPauseCount(std::span<const std::int64_t> tokenIds, const TokenSet &pauseTokenIds,
                       const TokenSet &boundaryTokenIds);

// Relative positions in [0, 1) of ellipses, quotes, brackets and guillemets in the caller's text,
// measured in user-perceived characters.
std::vector<double> textPausePositions(std::string_view text);

// Extra pauses allowed per span for pause marks at these relative positions; positions that are not
// finite are ignored, positions past the end go to the last span.
std::vector<int> spanPauseAllowances(std::span<const int> spanLengths, std::span<const double> positions);

// Cuts or zero-pads 24 kHz prompt audio to exactly `frames` mel frames.
void fitPromptLength(std::vector<float> &samples, std::int64_t frames);

// True when the last token that is not a plain boundary (the blank) is a pause token.
bool endsWithPausePunctuation(std::span<const std::int64_t> tokenIds, const TokenSet &pauseTokenIds,
                              const TokenSet &boundaryTokenIds);

// Runs of 10 ms windows louder than 45 dB below the peak, at least 50 ms long.
SpeechRuns speechRuns(std::span<const float> samples, int sampleRate);

// Gaps of at least 80 ms between consecutive speech runs.
int innerPauseCount(const SpeechRuns &speech, int sampleRate);

// Appends `slice` to `output`, blending the first samples of the slice linearly into the last ones of
// the output over at most `crossfadeSamples`.
void appendWithCrossfade(std::span<const float> slice, std::vector<float> &output, int crossfadeSamples);

} // namespace sonvale::LuxTtsContinuation
