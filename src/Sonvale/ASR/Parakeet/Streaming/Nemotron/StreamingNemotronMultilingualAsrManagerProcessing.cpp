// The per-chunk half of the multilingual recognizer: the energy gate, the mel behind the carried frames,
// the encoder with the next chunk computed ahead on a thread of its own, greedy decoding over the best
// decoder form the folder offers, and token timings.
#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingArrays.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"
#include "Sonvale/Shared/MLMultiArrayOperations.hpp"
#include "platform/core/EnvironmentValue.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace sonvale {

using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
using FeatureMap = std::map<std::string, MLMultiArray>;

namespace {

// The manager whose partial callback this thread is running, if any.
thread_local const Manager *callbackOwner = nullptr;

// Marks the current thread as being inside a manager's partial callback for as long as the object
// lives; readLock and writeLock look at that mark. The earlier value is put back at the end, so
// the callback of one manager may drive another without losing its own mark, even when an
// exception ends it.
class CallbackScope {
public:
    explicit CallbackScope(const Manager *manager) : previous_(callbackOwner) { callbackOwner = manager; }
    ~CallbackScope() { callbackOwner = previous_; }
    CallbackScope(const CallbackScope &) = delete;
    CallbackScope &operator=(const CallbackScope &) = delete;

private:
    const Manager *previous_;
};

// From the steady clock, so only differences between two readings mean anything; they cannot go
// negative when the wall clock is changed.
std::uint64_t uptimeNanos() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The number making up the whole text (one leading plus allowed), or none.
template <typename Number> std::optional<Number> wholeNumber(const std::optional<std::string> &text) {
    if (!text || text->empty())
        return std::nullopt;
    const char *begin = text->data(), *end = begin + text->size();
    // std::from_chars accepts no leading plus, so one is skipped by hand, and a second sign after
    // it is refused. "+3" gives 3, while "+-3", "+", "3 " and "3x" give nothing.
    if (*begin == '+' && ++begin != end && (*begin == '+' || *begin == '-'))
        return std::nullopt;
    Number value{};
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc{} || stop != end)
        return std::nullopt;
    return value;
}

bool isQuiet(std::span<const float> samples, float threshold) {
    // An empty span counts as quiet, which also avoids dividing by zero below.
    if (samples.empty())
        return true;
    // Summed in double to limit rounding over many samples. For 0.3 and -0.4 the root mean square
    // is sqrt(0.25 / 2), about 0.354: quiet for a threshold of 0.4 but not for 0.3.
    double sum = 0;
    for (const float sample : samples)
        sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(samples.size())) < threshold; // NaN: not quiet
}

const MLPredictionOptions &optionsOr(const std::optional<MLPredictionOptions> &options) {
    // Static, because a reference is returned and must stay valid after the call.
    static const MLPredictionOptions defaults;
    return options ? *options : defaults;
}

std::optional<MLMultiArray> output(const MLFeatureProvider &result, const char *name) {
    return result.multiArray(name);
}

// What the cache-aware encoder gives for one chunk; none when a cache output is missing.
struct EncoderOutputs {
    MLMultiArray encoded;
    std::optional<MLMultiArray> encoderProj;
    MLMultiArray cacheChannel;
    MLMultiArray cacheTime;
    MLMultiArray cacheLen;
    // Cut from the chunk's own mel rather than read from the encoder's result.
    MLMultiArray melCache;
};

} // namespace

// The next chunk's mel and encoder run, computed on a thread of its own from copies taken when it
// starts. Destroying it stops and joins the thread, so no error leaves a call while it still runs.
class Manager::NextChunkTask {
public:
    struct Inputs {
        std::vector<float> samples;
        MLMultiArray cacheChannel;
        MLMultiArray cacheTime;
        MLMultiArray cacheLen;
        std::optional<MLMultiArray> melCache;
        // Not owned. The task is a local of processChunkLocked, which runs under the write lock,
        // so the manager's extractor cannot be replaced while the thread uses it.
        const NemotronMelExtractor *melExtractor;
        ModelPointer encoder;
        std::int32_t promptId;
        NemotronStreamingArrays::MelSizes sizes;
    };

    // The thread captures this, so a task has to stay where it was built; processChunkLocked
    // therefore constructs it in place with emplace.
    explicit NextChunkTask(Inputs inputs)
        : inputs_(std::move(inputs)), thread_([this](const std::stop_token &stop) { run(stop); }) {}

    // Waits for the thread; its failure is thrown here.
    std::optional<EncoderOutputs> join() {
        // After the join no other thread touches error_ or result_, so they need no lock. Call it
        // once: a second join on the same thread throws, and the result has been moved out.
        thread_.join();
        if (error_)
            std::rethrow_exception(error_);
        return std::move(result_);
    }

private:
    // An exception leaving a thread function would end the process, so it is stored here and
    // rethrown by join on the calling thread.
    void run(const std::stop_token &stop) noexcept {
        try {
            result_ = compute(stop);
        } catch (...) {
            error_ = std::current_exception();
        }
    }

    std::optional<EncoderOutputs> compute(const std::stop_token &stop) const {
        const MLMultiArray mel = inputs_.melExtractor->melSpectrogram(inputs_.samples);
        const auto &sizes = inputs_.sizes;
        FeatureMap encoderInputs{{"mel", NemotronStreamingArrays::prependMelCache(inputs_.melCache, mel, sizes)},
                                 {"mel_length", int32Array({1}, static_cast<std::int32_t>(sizes.totalMelFrames))},
                                 {"cache_channel", inputs_.cacheChannel},
                                 {"cache_time", inputs_.cacheTime},
                                 {"cache_len", inputs_.cacheLen},
                                 {"prompt_id", int32Array({1}, inputs_.promptId)}};
        // The one point where a stop request takes effect. A prediction that has begun runs to its
        // end, and the destructor waits for it.
        if (stop.stop_requested())
            return std::nullopt;
        // Passes no prediction options, and so none of the shared output backings: the current
        // chunk is still being decoded from its encoder output while this runs.
        const auto result = inputs_.encoder->prediction(MLDictionaryFeatureProvider(std::move(encoderInputs)));
        auto encoded = output(*result, "encoded");
        auto channel = output(*result, "cache_channel_out");
        auto time = output(*result, "cache_time_out");
        auto length = output(*result, "cache_len_out");
        // A missing output drops the whole result. The manager's caches are then left as they
        // were, and the next processChunk encodes that chunk itself.
        if (!encoded || !channel || !time || !length)
            return std::nullopt;
        return EncoderOutputs{std::move(*encoded), output(*result, "encoder_proj"),
                              std::move(*channel), std::move(*time),
                              std::move(*length),  NemotronStreamingArrays::extractMelCache(mel, sizes.preEncodeCache)};
    }

    // Declared before the thread, so they exist when it starts.
    const Inputs inputs_;
    std::optional<EncoderOutputs> result_;
    std::exception_ptr error_;
    std::jthread thread_;
};

// MARK: - Locks

std::unique_lock<std::mutex> Manager::readLock() const {
    // The callback runs while its own thread holds the mutex, which is not recursive. An empty
    // lock lets the callback call the reading methods without blocking on itself; other threads
    // still wait.
    if (callbackOwner == this)
        return {};
    return std::unique_lock(mutex_);
}

std::unique_lock<std::mutex> Manager::writeLock(const char *operation) const {
    // A change made from inside the callback would alter the stream in the middle of a chunk, and
    // waiting for the mutex would never end, so this throws instead.
    if (callbackOwner == this)
        throw ASRError::processingFailed(std::string(operation) +
                                         " cannot run from the partial callback of the chunk it reports");
    return std::unique_lock(mutex_);
}

// MARK: - Gate settings

float Manager::parseVadRmsThreshold(const std::optional<std::string> &value) {
    // Accepts only values strictly between 0 and 1; everything else gives 0, which switches the
    // gate off. "0.01" is taken, while "1.0", "-0.5" and "abc" all give 0.
    const auto number = wholeNumber<float>(value);
    return number && *number > 0.0F && *number < 1.0F ? *number : 0.0F;
}

std::int64_t Manager::parseVadHangoverChunks(const std::optional<std::string> &value) {
    // "3" gives 3; an unset variable, "0" and "2.5" all give the default of 2.
    const auto number = wholeNumber<std::int64_t>(value);
    return number && *number >= 1 ? *number : 2;
}

float Manager::vadRmsThreshold() {
    // Read once per process, on first use; later changes to the environment have no effect. The
    // three settings below that are kept in a static work the same way.
    static const float threshold = parseVadRmsThreshold(platform::environmentValue("SONVALE_VAD_RMS_THRESHOLD"));
    return threshold;
}

std::int64_t Manager::vadHangoverChunks() {
    static const std::int64_t chunks = parseVadHangoverChunks(platform::environmentValue("SONVALE_VAD_HANGOVER_CHUNKS"));
    return chunks;
}

float Manager::parseRescueRmsThreshold(const std::optional<std::string> &value) {
    // Unlike the gate's threshold, the value is not limited to a range here: "0" stays 0, and only
    // text that is not a number gives 0.0025.
    return wholeNumber<float>(value).value_or(0.0025F);
}

bool Manager::parseBlankRescueEnabled(const std::optional<std::string> &value) {
    if (!value)
        return true;
    // The variable disables, so the test is reversed: "0", "false" and "no" in any case keep the
    // rescue on, and any other value, even an empty one, turns it off.
    const std::string lower = platform::text::lowercased(*value);
    return lower == "0" || lower == "false" || lower == "no";
}

float Manager::rescueRmsThreshold() {
    static const float threshold = parseRescueRmsThreshold(platform::environmentValue("SONVALE_RESCUE_RMS_THRESHOLD"));
    return threshold;
}

bool Manager::blankRescueEnabled() {
    static const bool enabled = parseBlankRescueEnabled(platform::environmentValue("SONVALE_DISABLE_BLANK_RESCUE"));
    return enabled;
}

void Manager::setBlankRescueThreshold(float rmsThreshold) {
    const auto lock = writeLock("setBlankRescueThreshold");
    // Zero, negative values and NaN all end up as 0, because NaN fails the comparison too.
    rescueThreshold_ = rmsThreshold > 0.0F ? rmsThreshold : 0.0F;
}

void Manager::setEnergyGate(float rmsThreshold, std::int64_t hangoverChunks) {
    const auto lock = writeLock("setEnergyGate");
    // A threshold of 0 switches the gate off, and NaN or a negative value has the same effect. The
    // running count of quiet chunks is left as it is.
    gateThreshold_ = rmsThreshold > 0.0F ? rmsThreshold : 0.0F;
    // At least 1, which means that the first quiet chunk is already skipped.
    gateHangoverChunks_ = std::max<std::int64_t>(hangoverChunks, 1);
}

// MARK: - Mel cache

MLMultiArray Manager::prependMelCachePure(const std::optional<MLMultiArray> &melCache, const MLMultiArray &chunkMel,
                                          std::int64_t totalMelFrames, std::int64_t melFeatures,
                                          std::int64_t preEncodeCache) {
    // The sizes are filled in by position and their order differs from this method's parameters:
    // features, carried frames, total frames.
    return NemotronStreamingArrays::prependMelCache(melCache, chunkMel, {melFeatures, preEncodeCache, totalMelFrames});
}

MLMultiArray Manager::extractMelCachePure(const MLMultiArray &chunkMel, std::int64_t melFeatures,
                                          std::int64_t preEncodeCache) {
    // Only a rank 3 mel has its bin count in shape()[1]; other ranks go on to extractMelCache
    // without this check.
    if (chunkMel.rank() == 3 && chunkMel.shape()[1] != melFeatures)
        throw ASRError::processingFailed("Chunk mel has " + std::to_string(chunkMel.shape()[1]) + " bins, expected " +
                                         std::to_string(melFeatures));
    return NemotronStreamingArrays::extractMelCache(chunkMel, preEncodeCache);
}

MLMultiArray Manager::prependMelCache(const MLMultiArray &chunkMel) const {
    const auto lock = readLock();
    return prependMelCachePure(melCache_, chunkMel, config_.totalMelFrames, config_.melFeatures,
                               config_.preEncodeCache);
}

MLMultiArray Manager::extractMelCache(const MLMultiArray &chunkMel) const {
    const auto lock = readLock();
    return extractMelCachePure(chunkMel, config_.melFeatures, config_.preEncodeCache);
}

// MARK: - The chunk

void Manager::processChunk(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    // One lock covers the whole chunk, partial callback included, so other threads see the stream
    // before or after a chunk and never in between.
    const auto lock = writeLock("processChunk");
    processChunkLocked(chunk, nextChunkSamples);
}

void Manager::processChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples) {
    // True before the first load and after a load that failed part way.
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_)
        throw ASRError::notInitialized();
    // A working copy of the decoder state. finishDecodeLocked writes it back, so an error during
    // decoding leaves hState_, cState_ and lastToken_ as they were before the chunk.
    DecodeState state{*hState_, *cState_, lastToken_, {}, tokenizer_};
    // Counts skipped chunks too, whereas processedChunks_ grows only at the end of a decoded one.
    ++chunkCount_;
    if (gateSkipsLocked(chunk))
        return;

    const std::uint64_t prepStart = uptimeNanos();
    EncoderRun run;
    // Relies on the caller passing the same samples that the previous call got as
    // nextChunkSamples; nothing here compares them. With unchanged gate settings the gate cannot
    // skip such a chunk, since a quiet one is not computed ahead.
    if (prefetchedEncoded_) {
        // The caches and the carried mel already describe the stream after this chunk.
        run.encoded = std::move(*prefetchedEncoded_);
        run.encoderProj = std::move(prefetchedEncoderProj_);
        prefetchedEncoded_.reset();
        prefetchedEncoderProj_.reset();
        // Counts only the time to take over the finished result; the work on the other thread is
        // not included.
        prepNanos_ += uptimeNanos() - prepStart;
    } else {
        run = encodeChunkLocked(chunk, prepStart);
    }
    // The frame loop and the step buffers index by these dimensions, so a wrong shape is refused
    // before any decoding.
    if (run.encoded.rank() != 3 || run.encoded.shape()[1] != config_.encoderDim)
        throw ASRError::processingFailed("Encoder output must be [1, " + std::to_string(config_.encoderDim) +
                                         ", frames], got " + run.encoded.description());
    run.frames = run.encoded.shape()[2];
    // The projection may hold more frames than the encoder output but not fewer, because it is
    // read at the same frame index.
    if (run.encoderProj && (run.encoderProj->rank() != 3 || run.encoderProj->shape()[1] < run.frames ||
                            run.encoderProj->shape()[2] != kProjectedWidth))
        throw ASRError::processingFailed("Encoder projection must be [1, " + std::to_string(run.frames) + ", " +
                                         std::to_string(kProjectedWidth) + "], got " + run.encoderProj->description());

    std::optional<NextChunkTask> nextChunk;
    const float threshold = gateThreshold_;
    // Computing ahead needs caches that can be handed over as arrays, so a stateful encoder rules
    // it out. A next chunk that the gate finds quiet is left out too, as its encoder run might be
    // wasted.
    if (nextChunkSamples && !encoderState_ && prefetchMelExtractor_ &&
        !platform::environmentValue("SONVALE_DISABLE_TRIPLE_STAGE") &&
        !(threshold > 0.0F && isQuiet(*nextChunkSamples, threshold)))
        nextChunk.emplace(NextChunkTask::Inputs{{nextChunkSamples->begin(), nextChunkSamples->end()},
                                                *cacheChannel_,
                                                *cacheTime_,
                                                *cacheLen_,
                                                melCache_,
                                                prefetchMelExtractor_.get(),
                                                encoder_,
                                                currentPromptId_,
                                                {config_.melFeatures, config_.preEncodeCache, config_.totalMelFrames}});

    // Decoding runs on this thread while the next chunk is encoded on the other. The two meet at
    // join below.
    const std::uint64_t decodeStart = uptimeNanos();
    // Needs the batched joint, the bare decoder and the projected encoder output together; without
    // any one of them the frame-by-frame loop does the work.
    if (jointNoEncProjBatched_ && decoder_ && run.encoderProj && speculativeSkippingEnabled())
        runSpeculativeBlankDecodeV2(run.encoded, *run.encoderProj, run.frames, *decoder_, *jointNoEncProjBatched_,
                                    state);
    else
        decodeFramesLocked(run, state);
    finishDecodeLocked(state, decodeStart);

    if (nextChunk) {
        // The caches move forward only together with the encoder output they belong to. An empty
        // result changes nothing, so the next call encodes from the caches of this chunk.
        if (auto ahead = nextChunk->join()) {
            prefetchedEncoded_ = std::move(ahead->encoded);
            prefetchedEncoderProj_ = std::move(ahead->encoderProj);
            cacheChannel_ = std::move(ahead->cacheChannel);
            cacheTime_ = std::move(ahead->cacheTime);
            cacheLen_ = std::move(ahead->cacheLen);
            melCache_ = std::move(ahead->melCache);
        }
    }
    // Comes after decoding, because token timings add the frame index to the base at which this
    // chunk started.
    absoluteFrameBase_ += run.frames;
    ++processedChunks_;
}

bool Manager::gateSkipsLocked(std::span<const float> chunk) {
    const float threshold = gateThreshold_;
    if (threshold <= 0.0F)
        return false;
    if (!isQuiet(chunk, threshold)) {
        // One loud chunk starts the count again, so short pauses between words do not add up.
        vadConsecutiveLowChunks_ = 0;
        return false;
    }
    // With a hangover of 2, the first quiet chunk makes the count 1 and is still processed; the
    // second makes it 2 and is skipped, as are further quiet chunks until a loud one arrives.
    if (++vadConsecutiveLowChunks_ < gateHangoverChunks_)
        return false;
    ++vadSkipCount_;
    // Skipped audio still takes up time, so the base moves on to keep later timings in place. The
    // division is whole, so samples short of a full frame are dropped. The encoder caches and
    // carried mel stay as they are.
    absoluteFrameBase_ += static_cast<std::int64_t>(chunk.size()) / kSamplesPerEncoderFrame;
    return true;
}

Manager::EncoderRun Manager::encodeChunkLocked(std::span<const float> chunk, std::uint64_t prepStart) {
    const MLMultiArray mel = melExtractor_->melSpectrogram(chunk);
    const std::uint64_t encodeStart = uptimeNanos();
    prepNanos_ += encodeStart - prepStart;
    // mel_length states the full window, carried frames included, and not just the frames of this
    // chunk.
    FeatureMap inputs{{"mel", prependMelCachePure(melCache_, mel, config_.totalMelFrames, config_.melFeatures,
                                                  config_.preEncodeCache)},
                      {"mel_length", int32Array({1}, static_cast<std::int32_t>(config_.totalMelFrames))},
                      {"cache_len", *cacheLen_},
                      {"prompt_id", int32Array({1}, currentPromptId_)}};
    const auto &options = optionsOr(encoderPredictionOptions_);
    std::unique_ptr<MLFeatureProvider> result;
    // A stateful encoder updates its channel and time caches inside encoderState_, so only the
    // length comes back as an array. Otherwise all three caches go in as inputs and are replaced
    // from the outputs.
    if (encoderState_) {
        result = encoder_->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *encoderState_, options);
        if (auto length = output(*result, "cache_len_out"))
            cacheLen_ = std::move(length);
    } else {
        inputs.emplace("cache_channel", *cacheChannel_);
        inputs.emplace("cache_time", *cacheTime_);
        result = encoder_->prediction(MLDictionaryFeatureProvider(std::move(inputs)), options);
        // A cache output that is absent keeps the previous array.
        for (auto [name, cache] : {std::pair{"cache_channel_out", &cacheChannel_},
                                   std::pair{"cache_time_out", &cacheTime_}, std::pair{"cache_len_out", &cacheLen_}})
            if (auto array = output(*result, name))
                *cache = std::move(array);
    }
    auto encoded = output(*result, "encoded");
    if (!encoded)
        throw ASRError::processingFailed("Encoder failed to produce output");
    // The frame count stays 0 until processChunkLocked has checked the shape and sets it.
    EncoderRun run{std::move(*encoded), output(*result, "encoder_proj"), 0};
    encNanos_ += uptimeNanos() - encodeStart;
    // Replaced only after the encoder gave its output, since the input above needs the frames of
    // the previous chunk. A failed run leaves the carried frames unchanged.
    melCache_ = extractMelCachePure(mel, config_.melFeatures, config_.preEncodeCache);
    return run;
}

// MARK: - Greedy decode

const Manager::StepFailures Manager::kFrameLoopFailures{"B3+B1 fused decoder_joint_noencproj failed",
                                                        "Triple-fused decoder_joint_argmax failed",
                                                        "Fused decoder_joint failed", "Decoder failed", "Joint failed"};

void Manager::decodeFramesLocked(const EncoderRun &run, DecodeState &state) {
    for (std::int64_t t = 0; t < run.frames; ++t) {
        std::optional<MLMultiArray> extracted;
        // Fills the buffer made at load time when there is one; only without it does each frame
        // cost an allocation.
        if (encoderStepBuf_)
            NemotronStreamingArrays::fillEncoderStep(*encoderStepBuf_, run.encoded, t);
        else
            extracted = NemotronStreamingArrays::extractEncoderStep(run.encoded, t);
        const MLMultiArray &encoderStep = encoderStepBuf_ ? *encoderStepBuf_ : *extracted;
        std::optional<MLMultiArray> projStep;
        // The projected frame is needed only by the noencproj form. Leaving it empty steers
        // decodeStepLocked to another form.
        if (run.encoderProj && decoderJointNoEncProj_) {
            if (encoderProjStepBuf_) {
                NemotronStreamingArrays::fillEncoderProjStep(*encoderProjStepBuf_, *run.encoderProj, t);
                projStep = *encoderProjStepBuf_;
            } else {
                projStep = NemotronStreamingArrays::extractEncoderProjStep(*run.encoderProj, t);
            }
        }
        const bool reuseTokens = !platform::environmentValue("SONVALE_DISABLE_TOKEN_PREALLOC");
        // A frame may give several tokens: the loop goes on until blank, and the limit stops a
        // model that never gives one. For example, the steps a, b, blank add two tokens with the
        // same frame index.
        for (int emitted = 0; emitted < kMaxSymbolsPerFrame; ++emitted) {
            const std::int64_t token = decodeStepLocked(reuseTokens, projStep, encoderStep, state, kFrameLoopFailures);
            if (token == config_.blankIdx)
                break;
            emitLocked(token, t, state);
        }
    }
}

// One prediction of the decoder form chosen for this step; the step's h_out and c_out are staged in
// the state only when the token is not blank.
std::int64_t Manager::decodeStepLocked(bool reuseTokens, const std::optional<MLMultiArray> &projStep,
                                       const MLMultiArray &encoderStep, DecodeState &state,
                                       const StepFailures &failures) {
    MLMultiArray token =
        reuseTokens && tokenInputBuf_ ? *tokenInputBuf_ : MLMultiArray({1, 1}, MLMultiArrayDataType::int32);
    // The last emitted token goes in again after a blank, because only emitLocked changes
    // state.token.
    token.data<std::int32_t>()[0] = state.token;
    const MLMultiArray tokenLength = reuseTokens && tokenLenBuf_ ? *tokenLenBuf_ : int32Array({1}, 1);
    FeatureMap inputs{{"token", token}, {"token_length", tokenLength}, {"h_in", state.h}, {"c_in", state.c}};

    // Moves the inputs into the prediction, so it can run only once per step; the branches below
    // exclude each other.
    const auto fused = [&](const ModelPointer &model, const std::optional<MLPredictionOptions> &options,
                           const char *frameName, const MLMultiArray &frame, const char *scoreName,
                           const char *failure) {
        inputs.emplace(frameName, frame);
        const auto result = model->prediction(MLDictionaryFeatureProvider(std::move(inputs)), optionsOr(options));
        auto scores = output(*result, scoreName);
        auto h = output(*result, "h_out");
        auto c = output(*result, "c_out");
        if (!scores || !h || !c)
            throw ASRError::processingFailed(failure);
        return std::tuple{std::move(*scores), std::move(*h), std::move(*c)};
    };
    // Biasing needs logits, which the fused-argmax form does not give.
    const bool preferLogits = vocabularyBias_ != nullptr;
    // Set by each branch that does not throw.
    std::int64_t chosen;
    MLMultiArray h, c;
    // Order of preference: noencproj when a projected frame exists, then argmax, then plain
    // decoder_joint, then the bare pair. With vocabulary terms set, argmax gives way if
    // decoder_joint or the bare pair is there to supply logits; if it is the only form, it is used
    // and the bias does not affect the choice.
    if (decoderJointNoEncProj_ && projStep) {
        auto [logits, hOut, cOut] = fused(decoderJointNoEncProj_, decoderJointNoEncProjPredictionOptions_,
                                          "encoder_proj", *projStep, "logits", failures.noEncProj);
        chosen = selectToken(logits), h = std::move(hOut), c = std::move(cOut);
    } else if (decoderJointArgmax_ && !(preferLogits && (decoderJoint_ || (decoder_ && joint_)))) {
        auto [id, hOut, cOut] = fused(decoderJointArgmax_, decoderJointArgmaxPredictionOptions_, "encoder", encoderStep,
                                      "token_id", failures.argmax);
        // The id is read from element 0, so an empty array has to be refused first.
        if (id.count() < 1)
            throw ASRError::processingFailed(failures.argmax);
        chosen = static_cast<std::int64_t>(id.value(0)), h = std::move(hOut), c = std::move(cOut);
    } else if (decoderJoint_) {
        auto [logits, hOut, cOut] =
            fused(decoderJoint_, decoderJointPredictionOptions_, "encoder", encoderStep, "logits", failures.fused);
        chosen = selectToken(logits), h = std::move(hOut), c = std::move(cOut);
    } else if (decoder_ && joint_) {
        // The bare pair takes two predictions: the decoder turns the token and states into
        // decoder_out, and the joint combines a slice of that with the encoder frame into logits.
        const auto decoded =
            decoder_->prediction(MLDictionaryFeatureProvider(std::move(inputs)), optionsOr(decoderPredictionOptions_));
        auto decoderOut = output(*decoded, "decoder_out");
        auto hOut = output(*decoded, "h_out");
        auto cOut = output(*decoded, "c_out");
        if (!decoderOut || !hOut || !cOut)
            throw ASRError::processingFailed(failures.decoder);
        const auto joined = joint_->prediction(
            MLDictionaryFeatureProvider(FeatureMap{
                {"encoder", encoderStep}, {"decoder", NemotronStreamingArrays::sliceDecoderOutput(*decoderOut)}}),
            optionsOr(jointPredictionOptions_));
        const auto logits = output(*joined, "logits");
        if (!logits)
            throw ASRError::processingFailed(failures.joint);
        chosen = selectToken(*logits), h = std::move(*hOut), c = std::move(*cOut);
    } else {
        throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }
    // A blank must not advance the decoder, so the old states stay and the next frame starts from
    // the same token and states.
    if (chosen != config_.blankIdx)
        state.h = std::move(h), state.c = std::move(c);
    return chosen;
}

void Manager::emitLocked(std::int64_t token, std::int64_t frame, DecodeState &state) {
    // The same token goes to two lists: newTokens tells finishDecodeLocked whether this chunk
    // added anything, and accumulatedTokenIds_ holds the whole stream, language tags included.
    state.newTokens.push_back(token);
    accumulatedTokenIds_.push_back(token);
    appendTokenTimingLocked(token, frame, *state.tokenizer);
    state.token = static_cast<std::int32_t>(token);
    // Only a language tag gets past this point, and only until one has been recorded; later tags
    // do not change the detected language.
    if (config_.langTagTokenIds.count(token) == 0 || firstDetectedLanguage_)
        return;
    if (const auto piece = tokenizerPiece(token, *state.tokenizer))
        firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
}

void Manager::finishDecodeLocked(DecodeState &state, std::uint64_t decodeStart) {
    decNanos_ += uptimeNanos() - decodeStart;
    // Written back before the callback runs, so that its reads see the finished decode, and an
    // exception it throws does not lose the decoder state.
    lastToken_ = state.token;
    hState_ = std::move(state.h);
    cState_ = std::move(state.c);
    // A chunk that gave only blanks is not reported.
    if (!state.newTokens.empty())
        reportPartialLocked(partialCallback_);
}

void Manager::reportPartialLocked(const PartialCallback &callback) {
    if (!callback || !tokenizer_)
        return;
    // Decodes the tokens of the whole stream each time, so the callback gets the full text so far
    // and not just the new part.
    const std::string text = tokenizer_->decode(accumulatedTokenIds_).text;
    // Has to exist before the call, because the calling thread already holds the mutex.
    const CallbackScope scope(this);
    callback(text);
}

// MARK: - Tokens

void Manager::appendTokenTimingLocked(std::int64_t tokenId, std::int64_t frameInChunk,
                                      const NemotronMultilingualTokenizer &tokenizer) {
    // The bias and the observer come before the tag check, so they see language tags as well.
    if (vocabularyBias_)
        vocabularyBias_->observe(tokenId);
    if (tokenObserver_)
        tokenObserver_(tokenId);
    // Language tags are not spoken text and get no timing, so this list can be shorter than
    // accumulatedTokenIds_.
    if (config_.langTagTokenIds.count(tokenId) != 0)
        return;
    // With a base of 14 and frame 3, the start is 17 times kFrameSeconds, counted from the
    // beginning of the stream. The end is one frame later, and the confidence is always 1.
    const double start = static_cast<double>(absoluteFrameBase_ + frameInChunk) * kFrameSeconds;
    accumulatedTokenTimings_.push_back(
        {tokenizer.rawToken(tokenId).value_or(""), static_cast<int>(tokenId), start, start + kFrameSeconds, 1.0F});
}

std::optional<std::string> Manager::tokenizerPiece(std::int64_t tokenId,
                                                   const NemotronMultilingualTokenizer &tokenizer) {
    const auto decoded = tokenizer.decode({tokenId});
    // A tag is reported as a language and not as text, so the brackets are put back around it:
    // "en" becomes "<en>". A token with neither language nor text gives nothing.
    if (decoded.detectedLanguage)
        return "<" + *decoded.detectedLanguage + ">";
    if (!decoded.text.empty())
        return decoded.text;
    return std::nullopt;
}

void Manager::setTokenObserver(TokenObserver observer) {
    const auto lock = writeLock("setTokenObserver");
    tokenObserver_ = std::move(observer);
}

// MARK: - The stream so far

std::vector<std::int64_t> Manager::accumulatedTokenIds() const {
    // Returned by value, so the caller can keep the list after the lock is released and later
    // chunks do not change it.
    const auto lock = readLock();
    return accumulatedTokenIds_;
}

std::vector<TokenTiming> Manager::tokenTimings() const {
    const auto lock = readLock();
    return accumulatedTokenTimings_;
}

std::int64_t Manager::absoluteFrameBase() const {
    const auto lock = readLock();
    return absoluteFrameBase_;
}

std::int64_t Manager::processedChunks() const {
    const auto lock = readLock();
    return processedChunks_;
}

std::int64_t Manager::vadConsecutiveLowChunks() const {
    // Keeps growing while quiet chunks are being skipped, so it can exceed the hangover.
    const auto lock = readLock();
    return vadConsecutiveLowChunks_;
}

bool Manager::hasPrefetchedEncoderOutput() const {
    // True between the call that computed a chunk ahead and the one that uses it.
    const auto lock = readLock();
    return prefetchedEncoded_.has_value();
}

std::optional<MLMultiArray> Manager::melCache() const {
    const auto lock = readLock();
    return melCache_;
}

std::optional<MLMultiArray> Manager::cacheLength() const {
    const auto lock = readLock();
    return cacheLen_;
}

} // namespace sonvale
