// Blank-span rescue: the stream's energy is followed in 80 ms windows; a span of speech that closes
// without a token carrying letters or digits near it is decoded once more from a fresh state, and the
// words found are put into the transcript at their place in time. Everything else is restored.
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/core/NumberFormat.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/text/Unicode.hpp"
#include "platform/text/UnicodeCategories.hpp"

#include <algorithm>
#include <cmath>

namespace sonvale {

using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MLMultiArray;

namespace {

// Turns the sample stream into speech spans and, for a span the transcript missed, runs the
// decoder again on that span's audio. updateRescueSpans is a state machine whose state lives in
// the manager, so a span can run across several chunks. Closing a span resets that state, checks
// the accumulated timings and may call rescueDecode, which borrows the live decoder state, lets
// the normal chunk inference append tokens at the end of the lists, and gives the state back.
// mergeRescuedTokens then cuts those tokens off the end and puts them in by time, keeping ids and
// timings in step.
constexpr std::size_t kRescueWindowSamples = static_cast<std::size_t>(Manager::kSamplesPerEncoderFrame);
// Three windows of quiet audio are kept ahead of a span, so that a soft onset below the threshold
// still reaches the re-decode.
constexpr std::size_t kPreRollLimit = 3 * kRescueWindowSamples;
// At 16 000 samples a second this is 15 s, pre-roll included; a longer span is not re-decoded.
constexpr std::size_t kSpanAudioLimit = 240'000;
constexpr std::int64_t kMinimumSpeechWindows = 2;
constexpr double kRescueSampleRate = 16'000.0;

// Needs at least one sample, since it divides by the count; the caller passes only full windows.
// The sum is held in double so that small squares are not lost against a large total.
float rootMeanSquare(std::span<const float> samples) {
    double sum = 0;
    for (const float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// What a re-decode puts aside and gives back, whatever it ends with.
struct RescueSnapshot {
    std::optional<MLMultiArray> cacheChannel, cacheTime, cacheLen;
    // Only the pointer is copied here, so giving it back restores the old state only if the
    // re-decode works on a different object in the meantime.
    std::shared_ptr<platform::ml::MLState> encoderState;
    std::optional<MLMultiArray> melCache, hState, cState;
    std::int32_t lastToken;
    std::optional<MLMultiArray> prefetchedEncoded, prefetchedEncoderProj;
    std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
};

} // namespace

// Punctuation or spaces alone give false, as does empty text, so a token of that kind neither
// marks a span as heard nor makes a rescue worthwhile.
bool Manager::containsLexicalContent(std::string_view text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    return std::any_of(scalars.begin(), scalars.end(), platform::text::isAlphanumericScalar);
}

// A threshold of zero or below switches the rescue off.
bool Manager::rescueActiveLocked() const {
    return rescueThreshold_ > 0.0F;
}

// Frame numbers count windows from chunkStartFrame, one per encoder frame, which lets span
// positions be compared with token timings. Samples left over after the last full window are not
// looked at.
void Manager::updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame) {
    const std::size_t windows = chunk.size() / kRescueWindowSamples;
    for (std::size_t w = 0; w < windows; ++w) {
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(w);
        const auto window = chunk.subspan(w * kRescueWindowSamples, kRescueWindowSamples);
        const bool silent = rootMeanSquare(window) < rescueThreshold_;
        if (rescueSpanOpen_) {
            if (silent) {
                ++rescueSilentWindowRun_;
            } else {
                // Speech ends the run of silence, so a single quiet window inside a span does not
                // split it.
                rescueSilentWindowRun_ = 0;
                rescueSpanLastSpeechFrame_ = frame;
                ++rescueSpanSpeechWindows_;
            }
        } else if (silent) {
            // Between spans the tail acts as a sliding buffer: the newest window goes in at the
            // end and the oldest samples drop off the front.
            rescuePreRollTail_.insert(rescuePreRollTail_.end(), window.begin(), window.end());
            if (rescuePreRollTail_.size() > kPreRollLimit)
                rescuePreRollTail_.erase(rescuePreRollTail_.begin(),
                                         rescuePreRollTail_.end() - static_cast<std::ptrdiff_t>(kPreRollLimit));
        } else {
            rescueSpanOpen_ = true;
            rescueSpanStartFrame_ = frame;
            rescueSpanLastSpeechFrame_ = frame;
            rescueSpanSpeechWindows_ = 1;
            rescueSilentWindowRun_ = 0;
            // The span's audio begins with the pre-roll, and the current window is added by the
            // shared append below. The pre-roll's length in frames is kept so that the re-decode
            // can be placed where its audio really begins, ahead of rescueSpanStartFrame_.
            rescueSpanAudio_ = rescuePreRollTail_;
            rescueSpanPreRollFrames_ = static_cast<std::int64_t>(rescueSpanAudio_.size() / kRescueWindowSamples);
            rescueSpanOverflowed_ = false;
        }
        // Quiet windows inside an open span are stored too, so the audio stays continuous and its
        // sample positions still match the frames.
        if (rescueSpanOpen_ && !rescueSpanOverflowed_) {
            rescueSpanAudio_.insert(rescueSpanAudio_.end(), window.begin(), window.end());
            if (rescueSpanAudio_.size() > kSpanAudioLimit) {
                // The audio is released but the span stays open, so its end is still found and the
                // rest of the same speech does not start a new span.
                rescueSpanOverflowed_ = true;
                rescueSpanAudio_ = {};
            }
        }
        // The second quiet window in a row closes the span; both are already in its audio.
        if (rescueSpanOpen_ && rescueSilentWindowRun_ > 1)
            closeSpanAndMaybeRescue();
    }
}

void Manager::closeSpanAndMaybeRescue() {
    // Everything needed is taken out and the members are reset before any early return or decode,
    // so the next window finds a closed span even if the re-decode throws.
    const std::vector<float> audio = std::move(rescueSpanAudio_);
    const std::int64_t startFrame = rescueSpanStartFrame_, lastSpeechFrame = rescueSpanLastSpeechFrame_;
    const std::int64_t speechWindows = rescueSpanSpeechWindows_, preRollFrames = rescueSpanPreRollFrames_;
    const bool overflowed = rescueSpanOverflowed_;
    rescueSpanOpen_ = false;
    rescueSpanAudio_.clear();
    rescueSpanSpeechWindows_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    // Only windows at or above the threshold count here, so one loud window by itself, such as a
    // click, is dropped.
    if (overflowed || speechWindows < kMinimumSpeechWindows)
        return;

    // A token with text from just before the span to shortly after its speech means it was heard.
    const double from = static_cast<double>(startFrame - 1) * kFrameSeconds;
    // For speech in frames 10 to 20 the search covers token starts from frame 9 to frame 25, both
    // ends included. The later margin allows for tokens that come out some frames after their
    // sound.
    const double to = static_cast<double>(lastSpeechFrame + 5) * kFrameSeconds;
    const bool heard =
        std::any_of(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(), [&](const TokenTiming &timing) {
            return timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token);
        });
    if (heard)
        return;
    ++detectedBlankSpanCount_;
    // The start moves back over the pre-roll, while the end is the frame just after the last
    // speech, leaving out the closing silence.
    rescueDecode(audio, startFrame - preRollFrames, lastSpeechFrame + 1);
}

void Manager::rescueDecode(const std::vector<float> &span, std::int64_t spanStartFrame, std::int64_t spanEndFrame) {
    const auto chunkSamples = static_cast<std::int64_t>(config_.chunkSamples());
    if (!encoder_ || !tokenizer_ || chunkSamples < 1)
        return;
    // The token lists are left out on purpose: they must keep what the merge adds.
    const RescueSnapshot saved{cacheChannel_,
                               cacheTime_,
                               cacheLen_,
                               encoderState_,
                               melCache_,
                               hState_,
                               cState_,
                               lastToken_,
                               prefetchedEncoded_,
                               prefetchedEncoderProj_,
                               absoluteFrameBase_,
                               chunkCount_,
                               processedChunks_,
                               vadConsecutiveLowChunks_};
    // Without a callback the re-decode cannot report its half-placed tokens. It is set to null
    // explicitly because a moved-from object has no promised value.
    const PartialCallback savedCallback = std::move(partialCallback_);
    partialCallback_ = nullptr;
    inBlankRescue_ = true;
    // These sizes mark where the re-decode's own tokens begin, as new ones are appended behind
    // them.
    const std::size_t idsBefore = accumulatedTokenIds_.size(), timingsBefore = accumulatedTokenTimings_.size();
    const auto restore = [&] {
        cacheChannel_ = saved.cacheChannel;
        cacheTime_ = saved.cacheTime;
        cacheLen_ = saved.cacheLen;
        encoderState_ = saved.encoderState;
        melCache_ = saved.melCache;
        hState_ = saved.hState;
        cState_ = saved.cState;
        lastToken_ = saved.lastToken;
        prefetchedEncoded_ = saved.prefetchedEncoded;
        prefetchedEncoderProj_ = saved.prefetchedEncoderProj;
        absoluteFrameBase_ = saved.absoluteFrameBase;
        chunkCount_ = saved.chunkCount;
        processedChunks_ = saved.processedChunks;
        vadConsecutiveLowChunks_ = saved.vadConsecutiveLowChunks;
        partialCallback_ = savedCallback;
        inBlankRescue_ = false;
    };
    try {
        resetStatesForRescue();
        applyForcedPrefixLocked();
        // Times of the re-decoded tokens then count from the span's place in the stream, which the
        // merge relies on.
        absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
        // The span, zeros to a whole number of chunks, and one chunk of silence behind it.
        std::vector<float> padded = span;
        // Rounds up and adds one: with 10 000-sample chunks, a span of 25 000 samples gives 3 + 1
        // = 4 chunks, so 15 000 zeros are added. The silent chunk gives the decoder room to emit
        // words that lag behind the audio.
        const auto chunks = (static_cast<std::int64_t>(padded.size()) + chunkSamples - 1) / chunkSamples + 1;
        padded.resize(static_cast<std::size_t>(chunks * chunkSamples), 0.0F);
        for (std::int64_t chunk = 0; chunk < chunks; ++chunk)
            inferChunkLocked(std::span<const float>(padded).subspan(static_cast<std::size_t>(chunk * chunkSamples),
                                                                    static_cast<std::size_t>(chunkSamples)),
                             std::nullopt);
        // Runs before restore(), while partialCallback_ is still null, so the saved callback is
        // handed over.
        mergeRescuedTokens(idsBefore, timingsBefore, span.size(), spanStartFrame, spanEndFrame, savedCallback);
    } catch (...) {
        // What the failed re-decode appended would duplicate or misplace words.
        accumulatedTokenIds_.resize(std::min(accumulatedTokenIds_.size(), idsBefore));
        accumulatedTokenTimings_.resize(std::min(accumulatedTokenTimings_.size(), timingsBefore));
        restore();
        throw;
    }
    restore();
}

void Manager::mergeRescuedTokens(std::size_t idsBefore, std::size_t timingsBefore, std::size_t spanSamples,
                                 std::int64_t spanStartFrame, std::int64_t spanEndFrame,
                                 const PartialCallback &savedCallback) {
    const auto isTag = [this](std::int64_t id) { return config_.langTagTokenIds.count(id) != 0; };
    std::vector<std::int64_t> ids;
    // Language tags found by the re-decode are dropped, which leaves one id for each timing.
    std::copy_if(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idsBefore), accumulatedTokenIds_.end(),
                 std::back_inserter(ids), [&](std::int64_t id) { return !isTag(id); });
    std::vector<TokenTiming> timings(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(timingsBefore),
                                     accumulatedTokenTimings_.end());
    const double latest = static_cast<double>(spanEndFrame) * kFrameSeconds;
    // Tokens emitted during the padding are pulled back to the span's end: with spanEndFrame 21, a
    // token starting at frame 23 becomes 21 to 22. Otherwise they could lie later than words that
    // follow the span.
    for (auto &timing : timings)
        if (timing.startTime > latest)
            timing.startTime = latest, timing.endTime = latest + kFrameSeconds;
    // With the copies made, both lists go back to their earlier length, so returning below without
    // a merge leaves the transcript unchanged.
    accumulatedTokenIds_.resize(idsBefore);
    accumulatedTokenTimings_.resize(timingsBefore);

    const std::string seconds = platform::formatFixed(static_cast<double>(spanSamples) / kRescueSampleRate, 2);
    const bool lexical = std::any_of(ids.begin(), ids.end(), [this](std::int64_t id) {
        const auto piece = tokenizer_->rawToken(id);
        return piece && containsLexicalContent(*piece);
    });
    if (!lexical) {
        logger_.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " +
                     std::to_string(spanStartFrame));
        return;
    }

    const double reference = timings.empty()
                                 ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * kFrameSeconds
                                 : timings.front().startTime;
    // Needs timings ordered by start. Tokens that start at the same time as the reference stay in
    // front, and the rescued tokens go in as one block placed by the first of them.
    const auto timingAt = std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                                       [&](const TokenTiming &timing) { return timing.startTime > reference; });
    const auto timingIndex = static_cast<std::size_t>(timingAt - accumulatedTokenTimings_.begin());
    // Tags have no timing: the id that owns timing j is the non-tag id with j non-tag ids before it.
    std::size_t idIndex = accumulatedTokenIds_.size(), untagged = 0;
    // With ids tag, a, tag, b and timingIndex 1, a is counted and b is reached at index 3, so the
    // rescued ids go between the second tag and b. If no later token exists, idIndex stays at the
    // end.
    for (std::size_t i = 0; i < accumulatedTokenIds_.size(); ++i) {
        if (isTag(accumulatedTokenIds_[i]))
            continue;
        if (untagged == timingIndex) {
            idIndex = i;
            break;
        }
        ++untagged;
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(idIndex), ids.begin(),
                                ids.end());
    // timingAt is still valid because only the id list has changed since it was found.
    accumulatedTokenTimings_.insert(timingAt, timings.begin(), timings.end());
    ++blankRescueCount_;
    logger_.info("Blank-span rescue recovered " + std::to_string(ids.size()) + " token(s) from a " + seconds +
                 "s span at frame " + std::to_string(spanStartFrame));
    reportPartialLocked(savedCallback);
}

} // namespace sonvale
