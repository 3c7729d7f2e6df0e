/*
 * Turns audio samples into per-speaker activity on a timeline. Streaming calls gather samples in
 * audioBuffer_, convert them to mel frames in featureBuffer_, cut chunks with context, run the
 * model and state updater on each, and hand the confirmed and tentative frames to the timeline.
 * Whole recordings take their chunks from SortformerFeatureLoader instead but share the model
 * step, and enrollment reuses the streaming path. Methods ending in Locked expect lock_ to be
 * held. Models must be installed before chunks can run, and after finalizeSession() new audio is
 * dropped until the session is reset.
 */
#include "Sonvale/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include "Sonvale/Diarizer/DiarizerTimeline.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonvale/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Sonvale/Shared/AudioConverter.hpp"
#include "Sonvale/Shared/AudioMelSpectrogram.hpp"
#include "platform/core/NumberFormat.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>

namespace sonvale {

namespace {

constexpr std::int64_t kFFTSize = 512;
// Half the FFT size, 256 samples: resetMelStreamLocked() puts this many zeros before the audio and
// padAndEmitRemainingMelLocked() adds as many samples after it, which centres frame 0 on the first
// real sample.
constexpr std::int64_t kLeftPadding = kFFTSize / 2;

// The caller's speaker count is overridden, because predictions arrive as rows of numSpeakers
// values.
DiarizerTimelineConfig withSlots(DiarizerTimelineConfig timelineConfig, const SortformerConfig &config) {
    timelineConfig.numSpeakers = config.numSpeakers;
    return timelineConfig;
}

std::string describeName(const std::optional<std::string> &name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

// Runs `cleanup` when the scope ends, whether by return or by exception.
template <typename F> class ScopeExit {
public:
    explicit ScopeExit(F cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeExit() { cleanup_(); }
    // A copy would run the cleanup a second time.
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F cleanup_;
};

} // namespace

// validated() sits in an initializer so that an unusable configuration makes construction throw.
// The body then primes the mel stream with its leading zeros, which the first addAudio() relies
// on.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig &timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSlots(timelineConfig, config.validated()))), state_(config),
      config_(config), logger_("SortformerDiarizerPipeline"), stateUpdater_(config),
      melSpectrogram_(std::make_unique<AudioMelSpectrogram>(
          SortformerConfig::sampleRate, SortformerConfig::melFeatures, static_cast<int>(kFFTSize),
          SortformerConfig::melStride, SortformerConfig::melWindow, AudioMelSpectrogram::defaultPreemph, 1,
          AudioMelSpectrogram::defaultLogFloor, AudioMelSpectrogram::LogFloorMode::additive, false)) {
    std::lock_guard lock(lock_);
    resetMelStreamLocked();
}

SortformerDiarizer::~SortformerDiarizer() = default;

// MARK: models

void SortformerDiarizer::initialize(const std::filesystem::path &mainModelPath,
                                    std::optional<platform::ml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    config_.validate();
    // The load runs without lock_, so other calls can go on until install() swaps the models in.
    SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
    const double seconds = models.compilationDuration();
    validateConfigMatch(models);
    install(std::move(models));
    logger_.info("Sortformer initialized in " + platform::formatFixed(seconds, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    config_.validate();
    validateConfigMatch(models);
    install(std::move(models));
    logger_.info("Sortformer initialized with pre-loaded models");
}

// Models, streaming state and buffers change under one hold of the lock, so no chunk can run a new
// model against the old cache and FIFO. Speakers on the timeline are not kept.
void SortformerDiarizer::install(SortformerModels models) {
    std::lock_guard lock(lock_);
    models_.emplace(std::move(models));
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

// Logs a mismatch without stopping the install. The two contexts are compared separately here, so
// a pair that SortformerConfig::isCompatible() accepts by its sum can still be reported. A model
// without an embedded configuration is skipped.
void SortformerDiarizer::validateConfigMatch(const SortformerModels &models) const {
    const auto model = models.embeddedConfig();
    if (!model)
        return;
    const SortformerModels::EmbeddedConfig ours{config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext,
                                                config_.fifoLen, config_.spkcacheLen};
    if (ours == *model)
        return;
    const auto sizes = [](const SortformerModels::EmbeddedConfig &c) {
        return "chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) + ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error("Sortformer config mismatch — diarizer config does not match the loaded model. This produces "
                  "incorrect and much slower diarization (issue #726). diarizer(" +
                  sizes(ours) + ") vs model(" + sizes(*model) +
                  "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

// MARK: properties

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

std::int64_t SortformerDiarizer::melFramesComputed() const {
    std::lock_guard lock(lock_);
    return melFramesEmitted_;
}

bool SortformerDiarizer::isAvailable() const {
    std::lock_guard lock(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard lock(lock_);
    return numFramesProcessed_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    // The lock covers the pointer copy alone; the caller then shares the same timeline object that
    // later calls update.
    std::lock_guard lock(lock_);
    return timeline_;
}

// MARK: streaming

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    // Needs no lock, as it touches config_ and its arguments. Without a source rate the samples
    // are taken to be at 16000 Hz already; one second at 48000 Hz would come back as about 16000
    // samples.
    std::vector<float> audio(samples.begin(), samples.end());
    const auto target = static_cast<double>(config_.sampleRate);
    if (!sourceSampleRate || *sourceSampleRate == target || audio.empty())
        return audio;
    return AudioConverter(target).resample(audio, *sourceSampleRate);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    const auto audio = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(lock_);
    addAudioLocked(audio);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    return process(platform::CancellationToken{});
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(const platform::CancellationToken &cancellation) {
    std::lock_guard lock(lock_);
    return processLocked(cancellation);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    return process(samples, sourceSampleRate, platform::CancellationToken{});
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  const platform::CancellationToken &cancellation) {
    const auto audio = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(lock_);
    // After the input has ended, addAudioLocked() is called just for its warning, and no model run
    // is attempted.
    if (melInputExhausted_) {
        addAudioLocked(audio);
        return std::nullopt;
    }
    addAudioLocked(audio);
    return processLocked(cancellation);
}

void SortformerDiarizer::addAudioLocked(std::span<const float> samples) {
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            warnedDroppedAudio_ = true;
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return;
    }
    if (samples.empty())
        return;
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    // Frame k is centred on sample 160 * k and needs the 200 samples after it. With 1600 samples
    // received, (1600 - 200) / 160 = 8, so frames 0 to 8 are ready; if 5 were emitted before, the
    // 4 new ones follow.
    const std::int64_t halfWindow = config_.melWindow / 2;
    if (realSamplesReceived_ < halfWindow)
        return;
    const std::int64_t lastFrame = (realSamplesReceived_ - halfWindow) / config_.melStride;
    if (lastFrame >= melFramesEmitted_)
        emitMelFramesLocked(lastFrame - melFramesEmitted_ + 1);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
    // lastAudioSample_ stands for the sample just before the buffer, which pre-emphasis needs and
    // an earlier erase has removed.
    const auto mel = melSpectrogram_->computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                            AudioMelSpectrogram::PaddingMode::prePadded, count);
    // Checked before the buffers are changed, since the insert below would otherwise read past the
    // end of the result.
    if (mel.mel.size() < static_cast<std::size_t>(count * config_.melFeatures))
        throw SortformerError::preprocessorFailed("mel front end gave " + std::to_string(mel.mel.size()) +
                                                  " values for " + std::to_string(count) + " frames");
    featureBuffer_.insert(featureBuffer_.end(), mel.mel.begin(),
                          mel.mel.begin() + static_cast<std::ptrdiff_t>(count * config_.melFeatures));
    // Frames advance by 160 samples but overlap, so just the advance is dropped. After 1600
    // samples the buffer holds 1856 with its padding; 9 frames consume 1440 and 416 stay for the
    // next frame.
    const std::int64_t consumed =
        std::min<std::int64_t>(count * config_.melStride, static_cast<std::int64_t>(audioBuffer_.size()));
    if (consumed > 0) {
        lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(consumed - 1)];
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    }
    melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_)
        return;
    // Set even when there was no audio, so that later samples are refused, and a repeated call
    // cannot pad twice.
    melInputExhausted_ = true;
    if (realSamplesReceived_ <= 0)
        return;
    // With the trailing padding, 1600 samples reach frame (1600 + 512 - 400) / 160 = 10. If frames
    // 0 to 8 are out, 2 remain, and they need 160 + 512 = 672 samples: the 416 left over plus 256
    // of padding.
    const std::int64_t lastFrame = (realSamplesReceived_ + kFFTSize - config_.melWindow) / config_.melStride;
    const std::int64_t remaining = lastFrame - melFramesEmitted_ + 1;
    if (remaining <= 0)
        return;
    // The right half of the centre padding, chosen so that it becomes zeros after pre-emphasis: each
    // sample is the one before it times the pre-emphasis factor.
    const float factor = melSpectrogram_->preemph();
    float previous = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
    for (std::int64_t i = 0; i < kLeftPadding; ++i) {
        previous = factor == 0.0f ? 0.0f : factor * previous;
        audioBuffer_.push_back(previous);
    }
    emitMelFramesLocked(remaining);
}

std::optional<SortformerDiarizer::ChunkFeatures>
SortformerDiarizer::nextChunkFeaturesLocked(const platform::CancellationToken &cancellation) {
    // Works in mel frames; the default configuration has a core of 48, a left context of 8 and a
    // right context of 56. The caller repeats the call until it yields nothing.
    const std::int64_t bins = config_.melFeatures;
    const std::int64_t core = config_.coreFrames();
    const std::int64_t left = static_cast<std::int64_t>(config_.chunkLeftContext) * config_.subsamplingFactor;
    const std::int64_t right = static_cast<std::int64_t>(config_.chunkRightContext) * config_.subsamplingFactor;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / bins;
    const std::int64_t end = std::min(available, startFeat_ + core);
    // The full right context must be present, so the first default chunk waits for 48 + 56 = 104
    // frames. When less than a core is left, `end` equals `available`, which passes only with a
    // right context of 0 and then gives a shorter core.
    if (startFeat_ >= end || available < end + right)
        return std::nullopt;
    // Checked before the chunk is cut, so that a cancelled call leaves it for the next one.
    cancellation.throwIfCancelled();
    // The first chunk starts at 0 and has no left context, so its default length is 104; later
    // ones have 8 + 48 + 56 = 112.
    const std::int64_t chunkStart = startFeat_ - std::min(startFeat_, left);
    ChunkFeatures chunk;
    chunk.features.assign(featureBuffer_.begin() + static_cast<std::ptrdiff_t>(chunkStart * bins),
                          featureBuffer_.begin() + static_cast<std::ptrdiff_t>((end + right) * bins));
    chunk.length = static_cast<int>(end + right - chunkStart);
    startFeat_ = end;
    // Keep exactly the left context before the next core.
    const std::int64_t drop = end - left;
    // After the first default chunk `drop` is 48 - 8 = 40 and startFeat_ becomes 8, pointing at
    // the same frame as before. While the left context is longer than what has been read, nothing
    // is erased and startFeat_ grows.
    if (drop >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + static_cast<std::ptrdiff_t>(drop * bins));
        startFeat_ -= drop;
    }
    return chunk;
}

std::vector<float> SortformerDiarizer::runChunkLocked(std::span<const float> features, int length, int leftContext,
                                                      int rightContext, std::vector<float> &tentative) {
    const auto output =
        models_->runMainModel(features, length, state_.spkcache, state_.spkcacheLength, state_.fifo, state_.fifoLength);
    // The reported length decides how many embeddings count, bounded by what the array holds; 13
    // frames keep 13 * 512 = 6656 values. A negative length is raised to 0 before the unsigned
    // cast could make it huge.
    const std::size_t kept =
        std::min(output.chunkEmbeddings.size(), static_cast<std::size_t>(std::max(0, output.chunkLength)) *
                                                    static_cast<std::size_t>(config_.preEncoderDims));
    const std::span<const float> embeddings(output.chunkEmbeddings.data(), kept);
    auto result = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions, leftContext, rightContext);
    // Replaced rather than appended: the next chunk covers these frames again, so just the last
    // set counts.
    tentative = std::move(result.tentative);
    ++diarizerChunkIndex_;
    return std::move(result.confirmed);
}

std::optional<DiarizerChunkResult>
SortformerDiarizer::makeStreamingChunkLocked(const platform::CancellationToken &cancellation) {
    requireModelsLocked();
    std::vector<float> confirmed, tentative;
    while (auto chunk = nextChunkFeaturesLocked(cancellation)) {
        // Matches nextChunkFeaturesLocked(), which has no earlier frames to include for the first
        // chunk.
        const int leftContext = diarizerChunkIndex_ < 1 ? 0 : config_.chunkLeftContext;
        const auto core =
            runChunkLocked(chunk->features, chunk->length, leftContext, config_.chunkRightContext, tentative);
        confirmed.insert(confirmed.end(), core.begin(), core.end());
    }
    if (confirmed.empty())
        return std::nullopt;
    const std::int64_t finalizedCount = static_cast<std::int64_t>(confirmed.size()) / config_.numSpeakers;
    const std::int64_t tentativeCount = static_cast<std::int64_t>(tentative.size()) / config_.numSpeakers;
    return DiarizerChunkResult(numFramesProcessed_, std::move(confirmed), finalizedCount, std::move(tentative),
                               tentativeCount);
}

std::optional<DiarizerTimelineUpdate>
SortformerDiarizer::processLocked(const platform::CancellationToken &cancellation) {
    auto chunk = makeStreamingChunkLocked(cancellation);
    if (!chunk)
        return std::nullopt;
    auto update = timeline_->addChunk(*chunk);
    // Counted only once the timeline holds the frames, so that the two never disagree.
    numFramesProcessed_ += chunk->finalizedFrameCount;
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    return finalizeSession(platform::CancellationToken{});
}

std::optional<DiarizerTimelineUpdate>
SortformerDiarizer::finalizeSession(const platform::CancellationToken &cancellation) {
    std::lock_guard lock(lock_);
    requireModelsLocked();
    if (finalized_)
        return std::nullopt;
    // A call repeated after an exception does not pad again, because melInputExhausted_ is already
    // set.
    padAndEmitRemainingMelLocked();

    std::vector<float> finalized;
    std::vector<float> lastTentative;
    bool ranAny = false;
    while (auto chunk = makeStreamingChunkLocked(cancellation)) {
        finalized.insert(finalized.end(), chunk->finalizedPredictions.begin(), chunk->finalizedPredictions.end());
        lastTentative = std::move(chunk->tentativePredictions);
        ranAny = true;
    }
    // With no new chunk, the tail is what an earlier process() left as tentative on the timeline;
    // otherwise the last chunk's own tail replaces it.
    if (!ranAny)
        lastTentative = timeline_->tentativePredictions();
    // No further audio can revise the tail, so it is promoted to finalized frames.
    finalized.insert(finalized.end(), lastTentative.begin(), lastTentative.end());

    std::optional<DiarizerTimelineUpdate> update;
    if (!finalized.empty()) {
        const auto frames = static_cast<std::int64_t>(finalized.size()) / config_.numSpeakers;
        update = timeline_->addPredictions(std::move(finalized), {});
        numFramesProcessed_ += frames;
    }
    timeline_->finalize();
    // Set last, so an exception above leaves the session open for another try.
    finalized_ = true;
    return update;
}

void SortformerDiarizer::requireModelsLocked() const {
    if (!models_)
        throw SortformerError::notInitialized();
}

// MARK: whole recordings

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback &progressCallback) {
    return processComplete(samples, sourceSampleRate, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                           platform::CancellationToken{});
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path &audioFile,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback &progressCallback) {
    const auto samples = AudioConverter(static_cast<double>(config_.sampleRate)).resampleAudioFile(audioFile);
    return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                           platform::CancellationToken{});
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      const ProgressCallback &progressCallback,
                                                                      const platform::CancellationToken &cancellation) {
    const auto audio = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard lock(lock_);
    requireModelsLocked();
    // By default speakers are kept when neither audio nor a chunk has been seen since the last
    // reset, which is the state enrollSpeaker() leaves. The chunk index is tested too because a
    // previous whole-recording run leaves realSamplesReceived_ at 0.
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    if (!keep)
        state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    SortformerFeatureLoader loader(config_, audio);
    const auto total = static_cast<std::int64_t>(audio.size());
    const std::int64_t samplesPerChunk = static_cast<std::int64_t>(config_.coreFrames()) * config_.melStride;
    const int subsampling = config_.subsamplingFactor;
    std::vector<float> confirmed, tentative;
    while (auto chunk = loader.next()) {
        cancellation.throwIfCancelled();
        // Mel-frame offsets become output frames: the left one rounds to nearest, the right one
        // up, so 8 gives (8 + 4) / 8 = 1 and 50 gives (50 + 7) / 8 = 7.
        const auto core = runChunkLocked(chunk->chunkFeatures, chunk->chunkLength,
                                         (chunk->leftOffset + subsampling / 2) / subsampling,
                                         (chunk->rightOffset + subsampling - 1) / subsampling, tentative);
        confirmed.insert(confirmed.end(), core.begin(), core.end());
        // runChunkLocked() has already advanced the index, so the first report is for 1 chunk; the
        // cap stops a last, partial chunk from passing the total. The callback runs with lock_
        // held, which keeps other callers waiting.
        if (progressCallback)
            progressCallback(std::min(total, diarizerChunkIndex_ * samplesPerChunk), total, diarizerChunkIndex_);
    }

    // Both sizes are taken before the vectors are moved into rebuild(). Tentative frames count
    // too, as the recording has ended.
    const auto values = static_cast<std::int64_t>(confirmed.size() + tentative.size());
    const std::int64_t frames = values / config_.numSpeakers;
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_ << ", totalProbs=" << values
                  << ", totalFrames=" << frames << std::endl;
    }
    timeline_->rebuild(std::move(confirmed), std::move(tentative), keep, finalizeOnCompletion);
    numFramesProcessed_ = frames;
    return timeline_;
}

// MARK: session control

void SortformerDiarizer::reset() {
    std::lock_guard lock(lock_);
    // A fresh state also forgets what enrollment put into the speaker cache and FIFO; the models
    // stay loaded.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    std::lock_guard lock(lock_);
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0.0f;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    audioBuffer_.assign(static_cast<std::size_t>(kLeftPadding), 0.0f);
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    // An index of 0 makes the next chunk run without left context, matching the emptied feature
    // buffer.
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    featureBuffer_.reserve(static_cast<std::size_t>(config_.chunkMelFrames() + config_.coreFrames()) *
                           static_cast<std::size_t>(config_.melFeatures));
}

// MARK: enrollment

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    return enrollSpeaker(audio, sourceSampleRate, std::move(name), overwritingAssignedSpeakerName,
                         platform::CancellationToken{});
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName,
                                                                   const platform::CancellationToken &cancellation) {
    const std::string who = describeName(name);
    // Tested before the models are, so an empty clip returns null even when none are loaded.
    if (audio.empty()) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
        return nullptr;
    }
    const auto clip = normalizeSamples(audio, sourceSampleRate);

    std::lock_guard lock(lock_);
    requireModelsLocked();
    // Whatever happens below, the diarizer is left ready for a new session.
    const ScopeExit finish([this] {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    });

    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    // Slots known before the clip runs. keepRemembered() uses the set to drop speakers that the
    // clip itself brought onto the timeline.
    std::set<std::int64_t> remembered;
    for (const auto &[slot, speaker] : timeline_->speakers())
        remembered.insert(slot);
    const auto keepRemembered = [this, &remembered] {
        timeline_->resetKeepingSpeakersWhere(
            [&remembered](const DiarizerSpeaker &speaker) { return remembered.count(speaker.index()) > 0; });
    };

    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    // Set by hand because this path bypasses addAudioLocked(), and the padding step emits nothing
    // while the count is 0. The clip then becomes mel frames in one go.
    realSamplesReceived_ = static_cast<std::int64_t>(clip.size());
    audioBuffer_.insert(audioBuffer_.end(), clip.begin(), clip.end());
    padAndEmitRemainingMelLocked();

    std::map<std::int64_t, std::int64_t> totals;
    std::optional<DiarizerTimelineUpdate> last;
    while (auto update = processLocked(cancellation)) {
        for (const auto &segment : update->finalizedSegments)
            totals[segment.speakerIndex] += segment.endFrame - segment.startFrame;
        last = std::move(update);
    }
    // A one-second clip gives 101 mel frames, fewer than the 104 the first default chunk needs, so
    // it ends here. The message then asks for 13 * 0.08 = 1.04 seconds.
    if (!last) {
        logger_.warning(
            "Failed to enroll speaker " + who + ": not enough audio was provided. Please provide at least " +
            platform::formatFixed(static_cast<double>(SortformerConfig::frameDurationSeconds() *
                                                      static_cast<float>(config_.chunkLen + config_.chunkRightContext)),
                                  2) +
            " seconds of speech.");
        return nullptr;
    }
    for (const auto &segment : last->tentativeSegments)
        totals[segment.speakerIndex] += segment.endFrame - segment.startFrame;

    std::optional<std::int64_t> slot;
    std::int64_t best = 0;
    // The map runs in slot order and the test is strict, so a tie goes to the lower slot: totals
    // of 9, 9 and 4 for slots 0 to 2 pick slot 0.
    for (const auto &[index, total] : totals) {
        if (!slot || total > best) {
            slot = index;
            best = total;
        }
    }

    std::shared_ptr<DiarizerSpeaker> enrolled;
    if (!slot || best < 1) {
        logger_.warning("Failed to enroll speaker " + who + " because no speech detected");
    } else {
        const auto speakers = timeline_->speakers();
        const auto existing = speakers.find(*slot);
        // A missing slot, a null entry and a speaker without a name all give no old name, so the
        // slot can be taken without a warning.
        const auto oldName =
            existing != speakers.end() && existing->second ? existing->second->name() : std::optional<std::string>{};
        if (oldName) {
            if (!overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + who + ": diarizer matched existing speaker '" + *oldName +
                                "' at index " + std::to_string(*slot) + " and overwritingAssignedSpeakerName=false");
                // This return skips the call at the end, so the timeline is trimmed here.
                keepRemembered();
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + who + " will overwrite the old one named " + *oldName +
                            " at index " + std::to_string(*slot));
        }
        enrolled = timeline_->upsertSpeaker(name, *slot);
        // Added before the final trim, which would otherwise remove the speaker just enrolled.
        if (enrolled)
            remembered.insert(*slot);
    }
    keepRemembered();
    logger_.info("Enrolled speaker " + who + " with " + std::to_string(clip.size()) + " samples (" +
                 platform::formatFixed(static_cast<double>(clip.size()) / config_.sampleRate, 1) + "s), spkcache=" +
                 std::to_string(state_.spkcacheLength) + ", fifo=" + std::to_string(state_.fifoLength));
    return enrolled;
}

} // namespace sonvale
