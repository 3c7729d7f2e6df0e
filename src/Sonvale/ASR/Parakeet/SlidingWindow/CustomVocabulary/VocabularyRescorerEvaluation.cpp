// One candidate judged on the CTC log-probabilities: the term's tokens against the span's own tokens in
// the same frame window, the term raised by the adaptive context-biasing weight.
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyRescorer.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace sonvale {
namespace {

// Starting value for both scores, so a result returned before scoring carries the lowest possible
// score, and `finite` keeps it out of the optional raw fields.
constexpr float kRescorerNegativeInfinity = -std::numeric_limits<float>::infinity();

std::optional<float> finite(float value) {
    return std::isfinite(value) ? std::optional<float>(value) : std::nullopt;
}

std::string twoDecimals(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// A frame number from seconds, truncated toward zero; none when it is not finite or does not fit.
std::optional<std::int64_t> frameOf(double seconds, double frameDuration) {
    // A zero duration yields infinity or NaN here, not a trap, and the next check rejects both.
    const double frames = std::trunc(seconds / frameDuration);
    // The check must come before the cast, because converting an infinite or oversized double to
    // an integer is undefined. The int limit also leaves ample room for adding or subtracting the
    // margin in 64 bits.
    if (!std::isfinite(frames) || std::abs(frames) > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(frames);
}

// Leading spaces are skipped, so " new york" gives start 1, next space 4 and the result "new".
// With no later space, `find` returns npos and `substr` simply runs to the end. A phrase of spaces
// alone comes back unchanged.
std::string firstWordOf(const std::string &phrase) {
    const auto start = phrase.find_first_not_of(' ');
    if (start == std::string::npos)
        return phrase;
    return phrase.substr(start, phrase.find(' ', start) - start);
}

} // namespace

// Scores the term and the span over the same frames, then lets the raised term score compete with
// the plain span score. Each early return leaves `shouldReplace` and `comparisonWasPerformed`
// false and puts the cause in `reason`.
VocabularyRescorer::CTCMatchResult VocabularyRescorer::evaluateCTCMatch(const CTCMatchCandidate &candidate,
                                                                        const CtcKeywordSpotter::LogProbs &logProbs,
                                                                        double frameDuration, float cbw,
                                                                        double marginSeconds) const {
    CTCMatchResult result{false,
                          false,
                          kRescorerNegativeInfinity,
                          kRescorerNegativeInfinity,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          candidate.vocabTerm,
                          ""};

    // Without a positive frame duration and frame numbers that fit, there is no window to compare in.
    const auto marginFrames = frameOf(marginSeconds, frameDuration);
    const auto startFrame = frameOf(candidate.spanStartTime, frameDuration);
    const auto endFrame = frameOf(candidate.spanEndTime, frameDuration);
    // Written as a negated comparison so that a NaN duration fails as well as zero and negative
    // ones.
    if (!(frameDuration > 0.0) || !std::isfinite(frameDuration) || !marginFrames || !startFrame || !endFrame) {
        result.reason = "No valid CTC frame window";
        return result;
    }
    const auto frames = static_cast<std::int64_t>(logProbs.size());
    // With frames of 0.08 s, a span from 1.0 to 1.5 s and a margin of 0.5 s, the frame numbers are
    // 12, 18 and 6, so the window is 6 to 24. It is cut at 20 if only 20 frames exist.
    const int windowStart = static_cast<int>(std::max<std::int64_t>(0, *startFrame - *marginFrames));
    const int windowEnd = static_cast<int>(std::min<std::int64_t>(frames, *endFrame + *marginFrames));
    const auto score = [&](const std::vector<int> &tokens) {
        return spotter_.ctcWordSpotConstrained(logProbs, tokens, windowStart, windowEnd).score;
    };

    std::vector<int> termTokens = candidate.vocabTokens;
    // Scored before the tokenizer is checked, so the term's raw score is reported even when no
    // comparison can follow.
    float termScore = score(termTokens);
    result.boostedVocabScore = termScore;
    result.rawVocabularyCTCScore = finite(termScore);
    if (!ctcTokenizer_) {
        result.reason = "No tokenizer available";
        return result;
    }
    // The stored tokens may differ from what the tokenizer gives now, so both versions compete and
    // the fresh one wins only with a strictly higher score.
    if (std::vector<int> fresh = ctcTokenizer_->encodeWithoutBoundary(candidate.vocabTerm);
        !fresh.empty() && fresh != termTokens) {
        if (const float freshScore = score(fresh); freshScore > termScore) {
            termTokens = std::move(fresh);
            termScore = freshScore;
            result.boostedVocabScore = termScore;
            result.rawVocabularyCTCScore = finite(termScore);
        }
    }
    const std::vector<int> spanTokens = ctcTokenizer_->encode(candidate.originalPhrase);
    if (spanTokens.empty()) {
        result.reason = "Empty tokens for original phrase";
        return result;
    }

    const float spanScore = score(spanTokens);
    // The weight depends on the token count of whichever version won above, so this must follow
    // that choice.
    const float boost = config_.adaptiveCbw(cbw, static_cast<std::int64_t>(termTokens.size()));
    const float boosted = termScore + boost;
    // The comparison is strict, so a tie keeps the transcript. A term at -6.0 with a boost of 3.0
    // reaches -3.0 and replaces a span at -4.5, but not one at -3.0.
    result.shouldReplace = spanScore < boosted;
    result.comparisonWasPerformed = true;
    result.originalScore = spanScore;
    result.boostedVocabScore = boosted;
    result.rawOriginalCTCScore = finite(spanScore);
    result.effectiveBoost = finite(boost);
    // Only the first word of the span guides the capitalization, even when several words are
    // replaced.
    result.replacement = preserveCapitalization(firstWordOf(candidate.originalPhrase), candidate.vocabTerm);
    result.reason = std::string(candidate.spanLength > 1 ? "CTC-vs-CTC (multi-word)" : "CTC-vs-CTC") + ": '" +
                    candidate.vocabTerm + "'=" + twoDecimals(boosted) + (result.shouldReplace ? " > " : " <= ") + "'" +
                    candidate.originalPhrase + "'=" + twoDecimals(spanScore);
    return result;
}

} // namespace sonvale
