// Whole-text and streaming synthesis on the store bound by `PocketTtsSynthesizer::Context`.
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioWAV.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsConstantsBundle.hpp"
#include "Sonvale/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsCacheReserve.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Sonvale/TTS/Shared/AudioPostProcessor.hpp"
#include "platform/core/CancellationToken.hpp"
#include "platform/core/Channel.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace sonvale {

namespace {

using S = PocketTtsSynthesizer;
using ModelPointer = std::shared_ptr<const platform::ml::Model>;

constexpr double kSampleRate = 24000.0;
constexpr float kDeEssDb = -3.0f;

// Built on first use. Initialization of a local static is thread-safe, which matters because
// generator threads log through it as well as callers.
const AppLogger &pocketTtsSynthesizerStreamingLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

// The binding is thread-local, so this works only on the thread that holds the Context. A
// generator's own thread has no binding, which is why startStream reads everything from the store
// before that thread starts.
PocketTtsModelStore &boundStore() {
    PocketTtsModelStore *store = S::Context::modelStore();
    if (store == nullptr)
        throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return *store;
}

// Speaks a list of chunks on its own thread into a frame channel. Everything it reads was taken from
// the store before it started, so the store may change under a running stream.
class StreamingGenerator {
public:
    const PocketTtsConstantsBundle constants;
    PocketTtsVoiceData voiceData;
    std::vector<S::TextChunk> chunks;
    ModelPointer condModel;
    // Equals condModel when useCondPrefill is false; condPrefillLayerKeys is then empty and
    // prefillKVCache gets a null key pointer.
    ModelPointer condPrefillModel;
    bool useCondPrefill = false;
    ModelPointer stepModel;
    ModelPointer flowModel;
    ModelPointer mimiModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    // Loaded once per stream and passed to the decoder for every chunk, unlike the KV cache, which
    // is prefilled afresh each time. The chunks must therefore be decoded in order on the one
    // thread.
    S::MimiState mimiState;
    platform::ml::MLMultiArray bosEmb;
    // The zero is a placeholder that startStream replaces. The one generator runs on across
    // chunks, so the noise of a later chunk depends on how many frames came before it.
    SeededRNG rng{0};
    float temperature = 0;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    // At most this many frames per chunk (the warm-up speaks one), else as many as the chunk needs.
    std::int64_t frameLimit = std::numeric_limits<std::int64_t>::max();

    // The link between the producer thread and the reader. It ends either with close(), after the
    // last chunk or a cancellation, or with fail(), which carries the exception.
    platform::Channel<S::AudioFrame> frames;

    explicit StreamingGenerator(PocketTtsConstantsBundle bundle) : constants(std::move(bundle)) {}
    StreamingGenerator(const StreamingGenerator &) = delete;
    StreamingGenerator &operator=(const StreamingGenerator &) = delete;

    // Stops after the step in progress, waits for the thread and hands its cache back.
    ~StreamingGenerator() {
        // The order matters: the thread uses this object through a raw pointer and writes
        // spareCache_, so it must have been joined before the cache is moved out or a member is
        // destroyed.
        stop_.request_stop();
        if (thread_.joinable())
            thread_.join();
        if (reserve_)
            reserve_->giveBack(std::move(spareCache_));
    }

    // Speaks into the cache kept by `reserve` when it is free, and gives it back at the end.
    void useCacheOf(std::shared_ptr<PocketTtsCacheReserve> reserve) {
        reserve_ = std::move(reserve);
        spareCache_ = reserve_->take();
    }

    // Also stops when `stop` is requested.
    void start(std::stop_token stop) {
        // A default-constructed token can never be stopped, so it gets no callback.
        if (stop.stop_possible())
            stopWith_.emplace(std::move(stop), [this] { stop_.request_stop(); });
        thread_ = std::thread([this] { run(); });
    }

private:
    std::stop_source stop_;
    // Declared after stop_ so that it is destroyed first. Its destructor waits for a callback
    // running on another thread, which would otherwise touch a destroyed stop_.
    std::optional<std::stop_callback<std::function<void()>>> stopWith_;
    std::thread thread_;
    // The last chunk's cache, whose arrays the next chunk's cache is written over.
    S::KVCacheState spareCache_;
    // Null unless useCacheOf was called; the destructor then gives nothing back.
    std::shared_ptr<PocketTtsCacheReserve> reserve_;

    bool cancelled() const { return stop_.stop_requested(); }

    // Thread body. An exception leaving a thread function would terminate the process, so each one
    // is caught and handed to the reader through the channel. Cancellation is not an error here:
    // the loop ends and the channel closes as it does after the last chunk, so a reader that must
    // tell the two apart has to check its own token.
    void run() {
        try {
            const auto count = static_cast<std::int64_t>(chunks.size());
            for (std::int64_t i = 0; i < count && !cancelled(); ++i)
                generateChunk(i, count);
        } catch (...) {
            frames.fail(std::current_exception());
            return;
        }
        frames.close();
    }

    // Speaks one chunk: normalize, tokenize, embed, prefill the cache with voice and text, then
    // predict latents one at a time and decode each into an audio frame. The loop feeds each
    // latent back as the next input, so steps can't be reordered or run in parallel.
    void generateChunk(std::int64_t chunkIndex, std::int64_t chunkCount) {
        const S::TextChunk &chunk = chunks[static_cast<std::size_t>(chunkIndex)];
        const auto normalized = S::normalizeText(chunk.text, chunk.isMidSentence, language);
        // Counted from one for the log only; the frames carry the zero-based chunkIndex.
        const std::string number = std::to_string(chunkIndex + 1);
        pocketTtsSynthesizerStreamingLogger().info("Stream chunk " + number + "/" + std::to_string(chunkCount) + ": '" +
                                                   normalized.text + "'");
        // Text that normalizes to nothing skips the tokenizer and goes on with an empty id list.
        const std::vector<std::int64_t> ids =
            normalized.text.empty() ? std::vector<std::int64_t>{} : constants.tokenizer.encode(normalized.text);
        const auto embeddings = S::embedTokens(ids, constants);

        // Every chunk starts from the voice alone: nothing of the previous chunk's cache carries over.
        S::KVCacheState state = S::prefillKVCache(
            voiceData, embeddings, constants.bosBeforeVoice, *condModel, condLayerKeys, condPrefillModel.get(),
            condPrefillLayerKeys ? &*condPrefillLayerKeys : nullptr, useCondPrefill, std::move(spareCache_));
        // The position after voice and text are in the cache. What is left up to kvCacheMaxLen is
        // the room for generated steps.
        const std::int64_t position = S::kvCachePosition(state);
        const std::int64_t room = std::max<std::int64_t>(0, PocketTtsConstants::kvCacheMaxLen - position);
        // The smallest of three caps wins: cache room, the estimate for the text, and the caller's
        // limit. The estimate uses the raw chunk text, not the normalized one. With no room left
        // maxFrames is 0, the loop is skipped and the check after it throws.
        const std::int64_t maxFrames = std::min({room, S::estimateMaxFrames(chunk.text), frameLimit});
        // Frames still to be spoken once the end is detected: a part that depends on the
        // normalized text plus a fixed one.
        const std::int64_t extra = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;

        // The first input has no previous latent to use. Models whose keys include vCacheKeys
        // start from the BOS embedding itself, the others from a NaN sequence; bosEmb is passed at
        // every step in both cases.
        platform::ml::MLMultiArray sequence =
            flowlmLayerKeys.vCacheKeys ? S::createSequenceFromLatent(constants.bosEmbedding) : S::createNaNSequence();
        std::optional<std::int64_t> eosStep;
        for (std::int64_t step = 0; step < maxFrames; ++step) {
            if (cancelled())
                break;
            const auto result = S::runFlowLMStep(sequence, bosEmb, state, *stepModel, flowlmLayerKeys);
            // Strictly above the threshold: a NaN logit never counts.
            if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                // Only the first detection is recorded; a later one would otherwise keep pushing
                // the end back.
                eosStep = step;
                pocketTtsSynthesizerStreamingLogger().info("Stream chunk " + number + " EOS at step " +
                                                           std::to_string(step));
            }
            // Steps 0 to eosStep + extra - 1 yield audio. With the end at step 40 and extra at 5,
            // the last frame is step 44: step 45 runs the prediction, then leaves before decoding.
            if (eosStep && step >= *eosStep + extra)
                break;
            const auto latent = S::flowDecode(result.transformerOut, temperature, *flowModel, rng);
            // The step in a frame restarts at 0 with each chunk, so only chunkIndex and step
            // together identify a frame. Audio is checked for non-finite values before it reaches
            // the reader.
            frames.push(S::AudioFrame{
                S::requireFiniteAudio(S::runMimiDecoder(latent, mimiState, *mimiModel, mimiKeys), temperature), step,
                chunkIndex, chunkCount, std::nullopt});
            sequence = S::createSequenceFromLatent(latent);
        }
        // Put back before the check below, so that its throw still leaves the arrays for the
        // destructor to return to the reserve.
        spareCache_ = std::move(state);
        // A budget set by the cache that ran out before the speech ended means the text did not fit.
        if (!cancelled() && maxFrames == room && (!eosStep || room < *eosStep + extra)) {
            // Complete speech takes eosStep + extra frames. With the end at step 40 and extra at
            // 5, a room of 45 is enough and 44 lands here. A frameLimit below the room makes
            // maxFrames differ from room, so the warm-up's early stop isn't taken for an exhausted
            // cache.
            throw PocketTTSError::processingFailed(
                "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at "
                "position " +
                std::to_string(position) + ", capacity " + std::to_string(PocketTtsConstants::kvCacheMaxLen));
        }
    }
};

S::FrameStream makeStream(std::shared_ptr<StreamingGenerator> generator, std::stop_token stop) {
    generator->start(std::move(stop));
    // The raw pointer is taken before generator is moved, because the order in which the call's
    // arguments are evaluated is unspecified. The stream then holds the sole owning pointer, so
    // dropping it runs the destructor that stops and joins the thread.
    StreamingGenerator *producer = generator.get();
    return S::FrameStream(std::move(generator),
                          [producer](std::stop_token stop) { return producer->frames.pop(std::move(stop)); });
}

// The stateful placement speaks through a session that gets the whole text as one utterance.
S::FrameStream streamThroughSession(const std::string &text, const PocketTtsVoiceData &voiceData, float temperature,
                                    std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                    std::int64_t maxTokensPerChunk) {
    const auto session = S::makeStateSession(voiceData, temperature, seed, language, maxTokensPerChunk);
    session->enqueue(text);
    session->finish();
    std::shared_ptr<PocketTtsSession::FrameStream> frames = session->frames();
    // Taken before frames is moved into the stream, which from then on keeps the source alive for
    // the lambda.
    PocketTtsSession::FrameStream *source = frames.get();
    return S::FrameStream(std::move(frames), [source](std::stop_token stop) { return source->next(std::move(stop)); });
}

// The whole text through one stream, over a voice the call owns.
S::SynthesisResult collectSynthesis(const std::string &text, PocketTtsVoiceData voiceData, float temperature,
                                    std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                    PocketTtsLanguage language, const platform::CancellationToken &cancellation) {
    pocketTtsSynthesizerStreamingLogger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
    const auto start = std::chrono::steady_clock::now();
    S::SynthesisResult result;
    {
        // The producer stops with the caller's cancellation, not only when the stream is dropped.
        S::FrameStream stream = S::streamUntil(text, std::move(voiceData), temperature, seed, maxTokensPerChunk,
                                               language, cancellation.stopToken());
        // The surrounding block drops the stream before anything else happens. For a
        // StreamingGenerator this joins its thread, so its cache is back in the reserve before
        // post-processing starts.
        while (auto frame = stream.next(cancellation.stopToken())) {
            result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
            ++result.frameCount;
        }
    }
    // A cancelled producer closes its channel as a finished one does, so the end of the loop
    // doesn't prove that the whole text was spoken. Without this check a cut-off result would be
    // returned as complete.
    cancellation.throwIfCancelled();
    // Covers stream setup and generation, but not the post-processing or WAV encoding below.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    pocketTtsSynthesizerStreamingLogger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                                               platform::formatFixed(elapsed.count(), 2) + "s");
    if (deEss) {
        AudioPostProcessor::applyTtsPostProcessing(result.samples, static_cast<float>(kSampleRate), kDeEssDb, false);
        // Frames near the float range can overflow in the filters.
        result.samples = S::requireFiniteAudio(std::move(result.samples), temperature);
    }
    // Must follow the de-essing step, so that the encoded audio and result.samples hold the same
    // signal.
    result.audio = AudioWAV::data(result.samples, kSampleRate, true);
    pocketTtsSynthesizerStreamingLogger().info(
        "Audio duration: " + platform::formatFixed(static_cast<double>(result.samples.size()) / kSampleRate, 2) + "s");
    return result;
}

// `streamUntil` with at most `frameLimit` frames per chunk (the stateful placement's session speaks each
// chunk in full).
S::FrameStream startStream(const std::string &text, PocketTtsVoiceData voiceData, float temperature,
                           std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                           PocketTtsLanguage language, std::stop_token stop, std::int64_t frameLimit) {
    // The store lookup and the temperature check come first, so a missing context or a refused
    // temperature fails before any model is read.
    PocketTtsModelStore &store = boundStore();
    S::checkTemperature(temperature);
    pocketTtsSynthesizerStreamingLogger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    const std::int64_t position = S::voiceCachePosition(voiceData);
    // The caller's token limit is adjusted for the cache positions the voice already takes, and
    // this adjusted value is used by both placements.
    const std::int64_t limit = S::effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
    if (store.placement() == PocketTtsModelPlacement::aneState)
        return streamThroughSession(text, voiceData, temperature, seed, language, limit);

    auto generator = std::make_shared<StreamingGenerator>(store.constants());
    // The preferred size never exceeds the hard limit: with a limit of 30 and a preference of 50,
    // both arguments would be 30.
    generator->chunks = S::chunkTextWithMetadata(
        text, generator->constants.tokenizer, limit,
        std::min<std::int64_t>(limit, PocketTtsConstants::preferredTokensPerChunk), position, language);
    // Read in this order, so the first missing item names itself.
    generator->condModel = store.condStep();
    generator->stepModel = store.flowlmStep();
    generator->flowModel = store.flowDecoder();
    generator->mimiModel = store.mimiDecoder();
    generator->condLayerKeys = store.condStepLayerKeys();
    // Read once into a local, so the test below and the assignment use the same keys.
    const std::optional<PocketTtsLayerKeys> prefillKeys = store.condPrefillStepLayerKeys();
    // The prefill model is used only when the store has it and its layer keys are known; otherwise
    // conditioning falls back to the step model.
    generator->useCondPrefill = store.hasCondPrefill() && prefillKeys.has_value();
    if (generator->useCondPrefill) {
        generator->condPrefillModel = store.condPrefill();
        generator->condPrefillLayerKeys = prefillKeys;
    } else {
        generator->condPrefillModel = generator->condModel;
    }
    generator->flowlmLayerKeys = store.flowLMStepLayerKeys();
    generator->mimiKeys = store.mimiDecoderKeys();
    const std::filesystem::path languageRoot = store.repoDir();

    // Needs mimiKeys, so it must come after they are assigned above.
    generator->mimiState = S::loadMimiInitialState(languageRoot, generator->mimiKeys);
    generator->bosEmb = S::createBosEmbedding(generator->constants.bosEmbedding);
    // A given seed fixes the noise sequence; without one each stream draws its own.
    generator->rng = SeededRNG(seed ? *seed : S::randomSeed());
    generator->voiceData = std::move(voiceData);
    // Taken after the reads above, so if one of them throws, the reserve hasn't been touched. If
    // something fails later, the generator's destructor returns the cache.
    generator->useCacheOf(store.cacheReserve());
    generator->temperature = temperature;
    generator->language = language;
    generator->frameLimit = frameLimit;
    // Starts the thread, so it must stay last: nothing may write to the generator's fields after
    // this.
    return makeStream(std::move(generator), std::move(stop));
}

// The warm-up's text, and a seed that only keeps it from drawing on the OS.
constexpr const char *kWarmUpText = "Hello.";
constexpr std::uint64_t kWarmUpSeed = 0;

} // namespace

// The source may hold a raw pointer into the owner, so the owner must live as long as the source
// can be called.
PocketTtsSynthesizer::FrameStream::FrameStream(std::shared_ptr<void> owner, Source source)
    : source_(std::move(source)), owner_(std::move(owner)) {}

// Waits for the next frame; an empty result means the stream has ended. The token is handed to
// this one wait only and doesn't stop a StreamingGenerator, which heeds the token given at start
// and its own destruction.
std::optional<PocketTtsSynthesizer::AudioFrame> PocketTtsSynthesizer::FrameStream::next(std::stop_token stop) {
    return source_(std::move(stop));
}

PocketTtsSynthesizer::SynthesisResult
PocketTtsSynthesizer::synthesize(const std::string &text, const std::string &voice, float temperature,
                                 std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                 PocketTtsLanguage language, const platform::CancellationToken &cancellation) {
    // The voice is looked up on the calling thread, where the store is bound, and then moved along
    // so that it isn't copied again.
    PocketTtsVoiceData voiceData = boundStore().voiceData(voice, cancellation);
    return collectSynthesis(text, std::move(voiceData), temperature, seed, deEss, maxTokensPerChunk, language,
                            cancellation);
}

PocketTtsSynthesizer::SynthesisResult
PocketTtsSynthesizer::synthesize(const std::string &text, const PocketTtsVoiceData &voiceData, float temperature,
                                 std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                 PocketTtsLanguage language, const platform::CancellationToken &cancellation) {
    // The voice is copied into a by-value parameter, so the caller's object is neither changed nor
    // kept.
    return collectSynthesis(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language, cancellation);
}

PocketTtsSynthesizer::FrameStream PocketTtsSynthesizer::synthesizeStreaming(const std::string &text,
                                                                            const std::string &voice, float temperature,
                                                                            std::optional<std::uint64_t> seed,
                                                                            std::int64_t maxTokensPerChunk,
                                                                            PocketTtsLanguage language) {
    PocketTtsVoiceData voiceData = boundStore().voiceData(voice);
    // The empty token can't be stopped: a generator ends by finishing, failing or having its
    // stream dropped.
    return streamUntil(text, std::move(voiceData), temperature, seed, maxTokensPerChunk, language, {});
}

PocketTtsSynthesizer::FrameStream
PocketTtsSynthesizer::synthesizeStreaming(const std::string &text, const PocketTtsVoiceData &voiceData,
                                          float temperature, std::optional<std::uint64_t> seed,
                                          std::int64_t maxTokensPerChunk, PocketTtsLanguage language) {
    // Copies the voice, so the caller may change or destroy its own while the stream runs.
    return streamUntil(text, voiceData, temperature, seed, maxTokensPerChunk, language, {});
}

PocketTtsSynthesizer::FrameStream PocketTtsSynthesizer::streamUntil(const std::string &text,
                                                                    PocketTtsVoiceData voiceData, float temperature,
                                                                    std::optional<std::uint64_t> seed,
                                                                    std::int64_t maxTokensPerChunk,
                                                                    PocketTtsLanguage language, std::stop_token stop) {
    // The largest integer stands for no frame limit, leaving the cache room and the text estimate
    // as the only caps.
    return startStream(text, std::move(voiceData), temperature, seed, maxTokensPerChunk, language, std::move(stop),
                       std::numeric_limits<std::int64_t>::max());
}

// Runs the real synthesis path on a short text, so that the models have made a prediction before
// the first request. It needs a bound store like the other entry points, and returns only after
// the stream it opened has been dropped.
void PocketTtsSynthesizer::warmUp(const std::string &voice, PocketTtsLanguage language,
                                  const platform::CancellationToken &cancellation) {
    cancellation.throwIfCancelled();
    PocketTtsVoiceData voiceData = boundStore().voiceData(voice, cancellation);
    // Checked again because loading the voice may take a while, and the models shouldn't be
    // started for a cancelled call.
    cancellation.throwIfCancelled();
    // One frame: one prediction of each model.
    FrameStream stream = startStream(kWarmUpText, std::move(voiceData), PocketTtsConstants::temperature, kWarmUpSeed,
                                     PocketTtsConstants::maxTokensPerChunk, language, cancellation.stopToken(), 1);
    // The audio is thrown away; waiting for it ensures that the models have run. An empty result
    // after cancellation is not an error by itself, hence the check that follows.
    stream.next(cancellation.stopToken());
    cancellation.throwIfCancelled();
}

} // namespace sonvale
