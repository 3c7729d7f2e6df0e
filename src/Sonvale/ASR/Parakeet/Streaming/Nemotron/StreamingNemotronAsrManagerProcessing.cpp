// The chunk loop, the end of a stream and the chunk pipeline: mel with the carried frames, the encoder
// with its caches, and greedy transducer decoding.
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingArrays.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <array>

namespace sonvale {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {} // namespace

// Expects the caller to hold mutex_. The fused decoderJoint_ is not required, because decodeStep
// falls back to decoder_ and joint_ without it; state_ is left to processChunk, which tests it
// again for each chunk.
void StreamingNemotronAsrManager::requireModels() const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_)
        throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    {
        // This lock has its own scope because processWholeChunks locks mutex_ again, and a
        // std::mutex must not be locked twice by one thread. The check also makes missing models
        // an error when less than one chunk is buffered.
        std::lock_guard lock(mutex_);
        requireModels();
    }
    processWholeChunks();
}

// The lock is taken per chunk and released before the chunk's callback runs.
void StreamingNemotronAsrManager::processWholeChunks() {
    for (;;) {
        // Fresh for each pass, so a transcript is announced once. If processChunk throws, the
        // exception leaves the loop before notify and nothing is reported for that chunk.
        Notifications notifications;
        {
            std::lock_guard lock(mutex_);
            const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
            if (!StreamingAsrUtils::processFrontChunk(audioBuffer_, chunkSamples, chunkSamples,
                                                      [&](auto chunk) { processChunk(chunk, notifications); }))
                return;
        }
        StreamingAsrUtils::notify(notifications);
    }
}

std::string StreamingNemotronAsrManager::finish() {
    {
        std::lock_guard lock(mutex_);
        // Chunks can be decoded without a tokenizer, since processChunk then stores empty pieces,
        // but the final text cannot be built without one. Testing it first fails the call before
        // any audio is consumed.
        if (!tokenizer_)
            throw ASRError::notInitialized();
        requireModels();
    }
    // Every whole chunk first, so that audio appended without processing is all recognized; then the tail.
    processWholeChunks();
    Notifications notifications;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        const auto chunkSamples = static_cast<std::size_t>(config_.chunkSamples());
        StreamingAsrUtils::processPaddedTail(audioBuffer_, chunkSamples, chunkSamples,
                                             [&](auto chunk) { processChunk(chunk, notifications); });
        // The text has to be built before the ids are cleared below. If the tail throws, none of
        // these lines run, so the tokens gathered so far are kept.
        text = transcriptLocked();
        lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
        // A moved-from vector has an unspecified content, so it is cleared explicitly before the
        // next stream appends to it.
        accumulatedTokenTimings_.clear();
        accumulatedTokenIds_.clear();
    }
    StreamingAsrUtils::notify(notifications);
    return text;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    // finish() takes the lock itself, so it has to return before the lock is taken here. The
    // timings are copied, which leaves the stored list in place.
    std::string text = finish();
    std::lock_guard lock(mutex_);
    return {std::move(text), lastFinishTokenTimings_};
}

void StreamingNemotronAsrManager::processChunk(std::span<const float> chunk, Notifications &notifications) {
    // state_ is tested here as well because a failed reset drops it while the models stay loaded.
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !state_)
        throw ASRError::notInitialized();
    // Everything the chunk changes is staged here and committed once the whole chunk has succeeded.
    StreamState next = *state_;
    const MLMultiArray mel = melExtractor_->melSpectrogram(chunk);
    // The encoder sees the carried mel frames in front of this chunk's own, and mel_length is the
    // configured total for every chunk, including the first, which has no carried frames yet.
    const auto output = encoder_->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"mel", NemotronStreamingArrays::prependMelCache(
                    next.melCache, mel, {config_.melFeatures, config_.preEncodeCache, config_.totalMelFrames})},
        {"mel_length", int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
        {"cache_channel", next.cacheChannel},
        {"cache_time", next.cacheTime},
        {"cache_len", next.cacheLen}}));
    // The pointers lead into the staged copy, not into state_. A cache the encoder does not return
    // keeps its previous value.
    for (auto [name, cache] :
         {std::pair{"cache_channel_out", &next.cacheChannel}, std::pair{"cache_time_out", &next.cacheTime},
          std::pair{"cache_len_out", &next.cacheLen}})
        if (auto array = output->multiArray(name))
            *cache = std::move(*array);
    // The rank is checked because the frame count is read from the third dimension below.
    const auto encoded = output->multiArray("encoded");
    if (!encoded || encoded->rank() != 3)
        throw ASRError::processingFailed("Encoder failed to produce output");
    // Has to follow the prediction, whose input still needed the previous chunk's frames. The new
    // cache is cut from this chunk's mel alone.
    next.melCache = NemotronStreamingArrays::extractMelCache(mel, config_.preEncodeCache);

    const std::int64_t frames = encoded->shape()[2];
    std::vector<std::int64_t> tokens;
    std::vector<TokenTiming> timings;
    // Greedy decoding: a frame may emit several tokens, each fed back through next before the
    // following step. A blank moves on to the next frame and its h and c are dropped, so the
    // prediction network advances on emitted tokens only. The symbol limit ends a frame that never
    // yields a blank.
    for (std::int64_t t = 0; t < frames; ++t) {
        const MLMultiArray frame = NemotronStreamingArrays::extractEncoderStep(*encoded, t);
        for (int symbol = 0; symbol < kMaxSymbolsPerFrame; ++symbol) {
            StepOutput step = decodeStep(next, frame);
            if (step.token == config_.blankIdx)
                break;
            tokens.push_back(step.token);
            // Times count from the start of the stream: with a base of 28 and t = 2, frame 30
            // starts at 2.40 s and ends at 2.48 s. Tokens from the same frame share these times.
            const double start = static_cast<double>(absoluteFrameBase_ + t) * kFrameSeconds;
            const auto piece = tokenizer_ ? tokenizer_->rawToken(step.token) : std::nullopt;
            // An id without a piece is kept with an empty string, so ids and timings stay equal in
            // number. The final 1.0 is a constant, not taken from the logits.
            timings.push_back({piece.value_or(""), static_cast<int>(step.token), start, start + kFrameSeconds, 1.0F});
            next.hState = std::move(step.h);
            next.cState = std::move(step.c);
            next.lastToken = static_cast<std::int32_t>(step.token);
        }
    }

    // The commit starts here, after the last model call of the chunk.
    state_ = std::move(next);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), tokens.begin(), tokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    // Blank frames count too, otherwise later tokens would be timed too early after a pause.
    absoluteFrameBase_ += frames;
    // Runs after the ids were appended, so the callback receives the transcript including this
    // chunk. The callback is copied, so replacing it later does not affect this notification.
    if (!tokens.empty() && partialCallback_ && tokenizer_)
        notifications.emplace_back(partialCallback_, transcriptLocked());
    ++processedChunks_;
}

// Runs one prediction and joint step and leaves state untouched; the caller adopts the returned h
// and c only for a token that is not blank.
StreamingNemotronAsrManager::StepOutput StreamingNemotronAsrManager::decodeStep(const StreamState &state,
                                                                                const MLMultiArray &frame) const {
    const MLMultiArray token = int32Array({1, 1}, state.lastToken);
    const MLMultiArray tokenLength = int32Array({1}, 1);
    // The fused model does both steps in one call and takes precedence when it is loaded.
    if (decoderJoint_) {
        const auto output = decoderJoint_->prediction(
            MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"token", token},
                                                                            {"token_length", tokenLength},
                                                                            {"h_in", state.hState},
                                                                            {"c_in", state.cState},
                                                                            {"encoder", frame}}));
        auto logits = output->multiArray("logits");
        auto h = output->multiArray("h_out");
        auto c = output->multiArray("c_out");
        if (!logits || !h || !c)
            throw ASRError::processingFailed("Fused decoder_joint failed");
        return {NemotronStreamingArrays::argmax(*logits), std::move(*h), std::move(*c)};
    }
    const auto decoded = decoder_->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"token", token}, {"token_length", tokenLength}, {"h_in", state.hState}, {"c_in", state.cState}}));
    auto decoderOut = decoded->multiArray("decoder_out");
    auto h = decoded->multiArray("h_out");
    auto c = decoded->multiArray("c_out");
    if (!decoderOut || !h || !c || decoderOut->rank() != 3)
        throw ASRError::processingFailed("Decoder failed");
    // The joint network scores the encoder frame against the decoder output for the last token,
    // and the highest logit gives the token.
    const auto joint = joint_->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"encoder", frame}, {"decoder", NemotronStreamingArrays::sliceDecoderOutput(*decoderOut)}}));
    const auto logits = joint->multiArray("logits");
    if (!logits)
        throw ASRError::processingFailed("Joint failed");
    return {NemotronStreamingArrays::argmax(*logits), std::move(*h), std::move(*c)};
}

} // namespace sonvale
