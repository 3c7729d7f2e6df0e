// Holes left at chunk seams: found by the loudness of the audio between two tokens, decoded again.
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessorDecoding.hpp"
#include "Sonvale/Shared/AudioSampleSource.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace sonvale {

namespace {

constexpr int maxRepairPasses = 3;
// Counts gaps over all passes of one repairSeamGaps call together, not per pass.
constexpr int maxRepairedGaps = 32;
// Counted in whole 0.08 s windows, so a gap needs 7 loud ones (0.56 s); 6 give only 0.48 s.
constexpr double minSpeechSeconds = 0.5;
constexpr int anchorRepeatFrames = 6;

// Returns the plain sum; callers divide by the frame length and take the root to get an RMS level.
float seamSumOfSquares(const std::vector<float> &samples) {
    float sum = 0.0f;
    for (float sample : samples)
        sum += sample * sample;
    return sum;
}

// Null for an unknown id. The pointer refers into the vocabulary and is valid only as long as that
// entry is.
const std::string *pieceOf(const ChunkProcessor::Vocabulary &vocabulary, int id) {
    const auto found = vocabulary.find(id);
    return found == vocabulary.end() ? nullptr : &found->second;
}

bool isPurePunctuation(const ChunkProcessor::Vocabulary &vocabulary, int id) {
    const std::string *piece = pieceOf(vocabulary, id);
    return piece && !piece->empty() && platform::text::isPunctuationOrSymbolsOnly(*piece);
}

// Tells whether a newly decoded token is a neighbour of the gap decoded a second time: at most 6
// frames (0.48 s) away in either direction, with the same id or the same text apart from case.
bool repeatsAnchor(const ChunkProcessor::Vocabulary &vocabulary, const ChunkToken &token, const ChunkToken &anchor) {
    if (std::abs(token.timestamp - anchor.timestamp) > anchorRepeatFrames)
        return false;
    if (token.token == anchor.token)
        return true;
    const std::string *piece = pieceOf(vocabulary, token.token);
    const std::string *anchorPiece = pieceOf(vocabulary, anchor.token);
    return piece && anchorPiece && platform::text::lowercased(*piece) == platform::text::lowercased(*anchorPiece);
}

std::string secondsText(int frame) {
    return platform::formatFixed(frame * 0.08, 2) + "s";
}

} // namespace

// Takes 30 % of the level at the 75th percentile of frame loudness, so the threshold follows the
// recording. A level of 0.02 gives 0.006, while 0.1 would give 0.03 and is capped at 0.008.
// All-zero frames are left out, since digital silence would pull the percentile down.
float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    std::vector<float> levels;
    for (std::int64_t start = 0; start + frameSamples <= totalSamples_; start += frameSamples) {
        const float sum = seamSumOfSquares(readWindow(start, frameSamples));
        if (sum > 0.0f)
            levels.push_back(std::sqrt(sum / static_cast<float>(frameSamples)));
    }
    if (levels.empty())
        return 0.008f;
    std::sort(levels.begin(), levels.end());
    const std::size_t at =
        std::min(levels.size() - 1, static_cast<std::size_t>(static_cast<double>(levels.size()) * 0.75));
    return std::clamp(levels[at] * 0.3f, 0.0005f, 0.008f);
}

// Adds up loud frames wherever they lie in the range, so they need not be adjacent. A partial
// frame at the end is ignored.
double ChunkProcessor::speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const {
    int loudWindows = 0;
    for (std::int64_t start = from; start + frameSamples <= to; start += frameSamples)
        if (std::sqrt(seamSumOfSquares(readWindow(start, frameSamples)) / static_cast<float>(frameSamples)) > threshold)
            ++loudWindows;
    return loudWindows * 0.08;
}

// Looks only between neighbouring tokens, which must be in time order; audio before the first or
// after the last token is not examined. Each pass collects its finds and merges them afterwards,
// so a later pass can work on the holes that remain.
std::vector<ChunkToken> ChunkProcessor::repairSeamGaps(const std::vector<ChunkToken> &tokens, AsrManager &manager,
                                                       const SeamRepairOptions &options) const {
    const Vocabulary &vocabulary = options.vocabulary;
    const int minGapFrames = std::max(2, static_cast<int>(options.minGapSeconds / 0.08));
    // Whole frames only, at least one, after setting 160 samples aside from the model limit.
    const std::int64_t windowSamples =
        std::max(frameSamples, ((options.maxModelSamples - 160) / frameSamples) * frameSamples);
    // Keyed by gap start and kept across passes, so a gap that yielded nothing is not decoded
    // again. After a partial fill, the hole behind the new tokens has a new start and may be tried
    // in the next pass.
    std::set<int> attempted;
    int attempts = 0;

    // The decoded tokens strictly inside the gap that neither repeat its neighbours nor begin inside a
    // word; empty when the window decodes nothing.
    const auto decodeWindow = [&](std::int64_t windowStart, int gapStart, int gapEnd, const ChunkToken &leftAnchor,
                                  const ChunkToken &rightAnchor) {
        options.cancellation.throwIfCancelled();
        const std::int64_t windowEnd = std::min(totalSamples_, windowStart + windowSamples);
        // Each window gets a fresh decoder state, so nothing carries over from the previous
        // attempt.
        TdtDecoderState state = TdtDecoderState::make(options.decoderLayers);
        std::vector<float> input = readWindow(windowStart, windowEnd - windowStart);
        // Taken before the zero padding, so that the pass options describe the real audio and not
        // the padded length.
        const auto count = static_cast<std::int64_t>(input.size());
        if (count < options.maxModelSamples)
            input.resize(static_cast<std::size_t>(options.maxModelSamples), 0.0f);
        AsrManager::PassOptions pass;
        pass.originalLength = count;
        // Rounds up, so a partly filled last frame still counts.
        pass.actualAudioFrames = static_cast<int>((count + frameSamples - 1) / frameSamples);
        pass.isLastChunk = windowStart + windowSamples >= totalSamples_;
        pass.globalFrameOffset = static_cast<int>(windowStart / frameSamples);
        pass.language = options.language;
        const AsrManager::InferenceResult decoded =
            manager.executeMLInferenceWithTimings(input, state, pass, options.cancellation);

        std::vector<ChunkToken> found;
        const TdtHypothesis &hypothesis = decoded.hypothesis;
        const std::size_t n = hypothesis.ySequence.size();
        // The per-token lists must be of equal length; otherwise the result is treated as an empty
        // decode.
        if (n == 0 || decoded.encoderSequenceLength == 0 || hypothesis.timestamps.size() != n ||
            hypothesis.tokenConfidences.size() != n)
            return found;
        for (const ChunkToken &token : chunkTokensOf(decoded))
            if (token.timestamp > gapStart && token.timestamp < gapEnd - 1)
                found.push_back(token);

        // Dereferences the optional set, so it may only be called where spliceSafeTokenIds is
        // known to hold a value.
        const auto isSpliceSafe = [&](const ChunkToken &token) {
            return options.spliceSafeTokenIds->contains(token.token);
        };
        auto first = found.begin();
        if (options.spliceSafeTokenIds)
            first = std::find_if(first, found.end(), isSpliceSafe);
        while (first != found.end() && repeatsAnchor(vocabulary, *first, leftAnchor))
            ++first;
        auto last = found.end();
        while (last != first && repeatsAnchor(vocabulary, *(last - 1), rightAnchor))
            --last;
        // Word starts are checked again because dropping a repeated anchor can expose the rest of
        // its word: with anchor "▁hel", the pieces "▁hel" "lo" "▁there" must begin at "▁there".
        // Leading punctuation goes as well.
        if (options.spliceSafeTokenIds)
            while (first != last && (!isSpliceSafe(*first) || isPurePunctuation(vocabulary, first->token)))
                ++first;
        return std::vector<ChunkToken>(first, last);
    };

    std::vector<ChunkToken> current = tokens;
    for (int pass = 0; pass < maxRepairPasses; ++pass) {
        std::vector<ChunkToken> repaired;
        for (std::size_t i = 0; i + 1 < current.size(); ++i) {
            // Ends only the scan; tokens already collected in this pass are still merged below.
            if (attempts >= maxRepairedGaps)
                break;
            // A zero duration counts as one frame. A token at 100 lasting 3 frames, followed by
            // one at 130, leaves a gap of 27 frames (2.16 s).
            const int gapStart = current[i].timestamp + std::max(current[i].duration, 1);
            const int gapEnd = current[i + 1].timestamp;
            const std::int64_t startSample = static_cast<std::int64_t>(gapStart) * frameSamples;
            const std::int64_t endSample = std::min(totalSamples_, static_cast<std::int64_t>(gapEnd) * frameSamples);
            // The loudness test comes last because it reads audio; the cheaper conditions rule out
            // most work before it.
            if (gapEnd - gapStart < minGapFrames || attempted.contains(gapStart) || startSample >= endSample ||
                speechLikeSeconds(startSample, endSample, options.speechRmsThreshold) < minSpeechSeconds)
                continue;
            attempted.insert(gapStart);

            // Anchors step over punctuation to the nearest other token, which can be recognised as
            // a repeat.
            std::size_t left = i;
            while (left > 0 && isPurePunctuation(vocabulary, current[left].token))
                --left;
            std::size_t right = i + 1;
            while (right + 1 < current.size() && isPurePunctuation(vocabulary, current[right].token))
                ++right;

            // First a window starting at the gap, then one centred on it; the second is decoded
            // only if the first yields nothing.
            const std::int64_t candidates[] = {startSample, (startSample + endSample) / 2 - windowSamples / 2};
            for (std::int64_t candidate : candidates) {
                // Clamping needs a lower bound no greater than the upper one, hence the 0 for
                // audio shorter than a window.
                const std::int64_t latest = std::max<std::int64_t>(0, totalSamples_ - windowSamples);
                // Rounding down to a frame boundary makes the global frame offset in decodeWindow
                // exact.
                const std::int64_t windowStart =
                    (std::clamp<std::int64_t>(candidate, 0, latest) / frameSamples) * frameSamples;
                if (std::min(totalSamples_, windowStart + windowSamples) <= windowStart)
                    continue;
                std::vector<ChunkToken> kept =
                    decodeWindow(windowStart, gapStart, gapEnd, current[left], current[right]);
                if (kept.empty())
                    continue;
                logger_.info("Seam-gap repair: recovered " + std::to_string(kept.size()) + " tokens in " +
                             secondsText(gapStart) + "\u2013" + secondsText(gapEnd) + " gap");
                repaired.insert(repaired.end(), kept.begin(), kept.end());
                break;
            }
            ++attempts;
        }
        if (repaired.empty())
            return current;
        // Inserted only after the scan, so the indices used in the loop stay valid. The stable
        // sort keeps existing tokens ahead of new ones with the same timestamp.
        current.insert(current.end(), repaired.begin(), repaired.end());
        std::stable_sort(current.begin(), current.end(),
                         [](const ChunkToken &a, const ChunkToken &b) { return a.timestamp < b.timestamp; });
    }
    return current;
}

} // namespace sonvale
