/*
 * Holds the settings, the language prompt, the decoder seeding, the stream reset and the
 * statistics of a multilingual streaming recognizer. Public methods take a read or write lock and
 * hand over to helpers, many of them ending in Locked, that expect the lock to be held already. A
 * reset clears the transcript and buffered audio, then rebuilds the encoder caches and decoder
 * state, and last, if the forced prefix is on, runs the decoder once on the language's tag token.
 * That order matters, because rebuilding overwrites whatever a seed has left in the decoder state.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLState.hpp"
#include "platform/ml/Model.hpp"

#include <limits>

namespace sonvale {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Takes the caller's configuration unchanged, compute units included; the default applies only
// when none was given.
MLModelConfiguration configurationOrDefault(std::optional<MLModelConfiguration> configuration) {
    if (configuration)
        return std::move(*configuration);
    return MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine);
}

// Loading refuses metadata whose blank and prompt ids do not fit, so these never narrow.
std::int32_t narrowed(std::int64_t value) {
    return static_cast<std::int32_t>(value);
}

// Builds the small integer inputs of the decoder, such as a {1, 1} token or a {1} length. Every
// element gets the same value.
MLMultiArray filledInt32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    for (std::int64_t k = 0; k < array.count(); ++k)
        array.data<std::int32_t>()[k] = value;
    return array;
}

} // namespace

// rescueThreshold_ folds two conditions into one number: it is positive only when rescue is
// enabled and its threshold is above zero, so an enabled rescue with a threshold of -0.5 gives 0.
// The last token and prompt id are read from config_, so config_ must stay declared before them in
// the class.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<MLModelConfiguration> configuration, ModelAccess access)
    : access_(withDefaults(std::move(access))), audioConverter_(platform::audio::AudioFormat::float32(16000, 1)),
      mlConfiguration_(std::make_shared<const MLModelConfiguration>(configurationOrDefault(std::move(configuration)))),
      gateThreshold_(vadRmsThreshold()), gateHangoverChunks_(vadHangoverChunks()),
      rescueThreshold_(blankRescueEnabled() && rescueRmsThreshold() > 0.0F ? rescueRmsThreshold() : 0.0F),
      lastToken_(narrowed(config_.blankIdx)), currentPromptId_(narrowed(config_.defaultPromptId)) {}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// MARK: - Settings

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
    // The result is a copy made under the lock, so a later change of config_ does not reach the
    // caller.
    const auto lock = readLock();
    return config_;
}

MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
    const auto lock = readLock();
    return *mlConfiguration_;
}

std::optional<std::filesystem::path> StreamingNemotronMultilingualAsrManager::modelDirectory() const {
    const auto lock = readLock();
    return modelDirectory_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
    const auto lock = readLock();
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
    const auto lock = writeLock("setAppendTerminalPunctuation");
    appendTerminalPunctuation_ = append;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(PartialCallback callback) {
    const auto lock = writeLock("setPartialCallback");
    partialCallback_ = std::move(callback);
}

// MARK: - Language, prompt and forced prefix

void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string> &languageCode) {
    const auto lock = writeLock("setLanguage");
    setLanguageLocked(languageCode);
}

// Replaces a prompt id set earlier through setPromptId. Both the id and the code are stored before
// seeding, because applyForcedPrefixLocked looks up the tag by currentLanguageCode_.
void StreamingNemotronMultilingualAsrManager::setLanguageLocked(const std::optional<std::string> &languageCode) {
    currentPromptId_ = narrowed(config_.promptId(languageCode));
    currentLanguageCode_ = languageCode;
    logger_.info("Prompt id set to " + std::to_string(currentPromptId_) + " for language " +
                 languageCode.value_or("auto"));
    if (useForcedPrefix_)
        seedOrLogLocked();
}

// Keeps a seeding failure from failing the language change, the switch or the reset that asked for
// it; the stream then continues from the unseeded state. applyForcedPrefixIfNeeded calls the
// seeding directly and lets the exception through.
void StreamingNemotronMultilingualAsrManager::seedOrLogLocked() {
    try {
        applyForcedPrefixLocked();
    } catch (const std::exception &error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    const auto lock = writeLock("setForcedPrefix");
    // Set before seeding, which returns at once while the flag is false. Disabling does not undo
    // an earlier seed: the decoder state and last token stay as they are until the next reset.
    useForcedPrefix_ = enabled;
    logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled)
        seedOrLogLocked();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
    const auto lock = readLock();
    return useForcedPrefix_;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
    // Checked before the cast, which would otherwise change the value: 2147483647 is accepted,
    // 2147483648 throws and leaves the current id in place.
    if (promptId < std::numeric_limits<std::int32_t>::min() || promptId > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Prompt id " + std::to_string(promptId) + " is outside the 32-bit range");
    const auto lock = writeLock("setPromptId");
    // Only the prompt changes. The language code stays, so a forced prefix still seeds with the
    // tag of the last setLanguage call.
    currentPromptId_ = static_cast<std::int32_t>(promptId);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
    const auto lock = readLock();
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
    const auto lock = readLock();
    // May come from the forced prefix, in which case it is the language that was requested rather
    // than one found in the audio.
    return firstDetectedLanguage_;
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    const auto lock = writeLock("applyForcedPrefixIfNeeded");
    applyForcedPrefixLocked();
}

// Feeds the language tag through the decoder for one step and adopts the resulting state, so
// decoding continues as if the tag had just been emitted. The tag is not added to the accumulated
// tokens. The caller holds the write lock.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLocked() {
    // The states are missing after a failed reset, and without a language code there is no tag to
    // look up; both cases leave the stream unseeded without an error.
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_)
        return;
    const std::string &code = *currentLanguageCode_;
    const auto tagId = tokenizer_->langTagTokenId(code);
    // A language without a tag still has its prompt id, so this is logged and not treated as a
    // failure.
    if (!tagId) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    // Tag ids come from the metadata, where any whole number is allowed; the decoder takes 32 bits.
    if (*tagId < std::numeric_limits<std::int32_t>::min() || *tagId > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Language tag id " + std::to_string(*tagId) + " is outside the 32-bit range");
    const auto tag = static_cast<std::int32_t>(*tagId);
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"token", filledInt32Array({1, 1}, tag)},
                                                                                {"token_length", filledInt32Array({1}, 1)},
                                                                                {"h_in", *hState_},
                                                                                {"c_in", *cState_}});
    const auto output = decoder_->prediction(input);
    auto h = output->multiArray("h_out");
    auto c = output->multiArray("c_out");
    // Both outputs are required before either is stored, so h and c always stem from the same
    // decoder step.
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = std::move(*h);
    cState_ = std::move(*c);
    // Has to change together with the states, since the next decoder step takes the last token
    // along with them.
    lastToken_ = tag;
    // The first language wins: after seeding with "de" and then "fr", the reported language stays
    // "de" until a reset clears it.
    if (!firstDetectedLanguage_)
        firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(tag) + " for " + code);
}

// MARK: - Stream state

void StreamingNemotronMultilingualAsrManager::resetStates() {
    const auto lock = writeLock("resetStates");
    resetStatesLocked();
}

// Split in two so that the model state can be rebuilt alone, without losing the rescue bookkeeping
// and its counters.
void StreamingNemotronMultilingualAsrManager::resetStatesLocked() {
    resetStatesForRescue();
    resetRescueState();
}

// Renews only what the models carry from chunk to chunk. Transcript, timings, buffered audio and
// frame base are left alone, so recognition can go on within the same stream.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    cacheChannel_ = std::move(caches.channel);
    cacheTime_ = std::move(caches.time);
    cacheLen_ = std::move(caches.len);
    // Only an encoder that declares states gets a state object; for others the caches above are
    // the whole carried context.
    if (encoder_ && !encoder_->modelDescription().stateDescriptionsByName.empty())
        encoderState_ = encoder_->makeState();
    // The length starts at 1, not 0. The write has to follow the assignment above, which replaces
    // the array.
    cacheLen_->data<std::int32_t>()[0] = 1;
    clearCarriedMelLocked();
    // One row per decoder layer for a batch of one: 2 layers with 640 hidden units give {2, 1,
    // 640}.
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    hState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    cState_ = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    // With no token emitted yet, the blank id stands in as the decoder's first input.
    lastToken_ = narrowed(config_.blankIdx);
}

// These values derive from earlier audio. Left in place, they would be combined with caches that
// no longer belong to them.
void StreamingNemotronMultilingualAsrManager::clearCarriedMelLocked() {
    melCache_.reset();
    prefetchedEncoded_.reset();
    prefetchedEncoderProj_.reset();
}

// The cursor and the span positions are frame numbers on the same scale, so they are zeroed
// together. This also restarts the two counters behind detectedBlankSpanCount() and
// blankRescueCount().
void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    rescueFrameCursor_ = 0;
    rescueSpanOpen_ = false;
    rescueSpanStartFrame_ = 0;
    rescueSpanLastSpeechFrame_ = 0;
    rescueSpanSpeechWindows_ = 0;
    rescueSpanPreRollFrames_ = 0;
    rescueSilentWindowRun_ = 0;
    rescueSpanAudio_.clear();
    rescueSpanOverflowed_ = false;
    rescuePreRollTail_.clear();
    inBlankRescue_ = false;
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

void StreamingNemotronMultilingualAsrManager::reset() {
    const auto lock = writeLock("reset");
    resetLocked();
}

// Starts a new stream with the models, language, prompt id and forced-prefix setting unchanged.
// The other statistics, such as chunkCount_ and vadSkipCount_, are not cleared here and keep
// adding up across streams.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    audioBufferOffset_ = 0;
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    firstDetectedLanguage_.reset();
    // The bias itself stays in force; only its partly matched position is dropped, so that a
    // phrase cannot begin in one stream and complete in the next.
    if (vocabularyBias_)
        vocabularyBias_->resetMatchState();
    try {
        resetStatesLocked();
    } catch (const std::exception &error) {
        // The last stream's caches and decoder state must not carry into the next one: without them,
        // chunks fail until a reset or a load succeeds.
        cacheChannel_.reset();
        cacheTime_.reset();
        cacheLen_.reset();
        encoderState_.reset();
        hState_.reset();
        cState_.reset();
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    // Comes last because the rebuild above sets zero states and the blank token. After a failed
    // rebuild hState_ is empty and the seeding returns without doing anything.
    if (useForcedPrefix_)
        seedOrLogLocked();
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    const auto lock = writeLock("cleanup");
    // Both steps run under one write lock, so no other caller can use the engine between the reset
    // and the release of what was loaded.
    resetLocked();
    clearLoadedLocked();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// MARK: - Statistics

std::uint64_t StreamingNemotronMultilingualAsrManager::prepNanos() const {
    // Each getter locks for itself, so figures read one after another may lie on either side of a
    // chunk and need not add up exactly.
    const auto lock = readLock();
    return prepNanos_;
}

std::uint64_t StreamingNemotronMultilingualAsrManager::encNanos() const {
    const auto lock = readLock();
    return encNanos_;
}

std::uint64_t StreamingNemotronMultilingualAsrManager::decNanos() const {
    const auto lock = readLock();
    return decNanos_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::chunkCount() const {
    const auto lock = readLock();
    return chunkCount_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::vadSkipCount() const {
    const auto lock = readLock();
    return vadSkipCount_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsTotal() const {
    const auto lock = readLock();
    return specWindowsTotal_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsAllBlank() const {
    const auto lock = readLock();
    return specWindowsAllBlank_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::specWindowsHitNonBlank() const {
    const auto lock = readLock();
    return specWindowsHitNonBlank_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::detectedBlankSpanCount() const {
    const auto lock = readLock();
    // Counts since the last reset, unlike the totals above.
    return detectedBlankSpanCount_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::blankRescueCount() const {
    const auto lock = readLock();
    return blankRescueCount_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::batchedJointFrames() const {
    const auto lock = readLock();
    return jointNoEncProjBatchedK_;
}

bool StreamingNemotronMultilingualAsrManager::hasEncoderState() const {
    const auto lock = readLock();
    // False for an encoder that declares no states, and also after a reset that failed.
    return encoderState_ != nullptr;
}

std::optional<MLMultiArray> StreamingNemotronMultilingualAsrManager::decoderHiddenState() const {
    const auto lock = readLock();
    // Empty after a failed reset, until a later reset or load creates the state again.
    return hState_;
}

std::int32_t StreamingNemotronMultilingualAsrManager::lastToken() const {
    const auto lock = readLock();
    // Right after a reset this is the blank id, or the language tag's id if the forced prefix was
    // seeded.
    return lastToken_;
}

} // namespace sonvale
