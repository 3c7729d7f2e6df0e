#pragma once

#include "Sonvale/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "platform/ml/MLFeatureValue.hpp"
#include "platform/ml/MLMultiArray.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale {

class SentencePieceTokenizer;
struct PocketTtsConstantsBundle;
struct PocketTtsVoiceData;
struct PocketTtsVoiceCacheSnapshot;
struct PocketTtsLayerKeys;
struct PocketTtsMimiKeys;
struct SeededRNG;
class PocketTtsModelStore;
class PocketTtsSession;
namespace platform {
class CancellationToken;
}
namespace platform::ml {
class MLFeatureProvider;
class Model;
} // namespace platform::ml

// The PocketTTS synthesis operations. None keeps state.
//
// Model steps: the conditioner and flow language model keep their key-value caches outside the model
// (`KVCacheState`), passed into every prediction and replaced by its outputs; the Mimi decoder does the
// same with its streaming context (`MimiState`); the flow decoder turns seeded noise into a frame's
// latent. Every size that comes from a caller or a model output is checked before it is read.
//
// Text preparation: a text is cut into chunks that fit the token and key-value-cache budgets of one
// generation pass (whole text, else groups of sentences, else clauses, else words), and each chunk is
// normalized (capital first letter, closing period, padding for short sentences) before it is
// tokenized and embedded.
class PocketTtsSynthesizer {
public:
    struct TextChunk {
        std::string text;
        // The chunk continues a sentence an earlier chunk began.
        bool isMidSentence = false;
        bool operator==(const TextChunk &) const = default;
    };

    struct NormalizedText {
        std::string text;
        // Frames to generate after end of speech is detected.
        std::int64_t framesAfterEos = 0;
        bool operator==(const NormalizedText &) const = default;
    };

    // One 80 ms frame of a stream: 1920 mono samples at 24 kHz.
    struct AudioFrame {
        std::vector<float> samples;
        // Step within its chunk, from 0.
        std::int64_t frameIndex = 0;
        std::int64_t chunkIndex = 0;
        std::int64_t chunkCount = 0;
        // The session utterance the frame belongs to; absent outside sessions.
        std::optional<std::int64_t> utteranceIndex;
        bool operator==(const AudioFrame &) const = default;
    };

    // A whole-text synthesis.
    struct SynthesisResult {
        // The WAV file of `samples`.
        std::vector<std::uint8_t> audio;
        std::vector<float> samples;
        std::int64_t frameCount = 0;
        std::optional<std::int64_t> eosStep;
        bool operator==(const SynthesisResult &) const = default;
    };

    // The frames of one synthesis, in generation order. Dropping the stream stops its producer after the
    // step in progress.
    class FrameStream {
    public:
        // Pops the next frame, or nothing once generation ended or `stop` was requested.
        using Source = std::function<std::optional<AudioFrame>(std::stop_token stop)>;
        // `owner` keeps the producer alive and stops it when the stream lets go of it.
        FrameStream(std::shared_ptr<void> owner, Source source);

        // The next frame; none once the synthesis ended or `stop` was requested; rethrows the error that
        // ended generation.
        std::optional<AudioFrame> next(std::stop_token stop = {});

    private:
        Source source_;
        std::shared_ptr<void> owner_;
    };

    // --- Synthesis ---

    // The whole text as samples, their WAV file and the frame count. With `deEss` the samples first go
    // through the speech post-filters. Throws `CancellationError` when `cancellation` fires before
    // the last frame: a cut-off utterance is never returned as a result.
    static SynthesisResult synthesize(const std::string &text, const std::string &voice, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, const platform::CancellationToken &cancellation);
    static SynthesisResult synthesize(const std::string &text, const PocketTtsVoiceData &voiceData, float temperature,
                                      std::optional<std::uint64_t> seed, bool deEss, std::int64_t maxTokensPerChunk,
                                      PocketTtsLanguage language, const platform::CancellationToken &cancellation);
    // Frames as they are decoded, from a producer thread. Everything that can be checked before the first
    // model run (store contents, voice, token limit, Mimi start state) throws here; later errors end the
    // stream. The whole call draws from one noise generator, seeded by `seed` or by the OS.
    static FrameStream synthesizeStreaming(const std::string &text, const std::string &voice, float temperature,
                                           std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                           PocketTtsLanguage language);
    static FrameStream synthesizeStreaming(const std::string &text, const PocketTtsVoiceData &voiceData,
                                           float temperature, std::optional<std::uint64_t> seed,
                                           std::int64_t maxTokensPerChunk, PocketTtsLanguage language);
    // The same, with a producer that also stops when `stop` is requested. The stream keeps the voice it is
    // given (moved in, it is not copied again).
    static FrameStream streamUntil(const std::string &text, PocketTtsVoiceData voiceData, float temperature,
                                   std::optional<std::uint64_t> seed, std::int64_t maxTokensPerChunk,
                                   PocketTtsLanguage language, std::stop_token stop);

    // Speaks the first frame of a one-word text in `voice` and drops it, so that the one-time costs of a
    // first synthesis on the bound store (the voice's load, each model's first prediction, the compute
    // threads' start) are paid here. Changes no later output: every synthesis draws its own noise, starts
    // from a fresh Mimi state and prefills its cache from the voice alone. Runs no model when
    // `cancellation` has fired, and throws `CancellationError` when it fires before the end.
    static void warmUp(const std::string &voice, PocketTtsLanguage language,
                       const platform::CancellationToken &cancellation);

    // Binds a model store to the calling thread for the life of the value (a manager call); the synthesis
    // and session-building operations find their store through it. Bindings nest; a thread started
    // inside the call makes its own binding to the store it is handed.
    class Context {
    public:
        explicit Context(PocketTtsModelStore &store);
        ~Context();
        Context(const Context &) = delete;
        Context &operator=(const Context &) = delete;

        // The store bound to this thread, or null.
        static PocketTtsModelStore *modelStore() noexcept;

    private:
        PocketTtsModelStore *previous_;
    };

    // One key-value cache per transformer layer. Joined layout: `caches[i]` is [2, 1, 512, 16, 64] (keys
    // then values); split layout (`vCaches` present): [1, 512, 16, 64] keys and values apart. Copies share
    // the arrays, and no operation changes a state as another holder sees it: a prediction writes its
    // caches into the arrays it was given only where the state is their sole holder (and they match its
    // outputs), and otherwise replaces them with its outputs. `cloneKVCacheState` gives independent arrays.
    struct KVCacheState {
        std::vector<platform::ml::MLMultiArray> caches;
        std::optional<std::vector<platform::ml::MLMultiArray>> vCaches;
        // [1] each: the positions already filled.
        std::vector<platform::ml::MLMultiArray> positions;
    };

    // The Mimi decoder's streaming context, by state-input name.
    struct MimiState {
        std::map<std::string, platform::ml::MLMultiArray> tensors;
    };

    struct FlowStepResult {
        platform::ml::MLMultiArray transformerOut;
        float eosLogit = 0;
    };

    using Inputs = std::map<std::string, platform::ml::MLFeatureValue>;

    // --- Sessions ---

    // What an explicit-cache session is built from, as read from the model store.
    struct SessionSources {
        const PocketTtsConstantsBundle *constants = nullptr;
        std::shared_ptr<const platform::ml::Model> condStep;
        std::shared_ptr<const platform::ml::Model> condPrefill; // optional
        std::shared_ptr<const platform::ml::Model> flowlmStep;
        std::shared_ptr<const platform::ml::Model> flowDecoder;
        std::shared_ptr<const platform::ml::Model> mimiDecoder;
        const PocketTtsLayerKeys *condLayerKeys = nullptr;
        const PocketTtsLayerKeys *condPrefillLayerKeys = nullptr; // optional
        const PocketTtsLayerKeys *flowlmLayerKeys = nullptr;
        const PocketTtsMimiKeys *mimiKeys = nullptr;
        std::filesystem::path languageRoot;
    };

    // A started session on the store bound by `Context`; hands over to `makeStateSession` for the
    // stateful placement. The voice is conditioned here, once; a missing seed is drawn from the OS.
    static std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData &voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed, PocketTtsLanguage language);
    static std::shared_ptr<PocketTtsSession> makeSession(const SessionSources &sources,
                                                         const PocketTtsVoiceData &voiceData, float temperature,
                                                         std::optional<std::uint64_t> seed, PocketTtsLanguage language);
    static std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData &voiceData, float temperature,
                                                              std::optional<std::uint64_t> seed,
                                                              PocketTtsLanguage language,
                                                              std::int64_t maxTokensPerChunk);
    // 64 bits from the operating system's random source.
    static std::uint64_t randomSeed();

    // --- Key-value cache and flow language model steps ---

    static KVCacheState emptyKVCacheState(std::int64_t layers, bool splitKV);
    static KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot &snapshot, std::int64_t layers,
                                                 bool splitKV);
    // Independent arrays of the same shapes, types and contents; the cache arrays of `recycled` are written
    // over where nothing else holds them and they are dense and of the same shape and type.
    static KVCacheState cloneKVCacheState(const KVCacheState &state, KVCacheState recycled = {});
    static void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
    // The counters' common value, truncated; fails without counters, when they disagree or when one is
    // not a finite number within the cache's range.
    static std::int64_t kvCachePosition(const KVCacheState &state);
    // [1, 1, dim] float32 of source[offset ..< offset + dim]; fails when the range leaves the source.
    static platform::ml::MLMultiArray createConditioningToken(std::span<const float> source, std::int64_t offset,
                                                              std::int64_t dim);
    // "cache<i>"/"position<i>" (joined) or "k_cache<i>"/"v_cache<i>"/"position<i>" (split).
    static void addCacheInputs(Inputs &inputs, const KVCacheState &state, std::int64_t layers);
    static void extractCacheOutputs(const platform::ml::MLFeatureProvider &outputs, KVCacheState &state,
                                    const PocketTtsLayerKeys &layerKeys, const std::string &modelLabel);
    // Conditioning rows (1024 floats each) through the prefill model in windows of up to 256.
    static void runCondPrefill(std::span<const float> flatConditioning, std::int64_t tokenCount, KVCacheState &state,
                               const platform::ml::Model &model, const PocketTtsLayerKeys &layerKeys);
    // One conditioning row through the conditioner step model.
    static void runCondStep(std::span<const float> row, KVCacheState &state, const platform::ml::Model &model,
                            const PocketTtsLayerKeys &layerKeys);
    static FlowStepResult runFlowLMStep(const platform::ml::MLMultiArray &sequence,
                                        const platform::ml::MLMultiArray &bosEmb, KVCacheState &state,
                                        const platform::ml::Model &model, const PocketTtsLayerKeys &layerKeys);
    // A fresh cache holding the voice (snapshot, or bos-before-voice row and audio prompt) and the text.
    // It is written over the arrays of `recycled` when nothing else holds them and they fit the model's
    // layout, so a caller that speaks chunk after chunk allocates its cache once.
    static KVCacheState
    prefillKVCache(const PocketTtsVoiceData &voiceData, const std::vector<std::vector<float>> &textEmbeddings,
                   const std::optional<std::vector<float>> &bosBeforeVoice, const platform::ml::Model &model,
                   const PocketTtsLayerKeys &layerKeys, const platform::ml::Model *prefillModel,
                   const PocketTtsLayerKeys *prefillLayerKeys, bool useFastPrefill, KVCacheState recycled = {});

    // --- Mimi streaming decoder ---

    // Every state input from "constants_bin/mimi_init_state/<name>.bin" below the language folder, or
    // zeros when the file is missing or not exactly the shape's size.
    static MimiState loadMimiInitialState(const std::filesystem::path &languageRoot, const PocketTtsMimiKeys &mimiKeys);
    // One frame's 1920 samples; the state advances to the decoder's state outputs.
    static std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState &state,
                                             const platform::ml::Model &model, const PocketTtsMimiKeys &mimiKeys);

    // --- Flow decoder ---

    // Refuses a temperature outside 0 to TtsConstants::maxTemperature (NaN included), which can only give
    // non-finite audio or noise, with processingFailed naming it and the range; called before any model runs.
    static void checkTemperature(float temperature);
    // The samples when all are finite; otherwise processingFailed naming the temperature, so
    // no NaN or infinity ever reaches a frame stream, a result or a WAV file.
    static std::vector<float> requireFiniteAudio(std::vector<float> samples, float temperature);
    // The 32 noise values of one frame at a temperature: 64 bounded draws, in single precision.
    static std::vector<float> flowNoise(float temperature, SeededRNG &rng);
    // One frame's 32-value latent from the flow LM's hidden state and fresh noise.
    static std::vector<float> flowDecode(const platform::ml::MLMultiArray &transformerOut, float temperature,
                                         const platform::ml::Model &model, SeededRNG &rng);

    // The first `count` values of a model output as floats, whatever its element type; fails naming the
    // output when it holds fewer.
    static std::vector<float> readOutputFloats(const platform::ml::MLMultiArray &array, std::int64_t count,
                                               const std::string &outputName);

    // Trimmed, typographic quotes made straight (and for French guillemets and narrow spaces too),
    // white-space runs made single spaces.
    static std::string cleanText(std::string_view text, PocketTtsLanguage language);

    // The cleaned text as the model reads it. At a sentence start, trailing clause marks go, the first
    // letter is capitalized and a closing period added; a sentence start of fewer than five words is
    // padded with 8 spaces in front and keeps 3 frames after end of speech, every other text 1.
    static NormalizedText normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);

    // Sentences end at "!", "?" and at a "." that ends no abbreviation, no initial and no decimal number.
    static std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
    // Clauses end after ",", ";" and ":", except a "," between two digits.
    static std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
    // Greedy groups of words within the budget; a single word over it stands alone.
    static std::vector<std::string>
    splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer &tokenizer, std::int64_t maxTokens,
                          std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language);
    // Clause groups within the budget, clauses over it split at words.
    static std::vector<std::string>
    splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer &tokenizer, std::int64_t maxTokens,
                           std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language);
    // The chunks of one generation pass each, at most `preferredMaxTokens` (when given) when merging
    // sentences, and never over `maxTokens` unless a single word is.
    static std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer &tokenizer,
                                                        std::int64_t maxTokens,
                                                        std::optional<std::int64_t> preferredMaxTokens,
                                                        std::optional<std::int64_t> voiceCachePosition,
                                                        PocketTtsLanguage language);

    // The token budget left after the voice's conditioning; throws `PocketTTSError` when it is none.
    static std::int64_t effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t voiceCachePosition);
    // Cache positions the voice fills before the text.
    static std::int64_t voiceCachePosition(const PocketTtsVoiceData &voice);
    // Cache frames the speech of a text may need: half a second a word plus two seconds.
    static std::int64_t estimateRequiredCacheFrames(std::string_view text);
    // The most frames a text may take: one second a word plus two.
    static std::int64_t estimateMaxFrames(std::string_view text);

    // The text-embedding rows of the ids; ids outside the table are clamped to it with a warning.
    static std::vector<std::vector<float>> embedTokens(std::span<const std::int64_t> ids,
                                                       const PocketTtsConstantsBundle &constants);

    // [1, 1, 32] float32 from the first 32 values.
    static platform::ml::MLMultiArray createSequenceFromLatent(std::span<const float> latent);
    // [1, 1, 32] float32 of quiet NaNs.
    static platform::ml::MLMultiArray createNaNSequence();
    // [32] float32 from the first 32 values.
    static platform::ml::MLMultiArray createBosEmbedding(std::span<const float> bosEmbedding);
};

} // namespace sonvale
