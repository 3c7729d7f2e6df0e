/*
 * Sets up, feeds, resets and tears down a streaming recognizer. Loading settles the configuration
 * first, then creates the mel extractor, models and tokenizer, and probes the encoder before the
 * stream can start. Buffered samples, tokens, timings and decoder state are guarded by one mutex:
 * entry points take it, while helpers such as resetStates, resetLocked and transcriptLocked rely
 * on the caller holding it. Models must be loaded before audio is processed, and a reset starts
 * another stream without loading them again.
 */
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/core/PathExists.hpp"

#include <set>
#include <system_error>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace nemotronNames = ModelNames::NemotronStreaming;

namespace {

// Stands in when the caller supplies no loader, so the rest of the class goes through loader_
// either way.
StreamingNemotronAsrManager::ModelPointer loadRuntimeModel(const fs::path &bundle,
                                                           const MLModelConfiguration &configuration) {
    return platform::ml::MLModel::load(bundle, configuration);
}

} // namespace

std::shared_ptr<StreamingNemotronAsrManager>
StreamingNemotronAsrManager::create(std::optional<MLModelConfiguration> configuration,
                                    std::optional<NemotronChunkSize> requestedChunkSize, ModelLoader loader) {
    // Without a caller's configuration, the models are set to run on the CPU and the Neural
    // Engine.
    MLModelConfiguration chosen =
        configuration
            ? *configuration
            : MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    return createSharing(std::make_shared<const MLModelConfiguration>(std::move(chosen)), requestedChunkSize,
                         std::move(loader));
}

std::shared_ptr<StreamingNemotronAsrManager>
StreamingNemotronAsrManager::createSharing(std::shared_ptr<const MLModelConfiguration> configuration,
                                           std::optional<NemotronChunkSize> requestedChunkSize, ModelLoader loader) {
    // A null pointer goes back through create, which always passes on a real object, so the two
    // functions call each other at most once. The constructor therefore receives a non-null
    // configuration, and later code dereferences it without a check.
    if (!configuration)
        return create(std::nullopt, requestedChunkSize, std::move(loader));

    return std::shared_ptr<StreamingNemotronAsrManager>(
        new StreamingNemotronAsrManager(std::move(configuration), requestedChunkSize, std::move(loader)));
}

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::shared_ptr<const MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize,
                                                         ModelLoader loader)
    : loader_(loader ? std::move(loader) : ModelLoader(loadRuntimeModel)), requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(std::move(configuration)) {}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

std::string StreamingNemotronAsrManager::displayName() const {
    // The lock is needed even for this label, because a load may replace config_ at the same time.
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return *mlConfiguration_;
}

std::shared_ptr<const MLModelConfiguration> StreamingNemotronAsrManager::mlConfigurationObject() const {
    std::lock_guard lock(mutex_);
    // Hands out the shared object itself, not a copy. A later load with another configuration
    // swaps the pointer and leaves this object unchanged for those who hold it.
    return mlConfiguration_;
}

// MARK: - Loading

void StreamingNemotronAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt);
}

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path> &modelsRoot,
                                             const std::optional<MLModelConfiguration> &configuration,
                                             const DownloadProgressHandler &progressHandler,
                                             const platform::CancellationToken &cancellation) {
    // The new configuration is stored before the download starts and stays in place for later
    // loads, even if this one fails. The lock ends with this block so that other calls are not
    // held up by the download.
    if (configuration) {
        std::lock_guard lock(mutex_);
        mlConfiguration_ = std::make_shared<const MLModelConfiguration>(*configuration);
    }
    // With no requested size the 2240 ms repository is used, in line with the built-in
    // configuration.
    const Repo repo = requestedChunkSize_ ? requestedChunkSize_->repo() : Repo(Repo::nemotronStreaming2240);
    // The metadata and the fused decoder-joint are not listed as required; the folder load tests
    // for each of them and can do without.
    const std::set<std::string> requiredFiles{std::string(nemotronNames::encoderInt8File), std::string(nemotronNames::decoderFile),
                                              std::string(nemotronNames::jointFile), std::string(nemotronNames::tokenizer)};
    // The hub is awaited without the lock; the load step takes it.
    StreamingAsrUtils::loadFromHub(repo, modelsRoot, requiredFiles, std::nullopt, progressHandler, cancellation,
                                   [this](const fs::path &folder) { loadModels(folder); });
}

void StreamingNemotronAsrManager::loadModels(const fs::path &folder) {
    // Held for the whole load, including the probe, so other locked calls wait and do not see a
    // half-loaded set.
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    // Without a metadata file config_ keeps its present values. The file must be read before
    // anything else, because the extractor, the caches and the probe input take their sizes from
    // it.
    if (platform::existsAt(folder / std::string(nemotronNames::metadata))) {
        config_ = NemotronStreamingConfig::load(folder / std::string(nemotronNames::metadata));
        logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                     std::to_string(config_.chunkMelFrames) + " mel frames");
    }
    melExtractor_ = std::make_unique<NemotronMelExtractor>(config_.melFeatures);
    encoder_ = loader_(folder / std::string(nemotronNames::encoderInt8File), *mlConfiguration_);
    decoder_ = loader_(folder / std::string(nemotronNames::decoderFile), *mlConfiguration_);
    joint_ = loader_(folder / std::string(nemotronNames::jointFile), *mlConfiguration_);
    if (platform::existsAt(folder / std::string(nemotronNames::decoderJointFile))) {
        decoderJoint_ = loader_(folder / std::string(nemotronNames::decoderJointFile), *mlConfiguration_);
        logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    tokenizer_ = std::make_shared<const Tokenizer>(folder / std::string(nemotronNames::tokenizer));
    // The probe needs caches in state_, so they are created here from the configuration just read.
    resetStates();
    // An encoder can load without error and still return only zeros, so loading succeeds only
    // after a real prediction has shown otherwise.
    if (!encoderProducesNonZeroOutput())
        throw ASRError::encoderInstantiationFailed(kZeroOutputMessage);
    // The first stream gets newly made arrays, not the ones handed to the encoder during the
    // probe.
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

// Builds a complete new state from config_. The assignment to state_ is the last step, so a failed
// allocation leaves the old state in place, and resetLocked then has to drop it.
void StreamingNemotronAsrManager::resetStates() {
    auto caches = EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
    // The length is set to 1 after creation, and must be written before the array is moved into
    // the state below.
    caches.len.data<std::int32_t>()[0] = 1;
    // With the default sizes this is [2, 1, 640]: layers, batch, hidden size. Both decoder states
    // share it but get separate arrays.
    const std::vector<std::int64_t> stateShape{config_.decoderLayers, 1, config_.decoderHidden};
    MLMultiArray h = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    MLMultiArray c = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::float32);
    // The members are filled by position, so this order must follow the struct. The last one
    // starts as the blank id, because no token has been emitted yet; load refuses blank ids
    // outside 32 bits, so the cast loses nothing.
    state_ = StreamState{std::move(caches.channel),
                         std::move(caches.time),
                         std::move(caches.len),
                         std::nullopt,
                         std::move(h),
                         std::move(c),
                         static_cast<std::int32_t>(config_.blankIdx)};
}

// Runs one prediction on made-up input with the current caches and reports whether anything but
// zero came out. It throws when the encoder or the state is missing, or when the named output is
// absent.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() const {
    if (!encoder_ || !state_)
        throw ASRError::notInitialized();
    MLMultiArray mel({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32);
    float *values = mel.data<float>();
    // The values repeat every 17 elements, from 0.10 at k = 0 up to 0.26 at k = 16. None is zero,
    // so an all-zero result cannot be put down to an all-zero input.
    for (std::int64_t k = 0; k < mel.count(); ++k)
        values[k] = static_cast<float>(k % 17) * 0.01F + 0.1F;
    MLMultiArray length({1}, MLMultiArrayDataType::int32);
    // The length declares every frame of the probe as valid, matching the last dimension of the
    // mel array.
    length.data<std::int32_t>()[0] = static_cast<std::int32_t>(config_.totalMelFrames);
    const auto output = encoder_->prediction(
        MLDictionaryFeatureProvider(std::map<std::string, MLMultiArray>{{"mel", mel},
                                                                        {"mel_length", length},
                                                                        {"cache_channel", state_->cacheChannel},
                                                                        {"cache_time", state_->cacheTime},
                                                                        {"cache_len", state_->cacheLen}}));
    const auto encoded = output->multiArray("encoded");
    if (!encoded)
        throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    // The first non-zero element settles the answer. An output with no elements ends in false and
    // so fails the load as well.
    for (std::int64_t k = 0; k < encoded->count(); ++k)
        if (encoded->value(k) != 0.0)
            return true;
    return false;
}

// MARK: - Audio intake and stream housekeeping

void StreamingNemotronAsrManager::appendAudio(const platform::audio::AudioPCMBuffer &buffer) {
    // Conversion fills a local vector first, so an exception there leaves audioBuffer_ untouched,
    // and the lock covers only the append.
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// Checks the models before taking in any audio, then buffers the samples and works through the
// buffer. The returned string is always empty; the text is available from getPartialTranscript.
std::string StreamingNemotronAsrManager::process(const platform::audio::AudioPCMBuffer &buffer) {
    {
        std::lock_guard lock(mutex_);
        requireModels();
    }
    appendAudio(buffer);
    processBufferedAudio();
    return {};
}

// Clears everything that belongs to one stream and keeps the models, tokenizer, configuration and
// callback. The caller must hold mutex_. A failure to build new state is logged and not thrown, so
// reset and cleanup still finish.
void StreamingNemotronAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastFinishTokenTimings_.clear();
    processedChunks_ = 0;
    absoluteFrameBase_ = 0;
    try {
        resetStates();
    } catch (const std::exception &error) {
        // The last stream's caches must not carry into the next one: without state, chunks fail until a
        // reset or a load succeeds.
        state_.reset();
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // This must come before state_.reset() below, because it normally builds a new state that
    // would otherwise remain after cleanup. The configuration and callback survive, so the object
    // can load models again.
    resetLocked();
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    state_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::transcriptLocked() const {
    // The full token list is decoded on each call, so the cost grows with the length of the
    // stream. Before a load and after cleanup there is no tokenizer and the result is empty.
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return transcriptLocked();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which stays valid while later audio adds timings or a reset clears them.
    return accumulatedTokenTimings_;
}

} // namespace sonvale
