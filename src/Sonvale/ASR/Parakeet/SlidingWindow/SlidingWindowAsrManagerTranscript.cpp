// What a decoded window does to the transcript: withdrawal of superseded tokens, the window result in
// stream time, vocabulary rescoring, confirmation and the window's update.
#include "Sonvale/ASR/Parakeet/ASRResult.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManagerWindow.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/SlidingWindowRecognizer.hpp"
#include "platform/core/Channel.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>

namespace sonvale {
namespace {

// Splits at the blank character only, so tabs and line ends stay inside a piece. Runs of blanks
// give no empty pieces: in "a  b" the second search finds a blank right at its start, adds nothing
// and moves on to "b". After the last piece `at` is one past the size, which ends the loop.
std::vector<std::string> blankSeparatedPieces(const std::string &text) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t blank = text.find(' ', at);
        const std::size_t end = blank == std::string::npos ? text.size() : blank;
        if (end > at)
            pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

// Key for comparing words only: "Hello," and "hello" give the same key. It is not written to a
// transcript.
std::string normalizedWord(const std::string &word) {
    return platform::text::trimmedPunctuationAndBlanks(platform::text::lowercased(word));
}

// The size test must come first, because the sizes are unsigned and the subtraction would wrap for
// a suffix longer than the text.
bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes `word` from the end of the text when the text is the word or ends with a blank and the word.
bool withdrawWord(std::string &text, const std::string &word) {
    if (text == word) {
        text.clear();
        return true;
    }
    // The leading blank makes this a whole-word match: "cat" is not taken off "concat". The blank
    // goes too, so "see the cat" (11 characters) is cut at 11 - 3 - 1 = 7 and leaves "see the".
    if (endsWith(text, " " + word)) {
        text.erase(text.size() - word.size() - 1);
        return true;
    }
    return false;
}

} // namespace

std::vector<int> SlidingWindowAsrManager::applyGlobalFrameOffset(const std::vector<int> &frames,
                                                                 long long windowStartSample) {
    // Integer division rounds down to a whole encoder frame: a window starting at sample 161000
    // gives 161000 / 1280 = 125, so frames 0 and 3 become 125 and 128. A start below 1280 gives 0
    // and leaves the frames as they are.
    const int offset = static_cast<int>(windowStartSample / AsrManager::samplesPerEncoderFrame);
    if (frames.empty() || offset == 0)
        return frames;
    std::vector<int> shifted = frames;
    for (int &frame : shifted)
        frame += offset;
    return shifted;
}

std::string SlidingWindowAsrManager::appendingVolatile(const std::string &current, const std::string &addition) {
    if (current.empty())
        return addition;
    if (addition.empty())
        return current;
    return current + " " + addition;
}

std::optional<std::string>
SlidingWindowAsrManager::renderedLastWord(const std::string &rawText, const std::string &renderedText,
                                          const std::vector<VocabularyRescorer::RescoringResult> &replacements) {
    const std::vector<std::string> rawPieces = blankSeparatedPieces(rawText);
    if (rawPieces.empty())
        return std::nullopt;
    const std::string lastRaw = normalizedWord(rawPieces.back());
    // Searched from the back, so that when the same word was replaced more than once the latest
    // replacement counts.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || normalizedWord(it->originalWord) != lastRaw)
            continue;
        if (it->replacementWord && !it->replacementWord->empty())
            return *it->replacementWord;
        // The last raw word has a replacement marked as applied but without text, so older entries
        // are not consulted and the rendered text decides.
        break;
    }
    const std::vector<std::string> renderedPieces = blankSeparatedPieces(renderedText);
    if (renderedPieces.empty())
        return std::nullopt;
    return renderedPieces.back();
}

// Seconds of stream audio up to the end of the buffer. Adding the stream index of the first
// buffered sample counts the audio in front of the buffer as well, not just what is still held.
double SlidingWindowAsrManager::receivedSeconds() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<long long>(sampleBuffer_.size())) /
           SlidingWindowAsrConfig::sampleRate;
}

// Takes back the last `dropped` tokens of earlier windows, which the new window replaces, from the
// token list, the timestamps and the transcript text. A count that is not positive, or that would
// leave no earlier token, changes nothing.
void SlidingWindowAsrManager::withdrawSupersededTokens(int dropped) {
    if (dropped <= 0 || dropped >= static_cast<int>(accumulatedTokens_.size()))
        return;
    // Copied before the list shrinks, since their text is needed below to find them in the
    // transcript.
    const std::vector<int> removed(accumulatedTokens_.end() - dropped, accumulatedTokens_.end());
    accumulatedTokens_.resize(accumulatedTokens_.size() - static_cast<std::size_t>(dropped));
    const std::size_t timestampDrop = std::min(static_cast<std::size_t>(dropped), accumulatedTokenTimestamps_.size());
    accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() - timestampDrop);

    const std::string removedText = recognizer_->convertTokensToText(removed);
    if (removedText.empty())
        return;
    std::vector<std::string> candidates{removedText};
    // Rescoring may have put another word into the transcript than the raw tokens spell, so the
    // word as it was rendered for the previous window is the second candidate.
    if (lastWindowRenderedLastWord_)
        candidates.push_back(*lastWindowRenderedLastWord_);
    // The latest window's text is at the end of the volatile transcript, so that is tried before
    // the confirmed one. The first match ends the search; at most one withdrawal is made, and
    // without a match the text stays unchanged.
    for (const std::string &candidate : candidates)
        if (withdrawWord(volatileTranscript_, candidate) || withdrawWord(confirmedTranscript_, candidate))
            return;
}

void SlidingWindowAsrManager::applyWindow(const WindowDecode &decode) {
    const SlidingWindowRecognizer &recognizer = *decode.recognizer;
    const AsrManager::ChunkTranscription &chunk = decode.result;
    // Has to run before the new tokens are appended and before lastWindowRenderedLastWord_ is
    // overwritten: it cuts from the end of the token list and needs the previous window's last
    // word.
    withdrawSupersededTokens(chunk.droppedPreviousTokens);

    const std::vector<int> globalTimestamps = applyGlobalFrameOffset(chunk.timestamps, decode.windowStartSample);
    ASRResult result;
    result.text = recognizer.convertTokensToText(chunk.tokens);
    result.confidence = recognizer.calculateConfidence(static_cast<int>(chunk.tokens.size()),
                                                       platform::text::trimmedBlanksAndLineEnds(result.text).empty(),
                                                       chunk.confidences);
    // Covers the whole window including its context, so the durations of overlapping windows add
    // up to more than the stream.
    result.duration = static_cast<double>(decode.samples.size()) / SlidingWindowAsrConfig::sampleRate;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - decode.began).count();
    result.tokenTimings = recognizer.createTokenTimings(chunk.tokens, globalTimestamps, chunk.confidences);

    accumulatedTokens_.insert(accumulatedTokens_.end(), chunk.tokens.begin(), chunk.tokens.end());
    // Keeps one timestamp per token even when the decoder returns fewer: 5 tokens with 3
    // timestamps store those 3 and then -1 twice. Surplus timestamps are cut off. Withdrawal
    // relies on both lists having equal length, as it drops the same count from each.
    const std::size_t kept = std::min(globalTimestamps.size(), chunk.tokens.size());
    accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), globalTimestamps.begin(),
                                       globalTimestamps.begin() + static_cast<std::ptrdiff_t>(kept));
    accumulatedTokenTimestamps_.insert(accumulatedTokenTimestamps_.end(), chunk.tokens.size() - kept, -1);
    ++processedChunks_;
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text +
                  "', time: " + platform::formatFixed(result.processingTime, 3) + "s)");

    // Both limits are inclusive, and both must be met. The context is all audio received so far,
    // not the length of this window.
    const bool shouldConfirm = receivedSeconds() >= config_.minContextForConfirmation &&
                               static_cast<double>(result.confidence) >= config_.confirmationThreshold;

    std::string finalText = result.text;
    std::optional<std::vector<std::string>> detectedTerms, appliedTerms;
    std::vector<VocabularyRescorer::RescoringResult> applied;
    if (vocabularyBoosting_) {
        // Rescoring sees timings relative to the window's own samples.
        const auto output = vocabularyBoosting_(
            result.text, recognizer.createTokenTimings(chunk.tokens, chunk.timestamps, chunk.confidences),
            decode.samples);
        // Set as soon as boosting is active, so an empty list means that nothing was detected,
        // while no list at all means that boosting was off. appliedTerms differs: it stays unset
        // unless at least one replacement word was applied.
        detectedTerms = std::vector<std::string>{};
        if (output) {
            finalText = output->text;
            detectedTerms = output->detectedTerms;
            std::vector<std::string> words;
            for (const auto &replacement : output->replacements) {
                if (!replacement.shouldReplace)
                    continue;
                applied.push_back(replacement);
                if (replacement.replacementWord)
                    words.push_back(*replacement.replacementWord);
            }
            if (!words.empty())
                appliedTerms = std::move(words);
        }
    }

    updateTranscriptionState(result.withRescoring(finalText, detectedTerms, appliedTerms), shouldConfirm);
    // Remembered for the next window, whose withdrawal may have to remove exactly this word.
    lastWindowRenderedLastWord_ = renderedLastWord(result.text, finalText, applied);

    Update update;
    update.text = finalText;
    // Tells that this window met the confirmation limits. Its own text still sits in the volatile
    // transcript until a later window is confirmed.
    update.isConfirmed = shouldConfirm;
    update.confidence = result.confidence;
    update.timestamp = std::chrono::system_clock::now();
    update.tokenIds = chunk.tokens;
    update.tokenTimings = result.tokenTimings.value_or(std::vector<TokenTiming>{});
    update.ctcDetectedTerms = std::move(detectedTerms);
    update.ctcAppliedTerms = std::move(appliedTerms);
    publish(std::move(update));
}

// A confirming window promotes the text before it, not its own. With confirmed "x", volatile "a b"
// and a new window "c", confirming gives confirmed "x a b" and volatile "c"; otherwise confirmed
// stays "x" and volatile becomes "a b c".
void SlidingWindowAsrManager::updateTranscriptionState(const ASRResult &result, bool shouldConfirm) {
    const double received = receivedSeconds();
    const std::string confidence = platform::formatNumber(result.confidence);
    if (shouldConfirm) {
        if (!volatileTranscript_.empty())
            confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
        volatileTranscript_ = result.text;
        logger_.debug("CONFIRMED (" + confidence + ", " + platform::formatFixed(received, 1) +
                      "s context): promoted to confirmed; new volatile '" + result.text + "'");
        return;
    }
    volatileTranscript_ = appendingVolatile(volatileTranscript_, result.text);
    // Only reached when at least one limit was missed, so with enough context the confidence must
    // be the cause. If both were missed, the context is named.
    const std::string reason = received < config_.minContextForConfirmation
                                   ? "insufficient context (" + platform::formatFixed(received, 1) + "s)"
                                   : std::string("low confidence");
    logger_.debug("VOLATILE (" + confidence + "): " + reason + " - updated volatile '" + result.text + "'");
}

SlidingWindowAsrManager::UpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
    Lock lock(mutex_);
    // The old stream is closed first, so its reader sees the end instead of waiting for updates
    // that now go elsewhere.
    endUpdateStream();
    auto stream = std::make_shared<platform::Channel<Update>>();
    // Held as a weak pointer, so the caller is the owner and dropping the stream is enough to end
    // the updates.
    updateDestination_ = stream;
    return stream;
}

void SlidingWindowAsrManager::publish(Update update) {
    const UpdateStream destination = updateDestination_.lock();
    // A stream whose reader dropped it, or that was ended, clears the destination.
    if (!destination || !destination->push(std::move(update)))
        updateDestination_.reset();
}

// Takes no lock itself: transcriptionUpdates() calls it with mutex_ already held, and that mutex
// is not recursive.
void SlidingWindowAsrManager::endUpdateStream() {
    if (const UpdateStream destination = updateDestination_.lock())
        destination->close();
    updateDestination_.reset();
}

// Without boosting, the text is built anew from all tokens at once, which avoids the blank that
// joining window texts puts between them. The tokens know nothing of vocabulary replacements, so
// with boosting the two transcripts are joined instead; the same happens when there are no tokens
// or no recognizer.
std::string SlidingWindowAsrManager::finalTranscript() const {
    if (!vocabularyBoosting_ && !accumulatedTokens_.empty() && recognizer_)
        return recognizer_->convertTokensToText(accumulatedTokens_);
    return appendingVolatile(confirmedTranscript_, volatileTranscript_);
}

} // namespace sonvale
