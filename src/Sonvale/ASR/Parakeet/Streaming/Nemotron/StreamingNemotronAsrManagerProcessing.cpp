// The chunk loop, the end of a stream and the chunk pipeline: mel with the carried frames, the encoder
// with its caches, and greedy transducer decoding.
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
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

namespace {

MLMultiArray int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// The index of the largest logit; the lowest index on ties.
std::int64_t argmax(const MLMultiArray &logits) {
    std::int64_t best = 0;
    double bestValue = 0;
    for (std::int64_t k = 0; k < logits.count(); ++k) {
        const double value = logits.value(k);
        if (k == 0 || value > bestValue)
            best = k, bestValue = value;
    }
    return best;
}

// Element (0, m, t) of a rank-3 array through its strides.
double at(const MLMultiArray &array, std::int64_t m, std::int64_t t) {
    const std::array<std::int64_t, 3> index{0, m, t};
    return array.value(index);
}

} // namespace

void StreamingNemotronAsrManager::requireModels() const {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_)
        throw ASRError::notInitialized();
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    {
        std::lock_guard lock(mutex_);
        requireModels();
    }
    processWholeChunks();
}

// The lock is taken per chunk and released before the chunk's callback runs.
void StreamingNemotronAsrManager::processWholeChunks() {
    for (;;) {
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
        StreamingAsrUtils::processPaddedTail(audioBuffer_, static_cast<std::size_t>(config_.chunkSamples()),
                                             [&](auto chunk) { processChunk(chunk, notifications); });
        text = transcriptLocked();
        lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
        accumulatedTokenTimings_.clear();
        accumulatedTokenIds_.clear();
    }
    StreamingAsrUtils::notify(notifications);
    return text;
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::string text = finish();
    std::lock_guard lock(mutex_);
    return {std::move(text), lastFinishTokenTimings_};
}

void StreamingNemotronAsrManager::processChunk(std::span<const float> chunk, Notifications &notifications) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !state_)
        throw ASRError::notInitialized();
    // Everything the chunk changes is staged here and committed once the whole chunk has succeeded.
    StreamState next = *state_;
    const MLMultiArray mel = melExtractor_->melSpectrogram(chunk);
    const auto output = encoder_->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"mel", prependMelCache(mel, next.melCache)},
        {"mel_length", int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
        {"cache_channel", next.cacheChannel},
        {"cache_time", next.cacheTime},
        {"cache_len", next.cacheLen}}));
    for (auto [name, cache] :
         {std::pair{"cache_channel_out", &next.cacheChannel}, std::pair{"cache_time_out", &next.cacheTime},
          std::pair{"cache_len_out", &next.cacheLen}})
        if (auto array = output->multiArray(name))
            *cache = std::move(*array);
    const auto encoded = output->multiArray("encoded");
    if (!encoded || encoded->rank() != 3)
        throw ASRError::processingFailed("Encoder failed to produce output");
    next.melCache = extractMelCache(mel);

    const std::int64_t frames = encoded->shape()[2];
    std::vector<std::int64_t> tokens;
    std::vector<TokenTiming> timings;
    for (std::int64_t t = 0; t < frames; ++t) {
        const MLMultiArray frame = extractEncoderStep(*encoded, t);
        for (int symbol = 0; symbol < kMaxSymbolsPerFrame; ++symbol) {
            StepOutput step = decodeStep(next, frame);
            if (step.token == config_.blankIdx)
                break;
            tokens.push_back(step.token);
            const double start = static_cast<double>(absoluteFrameBase_ + t) * kFrameSeconds;
            const auto piece = tokenizer_ ? tokenizer_->rawToken(step.token) : std::nullopt;
            timings.push_back({piece.value_or(""), static_cast<int>(step.token), start, start + kFrameSeconds, 1.0F});
            next.hState = std::move(step.h);
            next.cState = std::move(step.c);
            next.lastToken = static_cast<std::int32_t>(step.token);
        }
    }

    state_ = std::move(next);
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), tokens.begin(), tokens.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    absoluteFrameBase_ += frames;
    if (!tokens.empty() && partialCallback_ && tokenizer_)
        notifications.emplace_back(partialCallback_, transcriptLocked());
    ++processedChunks_;
}

StreamingNemotronAsrManager::StepOutput StreamingNemotronAsrManager::decodeStep(const StreamState &state,
                                                                                const MLMultiArray &frame) const {
    const MLMultiArray token = int32Array({1, 1}, state.lastToken);
    const MLMultiArray tokenLength = int32Array({1}, 1);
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
        return {argmax(*logits), std::move(*h), std::move(*c)};
    }
    const auto decoded = decoder_->prediction(MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{
        {"token", token}, {"token_length", tokenLength}, {"h_in", state.hState}, {"c_in", state.cState}}));
    auto decoderOut = decoded->multiArray("decoder_out");
    auto h = decoded->multiArray("h_out");
    auto c = decoded->multiArray("c_out");
    if (!decoderOut || !h || !c || decoderOut->rank() != 3)
        throw ASRError::processingFailed("Decoder failed");
    const auto joint = joint_->prediction(MLDictionaryFeatureProvider(
        std::map<std::string, MLMultiArray>{{"encoder", frame}, {"decoder", sliceDecoderOutput(*decoderOut)}}));
    const auto logits = joint->multiArray("logits");
    if (!logits)
        throw ASRError::processingFailed("Joint failed");
    return {argmax(*logits), std::move(*h), std::move(*c)};
}

MLMultiArray StreamingNemotronAsrManager::prependMelCache(const MLMultiArray &mel,
                                                          const std::optional<MLMultiArray> &melCache) const {
    const std::int64_t bins = config_.melFeatures, total = config_.totalMelFrames, carried = config_.preEncodeCache;
    MLMultiArray input({1, bins, total}, MLMultiArrayDataType::float32);
    resetData(input, 0.0);
    float *target = input.data<float>();
    // Copies stay inside both arrays whatever the model's settings say.
    const std::int64_t rows = std::min(bins, mel.shape()[1]);
    if (melCache) {
        const std::int64_t cached = std::min({melCache->shape()[2], total});
        for (std::int64_t m = 0; m < std::min(rows, melCache->shape()[1]); ++m)
            for (std::int64_t t = 0; t < cached; ++t)
                target[m * total + t] = static_cast<float>(at(*melCache, m, t));
    }
    const std::int64_t fresh = std::clamp<std::int64_t>(std::min(total - carried, mel.shape()[2]), 0, total);
    for (std::int64_t m = 0; m < rows; ++m)
        for (std::int64_t t = 0; t < fresh; ++t)
            target[m * total + carried + t] = static_cast<float>(at(mel, m, t));
    return input;
}

MLMultiArray StreamingNemotronAsrManager::extractMelCache(const MLMultiArray &mel) const {
    const std::int64_t bins = mel.shape()[1], frames = mel.shape()[2];
    const std::int64_t kept = std::min(frames, config_.preEncodeCache);
    MLMultiArray cache({1, bins, kept}, MLMultiArrayDataType::float32);
    float *target = cache.data<float>();
    for (std::int64_t m = 0; m < bins; ++m)
        for (std::int64_t t = 0; t < kept; ++t)
            target[m * kept + t] = static_cast<float>(at(mel, m, frames - kept + t));
    return cache;
}

MLMultiArray StreamingNemotronAsrManager::extractEncoderStep(const MLMultiArray &encoded, std::int64_t timeIndex) {
    const std::int64_t depth = encoded.shape()[1];
    MLMultiArray step({1, depth, 1}, MLMultiArrayDataType::float32);
    float *target = step.data<float>();
    for (std::int64_t i = 0; i < depth; ++i)
        target[i] = static_cast<float>(at(encoded, i, timeIndex));
    return step;
}

MLMultiArray StreamingNemotronAsrManager::sliceDecoderOutput(const MLMultiArray &decoderOut) {
    const std::int64_t width = decoderOut.shape()[1];
    MLMultiArray step({1, width, 1}, MLMultiArrayDataType::float32);
    float *target = step.data<float>();
    for (std::int64_t i = 0; i < width; ++i)
        target[i] = static_cast<float>(at(decoderOut, i, 0));
    return step;
}

} // namespace sonvale
