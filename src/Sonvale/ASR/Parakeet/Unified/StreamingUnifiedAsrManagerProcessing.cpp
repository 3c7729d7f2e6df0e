// The window loop, one window from samples to token timings, trimming, and the vocabulary segments.
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>

namespace sonvale {

// The caller must hold mutex_. The tokenizer is not part of this test: without one, windows are
// still decoded but give no text, and finish checks for it separately.
void StreamingUnifiedAsrManager::requireModels() const {
    if (!melExtractor_ || !models_.encoder || !models_.decoder || !models_.jointDecision || !rnntDecoder_)
        throw ASRError::notInitialized();
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    {
        std::lock_guard lock(mutex_);
        // Tested up front, so missing models are reported even when no window is due. The block
        // then releases the lock, which processDueWindows takes itself.
        requireModels();
    }
    processDueWindows(false);
}

std::string StreamingUnifiedAsrManager::finish() {
    {
        std::lock_guard lock(mutex_);
        if (!models_.tokenizer)
            throw ASRError::notInitialized();
        requireModels();
    }
    processDueWindows(true);
    std::lock_guard lock(mutex_);
    // The lock was free while callbacks ran, so this is the state at this moment: if a callback
    // has called reset(), the text of the old stream is gone.
    return currentTranscript();
}

void StreamingUnifiedAsrManager::processDueWindows(bool isFinal) {
    for (;;) {
        Notifications notifications;
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            // Counts from the start of the stream, so trimming does not change it: 32000 samples
            // dropped and 48000 buffered give 80000.
            const auto received = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
            if (const auto plan = windower_.nextWindow(received, isFinal)) {
                processWindow(*plan, notifications);
                // Trimming comes after the window has been copied out of samples_, and uses the
                // position the windower has moved on to.
                trimSamples();
            } else {
                // Reached only when no window is due, so a segment is cut after all available
                // audio has been decoded.
                maybeRescoreSegment(isFinal, notifications);
                done = true;
            }
        }
        notify(notifications);
        if (done)
            return;
    }
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::WindowPlan &plan,
                                               Notifications &notifications) {
    requireModels();
    // Plan positions count from the stream's start, buffer positions from the first kept sample:
    // with 16000 samples dropped, a window from 20000 to 84000 lies at 4000 to 68000.
    const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
    const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
    if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size()))
        throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
    // The window always has full length; a shorter one, as at the end of a stream, keeps zeros
    // after its samples, and the real length is passed to the extractor separately.
    std::vector<float> window(static_cast<std::size_t>(config_.windowSamples()), 0.0F);
    std::copy(samples_.begin() + localStart, samples_.begin() + localEnd, window.begin());

    auto [mel, melLength] = melExtractor_->features(window, localEnd - localStart);
    const auto encoded = models_.encode(std::move(mel), std::move(melLength));
    // Skips left context that was decoded before and leaves out the look-ahead. With startFrame
    // 40, decodedFrames 110, 90 valid frames and 10 of right context, frames 70 to 79 are decoded
    // and decodedFrames becomes 120.
    const std::int64_t firstFrame = windower_.decodedFrames - plan.startFrame;
    const std::int64_t endFrame = encoded.validFrames - plan.rightContextFrames;
    // With no new frame in reach, neither the decoder state nor the count moves.
    if (firstFrame < 0 || firstFrame >= endFrame)
        return;

    const auto emissions = rnntDecoder_->decode(encoded.frames, firstFrame, endFrame, plan.startFrame);
    // Only a decode that succeeded counts its frames as decoded, so a failed one is retried by the next
    // window that still covers them.
    windower_.decodedFrames = plan.startFrame + endFrame;
    const double secondsPerFrame = static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
    if (models_.tokenizer) {
        for (const auto &emission : emissions) {
            const auto piece = models_.tokenizer->piece(emission.token);
            // An id without a piece gives neither text nor a timing.
            if (!piece)
                continue;
            const TokenTiming timing =
                UnifiedTokenTimings::timingOf(*piece, emission.token, emission.frame, secondsPerFrame, emission.prob);
            UnifiedTokenTimings::appendClipped(pendingTokenTimings_, timing);
            // Boosted tokens are kept as timings, because their text may still be replaced and
            // their times decide where a segment is cut. Without a rescorer the text is settled at
            // once.
            if (rescorer_)
                UnifiedTokenTimings::appendClipped(vocabTimings_, timing);
            else
                transcriptCache_ += timing.token;
        }
    }
    if (!emissions.empty() && partialCallback_)
        notifications.emplace_back(partialCallback_, currentTranscript());
}

// The caller must hold mutex_. With a rescorer the text is the settled part followed by the tokens
// still waiting. Only the result is trimmed, so stored pieces keep the spaces that separate words.
std::string StreamingUnifiedAsrManager::currentTranscript() const {
    if (!rescorer_)
        return platform::text::trimmedBlanks(transcriptCache_);
    std::string text = rescoredTranscript_;
    for (const auto &timing : vocabTimings_)
        text += timing.token;
    return platform::text::trimmedBlanks(text);
}

void StreamingUnifiedAsrManager::trimSamples() {
    // Keeps one window length before the consumed position as left context. With 96000 consumed
    // and a window of 64000, samples from 32000 on stay; early in a stream the difference is
    // negative and nothing is dropped.
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    const std::int64_t drop = keepFrom - samplesGlobalStart_;
    if (drop <= 0 || drop > static_cast<std::int64_t>(samples_.size()))
        return;
    samples_.erase(samples_.begin(), samples_.begin() + drop);
    samplesGlobalStart_ = keepFrom;
}

// MARK: - Vocabulary segments

void StreamingUnifiedAsrManager::maybeRescoreSegment(bool force, Notifications &notifications) {
    if (!rescorer_)
        return;
    const auto windowSamples = config_.windowSamples();
    if (vocabTimings_.empty()) {
        // While no token waits, only the last window's length of audio is kept, so long silence
        // does not make the buffer grow.
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()) - windowSamples);
        return;
    }
    // At 16000 samples per second this is 240000 samples; a forced call at the end of the stream
    // does not wait for them.
    const auto segmentSamples =
        static_cast<std::int64_t>(vocabSegmentSeconds * static_cast<double>(config_.sampleRate));
    if (!force && static_cast<std::int64_t>(vocabAudio_.size()) < segmentSamples)
        return;
    const auto cut = vocabSegmentCut(vocabTimings_, force);
    if (!cut)
        return;
    const std::vector<TokenTiming> segment(vocabTimings_.begin(),
                                           vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));
    std::string segmentText;
    for (const auto &timing : segment)
        segmentText += timing.token;
    const double sampleRate = static_cast<double>(config_.sampleRate);
    const auto local = segmentLocalTimings(segment, static_cast<double>(vocabAudioGlobalStart_) / sampleRate);

    std::string newText = segmentText;
    // The sizes differ when a token starts before the kept audio, for example in samples buffered
    // before boosting was configured. Such a segment is settled as recognized.
    if (local.size() == segment.size()) {
        if (auto rescored = rescorer_(segmentText, local, vocabAudio_))
            newText = (segmentText.starts_with(' ') ? " " : "") + *rescored;
    }
    rescoredTranscript_ += newText;
    vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(*cut));

    if (!vocabTimings_.empty()) {
        // Audio is kept from a little before the first waiting token: a start at 14.2 s less 1 s
        // of pre-roll gives sample 211200.
        const auto keepFrom =
            static_cast<std::int64_t>((vocabTimings_.front().startTime - vocabPreRollSeconds) * sampleRate);
        if (keepFrom > vocabAudioGlobalStart_)
            dropVocabAudio(std::min(keepFrom - vocabAudioGlobalStart_, static_cast<std::int64_t>(vocabAudio_.size())));
    } else {
        dropVocabAudio(static_cast<std::int64_t>(vocabAudio_.size()));
    }
    // Unchanged text brings no new notification, as the transcript reads the same as before.
    if (newText != segmentText && partialCallback_)
        notifications.emplace_back(partialCallback_, currentTranscript());
}

void StreamingUnifiedAsrManager::dropVocabAudio(std::int64_t count) {
    if (count <= 0)
        return;
    // count must not exceed the buffer's size. The start moves by the same amount, which keeps
    // token times aligned with the audio.
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + count);
    vocabAudioGlobalStart_ += count;
}

std::optional<std::size_t> StreamingUnifiedAsrManager::vocabSegmentCut(const std::vector<TokenTiming> &timings,
                                                                       bool force) {
    if (timings.empty())
        return std::nullopt;
    if (force)
        return timings.size();
    // The last word may still grow, so it stays for the next segment: " he", "llo", " wor" is cut
    // at 2. Stopping at 1 avoids an empty segment and keeps the unsigned index from wrapping.
    for (std::size_t k = timings.size() - 1; k >= 1; --k)
        if (timings[k].token.starts_with(' '))
            return k;
    return std::nullopt;
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::segmentLocalTimings(const std::vector<TokenTiming> &timings,
                                                                         double segmentStartSeconds) {
    std::vector<TokenTiming> local;
    for (const auto &timing : timings) {
        // With a segment start of 10.0, a token from 9.9 to 10.1 is left out and one from 10.5 to
        // 10.7 becomes 0.5 to 0.7. The caller compares sizes to notice omissions.
        if (timing.startTime < segmentStartSeconds)
            continue;
        TokenTiming moved = timing;
        moved.startTime = timing.startTime - segmentStartSeconds;
        moved.endTime = std::max(0.0, timing.endTime - segmentStartSeconds);
        local.push_back(std::move(moved));
    }
    return local;
}

} // namespace sonvale
