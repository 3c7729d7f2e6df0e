/*
 * Turns queued text into a stream of audio frames on one background thread. A session and its
 * frame stream share a Control, which holds the text queue going in, the frame queue coming out
 * and everything the thread needs. Each text is split into chunks, and each chunk starts again
 * from the voice's cache, is conditioned on its tokens and then generated frame by frame until an
 * end-of-speech signal or a limit. Two back ends do this, one passing an explicit cache between
 * model calls and one driving a state engine. Control must be completely filled in before its
 * thread starts, because the thread reads it without a lock.
 */
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"

#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Sonvale/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonvale/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonvale/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Sonvale/TTS/Shared/BlankText.hpp"
#include "Sonvale/TTS/Shared/InvalidUtf8.hpp"
#include "platform/core/Channel.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/Model.hpp"
#include "platform/text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace sonvale {

namespace {

using S = PocketTtsSynthesizer;
// Voice, text and generated frames share these cache positions, so a long voice or text leaves
// less room for audio.
constexpr std::int64_t kSessionCapacity = PocketTtsConstants::kvCacheMaxLen;
// Floats in one conditioning row.
constexpr std::int64_t kSessionRow = PocketTtsConstants::embeddingDim;

const AppLogger &pocketTtsSessionLogger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

// Lays the rows end to end for a batched prefill. At most kSessionRow values are taken from a row
// and a shorter one is not padded, so callers that pass the row count along rely on full rows.
std::vector<float> flatEmbeddings(const std::vector<std::vector<float>> &rows) {
    std::vector<float> flat;
    flat.reserve(rows.size() * kSessionRow);
    for (const auto &row : rows)
        flat.insert(flat.end(), row.begin(), row.begin() + std::min<std::ptrdiff_t>(kSessionRow, std::ssize(row)));
    return flat;
}

// Reports the position where conditioning ended, which is where generation began and not where it
// stopped.
[[noreturn]] void exhausted(std::int64_t position) {
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(position) + ", capacity " + std::to_string(kSessionCapacity));
}

} // namespace

// Shared by the session and its stream, so it lives until both have let go. One of explicitCache
// and stateful is set and selects the back end. Once started, the generation thread alone touches
// the model state, rng, spare cache, engine and snapshot; callers go through the channels, the
// stop source and the mutexes.
struct PocketTtsSession::FrameStream::Control {
    std::optional<ExplicitCache> explicitCache;
    std::optional<Stateful> stateful;
    explicit Control(Common parts) : common(std::move(parts)) {}

    Common common;
    // Cache positions the voice takes up before any text. It limits the chunk size, since the text
    // has to fit behind it.
    std::int64_t voiceCachePosition = 0;
    std::int64_t maxTokensPerChunk = 0;
    // The seed here is replaced before the thread starts. The generator runs on across chunks and
    // utterances, so the noise of a later chunk depends on how many draws came before it.
    SeededRNG rng{0};
    // The last chunk's cache, whose arrays the next chunk's copy of the voice cache is written over.
    S::KVCacheState spareCache;
    std::unique_ptr<PocketTtsStateEngine> engine;
    // Cache contents right after the voice, computed for the first chunk and restored for each one
    // after it.
    std::optional<PocketTtsStateEngine::Fp16Snapshot> voiceSnapshot;

    platform::Channel<std::string> text;
    platform::Channel<AudioFrame> frames;
    std::stop_source stop;
    std::thread thread;
    std::mutex joinMutex;
    std::mutex streamMutex;
    // Weak, because the stream owns this Control; a strong pointer back would keep both alive
    // forever.
    std::weak_ptr<FrameStream> stream;

    // Destroying a std::thread that is still joinable ends the program, so the thread is stopped
    // and joined first.
    ~Control() { cancel(); }

    // Under the join lock, so a cancel() from inside the generation thread sees the thread assigned.
    void start() {
        std::lock_guard lock(joinMutex);
        thread = std::thread([this] { generateLoop(); });
    }

    // Requests the stop and closes the text queue before joining, so that a thread waiting for
    // text can wake and one that is generating leaves at its next check. The caller therefore
    // waits for the step in progress. The generation thread skips the join, as a thread cannot
    // join itself. A repeated call finds nothing left to join.
    void cancel() {
        stop.request_stop();
        text.close();
        std::lock_guard lock(joinMutex);
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    }

    bool cancelled() const { return stop.stop_requested(); }

    // Body of the thread. It leaves when the text queue yields nothing more or on a stop, and then
    // closes the frame queue. An exception from any chunk ends the whole session and is handed to
    // the reader through the frame queue, since one escaping a thread would end the program.
    void generateLoop() {
        std::int64_t utterance = 0;
        try {
            while (auto piece = text.pop(stop.get_token())) {
                if (cancelled())
                    break;
                // A blank text of any kind is skipped like "": it is no utterance of its own.
                if (isBlankText(*piece))
                    continue;
                const std::string spoken = platform::text::trimmedBlanksAndLineEnds(*piece);
                // The preferred size never exceeds the hard limit: with a limit of 30 and a
                // preference of 50, both become 30.
                const auto chunks = S::chunkTextWithMetadata(
                    spoken, common.constants->tokenizer, maxTokensPerChunk,
                    std::min<std::int64_t>(maxTokensPerChunk, PocketTtsConstants::preferredTokensPerChunk),
                    voiceCachePosition, common.language);
                const auto count = static_cast<std::int64_t>(chunks.size());
                pocketTtsSessionLogger().info("Session enqueued '" + spoken + "', " + std::to_string(count) +
                                              " chunk(s)");
                for (std::int64_t i = 0; i < count && !cancelled(); ++i) {
                    const auto &chunk = chunks[static_cast<std::size_t>(i)];
                    if (stateful)
                        generateChunkStateful(chunk.text, chunk.isMidSentence, i, count, utterance);
                    else
                        generateChunk(chunk.text, chunk.isMidSentence, i, count, utterance);
                }
                // Blank pieces skip this, so "Hi", " ", "Bye" come out as utterances 0 and 1.
                ++utterance;
            }
        } catch (...) {
            frames.fail(std::current_exception());
            return;
        }
        frames.close();
    }

    void emit(std::vector<float> samples, std::int64_t step, std::int64_t chunkIndex, std::int64_t chunkCount,
              std::int64_t utterance) {
        frames.push(AudioFrame{std::move(samples), step, chunkIndex, chunkCount, utterance});
    }

    // Explicit-cache back end for one chunk: copy the voice cache, append the text to it, then
    // loop from FlowLM step to latent to audio, feeding each latent back as the next input. The
    // models are checked here and not in makeStarted, so a missing one reaches the reader as a
    // failed stream.
    void generateChunk(const std::string &chunkText, bool isMidSentence, std::int64_t chunkIndex,
                       std::int64_t chunkCount, std::int64_t utterance) {
        if (!explicitCache || !explicitCache->condModel || !explicitCache->stepModel || !explicitCache->flowModel)
            throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
        const ExplicitCache &parts = *explicitCache;
        const auto normalized = S::normalizeText(chunkText, isMidSentence, common.language);
        pocketTtsSessionLogger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalized.text + "'");
        const std::vector<std::int64_t> ids =
            normalized.text.empty() ? std::vector<std::int64_t>{} : common.constants->tokenizer.encode(normalized.text);
        const auto embeddings = S::embedTokens(ids, *common.constants);
        // Works on a copy because conditioning and generation write into the state, while the next
        // chunk needs the voice cache unchanged.
        S::KVCacheState state = S::cloneKVCacheState(parts.voiceCache, std::move(spareCache));
        if (!embeddings.empty()) {
            // Prefill takes all rows in one call; otherwise the rows go through the conditioning
            // model one at a time, in order. Without a separate prefill model, the conditioning
            // model is run with the prefill keys.
            if (parts.useCondPrefill && parts.condPrefillLayerKeys) {
                const auto &model = parts.condPrefillModel ? *parts.condPrefillModel : *parts.condModel;
                S::runCondPrefill(flatEmbeddings(embeddings), std::ssize(embeddings), state, model,
                                  *parts.condPrefillLayerKeys);
            } else {
                for (const auto &row : embeddings)
                    S::runCondStep(row, state, *parts.condModel, parts.condLayerKeys);
            }
        }
        const std::int64_t position = S::kvCachePosition(state);
        const std::int64_t room = std::max<std::int64_t>(0, kSessionCapacity - position);
        // Two limits apply: the cache positions left and the estimate for this text. Which one was
        // smaller decides after the loop whether running out is an error.
        const std::int64_t cap = std::min(room, S::estimateMaxFrames(chunkText));
        platform::ml::MLMultiArray sequence = parts.flowlmLayerKeys.vCacheKeys
                                                  ? S::createSequenceFromLatent(common.constants->bosEmbedding)
                                                  : S::createNaNSequence();
        const std::int64_t extra = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        std::optional<std::int64_t> eosStep;
        for (std::int64_t step = 0; step < cap; ++step) {
            if (cancelled())
                break;
            const auto result =
                S::runFlowLMStep(sequence, common.bosEmb, state, *parts.stepModel, parts.flowlmLayerKeys);
            if (result.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                pocketTtsSessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " +
                                              std::to_string(step));
            }
            // With the signal at step 10 and extra at 3, steps 10 to 12 are still emitted and step
            // 13 is run but dropped. Only the first signal counts, so later ones do not extend the
            // tail.
            if (eosStep && step >= *eosStep + extra)
                break;
            const auto latent = S::flowDecode(result.transformerOut, common.temperature, *parts.flowModel, rng);
            // The Mimi state belongs to the session and is not reset here between chunks, unlike
            // the key-value cache.
            emit(S::requireFiniteAudio(S::runMimiDecoder(latent, common.mimiState, *common.mimiModel, common.mimiKeys),
                                       common.temperature),
                 step, chunkIndex, chunkCount, utterance);
            sequence = S::createSequenceFromLatent(latent);
        }
        // Handed back before the check below, which may throw.
        spareCache = std::move(state);
        // An error only if the cache was the tighter limit and the speech was cut off. With room
        // 40 and the signal at step 38, an extra of 2 fits exactly (38 + 2 = 40), but an extra of
        // 5 would need 43 and throws. Reaching the estimate first ends the chunk quietly.
        if (!cancelled() && cap == room && (!eosStep || room < *eosStep + extra))
            exhausted(position);
    }

    // Built on first use, on the generation thread, and kept for the whole session.
    PocketTtsStateEngine &stateEngine() {
        if (!engine) {
            if (!stateful)
                throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
            engine = std::make_unique<PocketTtsStateEngine>(stateful->models, transformerLayers(common.language));
        }
        return *engine;
    }

    // Gets the voice's state once, from one of three sources: a ready cache snapshot is converted,
    // a voice without a prompt uses the zeroed state, and an audio prompt is run through the
    // engine. The last two overwrite the engine's current state, so callers must fetch the
    // snapshot before preparing a chunk.
    const PocketTtsStateEngine::Fp16Snapshot &stateVoiceSnapshot(PocketTtsStateEngine &stateEngine) {
        if (voiceSnapshot)
            return *voiceSnapshot;
        const PocketTtsVoiceData &voice = stateful->voice;
        if (voice.cacheSnapshot) {
            voiceSnapshot =
                PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(common.language));
        } else if (voice.promptLength < 1) {
            stateEngine.resetToZero();
            voiceSnapshot = stateEngine.captureSnapshot();
        } else {
            if (!common.constants->bosBeforeVoice) {
                throw PocketTTSError::processingFailed("PocketTTS cloned-voice prefill requires bos_before_voice "
                                                       "constant. Re-download the language pack (Sonvale #592 fix).");
            }
            const std::int64_t prompt = voice.promptLength * kSessionRow;
            // The prompt may be longer than its stated length, in which case only the first
            // promptLength rows are used, but it may not be shorter, since the copy below reads
            // that many.
            if (voice.promptLength > kSessionCapacity || std::ssize(voice.audioPrompt) < prompt) {
                throw PocketTTSError::processingFailed("voice audio prompt has " +
                                                       std::to_string(voice.audioPrompt.size()) + " floats, expected " +
                                                       std::to_string(voice.promptLength) + " rows of 1024");
            }
            std::vector<float> flat;
            flat.reserve(static_cast<std::size_t>(prompt + kSessionRow));
            flat.insert(flat.end(), common.constants->bosBeforeVoice->begin(), common.constants->bosBeforeVoice->end());
            flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + prompt);
            stateEngine.resetToZero();
            // The extra row is the BOS embedding placed ahead of the voice: a prompt of 100 rows
            // is prefilled as 101.
            stateEngine.prefill(flat, voice.promptLength + 1);
            voiceSnapshot = stateEngine.captureSnapshot();
        }
        pocketTtsSessionLogger().info("Session state voice snapshot ready at position " +
                                      std::to_string(static_cast<std::int64_t>(voiceSnapshot->position)));
        return *voiceSnapshot;
    }

    // State-engine back end for one chunk, with the same limits, tail and exhaustion rule as
    // generateChunk. The cache lives inside the engine, so nothing is copied out between steps.
    void generateChunkStateful(const std::string &chunkText, bool isMidSentence, std::int64_t chunkIndex,
                               std::int64_t chunkCount, std::int64_t utterance) {
        PocketTtsStateEngine &stateEngine = this->stateEngine();
        const auto &snapshot = stateVoiceSnapshot(stateEngine);
        const auto normalized = S::normalizeText(chunkText, isMidSentence, common.language);
        pocketTtsSessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalized.text +
                                      "'");
        const std::vector<std::int64_t> ids =
            normalized.text.empty() ? std::vector<std::int64_t>{} : common.constants->tokenizer.encode(normalized.text);
        const auto embeddings = S::embedTokens(ids, *common.constants);
        // Drops the previous chunk's text and frames; without it they would stay in the cache and
        // use up its room.
        stateEngine.reset(snapshot);
        stateEngine.prefill(flatEmbeddings(embeddings), std::ssize(embeddings));
        const float reached = stateEngine.position();
        // The engine reports its position as a float. Converting NaN, infinity or a value too
        // large for the integer is undefined behaviour, so this check has to come before the cast.
        if (!std::isfinite(reached) || std::fabs(reached) > 1e9f)
            throw PocketTTSError::processingFailed("PocketTTS state position is not a cache position");
        const auto position = static_cast<std::int64_t>(reached);
        pocketTtsSessionLogger().info("State KV prefilled to position " + std::to_string(position));
        const std::int64_t room = std::max<std::int64_t>(0, kSessionCapacity - position);
        const std::int64_t cap = std::min(room, S::estimateMaxFrames(chunkText));
        const std::int64_t extra = normalized.framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
        std::optional<std::int64_t> eosStep;
        std::vector<float> sequence = common.constants->bosEmbedding;
        for (std::int64_t step = 0; step < cap; ++step) {
            if (cancelled())
                break;
            // Drawn before the stop test, so a step that is run and discarded advances the generator too.
            const std::vector<float> noise = S::flowNoise(common.temperature, rng);
            auto frame = stateEngine.generateFrame(sequence, noise);
            if (frame.eosLogit > PocketTtsConstants::eosThreshold && !eosStep) {
                eosStep = step;
                pocketTtsSessionLogger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " +
                                              std::to_string(step));
            }
            if (eosStep && step >= *eosStep + extra)
                break;
            emit(S::requireFiniteAudio(
                     S::runMimiDecoder(frame.latent, common.mimiState, *common.mimiModel, common.mimiKeys),
                     common.temperature),
                 step, chunkIndex, chunkCount, utterance);
            sequence = std::move(frame.latent);
        }
        if (!cancelled() && cap == room && (!eosStep || room < *eosStep + extra))
            exhausted(position);
    }
};

PocketTtsSession::FrameStream::FrameStream(std::shared_ptr<Control> control) : control_(std::move(control)) {}

// The consumer stopped reading: nothing more is generated.
PocketTtsSession::FrameStream::~FrameStream() {
    control_->cancel();
}

// The token stops only this wait; it is separate from the stop source that ends generation.
std::optional<PocketTtsSession::AudioFrame> PocketTtsSession::FrameStream::next(std::stop_token stop) {
    return control_->frames.pop(std::move(stop));
}

PocketTtsSession::PocketTtsSession(std::shared_ptr<Control> control) : control_(std::move(control)) {}

PocketTtsSession::~PocketTtsSession() = default;

// Starts a session on the explicit-cache back end. The voice position is read before the cache is
// moved into Control, and the thread starts last, when all the fields it reads are set.
std::shared_ptr<PocketTtsSession> PocketTtsSession::makeStarted(ExplicitCache explicitCache, Common common) {
    if (!common.constants || !common.mimiModel)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const std::int64_t position = S::kvCachePosition(explicitCache.voiceCache);
    auto control = std::make_shared<Control>(std::move(common));
    control->voiceCachePosition = position;
    control->maxTokensPerChunk =
        S::effectiveMaxTokensPerChunk(control->common.maxTokensPerChunk, control->voiceCachePosition);
    control->rng = SeededRNG(control->common.seed);
    control->explicitCache = std::move(explicitCache);
    control->start();
    return std::shared_ptr<PocketTtsSession>(new PocketTtsSession(std::move(control)));
}

// Starts a session on the state-engine back end. The engine and the voice snapshot are left to the
// first chunk, so their errors arrive through the stream and not from this call.
std::shared_ptr<PocketTtsSession> PocketTtsSession::makeStarted(Stateful stateful, Common common) {
    if (!common.constants || !common.mimiModel)
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    auto control = std::make_shared<Control>(std::move(common));
    control->voiceCachePosition = S::voiceCachePosition(stateful.voice);
    control->maxTokensPerChunk =
        S::effectiveMaxTokensPerChunk(control->common.maxTokensPerChunk, control->voiceCachePosition);
    control->rng = SeededRNG(control->common.seed);
    control->stateful = std::move(stateful);
    control->start();
    return std::shared_ptr<PocketTtsSession>(new PocketTtsSession(std::move(control)));
}

// Bad UTF-8 is thrown at the caller before anything is queued, so it does not fail the stream for
// texts already accepted.
void PocketTtsSession::enqueue(std::string text) {
    if (const auto location = invalidUtf8Location(text))
        throw PocketTTSError::invalidUtf8Text(*location);
    control_->text.push(std::move(text));
}

// Closes the input without requesting a stop, so a chunk being generated carries on, unlike with
// cancel().
void PocketTtsSession::finish() {
    control_->text.close();
}

void PocketTtsSession::cancel() {
    control_->cancel();
}

// Callers share one stream while any of them holds it, and the lock keeps two simultaneous calls
// from creating two. Letting go of the last copy cancels the session.
std::shared_ptr<PocketTtsSession::FrameStream> PocketTtsSession::frames() {
    std::lock_guard lock(control_->streamMutex);
    if (auto stream = control_->stream.lock())
        return stream;
    std::shared_ptr<FrameStream> stream(new FrameStream(control_));
    control_->stream = stream;
    return stream;
}

// Needs no lock, as the value is set before the thread starts and does not change afterwards.
std::int64_t PocketTtsSession::maxTokensPerChunk() const {
    return control_->maxTokensPerChunk;
}

} // namespace sonvale
