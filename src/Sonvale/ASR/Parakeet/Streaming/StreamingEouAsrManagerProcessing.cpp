// The chunk loop, the per-chunk pipeline, the end-of-utterance debounce and finish().
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <cstring>

namespace sonvale {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Samples per second of the stream. The debounce multiplies by 1000 before dividing by this, so
// whole-number division loses less than a millisecond.
constexpr std::int64_t kEouChunkSampleRate = 16000;

// `mel` must hold at least bins * frames values, because memcpy reads that many without checking.
// Values are copied in the order they have, so they must already lie bin by bin to match the
// shape.
MLMultiArray melInput(const std::vector<float> &mel, std::int64_t bins, std::int64_t frames) {
    MLMultiArray array({1, bins, frames}, MLMultiArrayDataType::float32);
    std::memcpy(array.data<float>(), mel.data(), sizeof(float) * static_cast<std::size_t>(bins * frames));
    return array;
}

MLMultiArray lengthInput(std::int64_t length) {
    MLMultiArray array({1}, MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(length);
    return array;
}

} // namespace

std::string StreamingEouAsrManager::process(const platform::audio::AudioPCMBuffer &buffer) {
    appendAudio(buffer);
    processBufferedAudio();
    return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
    processWholeChunks();
}

// The lock is taken per chunk and released before the chunk's callbacks run.
void StreamingEouAsrManager::processWholeChunks() {
    const auto chunkSamples = static_cast<std::size_t>(chunkSize_.chunkSamples());
    const auto shiftSamples = static_cast<std::size_t>(chunkSize_.shiftSamples());
    for (;;) {
        // Declared outside the locked block so that callbacks gathered under the lock outlive it.
        // `mutex_` is not recursive: a callback run while it is held would deadlock as soon as it
        // called back into the engine.
        Notifications notifications;
        {
            std::lock_guard lock(mutex_);
            // An exception from a chunk ends the loop here, but the chunks finished earlier in the
            // same call have already had their callbacks run.
            if (!StreamingAsrUtils::processFrontChunk(audioBuffer_, chunkSamples, shiftSamples,
                                                      [&](auto chunk) { processChunkAndDecode(chunk, notifications); }))
                return;
        }
        StreamingAsrUtils::notify(notifications);
    }
}

std::string StreamingEouAsrManager::finish() {
    // Whole chunks first, so that audio appended without processing is all decoded; then the tail. A chunk
    // decodes only its first shift of samples (with 320 ms chunks 5,120 of 10,080; the rest is look-ahead),
    // so the tail goes on in padded chunks until the stream's last sample has been decoded: one padded
    // chunk would lose the last word of a stream that ends past its first shift.
    processWholeChunks();
    Notifications notifications;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // With 320 ms chunks, 6,000 remaining samples take two padded chunks: the first decodes
        // 5,120 of them, the second the last 880.
        StreamingAsrUtils::processPaddedTail(audioBuffer_, static_cast<std::size_t>(chunkSize_.chunkSamples()),
                                             static_cast<std::size_t>(chunkSize_.shiftSamples()),
                                             [&](auto chunk) { processChunkAndDecode(chunk, notifications); });
        // The text is built before the lists it comes from are emptied. Caches, decoder state,
        // both counters and `eouDetected_` are left alone here, so audio appended without a reset
        // continues the same timeline. Without a tokenizer the lists are kept and the result is
        // empty.
        if (tokenizer_) {
            text = transcriptLocked();
            accumulatedTokenIds_.clear();
            accumulatedTokenTimestampsMs_.clear();
            accumulatedRawTokenStrings_.clear();
            accumulatedEouTimestampsMs_.clear();
        }
    }
    StreamingAsrUtils::notify(notifications);
    return text;
}

// The caller must hold `mutex_`. Steps that can be expected to fail (features, prediction,
// decoding) come first, and the members are changed only after them, so caches and decoder state
// always belong to the same point of the stream.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk, Notifications &notifications) {
    if (!streamingEncoder_ || !caches_ || !rnntDecoder_)
        throw ASRError::notInitialized();

    const auto features = melProcessor_.computeFlat(chunk, 0.0F);
    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArray>{{"audio_signal", melInput(features.mel, kMelBins, features.numFrames)},
                                            {"audio_length", lengthInput(features.melLength)},
                                            {"pre_cache", caches_->preCache},
                                            {"cache_last_channel", caches_->channel},
                                            {"cache_last_time", caches_->time},
                                            {"cache_last_channel_len", caches_->channelLen}});
    const auto output = streamingEncoder_->prediction(input);

    // Nothing is stored until the chunk has been decoded: a failure leaves the stream as it was.
    Caches next = *caches_;
    // A cache the model does not return keeps its value from the previous chunk, whereas a missing
    // `encoded_output` is an error.
    for (auto [name, cache] :
         {std::pair{"new_pre_cache", &next.preCache}, std::pair{"new_cache_last_channel", &next.channel},
          std::pair{"new_cache_last_time", &next.time}, std::pair{"new_cache_last_channel_len", &next.channelLen}})
        if (auto array = output->multiArray(name))
            *cache = std::move(*array);
    const auto encoded = output->multiArray("encoded_output");
    if (!encoded)
        throw ASRError::processingFailed("Missing encoder output");

    // Decoding advances the decoder's own state, which the copy in `next` does not cover. It is
    // therefore saved here and put back on any exception; otherwise a retry would start from a
    // half-decoded chunk.
    const RnntDecoder::State before = rnntDecoder_->state();
    RnntDecoder::DecodeResult decoded;
    try {
        decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, chunkSize_.validOutputLen());
    } catch (...) {
        rnntDecoder_->restoreState(before);
        throw;
    }

    caches_ = std::move(next);
    if (debugFeatures_)
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(), features.mel.end());
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    // An id the vocabulary does not know still gets an entry, for example "<id:1030>", so the
    // strings stay in step with the ids.
    if (tokenizer_)
        for (const auto id : decoded.tokenIds)
            accumulatedRawTokenStrings_.push_back(tokenizer_->rawToken(id).value_or("<id:" + std::to_string(id) + ">"));
    // `processedChunks_` is raised only at the end, so here it counts the chunks before this one
    // and gives the stream frame at which this chunk starts.
    const auto times =
        computeTokenTimestampsMs(static_cast<std::int64_t>(processedChunks_) * chunkSize_.validOutputLen(),
                                 decoded.tokenFrames, chunkSize_.frameDurationMs());
    accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
    const bool hadTokens = !decoded.tokenIds.empty();
    // Runs after the new ids were appended, so the callback receives the whole transcript so far,
    // not just this chunk's words.
    if (partialCallback_ && tokenizer_ && hadTokens)
        notifications.emplace_back(partialCallback_, transcriptLocked());
    // Counts the shift, not the chunk length, so overlapping samples are counted once. It must
    // precede the debounce, which takes this total as the current time.
    totalSamplesProcessed_ += chunkSize_.shiftSamples();
    runDebounce(hadTokens, decoded.eouDetected, notifications);
    ++processedChunks_;
}

void StreamingEouAsrManager::runDebounce(bool chunkHadTokens, bool chunkMetEou, Notifications &notifications) {
    // Speech cancels a running debounce; an end-of-utterance token among words starts none.
    if (chunkHadTokens) {
        // Only the timer is cleared. `eouDetected_` stays set, so speech after a confirmed end
        // does not by itself allow a second confirmation.
        eouFirstDetectedAt_.reset();
        return;
    }
    if (!eouFirstDetectedAt_ && !chunkMetEou)
        return;
    const std::int64_t now = totalSamplesProcessed_;
    // The timer starts at the end of the chunk that met the token, so that chunk measures 0 ms.
    // With 5,120-sample shifts and a 1280 ms debounce, a token in the chunk ending at sample
    // 51,200 is confirmed four wordless chunks later, at 71,680. Those later chunks need no token
    // of their own.
    const std::int64_t start = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = start;
    if (eouDetected_)
        return;
    if ((now - start) * 1000 / kEouChunkSampleRate < eouDebounceMs_)
        return;
    eouDetected_ = true;
    // This is the moment of confirmation, not of the token: 4,480 ms in the example above, where
    // the token's chunk ended at 3,200 ms.
    const std::int64_t eouMs = now * 1000 / kEouChunkSampleRate;
    logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(eouMs) + "ms)");
    accumulatedEouTimestampsMs_.push_back(eouMs);
    if (eouCallback_ && tokenizer_)
        notifications.emplace_back(eouCallback_, transcriptLocked());
}

// Gives one time per token, in the same order. If a chunk yields 4 frames of 80 ms, a token at
// frame 1 of the third chunk gets (8 + 1) * 80 = 720 ms.
std::vector<std::int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame,
                                                                           const std::vector<std::int64_t> &tokenFrames,
                                                                           std::int64_t frameDurationMs) {
    std::vector<std::int64_t> times;
    times.reserve(tokenFrames.size());
    for (const auto frame : tokenFrames)
        times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

} // namespace sonvale
