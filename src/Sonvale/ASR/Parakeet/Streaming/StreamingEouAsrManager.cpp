/*
 * Holds a streaming recognizer's models, stream state and settings behind one mutex. An engine is
 * created without models; loadModels finds or downloads them, then builds the tokenizer, the
 * decoder and zeroed encoder caches. Audio is appended to a pending buffer, and reset clears the
 * stream while keeping the models, which cleanup also releases. Public methods take the lock
 * themselves, whereas resetStates, resetStreamLocked and transcriptLocked expect it to be held
 * already.
 */
#include "Sonvale/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/Download/ModelHub.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/core/PathExists.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr const char *kFusedModelFile = "decoder_joint_decision_fused.mlmodelc";
constexpr const char *kFusedVariable = "SONVA_EOU_FUSED";
constexpr std::int64_t kEouSampleRate = 16000;

// The loader used when the creator passes none; a custom one receives the same bundle path and
// configuration.
StreamingEouAsrManager::ModelPointer loadEouRuntimeModel(const fs::path &bundle,
                                                         const MLModelConfiguration &configuration) {
    return platform::ml::MLModel::load(bundle, configuration);
}

// Read again on each load, so a change takes effect at the next one. Just the exact value 1 turns
// it on; "true" does not.
bool fusedRequested() {
    const char *value = std::getenv(kFusedVariable);
    return value != nullptr && std::string(value) == "1";
}

} // namespace

// Built on the first call and then shared, so the returned reference stays valid. resetStates
// passes this shape and the time cache's to createInitialCaches.
const std::vector<std::int64_t> &StreamingEouAsrManager::channelCacheShape() {
    static const std::vector<std::int64_t> shape{17, 1, 70, 512};
    return shape;
}

const std::vector<std::int64_t> &StreamingEouAsrManager::timeCacheShape() {
    static const std::vector<std::int64_t> shape{17, 1, 512, 8};
    return shape;
}

std::shared_ptr<StreamingEouAsrManager> StreamingEouAsrManager::create(MLModelConfiguration configuration,
                                                                       StreamingChunkSize chunkSize, int eouDebounceMs,
                                                                       bool debugFeatures, ModelLoader loader) {
    return createSharing(std::make_shared<const MLModelConfiguration>(std::move(configuration)), chunkSize,
                         eouDebounceMs, debugFeatures, std::move(loader));
}

std::shared_ptr<StreamingEouAsrManager>
StreamingEouAsrManager::createSharing(std::shared_ptr<const MLModelConfiguration> configuration,
                                      StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures,
                                      ModelLoader loader) {
    // A null configuration becomes a default one, because configuration() and the load step
    // dereference the pointer unchecked.
    if (!configuration)
        configuration = std::make_shared<const MLModelConfiguration>();
    return std::shared_ptr<StreamingEouAsrManager>(new StreamingEouAsrManager(
        std::move(configuration), chunkSize, eouDebounceMs, debugFeatures, std::move(loader)));
}

StreamingEouAsrManager::StreamingEouAsrManager(std::shared_ptr<const MLModelConfiguration> configuration,
                                               StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures,
                                               ModelLoader loader)
    : chunkSize_(chunkSize), debugFeatures_(debugFeatures),
      loader_(loader ? std::move(loader) : ModelLoader(loadEouRuntimeModel)), configuration_(std::move(configuration)),
      eouDebounceMs_(eouDebounceMs) {
    logger_.info("Initialized with chunk size: " + std::to_string(chunkSize_.durationMs()) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

// Shows the audio length of a chunk, so the ms320 size appears as 630ms.
std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(chunkSize_.durationMs()) + "ms)";
}

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

// Copies the configuration under the lock, so later changes to the engine do not reach the
// caller's copy; configurationObject shares the object instead.
MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return *configuration_;
}

std::shared_ptr<const MLModelConfiguration> StreamingEouAsrManager::configurationObject() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}

int StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(int milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

fs::path StreamingEouAsrManager::defaultCacheDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
}

// The base directory holds one folder per repository, so the models of different chunk sizes do
// not mix.
fs::path StreamingEouAsrManager::modelDirectory(const fs::path &baseDirectory, StreamingChunkSize size) {
    return baseDirectory / size.repo().folderName();
}

// MARK: - Loading

void StreamingEouAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt);
}

void StreamingEouAsrManager::loadModels(const std::optional<fs::path> &baseDirectory,
                                        const std::optional<MLModelConfiguration> &configuration,
                                        const DownloadProgressHandler &progressHandler,
                                        const platform::CancellationToken &cancellation) {
    // A given configuration replaces the stored one before anything is loaded and stays in place
    // even if the load then fails. The inner scope releases the lock before the hub is called.
    if (configuration) {
        std::lock_guard lock(mutex_);
        configuration_ = std::make_shared<const MLModelConfiguration>(*configuration);
    }
    const Repo repo = chunkSize_.repo();
    const fs::path base = baseDirectory ? *baseDirectory : defaultCacheDirectory();
    const fs::path directory = modelDirectory(base, chunkSize_);
    const auto &required = ModelNames::ParakeetEOU::requiredModels();
    // The hub call takes a set of file names, so the list of required models is copied into one.
    const std::set<std::string> requiredFiles(required.begin(), required.end());
    // The hub is awaited without the lock; the load step takes it.
    ModelHub::loadWithRecovery(
        repo, base, requiredFiles, std::nullopt, DownloadConfig::defaultConfig(), progressHandler,
        [&] { loadModels(directory); }, nullptr, cancellation);
}

// Loads from a folder that already holds the files and keeps the lock throughout, so other locked
// calls wait until it ends. A throwing loader ends the load and the exception reaches the caller.
void StreamingEouAsrManager::loadModels(const fs::path &directory) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading CoreML models from " + directory.string() + "...");
    streamingEncoder_ = loader_(directory / std::string(ModelNames::ParakeetEOU::encoderFile), *configuration_);
    decoder_ = loader_(directory / std::string(ModelNames::ParakeetEOU::decoderFile), *configuration_);
    joint_ = loader_(directory / std::string(ModelNames::ParakeetEOU::jointFile), *configuration_);
    tokenizer_ = std::make_shared<const Tokenizer>(directory / std::string(ModelNames::ParakeetEOU::vocab));

    // Stays null unless the fused model is both requested and present; a null pointer makes
    // RnntDecoder use the separate decoder and joint.
    ModelPointer fused;
    if (fusedRequested()) {
        // A missing fused file costs only a warning, but one that exists and fails to load makes
        // the whole load fail.
        if (platform::existsAt(directory / kFusedModelFile)) {
            fused = loader_(directory / kFusedModelFile, *configuration_);
            logger_.info("SONVA_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning(std::string("SONVA_EOU_FUSED=1 set but ") + kFusedModelFile + " not found in " +
                            directory.string() + "; using reference decoder+joint path");
        }
    }
    // The constructor zeroes the decoding state, so a new decoder needs no separate reset. It
    // shares ownership of the models with the members above.
    rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, std::move(fused));
    resetStates();
    // Audio appended before the load finished is dropped here, so a stream's audio has to be
    // appended after loading.
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

// Expects the lock to be held. The old caches go first and the new set is stored once all its
// arrays exist, so a failure leaves caches_ empty and not a mix of old and new.
void StreamingEouAsrManager::resetStates() {
    caches_.reset();
    // The last dimension follows the chunk size: 16 for ms160 and ms1280, 9 for ms320.
    MLMultiArray preCache =
        EncoderCacheManager::createZeroArray({1, kMelBins, chunkSize_.preCacheSize()}, MLMultiArrayDataType::float32);
    auto initial = EncoderCacheManager::createInitialCaches({channelCacheShape(), timeCacheShape(), {1}});
    caches_ = Caches{std::move(preCache), std::move(initial.channel), std::move(initial.time), std::move(initial.len)};
}

// MARK: - Audio intake and housekeeping

void StreamingEouAsrManager::appendAudio(const platform::audio::AudioPCMBuffer &buffer) {
    // Converting into a local list keeps the slow part outside the lock and leaves audioBuffer_
    // untouched when conversion throws; the lock covers just the append.
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// Appends zero samples behind the pending audio, as if a silent buffer had arrived. An infinite
// duration is ignored by the first check, while a finite one above the limit throws.
void StreamingEouAsrManager::injectSilence(double seconds) {
    // A negative or non-finite duration has no sample count; it adds nothing.
    if (!std::isfinite(seconds) || seconds <= 0)
        return;
    // Checked before the product is made: past the bound it would not fit a sample count, and well
    // before that the buffer would not fit in memory.
    if (seconds > kMaxInjectedSilenceSeconds)
        throw ASRError::processingFailed("injectSilence accepts at most " +
                                         std::to_string(static_cast<int>(kMaxInjectedSilenceSeconds)) +
                                         " seconds of silence per call");
    // Rounds down to whole samples: 0.5 seconds give 8000, and anything under 1/16000 of a second
    // gives none.
    const auto count = static_cast<std::size_t>(seconds * static_cast<double>(kEouSampleRate));
    std::lock_guard lock(mutex_);
    audioBuffer_.resize(audioBuffer_.size() + count, 0.0F);
}

// Clears everything that belongs to the current stream. Models, tokenizer, callbacks,
// configuration and debounce time stay, so the next stream can start without loading again.
void StreamingEouAsrManager::resetStreamLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    // A failed cache rebuild is logged and the reset goes on. resetStates has emptied caches_ by
    // then, so the old stream's caches cannot leak into the next one.
    try {
        resetStates();
    } catch (const std::exception &error) {
        logger_.warning(std::string("Encoder cache reset failed: ") + error.what());
    }
    // The decoder is null before the first load and after cleanup.
    if (rnntDecoder_)
        rnntDecoder_->resetState();
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetStreamLocked();
}

// Callbacks and settings outlive this call; the transcript reads as empty afterwards because the
// tokenizer is gone.
void StreamingEouAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    resetStreamLocked();
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    // The decoder holds its own shared pointers to the models, so resetting decoder_ and joint_
    // alone would not free them.
    rnntDecoder_.reset();
    tokenizer_.reset();
    // Needed although the stream was just reset, because that reset allocated a new set of caches.
    caches_.reset();
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

// Replaces the previous callback; neither reset nor cleanup removes it.
void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

// Returns a copy made under the lock, so the caller's list does not change as the stream goes on.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

// Writes the collected features and their count as indented JSON, replacing an existing file. The
// lock is held until the file is written, so the features cannot change midway but other locked
// calls wait for the disk.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path &file) const {
    std::lock_guard lock(mutex_);
    const nlohmann::json document{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
    // The text is complete before the file is opened, so a failure while building it does not
    // truncate an existing file.
    const std::string text = document.dump(2);
    std::ofstream output(file, std::ios::binary | std::ios::trunc);
    if (!output)
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    output << text;
    // Flushing first brings a failed buffered write, such as on a full disk, to light in the check
    // below; otherwise it could surface only when the stream closes, unnoticed.
    output.flush();
    if (!output)
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

// MARK: - Transcripts

std::string StreamingEouAsrManager::transcriptLocked() const {
    // Decodes the whole id list each time instead of adding to an earlier text, so the cost grows
    // with the stream. Without a tokenizer the result is an empty string.
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return transcriptLocked();
}

} // namespace sonvale
