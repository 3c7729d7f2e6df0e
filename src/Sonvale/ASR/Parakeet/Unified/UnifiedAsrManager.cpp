/*
 * Transcribes whole recordings by passing overlapping windows through mel extraction, encoder and
 * transducer decoder, then merging the windows' tokens into one text. The factories check the
 * configuration, and models must be loaded before transcribing, which otherwise throws
 * notInitialized. Direct transcription and the streaming calls both end in decodedTokens; appended
 * audio just waits in bufferedSamples_ until finish. A configured rescorer gets text, timings and
 * audio last and may replace the text. One non-recursive mutex guards the models, decoder state,
 * buffer and callback, so the private helpers expect their caller to hold it.
 */
#include "Sonvale/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"

#include "Sonvale/ASR/Parakeet/ASRError.hpp"
#include "Sonvale/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonvale/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedTokenTimings.hpp"
#include "Sonvale/ASR/Parakeet/Unified/UnifiedVocabularyRescorer.hpp"
#include "Sonvale/ModelNames.hpp"
#include "Sonvale/Shared/ArrayAudioSampleSource.hpp"
#include "Sonvale/Shared/MLModelConfigurationUtils.hpp"
#include "platform/ml/Model.hpp"

#include <algorithm>
#include <set>

namespace sonvale {

namespace fs = std::filesystem;
using platform::ml::MLModelConfiguration;
namespace names = ModelNames::ParakeetUnified;

std::shared_ptr<UnifiedAsrManager> UnifiedAsrManager::create(std::optional<MLModelConfiguration> configuration,
                                                             UnifiedConfig config,
                                                             UnifiedEncoderPrecision encoderPrecision,
                                                             ModelLoader loader) {
    MLModelConfiguration chosen =
        configuration
            ? *configuration
            : MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    return createSharing(std::make_shared<const MLModelConfiguration>(std::move(chosen)), config, encoderPrecision,
                         std::move(loader));
}

std::shared_ptr<UnifiedAsrManager>
UnifiedAsrManager::createSharing(std::shared_ptr<const MLModelConfiguration> configuration, UnifiedConfig config,
                                 UnifiedEncoderPrecision encoderPrecision, ModelLoader loader) {
    // create builds a non-null configuration and comes back here, so the recursion ends after one
    // round and mlConfiguration_ is never null when it is dereferenced later.
    if (!configuration)
        return create(std::nullopt, config, encoderPrecision, std::move(loader));

    // Must come before the layout is computed, because UnifiedBatchLayout divides by frameSamples.
    config.validate();
    // validate accepts sizes that still leave no whole frame in a window: at 4000 Hz, 15 s is
    // 60000 samples, so 65536-sample frames give a window and stride of 0, and chunkStarts would
    // loop forever.
    if (UnifiedBatchLayout{config}.strideSamples() <= 0)
        throw ASRError::processingFailed("Invalid unified configuration: frames too long for a 15 s window");
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<UnifiedAsrManager>(
        new UnifiedAsrManager(std::move(configuration), config, encoderPrecision, std::move(loader)));
}

UnifiedAsrManager::UnifiedAsrManager(std::shared_ptr<const MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision, ModelLoader loader)
    : loader_(loader ? std::move(loader) : ModelLoader(UnifiedModels::loadWithRuntime)), config_(config),
      encoderPrecision_(encoderPrecision), layout_{config}, mlConfiguration_(std::move(configuration)) {}

// Defined here because the header only forward-declares the extractor and decoder, and
// std::unique_ptr needs the complete types to delete them.
UnifiedAsrManager::~UnifiedAsrManager() = default;

MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return *mlConfiguration_;
}

// A later loadModels swaps in a new object instead of changing this one, so a pointer handed out
// earlier keeps its values.
std::shared_ptr<const MLModelConfiguration> UnifiedAsrManager::mlConfigurationObject() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// MARK: - Loading

void UnifiedAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt);
}

void UnifiedAsrManager::loadModels(const std::optional<fs::path> &modelsRoot,
                                   const std::optional<MLModelConfiguration> &configuration,
                                   const DownloadProgressHandler &progressHandler,
                                   const platform::CancellationToken &cancellation) {
    // The new configuration is stored before anything is fetched, so it stays in force even if the
    // load then fails. The lock ends with this block because the folder overload called below
    // locks the same mutex again.
    if (configuration) {
        std::lock_guard lock(mutex_);
        mlConfiguration_ = std::make_shared<const MLModelConfiguration>(*configuration);
    }
    const std::set<std::string> requiredFiles{std::string(names::offlineEncoderFile(encoderPrecision_)),
                                              std::string(names::decoderFile), std::string(names::jointDecisionFile),
                                              std::string(names::vocab)};
    const std::optional<std::string> variant =
        encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline";
    StreamingAsrUtils::loadFromHub(Repo(Repo::parakeetUnified), modelsRoot, requiredFiles, variant, progressHandler,
                                   cancellation, [this](const fs::path &folder) { loadModels(folder); });
}

void UnifiedAsrManager::loadModels(const fs::path &folder) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading Parakeet Unified offline CoreML models from " + folder.string() + "...");
    // The models come first: the decoder below is built from the decoder and joint models that
    // this call fills in.
    models_.load(folder, std::string(names::offlineEncoderFile(encoderPrecision_)), encoderPrecision_,
                 *mlConfiguration_, loader_, logger_);
    rnntDecoder_ = std::make_unique<UnifiedRnntDecoder>(models_.decoder, models_.jointDecision, config_);
    // Sized to the full 15 s, 240000 samples at 16 kHz, whereas the layout rounds its windows down
    // to whole frames, 239360 samples with 1280-sample frames.
    melExtractor_ = std::make_unique<UnifiedMelExtractor>(config_.melFeatures, 15 * config_.sampleRate);
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext &vocabulary,
                                                    const CtcModels &ctcModels,
                                                    const std::optional<VocabularyRescorer::Config> &config) {
    configureVocabularyRescoring(UnifiedVocabularyRescorer::of(vocabulary, ctcModels, config), vocabulary.terms.size());
}

// Replaces any earlier rescorer; an empty function turns rescoring off. The term count is used for
// the log line alone.
void UnifiedAsrManager::configureVocabularyRescoring(TextRescorer rescorer, std::size_t termCount) {
    std::lock_guard lock(mutex_);
    rescorer_ = std::move(rescorer);
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

// MARK: - Transcription

std::vector<ChunkToken> UnifiedAsrManager::transcribeWindow(std::span<const float> samples, std::int64_t chunkStart,
                                                            std::int64_t chunkEnd) {
    // The caller must hold mutex_ and pass 0 <= chunkStart <= chunkEnd <= samples.size(), since
    // the copy below does not check the range.
    if (!melExtractor_ || !models_.encoder || !rnntDecoder_)
        throw ASRError::notInitialized();
    // A short last chunk is padded with zeros to the extractor's window length. The true length is
    // passed on separately, so the padding can be told apart from audio.
    std::vector<float> window(static_cast<std::size_t>(std::max(melExtractor_->windowSamples(), chunkEnd - chunkStart)),
                              0.0F);
    std::copy(samples.begin() + chunkStart, samples.begin() + chunkEnd, window.begin());
    auto [mel, melLength] = melExtractor_->features(window, chunkEnd - chunkStart);
    const auto encoded = models_.encode(std::move(mel), std::move(melLength));
    // Windows overlap and are decoded independently, so state left from the previous window or
    // recording must not leak into this one.
    rnntDecoder_->reset();
    std::vector<ChunkToken> tokens;
    // The chunk start is handed over in frames so that tokens of different windows share one time
    // line: a start of 207360 with 1280-sample frames is frame 162. The division is exact because
    // starts are multiples of whole-frame strides.
    for (const auto &emission :
         rnntDecoder_->decode(encoded.frames, 0, encoded.validFrames, chunkStart / config_.frameSamples))
        tokens.push_back({static_cast<int>(emission.token), static_cast<int>(emission.frame), emission.prob, 0});
    return tokens;
}

std::vector<ChunkToken> UnifiedAsrManager::decodedTokens(std::span<const float> samples, const Tokenizer &tokenizer) {
    const auto total = static_cast<std::int64_t>(samples.size());
    // The merger gets an empty audio source, as it is used here just for joining token lists, not
    // for reading or decoding audio.
    const ChunkProcessor merger(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), total,
                                AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    ChunkProcessor::Vocabulary vocabulary;
    for (const auto &[id, piece] : tokenizer.vocabulary())
        vocabulary.emplace(static_cast<int>(id), piece);
    // Both lookups depend on the vocabulary alone, so they are built once and reused at every
    // seam.
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    std::vector<ChunkToken> merged;
    // An empty recording has no starts and yields no tokens. The end is clipped to the recording:
    // for 480000 samples at 16 kHz with 1280-sample frames, the last window runs from 414720 to
    // 480000.
    for (const std::int64_t start : layout_.chunkStarts(total)) {
        auto tokens = transcribeWindow(samples, start, std::min(start + layout_.windowSamples(), total));
        // While nothing has been recognized yet, for example after silent leading windows, there
        // is no seam to merge and the new tokens are taken as they are.
        merged = merged.empty() ? std::move(tokens) : merger.mergeChunks(merged, tokens, spliceSafe, caseVariants);
    }
    // Several tokens may share one frame, so the sort has to be stable to keep their emission
    // order; otherwise pieces of a word could swap.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const ChunkToken &a, const ChunkToken &b) { return a.timestamp < b.timestamp; });
    return merger.collapseSeamWordDuplicates(merged, vocabulary);
}

std::vector<TokenTiming>
UnifiedAsrManager::tokenTimings(const std::vector<ChunkToken> &merged, double secondsPerFrame,
                                const std::unordered_map<std::int64_t, std::string> &vocabulary,
                                std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto &token : merged) {
        const auto piece = vocabulary.find(token.token);
        if (piece == vocabulary.end())
            continue;
        UnifiedTokenTimings::appendClipped(timings,
                                           UnifiedTokenTimings::timingOf(piece->second, token.token, token.timestamp,
                                                                         secondsPerFrame, token.confidence));
    }
    // Earlier entries were already cut back at their successor, so the last one alone can overrun.
    // With 0.08 s frames and a 1.5 s clip, a token at frame 18 spans 1.44 to 1.52 and is cut to
    // 1.5.
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration)
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    return timings;
}

std::vector<TokenTiming> UnifiedAsrManager::timingsOf(const std::vector<ChunkToken> &merged, std::size_t sampleCount,
                                                      const Tokenizer &tokenizer) const {
    // Frame length and clip length both come from the configured rate: 1280 samples at 16000 Hz
    // make 0.08 s per frame. The clip length uses the real sample count, without the window
    // padding.
    const double sampleRate = static_cast<double>(config_.sampleRate);
    return tokenTimings(merged, static_cast<double>(config_.frameSamples) / sampleRate, tokenizer.vocabulary(),
                        static_cast<double>(sampleCount) / sampleRate);
}

// The caller must hold mutex_. The rescorer also runs under it, so a rescorer that calls a locking
// method of this manager would deadlock.
std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    if (!models_.tokenizer)
        throw ASRError::notInitialized();
    const Tokenizer &tokenizer = *models_.tokenizer;
    const auto merged = decodedTokens(samples, tokenizer);
    std::vector<std::int64_t> ids;
    for (const auto &token : merged)
        ids.push_back(token.token);
    std::string text = tokenizer.decode(ids);
    if (!rescorer_)
        return text;
    // The rescorer takes a vector, so the span is copied, and this cost is paid only when a
    // rescorer is set.
    const std::vector<float> audio(samples.begin(), samples.end());
    auto rescored = rescorer_(text, timingsOf(merged, samples.size(), tokenizer), audio);
    return rescored ? *rescored : text;
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples);
}

// Conversion happens before the lock is taken; the span overload then locks for the recognition
// itself.
std::string UnifiedAsrManager::transcribe(const platform::audio::AudioPCMBuffer &buffer) {
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, samples);
    return transcribe(samples);
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (!models_.tokenizer)
        throw ASRError::notInitialized();
    const Tokenizer &tokenizer = *models_.tokenizer;
    const auto merged = decodedTokens(samples, tokenizer);
    std::vector<std::int64_t> ids;
    for (const auto &token : merged)
        ids.push_back(token.token);
    // The timings describe the recognized tokens and are not rebuilt after rescoring, so their
    // pieces can differ from the final text.
    TranscriptionWithTimings result{tokenizer.decode(ids), timingsOf(merged, samples.size(), tokenizer)};
    if (rescorer_) {
        const std::vector<float> audio(samples.begin(), samples.end());
        if (auto rescored = rescorer_(result.text, result.tokenTimings, audio))
            result.text = *rescored;
    }
    return result;
}

// MARK: - Streaming interface

void UnifiedAsrManager::appendAudio(const platform::audio::AudioPCMBuffer &buffer) {
    // Converts into a local vector outside the lock, so a long transcription holds up just the
    // final append.
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    appendSamples(converted);
}

void UnifiedAsrManager::appendSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

std::string UnifiedAsrManager::finish() {
    PartialTranscriptCallback callback;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        // Clearing comes after transcription so that an exception leaves the buffered audio in
        // place.
        text = transcribeLocked(bufferedSamples_);
        bufferedSamples_.clear();
        lastTranscript_ = text;
        // Copied under the lock and called after it is released, so the callback can call back
        // into this manager, for example getPartialTranscript, without deadlocking.
        callback = partialCallback_;
    }
    if (callback)
        callback(text);
    return text;
}

// The caller must hold mutex_. Models, rescorer and callback survive; the decoder is missing until
// models are loaded, hence the check.
void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (rnntDecoder_)
        rnntDecoder_->reset();
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void UnifiedAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    try {
        resetLocked();
    } catch (const std::exception &) {
        // The models go anyway.
    }
    // Until models are loaded again, transcribing audio throws notInitialized. The configuration,
    // rescorer and callback are kept for that next load.
    models_.clear();
    rnntDecoder_.reset();
    melExtractor_.reset();
    logger_.info("UnifiedAsrManager resources cleaned up");
}

// The callback fires once per finish with the final text; an empty function switches it off.
void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Holds the text of the last successful finish and is empty before that or after a reset; direct
// transcribe calls do not change it.
std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

} // namespace sonvale
