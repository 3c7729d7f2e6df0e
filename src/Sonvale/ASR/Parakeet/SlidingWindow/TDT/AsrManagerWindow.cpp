// Window transcription for the sliding-window recognizer: the restart before the last accumulated
// word, the seam repair and the removal of tokens the window repeats.
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/TokenDeduplication/SequenceMatcher.hpp"
#include "Sonvale/ASR/Parakeet/TokenDeduplication/TimedToken.hpp"

#include <algorithm>
#include <cstdlib>

namespace sonvale {

namespace {

// Emission begins this many frames before the anchor, so a word that the new window places
// slightly earlier is still emitted.
constexpr int kRestartMarginFrames = 5;
constexpr int kJitterFrames = 5;
// Used for the seam as well as for the removal of duplicates: equal tokens further apart than this
// count as separate occurrences in the matcher below.
constexpr int kFrameTolerance = 10;
constexpr int kMaxOverlap = 12;
constexpr int kMaxSearchLength = 15;

// Pairs ids with frames for the matcher. If the frames are absent or their number differs, each
// token gets -1, which the matcher takes as "time unknown".
std::vector<TimedToken> timed(const std::vector<int> &ids, const std::optional<std::vector<int>> &frames) {
    std::vector<TimedToken> tokens;
    tokens.reserve(ids.size());
    const bool withFrames = frames && frames->size() == ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i)
        tokens.push_back({ids[i], withFrames ? (*frames)[i] : -1});
    return tokens;
}

// The count is clipped to the size, so asking for more than there is empties the vector instead of
// running past its end.
template <typename T> void dropFront(std::vector<T> &values, std::size_t count) {
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

template <typename T> std::vector<T> prefix(const std::vector<T> &values, std::size_t count) {
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size()))};
}

// Turns an allocation failure into the recognizer's own error type, keeping the original message.
TdtDecoderState freshState(int layers) {
    try {
        return TdtDecoderState::make(layers);
    } catch (const std::exception &error) {
        throw ASRError::processingFailed(std::string("Failed to allocate decoder state: ") + error.what());
    }
}

} // namespace

// An unknown id yields an empty piece instead of being skipped. The pieces thus stay parallel to
// the ids, and transcribeChunk can use an index found in them for tokens and frames. Takes mutex_
// itself.
std::vector<std::string> AsrManager::piecesOf(const std::vector<int> &tokenIds) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> pieces;
    pieces.reserve(tokenIds.size());
    for (int id : tokenIds) {
        const auto found = vocabulary_.find(id);
        pieces.push_back(found != vocabulary_.end() ? found->second : std::string());
    }
    return pieces;
}

// Removes from the front of current what previous already holds: first one repeated punctuation
// token, then a suffix-prefix overlap or, failing that, a match near the boundary. Removal is from
// the front only, so removedCount tells the caller how far to trim its parallel lists.
AsrManager::DuplicateRemoval
AsrManager::removeDuplicateTokenSequence(const std::vector<int> &previous, const std::vector<int> &current,
                                         int maxOverlap, const std::optional<std::vector<int>> &previousTimestamps,
                                         const std::optional<std::vector<int>> &currentTimestamps, int frameTolerance,
                                         const TokenIdSet &punctuationTokens) const {
    DuplicateRemoval removal{current, 0};
    if (previous.empty() || current.empty())
        return removal;
    std::optional<std::vector<int>> frames = currentTimestamps;
    // Looks at the ids alone; the frames play no part in this step.
    if (previous.back() == current.front() && punctuationTokens.count(current.front()) != 0) {
        dropFront(removal.deduped, 1);
        // The frames lose their first entry too. Otherwise the sizes would differ and timed would
        // discard all the times.
        if (frames && frames->size() == current.size())
            dropFront(*frames, 1);
        removal.removedCount = 1;
    }
    const std::vector<TimedToken> left = timed(previous, previousTimestamps);
    const std::vector<TimedToken> right = timed(removal.deduped, frames);
    const auto matcher = [frameTolerance](const TimedToken &a, const TimedToken &b) {
        // Ids must be equal, and frames must be close if both are known. With a tolerance of 10,
        // frames 100 and 108 match while 100 and 111 don't.
        return a.id == b.id && (a.frame < 0 || b.frame < 0 || std::abs(a.frame - b.frame) <= frameTolerance);
    };
    // An overlap ends the search. For current tokens 6, 7, 8 and an overlap of length 2, only 8
    // remains and the count grows by 2.
    if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(left, right, maxOverlap, matcher)) {
        logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
        dropFront(removal.deduped, static_cast<std::size_t>(overlap->length));
        removal.removedCount += overlap->length;
        return removal;
    }
    const int boundarySearch = config_.tdtConfig().boundarySearchFrames;
    const int maxSearch = std::min(kMaxSearchLength, static_cast<int>(previous.size()));
    if (const auto match =
            SequenceMatcher::findBoundedSubstringMatch(left, right, maxSearch, boundarySearch, matcher)) {
        logger_.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                      " at currStart=" + std::to_string(match->rightStartIndex) +
                      " (boundarySearch=" + std::to_string(boundarySearch) + ")");
        // Tokens ahead of the match go as well, not only the match: a start index of 2 and a
        // length of 3 drop five tokens.
        const int dropped = match->rightStartIndex + match->length;
        dropFront(removal.deduped, static_cast<std::size_t>(dropped));
        removal.removedCount += dropped;
    }
    return removal;
}

// Decodes one window and returns only what it adds to previousTokens. With earlier timestamps it
// decodes afresh, reconciles the last word across the seam, then removes duplicates. Timestamps in
// the result stay relative to the window, and droppedPreviousTokens tells the caller how many of
// its own trailing tokens are superseded.
AsrManager::ChunkTranscription
AsrManager::transcribeChunk(const std::vector<float> &samples, TdtDecoderState &decoderState,
                            const std::vector<int> &previousTokens,
                            const std::optional<std::vector<int>> &previousTokenTimestamps, int globalFrameOffset,
                            bool isLastChunk, const std::optional<Language> &language) {
    FrameAlignedAudio window = frameAlignedAudio(samples, previousTokens.empty());
    if (static_cast<std::int64_t>(window.samples.size()) < maxModelSamples)
        window.samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0F);

    // Without timestamps the last word can't be placed in the new window, so decoding then
    // continues from the caller's state and the seam step is skipped.
    const bool restart = !previousTokens.empty() && previousTokenTimestamps.has_value();
    std::optional<std::size_t> trailingWordStart;
    int emitFrame = 0;
    if (restart) {
        const std::vector<int> &frames = *previousTokenTimestamps;
        // The latest known frame is the fallback when no start of a trailing word is found or the
        // frames don't line up with the tokens.
        int anchor = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
        if (frames.size() == previousTokens.size()) {
            trailingWordStart = trailingWordStartIndex(piecesOf(previousTokens));
            if (trailingWordStart)
                anchor = frames[*trailingWordStart];
        }
        // Converts the anchor from global frames to frames of this window. Anchor 130 with offset
        // 100 gives 25; anchor 103 would give -2 and becomes 0.
        emitFrame = std::max(anchor - globalFrameOffset - kRestartMarginFrames, 0);
        // Decoding restarts at time index 0, so state from the end of the previous window would
        // not belong to that position. The caller's own state is overwritten, since it is passed
        // by reference.
        decoderState = freshState(decoderLayerCount());
    }

    PassOptions options;
    options.originalLength = window.frameAlignedLength;
    options.isLastChunk = isLastChunk;
    options.language = language;
    if (restart) {
        // Relative to this window despite the option's name, because the offset has already been
        // subtracted.
        options.emitTokensAfterGlobalFrame = emitFrame;
        options.initialTimeIndexOverride = 0;
    }
    const InferenceResult decoded = executeMLInferenceWithTimings(window.samples, decoderState, options);
    const TdtHypothesis &hypothesis = decoded.hypothesis;

    ChunkTranscription result;
    result.tokens = hypothesis.ySequence;
    result.timestamps = hypothesis.timestamps;
    result.confidences = hypothesis.tokenConfidences;
    result.encoderSequenceLength = decoded.encoderSequenceLength;
    // A shifted copy for comparison with earlier tokens: window frame 12 at offset 100 becomes
    // 112. The timestamps in the result are left unshifted.
    std::vector<int> globalFrames = result.timestamps;
    for (int &frame : globalFrames)
        frame += globalFrameOffset;

    std::vector<int> dedupPrevious = previousTokens;
    std::optional<std::vector<int>> dedupPreviousFrames = restart ? previousTokenTimestamps : std::nullopt;
    if (restart && trailingWordStart) {
        SeamInputs seam;
        seam.previousTokens = previousTokens;
        seam.previousTimestamps = *previousTokenTimestamps;
        seam.trailingWordStart = static_cast<int>(*trailingWordStart);
        seam.currentTokens = result.tokens;
        seam.currentTimestamps = globalFrames;
        seam.currentPieces = piecesOf(result.tokens);
        seam.previousPieces = piecesOf(previousTokens);
        seam.suppressedPieces = piecesOf(hypothesis.suppressedTokens);
        seam.suppressedTimestamps = hypothesis.suppressedTimestamps;
        // Suppressed tokens are shifted too, so that all frames in the seam share one scale.
        for (int &frame : seam.suppressedTimestamps)
            frame += globalFrameOffset;
        seam.jitterFrames = kJitterFrames;
        seam.frameTolerance = kFrameTolerance;
        const SeamReconciliation reconciled = reconcileFinalWindowSeam(seam);
        const auto droppedCurrent = static_cast<std::size_t>(reconciled.droppedCurrent);
        // The lists are trimmed by the same count to stay parallel. globalFrames is among them
        // because timed ignores frames whose number doesn't match the tokens.
        dropFront(result.tokens, droppedCurrent);
        dropFront(result.timestamps, droppedCurrent);
        dropFront(result.confidences, droppedCurrent);
        dropFront(globalFrames, droppedCurrent);
        if (reconciled.droppedPrevious > 0 || reconciled.droppedCurrent > 0)
            logger_.debug("Window seam: dropped " + std::to_string(reconciled.droppedPrevious) +
                          " trailing previous token(s), " + std::to_string(reconciled.droppedCurrent) +
                          " leading current token(s)");
        result.droppedPreviousTokens = reconciled.droppedPrevious;
        // The trailing word has been dealt with by the seam, so duplicates are sought only against
        // the tokens before it. With six tokens and a word start of 4, the first four remain; with
        // a start of 0 none do, and the step below is skipped.
        dedupPrevious = prefix(previousTokens, *trailingWordStart);
        dedupPreviousFrames = prefix(*previousTokenTimestamps, *trailingWordStart);
    }

    if (!dedupPrevious.empty() && !result.tokens.empty()) {
        const DuplicateRemoval removal =
            removeDuplicateTokenSequence(dedupPrevious, result.tokens, kMaxOverlap, dedupPreviousFrames, globalFrames,
                                         kFrameTolerance, punctuationTokenIds());
        // The removed tokens all come from the front, so the same count trims timestamps and
        // confidences correctly.
        const auto removed = static_cast<std::size_t>(removal.removedCount);
        result.tokens = removal.deduped;
        dropFront(result.timestamps, removed);
        dropFront(result.confidences, removed);
    }
    return result;
}

} // namespace sonvale
