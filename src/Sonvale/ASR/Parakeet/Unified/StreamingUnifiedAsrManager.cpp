/*
 * Creates the streaming engine, loads its models and keeps the buffers that the window loop reads.
 * Both factories end in the private constructor, and each way of loading ends in the folder
 * overload, which builds the decoder and the mel extractor from the loaded models. Appended
 * samples wait in samples_ until windows are processed; while a rescorer is set they are also kept
 * in vocabAudio_. Mutable state is touched under one non-recursive mutex, so a method that holds
 * it must not call a public one that locks.
 */
#include "Sonvale/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedVocabularyRescorer.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"

#include <set>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLModelConfiguration;
namespace names = ModelNames::ParakeetUnified;

std::shared_ptr<StreamingUnifiedAsrManager>
StreamingUnifiedAsrManager::create(std::optional<MLModelConfiguration> configuration, UnifiedConfig config,
                                   UnifiedEncoderPrecision encoderPrecision, ModelLoader loader) {
    MLModelConfiguration chosen =
        configuration
            ? *configuration
            : MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    // The pointer passed on is never null, so createSharing does not come back here and the two
    // factories cannot call each other endlessly.
    return createSharing(std::make_shared<const MLModelConfiguration>(std::move(chosen)), config, encoderPrecision,
                         std::move(loader));
}

std::shared_ptr<StreamingUnifiedAsrManager>
StreamingUnifiedAsrManager::createSharing(std::shared_ptr<const MLModelConfiguration> configuration,
                                          UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                                          ModelLoader loader) {
    if (!configuration)
        return create(std::nullopt, config, encoderPrecision, std::move(loader));

    // Runs before construction, so no windower is ever built on a refused configuration.
    config.validate();
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<StreamingUnifiedAsrManager>(
        new StreamingUnifiedAsrManager(std::move(configuration), config, encoderPrecision, std::move(loader)));
}

// Members are initialized in the order of their declaration, so config_ must stay declared before
// windower_, which is built from it. An empty loader is replaced by the runtime one, so loader_
// can always be called.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::shared_ptr<const MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                                                       ModelLoader loader)
    : loader_(loader ? std::move(loader) : ModelLoader(UnifiedModels::loadWithRuntime)), config_(config),
      encoderPrecision_(encoderPrecision), mlConfiguration_(std::move(configuration)), windower_{config_} {}

// Defined here, where the mel extractor and the decoder are complete types; the header only
// declares them, and unique_ptr needs the full type to delete its object.
StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    // loadModels may replace the pointer from another thread, so even this read takes the lock;
    // the caller gets a copy.
    std::lock_guard lock(mutex_);
    return *mlConfiguration_;
}

std::shared_ptr<const MLModelConfiguration> StreamingUnifiedAsrManager::mlConfigurationObject() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// MARK: - Loading

void StreamingUnifiedAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt);
}

void StreamingUnifiedAsrManager::loadModels(const std::optional<fs::path> &modelsRoot,
                                            const std::optional<MLModelConfiguration> &configuration,
                                            const DownloadProgressHandler &progressHandler,
                                            const platform::CancellationToken &cancellation) {
    if (configuration) {
        std::lock_guard lock(mutex_);
        // The replacement is stored before the download starts, so it stays in force for later
        // loads even if this one fails. Without a given configuration the current one is kept.
        mlConfiguration_ = std::make_shared<const MLModelConfiguration>(*configuration);
    }
    // The encoder's file name depends on precision and context sizes, so engines with different
    // settings may need different encoder files, while decoder, joint and vocabulary names are
    // fixed.
    const std::set<std::string> requiredFiles{names::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
                                              std::string(names::decoderFile), std::string(names::jointDecisionFile),
                                              std::string(names::vocab)};
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? std::optional<std::string>("fp16") : std::nullopt;
    // The hub is awaited without the lock; the load step takes it.
    StreamingAsrUtils::loadFromHub(Repo(Repo::parakeetUnified), modelsRoot, requiredFiles, variant, progressHandler,
                                   cancellation, [this](const fs::path &folder) { loadModels(folder); });
}

void StreamingUnifiedAsrManager::loadModels(const fs::path &folder) {
    // Held for the whole load, so appending audio or reading the transcript waits until it ends.
    // Samples appended earlier stay buffered and can be processed afterwards.
    std::lock_guard lock(mutex_);
    logger_.info("Loading Parakeet Unified CoreML models from " + folder.string() + "...");
    models_.load(folder, names::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()), encoderPrecision_,
                 *mlConfiguration_, loader_, logger_);
    // Must follow the load, since the decoder is built from the models just loaded. If the load
    // throws, the previous decoder and extractor stay in place.
    rnntDecoder_ = std::make_unique<UnifiedRnntDecoder>(models_.decoder, models_.jointDecision, config_);
    // The extractor is set up for the same window length that processWindow fills, so the two must
    // keep using config_.windowSamples().
    melExtractor_ = std::make_unique<UnifiedMelExtractor>(config_.melFeatures, config_.windowSamples());
    logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms).");
}

// MARK: - Vocabulary boosting

void StreamingUnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext &vocabulary,
                                                             const CtcModels &ctcModels,
                                                             const std::optional<VocabularyRescorer::Config> &config) {
    // The rescorer is built before the lock is taken, so recognition is not held up meanwhile, and
    // an error leaves the old state untouched.
    configureVocabularyRescoring(UnifiedVocabularyRescorer::of(vocabulary, ctcModels, config), vocabulary.terms.size());
}

void StreamingUnifiedAsrManager::configureVocabularyRescoring(SegmentRescorer rescorer, std::size_t termCount) {
    std::lock_guard lock(mutex_);
    rescorer_ = std::move(rescorer);
    vocabAudio_.clear();
    // Boosting audio begins at the next sample to arrive: with 16000 samples trimmed and 8000
    // buffered, the start is 24000. Token times are later converted relative to this position, so
    // it must always match the first element of vocabAudio_.
    vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size());
    // With a rescorer set, currentTranscript no longer reads transcriptCache_. Moving its text
    // here keeps what was recognized before in the transcript, and clearing the cache keeps it
    // from being added twice.
    rescoredTranscript_ += transcriptCache_;
    transcriptCache_.clear();
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

// MARK: - Audio intake and stream housekeeping

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::AudioPCMBuffer &buffer) {
    std::vector<float> converted;
    // Conversion needs no lock; appendSamples takes it only to store the result.
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    appendSamples(converted);
}

void StreamingUnifiedAsrManager::appendSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    // A second copy is needed because samples_ is trimmed as windows advance, while a segment's
    // audio must last until the segment is rescored.
    if (rescorer_)
        vocabAudio_.insert(vocabAudio_.end(), samples.begin(), samples.end());
}

// The caller must hold mutex_. Rescorer, callback and models survive, so boosting continues in the
// next stream. The decoder comes last, so the buffers are already empty if its reset throws.
void StreamingUnifiedAsrManager::resetLocked() {
    samples_.clear();
    samplesGlobalStart_ = 0;
    windower_.reset();
    transcriptCache_.clear();
    pendingTokenTimings_.clear();
    rescoredTranscript_.clear();
    vocabTimings_.clear();
    vocabAudio_.clear();
    vocabAudioGlobalStart_ = 0;
    if (rnntDecoder_)
        rnntDecoder_->reset();
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingUnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (const std::exception &) {
        // The models go anyway; a new load starts from fresh state.
    }
    // From here on requireModels refuses to process until models are loaded again. Configuration,
    // rescorer and callback are kept.
    models_.clear();
    rnntDecoder_.reset();
    melExtractor_.reset();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    // An empty callback turns partial results off. Notifications already queued hold their own
    // copy of the former callback, so it may still be called once after being replaced.
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return currentTranscript();
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(mutex_);
    // Token and word timings are taken from the same list, so a timing handed out by one method is
    // gone for the other. Rescoring does not touch this list; it holds the pieces as first
    // recognized.
    return std::exchange(pendingTokenTimings_, {});
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    std::lock_guard lock(mutex_);
    return buildWordTimings(std::exchange(pendingTokenTimings_, {}));
}

void StreamingUnifiedAsrManager::notify(const Notifications &notifications) {
    // Must be called without the lock, or a callback that calls back into the engine would
    // deadlock. An exception from a callback reaches the caller of the processing method, after
    // the window's results were stored.
    for (const auto &[callback, text] : notifications)
        callback(text);
}

} // namespace sonvale
