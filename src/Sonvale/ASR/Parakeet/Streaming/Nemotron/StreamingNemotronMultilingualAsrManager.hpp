#pragma once

#include "Sonvale/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "Sonvale/ASR/Parakeet/TokenTiming.hpp"
#include "Sonvale/Shared/AppLogger.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/Download/DownloadProgress.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvale::platform::audio {
class AudioPCMBuffer;
} // namespace sonvale::platform::audio

namespace sonvale::platform::ml {
class Model;
class MLState;
} // namespace sonvale::platform::ml

namespace sonvale {

class NemotronMelExtractor;
class NemotronMultilingualTokenizer;
class NemotronVocabularyBias;
struct SharedNemotronMultilingualModels;

// Multilingual cache-aware streaming recognition: an encoder told which language to expect through a
// prompt id, a recurrent transducer decoder in one of several fused or bare forms, text with token
// timings and the language the model detected. Models come from one folder, where each may be a
// compiled bundle or a package that is compiled once and kept beside it.
//
// Public operations run one at a time (one lock), including the predictions they make. The partial
// callback runs inside the chunk's operation: from it the getters answer, while operations that change
// the manager fail with ASRError::processingFailed.
class StreamingNemotronMultilingualAsrManager {
public:
    using ModelPointer = std::shared_ptr<const platform::ml::Model>;
    using PartialCallback = std::function<void(const std::string &)>;
    // Sees every emitted token id, language tags included, in order.
    using TokenObserver = std::function<void(std::int64_t tokenId)>;
    // Runs one chunk with the chunk after it, when known; the stream's own chunk inference by default.
    using ChunkInference =
        std::function<void(std::span<const float> chunk, std::optional<std::span<const float>> nextChunk)>;

    // What the last finish reported.
    struct DecodeStats {
        std::int64_t tokenCount = 0; // language tags included
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
    };

    // How model files become models; tests replace any of these.
    struct ModelAccess {
        // Loads a compiled bundle (default: the runtime's loader).
        std::function<ModelPointer(const std::filesystem::path &, const platform::ml::MLModelConfiguration &)> load;
        // Compiles a package into a temporary bundle and returns its location (default: the runtime's).
        std::function<std::filesystem::path(const std::filesystem::path &)> compile;
        // Moves a bundle to a new location, throwing on failure (default: rename, else copy and remove).
        std::function<void(const std::filesystem::path &from, const std::filesystem::path &to)> move;
    };

    static constexpr std::int64_t kProjectedWidth = 640;
    static constexpr std::int64_t kDefaultBatchedJointFrames = 8;
    // A batched joint declaring more frames than this is refused at load.
    static constexpr std::int64_t kMaxBatchedJointFrames = 1024;
    static constexpr int kMaxSymbolsPerFrame = 10;
    static constexpr double kFrameSeconds = 0.08;
    static constexpr std::int64_t kSamplesPerEncoderFrame = 1280;

    // Without a configuration: CPU and Neural Engine with low-precision accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt, ModelAccess access = {});
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager &) = delete;
    StreamingNemotronMultilingualAsrManager &operator=(const StreamingNemotronMultilingualAsrManager &) = delete;

    // MARK: Loading

    // Reads "metadata.json", the encoder (required), whichever decoder forms the folder offers and the
    // batched joint, "tokenizer.json"; makes fresh stream state, prediction options and step buffers,
    // and warms the models up. Models of an earlier load are dropped first. A folder without a usable
    // decode path (a fused decoder, or both the bare decoder and joint) is refused.
    void loadModels(const std::filesystem::path &folder);

    // Reads a folder once for many streams: settings, the encoder, the decoder forms and the batched joint
    // as loadModels picks them, and the tokenizer. Packages are compiled on every call and the compiled
    // copy is not kept. Only SONVALE_JOINT_BATCHED_CU chooses compute units; nothing is warmed up.
    static SharedNemotronMultilingualModels
    preloadShared(const std::filesystem::path &folder,
                  std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                  ModelAccess access = {});
    // Makes this stream run on the set's models, tokenizer, settings and configuration, with caches,
    // decoder state, prediction options and step buffers of its own. No warm-up; the custom vocabulary
    // is not rebuilt and the stream has no model folder afterwards.
    void loadFromShared(const SharedNemotronMultilingualModels &models);
    // The configuration object the models were loaded with.
    std::shared_ptr<const platform::ml::MLModelConfiguration> sharedConfiguration() const;

    // MARK: Variants in the model store

    // "latin" for codes starting (in any case) with en, es, fr, it, pt or de; "multilingual" otherwise.
    static std::string languageDirectory(const std::string &languageCode);
    // "<family>/<chunkMs>ms": the variant's folder below the repository folder, locally and remotely.
    static std::string variantFolderName(const std::string &languageCode, std::int64_t chunkMs);
    // True when the vocabulary maps "<blank>" from an integer id other than the metadata's blank id.
    // Unreadable or differently laid out files count as sound.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path &tokenizerPath,
                                              const std::filesystem::path &metadataPath);
    // True when the folder holds the settings, the vocabulary, an encoder and a decode path.
    static bool variantFolderIsComplete(const std::filesystem::path &folder);
    // The variant's folder below `to` (default: the model store), fetched from the hub without packages
    // unless it is already complete. A cached vocabulary with a stray "<blank>" entry is fetched afresh,
    // the old file kept aside and put back when that fails.
    static std::filesystem::path downloadVariant(const std::string &languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path> &to = std::nullopt,
                                                 const DownloadProgressHandler &progressHandler = {});
    static SharedNemotronMultilingualModels
    downloadAndPreloadShared(const std::string &languageCode, std::int64_t chunkMs,
                             const std::optional<std::filesystem::path> &to = std::nullopt,
                             std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                             const DownloadProgressHandler &progressHandler = {});

    // The compiled bundle `compiled` in `folder`; else the package `uncompiled` compiled once and kept
    // beside it as "<stem>.mlmodelc" (a temporary location, with a warning, when it cannot be kept).
    // Throws ASRError::processingFailed when neither exists, and the compiler's error unchanged.
    std::filesystem::path locateModelBundle(const std::filesystem::path &folder, const std::string &compiled,
                                            const std::string &uncompiled);
    // None when neither file exists; otherwise as locateModelBundle.
    std::optional<std::filesystem::path> locateOptionalModelBundle(const std::filesystem::path &folder,
                                                                   const std::string &compiled,
                                                                   const std::string &uncompiled);

    // The configuration chosen by environment variable `name` ("CPU", "CPU_ONLY", "CPU_AND_GPU",
    // "CPU_AND_NE", "ALL" in any case): a new default configuration with only those compute units.
    // `base` when the variable is unset or its value unknown (with a warning).
    static platform::ml::MLModelConfiguration computeUnitOverride(const std::string &name,
                                                                  const platform::ml::MLModelConfiguration &base,
                                                                  const AppLogger &logger);
    // Output backings for the model's fixed-shape outputs that are not fed back as inputs; none when
    // there is no model or nothing to back.
    static std::optional<platform::ml::MLPredictionOptions> makePredictionOptions(const ModelPointer &model);

    // MARK: Settings and state

    NemotronMultilingualStreamingConfig config() const;
    platform::ml::MLModelConfiguration mlConfiguration() const;
    std::optional<std::filesystem::path> modelDirectory() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);
    void setPartialCallback(PartialCallback callback);

    // Chooses the prompt id of the code (the default one for none or an unknown code) and, with the
    // forced prefix on, seeds the decoder with the language's tag. A failed seeding is logged.
    void setLanguage(const std::optional<std::string> &languageCode);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // Sets the prompt id directly; an id outside 32 bits is refused with ASRError::processingFailed.
    void setPromptId(std::int64_t promptId);
    std::int64_t promptId() const;
    std::optional<std::string> detectedLanguage() const;

    // A new stream with the loaded models. When fresh encoder caches or decoder state cannot be made,
    // the old ones are dropped (logged), so chunks fail with ASRError::notInitialized until a reset or
    // load succeeds.
    void reset();
    // Resets, then releases every model, the tokenizer, caches, options and buffers.
    void cleanup();
    // Fresh encoder caches (or encoder state), decoder state and last token; throws what making them
    // throws.
    void resetStates();
    // Seeds the decoder with the chosen language's tag when the forced prefix is on and the bare
    // decoder is loaded; throws array and prediction failures.
    void applyForcedPrefixIfNeeded();

    // MARK: Streaming

    // Buffers the buffer's samples (16 kHz mono) without running anything; a conversion failure is thrown
    // and nothing is kept.
    void appendAudio(const platform::audio::AudioPCMBuffer &buffer);
    // Converts the buffer and processes its samples as process(samples) does.
    std::string process(const platform::audio::AudioPCMBuffer &buffer);
    // Buffers the samples and runs every whole chunk pending, each with the chunk after it when that is
    // buffered too; a failing chunk stays pending. Text arrives through the partial callback: the result
    // is always empty. Consumed samples are dropped in one move once more than 16 chunks lie behind.
    std::string process(std::span<const float> samples);
    // Runs the whole chunks still pending, then the rest padded with zeros to one chunk, and ends the
    // utterance: its text (tidied when appendTerminalPunctuation is set) is returned, its tokens and
    // timings are handed to lastDecodeStats() and finishWithTokenTimings(). The stream itself (caches,
    // decoder state, frame base, detected language) runs on. A failing chunk keeps the utterance.
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    // The current utterance's text, untidied; empty without a tokenizer.
    std::string getPartialTranscript();
    // The current utterance's token timings.
    std::vector<TokenTiming> getTokenTimings() const;
    DecodeStats lastDecodeStats() const;
    // The text trimmed, its first character upper-cased and, unless it already ends with one, a closing
    // mark added: "。" for languages starting with "zh" or "ja", "." otherwise. Blank text comes back
    // unchanged.
    static std::string tidyTerminalPunctuation(const std::string &text, const std::optional<std::string> &language);
    // Samples buffered, processed ones included, and the first one not yet processed.
    std::size_t bufferedSampleCount() const;
    std::int64_t audioBufferOffset() const;
    // Replaces the chunk inference the loop hands chunks to; an empty function restores the stream's own.
    void setChunkInference(ChunkInference inference);

    // MARK: Chunks

    // One chunk of config().chunkSamples() samples: the energy gate, the mel behind the frames carried
    // from the previous chunk, the encoder (or the result computed ahead by the previous call), then the
    // greedy decode. When `nextChunkSamples` are given (exactly what the next call will pass), that
    // chunk's mel and encoder run on a thread of their own while this one decodes; the call waits for it
    // and keeps its result for the next call. Throws ASRError::notInitialized without models, caches,
    // decoder state or tokenizer; decode failures keep the tokens emitted so far but not the decoder
    // state.
    void processChunk(std::span<const float> chunk,
                      std::optional<std::span<const float>> nextChunkSamples = std::nullopt);

    // The energy gate's threshold (0: off) and the quiet chunks in a row that start skipping, read from
    // SONVALE_VAD_RMS_THRESHOLD and SONVALE_VAD_HANGOVER_CHUNKS once per process.
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    // This stream's gate, which starts with the process-wide settings; a threshold of 0 or below turns
    // it off, a hangover below 1 counts as 1.
    void setEnergyGate(float rmsThreshold, std::int64_t hangoverChunks);
    // A whole-text number in (0, 1), else 0.
    static float parseVadRmsThreshold(const std::optional<std::string> &value);
    // A whole-text integer of at least 1, else 2.
    static std::int64_t parseVadHangoverChunks(const std::optional<std::string> &value);

    // The chunk's mel behind the carried frames, and the frames to carry from it, with the loaded sizes.
    platform::ml::MLMultiArray prependMelCache(const platform::ml::MLMultiArray &chunkMel) const;
    platform::ml::MLMultiArray extractMelCache(const platform::ml::MLMultiArray &chunkMel) const;
    static platform::ml::MLMultiArray prependMelCachePure(const std::optional<platform::ml::MLMultiArray> &melCache,
                                                          const platform::ml::MLMultiArray &chunkMel,
                                                          std::int64_t totalMelFrames, std::int64_t melFeatures,
                                                          std::int64_t preEncodeCache);
    static platform::ml::MLMultiArray extractMelCachePure(const platform::ml::MLMultiArray &chunkMel,
                                                          std::int64_t melFeatures, std::int64_t preEncodeCache);

    // The display piece of one id: "<code>" for a language tag, the decoded text otherwise, none for an
    // id without text.
    static std::optional<std::string> tokenizerPiece(std::int64_t tokenId,
                                                     const NemotronMultilingualTokenizer &tokenizer);
    // Sees every emitted token after the vocabulary bias has.
    void setTokenObserver(TokenObserver observer);

    // MARK: Custom vocabulary

    static constexpr float kDefaultVocabularyBoost = 4.5F;

    // Keeps the terms (before or after loading) and rebuilds the bias from them. While a bias exists the
    // decode prefers a path that gives logits; when the folder offers only the fused-argmax decoder,
    // its "decoder_joint" is loaded for that. Never fails: what keeps the bias off is logged.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    // Builds the bias anew from the kept terms and the loaded tokenizer, or clears it.
    void rebuildVocabularyBias();
    std::vector<CustomVocabularyTerm> customVocabulary() const;
    bool hasVocabularyBias() const;
    // The token of one step's logits: the first maximum, unless a bias candidate's logit plus boost is
    // strictly higher (then the highest such candidate). A changed choice is traced.
    std::int64_t selectToken(const platform::ml::MLMultiArray &logits);
    // Writes "bias-flip: 'plain'(logit) -> 'picked'(logit)" to standard error when SONVALE_BIAS_LOG is on.
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;
    // SONVALE_BIAS_LOG, read once per process: on unless absent, empty, "0" or "false" in any case.
    static bool biasLogEnabled();
    static bool parseBiasLogSetting(const std::optional<std::string> &value);

    // The stream so far.
    std::vector<std::int64_t> accumulatedTokenIds() const;
    std::vector<TokenTiming> tokenTimings() const;
    std::int64_t absoluteFrameBase() const;
    std::int64_t processedChunks() const;
    std::int64_t vadConsecutiveLowChunks() const;
    bool hasPrefetchedEncoderOutput() const;
    std::optional<platform::ml::MLMultiArray> melCache() const;
    std::optional<platform::ml::MLMultiArray> cacheLength() const;

    // MARK: Statistics and what loading chose

    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;

    // MARK: Blank-span rescue

    // Speech spans (80 ms windows at or above the threshold, closed by two quiet windows) that end
    // without any token carrying letters, marks or numbers near them are decoded again from a fresh
    // decoder and encoder state, and what that finds is put into the transcript at its place in time.
    // SONVALE_RESCUE_RMS_THRESHOLD (a whole-text number, default 0.0025) and SONVALE_DISABLE_BLANK_RESCUE
    // (on unless set to something other than "0", "false" or "no" in any case) are read once per process.
    static float rescueRmsThreshold();
    static bool blankRescueEnabled();
    static float parseRescueRmsThreshold(const std::optional<std::string> &value);
    static bool parseBlankRescueEnabled(const std::optional<std::string> &value);
    // This stream's rescue threshold, which starts from the process-wide settings; 0 or below turns the
    // rescue off.
    void setBlankRescueThreshold(float rmsThreshold);
    // True when a scalar of the text is a letter, a combining mark or a number.
    static bool containsLexicalContent(std::string_view text);

    // Which of the seven model slots hold a model: "encoder", "decoder", "joint", "decoder_joint",
    // "decoder_joint_argmax", "decoder_joint_noencproj", "joint_noencproj_batched".
    std::vector<std::string> loadedModelNames() const;
    // The model in one of those slots, or null.
    ModelPointer model(const std::string &slot) const;
    // The prediction options of one slot, or none.
    std::optional<platform::ml::MLPredictionOptions> predictionOptions(const std::string &slot) const;
    std::int64_t batchedJointFrames() const;
    bool hasEncoderState() const;
    // The decoder's recurrent state and the token it was last fed (none before loading).
    std::optional<platform::ml::MLMultiArray> decoderHiddenState() const;
    std::int32_t lastToken() const;

private:
    struct ModelSlot;
    // One chunk's encoder frames and projected frames.
    struct EncoderRun {
        platform::ml::MLMultiArray encoded;
        std::optional<platform::ml::MLMultiArray> encoderProj;
        std::int64_t frames = 0;
    };
    // The decoder state a chunk works on; it reaches the manager once every frame is decoded.
    struct DecodeState {
        platform::ml::MLMultiArray h;
        platform::ml::MLMultiArray c;
        std::int32_t token;
        std::vector<std::int64_t> newTokens;
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    };
    class NextChunkTask;

    // The manager's lock for a getter; none when called from the partial callback, which runs under it.
    std::unique_lock<std::mutex> readLock() const;
    // The lock for an operation that changes the manager; refused from the partial callback.
    std::unique_lock<std::mutex> writeLock(const char *operation) const;

    void processChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunkSamples);
    void requireStreamingModelsLocked() const;
    bool tracksRescueSpansLocked() const;
    // Moves the frame cursor past the decoded chunk and follows its energy.
    void trackRescueSpansLocked(std::span<const float> chunk, std::int64_t startFrame);
    void processWholeChunksLocked();
    std::string finishLocked();
    bool gateSkipsLocked(std::span<const float> chunk);
    EncoderRun encodeChunkLocked(std::span<const float> chunk, std::uint64_t prepStart);
    // What a decode step reports when a model leaves out an output, by path.
    struct StepFailures {
        const char *noEncProj;
        const char *argmax;
        const char *fused;
        const char *decoder;
        const char *joint;
    };
    static const StepFailures kFrameLoopFailures;
    static const StepFailures kDrainFailures;
    void decodeFramesLocked(const EncoderRun &run, DecodeState &state);
    std::int64_t decodeStepLocked(bool reuseTokenArrays, const std::optional<platform::ml::MLMultiArray> &projStep,
                                  const platform::ml::MLMultiArray &encoderStep, DecodeState &state,
                                  const StepFailures &failures);
    static bool speculativeSkippingEnabled();
    // Greedy decode of the chunk's frames in windows of the batched joint's K frames: one bare decoder
    // run and one batched joint run per window; an all-blank window is skipped whole, and the first frame
    // that emits is drained through the per-step decoder forms before the next window starts after it.
    void runSpeculativeBlankDecodeV2(const platform::ml::MLMultiArray &encoded,
                                     const platform::ml::MLMultiArray &encoderProj, std::int64_t numEncoderFrames,
                                     const platform::ml::Model &decoder, const platform::ml::Model &jointBatched,
                                     DecodeState &state);
    // The window's row and token of its first frame that is not blank, if any.
    std::optional<std::pair<std::int64_t, std::int64_t>> scanWindowLogits(const platform::ml::MLMultiArray &logits,
                                                                          std::int64_t rows);
    void drainFrameLocked(const platform::ml::MLMultiArray &encoded, const platform::ml::MLMultiArray &encoderProj,
                          std::int64_t frame, DecodeState &state);
    bool rescueActiveLocked() const;
    void updateRescueSpans(std::span<const float> chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescue();
    void rescueDecode(const std::vector<float> &span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    void mergeRescuedTokens(std::size_t idsBefore, std::size_t timingsBefore, std::size_t spanSamples,
                            std::int64_t spanStartFrame, std::int64_t spanEndFrame,
                            const PartialCallback &savedCallback);
    void resetStatesForRescue();
    void emitLocked(std::int64_t token, std::int64_t frame, DecodeState &state);
    void finishDecodeLocked(DecodeState &state, std::uint64_t decodeStart);
    // Hands the transcript so far to `callback`, which may call the getters.
    void reportPartialLocked(const PartialCallback &callback);
    // The loop's way to run one chunk: the replaced inference when one is set, else processChunk's.
    void inferChunkLocked(std::span<const float> chunk, std::optional<std::span<const float>> nextChunk);
    void rebuildVocabularyBiasLocked();
    void loadLogitsStepDecoderForVocabularyLocked();
    void appendTokenTimingLocked(std::int64_t tokenId, std::int64_t frameInChunk,
                                 const NemotronMultilingualTokenizer &tokenizer);
    static ModelAccess withDefaults(ModelAccess access);
    static const std::vector<ModelSlot> &modelSlots();

    void clearLoadedLocked();
    void loadEncoderLocked(const std::filesystem::path &folder);
    void loadOptionalModelsLocked(const std::filesystem::path &folder);
    void validateDecodePathLocked(const std::filesystem::path &folder) const;
    void readBatchedJointFramesLocked();
    void reportSmartSpeculativeLocked() const;
    void makeStepBuffersLocked();
    void makeAllPredictionOptionsLocked();
    void warmupModelsLocked() const;
    void warmupDecodePathLocked(const platform::ml::MLMultiArray &token, const platform::ml::MLMultiArray &tokenLength,
                                const platform::ml::MLMultiArray &frame) const;
    void warmupBatchedJointLocked() const;
    void setLanguageLocked(const std::optional<std::string> &languageCode);
    void seedOrLogLocked();
    void resetLocked();
    void resetStatesLocked();
    // Drops the mel frames carried into the next chunk and the chunk prepared ahead.
    void clearCarriedMelLocked();
    void applyForcedPrefixLocked();
    // Clears the blank-span tracking of the stream.
    void resetRescueState();
    ModelPointer &slotModel(const ModelSlot &slot);
    std::optional<platform::ml::MLPredictionOptions> &slotOptions(const ModelSlot &slot);

    const AppLogger logger_{"NemotronMultilingualStreaming"};
    const ModelAccess access_;
    const AudioConverter audioConverter_;

    mutable std::mutex mutex_; // guards everything below

    // Shared with the model set this stream adopted, if any.
    std::shared_ptr<const platform::ml::MLModelConfiguration> mlConfiguration_;
    NemotronMultilingualStreamingConfig config_;
    std::unique_ptr<NemotronMelExtractor> melExtractor_;
    std::unique_ptr<NemotronMelExtractor> prefetchMelExtractor_;

    // The seven model slots; every one but the encoder may be absent.
    ModelPointer encoder_;
    ModelPointer decoder_;
    ModelPointer joint_;
    ModelPointer decoderJoint_;
    ModelPointer decoderJointArgmax_;
    ModelPointer decoderJointNoEncProj_;
    ModelPointer jointNoEncProjBatched_;
    std::int64_t jointNoEncProjBatchedK_ = kDefaultBatchedJointFrames;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    bool appendTerminalPunctuation_ = false;

    // The stream.
    std::vector<float> audioBuffer_;
    std::int64_t audioBufferOffset_ = 0;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::unique_ptr<NemotronVocabularyBias> vocabularyBias_;
    TokenObserver tokenObserver_;
    ChunkInference chunkInference_;
    std::optional<std::filesystem::path> modelDirectory_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;

    // Encoder caches, or the state of an encoder that keeps them inside the model.
    std::optional<platform::ml::MLMultiArray> cacheChannel_;
    std::optional<platform::ml::MLMultiArray> cacheTime_;
    std::optional<platform::ml::MLMultiArray> cacheLen_;
    std::shared_ptr<platform::ml::MLState> encoderState_;
    std::optional<platform::ml::MLMultiArray> melCache_;

    // Per-model options with preallocated outputs, in slot order.
    std::optional<platform::ml::MLPredictionOptions> encoderPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> jointPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderJointPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderJointArgmaxPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> decoderJointNoEncProjPredictionOptions_;
    std::optional<platform::ml::MLPredictionOptions> jointNoEncProjBatchedPredictionOptions_;

    // Reusable inputs of the decode steps.
    std::optional<platform::ml::MLMultiArray> encoderStepBuf_;
    std::optional<platform::ml::MLMultiArray> encoderProjStepBuf_;
    std::optional<platform::ml::MLMultiArray> encProjReusable_;
    std::optional<platform::ml::MLMultiArray> encProjBatchReusable_;
    std::optional<platform::ml::MLMultiArray> tokenInputBuf_;
    std::optional<platform::ml::MLMultiArray> tokenLenBuf_;

    // Encoder results of the next chunk, computed ahead.
    std::optional<platform::ml::MLMultiArray> prefetchedEncoded_;
    std::optional<platform::ml::MLMultiArray> prefetchedEncoderProj_;

    // Statistics.
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;
    std::int64_t vadConsecutiveLowChunks_ = 0;
    float gateThreshold_;
    std::int64_t gateHangoverChunks_;

    // Blank-span rescue: speech spans that produced no text are decoded again.
    std::int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    std::int64_t rescueSpanStartFrame_ = 0;
    std::int64_t rescueSpanLastSpeechFrame_ = 0;
    std::int64_t rescueSpanSpeechWindows_ = 0;
    std::int64_t rescueSpanPreRollFrames_ = 0;
    std::int64_t rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;
    std::int64_t detectedBlankSpanCount_ = 0;
    std::int64_t blankRescueCount_ = 0;
    float rescueThreshold_;

    // Decoder state, prompt and language.
    std::optional<platform::ml::MLMultiArray> hState_;
    std::optional<platform::ml::MLMultiArray> cState_;
    std::int32_t lastToken_;
    std::int32_t currentPromptId_;
    std::optional<std::string> currentLanguageCode_;
    bool useForcedPrefix_ = false;
    PartialCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
};

} // namespace sonvale
